/*
 * Formats log lines and headers in seven styles, appends them to one of two text files and echoes
 * them through a replaceable table of console functions. Log chooses the file and opens the
 * AreaMgr log on demand; WriteLogLine does the echo, the level test and the write, and WriteOrFail
 * turns a failed write into a run-time error. The files, their flags, the echo switch and the
 * console table are shared globals, and Cfg is read afresh for each line, so a changed setting
 * counts from the next one. A flag can be set while its file is closed, because CloseLog leaves
 * the flag alone.
 */
#include "common/logger.h"

#include <cerrno>

#include <unistd.h>

#include "common/signals.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/strings.h"
#include "config/records/config.h"

namespace tvx {

TextFile MainLog;
bool MainLogOpen = false;
TextFile AreaMgrLog;
bool AreaMgrLogOpen = false;
bool AreaMgrLogTried = false;
bool LogEcho = true;

namespace {

// "YYYY/MM/DD HH:MM:SS" from the compiler's __DATE__ ("Mmm dd yyyy") and __TIME__.
std::string BuildDate() {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string date = __DATE__;
  const std::string time = __TIME__;
  int month = 1;
  // Each name takes three characters, so "Mar" matches at m = 2, offset 6, and gives month 3.
  for (int m = 0; m < 12; ++m)
    if (date.compare(0, 3, kMonths + 3 * m, 3) == 0) month = m + 1;
  std::string day = date.substr(4, 2);
  // __DATE__ pads a one-digit day with a space, so "Mar  6 2005" becomes "2005/03/06".
  if (day[0] == ' ') day[0] = '0';
  return date.substr(7, 4) + "/" + LeadingZero(static_cast<std::uint16_t>(month)) + "/" + day +
         " " + time;
}

}  // namespace

const std::string ProgName = "TORVEX";
#if defined(__FreeBSD__)
const std::string ProgPlatform = "FreeBSD";
#elif defined(__linux__)
const std::string ProgPlatform = "Linux";
#else
const std::string ProgPlatform = "POSIX";
#endif
const std::string ProgBuildDate = BuildDate();
const std::string ProgNotice = "Copyright (C) The TORVEX developers";

namespace {

// ---- The standard-output console ----

bool stdoutAtColumn1 = true;

void StdoutWrite(std::string_view text) {
  // Attribute escapes have no meaning on a plain terminal: drop them, and keep
  // the 8-bit control range away from terminals that would act on it.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The escape is two bytes long, so the attribute byte is skipped together with byte 1; a byte
    // 1 at the very end is dropped alone.
    if (c == 1) {
      ++i;
      continue;
    }
    out += (c >= 0x80 && c < 0xA0) ? '?' : text[i];
  }
  std::size_t done = 0;
  WriteAllBytes(STDOUT_FILENO, out.data(), out.size(), done);
  // The column follows the filtered text: one that shrinks to nothing, such as a lone escape,
  // leaves the cursor where it was.
  if (!out.empty()) stdoutAtColumn1 = out.back() == '\n';
}

bool StdoutAtColumn1() { return stdoutAtColumn1; }
// These two do nothing on the standard output, but they must exist because the table's members are
// called without a null test.
void StdoutTextAttr(std::uint8_t) {}
void StdoutClear() {}

constexpr LogConsoleOps kStdoutConsole{&StdoutWrite, &StdoutAtColumn1, &StdoutTextAttr,
                                       &StdoutClear};
LogConsoleOps console = kStdoutConsole;

// Start values of the logger: both logs closed, echo on, the standard-output console.
void ResetLoggerState() {
  for (TextFile* log : {&MainLog, &AreaMgrLog}) {
    if (log->mode != TextMode::Closed) IgnoreResult(TextClose(*log));
    AssignText(*log, "");
  }
  MainLogOpen = AreaMgrLogOpen = AreaMgrLogTried = false;
  LogEcho = true;
  stdoutAtColumn1 = true;
  console = kStdoutConsole;
}
// The initializer does the registration during static initialization; the constant itself is not
// read.
[[maybe_unused]] const bool kLoggerRegistered = RegisterStateReset(&ResetLoggerState);

// ---- Clock and settings ----

LogStamp PlatformNow() {
  LogStamp t{};
  std::uint16_t millis = 0;
  GetLocalDate(t.year, t.month, t.day, t.dayOfWeek);
  GetLocalTime(t.hour, t.minute, t.second, millis);
  return t;
}

std::uint8_t Style() {
  const std::uint8_t style = Cfg ? Cfg->LogStyle : 0;
  return style > 6 ? 0 : style;
}

std::int32_t LevelMask() { return Cfg ? Cfg->LogLevelMask.get() : kDefaultLogLevelMask; }

std::string AreaMgrLogName() { return Cfg ? Cfg->AreaMgrLogFile.str() : std::string(); }

// A name of the date tables as the log writes it: first letter capital ("Sun", "Jan").
std::string LogCase(const char* name) {
  std::string s = name;
  // Only the letters after the first are changed, so the capital has to come from the table: "SUN"
  // gives "Sun".
  for (std::size_t i = 1; i < s.size(); ++i) s[i] = LoCase(s[i]);
  return s;
}

std::string DayName(std::uint16_t dayOfWeek) {
  return dayOfWeek >= 1 && dayOfWeek <= 7 ? LogCase(kDayNames[dayOfWeek]) : "???";
}

std::string MonthName(std::uint16_t month) {
  return month >= 1 && month <= 12 ? LogCase(kMonthNames[month]) : "???";
}

std::string Two(std::uint16_t n) { return LeadingZero(n); }

// The building blocks of the styles.
std::string HhMi(const LogStamp& t) { return Two(t.hour) + ":" + Two(t.minute); }
std::string HhMiSs(const LogStamp& t) { return HhMi(t) + ":" + Two(t.second); }
// 2005 % 100 is 5, which the leading zero makes "05".
std::string YearTwo(const LogStamp& t) { return Two(static_cast<std::uint16_t>(t.year % 100)); }
std::string MoDdYy(const LogStamp& t) { return Two(t.month) + "/" + Two(t.day) + "/" + YearTwo(t); }
std::string DdMonYyHhMi(const LogStamp& t) {
  return Two(t.day) + "-" + MonthName(t.month) + "-" + YearTwo(t) + " " + HhMi(t);
}
std::string DdMonHhMiSs(const LogStamp& t) {
  return Two(t.day) + " " + MonthName(t.month) + " " + HhMiSs(t);
}

// A failed write leaves the log closed and its flag cleared before the run
// ends, so the exit lines go to the console only.
void WriteOrFail(TextFile& file, bool& open, std::uint8_t code) {
  if (code == 0) return;
  if (file.mode != TextMode::Closed) IgnoreResult(TextClose(file));
  open = false;
  // RunTimeError throws, so the caller's later steps are skipped: after a failed prefix neither
  // the text nor the flush is tried.
  RunTimeError(code == kIoFileNotOpen ? kErrFileNotOpen : kErrDiskWrite, file.name);
}

void ConsoleLine(std::string_view text) {
  // The line end is written separately, since ConsoleSafeText would turn it into "?".
  console.write(ConsoleSafeText(text));
  console.write("\n");
}

// The name of a log as it is opened: %NAME% expanded, SetupDir in front of a bare name.
std::string CompleteLogName(const std::string& name) {
  std::string full = name;
  // Expansion comes before the split, so a directory brought in by a variable counts as one and
  // SetupDir is not put in front.
  ExpandEnvVars(full, '%');
  std::string dir, base, ext;
  SplitPath(full, dir, base, ext);
  if (dir.empty()) full = SetupDir + full;
  return full;
}

}  // namespace

void SetLogConsole(const LogConsoleOps& ops) { console = ops; }
void ResetLogConsole() { console = kStdoutConsole; }
void LogConsoleWrite(std::string_view text) { console.write(text); }
void LogConsoleTextAttr(std::uint8_t attr) { console.textAttr(attr); }

std::string ConsoleSafeText(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // An escape needs its attribute byte: a byte 1 at the very end of the text falls through and
    // becomes "?".
    if (c == 1 && i + 1 < out.size()) {
      ++i;  // the attribute byte is a colour, not a character
      continue;
    }
    if (c < 32 || c == 127) out[i] = '?';
  }
  return out;
}

// Styles 1, 2 and 3 leave the marker out, and style 6 leaves the time out. At 07:08:09 marker "#"
// gives "# 07:08:09  " in style 0.
std::string LogLinePrefix(std::uint8_t style, char marker, const LogStamp& t) {
  const std::string m(1, marker);
  switch (style > 6 ? 0 : style) {
    case 1: return MoDdYy(t) + " " + HhMi(t) + "  ";
    case 2: return "> " + Two(t.day) + "-" + MonthName(t.month) + " " + HhMiSs(t) + " TORVEX ";
    case 3: return DdMonYyHhMi(t) + "  ";
    case 4: return m + " " + DdMonHhMiSs(t) + " TVEX ";
    case 5: return m + " " + DdMonHhMiSs(t) + " TORVEX ";
    case 6: return "      " + m + " ";
    default: return m + " " + HhMiSs(t) + "  ";
  }
}

// An empty first entry sets the header off from older lines with a blank line; styles 1, 3 and 6
// do without it.
std::vector<std::string> LogHeaderLines(std::uint8_t style, std::string_view header,
                                        const LogStamp& t) {
  const std::string h(header);
  switch (style > 6 ? 0 : style) {
    case 1: return {MoDdYy(t) + " " + HhMi(t) + "  " + h};
    case 2:
      return {"", "> " + Two(t.day) + "-" + MonthName(t.month) + " " + HhMiSs(t) + " " + h};
    case 3: return {DdMonYyHhMi(t) + "  " + std::string(50, '*'), DdMonYyHhMi(t) + "  " + h};
    case 4: return {"", "+ " + DdMonHhMiSs(t) + " TVEX " + h};
    case 5: return {"", "+ " + DdMonHhMiSs(t) + " TORVEX " + h};
    case 6: return {std::string(79, '-'), HhMi(t) + " " + h + ", " + MoDdYy(t)};
    default:
      return {"", "----------  " + DayName(t.dayOfWeek) + " " + Two(t.day) + " " +
                      MonthName(t.month) + " " + YearTwo(t) + ", " + h};
  }
}

void WriteLogLine(std::int32_t level, TextFile& file, bool& open, char marker,
                  std::string_view text) {
  EndSignalHold hold;
  // The cut comes before the echo, so the console and the file get the same part of a long text.
  if (text.size() > kMaxStr) text = text.substr(0, kMaxStr);
  if (LogEcho) ConsoleLine(text);
  if (!open) return;
  const std::int32_t mask = LevelMask();
  // With mask 4, level 6 gives 6 & 4 = 4, which is not 6, and the line is dropped; with mask 7 it
  // passes.
  if ((level & mask) != level && mask >= 0) return;
  const LogStamp t = PlatformNow();
  WriteOrFail(file, open, TextWrite(file, LogLinePrefix(Style(), marker, t)));
  // This also runs with the echo off, and only for a line that passed the level test: a cursor
  // left in mid-line gets its line end.
  if (!console.atColumn1()) console.write("\n");
  WriteOrFail(file, open, TextWriteLn(file, text));
  WriteOrFail(file, open, TextFlush(file));
}

void Log(std::int32_t level, LogSet set, char marker, std::string_view text) {
  EndSignalHold hold;
  const std::string areaMgrName = AreaMgrLogName();
  // The name is looked up for each line; while it is empty, AreaMgr lines go to the main log
  // without using up the one attempt.
  if (set == Main || areaMgrName.empty()) {
    WriteLogLine(level, MainLog, MainLogOpen, marker, text);
    return;
  }
  if (!AreaMgrLogTried) {
    const std::string header = "TORVEX AreaMgr " + VersionText() + " " + ProgBuildDate;
    OpenLog(AreaMgrLog, AreaMgrLogOpen, areaMgrName, header, true);
    AreaMgrLogTried = true;
  }
  // An AreaMgr log that could not be opened leaves its lines to the main log.
  if (AreaMgrLogOpen)
    WriteLogLine(level, AreaMgrLog, AreaMgrLogOpen, marker, text);
  else
    WriteLogLine(level, MainLog, MainLogOpen, marker, text);
}

void OpenLog(TextFile& file, bool& open, const std::string& name, std::string_view header,
             bool /*takeMainState*/) {
  EndSignalHold hold;
  // Cleared first, so that each early return leaves the log marked as not open.
  open = false;
  if (name.empty()) return;
  const std::string full = CompleteLogName(name);
  if (file.mode != TextMode::Closed) IgnoreResult(TextClose(file));
  AssignText(file, full);
  // Only a missing log is created anew, and without emptying: a log another
  // program holds or has just written keeps every line.
  IoResult code = TextOpenAppend(file);
  if (code == kIoFileNotFound || code == kIoPathNotFound) code = TextOpenAppend(file, true);
  // A log that cannot be opened is only reported and the program runs on, whereas a header that
  // cannot be written raises a run-time error.
  if (code != 0) {
    ConsoleLine("Unable to create log file: '" + full + "'; IO error " + std::to_string(code));
    return;
  }
  open = true;
  const LogStamp t = PlatformNow();
  for (const std::string& line : LogHeaderLines(Style(), header, t))
    WriteOrFail(file, open, TextWriteLn(file, line));
  WriteOrFail(file, open, TextFlush(file));
}

// The flag comes in by value, so the caller's copy stays set. A caller that goes on logging must
// clear it, or the next line that passes the level test fails with the file-not-open error.
void CloseLog(TextFile& file, bool open) {
  EndSignalHold hold;
  if (open && file.mode != TextMode::Closed) IgnoreResult(TextClose(file));
}

void CloseLogs() {
  CloseLog(MainLog, MainLogOpen);
  CloseLog(AreaMgrLog, AreaMgrLogOpen);
}

void ReopenLog(TextFile& file, const std::string& name, bool& open) {
  EndSignalHold hold;
  if (!open) return;
  const std::string full = CompleteLogName(name);
  if (file.mode != TextMode::Closed) IgnoreResult(TextClose(file));
  AssignText(file, full);
  const IoResult code = TextOpenAppend(file);
  // Only a missing file is created again. A missing directory has its own code, which OpenLog also
  // answers with a create attempt but which here goes straight to the message below.
  if (code == kIoFileNotFound) {
    if (const IoResult created = TextOpenAppend(file, true)) {
      open = false;
      ConsoleLine("Unable to recreate log file (" + full + "); IO error " + std::to_string(created));
    }
  } else if (code != 0) {
    open = false;
    ConsoleLine("Unable to re-open log file (" + full + "); IO error " + std::to_string(code));
  }
}

std::string VersionText() {
  return std::to_string(VersionMajor) + "." + std::to_string(VersionMinor) + ".7";
}

std::string OriginText(std::uint8_t index) {
  std::string result = ProgName + " " + VersionText();
  if (!Cfg) return result;
  const auto& lines = Cfg->OriginLines;
  // Index 1 is lines[0]; an index beyond the array, or an empty line, gives the program name and
  // version.
  if (index != 0) {
    if (index <= lines.size() && !lines[index - 1].empty()) result = lines[index - 1].str();
    return result;
  }
  // The value lines.size() stands for "no set line", and that case returns before any draw is
  // made.
  std::size_t first = lines.size();
  for (std::size_t i = 0; i < lines.size() && first == lines.size(); ++i)
    if (!lines[i].empty()) first = i;
  if (first == lines.size()) return result;
  // The limit bounds the loop when few lines are set or the random source repeats itself; after 40
  // empty draws the first set line is the answer.
  for (int tries = 0; tries < 40; ++tries) {
    const std::size_t n = Random(static_cast<std::uint32_t>(lines.size()));
    if (!lines[n].empty()) return lines[n].str();
  }
  return lines[first].str();
}

std::uint8_t DomainIndex(std::uint16_t zone) {
  // Unused entries hold zone 0, so a search for it would match the first free one.
  if (!Cfg || zone == 0) return 0;
  for (std::size_t i = 0; i < Cfg->ZoneDomains.size(); ++i)
    if (Cfg->ZoneDomains[i].Zone == zone) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

std::string DomainName(std::uint16_t zone) {
  const std::uint8_t n = DomainIndex(zone);
  // DomainIndex gives 0 without a configuration, so a nonzero n means that Cfg is set.
  return n == 0 ? std::string() : Cfg->ZoneDomains[n - 1].Domain.str();
}

void ShowBanner() {
  console.clear();
  console.textAttr(14);
  console.write(ProgName + " for " + ProgPlatform + " " + VersionText() + " fileecho processor " +
                ProgBuildDate);
  if (!console.atColumn1()) console.write("\n");
  console.textAttr(11);
  console.write(ProgNotice + "\n\n");
  // Attribute 7 stays in force for whatever is written after the banner.
  console.textAttr(7);
}

}  // namespace tvx
