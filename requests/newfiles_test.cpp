#include "requests/newfiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/btree.h"
#include "common/exitproc.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "requests/toberep.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;

std::string& Console() {
  static std::string text;
  return text;
}

// A setup directory with one BBS area list (group 5) holding area 3, whose
// directory is area/, and its FILES.TVX.
class NewFileScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCfg_ = Cfg;
    savedDir_ = SetupDir;
    cfg_ = std::make_unique<TORVEXcfg>();
    Cfg = cfg_.get();
    SetupDir = dir.dir();
    NewFileScanList.Reset();
    FileAreaList.Reset();
    ResetToBeRep();
    RunCounters = RunCountersRec{};
    Console().clear();
    SetLogConsole({[](std::string_view t) { Console() += t; }, [] { return true; }, [](std::uint8_t) {}, [] {}});
    savedEcho_ = LogEcho;
    LogEcho = false;
    area = dir.dir() + "area/";
    std::filesystem::create_directory(area);
    NewFileMgrRec list{};
    list.Name = "Uploads";
    list.Group = 5;
    list.Areas.include(3);
    TBBSAreasFile lists;
    ASSERT_TRUE(lists.CreateNew(dir.dir()));
    ASSERT_TRUE(lists.Add(list));
    (void)lists.Close();
    FileAreaHeader header{};
    header.HighestArea = 3;
    FileAreaRecord rec{};
    rec.Path = area;
    rec.Name = "UPLOADS";
    rec.Number = 3;
    std::vector<std::uint8_t> bytes;
    for (auto b : RecordBytes(header)) bytes.push_back(b);
    for (auto b : RecordBytes(rec)) bytes.push_back(b);
    WriteAll(dir.file("FILEAREA.TVX"), bytes);
    tvDataBase known;
    known.Init();
    ASSERT_TRUE(known.Open(area + "FILES.TVX"));
    known.Close();
  }
  void TearDown() override {
    LogEcho = savedEcho_;
    ResetLogConsole();
    ResetToBeRep();
    NewFileScanList.Reset();
    FileAreaList.Reset();
    SetupDir = savedDir_;
    Cfg = savedCfg_;
  }
  // The queued files as "name|description".
  static std::vector<std::string> Queued() {
    std::vector<std::string> out;
    LoadToBeRepIndex();
    if (OpenToBeRep()) {
      ToBeRepRec r{};
      for (const auto& e : ToBeRep().entries)
        if (ReadToBeRepEntry(e.Position, r))
          out.push_back(r.FileName.str() + "|" + r.LongDesc.chars + "|" + r.AreaTag.str() + "|" + IntToStr(r.Group));
      CloseToBeRep();
    }
    FreeToBeRepIndex();
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir dir;
  std::string area;

 private:
  std::unique_ptr<TORVEXcfg> cfg_;
  TORVEXcfg* savedCfg_ = nullptr;
  std::string savedDir_;
  bool savedEcho_ = false;
};

// New files with their descriptions (cleaned, matched without regard to case, a
// name listed twice once), without one "Description not available"; the listing
// itself is no new file; a second run queues nothing.
TEST_F(NewFileScanTest, QueuesNewFilesOnce) {
  WriteAll(area + "FILES.BBS", std::string("A.ZIP  [03] Good file\r\nB.ZIP  Capitals listing\r\nA.ZIP  again\r\n"));
  WriteAll(area + "A.ZIP", std::string("a"));
  WriteAll(area + "b.zip", std::string("bb"));
  WriteAll(area + "Long Name With Blanks.tar.gz", std::string("c"));
  std::filesystem::create_directory(area + "SUBDIR");
  ScanFileAreas();
  EXPECT_EQ(Queued(), (std::vector<std::string>{"A.ZIP|Good file|UPLOADS|5", "Long Name With Blanks.tar.gz|Description not available|UPLOADS|5",
                                                "b.zip|Capitals listing|UPLOADS|5"}));
  EXPECT_EQ(RunCounters.RunNewFiles, 3);
  ScanFileAreas();
  EXPECT_EQ(Queued().size(), 3u);
  EXPECT_EQ(RunCounters.RunNewFiles, 3);
  const std::string prefix = "Scanning file areas  ";
  EXPECT_EQ(Console().substr(0, 20 + 1 + prefix.size() + 9), "Scanning file areas \r" + prefix + "(UPLOADS)");
  EXPECT_NE(Console().find("\r" + prefix + "         \r" + prefix + "\n"), std::string::npos) << Console();
}

// At most 1,024 new files a directory and run: the rest come next run.
TEST_F(NewFileScanTest, ThousandFiveHundredFilesOverTwoRuns) {
  WriteAll(area + "FILES.BBS", std::string());
  for (int i = 0; i < 1500; ++i) WriteAll(area + "F" + IntToStr(10000 + i) + ".ZIP", std::string("x"));
  ScanFileAreas();
  EXPECT_EQ(Queued().size(), 1024u);
  ScanFileAreas();
  EXPECT_EQ(Queued().size(), 1500u);
  ScanFileAreas();
  EXPECT_EQ(Queued().size(), 1500u);
}

// A file the queue could not take is found again; one an exclusion mask refuses is not.
TEST_F(NewFileScanTest, RefusedFilesAndTheQueue) {
  WriteAll(area + "FILES.BBS", std::string());
  WriteAll(area + "A.ZIP", std::string("a"));
  WriteAll(area + "SKIP.BAK", std::string("b"));
  Cfg->ReportExcludes[0] = "*.bak";
  std::filesystem::create_directory(dir.file("toberep.idx"));  // the queue does not open
  ScanFileAreas();
  std::filesystem::remove(dir.file("toberep.idx"));
  EXPECT_TRUE(Queued().empty());
  ScanFileAreas();
  EXPECT_EQ(Queued(), std::vector<std::string>{"A.ZIP|Description not available|UPLOADS|5"});
}

// Without FILES.TVX the maintenance utility is asked to build it; an area it does
// not build is skipped.
TEST_F(NewFileScanTest, BuildsTheKnownFilesFirst) {
  std::filesystem::remove(area + "FILES.TVX");
  WriteAll(area + "A.ZIP", std::string("a"));
  NewFileScanList.utilityDir = dir.dir();
  WriteAll(dir.file("TVXUTIL.exe"), "#!/bin/sh\necho \"$@\" > \"" + dir.file("args") + "\"\n");
  ASSERT_EQ(::chmod(dir.file("TVXUTIL.exe").c_str(), 0755), 0);
  ScanFileAreas();
  EXPECT_EQ(ReadText(dir.file("args")), "/SILENT BuildDataBase " + area + "\n");
  EXPECT_TRUE(Queued().empty());
  std::filesystem::remove(dir.file("TVXUTIL.exe"));
  EXPECT_FALSE(RunBuildDataBase(area));
}

// Without a description source nothing is queued, and nothing becomes known.
TEST_F(NewFileScanTest, AreaWithoutDescriptionSource) {
  WriteAll(area + "A.ZIP", std::string("a"));
  ScanFileAreas();
  EXPECT_TRUE(Queued().empty());
  WriteAll(area + "FILES.BBS", std::string());
  ScanFileAreas();
  EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(NewFileScanTest, NoAreaListsNoScan) {
  std::filesystem::remove(dir.file("BBSAREAS.TVX"));
  std::filesystem::remove(dir.file("BBSAREAS.IDX"));
  WriteAll(area + "A.ZIP", std::string("a"));
  ScanFileAreas();
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Console(), "");
}

}  // namespace
}  // namespace tvx
