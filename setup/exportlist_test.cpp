#include "setup/exportlist.h"

#include <gtest/gtest.h>

#include <string>

#include "common/address.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "config/ui/setupaccess.h"
#include "screen/screenutil.h"
#include "setup/nodelist.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;

class ExportListTest : public testing::SetupScreenTest {
 protected:
  void TearDown() override {
    CloseNodeList();
    SetupScreenTest::TearDown();
  }
  static ExportArray Of(std::initializer_list<std::pair<netaddress, std::uint8_t>> entries) {
    ExportArray a{};
    std::size_t n = 0;
    for (const auto& [address, status] : entries) a.Entries[n++] = ExportEntry{address, status};
    return a;
  }
  ExportArray Edit(const std::string& keys, ExportArray a, bool link = true, bool mail = false, std::uint8_t most = 255) {
    Keys(keys);
    ExportSystemsEdit(a, "Systems", most, link, 0, mail);
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
    return a;
  }
  static std::string Entries(const ExportArray& a) {
    std::string s;
    for (const ExportEntry& e : a.Entries) {
      if (e.Address.zone == 0) break;
      s += AddrToStr(e.Address) + "=" + std::to_string(e.Status) + " ";
    }
    return s;
  }
};

TEST_F(ExportListTest, StatusByteRoundTrips) {
  struct Case {
    std::uint8_t stored;
    bool link, mail;
    std::uint8_t message;  // 1 Setup .. 4 Crash
    bool send, pause, receive, pre, mandatory;
    std::uint8_t want;
  } cases[] = {
      {0xFF, false, false, 1, false, false, false, false, false, 0x8F},  // without link flags the link bits stay
      {0x0B, false, false, 3, false, false, false, false, false, 0x2B},
      {0x8F, false, true, 4, false, false, false, false, false, 0xCF},
      {0x00, true, false, 2, true, true, true, true, true, 0x9F},
      {0x7F, true, false, 1, false, false, false, false, false, 0x00},
      {0x04, true, true, 1, true, false, true, true, false, 0x07},        // mail echo: no pre-release switch
      {0x00, true, true, 3, false, true, false, true, true, 0xA8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RebuildExportStatus(c.stored, c.link, c.mail, c.message, c.send, c.pause, c.receive, c.pre, c.mandatory),
              c.want)
        << int{c.stored} << " " << c.link << c.mail << " " << int{c.message};
  EXPECT_EQ(ExportStatusText(0x9F, true), "SRPNPM");
  EXPECT_EQ(ExportStatusText(0x43, true), "SR-C--");
  EXPECT_EQ(ExportStatusText(0x03, false), "---S--");
  EXPECT_EQ(ExportStatusText(0x30, false), "---N--");  // None before Hold
}

TEST_F(ExportListTest, EditingWithoutLinkFlagsKeepsTheLinkBits) {
  WriteData<TNodeFile>({testing::NodeRec(2, 280, 5, 0, "Five")});
  const ExportArray in = Of({{{2, 280, 5, 0}, 0x8B}});
  // The message status from Setup to Hold: only bits 16..64 change.
  const ExportArray out = Edit(kEnterKey + Ext(key::kDown) + Ext(key::kDown) + kEnterKey + Ext(key::kDown) +
                                   Ext(key::kDown) + kEnterKey + kEscKey + kEscKey,
                               in, false);
  EXPECT_EQ(Entries(out), "2:280/5=171 ");
  EXPECT_TRUE(Showed("  1  ---S--   2:280/5             Five"));
}

TEST_F(ExportListTest, ADuplicateKeepsBothEntriesAndTheArrayComesBackSorted) {
  WriteData<TNodeFile>({testing::NodeRec(2, 280, 5, 0, "Five"), testing::NodeRec(2, 280, 7, 0, "Seven"),
                        testing::NodeRec(2, 280, 3, 0, "")});
  const ExportArray in = Of({{{2, 280, 5, 0}, 3}, {{2, 280, 7, 0}, 1}});
  // Entry 2 changed to entry 1's address: refused, both stay.
  EXPECT_EQ(Entries(Edit(Ext(key::kDown) + kEnterKey + kEnterKey + "2:280/5" + kEnterKey + kEscKey + kEnterKey + kEscKey, in)),
            "2:280/5=3 2:280/7=1 ");
  EXPECT_TRUE(Showed("Redundant entry"));
  // A new entry for 2:280/3 (listed with an empty sysop name: no offer) goes to the front.
  con->Screens.clear();
  EXPECT_EQ(Entries(Edit(Ext(key::kIns) + kEnterKey + "2:280/3" + kEnterKey + kEscKey + kEscKey, in)),
            "2:280/3=3 2:280/5=3 2:280/7=1 ");
  EXPECT_FALSE(Showed("Add new node to Node manager?"));
  EXPECT_FALSE(Showed("TORVEX will not accept anything"));
}

TEST_F(ExportListTest, AnUnlistedSystemIsOfferedToTheNodeManager) {
  WriteData<TNodeFile>({testing::NodeRec(2, 280, 5, 0, "Five")});
  Keys(Ext(key::kIns) + kEnterKey + "2:280/9" + kEnterKey + kEscKey + "N" + kEscKey);
  ExportArray a{};
  ExportSystemsEdit(a, "Systems", 255, true, 0, false);
  EXPECT_TRUE(Showed("Add this system to the Node manager now?"));
  EXPECT_EQ(Entries(a), "2:280/9=3 ");
  // The most systems: a full list refuses Ins, capped at the record's capacity (10).
  ExportArray full{};
  for (std::uint16_t i = 0; i < 10; ++i) full.Entries[i] = ExportEntry{{2, 281, static_cast<std::uint16_t>(i + 1), 0}, 3};
  con->Screens.clear();
  Keys(Ext(key::kIns) + kEnterKey + kEscKey);
  ExportSystemsEdit(full, "Systems", 255, true, 0, false);
  EXPECT_TRUE(Showed("It is not possible to enter more than 10 systems"));
}

TEST_F(ExportListTest, SummaryWrapsAtColumn60InFourRows) {
  ExportListAttrs = {1, 2, 3, 4, 5};
  ExportArray a{};
  std::size_t n = 0;
  // Zones differ, so every text is a whole address: 10 characters and a blank. Five
  // take 55 columns; the sixth would reach beyond column 60 and starts the next row.
  for (std::uint16_t i = 0; i < 30; ++i) a.Entries[n++] = ExportEntry{{static_cast<std::uint16_t>(i + 10), 280, 100, 0}, 0};
  a.Entries[0].Status = 8;   // paused
  a.Entries[1].Status = 1;   // send only
  a.Entries[2].Status = 2;   // receive only
  a.Entries[3].Status = 3;   // both
  ShowExportSummary(a, 5, 3, 30, true);
  EXPECT_EQ(con->RowText(3).substr(4, 61), "10:280/100 11:280/100 12:280/100 13:280/100 14:280/100       ");
  EXPECT_EQ(con->RowText(4).substr(4, 11), "15:280/100 ");
  EXPECT_EQ(con->RowText(6).substr(4, 11), "25:280/100 ");
  EXPECT_EQ(con->RowText(7).substr(4, 11), "           ");  // nothing after four rows
  const int attrs[] = {2, 3, 4, 5, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CellAttr(con->At(5 + 11 * i, 3)), attrs[i]) << i;
  // Without colour every text takes the send-only attribute.
  ShowExportSummary(a, 5, 3, 30, false);
  EXPECT_EQ(CellAttr(con->At(5, 3)), 3);
}

}  // namespace
}  // namespace tvx
