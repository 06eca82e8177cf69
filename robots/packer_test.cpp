/*
 * Runs the outbound packer and the echomail export against real directories, mostly with shell
 * scripts in place of the archiver. A packing test writes a .QQQ packet into out/, calls
 * PackOutboundMail and then looks at the queue, the bundle, the mailer's files or the log. The
 * export tests set CurMArea and the node file first, then call ExportEchomail and read the queue
 * packets back. Cfg, PackerState and CurMArea are shared state, so the two table-driven tests
 * reset PackerState and clear out/ before each case.
 */
#include "robots/packer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/address.h"
#include "common/crc32.h"
#include "common/fileio.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "msgbase/kludges.h"
#include "outbound/queuefile.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Header2Plus;
using testing::kEndMarker;
using testing::PackedMessage;

const netaddress kUs{2, 280, 1, 0};
const netaddress kNode{2, 280, 5, 0};

class PackerTest : public testing::RobotFixture {
 protected:
  std::string Out(const std::string& name) const { return dir.file("out/" + name); }
  // The stem the bundles of a node take: the CRC-32 of its full address text.
  static std::string Stem(const std::string& full) { return HexLong(StrCRC32(full)); }
  // Archiver 5 runs a script: `body` after the arguments are in $1 (the archive) and $2.
  void PackerScript(const std::string& body) {
    Cfg->ExtPrograms.Arc[4].AddProgram = testing::Script(dir, "packer.sh", body);
    // The switch arrives as $1, so the scripts in the tests below find the archive in $2 and the
    // packet in $3.
    Cfg->ExtPrograms.Arc[4].AddSwitches = "-q";
  }
};

// The last character in use decides: a bundle with data is added to, an empty one was sent and the
// next character is taken. After 9 comes A, but only with BundleLetters. When no character
// follows, the first empty bundle is used again: with data in 0 and empty 5 and Z, the answer is
// 5.
TEST_F(PackerTest, BundleNamesOfTheDay) {
  // The pinned clock stands on a Sunday.
  const std::string stem = Stem("2:280/5.0");
  const std::string base = Out(stem + ".SU");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // last character, contents
    bool letters;
    std::string want;
    bool fresh;
  } cases[] = {
      {"first of the day", {}, false, "0", true},
      {"data in 0 is added to", {{"0", "x"}}, false, "0", false},
      {"empty 0 was sent", {{"0", ""}}, false, "1", true},
      {"empty 9 with letters", {{"9", ""}}, true, "A", true},
      {"empty 9 without letters: the first empty again", {{"3", ""}, {"9", ""}}, false, "3", true},
      {"empty Z: the first empty again", {{"0", "x"}, {"5", ""}, {"Z", ""}}, true, "5", true},
      {"letters ignored without the setting", {{"2", "x"}, {"B", ""}}, false, "2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.file("out"))) fs::remove(e.path());
    for (const auto& [ch, body] : c.files) testing::WriteAll(base + ch, body);
    Cfg->BundleLetters = c.letters;
    PackerState.Reset();
    FindNode(kNode);
    std::string path;
    // True means a bundle that starts afresh, false one that already holds mail and gets more.
    EXPECT_EQ(ArcMailBundleName(kNode, path), c.fresh);
    EXPECT_EQ(path, base + c.want);
  }
}

// Taking 86400 seconds, one day, from the pinned Sunday turns the extension from SU to SA, and the
// node's HoldDir replaces out/ in the path.
TEST_F(PackerTest, BundleOnSaturdayAndInTheHoldingDirectory) {
  testing::g_ticClock -= 86400;  // Saturday
  fs::create_directory(dir.file("hold"));
  NodeMGRrec n = testing::NodeRec(2, 280, 5);
  n.HoldDir = dir.dir() + "hold/";
  WriteNodes({n});
  FindNode(kNode);
  std::string path;
  EXPECT_TRUE(ArcMailBundleName(kNode, path));
  EXPECT_EQ(path, dir.file("hold/" + Stem("2:280/5.0") + ".SA0"));
}

TEST_F(PackerTest, TwoNodesNeverShareABundleStem) {
  // Another node's flow file names a bundle whose stem this node's address gives.
  Cfg->MailerOutboundPath = dir.dir() + "bso/";
  Cfg->MailerMode = BinkleyMode;
  fs::create_directory(dir.file("bso"));
  const std::string stem = Stem("2:280/5.0");
  // 01180009 is net 280, node 9 in hex, so the stem is already claimed by 2:280/9. The bundle
  // itself is not on disk; the flow entry alone is enough to claim it.
  testing::WriteAll(dir.file("bso/01180009.flo"), "#" + Out(stem + ".SU0") + "\r\n");
  FindNode(kNode);
  std::string path;
  EXPECT_TRUE(ArcMailBundleName(kNode, path));
  // One taken stem moves the name on by one: the checksum plus 1, in 32 bits.
  std::uint32_t next = StrCRC32("2:280/5.0") + 1;
  EXPECT_EQ(path, Out(HexLong(next) + ".SU0"));
  EXPECT_NE(LogText().find("is taken by another system"), std::string::npos);
}

TEST_F(PackerTest, QueuePacketGetsItsMarkerAndGoesIntoTheBundle) {
  Cfg->MailerMode = FrontDoorMode;  // no flow files: the hand-off falls back to a netmail
  std::string sentBundle;
  PackerState.SendFileNetmail = [&](const std::string& b, std::uint8_t, bool, const FlavourTypeSet&,
                                    std::string& msg) {
    sentBundle = b;
    msg = "1.MSG";
    return true;
  };
  // The archiver copies the packet's bytes into the archive.
  PackerScript("cp \"$3\" \"$2\"\n");
  // The last message has an empty text: the packet ends in two zero bytes that are
  // no end marker.
  const std::string bytes = Header2Plus(kUs, kNode) + PackedMessage(kUs, kNode, "");
  // The two zeros are the NUL after the subject and the NUL of the empty text. A check of the last
  // two bytes alone would take them for the end marker and leave the packet unterminated.
  ASSERT_EQ(bytes.substr(bytes.size() - 2), kEndMarker);
  testing::WriteAll(Out(NodeFileStem(kNode) + ".QQQ"), bytes);
  PackOutboundMail();
  const std::string bundle = Out(Stem("2:280/5.0") + ".SU0");
  ASSERT_TRUE(fs::exists(bundle)) << LogText();
  // The marker must be added before the archiver runs, as the script copies what it is given: 58
  // header bytes and a 58-byte message make 116, and the bundle has 118.
  EXPECT_EQ(testing::ReadText(bundle), bytes + kEndMarker);
  EXPECT_FALSE(fs::exists(Out(NodeFileStem(kNode) + ".QQQ")));
  EXPECT_EQ(sentBundle, bundle);
  EXPECT_NE(LogText().find("Msg  Echoing to 2:280/5 (1.MSG) (" + bundle + ")"), std::string::npos);
  EXPECT_NE(LogText().find("Msg  Packing files for 2:280/5 (" + Stem("2:280/5.0") + ".SU0)"), std::string::npos);
}

TEST_F(PackerTest, WithoutAMailerWriterTheBundleGoesAsAFileAttach) {
  NetmailAndUplink();
  Cfg->MailerMode = FrontDoorMode;
  PackerScript("cp \"$3\" \"$2\"\n");
  // The name a.QQQ tells nothing of the node; the packer has to take 2:280/5 from the packet's
  // header.
  testing::WriteAll(Out("a.QQQ"), Header2Plus(kUs, kNode) + kEndMarker);
  PackOutboundMail();
  const std::string bundle = Out(Stem("2:280/5.0") + ".SU0");
  ASSERT_TRUE(fs::exists(bundle));
  std::vector<fs::path> msgs;
  for (const auto& e : fs::directory_iterator(dir.file("net"))) msgs.push_back(e.path());
  ASSERT_EQ(msgs.size(), 1u) << LogText();
  const std::string m = testing::ReadText(msgs[0].string());
  // The subject field (after the two 36-byte names) names the bundle.
  EXPECT_EQ(m.substr(72, bundle.size()), bundle);
  EXPECT_NE(LogText().find("Msg  Echoing to 2:280/5 (" + msgs[0].filename().string() + ") (" + bundle + ")"),
            std::string::npos)
      << LogText();
}

TEST_F(PackerTest, TerminatedPacketGetsNoSecondMarker) {
  PackerScript("cp \"$3\" \"$2\"\n");
  // Three zero bytes end this packet, the text's NUL and the marker, where the empty text without
  // a marker ended in two. A second marker would make it five and fail the comparison.
  const std::string bytes = Header2Plus(kUs, kNode) + PackedMessage(kUs, kNode, "Hi\r") + kEndMarker;
  testing::WriteAll(Out("0118000500000000.QQQ"), bytes);
  PackOutboundMail();
  EXPECT_EQ(testing::ReadText(Out(Stem("2:280/5.0") + ".SU0")), bytes);
}

TEST_F(PackerTest, FailingPackerLeavesPacketAndBundleWhole) {
  // The script spoils the archive it is handed before it fails. The bundle can keep its old
  // contents only if the packer hands out something else or puts the bundle back afterwards.
  PackerScript("echo broken > \"$2\"\nexit 3\n");
  const std::string bundle = Out(Stem("2:280/5.0") + ".SU0");
  testing::WriteAll(bundle, "old bundle");
  const std::string bytes = Header2Plus(kUs, kNode) + PackedMessage(kUs, kNode, "Hi\r") + kEndMarker;
  const std::string queue = Out(NodeFileStem(kNode) + ".QQQ");
  testing::WriteAll(queue, bytes);
  PackOutboundMail();
  EXPECT_EQ(testing::ReadText(queue), bytes);
  EXPECT_EQ(testing::ReadText(bundle), "old bundle");
  // Nothing but the queue packet and the bundle is left in the outbound.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator{}), 2);
}

TEST_F(PackerTest, FailedPackGoesBackUnderAFreeQueueName) {
  // While the packer runs, a new queue packet for the node appears under the name.
  const std::string queueName = NodeFileStem(kNode) + ".QQQ";
  // The script writes to a bare file name, so it relies on being run with out/ as its current
  // directory. The packet must already have left that name by then, or "new" would overwrite it.
  PackerScript("echo new > " + queueName + "\nexit 3\n");
  const std::string bytes = Header2Plus(kUs, kNode) + PackedMessage(kUs, kNode, "Hi\r") + kEndMarker;
  testing::WriteAll(Out(queueName), bytes);
  PackOutboundMail();
  EXPECT_EQ(testing::ReadText(Out(queueName)), "new\n");
  // The old name is taken by the newer packet, so the failed one comes back with "-1" after the
  // stem and neither is lost.
  EXPECT_EQ(testing::ReadText(Out(NodeFileStem(kNode) + "-1.QQQ")), bytes);
}

TEST_F(PackerTest, MissingArchiverKeepsThePacketQueued) {
  Cfg->ExtPrograms.Arc[4].AddProgram = "no-such-packer";
  const std::string bytes = Header2Plus(kUs, kNode) + PackedMessage(kUs, kNode, "Hi\r") + kEndMarker;
  const std::string queue = Out(NodeFileStem(kNode) + ".QQQ");
  testing::WriteAll(queue, bytes);
  PackOutboundMail();
  EXPECT_EQ(testing::ReadText(queue), bytes);
  EXPECT_NE(LogText().find("Err: Archiver not found in path: no-such-packer"), std::string::npos);
}

TEST_F(PackerTest, LocalPointPacketGoesToTheSecondInbound) {
  Cfg->PointNet = 7;
  // This is our own node with point 7. A packet for it is not bundled: it moves unchanged into
  // in2/ under a .pkt name.
  Cfg->PointNetAddress = netaddress{2, 280, 1, 7};
  const std::string bytes = Header2Plus(kUs, Cfg->PointNetAddress) + kEndMarker;
  testing::WriteAll(Out("x.QQQ"), bytes);
  PackOutboundMail();
  EXPECT_FALSE(fs::exists(Out("x.QQQ")));
  int found = 0;
  for (const auto& e : fs::directory_iterator(dir.file("in2"))) {
    ++found;
    EXPECT_EQ(e.path().extension(), ".pkt");
    EXPECT_EQ(testing::ReadText(e.path().string()), bytes);
  }
  EXPECT_EQ(found, 1);
}

TEST_F(PackerTest, NodesOfOneAddressDistanceGetTwoPacketsAndTwoBundles) {
  // Appending matters: if both packets went into one bundle, both texts would be in it and the
  // checks below would see that. A script that copies would leave just the last one.
  PackerScript("cat \"$3\" >> \"$2\"\n");
  const netaddress a{2, 279, 99, 0}, b{2, 281, 101, 0};
  for (const netaddress& to : {a, b}) {
    PacketRecord h{};
    InitMessageHeader(h, kUs, to, "Subj", "To", "From");
    h.TargetPath = QueuePacketName(to);
    MessageText text;
    OpenMessageText(text);
    AddMessageText(text, "Hello " + AddrToStr(to));
    ASSERT_TRUE(PostToPacket(h, text, ""));
    CloseMessageText(text);
  }
  EXPECT_NE(QueuePacketName(a), QueuePacketName(b));
  PackOutboundMail();
  const std::string ba = testing::ReadText(Out(Stem("2:279/99.0") + ".SU0"));
  const std::string bb = testing::ReadText(Out(Stem("2:281/101.0") + ".SU0"));
  EXPECT_NE(ba.find("Hello 2:279/99"), std::string::npos);
  EXPECT_EQ(ba.find("Hello 2:281/101"), std::string::npos);
  EXPECT_NE(bb.find("Hello 2:281/101"), std::string::npos);
}

TEST_F(PackerTest, BusyNodeKeepsItsQueuePacket) {
  Cfg->MailerOutboundPath = dir.dir() + "bso/";
  Cfg->MailerMode = BinkleyMode;
  fs::create_directory(dir.file("bso"));
  // The .bsy file marks 2:280/5 as in use: 0118 is net 280 and 0005 is node 5 in hex. While it
  // exists the packet must stay queued and no bundle may appear.
  testing::WriteAll(dir.file("bso/01180005.bsy"), "");
  PackerScript("cp \"$3\" \"$2\"\n");
  const std::string bytes = Header2Plus(kUs, kNode) + PackedMessage(kUs, kNode, "Hi\r") + kEndMarker;
  const std::string queue = Out(NodeFileStem(kNode) + ".QQQ");
  testing::WriteAll(queue, bytes);
  PackOutboundMail();
  EXPECT_EQ(testing::ReadText(queue), bytes);
  EXPECT_FALSE(fs::exists(Out(Stem("2:280/5.0") + ".SU0")));
  EXPECT_NE(LogText().find("is busy"), std::string::npos);
  // Free again: the bundle goes into the flow file.
  fs::remove(dir.file("bso/01180005.bsy"));
  PackOutboundMail();
  EXPECT_NE(testing::ReadText(dir.file("bso/01180005.flo")).find(Stem("2:280/5.0") + ".SU0"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("bso/01180005.bsy")));
}

// Even in BinkleyMode a node with a HoldDir just gets its bundle put there; no flow file is made
// for it.
TEST_F(PackerTest, HoldingDirectoryNodeGetsNoFlowEntry) {
  Cfg->MailerOutboundPath = dir.dir() + "bso/";
  Cfg->MailerMode = BinkleyMode;
  fs::create_directory(dir.file("bso"));
  fs::create_directory(dir.file("hold"));
  NodeMGRrec n = testing::NodeRec(2, 280, 5);
  n.HoldDir = dir.dir() + "hold/";
  WriteNodes({n});
  PackerScript("cp \"$3\" \"$2\"\n");
  testing::WriteAll(Out("a.QQQ"), Header2Plus(kUs, kNode) + kEndMarker);
  PackOutboundMail();
  EXPECT_TRUE(fs::exists(dir.file("hold/" + Stem("2:280/5.0") + ".SU0")));
  EXPECT_FALSE(fs::exists(dir.file("bso/01180005.flo")));
}

// The log line tells which way the bundle went. A mailer writer that fails must fall back to the
// netmail ("Echoing"), which is also the way for InetSend 2 and for MainDoorMode.
TEST_F(PackerTest, HandOffByMailerModeFallsBackToTheFileNetmail) {
  PackerScript("cp \"$3\" \"$2\"\n");
  testing::WriteAll(dir.file("plainfile"), "x");
  struct Case {
    const char* name;
    MailerModeType mode;
    bool broken;      // the writer's target cannot be written
    std::uint8_t inetSend;
    std::string line;  // the log line of the hand-off
  } cases[] = {
      {"STQ", FrontDoorSTQ, false, 0, "Msg  Updating STQ for 2:280/5"},
      {"STQ failing", FrontDoorSTQ, true, 0, "Msg  Echoing to 2:280/5"},
      {"filebox", TMailMode, false, 0, "Msg  Updating filebox for 2:280/5"},
      {"filebox failing", TMailMode, true, 0, "Msg  Echoing to 2:280/5"},
      {"flow file", BinkleyMode, false, 0, "Msg  Updating flo file for 2:280/5"},
      {"flow file failing", BinkleyMode, true, 0, "Msg  Echoing to 2:280/5"},
      {"queue file", DBridgeMode, false, 0, "Msg  Updating queue file for 2:280/5"},
      {"queue file failing", DBridgeMode, true, 0, "Msg  Echoing to 2:280/5"},
      {"internet", BinkleyMode, false, 2, "Msg  Echoing to 2:280/5"},
      {"other mode", MainDoorMode, false, 0, "Msg  Echoing to 2:280/5"},
  };
  int netmails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A filebox is a folder, possibly with a bundle in it, so remove_all is needed; remove fails
    // on a folder that is not empty.
    for (const auto& e : fs::directory_iterator(dir.file("out"))) fs::remove_all(e.path());
    fs::remove_all(dir.file("mailer"));
    fs::create_directory(dir.file("mailer"));
    Cfg->MailerMode = c.mode;
    // plainfile is a regular file, so no directory can be made below it, whatever rights the test
    // runs with. TMailMode keeps its filebox in out/ and is broken separately, in the step after
    // this one.
    Cfg->MailerOutboundPath = c.broken && c.mode != TMailMode ? dir.dir() + "plainfile/sub/" : dir.dir() + "mailer/";
    // The filebox folder's name taken by a file.
    if (c.broken && c.mode == TMailMode) testing::WriteAll(Out(FileboxName(kNode, false)), "x");
    NodeMGRrec n = testing::NodeRec(2, 280, 5);
    n.InetSend = c.inetSend;
    RewriteNodes({n});
    PackerState.Reset();
    PackerState.SendFileNetmail = [&](const std::string&, std::uint8_t, bool, const FlavourTypeSet&, std::string& msg) {
      msg = std::to_string(++netmails) + ".MSG";
      return true;
    };
    const int before = netmails;
    // The log grows through all the cases; without the cut an earlier case's line could satisfy
    // this one.
    const std::size_t logAt = LogText().size();
    testing::WriteAll(Out("a.QQQ"), Header2Plus(kUs, kNode) + kEndMarker);
    PackOutboundMail();
    const std::string log = LogText().substr(logAt);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(netmails - before, c.line.find("Echoing") != std::string::npos ? 1 : 0);
    EXPECT_FALSE(fs::exists(Out("a.QQQ")));
  }
}

TEST_F(PackerTest, ExportSkipsSenderUnsentInactiveAndSeen) {
  EchoMGRrec area = testing::MAreaRec("TEST");
  area.EchoAka = 0;
  const netaddress links[] = {{2, 280, 5, 0}, {2, 280, 6, 0}, {2, 280, 7, 0}, {2, 280, 8, 0}, {2, 280, 9, 0},
                              {2, 280, 10, 0}};
  // One status for each link, in the order 280/5 to 280/10. kExportSend is what lets a link get
  // mail: 280/9 has it alone and gets a copy, 280/7 has just kExportReceive and does not.
  const std::uint8_t status[] = {kExportSend, kExportSend | kExportReceive, kExportReceive,
                                 kExportSend | kExportPaused, kExportSend, kExportSend};
  for (std::size_t i = 0; i < 6; ++i) {
    area.Links.Entries[i].Address = links[i];
    area.Links.Entries[i].Status = status[i];
  }
  CurMArea = area;
  NodeMGRrec n9 = testing::NodeRec(2, 280, 9);
  n9.PktPassword = "SECRET";
  WriteNodes({n9, testing::NodeRec(2, 280, 10)});
  SeenBySet seen;
  seen.Add(links[5], kSeenByMark);
  PacketRecord h{};
  InitMessageHeader(h, netaddress{2, 280, 5, 0}, kUs, "Subj", "All", "Someone");
  MessageText text;
  OpenMessageText(text);
  AddMessageText(text, "AREA:TEST\rHello\rSEEN-BY: 280/1 5 10\r\x01PATH: 280/5 1\r");
  // links[0] is passed as the sender, so 280/5 is left out although its status has kExportSend and
  // the seen set does not hold it.
  EXPECT_TRUE(ExportEchomail(h, text, seen, links[0]));
  CloseMessageText(text);
  // 280/6 and 280/9 get it; 280/5 sent it, 280/7 does not receive, 280/8 is
  // inactive, 280/10 has seen it.
  EXPECT_EQ(PackerState.Counters.Exported, 2);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(fs::exists(QueuePacketName(links[i])), i == 1 || i == 4) << i;
  const std::string p9 = testing::ReadText(QueuePacketName(links[4]));
  // The password field is 8 bytes from offset 26, filled up with NULs. The length is given to the
  // string because a literal would otherwise end at its first NUL.
  EXPECT_EQ(p9.substr(26, 8), std::string("SECRET\0\0", 8));
  EXPECT_EQ(testing::ReadText(QueuePacketName(links[1])).substr(26, 8), std::string(8, '\0'));
  // The text goes as it is: one AREA line, its SEEN-BY and PATH.
  EXPECT_NE(p9.find("AREA:TEST\r"), std::string::npos);
  EXPECT_EQ(p9.find("AREA:TEST", p9.find("AREA:TEST") + 1), std::string::npos);
  EXPECT_NE(p9.find("SEEN-BY: 280/1 5 10\r"), std::string::npos);
  EXPECT_NE(LogText().find("Msg  Skipping 2:280/8, inactive system"), std::string::npos);
  EXPECT_NE(LogText().find("Msg  Skipping 2:280/10, already in seenby list"), std::string::npos);
}

// Copies exported while the packets are held and after: each message record as an
// FTS-0001 packed message, the same bytes whether its packet was held open or
// opened for it, the packet ending with its end marker all the while and free for
// others once closed.
TEST_F(PackerTest, ExportedCopiesHeldAndNot) {
  EchoMGRrec area = testing::MAreaRec("TEST");
  area.EchoAka = 0;
  area.Links.Entries[0] = {kNode, kExportSend | kExportReceive};
  CurMArea = area;
  WriteNodes({testing::NodeRec(2, 280, 5)});
  const std::string qqq = QueuePacketName(kNode);
  const auto exportOne = [&](const std::string& body) {
    PacketRecord h{};
    h.ToName = "All";
    h.FromName = "Someone";
    h.Subject = "Subj";
    h.MsgDate = PackedMessageDate("05 Jan 26  10:20:30");
    MessageText text;
    OpenMessageText(text);
    AddMessageText(text, body);
    EXPECT_TRUE(ExportEchomail(h, text, SeenBySet{}, netaddress{2, 280, 9, 0}));
    CloseMessageText(text);
  };
  // One record: type 2, nodes 1 and 5, nets 280 (0x118), attribute and cost 0, the
  // date, the names, the subject, the text with our TID after the leading lines.
  const auto record = [](const std::string& text) {
    return std::string("\x02\x00\x01\x00\x05\x00\x18\x01\x18\x01\x00\x00\x00\x00", 14) + "05 Jan 26  10:20:30" +
           std::string(1, '\0') + "All" + std::string(1, '\0') + "Someone" + std::string(1, '\0') + "Subj" +
           std::string(1, '\0') + text + std::string(1, '\0');
  };
  const std::string tid = MakeTidKludge();
  const auto mayOpen = [&] {
    // Opening with deny-all fails while another handle has the packet open. The probe closes at
    // once, or it would itself keep the packet from the next export.
    RecordFile f(qqq);
    const bool ok = f.Open(1, kOpenReadWrite | kShareDenyAll) == kIoOk;
    if (ok) IgnoreResult(f.Close());
    return ok;
  };

  HoldExportPackets();
  exportOne("AREA:TEST\r\x01MSGID: 2:280/9 1\rFirst\r");
  // Our TID goes behind the AREA line and the MSGID kludge but before the first line of text.
  std::string want = record("AREA:TEST\r\x01MSGID: 2:280/9 1\r" + tid + "First\r");
  // The 58 header bytes are cut off. The marker is checked after each copy but kept out of `want`,
  // because the next record has to start where the marker stood.
  EXPECT_EQ(testing::ReadText(qqq).substr(58), want + kEndMarker);
  exportOne("AREA:TEST\r\nSecond\nline\r");
  // The LF after the CR is dropped and the lone LF becomes a CR, so "Second\nline\r" arrives as
  // "Second\rline\r".
  want += record("AREA:TEST\r" + tid + "Second\rline\r");
  EXPECT_EQ(testing::ReadText(qqq).substr(58), want + kEndMarker);
  EXPECT_FALSE(mayOpen());
  CloseExportPackets();
  EXPECT_TRUE(mayOpen());
  exportOne("AREA:TEST\rThird\r");
  want += record("AREA:TEST\r" + tid + "Third\r");
  const std::string packet = testing::ReadText(qqq);
  EXPECT_EQ(packet.substr(58), want + kEndMarker);
  // The packet's header: from us to the link, type 2+.
  EXPECT_EQ(packet.substr(0, 4), std::string("\x01\x00\x05\x00", 4));
  EXPECT_EQ(PackerState.Counters.Exported, 3);
  EXPECT_TRUE(mayOpen());
}

// A full disk during the export (a file-size limit in a child process). A copy that
// cannot be written leaves each link's packet as it was, held open or not; a text
// that could not be written whole goes to no link; once there is room again the next
// copy follows the last whole one.
TEST_F(PackerTest, AFullDiskLeavesNoHalfAndNoShortCopy) {
  EchoMGRrec area = testing::MAreaRec("TEST");
  area.EchoAka = 0;
  const netaddress links[] = {{2, 280, 5, 0}, {2, 280, 6, 0}};
  for (std::size_t i = 0; i < 2; ++i) area.Links.Entries[i] = {links[i], kExportSend | kExportReceive};
  CurMArea = area;
  WriteNodes({testing::NodeRec(2, 280, 5), testing::NodeRec(2, 280, 6)});
  // 10 + 20000 + 1 = 20011 bytes, about twice the 10000-byte limit set below, so neither the text
  // nor a copy of it can fit.
  const std::string big = "AREA:TEST\r" + std::string(20000, 'z') + "\r";
  const auto limit = [](rlim_t bytes) {
    // Only the soft limit is lowered; with the hard one left unlimited the child may raise it
    // again. SIGXFSZ is ignored in the child, so a write past the limit fails with an error and
    // does not kill the process.
    const rlimit lim{bytes, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  };
  const auto exportText = [](MessageText& text) {
    PacketRecord h{};
    h.ToName = "All";
    h.FromName = "Someone";
    h.Subject = "Subj";
    h.MsgDate = PackedMessageDate("05 Jan 26  10:20:30");
    return ExportEchomail(h, text, SeenBySet{}, netaddress{2, 280, 9, 0});
  };
  const auto exportOne = [&](const std::string& body) {
    MessageText text;
    OpenMessageText(text);
    AddMessageText(text, body);
    const bool ok = exportText(text);
    CloseMessageText(text);
    return ok;
  };
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "held" : "opened for each copy");
    for (const netaddress& a : links) fs::remove(QueuePacketName(a));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      if (hold) HoldExportPackets();
      // Each wrong outcome sets its own bit: 1 and 8 for a small copy that failed, 2 and 4 for a
      // big one reported as exported. 99 means the limit could not be set; 0 is success.
      int code = 0;
      if (!exportOne("AREA:TEST\rFirst\r")) code |= 1;
      // The text is whole; the packets have no room for it.
      MessageText text;
      OpenMessageText(text);
      AddMessageText(text, big);
      if (!limit(10000)) ::_exit(99);
      if (exportText(text)) code |= 2;
      CloseMessageText(text);
      // The disk fills while the text is written; then there is room again.
      OpenMessageText(text);
      AddMessageText(text, big);
      // The rewind comes before the limit is lifted, so the text is still cut short when the
      // export gets it, with room in the packets again. Only the text's own earlier failure can
      // then stop the copy.
      RewindMessageText(text);
      if (!limit(RLIM_INFINITY)) ::_exit(99);
      if (exportText(text)) code |= 4;
      CloseMessageText(text);
      if (!exportOne("AREA:TEST\rThird\r")) code |= 8;
      // _exit runs no destructors, so held packets have to be closed by hand before it.
      CloseExportPackets();
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const netaddress& a : links) {
      const std::string packet = testing::ReadText(QueuePacketName(a));
      ASSERT_GE(packet.size(), 58u) << AddrToStr(a);
      const std::string tid = MakeTidKludge();
      const std::string rest = packet.substr(58);
      const std::size_t first = rest.find("AREA:TEST\r" + tid + "First\r");
      const std::size_t third = rest.find("AREA:TEST\r" + tid + "Third\r");
      ASSERT_NE(first, std::string::npos);
      ASSERT_NE(third, std::string::npos);
      // The two small texts have no z, so a single one would show a piece of a failed copy.
      EXPECT_EQ(rest.find('z'), std::string::npos);
      // Two records and the end marker, nothing between them.
      const std::size_t firstEnd = rest.find('\0', first) + 1;
      // The NUL that ends the first text is followed at once by 02 00, the type word of the next
      // record; left-over bytes would stand here instead.
      EXPECT_EQ(rest.substr(firstEnd, 2), std::string("\x02\x00", 2));
      EXPECT_EQ(rest.substr(rest.find('\0', third)), std::string(1, '\0') + kEndMarker);
    }
  }
}

}  // namespace
}  // namespace tvx
