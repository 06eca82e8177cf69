#include "bbs/listing.h"

#include <algorithm>

#include "config/records/config.h"

namespace tvx {
namespace {

constexpr std::string_view kEntryMarks = "*+,./:;<=>?[\\]|";

// CP437 line characters of the type-28 frame.
constexpr char kDouble = '\xCD', kSingle = '\xB3';
constexpr std::size_t kFrameWidth = 78;
// Places of the column bars in the title row.
constexpr std::size_t kColumnBars[] = {13, 21, 32};

// A double rule of the frame: `left`, then "=" with `bar` under each column bar
// (none when bar is 0), then `right`.
std::string FrameRule(char left, char bar, char right) {
  std::string rule(kFrameWidth, kDouble);
  rule.front() = left;
  rule.back() = right;
  if (bar != 0)
    for (std::size_t at : kColumnBars) rule[at] = bar;
  return rule;
}

}  // namespace

bool IsEntryName(std::string_view word) {
  if (word.empty() || word.size() > 12) return false;
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) {
    if (word.size() > 8) return false;
  } else if (dot > 8 || word.size() - dot - 1 > 3) {
    return false;
  }
  return word.find_first_of(kEntryMarks) != std::string_view::npos;
}

bool IsContinuationLine(std::string_view line, char c, std::uint8_t indent) {
  const std::size_t p = std::size_t{indent} + 1;
  if (line.size() < p || line[p - 1] != c) return false;
  const std::size_t firstNonBlank = line.find_first_not_of(' ');
  if (firstNonBlank == p - 1) return true;
  const std::size_t blanks = firstNonBlank == std::string_view::npos ? line.size() : firstNonBlank;
  return c == ' ' && blanks > p - 1;
}

bool IsContinuationLine(std::string_view line) {
  if (Cfg == nullptr) return IsContinuationLine(line, '+', 0);
  return IsContinuationLine(line, Cfg->ContinuationChar, Cfg->ContinuationIndent);
}

std::vector<std::string> ListingHeaderLines(std::uint8_t type) {
  switch (type) {
    case 8:
      return {"Filename       Size      Date    Description of File Contents",
              "============ ========  ========  ============================================"};
    case 28: {
      std::string blankRow(kFrameWidth, ' ');
      blankRow.front() = blankRow.back() = kSingle;
      std::string titles =
          "\xB3 File Name  \xB3  Size \xB3   Date   \xB3    File Description                        \xB3";
      return {FrameRule('\xD5', 0, '\xB8'), blankRow, FrameRule('\xC6', '\xD1', '\xB5'), titles,
              FrameRule('\xD4', '\xCF', '\xBE')};
    }
    default: return {};
  }
}

ProIndexRec MakeProIndexRec(std::string_view name, std::uint16_t area) {
  ProIndexRec rec{};
  const std::string_view cut = name.substr(0, rec.Name.size());
  std::copy(cut.begin(), cut.end(), rec.Name.begin());
  rec.Area = area;
  return rec;
}

std::string ProIndexName(const ProIndexRec& rec) {
  const auto end = std::find(rec.Name.begin(), rec.Name.end(), '\0');
  return std::string(rec.Name.begin(), end);
}

}  // namespace tvx
