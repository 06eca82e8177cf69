/*
 * Runs the tosser over real files in the fixture's two inbounds and judges it by the files left
 * behind, the log text and what a substitute message tosser recorded. The fixture puts that
 * substitute into TosserState.TossMessage, so a message's subject alone decides whether it counts
 * as stored. Tests in which the sender matters write the node file first, then the packets, and
 * only then call the tosser, which checks one against the other. Packets are put together from
 * Header2Plus, PackedMessage and kEndMarker, so a file left behind can be compared byte for byte.
 */
#include "robots/tosser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/address.h"
#include "config/nodecache.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Header2Plus;
using testing::kEndMarker;
using testing::PackedMessage;

// This must be one of the addresses the fixture's setup holds as ours: packets to it are expected
// to pass the destination check, while 2:280/99 is expected to fail it.
const netaddress kUs{2, 280, 1, 0};
const netaddress kNode{2, 280, 5, 0};

// The names of a directory's files.
std::vector<std::string> Names(const std::string& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted to let tests compare whole
  // lists.
  std::sort(out.begin(), out.end());
  return out;
}

class TosserTest : public testing::RobotFixture {
 protected:
  void SetUp() override {
    RobotFixture::SetUp();
    // A message tosser that stores every message whose subject is not "fail",
    // recording what it saw.
    TosserState.TossMessage = [this](TPktFile& pkt, const netaddress& origin, std::string& tag, PacketRecord&,
                                     MessageText&, MessageText&, SeenBySet&, bool second) {
      TPktMessage m;
      // The substitute has to read the message out of the packet itself, as each call starts at
      // the packet's current position. When nothing is left to read, kTossEnd reports the end of
      // the packet.
      if (!pkt.ReadMessage(m)) return kTossEnd;
      // Recorded before the result is chosen, so a message with the subject "fail" appears in seen
      // as well.
      seen.push_back(m.Subject);
      origins.push_back(AddrToStr(origin));
      seconds.push_back(second);
      tag = "NETMAIL";
      return m.Subject == "fail" ? kTossNotStored : kTossStored;
    };
  }
  std::string In(const std::string& name) const { return dir.file("in/" + name); }
  // Entries with the same index in seen, origins and seconds belong to the same message. A test
  // that installs its own TossMessage fills only what that function pushes.
  std::vector<std::string> seen, origins;
  std::vector<bool> seconds;
};

TEST_F(TosserTest, HeaderChecksDecideTossOrRename) {
  // Node 5 has a mixed-case password and covers the matching, wrong and missing cases. Node 6 has
  // none, so a password from it is merely logged as unexpected and the packet is still tossed.
  NodeMGRrec pw = testing::NodeRec(2, 280, 5);
  pw.PktPassword = "SeCrEt";
  WriteNodes({pw, testing::NodeRec(2, 280, 6)});
  struct Case {
    const char* name;
    netaddress from, to;
    std::string password;
    std::string left;  // the name left in the inbound, empty when erased
    bool tossed;
  } cases[] = {
      {"password in another case", kNode, kUs, "secret", "", true},
      {"wrong password", kNode, kUs, "guess", "a.pwd", false},
      {"no password given", kNode, kUs, "", "a.pwd", false},
      {"unknown system", {2, 280, 77, 0}, kUs, "", "a.ukn", false},
      {"not for us", {2, 280, 6, 0}, {2, 280, 99, 0}, "", "a.dst", false},
      {"unexpected password", {2, 280, 6, 0}, kUs, "abc", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the previous case must go first. "wrong password" leaves a.pwd, and "no
    // password given" expects the same name; with the old file still there the rename would have
    // to choose another one.
    for (const auto& e : fs::directory_iterator(dir.file("in"))) fs::remove(e.path());
    seen.clear();
    const std::string bytes = Header2Plus(c.from, c.to, c.password) + PackedMessage(c.from, c.to, "Hi\r") + kEndMarker;
    testing::WriteAll(In("a.pkt"), bytes);
    TossPacket(dir.dir() + "in/", "a.pkt", false);
    EXPECT_EQ(seen.size(), c.tossed ? 1u : 0u);
    if (c.left.empty()) {
      EXPECT_TRUE(Names(dir.file("in")).empty());
    } else {
      EXPECT_EQ(Names(dir.file("in")), std::vector<std::string>{c.left});
      // A refused packet is only renamed, so its bytes must equal what was written.
      EXPECT_EQ(testing::ReadText(In(c.left)), bytes);
    }
  }
  // Read once after the loop, so the log holds the lines of all six cases.
  const std::string log = LogText();
  EXPECT_NE(log.find("Msg  Incorrect packet password from 2:280/5"), std::string::npos);
  EXPECT_NE(log.find("Msg  Unexpected packet password from 2:280/6"), std::string::npos);
  EXPECT_NE(log.find("Msg  Unknown system, not processing packet file"), std::string::npos);
  EXPECT_NE(log.find("Msg  Packet not for us, but for 2:280/99"), std::string::npos);
  // No password reaches the log, in any case.
  for (const char* secret : {"secret", "SeCrEt", "guess", "abc"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(TosserTest, TakenReasonNameIsNeverReplaced) {
  WriteNodes({});
  testing::WriteAll(In("a.ukn"), "older");
  // With an empty node file the sender is unknown, which leads to the "ukn" rename; the taken name
  // a.ukn then turns into a-1.ukn.
  testing::WriteAll(In("a.pkt"), Header2Plus({2, 280, 77, 0}, kUs) + kEndMarker);
  TossPacket(dir.dir() + "in/", "a.pkt", false);
  EXPECT_EQ(testing::ReadText(In("a.ukn")), "older");
  EXPECT_TRUE(fs::exists(In("a-1.ukn")));
}

TEST_F(TosserTest, SecondInboundTossesUnknownSystems) {
  WriteNodes({});
  // The header names an unknown sender and a destination, 2:999/1, that is not ours. Either would
  // get the packet renamed in the first inbound; here it must be tossed and erased.
  testing::WriteAll(dir.file("in2/b.pkt"), Header2Plus({2, 280, 77, 0}, {2, 999, 1, 0}) +
                                               PackedMessage({2, 280, 77, 0}, kUs, "Hi\r") + kEndMarker);
  TossPackets();
  EXPECT_EQ(seen, std::vector<std::string>{"Subj"});
  EXPECT_EQ(seconds, std::vector<bool>{true});
  EXPECT_TRUE(Names(dir.file("in2")).empty());
}

TEST_F(TosserTest, ZeroFilledType2HeaderTakesTheMainZone) {
  WriteNodes({testing::NodeRec(2, 280, 5)});
  // A type 2 header: nets, nodes and version only, everything else zero.
  std::string h(58, '\0');
  // The words at 0 and 20 give the sender 280/5, those at 2 and 22 the destination 280/1, and the
  // one at 18 the type. No zone is set, so the zone 2 in the expected "2:280/5" can only come from
  // our own main address.
  testing::PutWord(h, 0, 5);
  testing::PutWord(h, 2, 1);
  testing::PutWord(h, 18, 2);
  testing::PutWord(h, 20, 280);
  testing::PutWord(h, 22, 280);
  testing::WriteAll(In("c.pkt"), h + PackedMessage(kNode, kUs, "Hi\r") + kEndMarker);
  TossPacket(dir.dir() + "in/", "c.pkt", false);
  EXPECT_EQ(origins, std::vector<std::string>{"2:280/5"});
  EXPECT_NE(LogText().find("Tossing c.pkt from 2:280/5 to 2:280/1"), std::string::npos);
  EXPECT_NE(LogText().find("(type 2) ("), std::string::npos);
}

TEST_F(TosserTest, HeaderOnlyPacketIsErasedAndTheSecondLineIsWritten) {
  WriteNodes({testing::NodeRec(2, 280, 5)});
  // The product table has 31-byte entries indexed by product code, so 31 * 0xFE filler bytes put
  // "Tester" at code 0xFE. Its first byte is a blank because the name starts at the entry's second
  // byte.
  testing::WriteAll(dir.file("FTSCPROD.TVX"), std::string(31 * 0xFE, ' ') + " Tester\r\n");
  // The extension is written in three different cases, and all three packets must be found and
  // erased although they hold no message.
  for (const char* name : {"d.PKT", "e.pkt", "f.Pkt"}) testing::WriteAll(In(name), Header2Plus(kNode, kUs) + kEndMarker);
  TossPackets();
  EXPECT_TRUE(Names(dir.file("in")).empty());
  EXPECT_TRUE(seen.empty());
  EXPECT_NE(LogText().find(" \xEF\xBF\xBD\xEF\xBF\xBD(Tester 1.2) (type 2+) (0kb, 5-Jan-2026 10:20:30)"),
            std::string::npos)
      << LogText();
}

TEST_F(TosserTest, ProductNames) {
  std::string table(31 * 3, '\0');
  // Entry 1 starts at byte 31. The "x" in front is not part of the name, and the CR ends it, which
  // leaves "Alpha".
  table.replace(31, 7, "xAlpha\r");
  // The length 8 is given because the literal contains a NUL, at which a plain C string would end.
  // The name must end there too, giving "Be" without the "ta" behind it.
  table.replace(62, 9, "xBe\0ta\r\n", 8);
  testing::WriteAll(dir.file("FTSCPROD.TVX"), table);
  EXPECT_EQ(ProductName(1), "Alpha");
  EXPECT_EQ(ProductName(2), "Be");
  // Entry 0 is all zero and so empty, while code 200 lies far behind the end of this three-entry
  // table; both give "Unknown".
  EXPECT_EQ(ProductName(0), "Unknown");
  EXPECT_EQ(ProductName(200), "Unknown");
  fs::remove(dir.file("FTSCPROD.TVX"));
  EXPECT_EQ(ProductName(1), "Unknown");
}

TEST_F(TosserTest, UnstoredMessagesGoIntoARetryPacket) {
  WriteNodes({testing::NodeRec(2, 280, 5)});
  const std::string header = Header2Plus(kNode, kUs);
  const std::string m1 = PackedMessage(kNode, kUs, "one\r", "ok");
  const std::string m2 = PackedMessage(kNode, kUs, "two\r", "fail");
  // An empty body checks that the copy into the retry packet keeps a message that has no text.
  const std::string m3 = PackedMessage(kNode, kUs, "", "fail");
  testing::WriteAll(In("g.pkt"), header + m1 + m2 + m3 + kEndMarker);
  TossPacket(dir.dir() + "in/", "g.pkt", false);
  const std::vector<std::string> left = Names(dir.file("in"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0], "g.pkt");
  // The retry packet is the original without m1: same header, the two failed messages in their
  // order, and the end marker.
  EXPECT_EQ(testing::ReadText(In(left[0])), header + m2 + m3 + kEndMarker);
  // The next run stores them.
  seen.clear();
  // This version stores every message, so the retry packet, found by TossPackets under its new
  // ".pkt" name, can be finished and erased.
  TosserState.TossMessage = [this](TPktFile& pkt, const netaddress&, std::string& tag, PacketRecord&, MessageText&,
                                   MessageText&, SeenBySet&, bool) {
    TPktMessage m;
    if (!pkt.ReadMessage(m)) return kTossEnd;
    seen.push_back(m.Subject);
    tag = "NETMAIL";
    return kTossStored;
  };
  TossPackets();
  EXPECT_EQ(seen, (std::vector<std::string>{"fail", "fail"}));
  EXPECT_TRUE(Names(dir.file("in")).empty());
}

// A toss run posts in one posting session, its texts in memory, and ends the session
// at its end, also when a failure it does not catch passes through.
TEST_F(TosserTest, ARunPostsInOneSessionEndedAlsoByAThrow) {
  WriteNodes({testing::NodeRec(2, 280, 5)});
  const std::string header = Header2Plus(kNode, kUs);
  std::vector<bool> inSession, inMemory;
  TosserState.TossMessage = [&](TPktFile& pkt, const netaddress&, std::string& tag, PacketRecord&, MessageText& l,
                                MessageText&, SeenBySet&, bool) {
    TPktMessage m;
    if (!pkt.ReadMessage(m)) return kTossEnd;
    // A std::logic_error is not a std::runtime_error, so handlers for run-time errors let it pass
    // and it leaves the toss run.
    if (m.Subject == "throw") throw std::logic_error("not a run-time error");
    inSession.push_back(PostingSessionOpen());
    // The text must arrive already open, in memory and without a file name behind it.
    inMemory.push_back(l.InMemory && l.File.name.empty() && l.File.mode != TextMode::Closed);
    tag = "NETMAIL";
    return kTossStored;
  };
  testing::WriteAll(In("a.pkt"), header + PackedMessage(kNode, kUs, "one\r", "ok") + kEndMarker);
  testing::WriteAll(In("b.pkt"), header + PackedMessage(kNode, kUs, "two\r", "ok") + kEndMarker);
  TossPackets();
  EXPECT_EQ(inSession, (std::vector<bool>{true, true}));
  EXPECT_EQ(inMemory, (std::vector<bool>{true, true}));
  EXPECT_FALSE(PostingSessionOpen());
  EXPECT_TRUE(Names(dir.file("in")).empty());

  testing::WriteAll(In("c.pkt"), header + PackedMessage(kNode, kUs, "three\r", "throw") + kEndMarker);
  // The throw comes before the packet could be erased, so c.pkt stays under its name, yet the
  // posting session must be closed.
  EXPECT_THROW(ProcessInboundMail(), std::logic_error);
  EXPECT_FALSE(PostingSessionOpen());
  EXPECT_EQ(Names(dir.file("in")), (std::vector<std::string>{"c.pkt"}));
}

TEST_F(TosserTest, ShortPacketIsRenamedBad) {
  // Twenty bytes cannot hold the 58-byte packet header, so the packet is refused as corrupt before
  // any sender could be looked up.
  testing::WriteAll(In("h.pkt"), std::string(20, 'x'));
  TossPacket(dir.dir() + "in/", "h.pkt", false);
  EXPECT_EQ(Names(dir.file("in")), std::vector<std::string>{"h.bad"});
  EXPECT_NE(LogText().find("Pkt file corrupt"), std::string::npos);
}

TEST_F(TosserTest, HostileBundleMembersNeverLeaveTheWorkDirectory) {
  // A zip archiver whose extract step is a script that plants hostile entries
  // next to a plain packet.
  WriteNodes({testing::NodeRec(2, 280, 5)});
  const std::string canary = dir.file("canary");
  testing::WriteAll(canary, "keep");
  // The name contains ".pkt" but does not end in it, so it must be neither tossed nor replaced.
  testing::WriteAll(In("x.pkt.canary"), "keep");
  Cfg->ExtPrograms.Arc[0].Extension = "TST";
  // These are the hex codes of "TST", the first three bytes of the bundle written below, by which
  // the archiver is recognised.
  Cfg->ExtPrograms.Arc[0].Signature = "54 53 54";
  // The script leaves one regular packet beside a symbolic link to the canary, a FIFO, a packet in
  // a subdirectory and a file written to the parent directory. Only good.pkt is a plain member
  // that may be moved and tossed.
  Cfg->ExtPrograms.Arc[0].ExtractProgram = testing::Script(
      dir, "unpack.sh",
      "cp \"" + dir.file("good.bin") + "\" good.pkt\n"
      "ln -s " + canary + " link.pkt\nmkfifo fifo.pkt\nmkdir sub; echo x > sub/deep.pkt\n"
      "echo x > ../escaped.pkt 2>/dev/null\nexit 0\n");
  testing::WriteAll(dir.file("good.bin"), Header2Plus(kNode, kUs) + PackedMessage(kNode, kUs, "Hi\r") + kEndMarker);
  testing::WriteAll(In("0000abcd.SU0"), "TST bundle");
  UnpackArcMail();
  EXPECT_EQ(testing::ReadText(canary), "keep");
  EXPECT_EQ(testing::ReadText(In("x.pkt.canary")), "keep");
  EXPECT_EQ(seen, std::vector<std::string>{"Subj"});
  // The bundle is erased although the odd members were not moved; they do not count as packets
  // still to be delivered.
  EXPECT_FALSE(fs::exists(In("0000abcd.SU0")));
  for (const std::string& n : Names(dir.file("in"))) EXPECT_TRUE(n == "x.pkt.canary") << n;
}

}  // namespace
}  // namespace tvx
