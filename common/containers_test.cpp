/*
 * Checks the key list, the day timer and the wait of whole seconds. The list tests cover automatic
 * adding, page growth and behaviour at the key limit. The timer runs on a clock set by the test,
 * while the wait test sleeps for real and measures itself with a steady clock.
 */
#include "common/containers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "common/crc32.h"
#include "common/platform.h"

namespace tvx {
namespace {

TEST(LListObj, FindAddsWithAutoAdd) {
  LListObj list;
  list.Init(true);
  EXPECT_FALSE(list.Find(42));
  EXPECT_TRUE(list.Find(42));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.FindStr("Name.ZIP"));
  EXPECT_TRUE(list.FindStr("Name.ZIP"));
  EXPECT_FALSE(list.FindStr("NAME.ZIP"));  // the CRC is of the text as it is
  LListObj plain;
  plain.Init(false);
  // Without autoAdd a miss leaves the list unchanged, so the second look-up misses as well.
  EXPECT_FALSE(plain.Find(7));
  EXPECT_FALSE(plain.Find(7));
  EXPECT_TRUE(plain.AddStr("x"));
  EXPECT_TRUE(plain.Find(StrCRC32("x")));
}

TEST(LListObj, PagesAndTheLimit) {
  LListObj list;
  list.Init(false);
  for (std::uint32_t k = 1; k <= 1024; ++k) ASSERT_TRUE(list.Add(k));
  EXPECT_EQ(list.PagesInUse(), 1);
  // Keys 1 to 1,024 fill the first page exactly, so this one needs a second page.
  ASSERT_TRUE(list.Add(1025));
  EXPECT_EQ(list.PagesInUse(), 2);
  EXPECT_TRUE(list.Find(1025));
  EXPECT_TRUE(list.Find(1));
  list.Done();
  EXPECT_EQ(list.PagesInUse(), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Find(1));  // the keys went with the pages
  EXPECT_EQ(list.Count(), 0);
  // At 65,535 keys further keys are refused instead of wrapping the count.
  list.Init(true);
  for (std::uint32_t k = 0; k < LListObj::kMaxKeys; ++k) ASSERT_TRUE(list.Add(k));
  EXPECT_FALSE(list.Add(99999999));
  // With autoAdd set, Find tries to add the missing key; the full list refuses it, so the later
  // Find misses again.
  EXPECT_FALSE(list.Find(88888888));
  EXPECT_EQ(list.Count(), LListObj::kMaxKeys);
  EXPECT_FALSE(list.Find(88888888));
  EXPECT_TRUE(list.Find(0));
  EXPECT_TRUE(list.Find(65534));
}

// A clock for Timer_Obj that reads the local time of day set by the test.
std::int64_t g_fakeNow = 0;
ClockReading FakeClock() { return {g_fakeNow, 0}; }

// mktime reads the fields in the platform's time zone, so the cases hold in whatever zone the test
// runs. The date is fixed, so a case that passes midnight simply moves the clock back to an
// earlier time of the same day.
std::int64_t LocalAt(int hour, int minute, int second) {
  std::tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 15;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(Timer, ElapsedByTheClockOfTheDay) {
  struct Case {
    int h1, m1, s1, h2, m2, s2;
    std::int32_t elapsed;
  } cases[] = {
      {10, 59, 30, 11, 0, 10, 40},
      {23, 59, 50, 0, 0, 20, 30},
      {11, 0, 0, 10, 59, 59, 86399},
      {8, 0, 0, 8, 0, 0, 0},
  };
  ClockSource old = SetClockSource(FakeClock);
  for (const auto& c : cases) {
    g_fakeNow = LocalAt(c.h1, c.m1, c.s1);
    Timer_Obj timer;
    timer.Init();
    g_fakeNow = LocalAt(c.h2, c.m2, c.s2);
    EXPECT_EQ(timer.Elapsed(), c.elapsed);
    timer.Done();
  }
  SetClockSource(old);
}

TEST(WaitSeconds, EndsAtTheNextChangeOfTheSecond) {
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  WaitSeconds(0);
  WaitSeconds(-3);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
  // Reads the same clock that WaitSeconds watches, to show that its second has changed.
  auto second = [] {
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  auto before = second();
  t0 = Clock::now();
  WaitSeconds(1);
  auto took = Clock::now() - t0;
  EXPECT_NE(second(), before);
  // The next change of the second is at most one second away; the other 100 ms allow for a late
  // wake-up.
  EXPECT_LE(took, std::chrono::milliseconds(1100));
}

}  // namespace
}  // namespace tvx
