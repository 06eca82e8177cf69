#include "robots/netmailscan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/containers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "config/loadsetup.h"
#include "robots/areamgr_testing.h"
#include "robots/filefindcollect.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::Posted;
using testing::LogLines;
using testing::ReadAll;

class NetmailScanTest : public testing::AreaMgrFixture {
 protected:
  void SetUp() override {
    AreaMgrFixture::SetUp();
    for (const char* sub : {"net", "in", "in2", "out", "hold", "canary"})
      std::filesystem::create_directories(dir.file(sub));
    cfg().NetmailOutPath = dir.dir() + "net/";
    cfg().NetmailPath = dir.dir() + "net/";
    cfg().InboundPath = dir.dir() + "in/";
    cfg().SecondInboundPath = dir.dir() + "in2/";
    cfg().OutboundPath = dir.dir() + "out/";
    cfg().MailTransport.EmailAddress = "fido@example.org";
    SetMessageWriter(wsTransport, &testing::RecordingWriter);
    SetMessageWriter(wsMsgArea, &testing::RecordingWriter);
    NetmailScan.Reset();
    NetmailScan.TodayYear = 2026;
    NetmailScan.TodayMonth = 3;
    NetmailScan.TodayDay = 10;
  }
  // A *.MSG file in net/ from 2:280/5 to `to`; returns its name.
  std::string Msg(const std::string& name, std::uint16_t attr, const std::string& toName = "Some One",
                  const std::string& subject = "Hello", const std::string& date = "10 Mar 26  12:00:00",
                  netaddress to = Addr(2, 280, 7), const std::string& from = "Remote Sysop") const {
    TMsgMessage m;
    m.From = from;
    m.To = toName;
    m.Subject = subject;
    m.Date = date;
    m.OrigNet = 280;
    m.OrigNode = 5;
    m.DestNet = to.net;
    m.DestNode = to.node;
    m.DestZone = 2;
    m.OrigZone = 2;
    m.Attribute = attr;
    m.Text = "\x01INTL " + AddrToStr(to) + " 2:280/5\r\x01MSGID: 2:280/5 1234abcd\r" + extraKludges +
             "Body line\r";
    auto f = TMsgFile::CreateNew(Path(name));
    f->WriteMessage(m);
    f->Destroy();
    return name;
  }
  std::string extraKludges;
  std::string Path(const std::string& name) const { return dir.dir() + "net/" + name; }
  void Process(const std::string& name) { ProcessNetmailMessage(dir.dir() + "net/", name); }
  bool Exists(const std::string& p) const { return std::filesystem::exists(p); }
  std::uint16_t Attribute(const std::string& p) const { return TMsgFile::OpenReadOnly(p)->Attribute(); }
  NodeMGRrec InternetNode(netaddress a, std::uint8_t reroute = 0) const {
    NodeMGRrec n = Node(a, "Inet Sysop");
    n.EmailAddress = "node@example.net";
    n.InetSend = 4;
    n.InetReroute = reroute;
    return n;
  }
};

// Header and kludges: INTL with points, MSGID only without INTL, the last line unread.
TEST_F(NetmailScanTest, ReadNetmailAddressesTable) {
  struct Row {
    const char* text;
    netaddress dest, orig;
    const char* flags;
  } rows[] = {
      {"\x01INTL 1:10/20 3:30/40\r\x01TOPT 2\r\x01" "FMPT 7\rbody\r", Addr(1, 10, 20, 2), Addr(3, 30, 40, 7), ""},
      {"\x01MSGID: 4:44/55.6 abcd\rbody\r", Addr(4, 280, 7), Addr(4, 44, 55, 6), ""},
      {"\x01INTL 1:10/20 3:30/40\r\x01MSGID: 4:44/55 abcd\rbody\r", Addr(1, 10, 20), Addr(3, 30, 40), ""},
      {"\x01" "FLAGS KFS DIR\rbody\r", Addr(2, 280, 7), Addr(2, 280, 5), "KFS DIR"},
      // The kludge is the last line: not read.
      {"\x01INTL 1:10/20 3:30/40\r", Addr(2, 280, 7), Addr(2, 280, 5), ""},
      {"body\r\x01INTL 1:10/20 3:30/40\rmore\r", Addr(2, 280, 7), Addr(2, 280, 5), ""},
      // CR LF line ends, and a kludge before a last CR LF: not read.
      {"\x01INTL 1:10/20 3:30/40\r\n\x01TOPT 2\r\nbody\r\n", Addr(1, 10, 20, 2), Addr(3, 30, 40), ""},
      {"\x01INTL 1:10/20 3:30/40\r\n", Addr(2, 280, 7), Addr(2, 280, 5), ""},
      // Strict numbers: a point that is no number is ignored.
      {"\x01" "FMPT 7x\rbody\r", Addr(2, 280, 7), Addr(2, 280, 5), ""},
  };
  NetMail h{};
  h.OrigNet = 280;
  h.OrigNode = 5;
  h.DestNet = 280;
  h.DestNode = 7;
  for (const auto& r : rows) {
    netaddress d{}, o{};
    std::string flags = "junk";
    ReadNetmailAddresses(h, r.text, d, o, flags);
    EXPECT_EQ(AddrToStr(d), AddrToStr(r.dest)) << r.text;
    EXPECT_EQ(AddrToStr(o), AddrToStr(r.orig)) << r.text;
    EXPECT_EQ(flags, r.flags) << r.text;
  }
}

// Robot names after upper-casing and one "+" removed; CmdMgr off, in-transit robot
// mail and the 33rd message are not queued.
TEST_F(NetmailScanTest, RobotQueue) {
  cfg().AreaMgrNames[0] = "FileMgr";
  cfg().FileFindNames[0] = "EchoMgr";
  CmdMgr = true;
  Process(Msg("1.MSG", 0, "areamgr+", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  Process(Msg("2.MSG", 0, "TORVEX+", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 9)));
  Process(Msg("3.MSG", 0, "filemgr", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  Process(Msg("4.MSG", 0, "ECHOMGR", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  Process(Msg("5.MSG", 0, "AreaMgr", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 7)));  // in transit
  Process(Msg("6.MSG", kMsgAttrReceived, "AreaMgr", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  ASSERT_EQ(NetmailScan.RobotQueue.size(), 4u);
  const std::uint8_t robots[] = {0, 1, 1, 0};
  const char* names[] = {"1.MSG", "2.MSG", "3.MSG", "4.MSG"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(NetmailScan.RobotQueue[i].Robot, robots[i]);
    EXPECT_EQ(NetmailScan.RobotQueue[i].Path, Path(names[i]));
  }
  for (int i = 0; i < 40; ++i) Process(Msg("1" + std::to_string(i) + ".MSG", 0, "AreaMgr", "pw",
                                           "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  EXPECT_EQ(NetmailScan.RobotQueue.size(), kNetmailRobotQueue);
  EXPECT_TRUE(Exists(Path("139.MSG")));  // beyond the 32nd: stays for the next run

  NetmailScan.RobotQueue.clear();
  CmdMgr = false;
  Process(Msg("7.MSG", 0, "AreaMgr", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  EXPECT_TRUE(NetmailScan.RobotQueue.empty());
}

// Re-routing to the internet: a failing post leaves the file byte-equal; a Kill/sent
// one is erased; otherwise marked sent, in both header styles.
TEST_F(NetmailScanTest, InternetRerouteAndMarkSent) {
  Nodes({InternetNode(Addr(2, 280, 7)), Node(Addr(2, 280, 5), "Remote")});
  Posted().fail = true;
  Msg("1.MSG", kMsgAttrPrivate);
  const auto before = ReadAll(Path("1.MSG"));
  Process("1.MSG");
  EXPECT_EQ(ReadAll(Path("1.MSG")), before);
  EXPECT_TRUE(Logged("message kept")) << AllLog();
  EXPECT_EQ(RunCounters.RunRerouted, 1);

  Posted().fail = false;
  Process(Msg("2.MSG", kMsgAttrKillSent));
  EXPECT_FALSE(Exists(Path("2.MSG")));
  EXPECT_TRUE(Logged("Re-routing netmail via internet for 2:280/7"));

  // Header styles: 0 keeps the zone and point words; 1 stamps the arrival at
  // 180..183 with the DOS date (2026-03-10: 0x5C6A) and time (12:10:00: 0x6140).
  for (const std::uint8_t style : {std::uint8_t{0}, std::uint8_t{1}}) {
    cfg().MsgHeaderStyle = style;
    Msg("3.MSG", kMsgAttrPrivate);
    auto bytes = ReadAll(Path("3.MSG"));
    testing::ClockSeconds() = testing::kRobotTestNow + 600;  // a second no packet name was taken in
    Process("3.MSG");
    const auto after = ReadAll(Path("3.MSG"));
    ASSERT_EQ(after.size(), bytes.size());
    bytes[186] = static_cast<std::uint8_t>(bytes[186] | kMsgAttrSent);
    if (style == 1) {
      bytes[180] = 0x6A;
      bytes[181] = 0x5C;
      bytes[182] = 0x40;
      bytes[183] = 0x61;
    }
    for (std::size_t at = 0; at < after.size(); ++at)
      EXPECT_EQ(int{after[at]}, int{bytes[at]}) << "byte " << at << " style " << int{style};
  }
  ASSERT_FALSE(Posted().msgs.empty());
  EXPECT_EQ(Posted().msgs.back().subject, "Hello");
  EXPECT_FALSE(Posted().msgs.back().flavours.has(KillSent));
}

// Crash without re-route-crash stays; with it, re-routed. Marked sent and, with a
// sent-mail area, moved there in the same pass.
TEST_F(NetmailScanTest, CrashRerouteAndSentCopy) {
  Nodes({InternetNode(Addr(2, 280, 7)), InternetNode(Addr(2, 280, 8), 1)});
  Msg("1.MSG", kMsgAttrCrash);
  const auto before = ReadAll(Path("1.MSG"));
  Process("1.MSG");
  EXPECT_EQ(ReadAll(Path("1.MSG")), before);
  EXPECT_TRUE(Posted().msgs.empty());

  cfg().SentMailBase.Kind = MsgBaseType::Msg;
  cfg().SentMailBase.Path = dir.dir() + "sent/";
  Process(Msg("2.MSG", kMsgAttrCrash, "Some One", "Hi", "10 Mar 26  12:00:00", Addr(2, 280, 8)));
  EXPECT_FALSE(Exists(Path("2.MSG")));
  ASSERT_EQ(Posted().msgs.size(), 2u);  // the internet copy and the sent copy
  EXPECT_TRUE(Logged("Sent mail 2:280/8 (2.MSG)")) << AllLog();
}

// A message whose post failed stays; the sent copy failing keeps the message.
TEST_F(NetmailScanTest, SentCopyFailureKeepsMessage) {
  cfg().SentMailBase.Kind = MsgBaseType::Msg;
  cfg().SentMailBase.Path = dir.dir() + "sent/";
  Posted().fail = true;
  Msg("1.MSG", kMsgAttrSent);
  const auto before = ReadAll(Path("1.MSG"));
  Process("1.MSG");
  EXPECT_EQ(ReadAll(Path("1.MSG")), before);
  Posted().fail = false;
  Process("1.MSG");
  EXPECT_FALSE(Exists(Path("1.MSG")));
}

// Holding directory: the message goes into the node's queue packet, named by the
// node, and is erased.
TEST_F(NetmailScanTest, HoldingDirectoryPacket) {
  NodeMGRrec n = Node(Addr(2, 280, 7), "Held");
  n.HoldDir = dir.dir() + "hold/";
  n.CopyOtherFiles = true;
  Nodes({n});
  Process(Msg("1.MSG", kMsgAttrPrivate));
  EXPECT_FALSE(Exists(Path("1.MSG")));
  const std::string packet = dir.dir() + "out/" + NodeFileStem(Addr(2, 280, 7)) + ".QQQ";
  ASSERT_TRUE(Exists(packet)) << AllLog();
  const auto bytes = ReadAll(packet);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Body line"), std::string::npos);
  EXPECT_TRUE(Logged("Moving netmail to holding directory for 2:280/7"));
}

// A foreign file attach (no Local bit) never reaches a file outside the inbound:
// hostile words are dropped, an inbound name is taken from the inbound only, for
// the holding directory (move) and the internet (empty, erase) alike.
TEST_F(NetmailScanTest, ForeignAttachTouchesOnlyInbound) {
  NodeMGRrec held = Node(Addr(2, 280, 7), "Held");
  held.HoldDir = dir.dir() + "hold/";
  held.CopyOtherFiles = true;
  Nodes({held, InternetNode(Addr(2, 280, 8))});
  struct Row {
    const char* flags;
    netaddress to;
    const char* good;  // what becomes of in/GOOD.ZIP: "hold", "empty", "gone"
  } rows[] = {{"KFS", Addr(2, 280, 7), "hold"}, {"TFS", Addr(2, 280, 8), "empty"}, {"KFS", Addr(2, 280, 8), "gone"}};
  int i = 0;
  for (const auto& r : rows) {
    testing::WriteAll(dir.file("canary/secret.txt"), "canary");
    testing::WriteAll(dir.file("canary/-rf"), "canary");
    testing::WriteAll(dir.file("in/GOOD.ZIP"), "good");
    const std::string subject =
        dir.dir() + "canary/secret.txt ../canary/-rf C:\\FILES\\GOOD.ZIP -rf A\x1B" "B";
    extraKludges = std::string("\x01" "FLAGS ") + r.flags + "\r";
    const std::string name = std::to_string(++i) + ".MSG";
    Msg(name, kMsgAttrFileAttached | kMsgAttrKillSent, "Some One", subject, "10 Mar 26  12:00:00", r.to);
    Process(name);
    EXPECT_FALSE(Exists(Path(name))) << name << AllLog();
    EXPECT_EQ(testing::ReadText(dir.file("canary/secret.txt")), "canary") << name;
    EXPECT_EQ(testing::ReadText(dir.file("canary/-rf")), "canary") << name;
    EXPECT_FALSE(Exists(dir.file("hold/secret.txt")));
    const std::string good = r.good;
    EXPECT_EQ(Exists(dir.file("hold/GOOD.ZIP")), good == "hold") << name;
    EXPECT_EQ(Exists(dir.file("in/GOOD.ZIP")), good == "empty") << name;
    if (good == "empty") {
      EXPECT_EQ(testing::ReadText(dir.file("in/GOOD.ZIP")), "");
    }
    std::filesystem::remove(dir.file("hold/GOOD.ZIP"));
  }
  // The held copy names only the inbound file.
  const std::string text = testing::ReadText(dir.dir() + "out/" + NodeFileStem(Addr(2, 280, 7)) + ".QQQ");
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find(dir.dir() + "in/GOOD.ZIP"), std::string::npos);
  ASSERT_EQ(Posted().msgs.size(), 2u);
  EXPECT_EQ(Posted().msgs[0].subject, dir.dir() + "in/GOOD.ZIP");
}

// A foreign message never makes us scan a packet or erase a message as our own
// attach; our own old attaches are aged by the configured days.
TEST_F(NetmailScanTest, OwnAttachAgeAndMissing) {
  cfg().AttachMaxAge = 5;
  testing::WriteAll(dir.file("out/FILE.ZIP"), "x");
  const std::string file = dir.dir() + "out/FILE.ZIP";
  struct Row {
    const char* date;
    std::uint16_t attr;
    const char* from;
    bool kept;
  } rows[] = {
      {"05 Mar 26  12:00:00", kMsgAttrLocal | kMsgAttrFileAttached, "TORVEX", true},
      {"04 Mar 26  12:00:00", kMsgAttrLocal | kMsgAttrFileAttached, "TORVEX", false},
      {"04 Mar 26  12:00:00", kMsgAttrFileAttached, "TORVEX", true},  // not ours
      {"04 Mar 26  12:00:00", kMsgAttrLocal | kMsgAttrFileAttached, "Sysop", true},
  };
  int i = 0;
  for (const auto& r : rows) {
    const std::string name = std::to_string(++i) + ".MSG";
    Process(Msg(name, r.attr, "Some One", file, r.date, Addr(2, 280, 7), r.from));
    EXPECT_EQ(Exists(Path(name)), r.kept) << r.date << " " << r.from;
  }
  EXPECT_TRUE(Logged("Removing old file attach to : SOME ONE (2.MSG)"));
  EXPECT_TRUE(Exists(file));

  cfg().AttachMaxAge = 0;
  cfg().ReportMissingAttaches = true;
  Process(Msg("8.MSG", kMsgAttrLocal | kMsgAttrFileAttached, "X", file, "01 Jan 20  00:00:00",
              Addr(2, 280, 7), "TORVEX"));
  EXPECT_TRUE(Exists(Path("8.MSG")));
  Process(Msg("9.MSG", kMsgAttrLocal | kMsgAttrFileAttached, "X", dir.dir() + "out/GONE.ZIP",
              "01 Jan 20  00:00:00", Addr(2, 280, 7), "TORVEX"));
  EXPECT_FALSE(Exists(Path("9.MSG")));
  EXPECT_TRUE(Logged("Msg (9.MSG) is missing file-attachment"));
}

// The pass: "Scanning Netmail", a 189-byte file ignored, a 190-byte one handled,
// the highest number recorded.
TEST_F(NetmailScanTest, ScanNetmailPass) {
  cfg().SentMailBase.Kind = MsgBaseType::Msg;
  cfg().SentMailBase.Path = dir.dir() + "sent/";
  testing::WriteAll(Path("40.MSG"), std::string(189, 'x'));
  std::string header(190, '\0');
  header[186] = static_cast<char>(kMsgAttrSent);
  testing::WriteAll(Path("41.MSG"), header);
  ::testing::internal::CaptureStdout();
  ScanNetmail();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Scanning Netmail"), std::string::npos);
  EXPECT_TRUE(Exists(Path("40.MSG")));
  EXPECT_FALSE(Exists(Path("41.MSG"))) << AllLog();
  EXPECT_EQ(MessageState.HighMsgNo, 41);
}


// Another program holds the message: 30 waits with a "locked" line each, then
// "System is busy" and nothing is cleaned; a file let go in time is handled.
struct HeldMsg {
  static inline RecordFile* holder = nullptr;
  static inline int waits = 0, releaseAt = 0;
  static void Wait(std::int16_t) {
    if (++waits == releaseAt && holder) IgnoreResult(holder->Close());
  }
};

TEST_F(NetmailScanTest, LockedMessageFile) {
  cfg().SentMailBase.Kind = MsgBaseType::Msg;
  cfg().SentMailBase.Path = dir.dir() + "sent/";
  const RetryWaitFn old = SetRetryWait(&HeldMsg::Wait);
  struct Row {
    int releaseAt, waits;
    bool handled;
  } rows[] = {{0, 30, false}, {3, 3, true}};
  for (const auto& r : rows) {
    Msg("1.MSG", kMsgAttrSent);
    NetmailScan.Outbound.Candidates.push_back({"X.TIC", 'T', false});
    NetmailScan.Outbound.Dropped = false;
    RecordFile holder(Path("1.MSG"));
    ASSERT_EQ(holder.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
    HeldMsg::holder = &holder;
    HeldMsg::waits = 0;
    HeldMsg::releaseAt = r.releaseAt;
    LogLines().clear();
    Process("1.MSG");
    HeldMsg::holder = nullptr;
    IgnoreResult(holder.Close());
    EXPECT_EQ(HeldMsg::waits, r.waits);
    EXPECT_EQ(Exists(Path("1.MSG")), !r.handled);
    EXPECT_EQ(Logged("System is busy, Netmail folder will not be scanned"), !r.handled);
    EXPECT_EQ(NetmailScan.Outbound.Candidates.empty(), !r.handled);
    EXPECT_TRUE(Logged("1.MSG locked, retrying for 30 seconds"));
    NetmailScan.Outbound.Candidates.clear();
  }
  SetRetryWait(old);
}

// Local netmail in the Binkley mode: packed for the node, its attachment put into
// the node's flow file; a foreign message's attachment never is.
TEST_F(NetmailScanTest, LocalNetmailToFlowFile) {
  cfg().MailerMode = BinkleyMode;
  cfg().MailerOutboundPath = dir.dir() + "bso/";
  std::filesystem::create_directories(dir.file("bso"));
  cfg().PackLocalNetmail = true;
  testing::WriteAll(dir.file("canary/FILE.ZIP"), "z");
  const std::string file = dir.dir() + "canary/FILE.ZIP";
  Process(Msg("1.MSG", kMsgAttrLocal | kMsgAttrFileAttached, "Some One", file));
  EXPECT_FALSE(Exists(Path("1.MSG"))) << AllLog();
  std::string flows;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("bso")))
    if (e.is_regular_file()) flows += testing::ReadText(e.path().string());
  EXPECT_NE(flows.find(file), std::string::npos) << AllLog();
  EXPECT_TRUE(Logged("Netmail for 2:280/7 (1.MSG)"));

  // A flow line that cannot be written keeps the message for the next run.
  Process(Msg("3.MSG", kMsgAttrLocal | kMsgAttrFileAttached, "Some One", "bad\rname"));
  EXPECT_TRUE(Exists(Path("3.MSG")));
  EXPECT_TRUE(Logged("message kept")) << AllLog();

  // Without Local: not handed to the outbound at all.
  Process(Msg("2.MSG", kMsgAttrFileAttached, "Some One", dir.dir() + "canary/OTHER.ZIP"));
  EXPECT_TRUE(Exists(Path("2.MSG")));
  flows.clear();
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("bso")))
    if (e.is_regular_file()) flows += testing::ReadText(e.path().string());
  EXPECT_EQ(flows.find("OTHER"), std::string::npos);
}


// Pack route: plain netmail to a routed node goes into the route node's queue
// packet, the packed message keeping its own ends; attaches, Hold, Crash and mail
// for our own addresses are not packed.
TEST_F(NetmailScanTest, PackRoute) {
  Nodes({Node(Addr(2, 280, 100), "Hub")});
  NetmailScan.Routes = RouteTable{};
  NetmailScan.Routes.Destinations[0] = Addr(2, 280, 100);
  NetmailScan.Routes.Routes[0].Pattern = netaddressspec{2, 280, -1, -1};
  NetmailScan.Routes.Routes[0].Destination = 1;
  NetmailScan.RoutesRead = true;
  const std::string packet = dir.dir() + "out/" + NodeFileStem(Addr(2, 280, 100)) + ".QQQ";
  struct Row {
    std::uint16_t attr;
    netaddress to;
    bool packed;
  } rows[] = {
      {kMsgAttrCrash, Addr(2, 280, 7), false},
      {kMsgAttrHold, Addr(2, 280, 7), false},
      {kMsgAttrFileAttached, Addr(2, 280, 7), false},
      {kMsgAttrPrivate, Addr(2, 280, 9), false},  // our own AKA
      {kMsgAttrPrivate | kMsgAttrKillSent, Addr(2, 280, 7), true},
  };
  int i = 0;
  for (const auto& r : rows) {
    const std::string name = std::to_string(++i) + ".MSG";
    Msg(name, r.attr, "Some One", "Hello", "10 Mar 26  12:00:00", r.to);
    Process(name);
    EXPECT_EQ(Exists(Path(name)), !r.packed) << name;
    EXPECT_EQ(Exists(packet), r.packed) << name;
  }
  EXPECT_TRUE(Logged("Packing mail for 2:280/7 --> 2:280/100"));
  // The packet's header is for the hub; the packed message (after the 58-byte
  // header) keeps the message's own nodes and nets: orig 5, dest 7, 280 both.
  const auto b = ReadAll(packet);
  ASSERT_GT(b.size(), 72u);
  EXPECT_EQ(b[2] | b[3] << 8, 100);  // packet destination node
  EXPECT_EQ(b[58 + 2] | b[58 + 3] << 8, 5);
  EXPECT_EQ(b[58 + 4] | b[58 + 5] << 8, 7);
  EXPECT_EQ(b[58 + 6] | b[58 + 7] << 8, 280);
  EXPECT_EQ(b[58 + 8] | b[58 + 9] << 8, 280);
}


// A received message with a received-mail area: copied there marked Rcvd, then erased;
// Kill/sent and Local are not carried into the copy.
TEST_F(NetmailScanTest, ReceivedCopy) {
  cfg().RcvdMailBase.Kind = MsgBaseType::Msg;
  cfg().RcvdMailBase.Path = dir.dir() + "rcvd/";
  Process(Msg("1.MSG", kMsgAttrReceived | kMsgAttrPrivate | kMsgAttrKillSent | kMsgAttrLocal));
  EXPECT_FALSE(Exists(Path("1.MSG")));
  ASSERT_EQ(Posted().msgs.size(), 1u);
  const auto& m = Posted().msgs[0];
  EXPECT_TRUE(m.flavours.has(Rcvd));
  EXPECT_TRUE(m.flavours.has(Pvt));
  EXPECT_FALSE(m.flavours.has(KillSent));
  EXPECT_FALSE(m.flavours.has(Lcl));
  EXPECT_NE(m.body.find("Body line"), std::string::npos);
  EXPECT_TRUE(Logged("Rcvd mail 2:280/7 (1.MSG)"));
}


// Robot mail found by the pass is answered after the loop: the request is handled
// by the robot (erased), other netmail of the folder is handled in the loop.
TEST_F(NetmailScanTest, ScanNetmailAnswersQueuedRobotMail) {
  Nodes({Node(Addr(2, 280, 2), "Two", "Secret")});
  CmdMgr = true;
  const std::string path = Request("net/3.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "secret -Q", "");
  ::testing::internal::CaptureStdout();
  ScanNetmail();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Logged("Processing AreaMgr request from 2:280/2")) << AllLog();
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(NetmailScan.RobotQueue.empty());
}


// Local mail already routed in this pass, already sent, or waiting for a robot is
// not handed to the outbound a second time.
TEST_F(NetmailScanTest, LocalNetmailNotHandedOutTwice) {
  cfg().MailerMode = BinkleyMode;
  cfg().MailerOutboundPath = dir.dir() + "bso/";
  std::filesystem::create_directories(dir.file("bso"));
  cfg().PackLocalNetmail = true;
  CmdMgr = true;
  Nodes({InternetNode(Addr(2, 280, 7))});
  Process(Msg("1.MSG", kMsgAttrLocal));  // re-routed, marked sent
  Process(Msg("2.MSG", kMsgAttrLocal | kMsgAttrSent, "Some One", "Hi", "10 Mar 26  12:00:00", Addr(2, 280, 3)));
  Process(Msg("3.MSG", kMsgAttrLocal, "AreaMgr", "pw", "10 Mar 26  12:00:00", Addr(2, 280, 1)));
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) EXPECT_TRUE(Exists(Path(name))) << name;
  EXPECT_FALSE(Logged("Netmail for")) << AllLog();
  EXPECT_EQ(NetmailScan.RobotQueue.size(), 1u);
  EXPECT_NE(Attribute(Path("1.MSG")) & kMsgAttrSent, 0);
}


// A packet for the FileFind point is scanned (and erased with its message) only when
// a local message names it; a foreign one leaves both alone.
TEST_F(NetmailScanTest, FileFindPacketOnlyForLocalMessages) {
  cfg().PointNet = 5;
  CmdFileFind = true;
  FileFindPacketScan = true;
  extraKludges = "\x01TOPT 5\r";
  const std::string packet = dir.dir() + "out/0000ABCD.PKT";
  struct Row {
    std::uint16_t attr;
    bool scanned;
  } rows[] = {{kMsgAttrFileAttached, false}, {kMsgAttrFileAttached | kMsgAttrLocal, true}};
  int i = 0;
  for (const auto& r : rows) {
    testing::WriteAll(packet, testing::Header2Plus(Addr(2, 280, 1, 5), Addr(2, 280, 1, 5)) + testing::kEndMarker);
    const std::string name = std::to_string(++i) + ".MSG";
    Process(Msg(name, r.attr, "FileFind", packet, "10 Mar 26  12:00:00", Addr(2, 280, 1), "Some Point"));
    EXPECT_EQ(Exists(Path(name)), !r.scanned) << name << AllLog();
    EXPECT_EQ(Exists(packet), !r.scanned) << name;
  }
}

}  // namespace
}  // namespace tvx
