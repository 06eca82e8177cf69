// The 256-bit set stored in records: number n is a member when bit n mod 8 of
// byte n div 8 is set (bit 0 the least significant).
#pragma once

#include <cstdint>

#include "common/base/record_fields.h"

namespace tvx {

struct ByteSet {
  ByteArray<32> bits;

  bool has(std::uint8_t n) const { return (bits[n >> 3] >> (n & 7)) & 1; }
  void include(std::uint8_t n) { bits[n >> 3] = static_cast<std::uint8_t>(bits[n >> 3] | (1u << (n & 7))); }
  void exclude(std::uint8_t n) { bits[n >> 3] = static_cast<std::uint8_t>(bits[n >> 3] & ~(1u << (n & 7))); }
  friend bool operator==(const ByteSet&, const ByteSet&) = default;
};
TVX_RECORD_SIZE(ByteSet, 32);

// The same layout over the characters 0..255.
using CharSet = ByteSet;
// The groups of a node, an area or a report.
using GroupArray = ByteSet;

}  // namespace tvx
