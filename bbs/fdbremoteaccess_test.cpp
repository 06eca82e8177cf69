/*
 * Checks the RemoteAccess 2 and Concord file databases and the in-memory file image that holds a
 * batch's changes. The tests add, update and remove entries, then compare the files with images
 * laid out by offset. In both kinds a removal only marks the header and a new text goes to the end
 * of the text file, so expected positions follow from the lengths of earlier texts. Batched runs
 * start from files seeded with odd records and must end like single writes. One test limits the
 * file size in a child process so that a batch fails at its end.
 */
#include "bbs/fdb_testing.h"

#include <algorithm>
#include <array>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvx::testing {
namespace {

class RemoteAccessTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    ra_ = Dir("ra/FDB");
    // Type 6 builds its file names from the area number, 3 here, giving HDR/FDB3.HDR and its like
    // below ra_; the area's own path stays empty.
    WriteAreas(6, {{area_, "", 3, 3}}, Dir("ra"), Dir("ra"), ra_);
  }
  // The file date goes to both 61 and 65, as the write stores it twice. The attribute at 71 stays
  // 0, which is a live entry.
  Bytes Header(const std::string& name, std::int32_t size, std::int32_t date, std::int32_t pos) {
    return Layout(194)
        .Str(0, name)
        .Long(13, static_cast<std::uint32_t>(size))
        .Long(17, 0xCAFEBABE)
        .Str(21, "Sys Op")
        .Long(57, static_cast<std::uint32_t>(kNow))
        .Long(61, static_cast<std::uint32_t>(date))
        .Long(65, static_cast<std::uint32_t>(date))
        .Long(170, static_cast<std::uint32_t>(pos))
        .b;
  }
  Bytes Index(const std::string& name, std::int32_t pos) {
    return Layout(41).Str(0, name).Long(13, static_cast<std::uint32_t>(kNow)).Long(37, static_cast<std::uint32_t>(pos)).b;
  }
  std::string area_, ra_;
};

TEST_F(RemoteAccessTest, FirstAddUpdateAndRemovalBytes) {
  const std::int32_t date = PackedDay(2024, 3, 15);
  filerecord e = Entry("TEST.ZIP", "A\rB", 1234, date);
  e.Crc = 0xCAFEBABE;
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, e));
  EXPECT_EQ(ReadAll(ra_ + "HDR/FDB3.HDR"), Header("TEST.ZIP", 1234, date, 0));
  EXPECT_EQ(ReadAll(ra_ + "IDX/FDB3.IDX"), Index("TEST.ZIP", 0));
  // Each CR gains an LF and a NUL ends the text, so this one takes 5 bytes and the next starts at
  // 5. Reading drops the LFs again.
  EXPECT_EQ(ReadText(ra_ + "TXT/FDB3.TXT"), std::string("A\r\nB\0", 5));
  filerecord found{};
  obj->FindFirst("*.*", found);
  EXPECT_EQ(TextView(found.Desc), "A\rB");
  EXPECT_EQ(found.Date, date);

  // The same name again (in another case): that header is updated, a new text appended.
  e.Name = "test.zip";
  e.Size = 99;
  TextSet(e.Desc, "C\rD");
  // Record 0 is kept but takes the new spelling, size and text position 5. The first text stays in
  // the file with no header pointing at it.
  ASSERT_TRUE(obj->AddFile("", false, e));
  EXPECT_EQ(ReadAll(ra_ + "HDR/FDB3.HDR"), Header("test.zip", 99, date, 5));
  EXPECT_EQ(ReadAll(ra_ + "IDX/FDB3.IDX"), Index("test.zip", 5));
  EXPECT_EQ(ReadText(ra_ + "TXT/FDB3.TXT"), std::string("A\r\nB\0C\r\nD\0", 10));
  obj->Close();

  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "TEST.ZIP", true, true));
  Bytes marked = Header("test.zip", 99, date, 5);
  // Removal sets value 1 in the attribute byte and leaves the rest of the header alone.
  marked[71] = 1;
  EXPECT_EQ(ReadAll(ra_ + "HDR/FDB3.HDR"), marked);
  EXPECT_FALSE(GetFileDescription(*desc, area_, "TEST.ZIP", false, true));
}

TEST_F(RemoteAccessTest, HiddenAttributesAreNotFound) {
  Bytes all;
  // kRaHidden covers 1, 2, 8 and 32, which leaves 4, 16 and 64 listed. Text position -1 gives an
  // empty description without a read of the text file.
  for (int attr : {1, 2, 4, 8, 16, 32, 64}) {
    Layout h(194);
    h.Str(0, "A" + std::to_string(attr) + ".ZIP").Byte(71, static_cast<std::uint8_t>(attr)).Long(170, 0xFFFFFFFF);
    all.insert(all.end(), h.b.begin(), h.b.end());
  }
  WriteAll(Dir("ra/FDB/HDR") + "FDB3.HDR", all);
  auto obj = OpenDb(area_);
  std::vector<std::string> names;
  for (const filerecord& f : Listed(*obj)) names.push_back(f.Name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"A4.ZIP", "A16.ZIP", "A64.ZIP"}));
}

TEST_F(RemoteAccessTest, LowerCaseDirectoriesAreFound) {
  // Only the header directory exists beforehand, in lower case. Opening has to use it rather than
  // make a second one named HDR.
  const std::string hdr = Dir("ra/FDB/hdr");
  WriteAll(hdr + "fdb3.hdr", Bytes{});
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a")));
  obj->Close();
  EXPECT_EQ(ReadAll(hdr + "fdb3.hdr").size(), 194u);
  EXPECT_FALSE(std::filesystem::exists(ra_ + "HDR"));
  EXPECT_TRUE(std::filesystem::exists(ra_ + "IDX/FDB3.IDX"));  // made new in the Part's spelling
}

TEST_F(RemoteAccessTest, Model) {
  RunModel(area_, {true, true, [](const std::string& d) { return d; }, true}, 6, 60, [this] { return OpenDb(area_); });
}

TEST_F(RemoteAccessTest, BatchedRunMatchesSingleWrites) {
  // Headers found before the batch: a name listed twice (the first is updated, a
  // re-add marks the second), a marked one, a hidden one, an unnamed one, and a
  // partial last record the first new entry overwrites.
  const std::int32_t date = PackedDay(2020, 1, 2);
  // Attribute 2 hides the file from listings, but only the removal mark keeps a header out of the
  // name index, so adding F5.ZIP updates this header.
  Bytes hidden = Header("F5.ZIP", 5, date, 0);
  hidden[71] = 2;
  Bytes marked = Header("F4.ZIP", 4, date, 0);
  marked[71] = 1;
  // Five whole headers take 970 bytes, so the next new entry is record 5 and starts where the 50
  // stray bytes do.
  const Bytes hdr = Concat({Header("f3.zip", 3, date, 0), marked, Header("F3.ZIP", 33, date, 2), hidden,
                            Header("", 0, date, 0), Bytes(50, 0x41)});
  WriteAll(Dir("ra/FDB/HDR") + "FDB3.HDR", hdr);
  WriteAll(Dir("ra/FDB/IDX") + "FDB3.IDX", Concat({Index("f3.zip", 0), Index("F4.ZIP", 0), Index("F3.ZIP", 2),
                                                   Index("F5.ZIP", 0), Index("", 0)}));
  WriteAll(Dir("ra/FDB/TXT") + "FDB3.TXT", std::string("a\0b\0", 4));
  ExpectBatchedRunMatches(6, 300, 40, [this] { return OpenDb(area_); });
}

class DbFileImageTest : public BbsObjFixture {};

// The changes a database file holds in memory: a partial last record, a write
// past the end (the gap reads as zeros) and one over runs and gaps alike.
TEST_F(DbFileImageTest, OverlaysAndFlushesItsChanges) {
  const std::string name = Dir("img") + "FILE.DAT";
  WriteAll(name, std::string("0123456789"));
  RecordFile f;
  ASSERT_TRUE(OpenDbFile(f, name, 4, false));
  {
    // The image works on f, so the inner block ends it before the file is closed.
    DbFileImage img(f);
    EXPECT_EQ(img.Size(), 10);
    EXPECT_EQ(img.Records(), 2);
    std::array<std::uint8_t, 4> rec{};
    // Ten bytes hold two whole records of 4. Reading the third fails, yet fills in the two bytes
    // present and zeros behind them.
    EXPECT_FALSE(img.ReadRecord(2, rec));
    EXPECT_EQ(rec, (std::array<std::uint8_t, 4>{'8', '9', 0, 0}));
    // Two separate runs, at 8 to 11 and 20 to 23. The read from 6 then takes two bytes from the
    // file, four from the first run and four zeros from the gap.
    img.Write(8, "wxyz");
    img.Write(20, "pqrs");
    EXPECT_EQ(img.Size(), 24);
    EXPECT_EQ(img.Read(6, 10), std::string("67wxyz\0\0\0\0", 10));
    EXPECT_EQ(ReadText(name), "0123456789");  // nothing written yet
    // Sixteen bytes from 8 to 23 cover both runs and the gap between them.
    img.Write(8, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(img.Read(0, 100), "01234567ABCDEFGHIJKLMNOP");
    EXPECT_EQ(img.Append("tail"), 24);
    img.Flush();
    EXPECT_FALSE(img.Changed());
    EXPECT_EQ(img.Read(20, 8), "MNOPtail");
  }
  CloseDbFile(f);
  EXPECT_EQ(ReadText(name), "01234567ABCDEFGHIJKLMNOPtail");
}

// A batch whose texts cannot all be written (a file-size limit, as a full disk):
// its end gives false with one "?" line, the database as it was.
TEST_F(RemoteAccessTest, FailedBatchEndLeavesTheDatabase) {
  {
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "one")));
  }
  const std::vector<std::string> files = {ra_ + "HDR/FDB3.HDR", ra_ + "IDX/FDB3.IDX", ra_ + "TXT/FDB3.TXT"};
  std::vector<Bytes> before;
  for (const std::string& f : files) before.push_back(ReadAll(f));
  // The limit applies to a whole process, and a lowered hard limit cannot be raised again without
  // privilege, so a child takes it. SIGXFSZ would kill the child by default; ignored, it lets the
  // write fail with an error.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    // The texts would reach 4 + 4 + 401 = 409 bytes, past the limit of 300.
    lim.rlim_cur = lim.rlim_max = 300;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto obj = OpenDb(area_);
    obj->BeginBatch();
    g_bbsConsole.clear();
    // Both adds succeed because the batch keeps its changes in memory until EndBatch.
    const bool added = obj->AddFile("", false, Entry("A.ZIP", "two")) &&
                       obj->AddFile("", false, Entry("B.ZIP", std::string(400, 'b')));
    const bool ended = obj->EndBatch();
    const bool oneLine = std::count(g_bbsConsole.begin(), g_bbsConsole.end(), '\n') == 1 &&
                         g_bbsConsole.find("unable to update") != std::string::npos;
    ::_exit((added ? 1 : 0) | (ended ? 0 : 2) | (oneLine ? 4 : 0));
  }
  // The child's exit code adds 1 for the adds, 2 for the failed end and 4 for the single error
  // line, so 7 means all held. ::_exit skips the exit handlers copied from the parent.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7) << "added, the end failed, one error line";
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadAll(files[i]), before[i]) << files[i];
}

class ConcordTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    base_ = Dir("concord") + "FILES1";
    WriteAreas(23, {{area_, base_, 1, 1}}, Dir("concord"));
  }
  std::string area_, base_;
};

TEST_F(ConcordTest, FirstAddAndRemovalBytes) {
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "One\rTwo", 1234, PackedDay(2024, 3, 15))));
  // The name is 11 plain columns, with no dot or length byte. The length 8 counts the text and its
  // NUL but not the 7-byte tag that follows in .TXT.
  const Bytes hdr = Layout(30)
                        .Raw(0, "TEST    ZIP")
                        .Long(11, 1234)
                        .Long(15, static_cast<std::uint32_t>(kNow))
                        .Long(23, 0)
                        .Word(27, 8)
                        .Byte(29, 7)
                        .b;
  EXPECT_EQ(ReadAll(base_ + ".HDR"), hdr);
  EXPECT_EQ(ReadText(base_ + ".TXT"), std::string("One\rTwo\0TORVEX\0", 15));
  filerecord e{};
  obj->FindFirst("test.zip", e);
  EXPECT_EQ(e.Name.str(), "TEST.ZIP");
  EXPECT_EQ(TextView(e.Desc), "One\rTwo");
  obj->Close();

  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "TEST.ZIP", true, true));
  Bytes marked = hdr;
  // The low byte of the little-endian flag word, so the flags become 1.
  marked[21] = 1;
  EXPECT_EQ(ReadAll(base_ + ".HDR"), marked);
}

TEST_F(ConcordTest, StoredTextsAndEmptyRecords) {
  // A text without its NUL ends where the 1,024 bytes end; a blank first byte is an empty record.
  WriteAll(base_ + ".TXT", std::string(1100, 'x'));
  // README has text length 0 here and still reads 1,024 characters, so that field does not bound
  // the read.
  WriteAll(base_ + ".HDR", Concat({Layout(30).Raw(0, " EMPTY  ZIP").b, Layout(30).Raw(0, "README     ").b}));
  auto obj = OpenDb(area_);
  const auto all = Listed(*obj);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name.str(), "README");
  EXPECT_EQ(TextView(all[0].Desc), std::string(1024, 'x'));
  // A description is stored with at most 1,023 characters.
  ASSERT_TRUE(obj->AddFile("", false, Entry("LONG.TXT", std::string(1500, 'y'))));
  filerecord e{};
  obj->FindFirst("LONG.TXT", e);
  EXPECT_EQ(TextView(e.Desc), std::string(1023, 'y'));
}

TEST_F(ConcordTest, Model) {
  RunModel(area_, {false, false, [](const std::string& d) { return d; }}, 23, 60, [this] { return OpenDb(area_); });
}

TEST_F(ConcordTest, BatchedRunMatchesSingleWrites) {
  // Headers found before the batch: a name listed twice in two cases, a marked
  // one, an empty record, and a partial last record the first new entry overwrites.
  const auto header = [](std::string_view columns, std::uint16_t flags) {
    return Layout(30).Raw(0, columns).Long(23, 0).Word(21, flags).Word(27, 2).Byte(29, 7).b;
  };
  // Four whole records take 120 bytes, and the next new entry goes there, over the 10 stray bytes.
  WriteAll(base_ + ".HDR", Concat({header("F3      ZIP", 0), header("F4      ZIP", 1),
                                   header("f3      zip", 0), header("           ", 0), Bytes(10, 0x42)}));
  WriteAll(base_ + ".TXT", std::string("a\0TORVEX\0", 9));
  ExpectBatchedRunMatches(23, 300, 40, [this] { return OpenDb(area_); });
}

TEST_F(ConcordTest, BatchReadsTheTextsItAdded) {
  auto obj = OpenDb(area_);
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "first")));
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "second")));
  auto desc = std::make_unique<StringRecord>();
  // The first text takes 6 bytes with its NUL and the tag 7. Position 13 must give the same text
  // while the batch is open and after EndBatch.
  ASSERT_TRUE(obj->ReadStoredDescription(*desc, 13, false, 0));  // behind "first\0TORVEX\0"
  EXPECT_EQ(TextView(*desc), "second");
  ASSERT_TRUE(obj->EndBatch());
  ASSERT_TRUE(obj->ReadStoredDescription(*desc, 13, false, 0));
  EXPECT_EQ(TextView(*desc), "second");
}

}  // namespace
}  // namespace tvx::testing
