// Path translation: the rules of "ftrans.cfg" and the system-path macro.
//
// "ftrans.cfg" lies in the setup directory (its name found without regard to
// case). Each line holds a rule of two tokens, a source prefix and its
// replacement; a token is a run of characters above blank, or a text in double
// quotes that may hold blanks. Empty and blank lines, and lines whose first
// non-blank character is "#" or ";", are comments; a line of one token is
// ignored, and text after the second token too.
//
// TranslatePath replaces the prefix of the first rule that matches (compared
// without regard to case, "\" and "/" counting as one character, so a rule written
// with "\" also matches a path already turned to "/"), then turns every "\" into
// "/". "{SYSTEM_PATH}" expands to the directory the calling program has set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

// One rule: a source prefix and its replacement, each of up to 255 characters.
struct TFtransRule {
  std::string From;
  std::string To;
};

// The state of path translation; emptied at start.
struct FtransState {
  std::vector<TFtransRule> FtransRules;  // in the order of the lines of "ftrans.cfg"
  std::size_t FtransCount = 0;           // number of rules
  bool FtransLoaded = false;             // "ftrans.cfg" was found and opened
  std::string SystemPath;                // the value of "{SYSTEM_PATH}"; empty until set

  // Back to the start-up state: no rules, no system path.
  void Reset() { *this = FtransState{}; }
};
extern FtransState Ftrans;

// Reads "ftrans.cfg" of `directory` in place of the rules held; a missing or
// unreadable file leaves no rules.
void LoadFtransRules(const std::string& directory);
// The next token of a rule line from `position` (0-based), which is left on the
// first character not consumed; empty at the end of the line.
std::string NextFtransToken(std::string_view line, std::size_t& position);
// The path with the prefix of the first matching rule replaced and every "\" as "/".
std::string TranslatePath(std::string_view path);
// Sets SystemPath to `directory`, with "/" appended unless it is empty or ends in
// "/" or "\".
void SetSystemPath(std::string_view directory);
// The path with its first "{SYSTEM_PATH}" (in any case) replaced by SystemPath,
// then translated; without a SystemPath the macro stays.
std::string ExpandSystemPath(std::string_view path);
// True when "ftrans.cfg" was found and opened.
bool FtransRulesLoaded();

}  // namespace tvx
