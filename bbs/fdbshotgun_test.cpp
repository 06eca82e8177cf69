/*
 * Checks the ShotGun database by exact file bytes, area counts and listing order, with the
 * database files written and read directly around calls on the database object. The fixture lays
 * down both area records; a test then opens the area, adds or removes entries singly or in a
 * batch, and compares the files or a fresh listing. Failures are forced by making the creation of
 * a temporary file fail, which stops a rewrite of ".FIL" but not an append. Record sizes are
 * spelled out as numbers (72 bytes an entry, 47 a text line, 304 an area record), so a layout
 * change must be repeated here.
 */
#include "bbs/fdb_testing.h"

namespace tvx::testing {
namespace {

class ShotGunTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    sg_ = Dir("sg");
  }
  // The area is record 1 of FA000000.DAT and record 0 of its own file.
  void Use(std::uint8_t order, std::uint16_t bbsNumber = 5, std::uint16_t groupFile = 0) {
    // Sets up the configuration and the area records but no entries: a test that calls this in a
    // loop must itself replace or remove the ".FIL" of the round before.
    WriteAreas(25, {{area_, sg_ + "AREA5", 1, bbsNumber, 1, 0}}, sg_);
    // Another area's record comes first, so this area's record starts at byte 304 and a write to
    // the wrong record would show.
    WriteAll(sg_ + "FA000000.DAT", Concat({Layout(304).Str(152, "OTHER").b, Area(order, 0, 0, groupFile)}));
    // With BBS number 0 the own file is found through the group file number, so that case needs
    // groupFile 7; other calls must keep bbsNumber at 5 to match the fixed name.
    WriteAll(sg_ + "FA" + std::string(bbsNumber == 0 ? "000007" : "000005") + ".DAT", Area(order, 0, 0, groupFile));
  }
  static Bytes Area(std::uint8_t order, std::uint16_t files, std::uint32_t bytes, std::uint16_t groupFile = 0) {
    // Byte 110 is the sort order, 152 the tag, 165 the file count and 167 the byte total. Both
    // area records are built here because LoadShotGun drops an own record whose tag differs from
    // the list's.
    return Layout(304).Word(41, groupFile).Byte(110, order).Str(152, "SGTAG").Word(165, files).Long(167, bytes).Word(171, 5).b;
  }
  std::vector<std::string> Names() {
    // A newly opened object lists what is on disk, not what an earlier object or batch held in
    // memory.
    auto obj = OpenDb(area_);
    std::vector<std::string> names;
    for (const filerecord& f : Listed(*obj)) names.push_back(f.Name.str());
    return names;
  }
  // The "?" lines logged since the console was cleared.
  static int ErrorLines() {
    int n = 0;
    for (std::size_t at = g_bbsConsole.find("Error:"); at != std::string::npos; at = g_bbsConsole.find("Error:", at + 1))
      ++n;
    return n;
  }
  std::string area_, sg_;
};

TEST_F(ShotGunTest, FirstAddAndRemovalBytes) {
  Use(0);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("test.zip", "One\rTwo", 1234, PackedDay(2024, 3, 15))));
  // Line numbers in an entry count from 1, so the first line of an empty ".TXT" is 1 at byte 21,
  // and byte 25 holds the line count, 2. The value at 63 is the upload time from the test clock.
  const Bytes fil = Layout(72)
                        .Str(0, "test.zip")
                        .Long(13, 1234)
                        .Long(17, 1710460800)
                        .Long(21, 1)
                        .Byte(25, 2)
                        .Str(32, "Sys Op")
                        .Long(63, 1748779200)
                        .b;
  EXPECT_EQ(ReadAll(sg_ + "AREA5.FIL"), fil);
  EXPECT_EQ(ReadAll(sg_ + "AREA5.TXT"), Concat({Layout(47).Str(0, "One").b, Layout(47).Str(0, "Two").b}));
  EXPECT_EQ(Slice(ReadAll(sg_ + "FA000000.DAT"), 304, 304), Area(0, 1, 1234));
  EXPECT_EQ(ReadAll(sg_ + "FA000005.DAT"), Area(0, 1, 1234));
  filerecord e{};
  obj->FindFirst("TEST.ZIP", e);
  EXPECT_EQ(TextView(e.Desc), "One\rTwo");
  obj->Close();
  auto desc = std::make_unique<StringRecord>();
  // This call also takes the entry out of the database. The write has no current entry, so ".FIL"
  // is rewritten without it and both counts go back to 0.
  ASSERT_TRUE(GetFileDescription(*desc, area_, "TEST.ZIP", true, true));
  EXPECT_TRUE(ReadAll(sg_ + "AREA5.FIL").empty());
  EXPECT_EQ(ReadAll(sg_ + "AREA5.TXT").size(), 2u * 47);  // its text records stay
  EXPECT_EQ(Slice(ReadAll(sg_ + "FA000000.DAT"), 0, 608), Concat({Layout(304).Str(152, "OTHER").b, Area(0, 0, 0)}));
  EXPECT_EQ(ReadAll(sg_ + "FA000005.DAT"), Area(0, 0, 0));
}

TEST_F(ShotGunTest, NewEntryTakesItsPlaceInTheSortOrder) {
  struct Row {
    std::uint8_t order;
    std::vector<std::string> expected;
  };
  // B (size 20, 2001), D (size 10, 2003) listed; C (size 15, 2002) added.
  const Row rows[] = {
      {0, {"B.ZIP", "D.ZIP", "c.zip"}}, {2, {"B.ZIP", "c.zip", "D.ZIP"}}, {3, {"D.ZIP", "c.zip", "B.ZIP"}},
      {4, {"B.ZIP", "c.zip", "D.ZIP"}}, {5, {"D.ZIP", "c.zip", "B.ZIP"}}, {6, {"D.ZIP", "c.zip", "B.ZIP"}},
      {7, {"B.ZIP", "c.zip", "D.ZIP"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.order);
    // The entries of the previous order would otherwise still be listed. Text lines left in ".TXT"
    // do no harm, as new entries number theirs from its end.
    std::filesystem::remove(sg_ + "AREA5.FIL");
    Use(row.order);
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 20, PackedDay(2001, 1, 1))));
    ASSERT_TRUE(obj->AddFile("", false, Entry("D.ZIP", "d", 10, PackedDay(2003, 1, 1))));
    // The lower-case name shows that names compare upper-cased: by raw bytes "c" would sort after
    // "D" in order 2. In order 6 the list is D (10), B (20), and size 15 goes before B.
    ASSERT_TRUE(obj->AddFile("", false, Entry("c.zip", "c", 15, PackedDay(2002, 1, 1))));
    obj->Close();
    EXPECT_EQ(Names(), row.expected);
  }
}

TEST_F(ShotGunTest, OwnFileFromTheGroupFileAndARecordOfAnotherAreaLeftAlone) {
  // BBS number 0 makes ShotGunOpen read the area's record in "FA000000.DAT" and open the file its
  // group number 7 names.
  Use(0, 0, 7);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a", 100)));
  EXPECT_EQ(ReadAll(sg_ + "FA000007.DAT"), Area(0, 1, 100, 7));
  obj->Close();
  // A record that is not this area's (another tag) is not touched.
  const Bytes foreign = Layout(304).Str(152, "NOTMINE").Word(171, 5).b;
  WriteAll(sg_ + "FA000007.DAT", foreign);
  g_bbsConsole.clear();
  obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 50)));
  EXPECT_EQ(ReadAll(sg_ + "FA000007.DAT"), foreign);
  // The list record still counts both files, 100 + 50 = 150 bytes, although the own record was
  // refused.
  EXPECT_EQ(Slice(ReadAll(sg_ + "FA000000.DAT"), 304, 304), Area(0, 2, 150, 7));
  EXPECT_NE(g_bbsConsole.find("is not the area of"), std::string::npos);
}

TEST_F(ShotGunTest, AtMost18Lines) {
  Use(0);
  std::string text = "1";
  for (int i = 2; i <= 20; ++i) text += "\r" + std::to_string(i);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", text)));
  EXPECT_EQ(ReadAll(sg_ + "AREA5.TXT").size(), 18u * 47);
  filerecord e{};
  obj->FindFirst("A.ZIP", e);
  EXPECT_EQ(std::string(TextView(e.Desc)).substr(std::string(TextView(e.Desc)).rfind('\r') + 1), "18");
}

// A rewrite that cannot be made leaves every file as it was (the lines written for
// the new entry are cut off again); an entry without lines reads no line of another.
TEST_F(ShotGunTest, AFailedRewriteLeavesTheFilesAndAnEmptyEntryReadsNoLine) {
  Use(0);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("EMPTY.ZIP", "")));
  ASSERT_TRUE(obj->AddFile("", false, Entry("FULL.ZIP", "Full text")));
  filerecord e{};
  obj->FindFirst("EMPTY.ZIP", e);
  ASSERT_EQ(obj->FindStatus, 0);
  EXPECT_EQ(TextView(e.Desc), "");
  const auto before = TreeBytes();
  // From here no temporary file can be made, so a rewrite fails while appends still work.
  Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
  g_bbsConsole.clear();
  // A re-add removes the old entry: that is a rewrite.
  EXPECT_FALSE(obj->AddFile("", false, Entry("FULL.ZIP", "Its line")));
  // The new line had already gone to ".TXT" before the rewrite failed; equal bytes show that it
  // was cut off again.
  EXPECT_EQ(TreeBytes(), before);
  EXPECT_EQ(ErrorLines(), 1) << g_bbsConsole;
}

// A new entry that goes at the end is appended (no temporary file is needed), at
// the count of whole records; one that goes before another needs the rewrite.
TEST_F(ShotGunTest, AnEntryAtTheEndIsAppended) {
  Use(2);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("M.ZIP", "m", 7, PackedDay(2020, 1, 2))));
  obj->Close();
  // The file is now 82 bytes, one whole record and 10 stray bytes. The next append starts at byte
  // 72 and covers them.
  WriteAll(sg_ + "AREA5.FIL", Concat({ReadAll(sg_ + "AREA5.FIL"), Bytes(10, 0xEE)}));  // a partial record
  ASSERT_TRUE(obj->Open());
  Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
  ASSERT_TRUE(obj->AddFile("", false, Entry("Z.ZIP", "z", 9, PackedDay(2020, 1, 3))));
  const auto record = [](std::string_view name, std::uint32_t size, std::uint32_t date, std::uint32_t line) {
    return Layout(72).Str(0, name).Long(13, size).Long(17, date).Long(21, line).Byte(25, 1).Str(32, "Sys Op")
        .Long(63, 1748779200).b;
  };
  const Bytes fil = Concat({record("M.ZIP", 7, 1577923200, 1), record("Z.ZIP", 9, 1578009600, 2)});
  EXPECT_EQ(ReadAll(sg_ + "AREA5.FIL"), fil);
  EXPECT_EQ(ReadAll(sg_ + "FA000005.DAT"), Area(2, 2, 16));
  // A sorts before M, so this needs the rewrite and fails; its text line is taken back, leaving
  // two in ".TXT".
  EXPECT_FALSE(obj->AddFile("", false, Entry("A.ZIP", "a", 1)));
  EXPECT_EQ(ReadAll(sg_ + "AREA5.FIL"), fil);
  EXPECT_EQ(ReadAll(sg_ + "AREA5.TXT").size(), 2u * 47);
}

// An entry goes before the first entry it sorts before, also in a list that is out
// of order; the same run in one batch gives the same place.
TEST_F(ShotGunTest, PlaceInAListOutOfOrder) {
  // The first match decides, not the best place. In order 2, D goes before M at once although C
  // stands later, while N passes M and C and stops at X. In order 6, size 6 passes M (5) and stops
  // at C (9).
  struct Row {
    std::uint8_t order;
    std::string added;
    std::vector<std::string> expected;
  };
  // Listed: M (size 5), C (size 9), X (size 1), C2 (size 9).
  const Row rows[] = {
      {2, "D.ZIP", {"D.ZIP", "M.ZIP", "C.ZIP", "X.ZIP", "C2.ZIP"}},
      {2, "N.ZIP", {"M.ZIP", "C.ZIP", "N.ZIP", "X.ZIP", "C2.ZIP"}},
      {2, "Y.ZIP", {"M.ZIP", "C.ZIP", "X.ZIP", "C2.ZIP", "Y.ZIP"}},
      {3, "D.ZIP", {"M.ZIP", "D.ZIP", "C.ZIP", "X.ZIP", "C2.ZIP"}},
      {3, "A.ZIP", {"M.ZIP", "C.ZIP", "X.ZIP", "C2.ZIP", "A.ZIP"}},
      {6, "S.ZIP", {"M.ZIP", "S.ZIP", "C.ZIP", "X.ZIP", "C2.ZIP"}},  // size 6
      {7, "S.ZIP", {"S.ZIP", "M.ZIP", "C.ZIP", "X.ZIP", "C2.ZIP"}},
  };
  const auto listed = [](std::string_view name, std::uint32_t size) {
    return Layout(72).Str(0, name).Long(13, size).b;
  };
  for (const Row& row : rows) {
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(std::to_string(row.order) + " " + row.added + (batched ? " batched" : ""));
      Use(row.order);
      WriteAll(sg_ + "AREA5.FIL",
               Concat({listed("M.ZIP", 5), listed("C.ZIP", 9), listed("X.ZIP", 1), listed("C2.ZIP", 9)}));
      auto obj = OpenDb(area_);
      if (batched) obj->BeginBatch();
      ASSERT_TRUE(obj->AddFile("", false, Entry(row.added, "new", 6)));
      if (batched) {
        ASSERT_TRUE(obj->EndBatch());
      }
      obj->Close();
      EXPECT_EQ(Names(), row.expected);
    }
  }
}

// Many writes in one batch against a plain list of the rule: every entry goes
// before the first live entry it sorts before, in a list that starts out of order.
TEST_F(ShotGunTest, BatchedPlacesFollowTheRule) {
  for (const int order : {2, 5, 6}) {
    SCOPED_TRACE(order);
    Use(static_cast<std::uint8_t>(order));
    struct Live {
      std::string name;
      std::int32_t size, date;
    };
    // These three are out of order by name, by falling date and by size, so each tested order
    // starts from an unsorted list.
    std::vector<Live> model = {{"Q0.ZIP", 500, PackedDay(2010, 1, 1)}, {"B0.ZIP", 900, PackedDay(2015, 1, 1)},
                               {"Z0.ZIP", 100, PackedDay(2000, 1, 1)}};
    Bytes fil;
    for (const Live& l : model)
      fil = Concat({fil, Layout(72).Str(0, l.name).Long(13, static_cast<std::uint32_t>(l.size))
                             .Long(17, static_cast<std::uint32_t>(l.date)).b});
    WriteAll(sg_ + "AREA5.FIL", fil);
    const auto sortsBefore = [order](const Live& a, const Live& b) {
      switch (order) {
        case 2: return UpStr(a.name) < UpStr(b.name);
        case 5: return a.date > b.date;
        default: return a.size < b.size;
      }
    };
    // A fixed seed for each order lets a failing run be repeated.
    std::mt19937 rng(7u + static_cast<unsigned>(order));
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto obj = OpenDb(area_);
    obj->BeginBatch();
    for (int step = 0; step < 400; ++step) {
      // There are 26 * 4 = 104 possible names for 400 steps, so many adds replace a listed entry
      // and many removals find one.
      const std::string name = std::string(1, static_cast<char>('A' + pick(26))) + std::to_string(pick(4)) + ".ZIP";
      // The old entry must leave the model before the new place is sought, because a replaced
      // entry no longer counts when the database looks for the place.
      std::erase_if(model, [&](const Live& l) { return UpStr(l.name) == UpStr(name); });
      if (pick(4) == 0) {
        obj->AddRemoveName(name);
        // An empty current name makes the write a pure removal. It also succeeds when the name is
        // not listed, with nothing changed.
        obj->Current = filerecord{};
        ASSERT_TRUE(obj->WriteEntry(false));
        obj->ClearRemoveNames();
        continue;
      }
      const Live l{name, pick(1000), PackedDay(static_cast<std::uint16_t>(1990 + pick(30)), 1, 1)};
      ASSERT_TRUE(obj->AddFile("", false, Entry(l.name, "d", l.size, l.date)));
      // When no entry sorts later this gives the end, which is also where FilSequence::Insert puts
      // the entry.
      const auto at = std::find_if(model.begin(), model.end(), [&](const Live& m) { return sortsBefore(l, m); });
      model.insert(at, l);
    }
    ASSERT_TRUE(obj->EndBatch());
    obj->Close();
    std::vector<std::string> expected;
    for (const Live& l : model) expected.push_back(l.name);
    EXPECT_EQ(Names(), expected);
  }
}

// A batch writes once at its end; when that fails, every file is as it was before
// the batch, with one "?" line.
TEST_F(ShotGunTest, ABatchWritesAtItsEndOrLeavesEverything) {
  Use(2);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("K.ZIP", "k", 3)));
  const auto before = TreeBytes();
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a\rtwo", 1)));
  ASSERT_TRUE(obj->AddFile("", false, Entry("K.ZIP", "again", 4)));
  EXPECT_EQ(TreeBytes(), before);  // nothing written yet
  Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
  g_bbsConsole.clear();
  EXPECT_FALSE(obj->EndBatch());
  EXPECT_EQ(TreeBytes(), before);
  EXPECT_EQ(ErrorLines(), 1) << g_bbsConsole;
  // Temporary files can be made again, so the same changes can now succeed.
  Fdb.Reset();
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a", 1)));
  ASSERT_TRUE(obj->AddFile("", false, Entry("K.ZIP", "again", 4)));
  // A description read inside the batch sees the lines the batch holds.
  auto desc = std::make_unique<StringRecord>();
  ASSERT_TRUE(obj->ReadStoredDescription(*desc, 3, false, 1));
  EXPECT_EQ(TextView(*desc), "again");
  ASSERT_TRUE(obj->EndBatch());
  obj->Close();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.ZIP", "K.ZIP"}));
  // The total is 1 + 4 = 5: the replaced K gave back its 3 bytes, and the failed batch left no
  // trace in the counts.
  EXPECT_EQ(ReadAll(sg_ + "FA000005.DAT"), Area(2, 2, 5));
}

// Each entry of a batch takes the time it was added at.
TEST_F(ShotGunTest, BatchedEntriesTakeTheirOwnUploadTime) {
  // The clock must be static, since the lambda below captures nothing and could not use an
  // ordinary local.
  static std::int64_t clock = 0;
  clock = kNow;
  SetClockSource([] { return ClockReading{clock, 0}; });
  Use(0);
  auto obj = OpenDb(area_);
  obj->BeginBatch();
  ASSERT_TRUE(obj->AddFile("", false, Entry("A.ZIP", "a")));
  ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b")));
  // Only C is added an hour later; a time taken at the end of the batch would give all three
  // entries the later value.
  clock = kNow + 3600;
  ASSERT_TRUE(obj->AddFile("", false, Entry("C.ZIP", "c")));
  ASSERT_TRUE(obj->EndBatch());
  const Bytes fil = ReadAll(sg_ + "AREA5.FIL");
  ASSERT_EQ(fil.size(), 3u * 72);
  // The upload time is at byte 63 of each 72-byte entry, so the third starts at 2 * 72 + 63 = 207.
  const auto uploaded = [&fil](std::size_t i) { return Slice(fil, i * 72 + 63, 4); };
  EXPECT_EQ(uploaded(0), Layout(4).Long(0, 1748779200).b);
  EXPECT_EQ(uploaded(1), Layout(4).Long(0, 1748779200).b);
  EXPECT_EQ(uploaded(2), Layout(4).Long(0, 1748782800).b);
}

TEST_F(ShotGunTest, BatchedRunMatchesSingleWrites) {
  // Order 0 puts new entries at the end, while order 2 also places them between others, so both
  // ways of adding are compared.
  for (const int order : {0, 2}) {
    SCOPED_TRACE(order);
    Use(static_cast<std::uint8_t>(order));
    ExpectBatchedRunMatches(11u + static_cast<unsigned>(order), 200, 40, [this] { return OpenDb(area_); });
  }
}

TEST_F(ShotGunTest, Model) {
  Use(0);
  RunModel(area_, {true, true, [](const std::string& d) { return d; }}, 25, 50, [this] { return OpenDb(area_); });
}

}  // namespace
}  // namespace tvx::testing
