/*
 * Checks the walkers against real data files in a temporary directory, comparing raw bytes as well
 * as the returned counts. Fixtures writes a small set of files with known links, a test runs a
 * walk or UpdateNodeInSetup, and Links cuts the stored connection list out of a record. The last
 * test feeds keys to the dialogs and looks at the screens they produced.
 */
#include "setup/nodewalkers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/containers.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "setup/nodestate.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// They differ only in the node number, so in a sorted list kOld comes before kNew and kNew before
// kOther.
const netaddress kOld{2, 280, 1, 0}, kNew{2, 280, 2, 0}, kOther{2, 280, 7, 0};

// Stands in for the one-second wait, so the tries on a held file run through without delay.
void NoWait(std::int16_t) {}

// The 9 bytes of a connection entry.
Bytes Entry(const netaddress& a, std::uint8_t status) {
  // Four 16-bit numbers, low byte first, then the status: 2:280/1 with status 1 is 2 0, 24 1, 1 0,
  // 0 0, 1, as 280 is 256 + 24.
  return {static_cast<std::uint8_t>(a.zone), static_cast<std::uint8_t>(a.zone >> 8),
          static_cast<std::uint8_t>(a.net),  static_cast<std::uint8_t>(a.net >> 8),
          static_cast<std::uint8_t>(a.node), static_cast<std::uint8_t>(a.node >> 8),
          static_cast<std::uint8_t>(a.point), static_cast<std::uint8_t>(a.point >> 8), status};
}

class NodeWalkersTest : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    SetRetryWait(&NoWait);
  }
  template <typename R>
  static R Linked(R r, ExportArray R::*links, std::vector<std::pair<netaddress, std::uint8_t>> nodes) {
    for (const auto& [a, s] : nodes) (void)ExportAdd(r.*links, a, s);
    return r;
  }
  // FAREAS: A (old, other), B (other), C (old, new); MGICFILE: kind 1 with old, kind 0
  // with old; REPORTS: one with old; grpfile.tvx (lower case): one with old.
  void Fixtures(bool withMAreas) {
    // Starts from an empty directory, because a test may call this more than once.
    for (const auto& e : std::filesystem::directory_iterator(dir.dir())) std::filesystem::remove(e.path());
    WriteData<TFAreasFile>({Linked(testing::FAreaRec("AFILES", 1), &FileMGRrec::Links, {{kOld, 1}, {kOther, 3}}),
                            Linked(testing::FAreaRec("BFILES", 1), &FileMGRrec::Links, {{kOther, 3}}),
                            Linked(testing::FAreaRec("CFILES", 1), &FileMGRrec::Links, {{kOld, 1}, {kNew, 2}})});
    WriteData<TMagicFile>({Linked(testing::MagicRec("A*.ZIP", 1), &MagicFileMgrRec::MagicLinks, {{kOld, 1}}),
                           Linked(testing::MagicRec("B*.ZIP", 0), &MagicFileMgrRec::MagicLinks, {{kOld, 1}})});
    WriteData<TReportFile>({Linked(testing::ReportRec(1, false), &GroupMgrRec::ReportLinks, {{kOld, 1}})});
    GrpFileMgrRec g = testing::GroupRec(1, "A*");
    (void)ExportAdd(g.Template.Links, kOld, 1);
    WriteData<TGroupFile>({g});
    // Both halves of the pair are renamed, so the walk has to find the file by its lower-case
    // name.
    std::filesystem::rename(dir.file("GRPFILE.TVX"), dir.file("grpfile.tvx"));
    std::filesystem::rename(dir.file("GRPFILE.IDX"), dir.file("grpfile.idx"));
    if (withMAreas)
      WriteData<TMAreasFile>({Linked(testing::MAreaRec("ECHO", 1), &EchoMGRrec::Links, {{kOld, 1}})});
  }
  Bytes Data(const std::string& name) const { return testing::ReadAll(dir.file(name)); }
  // The connection list bytes of record n of a file.
  Bytes Links(const std::string& name, std::size_t recSize, std::size_t offset, std::size_t n, std::size_t entries) const {
    const Bytes b = Data(name);
    // Record n starts at n * recSize and its list lies offset bytes further on, with 9 bytes per
    // entry.
    const std::size_t at = n * recSize + offset;
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 9 * entries));
  }
};

TEST_F(NodeWalkersTest, RemoveAtBothRecordSizes) {
  // The record size follows the limit on links: 244 + 90 = 334 bytes for 10 and 244 + 2295 = 2539
  // for 255.
  for (const std::uint8_t max : {std::uint8_t{10}, std::uint8_t{255}}) {
    cfg->MaxExports = max;
    // Must run before Fixtures, so that the files are written with the record size of this round.
    SetDerivedValues(*cfg);
    Fixtures(true);
    const std::size_t size = 244 + 9u * max;
    ASSERT_EQ(Data("FAREAS.TVX").size(), 3 * size);
    const Bytes magicKind0 = Links("MGICFILE.TVX", 2556, 261, 1, 2);
    const NodeWalkCount c = WalkNodeInSetup(NodeWalkMode::Remove, kOld, kOld);
    EXPECT_EQ(c.changed, 6u) << int{max};  // 2 echoes, 1 magic, 1 report, 1 group, 1 mail echo
    EXPECT_TRUE(c.notUpdated.empty());
    // Removing the first of two entries moves the other up, and the slot it leaves is filled with
    // zeros.
    Bytes want = Entry(kOther, 3);
    want.resize(18, 0);
    EXPECT_EQ(Links("FAREAS.TVX", size, 244, 0, 2), want);
    EXPECT_EQ(Links("MGICFILE.TVX", 2556, 261, 1, 2), magicKind0);  // first byte 0: untouched
    EXPECT_EQ(Links("grpfile.tvx", 2565, 244, 0, 1), Bytes(9, 0));
    // The same size as before shows that records were rewritten in place, not appended.
    EXPECT_EQ(Data("FAREAS.TVX").size(), 3 * size);
  }
}

TEST_F(NodeWalkersTest, ReplaceKeepsOneEntryAndSkipsAMissingFile) {
  Fixtures(false);
  const NodeWalkCount c = WalkNodeInSetup(NodeWalkMode::Replace, kNew, kOld);
  // The six records of the removal test less the one in MAREAS, which is missing here and not
  // reported.
  EXPECT_EQ(c.changed, 5u);
  EXPECT_TRUE(c.notUpdated.empty());
  // Ten links per record, 334 bytes in all.
  const std::size_t size = 244 + 90;
  // AFILES: 2:280/2 takes 2:280/1's status and the list is sorted again.
  Bytes a = Entry(kNew, 1);
  const Bytes other = Entry(kOther, 3);
  a.insert(a.end(), other.begin(), other.end());
  EXPECT_EQ(Links("FAREAS.TVX", size, 244, 0, 2), a);
  // CFILES listed both: one entry is left.
  Bytes cfiles = Entry(kNew, 2);
  cfiles.resize(18, 0);
  EXPECT_EQ(Links("FAREAS.TVX", size, 244, 2, 2), cfiles);
  // Looking for a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("MAREAS.TVX")));
}

TEST_F(NodeWalkersTest, AFileHeldElsewhereIsNamedAndLeftAlone) {
  Fixtures(true);
  const Bytes reports = Data("REPORTS.TVX");
  NodeWalkCount c;
  // A child process holds the REPORTS pair for the whole walk, so each try to open it fails.
  ASSERT_TRUE(testing::WhileHeldByChild([&] { return testing::HoldPair<TReportFile>(dir.dir()); },
                                        [&] { c = WalkNodeInSetup(NodeWalkMode::Remove, kOld, kOld); }));
  // The walk carries on past the held file: six records less the one report.
  EXPECT_EQ(c.changed, 5u);
  ASSERT_EQ(c.notUpdated.size(), 1u);
  EXPECT_EQ(c.notUpdated[0], dir.file("REPORTS.TVX"));
  EXPECT_EQ(Data("REPORTS.TVX"), reports);
}

TEST_F(NodeWalkersTest, QuestionsAndCounts) {
  Fixtures(true);
  NodeMGRrec node = testing::NodeRec(2, 280, 1);
  // Delete mode, No: nothing changes.
  const Bytes before = Data("FAREAS.TVX");
  // No ends the procedure, so one key is enough and no count box follows.
  Keys("N");
  EXPECT_TRUE(UpdateNodeInSetup(RecordBytes(node).data()));
  EXPECT_TRUE(Showed("Delete node in rest of setup?"));
  EXPECT_EQ(Data("FAREAS.TVX"), before);
  // Replace mode asks only for a changed, known old address.
  NodeMgr.DeleteMode = false;
  // Zone 0 means no known old address; the second call below has a known one equal to the current
  // address. Neither may draw anything.
  NodeMgr.OldAddress = netaddress{};
  con->Screens.clear();
  EXPECT_TRUE(UpdateNodeInSetup(RecordBytes(node).data()));
  NodeMgr.OldAddress = kOld;
  EXPECT_TRUE(UpdateNodeInSetup(RecordBytes(node).data()));
  EXPECT_TRUE(con->Screens.empty());
  node.Address = kNew;
  // Y answers the question and Enter closes the box with the count.
  Keys("Y\r");
  EXPECT_TRUE(UpdateNodeInSetup(RecordBytes(node).data()));
  EXPECT_TRUE(Showed("Replaced node in 6 place(s)"));
  // Delete mode, Yes.
  NodeMgr.DeleteMode = true;
  // The files now list kNew, which node carries since the replacement, so the removal finds the
  // same six records.
  Keys("Y\r");
  EXPECT_TRUE(UpdateNodeInSetup(RecordBytes(node).data()));
  EXPECT_TRUE(Showed("Removed node in 6 place(s)"));
  // Keys left over would mean that an expected box did not appear.
  EXPECT_EQ(con->KeysLeft(), 0u);
}

}  // namespace
}  // namespace tvx
