/*
 * Checks reading and writing of FILE_ID.DIZ with real files on disk. The fixture gives each test a
 * new CurTic and a width of 20, on which the expected texts depend. Reading is judged by the long
 * description left in CurTic, writing by the bytes and the spelling of the file.
 */
#include "fileecho/diz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/longtext.h"
#include "config/areacache.h"
#include "config/records/ticrec.h"
#include "fileecho/archive_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

class DizTest : public testing::ArchiveFixture {
 protected:
  void SetUp() override {
    ArchiveFixture::SetUp();
    CurTic = std::make_unique<TICrec>();
    SetupState.DescWrap = 20;
  }
  void TearDown() override {
    CurTic.reset();
    ArchiveFixture::TearDown();
  }
  std::string LDesc() { return std::string(TextView(CurTic->LDesc)); }
};

// Each row holds one file, the line limit and the text expected in LDesc, with CR between lines.
// In the limit 3 row "first" counts one and the broken line two, so "third" is never read.
TEST_F(DizTest, ReadCases) {
  struct Case {
    const char* name;
    std::string diz;
    std::uint8_t limit;
    std::string want;
  };
  const std::string width = "twenty characters ok";  // exactly the width
  const Case cases[] = {
      {"plain", "Line one\r\nLine two\r\n", 0, "Line one\rLine two"},
      {"lone LF ends too", "one\ntwo\n", 0, "one\rtwo"},
      {"exactly the width", "first\r\n" + width + "\r\n", 0, "first\r" + width},
      {"one more breaks at the last blank", "first\r\n" + width + "!\r\n", 0, "first\rtwenty characters\rok!"},
      {"no blank: after the width", "first\r\n" + std::string(25, 'x') + "\r\n", 0,
       "first\r" + std::string(20, 'x') + "\r" + std::string(5, 'x')},
      {"limit 3 and a broken second line", "first\r\n" + width + "!\r\nthird\r\nfourth\r\n", 3,
       "first\rtwenty characters\rok!"},
      {"limit 2", "a\r\nb\r\nc\r\n", 2, "a\rb"},
      {"Ctrl-Z and trailing blanks", "a\r\nb  \x1A\r\n", 0, "a\rb"},
      {"leading and trailing empty lines", "\r\n\r\nText\r\n\r\n  \r\n", 0, "Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_->DizMaxLines = c.limit;
    const std::string d = Make(std::string("d-") + c.name);
    testing::WriteAll(d + "/FILE_ID.DIZ", c.diz);
    TextSet(CurTic->LDesc, "old");
    EXPECT_TRUE(ReadFileIdDiz(d));
    EXPECT_EQ(LDesc(), c.want);
  }
  EXPECT_TRUE(Logged("#|Msg  Importing FILE_ID.DIZ description"));
}

TEST_F(DizTest, FoundBelowAndNeverThroughALink) {
  const std::string d = Make("unpacked");
  const std::string outside = Make("outside");
  testing::WriteAll(outside + "/FILE_ID.DIZ", std::string("from outside\r\n"));
  fs::create_symlink(outside + "/FILE_ID.DIZ", d + "/FILE_ID.DIZ");
  // Both links lead to a real FILE_ID.DIZ, one directly and one through a directory, so a False
  // result shows that neither was followed.
  fs::create_directory_symlink(outside, d + "/aaa");
  TextSet(CurTic->LDesc, "kept");
  EXPECT_FALSE(ReadFileIdDiz(d));
  EXPECT_EQ(LDesc(), "kept");
  fs::create_directories(d + "/sub/deeper");
  testing::WriteAll(d + "/sub/deeper/file_id.diz", std::string("two levels down\r\n"));
  // The links are still in place, so the search has to pass them by to reach the lower-case file.
  EXPECT_TRUE(ReadFileIdDiz(d + "/"));
  EXPECT_EQ(LDesc(), "two levels down");
}

TEST_F(DizTest, LongDescriptionStopsGrowingAtItsSize) {
  std::string diz;
  // The 300 lines come to 4989 characters with the CRs between them, well over the 2000 allowed,
  // and none is wider than 20, so no line is broken.
  for (int i = 0; i < 300; ++i) diz += "line " + std::to_string(i) + " of many\r\n";
  const std::string d = Make("big");
  testing::WriteAll(d + "/FILE_ID.DIZ", diz);
  EXPECT_TRUE(ReadFileIdDiz(d));
  EXPECT_LT(LDesc().size(), 2001u);
  EXPECT_EQ(LDesc().substr(0, 14), "line 0 of many");
}

TEST_F(DizTest, Write) {
  const std::string d = Make("w");
  EXPECT_FALSE(WriteFileIdDiz(d));  // no description at all
  EXPECT_FALSE(fs::exists(d + "/FILE_ID.DIZ"));
  CurTic->Desc = "A short description that is longer than twenty";
  EXPECT_TRUE(WriteFileIdDiz(d));
  EXPECT_EQ(testing::ReadText(d + "/FILE_ID.DIZ"), "A short description\r\nthat is longer than\r\ntwenty\r\n");
  // Desc is still set, so this also shows that the long description wins over the short one.
  TextSet(CurTic->LDesc, "Line one\rLine two");
  testing::WriteAll(d + "/FILE_ID.DIZ", std::string("old"));
  // The rename leaves only the lower-case name, so an upper-case file found later would mean the
  // spelling was not kept.
  fs::rename(d + "/FILE_ID.DIZ", d + "/file_id.diz");
  EXPECT_TRUE(WriteFileIdDiz(d));
  EXPECT_EQ(testing::ReadText(d + "/file_id.diz"), "Line one\r\nLine two\r\n");  // its spelling kept
  EXPECT_FALSE(fs::exists(d + "/FILE_ID.DIZ"));
}

}  // namespace
}  // namespace tvx
