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
    WriteAreas(25, {{area_, sg_ + "AREA5", 1, bbsNumber, 1, 0}}, sg_);
    WriteAll(sg_ + "FA000000.DAT", Concat({Layout(304).Str(152, "OTHER").b, Area(order, 0, 0, groupFile)}));
    WriteAll(sg_ + "FA" + std::string(bbsNumber == 0 ? "000007" : "000005") + ".DAT", Area(order, 0, 0, groupFile));
  }
  static Bytes Area(std::uint8_t order, std::uint16_t files, std::uint32_t bytes, std::uint16_t groupFile = 0) {
    return Layout(304).Word(41, groupFile).Byte(110, order).Str(152, "SGTAG").Word(165, files).Long(167, bytes).Word(171, 5).b;
  }
  std::vector<std::string> Names() {
    auto obj = OpenDb(area_);
    std::vector<std::string> names;
    for (const filerecord& f : Listed(*obj)) names.push_back(f.Name.str());
    return names;
  }
  std::string area_, sg_;
};

TEST_F(ShotGunTest, FirstAddAndRemovalBytes) {
  Use(0);
  auto obj = OpenDb(area_);
  ASSERT_TRUE(obj->AddFile("", false, Entry("test.zip", "One\rTwo", 1234, PackedDay(2024, 3, 15))));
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
    std::filesystem::remove(sg_ + "AREA5.FIL");
    Use(row.order);
    auto obj = OpenDb(area_);
    ASSERT_TRUE(obj->AddFile("", false, Entry("B.ZIP", "b", 20, PackedDay(2001, 1, 1))));
    ASSERT_TRUE(obj->AddFile("", false, Entry("D.ZIP", "d", 10, PackedDay(2003, 1, 1))));
    ASSERT_TRUE(obj->AddFile("", false, Entry("c.zip", "c", 15, PackedDay(2002, 1, 1))));
    obj->Close();
    EXPECT_EQ(Names(), row.expected);
  }
}

TEST_F(ShotGunTest, OwnFileFromTheGroupFileAndARecordOfAnotherAreaLeftAlone) {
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
  const auto txt = ReadAll(sg_ + "AREA5.TXT");
  Fdb.createTemp = [](std::string_view, std::string&) { return -1; };
  EXPECT_FALSE(obj->AddFile("", false, Entry("NEW.ZIP", "Its line")));
  EXPECT_EQ(ReadAll(sg_ + "AREA5.TXT"), txt);
}

TEST_F(ShotGunTest, Model) {
  Use(0);
  RunModel(area_, {true, true, [](const std::string& d) { return d; }}, 25, 50, [this] { return OpenDb(area_); });
}

}  // namespace
}  // namespace tvx::testing
