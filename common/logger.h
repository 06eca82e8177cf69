// The logger: the one place where every program writes its log lines.
//
// Two logs: the main log, which the program opens itself with OpenLog(MainLog,
// MainLogOpen, ...), and the AreaMgr log, opened by Log on the first line for it
// when AreaMgrLogFile is configured. Every text is echoed on the console first
// (without prefix, while LogEcho is on, whatever its level; control characters
// other than the attribute escape, byte 1 and the attribute after it, shown as
// "?"). A line then reaches a log only when that log is open and every bit of its
// level is in Cfg->LogLevelMask, or the mask is negative; level 0 always passes.
// The configured LogStyle (0..6, above 6 as 0) decides the date-time prefix of
// each line and the header written when a log is opened. Lines are flushed as
// they are written, so a reader of the log sees whole lines; a failing write to
// an open log is run-time error 101.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// The log a line goes to.
enum LogSet : std::uint8_t { Main = 0, AreaMgr = 1 };

// While true every log text is written to the console (true at start).
extern bool LogEcho;
// The same switch under the name the processing programs use.
inline bool& LogScreenEcho = LogEcho;

// Writes one line to the log of `set`: echo, level test, style prefix, text.
// `marker`: "#" progress, "!" error, "?" warning, "$" sent out, "%" summary, 254 external call.
void Log(std::int32_t level, LogSet set, char marker, std::string_view text);
// Closes the main log and the AreaMgr log.
void CloseLogs();

// The console the logger writes to. The default writes to the standard output
// and follows the cursor column itself; the screen toolkit installs its own.
struct LogConsoleOps {
  void (*write)(std::string_view text);  // writes text at the cursor ("\n" ends a line)
  bool (*atColumn1)();                   // true when the cursor is in column 1
  void (*textAttr)(std::uint8_t attr);   // sets the text attribute (background * 16 + foreground)
  void (*clear)();                       // clears the screen, cursor to the top left
};
// Replaces the logger's console. REQUIRES: every member set.
void SetLogConsole(const LogConsoleOps& ops);
// Restores the standard-output console.
void ResetLogConsole();
// Writes text on the logger's console as it stands.
void LogConsoleWrite(std::string_view text);
// Sets the text attribute of the logger's console.
void LogConsoleTextAttr(std::uint8_t attr);
// Copy of text fit for the console: control characters other than the attribute
// escape (byte 1 and the attribute byte after it) become "?".
std::string ConsoleSafeText(std::string_view text);

}  // namespace tvx
