/*
 * Checks the record file byte by byte: each test writes a file built with Rec and Cat, or lets
 * AddDbaseRec create it, runs finds and changes, and compares the file with the expected bytes.
 * The fixture points SetupDir at a temporary directory, resets the shared search state and opens a
 * log there, so tests can also look for the warnings. A counter replaces the real wait, which
 * keeps the test of a held file quick.
 */
#include "config/dbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

int waits = 0;
void CountWait() { ++waits; }

// One record as it stands in the file: length (little-endian), type, data.
Bytes Rec(std::uint8_t type, std::size_t length, std::uint8_t fill) {
  // Rec(1, 3, 0x12) gives 03 00 01 12 12 12, so a record takes length + 3 bytes. Offsets expected
  // in the tests follow from that.
  Bytes b{static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8), type};
  b.insert(b.end(), length, fill);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class DbaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetupDir;
    SetupDir = dir.dir();
    // Reset keeps Wait, so the counting function is set separately here and removed separately in
    // TearDown.
    DbaseSearch.Reset();
    DbaseSearch.Wait = CountWait;
    waits = 0;
    echo_ = LogEcho;
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
    ASSERT_TRUE(MainLogOpen);
  }
  void TearDown() override {
    CloseLog(MainLog, MainLogOpen);
    MainLogOpen = false;
    LogEcho = echo_;
    // SetupDir, LogEcho and DbaseSearch are globals of the program; what one test leaves in them
    // would reach the next.
    SetupDir = saved_;
    DbaseSearch.Reset();
    DbaseSearch.Wait = nullptr;
  }
  std::string LogText() { return ReadText(dir.file("main.log")); }
  std::string Dat() { return dir.file("TORVEX.DAT"); }

  TempDir dir;

 private:
  std::string saved_;
  bool echo_ = true;
};

TEST_F(DbaseTest, AddCreatesTheFileAndAppends) {
  const std::uint8_t a[] = {'a', 'b'};
  ASSERT_TRUE(AddDbaseRec(__RemovedEcho, 2, a));
  const std::uint8_t b[] = {7};
  ASSERT_TRUE(AddDbaseRec(__Uplink, 1, b));
  // Two records of 5 and 4 bytes, the second directly behind the first with no padding or file
  // header.
  EXPECT_EQ(ReadAll(Dat()), (Bytes{0x02, 0x00, 0x03, 'a', 'b', 0x01, 0x00, 0x01, 7}));
}

TEST_F(DbaseTest, WalkDeletesAndContinuesAfterTheDeletedRecord) {
  // Found in any case on disk.
  WriteAll(dir.file("torvex.dat"), Cat({Rec(3, 4, 0x33), Rec(1, 5, 0x11), Rec(2, 2, 0x22), Rec(1, 3, 0x12)}));
  std::uint8_t buf[8];
  std::uint16_t len = 99;
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, buf, len));
  EXPECT_EQ(len, 5);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[5], 0);  // the rest of the buffer is zeroed
  ASSERT_TRUE(DeleteDbaseRec());
  EXPECT_FALSE(UpdateDbaseRec(buf)) << "a deleted record is no longer the one found";
  // The deleted record at offset 7 now has type 0 on disk, and the walk accepts it as its starting
  // point, passes the type 2 record at 15 and stops at 20.
  ASSERT_TRUE(FindNextDbaseRec(buf, len));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(buf[2], 0x12);
  const std::uint8_t fresh[] = {9, 8, 7};
  ASSERT_TRUE(UpdateDbaseRec(fresh));
  EXPECT_FALSE(FindNextDbaseRec(buf, len));
  // The deletion changed one byte, the type at offset 9; the length and the five data bytes are as
  // before.
  EXPECT_EQ(ReadAll(dir.file("torvex.dat")),
            Cat({Rec(3, 4, 0x33), Rec(0, 5, 0x11), Rec(2, 2, 0x22), Bytes{3, 0, 1, 9, 8, 7}}));
}

TEST_F(DbaseTest, ChangesNeedAFindThatReturnedTrue) {
  const Bytes file = Cat({Rec(1, 4, 0x11), Rec(2, 0, 0)});
  WriteAll(Dat(), file);
  std::uint8_t buf[8];
  std::uint16_t len = 0;
  EXPECT_FALSE(DeleteDbaseRec());  // no find yet
  EXPECT_FALSE(FindFirstDbaseRec(__RemovedEcho, buf, len));
  EXPECT_FALSE(DeleteDbaseRec());
  EXPECT_FALSE(UpdateDbaseRec(buf));
  // The type 2 record exists, but with a length of 0 it counts as not found, and neither a change
  // nor a next find may follow.
  EXPECT_FALSE(FindFirstDbaseRec(__TicArchive, buf, len));  // of the type, but without data
  EXPECT_FALSE(DeleteDbaseRec());
  EXPECT_FALSE(FindNextDbaseRec(buf, len));
  EXPECT_EQ(ReadAll(Dat()), file);
  std::filesystem::remove(Dat());
  EXPECT_FALSE(FindFirstDbaseRec(__Uplink, buf, len));
  // Looking for a record must not create the file; only adding does.
  EXPECT_FALSE(std::filesystem::exists(Dat()));
}

TEST_F(DbaseTest, RecordLongerThanTheBufferIsPassedOver) {
  // The records start at 0, 12 and 18. The first has one byte too many for the buffer, and the
  // last announces five bytes but has two.
  WriteAll(Dat(), Cat({Rec(1, 9, 0x11), Rec(1, 3, 0x12), Bytes{5, 0, 1, 1, 2}}));  // last cut short
  std::uint8_t buf[8];
  // The filler shows that the bytes behind the three found are really zeroed and not just left
  // alone.
  std::fill(std::begin(buf), std::end(buf), 0xAA);
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, buf, len));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(Bytes(std::begin(buf), std::end(buf)), (Bytes{0x12, 0x12, 0x12, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(FindNextDbaseRec(buf, len));  // the record running past the end is not found
  const std::string log = LogText();
  EXPECT_NE(log.find("? "), std::string::npos) << log;
  EXPECT_NE(log.find("offset 0 holds 9 bytes"), std::string::npos) << log;
}

TEST_F(DbaseTest, OffsetsPast64KAreWalkedAndChangedInPlace) {
  Bytes file;
  for (int i = 0; i < 300; ++i) file = Cat({file, Rec(2, 250, static_cast<std::uint8_t>(i))});
  // 300 records of 253 bytes. An offset cut to 16 bits would be 75,900 - 65,536 = 10,364 and hit
  // the wrong record.
  const std::size_t first = file.size();  // 75,900: beyond 16 bits
  file = Cat({file, Rec(1, 4, 0x41), Rec(2, 1, 0), Rec(1, 4, 0x42)});
  WriteAll(Dat(), file);
  std::uint8_t buf[4];
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, buf, len));
  EXPECT_EQ(buf[0], 0x41);
  const std::uint8_t fresh[] = {1, 2, 3, 4};
  ASSERT_TRUE(UpdateDbaseRec(fresh));
  ASSERT_TRUE(FindNextDbaseRec(buf, len));
  EXPECT_EQ(buf[0], 0x42);
  ASSERT_TRUE(DeleteDbaseRec());
  Bytes want = file;
  std::copy(std::begin(fresh), std::end(fresh), want.begin() + static_cast<std::ptrdiff_t>(first + 3));
  // Steps over the first record found (7 bytes) and the one-byte record after it (4 bytes), then 2
  // more to the type byte of the deleted one.
  want[first + 7 + 4 + 2] = 0;
  EXPECT_EQ(ReadAll(Dat()), want);
}

TEST_F(DbaseTest, PackDropsDeletedAndSkipsBadRecords) {
  // The 512-byte record sits exactly on the longest length that is kept. Logged offsets refer to
  // the file before packing: 6 + 5 = 11 for the 600-byte record and 5 + 4 = 9 for the one cut
  // short.
  struct Case {
    const char* what;
    Bytes file;
    Bytes packed;  // empty: no file remains
    const char* logged;
  };
  const Case cases[] = {
      {"only deleted", Cat({Rec(0, 3, 1), Rec(0, 1, 2)}), {}, nullptr},
      {"600-byte record", Cat({Rec(1, 3, 1), Rec(0, 2, 2), Rec(1, 600, 3), Rec(3, 2, 4)}),
       Cat({Rec(1, 3, 1), Rec(3, 2, 4)}), "bad record at offset 11 (600 bytes"},
      {"record without data", Cat({Rec(2, 0, 0), Rec(2, 512, 5)}), Rec(2, 512, 5), "bad record at offset 0 (0"},
      {"runs past the end", Cat({Rec(1, 2, 1), Rec(0, 1, 1), Bytes{9, 0, 1, 1}}), Rec(1, 2, 1),
       "record at offset 9 runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(Dat(), c.file);
    PackDbase();
    EXPECT_FALSE(std::filesystem::exists(dir.file("TORVEX.XXX")));
    if (c.packed.empty()) {
      EXPECT_FALSE(std::filesystem::exists(Dat()));
    } else {
      EXPECT_EQ(ReadAll(Dat()), c.packed);
    }
    if (c.logged) {
      EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
    }
  }
}

TEST_F(DbaseTest, PackBetweenAFindAndADeleteChangesNothing) {
  WriteAll(Dat(), Cat({Rec(0, 2, 9), Rec(1, 2, 1), Rec(1, 2, 2)}));
  std::uint8_t buf[2];
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, buf, len));
  // The record was found at offset 5. After packing, the other type 1 record of the same length
  // stands there, so length and type still match and only the data, 2 instead of 1, gives the
  // change away.
  PackDbase();  // another program packs: the record moves to offset 0
  const Bytes packed = Cat({Rec(1, 2, 1), Rec(1, 2, 2)});
  ASSERT_EQ(ReadAll(Dat()), packed);
  EXPECT_FALSE(DeleteDbaseRec());
  // The refused delete has already ended the walk, so this returns false without opening the file.
  EXPECT_FALSE(FindNextDbaseRec(buf, len));
  EXPECT_EQ(ReadAll(Dat()), packed);
  EXPECT_NE(LogText().find("has changed meanwhile"), std::string::npos) << LogText();
}

TEST_F(DbaseTest, FileHeldByAnotherOpenIsWaitedForThenReported) {
  const Bytes file = Rec(1, 2, 1);
  WriteAll(Dat(), file);
  RecordFile holder(Dat());
  ASSERT_EQ(holder.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
  const std::uint8_t a[] = {5, 5};
  EXPECT_FALSE(AddDbaseRec(__Uplink, 2, a));
  // One wait follows each failed open except the last, which gives up.
  EXPECT_EQ(waits, 30);
  std::uint8_t buf[2];
  std::uint16_t len = 0;
  EXPECT_FALSE(FindFirstDbaseRec(__Uplink, buf, len));
  // Packing meets the same held file and returns without touching it, as the comparison after
  // Close shows.
  PackDbase();
  ASSERT_EQ(holder.Close(), kIoOk);
  EXPECT_EQ(ReadAll(Dat()), file);
  const std::string log = LogText();
  EXPECT_NE(log.find("\n? "), std::string::npos) << log;
  EXPECT_NE(log.find(Dat() + " is held by another program"), std::string::npos) << log;
  // Once let go, the next call gets it.
  EXPECT_TRUE(AddDbaseRec(__Uplink, 2, a));
  EXPECT_EQ(ReadAll(Dat()), Cat({file, Rec(1, 2, 5)}));
}

}  // namespace
}  // namespace tvx
