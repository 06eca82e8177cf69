// File-name wildcards: configured file masks (magic masks, request names, area
// masks, skip lists) against file names, the free-form star matcher and the
// order of sorted file lists.
//
// MatchWildcard knows four wildcard characters: "*" the rest of the name part or
// of the extension, "?" any one character (also the blank that pads a short
// part), "@" a letter and "#" a digit. A pattern with wildcards is compared case-
// blind, without directories, after both sides are brought to a fixed form of a
// name part, "." and an extension: 8 and 3 characters as in DOS, widened to the
// name's own part lengths when they are longer, so that "*.*" and "*" match every
// name, "*.TXT" matches LONGNAME1.TXT while "FILE????.ZIP" does not match
// FILE12345.ZIP and "*.HTM" does not match INDEX.HTML. A pattern without
// wildcards is compared exactly, a trailing "." dropped on each side.
// (MatchDosMask of common/fileio is the directory search's own rule.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvx {

// True when the name matches the pattern (see above).
[[nodiscard]] bool MatchWildcard(std::string_view pattern, std::string_view name);
// Brings a pattern's name part and extension (with its ".") to the fixed form of
// name width w (the name part's length + 1) and extension width x: a "*" in the
// name part becomes "?" up to w - 1 characters, an empty extension is ".*", a "*"
// in the extension becomes "?" up to x characters after the "."; with x 0 the
// extension goes.
std::string WildcardTo83(std::string_view name, std::string_view ext, std::size_t w, std::size_t x);
// "0".."9".
bool IsDigitChar(char c);
// "A".."Z", "a".."z".
bool IsLetterChar(char c);
// Free-form match of name part and extension with "*" and "?", case-blind unless
// caseSensitive. A part without "*" matches every text that begins with it: the
// pattern FILE matches FILE.TXT and FILES, but FILE. needs an empty extension.
[[nodiscard]] bool MatchStar(std::string_view pattern, std::string_view name, bool caseSensitive);
// The part matcher of MatchStar: pieces between "*" found in order, "?" any one
// character, the first piece at the start unless the pattern begins with "*".
[[nodiscard]] bool MatchStarPart(std::string_view pattern, std::string_view name);
// True when the first name sorts after the second: the parts before the first
// "." byte by byte (a prefix first), then a name without "." before one with,
// then the rest byte by byte. A strict weak order for std::sort.
bool FileNameGreater(std::string_view first, std::string_view second);

}  // namespace tvx
