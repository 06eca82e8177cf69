// Our tosser, export and packer against crashmail: an echomail tossed here and
// passed on in a zip bundle is tossed by crashmail into its JAM area and exported
// by it to a further link with the SEEN-BY and PATH FTS-0004 asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/strings.h"
#include "config/areacache.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/jam_test_support.h"
#include "robots/robots_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Header2Plus;
using testing::kEndMarker;
using testing::PackedMessage;

// The expected SEEN-BY and PATH lines are built from these node numbers: 280/1 is ours, 280/2 the
// uplink and 280/5 crashmail. Changing one here means changing those texts too.
const netaddress kUs{2, 280, 1, 0};
const netaddress kUplink{2, 280, 2, 0};
const netaddress kCrashmail{2, 280, 5, 0};

class TossPeersTest : public testing::RobotFixture {};

// A bundle name: eight characters, ".", a day's two letters and one more.
bool IsBundleFileName(const std::string& n) {
  // The length check comes first, so index 8 exists when it is read. With 12 characters and the
  // dot at index 8, "0000FFFC.mo3" gives "MO" and passes, while the packet name "12345678.pkt"
  // gives "PK" and fails.
  if (n.size() != 12 || n[8] != '.') return false;
  const std::string day = UpStr(n.substr(9, 2));
  for (const char* d : {"SU", "MO", "TU", "WE", "TH", "FR", "SA"})
    if (day == d) return true;
  return false;
}

// Mail runs from the uplink through us and crashmail to 2:280/9. Each hop's output is the next
// one's input, so the steps can't be reordered.
TEST_F(TossPeersTest, CrashmailTossesOurZipBundles) {
  if (!testing::Installed("crashmail") || !testing::Installed("zip") || !testing::Installed("unzip"))
    GTEST_SKIP() << "crashmail, zip or unzip is not installed";
  Cfg->MaxExports = 255;
  Cfg->MailerMode = FrontDoorMode;
  MAreaCache.Wait = [] {};
  testing::UseZipArchivers(*Cfg);
  // This hook takes the place of the file-attach netmail: it reports success and names a message
  // file, but writes none.
  PackerState.SendFileNetmail = [](const std::string&, std::uint8_t, bool, const FlavourTypeSet&, std::string& m) {
    m = "1.MSG";
    return true;
  };
  // Both must be known nodes: TossPacket renames a packet from an unknown sender to .ukn, and the
  // test would then find no bundle.
  WriteNodes({testing::NodeRec(2, 280, 2), testing::NodeRec(2, 280, 5)});
  EchoMGRrec a = testing::MAreaRec("TEST");
  a.EchoBaseType = Jam;
  // A pass-through area needs no message base of ours, so no EchoPath is set and the mail can be
  // seen only in what goes to the links.
  a.EchoFlags = kEchoPassThrough;
  a.Links.Entries[0] = {kUplink, kExportSend | kExportReceive};
  a.Links.Entries[1] = {kCrashmail, kExportSend | kExportReceive};
  ASSERT_TRUE((testing::WriteDataFile<TMAreasFile>(dir.dir(), {a})));
  OpenMAreasFile();

  // Two echomails arrive from the uplink.
  std::string bytes = Header2Plus(kUplink, kUs);
  // The first letter of the body picks the rest: "First" gets MSGID serial 1 and subject "one",
  // "Second" gets serial 2 and "two", so the two messages differ in MSGID as well.
  for (const char* body : {"First\r", "Second\r"}) {
    bytes += PackedMessage(kUplink, kUs,
                           std::string("AREA:TEST\r\x01MSGID: 2:280/2 ") + (body[0] == 'F' ? "1" : "2") + "\r" + body +
                               "--- t\r * Origin: o (2:280/2)\rSEEN-BY: 280/2\r\x01PATH: 280/2\r",
                           body[0] == 'F' ? "one" : "two");
  }
  testing::WriteAll(dir.file("in/a.pkt"), bytes + kEndMarker);
  ProcessInboundMail();
  PackOutboundMail();
  std::vector<fs::path> bundles;
  for (const auto& e : fs::directory_iterator(dir.file("out"))) bundles.push_back(e.path());
  // Two messages for one link must share one bundle. A file for the uplink, which sent them, would
  // also raise this count.
  ASSERT_EQ(bundles.size(), 1u) << LogText();

  // crashmail at 2:280/5 with area TEST in JAM, linked to us and to 2:280/9.
  const std::string root = dir.dir() + "cm/";
  fs::create_directories(root + "jam");
  // crashmail makes the base itself (it cannot read an empty header file).
  const std::string base = root + "jam/test";
  // The empty packer in the NODE line of 2:280/9 leaves its mail in plain .pkt files, which the
  // loop at the end can read without unpacking.
  testing::WriteCrashmailSettings(root + "prefs", root,
                                  "AKA 2:280/5.0\nNODE 2:280/1.0 \"\" \"\"\nNODE 2:280/9.0 \"\" \"\"\n"
                                  "PACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n"
                                  "NETMAIL \"NETMAIL\" 2:280/5.0 MSG \"" + root + "netmail\"\n"
                                  "AREA \"BAD\" 2:280/5.0 MSG \"" + root + "bad\"\n"
                                  "AREA \"TEST\" 2:280/5.0 JAM \"" + base + "\"\nEXPORT 2:280/1.0 2:280/9.0\n");
  // The bundle keeps the name our packer gave it, so crashmail has to recognise the name as well
  // as the contents.
  fs::copy_file(bundles[0], root + "in/" + bundles[0].filename().string());
  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + root + "prefs TOSS"), 0);
  const std::string log = testing::ReadText(root + "crashmail.log");
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly()) << log;
  ASSERT_EQ(jam.Count(), 2) << log;
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(0, m));
  EXPECT_EQ(m.Subject, "one");
  EXPECT_NE(m.Text.find("First"), std::string::npos);
  jam.Close();

  // What crashmail passes on to 2:280/9: our SEEN-BY read whole, our PATH entry.
  std::vector<std::string> texts;
  for (const auto& e : fs::recursive_directory_iterator(root + "out")) {
    if (e.path().extension() != ".pkt") continue;
    auto pkt = TPktFile::OpenReadOnly(e.path().string());
    TPktMessage pm;
    // Messages start after the 58-byte packet header, and ReadMessage goes on from the stream's
    // position.
    pkt->Stream().Seek(58);
    while (pkt->ReadMessage(pm)) texts.push_back(pm.Text);
  }
  // Two messages for one link: copies sent back to us would make four.
  ASSERT_EQ(texts.size(), 2u) << log;
  for (const std::string& t : texts) {
    // SEEN-BY is a sorted set: 280/2 came with the mail, we added 1 and 5, and crashmail added 9.
    EXPECT_NE(t.find("SEEN-BY: 280/1 2 5 9"), std::string::npos) << t;
    // PATH keeps the order of travel instead: uplink 2, then us as 1, then crashmail as 5.
    EXPECT_NE(t.find("\x01PATH: 280/2 1 5"), std::string::npos) << t;
  }
}


// The opposite direction: crashwrite makes the message, crashmail tosses and zips it, and our side
// unpacks the bundle and stores the message in a JAM base.
TEST_F(TossPeersTest, WeTossCrashmailsBundles) {
  if (!testing::Installed("crashmail") || !testing::Installed("crashwrite") || !testing::Installed("unzip"))
    GTEST_SKIP() << "crashmail, crashwrite or unzip is not installed";
  Cfg->MaxExports = 255;
  MAreaCache.Wait = [] {};
  testing::UseZipArchivers(*Cfg);
  WriteNodes({testing::NodeRec(2, 280, 5)});
  fs::create_directory(dir.file("jam"));
  const std::string ourBase = testing::MakeEmptyJamBase(dir, "jam/test");
  EchoMGRrec a = testing::MAreaRec("TEST");
  a.EchoBaseType = Jam;
  a.EchoPath = ourBase;
  // The only link is the sender itself, so the test looks at the stored copy and not at any
  // export.
  a.Links.Entries[0] = {kCrashmail, kExportSend | kExportReceive};
  ASSERT_TRUE((testing::WriteDataFile<TMAreasFile>(dir.dir(), {a})));
  OpenMAreasFile();

  // crashmail at 2:280/5 tosses a crashwrite echomail and packs it for us in zip.
  const std::string root = dir.dir() + "cm/";
  testing::WriteCrashmailSettings(root + "prefs", root,
                                  "AKA 2:280/5.0\nPACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n"
                                  "NODE 2:280/1.0 \"ZIP\" \"\"\n"
                                  "NETMAIL \"NETMAIL\" 2:280/5.0 MSG \"" + root + "netmail\"\n"
                                  "AREA \"BAD\" 2:280/5.0 MSG \"" + root + "bad\"\n"
                                  "AREA \"TEST\" 2:280/5.0 MSG \"" + root + "echo\"\nEXPORT 2:280/1.0\n");
  testing::WriteAll(root + "body.txt", std::string("Hello from crashmail\n"));
  ASSERT_EQ(testing::RunQuiet("crashwrite DIR " + root + "toss FROMNAME Far FROMADDR 2:280/5 TONAME All SUBJECT s "
                              "AREA TEST ORIGIN o TEXT " + root + "body.txt"),
            0);
  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + root + "prefs TOSSDIR " + root + "toss NOSECURITY"), 0);
  std::vector<fs::path> bundles;
  // The name filter picks the bundle out of whatever else crashmail leaves in its outbound.
  for (const auto& e : fs::recursive_directory_iterator(root + "out"))
    if (e.is_regular_file() && IsBundleFileName(e.path().filename().string())) bundles.push_back(e.path());
  ASSERT_EQ(bundles.size(), 1u) << testing::ReadText(root + "crashmail.log");
  fs::copy_file(bundles[0], dir.file("in/" + bundles[0].filename().string()));
  ProcessInboundMail();
  // An empty inbound shows that both the bundle and the packet unpacked from it were erased. A
  // refused packet would still be here as .bad, .ukn, .dst or .pwd.
  EXPECT_TRUE(fs::is_empty(dir.file("in"))) << LogText();
  TJamBase jam(ourBase);
  ASSERT_TRUE(jam.OpenReadOnly());
  ASSERT_EQ(jam.Count(), 1) << LogText();
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(0, m));
  EXPECT_EQ(m.Subject, "s");
  EXPECT_EQ(m.From, "Far");
  EXPECT_NE(m.Text.find("Hello from crashmail"), std::string::npos);
  EXPECT_EQ(m.Text.find("SEEN-BY"), std::string::npos);
}

}  // namespace
}  // namespace tvx
