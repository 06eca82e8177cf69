/*
 * Turns paths into local ones by prefix rules and a system-path macro, both held in the global
 * Ftrans. LoadFtransRules fills the rules, using NextFtransToken to split each line, and
 * SetSystemPath sets the macro's value; either may be left out. ExpandSystemPath puts in the macro
 * first and then hands the path to TranslatePath, so the rules see the expanded path.
 */
#include "config/ftrans.h"

#include <algorithm>

#include "common/fileio.h"
#include "common/filehelpers.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"

namespace tvx {

FtransState Ftrans;

namespace {

// Has to stay in upper case, since it is looked for in an upper-cased copy of the path.
constexpr std::string_view kSystemPathMacro = "{SYSTEM_PATH}";

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// One character of a rule's prefix against one of a path: case-blind, and "\"
// the same as "/".
char Folded(char c) { return c == '\\' ? '/' : UpCase(c); }

bool PrefixMatches(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin(),
                    [](char a, char b) { return Folded(a) == Folded(b); });
}

}  // namespace

// Quotes are dropped from the token, and position ends after the closing one: in "a b" c, with the
// quotes, it goes from 0 to 5. A missing closing quote takes the rest of the line.
std::string NextFtransToken(std::string_view line, std::size_t& position) {
  while (position < line.size() && IsBlankOrControl(line[position])) ++position;
  if (position >= line.size()) return {};
  std::size_t start = position;
  std::string token;
  if (line[position] == '"') {
    ++start;
    const std::size_t close = line.find('"', start);
    const std::size_t end = close == std::string_view::npos ? line.size() : close;
    token = line.substr(start, end - start);
    position = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (position < line.size() && !IsBlankOrControl(line[position])) ++position;
    token = line.substr(start, position - start);
  }
  if (token.size() > kMaxStr) token.resize(kMaxStr);
  return token;
}

void LoadFtransRules(const std::string& directory) {
  // The old rules go before the file is tried, so a failed open leaves none behind.
  Ftrans.FtransRules.clear();
  Ftrans.FtransCount = 0;
  Ftrans.FtransLoaded = false;
  std::string name = directory;
  if (!name.empty() && name.back() != '/') name += '/';
  name += "ftrans.cfg";
  TextFile f;
  AssignText(f, ResolvedFileName(name));
  if (ResetText(f, false) != kIoOk) return;
  Ftrans.FtransLoaded = true;
  std::string line;
  while (!TextEof(f)) {
    TextReadLine(f, line);  // at most 255 characters of a line
    std::size_t first = 0;
    while (first < line.size() && IsBlankOrControl(line[first])) ++first;
    if (first == line.size() || line[first] == '#' || line[first] == ';') continue;
    std::size_t position = 0;
    std::string from = NextFtransToken(line, position);
    std::string to = NextFtransToken(line, position);
    if (!from.empty() && !to.empty()) Ftrans.FtransRules.push_back({std::move(from), std::move(to)});
  }
  Ftrans.FtransCount = Ftrans.FtransRules.size();
  // The rules are read; a failed close of a file only read loses nothing.
  IgnoreResult(TextClose(f));
}

std::string TranslatePath(std::string_view path) {
  std::string result(path);
  if (result.empty()) return result;
  if (Ftrans.FtransLoaded) {
    // The order of the rules decides, not the length of the prefix, and the replaced path is not
    // matched again.
    for (const TFtransRule& rule : Ftrans.FtransRules) {
      if (PrefixMatches(result, rule.From)) {
        result = rule.To + result.substr(rule.From.size());
        break;
      }
    }
  }
  // Runs without rules too, and also turns any "\" that a replacement brought in.
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

void SetSystemPath(std::string_view directory) {
  Ftrans.SystemPath = directory;
  if (!Ftrans.SystemPath.empty() && Ftrans.SystemPath.back() != '/' && Ftrans.SystemPath.back() != '\\')
    Ftrans.SystemPath += '/';
}

std::string ExpandSystemPath(std::string_view path) {
  std::string result(path);
  if (!Ftrans.SystemPath.empty()) {
    // Upper-casing keeps the length, so the offset found in the copy holds for the path itself.
    const std::size_t at = UpStr(result).find(kSystemPathMacro);
    if (at != std::string::npos) result.replace(at, kSystemPathMacro.size(), Ftrans.SystemPath);
  }
  return TranslatePath(result);
}

bool FtransRulesLoaded() { return Ftrans.FtransLoaded; }

}  // namespace tvx
