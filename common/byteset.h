// Operations on the 256-bit sets of records (groups, area classes, days) and their
// list text: members ascending, separated by ",", a run of three or more written
// first..last (1,3..7,9,10). Reading is forgiving: a number is taken modulo 256, and
// an item that is not a number reads as 0, so the text never fails to read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"

namespace tvx {

// Clears set, then adds every ","-separated item of text (see ByteSetAddItem).
void ByteSetFromStr(std::string_view text, ByteSet& set);
// Adds one item: "a..b" adds a to b inclusive (nothing when b < a), "n" adds n.
void ByteSetAddItem(ByteSet& set, std::string_view item);
// The list text of set; the empty set gives the empty text.
std::string ByteSetToStr(const ByteSet& set);
// Adds member n.
void ByteSetInclude(ByteSet& set, std::uint8_t n);
// Removes member n; a non-member changes nothing.
void ByteSetExclude(ByteSet& set, std::uint8_t n);
// True when n is a member.
bool ByteSetHas(const ByteSet& set, std::uint8_t n);
// True when no number is a member.
bool ByteSetIsEmpty(const ByteSet& set);
// True when every number 0..255 is a member.
bool ByteSetIsFull(const ByteSet& set);
// When a is a member: removes a and adds b; otherwise nothing.
void ByteSetMove(ByteSet& set, std::uint8_t a, std::uint8_t b);

}  // namespace tvx
