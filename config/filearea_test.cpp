#include "config/filearea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform.h"
#include "config/records/datarecords.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

class FileAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetupDir;
    SetupDir = dir.dir();
    FileAreaList.Reset();
  }
  void TearDown() override {
    SetupDir = saved_;
    FileAreaList.Reset();
  }
  TempDir dir;

 private:
  std::string saved_;
};

TEST_F(FileAreaTest, HeaderReadOnlyFromAWholeList) {
  struct Case {
    std::size_t size;
    bool ok;
    std::uint16_t count;
  };
  const Case cases[] = {{512, true, 0}, {742, true, 1}, {512 + 230 * 41, true, 41}, {741, false, 0}, {52, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FileAreaList.Reset();
    Bytes b(c.size, 0);
    if (c.size > 62) b[62] = 3;
    WriteAll(dir.file("fileArea.tvx"), b);  // found in any case
    EXPECT_EQ(ReadFileAreaHeader(), c.ok);
    EXPECT_EQ(FileAreaList.FileAreaCount, c.count);
    EXPECT_EQ(FileAreaList.headerRead, c.ok);
    EXPECT_EQ(FileAreaList.FileAreaHdr.BbsPath.rawLength(), c.ok ? 3 : 0);
  }
  std::filesystem::remove(dir.file("fileArea.tvx"));
  EXPECT_FALSE(ReadFileAreaHeader());
}

TEST_F(FileAreaTest, AppendAndHeaderWrite) {
  Bytes b(512, 0);
  WriteAll(dir.file("FILEAREA.TVX"), b);
  EXPECT_FALSE(WriteFileAreaHeader()) << "no header read in this run";
  ASSERT_TRUE(ReadFileAreaHeader());
  FileAreaRecord rec{};
  rec.Number = 7;
  ASSERT_TRUE(AppendFileArea(rec));
  EXPECT_EQ(FileAreaList.FileAreaCount, 1);
  FileAreaList.FileAreaHdr.HighestArea = 0x0102;
  ASSERT_TRUE(WriteFileAreaHeader());
  Bytes want(512 + 230, 0);
  want[251] = 0x02;
  want[252] = 0x01;
  want[512 + 213] = 7;
  EXPECT_EQ(ReadAll(dir.file("FILEAREA.TVX")), want);
}

// Areas by number from hand-laid records (the number at 213 of each 230-byte
// record after the 512-byte header): the first record of a number wins.
TEST_F(FileAreaTest, FindByNumberAndBitmap) {
  Bytes b(512 + 3 * 230, 0);
  const std::uint16_t numbers[] = {3, 5, 3};
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t at = 512 + r * 230;
    b[at + 213] = static_cast<std::uint8_t>(numbers[r]);
    b[at + 61] = 1;  // the name: one character, the record's number
    b[at + 62] = static_cast<std::uint8_t>('a' + r);
  }
  WriteAll(dir.file("FILEAREA.TVX"), b);
  ASSERT_TRUE(FindFileAreaByNumber(3));
  EXPECT_EQ(FileAreaList.FileAreaRec.Name.str(), "a");
  ASSERT_TRUE(FindFileAreaByNumber(5));
  EXPECT_EQ(FileAreaList.FileAreaRec.Name.str(), "b");
  EXPECT_FALSE(FindFileAreaByNumber(4));
  EXPECT_EQ(FileAreaList.FileAreaRec.Name.str(), "b") << "a miss keeps the current record";

  FileAreasArray bits{};
  bits.bits[0] = 0x05;       // areas 1 and 3
  bits.bits[7999] = 0x80;    // area 64,000
  struct Case {
    std::uint16_t n;
    bool in;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {64000, true}, {64001, false}};
  for (const auto& c : cases) EXPECT_EQ(FileAreaInBitmap(c.n, bits), c.in) << c.n;
}

}  // namespace
}  // namespace tvx
