/*
 * Tests the pass that clears the work directories of files the mailer outbound no longer names,
 * and the move of inbound orphans. An outbound test lays out real files in a temporary directory,
 * takes one OutboundPass through collecting, scanning and cleaning, then checks the files left,
 * the log text and the counters. Only the scanning step varies: flow files, the file queue or
 * queue files. The fixture builds a node file of four nodes, swaps the mail transport for a
 * recorder and the clock for a stepped one, and restores the clock source and SetupDir afterwards.
 */
#include "outbound/outboundscan.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/address.h"
#include "common/exitproc.h"
#include "common/platform.h"
#include "config/datafiles_testing.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/prerelease.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/posting.h"
#include "outbound/filequeue.h"
#include "outbound/flowfile.h"
#include "outbound/netmailfile.h"
#include "outbound/outbound_test_support.h"
#include "outbound/queuefile.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The mail transport's stand-in: every call recorded, the answer chosen by the test.
struct MailSeam {
  // The list outlives a single test, so SetUp empties it, and a test that makes several runs
  // empties it again between them.
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }
  // Shared across tests like the call list; SetUp puts it back to true, so a test that chose false
  // does not affect the next one.
  static bool& Answer() {
    static bool answer = true;
    return answer;
  }
  // Records the call before answering, so refused mailings are counted too. With exchange set, a
  // file for 2:5020/3000 is stored as "2:5020/3000 <path> X".
  static bool Send(const NodeMGRrec& node, const std::string& path, bool exchange) {
    Calls().push_back(AddrToStr(node.Address) + " " + path + (exchange ? " X" : ""));
    return Answer();
  }
};

// The pinned clock stepped on by the packet-name wait, so a second packet name
// of the same second is found without waiting.
std::int64_t& ClockStep() {
  static std::int64_t step = 0;
  return step;
}
// Reads the step at each call, so raising ClockStep by 1 moves the time on by one second at once.
ClockReading SteppedClock() { return {PinnedClock().seconds + ClockStep(), 0}; }

// Nodes: 2:5020/1042 plain, 2:5020/2000 held (hex 139c07d0), 2:5020/3000 re-routed
// (139c0bb8, crash and hold re-routed), 2:5020/3001 re-routed but not its hold items.
class MaintenanceTest : public OutboundTest {
 protected:
  // The base class goes first because dir and cfg_ come from it. The node file is filled and
  // closed before OpenNodeFile opens it for the code under test.
  void SetUp() override {
    OutboundTest::SetUp();
    for (const char* d : {"queue", "tic", "outmail", "in", "in2", "rcvd", "hold", "files"})
      fs::create_directories(dir.file(d));
    cfg_->QueuePath = dir.dir() + "queue/";
    cfg_->TicPath = dir.dir() + "tic/";
    cfg_->OutboundPath = dir.dir() + "outmail/";
    cfg_->InboundPath = dir.dir() + "in/";
    cfg_->SecondInboundPath = dir.dir() + "in2/";
    cfg_->RcvdPath = dir.dir() + "rcvd/";
    // SetupDir outlives the fixture, so its old value is kept here for TearDown.
    savedDir_ = SetupDir;
    SetupDir = dir.dir();
    NodeCache.Reset();
    // Waiting in the node cache costs no real time in these tests.
    NodeCache.Wait = [] {};
    RunCounters = RunCountersRec{};
    // The Outbound-mail directory is looked at only with CmdEcho or CmdScan set, so the tests
    // start with CmdScan on.
    CmdScan = true;
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    ASSERT_TRUE(f.Add(NodeRec(2, 5020, 1042)));
    NodeMGRrec held = NodeRec(2, 5020, 2000);
    held.HoldDir = dir.dir() + "hold/";
    // With this set, files listed without a mark are copied to the holding directory as well;
    // c.zip in the held-node test relies on it.
    held.CopyOtherFiles = true;
    ASSERT_TRUE(f.Add(held));
    NodeMGRrec mailed = NodeRec(2, 5020, 3000);
    mailed.EmailAddress = "node@example.org";
    mailed.InetSend = 4;
    mailed.InetReroute = 3;
    mailed.InetGateway = 2;
    ASSERT_TRUE(f.Add(mailed));
    // Copied from node 3000 and changed only in address and InetReroute, so any difference in how
    // the two nodes are treated comes from that setting.
    NodeMGRrec noHold = mailed;
    noHold.Address = netaddress{2, 5020, 3001, 0};
    noHold.InetReroute = 1;
    ASSERT_TRUE(f.Add(noHold));
    f.Close();
    OpenNodeFile();
    MailSeam::Calls().clear();
    MailSeam::Answer() = true;
    OutboundMail.mailFileToNode = &MailSeam::Send;
    ClockStep() = 0;
    oldClock_ = SetClockSource(&SteppedClock);
    MessageState.PktNameWait = [] { ++ClockStep(); };
  }
  // Puts the clock source, the node cache and SetupDir back before the base class is torn down.
  void TearDown() override {
    SetClockSource(oldClock_);
    NodeCache.Reset();
    SetupDir = savedDir_;
    OutboundTest::TearDown();
  }
  std::string F(const std::string& rel) const { return dir.file(rel); }
  // Creates the parent folders too, so a point folder such as out/139c0412.pnt needs no
  // preparation. The default content is one byte because an empty bundle is treated differently
  // from one with content.
  void Put(const std::string& rel, const std::string& content = "x") {
    fs::create_directories(fs::path(F(rel)).parent_path());
    WriteAll(F(rel), content);
  }
  // The whole pass as the netmail scan runs it in the flow-file modes.
  void RunFlowPass() {
    // All three steps share one pass object. The candidates must be collected before the scan
    // meets their names, and cleaning comes last because it erases those that no outbound file has
    // named.
    OutboundPass pass;
    CollectOutboundCandidates(pass);
    ScanFlowFiles(pass);
    CleanOutbound(pass);
  }
  // The files below the work directories, relative to the test directory.
  std::set<std::string> Left(std::initializer_list<const char*> dirs = {"queue", "tic", "outmail"}) {
    // Names carry their directory as a prefix, so equal file names in two directories stay
    // distinct. The listing goes one level deep.
    std::set<std::string> names;
    for (const char* d : dirs)
      for (const auto& e : fs::directory_iterator(F(d))) names.insert(std::string(d) + "/" + e.path().filename().string());
    return names;
  }
  // Candidates of every kind: two named by the outbound, one not, of each directory.
  void PutCandidates() {
    Put("queue/keep1.zip");
    // Mixed case on purpose: the outbound trees name this file KEEP2.ZIP, so it survives only if
    // names are compared without regard to case.
    Put("queue/Keep2.Zip");
    Put("queue/gone1.zip");
    Put("tic/X0000001.TIC");
    Put("tic/X0000002.TIC");
    // This file and the .CAB below share a base name and neither is listed; only the .C01 counts
    // as a TIC archive and goes.
    Put("tic/12345678.C01");
    Put("tic/12345678.CAB");
    Put("tic/PKG00001.TIC");
    // The one line in this file names PKG00001.TIC, which no flow file mentions; both are expected
    // to stay.
    Put("tic/12345678._01", F("tic/PKG00001.TIC") + "\r\n");
    Put("outmail/0000ABCD.MO0", "bundle");
    Put("outmail/0000ABCD.WE0", "bundle");
    // No outbound file names this bundle, yet it stays because it belongs to the current day of
    // the pinned clock. The unlisted .MO0 of another day goes.
    Put("outmail/0000ABCD.SU0", "today's");
    // Zero bytes long, as a bundle is after it was sent and truncated. It goes even when NoKill is
    // set.
    Put("outmail/0000ABCD.TU1", "");
    Put("outmail/README.MOD", "not a bundle");
  }
  // What a normal pass leaves: the four files named by the outbound, plus those that are no
  // candidates for erasing or are spared by their day or by the ._01 file. Five of the fourteen
  // files go.
  const std::set<std::string> kKept = {"queue/keep1.zip", "queue/Keep2.Zip", "tic/X0000001.TIC",
                                       "tic/12345678.CAB", "tic/PKG00001.TIC", "tic/12345678._01",
                                       "outmail/0000ABCD.WE0", "outmail/0000ABCD.SU0", "outmail/README.MOD"};
  // Everything PutCandidates writes, which is the expected result when a pass must not erase at
  // all. Adding a file there means adding it here, and to kKept if it should survive.
  const std::set<std::string> kAll = {"queue/keep1.zip", "queue/Keep2.Zip", "queue/gone1.zip", "tic/X0000001.TIC",
                                      "tic/X0000002.TIC", "tic/12345678.C01", "tic/12345678.CAB",
                                      "tic/PKG00001.TIC", "tic/12345678._01", "outmail/0000ABCD.MO0",
                                      "outmail/0000ABCD.WE0", "outmail/0000ABCD.SU0", "outmail/0000ABCD.TU1",
                                      "outmail/README.MOD"};

 private:
  std::string savedDir_;
  // The source that was active before SetUp, as returned by SetClockSource.
  ClockSource oldClock_ = nullptr;
};

TEST_F(MaintenanceTest, ExactlyTheUnreferencedCandidatesGoOnTreesOfEveryOrigin) {
  const std::string q = F("queue/"), t = F("tic/"), o = F("outmail/");
  // Both trees name the same four files, through a node, a point, a second zone and a domain. They
  // differ in letter case and line ends. The eight hex digits are net and node: 139c0412 is 5020
  // (139c) and 1042 (0412).
  const struct {
    const char* origin;
    std::vector<std::pair<std::string, std::string>> files;  // outbound file, content
  } trees[] = {
      {"lower case, as binkd and crashmail write",
       {{"out/139c0412.flo", q + "keep1.zip\n"},
        {"out/139c0412.pnt/00000007.clo", "^" + t + "X0000001.TIC\n"},
        {"out.003/0064000a.hlo", "#" + q + "KEEP2.ZIP\n"},
        {"OtherNet.004/00010001.ilo", o + "0000ABCD.WE0\n"}}},
      {"DOS upper case",
       {{"out/139C0412.FLO", q + "keep1.zip\r\n"},
        {"out/139C0412.PNT/00000007.CLO", "^" + t + "X0000001.TIC\r\n"},
        {"OUT.003/0064000A.HLO", "#" + q + "KEEP2.ZIP\r\n"},
        {"OTHERNET.004/00010001.ILO", o + "0000ABCD.WE0\r\n"}}},
  };
  // Empties the test directory between rounds. The log and the node file stay, because SetUp,
  // which creates and opens the node file, runs only once per test. The directories PutCandidates
  // and the pass need are then made again.
  const auto clear = [this] {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "main.log" && e.path().filename() != "NODEFILE.TVX" &&
          e.path().filename() != "NODEFILE.IDX")
        fs::remove_all(e.path());
    for (const char* d : {"queue", "tic", "outmail", "out"}) fs::create_directories(F(d));
  };
  // Gives zone 4 the domain name OtherNet, so that its outbound folder is OtherNet.004 rather than
  // one named after out.
  SetDomain(1, 4, "OtherNet");
  for (const auto& tree : trees) {
    SCOPED_TRACE(tree.origin);
    clear();
    PutCandidates();
    for (const auto& [name, content] : tree.files) Put(name, content);
    RunFlowPass();
    std::set<std::string> want = kKept;
    EXPECT_EQ(Left(), want);
    EXPECT_NE(log().find("Deleting sent pass through file '" + q + "gone1.zip'"), std::string::npos);
    EXPECT_NE(log().find("Deleting sent TIC file '" + t + "X0000002.TIC'"), std::string::npos);
    EXPECT_NE(log().find("Deleting sent TIC archive file '" + t + "12345678.C01'"), std::string::npos);
    EXPECT_NE(log().find("Deleting orphan ArcMail file '" + o + "0000ABCD.MO0'"), std::string::npos);
  }

  // The same through the writers themselves (nodes, a point, a second zone, a domain).
  clear();
  PutCandidates();
  // The four calls lead to the same places as the trees above, for example 3:100/10 to 0064000a in
  // the folder of zone 3, so what the writers produce is checked against what the scan reads.
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042), q + "keep1.zip", Flavours({Normal})));
  ASSERT_TRUE(AddToFlowFile(Addr(2, 5020, 1042, 7), t + "X0000001.TIC", Flavours({Crash, Zapp})));
  ASSERT_TRUE(AddToFlowFile(Addr(3, 100, 10), q + "KEEP2.ZIP", Flavours({Hold, Truncate})));
  ASSERT_TRUE(AddToFlowFile(Addr(4, 1, 1), o + "0000ABCD.WE0", Flavours({Immediate})));
  ASSERT_TRUE(fs::exists(F("OtherNet.004/00010001.ilo")));
  RunFlowPass();
  EXPECT_EQ(Left(), kKept);
}

// One day after the real clock: crashmail names its bundles by the real day.
ClockReading TomorrowClock() { return {static_cast<std::int64_t>(std::time(nullptr)) + 86400, 0}; }

// Runs the real crashmail to make a bundle and a flow file, then checks that the pass keeps the
// listed bundle and erases an unlisted one lying beside it. It is skipped where the programs are
// not installed.
TEST_F(MaintenanceTest, CrashmailsOwnOutboundKeepsItsListedBundles) {
  if (!Installed("crashmail") || !Installed("crashwrite"))
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  const std::string c = F("cm/");
  // crashmail packs into the mailer outbound itself: that is our Outbound-mail too.
  cfg_->OutboundPath = dir.dir() + "out/";
  WriteCrashmailSettings(c + "prefs", c,
                         "AKA 2:5020/1.0\nPACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n"
                         "NODE 2:5020/1042.0 \"ZIP\" \"\"\nNETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + c +
                             "netmail\"\nAREA \"BAD\" 2:5020/1.0 MSG \"" + c + "bad\"\nAREA \"TEST\" 2:5020/1.0 MSG \"" + c +
                             "echo\"\nEXPORT 2:5020/1042\n");
  {
    std::string prefs = ReadText(c + "prefs");
    const std::string from = "\"" + c + "out\"", to = "\"" + dir.dir() + "out\"";
    // Redirects crashmail's outbound from cm/out to the out directory that the pass scans. The
    // loop ends because the new path does not contain the old one.
    for (auto at = prefs.find(from); at != std::string::npos; at = prefs.find(from)) prefs.replace(at, from.size(), to);
    WriteAll(c + "prefs", prefs);
  }
  WriteAll(c + "body.txt", std::string("Hello\n"));
  // The message goes into area TEST, which the settings export to 2:5020/1042. Tossing it makes
  // crashmail write the bundle and the flow file 139c0412.flo.
  ASSERT_EQ(RunQuiet("crashwrite DIR " + c + "toss FROMNAME Far FROMADDR 2:5020/77 TONAME All SUBJECT s AREA TEST "
                     "ORIGIN o TEXT " + c + "body.txt"),
            0);
  ASSERT_EQ(RunQuiet("crashmail SETTINGS " + c + "prefs TOSSDIR " + c + "toss NOSECURITY"), 0);
  std::string flow = ReadText(F("out/139c0412.flo"));
  ASSERT_FALSE(flow.empty()) << ReadText(c + "crashmail.log");
  ASSERT_EQ(flow[0], '^');
  // Takes the path between the leading '^' and the line end, then only its file name.
  const std::string bundle = fs::path(flow.substr(1, flow.find_first_of("\r\n") - 1)).filename().string();
  ASSERT_TRUE(IsArcMailBundleName(bundle)) << bundle;
  // An orphan of the same day beside it, unlisted.
  const std::string orphan = "0000abcd" + bundle.substr(8);
  Put("out/" + orphan, "orphan");
  // A bundle of the current day would stay even when unlisted. With the clock one day ahead, only
  // the line in the flow file can save the bundle.
  SetClockSource(&TomorrowClock);
  RunFlowPass();
  EXPECT_TRUE(fs::exists(F("out/" + bundle))) << flow << log();
  EXPECT_FALSE(fs::exists(F("out/" + orphan)));
  EXPECT_EQ(ReadText(F("out/139c0412.flo")), flow);
}

// Erasing is allowed only after a complete scan, since a flow file that was not read could name
// any candidate. Each case stops the scan in another way and expects every candidate to remain.
TEST_F(MaintenanceTest, BusyOrLockedOutboundOrNoOutboundErasesNothing) {
  const struct {
    const char* what;
    const char* flag;  // a busy flag; empty: a flow file held locked
  } cases[] = {
      {"binkd's flag", "out/139c0412.bsy"}, {"binkd's call flag", "out/139c0412.csy"},
      {"DOS flag in a point folder", "out/139C0412.PNT/00000007.BSY"}, {"a zone folder's call flag", "out.003/0064000a.CSY"},
      {"a flow file locked past the waits", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutCandidates();
    // The line names none of the candidates, so a pass that went on despite the busy sign would
    // erase files and fail the comparison.
    Put("out/139c0412.flo", F("files/nothing") + "\n");
    fs::create_directories(F("out/139C0412.PNT"));
    fs::create_directories(F("out.003"));
    RetryWaits() = 0;
    RecordFile lock(F("out/139c0412.flo"));
    if (*c.flag) {
      Put(c.flag, "");
    } else {
      // Opened with all sharing denied, so the scan cannot read the flow file for as long as this
      // lock is held.
      ASSERT_TRUE(lock.Open(1, kOpenReadWrite | kShareDenyAll).ok());
    }
    RunFlowPass();
    IgnoreResult(lock.Close());
    EXPECT_EQ(Left(), kAll);
    EXPECT_NE(log().find("System is busy, .?LO files will not be scanned"), std::string::npos);
    if (!*c.flag) {
      // The scan gives up after 30 waits; they are counted here instead of slept through.
      EXPECT_EQ(RetryWaits(), 30);
      EXPECT_NE(log().find(F("out/139c0412.flo") + " locked, retrying for 30 seconds"), std::string::npos);
    }
    // Each case must be stopped by its own flag, so the flag goes before the next round.
    if (*c.flag) fs::remove(F(c.flag));
  }
  cfg_->MailerOutboundPath = "";
  RunFlowPass();
  EXPECT_EQ(Left(), kAll);
  EXPECT_NE(log().find("No mailer outbound directory set: flow files not scanned"), std::string::npos);
}

// NoKill protects files that still have content. The empty .TU1 goes all the same, as there is
// nothing left in it to lose.
TEST_F(MaintenanceTest, NoKillKeepsCandidatesButSentEmptyBundlesGo) {
  PutCandidates();
  NoKill = true;
  RunFlowPass();
  std::set<std::string> want = kAll;
  want.erase("outmail/0000ABCD.TU1");
  EXPECT_EQ(Left(), want);
  // Without CmdEcho or CmdScan the Outbound-mail directory is not looked at.
  NoKill = false;
  CmdScan = false;
  // Written again because the first run erased it.
  Put("outmail/0000ABCD.TU1", "");
  RunFlowPass();
  EXPECT_TRUE(fs::exists(F("outmail/0000ABCD.TU1")));
  EXPECT_TRUE(fs::exists(F("outmail/0000ABCD.MO0")));
}

// The mark before a path decides what becomes of the source once the file is in the holding
// directory: '#' empties it, '^' erases it, and no mark leaves it as it was.
TEST_F(MaintenanceTest, HeldNodesFilesGoToTheHoldingDirectory) {
  Put("files/a.zip", "truncate");
  Put("files/b.zip", "kill");
  Put("files/c.zip", "copy");
  Put("out/139c07d0.hlo", "#" + F("files/a.zip") + "\n^" + F("files/b.zip") + "\n" + F("files/c.zip") + "\n");
  Put("out/139c07d0.cut", "netmail packet");
  RunFlowPass();
  EXPECT_EQ(ReadText(F("hold/a.zip")), "truncate");
  EXPECT_EQ(fs::file_size(F("files/a.zip")), 0u);
  EXPECT_EQ(ReadText(F("hold/b.zip")), "kill");
  EXPECT_FALSE(fs::exists(F("files/b.zip")));
  EXPECT_EQ(ReadText(F("hold/c.zip")), "copy");
  EXPECT_EQ(ReadText(F("files/c.zip")), "copy");
  EXPECT_FALSE(fs::exists(F("out/139c07d0.hlo")));
  EXPECT_FALSE(fs::exists(F("out/139c07d0.cut")));
  std::vector<std::string> held;
  // The packet gets a new name in the holding directory, so it is found by its extension and
  // recognised by its content.
  for (const auto& e : fs::directory_iterator(F("hold")))
    if (e.path().extension() == ".pkt") held.push_back(ReadText(e.path().string()));
  EXPECT_EQ(held, std::vector<std::string>{"netmail packet"});
  EXPECT_NE(log().find("Moving files to holding directory for 2:5020/2000"), std::string::npos);
  EXPECT_NE(log().find("Moving netmails to holding directory for 2:5020/2000"), std::string::npos);

  // A holding move that fails leaves the file and its line.
  Put("files/d.zip", "new");
  // A file of the same name already waits there. It must not be replaced, so the move fails and
  // the line stays for a later pass.
  Put("hold/d.zip", "old");
  Put("out/139c07d0.flo", "^" + F("files/d.zip") + "\n");
  RunFlowPass();
  EXPECT_EQ(ReadText(F("files/d.zip")), "new");
  EXPECT_EQ(ReadText(F("hold/d.zip")), "old");
  EXPECT_EQ(ReadText(F("out/139c07d0.flo")), "^" + F("files/d.zip") + "\n");
}

// The refused run comes first and must change nothing, so the accepted run starts from the same
// state. Sources may be emptied or erased only after the transport has answered true.
TEST_F(MaintenanceTest, ReroutedNodesFilesAreMailedAndOnlyThenEmptiedOrErased) {
  const std::string lines = "#" + F("files/t.zip") + "\n^" + F("files/k.zip") + "\n" + F("files/p.zip") + "\n";
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    Put("files/t.zip", "t");
    Put("files/k.zip", "k");
    Put("files/p.zip", "p");
    Put("out/139c0bb8.clo", lines);
    Put("out/139c0bb8.cut", "packet");
    MailSeam::Answer() = answer;
    MailSeam::Calls().clear();
    RunFlowPass();
    // Three listed files and the .cut packet make four calls, and a refusal does not stop the ones
    // that follow.
    EXPECT_EQ(MailSeam::Calls().size(), 4u);
    EXPECT_EQ(MailSeam::Calls()[0], "2:5020/3000 " + F("files/t.zip") + " X");
    if (!answer) {
      EXPECT_EQ(ReadText(F("files/t.zip")), "t");
      EXPECT_EQ(ReadText(F("files/k.zip")), "k");
      EXPECT_EQ(ReadText(F("out/139c0bb8.clo")), lines);
      EXPECT_EQ(ReadText(F("out/139c0bb8.cut")), "packet");
      EXPECT_EQ(RunCounters.RunRerouted, 0);
    } else {
      EXPECT_EQ(fs::file_size(F("files/t.zip")), 0u);
      EXPECT_FALSE(fs::exists(F("files/k.zip")));
      EXPECT_EQ(ReadText(F("files/p.zip")), "p");
      EXPECT_FALSE(fs::exists(F("out/139c0bb8.clo")));
      EXPECT_FALSE(fs::exists(F("out/139c0bb8.cut")));
      EXPECT_EQ(RunCounters.RunRerouted, 4);
    }
  }
  // Hold items of a node whose hold mail is not re-routed stay with the mailer.
  Put("out/139c0bb9.hlo", F("files/p.zip") + "\n");
  MailSeam::Calls().clear();
  RunFlowPass();
  EXPECT_TRUE(MailSeam::Calls().empty());
  EXPECT_TRUE(fs::exists(F("out/139c0bb9.hlo")));
}

// Side files hold lines for a flow file of the same flavour: .ctv is appended to the existing
// .clo, and .htv becomes a new .hlo. They are erased only after the merge has been written.
TEST_F(MaintenanceTest, SideFilesMergeIntoTheWritersFlowFile) {
  Put("queue/side.zip");
  Put("out/139c0412.clo", "/first\n");
  Put("out/139c0412.ctv", F("queue/side.zip") + "\n^/second\n");
  Put("out/139c0412.htv", "/held\n");
  RunFlowPass();
  EXPECT_EQ(ReadText(F("out/139c0412.clo")), "/first\n" + F("queue/side.zip") + "\n^/second\n");
  EXPECT_EQ(ReadText(F("out/139c0412.hlo")), "/held\n");
  EXPECT_FALSE(fs::exists(F("out/139c0412.ctv")));
  EXPECT_FALSE(fs::exists(F("out/139c0412.htv")));
  // The name arrived through the side file alone, so merged lines count as references in the same
  // pass.
  EXPECT_TRUE(fs::exists(F("queue/side.zip")));
  EXPECT_FALSE(fs::exists(F("out/139c0412.bsy")));

  // A flow file that cannot be written keeps the side file.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Put("out/139c0412.dtv", "/direct\n");
  // On Linux, writing to /dev/full fails as on a full disk, so the link makes the merge fail at
  // the write.
  fs::create_symlink("/dev/full", F("out/139c0412.dlo"));
  RunFlowPass();
  EXPECT_EQ(ReadText(F("out/139c0412.dtv")), "/direct\n");
  EXPECT_NE(log().find("Unable to merge"), std::string::npos);
}

// The same pass with the file queue in place of flow files. The entry for listed.zip is written in
// upper case and must still protect the file on disk.
TEST_F(MaintenanceTest, FileQueueWalk) {
  cfg_->MailerMode = FrontDoorSTQ;
  const std::string out = cfg_->MailerOutboundPath.str();
  Put("queue/listed.zip");
  Put("queue/gone.zip");
  Put("files/h.zip", "for the held node");
  Put("files/r.zip", "hold item, not re-routed");
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), out, F("queue/LISTED.ZIP"), false, 0));
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 2000), Flavours({Normal}), out, F("files/h.zip"), false, 0));
  // Node 3001 does not have its hold mail re-routed, so this entry must neither reach the
  // transport nor leave the queue.
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 3001), Flavours({Hold}), out, F("files/r.zip"), false, 0));
  OutboundPass pass;
  CollectOutboundCandidates(pass);
  ScanFileQueue(pass);
  CleanOutbound(pass);
  EXPECT_TRUE(fs::exists(F("queue/listed.zip")));
  EXPECT_FALSE(fs::exists(F("queue/gone.zip")));
  EXPECT_EQ(ReadText(F("hold/h.zip")), "for the held node");
  EXPECT_TRUE(MailSeam::Calls().empty());
  EXPECT_TRUE(fs::exists(F("files/r.zip")));
  // The held entry is done; the other two are still waiting.
  ASSERT_TRUE(OpenFileQueue(out, 0));
  stq_record e{};
  std::vector<std::string> waiting;
  while (ReadFileQueueEntry(e)) waiting.push_back(StqAddress(e));
  CloseFileQueue();
  EXPECT_EQ(waiting, (std::vector<std::string>{"2:5020/1042", "2:5020/3001"}));
}

TEST_F(MaintenanceTest, CandidatesBeyondTheLimitAreKept) {
  for (int i = 0; i < 1540; ++i) Put("queue/f" + std::to_string(i) + ".zip");
  RunFlowPass();
  // 1540 files less the limit of 1536 leaves 4. Which four remain is not checked, as directory
  // order is not fixed.
  EXPECT_EQ(Left({"queue"}).size(), 4u);
  EXPECT_NE(log().find("Outbound cleaning takes the first 1536 files"), std::string::npos);
}

// With both settings on one directory the file is met twice. A second entry would show up as a
// failed delete in the log.
TEST_F(MaintenanceTest, OneDirectoryForQueueAndTicsHoldsEachCandidateOnce) {
  cfg_->TicPath = cfg_->QueuePath;
  Put("queue/X0000009.TIC");
  RunFlowPass();
  EXPECT_FALSE(fs::exists(F("queue/X0000009.TIC")));
  EXPECT_EQ(log().find("Unable to delete"), std::string::npos);
  EXPECT_NE(log().find("Deleting sent TIC file '" + F("queue/X0000009.TIC") + "'"), std::string::npos);
}

TEST_F(MaintenanceTest, QueueFileLines) {
  Put("queue/keep.zip");
  Put("queue/gone.zip");
  Put("tic/X0000001.TIC");
  // The name stands for 2:5020/1042 in base 36: zone 2 is 002, net 5020 is 3VG and node 1042 is
  // 0SY. The last line shares only the file name with queue/gone.zip, so it does not protect that
  // file: full paths are compared.
  Put("out/Q-0023VG.0SY", "C T " + F("queue/KEEP.ZIP") + " KEEP.ZIP K\r\nH T N T " + F("tic/X0000001.TIC") +
                              " X0000001.TIC\r\nN T /elsewhere/gone.zip gone.zip\r\n");
  OutboundPass pass;
  CollectOutboundCandidates(pass);
  ScanQueueFiles(pass);
  CleanOutbound(pass);
  EXPECT_EQ(Left({"queue", "tic"}), (std::set<std::string>{"queue/keep.zip", "tic/X0000001.TIC"}));
}

TEST_F(MaintenanceTest, InboundOrphans) {
  for (const char* n : {"5A3C0001.C12", "README.TXT", "known.zip", "0000abcd.pkt", "12345678.dt", "0000ABCD.MO1",
                        "x.tic", ")(.ID", "file.req"})
    Put(std::string("in/") + n);
  Put("in2/other.zip");
  // Registered in upper case while the file on disk is in lower case, so the lookup must ignore
  // case.
  AddKnownInboundFile("KNOWN.ZIP");
  MoveInboundOrphans();
  EXPECT_EQ(Left({"in", "in2", "rcvd"}),
            (std::set<std::string>{"in/5A3C0001.C12", "in/known.zip", "in/0000abcd.pkt", "in/12345678.dt",
                                   "in/0000ABCD.MO1", "in/x.tic", "in/)(.ID", "in/file.req", "rcvd/README.TXT",
                                   "rcvd/other.zip"}));
  // README.TXT and other.zip, one from each inbound directory; the other files stay because of
  // their name or because they are known.
  EXPECT_EQ(RunCounters.RunMovedAside, 2);
  EXPECT_NE(log().find("Moved Orphan '" + F("in/README.TXT") + "' to Rcvd 'README.TXT'"), std::string::npos);
  EXPECT_TRUE(IsUnknownInboundFile("known.zip"));  // the list was freed
}

}  // namespace
}  // namespace tvx
