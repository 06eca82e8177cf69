// binkd as the real peer of the packer: system A (2:280/1, this system) packs a queue
// packet into a zip bundle and lists it in its flow file; A's binkd polls B
// (2:280/5) on the loopback interface; the bundle arrives in B's inbound byte for
// byte and our tosser, set up as B, tosses it there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/testing/peer_support.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "msgbase/crashmail_testing.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Header2Plus;
using testing::kEndMarker;
using testing::PackedMessage;

const netaddress kUs{2, 280, 1, 0};
const netaddress kB{2, 280, 5, 0};

// Directory a/ belongs to the packer and its binkd, b/ to the peer. The peer's binkd runs as a
// server from SetUp to TearDown, while the calling side is started afresh by Poll.
class PackerBinkdTest : public testing::RobotFixture {
 protected:
  void SetUp() override {
    // The check comes before the base SetUp, so a skipped test has no directories yet. GoogleTest
    // still calls TearDown then, which is why TearDown looks at `a` before it undoes the base
    // setup.
    if (!testing::HaveProgram(testing::kBinkdPath) || !testing::Installed("zip") || !testing::Installed("unzip"))
      GTEST_SKIP() << "binkd, zip or unzip is not installed";
    RobotFixture::SetUp();
    a = dir.dir() + "a/";
    b = dir.dir() + "b/";
    for (const auto& d : {a + "out", a + "inb", b + "out", b + "inb"}) fs::create_directories(d);
    Cfg->MailerOutboundPath = a + "out/";
    Cfg->MailerMode = BinkleyMode;
    testing::UseZipArchivers(*Cfg);
    WriteNodes({testing::NodeRec(2, 280, 5)});
    // Picked before the configurations are written because both name it: A's node line as the port
    // to call, B's iport as the one to listen on.
    portB = testing::FreePort();
    const std::string common = "loglevel 6\nsysname \"S\"\nsysop \"Op\"\nlocation \"Here\"\nnodeinfo 115200,TCP,BINKP\n";
    testing::WriteAll(a + "binkd.cfg", "log " + a + "binkd.log\n" + common + "domain fidonet " + a + "out 2\n" +
                                           "address 2:280/1@fidonet\niport " + std::to_string(testing::FreePort()) +
                                           "\ninbound " + a + "inb\ninbound-nonsecure " + a + "inb\npid-file " + a +
                                           "binkd.pid\nnode 2:280/5@fidonet 127.0.0.1:" + std::to_string(portB) +
                                           " Secret\n");
    // The node line has "-" in place of a host, so B has nowhere to call and just answers. The
    // session password must equal the one in A's node line.
    testing::WriteAll(b + "binkd.cfg", "log " + b + "binkd.log\n" + common + "domain fidonet " + b + "out 2\n" +
                                           "address 2:280/5@fidonet\niport " + std::to_string(portB) + "\ninbound " +
                                           b + "inb\ninbound-nonsecure " + b + "inb\npid-file " + b +
                                           "binkd.pid\nnode 2:280/1@fidonet - Secret\n");
    server = testing::StartBinkd({"-s", b + "binkd.cfg"}, b + "console.log");
    ASSERT_TRUE(testing::WaitPortOpen(portB, 5)) << testing::ReadText(b + "console.log");
  }
  void TearDown() override {
    testing::StopProcess(server);
    if (!a.empty()) RobotFixture::TearDown();
  }
  void Poll() {
    // With -p the client quits once its queue is done, so its end also marks the end of the
    // session. A failed ASSERT here leaves only Poll; the test body goes on.
    const pid_t client = testing::StartBinkd({"-p", "-P", "2:280/5@fidonet", a + "binkd.cfg"}, a + "console.log");
    ASSERT_TRUE(testing::WaitEnd(client, 60)) << testing::ReadText(a + "binkd.log");
  }
  void Queue(const std::string& text) {
    testing::WriteAll(dir.file("out/" + NodeFileStem(kB) + ".QQQ"),
                      Header2Plus(kUs, kB) + PackedMessage(kUs, kB, text) + kEndMarker);
  }
  std::string a, b;
  int portB = 0;
  pid_t server = -1;
};

TEST_F(PackerBinkdTest, BundleTravelsAndTheNextOneStartsAfresh) {
  Queue("First\r");
  PackOutboundMail();
  std::string bundle;
  for (const auto& e : fs::directory_iterator(dir.file("out"))) bundle = e.path().filename().string();
  ASSERT_EQ(bundle.back(), '0') << LogText();
  // Read before the poll, because binkd truncates the source once it is sent and nothing would be
  // left to compare.
  const std::string sent = testing::ReadText(dir.file("out/" + bundle));
  // The flow file's name is net and node in hex: 280 is 0118 and 5 is 0005.
  ASSERT_NE(testing::ReadText(a + "out/01180005.flo").find("#" + dir.file("out/" + bundle)), std::string::npos);
  Poll();
  EXPECT_EQ(testing::ReadText(b + "inb/" + bundle), sent) << testing::ReadText(a + "binkd.log");
  // binkd truncated it ("#"): the next packet of the day starts bundle "1".
  EXPECT_EQ(fs::file_size(dir.file("out/" + bundle)), 0u);
  Queue("Second\r");
  PackOutboundMail();
  const std::string next = bundle.substr(0, bundle.size() - 1) + "1";
  EXPECT_TRUE(fs::exists(dir.file("out/" + next))) << LogText();
  EXPECT_NE(testing::ReadText(a + "out/01180005.flo").find(next), std::string::npos);

  // Our tosser as system B tosses what arrived.
  Cfg->Akas[0] = kB;
  Cfg->InboundPath = b + "inb/";
  Cfg->SecondInboundPath = "";
  // As B, the tosser must know A as its node, so the file that listed 2:280/5 is replaced.
  RewriteNodes({testing::NodeRec(2, 280, 1)});
  std::vector<std::string> texts;
  // Takes the place of the real toss: it keeps each text, reports it as stored netmail, and
  // returns kTossEnd when no further message can be read.
  TosserState.TossMessage = [&](TPktFile& pkt, const netaddress&, std::string& tag, PacketRecord&, MessageText&,
                                MessageText&, SeenBySet&, bool) {
    TPktMessage m;
    if (!pkt.ReadMessage(m)) return kTossEnd;
    texts.push_back(m.Text);
    tag = "NETMAIL";
    return kTossStored;
  };
  ProcessInboundMail();
  // The second bundle was never polled for, so B sees the first text alone.
  EXPECT_EQ(texts, std::vector<std::string>{"First\r"}) << LogText();
  EXPECT_TRUE(fs::is_empty(b + "inb")) << LogText();
}

}  // namespace
}  // namespace tvx
