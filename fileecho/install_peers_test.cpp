// binkd as the real reader of what installation and forwarding queued: this system
// (2:280/1) installs a received file, forwards it to 2:280/12 through a Binkley
// flow file, and its binkd polls B's binkd on the loopback interface.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/strings.h"
#include "common/testing/peer_support.h"
#include "config/nodecache.h"
#include "fileecho/archive_testing.h"
#include "fileecho/install.h"
#include "fileecho/install_testing.h"
#include "fileecho/outpack.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The two generated configurations mirror each other: each names the other side's port and both
// carry the same session password, so binkd treats the session as one between known nodes. B runs
// as a server for the whole test, while this side exists only as the client that Poll starts.
class InstallBinkd : public InstFixture {
 protected:
  void SetUp() override {
    if (!HaveProgram(kBinkdPath)) GTEST_SKIP() << "binkd is not installed (" << kBinkdPath << ")";
    InstFixture::SetUp();
    // Set straight after the base SetUp, because TearDown takes a non-empty b as the sign that the
    // base fixture was set up and has to be undone.
    b = dir.dir() + "B/";
    fs::create_directories(b + "Inbound");
    fs::create_directories(b + "out");
    fs::create_directories(dir.file("TicOut"));
    Cfg->TicPath = dir.dir() + "TicOut/";
    // Replaces the fixture's "out" directory. The domain line of binkd.cfg below names the same
    // directory, so the flow files that forwarding writes are the ones binkd reads.
    Cfg->MailerOutboundPath = dir.dir() + "Outbound/";
    fs::create_directories(dir.file("Outbound"));
    const int portA = FreePort();
    portB = FreePort();
    const std::string common = "loglevel 6\nsysname \"S\"\nsysop \"Op\"\nlocation \"Here\"\nnodeinfo 115200,TCP,BINKP\n";
    // The 2 after the outbound path is the domain's default zone, so flow files for zone 2 lie
    // directly in that directory, without a zone suffix.
    WriteAll(dir.file("binkd.cfg"), "log " + dir.file("binkd.log") + "\n" + common + "domain fidonet " +
                                        dir.dir() + "Outbound 2\naddress 2:280/1@fidonet\niport " +
                                        std::to_string(portA) + "\ninbound " + dir.dir() + "in\npid-file " +
                                        dir.file("binkd.pid") + "\nnode 2:280/12@fidonet 127.0.0.1:" +
                                        std::to_string(portB) + " Secret\n");
    WriteAll(b + "binkd.cfg", "log " + b + "binkd.log\n" + common + "domain fidonet " + b +
                                  "out 2\naddress 2:280/12@fidonet\niport " + std::to_string(portB) + "\ninbound " +
                                  b + "Inbound\ninbound-nonsecure " + b + "Inbound\npid-file " + b +
                                  "binkd.pid\nnode 2:280/1@fidonet 127.0.0.1:" + std::to_string(portA) + " Secret\n");
    server = StartBinkd({"-s", b + "binkd.cfg"}, b + "console.log");
    // Without this wait a test could poll before B listens, and the session would fail for no
    // reason of the code under test.
    ASSERT_TRUE(WaitPortOpen(portB, 5)) << ReadText(b + "console.log");
  }
  // GoogleTest calls TearDown even when SetUp skipped. In that case b is still empty and the base
  // TearDown must not run, as its SetUp never did.
  void TearDown() override {
    StopProcess(server);
    if (!b.empty()) InstFixture::TearDown();
  }
  // The -p client ends once its poll is done, so its end marks the point from which the files can
  // be compared. A failed ASSERT leaves only this method; the calling test goes on.
  void Poll() {
    const pid_t client = StartBinkd({"-p", "-P", "2:280/12@fidonet", dir.file("binkd.cfg")}, dir.file("console.log"));
    ASSERT_TRUE(WaitEnd(client, 60)) << ReadText(dir.file("binkd.log"));
  }
  // Returned as a set, so directory order does not matter and a comparison also fails on a file
  // that should not have arrived.
  std::set<std::string> Inbound() {
    std::set<std::string> got;
    for (const auto& e : fs::directory_iterator(b + "Inbound"))
      if (e.is_regular_file()) got.insert(e.path().filename().string());
    return got;
  }
  // Installs FILE.ZIP for node 12 of the given packing mode; the TICs written.
  std::vector<std::string> InstallAndForward(std::uint8_t packing) {
    NodeMGRrec n = NodeRec(2, 280, 12);
    n.TicMode = 1;
    n.PackMode = packing;
    n.Archiver = 5;
    WriteNodes({n});
    CurFArea.Links.Entries[0] = ExportEntry{Node(12), 1};
    Located(dir.dir() + "in/", "FILE.ZIP", zip);
    // Has to match the bytes just written by Located, which sets the TIC's name and size but not
    // its CRC.
    CurTic->Crc = HexLong(BlockCRC32(zip.data(), zip.size()));
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // callers notice a failed installation by the number of TICs.
    EXPECT_TRUE(InstallFile(ctx, area, false, true, false, true, -1, false, false, true)) << ctx.ErrorText;
    std::vector<std::string> tics;
    for (const auto& e : fs::directory_iterator(dir.file("TicOut")))
      if (e.path().extension() == ".TIC") tics.push_back(e.path().string());
    return tics;
  }
  // The value of a TIC keyword line.
  static std::string Value(const std::string& tic, const std::string& key) {
    // The line break before the key and the blank after it make only a whole keyword match, so the
    // very first line of a TIC is not found.
    const auto at = tic.find("\r\n" + key + " ");
    if (at == std::string::npos) return {};
    // The 3 stands for CR, LF and the blank. For "File" the value starts 7 characters after the
    // match. On a last line without a line break the second find gives npos, and substr then stops
    // at the end of the text.
    const auto from = at + 3 + key.size();
    return tic.substr(from, tic.find("\r\n", from) - from);
  }

  std::string b;
  int portB = 0;
  pid_t server = -1;
  const std::string zip = [] {
    const auto bytes = MakeZip({{"README.1ST", "read me"}});
    return std::string(bytes.begin(), bytes.end());
  }();
};

TEST_F(InstallBinkd, FileAndTicArriveByteForByte) {
  const auto tics = InstallAndForward(0);
  ASSERT_EQ(tics.size(), 1u);
  // Read before the poll, because sending erases the TIC.
  const std::string written = ReadText(tics[0]);
  Poll();
  const std::string ticName = fs::path(tics[0]).filename();
  EXPECT_EQ(Inbound(), (std::set<std::string>{"FILE.ZIP", ticName})) << ReadText(dir.file("binkd.log"));
  EXPECT_EQ(ReadText(b + "Inbound/FILE.ZIP"), zip);
  const std::string arrived = ReadText(b + "Inbound/" + ticName);
  EXPECT_EQ(arrived, written);
  EXPECT_EQ(Value(arrived, "File"), "FILE.ZIP");
  EXPECT_EQ(Value(arrived, "Size"), std::to_string(zip.size()));
  EXPECT_EQ(UpStr(Value(arrived, "Crc")), HexLong(BlockCRC32(zip.data(), zip.size())));
  EXPECT_FALSE(fs::exists(tics[0]));                // "^": erased after sending
  EXPECT_EQ(ReadText(area + "FILE.ZIP"), zip);      // the area's file stays
  // The name is net and node in hex: 0118 is 280 and 000c is 12. binkd removes a flow file when
  // everything in it was sent.
  EXPECT_FALSE(fs::exists(dir.file("Outbound/0118000c.flo")));
}

TEST_F(InstallBinkd, PackageArrivesAfterPacking) {
  if (!InstFixture::Have("zip") || !InstFixture::Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  const auto tics = InstallAndForward(1);
  ASSERT_EQ(tics.size(), 1u);
  ASSERT_EQ(TicArchiveSlots.Count, 1);
  // ".C00" rests on the slot having number 0, as the first package of this node. PackSlot builds
  // the same name from the key and the number.
  const std::string package = HexLong(TicArchiveSlots.Slots[0].NameKey.get()) + ".C00";
  PackOutboundFiles();
  // Kept for the comparison below, since the package is gone from TicOut after the poll.
  const std::string packed = ReadText(dir.file("TicOut/" + package));
  ASSERT_FALSE(packed.empty()) << LogText();
  Poll();
  EXPECT_EQ(Inbound(), (std::set<std::string>{"FILE.ZIP", package})) << ReadText(dir.file("binkd.log"));
  EXPECT_EQ(ReadText(b + "Inbound/" + package), packed);
  EXPECT_EQ(ReadText(b + "Inbound/FILE.ZIP"), zip);
  // In this mode the TIC travels inside the package while FILE.ZIP goes beside it, so the TIC's
  // name must show up in the listing and not in the inbound.
  const std::string listing = Capture("unzip", {"-l", b + "Inbound/" + package});
  EXPECT_NE(listing.find(fs::path(tics[0]).filename().string()), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(dir.file("TicOut/" + package)));
}

}  // namespace
}  // namespace tvx
