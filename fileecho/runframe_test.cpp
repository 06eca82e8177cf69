/*
 * Tests how a run starts and ends, in a scratch directory: the directory check, the summary lines
 * and the semaphore files. The fixture creates the directories and points the setup fields at
 * them. Where a check may fail it runs in a forked child, since a failure ends the process. The
 * tests share Cfg, SetupDir, RunCounters and the main log with the code they call, and the summary
 * tests add a clock they set before SaveStartTime and again before ShowRunSummary.
 */
#include "fileecho/runframe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "common/exitproc.h"
#include "common/testing/test_support.h"
#include "config/loadsetup.h"
#include "config/setupfile.h"
#include "fileecho/fileecho_testing.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::WriteAll;

class RunFrameTest : public testing::TicFixture {
 protected:
  // Every directory CheckDirectories looks at, made in the test directory.
  void AllDirectories() {
    const std::pair<PString<60>*, const char*> dirs[] = {
        {&Cfg->MsgPath, "msg"},     {&Cfg->NetmailPath, "net"},  {&Cfg->NetmailOutPath, "netout"},
        {&Cfg->InboundPath, "in"},  {&Cfg->OutboundPath, "out"}, {&Cfg->TicPath, "tic"},
        {&Cfg->QueuePath, "queue"}, {&Cfg->RcvdPath, "rcvd"},    {&Cfg->BadTicPath, "bad"}};
    for (const auto& [field, name] : dirs) {
      std::filesystem::create_directories(dir.file(name));
      *field = dir.dir() + name + "/";
    }
  }
  // Runs CheckDirectories in a child; its exit code (0 when it returned).
  int CheckInChild() {
    // Buffered output is copied by fork, so it is flushed first; otherwise both processes could
    // write it.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A failed check ends the child with 254 inside this call. The _exit(0) after it stands for
      // a normal return and keeps the child from running the rest of the test program.
      CheckDirectories();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 marks a child ended by a signal, so a crash matches neither 0 nor 254.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::size_t LinesWith(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : LogLines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(RunFrameTest, AllDirectoriesPresentAndTheFillIns) {
  AllDirectories();
  const std::size_t before = LogLines().size();
  CheckDirectories();
  EXPECT_EQ(LogLines().size(), before);
  EXPECT_EQ(Cfg->BillPath.str(), SetupDir);
  EXPECT_EQ(Cfg->TemplatePath.str(), SetupDir);
}

TEST_F(RunFrameTest, FailedChecks) {
  struct Case {
    const char* what;
    void (*change)(TORVEXcfg&, const std::string&);
    int exitCode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty MSG path", [](TORVEXcfg& c, const std::string&) { c.MsgPath = ""; }, 0, {}},
      {"empty Inbound", [](TORVEXcfg& c, const std::string&) { c.InboundPath = ""; }, 254,
       {"'Inbound' directory not defined: ''"}},
      {"two missing", [](TORVEXcfg& c, const std::string& d) {
         c.TicPath = d + "gone1/";
         c.RcvdPath = d + "gone2/";
       },
       254, {"'Tic path' directory not found: '", "'Rcvd path' directory not found: '"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous row's change to the paths.
    AllDirectories();
    c.change(*Cfg, dir.dir());
    // A new log for each row, so the counts below hold only this row's lines; the child inherits
    // the open log through fork.
    std::filesystem::remove(dir.file("main.log"));
    CloseLogs();
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
    EXPECT_EQ(CheckInChild(), c.exitCode);
    for (const auto& l : c.lines) EXPECT_EQ(LinesWith(l), 1u) << LogText();
    // Both messages, "not found" and "not defined", contain this text, so the total shows that no
    // further directory failed. The row with two missing ones also shows that the check goes on
    // after the first failure.
    EXPECT_EQ(LinesWith("directory not"), c.lines.size()) << LogText();
  }
}

TEST_F(RunFrameTest, FillInsNeverReachTheSetupFile) {
  TSetupFile f;
  f.SetDefaults();
  f.Image.Akas[0] = netaddress{2, 280, 1, 0};
  f.Image.BillPath = "";
  f.Image.TemplatePath = "";
  ASSERT_TRUE(f.Save(SetupDir + kSetupFileName));
  LoadSetup();
  AllDirectories();
  Cfg->InvoiceNumber = 77;  // a change of the program's own
  CheckDirectories();
  // The fill-in is visible in Cfg, yet the file saved next must keep both paths empty while the
  // new invoice number gets through.
  EXPECT_EQ(Cfg->BillPath.str(), SetupDir);
  ASSERT_TRUE(SaveSetup());
  TSetupFile back;
  ASSERT_EQ(back.Load(SetupDir + kSetupFileName), slOK);
  EXPECT_EQ(back.Image.BillPath.str(), "");
  EXPECT_EQ(back.Image.TemplatePath.str(), "");
  EXPECT_EQ(back.Image.InvoiceNumber, 77);
  SetupState.Reset();
}

TEST_F(RunFrameTest, ASetupDirectoryTooLongForTheFieldFails) {
  AllDirectories();
  // 72 characters with both slashes. The working directories are in place, so the 254 comes from
  // the length alone.
  SetupDir = "/" + std::string(70, 'x') + "/";
  EXPECT_EQ(CheckInChild(), 254);
  EXPECT_EQ(LinesWith("too long for the bill and template directories"), 1u) << LogText();
}

class RunSummaryTest : public RunFrameTest {
 protected:
  // The base is a multiple of 86400, so the offset is the time of day in UTC.
  void At(int h, int m, int s) { testing::g_ticClock = 1798329600 + h * 3600 + m * 60 + s; }
  std::vector<std::string> Summary() {
    const std::size_t before = LogLines().size();
    ShowRunSummary();
    auto lines = LogLines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }
};

TEST_F(RunSummaryTest, Lines) {
  At(23, 59, 50);
  SaveStartTime();
  // Past midnight: 10 seconds before it and 65 after it give 75, shown as 01:15, though the clock
  // value itself went back.
  At(0, 1, 5);
  RunCounters.RunImported = 3;
  auto lines = Summary();
  // One counter line and the Active line; a counter line whose values are all zero is left out.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("File : Import   [3  ] Export   [0  ] Hatched  [0  ] In cost  [0.00]")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("Active (01:15)")) << lines[1];

  RunCounters = RunCountersRec{};
  RunCounters.RunAutoAdded = 1234;
  RunCounters.RunOutCost = 12.5;
  At(0, 1, 5);
  SaveStartTime();
  At(1, 42, 6);  // 101 minutes
  lines = Summary();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("File : Autoadd  [1234] Magic    [0  ] New files[0  ] Out cost [12.50]")) << lines[0];
  // Minutes are not split into hours: 1:42:06 less 0:01:05 is 1:41:01, or 101 minutes and 1
  // second.
  EXPECT_TRUE(lines[1].ends_with("Active (101:01)")) << lines[1];
}

TEST_F(RunSummaryTest, NetmailOnlyIsNothingToDoAndStillTouchesItsSemaphore) {
  At(12, 0, 0);
  SaveStartTime();
  At(12, 0, 9);
  RunCounters.RunNetmail = 2;
  RunCounters.RunMagicCmds = 1;
  const auto lines = Summary();
  // Neither counter brings a "File :" line, so the time goes with the nothing-to-do text instead.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("Nothing to do (00:09)")) << lines[0];
  ASSERT_EQ(::setenv("TVX_SEM_DIR", dir.dir().c_str(), 1), 0);
  Cfg->NetmailSemaphore = "%TVX_SEM_DIR%netmail.sem";
  Cfg->ReportSemaphore = dir.file("report.sem");
  WriteAll(dir.file("netmail.sem"), "old");
  TouchSemaphores();
  EXPECT_TRUE(std::filesystem::exists(dir.file("netmail.sem")));
  EXPECT_EQ(std::filesystem::file_size(dir.file("netmail.sem")), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("report.sem")));
  RunCounters.RunReports = 1;
  TouchSemaphores();  // the netmail semaphore again, in the test's folder while the variable stands
  ::unsetenv("TVX_SEM_DIR");
  EXPECT_TRUE(std::filesystem::exists(dir.file("report.sem")));
}

TEST_F(RunFrameTest, AppendZeroWordOrErase) {
  WriteAll(dir.file("full"), "ab");
  WriteAll(dir.file("empty"), "");
  AppendZeroWordOrErase(dir.file("full"));
  AppendZeroWordOrErase(dir.file("empty"));
  AppendZeroWordOrErase(dir.file("missing"));
  AppendZeroWordOrErase("");
  // The zero word goes behind the data already there.
  EXPECT_EQ(ReadAll(dir.file("full")), (std::vector<std::uint8_t>{'a', 'b', 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("empty")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
}  // namespace tvx
