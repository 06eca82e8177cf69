// tvtic end to end: prepared setup directories, a TIC in the inbound; and two
// systems joined by binkd, a file hatched on one installed on the other.
#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "common/dosattr.h"
#include "common/process.h"
#include "common/testing/peer_support.h"
#include "common/testing/test_support.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "config/records/config.h"
#include "config/setupfile.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A setup directory for tvtic in d (with "/"): main address `own`, the inbound,
// TIC, bad, queue, netmail and work directories, a Binkley-style mailer outbound
// "mailer/", the nodes, and one area "AREA" in "areas/AREA/" linked to `links`.
void WriteSystem(const std::string& d, netaddress own, std::initializer_list<NodeMGRrec> nodes,
                 std::initializer_list<netaddress> links) {
  // Creating "areas/AREA" makes its parent "areas" as well, so the one list covers the whole tree.
  for (const char* sub : {"in", "tic", "bad", "queue", "out", "mailer", "net", "areas/AREA", "work"})
    fs::create_directories(d + sub);
  TSetupFile f;
  f.SetDefaults();
  TORVEXcfg& c = f.Image;
  c.Akas[0] = own;
  c.LogFile = d + "tvtic.log";
  c.InboundPath = d + "in/";
  c.TicPath = d + "tic/";
  c.BadTicPath = d + "bad/";
  c.QueuePath = d + "queue/";
  c.OutboundPath = d + "out/";
  c.MailerOutboundPath = d + "mailer/";
  c.NetmailPath = d + "net/";
  c.WorkPath = d + "work/";
  c.MailerMode = BinkleyMode;
  // ASSERT_TRUE returns from WriteSystem alone; the calling test runs on, so a failed save shows
  // up again in its later expectations.
  ASSERT_TRUE(f.Save(d + "setup.tvx"));
  ASSERT_TRUE(WriteDataFile<TNodeFile>(d, nodes));
  FileMGRrec a = FAreaRec("AREA");
  a.AreaPath = d + "areas/AREA/";
  // Both rights go to each link, so the same area takes files from a linked node and passes them
  // on to the others: the first test has 2:280/5 as the sender and 2:280/12 as the receiver.
  for (const netaddress& link : links) (void)ExportAdd(a.Links, link, kExportReceive | kExportSend);
  ASSERT_TRUE(WriteDataFile<TFAreasFile>(d, {a}));
}

// `tvtic FILE` on the setup directory d: its exit code.
int RunTvtic(const std::string& d) {
  TorvexEnv env(d);
  ProcessSpec spec;
  spec.program = TVX_TVTIC_PATH;
  spec.args = {"FILE"};
  spec.out.kind = StreamKind::Pipe;
  const ProcessResult r = RunProcess(spec);
  // EXPECT and not ASSERT, because ASSERT_TRUE needs a function returning void and this one
  // returns the exit code.
  EXPECT_TRUE(r.started) << r.reason;
  return r.status();
}

// Gives the TIC names found, each followed by a blank, or "" when there are none. Directory order
// is unspecified, so the callers compare with "" alone. An extension in mixed case such as ".Tic"
// is not counted.
std::string TicsIn(const std::string& dir) {
  std::string names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && (n.substr(n.size() - 4) == ".TIC" || n.substr(n.size() - 4) == ".tic")) names += n + " ";
  }
  return names;
}

TEST(Tvtic, FileCommandInstallsAndForwards) {
  TempDir t;
  const std::string d = t.dir();
  NodeMGRrec from = NodeRec(2, 280, 5), down = NodeRec(2, 280, 12);
  // The TIC below says "secret": its acceptance also shows that the password is compared without
  // regard to case.
  from.FilePassword = "Secret";
  down.TicMode = 1;
  WriteSystem(d, netaddress{2, 280, 1, 0}, {from, down}, {netaddress{2, 280, 5, 0}, netaddress{2, 280, 12, 0}});
  WriteAll(d + "in/FOO.ZIP", "hello");
  // Size and Crc are those of the five bytes "hello" written above; whoever changes that content
  // must change both.
  WriteAll(d + "in/A.TIC", "Area AREA\r\nOrigin 2:280/5\r\nFrom 2:280/5\r\nFile FOO.ZIP\r\nSize 5\r\n"
                           "Crc 3610A686\r\nPw secret\r\n");
  EXPECT_EQ(RunTvtic(d), 8) << ReadText(d + "tvtic.log");
  EXPECT_EQ(ReadText(d + "areas/AREA/FOO.ZIP"), "hello");
  EXPECT_FALSE(fs::exists(d + "in/A.TIC"));
  EXPECT_TRUE(fs::exists(d + "FILEDUPE.TVX"));
  // The flow file is named after the receiving node, net and node as four hexadecimal digits each:
  // 280 is 0118 and 12 is 000c.
  const std::string flow = ReadText(d + "mailer/0118000c.flo");
  // rfind with position 0 tests for a beginning, since the TIC's own name is made up at run time.
  // The area file stands without a prefix and stays after sending; "^" has the mailer delete the
  // TIC.
  EXPECT_EQ(flow.rfind(d + "areas/AREA/FOO.ZIP\n^" + d + "tic/", 0), 0u) << flow;
  // The first run emptied the inbound of its TIC, so this one has to find no work and log that.
  RunTvtic(d);
  EXPECT_NE(ReadText(d + "tvtic.log").find("Nothing to do ("), std::string::npos) << ReadText(d + "tvtic.log");
}

// A (2:280/1) hatches a file into AREA; A's binkd polls B (2:280/2) on the
// loopback interface; tvtic on B installs what arrived. Each node file holds the
// other system with the same TIC password.
TEST(Tvtic, HatchedFileTravelsByBinkdAndIsInstalled) {
  if (!HaveProgram(kBinkdPath)) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  TempDir t;
  const std::string a = t.dir() + "a/", b = t.dir() + "b/";
  const netaddress addrA{2, 280, 1, 0}, addrB{2, 280, 2, 0};
  NodeMGRrec nodeB = NodeRec(2, 280, 2), nodeA = NodeRec(2, 280, 1);
  nodeA.FilePassword = nodeB.FilePassword = "Tick";
  nodeA.TicMode = nodeB.TicMode = 1;
  WriteSystem(a, addrA, {nodeB}, {addrB});
  WriteSystem(b, addrB, {nodeA}, {addrA});
  fs::create_directories(a + "hatch");
  WriteAll(a + "hatch/HATCHED.ZIP", "hatched on A");
  ASSERT_TRUE(SetFileAttr(a + "hatch/HATCHED.ZIP", 0x20));
  HatchMGRrec h = HatchRec("AREA");
  h.HatchFiles = a + "hatch/HATCHED.ZIP";
  h.HatchDesc = "Travelled by binkd";
  h.HatchDays = 0x80;
  ASSERT_TRUE(WriteDataFile<THatchFile>(a, {h}));
  EXPECT_EQ(RunTvtic(a), 7) << ReadText(a + "tvtic.log");  // only hatched
  // Net 280 and node 2 give 01180002. Without this flow file binkd would have nothing to send, so
  // the test ends here.
  ASSERT_TRUE(fs::exists(a + "mailer/01180002.flo")) << ReadText(a + "tvtic.log");

  const int portA = FreePort(), portB = FreePort();
  const std::string common = "loglevel 6\nsysname \"S\"\nsysop \"Op\"\nlocation \"Here\"\nnodeinfo 115200,TCP,BINKP\n";
  // The outbound "mailer" with zone 2 as its default is the directory tvtic wrote the flow file
  // to. Both inbound settings name one directory, so the file lands in the same place whichever
  // kind of session binkd sees. Each side's node line holds the other's port and the same session
  // password.
  WriteAll(a + "binkd.cfg", "log " + a + "binkd.log\n" + common + "domain fidonet " + a +
                                "mailer 2\naddress 2:280/1@fidonet\niport " + std::to_string(portA) + "\ninbound " + a +
                                "in\ninbound-nonsecure " + a + "in\npid-file " + a + "binkd.pid\n" +
                                "node 2:280/2@fidonet 127.0.0.1:" + std::to_string(portB) + " Session\n");
  WriteAll(b + "binkd.cfg", "log " + b + "binkd.log\n" + common + "domain fidonet " + b +
                                "mailer 2\naddress 2:280/2@fidonet\niport " + std::to_string(portB) + "\ninbound " + b +
                                "in\ninbound-nonsecure " + b + "in\npid-file " + b + "binkd.pid\n" +
                                "node 2:280/1@fidonet 127.0.0.1:" + std::to_string(portA) + " Session\n");
  const pid_t server = StartBinkd({"-s", b + "binkd.cfg"}, b + "console.log");
  // The client polls a single time, so the server must be listening before it starts.
  ASSERT_TRUE(WaitPortOpen(portB, 5)) << ReadText(b + "console.log");
  const pid_t client = StartBinkd({"-p", "-P", "2:280/2@fidonet", a + "binkd.cfg"}, a + "console.log");
  const bool ended = WaitEnd(client, 30);
  // Stopped before `ended` is checked: a failing ASSERT returns at once and would leave the server
  // running.
  StopProcess(server);
  ASSERT_TRUE(ended) << ReadText(a + "binkd.log");
  ASSERT_EQ(ReadText(b + "in/HATCHED.ZIP"), "hatched on A") << ReadText(b + "binkd.log");
  ASSERT_NE(TicsIn(b + "in"), "") << ReadText(b + "binkd.log");
  EXPECT_EQ(TicsIn(a + "tic"), "");  // sent and erased by binkd

  EXPECT_EQ(RunTvtic(b), 8) << ReadText(b + "tvtic.log");
  EXPECT_EQ(ReadText(b + "areas/AREA/HATCHED.ZIP"), "hatched on A") << ReadText(b + "tvtic.log");
  // The description was given on A alone, so finding it in B's listing shows that it travelled in
  // the TIC.
  const std::string list = ReadText(b + "areas/AREA/FILES.BBS");
  EXPECT_NE(list.find("HATCHED.ZIP"), std::string::npos) << list;
  EXPECT_NE(list.find("Travelled by binkd"), std::string::npos) << list;
  EXPECT_EQ(TicsIn(b + "in"), "") << ReadText(b + "tvtic.log");
  EXPECT_FALSE(fs::exists(b + "in/HATCHED.ZIP"));
}

}  // namespace
}  // namespace tvx
