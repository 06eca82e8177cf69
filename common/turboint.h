// The decimal counter and small integer helpers. A TurboInt is 13 unsigned 16-bit
// digits 0..9, least significant first (26 bytes, stored in records exactly so):
// an unsigned counter of up to 13 decimal digits that wraps modulo 10^13.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/record_fields.h"

namespace tvx {

struct TurboInt {
  Word16 Digits[13];
};
TVX_RECORD_SIZE(TurboInt, 26);

// t := n (a negative n counts as 0).
void TurboSet(TurboInt& t, std::int32_t n);
// t := t + the 13 lowest decimal digits of n (a negative n adds nothing).
void TurboAddInt(TurboInt& t, std::int64_t n);
// t := t + u, digit by digit with carry; a carry out of the top digit is lost.
void TurboAdd(TurboInt& t, const TurboInt& u);
// Decimal text with "," between groups of three digits; "0" for zero.
std::string TurboToStrComma(const TurboInt& t);
// Decimal text without separators; "0" for zero.
std::string TurboToStr(const TurboInt& t);

// The larger of two numbers (b when they are equal).
std::int32_t MaxLong(std::int32_t a, std::int32_t b);
// The smaller of two numbers (b when they are equal).
std::int32_t MinLong(std::int32_t a, std::int32_t b);
// base to the power n by repeated multiplication, wrapping at 32 bits; 1 for n <= 0.
std::uint32_t IntPower(std::uint32_t base, std::int32_t n);
// True when every bit of mask is set in value.
bool AllBitsSet(std::uint32_t value, std::uint32_t mask);
// True when bit n (0 the least significant) of b is set; false for n above 7.
bool ByteBitSet(std::uint8_t b, std::uint8_t n);
// True when bit n of w is set; false for n above 15.
bool WordBitSet(std::uint16_t w, std::uint8_t n);

}  // namespace tvx
