/*
 * Runs the strict readers over texts they must accept and texts they must refuse, mostly from
 * tables whose loops print the failing text. Many cases sit in pairs on both sides of a bound. The
 * number and address tables start the output at a value that no case expects, so a write on
 * refusal shows up as a failure.
 */
#include "common/strictparse.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tvx {
namespace {

TEST(StrictParse, DecimalInRange) {
  struct Case {
    const char* text;
    std::int64_t min, max;
    bool ok;
    std::int64_t value;
  };
  // 2147483647 and 2147483648 lie on both sides of max. The smallest int64 has a magnitude one
  // above the largest positive value, so it tests the separate way of negating.
  const Case cases[] = {
      {"0", 0, 2147483647, true, 0},
      {"2147483647", 0, 2147483647, true, 2147483647},
      {"2147483648", 0, 2147483647, false, 0},
      {"99999999999", 0, 2147483647, false, 0},
      {"99999999999999999999999", 0, 2147483647, false, 0},
      {"007", 0, 10, true, 7},
      {"12k", 0, 2147483647, false, 0},
      {"", 0, 10, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"+5", 0, 10, false, 0},
      {"-5", 0, 10, false, 0},
      {"-5", -10, 10, true, -5},
      {"-", -10, 10, false, 0},
      {"-11", -10, 10, false, 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 0, true,
       std::numeric_limits<std::int64_t>::min()},
      {"0x10", 0, 100, false, 0},
  };
  for (const Case& c : cases) {
    // 42 is no expected value, so finding it again after a refusal proves that v was not written.
    std::int64_t v = 42;
    EXPECT_EQ(ParseDecimalInRange(c.text, c.min, c.max, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42) << c.text;
  }
}

TEST(StrictParse, Real) {
  struct Case {
    const char* text;
    bool minus;
    bool ok;
    double value;
  };
  // The loop passes a limit of 1e9, which is exclusive: 999999999 is taken and 1000000000 refused.
  // "-5.50" stands twice and differs only in the minus flag.
  const Case cases[] = {
      {"250", false, true, 250},        {"2.5", false, true, 2.5},      {".5", false, true, 0.5},
      {"5.", false, true, 5},           {"999999999", false, true, 999999999},
      {"1000000000", false, false, 0},  {"1e3", false, false, 0},       {"nan", false, false, 0},
      {"INF", false, false, 0},         {"0x10", false, false, 0},      {"1.2.3", false, false, 0},
      {".", false, false, 0},           {"", false, false, 0},          {"-5.50", false, false, 0},
      {"-5.50", true, true, -5.5},      {"+5", true, false, 0},         {" 5", false, false, 0},
  };
  for (const Case& c : cases) {
    double v = 42;
    EXPECT_EQ(ParseStrictReal(c.text, c.minus, 1e9, v), c.ok) << c.text;
    // The fraction is summed from scaled digits, so the comparison allows for rounding in the last
    // places.
    EXPECT_DOUBLE_EQ(v, c.ok ? c.value : 42) << c.text;
  }
}

TEST(StrictParse, HexDigits) {
  std::uint32_t v = 0;
  EXPECT_TRUE(ParseHexDigits("DeadBeef", 8, 8, v));
  EXPECT_EQ(v, 0xDEADBEEFu);
  EXPECT_TRUE(ParseHexDigits("1a2", 1, 8, v));
  EXPECT_EQ(v, 0x1A2u);
  // "123456789" fails on its length alone, "0x12" on the x.
  for (const char* bad : {"12G4", "", "123456789", " 12", "0x12"}) EXPECT_FALSE(ParseHexDigits(bad, 1, 8, v)) << bad;
  // Seven valid digits, refused only because minLen is 8.
  EXPECT_FALSE(ParseHexDigits("1234567", 8, 8, v));
}

TEST(StrictParse, PlainNamesAndTags) {
  for (const char* ok : {"FOO.ZIP", "foo bar.zip", "a-b", "x", "FILE.Z?P*"})
    EXPECT_EQ(IsPlainFileName(ok, true), true) << ok;
  for (const char* bad : {"", ".", "..", "-rf", "a/b", "a\\b", "C:X", "a\x1b", "a\x7f"})
    EXPECT_FALSE(IsPlainFileName(bad, true)) << bad;
  // The length is given because a plain literal would end at the NUL and test just "a".
  EXPECT_FALSE(IsPlainFileName(std::string("a\0b", 3), true));
  EXPECT_FALSE(IsPlainFileName("*", false));
  EXPECT_FALSE(IsPlainFileName("A?.ZIP", false));
  EXPECT_TRUE(IsPlainFileName(std::string(255, 'a'), false));
  EXPECT_FALSE(IsPlainFileName(std::string(256, 'a'), false));

  // "x%" passes since "%" is barred only as the first character.
  for (const char* ok : {"NODELIST", "A.B_C", "x%"}) EXPECT_TRUE(IsPlainTag(ok, 40)) << ok;
  for (const char* bad : {"", "A B", "%X", "-X", "A/B", "A\\B", "A:B", "A\xe9"}) EXPECT_FALSE(IsPlainTag(bad, 40)) << bad;
  EXPECT_TRUE(IsPlainTag(std::string(20, 'M'), 20));
  EXPECT_FALSE(IsPlainTag(std::string(21, 'M'), 20));
}

TEST(StrictParse, FidoAddress) {
  // No part of def is 0 and its numbers differ, so each inherited part can be told apart. The 7
  // must not turn up in a result: "9" gives 2:280/9 with point 0.
  const netaddress def{2, 280, 5, 7};
  struct Case {
    const char* text;
    bool ok;
    netaddress want;
  };
  const Case cases[] = {
      {"1:2/3.4", true, {1, 2, 3, 4}},
      {"1:2/3", true, {1, 2, 3, 0}},
      {"1:2/3@fidonet", true, {1, 2, 3, 0}},
      {"3/4", true, {2, 3, 4, 0}},
      {"9", true, {2, 280, 9, 0}},
      {".1", true, {2, 280, 5, 1}},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535}},
      {"65536:1/1", false, {}},
      {"2:280/x", false, {}},
      {"2:280", false, {}},
      {"2:280/", false, {}},
      {"2:/1", false, {}},
      {"", false, {}},
      {"@dom", false, {}},
      {"1:2/3.", false, {}},
      {"1:2/3.4.5", false, {}},
      {"-1:2/3", false, {}},
      {"1:2/3 ", false, {}},
      {"Joe, 1:2/3", false, {}},
  };
  for (const Case& c : cases) {
    // No case wants 9:9/9.9, so a refused text must leave exactly this address behind.
    netaddress out{9, 9, 9, 9};
    EXPECT_EQ(ParseFidoAddress(c.text, def, out), c.ok) << c.text;
    if (c.ok) EXPECT_TRUE(SameAddress(out, c.want)) << c.text;
    else EXPECT_TRUE(SameAddress(out, netaddress{9, 9, 9, 9})) << c.text;
  }
}

}  // namespace
}  // namespace tvx
