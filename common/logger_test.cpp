/*
 * Checks the logger from outside, by comparing whole log files and the captured console text with
 * exact strings. The fixture pins the clock and time zone, installs capture functions as the
 * logger's console and points SetupDir at a temporary directory, so the expected dates and paths
 * are fixed. The logger's state is global, so TearDown closes the files and puts the flags, clock,
 * time zone and console back before the next test. Tests that reopen a log by hand must mind that
 * closing does not clear the open flag.
 */
#include "common/logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <climits>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"

namespace tvx {
namespace {

const std::string kEol = "\r\n";

// Sunday, 6 March 2005, 07:08:09 (read in UTC): every number needs its leading zero.
ClockReading PinnedNow() { return {1110092889, 0}; }

// Collects what the logger writes. It is separate from the logger's own console table, which has
// the same name inside another unnamed namespace.
std::string console;
bool consoleAtColumn1 = true;
void CaptureWrite(std::string_view text) {
  console += text;
  if (!text.empty()) consoleAtColumn1 = text.back() == '\n';
}
bool CaptureAtColumn1() { return consoleAtColumn1; }
// Attribute changes are recorded as text, 14 as "<14>", so their place among the written words can
// be compared; they do not move the column.
void CaptureAttr(std::uint8_t attr) { console += "<" + std::to_string(attr) + ">"; }
void CaptureClear() { console += "<clear>"; }

std::string FileText(const std::string& name) {
  const auto bytes = testing::ReadAll(name);
  return {bytes.begin(), bytes.end()};
}

// The run-time error number a main-log line raises, 0 for none.
int RunErrorOfLog(std::string_view text) {
  try {
    Log(0, Main, '#', text);
  } catch (const RunError& e) {
    return e.code();
  }
  return 0;
}

// A configuration, a pinned clock, a captured console and closed logs.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_unique<TORVEXcfg>();
    cfg_->LogLevelMask = kDefaultLogLevelMask;
    Cfg = cfg_.get();
    const char* tz = std::getenv("TZ");
    // The optional keeps an unset TZ apart from an empty one, so that TearDown can remove the
    // variable or restore its value.
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // The pinned reading is in UTC, and the logger asks for local time; another zone would shift
    // the expected hour. tzset makes the C library take up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
    savedClock_ = SetClockSource(&PinnedNow);
    SetLogConsole({&CaptureWrite, &CaptureAtColumn1, &CaptureAttr, &CaptureClear});
    console.clear();
    consoleAtColumn1 = true;
    savedSetupDir_ = SetupDir;
    SetupDir = dir_.dir();
  }
  void TearDown() override {
    // The files are closed here, while the temporary directory still exists; dir_ is destroyed
    // only after TearDown.
    if (MainLog.mode != TextMode::Closed) IgnoreResult(TextClose(MainLog));
    if (AreaMgrLog.mode != TextMode::Closed) IgnoreResult(TextClose(AreaMgrLog));
    MainLogOpen = AreaMgrLogOpen = AreaMgrLogTried = false;
    LogEcho = true;
    SetupDir = savedSetupDir_;
    SetClockSource(savedClock_);
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ResetLogConsole();
    // cfg_ is freed with the fixture, so the global pointer must not outlive it.
    Cfg = nullptr;
  }
  // A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
  void OpenMain(const std::string& header = "Hdr") {
    OpenLog(MainLog, MainLogOpen, dir_.file("main.log"), header, false);
    ASSERT_TRUE(MainLogOpen);
  }
  std::string MainText() { return FileText(dir_.file("main.log")); }

  testing::TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;
  std::string savedSetupDir_;
  std::optional<std::string> savedTz_;
  ClockSource savedClock_ = nullptr;
};

TEST_F(LoggerTest, EachStyleWritesItsHeaderAndPrefix) {
  struct Row {
    std::uint8_t style;
    std::string expected;  // header and one line "Hello" with marker "#"
  };
  // Style 9 expects the same text as style 0, since values above 6 count as 0.
  const Row rows[] = {
      {0, kEol + "----------  Sun 06 Mar 05, Hdr" + kEol + "# 07:08:09  Hello" + kEol},
      {1, "03/06/05 07:08  Hdr" + kEol + "03/06/05 07:08  Hello" + kEol},
      {2, kEol + "> 06-Mar 07:08:09 Hdr" + kEol + "> 06-Mar 07:08:09 TORVEX Hello" + kEol},
      {3, "06-Mar-05 07:08  **************************************************" + kEol +
              "06-Mar-05 07:08  Hdr" + kEol + "06-Mar-05 07:08  Hello" + kEol},
      {4, kEol + "+ 06 Mar 07:08:09 TVEX Hdr" + kEol + "# 06 Mar 07:08:09 TVEX Hello" + kEol},
      {5, kEol + "+ 06 Mar 07:08:09 TORVEX Hdr" + kEol + "# 06 Mar 07:08:09 TORVEX Hello" + kEol},
      {6, "-------------------------------------------------------------------------------" +
              kEol + "07:08 Hdr, 03/06/05" + kEol + "      # Hello" + kEol},
      {9, kEol + "----------  Sun 06 Mar 05, Hdr" + kEol + "# 07:08:09  Hello" + kEol},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.style));
    // Logs are opened for appending, so the file of the round before has to go for the comparison
    // to see this style alone.
    std::filesystem::remove(dir_.file("main.log"));
    cfg_->LogStyle = row.style;
    OpenMain();
    Log(0, Main, '#', "Hello");
    // Flushed as written: another reader sees the whole line while the log is open.
    EXPECT_EQ(MainText(), row.expected);
    CloseLogs();
    // CloseLogs leaves the flag set, so it is cleared by hand.
    MainLogOpen = false;
  }
}

// The error rule at a Boolean edge: a RunError inside gives one log line naming the
// file, the undo, and the empty answer; a plain answer passes untouched and other
// exceptions pass through.
TEST_F(LoggerTest, AnAnswerAtTheEdgeLogsARunErrorOnceAndUndoes) {
  OpenMain();
  int undone = 0;
  const auto undo = [&] { ++undone; };
  // The lambda names its return type because its body only raises the error; without that it would
  // be void and there would be no empty answer to give.
  EXPECT_FALSE(AnswerAtEdge('!', "Unable to open message base",
                            []() -> bool { RunTimeError(kErrDiskRead, "/bases/AREA.JHR"); }, undo));
  EXPECT_EQ(undone, 1);
  const std::string text = MainText();
  EXPECT_NE(text.find("! 07:08:09  Unable to open message base: Run-time error 100 (Disk read error): /bases/AREA.JHR"),
            std::string::npos)
      << text;
  EXPECT_EQ(AnswerAtEdge('?', "Numbered", []() -> std::uint16_t { RunTimeError(kErrDiskWrite, "x"); }, undo), 0);
  EXPECT_EQ(undone, 2);
  // A plain answer must not run undo, so the count stays at 2 from here on.
  EXPECT_EQ(AnswerAtEdge('?', "Numbered", []() -> std::uint16_t { return 7; }, undo), 7);
  EXPECT_TRUE(AnswerAtEdge('?', "Plain", [] { return true; }, undo));
  EXPECT_EQ(undone, 2);
  EXPECT_THROW(AnswerAtEdge('?', "Other", []() -> bool { throw std::logic_error("bug"); }, undo), std::logic_error);
  EXPECT_EQ(undone, 2);
  // Exactly the two RunErrors left a line.
  const std::string all = MainText();
  std::size_t lines = 0;
  // Each search starts one character behind the last hit, so every occurrence is counted once.
  for (std::size_t at = all.find("Run-time error"); at != std::string::npos; at = all.find("Run-time error", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << all;
}

TEST_F(LoggerTest, ReopeningAppendsBehindWhatIsThere) {
  testing::WriteAll(dir_.file("main.log"), "old line" + kEol);
  // Style 1 has a header of one line without a blank line before it, which keeps the expected text
  // short.
  cfg_->LogStyle = 1;
  OpenMain("Again");
  EXPECT_EQ(MainText(), "old line" + kEol + "03/06/05 07:08  Again" + kEol);
}

TEST_F(LoggerTest, ALogHeldByAnotherProgramIsReportedAndKeepsItsLines) {
  testing::WriteAll(dir_.file("main.log"), "old line" + kEol);
  cfg_->LogStyle = 1;
  {
    // The inner block limits the life of this handle, which denies sharing to others; the second
    // opening below needs it gone.
    RecordFile other(dir_.file("main.log"));
    ASSERT_EQ(other.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
    OpenLog(MainLog, MainLogOpen, dir_.file("main.log"), "Busy", false);
    EXPECT_FALSE(MainLogOpen);
    EXPECT_EQ(console, "Unable to create log file: '" + dir_.file("main.log") + "'; IO error 162\n");
    EXPECT_EQ(MainText(), "old line" + kEol);
  }
  // Once the other program has let go the log is appended to, never emptied.
  OpenMain("Free");
  EXPECT_EQ(MainText(), "old line" + kEol + "03/06/05 07:08  Free" + kEol);
}

TEST_F(LoggerTest, LevelMustHaveAllItsBitsInTheMask) {
  struct Row {
    std::int32_t level, mask;
    bool written;
  };
  // Level 6 with mask 4 fails because bit 2 is missing, and with mask 6 it passes. Level 8192
  // shares no bit with INT_MIN yet is written, because a negative mask lets everything through.
  const Row rows[] = {
      {0, 0, true},         {4, 3, false},    {4, -1, true},     {6, 4, false},
      {6, 6, true},         {6, 7, true},     {4096, 8191, true}, {8192, 8191, false},
      {8192, INT_MIN, true}, {1, 8190, false},
  };
  cfg_->LogStyle = 6;
  OpenMain();
  const std::string header = MainText();
  for (const Row& row : rows) {
    cfg_->LogLevelMask = row.mask;
    console.clear();
    Log(row.level, Main, '#', "x");
    const std::string after = MainText();
    EXPECT_EQ(after.size() > header.size(), row.written) << row.level << " " << row.mask;
    EXPECT_EQ(console, "x\n");  // echoed whatever the level
    // Puts the file back to its header, so that the size test of the next row sees only that row's
    // line.
    testing::WriteAll(dir_.file("main.log"), header);
  }
}

TEST_F(LoggerTest, EchoWithoutPrefixAndWithoutControlCharacters) {
  // With no log open the line is still echoed, and nothing else happens.
  Log(0, Main, '#', "no log open");
  EXPECT_EQ(console, "no log open\n");

  console.clear();
  // The literal is split before "c" because a hex escape takes every hex digit that follows:
  // "\x1ec" would be one character.
  Log(0, Main, '#', "a\x1b[2Jb\x01\x1e" "c\x07\x7f");
  EXPECT_EQ(console, "a?[2Jb\x01\x1e" "c??\n");  // the attribute escape stays

  console.clear();
  LogEcho = false;
  Log(0, Main, '#', "quiet");
  EXPECT_EQ(console, "");

  // The file keeps the text as given; with the echo off the console still gets
  // its line end when the cursor stands elsewhere.
  OpenMain();
  // Set by hand to act as a cursor left in mid-line by other output.
  consoleAtColumn1 = false;
  Log(0, Main, '?', "tab\there");
  EXPECT_EQ(console, "\n");
  EXPECT_NE(MainText().find("? 07:08:09  tab\there" + kEol), std::string::npos);
}

TEST_F(LoggerTest, AreaMgrLinesGoToTheirOwnLogOrTheMainLog) {
  OpenMain();
  Log(16, AreaMgr, '#', "to main");  // no AreaMgr log configured
  EXPECT_NE(MainText().find("# 07:08:09  to main"), std::string::npos);
  // Without a configured name Log goes to the main log before it reaches the attempt, so a name
  // set later is still tried.
  EXPECT_FALSE(AreaMgrLogTried);

  cfg_->AreaMgrLogFile = "areamgr.log";  // no directory: lies in SetupDir
  Log(16, AreaMgr, '#', "to areamgr");
  EXPECT_TRUE(AreaMgrLogOpen);
  // The whole file is compared, which shows that the header was written once, in front of the
  // first line.
  EXPECT_EQ(FileText(dir_.file("areamgr.log")),
            kEol + "----------  Sun 06 Mar 05, TORVEX AreaMgr 6.1.7 " + ProgBuildDate + kEol +
                "# 07:08:09  to areamgr" + kEol);
  EXPECT_EQ(MainText().find("to areamgr"), std::string::npos);
}

TEST_F(LoggerTest, AreaMgrLogThatCannotBeOpenedIsTriedOnce) {
  const std::string name = dir_.file("missing/areamgr.log");
  cfg_->AreaMgrLogFile = name;
  Log(16, AreaMgr, '#', "first");
  // The opening is attempted before the line is echoed, so the message comes ahead of "first". The
  // main log is not open yet, and the line reaches no file.
  EXPECT_EQ(console, "Unable to create log file: '" + name + "'; IO error 3\nfirst\n");
  EXPECT_FALSE(AreaMgrLogOpen);

  // With the main log open the lines go there; never to the unopened file.
  OpenMain();
  console.clear();
  Log(16, AreaMgr, '#', "second");
  // No second error message appears, which shows that the opening was not tried again.
  EXPECT_EQ(console, "second\n");
  EXPECT_NE(MainText().find("# 07:08:09  second"), std::string::npos);
}

TEST_F(LoggerTest, FailingWriteIsFatalAndLeavesTheLogClosed) {
  // On Linux every write to this device fails for lack of space, while opening it succeeds.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW(OpenLog(MainLog, MainLogOpen, "/dev/full", "Hdr", false), RunError);
  EXPECT_FALSE(MainLogOpen);  // the header could not be written
  // OpenLog threw and left the log closed, so the open state is built by hand to reach the failure
  // of an ordinary line.
  MainLogOpen = true;
  AssignText(MainLog, "/dev/full");
  ASSERT_EQ(TextOpenAppend(MainLog), 0);
  EXPECT_EQ(RunErrorOfLog("lost"), kErrDiskWrite);
  EXPECT_FALSE(MainLogOpen);
  Log(0, Main, '!', "echo only");  // no second failure
}

TEST_F(LoggerTest, LogClosedUnderASetFlagIsRunTimeError103) {
  OpenMain();
  CloseLogs();
  EXPECT_TRUE(MainLogOpen);  // closing leaves the flag
  // The flag lets the line through to a closed file; the write then reports file-not-open, and
  // WriteOrFail clears the flag.
  EXPECT_EQ(RunErrorOfLog("late"), kErrFileNotOpen);
  EXPECT_FALSE(MainLogOpen);
}

TEST_F(LoggerTest, ReopenLogRecreatesAMissingLog) {
  OpenMain();
  // On POSIX systems a removed file stays usable through its open handle but has no name any more,
  // so lines would be lost until the log is reopened.
  std::filesystem::remove(dir_.file("main.log"));
  ReopenLog(MainLog, dir_.file("main.log"), MainLogOpen);
  EXPECT_TRUE(MainLogOpen);
  Log(0, Main, '#', "after");
  EXPECT_EQ(MainText(), "# 07:08:09  after" + kEol);  // no header on a reopen

  ReopenLog(MainLog, dir_.file("missing/main.log"), MainLogOpen);
  EXPECT_FALSE(MainLogOpen);
  // Error 3 is the missing directory. The message says "re-open" and not "recreate", because no
  // creation is tried for it.
  EXPECT_NE(console.find("Unable to re-open log file (" + dir_.file("missing/main.log") +
                         "); IO error 3"),
            std::string::npos);
  bool closed = false;
  ReopenLog(MainLog, dir_.file("main.log"), closed);  // not open: nothing happens
  EXPECT_FALSE(closed);
}

TEST_F(LoggerTest, OriginTextAndDomains) {
  const std::string id = "TORVEX 6.1.7";
  EXPECT_EQ(VersionText(), "6.1.7");
  EXPECT_EQ(OriginText(0), id);
  EXPECT_EQ(OriginText(3), id);
  cfg_->OriginLines[19] = "Only line twenty";
  // Only one line is set, so the answer is the same whether a draw hits it or the fallback finds
  // it.
  EXPECT_EQ(OriginText(0), "Only line twenty");
  EXPECT_EQ(OriginText(20), "Only line twenty");
  EXPECT_EQ(OriginText(3), id);
  // Index 21 lies beyond the 20 lines and gives the program text.
  EXPECT_EQ(OriginText(21), id);

  // Origin 0 draws through the shared random source: a drawn empty entry is drawn
  // again, up to 40 times, then the first set entry is taken.
  cfg_->OriginLines[2] = "Line three";
  // Static, so that the lambdas can count without a capture; the second one starts again from 0.
  static std::uint32_t draws = 0;
  const RandomSource saved = SetRandomSource([](std::uint32_t range) {
    ++draws;
    // Index 19 is returned only for a range of 20, so the result also shows that the draw covers
    // all the lines.
    return range == 20 ? 19u : 0u;
  });
  EXPECT_EQ(OriginText(0), "Only line twenty");
  SetRandomSource([](std::uint32_t) {
    ++draws;
    return 0u;
  });
  draws = 0;
  EXPECT_EQ(OriginText(0), "Line three");
  // Each draw gives index 0, which is empty; after 40 of them the first set line, index 2, is
  // taken.
  EXPECT_EQ(draws, 40u);
  SetRandomSource(saved);

  cfg_->ZoneDomains[4].Zone = 2;
  cfg_->ZoneDomains[4].Domain = "fidonet";
  cfg_->ZoneDomains[7].Zone = 2;
  cfg_->ZoneDomains[7].Domain = "other";
  cfg_->ZoneDomains[9].Domain = "stale";  // unused entry: zone 0
  // Entries 4 and 7 both hold zone 2; the lower one wins, and its number is 4 + 1 = 5.
  EXPECT_EQ(DomainIndex(2), 5);
  EXPECT_EQ(DomainName(2), "fidonet");
  EXPECT_EQ(DomainIndex(3), 0);
  EXPECT_EQ(DomainName(3), "");
  EXPECT_EQ(DomainName(0), "");
}

TEST_F(LoggerTest, BannerNamesProgramPlatformAndVersion) {
  ShowBanner();
  // The line end after the build date comes from the column test, as the first text does not end
  // in one.
  EXPECT_EQ(console, "<clear><14>TORVEX for " + ProgPlatform + " 6.1.7 fileecho processor " +
                         ProgBuildDate + "\n<11>" + ProgNotice + "\n\n<7>");
#if defined(__linux__)
  EXPECT_EQ(ProgPlatform, "Linux");
#endif
  // Ten characters of date, a space and eight of time make 19.
  ASSERT_EQ(ProgBuildDate.size(), 19u);
  EXPECT_EQ(ProgBuildDate[4], '/');
  EXPECT_EQ(ProgBuildDate[10], ' ');
  EXPECT_EQ(ProgBuildDate[13], ':');
}

}  // namespace
}  // namespace tvx
