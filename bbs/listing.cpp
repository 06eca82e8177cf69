#include "bbs/listing.h"

#include <algorithm>

#include "config/records/config.h"

namespace tvx {
namespace {

constexpr std::string_view kEntryMarks = "*+,./:;<=>?[\\]|";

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
