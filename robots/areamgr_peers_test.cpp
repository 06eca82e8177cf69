// crashmail as the real peer of the area-manager robot: crashwrite writes a request
// to our robot, crashmail tosses it into our netmail folder, the robot answers, and
// crashmail exports the answer; our uplink request reaches a second crashmail set up
// as the uplink, whose AreaFix links us to the area asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "msgbase/crashmail_testing.h"
#include "msgbase/msg_pkt.h"
#include "robots/areamgr_testing.h"
#include "robots/areamgrprocess.h"
#include "robots/uplinkrequests.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::ReadText;
using testing::RunQuiet;
using testing::WriteAll;
namespace fs = std::filesystem;

// Two crashmail setups share the scratch directory: a_ is our own system 2:280/1, b_ the uplink
// 2:280/100. Each has its own settings and folders, and the cases move mail between them by
// running the programs.
class AreaMgrPeers : public testing::AreaMgrFixture {
 protected:
  void SetUp() override {
    // The base goes first because it installs the recording netmail writer, which this SetUp then
    // replaces with the real one.
    AreaMgrFixture::SetUp();
    if (!testing::Installed("crashmail") || !testing::Installed("crashwrite"))
      GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    a_ = dir.dir() + "a/";
    b_ = dir.dir() + "b/";
    // Our side knows the requesting node 2:280/5 and the uplink 2:280/100, with a route for each,
    // so both the robot's answer and its uplink request can be exported.
    testing::WriteCrashmailSettings(
        a_ + "prefs", a_,
        "AKA 2:280/1.0\nNODE 2:280/5.0 \"\" \"\" PACKNETMAIL\nNODE 2:280/100.0 \"\" \"\" PACKNETMAIL\n"
        "ROUTE \"2:280/5.*\" \"2:280/5.0\" 2:280/1.0\nROUTE \"2:280/100.*\" \"2:280/100.0\" 2:280/1.0\n"
        "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + a_ + "netmail\"\nAREA \"BAD\" 2:280/1.0 MSG \"" + a_ + "bad\"\n");
    // The AreaFix name and the password AFPASS must agree with the uplink record the second case
    // fills in. CONF.ONE lies in group A, the group AREAFIXINFO names for our node.
    testing::WriteCrashmailSettings(
        b_ + "prefs", b_,
        "AKA 2:280/100.0\nNODE 2:280/1.0 \"\" \"\" PACKNETMAIL\nAREAFIXINFO \"AFPASS\" \"A\" \"\" \"\"\n"
        "AREAFIXNAME \"AreaFix\"\nROUTE \"2:280/1.*\" \"2:280/1.0\" 2:280/100.0\n"
        "NETMAIL \"NETMAIL\" 2:280/100.0 MSG \"" + b_ + "netmail\"\nAREA \"BAD\" 2:280/100.0 MSG \"" + b_ +
            "bad\"\nAREA \"CONF.ONE\" 2:280/100.0 MSG \"" + b_ + "echo\"\nGROUP A\n");
    // Crashmail's folder: messages spelt ".msg", message 1 its high-water mark.
    WriteAll(a_ + "netmail/1.msg", std::vector<std::uint8_t>(190, 0));
    // The answers must be real message files here, since crashmail has to read them; incoming and
    // outgoing netmail share its one folder.
    SetMessageWriter(wsNetmail, &WriteNetmailMsg);
    cfg().NetmailPath = a_ + "netmail/";
    cfg().NetmailOutPath = a_ + "netmail/";
  }
  // The texts of the messages in the packets crashmail exported.
  std::string Exported() {
    // Each message becomes "to|subject|text". Directory order is not defined, so the cases search
    // this text for parts instead of comparing it whole.
    std::string all;
    for (const auto& e : fs::directory_iterator(a_ + "out")) {
      if (e.path().extension() != ".pkt") continue;
      // A packet that cannot be opened adds nothing, as the read loop tests the pointer first.
      auto pkt = TPktFile::OpenReadOnly(e.path().string());
      TPktMessage m;
      while (pkt && pkt->ReadMessage(m)) all += m.ToName + "|" + m.Subject + "|" + m.Text + "\n";
    }
    return all;
  }
  std::string a_, b_;
};

TEST_F(AreaMgrPeers, RequestTossedByCrashmailIsAnsweredAndExported) {
  NodeMGRrec n = Node(Addr(2, 280, 5), "Far Sysop");
  n.Groups.include('A');
  Nodes({n});
  FileMGRrec files = testing::FAreaRec("FILES");
  files.Description = "All the files";
  FAreas({files});
  // The line after "---" must not be carried out: "IGNORED" may not turn up in the answer.
  WriteAll(a_ + "body.txt", std::string("+FILES\n%PKTPASSWORD pkt1\n---\n+IGNORED\n"));
  // The subject gives the password as "secret" while the node record holds "SECRET", so the
  // request is only granted when case is disregarded.
  ASSERT_EQ(RunQuiet("crashwrite DIR " + a_ + "toss FROMNAME \"Far Sysop\" FROMADDR 2:280/5 TONAME \"TORVEX\" "
                     "TOADDR 2:280/1 SUBJECT \"secret\" TEXT " + a_ + "body.txt"),
            0);
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a_ + "prefs TOSSDIR " + a_ + "toss NOSECURITY"), 0);
  // Crashmail picks the number of the tossed message, so the request is found as the file that is
  // not the high-water mark 1.msg.
  std::string request;
  for (const auto& e : fs::directory_iterator(a_ + "netmail"))
    if (e.path().filename() != "1.msg") request = e.path().string();
  ASSERT_FALSE(request.empty()) << ReadText(a_ + "crashmail.log");

  RunAreaMgrRequest({request, 1}, true, false);
  EXPECT_FALSE(fs::exists(request)) << "answered and erased";
  // The node is looked up again so that the checks read the requester's record, whichever one the
  // robot left current.
  FindNode(Addr(2, 280, 5));
  // The request said "pkt1"; the password is stored in capitals.
  EXPECT_EQ(NodeCache.CurNode.PktPassword.str(), "PKT1");
  ASSERT_TRUE(FindFAreaByTag("FILES"));
  EXPECT_EQ(CurFArea.Links.Entries[0].Address.node, 5);

  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a_ + "prefs SCAN"), 0);
  const std::string out = Exported();
  EXPECT_NE(out.find("Far Sysop|TORVEX receipt|"), std::string::npos) << out;
  EXPECT_NE(out.find("PKT password successfully changed.\r"), std::string::npos) << out;
  EXPECT_NE(out.find("Added  : FILES, All the files\r\r1 fileecho(s) added\r0 fileecho(s) removed\r"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("IGNORED"), std::string::npos);
  EXPECT_NE(out.find("\x01REPLY: 2:280/5"), std::string::npos) << "the request's MSGID answered";
}

TEST_F(AreaMgrPeers, UplinkRequestLinksUsAtCrashmailsAreaFix) {
  Nodes({Node(Addr(2, 280, 5), "Far Sysop")});
  UplinkRec& up = cfg().Uplinks[0];
  up.Address = Addr(2, 280, 100);
  up.RobotName = "AreaFix";
  up.Password = "AFPASS";
  up.Options = kUplinkConferences | kUplinkPlusPrefix;
  AreaMgrRequest request;
  // Conferences are asked for, not file echoes, which agrees with kUplinkConferences in the
  // uplink's options.
  request.FileRobot = false;
  FindNode(Addr(2, 280, 5));
  // Uplinks are numbered from 1, so 1 stands for Uplinks[0]; a result of 0 means the request was
  // queued.
  ASSERT_EQ(QueueUplinkRequest(request, "CONF.ONE", "", 1), 0);
  // Queueing only collects the request; it must be sent before the SCAN below can export it.
  SendUplinkRequests(request);
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + a_ + "prefs SCAN"), 0);
  int packets = 0;
  for (const auto& e : fs::directory_iterator(a_ + "out"))
    if (e.path().extension() == ".pkt") {
      // Copying the packet from our out folder to the uplink's toss folder takes the place of the
      // mail transfer.
      fs::copy_file(e.path(), b_ + "toss/" + e.path().filename().string());
      ++packets;
    }
  ASSERT_EQ(packets, 1) << ReadText(a_ + "crashmail.log");
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + b_ + "prefs TOSSDIR " + b_ + "toss NOSECURITY"), 0);
  const std::string log = ReadText(b_ + "crashmail.log");
  EXPECT_NE(log.find("AreaFix: Attached to CONF.ONE"), std::string::npos) << log;
  const std::string prefs = ReadText(b_ + "prefs");
  // The EXPORT line directly after the AREA line shows that the link was written into the uplink's
  // settings, not just logged.
  EXPECT_NE(prefs.find("AREA \"CONF.ONE\" 2:280/100.0 MSG \"" + b_ + "echo\"\nEXPORT 2:280/1.0"),
            std::string::npos)
      << prefs;
}

}  // namespace
}  // namespace tvx
