#include "bbs/fileentry.h"

#include <chrono>

#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/resolve.h"
#include "common/strings.h"

namespace tvx {
namespace {

// The years whose dates a packed time (signed 32-bit seconds) holds whole.
constexpr int kFirstPackedYear = 1902, kLastPackedYear = 2037;

// The decimal number of a non-empty run of digits; -1 otherwise.
int DigitsValue(std::string_view s) {
  if (s.empty()) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string FormatListDate(std::int32_t date, char separator) {
  datetime t{};
  UnpackFileTime(date, t);
  const std::string sep(1, separator);
  return LeadingZero(t.Month) + sep + LeadingZero(t.Day) + sep +
         LeadingZero(static_cast<std::uint16_t>(t.Year % 100));
}

bool ParseListDate(std::string_view text, std::int32_t& date) {
  if (text.size() < 7) return false;
  std::string_view yearText = text.substr(6, 4);
  while (!yearText.empty() && yearText.back() == ' ') yearText.remove_suffix(1);
  const int month = DigitsValue(text.substr(0, 2));
  const int day = DigitsValue(text.substr(3, 2));
  int year = DigitsValue(yearText);
  if (month < 0 || day < 0 || year < 0) return false;
  if (yearText.size() <= 2) year += year < 80 ? 2000 : 1900;
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || year < kFirstPackedYear || year > kLastPackedYear) return false;
  PackFileTime(MakeDateTime(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                            static_cast<std::uint16_t>(day)),
               date);
  return true;
}

namespace {

bool ReadsBack(std::int32_t date) {
  // The two-digit year reads back as the same year for 1980 to 2037 (the last year
  // a packed time holds whole); only a local midnight that a time-zone change
  // skips could move a date's reading into the next year, so the last day of the
  // year takes the whole round trip.
  datetime shown{};
  UnpackFileTime(date, shown);
  if (shown.Year < 1980 || shown.Year > kLastPackedYear) return false;
  if (shown.Month != 12 || shown.Day != 31) return true;
  std::int32_t back = 0;
  if (!ParseListDate(FormatListDate(date, '-'), back)) return false;
  datetime a{}, b{};
  UnpackFileTime(date, a);
  UnpackFileTime(back, b);
  return a.Year == b.Year;
}

}  // namespace

std::int32_t ListableDate(std::int32_t date, const std::string& file) {
  if (ReadsBack(date)) return date;
  // Only a date that does not read back needs the file: the name is resolved then.
  const std::int32_t own = FileTimeByName(ResolvedFileName(file));
  return own != 0 && ReadsBack(own) ? own : PackedNow();
}

std::uint16_t DaysSince1985(std::int32_t date) {
  datetime t{};
  UnpackFileTime(date, t);
  return static_cast<std::uint16_t>(DaysBetween(t.Year, t.Month, t.Day, 1985, 1, 1));
}

bool RemoveNameList::AddRemoveName(std::string_view name) {
  if (names_.size() >= kMaxNames) return false;
  names_.emplace_back(name.substr(0, kMaxName));
  return true;
}

bool RemoveNameList::KeepName(std::string_view name) const {
  const std::string upper = UpStr(name.substr(0, kMaxName));
  for (const std::string& n : names_)
    if (UpStr(n) == upper) return false;
  return true;
}

}  // namespace tvx
