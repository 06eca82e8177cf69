/*
 * Checks the compiled file-area list against real files in a temporary directory, from the shape
 * of the file through opening, paged reads and finds to bitmap text and registration. The tests
 * lay down bytes, call the functions and read the outcome from the global FileAreaList, which the
 * fixtures reset before and after each test. A second fixture puts a shell script in the place of
 * ZCOMP, so that a test decides whether a compilation succeeds and can count the runs. Where a
 * write is tested, the whole file is compared byte by byte, which pins the offsets inside the
 * 512-byte header and the 230-byte records.
 */
#include "config/filearea.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if TVX_HAVE_ZLIB
#include <zlib.h>
#endif

#include "common/logger.h"
#include "common/platform.h"
#include "config/records/datarecords.h"
#include "common/testing/test_support.h"
#include "config/records/datarecords.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

class FileAreaTest : public ::testing::Test {
 protected:
  // SetupDir, FileAreaList and LogEcho are globals shared by the whole test program, so the old
  // SetupDir and LogEcho are kept here and put back in TearDown.
  void SetUp() override {
    saved_ = SetupDir;
    SetupDir = dir.dir();
    FileAreaList.Reset();
    echo_ = LogEcho;
    LogEcho = false;
  }
  void TearDown() override {
    SetupDir = saved_;
    FileAreaList.Reset();
    LogEcho = echo_;
  }
  // A list of `count` records, record i numbered i with PathCrc 1000 + i.
  void WriteList(const FileAreaHeader& hdr, std::uint16_t count) {
    // begin() and end() come from two separate calls, so RecordBytes has to give a view of the
    // object itself, not a copy.
    Bytes b(RecordBytes(hdr).begin(), RecordBytes(hdr).end());
    for (std::uint16_t i = 1; i <= count; ++i) {
      FileAreaRecord r{};
      r.Number = i;
      // CRCs start at 1001 while the numbers in these tests stay at 150 or below, so a find that
      // compared the wrong field could not succeed by chance.
      r.PathCrc = 1000 + i;
      b.insert(b.end(), RecordBytes(r).begin(), RecordBytes(r).end());
    }
    WriteAll(dir.file("FILEAREA.TVX"), b);
  }
  TempDir dir;
  bool echo_ = true;

 private:
  std::string saved_;
};

TEST_F(FileAreaTest, HeaderReadOnlyFromAWholeList) {
  struct Case {
    std::size_t size;
    bool ok;
    std::uint16_t count;
  };
  // 742 is the header and one record (512 + 230); 741 is one byte short of that, and 52 is shorter
  // than the header itself.
  const Case cases[] = {{512, true, 0}, {742, true, 1}, {512 + 230 * 41, true, 41}, {741, false, 0}, {52, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FileAreaList.Reset();
    Bytes b(c.size, 0);
    // Byte 62 is the length byte of BbsPath. The 741-byte file carries the 3 as well, yet a length
    // of 0 is expected there, which shows that a refused read leaves FileAreaHdr untouched.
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
  // The header in memory is still all zero here; writing it would wipe the file's own header.
  EXPECT_FALSE(WriteFileAreaHeader()) << "no header read in this run";
  ASSERT_TRUE(ReadFileAreaHeader());
  FileAreaRecord rec{};
  rec.Number = 7;
  ASSERT_TRUE(AppendFileArea(rec));
  EXPECT_EQ(FileAreaList.FileAreaCount, 1);
  // The two bytes differ so that the order on disk shows: 0x02 at 251, then 0x01 at 252.
  FileAreaList.FileAreaHdr.HighestArea = 0x0102;
  ASSERT_TRUE(WriteFileAreaHeader());
  Bytes want(512 + 230, 0);
  want[251] = 0x02;
  want[252] = 0x01;
  // The appended record starts right after the header, and its Number lies at offset 213 of the
  // record.
  want[512 + 213] = 7;
  EXPECT_EQ(ReadAll(dir.file("FILEAREA.TVX")), want);
}

TEST_F(FileAreaTest, OpenChecksTheShapeOfTheList) {
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::NotFound);
  EXPECT_FALSE(FileAreaList.FileAreaLoaded);
  struct Case {
    std::size_t size;
    FileErrorType result;
  };
  for (const Case& c : {Case{512, FileErrorType::Ok}, Case{741, FileErrorType::Corrupt},
                        Case{52, FileErrorType::Corrupt}}) {
    // The state is not reset between the cases: the 512-byte list leaves FileAreaLoaded true, so
    // the 741-byte one also proves that a failed open takes it back.
    SCOPED_TRACE(c.size);
    WriteAll(dir.file("FILEAREA.TVX"), Bytes(c.size, 0));
    EXPECT_EQ(OpenFileAreaFile(true), c.result);
    EXPECT_EQ(FileAreaList.FileAreaLoaded, c.result == FileErrorType::Ok);
    EXPECT_EQ(FileAreaList.FileAreaCount, 0);
    // An empty list, or none: every read and find fails, also for the zero record.
    EXPECT_FALSE(ReadFileArea(1));
    // Number and PathCrc of a FileAreaRec that was never read are 0 too, so the shortcut for the
    // current record must not accept it.
    EXPECT_FALSE(FindFileAreaByNumber(0));
    EXPECT_FALSE(FindFileAreaByCRC(0));
  }
}

// A fake ZCOMP: records its arguments one a line, and when told so rewrites the list
// as current (WatchFile empty) and ends with 0; else ends with 1.
class ZCompTest : public FileAreaTest {
 protected:
  // The base SetUp has to run first, because its Reset would wipe the zcompDir set below.
  void SetUp() override {
    FileAreaTest::SetUp();
    // The blank in this directory, and the one in CompilePath, would split the command or its
    // arguments if they went through a shell unquoted.
    progDir = dir.dir() + "prog dir/";
    std::filesystem::create_directories(progDir);
    FileAreaList.zcompDir = progDir;
    // The script notes its arguments before it looks for "succeed", so failed runs are counted
    // too. On success it copies fresh.tvx over the list, as a real compilation would replace it.
    WriteAll(progDir + "zcomp",
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + dir.file("args") + "\"; done\n"
             "[ -f \"" + dir.file("succeed") + "\" ] || exit 1\n"
             "cp \"" + dir.file("fresh.tvx") + "\" \"" + dir.file("FILEAREA.TVX") + "\"\n"
             "exit 0\n");
    ::chmod((progDir + "zcomp").c_str(), 0755);
    WriteAll(dir.file("bbs.cfg"), std::string(10, 'x'));
    FileAreaHeader hdr{};
    hdr.CompileType = 5;
    hdr.CompilePath = "/bbs path/cfg";
    hdr.WatchFile = dir.file("BBS.CFG");  // found as bbs.cfg
    hdr.WatchSize = 0;                    // never current
    WriteList(hdr, 2);
    // All zero means an empty WatchFile, so the list is current, and no records, against the two
    // of the list it replaces.
    Bytes fresh(512, 0);
    WriteAll(dir.file("fresh.tvx"), fresh);
  }
  // Each run adds three lines, one for each argument, so 6 lines are 2 runs. Without the file no
  // line is read and the result is 0.
  int Runs() {
    std::ifstream in(dir.file("args"));
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    return lines / 3;
  }
  std::string progDir;
};

TEST_F(ZCompTest, AListNotCurrentIsCompiledAnewEachTime) {
  EXPECT_EQ(OpenFileAreaFile(false), FileErrorType::Corrupt);
  EXPECT_EQ(Runs(), 0) << "no compilation without leave";
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Corrupt);
  // A failed compilation is not remembered: the next open tries again, which the count of 2 below
  // confirms.
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Corrupt);
  EXPECT_EQ(Runs(), 2) << "ZCOMP failing with exit code 1, each time";
  EXPECT_EQ(ReadText(dir.file("args")), "5\n/bbs path/cfg\n/SILENT\n5\n/bbs path/cfg\n/SILENT\n");
  // Only the existence of the file matters to the script, not its contents.
  WriteAll(dir.file("succeed"), "");
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Recompiled);
  EXPECT_TRUE(FileAreaList.FileAreaLoaded);
  EXPECT_EQ(FileAreaList.FileAreaCount, 0) << "the list ZCOMP wrote";
  EXPECT_EQ(Runs(), 3);
}

TEST_F(ZCompTest, RecordedSizeOfTheWatchFileIsCurrent) {
  FileAreaHeader hdr{};
  hdr.WatchFile = dir.file("BBS.CFG");
  // This equals the 10 bytes SetUp wrote to bbs.cfg, so the list is current and ZCOMP is not run
  // even though it may be.
  hdr.WatchSize = 10;
  hdr.CompilePath = "x";
  WriteList(hdr, 1);
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Ok);
  // One byte more is enough to make the list out of date.
  WriteAll(dir.file("bbs.cfg"), std::string(11, 'x'));
  EXPECT_EQ(OpenFileAreaFile(false), FileErrorType::Corrupt);
  EXPECT_EQ(Runs(), 0);
  EXPECT_FALSE(FileAreaList.FileAreaLoaded);
}

TEST_F(ZCompTest, NoCompilePathOrNoZCompIsCorrupt) {
  FileAreaHeader hdr{};
  // A watched file that does not exist makes the list not current, so both opens below need a
  // compilation.
  hdr.WatchFile = "/no/such/file";
  hdr.CompilePath = "";
  WriteList(hdr, 0);
  // With this file the script would succeed, so Corrupt can only come from the empty CompilePath
  // stopping the run.
  WriteAll(dir.file("succeed"), "");
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Corrupt);
  EXPECT_EQ(Runs(), 0);
  hdr.CompilePath = "x";
  WriteList(hdr, 0);
  std::filesystem::remove(progDir + "zcomp");
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Corrupt);
}

TEST_F(FileAreaTest, RecordsAreReadAPageAtATime) {
  WriteList(FileAreaHeader{}, 150);
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  ASSERT_EQ(FileAreaList.FileAreaCount, 150);
  // Record 100 is the last of the first page (1..100) and 101 the first of the second, which holds
  // only 101..150; the two reads test both sides of the page boundary.
  ASSERT_TRUE(ReadFileArea(100));
  EXPECT_EQ(FileAreaList.FileAreaCacheTop, 100);
  EXPECT_EQ(FileAreaList.FileAreaRec.Number, 100);
  ASSERT_TRUE(ReadFileArea(101));
  EXPECT_EQ(FileAreaList.FileAreaCacheTop, 150);
  EXPECT_EQ(FileAreaList.FileAreaRec.Number, 101);
  EXPECT_FALSE(ReadFileArea(151));
  EXPECT_FALSE(ReadFileArea(0));

  // From here on only the cache can answer.
  std::filesystem::remove(dir.file("FILEAREA.TVX"));
  ASSERT_TRUE(ReadFileArea(150));
  EXPECT_EQ(FileAreaList.FileAreaRec.Number, 150);
  EXPECT_TRUE(FindFileAreaByNumber(150)) << "the current record, without reading";
  EXPECT_FALSE(ReadFileArea(60)) << "record 60 lies on the page before the cached one";
  // The current record is 150, so the find has to walk from record 1, whose page is neither cached
  // nor readable any more.
  EXPECT_FALSE(FindFileAreaByNumber(60));
}

TEST_F(FileAreaTest, FindsWalkTheRecordsInOrder) {
  WriteList(FileAreaHeader{}, 150);
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  // Record 120 lies on the second page, so the walk has to cross from one page to the next;
  // finding 7 afterwards has to load the first page again.
  ASSERT_TRUE(FindFileAreaByCRC(1000 + 120));
  EXPECT_EQ(FileAreaList.FileAreaRec.Number, 120);
  ASSERT_TRUE(FindFileAreaByNumber(7));
  EXPECT_EQ(FileAreaList.FileAreaRec.PathCrc, 1007);
  EXPECT_FALSE(FindFileAreaByNumber(151));
  EXPECT_EQ(FileAreaList.FileAreaRec.Number, 150) << "the last record read stays current";
  FreeFileAreaCache();
  EXPECT_FALSE(ReadFileArea(1));
  // Record 150 was current just before, but once the cache is released even the shortcut for the
  // current record must not answer.
  EXPECT_FALSE(FindFileAreaByNumber(150));
}

FileAreasArray Bits(std::initializer_list<std::uint16_t> areas) {
  FileAreasArray b{};
  for (std::uint16_t a : areas) b.include(a);
  return b;
}

TEST_F(FileAreaTest, BitmapAsRanges) {
  FileAreasArray all{};
  for (auto& byte : all.bits) byte = 0xFF;
  FileAreasArray odd{};
  // Odd numbers have no neighbours in the set, so no ".." shortens the text and its length follows
  // from the digits and commas alone.
  for (std::uint16_t a = 1; a <= 999; a += 2) odd.include(a);
  struct Case {
    FileAreasArray bits;
    std::uint16_t highest;
    std::string text;
  };
  // Two neighbours stay separate ("1,2"); from three on they become a range ("6..8"). A
  // HighestArea of 65535 is cut to 64,000, the last area the bitmap holds.
  const Case cases[] = {
      {Bits({1, 3, 4, 6, 7, 8}), 8, "1,3,4,6..8"},
      {Bits({1, 2, 3, 4, 5}), 5, "1..5"},
      {Bits({1, 2}), 5, "1,2"},
      {Bits({2, 9}), 8, "2"},  // above HighestArea is not looked at
      {all, 65535, "1..64000"},
      {all, 0, ""},
  };
  WriteAll(dir.file("FILEAREA.TVX"), Bytes(512, 0));
  EXPECT_EQ(BitmapToRanges(all), "") << "not loaded";
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  for (const Case& c : cases) {
    // Setting the field in memory is enough, since the text is made from the loaded header without
    // reading the file again.
    FileAreaList.FileAreaHdr.HighestArea = c.highest;
    EXPECT_EQ(BitmapToRanges(c.bits), c.text);
  }
  // 1,3,..,9 (9 characters), 11..99 (45 times 3), then 101..153 (27 times 4): 252;
  // ",155" would pass 255.
  FileAreaList.FileAreaHdr.HighestArea = 1000;
  const std::string text = BitmapToRanges(odd);
  EXPECT_EQ(text.size(), 252u);
  EXPECT_EQ(text.substr(text.size() - 12), ",149,151,153");

  // Every bit is set, so a false for 0 and 64001 can only come from the range check.
  EXPECT_FALSE(FileAreaInBitmap(0, all));
  EXPECT_TRUE(FileAreaInBitmap(64000, all));
  EXPECT_FALSE(FileAreaInBitmap(64001, all));
  EXPECT_TRUE(FileAreaInBitmap(3, Bits({3})));
  EXPECT_FALSE(FileAreaInBitmap(4, Bits({3})));
}

TEST_F(FileAreaTest, RegisterBBSAreaAppendsAndUpdatesTheHeader) {
  WriteAll(dir.file("Watch.Cfg"), std::string(1234, 'w'));
  Bytes head(512, 0);
  // A varied pattern instead of zeros makes a change to any header byte that registration should
  // leave alone show up in the comparison.
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<std::uint8_t>(i * 7);
  const std::string watch = dir.file("WATCH.CFG");  // the file is Watch.Cfg
  // WatchFile has its length at 184 and room for 60 characters from 185 to 244; a longer path
  // would not fit the field.
  ASSERT_LE(watch.size(), 60u);
  head[184] = static_cast<std::uint8_t>(watch.size());
  std::copy(watch.begin(), watch.end(), head.begin() + 185);
  head[251] = 0x10;  // HighestArea 0x0010
  head[252] = 0x00;
  WriteAll(dir.file("FILEAREA.TVX"), head);

  FileMGRrec area{};
  area.AreaPath = "/files/new/";
  area.Description = "New files";
  // The list is not opened first: registration reads the header by itself. The negative number
  // checks that the sign survives.
  ASSERT_TRUE(RegisterBBSArea(area, "REF7", 0x0123, 0x01020304, -2));

  Bytes want = head;
  want[246] = 0xD2;  // WatchSize 1234 = 0x04D2
  want[247] = 0x04;
  want[248] = want[249] = 0;
  want[251] = 0x23;  // HighestArea raised to 0x0123
  want[252] = 0x01;
  Bytes rec(230, 0);
  const std::string path = "/files/new/", name = "New files", ref = "REF7";
  rec[0] = static_cast<std::uint8_t>(path.size());
  std::copy(path.begin(), path.end(), rec.begin() + 1);
  rec[61] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), rec.begin() + 62);
  rec[142] = static_cast<std::uint8_t>(ref.size());
  std::copy(ref.begin(), ref.end(), rec.begin() + 143);
  rec[213] = 0x23;
  rec[214] = 0x01;
#if TVX_HAVE_ZLIB
  // The expected CRC comes from zlib itself, not from the code under test, so the two cannot share
  // a mistake.
  const auto crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(path.data()),
                                                    static_cast<uInt>(path.size())));
#else
  const std::uint32_t crc = 0x9C7DC3AAu;  // zlib's crc32 of "/files/new/"
#endif
  for (std::size_t i = 0; i < 4; ++i) rec[217 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  // Both numbers are stored low byte first; -2 is 0xFFFFFFFE in two's complement, hence FE FF FF
  // FF.
  const std::uint8_t extras[8] = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(extras), std::end(extras), rec.begin() + 221);
  want.insert(want.end(), rec.begin(), rec.end());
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
  std::vector<FileAreaRecord> records;
  // The records are read here before the list is opened, so this call does not depend on the
  // cache.
  ASSERT_TRUE(ReadFileAreaRecords(records));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].Number, 3);
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  // Records 1 and 3 both carry number 3; the name "a" tells that the first was taken.
  ASSERT_TRUE(FindFileAreaByNumber(3));
  EXPECT_EQ(FileAreaList.FileAreaRec.Name.str(), "a");
  ASSERT_TRUE(FindFileAreaByNumber(5));
  EXPECT_EQ(FileAreaList.FileAreaRec.Name.str(), "b");
  EXPECT_FALSE(FindFileAreaByNumber(4));

  FileAreasArray bits{};
  bits.bits[0] = 0x05;       // areas 1 and 3
  // Area n is bit (n - 1) % 8 of byte (n - 1) / 8: for 64,000 that is 63,999 = 7999 * 8 + 7, so
  // the top bit of the last byte.
  bits.bits[7999] = 0x80;    // area 64,000
  struct Case {
    std::uint16_t n;
    bool in;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {64000, true}, {64001, false}};
  for (const auto& c : cases) EXPECT_EQ(FileAreaInBitmap(c.n, bits), c.in) << c.n;
}

}  // namespace
}  // namespace tvx
