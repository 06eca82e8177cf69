/*
 * Tests the cached magic, hatch, report and group lists. The tests write record files into a
 * temporary directory that SetupDir points at, open the lists through the cache's free functions
 * and check what the searches return. Results come back partly through globals such as CurMagic,
 * CurHatch and CurReport, so a check has to follow the call that set them. The fixture resets the
 * shared ListCache around each test, so no list outlives the test that loaded it.
 */
#include "config/listcache.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/platform.h"
#include "config/datafiles_testing.h"

namespace tvx {
namespace {

using testing::TempDir;

class ListCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = SetupDir;
    SetupDir = dir_.dir();
    ListCache.Reset();
    // Whatever calls Wait returns at once, so a test never pauses there.
    ListCache.Wait = [] {};
  }
  void TearDown() override {
    ListCache.Reset();
    SetupDir = savedDir_;
  }
  // Creates the record file and adds the records in the order given, within one IndexBatch; an
  // empty vector leaves a file without records. A failed ASSERT_TRUE ends only this helper, and
  // the calling test runs on to its own checks.
  template <typename File, typename Rec>
  void Write(const std::vector<Rec>& records) {
    File f;
    ASSERT_TRUE(f.CreateNew(dir_.dir()));
    IndexBatch batch(f);
    for (const auto& r : records) ASSERT_TRUE(f.Add(r));
    ASSERT_TRUE(batch.End());
  }
  // The target area serves as a label by which a test tells the entries apart.
  static MagicFileMgrRec Magic(const char* mask, std::uint8_t kind, const char* area, const char* target = "") {
    auto r = testing::MagicRec(mask, kind);
    r.AreaTag = area;
    r.TargetArea = target;
    return r;
  }

  TempDir dir_;

 private:
  std::string savedDir_;
};

TEST_F(ListCacheTest, MagicForFileTakesEveryAreaEntriesAndFoldsTags) {
  // In index order (by mask, then kind): *.TXT 1, *.ZIP 2, *.ZIP 3, *.ZIP 4, *.ZIP 5.
  Write<TMagicFile>(std::vector<MagicFileMgrRec>{Magic("*.ZIP", 2, "OTHER", "a"), Magic("*.ZIP", 3, "*** ALL ***", "b"),
                                                 Magic("*.ZIP", 4, "", "c"), Magic("*.ZIP", 5, "mine", "d"),
                                                 Magic("*.TXT", 1, "MINE", "e")});
  OpenMagicFile();
  ASSERT_EQ(MagicCount, 5);
  std::string order;
  // The last argument 0 starts at the first entry and 1 goes on after the current one. Kind 2
  // belongs to OTHER and is passed over; kinds 3 (all areas), 4 (empty tag) and 5 ("mine" against
  // "MINE") fit, which gives "bcd".
  for (std::uint8_t kind = FindMagicForFile("FILE.ZIP", "MINE", 0); kind != 0;
       kind = FindMagicForFile("FILE.ZIP", "MINE", 1)) {
    order += CurMagic.TargetArea.str();
    // A nested search in between does not lose the place.
    std::uint16_t saved = SaveMagicPos();
    EXPECT_EQ(FindMagicForFile("NOTES.TXT", "mine", 0), 1);
    RestoreMagicPos();
    EXPECT_EQ(CurMagicPos, saved);
  }
  EXPECT_EQ(order, "bcd");
  // A matching mask of another area still becomes current.
  EXPECT_EQ(FindMagicForFile("FILE.ZIP", "ELSE", 0), 3);
  EXPECT_EQ(FindMagicForFile("FILE.ARJ", "MINE", 0), 0);
}

// With 300 entries neither the count nor a position fits in a byte. The zero-padded masks sort in
// loop order, so i = 299, the only one of kind 9, stands at position 300, counted from 1.
TEST_F(ListCacheTest, MagicOfKindAndLongLists) {
  std::vector<MagicFileMgrRec> many;
  for (int i = 0; i < 300; ++i) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "F%03d.*", i);
    many.push_back(Magic(mask, static_cast<std::uint8_t>(i == 299 ? 9 : 1), ""));
  }
  Write<TMagicFile>(many);
  OpenMagicFile();
  ASSERT_EQ(MagicCount, 300);
  EXPECT_EQ(FindMagicForFile("F299.ZIP", "X", 0), 9);
  EXPECT_EQ(CurMagicPos, 300);
  ByteSet nine{};
  nine.include(9);
  EXPECT_EQ(FindMagicOfKind(nine, 0), 9);
  // The only entry of kind 9 is the last one, so going on from it finds nothing.
  EXPECT_EQ(FindMagicOfKind(nine, 1), 0);
  // The empty set takes any kind: entry after entry.
  EXPECT_EQ(FindMagicOfKind(ByteSet{}, 0), 1);
  EXPECT_EQ(CurMagicPos, 1);
  EXPECT_EQ(FindMagicOfKind(ByteSet{}, 1), 1);
  EXPECT_EQ(CurMagicPos, 2);
  CloseMagicFile();
  EXPECT_EQ(MagicCount, 0);
}

TEST_F(ListCacheTest, MissingOrEmptyListsFindNothing) {
  OpenMagicFile();
  EXPECT_EQ(FindMagicForFile("A.ZIP", "X", 0), 0);
  LoadHatchFile();
  EXPECT_EQ(HatchCount, 0);
  // From here the hatch file exists but holds no records, which has to look the same as no file.
  Write<THatchFile>(std::vector<HatchMGRrec>{});
  LoadHatchFile();
  EXPECT_EQ(HatchCount, 0);
  EXPECT_FALSE(SelectHatch(1));
  OpenReportFile();
  EXPECT_FALSE(ReportFileOpen());
  EXPECT_EQ(ReportCount, 0);
}

TEST_F(ListCacheTest, HatchRecordsAreHeldInIndexOrder) {
  HatchMGRrec b{}, a{};
  b.HatchArea = "BETA";
  a.HatchArea = "ALPHA";
  a.HatchFiles = "*.ZIP";
  // Written as BETA, ALPHA; the index puts ALPHA first, so SelectHatch(1) must give the record
  // written second.
  Write<THatchFile>(std::vector<HatchMGRrec>{b, a});
  LoadHatchFile();
  ASSERT_EQ(HatchCount, 2);
  ASSERT_TRUE(SelectHatch(1));
  EXPECT_EQ(CurHatch.HatchArea.view(), "ALPHA");
  EXPECT_EQ(CurHatch.HatchFiles.view(), "*.ZIP");
  FreeHatchRecords();
  EXPECT_EQ(HatchCount, 0);
}

TEST_F(ListCacheTest, ReportsSkipInactiveOnesAndReadTheirOwnRecord) {
  auto first = testing::ReportRec(0x01, false);
  first.ReportTemplate = "FIRST";
  auto off = testing::ReportRec(0x02, true);
  auto third = testing::ReportRec(0x04, false);
  third.ReportTemplate = "THIRD";
  Write<TReportFile>(std::vector<GroupMgrRec>{first, off, third});
  OpenReportFile();
  // The inactive report is not counted, so number 2 means the third record in the file. Reading 2
  // before 1 shows that the order of reads does not matter.
  ASSERT_EQ(ReportCount, 2);
  ReadReport(2);
  EXPECT_EQ(CurReport.ReportTemplate.view(), "THIRD");
  ReadReport(1);
  EXPECT_EQ(CurReport.ReportTemplate.view(), "FIRST");
  CloseReportFile();
  EXPECT_FALSE(ReportFileOpen());
}

TEST_F(ListCacheTest, GroupsByIndexOrBySlot) {
  Write<TGroupFile>(std::vector<GrpFileMgrRec>{testing::GroupRec('B', "B*", 0, "Bees"),
                                               testing::GroupRec('A', "NET*", 2, "Nets"),
                                               testing::GroupRec('A', "*", 0, "Any")});
  OpenGroupFile(false);
  ASSERT_EQ(GroupTableCount, 3);
  EXPECT_EQ(ListCache.GroupTable[0].RecNo, 0);
  // Group A has two records, and here the first in index order, "Nets", gives the description.
  EXPECT_EQ(GroupDescription('A'), "Nets");
  EXPECT_EQ(GroupDescription('Z'), "");
  GrpFileMgrRec g{};
  ASSERT_TRUE(ReadGroupRecord('B', g));
  EXPECT_EQ(g.GroupDesc.view(), "Bees");
  EXPECT_FALSE(ReadGroupRecord('Z', g));
  CloseGroupFile();

  OpenGroupFile(true);
  ASSERT_EQ(GroupTableCount, 256);
  // By slot, a later record of the same group replaces the earlier one, so "Any" stays. Its RecNo
  // is 1, its place in index order counted from 0, although it was written third.
  EXPECT_EQ(ListCache.GroupTable['A'].GroupDesc.view(), "Any");
  EXPECT_EQ(ListCache.GroupTable['A'].RecNo, 1);
  // 65535 marks a slot without a record; Group still holds the slot's own letter.
  EXPECT_EQ(ListCache.GroupTable['Z'].RecNo, 65535);
  EXPECT_EQ(ListCache.GroupTable['Z'].Group, 'Z');

  FileMGRrec area{};
  area.Description = "kept when nothing fits";
  ASSERT_TRUE(FillFromGroupTemplate("NETFILES", area, 2));
  EXPECT_EQ(area.Tag.view(), "NETFILES");
  EXPECT_EQ(area.Group, 'A');
  EXPECT_EQ(area.Uplink, 2);
  CloseGroupFile();
  FileMGRrec untouched{};
  untouched.Description = "x";
  // With the group file closed there is no template to take, and the area must stay as it was.
  EXPECT_FALSE(FillFromGroupTemplate("NETFILES", untouched, 2));
  EXPECT_EQ(untouched.Description.view(), "x");
}

}  // namespace
}  // namespace tvx
