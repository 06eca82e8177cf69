/*
 * Checks the decimal counter through its two texts and its stored bytes, and the integer helpers
 * against fixed results. The counter tests start from a zeroed TurboInt and reach larger values by
 * adding, because TurboSet takes only 32 bits.
 */
#include "common/turboint.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvx {
namespace {

TEST(TurboInt, SetAddAndText) {
  TurboInt t {};
  TurboSet(t, 1234567);
  EXPECT_EQ(TurboToStrComma(t), "1,234,567");
  EXPECT_EQ(TurboToStr(t), "1234567");
  TurboSet(t, 0);
  EXPECT_EQ(TurboToStrComma(t), "0");
  EXPECT_EQ(TurboToStr(t), "0");
  TurboSet(t, 999);
  TurboAddInt(t, 1);
  EXPECT_EQ(TurboToStrComma(t), "1,000");
  TurboSet(t, 2147483647);
  // The amount itself needs more than 32 bits, so narrowing it on the way to TurboAdd would fail
  // here.
  TurboAddInt(t, 5000000000LL);
  EXPECT_EQ(TurboToStrComma(t), "7,147,483,647");
  TurboInt u {};
  TurboSet(u, 2147483647);
  TurboAdd(t, u);
  EXPECT_EQ(TurboToStr(t), "9294967294");
}

TEST(TurboInt, WrapsAtThirteenDigits) {
  TurboInt t {};
  for (auto& d : t.Digits) d = 9;
  EXPECT_EQ(TurboToStrComma(t), "9,999,999,999,999");
  // The carry passes through all thirteen nines and is lost at the top.
  TurboAddInt(t, 1);
  EXPECT_EQ(TurboToStrComma(t), "0");
}

TEST(TurboInt, RecordImage) {
  TurboInt t {};
  TurboSet(t, 1203);
  // Thirteen little-endian words, least significant digit first.
  std::uint8_t expect[26] = {3, 0, 0, 0, 2, 0, 1, 0};
  // Four digits fill the eight bytes listed; the other eighteen bytes are the nine upper digits,
  // all zero.
  EXPECT_EQ(std::memcmp(RecordBytes(t).data(), expect, 26), 0);
}

TEST(IntegerHelpers, Table) {
  EXPECT_EQ(MaxLong(3, -4), 3);
  EXPECT_EQ(MinLong(3, -4), -4);
  EXPECT_EQ(IntPower(10, 3), 1000u);
  EXPECT_EQ(IntPower(10, 0), 1u);
  EXPECT_EQ(IntPower(10, -2), 1u);
  EXPECT_EQ(IntPower(2, 32), 0u);  // wraps at 32 bits
  EXPECT_EQ(IntPower(3, 21), 1870418611u);  // 3^21 = 10460353203, mod 2^32
  EXPECT_TRUE(AllBitsSet(6, 4));
  EXPECT_FALSE(AllBitsSet(6, 9));
  // An empty mask asks for no bits, so even 0 satisfies it.
  EXPECT_TRUE(AllBitsSet(0, 0));
  EXPECT_TRUE(ByteBitSet(0x80, 7));
  EXPECT_FALSE(ByteBitSet(0x80, 6));
  EXPECT_FALSE(ByteBitSet(0xFF, 8));
  EXPECT_TRUE(WordBitSet(0x8000, 15));
  EXPECT_FALSE(WordBitSet(0xFFFF, 16));
}

}  // namespace
}  // namespace tvx
