#include "robots/msgtoss.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "config/areacache.h"
#include "config/loadsetup.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/kludges.h"
#include "robots/packer.h"
#include "robots/robots_testing.h"
#include "robots/tosser.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Header2Plus;
using testing::kEndMarker;
using testing::PackedMessage;

const netaddress kUs{2, 280, 1, 0};
const netaddress kUplink{2, 280, 2, 0};

class MsgTossTest : public testing::RobotFixture {
 protected:
  void SetUp() override {
    RobotFixture::SetUp();
    Cfg->MaxExports = 255;
    MAreaCache.Wait = [] {};
    NetmailAndUplink();
  }
  void TearDown() override {
    CloseMessageDupes();
    MAreaCache.Reset();
    RobotFixture::TearDown();
  }
  // Area TEST: links 280/2 (sender, may post), 280/4 and 280/5, stored in `kind`.
  void WriteArea(MsgBaseType kind, std::uint16_t flags, const std::string& path = "") {
    EchoMGRrec a = testing::MAreaRec("TEST");
    a.EchoBaseType = kind;
    a.EchoPath = path;
    a.EchoFlags = flags;
    a.EchoAka = 0;
    const netaddress links[] = {kUplink, {2, 280, 4, 0}, {2, 280, 5, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
      a.Links.Entries[i].Address = links[i];
      a.Links.Entries[i].Status = kExportSend | kExportReceive;
    }
    ASSERT_TRUE((testing::WriteDataFile<TMAreasFile>(dir.dir(), {a})));
    MAreaCache.Reset();
    MAreaCache.Wait = [] {};
    OpenMAreasFile();
  }
  // Tosses the one message of a packet from `from`; the export text's contents in
  // `exported` (empty when none was made).
  int Toss(const std::string& text, std::string& tag, PacketRecord& h, std::string& exported,
           const netaddress& from = kUplink, bool second = false, std::uint16_t attr = 0) {
    std::string bytes = Header2Plus(from, kUs) + PackedMessage(from, kUs, text) + kEndMarker;
    if (attr != 0) testing::PutWord(bytes, 58 + 10, attr);
    testing::WriteAll(dir.file("t.pkt"), bytes);
    auto pkt = TPktFile::OpenReadOnly(dir.file("t.pkt"));
    pkt->Stream().Seek(58);
    MessageText local, exp;
    seen.Clear();
    const int r = TossPackedMessage(*pkt, from, tag, h, local, exp, seen, second);
    exported.clear();
    if (!exp.File.name.empty() && fs::exists(exp.File.name)) {
      IgnoreResult(TextClose(exp.File));
      exported = testing::ReadText(exp.File.name);
      CloseMessageText(exp);
    }
    // The next read is the end marker.
    EXPECT_EQ(TossPackedMessage(*pkt, from, tag, h, local, exp, seen, second), kTossEnd);
    return r;
  }
  SeenBySet seen;
};

TEST_F(MsgTossTest, SeenByAndPathOfAnExportedMessage) {
  WriteArea(Jam, kEchoPassThrough);
  std::string tag, exported;
  PacketRecord h;
  const int r = Toss("AREA:test\r\x01MSGID: 2:280/2 1\rHello\r--- x\r * Origin: o (2:280/2)\r"
                     "SEEN-BY: 280/2 3\r\x01PATH: 280/2\r",
                     tag, h, exported);
  EXPECT_EQ(r, kTossPassThrough);
  EXPECT_EQ(tag, "TEST");
  EXPECT_EQ(exported, "AREA:TEST\r\x01MSGID: 2:280/2 1\rHello\r--- x\r * Origin: o (2:280/2)\r"
                      "SEEN-BY: 280/1 2 3 4 5\r\x01PATH: 280/2 1\r");
  EXPECT_TRUE(InSeenBy(seen, netaddress{2, 280, 3, 0}));
  EXPECT_FALSE(InSeenBy(seen, netaddress{2, 280, 4, 0}));
}

TEST_F(MsgTossTest, WithoutIncomingOnlyLinksAndOwnAddresses) {
  WriteArea(Jam, kEchoPassThrough | kEchoSeenByUnmarked);
  std::string tag, exported;
  PacketRecord h;
  Toss("AREA:TEST\rHi\rSEEN-BY: 280/3 281/7\r", tag, h, exported);
  // 280/2 sent it but is a link: it stays, unmarked; 280/3 and 281/7 came in.
  EXPECT_EQ(exported, "AREA:TEST\rHi\rSEEN-BY: 280/1 2 4 5\r\x01PATH: 280/1\r");
}

TEST_F(MsgTossTest, SeenByLinesWrapAndReadBack) {
  SeenBySet list;
  for (std::uint16_t i = 0; i < 300; ++i)
    list.Add(netaddress{2, static_cast<std::uint16_t>(100 + i / 7), static_cast<std::uint16_t>(i * 13 % 1000 + 1), 0},
             kSeenByMark);
  list.Add(netaddress{2, 280, 9, 3}, 0);  // a point: never written
  const std::size_t count = list.size();
  SeenByList none{};
  const std::string lines = WriteSeenBy(list, none, 0, false);
  SeenBySet back;
  std::size_t start = 0, n = 0;
  while (start < lines.size()) {
    const std::size_t cr = lines.find('\r', start);
    const std::string line = lines.substr(start, cr - start);
    EXPECT_LE(line.size(), 77u) << line;
    ASSERT_EQ(line.substr(0, 9), "SEEN-BY: ");
    EXPECT_NE(line.substr(9, line.find(' ', 9) - 9).find('/'), std::string::npos) << line;
    ParseSeenBy(back, line, netaddress{2, 1, 1, 0});
    start = cr + 1;
    ++n;
  }
  EXPECT_GT(n, 1u);
  // Every address and our own, no point.
  EXPECT_EQ(back.size(), count - 1 + 1);
  list.ForEach([&](const netaddress& a, std::uint8_t) {
    if (a.point == 0) {
      EXPECT_TRUE(back.Marked(a)) << AddrToStr(a);
    }
  });
}

TEST_F(MsgTossTest, PathLines) {
  const netaddress aka{2, 280, 1, 0};
  const std::string longLine = "\x01PATH:" + std::string(" 5020/1").substr(0) + [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += " 5020/10" + std::to_string(i);
    return s;
  }();
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {"none", {}, "\x01PATH: 280/1\r"},
      {"net repeats", {"\x01PATH: 281/2 280/7"}, "\x01PATH: 281/2 280/7 1\r"},
      {"other net", {"\x01PATH: 280/7 281/2"}, "\x01PATH: 280/7 281/2 280/1\r"},
      {"only the last line", {"\x01PATH: 1/1", "\x01PATH: 280/2"}, "\x01PATH: 1/1\r\x01PATH: 280/2 1\r"},
      {"too long", {longLine}, longLine + "\r\x01PATH: 280/1\r"},
  };
  ASSERT_GT(longLine.size() + 6, 77u);
  for (const Case& c : cases) EXPECT_EQ(ExtendPath(c.in, aka), c.want) << c.name;
}

TEST_F(MsgTossTest, StoredDuplicateAndStoredAgain) {
  fs::create_directory(dir.file("jam"));
  const std::string base = testing::MakeEmptyJamBase(dir, "jam/test");
  WriteArea(Jam, 0, base);
  std::string tag, exported;
  PacketRecord h;
  const std::string text = "AREA:TEST\rHello\rSEEN-BY: 280/2\r\x01PATH: 280/2\r";
  DupeCheck = true;
  EXPECT_EQ(Toss(text, tag, h, exported), kTossStored);
  EXPECT_FALSE(exported.empty());
  EXPECT_EQ(Toss(text, tag, h, exported), kTossDuplicate);
  EXPECT_TRUE(exported.empty());
  // The second inbound is never a duplicate.
  EXPECT_EQ(Toss(text, tag, h, exported, kUplink, true), kTossStored);
  // Without the check the message is stored again.
  DupeCheck = false;
  EXPECT_EQ(Toss(text, tag, h, exported), kTossStored);
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  EXPECT_EQ(jam.Count(), 3);
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(0, m));
  EXPECT_EQ(m.Subject, "Subj");
  EXPECT_EQ(m.Text.find("SEEN-BY"), std::string::npos);
  EXPECT_EQ(m.Text.find("AREA:"), std::string::npos);
}

TEST_F(MsgTossTest, FailedStoreIsNoDuplicate) {
  const std::string base = testing::MakeEmptyJamBase(dir, "ro");
  WriteArea(Jam, kEchoDupeCheck, base);
  // The child, an ordinary user, may write everything but the base.
  for (const auto& e : fs::recursive_directory_iterator(dir.dir())) ::chmod(e.path().c_str(), 0777);
  ::chmod(dir.dir().c_str(), 0777);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) ::chmod((base + ext).c_str(), 0444);
  const std::string text = "AREA:TEST\rHello\r";
  std::string why;
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        std::string tag, exported;
        PacketRecord h;
        if (Toss(text, tag, h, exported) != kTossNotStored) return 1;
        if (!exported.empty()) return 2;
        // No key was kept for it.
        if (IsDuplicateMessage("To NameFrom NameSubj05 Jan 26  10:20:30", true)) return 3;
        return 0;
      },
      why);
  ASSERT_EQ(rc, 0) << why;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) ::chmod((base + ext).c_str(), 0644);
  std::string tag, exported;
  PacketRecord h;
  EXPECT_EQ(Toss(text, tag, h, exported), kTossStored);
  EXPECT_EQ(Toss(text, tag, h, exported), kTossDuplicate);
}

TEST_F(MsgTossTest, SecurityAndUnknownArea) {
  WriteArea(Null, kEchoSecure);
  Cfg->BadMailBase.Kind = Null;
  std::string tag, exported;
  PacketRecord h;
  EXPECT_EQ(Toss("AREA:TEST\rHi\r", tag, h, exported, netaddress{2, 280, 77, 0}), kTossViolation);
  EXPECT_EQ(Toss("AREA:TEST\rHi\r", tag, h, exported, netaddress{2, 280, 77, 0}, true), kTossStored);
  EXPECT_EQ(Toss("AREA:  other \rHi\r", tag, h, exported), kTossUnknownArea);
  EXPECT_EQ(tag, "OTHER");
}

TEST_F(MsgTossTest, NetmailAddressesAndRemoteAttributes) {
  std::string tag, exported;
  PacketRecord h;
  // Private, Crash, File-attach, Kill/sent, Local, Hold, File-request.
  const std::uint16_t attr = 0x0001 | 0x0002 | 0x0010 | 0x0080 | 0x0100 | 0x0200 | 0x0800;
  const netaddress point{2, 280, 2, 7};
  EXPECT_EQ(Toss("\x01INTL 1:100/5 2:280/2\r\x01" "FMPT 7\r\x01TOPT 3\rHello\r", tag, h, exported, point, false, attr),
            kTossStored);
  EXPECT_EQ(tag, "NETMAIL");
  EXPECT_EQ(AddrToStr(netaddress{h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint}), "2:280/2.7");
  EXPECT_EQ(AddrToStr(netaddress{h.DestZone, h.DestNet, h.DestNode, h.DestPoint}), "1:100/5.3");
  EXPECT_TRUE(h.Flavours.has(Pvt));
  EXPECT_TRUE(h.Flavours.has(Crash));
  EXPECT_TRUE(h.Flavours.has(Hold));
  for (FlavourType f : {Attach, KillSent, Lcl}) EXPECT_FALSE(h.Flavours.has(f)) << int(f);
  // Without kludges: the packet's zone, the origin's point, point 0 at the other end.
  EXPECT_EQ(Toss("Hello\r", tag, h, exported, point), kTossStored);
  EXPECT_EQ(AddrToStr(netaddress{h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint}), "2:280/2.7");
  EXPECT_EQ(AddrToStr(netaddress{h.DestZone, h.DestNet, h.DestNode, h.DestPoint}), "2:280/1");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("net")), fs::directory_iterator{}), 2);
}


TEST_F(MsgTossTest, HostileNetmailIsStoredWithoutFileAttributes) {
  // Every attribute set, subjects naming files: stored as plain received mail.
  const char* subjects[] = {"/etc/passwd", "../x", "C:\\FILES\\A.ZIP", "-rf", "name\x1b[2J"};
  for (const char* subject : subjects) {
    SCOPED_TRACE(subject);
    for (const auto& e : fs::directory_iterator(dir.file("net"))) fs::remove(e.path());
    std::string bytes = Header2Plus(kUplink, kUs) + PackedMessage(kUplink, kUs, "Hello\r", subject) + kEndMarker;
    testing::PutWord(bytes, 58 + 10, 0xFFFF);
    testing::WriteAll(dir.file("t.pkt"), bytes);
    auto pkt = TPktFile::OpenReadOnly(dir.file("t.pkt"));
    pkt->Stream().Seek(58);
    std::string tag;
    PacketRecord h;
    MessageText local, exp;
    ASSERT_EQ(TossPackedMessage(*pkt, kUplink, tag, h, local, exp, seen, false), kTossStored);
    std::vector<fs::path> msgs;
    for (const auto& e : fs::directory_iterator(dir.file("net"))) msgs.push_back(e.path());
    ASSERT_EQ(msgs.size(), 1u);
    const std::string m = testing::ReadText(msgs[0].string());
    ASSERT_GE(m.size(), 190u);
    const unsigned attr = static_cast<unsigned>(static_cast<unsigned char>(m[186])) |
                          (static_cast<unsigned>(static_cast<unsigned char>(m[187])) << 8u);
    // Local, File-attach, Kill/sent, File-request and Truncate/Kill-file are gone.
    EXPECT_EQ(attr & (0x0100u | 0x0010u | 0x0080u | 0x0800u | 0x1000u), 0u) << std::hex << attr;
    EXPECT_NE(attr & 0x0001u, 0u) << std::hex << attr;
  }
}

// The packet tosser keeps one local text and one export text for a whole packet: a
// long message and a short one after it are each stored and exported whole, with
// nothing of the first in the second, and no temporary text is left behind.
TEST_F(MsgTossTest, TextsKeptForAPacketCarryNothingOver) {
  fs::create_directory(dir.file("jam"));
  const std::string base = testing::MakeEmptyJamBase(dir, "jam/test");
  WriteArea(Jam, 0, base);
  RewriteNodes({testing::NodeRec(2, 280, 2), testing::NodeRec(2, 280, 4), testing::NodeRec(2, 280, 5)});
  const std::string longText = "AREA:TEST\r" + std::string(3000, 'L') + "\rSEEN-BY: 280/2\r\x01PATH: 280/2\r";
  const std::string shortText = "AREA:TEST\rShort\rSEEN-BY: 280/2\r\x01PATH: 280/2\r";
  testing::WriteAll(dir.file("in/00000001.pkt"), Header2Plus(kUplink, kUs) +
                                                    PackedMessage(kUplink, kUs, longText, "One") +
                                                    PackedMessage(kUplink, kUs, shortText, "Two") + kEndMarker);
  TossPacket(dir.file("in/"), "00000001.pkt", false);
  EXPECT_FALSE(fs::exists(dir.file("in/00000001.pkt")));
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  ASSERT_EQ(jam.Count(), 2);
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(1, m));
  EXPECT_EQ(m.Subject, "Two");
  EXPECT_EQ(m.Text.find('L'), std::string::npos);
  EXPECT_NE(m.Text.find("Short"), std::string::npos);
  const std::string copies = testing::ReadText(QueuePacketName(netaddress{2, 280, 4, 0}));
  const std::size_t second = copies.find("Two");
  ASSERT_NE(second, std::string::npos);
  const std::string tail = copies.substr(second);
  EXPECT_EQ(tail.find('L'), std::string::npos);
  EXPECT_NE(tail.find("Short\r"), std::string::npos);
  EXPECT_EQ(tail.substr(tail.size() - 4), std::string("\r\0\0\0", 4));
  for (const auto& e : fs::directory_iterator(dir.file("work"))) ADD_FAILURE() << e.path();
}

// Files of this process cannot grow past `limit` bytes from here (a write beyond it
// is cut short, as on a full disk); RLIM_INFINITY lifts the limit again.
void LimitFileSize(rlim_t limit) {
  const rlimit lim{limit, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
}

// body() in a child process; its exit code, -1 when it did not end by itself.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The messages of a packet file.
std::vector<TPktMessage> MessagesOf(const std::string& path) {
  std::vector<TPktMessage> all;
  auto pkt = TPktFile::OpenReadOnly(path);
  pkt->Stream().Seek(58);
  TPktMessage m;
  while (pkt->ReadMessage(m)) all.push_back(m);
  return all;
}

// The disk fills while the copy for the links is written (it is larger than the
// local copy: it carries the long SEEN-BY list; the packet tosser keeps its texts in
// memory, so the message is one whose copy just outgrows memory and goes to a file,
// while the local copy stays in memory and its base file has room). The message is
// then not stored: not posted, counted as not tossed, sent to no link, kept in a
// packet of its own, and stored and sent whole by the next toss.
TEST_F(MsgTossTest, ACopyForTheLinksThatCannotBeWrittenKeepsTheMessage) {
  std::string body;
  for (std::size_t i = 0; body.size() + 4096 < kMemoryTextLimit; ++i)
    body += "Body line " + std::to_string(100000 + i) + " " + std::string(60, 'b') + "\r";
  std::string seenBy;
  for (int n = 1000; n < 2000; n += 14) {
    seenBy += "SEEN-BY: 281/" + std::to_string(n);
    for (int k = n + 1; k < std::min(n + 14, 2000); ++k) seenBy += " " + std::to_string(k);
    seenBy += "\r";
  }
  const std::string text = "AREA:TEST\r" + body + seenBy + "\x01PATH: 281/1000\r";
  const struct {
    const char* name;
    std::uint16_t flags;
  } cases[] = {{"stored in a base", 0}, {"pass-through", kEchoPassThrough}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.file("jam"));
    fs::create_directory(dir.file("jam"));
    for (const auto& e : fs::directory_iterator(dir.file("out"))) fs::remove(e.path());
    const std::string base = testing::MakeEmptyJamBase(dir, "jam/test");
    CloseMessageDupes();
    fs::remove(SetupDir + "msgdupe.tvx");
    CloseMAreasFile();
    WriteArea(Jam, c.flags, base);
    RewriteNodes({testing::NodeRec(2, 280, 2), testing::NodeRec(2, 280, 4), testing::NodeRec(2, 280, 5)});
    testing::WriteAll(dir.file("in/00000001.pkt"),
                      Header2Plus(kUplink, kUs) + PackedMessage(kUplink, kUs, text) + kEndMarker);
    const int rc = InChild([&] {
      PackerState.Counters = {};
      // Room for every file of the local post, not for the copy for the links.
      TosserState.TossMessage = [](TPktFile& p, const netaddress& o, std::string& tag, PacketRecord& h,
                                   MessageText& l, MessageText& e, SeenBySet& s, bool second) {
        LimitFileSize(kMemoryTextLimit);
        const int r = TossPackedMessage(p, o, tag, h, l, e, s, second);
        LimitFileSize(RLIM_INFINITY);
        return r;
      };
      TossPacket(dir.file("in/"), "00000001.pkt", false);
      return PackerState.Counters.Tossed == 0 && PackerState.Counters.Exported == 0 ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    for (const netaddress& link : {netaddress{2, 280, 4, 0}, netaddress{2, 280, 5, 0}})
      EXPECT_FALSE(fs::exists(QueuePacketName(link))) << AddrToStr(link);
    {
      TJamBase jam(base);
      ASSERT_TRUE(jam.OpenReadOnly());
      EXPECT_EQ(jam.Count(), 0);
    }
    EXPECT_FALSE(fs::exists(dir.file("in/00000001.pkt")));
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(dir.file("in"))) kept.push_back(e.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(MessagesOf(dir.file("in/" + kept[0])).size(), 1u);

    TossPacket(dir.file("in/"), kept[0], false);
    {
      TJamBase jam(base);
      ASSERT_TRUE(jam.OpenReadOnly());
      EXPECT_EQ(jam.Count(), c.flags == 0 ? 1 : 0);
    }
    for (const netaddress& link : {netaddress{2, 280, 4, 0}, netaddress{2, 280, 5, 0}}) {
      const auto copies = MessagesOf(QueuePacketName(link));
      ASSERT_EQ(copies.size(), 1u) << AddrToStr(link);
      EXPECT_NE(copies[0].Text.find(body), std::string::npos);
      EXPECT_NE(copies[0].Text.find(" 1999\r"), std::string::npos);
      EXPECT_TRUE(copies[0].Text.ends_with("\x01PATH: 281/1000 280/1\r"));
    }
  }
}

// With a maximum message size the local copy is posted in parts of whole lines, none
// of them empty; the links get the whole message in one copy, as it was received (a
// packet has no size limit), a line that looks like the parts' separator included.
TEST_F(MsgTossTest, WithAMaximumSizeTheLinksGetTheWholeMessage) {
  Cfg->MaxMsgKb = 1;
  fs::create_directory(dir.file("jam"));
  const std::string base = testing::MakeEmptyJamBase(dir, "jam/test");
  WriteArea(Jam, 0, base);
  RewriteNodes({testing::NodeRec(2, 280, 2), testing::NodeRec(2, 280, 4), testing::NodeRec(2, 280, 5)});
  std::string body;
  for (int i = 0; i < 30; ++i) {
    body += "Line " + std::to_string(10 + i) + " " + std::string(60, '.') + "\r";
    if (i == 20) body += std::string(PartMarker) + "\r";
  }
  testing::WriteAll(dir.file("in/00000001.pkt"),
                    Header2Plus(kUplink, kUs) +
                        PackedMessage(kUplink, kUs, "AREA:TEST\r" + body + "SEEN-BY: 280/2\r\x01PATH: 280/2\r") +
                        kEndMarker);
  TossPacket(dir.file("in/"), "00000001.pkt", false);
  EXPECT_EQ(PackerState.Counters.Tossed, 1);
  {
    TJamBase jam(base);
    ASSERT_TRUE(jam.OpenReadOnly());
    // Parts of about 424 characters: every line of the message once, in order.
    ASSERT_GE(jam.Count(), 4);
    std::string all;
    for (int k = 0; k < jam.Count(); ++k) {
      TJamMessage m;
      ASSERT_TRUE(jam.ReadMessage(k, m));
      EXPECT_EQ(m.Subject, k == 0 ? std::string("Subj") : "Subj (part " + std::to_string(k + 1) + ")");
      EXPECT_NE(m.Text.find("Line "), std::string::npos) << k;
      all += m.Text;
    }
    std::size_t at = 0;
    for (int i = 0; i < 30; ++i) {
      const std::size_t found = all.find("Line " + std::to_string(10 + i) + " ", at);
      ASSERT_NE(found, std::string::npos) << i;
      at = found + 1;
    }
  }
  const std::string want = "AREA:TEST\r" + MakeTidKludge() + body + "SEEN-BY: 280/1 2 4 5\r\x01PATH: 280/2 1\r";
  for (const netaddress& link : {netaddress{2, 280, 4, 0}, netaddress{2, 280, 5, 0}}) {
    const auto copies = MessagesOf(QueuePacketName(link));
    ASSERT_EQ(copies.size(), 1u) << AddrToStr(link);
    EXPECT_EQ(copies[0].Subject, "Subj");
    EXPECT_EQ(copies[0].Text, want);
  }
}

}  // namespace
}  // namespace tvx
