#include "setup/connected.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "screen/workfiles.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;

const netaddress kNode{2, 280, 7, 0};

class ConnectedTest : public testing::SetupScreenTest {
 protected:
  // Ten echoes E00..E09; the node is in E03 (status 1) and E07 (status 24).
  void SetUp() override {
    SetupScreenTest::SetUp();
    std::vector<FileMGRrec> echoes;
    for (int i = 0; i < 10; ++i) {
      FileMGRrec r = testing::FAreaRec("E0" + std::to_string(i), 1);
      r.Description = "Echo " + std::to_string(i);
      (void)ExportAdd(r.Links, netaddress{2, 280, 1, 0}, 3, 10);
      if (i == 3) (void)ExportAdd(r.Links, kNode, 1, 10);
      if (i == 7) (void)ExportAdd(r.Links, kNode, 24, 10);
      echoes.push_back(r);
    }
    WriteData<TFAreasFile>(echoes);
  }
  std::vector<std::uint8_t> Data() const { return testing::ReadAll(dir.file("FAREAS.TVX")); }
  // The node's status in echo i; -1 when not connected.
  int Status(int i) {
    TFAreasFile f;
    EXPECT_TRUE(f.Open(dir.dir()));
    FileMGRrec r{};
    EXPECT_TRUE(f.Read(static_cast<std::uint16_t>(i), r));
    std::uint8_t s = 0;
    const bool found = ExportFind(r.Links, kNode, s);
    (void)f.Close();
    return found ? s : -1;
  }
  // Runs the list on the keys; the marks as "0001000100".
  std::string Run(const std::string& keys) {
    Keys(keys);
    WorkFile work;
    EXPECT_TRUE(OpenWorkFile(work));
    ConnectedEchoList list;
    list.Init(work);
    list.Node = kNode;
    list.Fill();
    std::uint16_t choice = 1;
    list.Run(choice);
    std::string marks;
    for (std::uint32_t n = 1; n <= list.ListCount; ++n) marks += list.Marked(n) ? '1' : '0';
    list.Done();
    CloseWorkFile(work);
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
    return marks;
  }
  static std::string Down(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Ext(key::kDown);
    return s;
  }
};

TEST_F(ConnectedTest, MarksTheConnectedEchoes) {
  EXPECT_EQ(Run(kEscKey), "0001000100");
  EXPECT_TRUE(Showed(" \xFB E03                 Echo 3"));
  EXPECT_TRUE(Showed("   E02                 Echo 2"));
  EXPECT_EQ(ConnectedEchoLine("TAG", "Desc"), "TAG" + std::string(17, ' ') + "Desc" + std::string(36, ' '));
}

TEST_F(ConnectedTest, AnUnreadableRecordKeepsItsLine) {
  // The last echo's record is cut off the data file: its line stays, marked unreadable.
  std::vector<std::uint8_t> data = Data();
  data.resize(data.size() - (244 + 90));
  testing::WriteAll(dir.file("FAREAS.TVX"), data);
  const std::vector<std::uint8_t> before = Data();
  EXPECT_EQ(Run(Ext(key::kEnd) + kEnterKey + Ext(key::kDel) + kEscKey), "0001000100");
  EXPECT_TRUE(Showed("E09                 (unreadable)"));
  EXPECT_FALSE(Showed("Msg status"));  // Enter opened no status window
  EXPECT_EQ(Data(), before);
}

TEST_F(ConnectedTest, StatusWindowRebuildsTheByte) {
  struct Case {
    std::uint8_t status;
    std::string keys;
    std::uint8_t want;
  } cases[] = {
      {24, kEscKey, 24},                                      // Pause and None kept
      {0, kEscKey, 0},                                        // every switch off, Setup
      {0, kEnterKey + kEscKey, 1},                            // Send files on
      {1 + 2 + 32, Down(1) + kEnterKey + kEscKey, 1 + 2 + 8 + 32},
      {64 | 128, Down(5) + kEnterKey + Ext(key::kHome) + kEnterKey + kEscKey, 128},  // Crash to Setup
      {48, kEscKey, 16},                                      // two message bits: the first is taken
  };
  for (const Case& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(EditConnectionStatus(c.status, 0), c.want) << int{c.status};
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
  // Status 24 opens with "Pause" on and "Msg status" None, everything else off.
  con->Screens.clear();
  Keys(kEscKey);
  EXPECT_EQ(EditConnectionStatus(24, 0), 24);
  const std::vector<std::string> want = {"No", "Yes", "No", "No", "No", "None"};
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(con->RowAt(0, static_cast<int>(10 + i)).substr(30, want[i].size()), want[i]) << i;
}

TEST_F(ConnectedTest, ConnectChangeAndDisconnect) {
  // Enter on E00, Send files on, Esc: connected with status 1 and marked.
  EXPECT_EQ(Run(kEnterKey + kEnterKey + kEscKey + kEscKey), "1001000100");
  EXPECT_EQ(Status(0), 1);
  // Leaving the window without a change writes nothing.
  const std::vector<std::uint8_t> before = Data();
  EXPECT_EQ(Run(Down(1) + kEnterKey + kEscKey + kEscKey), "1001000100");
  EXPECT_EQ(Data(), before);
  // Del on an unmarked line changes nothing; on a marked one it disconnects.
  EXPECT_EQ(Run(Down(2) + Ext(key::kDel) + kEscKey), "1001000100");
  EXPECT_EQ(Data(), before);
  EXPECT_EQ(Run(Down(7) + Ext(key::kDel) + kEscKey), "1001000000");
  EXPECT_EQ(Status(7), -1);
  EXPECT_EQ(Status(3), 1);
}

TEST_F(ConnectedTest, AFullListRefusesTheNode) {
  {
    TFAreasFile f;
    ASSERT_TRUE(f.Open(dir.dir()));
    FileMGRrec r{};
    ASSERT_TRUE(f.Read(0, r));
    for (std::uint16_t n = 2; n <= 10; ++n) (void)ExportAdd(r.Links, netaddress{2, 281, n, 0}, 3, 10);
    ASSERT_EQ(ExportCount(r.Links, 0), 10u);
    ASSERT_TRUE(f.WriteRecordAt(f.GetRecNo(0), RecordBytes(r).data()));
    ASSERT_TRUE(f.Close());
  }
  const std::vector<std::uint8_t> before = Data();
  ASSERT_EQ(before.size(), 10u * (244 + 10 * 9));
  EXPECT_EQ(Run(kEnterKey + kEnterKey + kEscKey + kEnterKey + kEscKey), "0001000100");
  EXPECT_TRUE(Showed("The connection list of E00 is full"));
  EXPECT_EQ(Data(), before);
}

TEST_F(ConnectedTest, APairHeldElsewhereIsNotWritten) {
  const std::vector<std::uint8_t> before = Data();
  ASSERT_TRUE(testing::WhileHeldByChild([&] { return testing::HoldPair<TFAreasFile>(dir.dir()); },
                                        [&] {
    WorkFile work;
    ASSERT_TRUE(OpenWorkFile(work));
    ConnectedEchoList list;
    list.Init(work);
    list.Node = kNode;
    Keys(kEnterKey);
    list.Fill();  // the box: no lines
    EXPECT_EQ(list.ListCount, 0u);
    list.Tags = {"E07"};
    list.Unreadable = {false};
    Keys(kEnterKey);
    list.Disconnect(1);
    EXPECT_TRUE(Showed("It may be in use by another program"));
    list.Done();
    CloseWorkFile(work);
  }));
  EXPECT_EQ(Data(), before);
  EXPECT_EQ(Status(7), 24);
}

}  // namespace
}  // namespace tvx
