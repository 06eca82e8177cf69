/*
 * Runs the area cache against real file pairs in a temporary directory. The fixture points
 * SetupDir and Cfg at its own directory and configuration and resets both global caches, so no
 * state passes from one test to the next. Tests first write a pair with the helper functions, then
 * drive it through the cache and check the current record, position and count. Cases that must end
 * the run are carried out in a child process and judged by its exit code.
 */
#include "config/areacache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

#include "common/logger.h"
#include "common/platform.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using testing::TempDir;

// A setup directory, the configuration and both area caches reset.
class AreaCacheTest : public ::testing::Test {
 protected:
  // Reset clears Wait along with the rest, so the empty wait is set after it; with it, tries on a
  // held pair follow each other without a pause.
  void SetUp() override {
    savedDir_ = SetupDir;
    savedCfg_ = Cfg;
    SetupDir = dir_.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    Cfg = cfg_.get();
    FAreaCache.Reset();
    MAreaCache.Reset();
    FAreaCache.Wait = MAreaCache.Wait = [] {};
  }
  // The caches close their files while the directory still exists, and Cfg is put back because
  // cfg_ is freed with the fixture.
  void TearDown() override {
    FAreaCache.Reset();
    MAreaCache.Reset();
    SetupDir = savedDir_;
    Cfg = savedCfg_;
  }
  // f is gone when the helper returns, so the cache then opens a pair that nobody holds.
  void WriteFAreas(std::initializer_list<FileMGRrec> areas) {
    TFAreasFile f;
    ASSERT_TRUE(f.CreateNew(dir_.dir()));
    for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
  }
  void WriteMAreas(std::initializer_list<EchoMGRrec> areas) {
    TMAreasFile f;
    ASSERT_TRUE(f.CreateNew(dir_.dir()));
    for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
  }
  // The exit code of body run in a child.
  static int InChild(const std::function<void()>& body) {
    // A fatal open ends its process, so body gets one of its own. The result is 0 when body
    // returns, its code when it exits, and -1 when the fork or wait fails or a signal ended the
    // child. Leaving by _exit keeps the child from running the exit handlers it inherited.
    pid_t pid = ::fork();
    if (pid == 0) {
      LogEcho = false;
      body();
      ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;

 private:
  std::string savedDir_;
  TORVEXcfg* savedCfg_ = nullptr;
};

TEST_F(AreaCacheTest, OpenTakesTheFirstEntryWithoutReadingAndAllocatesTheTicBuffer) {
  // ALPHA is added second but sorts first, so it is the entry at position 0. CurFArea stays blank
  // because the open reads no record.
  WriteFAreas({testing::FAreaRec("BETA", 'B'), testing::FAreaRec("ALPHA", 'A')});
  OpenFAreasFile();
  EXPECT_TRUE(FAreasOpen);
  EXPECT_EQ(FAreaCount, 2);
  EXPECT_EQ(FAreaEntry.Tag.view(), "ALPHA");
  EXPECT_EQ(CurFArea.Tag.view(), "");
  ASSERT_TRUE(CurTic);
  EXPECT_TRUE(CurTic->FileName.empty());
  EXPECT_EQ(CurTic->SeenByCount, 0);
  CloseFAreasFile();
  EXPECT_FALSE(FAreasOpen);
  EXPECT_EQ(FAreaCount, 0);
  EXPECT_FALSE(CurTic);
}

TEST_F(AreaCacheTest, WalksByGroup) {
  WriteFAreas({testing::FAreaRec("A1", 'A'), testing::FAreaRec("B1", 'B'), testing::FAreaRec("A2", 'A'),
               testing::FAreaRec("C1", 'C')});
  OpenFAreasFile();
  // Every area in order.
  std::string seen;
  for (bool more = FindFArea(SearchType::First, -1); more; more = FindFArea(SearchType::Next, -1))
    seen += CurFArea.Tag.str() + " ";
  // The order is that of the tags, not of the adds: A2 was added after B1.
  EXPECT_EQ(seen, "A1 A2 B1 C1 ");
  // Next on the last area: false, the last area stays current.
  EXPECT_FALSE(FindFArea(SearchType::Next, -1));
  EXPECT_EQ(CurFArea.Tag.view(), "C1");
  EXPECT_TRUE(FAreaWalkDone);
  // One group.
  ASSERT_TRUE(FindFArea(SearchType::First, 'A'));
  EXPECT_EQ(CurFArea.Tag.view(), "A1");
  ASSERT_TRUE(FindFArea(SearchType::Next, 'A'));
  EXPECT_EQ(CurFArea.Tag.view(), "A2");
  // From position 1 the scan peeks at B1 and C1, finds no A and selects nothing, so the record and
  // the position stay on A2.
  EXPECT_FALSE(FindFArea(SearchType::Next, 'A'));
  EXPECT_EQ(CurFArea.Tag.view(), "A2");
  EXPECT_EQ(CurFAreaPos, 1);
  // No area of the group: nothing changes.
  EXPECT_FALSE(FindFArea(SearchType::First, 'Z'));
  EXPECT_EQ(CurFArea.Tag.view(), "A2");
  // Last does not look at its group: A is asked for, yet the final area, C1 of group C, becomes
  // current.
  ASSERT_TRUE(FindFArea(SearchType::Last, 'A'));
  EXPECT_EQ(CurFArea.Tag.view(), "C1");
}

TEST_F(AreaCacheTest, GroupOfNeverPeekedOrNewAreasIsFound) {
  WriteFAreas({testing::FAreaRec("A1", 'A'), testing::FAreaRec("B1", 'B'), testing::FAreaRec("Z9", 'Q')});
  OpenFAreasFile();
  // The tag is given in small letters and still finds B1.
  ASSERT_TRUE(FindFAreaByTag("b1"));
  EXPECT_EQ(CurFArea.Tag.view(), "B1");
  EXPECT_TRUE(FindFArea(SearchType::Next, -1));
  EXPECT_FALSE(FindFArea(SearchType::Next, -1));
  // Q was only ever met past the tag lookup's place.
  ASSERT_TRUE(FindFArea(SearchType::First, 'Q'));
  EXPECT_EQ(CurFArea.Tag.view(), "Z9");
  // N is missing from the set of groups, so the walk is refused; AddFArea puts the group in, and
  // the same walk then succeeds.
  EXPECT_FALSE(FindFArea(SearchType::First, 'N'));
  ASSERT_TRUE(AddFArea(testing::FAreaRec("NEW", 'N')));
  ASSERT_TRUE(FindFArea(SearchType::First, 'N'));
  EXPECT_EQ(CurFArea.Tag.view(), "NEW");
}

TEST_F(AreaCacheTest, MailWalksFollowTheConfiguredOrder) {
  struct Case {
    bool byGroup;
    const char* all;
    const char* groupB;
  };
  // By tag alone the two groups mix. With the group first, BETA and DELTA of group A come before
  // ALPHA and GAMMA of group B. A walk of group B gives the same two areas either way.
  for (const Case& c : {Case{false, "ALPHA BETA DELTA GAMMA ", "ALPHA GAMMA "},
                        Case{true, "BETA DELTA ALPHA GAMMA ", "ALPHA GAMMA "}}) {
    SCOPED_TRACE(c.byGroup);
    // Reset also drops the empty wait from SetUp, so it is set again.
    MAreaCache.Reset();
    MAreaCache.Wait = [] {};
    // Set before the open, because OpenMAreasFile copies the flag into the file object once.
    Cfg->MAreasByGroup = c.byGroup;
    {
      TMAreasFile f;
      // The writer takes the same order as the cache will, so both agree on where an entry
      // belongs.
      f.GroupFirst = c.byGroup;
      ASSERT_TRUE(f.CreateNew(dir_.dir()));
      for (auto [tag, group] : {std::pair{"GAMMA", 'B'}, {"BETA", 'A'}, {"ALPHA", 'B'}, {"DELTA", 'A'}})
        ASSERT_TRUE(f.Add(testing::MAreaRec(tag, static_cast<std::uint8_t>(group))));
    }
    OpenMAreasFile();
    std::string all, groupB;
    for (bool more = FindMArea(SearchType::First, -1); more; more = FindMArea(SearchType::Next, -1))
      all += CurMArea.Tag.str() + " ";
    for (bool more = FindMArea(SearchType::First, 'B'); more; more = FindMArea(SearchType::Next, 'B'))
      groupB += CurMArea.Tag.str() + " ";
    EXPECT_EQ(all, c.all);
    EXPECT_EQ(groupB, c.groupB);
    EXPECT_FALSE(FindMArea(SearchType::First, 'C'));
    ASSERT_TRUE(FindMAreaByTag("delta"));
    EXPECT_EQ(CurMArea.Group, 'A');
    CloseMAreasFile();
  }
}

TEST_F(AreaCacheTest, AreaLinksAreHeldToMaxExports) {
  for (std::uint8_t max : {std::uint8_t{100}, std::uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(max));
    FAreaCache.Reset();
    FAreaCache.Wait = [] {};
    cfg_->MaxExports = max;
    // Comes after the change of MaxExports and before the pair is created, so the configuration
    // and the new file go by the same limit.
    SetDerivedValues(*cfg_);
    WriteFAreas({});
    OpenFAreasFile();
    FileMGRrec area = testing::FAreaRec("LINKED");
    // Fills the record with 100 different links, n being the third part of the address; this is
    // exactly the lower limit.
    for (std::uint16_t n = 1; n <= 100; ++n) ASSERT_TRUE(ExportAdd(area.Links, netaddress{2, 280, n, 0}, 3, max));
    ASSERT_TRUE(AddFArea(area));
    // The 101st link fits only where the record holds 255.
    EXPECT_EQ(ExportAdd(CurFArea.Links, netaddress{2, 281, 1, 0}, 3, Cfg->MaxExports), max == 255);
    ASSERT_TRUE(SaveFArea());
    CloseFAreasFile();
    // One record is stored under both limits, yet the sizes differ by 1395 bytes: 155 more link
    // places of 9 bytes each.
    EXPECT_EQ(testing::ReadAll(dir_.file("FAREAS.TVX")).size(), max == 255 ? 2539u : 1144u);
    // Opened again so that the count comes from the file and not from the record still in memory.
    OpenFAreasFile();
    ASSERT_TRUE(FindFAreaByTag("LINKED"));
    EXPECT_EQ(ExportCount(CurFArea.Links, 0), max == 255 ? 101 : 100);
    CloseFAreasFile();
  }
}

TEST_F(AreaCacheTest, FileAndMailWalksKeepTheirOwnGroups) {
  WriteFAreas({testing::FAreaRec("F1", 'A')});
  WriteMAreas({testing::MAreaRec("M1", 'M'), testing::MAreaRec("M2", 'M'), testing::MAreaRec("M3", 'A')});
  OpenFAreasFile();
  // The open leaves position 0 with a count of 1, so Next fails at once and the file walk is at
  // its end before the mail walk begins.
  while (FindFArea(SearchType::Next, -1)) {
  }
  EXPECT_FALSE(FindFArea(SearchType::First, 'M'));
  // No open comes before this; FindMArea opens the mail file itself.
  ASSERT_TRUE(FindMArea(SearchType::First, 'M'));
  EXPECT_EQ(CurMArea.Tag.view(), "M1");
  ASSERT_TRUE(FindMArea(SearchType::Last, -1));
  EXPECT_EQ(CurMArea.Tag.view(), "M3");
  EXPECT_EQ(MAreaCount, 3);
}

TEST_F(AreaCacheTest, AddOfADuplicateTagSavesTheNewAreaOnly) {
  auto old = testing::FAreaRec("DUP", 'A');
  old.Description = "old";
  WriteFAreas({old, testing::FAreaRec("ZZZ", 'A')});
  OpenFAreasFile();
  auto added = testing::FAreaRec("DUP", 'B');
  // Two areas now share the tag DUP, and the current position must be that of the added one for
  // the save to reach it.
  ASSERT_TRUE(AddFArea(added));
  EXPECT_EQ(FAreaCount, 3);
  CurFArea.Description = "new";
  ASSERT_TRUE(SaveFArea());
  CloseFAreasFile();
  // A fresh file object reads the pair, so the check sees what was stored and not what the cache
  // holds. The texts are searched for because the order of the two DUP entries is left open.
  TFAreasFile f;
  ASSERT_TRUE(f.Open(dir_.dir()));
  std::string descriptions;
  for (std::uint16_t i = 0; i < f.Count(); ++i) {
    FileMGRrec r;
    ASSERT_TRUE(f.Read(i, r));
    descriptions += r.Tag.str() + "=" + r.Description.str() + " ";
  }
  EXPECT_NE(descriptions.find("DUP=old"), std::string::npos) << descriptions;
  EXPECT_NE(descriptions.find("DUP=new"), std::string::npos) << descriptions;
}

TEST_F(AreaCacheTest, DeleteOfTheLastAndOfTheOnlyArea) {
  WriteFAreas({testing::FAreaRec("A", 'A'), testing::FAreaRec("B", 'A'), testing::FAreaRec("C", 'A')});
  OpenFAreasFile();
  // C is at position 2; after the delete the count is 2, so the position is drawn back to 1 and B
  // is read.
  ASSERT_TRUE(FindFArea(SearchType::Last, -1));
  ASSERT_TRUE(DeleteFArea());
  EXPECT_EQ(FAreaCount, 2);
  EXPECT_EQ(CurFAreaPos, 1);
  EXPECT_EQ(CurFArea.Tag.view(), "B");
  CloseFAreasFile();

  WriteFAreas({testing::FAreaRec("ONLY", 'A')});
  OpenFAreasFile();
  ASSERT_TRUE(SelectFArea(0));
  ASSERT_TRUE(DeleteFArea());
  EXPECT_EQ(FAreaCount, 0);
  // With a count of 0 Select fails its range check, and Walk returns before Last would turn Count
  // - 1 into 65535.
  EXPECT_FALSE(SelectFArea(0));
  EXPECT_FALSE(FindFArea(SearchType::First, -1));
  EXPECT_FALSE(FindFArea(SearchType::Last, -1));
}

TEST_F(AreaCacheTest, MailAreaPairIsCreatedOnlyWhenBothFilesAreMissing) {
  // False here means an empty file, not a failed open: the lookup found neither file, created the
  // pair and had no area to select.
  ASSERT_TRUE(FindMArea(SearchType::First, -1) == false);
  EXPECT_TRUE(MAreasOpen);
  EXPECT_TRUE(IsPlainFile(dir_.file("MAREAS.TVX")));
  EXPECT_TRUE(IsPlainFile(dir_.file("MAREAS.IDX")));
  MAreaCache.Reset();
  MAreaCache.Wait = [] {};

  // The data file alone, in lower case: the run ends and the file is kept.
  ASSERT_EQ(std::rename(dir_.file("MAREAS.TVX").c_str(), dir_.file("mareas.tvx").c_str()), 0);
  ASSERT_EQ(std::remove(dir_.file("MAREAS.IDX").c_str()), 0);
  testing::WriteAll(dir_.file("mareas.tvx"), std::string(2767, 'x'));
  // The lower-case data file has to count as present. Were it overlooked, both files would seem
  // missing and an empty pair would be made instead of the run ending.
  EXPECT_EQ(InChild([] { (void)FindMAreaByTag("X"); }), 254);
  EXPECT_EQ(testing::ReadText(dir_.file("mareas.tvx")), std::string(2767, 'x'));
  EXPECT_FALSE(IsPlainFile(dir_.file("MAREAS.IDX")));
}

TEST_F(AreaCacheTest, HeldOrMissingFileAreaPairEndsTheRun) {
  // The directory is still empty, so this is the missing pair; the later exits come from held
  // ones.
  EXPECT_EQ(InChild([] { OpenFAreasFile(); }), 254);
  WriteFAreas({testing::FAreaRec("A", 'A')});
  WriteMAreas({testing::MAreaRec("M", 'A')});
  TFAreasFile fHolder;
  TMAreasFile mHolder;
  // The parent keeps both pairs open while the children try to open them.
  ASSERT_TRUE(fHolder.Open(dir_.dir()));
  ASSERT_TRUE(mHolder.Open(dir_.dir()));
  EXPECT_EQ(InChild([] { OpenFAreasFile(); }), 254);
  // A held mail-area pair is never replaced by an empty one.
  EXPECT_EQ(InChild([] { OpenMAreasFile(); }), 254);
  (void)mHolder.Close();
  TMAreasFile check;
  ASSERT_TRUE(check.Open(dir_.dir()));
  // An empty pair put in its place would give 0.
  EXPECT_EQ(check.Count(), 1);
}

}  // namespace
}  // namespace tvx
