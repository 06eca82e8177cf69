/*
 * Runs whole file requests in a setup directory and checks what they leave behind: the flags on
 * the entries, the files sent, the log, the response list and the run counters. The Processing
 * tests change the shared Cfg and RequestHooks, then send a request through Answer or, for two
 * child processes, straight through ProcessFileRequest. Settings and log text carry over from one
 * request to the next within a test, so the order of its steps matters. The last test calls the
 * small rules directly on a context it fills by hand.
 */
#include "requests/freqprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/address.h"
#include "common/exitproc.h"
#include "config/datafiles_testing.h"
#include "requests/freq_testing.h"

namespace tvx {
namespace {

using testing::Count;
using testing::FreqFixture;
using testing::ReadText;
using testing::WriteAll;

// Makes one directory requestable through the directory list, so a file put there with MakeFile
// can be found by its plain name.
class Processing : public FreqFixture {
 protected:
  // The base SetUp comes first because the lines after it already use dir and Cfg.
  void SetUp() override {
    FreqFixture::SetUp();
    files = dir.dir() + "files/";
    WriteAll(dir.file("dirs.lst"), files + "\n");
    Cfg->FileRequest.DirList = dir.file("dirs.lst");
  }
  void WriteTemplate(const std::string& name, const std::string& text) {
    WriteAll(dir.dir() + "tpl/" + name + ".apl", text);
  }
  // Ends in "/", so a file name can be appended as it is.
  std::string files;
};

// With a limit of 2 the counts 0 and 1 are below it and let A.ZIP and B.ZIP through; at C.ZIP the
// count is 2, which is not below 2. The refused file must be logged as over the limit and not also
// as missing.
TEST_F(Processing, NumberLimitRefusesTheRest) {
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"}) MakeFile(files + n, 10);
  Cfg->FileRequest.ListedMaxFiles = 2;
  const auto entries = Answer("A.ZIP B.ZIP C.ZIP", Listed());
  EXPECT_EQ(SentFiles().size(), 2u);
  EXPECT_TRUE(entries[0].Answered && entries[1].Answered);
  EXPECT_TRUE(entries[2].OverCount);
  const std::string log = LogText();
  EXPECT_NE(log.find("  Number limit: C.ZIP"), std::string::npos);
  EXPECT_EQ(log.find("  Not found: C.ZIP"), std::string::npos);
  EXPECT_EQ(RunCounters.RunRequestsSent, 2);
}

// Both limits are strict: a value equal to the limit is refused. 102400 bytes are exactly 100 KB
// and fail, 102399 pass. At 9600 baud, 9600 / 9 * 60 gives 64000 bytes a minute, so 64001 bytes
// take just over one minute.
TEST_F(Processing, SizeAndTimeLimits) {
  struct Case {
    std::size_t size;
    std::uint16_t kb;
    std::uint8_t minutes;
    std::int32_t baud;
    bool sent;
    const char* what;
  };
  // At 9,600 bits per second a minute carries 64,000 bytes.
  const Case cases[] = {
      {102400, 100, 0, 0, false, "100 KB is not below 100 KB"},
      {102399, 100, 0, 0, true, "one byte less is"},
      {5000000, 0, 0, 9600, true, "no limits"},
      {64001, 0, 1, 9600, false, "just over a minute is not below one"},
      {63990, 0, 1, 9600, true, "just below a minute"},
      {64000, 0, 1, 0, true, "unknown speed takes no time"},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous case; in the first round there is none, which remove accepts
    // without an error.
    std::filesystem::remove(files + "F.BIN");
    MakeFile(files + "F.BIN", c.size);
    Cfg->FileRequest.ListedMaxSize = c.kb;
    Cfg->FileRequest.ListedMaxTime = c.minutes;
    RequestInfo info = Listed();
    info.Baud = c.baud;
    const auto entries = Answer("F.BIN", info);
    EXPECT_EQ(SentFiles().size(), c.sent ? 1u : 0u) << c.what;
    // No case sets both limits, so the one that is not 0 tells which flag a refusal must raise and
    // that the other stays clear.
    EXPECT_EQ(entries[0].OverSize, !c.sent && c.kb != 0) << c.what;
    EXPECT_EQ(entries[0].OverTime, !c.sent && c.minutes != 0) << c.what;
  }
}

// The three limits differ so that the result shows which one was used: 5 or 9 would let both files
// through, only the unlisted limit of 1 stops after the first.
TEST_F(Processing, LimitsAndSourcesByClass) {
  MakeFile(files + "A.ZIP", 10);
  MakeFile(files + "B.ZIP", 10);
  Cfg->FileRequest.ListedMaxFiles = 5;
  Cfg->FileRequest.UnlistedMaxFiles = 1;
  Cfg->FileRequest.SecureMaxFiles = 9;
  // Secure but not listed counts as unlisted.
  RequestInfo info = Listed();
  info.Listed = false;
  info.Secure = true;
  Answer("A.ZIP B.ZIP", info);
  EXPECT_EQ(SentFiles().size(), 1u);
  // A request by mail has its own limits and never runs out of time.
  testing::g_freqClockStep = 40;
  // 0 means no limit, so both files go out although the clock step of 40 is already in force.
  Cfg->FileRequest.MailMaxFiles = 0;
  RequestInfo mail = BlankRequestInfo();
  mail.MailRequest = true;
  mail.EMail = "a@b.c";
  mail.ResponseList = dir.file("resp.lst");
  Answer("A.ZIP B.ZIP", mail);
  EXPECT_EQ(SentFiles().size(), 2u);
  // A mailer request past 36 seconds takes no new work.
  Answer("A.ZIP B.ZIP", Listed());
  // The listed limit is still 5, so the empty list comes from the clock alone: 40 seconds are not
  // fewer than 36.
  EXPECT_TRUE(SentFiles().empty());
}

// Each answer gives two lines, first the packet for the report, which is erased after sending,
// then the file, which is kept. Each style is checked on both kinds of line.
TEST_F(Processing, ResponseStyles) {
  MakeFile(files + "A.ZIP", 10);
  struct Case {
    std::uint8_t style;
    std::string packetPrefix, filePrefix;
  };
  const Case cases[] = {{0, "-", "+"}, {1, "^", ""}, {2, "-", ""}, {3, "-", "+"}};
  for (const auto& c : cases) {
    Cfg->FileRequest.ResponseStyle = c.style;
    Answer("A.ZIP", Listed());
    const auto lines = ResponseLines();
    ASSERT_EQ(lines.size(), 2u);
    // Only the prefix and the outbound directory are compared, as the test does not know the
    // packet's own name.
    EXPECT_EQ(lines[0].substr(0, c.packetPrefix.size() + Cfg->OutboundPath.size()),
              c.packetPrefix + Cfg->OutboundPath.str());
    EXPECT_EQ(lines[1], c.filePrefix + files + "A.ZIP");
  }
  EXPECT_EQ(ReadText(dir.file("resp.lst")).find('\r'), std::string::npos);
}

TEST_F(Processing, ReportsAndCopies) {
  MakeFile(files + "A.ZIP", 10);
  WriteTemplate("REPORT", "Report for @FREQFROM\n");
  Cfg->FileRequest.ReportTemplate = "REPORT";
  Cfg->FileRequest.ReportCopy = 2;
  Answer("A.ZIP", Listed(), "REPORT");
  std::string log = LogText();
  EXPECT_EQ(Count(log, "  Writing file request report for Re Quester"), 1u);
  EXPECT_EQ(Count(log, "CC of"), 0u);
  Answer("A.ZIP MISSING.ZIP", Listed(), "REPORT");
  log = LogText();
  EXPECT_EQ(Count(log, "  Writing file request report for Re Quester"), 2u);
  EXPECT_EQ(Count(log, "  Writing CC of file request report for Op Erator"), 1u);
  // No report template configured: no report of any kind.
  Cfg->FileRequest.ReportCopy = 1;
  Answer("A.ZIP", Listed(), "");
  // The log keeps growing, so the 3 are the two reports and the one copy from the earlier
  // requests; this request adds nothing.
  EXPECT_EQ(Count(LogText(), "Writing"), 3u);
}

TEST_F(Processing, ServiceOnlyRequestWritesNoReport) {
  WriteNodes({testing::NodeRec(2, 280, 5)});
  // Puts the requester into the node cache; without a known node the service names are not served,
  // as the next test shows.
  FindNode(netaddress{2, 280, 5, 0});
  ASSERT_TRUE(NodeCache.NodeFound);
  std::vector<std::pair<int, std::string>> told;
  // The hook is a plain function pointer, so its lambda cannot capture told and reaches it through
  // this static pointer.
  static std::vector<std::pair<int, std::string>>* sink;
  sink = &told;
  RequestHooks.sendNotify = [](std::uint8_t kind, const netaddress& a) { sink->push_back({kind, AddrToStr(a)}); };
  WriteTemplate("REPORT", "Report\n");
  const auto entries = Answer("%list %Help", Listed(), "REPORT");
  // %list gives kind 3 and %Help kind 5, in the order requested and whatever the case of the
  // letters.
  EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{{3, "2:280/5"}, {5, "2:280/5"}}));
  EXPECT_TRUE(entries[0].ServiceDone && entries[1].ServiceDone);
  EXPECT_EQ(LogText().find("Writing"), std::string::npos);
  EXPECT_EQ(RunCounters.RunServiceReqs, 2);
}

// No node is looked up here, so the magic name ends up like any other name that finds nothing.
TEST_F(Processing, UnknownSystemGetsNoService) {
  const auto entries = Answer("%LIST", Listed());
  EXPECT_FALSE(entries[0].ServiceDone);
  EXPECT_NE(LogText().find("  Not found: %LIST"), std::string::npos);
}

TEST_F(Processing, WorkFilesThatCannotBeMade) {
  RequestInfo info = Listed();
  info.ResponseList = dir.file("nodir/x/") ;
  Answer("A.ZIP", info);
  // The expected text stops before the error number, which depends on the system.
  EXPECT_NE(LogText().find("Unable to create response file: " + dir.file("nodir/x/") + ", IO error "), std::string::npos);
  // Nothing of the run is left in the setup directory.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("RP", 0), std::string::npos) << e.path();
}

// Two requests answered at once by two processes in one setup directory keep
// their work files apart.
TEST_F(Processing, TwoRequestsAtOnce) {
  MakeFile(files + "A.ZIP", 10);
  MakeFile(files + "B.ZIP", 10);
  // Set before the forks so both children inherit it. The pause at each description keeps both
  // requests running long enough to overlap; without it one could finish before the other starts.
  RequestHooks.fileDescription = [](const std::string&, const std::string&, bool, StringRecord&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  std::vector<pid_t> kids;
  for (const char* who : {"one", "two"}) {
    const pid_t pid = ::fork();
    // The child reports only through its exit status, since a failed expectation there would not
    // reach the parent. It leaves by _exit, so neither the fixture's clean-up nor exit handlers
    // run in the child while the other processes still use the directory.
    if (pid == 0) {
      RequestInfo info = Listed();
      info.ResponseList = dir.file(std::string(who) + ".lst");
      RequestEntryList entries;
      ParseRequestList("A.ZIP B.ZIP", entries);
      ProcessFileRequest(entries, 0, "", info);
      ::_exit(entries[0].Answered && entries[1].Answered ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so WIFEXITED is checked before the status is
    // read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* who : {"one", "two"}) {
    const std::string text = ReadText(dir.file(std::string(who) + ".lst"));
    // Exactly two kept files in each list: a missing or an extra line would mean that the two
    // requests had mixed their records.
    EXPECT_EQ(Count(text, "+" + files), 2u) << who;
  }
}

TEST(RequestOperations, SmallRules) {
  EXPECT_TRUE(WithinLimit(5, 0));
  EXPECT_TRUE(WithinLimit(99, 100));
  EXPECT_FALSE(WithinLimit(100, 100));
  RequestContext c;
  c.info.Baud = 9600;
  EXPECT_DOUBLE_EQ(DownloadMinutes(c, 64000), 1.0);
  c.info.Baud = -5;
  EXPECT_DOUBLE_EQ(DownloadMinutes(c, 64000), 0.0);
  // Covers each reason for refusal: empty, the two dot names, either separator, and control
  // characters including DEL.
  for (const char* bad : {"", ".", "..", "../secret", "x/../../etc/passwd", "/etc/passwd", "..\\x", "a\x1b.zip", "a\x7f"})
    EXPECT_FALSE(SafeRequestName(bad)) << bad;
  // "..zip" passes because only the exact names "." and ".." are refused, not every name that
  // starts with dots.
  for (const char* good : {"FILE.ZIP", "*.*", "..zip", "a b"}) EXPECT_TRUE(SafeRequestName(good)) << good;
  c.dirs = {{"/srv/Files/", "Pw"}, {"/srv/other/", ""}};
  EXPECT_EQ(RequestDirPassword(c, "/SRV/FILES"), "Pw");
  EXPECT_EQ(RequestDirPassword(c, "\\srv\\files\\"), "Pw");
  // The whole path must match; "/srv/file/" is only the beginning of a listed name and finds no
  // password.
  EXPECT_EQ(RequestDirPassword(c, "/srv/file/"), "");
  c.seenPaths.Init(true);
  // The first question also records the path, so the second finds it in spite of the other case
  // and the missing "/".
  EXPECT_FALSE(PathAlreadySeen(c, "/srv/files/"));
  EXPECT_TRUE(PathAlreadySeen(c, "/SRV/FILES"));
  c.sentFiles.Init(true);
  EXPECT_FALSE(FileAlreadySent(c, "a.zip"));
  EXPECT_TRUE(FileAlreadySent(c, "A.ZIP"));
}

}  // namespace
}  // namespace tvx
