/*
 * Checks two kinds of file-area database, set up as types 13 and 33, by comparing the bytes they
 * leave on disk with records laid out by hand, and by reading the entries back. Each fixture
 * writes an area list that ties one file directory to a list file in a BBS directory, so the list
 * must exist before a test opens the database. Failures are provoked by replacing the
 * `Fdb.createTemp` hook, after which the tests look for an unchanged list, an error on the console
 * and no leftover files.
 */
#include "bbs/fdb_testing.h"

namespace tvx::testing {
namespace {

// The form in which a short description comes back: these records keep it in one field, where a
// carriage return becomes a blank.
std::string Blanked(const std::string& d) {
  std::string s = d;
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// A temporary file that cannot be made: the disk is full.
int NoTemporaryFile(std::string_view, std::string&) {
  errno = ENOSPC;
  return -1;
}

class TagTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    bbs_ = Dir("tag");
    // The area's list is named without an extension; the tests find it as AREA1.DIR.
    WriteAreas(13, {{area_, bbs_ + "AREA1", 1, 1}}, bbs_);
  }
  std::string area_, bbs_;
};

TEST_F(TagTest, FirstAddAndRemovalBytesBesideAUsersBak) {
  WriteAll(bbs_ + "AREA1.BAK", std::string("the user's own"));
  auto obj = OpenDb(area_);
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Layout(150).Word(95, 1).b);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "One\rTwo", 1000, PackedDay(2024, 3, 15))));
  // The word at 95 is the size in whole 128-byte blocks, 1000 / 128 = 7; in the header the same
  // word counts the records, itself included. 14318 is the number of days from 1985-01-01 to
  // 2024-03-15.
  const Bytes rec = Layout(150)
                        .Str(0, "TEST    .ZIP")
                        .Str(13, "One Two")
                        .Word(95, 7)
                        .Str(97, "Sys Op")
                        .Str(134, "03/15/24")
                        .Word(143, 14318)
                        .b;
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Concat({Layout(150).Word(95, 2).b, rec}));
  filerecord e{};
  obj->FindFirst("test.zip", e);
  EXPECT_EQ(e.Name.str(), "TEST.ZIP");
  EXPECT_EQ(TextView(e.Desc), "One Two");
  obj->Close();
  auto desc = std::make_unique<StringRecord>();
  // This call also takes the entry out, so the list shrinks to its header with a count of 1.
  ASSERT_TRUE(GetFileDescription(*desc, area_, "TEST.ZIP", true, true));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Layout(150).Word(95, 1).b);
  EXPECT_EQ(ReadText(bbs_ + "AREA1.BAK"), "the user's own");
  EXPECT_EQ(DirNames(bbs_), (std::vector<std::string>{"AREA1.BAK", "AREA1.DIR"}));
}

TEST_F(TagTest, FlaggedRecordsAreNotFound) {
  // Both records have a nonzero byte at 145, but only the value 1 hides an entry; 2 leaves it
  // listed.
  WriteAll(bbs_ + "AREA1.DIR", Concat({Layout(150).Word(95, 3).b, Layout(150).Str(0, "A       .ZIP").Byte(145, 1).b,
                                       Layout(150).Str(0, "B       .ZIP").Byte(145, 2).b}));
  auto obj = OpenDb(area_);
  const auto all = Listed(*obj);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name.str(), "B.ZIP");
}

TEST_F(TagTest, Model) {
  RunModel(area_, {false, false, [](const std::string& d) { return Blanked(d); }}, 13, 50,
           [this] { return OpenDb(area_); });
}

TEST_F(TagTest, AnAdditionAppendsAndARemovalThatFailsChangesNothing) {
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "one")));
  Fdb.createTemp = &NoTemporaryFile;
  // A new name is appended and the header's count raised, without a temporary file.
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "two")));
  const Bytes dir = ReadAll(bbs_ + "AREA1.DIR");
  // Three records of 150 bytes: the header, A.ZIP and B.ZIP, the last starting at 300.
  ASSERT_EQ(dir.size(), 450u);
  EXPECT_EQ(Slice(dir, 95, 2), (Bytes{3, 0}));
  EXPECT_EQ(Slice(dir, 300, 13), Layout(13).Str(0, "B       .ZIP").b);
  // A re-add has to drop a record: it fails and leaves the file.
  g_bbsConsole.clear();
  // Names match without regard to case, so a.zip replaces the stored A.ZIP.
  EXPECT_FALSE(obj->AddFile("", false, Entry("a.zip", "again")));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), dir);
  EXPECT_NE(g_bbsConsole.find("unable to create a temporary file"), std::string::npos);
  EXPECT_EQ(DirNames(bbs_), (std::vector<std::string>{"AREA1.DIR"}));
}

TEST_F(TagTest, ABatchGivesTheFilesOfSingleWrites) {
  AddNumbered(*OpenDb(area_), 8);
  ExpectBatchedRunMatches(13, 200, 30, [this] { return OpenDb(area_); });
}

TEST_F(TagTest, ABatchWritesOnceAndAFailedEndChangesNothing) {
  auto obj = OpenDb(area_);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) ASSERT_TRUE(obj->AddFile("", false, Entry(name, "old")));
  // Held by reference, so the check after the batch sees the count as it stands then.
  const int& temps = CountTemporaryFiles();
  obj->BeginBatch();
  // Each round replaces the entries of the round before, including D.ZIP, which exists only in the
  // batch. Of the 15 additions just the three of round 4 survive, in that round's order.
  for (int i = 0; i < 5; ++i)
    for (const char* name : {"a.zip", "B.ZIP", "D.ZIP"})
      ASSERT_TRUE(obj->AddFile("", false, Entry(name, "again " + std::to_string(i))));
  // The removal must work on a stored record while the batch is open, and still hand back the name
  // as it was stored.
  ASSERT_TRUE(RemoveThrough(*obj, "c.zip"));
  EXPECT_EQ(obj->Found.Name.str(), "C.ZIP");
  EXPECT_TRUE(obj->EndBatch());
  EXPECT_EQ(temps, 1);
  const Bytes dir = ReadAll(bbs_ + "AREA1.DIR");
  ASSERT_EQ(dir.size(), 4u * 150);
  EXPECT_EQ(Slice(dir, 95, 2), (Bytes{4, 0}));
  std::vector<std::string> names;
  for (const filerecord& e : Listed(*obj)) names.push_back(e.Name.str() + " " + std::string(TextView(e.Desc)));
  EXPECT_EQ(names, (std::vector<std::string>{"a.zip again 4", "B.ZIP again 4", "D.ZIP again 4"}));

  // Additions only: appended at the end, no temporary file needed.
  Fdb.createTemp = &NoTemporaryFile;
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("E.ZIP", "new")));
  ASSERT_TRUE(obj->AddFile("", false, Entry("F.ZIP", "new")));
  EXPECT_TRUE(obj->EndBatch());
  EXPECT_EQ(Slice(ReadAll(bbs_ + "AREA1.DIR"), 95, 2), (Bytes{6, 0}));

  // A batch whose rewrite cannot be made: the file as before the batch.
  const Bytes before = ReadAll(bbs_ + "AREA1.DIR");
  g_bbsConsole.clear();
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("G.ZIP", "more")));
  // G.ZIP alone could be appended; E.ZIP is already stored, so its old record must go and the end
  // needs a temporary file. The additions still succeed, as the failure shows only in EndBatch.
  ASSERT_TRUE(obj->AddFile("", false, Entry("E.ZIP", "again")));
  EXPECT_FALSE(obj->EndBatch());
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), before);
  // One error line.
  EXPECT_NE(g_bbsConsole.find("Error:"), std::string::npos);
  // The first and the last match being the same position proves there is exactly one.
  EXPECT_EQ(g_bbsConsole.find("Error:"), g_bbsConsole.rfind("Error:")) << g_bbsConsole;
  EXPECT_EQ(DirNames(bbs_), (std::vector<std::string>{"AREA1.DIR"}));
}

class Type33Test : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    bbs_ = Dir("bbs");
    WriteAreas(33, {{area_, bbs_ + "AREA1.DIR", 1, 1}}, bbs_);
  }
  std::string area_, bbs_;
};

TEST_F(Type33Test, FirstAddAndExtendedRecords) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word ";  // 200 characters with blanks
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", text, 1234)));
  const std::string ten = "word word word word word word word word word word";
  const Bytes rec = Layout(127)
                        .Str(0, "TEST    .ZIP")
                        .Str(13, ten)
                        .Long(70, 1234)
                        .Str(76, "Sys Op")
                        .Long(113, 1748779200)
                        .Long(117, 0)
                        .Word(121, 3)
                        .Long(123, 8)
                        .b;
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Concat({Bytes(127, 0), rec}));
  EXPECT_EQ(ReadAll(bbs_ + "EXTENDED.DAT"),
            Concat({Layout(51).Str(0, ten).b, Layout(51).Str(0, ten).b, Layout(51).Str(0, ten + " ").b}));
  filerecord e{};
  obj->FindFirst("*.*", e);
  EXPECT_EQ(e.Size, 1234);
  EXPECT_EQ(std::string(TextView(e.Desc)).substr(0, 100), ten + " " + ten + "\r");
  // A second entry's lines follow; the first entry's count reads none of them.
  ASSERT_TRUE(obj->AddFile("", false, Entry("NEXT.ZIP", text)));
  obj->FindFirst("TEST.ZIP", e);
  // Ten words from the record and thirty from its three lines; a count of 5 would take in two
  // lines of NEXT.ZIP and give 60.
  EXPECT_EQ(std::count(TextView(e.Desc).begin(), TextView(e.Desc).end(), 'w'), 40);
}

TEST_F(Type33Test, AtMost99ExtendedRecordsAreRead) {
  // A description holds at most 2,000 characters, so only a stored count can ask for more.
  Bytes ext;
  // More lines than the limit of 99, so that the limit and not the end of the file stops the read;
  // the stored count of 150 exceeds both.
  for (int i = 0; i < 120; ++i) {
    const Bytes line = Layout(51).Str(0, "L").b;
    ext.insert(ext.end(), line.begin(), line.end());
  }
  WriteAll(bbs_ + "EXTENDED.DAT", ext);
  WriteAll(bbs_ + "AREA1.DIR",
           Concat({Bytes(127, 0), Layout(127).Str(0, "BIG     .TXT").Str(13, "first").Long(117, 0).Word(121, 150).b}));
  auto obj = OpenDb(area_);
  filerecord e{};
  obj->FindFirst("BIG.TXT", e);
  const std::string_view d = TextView(e.Desc);
  EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 99);
}

TEST_F(Type33Test, Model) {
  RunModel(area_, {true, false, [](const std::string& d) { return Blanked(d); }}, 33, 50,
           [this] { return OpenDb(area_); });
}

}  // namespace
}  // namespace tvx::testing
