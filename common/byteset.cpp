/*
 * Turns list text into a set and back, and wraps the single-member operations as plain functions.
 * Reading clears the set, cuts the text at commas and hands each piece to ByteSetAddItem, which
 * tells a range from a single number. Writing walks the numbers upwards and gathers neighbouring
 * members into runs.
 */
#include "common/byteset.h"

#include <algorithm>

#include "common/strings.h"

namespace tvx {
namespace {

// An unsigned decimal number taken modulo 256; anything that is not one reads as 0.
// The digits are reduced as they are read, so no length of text can overflow.
// Blanks around a number are the sysop's typing, not part of it.
std::uint8_t ReadMember(std::string_view item) {
  std::string text = TrimBlanksStr(item);
  if (text.empty()) return 0;
  unsigned low = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Keeping only the low byte at each digit gives the same result as reducing the whole number:
    // 300 goes 3, 30, 300 & 255 = 44.
    low = (low * 10 + static_cast<unsigned>(c - '0')) & 0xFF;
  }
  return static_cast<std::uint8_t>(low);
}

}  // namespace

void ByteSetFromStr(std::string_view text, ByteSet& set) {
  set.bits.fill(0);
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
      ByteSetAddItem(set, text);
      break;
    }
    ByteSetAddItem(set, text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
}

void ByteSetAddItem(ByteSet& set, std::string_view item) {
  std::size_t dots = item.find("..");
  if (dots == std::string_view::npos) {
    set.include(ReadMember(item));
    return;
  }
  unsigned first = ReadMember(item.substr(0, dots));
  unsigned last = ReadMember(item.substr(dots + 2));
  // The counter is wider than a byte: with last = 255 a byte counter would wrap to 0 and the loop
  // would not end.
  for (unsigned n = first; n <= last; ++n) set.include(static_cast<std::uint8_t>(n));
}

std::string ByteSetToStr(const ByteSet& set) {
  std::string text;
  unsigned n = 0;
  while (n < 256) {
    if (!set.has(static_cast<std::uint8_t>(n))) {
      ++n;
      continue;
    }
    // The search for the end of the run stops at 255, because 256 cast to a byte would test member
    // 0.
    unsigned last = n;
    while (last < 255 && set.has(static_cast<std::uint8_t>(last + 1))) ++last;
    if (!text.empty()) text += ',';
    text += std::to_string(n);
    if (last >= n + 2) {
      text += "..";
      text += std::to_string(last);
    } else if (last == n + 1) {
      text += ',';
      text += std::to_string(last);
    }
    n = last + 1;
  }
  return text;
}

void ByteSetInclude(ByteSet& set, std::uint8_t n) { set.include(n); }

void ByteSetExclude(ByteSet& set, std::uint8_t n) { set.exclude(n); }

bool ByteSetHas(const ByteSet& set, std::uint8_t n) { return set.has(n); }

bool ByteSetIsEmpty(const ByteSet& set) {
  return std::all_of(set.bits.begin(), set.bits.end(), [](std::uint8_t b) { return b == 0; });
}

bool ByteSetIsFull(const ByteSet& set) {
  return std::all_of(set.bits.begin(), set.bits.end(), [](std::uint8_t b) { return b == 0xFF; });
}

void ByteSetMove(ByteSet& set, std::uint8_t a, std::uint8_t b) {
  if (!set.has(a)) return;
  // Removing before adding matters when a equals b: the member is put back instead of being lost.
  set.exclude(a);
  set.include(b);
}

}  // namespace tvx
