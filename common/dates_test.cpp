/*
 * Checks the date conversions, calendar figures and macro texts against fixed expected values,
 * mostly from tables of cases whose results are compared as the text that Show makes. Tests that
 * depend on the platform's time zone use the LocalZone fixture, which sets the same zone before
 * each of them. Tests that depend on the current time also install FakeClock, which reads fakeNow
 * at each call, so changing that variable moves the clock without installing it again.
 */
#include "common/dates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/platform.h"

namespace tvx {
namespace {

// Gives every field a fixed place, so one string comparison covers the whole record and a failure
// prints a readable date. The unsigned{} conversions give the variadic call the exact type %u
// expects.
std::string Show(const datetime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.Year}, unsigned{t.Month},
                unsigned{t.Day}, unsigned{t.Hour}, unsigned{t.Min}, unsigned{t.Sec});
  return buf;
}

// Central European time with summer time, from a rule string (no zone files needed).
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a TZ rule the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from the
    // last Sunday of March to the last Sunday of October. The C library takes up the new value
    // through tzset.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // Clears the clock source so that FakeClock doesn't stay installed for later tests.
  void TearDown() override { SetClockSource(nullptr); }
};

std::int64_t fakeNow = 0;
ClockReading FakeClock() { return {fakeNow, 250}; }

TEST(DatesLayout, RecordIsTwelveLittleEndianWords) {
  datetime t = MakeDateTime(2026, 12, 5, 14, 3, 7);
  const auto bytes = RecordBytes(t);
  // 2026 is 0x07EA, so its low byte 0xEA comes first. The other values fit in one byte and are
  // followed by a zero.
  const std::uint8_t want[12] = {0xEA, 0x07, 12, 0, 5, 0, 14, 0, 3, 0, 7, 0};
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), want));
}

TEST(DatesLeap, EveryFourthYearWithoutCenturyRule) {
  EXPECT_TRUE(LeapYear(2000));
  EXPECT_TRUE(LeapYear(2024));
  EXPECT_TRUE(LeapYear(2100));  // the stored form counts 2100 as a leap year
  EXPECT_FALSE(LeapYear(2023));
  EXPECT_FALSE(LeapYear(1970));
  // So February of 2100 has 29 days in day counts too.
  EXPECT_EQ(DaysBetween(2100, 3, 1, 2100, 2, 28), 2);
  // 2000 is a leap year with or without a century rule, so only the 2100 checks can tell the two
  // rules apart.
  EXPECT_EQ(DaysBetween(2000, 3, 1, 2000, 2, 28), 2);
  EXPECT_EQ(DaysBetween(2023, 3, 1, 2023, 2, 28), 1);
}

TEST(DatesUnix, DateTimeToUnix) {
  struct Case {
    datetime t;
    std::int8_t offset;
    std::int32_t want;
  };
  // The offset is subtracted: midnight at UTC+1 is 23:00 UTC of the day before, hence -3600.
  // 14:03:07 at +1 and 08:03:07 at -5 are both 13:03:07 UTC and must give the same number. In the
  // 1969 case only the month and day count: 334 days up to the end of November plus 30 in
  // December.
  const Case cases[] = {
      {MakeDateTime(1970, 1, 1), 0, 0},
      {MakeDateTime(1970, 1, 1), 1, -3600},
      {MakeDateTime(2000, 3, 1), 0, 951868800},
      {MakeDateTime(1999, 12, 31, 23, 59, 59), 0, 946684799},
      {MakeDateTime(2026, 12, 20, 14, 3, 7), 1, 1797771787},
      {MakeDateTime(2026, 12, 20, 8, 3, 7), -5, 1797771787},
      {MakeDateTime(1969, 12, 31), 0, (334 + 30) * 86400},  // a year before 1970 adds nothing
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToUnix(c.t, c.offset), c.want) << Show(c.t);
}

TEST(DatesUnix, UnixToDateTime) {
  struct Case {
    std::int32_t s;
    std::int8_t offset;
    const char* want;
  };
  // Several cases sit on year borders, where a leap day is easily miscounted: 2000-12-31 is day
  // 366 of its year, and 1009843199 is the last second of 2001. With offset 1, -3600 lands exactly
  // on the epoch, while with offset 0 it lies before it and is held there.
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00:00"},
      {946684799, 0, "1999-12-31 23:59:59"},
      {1009843199, 0, "2001-12-31 23:59:59"},
      {978220800, 0, "2000-12-31 00:00:00"},
      {951782400, 0, "2000-02-29 00:00:00"},
      {1797771787, 1, "2026-12-20 14:03:07"},
      {1797771787, -5, "2026-12-20 08:03:07"},
      {-3600, 1, "1970-01-01 00:00:00"},
      {-3600, 0, "1970-01-01 00:00:00"},  // before 1970: the earliest moment
  };
  for (const Case& c : cases) {
    datetime t;
    UnixToDateTime(c.s, t, c.offset);
    EXPECT_EQ(Show(t), c.want) << c.s;
  }
}

TEST(DatesUnix, RoundTripOverTheWholeRange) {
  // The step of 37 days and 3599 seconds varies date, hour, minute and second together. The
  // counter has 64 bits because the last step goes past the 32-bit limit. The last sample,
  // 2147467729, still fits in 32 bits after the two hours of offset are added.
  for (std::int64_t s = 0; s < 2147483647LL; s += 86400LL * 37 + 3599) {
    datetime t;
    UnixToDateTime(static_cast<std::int32_t>(s), t, 2);
    ASSERT_EQ(DateTimeToUnix(t, 2), s) << Show(t);
  }
}

TEST(DatesCalendar, DaysBetween) {
  EXPECT_EQ(DaysBetween(2024, 3, 1, 2024, 2, 28), 2);
  EXPECT_EQ(DaysBetween(2024, 2, 28, 2024, 3, 1), 0);
  EXPECT_EQ(DaysBetween(2025, 1, 1, 2024, 1, 1), 366);
  EXPECT_EQ(DaysBetween(2024, 1, 1, 2024, 1, 1), 0);
  // The times of day don't count: these moments are two seconds apart but lie on neighbouring
  // dates, so the result is 1.
  EXPECT_EQ(DaysBetweenRecs(MakeDateTime(2026, 1, 2, 0, 0, 1), MakeDateTime(2026, 1, 1, 23, 59, 59)), 1);
  // More days than a signed 16-bit count holds stays at its largest value.
  EXPECT_EQ(DaysBetween(2099, 12, 31, 1970, 1, 1), 32767);
}

TEST(DatesCalendar, DayOfWeekOfExamples) {
  EXPECT_EQ(DayOfWeekOf(2026, 5, 1), 5);
  EXPECT_EQ(DayOfWeekOf(2000, 1, 1), 6);
  EXPECT_EQ(DayOfWeekOf(2026, 12, 20), 0);
  EXPECT_EQ(DayOfWeekOf(2024, 2, 29), 4);
  EXPECT_EQ(DayOfWeekOf(1970, 1, 1), 4);
}

TEST(DatesCalendar, DayOfWeekOfMatchesTheCalendarForEveryDay) {
  using namespace std::chrono;
  // The chrono calendar has the century rule, so 2100 has no February 29 here. DayOfWeekOf must
  // therefore follow the real calendar, unlike LeapYear and DaysBetween, or every day from March
  // 2100 on would fail. ASSERT stops at the first wrong day instead of reporting thousands.
  for (sys_days d = sys_days{1901y / 1 / 1}; d <= sys_days{2199y / 12 / 31}; d += days{1}) {
    year_month_day ymd{d};
    const auto y = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
    const auto m = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
    const auto dd = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
    ASSERT_EQ(DayOfWeekOf(y, m, dd), weekday{d}.c_encoding()) << y << "-" << m << "-" << dd;
  }
}

TEST(DatesCalendar, NamesAndZoneOffsets) {
  EXPECT_EQ(DayNumber("sun"), 1);
  EXPECT_EQ(DayNumber("Sat"), 7);
  EXPECT_EQ(DayNumber("Sunday"), 0);
  EXPECT_EQ(DayNumber(""), 0);
  EXPECT_EQ(MonthNumber("jan"), 1);
  EXPECT_EQ(MonthNumber("DEC"), 12);
  EXPECT_EQ(MonthNumber("DE"), 0);
  struct Case {
    const char* text;
    std::int32_t want;
  };
  // The first run of signs and digits is taken as a plain number, so "+0100" is 100 and not one
  // hour. A colon or letter ends the run: "GMT+1:00" gives 1 and "CET-1CEST" gives -1. Runs with
  // two signs, such as "--5", are no number and give 0.
  const Case cases[] = {{"EST-5", -5}, {"+0100", 100}, {"UTC", 0},  {"-0500", -500},
                        {"GMT+1:00", 1}, {"", 0},       {"X--5", 0}, {"CET-1CEST", -1},
                        {"UTC+-5", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseZoneOffset(c.text), c.want) << c.text;
}

TEST(DatesAdd, MonthsAndYearsMoveOnTheCalendar) {
  struct Case {
    datetime t;
    datetime span;
    const char* want;
  };
  // The spans use the date record only as a holder of amounts, so zeros and a month count of 13
  // are allowed in them. Smaller units carry upwards: February 27 12:00 plus 2 days is March 1
  // 12:00, and 13:30 more gives March 2 01:30.
  const Case cases[] = {
      {MakeDateTime(2026, 1, 31), MakeDateTime(0, 1, 0), "2026-02-28 00:00:00"},
      {MakeDateTime(2026, 1, 31), MakeDateTime(1, 0, 0), "2027-01-31 00:00:00"},
      {MakeDateTime(2026, 1, 15), MakeDateTime(0, 1, 0), "2026-02-15 00:00:00"},
      {MakeDateTime(2023, 1, 1), MakeDateTime(1, 0, 0), "2024-01-01 00:00:00"},
      {MakeDateTime(2024, 2, 29), MakeDateTime(1, 0, 0), "2025-02-28 00:00:00"},
      {MakeDateTime(2026, 11, 30), MakeDateTime(0, 3, 0), "2027-02-28 00:00:00"},
      {MakeDateTime(2026, 5, 10), MakeDateTime(0, 13, 0), "2027-06-10 00:00:00"},
      {MakeDateTime(2026, 12, 31, 23, 59, 59), MakeDateTime(0, 0, 0, 0, 0, 1), "2027-01-01 00:00:00"},
      {MakeDateTime(2026, 2, 27, 12), MakeDateTime(0, 0, 2, 13, 30, 0), "2026-03-02 01:30:00"},
  };
  for (const Case& c : cases) {
    datetime t = c.t;
    AddToDateTime(t, c.span);
    EXPECT_EQ(Show(t), c.want) << Show(c.t);
  }
}

TEST(DatesTexts, ExpandDateMacros) {
  struct Case {
    const char* tmpl;
    std::uint16_t y, m, d;
    const char* want;
  };
  const Case cases[] = {
      {"%yyyy%%mm%%dd%.LOG", 2026, 12, 5, "20261205.LOG"},
      {"%Ddd%", 2026, 12, 5, "Sat"},
      {"%DDD% %ddd% %Mmm% %MMM%", 2026, 12, 5, "SAT sat Dec DEC"},
      {"%d%.%m%.%y% %YY%", 2026, 1, 9, "9.1.2026 26"},
      {"%yy%", 2005, 3, 1, "05"},
      {"%mm%/%MMM%", 2026, 0, 1, "01/JAN"},   // month 0 reads as January
      {"%mm%/%mmm%", 2026, 13, 1, "01/jan"},  // so does a month above 12
      {"%dd%%dd%", 2026, 2, 3, "0303"},
      {"plain", 2026, 2, 3, "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandDateMacros(c.tmpl, c.y, c.m, c.d), c.want) << c.tmpl;
}

TEST(DatesTexts, ExpandTimeMacros) {
  EXPECT_EQ(ExpandTimeMacros("%hh%:%mm%:%ss%", 7, 5, 3), "07:05:03");
  // The percent sign after H could also open "%h%". It must close "%H%" instead, which leaves the
  // letter h as plain text and gives "7h5m3s".
  EXPECT_EQ(ExpandTimeMacros("%H%h%M%m%S%s", 7, 5, 3), "7h5m3s");
  EXPECT_EQ(ExpandTimeMacros("%hh%%h%", 23, 0, 0), "2323");
}

TEST(DatesTexts, DateTypeText) {
  EXPECT_EQ(DateTypeText(Scandinavian, 2026, 1, 9), "26-01-09");
  EXPECT_EQ(DateTypeText(European, 2026, 1, 9), "09-01-26");
  EXPECT_EQ(DateTypeText(American, 2026, 1, 9), "01-09-26");
  EXPECT_EQ(DateTypeText(3, 2026, 1, 9), "");
}

TEST_F(LocalZone, PackedTimesUseThePlatformZone) {
  struct Case {
    datetime local;
    std::int32_t packed;
  };
  const Case cases[] = {
      {MakeDateTime(2026, 1, 15, 12, 0, 0), 1768474800},  // winter: UTC+1
      {MakeDateTime(2026, 7, 1, 12, 0, 0), 1782900000},   // summer: UTC+2
      {MakeDateTime(1970, 1, 1, 1, 0, 0), 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a result that was never written can't pass, not
    // even in the case whose packed time is 0.
    std::int32_t p = -2;
    PackFileTime(c.local, p);
    EXPECT_EQ(p, c.packed) << Show(c.local);
    datetime back;
    UnpackFileTime(c.packed, back);
    EXPECT_EQ(Show(back), Show(c.local));
  }
  // Winter local time is UTC+1, so the offset-1 Unix form equals the packed form.
  EXPECT_EQ(PackedToUnix(1768474800, 1), 1768474800);
  // The summer time 12:00 is really 10:00 UTC, but a fixed offset of 1 reads it as 11:00 UTC,
  // which is 3600 seconds more.
  EXPECT_EQ(PackedToUnix(1782900000, 1), 1782900000 + 3600);
  EXPECT_EQ(UnixToPacked(1768474800, 1), 1768474800);
}

TEST_F(LocalZone, CalendarFiguresOfPackedTimes) {
  std::int32_t march2024 = 0, march2023 = 0;
  PackFileTime(MakeDateTime(2024, 3, 1, 0, 30), march2024);
  PackFileTime(MakeDateTime(2023, 3, 1, 23, 30), march2023);
  // 31 + 29 + 1 = 61 in the leap year, 60 in 2023. The 2024 time is 00:30 local, still February 29
  // in UTC, so a figure taken from the UTC date would be 60.
  EXPECT_EQ(DayOfYear(march2024), 61);
  EXPECT_EQ(DayOfYear(march2023), 60);
  EXPECT_EQ(MonthOfPacked(march2024), 3);
  // Local dates decide: 23:30 and 00:30 the next day are one day apart.
  EXPECT_EQ(DaysBetweenPacked(1797805800, 1797809400), 1);
  EXPECT_EQ(DaysBetweenPacked(1797809400, 1797805800), 1);
  // Twenty hours before 23:30 is 03:30 of the same local date, so no day lies between them.
  EXPECT_EQ(DaysBetweenPacked(1797805800, 1797805800 - 3600 * 20), 0);
  EXPECT_EQ(ExpandPackedDate("%ddd% %d% %mmm%", 1797809400), "mon 21 dec");  // a lower-case macro gives lower-case names
  EXPECT_EQ(ExpandPackedTime("%hh%:%mm%", 1797809400), "00:30");
  EXPECT_EQ(PackedDateText(European, 1797809400), "21-12-26");
}

TEST_F(LocalZone, NowComesFromTheClockSource) {
  fakeNow = 1797771787;  // 2026-12-20 14:03:07 local, a Sunday
  SetClockSource(&FakeClock);
  datetime now;
  GetNow(now);
  EXPECT_EQ(Show(now), "2026-12-20 14:03:07");
  EXPECT_EQ(PackedNow(), 1797771787);
  EXPECT_EQ(TodayDayOfWeek(), 1);
  EXPECT_EQ(TodayDayOfWeek0To6(), 0);
  fakeNow += 6 * 86400;  // the Saturday after
  EXPECT_EQ(TodayDayOfWeek0To6(), 6);
  fakeNow -= 6 * 86400;
  EXPECT_EQ(UnixDateText(1), "1797771787 SUN DEC 20 14:03:07 2026 UTC+0100");
  // The clock fields stay at local 14:03:07 whatever the offset; only the seconds and the suffix
  // change. Read at UTC-5 they mean 19:03:07 UTC, six hours (21600 seconds) later than at UTC+1.
  EXPECT_EQ(UnixDateText(-5), "1797793387 SUN DEC 20 14:03:07 2026 UTC-0500");
  EXPECT_EQ(UnixDateText(0), "1797775387 SUN DEC 20 14:03:07 2026 UTC+0000");
}

TEST_F(LocalZone, PackedNowFollowsTheClockAndTheZone) {
  SetClockSource(&FakeClock);
  // The clock repeats a second, moves on and then steps back. PackedNow must follow each time and
  // not return a result kept from an earlier call.
  for (std::int64_t now : {1797771787LL, 1797771787LL, 1797771788LL, 1797771787LL}) {
    fakeNow = now;
    EXPECT_EQ(PackedNow(), now);
  }
  // In another zone the same clock second is packed afresh: 2026-12-20 08:03:07
  // local there, which packs back to the same second.
  setenv("TZ", "EST5", 1);
  // Makes the C library take up the new zone. SetUp puts the Central European rule back before the
  // next test of this fixture.
  tzset();
  EXPECT_EQ(PackedNow(), 1797771787);
  datetime t;
  UnpackFileTime(PackedNow(), t);
  EXPECT_EQ(Show(t), "2026-12-20 08:03:07");
}

TEST_F(LocalZone, UnixDateTextHasNoLeadingZeroInTheDay) {
  fakeNow = 1767225600 + 7 * 86400;  // 2026-01-08 01:00:00 local, a Thursday
  SetClockSource(&FakeClock);
  const std::string s = UnixDateText(1);
  // Cuts off the seconds figure before the first space and compares the rest, where the day must
  // be "8" and not "08".
  EXPECT_EQ(s.substr(s.find(' ')), " THU JAN 8 01:00:00 2026 UTC+0100");
}

}  // namespace
}  // namespace tvx
