// Crashmail, a FidoNet tosser of its own, reads the *.MSG files we write and writes
// the ones we read. Every file of the test lives in its scratch directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "msgbase/crashmail_testing.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgfile.h"
#include "msgbase/netmail.h"
#include "msgbase/posting.h"

namespace tvx {
namespace {

using testing::Addr;

using testing::Installed;
using testing::RunQuiet;

// Two crashmail systems share the scratch directory: a_ is ours, 2:280/100 with point 1, and b_ is
// the far one, 2:280/300 with point 5. Mail goes from our netmail folder through SCAN into a_'s
// out/, and a test copies it to b_'s toss/ to have it delivered.
class CrashmailTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    if (!Installed("crashmail") || !Installed("crashwrite"))
      GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    a_ = dir_.dir() + "a/";
    b_ = dir_.dir() + "b/";
    // The route sends mail for any point of node 300 to the node itself, so a message to
    // 2:280/300.5 ends up in a packet for 2:280/300.
    testing::WriteCrashmailSettings(a_ + "prefs", a_,
                  "AKA 2:280/100.0\nAKA 2:280/100.1\nNODE 2:280/300.0 \"\" \"\" PACKNETMAIL\n"
                  "ROUTE \"2:280/300.*\" \"2:280/300.0\" 2:280/100.0\n"
                  "NETMAIL \"NETMAIL\" 2:280/100.0 MSG \"" + a_ + "netmail\"\n"
                  "AREA \"BAD\" 2:280/100.0 MSG \"" + a_ + "bad\"\n"
                  "AREA \"TEST\" 2:280/100.0 MSG \"" + a_ + "echo\"\n");
    testing::WriteCrashmailSettings(b_ + "prefs", b_,
                  "AKA 2:280/300.0\nAKA 2:280/300.5\n"
                  "NETMAIL \"NETMAIL\" 2:280/300.0 MSG \"" + b_ + "netmail\"\n"
                  "AREA \"BAD\" 2:280/300.0 MSG \"" + b_ + "bad\"\n");
  }
  // Crashmail's packets of a netmail to our point and an echomail, tossed into our folders.
  void TossCrashwritePackets() {
    // The order counts for the tests: it leaves one message in each of netmail and echo, stored as
    // number 2, so that the next one added there becomes 3.
    testing::WriteAll(a_ + "body.txt", std::string("Hello point\nSecond line\n"));
    const std::string common = "crashwrite DIR " + a_ + "toss FROMNAME \"Far Sysop\" FROMADDR 2:280/300 TEXT " +
                               a_ + "body.txt";
    ASSERT_EQ(RunQuiet(common + " TONAME \"Point User\" TOADDR 2:280/100.1 SUBJECT \"Netmail subj\""), 0);
    ASSERT_EQ(RunQuiet(common + " TONAME All SUBJECT \"Echo subj\" AREA TEST ORIGIN \"Far away\""), 0);
    ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a_ + "prefs TOSSDIR " + a_ + "toss NOSECURITY"), 0);
  }

  std::string a_, b_;
};

TEST_F(CrashmailTest, WeReadTheMessagesCrashmailTosses) {
  TossCrashwritePackets();
  TMsgDir netmail(a_ + "netmail");
  netmail.FindHighest();
  // The first message tossed into the new folder is expected as number 2, not 1.
  ASSERT_EQ(netmail.Highest(), 2);
  auto f = netmail.OpenMessage(2, true);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Valid());
  EXPECT_EQ(f->From(), "Far Sysop");
  EXPECT_EQ(f->To(), "Point User");
  EXPECT_EQ(f->Subject(), "Netmail subj");
  EXPECT_EQ(f->DestPoint(), 1);
  // Written today by crashwrite's clock (the real one).
  const TDateTime today = std::floor(UnixSecsToDateTime(std::time(nullptr)));
  EXPECT_NEAR(ParseMsgDate(f->Date()), today, 1.0) << f->Date();
  const std::string& text = f->Text();
  EXPECT_NE(text.find("\x01INTL 2:280/100 2:280/300\r"), std::string::npos);
  EXPECT_NE(text.find("\x01TOPT 1\r"), std::string::npos);
  EXPECT_NE(text.find("\x01MSGID: 2:280/300"), std::string::npos);
  EXPECT_NE(text.find("Hello point\rSecond line\r"), std::string::npos);

  TMsgDir echo(a_ + "echo");
  auto e = echo.OpenMessage(2, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Subject(), "Echo subj");
  EXPECT_NE(e->Text().find(" * Origin: Far away (2:280/300"), std::string::npos);
  // A message of ours takes the next number in crashmail's spelling.
  TMsgMessage m;
  m.From = "Us";
  m.Text = "Ours\r";
  EXPECT_EQ(echo.AddMessage(m), 3);
  EXPECT_TRUE(std::filesystem::exists(a_ + "echo/3.msg"));
}

TEST_F(CrashmailTest, CrashmailExportsOurNetmailAndItReadsBackWhole) {
  TossCrashwritePackets();
  // Our netmail goes straight into the folder that crashmail scans, so no packet of our own is
  // involved.
  cfg_->NetmailOutPath = a_ + "netmail/";
  PacketRecord h;
  InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 300, 5), "Our subject", "Point Five", "Our Sysop");
  h.Flavours.include(Lcl);
  h.Flavours.include(Pvt);
  MessageText t;
  OpenMessageText(t);
  AddMessageText(t, "Our body line\r");
  AddMessageText(t, "And another\r");
  ASSERT_TRUE(PostMessage(h, t, false, Msg, true, -1, true, 0));
  ASSERT_TRUE(std::filesystem::exists(a_ + "netmail/3.msg"));  // crashmail's spelling

  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a_ + "prefs SCAN"), 0);
  // The file may be gone after the scan; only if it is still there must it carry the sent bit.
  if (std::filesystem::exists(a_ + "netmail/3.msg")) {
    auto ours = TMsgFile::OpenReadOnly(a_ + "netmail/3.msg");
    EXPECT_TRUE(ours->HasAttr(8)) << "not marked sent";
  }
  int packets = 0;
  for (const auto& e : std::filesystem::directory_iterator(a_ + "out"))
    if (e.path().extension() == ".pkt") {
      std::filesystem::copy_file(e.path(), b_ + "toss/" + e.path().filename().string());
      ++packets;
    }
  ASSERT_EQ(packets, 1);
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + b_ + "prefs TOSSDIR " + b_ + "toss NOSECURITY"), 0);

  TMsgDir received(b_ + "netmail");
  received.FindHighest();
  auto f = received.OpenMessage(received.Highest(), true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->From(), "Our Sysop");
  EXPECT_EQ(f->To(), "Point Five");
  EXPECT_EQ(f->Subject(), "Our subject");
  // This is a fixed date, unlike that of crashwrite's messages, so it matches only while the clock
  // used for posting stands at that time. It also shows that the date passed through both systems
  // unchanged.
  EXPECT_EQ(f->Date(), "01 Jan 26  14:05:08");
  EXPECT_EQ(f->DestNet(), 280);
  EXPECT_EQ(f->DestNode(), 300);
  EXPECT_EQ(f->DestPoint(), 5);  // read from our TOPT line
  EXPECT_EQ(f->OrigNode(), 100);
  const std::string& text = f->Text();
  EXPECT_NE(text.find("\x01MSGID: 2:280/100 5c2170a4\r"), std::string::npos);
  EXPECT_NE(text.find("Our body line\rAnd another\r---\r"), std::string::npos);
}

// Names and subjects written to *.MSG files longer than their fields allow: crashmail
// exports each as its first 35, 35 and 71 characters, never running into the next field.
TEST_F(CrashmailTest, CrashmailExportsOverlongFieldsCutAtTheirNul) {
  TossCrashwritePackets();  // the folder takes crashmail's spelling of its files
  // One length below 35, one at it and three above; only 80 is also longer than the 71 allowed for
  // a subject.
  const std::size_t lengths[] = {34, 35, 36, 40, 80};
  TMsgDir netmail(a_ + "netmail");
  for (std::size_t r = 0; r < std::size(lengths); ++r) {
    TMsgMessage m;
    // As the fill characters grow with r, each exported message can be traced back to its length:
    // 'C', 'c' and '2' belong to 36.
    m.From = std::string(lengths[r], static_cast<char>('A' + r));
    m.To = std::string(lengths[r], static_cast<char>('a' + r));
    m.Subject = std::string(lengths[r], static_cast<char>('0' + r));
    m.Date = "01 Jan 26  14:05:08";
    m.OrigNet = 280;
    m.OrigNode = 100;
    m.DestNet = 280;
    m.DestNode = 300;
    m.Attribute = 0x0101;  // private, local
    m.Text = "Body " + std::to_string(r) + "\r";
    // AddMessage gives the number of the new message, and 0 stands for none stored.
    ASSERT_NE(netmail.AddMessage(m), 0);
  }
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a_ + "prefs SCAN"), 0);
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(a_ + "out")) {
    if (e.path().extension() != ".pkt") continue;
    // The strings as crashmail wrote them, each whole up to its NUL.
    const std::vector<std::uint8_t> bytes = testing::ReadAll(e.path().string());
    // The header of a type 2 packet takes 58 bytes, and the first message follows it.
    std::size_t at = 58;
    // Takes the bytes up to the next NUL and steps over it, so calls in a row give the strings in
    // file order. At the end of the data it returns what it has and never reads past it.
    const auto next = [&] {
      std::string s;
      while (at < bytes.size() && bytes[at] != 0) s += static_cast<char>(bytes[at++]);
      ++at;
      return s;
    };
    // Each message starts with the word 2, low byte first, and the word 0 ends the packet and so
    // the loop. The length test stands first so that the two bytes looked at are there.
    while (at + 34 <= bytes.size() && bytes[at] == 2 && bytes[at + 1] == 0) {
      // The fixed part of a message is 34 bytes: seven words, the type included, and the 20 bytes
      // of the date. The strings follow as to, from, subject and text.
      at += 34;
      TPktMessage m;
      m.ToName = next();
      m.FromName = next();
      m.Subject = next();
      m.Text = next();
      ASSERT_FALSE(m.FromName.empty());
      // A first letter outside the range wraps or lands at 5 or more, and the check below stops
      // there before lengths is indexed.
      const std::size_t r = static_cast<std::size_t>(m.FromName[0] - 'A');
      ASSERT_LT(r, std::size(lengths)) << m.FromName;
      SCOPED_TRACE(lengths[r]);
      ++seen;
      EXPECT_EQ(m.FromName, std::string(std::min<std::size_t>(lengths[r], 35), static_cast<char>('A' + r)));
      EXPECT_EQ(m.ToName, std::string(std::min<std::size_t>(lengths[r], 35), static_cast<char>('a' + r)));
      // A field that ran into the next one would be longer than this or hold other characters, and
      // the whole comparison would fail.
      EXPECT_EQ(m.Subject, std::string(std::min<std::size_t>(lengths[r], 71), static_cast<char>('0' + r)));
    }
  }
  // The count runs over all packets together, as the five messages need not share one.
  EXPECT_EQ(seen, 5) << testing::ReadText(a_ + "crashmail.log");
}

}  // namespace
}  // namespace tvx
