// crashmail as the real peer: crashwrite makes a netmail packet, crashmail tosses it
// into a *.MSG folder, and our header layout and line reader read what it wrote.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/record_fields.h"
#include "msgbase/bufstream.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/msgfile.h"
#include "outbound/outbound_test_support.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string Field(const std::uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  return s.substr(0, s.find('\0'));
}

TEST(CrashmailNetmail, HeaderAndKludgeLinesReadAsWritten) {
  if (!Installed("crashmail") || !Installed("crashwrite"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  TempDir dir;
  const std::string a = dir.dir();
  WriteCrashmailSettings(a + "prefs", a,
                         "AKA 2:280/100.0\nAKA 2:280/100.1\nNETMAIL \"NETMAIL\" 2:280/100.0 MSG \"" + a +
                             "netmail\"\nAREA \"BAD\" 2:280/100.0 MSG \"" + a + "bad\"\n");
  WriteAll(a + "body.txt", std::string("First line\nSecond line\n"));
  ASSERT_EQ(RunQuiet("crashwrite DIR " + a + "toss FROMNAME \"Far Sysop\" FROMADDR 2:280/300.7 TONAME \"Point User\" "
                     "TOADDR 2:280/100.1 SUBJECT \"/in/files/new.zip\" FILEATTACH TEXT " + a + "body.txt"),
            0);
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a + "prefs TOSSDIR " + a + "toss NOSECURITY"), 0);

  std::string found;
  for (const auto& e : fs::directory_iterator(a + "netmail"))
    if (fs::file_size(e.path()) > sizeof(NetMail)) found = e.path().string();
  ASSERT_FALSE(found.empty()) << ReadText(a + "crashmail.log");

  BufferedStream s(found);
  ASSERT_TRUE(s.Open(kModeReadShared).ok());
  NetMail h{};
  ASSERT_EQ(s.Read(RecordBytes(h).data(), sizeof h), sizeof h);
  EXPECT_EQ(Field(h.FromUserName.data(), 36), "Far Sysop");
  EXPECT_EQ(Field(h.ToUserName.data(), 36), "Point User");
  EXPECT_EQ(Field(h.Subject.data(), 72), "/in/files/new.zip");
  EXPECT_EQ(h.OrigNet, 280);
  EXPECT_EQ(h.OrigNode, 300);
  EXPECT_EQ(h.DestNet, 280);
  EXPECT_EQ(h.DestNode, 100);
  EXPECT_TRUE(h.Attribute & kMsgAttrFileAttached) << h.Attribute;

  std::vector<std::string> kludges, text;
  std::string line;
  while (ReadStreamLine(s, line)) (line.starts_with("\x01") ? kludges : text).push_back(line);
  s.Close();
  const auto has = [&](const std::string& start) {
    for (const auto& k : kludges)
      if (k.starts_with(start)) return true;
    return false;
  };
  EXPECT_TRUE(has("\x01INTL 2:280/100 2:280/300")) << kludges.size();
  EXPECT_TRUE(has("\x01" "FMPT 7"));
  EXPECT_TRUE(has("\x01TOPT 1"));
  EXPECT_TRUE(has("\x01MSGID: 2:280/300.7 "));
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[0], "First line");
  EXPECT_EQ(text[1], "Second line");
}

}  // namespace
}  // namespace tvx
