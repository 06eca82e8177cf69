// Real FidoNet programs read what posting writes into areas: jamnntpd serves a JAM
// area, crashmail exports our local echomail from JAM (through the echo-toss file) and
// *.MSG areas. Every file lives in the test's scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/crashmail_testing.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/jamnntpd_testing.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/post_bases.h"

namespace tvx {
namespace {

using testing::Addr;

// A tossed echomail's text: kludges, body, two SEEN-BY lines, PATH.
const std::string kTossed =
    "\x01MSGID: 2:280/5 1234abcd\r"
    "Tossed body\r"
    "---\r"
    " * Origin: far away (2:280/5)\r"
    "SEEN-BY: 280/5 100 200\r"
    "SEEN-BY: 281/1 2 3\r"
    "\x01PATH: 280/5\r";

class PostPeersTest : public testing::MsgBaseTest {
 protected:
  PacketRecord Header(const std::string& target, const std::string& subject) {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 300), subject, "All", "Our Sysop");
    h.TargetPath = target;
    h.AreaTag = "TEST";
    h.Flavours.include(Lcl);
    return h;
  }
  void Post(PacketRecord& h, MsgBaseType kind, const std::string& text, std::int8_t originChoice = -1) {
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, text);
    ASSERT_TRUE(PostMessage(h, t, true, kind, true, originChoice, true, 0));
  }
  // A crashmail system at 2:280/100 exporting area TEST, kept as `area`, to 2:280/300.
  void CrashmailSystem(const std::string& area) {
    root_ = dir_.dir() + "cm/";
    testing::WriteCrashmailSettings(root_ + "prefs", root_,
                                    "AKA 2:280/100.0\nNODE 2:280/300.0 \"\" \"\"\n"
                                    "NETMAIL \"NETMAIL\" 2:280/100.0 MSG \"" + root_ + "netmail\"\n"
                                    "AREA \"BAD\" 2:280/100.0 MSG \"" + root_ + "bad\"\n" +
                                        area + "EXPORT 2:280/300.0\n");
  }
  // Every packed message of the packets crashmail left in its outbound.
  std::vector<TPktMessage> ExportedMessages() {
    std::vector<TPktMessage> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "out")) {
      if (e.path().extension() != ".pkt") continue;
      auto pkt = TPktFile::OpenReadOnly(e.path().string());
      TPktMessage m;
      while (pkt->ReadMessage(m)) all.push_back(m);
    }
    return all;
  }
  std::string root_;
};

TEST_F(PostPeersTest, JamnntpdServesPostedMessages) {
  if (!testing::HaveProgram("/usr/sbin/jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed";
  // Our local time is an hour ahead of UTC: JAM dates count local seconds.
  setenv("TZ", "CET-1", 1);
  tzset();
  const std::string base = testing::MakeEmptyJamBase(dir_, "area");
  // This jamnntpd steps through the index two entries at a time (see jampeers_test):
  // a filler message after each, so that both are served.
  PacketRecord ours = Header(base, "Our subject");
  Post(ours, Jam, "Our body\rSecond line\r");
  PacketRecord filler = Header(base, "Filler");
  Post(filler, Jam, "x\r");
  PacketRecord tossed = Header(base, "Tossed subject");
  Post(tossed, Jam, kTossed);
  Post(filler, Jam, "x\r");

  testing::JamnntpdServer server(dir_, base);
  testing::Nntp nntp(server.port());
  ASSERT_TRUE(nntp.connected()) << nntp.greeting();
  long count = 0, first = 0, last = 0;
  ASSERT_TRUE(nntp.Group("TVX.TEST", count, first, last));
  ASSERT_TRUE(count == 2 || count == 4) << count;
  testing::Article a;
  ASSERT_TRUE(nntp.GetArticle(first, a));
  EXPECT_EQ(a.headers["Subject"], "Our subject");
  EXPECT_EQ(a.headers["X-JAM-From"], "Our Sysop <2:280/100.0>");
  EXPECT_EQ(a.headers["X-JAM-MSGID"].rfind("2:280/100 ", 0), 0u);
  EXPECT_NE(a.headers["Date"].find("1 Jan 2026 15:05:08"), std::string::npos) << a.headers["Date"];
  EXPECT_EQ(a.body, "Our body\nSecond line\n---\n");

  const long step = 4 / count;
  ASSERT_TRUE(nntp.GetArticle(first + 2 / step, a));
  EXPECT_EQ(a.headers["Subject"], "Tossed subject");
  EXPECT_EQ(a.headers["X-JAM-MSGID"], "2:280/5 1234abcd");
  EXPECT_EQ(a.headers["X-JAM-PATH2D"], "280/5");
  std::vector<std::string> seenBy;
  for (const auto& l : a.headerLines)
    if (l.rfind("X-JAM-SEENBY2D: ", 0) == 0) seenBy.push_back(l.substr(16));
  EXPECT_EQ(seenBy, (std::vector<std::string>{"280/5 100 200", "281/1 2 3"}));
  // (jamnntpd sets the origin line off by one more blank.)
  EXPECT_EQ(a.body.rfind("Tossed body\n---\n", 0), 0u) << a.body;
  EXPECT_NE(a.body.find("* Origin: far away (2:280/5)\n---\n"), std::string::npos) << a.body;
}

TEST_F(PostPeersTest, CrashmailExportsOurJamEchomailFromTheEchoTossFile) {
  if (!testing::Installed("crashmail")) GTEST_SKIP() << "crashmail is not installed";
  const std::string base = dir_.dir() + "cm/jam/test";
  CrashmailSystem("AREA \"TEST\" 2:280/100.0 JAM \"" + base + "\"\n");
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) testing::WriteAll(base + ext, std::string());
  cfg_->EchoTossLog = dir_.file("echotoss.log");
  // This crashmail (Debian, 64-bit) cannot read a JAM header whose subfields pass
  // about 128 bytes, and reads index entries as 16 bytes: short names, the text's own
  // MSGID instead of our kludge block, and a second message (not local, so not
  // exported) behind it.
  PacketRecord h = Header(base, "Jam subject");
  h.FromName = "Us";
  Post(h, Jam, "\x01MSGID: 2:280/100 1234abcd\rJam body line\r", -2);
  PacketRecord filler = Header(base, "Filler");
  filler.Flavours.exclude(Lcl);
  Post(filler, Jam, "x\r", -2);
  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + root_ + "prefs SCANDOTJAM " + dir_.file("echotoss.log")), 0);
  const auto msgs = ExportedMessages();
  ASSERT_EQ(msgs.size(), 1u) << testing::ReadText(root_ + "crashmail.log");
  EXPECT_EQ(msgs[0].Subject, "Jam subject");
  EXPECT_EQ(msgs[0].FromName, "Us");
  const std::string& text = msgs[0].Text;
  EXPECT_EQ(text.rfind("AREA:TEST\r", 0), 0u) << text;
  EXPECT_NE(text.find("\x01MSGID: 2:280/100 1234abcd\r"), std::string::npos) << text;
  EXPECT_NE(text.find("Jam body line\r"), std::string::npos) << text;
  EXPECT_NE(text.find("SEEN-BY: "), std::string::npos);
}

TEST_F(PostPeersTest, CrashmailExportsOurMsgAreaEchomail) {
  if (!testing::Installed("crashmail")) GTEST_SKIP() << "crashmail is not installed";
  const std::string area = dir_.dir() + "cm/echo/";
  CrashmailSystem("AREA \"TEST\" 2:280/100.0 MSG \"" + area + "\"\n");
  // The area as crashmail keeps it: message 1 holds the high-water mark.
  testing::WriteAll(area + "1.msg", std::string(190, '\0'));
  PacketRecord h = Header(area, "Msg subject");
  Post(h, Msg, "Msg body line\r");
  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + root_ + "prefs SCAN"), 0);
  const auto msgs = ExportedMessages();
  ASSERT_EQ(msgs.size(), 1u) << testing::ReadText(root_ + "crashmail.log");
  EXPECT_EQ(msgs[0].Subject, "Msg subject");
  const std::string& text = msgs[0].Text;
  EXPECT_EQ(text.rfind("AREA:TEST\r", 0), 0u) << text;
  EXPECT_NE(text.find("\x01MSGID: 2:280/100 "), std::string::npos);
  EXPECT_NE(text.find("Msg body line\r---\r"), std::string::npos);
}

}  // namespace
}  // namespace tvx
