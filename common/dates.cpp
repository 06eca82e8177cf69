/*
 * Converts between calendar fields, seconds since 1970 and packed file times, and builds date
 * texts from them. Two routes exist side by side: the Unix functions do their own calendar
 * arithmetic with an offset in whole hours, while the packed functions use the C library and the
 * platform's time zone rules. Most calendar figures and texts first unpack to a datetime and then
 * share the same few helpers. The only state that changes is the remembered result of PackedNow.
 */
#include "common/dates.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "common/base/state.h"
#include "common/platform.h"
#include "common/strings.h"

namespace tvx {

// Names start at index 1, with Sunday first, so a DayOfWeekOf result (0 for Sunday) needs 1 added
// before it is used here.
const char* const kDayNames[8] = {"", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const kMonthNames[13] = {"",    "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

namespace {

constexpr std::uint16_t kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before the first of each month, in a common year and in a leap year.
constexpr std::uint16_t kDaysBefore[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// A month outside 1..12 counts as 31 days, so the table is never read past its ends.
std::uint16_t DaysInMonth(std::uint16_t year, std::uint16_t month) {
  if (month < 1 || month > 12) return 31;
  return static_cast<std::uint16_t>(kDaysInMonth[month] + (month == 2 && LeapYear(year) ? 1 : 0));
}

// Wraps a 64-bit count of seconds into the signed 32-bit stored form.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Adds up the fields without checking them, so an oversized day or hour carries over and day 0
// means the day before. The offset is taken off the hours to reach UTC: 2 January 1970 01:00 at
// offset 1 gives 86,400. A year before 1970 adds nothing and so counts as 1970.
std::int64_t DateTimeToSeconds(const datetime& t, std::int64_t offset) {
  std::int64_t s = std::int64_t{t.Sec} + 60 * std::int64_t{t.Min} +
                   3600 * (std::int64_t{t.Hour} - offset) + 86400 * (std::int64_t{t.Day} - 1);
  const std::uint16_t year = t.Year;
  // Month 0 counts as January, and a month above 12 adds all twelve months, which leads into
  // January of the next year.
  const std::uint16_t month = std::min<std::uint16_t>(t.Month, 13);
  for (std::uint16_t m = 1; m < month && m <= 12; ++m) s += 86400 * std::int64_t{DaysInMonth(year, m)};
  for (std::uint32_t y = 1970; y < year; ++y) s += kSecsPerYear + (LeapYear(static_cast<std::uint16_t>(y)) ? kSecsPerDay : 0);
  return s;
}

void SecondsToDateTime(std::int64_t s, datetime& t) {
  // Moments before 1970 are held at its first second, since the loop below only counts years
  // upwards.
  if (s < 0) s = 0;
  std::uint16_t year = 1970;
  for (;;) {
    std::int64_t len = LeapYear(year) ? 366 * std::int64_t{kSecsPerDay} : 365 * std::int64_t{kSecsPerDay};
    if (s < len) break;
    s -= len;
    ++year;
  }
  // Counted from 0, so 1 January is day 0.
  const auto dayOfYear = static_cast<std::uint16_t>(s / kSecsPerDay);
  const auto& before = kDaysBefore[LeapYear(year) ? 1 : 0];
  std::uint16_t month = 12;
  // Takes the first month whose end lies beyond the day. Day 59 of a leap year is below 60, the
  // total at the end of February, so it becomes 59 - 31 + 1 = 29 February; in a common year the
  // same day is 1 March.
  for (std::uint16_t m = 1; m <= 12; ++m) {
    // The table ends with the days before December, so the end of December has to come from the
    // length of the year.
    std::uint16_t totalAtEnd = m == 12 ? (LeapYear(year) ? 366 : 365) : before[m + 1];
    if (totalAtEnd > dayOfYear) {
      month = m;
      break;
    }
  }
  std::int64_t rest = s % kSecsPerDay;
  t = MakeDateTime(year, month, static_cast<std::uint16_t>(dayOfYear - before[month] + 1),
                   static_cast<std::uint16_t>(rest / 3600), static_cast<std::uint16_t>(rest / 60 % 60),
                   static_cast<std::uint16_t>(rest % 60));
}

// Holds a day count within 0..32,767, so that narrowing to 16 bits cannot change its sign.
std::int16_t ClampDays(std::int64_t days) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(days, 0, std::numeric_limits<std::int16_t>::max()));
}

datetime DatePart(const datetime& t) { return MakeDateTime(t.Year, t.Month, t.Day); }

// Local date and time of a moment in seconds since 1970 UTC (platform time zone).
void LocalDateTime(std::int64_t seconds, datetime& t) {
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) {
    t = MakeDateTime(1970, 1, 1);
    return;
  }
  t = MakeDateTime(static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint16_t>(tm.tm_mon + 1),
                   static_cast<std::uint16_t>(tm.tm_mday), static_cast<std::uint16_t>(tm.tm_hour),
                   static_cast<std::uint16_t>(tm.tm_min), static_cast<std::uint16_t>(tm.tm_sec));
}

// Replaces every macro (any case) by value, with or without case transfer.
void Expand(std::string& s, std::string_view macro, const std::string& value, bool keepCase = false) {
  ReplaceStr(s, macro, value, keepCase);
}

}  // namespace

datetime MakeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                      std::uint16_t minute, std::uint16_t second) {
  datetime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Min = minute;
  t.Sec = second;
  return t;
}

// ---- Conversions ----

bool LeapYear(std::uint16_t year) { return year % 4 == 0; }

std::int32_t DateTimeToUnix(const datetime& t, std::int8_t offset) {
  return Wrap32(DateTimeToSeconds(t, offset));
}

// The offset is added in 64 bits, so seconds near the 32-bit limits do not overflow.
void UnixToDateTime(std::int32_t seconds, datetime& t, std::int8_t offset) {
  SecondsToDateTime(std::int64_t{seconds} + 3600 * std::int64_t{offset}, t);
}

// Reads the fields as local time of the platform. mktime carries fields that are out of range into
// the next larger ones, and returns -1 for a time it cannot represent, which is then stored as it
// is.
void PackFileTime(const datetime& t, std::int32_t& packed) {
  std::tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Min;
  tm.tm_sec = t.Sec;
  tm.tm_isdst = -1;  // let the time-zone rules decide on summer time
  packed = Wrap32(static_cast<std::int64_t>(std::mktime(&tm)));
}

void UnpackFileTime(std::int32_t packed, datetime& t) { LocalDateTime(packed, t); }

// Takes the platform's local clock fields and reads them again as time at the given offset. On a
// platform at UTC+2 with offset 1 the result is therefore 3,600 more than packed; with offset 2
// the two are equal.
std::int32_t PackedToUnix(std::int32_t packed, std::int8_t offset) {
  datetime t;
  UnpackFileTime(packed, t);
  return DateTimeToUnix(t, offset);
}

// The reverse route: the fields at the given offset are packed as if they were the platform's
// local time.
std::int32_t UnixToPacked(std::int32_t seconds, std::int8_t offset) {
  datetime t;
  UnixToDateTime(seconds, t, offset);
  std::int32_t packed = 0;
  PackFileTime(t, packed);
  return packed;
}

void GetNow(datetime& t) {
  // One reading of the clock for both halves, so that a call at midnight never pairs
  // one day's date with the next day's time.
  LocalDateTime(ReadClock().seconds, t);
}

namespace {

// The last packed "now": packing asks the time zone's rules (a file look-up in the
// C library) on every call, and a run stamping many entries does so in one second.
struct NowMemo {
  // A value that no clock reading from 1970 onwards equals, so an empty memo is not taken for a
  // result.
  std::int64_t seconds = -1;
  std::string tz;  // the TZ setting it was packed under
  std::int32_t packed = 0;
};
NowMemo g_now;
[[maybe_unused]] const bool kNowMemoRegistered = RegisterStateReset([] { g_now = NowMemo{}; });

}  // namespace

std::int32_t PackedNow() {
  const std::int64_t seconds = ReadClock().seconds;
  const char* tz = std::getenv("TZ");
  const std::string_view zone = tz != nullptr ? tz : "\n";  // unset differs from every setting
  // Both must match: the same second packs differently once TZ has changed.
  if (seconds == g_now.seconds && zone == g_now.tz) return g_now.packed;
  datetime t;
  LocalDateTime(seconds, t);
  std::int32_t packed = 0;
  PackFileTime(t, packed);
  g_now = {seconds, std::string(zone), packed};
  return packed;
}

// Adds years and months by the calendar first, and only then days and smaller units as seconds. 31
// January 2024 plus one month and one day goes to 29 February and then to 1 March.
void AddToDateTime(datetime& t, const datetime& span) {
  std::uint32_t year = t.Year;
  std::uint32_t month = std::clamp<std::uint16_t>(t.Month, 1, 12);
  // Months are counted from 0 so that division gives the years to carry: November plus 3 is 10 + 3
  // = 13, one year and month index 1, February.
  std::uint32_t months = month - 1 + std::uint32_t{span.Month};
  year += months / 12 + std::uint32_t{span.Year};
  month = months % 12 + 1;
  const auto y16 = static_cast<std::uint16_t>(std::min<std::uint32_t>(year, 65535));
  const auto m16 = static_cast<std::uint16_t>(month);
  // Without this cut, 31 February 2024 would carry over to 2 March in the conversion to seconds.
  const std::uint16_t day = std::min<std::uint16_t>(t.Day, DaysInMonth(y16, m16));
  datetime moved = MakeDateTime(y16, m16, day, t.Hour, t.Min, t.Sec);
  std::int64_t s = DateTimeToSeconds(moved, 0) + std::int64_t{span.Sec} + 60 * std::int64_t{span.Min} +
                   3600 * std::int64_t{span.Hour} + 86400 * std::int64_t{span.Day};
  SecondsToDateTime(s, t);
}

// ---- Calendar figures ----

std::int16_t DaysBetween(std::uint16_t year1, std::uint16_t month1, std::uint16_t day1, std::uint16_t year2,
                         std::uint16_t month2, std::uint16_t day2) {
  std::int64_t a = DateTimeToSeconds(MakeDateTime(year1, month1, day1), 0);
  std::int64_t b = DateTimeToSeconds(MakeDateTime(year2, month2, day2), 0);
  // The first date has to be the later one; in the other order the result is 0, not a negative
  // count.
  return a > b ? ClampDays((a - b) / kSecsPerDay) : 0;
}

std::int16_t DaysBetweenRecs(const datetime& a, const datetime& b) {
  return DaysBetween(a.Year, a.Month, a.Day, b.Year, b.Month, b.Day);
}

// The order of the arguments does not matter. Local dates are compared, not spans of 24 hours, so
// 23:59 and 00:01 of the next day are one day apart.
std::int16_t DaysBetweenPacked(std::int32_t p1, std::int32_t p2) {
  datetime later;
  datetime earlier;
  UnpackFileTime(std::max(p1, p2), later);
  UnpackFileTime(std::min(p1, p2), earlier);
  return DaysBetweenRecs(DatePart(later), DatePart(earlier));
}

std::uint16_t DayOfYear(std::int32_t packed) {
  datetime t;
  UnpackFileTime(packed, t);
  std::uint16_t month = t.Month;
  // Uses the common-year table and adds the leap day from March on: 1 March 2024 gives 1 + 59 + 1
  // = 61.
  return static_cast<std::uint16_t>(t.Day + kDaysBefore[0][month] + (LeapYear(t.Year) && month > 2 ? 1 : 0));
}

std::uint16_t MonthOfPacked(std::int32_t packed) {
  datetime t;
  UnpackFileTime(packed, t);
  return t.Month;
}

std::uint8_t TodayDayOfWeek() {
  std::uint16_t year, month, day, dow;
  GetLocalDate(year, month, day, dow);
  return static_cast<std::uint8_t>(dow);
}

std::uint8_t TodayDayOfWeek0To6() {
  std::uint16_t year, month, day, dow;
  GetLocalDate(year, month, day, dow);
  // The weekday from GetLocalDate is left aside; working it out from the date gives 0 for Sunday
  // to 6 for Saturday.
  return DayOfWeekOf(year, month, day);
}

// Counts the year from March, so that the leap day comes last and January and February belong to
// the year before. For 15 January 2024, m is 11 and y is 2023: 15 + 28 + 23 + 5 + 5 - 40 = 36, and
// 36 mod 7 = 1, Monday.
std::uint8_t DayOfWeekOf(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  std::int64_t y = year;
  std::int64_t m = month;
  if (m < 3) {
    m += 12;
    --y;
  }
  m -= 2;
  const std::int64_t yy = y % 100;
  const std::int64_t c = y / 100;
  // The factor 2.6001 (not 2.6) keeps the truncation clear of exact integers.
  const auto monthTerm = static_cast<std::int64_t>(2.6001 * static_cast<double>(m) - 0.2);
  const std::int64_t h = day + monthTerm + yy + yy / 4 + c / 4 - 2 * c;
  // The sum can be negative, and % keeps the sign: 1 March 2000 gives -32, remainder -4, and
  // adding 7 makes it 3, Wednesday.
  return static_cast<std::uint8_t>((h % 7 + 7) % 7);
}

// Only the whole three-letter name matches, in any case; other text, such as "Monday", gives 0.
std::uint8_t DayNumber(std::string_view text) {
  const std::string up = UpStr(text);
  for (std::uint8_t i = 1; i <= 7; ++i)
    if (up == kDayNames[i]) return i;
  return 0;
}

std::uint8_t MonthNumber(std::string_view text) {
  const std::string up = UpStr(text);
  for (std::uint8_t i = 1; i <= 12; ++i)
    if (up == kMonthNames[i]) return i;
  return 0;
}

// Passes on the first unbroken run of signs and digits: "UTC+0200" yields "+0200". Text without
// such a character passes an empty string to StrToLong.
std::int32_t ParseZoneOffset(std::string_view text) {
  auto inRun = [](char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); };
  std::size_t b = 0;
  while (b < text.size() && !inRun(text[b])) ++b;
  std::size_t e = b;
  while (e < text.size() && inRun(text[e])) ++e;
  return StrToLong(text.substr(b, e - b));
}

// ---- Texts ----

std::string UnixDateText(std::int8_t offset) {
  datetime now;
  GetNow(now);
  const std::uint16_t month = (now.Month >= 1 && now.Month <= 12) ? std::uint16_t{now.Month} : 1;
  // The number and the written fields come from the same reading. The offset changes the number
  // and the suffix, but not the local hour shown.
  std::string s = IntToStr(DateTimeToUnix(now, offset));
  s += ' ';
  s += kDayNames[DayOfWeekOf(now.Year, now.Month, now.Day) + 1];
  s += ' ';
  s += kMonthNames[month];
  s += ' ' + IntToStr(now.Day);
  s += ' ' + LeadingZero(now.Hour) + ':' + LeadingZero(now.Min) + ':' + LeadingZero(now.Sec);
  s += ' ' + IntToStr(now.Year);
  // The sign is written here, so the digits below use the absolute value.
  s += offset >= 0 ? " UTC+" : " UTC-";
  s += LeadingZero(static_cast<std::uint16_t>(std::abs(offset))) + "00";
  return s;
}

std::string ExpandDateMacros(std::string_view tmpl, std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  // Keeps the index into the month names valid; the weekday is then also worked out for January.
  if (month == 0 || month > 12) month = 1;
  std::string s(tmpl);
  Expand(s, "%ddd%", kDayNames[DayOfWeekOf(year, month, day) + 1], true);
  Expand(s, "%dd%", LeadingZero(day));
  Expand(s, "%mmm%", kMonthNames[month], true);
  Expand(s, "%mm%", LeadingZero(month));
  Expand(s, "%yyyy%", IntToStr(year));
  Expand(s, "%yy%", LeadingZero(year % 100));
  Expand(s, "%d%", IntToStr(day));
  Expand(s, "%m%", IntToStr(month));
  // Gives the full year, as %yyyy% does; only %yy% is cut to two digits.
  Expand(s, "%y%", IntToStr(year));
  return s;
}

std::string ExpandTimeMacros(std::string_view tmpl, std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
  std::string s(tmpl);
  // %mm% and %m% mean minutes here but months in ExpandDateMacros. On a text that goes through
  // both, the first call replaces them all.
  Expand(s, "%hh%", LeadingZero(hour));
  Expand(s, "%mm%", LeadingZero(minute));
  Expand(s, "%ss%", LeadingZero(second));
  Expand(s, "%h%", IntToStr(hour));
  Expand(s, "%m%", IntToStr(minute));
  Expand(s, "%s%", IntToStr(second));
  return s;
}

std::string ExpandPackedDate(std::string_view tmpl, std::int32_t packed) {
  datetime t;
  UnpackFileTime(packed, t);
  return ExpandDateMacros(tmpl, t.Year, t.Month, t.Day);
}

std::string ExpandPackedTime(std::string_view tmpl, std::int32_t packed) {
  datetime t;
  UnpackFileTime(packed, t);
  return ExpandTimeMacros(tmpl, t.Hour, t.Min, t.Sec);
}

// For 5 March 2024 the three layouts give 05-03-24, 03-05-24 and 24-03-05; an unknown type gives
// an empty text.
std::string DateTypeText(std::uint8_t type, std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  switch (type) {
    case European: return ExpandDateMacros("%dd%-%mm%-%yy%", year, month, day);
    case American: return ExpandDateMacros("%mm%-%dd%-%yy%", year, month, day);
    case Scandinavian: return ExpandDateMacros("%yy%-%mm%-%dd%", year, month, day);
    default: return {};
  }
}

std::string PackedDateText(std::uint8_t type, std::int32_t packed) {
  datetime t;
  UnpackFileTime(packed, t);
  return DateTypeText(type, t.Year, t.Month, t.Day);
}

}  // namespace tvx
