#include "setup/templatemgr.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/test_support.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;

class TemplateMgrTest : public testing::SetupScreenTest {
 protected:
  void Template(const std::string& file, const std::string& text = "x") { testing::WriteAll(dir.file(file), text); }
  std::string Select(const std::string& keys, const std::string& current, bool choose) {
    Keys(keys);
    std::string chosen = "(unset)";
    TemplateSelect(chosen, current, choose, 0);
    EXPECT_EQ(con->KeysLeft(), 0u);
    return chosen;
  }
  bool Exists(const std::string& file) const { return IsPlainFile(dir.file(file)); }
};

TEST_F(TemplateMgrTest, ListsTemplatesOfAnyCaseSortedWithTheirFiles) {
  Template("notify.apl", "12345");
  Template("AREAMGR.APL");
  Template("Bill.Apl", "");
  Template("MY T.APL", "ab");
  Template("LONGNAMEX.APL");  // 13 characters: not listed
  Template("other.txt");
  TemplateFileList list;
  FillTemplateList(list, true, 0);
  ASSERT_EQ(list.ListCount, 5u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"(None)", ""},
      {"AREAMGR            1", "AREAMGR.APL"},
      {"Bill               0", "Bill.Apl"},
      {"MY T               2", "MY T.APL"},
      {"notify             5", "notify.apl"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list.Entries[i], want[i].first) << i;
    EXPECT_EQ(list.Files[i], want[i].second) << i;
  }
  EXPECT_EQ(TemplateStartLine(list, "notify"), 5u);
  EXPECT_EQ(TemplateStartLine(list, "NOTIFY"), 5u);
  EXPECT_EQ(TemplateStartLine(list, "zz"), 1u);
  EXPECT_TRUE(TemplateNameListed(list, "MY"));   // a prefix of "MY T"
  EXPECT_TRUE(TemplateNameListed(list, "not"));
  EXPECT_FALSE(TemplateNameListed(list, "X"));
  list.Done();
}

TEST_F(TemplateMgrTest, ThreeHundredTemplatesGiveTheFirst256Sorted) {
  for (int i = 0; i < 300; ++i) Template("T" + std::to_string(1000 + i) + ".APL");
  TemplateFileList list;
  FillTemplateList(list, false, 0);
  ASSERT_EQ(list.ListCount, 256u);
  for (std::size_t i = 1; i < list.Entries.size(); ++i) EXPECT_LT(list.Entries[i - 1], list.Entries[i]);
  list.Done();
}

TEST_F(TemplateMgrTest, ChoosingForm) {
  Template("ALPHA.APL");
  Template("ZULU.APL");
  struct Case {
    std::string keys, current, want;
  } cases[] = {
      {kEnterKey, "ZULU", "ZULU"},                 // the current name on the last line starts there
      {kEscKey, "ZULU", "ZULU"},                   // Esc keeps the current name
      {Ext(key::kHome) + kEnterKey, "ZULU", ""},   // "(None)" gives an empty name
      {"VE" + kEnterKey, "", ""},                  // V and E do nothing on "(None)"
      {Ext(key::kDown) + kEnterKey, "", "ALPHA"},
  };
  for (const Case& c : cases) EXPECT_EQ(Select(c.keys, c.current, true), c.want) << c.keys;
}

TEST_F(TemplateMgrTest, NewNamesRefusedWhenListedOrInvalid) {
  Template("ALPHA.APL");
  Template("ZULU.APL");
  for (const std::string name : {"ZULU", "ZU", "-X", "A.B"}) {
    con->Screens.clear();
    Select(Ext(key::kIns) + name + kEnterKey + kEnterKey + kEscKey, "", false);
    const bool listed = name == "ZULU" || name == "ZU";
    EXPECT_EQ(Showed("Redundant entry"), listed) << name;
    EXPECT_EQ(Showed("Invalid file name"), !listed) << name;
  }
  EXPECT_FALSE(Exists("ZU.APL"));
}

TEST_F(TemplateMgrTest, DeleteErasesTheListedFile) {
  Template("MY T.APL");
  Template("MY.APL");
  // Lines: "MY", "MY T". Del on line 2, "N" keeps it; then "Y" erases.
  Select(Ext(key::kDown) + Ext(key::kDel) + "N" + kEscKey, "", false);
  EXPECT_TRUE(Exists("MY T.APL"));
  Select(Ext(key::kDown) + Ext(key::kDel) + "Y" + kEscKey, "", false);
  EXPECT_FALSE(Exists("MY T.APL"));
  EXPECT_TRUE(Exists("MY.APL"));
}

TEST_F(TemplateMgrTest, NewTemplateSavedOrLeftUnsaved) {
  // Left with Ctrl-X: no file, no line.
  Select(Ext(key::kIns) + "NEWONE" + kEnterKey + "\x18" + kEscKey, "", false);
  EXPECT_FALSE(Exists("NEWONE.APL"));
  EXPECT_FALSE(Showed("NEWONE         "));
  // On an empty list Enter starts a new template; saved with Ctrl-Z, it is listed.
  con->Screens.clear();
  Select(kEnterKey + "NEWONE" + kEnterKey + "hello\x1a" + kEscKey, "", false);
  EXPECT_EQ(testing::ReadText(dir.file("NEWONE.APL")), "hello\r\n");
  EXPECT_TRUE(Showed("NEWONE             7")) << con->Screens.back();
}

}  // namespace
}  // namespace tvx
