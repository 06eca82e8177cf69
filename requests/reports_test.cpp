#include "requests/reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/exitproc.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/listcache.h"
#include "config/nodecache.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/jamnntpd_testing.h"
#include "requests/template_testing.h"
#include "requests/toberep.h"

namespace tvx {
namespace {

std::int64_t& Seconds() {
  static std::int64_t s = 1773144000;  // 2026-03-10 12:00:00 UTC
  return s;
}

// What the posting fake saw: one entry a message (its target kind and body).
struct Posted {
  std::vector<std::string> bodies;
  std::vector<std::string> kinds;
  bool fail = false;
  std::function<void()> during;  // runs while a message is posted
};
Posted& Fake() {
  static Posted p;
  return p;
}
template <const char* Kind>
bool FakeWriter(PacketRecord&, MessageText& text, const MessagePart&) {
  std::string body, line;
  while (ReadPartLine(text, line)) body += line + "\n";
  if (Fake().during) Fake().during();
  if (Fake().fail) return false;
  Fake().bodies.push_back(body);
  Fake().kinds.push_back(Kind);
  return true;
}
constexpr char kNetmail[] = "netmail", kJam[] = "jam";

std::vector<std::string>& Captured() {
  static std::vector<std::string> lines;
  return lines;
}

class Reports : public testing::TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    savedClock_ = SetClockSource([] { return ClockReading{Seconds(), 0}; });
    MessageState = MessageStateRec{};
    MessageState.PktNameWait = [] { ++Seconds(); };
    SetMessageWriter(wsNetmail, &FakeWriter<kNetmail>);
    SetMessageWriter(wsJam, &FakeWriter<kJam>);
    Fake() = Posted{};
    Captured().clear();
    SetLogConsole({[](std::string_view t) {
                     if (t != "\n" && !t.empty()) Captured().emplace_back(t);
                   },
                   [] { return true; }, [](std::uint8_t) {}, [] {}});
    savedEcho_ = LogEcho;
    LogEcho = true;
    RunCounters = RunCountersRec{};
    ResetToBeRep();
    ListCache.Reset();
    NodeCache.Reset();
    NodeCache.Wait = [] {};
    cfg().Akas[0] = {2, 280, 1, 0};
    cfg().OutboundPath = dir.dir();
    cfg().LogLevelMask = -1;
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(dir.dir()));
    IgnoreResult(nodes.Close());
    OpenNodeFile();
  }
  void TearDown() override {
    LogEcho = savedEcho_;
    ResetLogConsole();
    MessageState = MessageStateRec{};
    SetClockSource(savedClock_);
    ResetToBeRep();
    ListCache.Reset();
    ReportState = ReportStateRec{};
    TemplateFixture::TearDown();
  }
  // One definition: groups 1, template R, main output to a JAM base.
  static GroupMgrRec Definition() {
    GroupMgrRec d{};
    d.ReportGroups.include(1);
    d.ReportLevel = 1;
    d.ReportOrigin = -2;
    d.ReportTemplate = "R";
    d.ReportSubject = "New files";
    d.ReportBaseType = Jam;
    d.ReportPath = "/bases/files";
    return d;
  }
  void Define(std::initializer_list<GroupMgrRec> defs) {
    TReportFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    for (const auto& d : defs) ASSERT_TRUE(f.Add(d));
    IgnoreResult(f.Close());
  }
  static void Queue(const char* area, const std::string& name, std::uint8_t group = 1) {
    ToBeRepRec r{};
    r.FileName = name;
    r.AreaTag = area;
    r.Group = group;
    ASSERT_TRUE(AddToBeReported(r));
  }
  static std::vector<std::string> QueuedNames() {
    LoadToBeRepIndex();
    std::vector<std::string> names;
    if (OpenToBeRep()) {
      ToBeRepRec r{};
      for (const auto& e : ToBeRep().entries)
        if (ReadToBeRepEntry(e.Position, r)) names.push_back(r.FileName.str());
      CloseToBeRep();
    }
    FreeToBeRepIndex();
    return names;
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : Captured())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  ClockSource savedClock_ = nullptr;
  bool savedEcho_ = false;
};

// 2,500 files make three messages of 1,000, 1,000 and 500; the list is then empty.
TEST_F(Reports, BatchesOfAThousand) {
  Define({Definition()});
  Write({"R.apl", "@FILEBEGIN\n@FILENAME\n@END\n"});
  for (int i = 0; i < 2500; ++i) Queue("AREA", "F" + IntToStr(10000 + i));
  CreateNewFileReports();
  ASSERT_EQ(Fake().bodies.size(), 3u);
  const std::size_t sizes[] = {1000, 1000, 500};
  for (std::size_t m = 0; m < 3; ++m)
    EXPECT_EQ(static_cast<std::size_t>(std::count(Fake().bodies[m].begin(), Fake().bodies[m].end(), '\n')), sizes[m]);
  EXPECT_EQ(Fake().bodies[0].substr(0, 7), "F10000\n");
  EXPECT_EQ(RunCounters.RunReports, 3);
  EXPECT_TRUE(Logged("New file report, JAM base : /bases/files"));
  EXPECT_TRUE(QueuedNames().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("toberep.idx")));
}

// A report posted into a real JAM area: jamnntpd serves it with its whole body. (This
// jamnntpd steps through the index two entries at a time, so the queue makes two
// messages and the first is read.)
TEST_F(Reports, AJamReportIsServedWholeByJamnntpd) {
  if (!testing::HaveProgram("/usr/sbin/jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  const std::string base = testing::MakeEmptyJamBase(dir, "files");
  SetMessageWriter(wsJam, &WriteJamMsg);
  GroupMgrRec d = Definition();
  d.ReportPath = base;
  Define({d});
  Write({"R.apl", "New files\n@FILEBEGIN\n@FILEECHO @FILENAME\n@END\nend\n"});
  for (int i = 0; i < 1001; ++i) Queue("AREA", "F" + IntToStr(10000 + i));
  CreateNewFileReports();
  ASSERT_EQ(RunCounters.RunReports, 2);
  std::string body = "New files\n";
  for (int i = 0; i < 1000; ++i) body += "AREA F" + IntToStr(10000 + i) + "\n";
  body += "end\n";

  testing::JamnntpdServer server(dir, base);
  testing::Nntp nntp(server.port());
  ASSERT_TRUE(nntp.connected()) << nntp.greeting();
  long count = 0, first = 0, last = 0;
  ASSERT_TRUE(nntp.Group("TVX.TEST", count, first, last));
  ASSERT_GE(count, 1);
  testing::Article a;
  ASSERT_TRUE(nntp.GetArticle(first, a));
  EXPECT_EQ(a.headers["Subject"], "New files");
  EXPECT_EQ(a.body.rfind(body, 0), 0u) << a.body.substr(0, 200);
}

// The renderer's blocks over a batch sorted by area tag and file name: each area's
// lines once, a file queued twice in one area once, the same name in two areas twice.
TEST_F(Reports, GoldenBlocks) {
  struct Row {
    const char* what;
    const char* text;
    const char* body;
  } rows[] = {
      {"AREABEGIN with an inner FILEBEGIN", "@AREABEGIN\nArea @FILEECHO\n@FILEBEGIN\n  @FILENAME\n@END\n--\n@END\nend\n",
       "Area A\n  README.TXT\n  X.ZIP\n--\nArea B\n  README.TXT\n  Y.ZIP\n--\nend\n"},
      {"FILEBEGIN alone", "@FILEBEGIN\n@FILEECHO/@FILENAME\n@END\n", "A/README.TXT\nA/X.ZIP\nB/README.TXT\nB/Y.ZIP\n"},
      {"an area block without a file block", "@AREABEGIN\n@FILEECHO\n@END\n", "A\nB\n"},
      {"a block of another kind is empty", "a\n@GROUPBEGIN\ng\n@END\nb\n", "a\nb\n"},
  };
  for (const auto& r : rows) {
    Define({Definition()});
    Write({"R.apl", r.text});
    Queue("B", "Y.ZIP");
    Queue("A", "X.ZIP");
    Queue("B", "README.TXT");
    Queue("A", "README.TXT");
    Queue("A", "X.ZIP");
    Queue("OTHER", "NOT.ZIP", 2);  // a group the definition does not cover
    Fake() = Posted{};
    CreateNewFileReports();
    ASSERT_EQ(Fake().bodies.size(), 1u) << r.what;
    EXPECT_EQ(Fake().bodies[0], r.body) << r.what;
  }
}

// A packet output without an echo tag is not written; the further destinations are,
// as netmail.
TEST_F(Reports, PacketOutputWithoutTagGoesToDestinationsOnly) {
  GroupMgrRec d = Definition();
  d.ReportBaseType = Pkt;
  d.ReportLinks.Entries[0].Address = {2, 280, 5, 0};
  d.ReportLinks.Entries[1].Address = {2, 280, 6, 0};
  Define({d});
  Write({"R.apl", "@MSGTOAKA\n"});
  Queue("A", "X.ZIP");
  CreateNewFileReports();
  EXPECT_EQ(Fake().kinds, (std::vector<std::string>{kNetmail, kNetmail}));
  EXPECT_EQ(Fake().bodies, (std::vector<std::string>{"2:280/5\n", "2:280/6\n"}));
  EXPECT_TRUE(Logged("New file report, Netmail folder to 2:280/5 ("));
}

// Only posted reports take the files off the list; a file queued while the Announce
// runs is in the next one.
TEST_F(Reports, TheListLosesNothing) {
  Define({Definition()});
  Write({"R.apl", "@FILEBEGIN\n@FILENAME\n@END\n"});
  Queue("A", "X.ZIP");
  Fake().fail = true;
  CreateNewFileReports();
  EXPECT_TRUE(Logged("Unable to write new file report, JAM base : /bases/files"));
  EXPECT_TRUE(Logged("New file reports incomplete: 1 queued files kept"));
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"X.ZIP"});

  Fake() = Posted{};
  Fake().during = [] {
    Fake().during = nullptr;
    Queue("A", "LATE.ZIP");
  };
  CreateNewFileReports();
  EXPECT_EQ(Fake().bodies, std::vector<std::string>{"X.ZIP\n"});
  EXPECT_EQ(QueuedNames(), std::vector<std::string>{"LATE.ZIP"});
  Fake() = Posted{};
  CreateNewFileReports();
  EXPECT_EQ(Fake().bodies, std::vector<std::string>{"LATE.ZIP\n"});
  EXPECT_TRUE(QueuedNames().empty());
}

// The files are kept short (their records without the unused end of the long
// description); each comes back into the work record as the list holds it, a short
// description after a long one without the long one's end.
TEST_F(Reports, TheWorkRecordIsTheFileAsQueued) {
  Define({Definition()});
  const std::string descs[] = {std::string(1500, 'L'), "short\rtwo", "", std::string(2000, 'F'), "x"};
  for (std::size_t i = 0; i < std::size(descs); ++i) {
    ToBeRepRec r{};
    r.FileName = "F" + IntToStr(static_cast<std::int32_t>(i)) + ".ZIP";
    r.AreaTag = "AREA";
    r.AreaDesc = "Some files";
    r.Replaces = "OLD.ZIP";
    r.Group = 1;
    r.FileSize = static_cast<std::int32_t>(1000 + i);
    r.FileCrc = 0xDEADBEEF;
    r.DownloadTime = 1.5;
    std::memcpy(r.LongDesc.chars, descs[i].data(), descs[i].size());
    ASSERT_TRUE(AddToBeReported(r));
  }
  LoadToBeRepIndex();
  OpenReportFile();
  ReadReport(1);
  LoadReportFiles();
  CloseReportFile();
  ASSERT_EQ(ReportState.files.size(), std::size(descs));
  ASSERT_TRUE(OpenToBeRep());
  auto work = std::make_unique<ToBeRepRec>();
  std::memset(static_cast<void*>(work.get()), 0xAA, sizeof(ToBeRepRec));  // what an earlier file left
  work->DownloadTime = 7.25;
  TemplateWorkRec = work.get();
  for (std::size_t i = 0; i < std::size(descs); ++i) {
    ToBeRepRec queued{};
    ASSERT_TRUE(ReadToBeRepEntry(ToBeRep().entries[i].Position, queued));
    queued.DownloadTime = 7.25;  // the work record keeps its own
    CopyEntryToWork(ReportState.files[i]);
    EXPECT_EQ(std::memcmp(work.get(), &queued, sizeof(ToBeRepRec)), 0) << "file " << i;
    EXPECT_EQ(std::string(work->LongDesc.chars), descs[i]) << "file " << i;
  }
  TemplateWorkRec = nullptr;
  CloseToBeRep();
  FreeToBeRepIndex();
}

TEST_F(Reports, NoMessageOutputAndNoFiles) {
  GroupMgrRec other = Definition();
  other.ReportGroups = GroupArray{};
  other.ReportGroups.include(7);
  other.ReportTemplate = "O";
  Define({Definition(), other});
  Write({"R.apl", "@NOMSGOUTPUT\nx\n"});
  Write({"O.apl", "never\n"});
  Queue("A", "X.ZIP");
  CreateNewFileReports();
  EXPECT_TRUE(Fake().bodies.empty());
  EXPECT_TRUE(Logged("New file report, <no message output>"));
  EXPECT_TRUE(QueuedNames().empty());
}

}  // namespace
}  // namespace tvx
