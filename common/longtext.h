// Operations on long NUL-terminated texts (descriptions, message bodies,
// template output) held in a caller's buffer of fixed capacity.
//
// Every operation takes the whole buffer as a span and edits it in place. The
// text ends at the first NUL; a buffer without a NUL (a damaged record) counts
// as ending before its last byte, and the first change writes that NUL. Nothing
// is ever written past the buffer. Where a limit is passed (the capacity the
// caller owns, 2,001 or 32,001), a text and its NUL stay below it; a limit
// larger than the buffer counts as the buffer's size. Offsets count from 0.
//
// Pattern language of TextFindPattern, TextDeletePattern and TextReplacePattern
// (case is significant):
//   "?"          any one character;
//   "[" list "]" one character of the list; "a..z" inside the list is a range
//                (empty when the first is larger); "^" right after "[" makes the
//                class match every character not in the list; a "[" without
//                its "]" takes the rest of the pattern as its list;
//   class "*"    a class directly followed by "*": a run of one or more of its
//                characters, as long as possible and given back one by one
//                until the rest of the pattern matches;
//   "*"          any other "*": a run of any characters, as short as possible;
//   otherwise    the character itself.
// When the text ends while a "*" run or a class run is open, the match reaches
// to the end of the text ("(AREA:*)" on a text without ")" takes all the rest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"
#include "common/base/longtext_types.h"

namespace tvx {

// Length of the text in the buffer (see above for a buffer without a NUL).
std::size_t TextLength(std::span<const char> text);
// The text as a view of the buffer.
std::string_view TextView(std::span<const char> text);
// Makes the buffer hold s. REQUIRES: s.size() < text.size().
void TextSet(std::span<char> text, std::string_view s);

// Appends s when the text's length plus s's length is below limit: True;
// otherwise False and the text is unchanged.
bool TextAppend(std::span<char> text, std::string_view s, std::size_t limit);
// Inserts s at offset (beyond the end: appends) under the same condition as
// TextAppend; False and nothing changed when it does not fit.
bool TextInsert(std::span<char> text, std::string_view s, std::size_t offset, std::size_t limit);
// Removes count characters at offset, or all from offset when fewer remain; an
// offset at or beyond the end changes nothing.
void TextDelete(std::span<char> text, std::size_t offset, std::size_t count);
// Removes trailing, then leading blanks (character 32 only).
void TextTrim(std::span<char> text);
// The first characters of the text, at most 255.
std::string TextToStr(std::span<const char> text);
// Offset of the first occurrence of s (exact case); -1 when none or s is empty.
std::int32_t TextPos(std::span<const char> text, std::string_view s);
// Every a becomes b; nothing when a equals b or a is NUL.
void TextReplaceChar(std::span<char> text, char a, char b);
// Joins lines: characters of `set` are dropped as line breaks, and so are blanks
// and tabs right after one; a kept character after a dropped break other than LF
// gets one blank before it; a CR not in the set before the first kept character
// is dropped. With the set CR, LF a line ending in CR LF is joined without a blank.
void TextUnwrap(std::span<char> text, const CharSet& set);
// Takes the next line of at most width (1..255) characters out of the text: up
// to a CR (removed with it); when width is reached first, up to the last blank
// (removed with it, not returned), or the width's characters when there is no
// blank; at the end of the text, the rest.
std::string TextNextLine(std::span<char> text, int width);
// True when the pattern matches at or after offset: offset and length are set to
// the first match (length may be 0); the text is not changed.
[[nodiscard]] bool TextFindPattern(std::span<const char> text, std::string_view pattern,
                                   std::int32_t& offset, std::int32_t& length);
// Deletes every match of the pattern; a match of length 0 stays and the search
// moves on.
void TextDeletePattern(std::span<char> text, std::string_view pattern);
// Replaces every match of the pattern by r; a match whose replacement would not
// fit under limit stays as it was; a match of length 0 is never replaced. The
// search goes on after the replacement (or the kept match).
void TextReplacePattern(std::span<char> text, std::string_view pattern, std::string_view r,
                        std::size_t limit);
// For each occurrence of s, deletes from it up to, not including, the next
// blank, CR or the end of the text; an empty s changes nothing.
void TextDeleteWords(std::span<char> text, std::string_view s);

}  // namespace tvx
