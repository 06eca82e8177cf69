/*
 * Keeps a decimal counter as thirteen separate digits, index 0 the lowest. Binary numbers enter
 * through FromNumber; TurboSet stores its result and TurboAddInt passes it to TurboAdd, so
 * carrying is done in one loop only. Sums and texts read digits through DigitOf, so a damaged
 * digit cannot spoil a carry or print a non-digit. The helpers at the end keep no state.
 */
#include "common/turboint.h"

namespace tvx {

namespace {

constexpr int kDigits = 13;

// A digit as stored; a damaged record's digit above 9 counts modulo 10.
std::uint16_t DigitOf(const TurboInt& t, int i) { return static_cast<std::uint16_t>(t.Digits[i] % 10); }

// The loop ends with the array, so digits of n above the thirteenth are dropped.
TurboInt FromNumber(std::int64_t n) {
  TurboInt t {};
  std::uint64_t u = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  for (auto& d : t.Digits) {
    d = static_cast<std::uint16_t>(u % 10);
    u /= 10;
  }
  return t;
}

}  // namespace

void TurboSet(TurboInt& t, std::int32_t n) { t = FromNumber(n); }

void TurboAddInt(TurboInt& t, std::int64_t n) { TurboAdd(t, FromNumber(n)); }

void TurboAdd(TurboInt& t, const TurboInt& u) {
  std::uint16_t carry = 0;
  for (int i = 0; i < kDigits; ++i) {
    // At most 9 + 9 + 1 = 19, so the carry is never more than 1. Both digits are read before t's
    // is written, so t and u may be the same counter.
    std::uint16_t sum = static_cast<std::uint16_t>(DigitOf(t, i) + DigitOf(u, i) + carry);
    carry = sum > 9 ? 1 : 0;
    t.Digits[i] = static_cast<std::uint16_t>(sum % 10);
  }
}

std::string TurboToStrComma(const TurboInt& t) {
  std::string s;
  for (int i = kDigits - 1; i >= 0; --i) {
    // Index 12 stands alone before the first comma; 11, 8, 5 and 2 each open a group of three.
    if (i == 11 || i == 8 || i == 5 || i == 2) s.push_back(',');
    s.push_back(static_cast<char>('0' + DigitOf(t, i)));
  }
  std::size_t lead = s.find_first_not_of("0,");
  return lead == std::string::npos ? "0" : s.substr(lead);
}

std::string TurboToStr(const TurboInt& t) {
  std::string s;
  for (int i = kDigits - 1; i >= 0; --i) s.push_back(static_cast<char>('0' + DigitOf(t, i)));
  std::size_t lead = s.find_first_not_of('0');
  return lead == std::string::npos ? "0" : s.substr(lead);
}

std::int32_t MaxLong(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

std::int32_t MinLong(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

std::uint32_t IntPower(std::uint32_t base, std::int32_t n) {
  // Square and multiply gives the same wrapped product as n multiplications.
  std::uint32_t r = 1;
  while (n > 0) {
    if (n & 1) r *= base;
    base *= base;
    n >>= 1;
  }
  return r;
}

bool AllBitsSet(std::uint32_t value, std::uint32_t mask) { return (value & mask) == mask; }

// The range test must come first: shifting by the full width of an int or more is undefined.
bool ByteBitSet(std::uint8_t b, std::uint8_t n) { return n < 8 && ((b >> n) & 1) != 0; }

bool WordBitSet(std::uint16_t w, std::uint8_t n) { return n < 16 && ((w >> n) & 1) != 0; }

}  // namespace tvx
