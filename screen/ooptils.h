// Sort keys and field text of the record-list manager: the kinds of values inside a
// record, the order of index keys made of up to five typed parts, the text of a
// record field for lists and prompts, and a zero test for keys. No screen output,
// no state.
//
// Key order, part after part: a Str part compares its texts with a to z taken as
// A to Z, byte by byte, the shorter first (the order of the suite's indexed data
// files, so their readers find every entry); Aka, Wrd and Long parts compare as
// little-endian 16-bit words at even key offsets (an address orders by zone, net,
// node, point; a Long by its low word first); every other kind byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/base/address_types.h"

namespace tvx {

// The kind of a record field, key part or list column (one byte).
enum SortType : std::uint8_t {
  Str = 0,       // length-prefixed string; the field's length counts the length byte
  Int = 1,       // one byte, 0..255
  Chrs = 2,      // one character
  Aka = 3,       // netaddress, 8 bytes
  Ext = 4,       // bytes without display or editor
  Path = 5,      // like Str, edited as a directory path
  Bol = 6,       // one byte, 0 No, 1 Yes
  Wrd = 7,       // 16-bit unsigned
  Rel = 8,       // 8-byte IEEE real
  GrpArray = 9,  // bytes without display or editor
  Long = 10,     // 32-bit signed
};

// The key of an index entry.
using DataArray = std::array<std::uint8_t, 80>;
inline constexpr int kMaxKeyLength = 80;
inline constexpr int kMaxKeyParts = 5;

// One part of a key description.
struct KeyPartRec {
  std::string Name;             // at most 20 characters, shown in the find prompt
  SortType Kind = Str;
  std::uint16_t Offset = 0;     // position in the record
  std::uint8_t Length = 0;      // bytes; a Str part includes its length byte
  std::uint8_t KeyOffset = 0;   // position in the key
  std::uint8_t Number = 0;      // 1 for the first part
  bool First = false;
};
using IndexArray = std::array<KeyPartRec, kMaxKeyParts>;

// An index entry as the manager holds it.
struct IndexRecord {
  std::uint16_t RecNo = 0;
  std::uint16_t Unused1 = 0, Unused2 = 0;
  DataArray Key{};
};

// -1, 0 or 1: key a against key b over the parts numbered start .. count (-1 when no
// part has the start number). The bytes after a Str part's text are zeroed in both.
std::int8_t KeyCompare(DataArray& a, DataArray& b, const IndexArray& parts, int count, int start);
// The text of the value of `kind` at `offset` of record (length: bytes of a Str field).
std::string FieldToText(const std::uint8_t* record, std::uint8_t length, SortType kind,
                        std::uint16_t offset);
// zone:net/node[.point]; empty when the zone is 0.
std::string AkaToText(const netaddress& address);
// True when the n bytes at buffer are all 0 (true for n 0).
bool IsZero(const std::uint8_t* buffer, std::size_t n);

}  // namespace tvx
