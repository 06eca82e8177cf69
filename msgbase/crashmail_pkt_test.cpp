// Crashmail tosses the packets we post and we read the packets crashwrite makes.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/crashmail_testing.h"
#include "msgbase/jambase.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/msgfile.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::RunQuiet;

// Each test first calls Destination to write the settings, puts packets into toss/ and runs Toss,
// then reads the folders crashmail filled. The crashwrite test goes the other way and needs no
// settings.
class CrashmailPktTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    // Without the two programs the skip returns from SetUp, root_ stays empty and the test body
    // does not run.
    if (!testing::Installed("crashmail") || !testing::Installed("crashwrite"))
      GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    root_ = dir_.dir() + "cm/";
  }
  // A crashmail system at 2:280/200 (and its point 3) with a *.msg and a JAM echo area.
  void Destination(const std::string& nodes = "") {
    // The nodes text is set in before the areas; a test that needs a packet password passes a NODE
    // line in it.
    testing::WriteCrashmailSettings(root_ + "prefs", root_,
                                    "IMPORTSEENBY\nAKA 2:280/200.0\nAKA 2:280/200.3\n" + nodes +
                                        "NETMAIL \"NETMAIL\" 2:280/200.0 MSG \"" + root_ + "netmail\"\n"
                                        "AREA \"BAD\" 2:280/200.0 MSG \"" + root_ + "bad\"\n"
                                        "AREA \"TEST\" 2:280/200.0 MSG \"" + root_ + "echo\"\n"
                                        "AREA \"JAMTEST\" 2:280/200.0 JAM \"" + root_ + "jam/test\"\n");
  }
  // Posts one message of `body` with kind Pkt into toss/ and returns its header.
  PacketRecord PostPkt(const netaddress& from, const netaddress& to, const std::string& area,
                       const std::string& body, const std::string& password = "") {
    // An empty area makes a netmail: the area tag stays empty and PostMessage is told that it is
    // no echomail. The subject is then "Subject " with nothing behind it.
    PacketRecord h;
    InitMessageHeader(h, from, to, "Subject " + area, "Recipient", "Our Sysop");
    h.AreaTag = area;
    h.PktPassword = password;
    h.TargetPath = UniquePktName(root_ + "toss/");  // crashmail tosses hexadecimal names only
    MessageText t;
    OpenMessageText(t);
    // Pieces of 100 characters match the lines of LongBody, so each call adds one whole line with
    // its CR; a shorter body goes in as one piece.
    for (std::size_t at = 0; at < body.size(); at += 100) AddMessageText(t, body.substr(at, 100));
    EXPECT_TRUE(PostMessage(h, t, !area.empty(), Pkt, true, 0, true, 0));
    return h;
  }
  int Toss(bool secure) {
    return RunQuiet("crashmail SETTINGS " + root_ + "prefs TOSSDIR " + root_ + "toss" + (secure ? "" : " NOSECURITY"));
  }
  std::string root_;
};

// A 20 KB text of numbered lines of 100 characters.
std::string LongBody() {
  std::string body;
  for (int i = 0; i < 200; ++i) {
    std::string line = "Line " + std::to_string(i) + " ";
    body += line + std::string(99 - line.size(), static_cast<char>('a' + i % 26)) + "\r";
  }
  return body;
}

TEST_F(CrashmailPktTest, OurPacketsAreTossedWithWholeTexts) {
  Destination();
  // The body has 200 x 100 = 20000 bytes, more than two parts of 8 KB (16384) can hold, so three
  // parts are expected in both areas below.
  cfg_->MaxMsgKb = 8;
  const std::string body = LongBody();
  PostPkt(Addr(2, 280, 100), Addr(2, 280, 200), "TEST", body);
  PostPkt(Addr(2, 280, 100), Addr(2, 280, 200), "JAMTEST", body);
  PostPkt(Addr(2, 280, 100), Addr(2, 280, 200, 3), "", "Hello point\rSecond line\r");
  ASSERT_EQ(Toss(false), 0);

  // The three parts in the *.msg area hold every line once, each part its SEEN-BY and PATH.
  TMsgDir echo(root_ + "echo");
  echo.FindHighest();
  std::string all;
  int parts = 0;
  for (std::uint16_t n = 1; n <= echo.Highest(); ++n) {
    auto f = echo.OpenMessage(n, true);
    // Numbers without a message are passed over, so parts counts the messages found and not the
    // numbers tried.
    if (!f) continue;
    ++parts;
    EXPECT_EQ(f->From(), "Our Sysop");
    EXPECT_EQ(f->To(), "Recipient");
    // The first part keeps the plain subject and later ones carry their number, as in "Subject
    // TEST (part 2)". This also checks that the parts were stored in order.
    EXPECT_EQ(f->Subject(), parts == 1 ? "Subject TEST" : "Subject TEST (part " + std::to_string(parts) + ")");
    EXPECT_NE(f->Text().find("SEEN-BY: 280/100"), std::string::npos);
    EXPECT_NE(f->Text().find("\x01PATH: 280/100"), std::string::npos);
    all += f->Text();
  }
  EXPECT_EQ(parts, 3) << testing::ReadText(root_ + "crashmail.log");
  // Control lines stand between the texts joined in all, so a line of the body split over two
  // parts would not be found.
  for (std::size_t at = 0; at < body.size(); at += 100) EXPECT_NE(all.find(body.substr(at, 100)), std::string::npos) << at;

  TJamBase jam(root_ + "jam/test");
  ASSERT_TRUE(jam.OpenReadOnly());
  ASSERT_EQ(jam.Count(), 3);
  std::string jamAll;
  for (std::int32_t i = 0; i < 3; ++i) {
    TJamMessage m;
    ASSERT_TRUE(jam.ReadMessage(i, m));
    EXPECT_EQ(m.From, "Our Sysop");
    // Nine characters are just "2:280/100"; whatever follows the node in the stored address is
    // left open.
    EXPECT_EQ(m.OrigAddr.substr(0, 9), "2:280/100");
    jamAll += m.Text;
  }
  for (std::size_t at = 0; at < body.size(); at += 100) EXPECT_NE(jamAll.find(body.substr(at, 100)), std::string::npos) << at;

  TMsgDir netmail(root_ + "netmail");
  netmail.FindHighest();
  // This is the one netmail posted, so the highest number is the message to the point.
  auto n = netmail.OpenMessage(netmail.Highest(), true);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Subject(), "Subject ");
  EXPECT_EQ(n->DestNode(), 200);
  EXPECT_EQ(n->DestPoint(), 3);
  EXPECT_EQ(n->OrigNode(), 100);
  EXPECT_NE(n->Text().find("Hello point\rSecond line\r"), std::string::npos);
}

// A packet written with names and subjects past their limits: crashmail imports every
// message (it renames a packet with one over-long string to .bad, losing them all) and
// reads each field as its first 35, 35 and 71 characters.
TEST_F(CrashmailPktTest, CrashmailImportsAPacketWrittenWithOverlongNames) {
  Destination();
  // The lengths lie just below, at and above the limit of 35 for names; 80 is also past the 71 of
  // the subject.
  const std::size_t lengths[] = {34, 35, 36, 40, 80};
  const std::string name = UniquePktName(root_ + "toss/");
  {
    TPktHeaderInfo info;
    TPktFile::MakeHeader2Plus(info, 2, 280, 100, 0, 2, 280, 200, 0, "");
    auto f = TPktFile::Create(name, info);
    for (std::size_t r = 0; r < std::size(lengths); ++r) {
      TPktMessage m;
      m.OrigNet = 280;
      m.OrigNode = 100;
      m.DestNet = 280;
      m.DestNode = 200;
      m.Attribute = 0x0001;
      m.DateTime = "01 Jan 26  14:05:08";
      // The fill character carries the index of the length: for r = 3 the three fields are 40
      // times 'D', 'd' and '3'. The check below can so tell the messages apart whatever order they
      // were stored in.
      m.FromName = std::string(lengths[r], static_cast<char>('A' + r));
      m.ToName = std::string(lengths[r], static_cast<char>('a' + r));
      m.Subject = std::string(lengths[r], static_cast<char>('0' + r));
      m.Text = "\x01INTL 2:280/200 2:280/100\rBody " + std::to_string(r) + "\r";
      f->WriteMessage(m);
    }
    // The end mark is written last, and the block closes before Toss runs, so crashmail meets a
    // finished packet.
    f->WriteEnd();
  }
  ASSERT_EQ(Toss(false), 0);
  // A packet that crashmail turned down would still lie here under its new name, so any file left
  // is a failure.
  for (const auto& e : std::filesystem::directory_iterator(root_ + "toss"))
    ADD_FAILURE() << "left in the inbound: " << e.path().filename();
  TMsgDir netmail(root_ + "netmail");
  netmail.FindHighest();
  int seen = 0;
  for (std::uint16_t n = 1; n <= netmail.Highest(); ++n) {
    auto f = netmail.OpenMessage(n, true);
    // The index is taken from the first letter of the name, so a message without one has to be
    // passed over first.
    if (!f || f->From().empty()) continue;
    // A letter below 'A' turns into a huge unsigned number, so the one comparison below catches
    // letters on both sides of the range.
    const std::size_t r = static_cast<std::size_t>(f->From()[0] - 'A');
    ASSERT_LT(r, std::size(lengths)) << f->From();
    SCOPED_TRACE(lengths[r]);
    ++seen;
    EXPECT_EQ(f->From(), std::string(std::min<std::size_t>(lengths[r], 35), static_cast<char>('A' + r)));
    EXPECT_EQ(f->To(), std::string(std::min<std::size_t>(lengths[r], 35), static_cast<char>('a' + r)));
    // Lengths 34 to 40 come back whole, and 80 comes back as 71.
    EXPECT_EQ(f->Subject(), std::string(std::min<std::size_t>(lengths[r], 71), static_cast<char>('0' + r)));
    EXPECT_NE(f->Text().find("Body " + std::to_string(r) + "\r"), std::string::npos);
  }
  EXPECT_EQ(seen, 5) << testing::ReadText(root_ + "crashmail.log");
}

TEST_F(CrashmailPktTest, OurHeaderPassesCrashmailsSecurityCheck) {
  // The password is tied to point 7 of node 300, the sender of both packets below.
  Destination("NODE 2:280/300.7 \"\" \"SECRET\"\n");
  PostPkt(Addr(2, 280, 300, 7), Addr(2, 280, 200), "", "With the right password\r", "SECRET");
  ASSERT_EQ(Toss(true), 0);
  TMsgDir netmail(root_ + "netmail");
  netmail.FindHighest();
  auto f = netmail.OpenMessage(netmail.Highest(), true);
  ASSERT_TRUE(f) << "the packet was refused";
  EXPECT_NE(f->Text().find("With the right password"), std::string::npos);
  // The highest number after the good packet is the mark: the refused one must not raise it.
  const std::uint16_t tossed = netmail.Highest();

  PostPkt(Addr(2, 280, 300, 7), Addr(2, 280, 200), "", "With a wrong password\r", "WRONG");
  // The exit status is not looked at, as the refusal is judged by the folder alone.
  Toss(true);
  netmail.FindHighest();
  EXPECT_EQ(netmail.Highest(), tossed) << "a packet with a wrong password was tossed";
}

TEST_F(CrashmailPktTest, WeReadCrashwritePackets) {
  std::filesystem::create_directories(root_ + "cw");
  // The file has LF line ends, while the packet's text is expected with CR.
  testing::WriteAll(root_ + "body.txt", std::string("Line one\nLine two\n"));
  const std::string common = "crashwrite DIR " + root_ + "cw FROMNAME \"Far Sysop\" FROMADDR 2:280/300.7 "
                             "PKTFROMADDR 2:280/300.7 PKTTOADDR 2:280/100 PASSWORD SECRET TEXT " + root_ + "body.txt";
  ASSERT_EQ(RunQuiet(common + " TONAME All SUBJECT \"Echo subj\" AREA TEST ORIGIN \"Far away\""), 0);
  ASSERT_EQ(RunQuiet(common + " TONAME \"Our Sysop\" TOADDR 2:280/100 SUBJECT \"Net subj\""), 0);
  int packets = 0;
  // The directory gives the packets in no fixed order, so ToName tells below which of the two
  // messages was read.
  for (const auto& e : std::filesystem::directory_iterator(root_ + "cw")) {
    ++packets;
    auto f = TPktFile::OpenReadOnly(e.path().string());
    const TPktHeaderInfo& h = f->Header();
    EXPECT_EQ(h.PktType, ptType2Plus);
    EXPECT_EQ(h.OrigZone, 2);
    EXPECT_EQ(h.OrigNet, 280);  // crashwrite keeps the net in word 20 for a point
    EXPECT_EQ(h.OrigNode, 300);
    EXPECT_EQ(h.OrigPoint, 7);
    EXPECT_EQ(h.DestNet, 280);
    EXPECT_EQ(h.DestNode, 100);
    EXPECT_EQ(h.Password, "SECRET");
    TPktMessage m;
    ASSERT_TRUE(f->ReadMessage(m));
    EXPECT_EQ(m.FromName, "Far Sysop");
    EXPECT_EQ(m.OrigNet, 280);
    EXPECT_EQ(m.OrigNode, 300);
    // The echomail command names no TOADDR, and its message carries node 0; the netmail has the
    // 100 it was given.
    EXPECT_EQ(m.DestNode, m.ToName == "All" ? 0 : 100);
    EXPECT_EQ(m.DateTime.size(), 20u);
    EXPECT_NE(m.Text.find("Line one\rLine two\r"), std::string::npos);
    if (m.ToName == "All") {
      EXPECT_EQ(m.Subject, "Echo subj");
      EXPECT_TRUE(m.Text.starts_with("AREA:TEST\r"));
      EXPECT_NE(m.Text.find(" * Origin: Far away (2:280/300.7)\r"), std::string::npos);
    } else {
      EXPECT_EQ(m.Subject, "Net subj");
      // The literal is split because F is a hexadecimal digit: written in one piece, the escape
      // would take it in as \x01F.
      EXPECT_NE(m.Text.find("\x01" "FMPT 7"), std::string::npos);
    }
    // Each crashwrite call made a packet of its own, so a second read in the same file finds the
    // end.
    EXPECT_FALSE(f->ReadMessage(m));
  }
  EXPECT_EQ(packets, 2);
}

}  // namespace
}  // namespace tvx
