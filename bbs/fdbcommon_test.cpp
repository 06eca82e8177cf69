#include "bbs/fdb_testing.h"

namespace tvx::testing {
namespace {

using FdbCommonTest = FdbFixture;

// The word is of the local date: the same time under another zone can be another
// date; nothing before 1980-01-01 counts.
TEST_F(FdbCommonTest, BbsDateWordFollowsTheTimeZone) {
  const std::int32_t t = 1710468000;  // 2024-03-15 02:00:00 UTC
  // DOS date (44 << 9) | (3 << 5) | 15 = 22639, less 33 for 1980-01-01.
  EXPECT_EQ(BbsDateWord(t), 22606);
  EXPECT_EQ(BbsDateWord(t), 22606);
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(BbsDateWord(t), 22605);  // 2024-03-14 21:00 there
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(BbsDateWord(t), 22606);
  EXPECT_EQ(BbsDateWord(t + 86400), 22607);
  EXPECT_EQ(BbsDateWord(315532800 - 1), 0);  // 1979-12-31 23:59:59: before 1980
  EXPECT_EQ(BbsDateWord(315532800), 0);      // 1980-01-01 itself
}

}  // namespace
}  // namespace tvx::testing
