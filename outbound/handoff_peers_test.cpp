// binkd as the real peer: system A (2:5020/1, this system) queues files through the
// hand-off writers in its mailer outbound, A's binkd polls B (2:5020/1042 with the
// point .7 and 3:100/10) on the loopback interface, and B's inbound is looked at.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/peer_support.h"
#include "outbound/flowfile.h"
#include "outbound/outbound_test_support.h"
#include "outbound/queuefile.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class BinkdPeer : public OutboundTest {
 protected:
  void SetUp() override {
    if (!HaveProgram(kBinkdPath)) GTEST_SKIP() << "binkd is not installed (" << kBinkdPath << ")";
    OutboundTest::SetUp();
    a = dir.dir() + "a/";
    b = dir.dir() + "b/";
    for (const auto& d : {a + "out", a + "inb", a + "files", a + "tic", a + "boxes", b + "out", b + "inb"})
      fs::create_directories(d);
    cfg_->MailerOutboundPath = a + "out/";
    portA = FreePort();
    portB = FreePort();
    const std::string common = "loglevel 6\nsysname \"S\"\nsysop \"Op\"\nlocation \"Here\"\nnodeinfo 115200,TCP,BINKP\n";
    WriteAll(a + "binkd.cfg", "log " + a + "binkd.log\n" + common + "domain fidonet " + a + "out 2\n" +
                                  "address 2:5020/1@fidonet\niport " + std::to_string(portA) + "\ninbound " + a +
                                  "inb\ninbound-nonsecure " + a + "inb\npid-file " + a + "binkd.pid\nfilebox " + a +
                                  "boxes\n" + "node 2:5020/1042@fidonet 127.0.0.1:" + std::to_string(portB) +
                                  " Secret\nnode 2:5020/1042.7@fidonet - Secret\nnode 3:100/10@fidonet - Secret\n");
    WriteAll(b + "binkd.cfg", "log " + b + "binkd.log\n" + common + "domain fidonet " + b + "out 2\n" +
                                  "address 2:5020/1042@fidonet 2:5020/1042.7@fidonet 3:100/10@fidonet\niport " +
                                  std::to_string(portB) + "\ninbound " + b + "inb\ninbound-nonsecure " + b +
                                  "inb\npid-file " + b + "binkd.pid\nnode 2:5020/1@fidonet 127.0.0.1:" +
                                  std::to_string(portA) + " Secret\n");
    server = StartBinkd({"-s", b + "binkd.cfg"}, b + "console.log");
    ASSERT_TRUE(WaitPortOpen(portB, 5)) << ReadText(b + "console.log");
  }
  void TearDown() override {
    StopProcess(server);
    StopProcess(serverA);
    if (!a.empty()) OutboundTest::TearDown();
  }
  // A polls B once and waits for the session to end.
  void Poll() {
    const pid_t client = StartBinkd({"-p", "-P", "2:5020/1042@fidonet", a + "binkd.cfg"}, a + "console.log");
    ASSERT_TRUE(WaitEnd(client, 60)) << ReadText(a + "binkd.log");
  }
  std::string File(const std::string& name, const std::string& content) {
    WriteAll(a + name, content);
    return a + name;
  }
  std::set<std::string> Inbound() {
    std::set<std::string> got;
    for (const auto& e : fs::directory_iterator(b + "inb"))
      if (e.is_regular_file()) got.insert(e.path().filename().string());
    return got;
  }

  std::string a, b;
  int portA = 0, portB = 0;
  pid_t server = -1, serverA = -1;
};

TEST_F(BinkdPeer, SendsWhatTheWritersQueued) {
  const std::string plain = File("files/Plain.Zip", "plain bytes");
  const std::string tic = File("tic/X0000001.TIC", "Area TEST\r\nFile Plain.Zip\r\n");
  const std::string trunc = File("files/trunc.zip", "truncated after sending");
  const std::string point = File("files/point.zip", "for the point");
  const std::string zone3 = File("files/zone3.zip", "for zone 3");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), plain, Flavours({Normal, Standard})));
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), tic, Flavours({Normal, Zapp})));
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), trunc, Flavours({Crash, Truncate})));
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042, 7), point, Flavours({Crash})));
  ASSERT_TRUE(AddToFlowFile(Addr(3, 100, 10), zone3, Flavours({Normal})));
  ASSERT_TRUE(fs::exists(a + "out/139c0412.pnt/00000007.clo"));
  ASSERT_TRUE(fs::exists(a + "out.003/0064000a.flo"));

  Poll();
  EXPECT_EQ(Inbound(), (std::set<std::string>{"Plain.Zip", "X0000001.TIC", "trunc.zip", "point.zip", "zone3.zip"}))
      << ReadText(a + "binkd.log");
  EXPECT_EQ(ReadText(b + "inb/Plain.Zip"), "plain bytes");
  EXPECT_EQ(ReadText(b + "inb/X0000001.TIC"), "Area TEST\r\nFile Plain.Zip\r\n");
  EXPECT_EQ(ReadText(b + "inb/trunc.zip"), "truncated after sending");
  EXPECT_EQ(ReadText(b + "inb/point.zip"), "for the point");
  EXPECT_EQ(ReadText(b + "inb/zone3.zip"), "for zone 3");
  EXPECT_TRUE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(tic));
  ASSERT_TRUE(fs::exists(trunc));
  EXPECT_EQ(fs::file_size(trunc), 0u);
  for (const char* flow : {"out/139c0412.flo", "out/139c0412.clo", "out/139c0412.pnt/00000007.clo",
                           "out.003/0064000a.flo"})
    EXPECT_FALSE(fs::exists(a + flow)) << flow << ": " << ReadText(a + flow);
}

TEST_F(BinkdPeer, OurBusyFlagHoldsBinkdBack) {
  // A answers as well; B calls A and finds its files waiting behind our flag.
  serverA = StartBinkd({"-s", a + "binkd.cfg"}, a + "console.log");
  ASSERT_TRUE(WaitPortOpen(portA, 5)) << ReadText(a + "console.log");
  const auto pollA = [this] {
    const pid_t client = StartBinkd({"-p", "-P", "2:5020/1@fidonet", b + "binkd.cfg"}, b + "console.log");
    ASSERT_TRUE(WaitEnd(client, 60)) << ReadText(b + "binkd.log");
  };
  const std::string file = File("files/later.zip", "sent once the flag is gone");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), file, Flavours({Normal})));
  NodeOutbound where;
  ASSERT_TRUE(LocateNodeOutbound(Addr(2, 5020, 1042), where));
  {
    BusyFlag flag;
    ASSERT_EQ(flag.Take(where.dir, where.base), BusyFlag::Result::Taken);
    pollA();
    EXPECT_TRUE(Inbound().empty());
    EXPECT_NE(ReadText(a + "binkd.log").find("busy"), std::string::npos) << ReadText(a + "binkd.log");
    EXPECT_TRUE(fs::exists(a + "out/139c0412.flo"));
  }
  pollA();
  EXPECT_EQ(Inbound(), std::set<std::string>{"later.zip"}) << ReadText(a + "binkd.log");
  EXPECT_FALSE(fs::exists(a + "out/139c0412.flo"));
}

TEST_F(BinkdPeer, FileboxIsSentAndEmptied) {
  const std::string file = File("files/boxed.zip", "from the box");
  ASSERT_TRUE(AddToFilebox(Addr(2, 5020, 1042), false, a + "boxes/", file, false));
  ASSERT_TRUE(fs::exists(a + "boxes/024SS10I.00/boxed.zip"));
  Poll();
  EXPECT_EQ(Inbound(), std::set<std::string>{"boxed.zip"}) << ReadText(a + "binkd.log");
  EXPECT_EQ(ReadText(b + "inb/boxed.zip"), "from the box");
  EXPECT_FALSE(fs::exists(a + "boxes/024SS10I.00/boxed.zip"));
  EXPECT_EQ(ReadText(file), "from the box");  // the area's file stays where it is
}

}  // namespace
}  // namespace tvx
