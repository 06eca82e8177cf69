/*
 * Checks what the EzyCom file databases leave on disk, byte for byte, for storage type 4 and for
 * type 12. Each fixture builds an area setup and a file count in a temporary tree. The tests then
 * add, remove or search through the object from OpenDb and compare the raw files with records laid
 * out by hand. The fast index and the file count are shared between areas, so many tests seed
 * records of another area and check that they stay. Batched writes are held until EndBatch and
 * must end in the same files as single writes.
 */
#include "bbs/fdb_testing.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tvx::testing {
namespace {

// Fixture for type 4, with two areas that have their own lists but share one index and one count.
// The second area lets a test write to the shared files from outside the first.
class EzyComTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    other_ = Dir("files/two");
    bbs_ = Dir("ezy");
    // The third value of an area, 7 or 9, is the number its index records carry at offset 13. The
    // list files are named to match.
    WriteAreas(4, {{area_, bbs_ + "AREA7.DAT", 7, 70}, {other_, bbs_ + "AREA9.DAT", 9, 90}}, bbs_, bbs_);
    // Starting the count at 5 rather than 0 lets a test see both a rise to 6 and a fall back to 5.
    WriteAll(bbs_ + "SYSINFO.BBS", Layout(168).Word(46, 5).b);
  }
  std::string area_, other_, bbs_;
};

TEST_F(EzyComTest, FirstAddAndRemovalBytes) {
  // Another area's index record of the same name is never touched.
  const Bytes foreign = Layout(16).Str(0, "TEST    .ZIP").Word(13, 9).b;
  WriteAll(bbs_ + "FFIDX.EZY", foreign);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "Line1\rLine2", 1234, PackedDay(2024, 3, 15))));
  // Strings start with a length byte, so the name's first letter is at offset 1. The carriage
  // return of the description is dropped in this layout, which joins the two lines. Byte 70, left
  // 0 here, is the removal mark.
  const Bytes list = Layout(110)
                         .Str(0, "TEST.ZIP")
                         .Str(13, "Line1Line2")
                         .Long(64, 1234)
                         .Word(68, DateWord(2024, 3, 15))
                         .Str(72, "Sys Op")
                         .b;
  EXPECT_EQ(ReadAll(bbs_ + "AREA7.DAT"), list);
  // The index pads the name to 8 columns before the dot, 12 characters in all. With the length
  // byte that fills offsets 0 to 12, and the area number follows at 13.
  EXPECT_EQ(ReadAll(bbs_ + "FFIDX.EZY"), Concat({foreign, Layout(16).Str(0, "TEST    .ZIP").Word(13, 7).b}));
  EXPECT_EQ(Slice(ReadAll(bbs_ + "SYSINFO.BBS"), 46, 2), (Bytes{6, 0}));

  filerecord e{};
  obj->FindFirst("test.zip", e);
  EXPECT_EQ(e.Name.str(), "TEST.ZIP");
  EXPECT_EQ(e.Size, 1234);
  EXPECT_EQ(e.Date, PackedDay(2024, 3, 15));
  EXPECT_EQ(TextView(e.Desc), "Line1Line2");
  obj->Close();

  // The remove path of GetFileDescription: found, then marked in list and index.
  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "test.zip", true, true));
  Bytes marked = list;
  // Removal changes one byte in place. The record keeps its position and its contents, so the list
  // stays 110 bytes long.
  marked[70] = 32;
  EXPECT_EQ(ReadAll(bbs_ + "AREA7.DAT"), marked);
  EXPECT_EQ(ReadAll(bbs_ + "FFIDX.EZY"), Concat({foreign, Layout(16).Str(0, "TEST    .ZIP").Word(13, 7).Byte(15, 1).b}));
  EXPECT_EQ(Slice(ReadAll(bbs_ + "SYSINFO.BBS"), 46, 2), (Bytes{5, 0}));
  // A marked entry no longer counts as a match, though its bytes are still in the list.
  EXPECT_FALSE(GetFileDescription(*desc, area_, "TEST.ZIP", false, true));
}

// A writer stopped at each of its writes in turn, as a crash would stop it: the new
// entry shows in the list only once its fast-index record and its count are there,
// and the entry it replaces goes only after it came.
TEST_F(EzyComTest, AnEntryShowsOnlyWithItsLastWrite) {
  {
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry("OLD.ZIP", "old")));
  }
  const auto start = TreeBytes();
  bool finished = false;
  // Each pass lets one more write through. The loop ends when a child gets to the end without
  // being stopped, and the limit of 20 keeps a child that never finishes from looping forever.
  for (int stopAt = 1; !finished && stopAt < 20; ++stopAt) {
    SCOPED_TRACE(stopAt);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Static, because the hook's lambda captures nothing. Each forked child has its own copy, so
      // the counting starts at 0 in every pass.
      static int writes = 0;
      static int stop = 0;
      stop = stopAt;
      Fdb.beforeWrite = [](const std::string&) {
        // The hook runs before the write, so write number stopAt and those after it never reach
        // the disk. _exit skips destructors, which could otherwise still write or tidy up.
        if (++writes == stop) ::_exit(1);
      };
      auto obj = OpenDb(area_);
      obj->AddRemoveName("OLD.ZIP");
      ::_exit(obj->AddFile("", false, Entry("NEW.ZIP", "new")) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 1 is the planned stop and 0 a finished run. Code 2 means that AddFile itself
    // failed, which no pass may show.
    ASSERT_NE(WEXITSTATUS(status), 2);
    finished = WEXITSTATUS(status) == 0;
    const Bytes list = ReadAll(bbs_ + "AREA7.DAT"), fast = ReadAll(bbs_ + "FFIDX.EZY");
    // Two records of 110 bytes make 220. Offset 110 is the length byte of the second name and 111
    // its first letter.
    const bool listed = list.size() == 220 && list[111] == 'N';
    if (listed || finished) {
      ASSERT_TRUE(listed);
      EXPECT_EQ(fast.size(), 32u);
      EXPECT_EQ(fast[16 + 1], 'N');
      // The count was 5, and 6 after OLD.ZIP was added in the setup. One more for NEW.ZIP and one
      // less for OLD.ZIP gives 6 again.
      EXPECT_EQ(Slice(ReadAll(bbs_ + "SYSINFO.BBS"), 46, 2), (Bytes{6, 0}));  // one removed, one added
    }
    // The old entry goes after the new one came: it never vanishes before.
    if (!listed) {
      // A list shorter than one record is read as unmarked, which avoids an index beyond its end.
      EXPECT_EQ(list.size() >= 110 ? list[70] : 0, 0) << "the old entry is gone, the new not there";
    }
    if (finished) {
      EXPECT_EQ(list[70], 32) << "the old entry is marked removed";
    }
    // Puts the tree back so that the next child starts from OLD.ZIP alone and not from a half-done
    // write.
    RestoreTree(start);
  }
  EXPECT_TRUE(finished);
}

TEST_F(EzyComTest, ReadingPassesOverRemovedSlashedAndBadDates) {
  // The date word holds the day in its low 5 bits and the month in the 4 above, so 13 << 5 | 1 =
  // 417 is day 1 of month 13. The field can hold that value, but it is no date.
  WriteAll(bbs_ + "AREA7.DAT", Concat({Layout(110).Str(0, "GONE.ZIP").Str(13, "old").Byte(70, 32).b,
                                       Layout(110).Str(0, "HIDE.ZIP").Str(13, "/hidden").b,
                                       Layout(110).Str(0, "BAD.ZIP").Str(13, "bad date").Word(68, 13 << 5 | 1).b,
                                       Layout(110).Str(0, "OK.ZIP").Str(13, "fine").Word(68, DateWord(2001, 2, 3)).b}));
  auto obj = OpenDb(area_);
  const auto all = Listed(*obj);
  // The marked entry and the one whose description starts with a slash are left out. A bad date
  // does not hide an entry; it only reads as 0.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name.str(), "BAD.ZIP");
  EXPECT_EQ(all[0].Date, 0);  // month 13
  EXPECT_EQ(all[1].Date, PackedDay(2001, 2, 3));
}

TEST_F(EzyComTest, NameBeyondColumnsIsRefusedAndNothingWritten) {
  auto obj = OpenDb(area_);
  // One name for each limit: 9 characters before the dot, two dots, and an extension of 4
  // characters.
  for (const char* name : {"LONGNAME1.TXT", "A.B.C", "FILE.HTML"}) {
    // Cleared for each name, so that the message found below must come from this refusal and not
    // from the one before.
    g_bbsConsole.clear();
    EXPECT_FALSE(obj->AddFile("", false, Entry(name, "x"))) << name;
    EXPECT_NE(g_bbsConsole.find("cannot hold the name"), std::string::npos);
  }
  EXPECT_TRUE(ReadAll(bbs_ + "AREA7.DAT").empty());
  EXPECT_EQ(Slice(ReadAll(bbs_ + "SYSINFO.BBS"), 46, 2), (Bytes{5, 0}));
}

TEST_F(EzyComTest, WithoutCreateMissingNothingIsMade) {
  FilesBBSobj obj;
  // The last argument forbids creating missing files, so opening has to fail here instead of
  // starting an empty database.
  obj.Init(area_, true, false, false);
  EXPECT_FALSE(obj.Open());
  EXPECT_FALSE(std::filesystem::exists(bbs_ + "AREA7.DAT"));
  EXPECT_FALSE(std::filesystem::exists(bbs_ + "FFIDX.EZY"));
}

TEST_F(EzyComTest, AfterAPartialLastRecordTheNewOneGoesAtTheWholeCount) {
  const Bytes whole = Layout(110).Str(0, "OLD.ZIP").Str(13, "old").b;
  // The file is 110 + 50 = 160 bytes, which is one whole record and a rest. The new record goes to
  // offset 110 over that rest, giving 220 bytes; appending at the end would give 270 and shift the
  // record off its boundary.
  WriteAll(bbs_ + "AREA7.DAT", Concat({whole, Bytes(50, 0xEE)}));
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("NEW.ZIP", "new")));
  const Bytes list = ReadAll(bbs_ + "AREA7.DAT");
  ASSERT_EQ(list.size(), 220u);
  EXPECT_EQ(Slice(list, 0, 110), whole);
  EXPECT_EQ(Slice(list, 110, 8), Layout(8).Str(0, "NEW.ZIP").b);
}

TEST_F(EzyComTest, Model) {
  WriteAll(bbs_ + "FFIDX.EZY", Layout(16).Str(0, "F1      .ZIP").Word(13, 9).b);
  // Tells the model how a description reads back: carriage returns go first, then the text is cut
  // to 50. The field has a length byte at 13 and its characters at 14 to 63, just before the size
  // at 64.
  RunModel(area_, {true, true, [](const std::string& d) {
                            std::string s = d;
                            std::erase(s, '\r');
                            return s.substr(0, 50);
                          }},
           4, 60, [this] { return OpenDb(area_); });
  EXPECT_EQ(Slice(ReadAll(bbs_ + "FFIDX.EZY"), 0, 16), Layout(16).Str(0, "F1      .ZIP").Word(13, 9).b);
}

TEST_F(EzyComTest, BatchedRunMatchesSingleWrites) {
  // Another area's records of the same names, and a list record removed earlier.
  WriteAll(bbs_ + "FFIDX.EZY", Concat({Layout(16).Str(0, "F1      .ZIP").Word(13, 9).b,
                                      Layout(16).Str(0, "F2      .ZIP").Word(13, 9).b}));
  // F3.ZIP is already in the list, but marked removed, so adding it below must not take this
  // record for a live entry.
  WriteAll(bbs_ + "AREA7.DAT", Layout(110).Str(0, "F3.ZIP").Str(13, "old").Byte(70, 32).b);
  for (const char* name : {"F1.ZIP", "f2.zip", "F3.ZIP"}) {
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry(name, "before")));
  }
  ExpectBatchedRunMatches(28, 300, 40, [this] { return OpenDb(area_); });
}

TEST_F(EzyComTest, AnotherAreasWritesDuringABatchStay) {
  auto obj = OpenDb(area_);
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "one")));
  {
    auto other = OpenDb(other_);
    // Goes straight to the shared index and count while the first object still holds A.ZIP back.
    ASSERT_TRUE(other->AddFile("", false, Entry("A.ZIP", "other area")));
  }
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "two")));
  obj->AddRemoveName("a.zip");
  // With an empty current entry, WriteEntry adds nothing and only carries out the removals.
  obj->Current = filerecord{};
  ASSERT_TRUE(obj->WriteEntry(false));
  ASSERT_TRUE(obj->EndBatch());
  // Area 9's index record was written first; this area's A.ZIP is marked, area 9's is not.
  EXPECT_EQ(ReadAll(bbs_ + "FFIDX.EZY"), Concat({Layout(16).Str(0, "A       .ZIP").Word(13, 9).b,
                                                Layout(16).Str(0, "A       .ZIP").Word(13, 7).Byte(15, 1).b,
                                                Layout(16).Str(0, "B       .ZIP").Word(13, 7).b}));
  // 5, +1 by area 9, +2 -1 by the batch.
  EXPECT_EQ(Slice(ReadAll(bbs_ + "SYSINFO.BBS"), 46, 2), (Bytes{7, 0}));
}

// Fixture for type 12, where an area has a header file and a text file of its own, plus a slot in
// a count file beside the overall count.
class EzyCom110Test : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    bbs_ = Dir("ezy");
    base_ = Dir("ezy/files");
    // Here the two numbers of an area have different uses: 3 goes into the file names and picks
    // the count slot, while 30 is stored in the header and index records.
    WriteAreas(12, {{area_, base_, 3, 30}, {Dir("files/zero"), base_, 0, 1}}, bbs_, bbs_);
    WriteAll(bbs_ + "SYSINFO.BBS", Layout(168).Word(46, 5).b);
    // Each area has a 2-byte slot at (number - 1) * 2, so area 3 starts at offset 4 and the first
    // add has to lengthen the file from 2 to 6 bytes.
    WriteAll(base_ + "FLCOUNT.BBS", Layout(2).Word(0, 4).b);  // area 1 only: 3 is beyond the end
  }
  Bytes Count() { return Slice(ReadAll(base_ + "FLCOUNT.BBS"), 4, 2); }
  Bytes Files() { return Slice(ReadAll(bbs_ + "SYSINFO.BBS"), 46, 2); }
  std::string area_, bbs_, base_;
};

TEST_F(EzyCom110Test, FirstAddAndRemovalBytes) {
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "Line1\rLine2", 1234, PackedDay(2024, 3, 15))));
  // Line ends are kept in this layout. The text gets a closing carriage return and a zero byte: 5
  // + 1 + 5 + 1 + 1 = 13, the length expected at offset 4 of the header.
  const std::string text = "Line1\rLine2\r";
  EXPECT_EQ(ReadText(base_ + "AREA1/FLT00003.BBS"), text + '\0');
  const Bytes list = ReadAll(base_ + "AREA1/FLH00003.BBS");
  ASSERT_EQ(list.size(), 128u);
  Bytes expected = Layout(128)
                       .Long(0, 0)
                       .Word(4, 13)
                       .Str(7, "TEST.ZIP")
                       .Word(20, 30)
                       .Long(22, 1234)
                       .Word(26, DateWord(2024, 3, 15))
                       .Word(28, TodayWord())
                       .Str(35, "Sys Op")
                       .b;
  EXPECT_EQ(list, expected);
  EXPECT_EQ(ReadAll(bbs_ + "FFIDX.BBS"), Layout(20).Str(0, "TEST    .ZIP").Word(13, 30).Long(16, 1234).b);
  EXPECT_EQ(Count(), (Bytes{1, 0}));
  // Lengthening the file must keep the 4 of area 1 and fill the skipped slot of area 2 with 0.
  EXPECT_EQ(Slice(ReadAll(base_ + "FLCOUNT.BBS"), 0, 4), (Bytes{4, 0, 0, 0}));
  EXPECT_EQ(Files(), (Bytes{6, 0}));
  filerecord e{};
  obj->FindFirst("*.*", e);
  EXPECT_EQ(TextView(e.Desc), text);
  obj->Close();

  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "test.zip", true, true));
  // The header's mark is 32 at byte 6, while the index marks the same removal with 1 at byte 15.
  expected[6] = 32;
  EXPECT_EQ(ReadAll(base_ + "AREA1/FLH00003.BBS"), expected);
  EXPECT_EQ(ReadAll(bbs_ + "FFIDX.BBS"), Layout(20).Str(0, "TEST    .ZIP").Word(13, 30).Byte(15, 1).Long(16, 1234).b);
  EXPECT_EQ(Count(), (Bytes{0, 0}));
  EXPECT_EQ(Files(), (Bytes{5, 0}));
}

TEST_F(EzyCom110Test, CountsOverReAddsAndRemovalOnlyWrites) {
  struct Step {
    const char* what;  // "+name" adds, "-name" removes
    int count, files;
  };
  // Adding a.zip again replaces A.ZIP, one more and one less, so the counts stay at 1 and 6.
  // Removing a name that has no live entry left takes nothing off.
  const Step steps[] = {{"+A.ZIP", 1, 6}, {"+a.zip", 1, 6}, {"+B.ZIP", 2, 7}, {"-A.ZIP", 1, 6},
                        {"-A.ZIP", 1, 6}, {"-B.ZIP", 0, 5}, {"-B.ZIP", 0, 5}};
  for (const Step& s : steps) {
    // Opened afresh for each step, so that the counts have to come from the files and not from an
    // object's memory.
    auto obj = OpenDb(area_);
    const std::string name = s.what + 1;
    if (s.what[0] == '+') {
      ASSERT_TRUE(obj->AddFile("", false, Entry(name, "d")));
    } else {
      obj->AddRemoveName(name);
      ASSERT_TRUE(obj->WriteEntry(false));
    }
    EXPECT_EQ(Count(), (Bytes{static_cast<std::uint8_t>(s.count), 0})) << s.what;
    EXPECT_EQ(Files(), (Bytes{static_cast<std::uint8_t>(s.files), 0})) << s.what;
  }
  // Neither count goes below 0.
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("C.ZIP", "d")));
  // Both counts are set to 0 while C.ZIP is still live. Its removal then has nothing to subtract
  // from; a 16-bit count would otherwise wrap to 65535.
  WriteAll(bbs_ + "SYSINFO.BBS", Layout(168).b);
  WriteAll(base_ + "FLCOUNT.BBS", Layout(6).b);
  obj->Current = filerecord{};
  obj->AddRemoveName("C.ZIP");
  ASSERT_TRUE(obj->WriteEntry(false));
  EXPECT_EQ(Files(), (Bytes{0, 0}));
  EXPECT_EQ(Count(), (Bytes{0, 0}));
}

TEST_F(EzyCom110Test, AreaZeroIsRefused) {
  const std::string zero = Dir("files/zero");
  FilesBBSobj obj;
  obj.Init(zero, true, false, true);
  (void)obj.Open();
  // The result of Open is not checked. What matters is that the area is not taken as type 12,
  // since number 0 has no count slot: (0 - 1) * 2 is -2.
  EXPECT_NE(obj.StorageType, 12);
  EXPECT_FALSE(std::filesystem::exists(base_ + "AREA0"));
  EXPECT_FALSE(std::filesystem::exists(bbs_ + "FFIDX.BBS"));
}

TEST_F(EzyCom110Test, EmptyStoredDescriptionIsPassedOverForALaterMatch) {
  const std::string dir = Dir("ezy/files/AREA1");
  // The length 8 is given because the text begins with a zero byte, where a plain literal would
  // end. The first header points at that byte alone, an empty description; the other two point at
  // offset 1 with length 7.
  WriteAll(dir + "FLT00003.BBS", std::string("\0second\0", 8));
  WriteAll(dir + "FLH00003.BBS", Concat({Layout(128).Str(7, "A.ZIP").Word(4, 1).b,
                                         Layout(128).Str(7, "A.ZIP").Long(0, 1).Word(4, 7).Byte(6, 16).b,
                                         Layout(128).Str(7, "A.ZIP").Long(0, 1).Word(4, 7).b}));
  auto obj = OpenDb(area_);
  filerecord e{};
  obj->FindFirst("A.ZIP", e);
  EXPECT_EQ(TextView(e.Desc), "second");
  obj->FindNext(e);
  // The header with 16 at byte 6 was passed over: had it been the match above, the third one would
  // still be left to find here.
  EXPECT_EQ(obj->FindStatus, 255);
  // With no later match, the entry without description is the one found.
  obj->FindFirst("A.ZIP", e);
  EXPECT_EQ(obj->FindStatus, 0);
}

TEST_F(EzyCom110Test, LowerCaseFilesAreFoundAndKept) {
  // On a file system that tells case apart, writing under upper-case names would start a second
  // set of files beside these.
  const std::string dir = Dir("ezy/files/area1");
  WriteAll(dir + "flh00003.bbs", Layout(128).Str(7, "OLD.ZIP").Word(4, 4).b);
  WriteAll(dir + "flt00003.bbs", std::string("old\0", 4));
  WriteAll(bbs_ + "ffidx.bbs", Bytes{});
  auto obj = OpenDb(area_);
  EXPECT_EQ(obj->StorageType, 12);
  ASSERT_TRUE(obj->AddFile("", false, Entry("NEW.ZIP", "new")));
  obj->Close();
  EXPECT_FALSE(std::filesystem::exists(base_ + "AREA1"));
  EXPECT_FALSE(std::filesystem::exists(bbs_ + "FFIDX.BBS"));
  EXPECT_EQ(ReadAll(dir + "flh00003.bbs").size(), 256u);
  // The old text keeps its form without a carriage return, and the new one follows with its own
  // ending: 4 + 5 = 9 bytes.
  EXPECT_EQ(ReadText(dir + "flt00003.bbs"), std::string("old\0new\r\0", 9));
  EXPECT_EQ(ReadAll(bbs_ + "ffidx.bbs").size(), 20u);
}

TEST_F(EzyCom110Test, BatchedRunMatchesSingleWrites) {
  // Another BBS area's index record of a name the run uses, and an older hidden entry.
  WriteAll(bbs_ + "FFIDX.BBS", Layout(20).Str(0, "F1      .ZIP").Word(13, 31).Long(16, 9).b);
  const std::string dir = Dir("ezy/files/AREA1");
  WriteAll(dir + "FLT00003.BBS", std::string("old\r\0", 5));
  WriteAll(dir + "FLH00003.BBS", Layout(128).Str(7, "F2.ZIP").Word(4, 5).Word(20, 30).Byte(6, 32).b);
  for (const char* name : {"F1.ZIP", "f2.zip"}) {
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry(name, "before")));
  }
  ExpectBatchedRunMatches(12, 300, 40, [this] { return OpenDb(area_); });
}

TEST_F(EzyCom110Test, AFailedFlushLeavesTheFilesAsTheyWere) {
  // Old entries on disk; the fast index is then opened read-only, so the flush
  // fails at its appends (after the text) or, removing only, at its marks.
  for (const char* name : {"OLD.ZIP", "KEEP.ZIP"}) {
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry(name, "old")));
  }
  struct Case {
    bool batched, adds;
  };
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    const auto before = TreeBytes();
    auto obj = OpenDb(area_);
    if (c.batched) obj->BeginBatch();
    // Swaps the open index file under the object for a read-only one, so that opening succeeds and
    // only the later write to it fails.
    RecordFile& fastIndex = DbFilesOf<EzyComFiles>(*obj).FastIndex;
    ASSERT_EQ(fastIndex.Close(), kIoOk);
    ASSERT_EQ(fastIndex.Open(20, kModeReadShared), kIoOk);
    g_bbsConsole.clear();
    bool ok = true;
    if (c.adds) {
      // The second add replaces OLD.ZIP, so this case needs appends as well as a mark. Unbatched,
      // the first add already fails and the second is not tried.
      ok = obj->AddFile("", false, Entry("NEW.ZIP", "new")) && obj->AddFile("", false, Entry("old.zip", "again"));
    } else {
      obj->AddRemoveName("OLD.ZIP");
      ok = obj->WriteEntry(false);
    }
    if (c.batched) {
      // In a batch the calls only hold their changes, so the failure comes out at EndBatch.
      EXPECT_TRUE(ok);
      EXPECT_FALSE(obj->EndBatch());
    } else {
      EXPECT_FALSE(ok);
    }
    // Destroyed before the comparison, so that anything written or logged on the way out is
    // checked too.
    obj.reset();
    const std::string log = g_bbsConsole;
    EXPECT_EQ(TreeBytes(), before) << c.batched << c.adds;
    const auto at = log.find("unable to update the file database");
    EXPECT_NE(at, std::string::npos) << log;
    // Searching on from one character after the first hit proves that the failure was reported
    // once and not again on closing.
    EXPECT_EQ(log.find("unable to update the file database", at + 1), std::string::npos) << log;
  }
}

TEST_F(EzyCom110Test, TextAppendedDuringABatchMovesTheHeldDescriptions) {
  auto obj = OpenDb(area_);
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "first")));
  const std::string text = base_ + "AREA1/FLT00003.BBS";
  // Replaces the text file behind the batch with 4 bytes, so a place worked out when A.ZIP was
  // added no longer holds.
  WriteAll(text, std::string("xyz\0", 4));
  ASSERT_TRUE(obj->EndBatch());
  EXPECT_EQ(ReadText(text), std::string("xyz\0first\r\0", 11));
  // The header must point at offset 4, after the foreign text, with length 7 for "first", the
  // carriage return and the zero byte.
  EXPECT_EQ(Slice(ReadAll(base_ + "AREA1/FLH00003.BBS"), 0, 6), (Bytes{4, 0, 0, 0, 7, 0}));
}

TEST_F(EzyCom110Test, Model) {
  // Another BBS area's index record of a name the run uses stays as it is.
  const Bytes foreign = Layout(20).Str(0, "F1      .ZIP").Word(13, 31).Long(16, 9).b;
  WriteAll(bbs_ + "FFIDX.BBS", foreign);
  // In this layout a description reads back whole, with one carriage return added at its end.
  RunModel(area_, {true, true, [](const std::string& d) { return d + "\r"; }}, 12, 60,
           [this] { return OpenDb(area_); });
  EXPECT_EQ(Slice(ReadAll(bbs_ + "FFIDX.BBS"), 0, 20), foreign);
}

}  // namespace
}  // namespace tvx::testing
