// The logger: the one place where every program writes its log lines, and the
// program identity texts.
//
// Two logs: the main log, which the program opens itself with OpenLog(MainLog,
// MainLogOpen, ...), and the AreaMgr log, opened by Log on the first line for it
// when AreaMgrLogFile is configured (tried once a run; while it is not open its
// lines go to the main log). Every text is echoed on the console first, without
// prefix, while LogEcho is on, whatever its level; control characters other than
// the attribute escape (byte 1 and the attribute after it) are shown as "?". A
// line then reaches a log only when that log is open and every bit of its level
// is in Cfg->LogLevelMask, or the mask is negative; level 0 always passes.
// Cfg->LogStyle (0..6, above 6 as 0) decides the date-time prefix of each line
// and the header written when a log is opened; without a configuration style 0
// and the mask 8,191 hold. Each line is flushed as it is written, so a reader of
// the log sees whole lines. A failing write to an open log closes it, clears its
// flag (later lines are only echoed) and raises run-time error 101 (103 when the
// file was closed under a set flag).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileio.h"

namespace tvx {

// The log a line goes to.
enum LogSet : std::uint8_t { Main = 0, AreaMgr = 1 };

// The main log and its open flag; opened by the program with OpenLog.
extern TextFile MainLog;
extern bool MainLogOpen;
// The AreaMgr log, its open flag, and whether its open has been tried this run.
extern TextFile AreaMgrLog;
extern bool AreaMgrLogOpen;
extern bool AreaMgrLogTried;
// While true every log text is written to the console (true at start).
extern bool LogEcho;
// The same switch under the name the processing programs use.
inline bool& LogScreenEcho = LogEcho;

// Program identity.
inline constexpr std::uint8_t VersionMajor = 6;
inline constexpr std::uint8_t VersionMinor = 1;
extern const std::string ProgName;       // "TORVEX"
extern const std::string ProgPlatform;   // the platform built for: "Linux", "FreeBSD"
extern const std::string ProgBuildDate;  // "YYYY/MM/DD HH:MM:SS" of the build
extern const std::string ProgNotice;     // the maker's notice line of banners and title bars

// Writes one line to the log of `set`: echo, level test, style prefix, text (cut to 255).
// `marker`: "#" progress, "!" error, "?" warning, "$" sent out, "%" summary, 254 external call.
void Log(std::int32_t level, LogSet set, char marker, std::string_view text);

// The error rule at a Boolean edge (common/base/runerror.h): runs body() and gives its
// answer. A RunError raised inside is logged once, at level 0 of the main log with
// `marker`, as `context` + ": " + its what() (which names the file); undo() then puts
// back what the operation started, and the answer is false (the empty value of body's
// result). Other exceptions pass.
template <typename Body, typename Undo>
auto AnswerAtEdge(char marker, std::string_view context, Body&& body, Undo&& undo) -> decltype(body()) {
  try {
    return body();
  } catch (const RunError& e) {
    Log(0, Main, marker, std::string(context) + ": " + e.what());
    undo();
    return decltype(body()){};
  }
}
// Writes one line to `file` as Log does; `open` is cleared when the write fails.
void WriteLogLine(std::int32_t level, TextFile& file, bool& open, char marker, std::string_view text);
// Opens the log `name` for appending (created when that fails; without a directory
// it lies in SetupDir) and writes the style's header with `header`. On failure
// `open` is False and the console says why. `takeMainState` marks the AreaMgr
// log, whose lines then go to the main log.
void OpenLog(TextFile& file, bool& open, const std::string& name, std::string_view header,
             bool takeMainState);
// Closes the file when `open` is True, ignoring the result; the flag stays as it is.
void CloseLog(TextFile& file, bool open);
// Closes the main log and the AreaMgr log.
void CloseLogs();
// Opens a log again after a failure (no header); does nothing unless `open` is True.
void ReopenLog(TextFile& file, const std::string& name, bool& open);

// "6.1.7": VersionMajor, VersionMinor and the build digit 7.
std::string VersionText();
// Origin line `index` (1..20) when set, else ProgName + " " + VersionText; with 0
// a set line drawn at random.
std::string OriginText(std::uint8_t index);
// Number 1..40 of the first ZoneDomains entry for `zone`; 0 for none and for zone 0.
std::uint8_t DomainIndex(std::uint16_t zone);
// Domain name of that entry; empty for none.
std::string DomainName(std::uint16_t zone);
// The processor's start banner on the console.
void ShowBanner();

// A local date and time as the log styles use it; dayOfWeek 1 = Sunday .. 7.
struct LogStamp {
  std::uint16_t year, month, day, dayOfWeek, hour, minute, second;
};
// The line prefix of `style` (above 6 as 0) for `marker` at `t`.
std::string LogLinePrefix(std::uint8_t style, char marker, const LogStamp& t);
// The header lines of `style` written when a log is opened ("" an empty line).
std::vector<std::string> LogHeaderLines(std::uint8_t style, std::string_view header,
                                        const LogStamp& t);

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
