// FILES.BBS and the BBS listing files: the kinds of line and the ProBoard index.
//
// A listing is a text file of lines. An entry is an entry line (the file name as
// its first word, then the description) and the continuation lines after it: lines
// whose continuation character stands at the configured indent + 1. The ProBoard
// index "FILESIDX.PB" beside FILES.BBS holds one 15-byte record a file: 13 name
// characters padded with NUL bytes (no length byte), then the area number as a
// little-endian word.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

struct filerecord;

// A line's first piece: what decides what the line is.
inline constexpr std::size_t kListingPiece = 255;
// Ctrl-Z ends a listing: nothing after it is read or copied.
inline constexpr char kListingEnd = '\x1A';

// True when the word (taken upper-cased) is written as a file name by the listing
// writer: 1 to 12 characters; with a ".", the first one at place 1 to 9 and at most
// 3 characters after it; without, at most 8 characters; and one of the characters
// * + , . / : ; < = > ? [ \ ] | in it (with lowerCaseMarks, or a letter a to z).
bool IsEntryName(std::string_view word, bool lowerCaseMarks = false);
// True when the line continues an entry: with p = indent + 1, it has at least p
// characters, its p-th is c, and either its first non-blank character is the p-th,
// or c is a blank and the line starts with more than p - 1 blanks.
bool IsContinuationLine(std::string_view line, char c, std::uint8_t indent);
// The same with the configured continuation character and indent ("+" and 0
// without a configuration).
bool IsContinuationLine(std::string_view line);

// The header lines a new listing of BBS type `type` starts with: two lines for
// type 8, a frame of five 78-character lines in CP437 line characters for type 28
// (a blank row above the column titles), none for the other types.
std::vector<std::string> ListingHeaderLines(std::uint8_t type);

// The first word of a line (up to its first blank); for BBS type 17 the word after
// the leading path word and its blanks.
std::string_view ListingNameWord(std::string_view line, std::uint8_t type);

// Appends the characters of the current line to `text` and consumes its end (CR,
// LF or CR LF). False, nothing read, when the listing ends here: the end of the
// file or a Ctrl-Z.
[[nodiscard]] bool ReadLineRest(TextFile& f, std::string& text);
// Every line of the listing from the start (each without its end).
std::vector<std::string> ReadListingLines(TextFile& f);
// Appends a copied line and its line end (LF) to the new listing text.
void CopyLineRest(std::string& out, std::string_view line);
// The directory part of a listing's name with "/", or "" for a bare name.
std::string ListingDir(const std::string& listing);

// How new entries are written, from the configuration ("+", indent 0, no blanks
// after it, width 0 and no prefix without one).
struct ListingSettings {
  char continuationChar = '+';
  std::uint8_t indent = 0;
  std::uint8_t blanksAfter = 0;
  std::uint8_t width = 0;  // 0: 41 for type 11, 45 for the others
  bool oneLine = false;
  std::string prefix;
};
ListingSettings ConfiguredListingSettings();

// The description part of a new entry: `first` is the entry line so far, which
// the description ends (the prefix and blank when set, then the lines cut at the
// width: joined on the entry line in one-line mode and for type 30, with "@n"
// for type 30; else continuation lines, with ">" after the character for type 17).
void WriteDescLines(std::vector<std::string>& lines, std::string first, const filerecord& entry,
                    std::uint8_t type, const ListingSettings& settings);
// The lines of a new entry of storage type `type`: the entry line's columns, then
// the description. `downloadDir` goes in front of a type-17 entry.
std::vector<std::string> WriteNewEntry(const filerecord& entry, std::uint8_t type, std::string_view downloadDir,
                                       const ListingSettings& settings);

// A new listing rewrite's temporary file beside the listing: `dir` + "FILES",
// digits, ".TMP", created exclusively and held under a shared flock for as long as
// it is open (what tells a live rewrite from one a crash left behind). -1 with
// errno set when none could be made.
int CreateListingTemp(const std::string& dir, std::string& name);
// Removes the rewrite temporaries ("FILES", digits, ".TMP", any case) in `dir` that
// no open holds: the ones a crashed rewrite left behind. Each removal is logged.
void RemoveStrayListingTemps(const std::string& dir);

struct ProIndexRec {
  std::array<char, 13> Name;  // the name's characters, NUL-padded
  Word16 Area;                // area number of the file-area list
};
TVX_RECORD_SIZE(ProIndexRec, 15);
TVX_FIELD_AT(ProIndexRec, Name, 0);
TVX_FIELD_AT(ProIndexRec, Area, 13);

// The index record of a file name (cut to 13 characters) in area `area`.
ProIndexRec MakeProIndexRec(std::string_view name, std::uint16_t area);
// The file name an index record holds.
std::string ProIndexName(const ProIndexRec& rec);

}  // namespace tvx
