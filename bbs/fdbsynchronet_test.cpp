/*
 * Drives database type 21 through the public calls of the file object (add, find, list, batch) and
 * compares the bytes left on disk with images built by hand. The fixture sets the time zone and
 * the area before a test opens the database, so that dates and file names are known beforehand.
 * Failures are brought about by swapping the hook that makes temporary files, which is needed only
 * when the index has to be rewritten. The later tests run the same writes singly and in batches,
 * since a batch must leave the same files behind.
 */
#include <cstdlib>
#include <ctime>

#include "bbs/fdb_testing.h"

namespace tvx::testing {
namespace {

// A temporary file that cannot be made: the disk is full.
int NoTemporaryFile(std::string_view, std::string&) {
  errno = ENOSPC;
  return -1;
}

class SynchroNetTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    // Copied into a string before setenv below, which may invalidate the pointer getenv returned.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    Cfg->TimeZone = 2;
    area_ = Dir("files/one");
    base_ = Dir("sbbs") + "FILES";
    WriteAreas(21, {{area_, base_, 1, 1}}, Dir("sbbs"));
  }
  void TearDown() override {
    // An unset TZ is not the same as an empty one, hence the flag beside the saved text.
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    FdbFixture::TearDown();
  }
  // Image of one 118-byte data record. Bytes not set stay 3, the filler that also ends the
  // description line when it is read back. `more` is '1' when further lines went to ".EXB", else a
  // space.
  static Bytes Data(const std::string& size, const std::string& line, char more) {
    return Layout(118, 3)
        .Raw(0, size)
        .Raw(7, "\r\n")
        .Raw(9, line)
        .Raw(67, "\r\n")
        .Raw(69, "Sys Op")
        .Raw(99, "\r\n0")
        .Raw(106, "\r\n0")
        .Raw(111, "\r\n")
        .Byte(113, static_cast<std::uint8_t>(more))
        .Raw(114, "00\r\n")
        .b;
  }
  static Bytes Exb(const std::string& text) { return Layout(512).Raw(0, text).b; }
  std::string area_, base_, oldTz_;
  bool hadTz_ = false;
};

TEST_F(SynchroNetTest, FirstAddsAndRemovalBytes) {
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "First line\rSecond\rThird", 1234, PackedDay(2024, 3, 15))));
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "Only", 7, PackedDay(2024, 3, 16))));
  const Bytes first = Data("1234", "First line", '1');
  EXPECT_EQ(ReadAll(base_ + ".DAT"), Concat({first, Data("7", "Only", ' ')}));
  // 2024-03-15 00:00 is day 19797 since 1970; the second record is at byte 118.
  const Bytes idxA = Layout(22).Raw(0, "TEST    ZIP").Long(14, 1710460800).b;
  const Bytes idxB = Layout(22).Raw(0, "B       ZIP").Byte(11, 118).Long(14, 1710460800 + 86400).b;
  EXPECT_EQ(ReadAll(base_ + ".IXB"), Concat({idxA, idxB}));
  // The entry without further lines still gets a zero record, because an extended record is found
  // by the number of its data record.
  EXPECT_EQ(ReadAll(base_ + ".EXB"), Concat({Exb("Second\n\rThird"), Exb("")}));
  // Now (12:00 UTC) as seconds at two hours east of UTC.
  EXPECT_EQ(ReadAll(base_ + ".DAB"), Layout(4).Long(0, 1748779200 - 7200).b);

  filerecord e{};
  obj->FindFirst("test.zip", e);
  EXPECT_EQ(e.Name.str(), "TEST.ZIP");
  // The "\n\r" between stored lines comes back as a single "\r": reading drops every "\n".
  EXPECT_EQ(TextView(e.Desc), "First line\rSecond\rThird");
  EXPECT_EQ(e.Date, PackedDay(2024, 3, 15));
  obj->Close();

  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "TEST.ZIP", true, true));
  Bytes marked = first;
  // Removal takes the entry out of ".IXB" but overwrites just the first byte of its data record,
  // so the offsets of the others stay valid.
  marked[0] = 3;
  EXPECT_EQ(ReadAll(base_ + ".DAT"), Concat({marked, Data("7", "Only", ' ')}));
  EXPECT_EQ(ReadAll(base_ + ".IXB"), idxB);
  EXPECT_EQ(DirNames(Dir("sbbs")), (std::vector<std::string>{"FILES.DAB", "FILES.DAT", "FILES.EXB", "FILES.IXB"}));
}

// The 600 data records have no extended ones, so the new entry, number 600, needs 600 zero records
// before its own. Its own is zero too, as "one" has no further line: 601 in all.
TEST_F(SynchroNetTest, ThreeByteOffsetAndExtendedRecordsFilledUp) {
  WriteAll(base_ + ".DAT", Bytes(600 * 118, 3));
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "one")));
  const Bytes idx = ReadAll(base_ + ".IXB");
  ASSERT_EQ(idx.size(), 22u);
  EXPECT_EQ(Slice(idx, 11, 3), (Bytes{0x90, 0x14, 0x01}));  // 600 x 118 = 0x011490
  EXPECT_EQ(ReadAll(base_ + ".EXB"), Bytes(601 * 512, 0));
}

// Records 0 and 1 exist already and are overwritten; record 2 is appended.
TEST_F(SynchroNetTest, ExtendedRecordsBeyondTheDataAreWrittenOver) {
  WriteAll(base_ + ".EXB", Concat({Layout(512, 'x').b, Layout(512, 'y').b}));
  auto obj = OpenDb(area_);
  obj->BeginBatch();
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"})
    ASSERT_TRUE(obj->AddFile("", false, Entry(name, std::string("one\r") + name)));
  ASSERT_TRUE(obj->EndBatch());
  EXPECT_EQ(ReadAll(base_ + ".EXB"), Concat({Exb("A.ZIP"), Exb("B.ZIP"), Exb("C.ZIP")}));
}

// L1 goes to the data record and L2 to L11 to the extended one; L12 and L13 are dropped.
TEST_F(SynchroNetTest, MoreThanElevenLinesKeepsTheFirstAndTenMore) {
  std::string text = "L1";
  for (int i = 2; i <= 13; ++i) text += "\rL" + std::to_string(i);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", text)));
  filerecord e{};
  obj->FindFirst("A.ZIP", e);
  EXPECT_EQ(TextView(e.Desc), "L1\rL2\rL3\rL4\rL5\rL6\rL7\rL8\rL9\rL10\rL11");
}

TEST_F(SynchroNetTest, FailedTemporaryFileLeavesTheDatabase) {
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "one")));
  const Bytes dat = ReadAll(base_ + ".DAT"), ixb = ReadAll(base_ + ".IXB");
  Fdb.createTemp = [](std::string_view, std::string&) {
    errno = ENOSPC;
    return -1;
  };
  g_bbsConsole.clear();
  // Adding a name again drops its old index record, which forces the rewrite. The data record
  // appended before that must be cut off again.
  EXPECT_FALSE(obj->AddFile("", false, Entry("A.ZIP", "two")));
  EXPECT_EQ(ReadAll(base_ + ".DAT"), dat);
  EXPECT_EQ(ReadAll(base_ + ".IXB"), ixb);
  EXPECT_NE(g_bbsConsole.find("unable to create a temporary file"), std::string::npos);
  EXPECT_EQ(DirNames(Dir("sbbs")).size(), 4u);
}

TEST_F(SynchroNetTest, Model) {
  RunModel(area_, {false, true, [](const std::string& d) { return d; }}, 21, 60, [this] { return OpenDb(area_); });
}

TEST_F(SynchroNetTest, ABatchGivesTheFilesOfSingleWrites) {
  AddNumbered(*OpenDb(area_), 8);
  ExpectBatchedRunMatches(21, 200, 30, [this] { return OpenDb(area_); });
}

TEST_F(SynchroNetTest, ABatchRewritesTheIndexOnceAndAFailedEndChangesNothing) {
  auto obj = OpenDb(area_);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) ASSERT_TRUE(obj->AddFile("", false, Entry(name, "old")));
  // Additions only are appended: no temporary file is needed.
  Fdb.createTemp = &NoTemporaryFile;
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("D.ZIP", "new")));
  EXPECT_TRUE(obj->EndBatch());

  // Kept as a reference so that the check below sees temporary files made after this line.
  const int& temps = CountTemporaryFiles();
  obj->BeginBatch();
  for (int i = 0; i < 5; ++i)
    for (const char* name : {"a.zip", "B.ZIP"})
      ASSERT_TRUE(obj->AddFile("", false, Entry(name, "again " + std::to_string(i))));
  ASSERT_TRUE(RemoveThrough(*obj, "c.zip"));
  EXPECT_TRUE(obj->EndBatch());
  EXPECT_EQ(temps, 1);
  std::vector<std::string> names;
  for (const filerecord& e : Listed(*obj)) names.push_back(e.Name.str() + " " + std::string(TextView(e.Desc)));
  EXPECT_EQ(names, (std::vector<std::string>{"D.ZIP new\r", "a.zip again 4\r", "B.ZIP again 4\r"}));
  // Marked: A, B and C (data records 0 .. 2) and the re-adds but the last two;
  // D (3) stays.
  const Bytes dat = ReadAll(base_ + ".DAT");
  // Four records from before plus five rounds of two.
  ASSERT_EQ(dat.size(), 14u * 118);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(dat[i * 118] == 3, i != 3 && i < 12) << "data record " << i;

  // The index cannot be put in place: every file is as it was before the batch.
  const auto before = TreeBytes();
  Fdb.createTemp = &NoTemporaryFile;
  g_bbsConsole.clear();
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("E.ZIP", "more")));
  // D.ZIP is there already, so this forces a rewrite; E.ZIP alone would be appended and the batch
  // would succeed.
  ASSERT_TRUE(obj->AddFile("", false, Entry("D.ZIP", "again")));
  EXPECT_FALSE(obj->EndBatch());
  EXPECT_EQ(TreeBytes(), before);
  // One error line.
  EXPECT_NE(g_bbsConsole.find("Error:"), std::string::npos);
  EXPECT_EQ(g_bbsConsole.find("Error:"), g_bbsConsole.rfind("Error:")) << g_bbsConsole;
}

}  // namespace
}  // namespace tvx::testing
