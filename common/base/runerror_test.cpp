/*
 * Checks the texts of the error numbers, the message RunError composes from number, text and
 * detail, and how an IoResult carries its number.
 */
#include "common/base/runerror.h"

#include <gtest/gtest.h>

#include <string>

namespace tvx {
namespace {

TEST(RunErrorTextTest, KnownUnknownAndZero) {
  EXPECT_EQ(RunErrorText(103), "File not open");
  EXPECT_EQ(RunErrorText(1), "Invalid DOS functioncode");
  EXPECT_EQ(RunErrorText(155), "Bad drive request structure length");
  EXPECT_EQ(RunErrorText(214), "Collection overflow error");
  // 7 lies in a gap of the table, 215 just past its last entry, and 65535 is the largest number
  // the parameter can hold.
  EXPECT_EQ(RunErrorText(7), "Unknown runtime error #7");
  EXPECT_EQ(RunErrorText(215), "Unknown runtime error #215");
  EXPECT_EQ(RunErrorText(65535), "Unknown runtime error #65535");
  EXPECT_EQ(RunErrorText(0), "");
}

TEST(RunErrorTextTest, TableHoldsFortyNineTexts) {
  int known = 0;
  // Counts the numbers whose text lacks the "unknown" prefix. The range runs past 214, the last
  // entry, so adding or removing a text within it changes the count.
  for (int n = 1; n <= 300; ++n)
    if (RunErrorText(static_cast<std::uint16_t>(n)).rfind("Unknown runtime error #", 0) != 0) ++known;
  EXPECT_EQ(known, 49);
}

TEST(RunErrorWhat, NumberTextAndFile) {
  struct Case {
    int code;
    const char* detail;
    const char* what;
  };
  const Case cases[] = {
      {101, "/data/NODEFILE.TVX", "Run-time error 101 (Disk write error): /data/NODEFILE.TVX"},
      {103, "", "Run-time error 103 (File not open)"},
      {7, "x", "Run-time error 7 (Unknown runtime error #7): x"},
      {-1, "", "Run-time error -1"},
  };
  for (const Case& c : cases) {
    const RunError e(c.code, c.detail);
    EXPECT_EQ(std::string(e.what()), c.what) << c.code;
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.detail(), c.detail);
  }
}

// A result the caller must look at: using it, testing it and dropping it on purpose.
IoResult Fails() { return kErrAccessDenied; }

TEST(IoResultType, CarriesTheNumber) {
  const IoResult r = Fails();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(static_cast<std::uint8_t>(r), 5);
  EXPECT_TRUE(IoResult().ok());
  // IoResult is nodiscard, so a bare call to Fails() would draw a compiler warning.
  IgnoreResult(Fails());
}

}  // namespace
}  // namespace tvx
