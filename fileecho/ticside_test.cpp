/*
 * Checks the slot choice, day sets, macros and new-file records against exact values and files on
 * disk. Each test sets the shared globals the functions read, calls them and compares results,
 * with the fixture supplying directories, configuration and an empty TIC. Within a test the cases
 * run in order and build on each other's slots, files and settings, so moving one changes what the
 * next ones see.
 */
#include "fileecho/ticside.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/longtext.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/nodecache.h"
#include "config/records/ticrec.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticstate.h"
#include "requests/toberep.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TicSideTest : public testing::TicFixture {
 protected:
  void SetUp() override {
    TicFixture::SetUp();
    // Without a current TIC, AllocTicArchiveSlot and RecordNewFile return at once and the tests
    // would exercise nothing.
    CurTic = std::make_unique<TICrec>();
  }
  // Overwrites bytes in place; the image must already be long enough.
  void Put(Bytes& b, std::size_t at, std::initializer_list<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Writes a length byte and then the characters, so the text may have at most 255.
  void PutText(Bytes& b, std::size_t at, const std::string& s) {
    b[at] = static_cast<std::uint8_t>(s.size());
    std::memcpy(b.data() + at + 1, s.data(), s.size());
  }
};

TEST_F(TicSideTest, NewFileRecordImageAndBills) {
  InstFileName = "FILE.ZIP";
  InstFileSize = 1234;
  InstFileTime = 0x5A210000;
  TICrec& t = *CurTic;
  t.From = netaddress{2, 280, 5, 0};
  t.Origin = netaddress{2, 280, 6, 1};
  t.Replaces = "OLD.ZIP";
  t.Magic = "MAGIC";
  t.Crc = "DEADBEEF";
  t.Cost = 1.5;
  t.Desc = "Short";
  TextSet(t.LDesc, "Long\rDesc");
  CurFArea = testing::FAreaRec("AREA", 'A');
  CurFArea.Description = "Area desc";
  CurFArea.UnitCost = 0.5;
  CurFArea.UnitSize = 2;
  CurFArea.DescSource = 1;
  CurFArea.AreaFlags = kAreaHonourMagic | kAreaPassThrough;
  fs::create_directory(dir.file("bills"));
  Cfg->BillPath = dir.dir() + "bills/";
  NodeCache.CurNode = testing::NodeRec(2, 280, 9);

  // Starting from zeros makes the comparison cover the unused tail of each string field too.
  Bytes want(2749, 0);
  PutText(want, 0, "FILE.ZIP");
  // 1,234 is 0x04D2, stored low byte first.
  Put(want, 256, {0xD2, 0x04, 0, 0});
  Put(want, 260, {0x00, 0x00, 0x21, 0x5A});
  // Four 16-bit words, low byte first: 280 is 0x0118 and gives 0x18, 1.
  Put(want, 264, {2, 0, 0x18, 1, 5, 0, 0, 0});
  Put(want, 272, {2, 0, 0x18, 1, 6, 0, 1, 0});
  want[280] = 'A';
  PutText(want, 281, "AREA");
  PutText(want, 362, "Area desc");
  PutText(want, 413, "OLD.ZIP");
  PutText(want, 669, "MAGIC");
  Put(want, 690, {0xEF, 0xBE, 0xAD, 0xDE});
  Put(want, 694, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});  // 1.5
  Put(want, 702, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F});  // 0.5
  want[710] = 2;
  // The description length field holds 1 as the pass-through marker, not the length of the text.
  Put(want, 711, {1, 0});
  // Nine characters; the closing NUL is already there from the zeroed image.
  std::memcpy(want.data() + 748, "Long\rDesc", 9);

  // Called twice to show that a second record is appended and the first left unchanged.
  RecordNewFile(false);
  RecordNewFile(false);
  const std::string bill = dir.dir() + "bills/" + NodeFileStem(netaddress{2, 280, 9, 0}) + ".BIL";
  const Bytes got = testing::ReadAll(bill);
  ASSERT_EQ(got.size(), 2u * 2749u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 2749), want);
  EXPECT_EQ(Bytes(got.begin() + 2749, got.end()), want);
  EXPECT_TRUE(fs::exists(dir.dir() + "bills/bill.lck"));

  // Without flag 8,192 no magic name; the short description without long descriptions.
  CurFArea.AreaFlags = 0;
  CurFArea.DescSource = 0;
  fs::remove(bill);
  RecordNewFile(false);
  const Bytes plain = testing::ReadAll(bill);
  ASSERT_EQ(plain.size(), 2749u);
  // The length byte of the magic name: 0 means empty, although the TIC still carries "MAGIC".
  EXPECT_EQ(plain[669], 0);
  EXPECT_EQ(plain[711], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()) + 748), "Short");

  // No cost: no bill.
  fs::remove(bill);
  t.Cost = 0.0;
  RecordNewFile(false);
  EXPECT_FALSE(fs::exists(bill));

  // For the reports: the record goes to the new-file queue, cost or not.
  RecordNewFile(true);
  CloseToBeRep();
  const Bytes queued = testing::ReadAll(dir.dir() + "toberep.tvx");
  ASSERT_GE(queued.size(), 749u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(queued.data()) + 1, 8), "FILE.ZIP");
  // The queue keeps the head through offset 748, then the description with its NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(queued.data()) + 749), "Short");
}

TEST_F(TicSideTest, ArchiveSlots) {
  const netaddress a{2, 280, 9, 0}, b{2, 280, 10, 0};
  const std::uint32_t key = 0x12345678;
  const FlavourTypeSet hold{};
  bool isNew = false;
  TicArchiveSlot* slot = nullptr;
  // Each file counts as 60 KB, the figure behind the sums below.
  CurTic->Size = 60 * 1024;
  const auto alloc = [&](const netaddress& at, bool add) { return AllocTicArchiveSlot(at, key, 5, add, hold, isNew, slot); };

  // Maximum 0: one number for every file.
  EXPECT_EQ(alloc(a, true), 0);
  EXPECT_TRUE(isNew);
  EXPECT_EQ(alloc(a, true), 0);
  EXPECT_FALSE(isNew);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->Kilobytes.get(), 120);
  EXPECT_EQ(slot->HeldNetmail.get(), -1);
  EXPECT_EQ(slot->Mode, 5);
  // Another address of the same key never shares the package.
  EXPECT_EQ(alloc(b, true), 1);

  // The fit rules under a maximum of 100 KB.
  TicArchiveSlots.Count = 0;
  // Clearing the count alone is enough to start afresh, since a new slot is wiped before it is
  // filled.
  Cfg->MaxPackageKb = 100;
  EXPECT_EQ(alloc(a, true), 0);
  EXPECT_EQ(alloc(a, true), 1);   // 60 + 60 passes 100
  // Both slots qualify without add, and the first in list order wins.
  EXPECT_EQ(alloc(a, false), 0);  // without add only the slot's own 60 counts
  // A work file above 1,024 bytes makes a slot unusable.
  TicArchiveSlots.Count = 0;
  EXPECT_EQ(alloc(a, false), 0);
  testing::WriteAll(Cfg->TicPath.str() + "12345678._00", std::string(1025, 'x'));
  // Slot 0 is passed over for its work file, so numbering goes on at 1.
  EXPECT_EQ(alloc(a, false), 1);
  testing::WriteAll(Cfg->TicPath.str() + "12345678._00", std::string(1024, 'x'));
  EXPECT_EQ(alloc(a, false), 0);  // 1,024 bytes still counts as usable
  fs::remove(Cfg->TicPath.str() + "12345678._00");

  // A waiting archive or list is passed over.
  TicArchiveSlots.Count = 0;
  testing::WriteAll(Cfg->TicPath.str() + "12345678.C00", std::string("sent"));
  testing::WriteAll(Cfg->TicPath.str() + "12345678._01", std::string("list"));
  // The archive file blocks 0 and the work file blocks 1, each on its own.
  EXPECT_EQ(alloc(a, true), 2);
  fs::remove(Cfg->TicPath.str() + "12345678.C00");
  fs::remove(Cfg->TicPath.str() + "12345678._01");

  // Too big for a TIC archive.
  Cfg->MaxPackFileKb = 50;
  // 60 KB would pass the package maximum of 100; the file maximum of 50 refuses it.
  EXPECT_EQ(alloc(a, true), -1);
  // The pointer left from the earlier call is cleared on refusal.
  EXPECT_EQ(slot, nullptr);
  Cfg->MaxPackFileKb = 0;

  // The 101st archive.
  TicArchiveSlots.Count = 0;
  Cfg->MaxPackageKb = 1;
  // A file of 1 KB just fits an empty archive, while a second would make 2 against a maximum of 1.
  // Each call therefore opens a new number until 99 is used up.
  CurTic->Size = 1024;
  for (int n = 0; n < 100; ++n) ASSERT_EQ(alloc(a, true), n);
  EXPECT_EQ(alloc(a, true), -1);
}

TEST_F(TicSideTest, DaySets) {
  for (int d = 0; d < 7; ++d) {
    // Moves the clock on by one day, 86,400 seconds, on each pass.
    testing::g_ticClock = 1798372800 + d * 86400;  // Sunday + d
    EXPECT_TRUE(IsTodayInDaySet(static_cast<std::uint8_t>(1u << d))) << d;
    // All days but today, with bit 7 clear: for day 2 the sets are 0x04 and 0x7B.
    EXPECT_FALSE(IsTodayInDaySet(static_cast<std::uint8_t>(0x7F & ~(1u << d)))) << d;
    EXPECT_TRUE(IsTodayInDaySet(0x80)) << d;
    EXPECT_FALSE(IsTodayInDaySet(0)) << d;
  }
}

TEST_F(TicSideTest, HatchMacros) {
  TicFileTime = (46u << 25) | (2u << 21) | (1u << 16);  // 2026-02-01
  struct Case {
    const char* name;
    std::string text, want;
  };
  // The cases include character 0, a number past the 12-character name and a "%" at the end, which
  // all stay as text. In "%%D" the first "%" is kept and the second starts the macro.
  const std::vector<Case> cases = {
      {"NODELIST.Z32", "Day %D and %d", "Day 32 and 32"},
      {"NODELIST.Z32", "%1%2%3", "NOD"},
      {"NODELIST.Z32", "%0 stays, 100%", "%0 stays, 100%"},
      {"NODELIST.Z32", "%12 %13", "2 %13"},
      {"NODELIST.Z32", "%%D", "%32"},
      {"A%D", "%2%3", "%D"},  // a value is not read again
  };
  for (const Case& c : cases) {
    TicFileName = c.name;
    StringRecord d{};
    TextSet(d, c.text);
    ExpandHatchMacros(d);
    EXPECT_EQ(std::string(TextView(d)), c.want) << c.text.substr(0, 20);
  }
  // The limit: 2,000 characters fit, a value that would pass them is left out.
  TicFileTime = (46u << 25) | (12u << 21) | (27u << 16);  // 2026-12-27, day 361
  // Day 361 takes three characters: 1,997 + 3 is exactly 2,000 and fits, while 1,998 + 3 does not,
  // and the macro goes without a value.
  StringRecord d{};
  TextSet(d, std::string(1997, 'a') + "%D");
  ExpandHatchMacros(d);
  EXPECT_EQ(std::string(TextView(d)), std::string(1997, 'a') + "361");
  TextSet(d, std::string(1998, 'a') + "%D");
  ExpandHatchMacros(d);
  EXPECT_EQ(std::string(TextView(d)), std::string(1998, 'a'));
}

}  // namespace
}  // namespace tvx
