#include "bbs/fdb_testing.h"

namespace tvx::testing {
namespace {

std::string Blanked(const std::string& d) {
  std::string s = d;
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

class TagTest : public FdbFixture {
 protected:
  void SetUp() override {
    FdbFixture::SetUp();
    area_ = Dir("files/one");
    bbs_ = Dir("tag");
    WriteAreas(13, {{area_, bbs_ + "AREA1", 1, 1}}, bbs_);
  }
  std::string area_, bbs_;
};

TEST_F(TagTest, FirstAddAndRemovalBytesBesideAUsersBak) {
  WriteAll(bbs_ + "AREA1.BAK", std::string("the user's own"));
  auto obj = OpenDb(area_);
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Layout(150).Word(95, 1).b);
  ASSERT_TRUE(obj->AddFile("", false, Entry("TEST.ZIP", "One\rTwo", 1000, PackedDay(2024, 3, 15))));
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
  ASSERT_TRUE(GetFileDescription(*desc, area_, "TEST.ZIP", true, true));
  EXPECT_EQ(ReadAll(bbs_ + "AREA1.DIR"), Layout(150).Word(95, 1).b);
  EXPECT_EQ(ReadText(bbs_ + "AREA1.BAK"), "the user's own");
  EXPECT_EQ(DirNames(bbs_), (std::vector<std::string>{"AREA1.BAK", "AREA1.DIR"}));
}

TEST_F(TagTest, FlaggedRecordsAreNotFound) {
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
  EXPECT_EQ(std::count(TextView(e.Desc).begin(), TextView(e.Desc).end(), 'w'), 40);
}

TEST_F(Type33Test, AtMost99ExtendedRecordsAreRead) {
  // A description holds at most 2,000 characters, so only a stored count can ask for more.
  Bytes ext;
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
