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

#include "common/base/fields.h"

namespace tvx {

// True when the word (taken upper-cased) is written as a file name by the listing
// writer: 1 to 12 characters; with a ".", the first one at place 1 to 9 and at most
// 3 characters after it; without, at most 8 characters; and one of the characters
// * + , . / : ; < = > ? [ \ ] | in it.
bool IsEntryName(std::string_view word);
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
