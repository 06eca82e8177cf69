// Dates and times.
//
// Two 32-bit time forms are in use:
//  - the packed time: the platform's file time stamp, signed seconds since
//    1970-01-01 00:00 UTC, made from and turned into a local date and time with the
//    platform's time zone (PackFileTime, UnpackFileTime, PackedNow);
//  - Unix seconds with a configured whole-hour offset from UTC (DateTimeToUnix,
//    UnixToDateTime), used for TIC date stamps and release dates. This form has its
//    own calendar rule: every year divisible by 4 is a leap year (1970..2099).
// Texts are built from fixed English names and digits; no output depends on the
// user's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/date_types.h"
#include "common/base/record_fields.h"

namespace tvx {

// A date and time as stored in data files: year (four digits), month 1..12, day 1..31,
// hour, minute, second, each a little-endian 16-bit word.
struct TVDateTime {
  Word16 Year;
  Word16 Month;
  Word16 Day;
  Word16 Hour;
  Word16 Min;
  Word16 Sec;
};
TVX_RECORD_SIZE(TVDateTime, 12);
TVX_FIELD_AT(TVDateTime, Month, 2);
TVX_FIELD_AT(TVDateTime, Sec, 10);

// The platform layer's date-time record: the same layout.
using datetime = TVDateTime;

// Seconds per minute, hour, day and year of 365 days.
inline constexpr std::int32_t kSecsPerMinute = 60;
inline constexpr std::int32_t kSecsPerHour = 3600;
inline constexpr std::int32_t kSecsPerDay = 86400;
inline constexpr std::int32_t kSecsPerYear = 31536000;

// Day names, index 1 = "SUN" .. 7 = "SAT" (index 0 is empty).
extern const char* const kDayNames[8];
// Month names, index 1 = "JAN" .. 12 = "DEC" (index 0 is empty).
extern const char* const kMonthNames[13];

// Builds a date-time record.
datetime MakeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                      std::uint16_t hour = 0, std::uint16_t minute = 0, std::uint16_t second = 0);

// ---- Conversions ----

// True when year mod 4 = 0 (no century rule).
bool LeapYear(std::uint16_t year);
// Seconds since 1970-01-01 00:00:00 of t taken as local time at `offset` hours from UTC.
std::int32_t DateTimeToUnix(const datetime& t, std::int8_t offset);
// The inverse of DateTimeToUnix; a moment before 1970 reads as 1970-01-01 00:00:00.
void UnixToDateTime(std::int32_t seconds, datetime& t, std::int8_t offset);
// Packed time of a local date and time (platform time zone).
// REQUIRES: t is a valid calendar date.
void PackFileTime(const datetime& t, std::int32_t& packed);
// Local date and time of a packed time (platform time zone).
void UnpackFileTime(std::int32_t packed, datetime& t);
// UnpackFileTime, then DateTimeToUnix with offset.
std::int32_t PackedToUnix(std::int32_t packed, std::int8_t offset);
// UnixToDateTime with offset, then PackFileTime.
std::int32_t UnixToPacked(std::int32_t seconds, std::int8_t offset);
// The current local date and time, read from the clock once.
void GetNow(datetime& t);
// The packed time of now.
std::int32_t PackedNow();
// Adds a span of years, months, days, hours, minutes and seconds to t. Months and
// years move on the calendar and keep the day where the target month has it (else its
// last day: January 31 plus one month is February 28).
void AddToDateTime(datetime& t, const datetime& span);

// ---- Calendar figures ----

// Whole days by which the first date lies after the second; 0 when it does not.
std::int16_t DaysBetween(std::uint16_t year1, std::uint16_t month1, std::uint16_t day1,
                         std::uint16_t year2, std::uint16_t month2, std::uint16_t day2);
// DaysBetween of the date parts of two records.
std::int16_t DaysBetweenRecs(const datetime& a, const datetime& b);
// Days between the local dates of two packed times, in either order; never negative.
std::int16_t DaysBetweenPacked(std::int32_t p1, std::int32_t p2);
// Day of the year 1..366 of the local date of a packed time.
std::uint16_t DayOfYear(std::int32_t packed);
// Month 1..12 of the local date of a packed time.
std::uint16_t MonthOfPacked(std::int32_t packed);
// Day of the week of today: 1 = Sunday .. 7 = Saturday.
std::uint8_t TodayDayOfWeek();
// Day of the week of today: 0 = Sunday .. 6 = Saturday.
std::uint8_t TodayDayOfWeek0To6();
// Day of the week of a date: 0 = Sunday .. 6 = Saturday.
std::uint8_t DayOfWeekOf(std::uint16_t year, std::uint16_t month, std::uint16_t day);
// 1..7 for "SUN".."SAT" (any case), 0 otherwise.
std::uint8_t DayNumber(std::string_view text);
// 1..12 for "JAN".."DEC" (any case), 0 otherwise.
std::uint8_t MonthNumber(std::string_view text);
// The number formed by the first run of "+", "-" and digits in text ("EST-5" -> -5,
// "+0100" -> 100); 0 when there is none or it is not a number.
std::int32_t ParseZoneOffset(std::string_view text);

// ---- Texts ----

// The TIC date stamp of now: "<seconds> SUN DEC 20 14:03:07 2026 UTC+0100".
std::string UnixDateText(std::int8_t offset);
// The template with %ddd% %dd% %mmm% %mm% %yyyy% %yy% %d% %m% %y% replaced (any case;
// names take the case of the macro letters).
std::string ExpandDateMacros(std::string_view tmpl, std::uint16_t year, std::uint16_t month,
                             std::uint16_t day);
// The template with %hh% %mm% %ss% %h% %m% %s% replaced (any case).
std::string ExpandTimeMacros(std::string_view tmpl, std::uint16_t hour, std::uint16_t minute,
                             std::uint16_t second);
// ExpandDateMacros with the local date of a packed time.
std::string ExpandPackedDate(std::string_view tmpl, std::int32_t packed);
// ExpandTimeMacros with the local time of a packed time.
std::string ExpandPackedTime(std::string_view tmpl, std::int32_t packed);
// Short date "dd-mm-yy", "mm-dd-yy" or "yy-mm-dd" for European, American, Scandinavian;
// empty for any other type.
std::string DateTypeText(std::uint8_t type, std::uint16_t year, std::uint16_t month,
                         std::uint16_t day);
// DateTypeText of the local date of a packed time.
std::string PackedDateText(std::uint8_t type, std::int32_t packed);

}  // namespace tvx
