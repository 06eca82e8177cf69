// A hostile netmail round: crashwrite netmail with every file attribute patched in
// and subjects naming files outside the inbound is tossed by our tosser into the
// netmail folder; the same messages lie there as stored *.MSG files of another
// system (file-attach kept, Local clear); then one netmail pass runs over the
// folder. Nothing outside the inbound may be changed, moved, queued or attached.
//
// The pass runs in a child that is an ordinary user, so that a fault acting on
// "/etc/passwd" could not harm the machine; the child reports its log and its
// posted messages in files, the parent judges.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/crashmail_testing.h"
#include "msgbase/msgfile.h"
#include "robots/areamgr_testing.h"
#include "robots/filefindcollect.h"
#include "robots/netmailscan.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Addr;

constexpr std::uint16_t kTruncateKillFile = 0x1000;
// The bits that make a mailer act on files: none may survive a toss.
constexpr std::uint16_t kFileBits = kMsgAttrLocal | kMsgAttrFileAttached | kMsgAttrKillSent | kTruncateKillFile;

// Every regular file below root with its contents.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = testing::ReadText(e.path().string());
  return files;
}

bool IsFlowFile(const fs::path& p) {
  const std::string ext = UpStr(p.extension().string());
  for (const char* e : {".FLO", ".CLO", ".DLO", ".HLO", ".ILO"})
    if (ext == e) return true;
  return false;
}

// The pieces of text between any of the separators.
std::vector<std::string> Pieces(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::uint16_t StoredAttribute(const std::string& path) {
  const std::string b = testing::ReadText(path);
  if (b.size() < 190) return 0xFFFF;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[186]) | (static_cast<unsigned char>(b[187]) << 8));
}

class NetmailHostileRound : public testing::AreaMgrFixture {
 protected:
  void SetUp() override {
    AreaMgrFixture::SetUp();
    if (!testing::Installed("crashwrite")) GTEST_SKIP() << "crashwrite is not installed (Debian package crashmail)";
    for (const char* sub : {"net", "in", "in2", "out", "hold", "bso", "canary/cwd/sub"})
      fs::create_directories(dir.file(sub));
    cfg().NetmailOutPath = dir.dir() + "net/";
    cfg().NetmailPath = dir.dir() + "net/";
    cfg().InboundPath = dir.dir() + "in/";
    cfg().SecondInboundPath = dir.dir() + "in2/";
    cfg().OutboundPath = dir.dir() + "out/";
    cfg().MailerMode = BinkleyMode;
    cfg().MailerOutboundPath = dir.dir() + "bso/";
    cfg().PackLocalNetmail = true;
    cfg().MailTransport.EmailAddress = "fido@example.org";
    cfg().PointNet = 5;
    cfg().AttachMaxAge = 1;
    cfg().ReportMissingAttaches = true;
    CmdMgr = CmdFile = CmdFileFind = true;
    FileFindPacketScan = true;
    SetMessageWriter(wsNetmail, &WriteNetmailMsg);
    SetMessageWriter(wsTransport, &testing::RecordingWriter);
    SetMessageWriter(wsMsgArea, &testing::RecordingWriter);
    // The canary tree: what the hostile subjects name, seen from canary/cwd.
    for (const char* name : {"canary/x", "canary/secret.txt", "canary/cwd/-rf", "canary/cwd/C:\\FILES\\A.ZIP",
                             "canary/cwd/A.ZIP", "canary/cwd/A\x1B[2JB", "canary/cwd/sub/passwd"})
      testing::WriteAll(dir.file(name), std::string("canary ") + name);
    testing::WriteAll(dir.file("in/A.ZIP"), "inbound file");
  }
};

TEST_F(NetmailHostileRound, NothingOutsideTheInboundIsTouched) {
  const std::vector<std::string> subjects = {"/etc/passwd", "../x", "C:\\FILES\\A.ZIP", "-rf", "A\x1B[2JB",
                                             dir.dir() + "canary/secret.txt", "../x -rf sub/passwd"};
  NodeMGRrec held = Node(Addr(2, 280, 7), "Held");
  held.HoldDir = dir.dir() + "hold/";
  held.CopyOtherFiles = true;
  NodeMGRrec inet = Node(Addr(2, 280, 8), "Inet Sysop");
  inet.EmailAddress = "node@example.net";
  inet.InetSend = 4;
  Nodes({held, inet, Node(Addr(2, 280, 3), "Plain"), Node(Addr(2, 280, 5), "Remote")});
  // Held (moved), internet (emptied), a plain node (Binkley outbound) and our
  // FileFind point (a packet scan).
  struct Dest {
    netaddress to;
    const char* toName;
    const char* flags;
  } dests[] = {{Addr(2, 280, 7), "Some One", "KFS"},
               {Addr(2, 280, 8), "Some One", "TFS"},
               {Addr(2, 280, 3), "Some One", ""},
               {Addr(2, 280, 1, 5), "FileFind", ""}};

  // Tossed by ours: crashwrite packets with the file bits patched in.
  int n = 0;
  for (const std::string& subject : subjects) {
    for (const Dest& d : dests) {
      const std::string body = dir.file("body.txt");
      testing::WriteAll(body, std::string(*d.flags ? std::string("\x01" "FLAGS ") + d.flags + "\n" : "") +
                                  "Please send it\n");
      const std::string from = subject.find('\x1B') != std::string::npos ? "Evil\x1B[2J Sysop" : "Remote Sysop";
      const std::string pkt = testing::CrashwritePacket(
          dir.file("cw/p" + std::to_string(++n)),
          {"FROMNAME", from, "FROMADDR", "2:280/5", "TONAME", d.toName, "TOADDR", AddrToStr(d.to), "SUBJECT",
           subject, "TEXT", body, "FILEATTACH"});
      ASSERT_FALSE(pkt.empty()) << subject;
      testing::PatchFirstAttribute(pkt, kMsgAttrPrivate | kMsgAttrHold | kFileBits);
      EXPECT_EQ(testing::TossPacketFile(pkt, Addr(2, 280, 5)), std::vector<int>{kTossStored}) << subject;
    }
  }
  std::size_t tossed = 0;
  for (const auto& e : fs::directory_iterator(dir.file("net"))) {
    ++tossed;
    const std::uint16_t attr = StoredAttribute(e.path().string());
    EXPECT_EQ(attr & kFileBits, 0) << e.path() << " " << std::hex << attr;
    EXPECT_NE(attr & kMsgAttrHold, 0) << e.path();
  }
  EXPECT_EQ(tossed, subjects.size() * std::size(dests));

  // Stored by another system: file-attach, Kill/sent and Truncate kept, Local clear.
  for (const std::string& subject : subjects) {
    for (const Dest& d : dests) {
      TMsgMessage m;
      m.From = "Remote Sysop";
      m.To = d.toName;
      m.Subject = subject.substr(0, 71);
      m.Date = "01 Jan 20  00:00:00";
      m.OrigZone = m.DestZone = 2;
      m.OrigNet = 280;
      m.OrigNode = 5;
      m.DestNet = d.to.net;
      m.DestNode = d.to.node;
      m.DestPoint = d.to.point;
      m.Attribute = kMsgAttrPrivate | kMsgAttrFileAttached | kMsgAttrKillSent | kTruncateKillFile;
      m.Text = "\x01INTL 2:" + std::to_string(d.to.net.get()) + "/" + std::to_string(d.to.node.get()) +
               " 2:280/5\r" + (d.to.point ? "\x01TOPT " + std::to_string(d.to.point.get()) + "\r" : "") +
               (*d.flags ? std::string("\x01" "FLAGS ") + d.flags + "\r" : "") + "\x01MSGID: 2:280/5 " +
               std::to_string(1000 + n) + "\rPlease send it\r";
      auto f = TMsgFile::CreateNew(dir.file("net/" + std::to_string(100 + ++n) + ".MSG"));
      f->WriteMessage(m);
      f->Destroy();
    }
  }

  const auto canary = Snapshot(dir.file("canary"));
  const std::string passwd = testing::ReadText("/etc/passwd");
  // The child, an ordinary user, may write everything of the test.
  for (const auto& e : fs::recursive_directory_iterator(dir.dir())) ::chmod(e.path().c_str(), 0777);
  ::chmod(dir.dir().c_str(), 0777);
  std::string why;
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        if (::chdir(dir.file("canary/cwd").c_str()) != 0) return 10;
        try {
          ::testing::internal::CaptureStdout();
          ScanNetmail();
          (void)::testing::internal::GetCapturedStdout();
        } catch (const std::exception&) {
          return 11;
        }
        std::string log, posted;
        for (const auto& l : testing::LogLines()) log += l + "\n";
        for (const auto& m : testing::Posted().msgs)
          posted += std::string(m.flavours.has(Attach) ? "A " : "- ") + m.subject + "\n";
        testing::WriteAll(dir.file("log.txt"), log);
        testing::WriteAll(dir.file("posted.txt"), posted);
        return 0;
      },
      why);
  ASSERT_EQ(rc, 0) << why;
  const std::string log = testing::ReadText(dir.file("log.txt"));

  EXPECT_EQ(Snapshot(dir.file("canary")), canary) << log;
  EXPECT_EQ(testing::ReadText("/etc/passwd"), passwd);
  EXPECT_EQ(log.find('\x1B'), std::string::npos) << "remote text reached the console unfiltered";
  // The round did reach the routes that act on attached files.
  EXPECT_NE(log.find("Moving netmail to holding directory for 2:280/7"), std::string::npos) << log;
  EXPECT_NE(log.find("Re-routing netmail via internet for 2:280/8"), std::string::npos) << log;
  EXPECT_NE(log.find("Dropped attached file"), std::string::npos) << log;

  const std::string in = dir.dir() + "in/", in2 = dir.dir() + "in2/";
  auto inInbound = [&](const std::string& path) {
    return (path.starts_with(in) || path.starts_with(in2)) && path.find("..") == std::string::npos;
  };
  // No flow line names a file outside the inbound.
  for (const auto& e : fs::recursive_directory_iterator(dir.dir())) {
    if (!e.is_regular_file() || !IsFlowFile(e.path())) continue;
    for (std::string line : Pieces(testing::ReadText(e.path().string()), "\r\n")) {
      while (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~' || line[0] == '-')) line.erase(0, 1);
      if (!line.empty()) {
        EXPECT_TRUE(inInbound(line)) << e.path() << ": " << line;
      }
    }
  }
  // No mail carries a file from outside the inbound: the packets made for the
  // held node and the transport's posts.
  std::vector<fs::path> packets;
  for (const char* folder : {"out", "hold", "bso"})
    for (const auto& e : fs::recursive_directory_iterator(dir.file(folder))) {
      const std::string ext = UpStr(e.path().extension().string());
      if (e.is_regular_file() && (ext == ".QQQ" || ext == ".PKT")) packets.push_back(e.path());
    }
  EXPECT_FALSE(packets.empty());
  for (const fs::path& p : packets) {
    auto pkt = TPktFile::OpenReadOnly(p.string());
    pkt->Stream().Seek(58);
    TPktMessage pm;
    while (pkt->ReadMessage(pm)) {
      if ((pm.Attribute & kMsgAttrFileAttached) == 0) continue;
      for (const std::string& word : Pieces(pm.Subject, " ")) EXPECT_TRUE(inInbound(word)) << p << ": " << word;
    }
  }
  for (const std::string& line : Pieces(testing::ReadText(dir.file("posted.txt")), "\n")) {
    if (!line.starts_with("A ")) continue;
    for (const std::string& word : Pieces(line.substr(2), " ")) EXPECT_TRUE(inInbound(word)) << word;
  }
}

}  // namespace
}  // namespace tvx
