#include "common/byteset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvx {
namespace {

std::vector<int> Members(const ByteSet& set) {
  std::vector<int> out;
  for (int n = 0; n < 256; ++n)
    if (ByteSetHas(set, static_cast<std::uint8_t>(n))) out.push_back(n);
  return out;
}

ByteSet FromStr(const std::string& text) {
  ByteSet set;
  set.bits.fill(0xAA);  // ByteSetFromStr must clear whatever the set held
  ByteSetFromStr(text, set);
  return set;
}

TEST(ByteSet, StoredBitLayout) {
  // Member n is bit n mod 8 of byte n div 8, least significant bit first.
  ByteSet set = FromStr("0,9,255");
  ByteArray<32> expected{};
  expected[0] = 0x01;
  expected[1] = 0x02;
  expected[31] = 0x80;
  EXPECT_EQ(set.bits, expected);
}

TEST(ByteSet, ReadsListText) {
  struct Case {
    const char* text;
    std::vector<int> members;
  };
  const Case cases[] = {
      {"", {}},
      {"1,3..7,9,10", {1, 3, 4, 5, 6, 7, 9, 10}},
      {"7..3", {}},
      {"5..5", {5}},
      {"1,,3", {0, 1, 3}},         // the empty item reads as 0
      {"300", {44}},               // numbers are taken modulo 256
      {"250..260", {}},            // 260 reads as 4, below 250
      {"abc,2", {0, 2}},           // not a number reads as 0
      {"12x", {0}},
      {"1, 3 .. 5", {1, 3, 4, 5}}, // blanks around numbers are allowed
      {"4,", {4}},                 // a trailing "," adds nothing more
      {"..2", {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Members(FromStr(c.text)), c.members) << '"' << c.text << '"';
}

TEST(ByteSet, HugeNumberKeepsItsLowByte) {
  // 10^20 = 2^20 * 5^20 is a multiple of 256, so 10^20 + 7 keeps 7.
  EXPECT_EQ(Members(FromStr("100000000000000000007")), std::vector<int>{7});
}

TEST(ByteSet, WritesListText) {
  struct Case {
    std::vector<int> members;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{1, 3, 4, 5, 6, 7, 9, 10}, "1,3..7,9,10"},
      {{254, 255}, "254,255"},
      {{0, 1, 2}, "0..2"},
      {{0}, "0"},
      {{253, 254, 255}, "253..255"},
      {{1, 2, 5, 6, 7, 200}, "1,2,5..7,200"},
  };
  for (const Case& c : cases) {
    ByteSet set{};
    for (int n : c.members) ByteSetInclude(set, static_cast<std::uint8_t>(n));
    EXPECT_EQ(ByteSetToStr(set), c.text);
  }
  ByteSet full = FromStr("0..255");
  EXPECT_TRUE(ByteSetIsFull(full));
  EXPECT_EQ(ByteSetToStr(full), "0..255");
}

TEST(ByteSet, ListTextRoundTrips) {
  for (const char* text : {"1,3..7,9,10", "0,2,4,6,8,10,12", "0..255", "128", "0,255"})
    EXPECT_EQ(ByteSetToStr(FromStr(text)), text);
}

TEST(ByteSet, EmptyAndFull) {
  ByteSet set{};
  EXPECT_TRUE(ByteSetIsEmpty(set));
  EXPECT_FALSE(ByteSetIsFull(set));
  ByteSetInclude(set, 0);
  EXPECT_FALSE(ByteSetIsEmpty(set));
  ByteSet almost = FromStr("0..254");
  EXPECT_FALSE(ByteSetIsFull(almost));
  ByteSetInclude(almost, 255);
  EXPECT_TRUE(ByteSetIsFull(almost));
}

TEST(ByteSet, SingleMemberOperations) {
  ByteSet set = FromStr("3,8");
  ByteSetExclude(set, 4);  // not a member: nothing changes
  EXPECT_EQ(ByteSetToStr(set), "3,8");
  ByteSetExclude(set, 8);
  EXPECT_EQ(ByteSetToStr(set), "3");
  ByteSetMove(set, 7, 9);  // 7 is not a member: nothing
  EXPECT_EQ(ByteSetToStr(set), "3");
  ByteSetMove(set, 3, 255);
  EXPECT_EQ(ByteSetToStr(set), "255");
  ByteSetMove(set, 255, 255);  // moving onto itself keeps the member
  EXPECT_EQ(ByteSetToStr(set), "255");
  ByteSetAddItem(set, "10..12");
  EXPECT_EQ(ByteSetToStr(set), "10..12,255");
}

}  // namespace
}  // namespace tvx
