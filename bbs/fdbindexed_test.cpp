/*
 * Checks the Telegard 3.0 and type 32 file databases by the bytes they leave on disk. The tests
 * set up an area, add and remove entries through the opened database, then compare the area's own
 * files and the index that all areas share. In both kinds a removed entry leaves the area file
 * while its index record stays, with area -1 in type 19 and a mark in type 32. Index records of
 * other areas must come through unchanged. The last fixture runs both kinds, batched against
 * single writes and with a rewrite made to fail.
 */
#include "bbs/fdb_testing.h"

#include <fstream>

namespace tvx::testing {
namespace {

constexpr std::uint32_t kMarch15 = 1710460800;  // 2024-03-15 00:00 as seconds since 1970

class Telegard3Test : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    bbs_ = Dir("tg3");
    WriteAreas(19, {{area_, bbs_ + "AREA1", 1, 1}}, bbs_);
  }
  // One FILES.IDX record, with the entry's .FB record number at 17. The casts keep the bits of a
  // negative area, so -1 is stored as 0xFFFFFFFF.
  static Bytes Idx(const std::string& column, std::int32_t area, std::int32_t record) {
    return Layout(25).Str(0, column).Long(13, static_cast<std::uint32_t>(area)).Long(17, static_cast<std::uint32_t>(record)).b;
  }
  std::string area_, bbs_;
};

TEST_F(Telegard3Test, FirstAddAndRemovalBytes) {
  // Same name as the file added below but in area 9, so a lookup by name alone would change the
  // wrong record.
  const Bytes foreign = Idx("TEST    .ZIP", 9, 0);
  WriteAll(bbs_ + "FILES.IDX", foreign);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "First line\rSecond\rThird", 1234, PackedDay(2024, 3, 15))));
  // The first description line stays in .FB, and the 0 at 59 is the .FBE record where the rest
  // begins. 67 is the upload time, 71 the file date passed in.
  const Bytes fb = Layout(145)
                       .Str(0, "TEST    .ZIP")
                       .Str(13, "First line")
                       .Long(59, 0)
                       .Long(63, 1234)
                       .Long(67, 1748779200)
                       .Long(71, kMarch15)
                       .Byte(79, 44)
                       .Str(84, "Sys Op")
                       .b;
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.FB"), fb);
  // Two of the five line slots are used, 46 bytes apart at 13 and 59; the -1 at 243 ends the
  // chain.
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.FBE"),
            Layout(257).Str(0, "TEST    .ZIP").Str(13, "Second").Str(59, "Third").Long(243, 0xFFFFFFFF).b);
  EXPECT_EQ(ReadAll(bbs_ + "FILES.IDX"), Concat({foreign, Idx("TEST    .ZIP", 1, 0)}));
  filerecord e{};
  obj->FindFirst("*.*", e);
  EXPECT_EQ(TextView(e.Desc), "First line\rSecond\rThird");
  EXPECT_EQ(e.Date, PackedDay(2024, 3, 15));
  obj->Close();
  auto desc = std::make_unique<StringRecord>();
  // Takes the description and removes the entry, found in spite of the other case. The index
  // record keeps its place and record number 0; only its area turns to -1.
  ASSERT_TRUE(GetFileDescription(*desc, area_, "test.zip", true, true));
  EXPECT_TRUE(ReadAll(bbs_ + "AREA1.FB").empty());
  EXPECT_EQ(ReadAll(bbs_ + "FILES.IDX"), Concat({foreign, Idx("TEST    .ZIP", -1, 0)}));
}

// Index records hold entry numbers, so closing the gap in .FB means renumbering them: B goes from
// 1 to 0 and C from 2 to 1. A stale number would tie a name to another entry.
TEST_F(Telegard3Test, RemovingTheFirstOfThreeMovesTheIndexRecordsWithTheirEntries) {
  auto obj = OpenDb(area_);
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"}) ASSERT_TRUE(obj->AddFile("", false, Entry(n, "d")));
  // With an empty current entry the write adds nothing and only carries out the removal.
  obj->Current = filerecord{};
  obj->AddRemoveName("A.ZIP");
  ASSERT_TRUE(obj->WriteEntry(false));
  EXPECT_EQ(ReadAll(bbs_ + "FILES.IDX"),
            Concat({Idx("A       .ZIP", -1, 0), Idx("B       .ZIP", 1, 0), Idx("C       .ZIP", 1, 1)}));
  const Bytes fb = ReadAll(bbs_ + "AREA1.FB");
  ASSERT_EQ(fb.size(), 2u * 145);
  EXPECT_EQ(Slice(fb, 0, 13), Layout(13).Str(0, "B       .ZIP").b);
  EXPECT_EQ(Slice(fb, 145, 13), Layout(13).Str(0, "C       .ZIP").b);
}

TEST_F(Telegard3Test, Model) {
  WriteAll(bbs_ + "FILES.IDX", Idx("F1      .ZIP", 9, 4));
  RunModel(area_, {true, true, [](const std::string& d) { return d; }}, 19, 50, [this] { return OpenDb(area_); });
  EXPECT_EQ(Slice(ReadAll(bbs_ + "FILES.IDX"), 0, 25), Idx("F1      .ZIP", 9, 4));
}

class Type32Test : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    bbs_ = Dir("t32");
    WriteAreas(32, {{area_, bbs_ + "AREA1", 1, 1}}, bbs_);
  }
  // Holds no entry number, unlike FILES.IDX: 17 is the removal mark, so a removal leaves the area
  // as it was and moved entries need no renumbering.
  static Bytes Idx(const std::string& column, std::int32_t area, std::int32_t removed) {
    return Layout(21).Str(0, column).Long(13, static_cast<std::uint32_t>(area)).Long(17, static_cast<std::uint32_t>(removed)).b;
  }
  std::string area_, bbs_;
};

TEST_F(Type32Test, FirstAddAndRemovalBytes) {
  const Bytes foreign = Idx("TEST    .ZIP", 9, 0);
  WriteAll(bbs_ + "QFILES.IDX", foreign);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "One\rTwo", 1234, PackedDay(2024, 3, 15))));
  // The length at 17 is 7, the text alone. The position at 13 points at the 13-byte name that
  // precedes the text in .FAD, so the stored piece takes 13 + 7 = 20 bytes.
  const Bytes fa = Layout(96)
                       .Str(0, "TEST    .ZIP")
                       .Long(13, 0)
                       .Word(17, 7)
                       .Long(19, 1234)
                       .Long(23, 1748779200)
                       .Long(27, kMarch15)
                       .Long(35, 44)
                       .Str(43, "Sys Op")
                       .b;
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.FA"), fa);
  EXPECT_EQ(ReadText(bbs_ + "AREA1.FAD"), "\x0cTEST.ZIP    One\rTwo");
  EXPECT_EQ(ReadAll(bbs_ + "QFILES.IDX"), Concat({foreign, Idx("TEST    .ZIP", 1, 0)}));
  filerecord e{};
  obj->FindFirst("*.*", e);
  EXPECT_EQ(TextView(e.Desc), "One\rTwo");
  EXPECT_EQ(e.Size, 1234);
  obj->Close();
  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(GetFileDescription(*desc, area_, "test.zip", true, true));
  EXPECT_TRUE(ReadAll(bbs_ + "AREA1.FA").empty());
  EXPECT_EQ(ReadAll(bbs_ + "QFILES.IDX"), Concat({foreign, Idx("TEST    .ZIP", 1, 1)}));
}

// A text counts only when the name stored before it is the entry's own. A.ZIP points at 0, where
// OTHER.ZIP stands, so it is listed with an empty description.
TEST_F(Type32Test, TextOfAnotherNameIsNotTaken) {
  WriteAll(bbs_ + "AREA1.FAD", std::string("\x0cOTHER.ZIP   text"));
  WriteAll(bbs_ + "AREA1.FA", Layout(96).Str(0, "A       .ZIP").Word(17, 4).b);
  auto obj = OpenDb(area_);
  const auto all = Listed(*obj);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(TextView(all[0].Desc), "");
}

TEST_F(Type32Test, Model) {
  const Bytes foreign = Idx("F1      .ZIP", 9, 0);
  WriteAll(bbs_ + "QFILES.IDX", foreign);
  RunModel(area_, {true, true, [](const std::string& d) { return d; }}, 32, 50, [this] { return OpenDb(area_); });
  EXPECT_EQ(Slice(ReadAll(bbs_ + "QFILES.IDX"), 0, foreign.size()), foreign);
}

// Both kinds, for what they share: the same run batched or not, and a failed
// rewrite that takes back everything the write or the batch wrote.
class IndexedBatchTest : public FdbFixture {
 protected:
  // Called by the test rather than by SetUp, since one test goes through both kinds; each kind
  // gets its own BBS directory.
  void Use(std::uint8_t type) {
    type_ = type;
    area_ = Dir("files/one");
    bbs_ = Dir(type == 19 ? "tg3" : "t32");
    WriteAreas(type, {{area_, bbs_ + "AREA1", 1, 1}, {Dir("files/two"), bbs_ + "AREA2", 2, 2}}, bbs_);
  }
  static Bytes Tg3Idx(const std::string& column, std::int32_t area, std::int32_t record) {
    return Layout(25).Str(0, column).Long(13, static_cast<std::uint32_t>(area)).Long(17, static_cast<std::uint32_t>(record)).b;
  }
  static Bytes T32Idx(const std::string& column, std::int32_t area, std::int32_t removed) {
    return Layout(21).Str(0, column).Long(13, static_cast<std::uint32_t>(area)).Long(17, static_cast<std::uint32_t>(removed)).b;
  }
  // Counts over the whole captured console, so a test clears g_bbsConsole before the step it
  // measures.
  std::size_t ErrorLines() const {
    std::size_t n = 0;
    for (std::size_t at = g_bbsConsole.find("Error: "); at != std::string::npos; at = g_bbsConsole.find("Error: ", at + 1)) ++n;
    return n;
  }
  std::uint8_t type_ = 0;
  std::string area_, bbs_;
};

TEST_F(IndexedBatchTest, Telegard3BatchedRunGivesTheSameFiles) {
  Use(19);
  // Entries already there, another area's index record, and records of this area
  // that name no entry (6, -7), the wrong one (X names F2's) or one never removed.
  WriteAll(bbs_ + "AREA1.FB", Concat({Layout(145).Str(0, "OLD     .ZIP").Long(59, 0xFFFFFFFF).b,
                                      Layout(145).Str(0, "F2      .ZIP").Long(59, 0xFFFFFFFF).b}));
  // Two .FB records make 0 and 1 the only numbers with an entry: 6 lies past the end and -7 before
  // the start.
  WriteAll(bbs_ + "FILES.IDX", Concat({Tg3Idx("F1      .ZIP", 9, 4), Tg3Idx("F3      .ZIP", 1, 6),
                                       Tg3Idx("OLD     .ZIP", 1, 0), Tg3Idx("X       .ZIP", 1, 1),
                                       Tg3Idx("F2      .ZIP", 1, 1), Tg3Idx("F5      .ZIP", 1, -7)}));
  ExpectBatchedRunMatches(19, 300, 40, [this] { return OpenDb(area_); });
  EXPECT_EQ(Slice(ReadAll(bbs_ + "FILES.IDX"), 0, 25), Tg3Idx("F1      .ZIP", 9, 4));
}

TEST_F(IndexedBatchTest, Type32BatchedRunGivesTheSameFiles) {
  Use(32);
  WriteAll(bbs_ + "AREA1.FAD", std::string("\x0cOLD.ZIP     old"));
  WriteAll(bbs_ + "AREA1.FA", Layout(96).Str(0, "OLD     .ZIP").Word(17, 3).b);
  // Another area's record, one marked already and one with another mark.
  WriteAll(bbs_ + "QFILES.IDX", Concat({T32Idx("F1      .ZIP", 9, 0), T32Idx("F6      .ZIP", 1, 1),
                                        T32Idx("F4      .ZIP", 1, 2), T32Idx("OLD     .ZIP", 1, 0)}));
  ExpectBatchedRunMatches(32, 300, 40, [this] { return OpenDb(area_); });
  // 42 bytes are the first two records of 21; the other two are left to the comparison above.
  EXPECT_EQ(Slice(ReadAll(bbs_ + "QFILES.IDX"), 0, 42), Concat({T32Idx("F1      .ZIP", 9, 0), T32Idx("F6      .ZIP", 1, 1)}));
}

TEST_F(IndexedBatchTest, AFailedRewriteTakesEveryChangeBack) {
  for (const int type : {19, 32}) {
    SCOPED_TRACE(type);
    Use(static_cast<std::uint8_t>(type));
    auto obj = OpenDb(area_);
    // The second line has 55 characters, more than the 45 that one .FBE line holds.
    ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a\rlong enough to need a second line of text here, so more", 1)));
    ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 2)));
    // A write that removes nothing appends: it needs no temporary file.
    Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
    ASSERT_TRUE(obj->AddFile("", false, Entry("C.ZIP", "c\rsecond", 3)));
    // Partial last records, which appends overwrite: they are put back too.
    for (const auto& f : std::filesystem::directory_iterator(bbs_)) std::ofstream(f.path(), std::ios::app) << "partial";
    const auto before = TreeBytes();

    g_bbsConsole.clear();
    // The name matches A.ZIP in another case, so the old entry has to go, which takes a rewrite
    // and the temporary file it cannot get.
    EXPECT_FALSE(obj->AddFile("", false, Entry("a.zip", "again\rwith its text", 4)));
    EXPECT_EQ(ErrorLines(), 1u) << g_bbsConsole;
    EXPECT_EQ(TreeBytes(), before) << "outside a batch";

    g_bbsConsole.clear();
    obj->BeginBatch();
    // Writes in the batch still succeed, as the rewrite waits for EndBatch. That call then has to
    // undo all three and report one error, not one for each write.
    ASSERT_TRUE(obj->AddFile("", false, Entry("D.ZIP", "d\rmore\rand more", 5)));
    obj->Current = filerecord{};
    obj->AddRemoveName("B.ZIP");
    ASSERT_TRUE(obj->WriteEntry(false));
    obj->ClearRemoveNames();
    ASSERT_TRUE(obj->AddFile("", false, Entry("a.zip", "again", 6)));
    EXPECT_FALSE(obj->EndBatch());
    EXPECT_EQ(ErrorLines(), 1u) << g_bbsConsole;
    EXPECT_EQ(TreeBytes(), before) << "after the batch";
    // Fdb outlives this pass of the loop, so the failing createTemp is dropped before the next
    // type starts.
    Fdb.Reset();
  }
}

}  // namespace
}  // namespace tvx::testing
