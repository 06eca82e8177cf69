// Mail flavours and message attributes, and the 4-byte set of them stored in
// records: flavour n is a member when bit n of the little-endian 32-bit word is set.
#pragma once

#include <cstdint>

#include "common/base/record_fields.h"

namespace tvx {

enum FlavourType : std::uint8_t {
  Crash = 0,
  Normal = 1,
  Direct = 2,
  Hold = 3,
  Immediate = 4,
  Truncate = 5,
  Standard = 6,
  Zapp = 7,
  Attach = 8,
  Pvt = 9,
  Lcl = 10,
  KillSent = 11,
  Rcvd = 12,
};

struct FlavourTypeSet {
  Word32 bits;

  bool has(FlavourType f) const { return (bits.get() >> f) & 1u; }
  void include(FlavourType f) { bits = bits.get() | (std::uint32_t{1} << f); }
  void exclude(FlavourType f) { bits = bits.get() & ~(std::uint32_t{1} << f); }
  bool empty() const { return bits.get() == 0; }
  friend bool operator==(const FlavourTypeSet& a, const FlavourTypeSet& b) { return a.bits.get() == b.bits.get(); }
};
TVX_RECORD_SIZE(FlavourTypeSet, 4);

}  // namespace tvx
