/*
 * Runs the area-manager option, resend and area-change commands on node and area records made for
 * each test, and compares the reply, the log, the stored records and the posted mails with fixed
 * texts. A test fills the request, then a helper makes the node current, opens a reply, runs the
 * handler and posts the reply, in that order, because the handlers act for the current node and
 * write into the open reply. Forwarding is replaced by a recorder, so no file leaves the test.
 * Configuration, log, posted mails and the current node and area are shared globals, so an earlier
 * step in a test shapes the later ones.
 */
#include "robots/areamgrcommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/longtext.h"
#include "config/exports.h"
#include "robots/areamgr_testing.h"
#include "robots/areamgrprocess.h"
#include "robots/uplinkrequests.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::Posted;
using testing::WriteAll;

// The node acted for, 2:280/2. The other addresses in the tests are its neighbours or the uplinks
// 2:280/100 and 2:280/101.
const netaddress kNode = Addr(2, 280, 2);

// What the forwarding was handed for one file.
struct Forwarded {
  // Taken from the first link alone; count tells whether there were more.
  netaddress to{};
  std::uint16_t count = 0;
  std::string dir, name, fileName, crc, desc, ldesc, announce;
  std::int32_t size = 0;
  double cost = 0;
  bool seenByFromLinks = false;
};
// The forwarding hook is a plain function pointer and cannot capture a fixture, so the records
// live in this static list and must be cleared between runs.
std::vector<Forwarded>& ForwardedFiles() {
  static std::vector<Forwarded> f;
  return f;
}
// Copies the TIC fields out of CurTic at the moment of the call, so a handler has to fill CurTic
// before it forwards, and a second file cannot alter the first record. The values are listed in
// the order of the fields of Forwarded; moving a field there means moving it here. The file-only
// flag and the mode are not recorded.
bool RecordingForward(ForwardLinkArray& links, std::uint16_t count, bool, const std::string& announce, std::uint8_t,
                      bool seenBy, const std::string& dir, const std::string& name) {
  ForwardedFiles().push_back({links.Links[0].Address, count, dir, name, CurTic->FileName.str(), CurTic->Crc.str(),
                              CurTic->Desc.str(), TextToStr(CurTic->LDesc), announce, CurTic->Size.get(),
                              CurTic->Cost.get(), seenBy});
  return true;
}

// Base of the fixtures below. GoogleTest builds a new object for each test, so the request starts
// fresh, while the globals are prepared again in SetUp.
class AreaMgrCommands : public testing::AreaMgrFixture {
 protected:
  void SetUp() override {
    AreaMgrFixture::SetUp();
    ForwardedFiles().clear();
    // Set again for each test because the hook is global: a test that puts in its own forwarding
    // would otherwise pass it on to the next one.
    AreaMgrForwarding.ForwardFile = &RecordingForward;
    request.RobotName = "TORVEX";
  }
  // Membership of group A is what the access tests rest on: areas built with group B are refused
  // to this node unless it is already linked to them.
  NodeMGRrec TheNode() {
    NodeMGRrec n = Node(kNode, "Two");
    n.Groups.include('A');
    return n;
  }
  // Runs `body` inside an open reply; the reply's text.
  std::string Answer(const std::function<void()>& body) {
    // Emptied first, so that message counts and indexes in the tests speak of this run alone.
    Posted() = {};
    FindNode(kNode);
    OpenAreaMgrReply(request, true);
    body();
    EXPECT_TRUE(PostAreaMgrReply(request));
    // A run may also post a pause report, an uplink request or a query report, so the reply is
    // picked out by its subject and not by its place. Without a match the text "no reply" comes
    // back and fails the comparison in the caller.
    for (const auto& m : Posted().msgs)
      if (m.subject.find("receipt") != std::string::npos) return m.body;
    return "no reply";
  }
  // Looks the node up again and returns a copy. The lookup moves the current node, which is
  // harmless here because Answer sets it anew.
  NodeMGRrec Stored() {
    FindNode(kNode);
    return NodeCache.CurNode;
  }
  AreaMgrRequest request;
};

// The option commands, switched on and off: the stored value, the log and the reply.
TEST_F(AreaMgrCommands, OptionCommandsTable) {
  // Archiver numbers in a request count from 1 while the array counts from 0: Compression = 2
  // picks Arc[1], hence ZIP in the log and the reply.
  cfg().ExtPrograms.Arc[1].Extension = "ZIP";
  // One command per row: its switch bit, how the request asks for it, how to read the stored
  // result as text, and the expected texts. The log text carries the value, such as %TICK=None,
  // while the last column is the bare name used when the command is disabled.
  struct Row {
    std::uint16_t bit;
    std::function<void(AreaMgrRequest&)> set;
    void (*handler)(AreaMgrRequest&);
    std::function<std::string(const NodeMGRrec&)> stored;
    const char *unchanged, *changed, *log, *reply, *name;
  };
  // The request value is not the stored value: Tick 3 stores 2 and Tick 2 stores 0, Pack 3 stores
  // 2 and Pack 1 stores 1, but Compression 2 stores 2. The packet password is cut to eight
  // characters, so 123456789012 is stored as 12345678.
  const Row rows[] = {
      {kCmdPassword, [](AreaMgrRequest& r) { r.NewMgrPassword = "NEWMGRPW"; }, &DoPasswordCommand,
       [](const NodeMGRrec& n) { return n.MgrPassword.str(); }, "SECRET", "NEWMGRPW", "%PASSWORD",
       "AreaMgr password successfully changed.", "%PASSWORD"},
      {kCmdEchoPassword, [](AreaMgrRequest& r) { r.NewEchoPassword = "NEWECHOPW"; }, &DoEchoPasswordCommand,
       [](const NodeMGRrec& n) { return n.FilePassword.str(); }, "", "NEWECHOPW", "%ECHOPASSWORD",
       "Fileecho password successfully changed.", "%ECHOPASSWORD"},
      {kCmdPktPassword, [](AreaMgrRequest& r) { r.NewPktPassword = "123456789012"; }, &DoPktPasswordCommand,
       [](const NodeMGRrec& n) { return n.PktPassword.str(); }, "", "12345678", "%PKTPASSWORD",
       "PKT password successfully changed.", "%PKTPASSWORD"},
      {kCmdMessage, [](AreaMgrRequest& r) { r.Message = 1; }, &DoMessageCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.IncludeTemplate ? 1 : 0); }, "0", "1", "%MESSAGE=On",
       "You will now receive netmail new file announcements.", "%MESSAGE"},
      {kCmdNotify, [](AreaMgrRequest& r) { r.Notify = 1; }, &DoNotifyCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.InNotifyList ? 1 : 0); }, "0", "1", "%NOTIFY=On",
       "You are now capable of receiving notify messages.", "%NOTIFY"},
      {kCmdTick, [](AreaMgrRequest& r) { r.Tick = 3; }, &DoTickCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.TicMode); }, "1", "2", "%TICK=Advanced",
       "You will receive advanced .TIC files.", "%TICK"},
      {kCmdTick, [](AreaMgrRequest& r) { r.Tick = 2; }, &DoTickCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.TicMode); }, "1", "0", "%TICK=None",
       "You will no longer receive .TIC files.", "%TICK"},
      {kCmdPack, [](AreaMgrRequest& r) { r.Pack = 3; }, &DoPackCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.PackMode); }, "0", "2", "%PACK=ALL",
       "From now on, all files will be compressed.", "%PACK"},
      {kCmdPack, [](AreaMgrRequest& r) { r.Pack = 1; }, &DoPackCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.PackMode); }, "0", "1", "%PACK=TIC",
       "From now on, all .TIC files will be compressed.", "%PACK"},
      {kCmdCompression, [](AreaMgrRequest& r) { r.Compression = 2; }, &DoCompressionCommand,
       [](const NodeMGRrec& n) { return std::to_string(n.Archiver); }, "0", "2", "%COMPRESSION=ZIP",
       "Compression type changed to ZIP", "%COMPRESSION"},
  };
  for (const Row& row : rows) {
    for (bool on : {false, true}) {
      NodeMGRrec n = TheNode();
      // Starts between the two results of the %TICK rows, so that both 2 and 0 show up as a
      // change.
      n.TicMode = 1;
      Nodes({n});
      // Switched on, the row's bit is the sole one set; switched off, it is the sole one missing.
      // A handler that tested another command's bit would fail in both passes.
      cfg().AreaMgrCommands = static_cast<std::uint16_t>(on ? row.bit : 0xFFFF & ~row.bit);
      testing::LogLines().clear();
      // Assigning through the base reference clears the options left by the previous row without
      // replacing the rest of the request object. The robot name is then set again, as the log
      // line for a disabled command begins with it.
      static_cast<AreaMgrRequestData&>(request) = AreaMgrRequestData{};
      request.RobotName = "TORVEX";
      row.set(request);
      const std::string reply = Answer([&] { row.handler(request); });
      EXPECT_EQ(row.stored(Stored()), on ? row.changed : row.unchanged) << row.log << " " << on;
      if (on) {
        EXPECT_EQ(reply, std::string(row.reply) + "\n\n") << row.log;
        EXPECT_TRUE(Logged(row.log)) << row.log;
      } else {
        EXPECT_EQ(reply, "The " + std::string(row.name) + " has been disabled by the SysOp.\n\n") << row.log;
        EXPECT_TRUE(Logged("TORVEX command " + std::string(row.name) + " disabled"));
      }
      // A new password may appear neither in the log nor in the reply, whether accepted or
      // refused. The packet password is searched for both as typed and as cut to eight characters.
      for (const char* secret : {"NEWMGRPW", "NEWECHOPW", "123456789012", "12345678"})
        EXPECT_EQ((testing::LogLines().empty() ? std::string() : AllLog() + reply).find(secret), std::string::npos);
      // Closed before the next pass builds the node file again with Nodes.
      CloseNodeFile();
    }
  }
}

TEST_F(AreaMgrCommands, PauseAndResume) {
  Nodes({TheNode()});
  Answer([&] { DoPauseResume(request, false); });
  EXPECT_TRUE(Stored().Inactive);
  // The pause report is posted while the handler runs and the reply after it, so the report has
  // index 0 and the reply, with an empty body, index 1.
  ASSERT_EQ(Posted().msgs.size(), 2u);
  EXPECT_EQ(Posted().msgs[0].body, "paused\n");
  EXPECT_EQ(Posted().msgs[1].body, "") << "no reply line of its own";
  Answer([&] { DoPauseResume(request, true); });
  EXPECT_FALSE(Stored().Inactive);
  EXPECT_EQ(Posted().msgs[0].body, "resumed\n");
  cfg().AreaMgrCommands = static_cast<std::uint16_t>(~kCmdPause);
  EXPECT_EQ(Answer([&] { DoPauseResume(request, false); }), "The %PAUSE/%RESUME has been disabled by the SysOp.\n\n");
  // The resume above left the node active, so an unchanged false shows that the disabled command
  // stored nothing.
  EXPECT_FALSE(Stored().Inactive);
}

// The paying links and the cost: sharing 0 and 3 count the known billed links, 1
// every receiving link, 2 none.
TEST_F(AreaMgrCommands, ResendCostTable) {
  NodeMGRrec billed = Node(Addr(2, 280, 11), "Billed");
  billed.Billing = 1;
  NodeMGRrec free = Node(Addr(2, 280, 12), "Free");
  Nodes({TheNode(), billed, free});
  FileMGRrec area = testing::FAreaRec("FILES");
  // Link 11 is known and billed, 12 known but free, 13 unknown and 14 has no send right. Sharing 0
  // and 3 therefore count link 11 alone, and sharing 1 counts 11, 12 and 13, as it does not need a
  // node record.
  area.Links.Entries[0] = {Addr(2, 280, 11), kExportSend};
  area.Links.Entries[1] = {Addr(2, 280, 12), kExportSend};
  area.Links.Entries[2] = {Addr(2, 280, 13), kExportSend};  // not in the node file
  area.Links.Entries[3] = {Addr(2, 280, 14), kExportReceive};
  FindNode(kNode);
  for (auto [split, paying] : {std::pair{0, 1}, {1, 3}, {2, 0}, {3, 1}}) {
    area.CostSplit = static_cast<std::uint8_t>(split);
    EXPECT_EQ(PayingLinks(area), paying) << split;
    // Counting has to look up the other nodes, which moves the shared current node; a caller would
    // go on with the wrong node if it were not put back.
    EXPECT_EQ(NodeCache.CurNode.Address.node, 2) << "the node acted for is current again";
  }
  struct Row {
    std::uint8_t kind;
    double amount;
    std::int64_t size;
    std::uint16_t paying;
    double cost;
  };
  // Kind 2 is a price per file, so size 0 still costs; kind 0 charges the amount per 102400 bytes
  // and kind 1 per 1048576, so half of that at 2.00 gives 1.00. Shared by three, 1.00 gives 0.33.
  // An amount of 0.004 is lifted to 0.01, but 0 stays 0. The values 0.125 and 0.375 are exact in
  // binary, hence true ties: they go to the even cents 0.12 and 0.38.
  const Row rows[] = {
      {2, 1.00, 0, 3, 0.33},         {2, 0.004, 0, 0, 0.01},     {2, 0.125, 0, 0, 0.12},
      {2, 0.375, 0, 0, 0.38},        {2, 0, 0, 0, 0},            {0, 1.00, 102400, 0, 1.00},
      {1, 2.00, 1048576 / 2, 0, 1.00}, {0, 1.00, 1024, 0, 0.01}, {2, 2.00, 0, 2, 1.00},
  };
  for (const Row& row : rows) {
    area.UnitSize = row.kind;
    area.UnitCost = row.amount;
    EXPECT_DOUBLE_EQ(ResendCost(area, row.size, row.paying), row.cost)
        << int(row.kind) << " " << row.amount << " " << row.size << " " << row.paying;
  }
}

// Lays out real files for the resend tests, with areas that differ in just the property that
// should allow or refuse the request.
class Resend : public AreaMgrCommands {
 protected:
  void SetUp() override {
    AreaMgrCommands::SetUp();
    std::filesystem::create_directories(dir.file("files"));
    std::filesystem::create_directories(dir.file("pt"));
    WriteAll(dir.file("files/file.zip"), std::string("resent file body\n"));
    // Present on disk but absent from FILES.BBS, which is enough for a resend to report it as not
    // found.
    WriteAll(dir.file("files/nodesc.zip"), std::string("x"));
    WriteAll(dir.file("files/long.zip"), std::string("yy"));
    // The list has the names in capitals while the files are in small letters, so finding a
    // description depends on matching without regard to case. LONG.ZIP has a continuation line, to
    // tell the short description from the long one.
    WriteAll(dir.file("files/FILES.BBS"), std::string("FILE.ZIP A resent file\r\nLONG.ZIP First line\r\n"
                                                      "                    +second line\r\n"));
    WriteAll(dir.file("pt/file.zip"), std::string("z"));
    WriteAll(dir.file("pt/FILES.BBS"), std::string("FILE.ZIP In the queue\r\n"));
    // Lies one level above the area's directory, so that ../secret names a file that exists and a
    // refusal cannot come from its absence.
    WriteAll(dir.file("secret"), std::string("not for sending"));
    FileMGRrec files = testing::FAreaRec("FILES");
    files.AreaPath = dir.file("files") + "/";
    files.AnnounceTemplate = "ANNOUNCE";
    FileMGRrec priv = testing::FAreaRec("PRIVATE", 'B');
    // Shares the directory of FILES, so a refusal for PRIVATE comes from the group and not from a
    // missing file.
    priv.AreaPath = dir.file("files") + "/";
    FileMGRrec linked = priv;
    linked.Tag = "LINKED";
    // Same closed group as PRIVATE, but the existing link gives the node the right to a resend.
    linked.Links.Entries[0] = {kNode, kExportSend};
    FileMGRrec pt = testing::FAreaRec("PT");
    pt.AreaPath = dir.file("pt") + "/";
    // The file and its description are both there; the pass-through flag alone makes the resend
    // refuse.
    pt.AreaFlags = kAreaPassThrough;
    Nodes({TheNode()});
    FAreas({files, priv, linked, pt});
  }
  std::string Run(std::initializer_list<ResendEntry> entries) {
    ForwardedFiles().clear();
    request.Resends = entries;
    return Answer([&] { ResendFiles(request); });
  }
};

TEST_F(Resend, FilesAndTheirTic) {
  // The missing file is asked for second but reported last: files that were sent come first in the
  // reply. Sent files appear under their name on disk, file.zip, and missing ones as the request
  // spelled them.
  const std::string reply = Run({{"FILES", "FILE.ZIP"}, {"FILES", "NODESC.ZIP"}, {"LINKED", "FILE.ZIP"}});
  EXPECT_EQ(reply,
            "Resent    : FILES:file.zip\nResent    : LINKED:file.zip\nNODESC.ZIP not found in fileecho FILES\n");
  ASSERT_EQ(ForwardedFiles().size(), 2u);
  const Forwarded& f = ForwardedFiles()[0];
  EXPECT_EQ(AddrToStr(f.to), "2:280/2");
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.dir, dir.file("files") + "/");
  EXPECT_EQ(f.name, "file.zip");
  EXPECT_EQ(f.fileName, "file.zip");
  EXPECT_EQ(f.crc, "D4FB56D6") << "zlib.crc32 of the file";
  EXPECT_EQ(f.size, 17);
  EXPECT_EQ(f.desc, "A resent file");
  EXPECT_EQ(f.ldesc, "") << "a one-line description leaves no long one";
  EXPECT_EQ(f.announce, "ANNOUNCE");
  EXPECT_TRUE(Logged("%RESEND FILES:file.zip"));
  EXPECT_TRUE(Logged("%RESEND NODESC.ZIP not found in fileecho FILES"));
  EXPECT_TRUE(request.Resends.empty());
}

TEST_F(Resend, AreasThatRefuseAndWildcards) {
  EXPECT_EQ(Run({{"NOSUCH", "FILE.ZIP"}, {"PRIVATE", "FILE.ZIP"}, {"PT", "FILE.ZIP"}}),
            "FILE.ZIP not found in fileecho NOSUCH\nFILE.ZIP not found in fileecho PRIVATE\n"
            "FILE.ZIP not found in fileecho PT\n");
  EXPECT_TRUE(ForwardedFiles().empty());
  const std::string reply = Run({{"FILES", "*.ZIP"}});
  EXPECT_NE(reply.find("Resent    : FILES:file.zip\n"), std::string::npos);
  EXPECT_NE(reply.find("Resent    : FILES:long.zip\n"), std::string::npos);
  // A mask that also matches an undescribed file leaves it out without a word, unlike a request
  // for it by its full name.
  EXPECT_EQ(reply.find("nodesc"), std::string::npos);
  ASSERT_EQ(ForwardedFiles().size(), 2u);
  // The order in which a directory yields its files is not fixed, so the record of long.zip is
  // looked for in both places. Its short description stops before the continuation line.
  EXPECT_EQ(ForwardedFiles()[1].name == "long.zip" ? ForwardedFiles()[1].desc : ForwardedFiles()[0].desc,
            "First line");
}

// Names that would leave the area's directory, or read as a switch: not found, and
// nothing is sent.
TEST_F(Resend, UnsafeNamesSendNothing) {
  for (const char* name : {"../secret", "/etc/passwd", "a/b", "..", "-r", "file\x1b.zip", "files\\file.zip",
                           "c:file.zip"}) {
    EXPECT_EQ(Run({{"FILES", name}}), std::string(name) + " not found in fileecho FILES\n") << name;
    EXPECT_TRUE(ForwardedFiles().empty()) << name;
  }
  // One byte above the limit of 255.
  EXPECT_EQ(Run({{"FILES", std::string(256, 'a')}}).find("Resent"), std::string::npos);
  cfg().AreaMgrCommands = static_cast<std::uint16_t>(~kCmdResend);
  EXPECT_EQ(Run({{"FILES", "FILE.ZIP"}}), "The %RESEND has been disabled by the SysOp.\n\n");
  EXPECT_TRUE(ForwardedFiles().empty());
}

// A forwarding that hands the file to no link claims nothing.
TEST_F(Resend, NoForwardingSendsNothing) {
  // A lambda without captures converts to the function pointer the hook needs. The node sees the
  // same text as for a missing file, and the log alone tells that the forwarding failed.
  AreaMgrForwarding.ForwardFile = [](ForwardLinkArray&, std::uint16_t, bool, const std::string&, std::uint8_t, bool,
                                     const std::string&, const std::string&) { return false; };
  EXPECT_EQ(Run({{"FILES", "FILE.ZIP"}}), "FILE.ZIP not found in fileecho FILES\n");
  EXPECT_TRUE(Logged("Unable to resend FILES:file.zip"));
}

TEST_F(Resend, BilledNodePaysItsShare) {
  NodeMGRrec n = TheNode();
  // The node pays when it is billed itself and its billing groups hold the group of the area, so
  // both are set here.
  n.Billing = 1;
  n.BillGroups.include('A');
  CloseNodeFile();
  Nodes({n});
  FindFAreaByTag("FILES");
  // A price of 1.00 per file with sharing 1 over three receiving links gives 0.33. Those links
  // need no node records, because sharing 1 counts them unseen.
  CurFArea.UnitSize = 2;
  CurFArea.UnitCost = 1.00;
  CurFArea.CostSplit = 1;
  CurFArea.Links.Entries[0] = {Addr(2, 280, 11), kExportSend};
  CurFArea.Links.Entries[1] = {Addr(2, 280, 12), kExportSend};
  CurFArea.Links.Entries[2] = {Addr(2, 280, 13), kExportSend};
  ASSERT_TRUE(SaveFArea());
  Run({{"FILES", "file.zip"}});
  ASSERT_EQ(ForwardedFiles().size(), 1u);
  EXPECT_DOUBLE_EQ(ForwardedFiles()[0].cost, 0.33);
}

// Sets up one area for each outcome of a change (open, closed, linked, mandatory, pass-through), a
// pair of conferences, and an uplink for each kind of area.
class AreaChanges : public AreaMgrCommands {
 protected:
  void SetUp() override {
    AreaMgrCommands::SetUp();
    NodeMGRrec n = TheNode();
    // Without this right an unknown area is answered as unknown and no uplink is asked.
    n.ForwardRequests = true;
    Nodes({n});
    FileMGRrec files = testing::FAreaRec("FILES");
    files.Description = "Files for all";
    files.MgrSend = 1;
    FileMGRrec priv = testing::FAreaRec("PRIVATE", 'B');
    FileMGRrec linked = testing::FAreaRec("LINKED");
    linked.Links.Entries[0] = {kNode, 3};
    linked.Description = "Linked";
    FileMGRrec mand = testing::FAreaRec("MAND");
    mand.Links.Entries[0] = {kNode, kExportSend | kExportMandatory};
    FileMGRrec pt = testing::FAreaRec("PT");
    pt.AreaFlags = kAreaPassThrough;
    pt.Links.Entries[0] = {kNode, kExportSend};
    // The uplink may deliver into the area but receives nothing from it, so it does not count as a
    // downlink. Once the node leaves, nobody is left to receive the files.
    pt.Links.Entries[1] = {Addr(2, 280, 100), kExportReceive};
    FAreas({files, priv, linked, mand, pt});
    EchoMGRrec conf = testing::MAreaRec("CONF.PT");
    conf.EchoFlags = kEchoPassThrough;
    conf.Links.Entries[0] = {kNode, 3};
    conf.Links.Entries[1] = {Addr(2, 280, 101), kExportReceive};
    // Built like CONF.PT except for the flag, so that the flag alone decides whether the area goes
    // when the node leaves.
    EchoMGRrec keep = testing::MAreaRec("CONF.KEEP");
    keep.EchoFlags = kEchoKeepSeenBy;
    keep.Links.Entries[0] = {kNode, 3};
    keep.Links.Entries[1] = {Addr(2, 280, 101), kExportReceive};
    MAreas({conf, keep});
    UplinkRec& up = cfg().Uplinks[0];
    // The same address as the second link of PT: the request to drop PT goes to the uplink that
    // feeds it.
    up.Address = Addr(2, 280, 100);
    up.RobotName = "AreaFix";
    up.Password = "UPPW";
    up.Options = kUplinkPlusPrefix;
    up.Groups.include('A');
    up.AreaListFile = "UPLINK.NA";
    UplinkRec& cup = cfg().Uplinks[1];
    cup.Address = Addr(2, 280, 101);
    cup.RobotName = "AreaFix";
    cup.Options = kUplinkConferences;
    cup.Groups.include('A');
    cfg().UplinkListPath = dir.dir();
    cfg().UplinkOptions.UnlinkPassthru = true;
    WriteAll(dir.file("UPLINK.NA"), std::string("NEWAREA New files from the uplink\nOTHER Other\n"));
  }
  // With all at 0 the listed tags are applied, 1 connects all areas and 2 disconnects them. Areas
  // and links changed by one call stay changed for the next call in the same test.
  std::string Apply(std::initializer_list<AreaMgrTag> tags, std::uint8_t all = 0) {
    request.Tags = tags;
    request.AllAreas = all;
    return Answer([&] { ApplyAreaChanges(request); });
  }
  // Returns 255 for an area that does not exist and 0 for a node that is not linked, so the two
  // can be told apart. It also makes the area current.
  std::uint8_t StatusIn(const char* tag) {
    std::uint8_t status = 0;
    if (!FindFAreaByTag(tag)) return 255;
    return ExportFind(CurFArea.Links, kNode, status) ? status : 0;
  }
};

TEST_F(AreaChanges, ConnectsDisconnectsAndTotals) {
  // Tags are worked through in order, so LINKED is first already connected, then removed, then
  // already disconnected. Disconnecting the unknown GHOST gives no line at all, while connecting
  // the unknown NOPE does. Refused and repeated changes stay out of the totals, and the MAND line
  // pads the tag to 40 columns.
  const std::string reply =
      Apply({{"FILES", true}, {"PRIVATE", true}, {"LINKED", true}, {"LINKED", false}, {"LINKED", false},
             {"MAND", false}, {"GHOST", false}, {"NOPE", true}});
  EXPECT_EQ(reply,
            "Added  : FILES, Files for all\n"
            "Unauthorized area: PRIVATE\n"
            "Already connected: LINKED\n"
            "Removed: LINKED, Linked\n"
            "Already disconnected: LINKED\n" +
                std::string("MAND") + std::string(36, ' ') + " not removed (mandatory area)\n" +
                "Unknown: NOPE\n"
                "\n1 fileecho(s) added\n1 fileecho(s) removed\n\n");
  EXPECT_EQ(StatusIn("FILES"), 3) << "send right (byte 228 = 1) and receiving (byte 229 = 0)";
  EXPECT_EQ(StatusIn("LINKED"), 0);
  EXPECT_EQ(StatusIn("MAND"), kExportSend | kExportMandatory);
  EXPECT_TRUE(Logged("Adding: FILES"));
  EXPECT_TRUE(Logged("Removing: LINKED"));
  EXPECT_TRUE(Logged("Unknown: NOPE"));
  EXPECT_FALSE(Logged("Unauthorized")) << "no log line for it";
  EXPECT_TRUE(request.Query) << "the QUERY report follows";
}

// An unknown area is asked of the uplink whose list holds it; with "any area" the
// list need not hold it.
TEST_F(AreaChanges, UnknownAreasGoToTheUplink) {
  const std::string reply = Apply({{"NEWAREA", true}, {"NOTLISTED", true}});
  EXPECT_EQ(reply, "Not available: NEWAREA requested from uplink\nUnknown: NOTLISTED\n\n0 fileecho(s) added\n"
                   "0 fileecho(s) removed\n\n");
  EXPECT_TRUE(Logged("Not available: NEWAREA requested from 2:280/100"));
  ASSERT_EQ(Posted().msgs.size(), 2u);
  EXPECT_EQ(Posted().msgs[0].body, "+NEWAREA\n") << "the uplink request goes first";
  // The database hands back raw bytes, so they are copied over a record of the same size before
  // its fields are read.
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> data{};
  std::uint16_t length = 0;
  ASSERT_TRUE(FindFirstDbaseRec(__Uplink, data, length));
  UplinkDbaseRec r{};
  auto bytes = RecordBytes(r);
  std::copy(data.begin(), data.end(), bytes.begin());
  EXPECT_EQ(r.Text.str(), "New files from the uplink");

  cfg().Uplinks[0].Options = kUplinkPlusPrefix | kUplinkAnyArea;
  // The first 46 characters are the whole line up to the word uplink.
  EXPECT_EQ(Apply({{"NOTLISTED", true}}).substr(0, 46), "Not available: NOTLISTED requested from uplink");
  FindNode(kNode);
  // Switched off in the stored node, as Apply looks the node up again. Even an uplink that takes
  // any area is then not asked.
  NodeCache.CurNode.ForwardRequests = false;
  ASSERT_TRUE(SaveNode());
  EXPECT_EQ(Apply({{"NOTLISTED2", true}}).substr(0, 20), "Unknown: NOTLISTED2\n");
}

TEST_F(AreaChanges, FullExportList) {
  // 255 is the largest value the one-byte setting can hold, so a counter of that width must not
  // wrap on a full list.
  for (int max : {100, 255}) {
    cfg().MaxExports = static_cast<std::uint8_t>(max);
    ASSERT_TRUE(FindFAreaByTag("FILES"));
    CurFArea.Links = ExportArray{};
    // These links are in another zone, so none of them can be taken for the node itself.
    for (int i = 0; i < max; ++i) CurFArea.Links.Entries[i] = {Addr(3, 1, static_cast<std::uint16_t>(i + 1)), 1};
    ASSERT_TRUE(SaveFArea());
    EXPECT_EQ(Apply({{"FILES", true}}), "Area full: FILES\n\n0 fileecho(s) added\n0 fileecho(s) removed\n\n");
    EXPECT_EQ(StatusIn("FILES"), 0);
    ASSERT_TRUE(FindFAreaByTag("FILES"));
    EXPECT_EQ(ExportCount(CurFArea.Links, 0), max) << "nobody pushed out";
  }
}

TEST_F(AreaChanges, AllAreasAndItsSwitch) {
  cfg().AreaMgrCommands = static_cast<std::uint16_t>(~kCmdAll);
  EXPECT_EQ(Apply({}, 1), "The %+ALL has been disabled by the SysOp.\n\n\n0 fileecho(s) added\n0 fileecho(s) removed\n\n");
  // The switch is still off here: it stops %+ALL but not %-ALL.
  const std::string reply = Apply({}, 2);
  EXPECT_NE(reply.find("Removed: LINKED"), std::string::npos);
  EXPECT_NE(reply.find("MAND" + std::string(36, ' ') + " not removed (mandatory area)"), std::string::npos);
  EXPECT_NE(reply.find("2 fileecho(s) removed"), std::string::npos) << "LINKED and PT";
  cfg().AreaMgrCommands = 0xFFFF;
  const std::string all = Apply({}, 1);
  EXPECT_NE(all.find("Added  : FILES"), std::string::npos);
  // Connecting all areas passes over closed ones in silence, whereas naming PRIVATE gets an
  // unauthorized line.
  EXPECT_EQ(all.find("PRIVATE"), std::string::npos);
  EXPECT_TRUE(Logged("%+ALL"));
}

// The last receiving downlink of a pass-through area leaves: the area goes, the
// uplink is asked to remove it and a removal record is written.
TEST_F(AreaChanges, PassThroughDrop) {
  const std::string reply = Apply({{"PT", false}});
  EXPECT_EQ(reply.substr(0, 11), "Removed: PT");
  EXPECT_FALSE(FindFAreaByTag("PT"));
  EXPECT_TRUE(Logged("No systems receiving files for passthru fileecho: PT"));
  EXPECT_TRUE(Logged("Removing fileecho by uplink"));
  ASSERT_GE(Posted().msgs.size(), 1u);
  EXPECT_EQ(Posted().msgs[0].body, "-PT\n");
  std::array<std::uint8_t, sizeof(RemovedEchoDbaseRec)> data{};
  std::uint16_t length = 0;
  ASSERT_TRUE(FindFirstDbaseRec(__RemovedEcho, data, length));
  RemovedEchoDbaseRec r{};
  auto bytes = RecordBytes(r);
  std::copy(data.begin(), data.end(), bytes.begin());
  EXPECT_EQ(r.AreaTag.str(), "PT");
  // Compared with constants, so the removal time has to come from a fixed test clock and not from
  // the real one.
  EXPECT_EQ(r.Removed.Year, 2026);
  EXPECT_EQ(r.Removed.Hour, 12);

  // Conferences: 32 is pass-through, 8 (keep SEEN-BY) alone is not.
  request.FileRobot = false;
  request.RobotName = "AreaMgr";
  const std::string conf = Apply({{"CONF.PT", false}, {"CONF.KEEP", false}});
  // Both links are counted as removed, although just one of the two areas disappears.
  EXPECT_NE(conf.find("2 conference(s) removed"), std::string::npos);
  EXPECT_FALSE(FindMAreaByTag("CONF.PT"));
  EXPECT_TRUE(FindMAreaByTag("CONF.KEEP"));
  EXPECT_TRUE(Logged("No systems receiving files for passthru conference: CONF.PT"));
  EXPECT_TRUE(Logged("Removing conference by uplink"));
}

// The whole road of a request: the area reply, then the QUERY report.
TEST_F(AreaChanges, QueryFollowsTheAreaReply) {
  // Starts from a stored netmail instead of a filled request, so reading the message, checking the
  // password and parsing +FILES are covered too. The connect asks for the query report, which is
  // posted after the reply.
  const std::string path = Request("1.MSG", kNode, Addr(2, 280, 1), "SECRET", "+FILES\r");
  RunAreaMgrRequest({path, 1}, true, false);
  ASSERT_EQ(Posted().msgs.size(), 2u);
  EXPECT_EQ(Posted().msgs[0].body, "Added  : FILES, Files for all\n\n1 fileecho(s) added\n0 fileecho(s) removed\n\n");
  EXPECT_EQ(Posted().msgs[1].body, "query of 2:280/2\n");
  EXPECT_EQ(StatusIn("FILES"), 3);
}

}  // namespace
}  // namespace tvx
