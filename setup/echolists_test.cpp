/*
 * Drives the three lists with queued keystrokes and checks what they leave in the returned tag,
 * the configuration or the database. A helper queues the keys, runs one list to its end and
 * expects the queue to be empty, so a list that closes too early fails too. The last test calls
 * HandleKey directly, because it has to change the file between building the list and pressing
 * Del.
 */
#include "setup/echolists.h"

#include <gtest/gtest.h>

#include <string>

#include "config/datafiles_testing.h"
#include "config/dbase.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;

class EchoListsTest : public testing::SetupScreenTest {
 protected:
  // BFILES is written first, yet TheAllLine finds AFILES right below the all line: the lines
  // follow the index, not the order of writing.
  void Echoes() {
    FileMGRrec a = testing::FAreaRec("AFILES", 3);
    a.Description = "All files";
    FileMGRrec b = testing::FAreaRec("BFILES", 1);
    b.Description = "B files, with a description longer than thirty";
    WriteData<TFAreasFile>({b, a});
  }
  // Takes tag by value and returns what the list made of it, so an unchanged tag comes back as
  // passed in.
  std::string Select(const std::string& keys, std::string tag, bool allowAll, bool acceptAll) {
    Keys(keys);
    SelectFileEcho list;
    list.Init(allowAll);
    list.Select(tag, acceptAll);
    list.Done();
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
    return tag;
  }
};

TEST_F(EchoListsTest, FileEchoLinesInBothLayouts) {
  EXPECT_EQ(FileEchoLine("AFILES", "All files", 3, false),
            "  AFILES" + std::string(24, ' ') + " All files" + std::string(21, ' ') + "     3");
  EXPECT_EQ(FileEchoLine("AFILES", "All files", 3, true),
            "  3     AFILES" + std::string(24, ' ') + " All files" + std::string(21, ' '));
  // Skipping 33 characters (two blanks, the 30-wide tag and a blank) leaves the description, cut
  // from 35 to 30, and the group.
  EXPECT_EQ(FileEchoLine("B", std::string(35, 'd'), 200, false).substr(33), std::string(30, 'd') + "   200");
}

TEST_F(EchoListsTest, SelectStartsOnTheTagInEitherLayout) {
  Echoes();
  for (const bool groupFirst : {false, true}) {
    cfg->MAreasByGroup = groupFirst;
    // Forgets the screens of the first layout, so Showed can't find its header in the second pass.
    con->Screens.clear();
    // Enter without a move returns the line the list started on, which proves that the start was
    // found by tag.
    EXPECT_EQ(Select(kEnterKey, "AFILES", true, true), "AFILES") << groupFirst;
    EXPECT_EQ(Select(kEnterKey, "BFILES", false, false), "BFILES") << groupFirst;
    EXPECT_EQ(Select(kEscKey, "BFILES", true, true), "BFILES") << groupFirst;
    EXPECT_TRUE(Showed(groupFirst ? "   Group Fileecho" : "   Fileecho" + std::string(23, ' ') + "Description"));
  }
}

TEST_F(EchoListsTest, TheAllLine) {
  Echoes();
  // Without accept all, Enter on the all line runs the list again.
  EXPECT_EQ(Select(Ext(key::kHome) + kEnterKey + Ext(key::kDown) + kEnterKey, "", true, false), "AFILES");
  // Home leaves the starting line of BFILES for the all line, which empties the tag when accepted.
  EXPECT_EQ(Select(Ext(key::kHome) + kEnterKey, "BFILES", true, true), "");
  // No file echoes: the all line alone names none and leaves the tag.
  std::remove(dir.file("FAREAS.IDX").c_str());
  std::remove(dir.file("FAREAS.TVX").c_str());
  // One Enter is enough: with a single line in the list, Select does not run it again.
  EXPECT_EQ(Select(kEnterKey, "BFILES", true, false), "BFILES");
  EXPECT_EQ(Select(kEnterKey, "BFILES", true, true), "");
}

class ExcludeTest : public testing::SetupScreenTest {
 protected:
  void Run(const std::string& keys) {
    Keys(keys);
    EditReportExclusions();
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
  }
  // Takes the slot number counted from 1, as the code under test does.
  std::string Mask(int slot) const { return cfg->ReportExcludes[static_cast<std::size_t>(slot - 1)].str(); }
};

TEST_F(ExcludeTest, DeleteTheThirdOfTwenty) {
  for (int i = 1; i <= 20; ++i) cfg->ReportExcludes[static_cast<std::size_t>(i - 1)] = "M" + std::to_string(i);
  Run(Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDel) + kEscKey);
  // Slots 1 and 2 keep their masks; from the third on each holds its successor, so slot 3 has M4
  // and slot 19 has M20.
  for (int i = 1; i <= 19; ++i) EXPECT_EQ(Mask(i), "M" + std::to_string(i < 3 ? i : i + 1)) << i;
  EXPECT_EQ(Mask(20), "");
}

TEST_F(ExcludeTest, AddEditAndTheSlotsShown) {
  cfg->ReportExcludes[0] = "A.*";
  cfg->ReportExcludes[1] = "B.*";
  cfg->ReportExcludes[2] = "C.*";
  cfg->ReportExcludes[4] = "E.*";  // behind the empty slot 4: not listed
  ExcludeList list;
  list.Init();
  // The count ends before empty slot 4, so E.* in slot 5 is not included.
  EXPECT_EQ(list.ListCount, 3u);
  list.Done();
  // Ins adds in the next slot (typed lower case, stored upper); Enter edits.
  Run(Ext(key::kIns) + "*.bak" + kEnterKey + Ext(key::kHome) + kEnterKey + "x.y" + kEnterKey + kEscKey);
  EXPECT_EQ(Mask(1), "X.Y");
  EXPECT_EQ(Mask(4), "*.BAK");
  // The add filled the gap at slot 4 without moving the mask behind it.
  EXPECT_EQ(Mask(5), "E.*");
  // Esc in the edit window (the first restores the text, the second leaves) changes nothing.
  Run(kEnterKey + "zz" + kEscKey + kEscKey + kEscKey);
  EXPECT_EQ(Mask(1), "X.Y");
}

TEST_F(ExcludeTest, EnterOnAnEmptyListEditsSlotOne) {
  Run(kEnterKey + "*.tmp" + kEnterKey + kEscKey);
  EXPECT_EQ(Mask(1), "*.TMP");
  // A fresh list is built because its count comes from the slots, and now finds one.
  ExcludeList list;
  list.Init();
  EXPECT_EQ(list.ListCount, 1u);
  list.Done();
}

class UplinkListTest : public testing::SetupScreenTest {
 protected:
  // The node goes into RequestedBy, so the requests differ in their bytes as well as in their
  // tags.
  static UplinkDbaseRec Request(const std::string& tag, std::uint16_t node, std::uint8_t kind = 0) {
    UplinkDbaseRec r{};
    r.AreaTag = tag;
    r.Uplink = netaddress{2, 280, 5, 0};
    r.RequestedBy = netaddress{2, 280, node, 0};
    // 365 days in seconds, counted from the start of 1970: the line shows 01-01-71.
    r.RequestDate = 365 * 86400;
    r.Byte = kind;
    return r;
  }
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  static void Add(const UplinkDbaseRec& r) { ASSERT_TRUE(AddDbaseRec(__Uplink, sizeof r, &r)); }
  // The tags of the __Uplink records in file order.
  static std::string Tags() {
    std::string out;
    UplinkDbaseRec r{};
    std::uint16_t length = 0;
    for (bool f = FindFirstDbaseRec(__Uplink, RecordBytes(r), length); f; f = FindNextDbaseRec(RecordBytes(r), length))
      out += r.AreaTag.str() + " ";
    return out;
  }
  // Leaves AFILES and CONF as live requests, with a record of another type and a deleted request
  // between them, so that line numbers and places in the file differ.
  void SetUp() override {
    SetupScreenTest::SetUp();
    Add(Request("AFILES", 7));
    RemovedEchoDbaseRec removed{};
    removed.AreaTag = "GONE";
    ASSERT_TRUE(AddDbaseRec(__RemovedEcho, sizeof removed, &removed));
    Add(Request("BFILES", 8));
    Add(Request("CONF", 9, 1));
    // BFILES deleted: it stays in the file, marked.
    UplinkDbaseRec r{};
    std::uint16_t length = 0;
    // The first find stops on AFILES and the next on BFILES, which is then the record
    // DeleteDbaseRec marks.
    ASSERT_TRUE(FindFirstDbaseRec(__Uplink, RecordBytes(r), length));
    ASSERT_TRUE(FindNextDbaseRec(RecordBytes(r), length));
    ASSERT_TRUE(DeleteDbaseRec());
  }
};

TEST_F(UplinkListTest, LinesAndDeleteByLine) {
  EXPECT_EQ(UplinkRequestLine(Request("AFILES", 7)),
            "File  AFILES              2:280/7             2:280/5             01-01-71");
  EXPECT_EQ(UplinkRequestLine(Request("CONF", 9, 1)).substr(0, 10), "Conf  CONF");
  // Line 2 is CONF: the deleted BFILES and the other record type do not count.
  Keys(Ext(key::kDown) + Ext(key::kDel) + kEscKey);
  ShowUplinkRequests();
  EXPECT_EQ(Tags(), "AFILES ");
}

TEST_F(UplinkListTest, ARecordChangedMeanwhileIsNotDeleted) {
  UplinkRequestList list;
  list.Init();
  ASSERT_EQ(list.ListCount, 2u);
  // Another writer changes AFILES's request after the list was built.
  UplinkDbaseRec r{};
  std::uint16_t length = 0;
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, RecordBytes(r), length));
  // One changed address is enough: HandleKey compares whole bodies, and the stored one no longer
  // matches.
  r.Uplink = netaddress{2, 280, 6, 0};
  ASSERT_TRUE(UpdateDbaseRec(&r));
  // These stand in for the position and key the running list would pass.
  std::uint16_t line = 1, top = 1;
  std::uint8_t key = key::kDel;
  list.HandleKey(line, top, key);
  EXPECT_EQ(Tags(), "AFILES CONF ");
  // The list was built again from the file.
  ASSERT_EQ(list.ListCount, 2u);
  // The first line shows the new uplink, so it was written again from the file and not kept from
  // Init.
  EXPECT_NE(list.EntryText(1).find("2:280/6"), std::string::npos);
  // A request another writer deleted meanwhile: nothing is deleted either.
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, RecordBytes(r), length));
  ASSERT_TRUE(FindNextDbaseRec(RecordBytes(r), length));
  ASSERT_TRUE(DeleteDbaseRec());
  // Points at CONF, which has just been deleted by the other writer; the refill then leaves one
  // request.
  line = 2;
  list.HandleKey(line, top, key);
  EXPECT_EQ(Tags(), "AFILES ");
  EXPECT_EQ(list.ListCount, 1u);
  list.Done();
}

}  // namespace
}  // namespace tvx
