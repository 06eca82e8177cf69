/*
 * Runs the forwarding and the packer on a scratch installation and checks what they leave behind:
 * flow files, netmails, log lines, archives and package records. A test writes its node records
 * first, then sets the link array, then forwards, because the forwarding looks each link up among
 * the nodes. Where packages are collected, PackOutboundFiles runs afterwards and the test compares
 * the state before and after it. TicArchiveSlots, RunCounters, CurTic and Cfg are shared with the
 * code under test, so tests set and read them directly.
 */
#include "fileecho/forward.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/strings.h"
#include "config/dbase.h"
#include "config/nodecache.h"
#include "fileecho/install_testing.h"
#include "fileecho/outpack.h"

namespace tvx {
namespace {

using testing::Node;
using testing::NodeRec;
using testing::ReadText;
using testing::WriteAll;

// Each test starts with FILE.ZIP, holding the text "zip bytes", in the area directory. The helpers
// read results back from disk and log, not from return values, since ForwardFile returns nothing.
class ForwardTest : public testing::InstFixture {
 protected:
  void SetUp() override {
    InstFixture::SetUp();
    Located(area, "FILE.ZIP", "zip bytes");
  }
  // TicMode 1 is the normal kind and 2 the advanced kind that may be routed. The caller can still
  // change the record before WriteNodes stores it.
  NodeMGRrec Downlink(std::uint16_t n, std::uint8_t ticMode = 1) {
    NodeMGRrec r = NodeRec(2, 280, n);
    r.TicMode = ticMode;
    r.IncludeTemplate = true;
    return r;
  }
  // Dereferences ctx.Links, so the link array must exist before this is called. A TIC goes along
  // (fileOnly is false) and no announcement is named.
  void Forward(std::uint8_t mode = kForwardAll) { ForwardFile(*ctx.Links, false, "", mode, false, area, "FILE.ZIP"); }
  // The TIC files in the TIC directory.
  std::vector<std::string> Tics() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("tic")))
      if (e.path().extension() == ".TIC") out.push_back(e.path().string());
    // A directory iterator gives names in no fixed order; sorting makes the indexes the tests use
    // repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Matches part of a line, so callers can leave off whatever stands in front of the message, such
  // as the level mark.
  bool Logged(const std::string& line) {
    for (const auto& l : LogLines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  // The bytes of netmail n of the netmail folder.
  std::string Netmail(int n) { return ReadText(dir.file("net/" + std::to_string(n) + ".MSG")); }
  // Reads a little-endian word: bytes 90 01 give 0x0190. Without the unsigned casts a byte of 0x80
  // or more could be negative and its sign bits would fill the high byte. The caller makes sure
  // that at + 1 is inside the text.
  static std::uint16_t Word(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
  }
  // Stops at the first NUL, which cuts a fixed-width header field to its text without the padding.
  static std::string CString(const std::string& b, std::size_t at) { return std::string(b.c_str() + at); }
};

// The data file stands in the flow file without a mark, so it stays in the area after sending. The
// TIC has a leading ^, which tells the mailer to delete it once sent.
TEST_F(ForwardTest, BinkleyFlowListsFileAndTicWithDeleteMark) {
  WriteNodes({Downlink(12)});
  Links({{12, 1}});
  Forward();
  const auto tics = Tics();
  ASSERT_EQ(tics.size(), 1u);
  EXPECT_EQ(Flow(12, "flo"), area + "FILE.ZIP\n^" + tics[0] + "\n");
  EXPECT_EQ(RunCounters.RunExported, 1);
  EXPECT_TRUE(Logged("Msg  Updating flo file for 2:280/12 (FILE.ZIP)"));
}

// Three links cover the three reasons to pass one over: inactive, seen, and left out by the mode.
// The first two are logged, the third is not.
TEST_F(ForwardTest, SkipsInactiveSeenAndFilteredLinks) {
  WriteNodes({Downlink(10), Downlink(11), Downlink(12)});
  Links({{10, 1}, {11, 1}, {12, 1 | 4}});
  // Link 10 is both inactive and seen, which fixes the order of the checks: only the inactive
  // message may appear.
  ctx.Links->Links[0].Inactive = true;
  ctx.Links->Links[0].Seen = true;
  ctx.Links->Links[1].Seen = true;
  Forward(kForwardReleased);
  const auto lines = NewLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "#Msg  Skipping 2:280/10, inactive system"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "#Msg  Skipping 2:280/10, already in seenby list"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "#Msg  Skipping 2:280/11, already in seenby list"), lines.end());
  for (const auto& l : lines) EXPECT_EQ(l.find("2:280/12"), std::string::npos) << l;  // passed over silently
  EXPECT_EQ(RunCounters.RunExported, 0);
  // Flags 1 | 4 mark node 12 as pre-release, so the same array now serves it and the export count
  // goes from 0 to 1.
  Forward(kForwardPreRelease);
  EXPECT_NE(Flow(12, "flo"), "");
  EXPECT_EQ(RunCounters.RunExported, 1);
}

// The credit is compared before the charge. Node 12 has 10.00 at a stop level of 10.00 and is
// refused; node 13 has 10.01, passes, and ends at 10.01 - 0.02 = 9.99, below the level.
TEST_F(ForwardTest, BillingByCreditAndStopLevel) {
  // Node 12 is at its stop level; node 13 goes just below it with this file.
  NodeMGRrec at = Downlink(12), above = Downlink(13);
  for (NodeMGRrec* n : {&at, &above}) {
    n->Billing = 1;
    n->BillGroups.include('A');
    n->StopLevel = 10.0;
    n->WarnLevel = 20.0;
  }
  at.Credit = 10.0;
  above.Credit = 10.01;
  WriteNodes({at, above});
  Links({{12, 1}, {13, 1}});
  CurTic->Cost = 0.02;
  Forward();
  EXPECT_TRUE(Logged("Msg  Skipping 2:280/12, credit low"));
  EXPECT_FALSE(Logged("Msg  Skipping 2:280/13"));
  EXPECT_EQ(Flow(12, "flo"), "");
  EXPECT_NE(Flow(13, "flo"), "");
  EXPECT_EQ(RunCounters.RunExported, 1);
  EXPECT_DOUBLE_EQ(RunCounters.RunOutCost, 0.02);
  // The forwarding moves CurNode from link to link, so each node is made current again before its
  // credit is read. The refused node must not have been charged.
  FindNode(Node(12));
  EXPECT_DOUBLE_EQ(NodeCache.CurNode.Credit.get(), 10.0);
  FindNode(Node(13));
  EXPECT_DOUBLE_EQ(NodeCache.CurNode.Credit.get(), 9.99);
}

// Both nodes name 2:280/20 as their route, but only the one with TicMode 2 uses it. Its entry
// lands in the flow file of node 20, and the log names both systems.
TEST_F(ForwardTest, OnlyAdvancedTicsAreRouted) {
  NodeMGRrec normal = Downlink(12, 1), advanced = Downlink(13, 2);
  normal.RouteVia = Node(20);
  advanced.RouteVia = Node(20);
  WriteNodes({normal, advanced, Downlink(20)});
  Links({{12, 1}, {13, 1}});
  Forward();
  EXPECT_NE(Flow(12, "flo"), "");
  EXPECT_EQ(Flow(13, "flo"), "");
  EXPECT_NE(Flow(20, "flo"), "");
  EXPECT_TRUE(Logged("Msg  Updating flo file for 2:280/20 (FILE.ZIP) (routed for 2:280/13)"));
  EXPECT_FALSE(Logged("(routed for 2:280/12)"));
}

TEST_F(ForwardTest, LongPathsGoInTwoNetmailsAndACutPathInNone) {
  Cfg->MailerMode = FrontDoorMode;
  WriteNodes({Downlink(12)});
  Links({{12, 1}});
  Forward();
  const auto tics = Tics();
  ASSERT_EQ(tics.size(), 1u);
  // A netmail subject field has 72 bytes, so 71 characters and a NUL. Two paths of at least 71
  // characters together, plus the blank between them, need 72 and cannot share one subject.
  ASSERT_GT((area + "FILE.ZIP").size() + tics[0].size(), 70u);
  EXPECT_TRUE(Logged("Msg  Echoing to 2:280/12 (1.MSG) [1]"));
  EXPECT_TRUE(Logged("Msg  Echoing to 2:280/12 (2.MSG, FILE.ZIP) [2]"));
  const std::string first = Netmail(1), second = Netmail(2);
  // The message header is 190 bytes long with the attribute word at 186, so this guards the fixed
  // offsets read below.
  ASSERT_GT(first.size(), 190u);
  EXPECT_EQ(CString(first, 72), area + "FILE.ZIP");
  EXPECT_EQ(CString(second, 72), tics[0]);
  // Local 0x0100 + KillSent 0x0080 + FileAttached 0x0010.
  EXPECT_EQ(Word(first, 186), 0x0190);
  EXPECT_EQ(CString(first, 36), "SysOp");

  // A path longer than a subject holds is never sent cut.
  const std::string deep = dir.dir() + std::string(60, 'd') + "/";
  // Sixty letters, a slash and FILE.ZIP already make 69 characters, and the scratch directory's
  // own path comes on top, so even a single path exceeds the 71 that fit.
  std::filesystem::create_directories(deep);
  WriteAll(deep + "FILE.ZIP", "zip bytes");
  ForwardFile(*ctx.Links, true, "", kForwardAll, false, deep, "FILE.ZIP");
  EXPECT_TRUE(Logged("not sent, the path is too long"));
  EXPECT_EQ(Netmail(3), "");
}

TEST_F(ForwardTest, SendFileNetmailSubjectAndAttributes) {
  WriteNodes({Downlink(12)});
  // SendFileNetmail is given no address, so the node it writes to has to be made current first.
  FindNode(Node(12));
  FlavourTypeSet crash{};
  crash.include(Crash);
  struct Case {
    std::string names;
    std::string subject;
    std::uint16_t attributes;
  };
  const std::vector<Case> cases = {
      {"", "New file", 0x0182},                 // Local + KillSent + Crash, no attach
      {" /x/a.tic", "/x/a.tic", 0x0192},        // the leading blank dropped
      {"/x/f.zip /x/a.tic", "/x/f.zip /x/a.tic", 0x0192},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    ASSERT_TRUE(SendFileNetmail(c.names, "", 0, false, false, crash));
    // Netmails are numbered from 1 in the order they are written, so n follows the cases: the
    // first makes 1.MSG, the third 3.MSG.
    const std::string msg = Netmail(++n);
    ASSERT_GT(msg.size(), 190u) << Names("net");
    EXPECT_EQ(CString(msg, 72), c.subject);
    EXPECT_EQ(Word(msg, 186), c.attributes);
    EXPECT_EQ(CString(msg, 0), "TORVEX");
  }
  // By mail without an e-mail address: the netmail folder.
  ASSERT_TRUE(SendFileNetmail("/x/f.zip", "", 0, false, true, crash));
  EXPECT_NE(Netmail(++n), "");
}

TEST_F(ForwardTest, PackageSlotsAreKeptPerNumber) {
  // Two open packages of one node: finishing one keeps the other's record.
  TicArchiveSlotList& list = TicArchiveSlots;
  for (std::uint8_t i = 0; i < 2; ++i) {
    TicArchiveSlot& s = list.Slots[list.Count++];
    s = TicArchiveSlot{};
    s.Downlink = Node(12);
    // Both slots share downlink and key and differ only in Number. The key in hex and the number
    // form the list file's name, here 1234ABCD._01 for the second.
    s.NameKey = 0x1234ABCDu;
    s.Number = i;
    s.Mode = 5;
    s.HeldNetmail = -1;
    SaveTicArchiveSlot(s);
  }
  // Saving again overwrites the record of its own number.
  list.Slots[1].Kilobytes = 7;
  SaveTicArchiveSlot(list.Slots[1]);
  // Slot 00 has no list file: it is finished; slot 01's pack fails (no such packer).
  WriteAll(dir.file("tic/1234ABCD._01"), dir.file("tic/A.TIC") + "\r\n");
  WriteAll(dir.file("tic/A.TIC"), "tic");
  // Arc counts from 0, so mode 5 uses entry 4. The failing packer must leave the list and the TIC
  // in place for another attempt.
  Cfg->ExtPrograms.Arc[4].AddProgram = "no-such-packer";
  PackOutboundFiles();
  EXPECT_EQ(list.Count, 0);
  EXPECT_TRUE(Logged("Msg  Error packing files for 2:280/12"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("tic/1234ABCD._01")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("tic/A.TIC")));
  // The list in memory is empty after packing, so what is loaded here comes from the data file.
  // One record with 7 kilobytes shows that slot 0 was removed and that the second save replaced
  // slot 1's record.
  LoadTicArchiveSlots();
  ASSERT_EQ(list.Count, 1);
  EXPECT_EQ(list.Slots[0].Number, 1);
  EXPECT_EQ(list.Slots[0].Kilobytes.get(), 7);
}

// Adds nothing to the fixture; the separate suite name lets the tests of packing be selected apart
// from the rest.
class PackTest : public ForwardTest {};

TEST_F(PackTest, PackedTicsGoAndDataFilesStay) {
  struct Case {
    std::uint16_t node;
    std::uint8_t archiver;
    const char* program;
    const char* lister;
  };
  const std::vector<Case> cases = {{12, 5, "zip", "unzip"}, {13, 2, "arj", "arj"}};
  NodeMGRrec zipNode = Downlink(12), arjNode = Downlink(13);
  zipNode.PackMode = arjNode.PackMode = 2;
  zipNode.Archiver = 5;
  arjNode.Archiver = 2;
  WriteNodes({zipNode, arjNode});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // A missing tool skips its own case only, so the other archiver is still tested.
    if (!Have(c.program) || !Have(c.lister)) {
      std::cout << "skipped: " << c.program << " is not installed\n";
      continue;
    }
    Links({{c.node, 1}});
    Forward();
    // A count of 1 in the second round also shows that the first package was closed and its slot
    // released.
    ASSERT_EQ(TicArchiveSlots.Count, 1);
    const TicArchiveSlot slot = TicArchiveSlots.Slots[0];
    const std::string stem = dir.file("tic/") + HexLong(slot.NameKey.get());
    const auto tics = Tics();
    ASSERT_EQ(tics.size(), 1u);
    // The list names the TIC first, then the data file, each line ended by CR LF.
    EXPECT_EQ(ReadText(stem + "._00"), tics[0] + "\r\n" + area + "FILE.ZIP\r\n");
    // The forwarding writes this entry before the packer has run, so the flow file already names
    // the archive that PackOutboundFiles is to make.
    EXPECT_EQ(Flow(c.node, "flo"), "^" + stem + ".C00\n");
    PackOutboundFiles();
    ASSERT_TRUE(std::filesystem::exists(stem + ".C00")) << LogText();
    const std::string listing = Capture(c.lister, {c.archiver == 5 ? "-l" : "l", stem + ".C00"});
    // Only the name after the last slash is sought, so the check does not depend on whether the
    // archiver stores directories.
    EXPECT_NE(listing.find(tics[0].substr(tics[0].rfind('/') + 1)), std::string::npos) << listing;
    EXPECT_NE(listing.find("FILE.ZIP"), std::string::npos) << listing;
    EXPECT_FALSE(std::filesystem::exists(tics[0]));
    EXPECT_FALSE(std::filesystem::exists(stem + "._00"));
    EXPECT_TRUE(std::filesystem::exists(area + "FILE.ZIP"));
    std::array<std::uint8_t, 27> data{};
    std::uint16_t length = 0;
    // A finished package may leave no record behind, or a later run would load it again as open.
    EXPECT_FALSE(FindFirstDbaseRec(__TicArchive, data, length));
  }
}

TEST_F(PackTest, TMailPackageNetmailIsHeldUntilPacked) {
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  Cfg->MailerMode = TMailMode;
  NodeMGRrec n = Downlink(12);
  n.PackMode = 1;
  n.Archiver = 5;
  WriteNodes({n});
  Links({{12, 1}});
  Forward();
  ASSERT_EQ(TicArchiveSlots.Count, 1);
  EXPECT_GE(TicArchiveSlots.Slots[0].HeldNetmail.get(), 1);
  EXPECT_TRUE(Logged("Msg  Updating filebox for 2:280/12 (FILE.ZIP)"));
  // While the package is open its netmail has the extension TV, which a mailer looking for MSG
  // files passes over. Packing renames it to 1.MSG, so the attach is not seen before its archive
  // exists.
  EXPECT_EQ(Names("net"), "1.TV");
  PackOutboundFiles();
  EXPECT_EQ(Names("net"), "1.MSG");
  EXPECT_TRUE(Logged("Msg  Creating new file attach for 2:280/12 (1.MSG)"));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Two kinds of package in one mailer mode: PackMode 1 waits for PackOutboundFiles before it is
// queued, PackMode 3 is archived at once during the forwarding.
TEST_F(PackTest, FrontDoorPackageQueuedOnlyWhenPackedAndTicFileArchiveByNetmail) {
  if (!Have("zip") || !Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  Cfg->MailerMode = FrontDoorSTQ;
  NodeMGRrec packed = Downlink(12), zic = Downlink(13);
  packed.PackMode = 1;
  packed.Archiver = 5;
  zic.PackMode = 3;
  zic.Archiver = 5;
  WriteNodes({packed, zic});
  Links({{12, 1}});
  Forward();
  // The first package: no netmail and no queue entry yet.
  ASSERT_EQ(TicArchiveSlots.Count, 1);
  EXPECT_FALSE(Logged("Echoing to"));
  const std::string stem = dir.file("tic/") + HexLong(TicArchiveSlots.Slots[0].NameKey.get());
  PackOutboundFiles();
  EXPECT_TRUE(Logged("Msg  Updating STQ for 2:280/12 (" + HexLong(AddressDistance(Node(12))) + ".C00)"));
  EXPECT_TRUE(std::filesystem::exists(stem + ".C00"));

  // A TIC+File archive goes by file-attach netmail in this mode.
  Links({{13, 1}});
  // No PackOutboundFiles follows: the ZIC archive must already hold both file and TIC when
  // ForwardFile returns.
  Forward();
  EXPECT_TRUE(Logged("Msg  Created TIC+File archive for 2:280/13"));
  std::string zicPath;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("tic")))
    if (e.path().extension() == ".ZIC") zicPath = e.path().string();
  ASSERT_FALSE(zicPath.empty());
  const std::string listing = Capture("unzip", {"-l", zicPath});
  EXPECT_NE(listing.find("FILE.ZIP"), std::string::npos) << listing;
  EXPECT_NE(listing.find(".TIC"), std::string::npos) << listing;
  EXPECT_TRUE(Logged("Msg  Echoing to 2:280/13 ("));
  // Packing works from the area's file, which must stay there unchanged.
  EXPECT_EQ(ReadText(area + "FILE.ZIP"), "zip bytes");
}

}  // namespace
}  // namespace tvx
