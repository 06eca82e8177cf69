#include "bbs/descclean.h"

#include <algorithm>
#include <cstddef>

#include "common/longtext.h"
#include "common/strings.h"
#include "config/filearea.h"
#include "config/records/config.h"

namespace tvx {
namespace {

constexpr std::size_t kColumnWidth = 12;

// True when the text starts with `prefix`, letters compared in either case.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (UpCase(text[i]) != UpCase(prefix[i])) return false;
  return true;
}

// Deletes `count` characters at the start while the text starts with `prefix`.
void DeleteLeading(StringRecord& text, std::string_view prefix) {
  while (StartsNoCase(TextView(text), prefix)) TextDelete(text, 0, prefix.size());
}

// The display switches "/TB", "/BT", "/T" and "/B" at the start.
void DeleteSwitches(StringRecord& text) {
  DeleteLeading(text, "/TB");
  DeleteLeading(text, "/BT");
  DeleteLeading(text, "/T");
  DeleteLeading(text, "/B");
}

// The area tags this system writes, then every character 3 with the one after it.
void DeleteTagsAndCodes(StringRecord& text) {
  TextDeletePattern(text, "(AREA:*)");
  for (std::size_t at = TextView(text).find('\3'); at != std::string_view::npos;
       at = TextView(text).find('\3', at))
    TextDelete(text, at, 2);
}

// A leading upload counter such as "[12] ": the first "]" among the first 20
// characters, at a place from 1 to 6, with no "[" before it but at the start.
void DeleteCounter(StringRecord& text) {
  const std::string_view view = TextView(text);
  const std::size_t end = std::min<std::size_t>(view.size(), 20);
  std::size_t open = std::string_view::npos;
  for (std::size_t a = 0; a < end; ++a) {
    if (view[a] == '[') open = a;
    if (view[a] != ']') continue;
    if (a > 0 && (open == std::string_view::npos || open == 0) && a <= 6) TextDelete(text, 0, a + 2);
    return;
  }
}

void DeletePerType(StringRecord& text, std::uint8_t bbsType, bool colourCodesOf33) {
  switch (bbsType) {
    case 8:
      TextDeletePattern(text, "@X[0..9A..F][0..9A..F]");
      TextDeletePattern(text, "@[A..Z]*@");
      break;
    case 30:
      TextReplacePattern(text, "@n", "\r", text.capacity);
      TextReplacePattern(text, "@@", "@", text.capacity);
      for (const char* code : {"@ltruefile", "@adate", "@ssize", "@f"}) TextDeletePattern(text, code);
      for (const char* word : {"@r", "@w", "@p"}) TextDeleteWords(text, word);
      break;
    case 33:
      if (!colourCodesOf33) break;
      [[fallthrough]];
    case 7:
    case 14:
      TextDeletePattern(text, "^[0..9]");
      TextDeletePattern(text, "|[0..9][0..9]");
      break;
    default: break;
  }
}

// The configured strip patterns, each when set.
void DeleteConfigured(StringRecord& text) {
  if (Cfg == nullptr) return;
  for (const auto* strip : {&Cfg->DescStrip1, &Cfg->DescStrip2, &Cfg->DescStrip3}) {
    const std::string pattern = strip->str();
    if (!pattern.empty()) TextDeletePattern(text, pattern);
  }
}

}  // namespace

std::uint8_t ListBbsType() {
  if (!FileAreaList.headerRead && !ReadFileAreaHeader()) return 0;
  return FileAreaList.FileAreaHdr.BbsType;
}

void CleanDescriptionFor(StringRecord& text, std::uint8_t bbsType, bool colourCodesOf33) {
  TextTrim(text);
  DeleteSwitches(text);
  DeleteTagsAndCodes(text);
  DeleteCounter(text);
  DeletePerType(text, bbsType, colourCodesOf33);
  DeleteConfigured(text);
}

void CleanDescription(StringRecord& text) { CleanDescriptionFor(text, ListBbsType()); }

void CleanFDBDescription(StringRecord& text) { CleanDescriptionFor(text, ListBbsType(), false); }

std::string NameFromColumns(std::string_view column, bool dropDot) {
  std::string s(column.substr(0, kColumnWidth));
  if (s.size() > 8 && s[8] != '.') s = s.substr(0, 8) + "." + s.substr(8, 3);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  if (dropDot && !s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string NameToColumns(std::string_view name, std::uint8_t mode) {
  std::string s(name.substr(0, kColumnWidth));
  if (const std::size_t dot = s.find('.'); dot != std::string::npos && dot < 8)
    s = s.substr(0, dot) + std::string(8 - dot, ' ') + s.substr(dot);
  s.resize(kColumnWidth, ' ');
  if (mode == 1 && s[8] != '.') s[8] = '.';
  if (mode == 2) s.erase(8, 1);
  return s;
}

}  // namespace tvx
