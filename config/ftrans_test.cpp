/*
 * Checks path translation through real rule files in a temporary directory and through direct
 * calls of the tokenizer. Load writes a rule file and reads it into the global Ftrans, which the
 * fixture resets before and after each test so that no rule or system path leaks into the next
 * one.
 */
#include "config/ftrans.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

class FtransTest : public ::testing::Test {
 protected:
  void SetUp() override { Ftrans.Reset(); }
  void TearDown() override { Ftrans.Reset(); }
  // Writes "ftrans.cfg" with `text` and loads it.
  void Load(const std::string& text, const std::string& name = "ftrans.cfg") {
    WriteAll(dir.file(name), text);
    LoadFtransRules(dir.path().string());
  }
  TempDir dir;
};

TEST_F(FtransTest, FirstMatchingRuleWinsIgnoringCase) {
  // The longer prefix stands first on purpose: with the two lines swapped, "C:\" would also catch
  // the paths under FILES.
  Load("C:\\FILES\\ /srv/files/\r\nC:\\ /mnt/c/\r\n");
  ASSERT_TRUE(FtransRulesLoaded());
  ASSERT_EQ(Ftrans.FtransCount, 2u);
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"c:\\files\\a.zip", "/srv/files/a.zip"},
      {"C:\\OTHER\\b.zip", "/mnt/c/OTHER/b.zip"},
      {"D:\\X", "D:/X"},
      // Paths already turned to "/" by the load still match the "\" rules.
      {"C:/FILES/c.zip", "/srv/files/c.zip"},
      {"C:", "C:"},  // shorter than every prefix
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TranslatePath(c.path), c.want) << c.path;
}

TEST_F(FtransTest, LinesOfTheRuleFile) {
  // The source token alone is 263 characters, more than the 255 kept of a line, so its replacement
  // is never seen and the line counts as one of a single token.
  const std::string longLine = "X:\\" + std::string(260, 'L') + " /long/";
  Load("# a comment\n"
       "   ; another comment\n"
       "\n"
       "   \t  \n"
       "ONLYONE\n"
       "\"C:\\My Files\\\" \"/srv/my files/\" ignored words\n"
       "E:\\ /mnt/e/\n"
       "\"F:\\open quote\n" +
       longLine + "\n" +
       "G:\\ /mnt/g/");  // the last line has no line end
  ASSERT_TRUE(FtransRulesLoaded());
  // A line is read to 255 characters, so the over-long line's second token is lost.
  ASSERT_EQ(Ftrans.FtransCount, 3u);
  EXPECT_EQ(Ftrans.FtransRules[0].From, "C:\\My Files\\");
  EXPECT_EQ(Ftrans.FtransRules[0].To, "/srv/my files/");
  EXPECT_EQ(TranslatePath("c:\\my files\\x.txt"), "/srv/my files/x.txt");
  EXPECT_EQ(Ftrans.FtransRules[1].From, "E:\\");
  EXPECT_EQ(Ftrans.FtransRules[2].From, "G:\\");
  EXPECT_EQ(TranslatePath("G:\\Y"), "/mnt/g/Y");
}

TEST_F(FtransTest, TokensOfALine) {
  struct Case {
    const char* line;
    std::size_t from;
    const char* token;
    std::size_t next;
  };
  // The last number is where position must end: just past the token, or past the closing quote,
  // which is index 4 in the third case.
  const Case cases[] = {
      {"  abc def", 0, "abc", 5},
      {"abc def", 3, "def", 7},
      {"\"a b\" c", 0, "a b", 5},
      {"\"unclosed quote", 0, "unclosed quote", 15},
      {"   ", 0, "", 3},
      {"x", 1, "", 1},
  };
  for (const Case& c : cases) {
    std::size_t position = c.from;
    EXPECT_EQ(NextFtransToken(c.line, position), c.token) << c.line;
    EXPECT_EQ(position, c.next) << c.line;
  }
}

TEST_F(FtransTest, WithoutTheFileOnlySeparatorsChange) {
  LoadFtransRules(dir.path().string());
  EXPECT_FALSE(FtransRulesLoaded());
  EXPECT_EQ(Ftrans.FtransCount, 0u);
  EXPECT_EQ(TranslatePath("C:\\FILES\\A.ZIP"), "C:/FILES/A.ZIP");

  // Found in any case; a second load replaces the rules.
  Load("A:\\ /a/\n", "FTRANS.CFG");
  EXPECT_TRUE(FtransRulesLoaded());
  EXPECT_EQ(TranslatePath("A:\\x"), "/a/x");
  std::filesystem::remove(dir.file("FTRANS.CFG"));
  LoadFtransRules(dir.dir());
  EXPECT_FALSE(FtransRulesLoaded());
  EXPECT_EQ(TranslatePath("A:\\x"), "A:/x");
}

TEST_F(FtransTest, SystemPathMacro) {
  // With no system path set the macro stays as written, but the separators are still turned.
  EXPECT_EQ(ExpandSystemPath("{system_path}IN\\"), "{system_path}IN/");
  SetSystemPath("/fido");
  EXPECT_EQ(Ftrans.SystemPath, "/fido/");
  EXPECT_EQ(ExpandSystemPath("{system_path}IN\\"), "/fido/IN/");
  // Only the first macro is replaced.
  EXPECT_EQ(ExpandSystemPath("{SYSTEM_PATH}A{SYSTEM_PATH}"), "/fido/A{SYSTEM_PATH}");
  SetSystemPath("C:\\FIDO\\");
  EXPECT_EQ(Ftrans.SystemPath, "C:\\FIDO\\");
  // The expanded path goes through the rules.
  Load("C:\\FIDO\\ /srv/fido/\n");
  // The system path ends in "\" and is kept so; the expansion C:\FIDO\OUT then matches the rule
  // just loaded.
  EXPECT_EQ(ExpandSystemPath("{System_Path}OUT"), "/srv/fido/OUT");
  SetSystemPath("");
  EXPECT_EQ(Ftrans.SystemPath, "");
}

}  // namespace
}  // namespace tvx
