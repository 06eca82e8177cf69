/*
 * Checks how the alias module rewrites a mailer's alias file, in both the text and the 128-byte
 * record format. The fixture points the shared Cfg at a file in its temporary directory. Each test
 * writes that file, calls UpdateAliasByName or UpdateAliasByMask, and compares the file byte for
 * byte with the expected result. Since neither function returns a value, refusals and failures are
 * seen through an unchanged file and through the log text. The mailer mode in Cfg selects the
 * format, so a test sets it before the call when the format matters.
 */
#include "fileecho/alias.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "fileecho/alias_internal.h"
#include "fileecho/fileecho_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

class AliasTest : public testing::TicFixture {
 protected:
  // The base SetUp has to run first, since dir and Cfg are used right after it.
  void SetUp() override {
    TicFixture::SetUp();
    file_ = dir.file("alias.cfg");
    Cfg->AliasFile = file_;
  }
  bool Logged(const std::string& part) { return LogText().find(part) != std::string::npos; }
  std::string file_;
};

// One text-format run: the mode and plain switch in force, the file before the call and the exact
// file expected after it. Cases where before equals after expect no change.
struct TextCase {
  const char* what;
  MailerModeType mode;
  bool plain;
  std::string before, after;
};

// Each case writes the alias file afresh, so only the log carries over from case to case. That is
// why the two log checks can stand after the loop.
TEST_F(AliasTest, ByName) {
  // New lines follow the path column of the first alias line: after "@NODELIST /files" the added
  // NODELIST gets two blanks, so its path also starts at column 10. After "FOO   /files" the
  // column is 6, which the name already passes, so one blank is used.
  const std::vector<TextCase> cases = {
      {"column of the first alias line, comment kept", FrontDoorMode, false,
       "; my aliases\r\nFOO       /files/new/FOO.ZIP\r\nNODELIST  /files/new/NODELIST.Z98  ; weekly\r\n",
       "; my aliases\r\nFOO       /files/new/FOO.ZIP\r\nNODELIST  /files/new/NODELIST.Z99  ; weekly\r\n"},
      {"inserted before the first * line", FrontDoorMode, false,
       "FOO   /files/new/FOO.ZIP\r\n*.ZIP /x/y.zip\r\n* /files/any\r\n",
       "FOO   /files/new/FOO.ZIP\r\n*.ZIP /x/y.zip\r\nNODELIST /files/new/NODELIST.Z99\r\n* /files/any\r\n"},
      {"later lines of the name too, any case", FrontDoorMode, false,
       "nodelist /files/new/A\nX /q\nNODELIST /files/new/B /P\n",
       "nodelist /files/new/NODELIST.Z99\nX /q\nNODELIST /files/new/NODELIST.Z99\n"},
      {"appended when absent", FrontDoorMode, false, "FOO /a/FOO.ZIP",
       "FOO /a/FOO.ZIP\r\nNODELIST /files/new/NODELIST.Z99\r\n"},
      {"another directory is left", FrontDoorMode, false, "NODELIST /other/NODELIST.Z98\r\n",
       "NODELIST /other/NODELIST.Z98\r\n"},
      {"the @ prefix", BinkleyMode, false, "@FOO      /a\r\n@NODELIST /files/new/NODELIST.Z98 ; c\r\n",
       "@FOO      /a\r\n@NODELIST /files/new/NODELIST.Z99 ; c\r\n"},
      {"the @ prefix on a new alias", McMailMode, false, "@FOO /a\r\n", "@FOO /a\r\n@NODELIST /files/new/NODELIST.Z99\r\n"},
      {"the plain switch: no prefix", BinkleyMode, true, "@NODELIST /files/new/X\r\n",
       "@NODELIST /files/new/X\r\nNODELIST  /files/new/NODELIST.Z99\r\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg->MailerMode = c.mode;
    Cfg->FileRequest.PlainAliasFormat = c.plain;
    testing::WriteAll(file_, c.before);
    UpdateAliasByName("/files/new/", "NODELIST.Z99", "NODELIST");
    EXPECT_EQ(testing::ReadText(file_), c.after);
  }
  EXPECT_TRUE(Logged("Updating " + file_ + " with /files/new/NODELIST.Z99"));
  EXPECT_TRUE(Logged("Warn Alias NODELIST points into another directory (/other/NODELIST.Z98); left as it is"));
}

// The mask is compared with the file name without regard to case, so nodelist.z9 matches
// NODELIST.Z*. Its replacement is one character longer, and the text behind it moves right by one.
TEST_F(AliasTest, ByMask) {
  const std::vector<TextCase> cases = {
      {"only paths of that directory", FrontDoorMode, false,
       "NL   /files/new/NODELIST.Z98 /other/NODELIST.Z98 ; both\r\nFOO  /files/new/FOO.ZIP\r\n",
       "NL   /files/new/NODELIST.Z99 /other/NODELIST.Z98 ; both\r\nFOO  /files/new/FOO.ZIP\r\n"},
      {"a longer path keeps one blank", FrontDoorMode, false, "NL /files/new/nodelist.z9 /x/y\r\n",
       "NL /files/new/NODELIST.Z99 /x/y\r\n"},
      {"an option stays", FrontDoorMode, false, "NL /files/new/NODELIST.Z98 /PW\r\n",
       "NL /files/new/NODELIST.Z99 /PW\r\n"},
      {"nothing matches: nothing written", FrontDoorMode, false, "NL /files/new/OTHER.ZIP\r\n",
       "NL /files/new/OTHER.ZIP\r\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg->MailerMode = c.mode;
    testing::WriteAll(file_, c.before);
    UpdateAliasByMask("/files/new/", "NODELIST.Z99", "NODELIST.Z*");
    EXPECT_EQ(testing::ReadText(file_), c.after);
  }
}

// Builds one 128-byte record. The length bytes sit at 1 and 22, with the text behind them at 2 and
// 23. Byte 0 and bytes 102 to 127 keep the fill value, so a test notices if the update touches
// them.
std::vector<std::uint8_t> Record(const std::string& name, const std::string& path, std::uint8_t fill) {
  std::vector<std::uint8_t> r(128, fill);
  r[1] = static_cast<std::uint8_t>(name.size());
  std::memset(r.data() + 2, 0, 20);
  std::memcpy(r.data() + 2, name.data(), name.size());
  r[22] = static_cast<std::uint8_t>(path.size());
  std::memset(r.data() + 23, 0, 79);
  std::memcpy(r.data() + 23, path.data(), path.size());
  return r;
}

// The two records have different fill bytes, so a mix-up between them would show. The lower-case
// "nodelist" must still find the record named NODELIST.
TEST_F(AliasTest, RecordFormat) {
  Cfg->MailerMode = PortalOfPower;
  std::vector<std::uint8_t> before = Record("NODELIST", "/files/new/NODELIST.Z98", 0xA5);
  const auto other = Record("OTHER", "/files/new/OTHER.ZIP", 0x5A);
  before.insert(before.end(), other.begin(), other.end());
  before.push_back(0x77);  // a stray byte after the records stays
  testing::WriteAll(file_, before);
  UpdateAliasByName("/files/new/", "NODELIST.Z99", "nodelist");
  std::vector<std::uint8_t> want = Record("NODELIST", "/files/new/NODELIST.Z99", 0xA5);
  want.insert(want.end(), other.begin(), other.end());
  want.push_back(0x77);
  EXPECT_EQ(testing::ReadAll(file_), want);
  UpdateAliasByName("/files/new/", "X.ZIP", "ABSENT");  // the record format adds nothing
  EXPECT_EQ(testing::ReadAll(file_), want);
  UpdateAliasByMask("/files/new/", "OTHER2.ZIP", "OTHER*.ZIP");
  const auto after = testing::ReadAll(file_);
  ASSERT_EQ(after.size(), want.size());
  // The second record starts at 128, so its path length is byte 150 and the path text starts at
  // 151.
  EXPECT_EQ(std::string(after.begin() + 128 + 23, after.begin() + 128 + 23 + after[128 + 22]), "/files/new/OTHER2.ZIP");
}

TEST_F(AliasTest, RefusalsAndFailures) {
  const std::string text = "NODELIST /files/new/NODELIST.Z98\r\n";
  testing::WriteAll(file_, text);
  ::chmod(file_.c_str(), 0640);
  // One name for each refused kind: a blank, a semicolon, a leading slash and a control byte.
  for (const char* bad : {"BAD NAME", "A;B", "/OPT", "X\x01"}) {
    UpdateAliasByName("/files/new/", "N.ZIP", bad);
    EXPECT_EQ(testing::ReadText(file_), text) << bad;
  }
  // Here the alias or mask is acceptable, and it is the new file name that brings in the blank or
  // the semicolon.
  UpdateAliasByName("/files/new/", "A B.ZIP", "NODELIST");
  UpdateAliasByMask("/files/new/", "A;B.ZIP", "*");
  EXPECT_EQ(testing::ReadText(file_), text);
  EXPECT_TRUE(Logged("Warn Alias BAD NAME not updated"));
  EXPECT_TRUE(Logged("Warn Alias NODELIST not updated: the path holds a blank"));

  // A failed rename leaves the old file and says so.
  AliasState.rename = [](const std::string&, const std::string&) { return IoResult{5}; };
  // The replaced rename reports error 5, so the update gets as far as its last step and must then
  // remove the temporary file.
  UpdateAliasByName("/files/new/", "NODELIST.Z99", "NODELIST");
  EXPECT_EQ(testing::ReadText(file_), text);
  EXPECT_TRUE(Logged("Error updating alias file " + file_));
  EXPECT_FALSE(fs::exists(dir.file("TMPALIAS.$$$")));
  // Null brings back the real rename. The same update now succeeds, which shows that the failed
  // attempt left nothing in its way.
  AliasState.rename = nullptr;
  UpdateAliasByName("/files/new/", "NODELIST.Z99", "NODELIST");
  EXPECT_EQ(testing::ReadText(file_), "NODELIST /files/new/NODELIST.Z99\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode is kept

  // A missing alias file is never created.
  Cfg->AliasFile = dir.file("none.cfg");
  UpdateAliasByName("/files/new/", "NODELIST.Z99", "NODELIST");
  EXPECT_FALSE(fs::exists(dir.file("none.cfg")));
}

}  // namespace
}  // namespace tvx
