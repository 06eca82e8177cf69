/*
 * Tests of the notification and bill messages, run against node, area, bill and template files
 * written into a scratch directory. A test sets up those files and the globals SendNotify reads
 * (NotifyNodePattern, NotifyTemplate, CmdBill), calls it, and then compares what a fake netmail
 * writer received, the captured log lines and the files left on disk. The clock stands at a fixed
 * Tuesday and moves on when the packet-name wait hook is called, so due dates and day numbers are
 * exact. One test swaps the fake for the real netmail writer and passes the result through two
 * crashmail systems. The last tests check statistics, the day counter and text conversion through
 * direct calls.
 */
#include "requests/notify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/exitproc.h"
#include "common/lockfile.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/dbase.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "msgbase/crashmail_testing.h"
#include "msgbase/msgfile.h"
#include "requests/template_testing.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::WriteAll;

netaddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

// 2026-03-10 12:00:00 UTC, a Tuesday, day 69 of the year.
constexpr std::int64_t kTuesday = 1773144000;
// The time the fixture's clock reports. It is returned by reference from a static because the
// clock source and the wait hook are lambdas without captures, yet one reads it and the other
// advances it.
std::int64_t& Seconds() {
  static std::int64_t s = kTuesday;
  return s;
}

// What the posting fake saw, and whether it refuses.
struct Posted {
  // Filled together by FakeWriter, so the same index in all three belongs to the same message.
  std::vector<std::string> subjects, toNames, bodies;
  bool fail = false;
};
// The writer is installed as a plain function and carries no context, so its record lives in a
// static. Assigning Posted{} between calls empties the lists and also turns a set `fail` off
// again.
Posted& Fake() {
  static Posted p;
  return p;
}
bool FakeWriter(PacketRecord& h, MessageText& text, const MessagePart&) {
  // The body is read to its end before `fail` is looked at, so a refused message has still been
  // handed over completely. Every line gets "\n", whatever ended it in the message text.
  std::string body, line;
  while (ReadPartLine(text, line)) body += line + "\n";
  // A refusal records nothing. Empty lists therefore mean either a refused post or no post at all;
  // the log tells the two apart.
  if (Fake().fail) return false;
  Fake().subjects.push_back(h.Subject.str());
  Fake().toNames.push_back(h.ToName.str());
  Fake().bodies.push_back(body);
  return true;
}
std::vector<std::string>& Captured() {
  static std::vector<std::string> lines;
  return lines;
}

// Tests build on this record and set just the billing, group and option fields they are about.
NodeMGRrec Node(netaddress a, const char* sysop) {
  NodeMGRrec r = testing::NodeRec(a.zone, a.net, a.node, a.point, sysop);
  r.NodeLevel = 2;
  return r;
}

// Fixture with a fixed clock, the fake writer, a captured log and waits that return at once. Nodes
// and FAreas replace the data files and open them for the caches; a test calls them before it
// sends anything.
class Notify : public testing::TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    // Local time becomes UTC, so the fixed clock reads 12:00 on day 69 whatever zone the machine
    // is in. The C library takes the changed variable over for sure only through tzset.
    setenv("TZ", "UTC0", 1);
    tzset();
    Seconds() = kTuesday;
    // The previous clock source is kept for TearDown, since the source is global and would
    // otherwise reach into later tests.
    savedClock_ = SetClockSource([] { return ClockReading{Seconds(), 0}; });
    MessageState = MessageStateRec{};
    // Set after the reset above, which would wipe the hook. The fake clock stands still by itself,
    // so a wait for the next second would not end unless the hook moved the time.
    MessageState.PktNameWait = [] { ++Seconds(); };
    SetMessageWriter(wsNetmail, &FakeWriter);
    Fake() = Posted{};
    Captured().clear();
    // Line feeds written on their own and empty pieces are dropped, so that Logged searches real
    // text only.
    SetLogConsole({[](std::string_view t) {
                     if (t != "\n" && !t.empty()) Captured().emplace_back(t);
                   },
                   [] { return true; }, [](std::uint8_t) {}, [] {}});
    savedEcho_ = LogEcho;
    LogEcho = true;
    RunCounters = RunCountersRec{};
    RunSwitches.Reset();
    // Empty functions replace the pauses between attempts, for the caches and for lock files
    // alike, so a test spends no real time waiting.
    NodeCache.Wait = FAreaCache.Wait = MAreaCache.Wait = [] {};
    SetLockFileWait([](std::int16_t) {});
    // Our own address. Tests that depend on its relation to other nodes put another one here
    // before they compute file names.
    cfg().Akas[0] = A(2, 280, 1);
    cfg().SysopName = "Sys Op";
    cfg().OutboundPath = dir.dir();
    cfg().LogLevelMask = -1;
  }
  // Undoes the global hooks before the base fixture takes down its own part, the reverse of the
  // order in SetUp.
  void TearDown() override {
    SetLockFileWait(nullptr);
    LogEcho = savedEcho_;
    ResetLogConsole();
    MessageState = MessageStateRec{};
    SetClockSource(savedClock_);
    RunSwitches.Reset();
    TemplateFixture::TearDown();
  }
  // Creates the node file with these records and opens it for the cache. A failing ASSERT returns
  // from this helper only: the file is then not opened, but the test itself goes on.
  void Nodes(std::initializer_list<NodeMGRrec> nodes) {
    {
      // The inner scope closes this file object before OpenNodeFile opens the same file.
      TNodeFile f;
      ASSERT_TRUE(f.CreateNew(dir.dir()));
      for (const auto& n : nodes) ASSERT_TRUE(f.Add(n));
    }
    OpenNodeFile();
  }
  // The counterpart of Nodes for the file areas, with the same need to close the new file before
  // it is opened again.
  void FAreas(std::initializer_list<FileMGRrec> areas) {
    {
      TFAreasFile f;
      ASSERT_TRUE(f.CreateNew(dir.dir()));
      for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
    }
    OpenFAreasFile();
  }
  // Searches for part of a line in everything captured since SetUp. Clearing Fake() does not clear
  // the log, so a line from an earlier SendNotify of the same test still matches.
  bool Logged(const std::string& text) const {
    for (const auto& l : Captured())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // A bill entry as the TIC processor appends it.
  static ToBeRepRec Entry(const char* name, double cost) {
    ToBeRepRec r{};
    r.FileName = name;
    r.FileCost = cost;
    return r;
  }
  // The bill file is nothing but entry records one after another, without a header.
  void WriteBill(const std::string& name, std::initializer_list<ToBeRepRec> entries) {
    std::vector<std::uint8_t> bytes;
    for (const auto& e : entries) {
      const auto b = RecordBytes(e);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    WriteAll(dir.file(name), bytes);
  }
  // Looks the node up again to see what SendNotify left behind. This makes it the current node,
  // and the result is a copy that later lookups do not change.
  NodeMGRrec StoredNode(const netaddress& a) {
    FindNode(a);
    return NodeCache.CurNode;
  }

 private:
  ClockSource savedClock_ = nullptr;
  bool savedEcho_ = false;
};

// The notify list: to every node of a wildcard pattern that has the option on and
// is active; an exact pattern reaches a node with the option off, and an unknown
// exact address is marked unlisted.
TEST_F(Notify, ListGoesToTheNodesThePatternAndOptionsChoose) {
  // This node has group 1 and the option on; the next one has neither, and the third fails only by
  // being inactive.
  auto on = Node(A(2, 280, 2), "On");
  on.InNotifyList = true;
  on.Groups.include(1);
  auto off = Node(A(2, 280, 3), "Off");
  auto inactive = Node(A(2, 280, 4), "Inactive");
  inactive.InNotifyList = true;
  inactive.Inactive = true;
  Nodes({on, off, inactive});
  auto linked = testing::FAreaRec("LINKED", 1);
  // Status 1 is shown as "+" and status 3 as "&". OPEN and CLOSED have no links and are listed
  // because of the option value 64; HIDDEN has neither a link nor that option and must not appear.
  linked.Links.Entries[0] = {A(2, 280, 2), 1};
  linked.Links.Entries[1] = {A(2, 280, 3), 3};
  auto open = testing::FAreaRec("OPEN", 1);
  open.AreaFlags = 64;
  auto closed = testing::FAreaRec("CLOSED", 2);
  closed.AreaFlags = 64;
  auto hidden = testing::FAreaRec("HIDDEN", 1);
  FAreas({linked, open, closed, hidden});
  Write({"NOTIFY.apl", "Hello @MSGTO\n@AREABEGIN\n[@ECHOSTAT] @FILEECHO\n@END\nBye\n"});

  NotifyTemplate = "notify.txt";  // the extension is left out
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(Fake().toNames[0], "On");
  EXPECT_EQ(Fake().subjects[0], "Notify list");
  // OPEN is in group 1, which this node has, so its status is blank; CLOSED is in group 2, which
  // it lacks, so it shows "-". LINKED was added first but is expected second, after CLOSED.
  EXPECT_EQ(Fake().bodies[0], "Hello On\n[-] CLOSED\n[+] LINKED\n[ ] OPEN\nBye\n");
  EXPECT_TRUE(Logged("Sending notify list (notify) to 2:280/2 ("));
  EXPECT_EQ(RunCounters.RunNotify, 1);

  Fake() = Posted{};
  // No part of this pattern is "*", so one node is written to although allNodes is true. The node
  // has no group 1, which turns OPEN from blank to "-".
  NotifyNodePattern = {2, 280, 3, 0};
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(Fake().bodies[0], "Hello Off\n[-] CLOSED\n[&] LINKED\n[-] OPEN\nBye\n");

  NotifyNodePattern = {2, 280, 9, 0};
  SendNotify(kNotifyList, A(0, 0, 0), "", false, _Netmail);
  EXPECT_TRUE(Logged("Sending notify list (notify) to 2:280/9 (unlisted system) ("));
}

// Two reasons why nothing is sent, each with its own log line: a template that cannot be opened,
// and a pattern for zone 3 (-1 stands for "*") while the only node is in zone 2.
TEST_F(Notify, MissingTemplatesAndNoMatches) {
  Nodes({Node(A(2, 280, 2), "Two")});
  SendNotify(kNotifyQuery, A(0, 0, 0), "", false, _Netmail);
  EXPECT_TRUE(Logged("Unable to open template: QUERY"));
  EXPECT_EQ(NotifyTemplate, "") << "the caller's template name comes back";
  Write({"NOTIFY.apl", "x\n"});
  NotifyNodePattern = {3, -1, -1, -1};
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  EXPECT_TRUE(Fake().bodies.empty());
  EXPECT_TRUE(Logged("No matching nodes found"));
}

// The area-manager kinds: their template, subject and sender; the node spoken of is
// shown, and the receiving node is current again afterwards.
TEST_F(Notify, AreaManagerReplyAboutAnotherNode) {
  Nodes({Node(A(2, 280, 2), "Two"), Node(A(2, 280, 3), "Three")});
  Write({"STATUS.apl", "@MSGTOAKA @SYSTEMSTATUS\n"});
  ProgramVariant = "/BSD";
  NotifyNodePattern = {2, 280, 2, 0};
  // Makes node 3 current before the call. SendNotify has to move to node 2 to write the message
  // and must come back, which the checks on CurNode and Held confirm.
  FindNode(A(2, 280, 3));
  SendNotify(kNotifyStatus, A(2, 280, 3), "1:2/3 abcd", false, _Netmail);
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(Fake().subjects[0], "AreaMgr receipt (Remote Maintenance for 2:280/3)");
  EXPECT_EQ(Fake().toNames[0], "Two");
  // The body speaks of the receiver 2:280/2, while the subject names 2:280/3, the node the reply
  // is about.
  EXPECT_EQ(Fake().bodies[0], "2:280/2 Active\n");
  EXPECT_EQ(NodeCache.CurNode.Address.node, 3) << "the node current before the call";
  EXPECT_TRUE(NodeCache.Held);
}

// When a bill is due: a table of periods, days and last-billed words on Tuesday
// 2026-03-10 (day 69).
TEST_F(Notify, BillIsDue) {
  Nodes({Node(A(2, 280, 2), "Two")});
  // Weekdays count from Sunday as 1, so Tuesday is 3 and day 9 is cut to 7. Monthly and weekly
  // bills keep the day of the year as last billed: 69 blocks another bill today, 68 does not.
  // Yearly bills keep year * 12 + month - 1: March 2026 gives 24312 + 2 = 24314, which blocks this
  // year, while 24302, a year earlier, does not.
  struct Case {
    const char* what;
    std::uint8_t billing, period, day;
    std::uint16_t last;
    bool due;
    std::uint8_t storedDay;
  } cases[] = {
      {"monthly on its day", 2, 0, 10, 0, true, 10},
      {"monthly, billed today", 2, 0, 10, 69, false, 10},
      {"monthly, another day", 2, 0, 11, 0, false, 11},
      {"weekly on Tuesday", 2, 1, 3, 68, true, 3},
      {"weekly day 9 is Saturday", 2, 1, 9, 0, false, 7},
      {"day 0 is 1", 2, 0, 0, 0, false, 1},
      {"direct, billed today too", 2, 2, 1, 69, true, 1},
      {"yearly in its month", 2, 3, 3, 0, true, 3},
      {"yearly, billed this year", 2, 3, 3, 2026 * 12 + 2, false, 3},
      {"yearly, billed last year", 2, 3, 3, 2025 * 12 + 2, true, 3},
      {"yearly, a stored month", 2, 3, 3, 3, false, 3},
      {"yearly month 14 is 12", 2, 3, 14, 0, false, 12},
      {"no billing", 0, 2, 1, 0, false, 1},
      {"per file without a bill file", 1, 2, 1, 0, false, 1},
  };
  // The fields are set straight in the current record, without a lookup. BillIsDue writes the
  // corrected day back there, so all four are set again for each row.
  for (const auto& c : cases) {
    NodeMGRrec& n = NodeCache.CurNode;
    n.Billing = c.billing;
    n.BillPeriod = c.period;
    n.BillDay = c.day;
    n.LastBillDay = c.last;
    EXPECT_EQ(BillIsDue(), c.due) << c.what;
    EXPECT_EQ(n.BillDay, c.storedDay) << c.what;
  }
  // Per file with entries: due with the Bill command whatever the day.
  WriteBill(NodeFileStem(A(2, 280, 2)) + ".BIL", {Entry("A.ZIP", 1)});
  // Starts from a fresh record, because the last row left its period behind. Day 20 is not the
  // 10th, so the waiting entries alone do not make the bill due; the command does.
  NodeCache.CurNode = Node(A(2, 280, 2), "Two");
  NodeCache.CurNode.Billing = 1;
  NodeCache.CurNode.BillDay = 20;
  EXPECT_FALSE(BillIsDue());
  CmdBill = true;
  EXPECT_TRUE(BillIsDue());
}

// One node billed per file, with credit 100, a 10 percent surcharge and two entries of 10 and 5
// waiting. CmdBill is on, so a SendNotify call for the notify list writes a bill instead.
class Bill : public Notify {
 protected:
  void SetUp() override {
    Notify::SetUp();
    auto n = Node(A(2, 280, 2), "Two");
    n.Billing = 1;
    n.Credit = 100;
    n.AddPercent = 10;
    Nodes({n});
    cfg().BillTextPath = dir.dir() + "text/";
    std::filesystem::create_directory(dir.file("text"));
    // The highest number of eight digits: the next one has to wrap to 0. The number also names the
    // text copy, 99999999.TXT.
    cfg().InvoiceNumber = 99999999;
    billFile = dir.file(NodeFileStem(A(2, 280, 2)) + ".BIL");
    WriteBill(NodeFileStem(A(2, 280, 2)) + ".BIL", {Entry("A.ZIP", 10), Entry("B.ZIP", 5)});
    Write({"BILL.apl", "Invoice @INVOICENR\n@BILLBEGIN\n@FILENAME @FILECOST\n@END\nTotal @BILLTOTAL\n"});
    CmdBill = true;
  }
  std::string billFile;
};

// A posted bill: the surcharge off the credit, the bill file erased, the invoice
// number wrapped to 0 and the text copy with CR LF line ends.
TEST_F(Bill, PostedBillIsBookedOnce) {
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(Fake().subjects[0], "Fileecho Bill");
  // The entries add up to 15.00; 10 percent of that is 1.50, which gives the total of 16.50.
  EXPECT_EQ(Fake().bodies[0], "Invoice 99999999\nA.ZIP 10.00\nB.ZIP 5.00\nTotal 16.50\n");
  EXPECT_EQ(ReadText(dir.file("text/99999999.TXT")),
            "Invoice 99999999\r\nA.ZIP 10.00\r\nB.ZIP 5.00\r\nTotal 16.50\r\n");
  EXPECT_EQ(cfg().InvoiceNumber.get(), 0);
  EXPECT_FALSE(std::filesystem::exists(billFile));
  const NodeMGRrec n = StoredNode(A(2, 280, 2));
  // Only the surcharge is taken off here, 100 - 1.50 = 98.50, not the whole total.
  EXPECT_DOUBLE_EQ(n.Credit, 98.5);
  EXPECT_EQ(n.LastBillDay, 69);
  EXPECT_TRUE(Logged("Sending bill to 2:280/2 ("));

  // Billed: the next run finds no bill file and sends nothing.
  Fake() = Posted{};
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  EXPECT_TRUE(Fake().bodies.empty());
}

// A failed post books nothing: node file, bill file and invoice number as before,
// no text copy.
TEST_F(Bill, FailedPostKeepsEverything) {
  // Whole files are compared byte by byte, so a change to any field of the node or the bill would
  // show, not just one to the credit.
  const auto nodeFile = ReadAll(dir.file("NODEFILE.TVX"));
  const auto bill = ReadAll(billFile);
  // The fake refuses only after reading the body, so the bill has been rendered by then and
  // everything prepared along the way has to be taken back.
  Fake().fail = true;
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  EXPECT_EQ(ReadAll(dir.file("NODEFILE.TVX")), nodeFile);
  EXPECT_EQ(ReadAll(billFile), bill);
  EXPECT_EQ(cfg().InvoiceNumber.get(), 99999999);
  EXPECT_FALSE(std::filesystem::exists(dir.file("text/99999999.TXT")));
  EXPECT_DOUBLE_EQ(StoredNode(A(2, 280, 2)).Credit, 100);
  EXPECT_TRUE(Logged("Unable to post BILL to 2:280/2 ("));
  EXPECT_EQ(RunCounters.RunNotify, 0);
}

// An existing text copy is never replaced: the bill goes without one.
TEST_F(Bill, ExistingTextCopyIsKept) {
  // Occupies the name the next bill's copy would get. The message must still go out and the old
  // text must survive.
  WriteAll(dir.file("text/99999999.TXT"), std::string("older bill\r\n"));
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  EXPECT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(ReadText(dir.file("text/99999999.TXT")), "older bill\r\n");
  EXPECT_TRUE(Logged("Unable to create bill copy"));
}

// A bill file of the older name is billed when it belongs to this node alone.
TEST_F(Bill, OlderBillNameTakenOver) {
  // The older name is the address distance in eight hex digits. The fixture has already written a
  // bill under the present name, so both files exist; the test asks only that the older entry is
  // billed and its file gone.
  const std::string older = HexLong(AddressDistance(A(2, 280, 2))) + ".BIL";
  WriteBill(older, {Entry("OLD.ZIP", 1)});
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_NE(Fake().bodies[0].find("OLD.ZIP 1.00"), std::string::npos) << Fake().bodies[0];
  EXPECT_FALSE(std::filesystem::exists(dir.file(older)));
}

// Nodes whose older bill names collide are billed apart; the older file they share
// is left as it is and named once.
TEST_F(Notify, CollidingOlderBillNamesAreLeft) {
  // The two nodes lie one net and one node below and above this address. The ASSERT on
  // AddressDistance makes sure they really collide, as the test would prove nothing otherwise.
  cfg().Akas[0] = A(2, 280, 100);
  auto one = Node(A(2, 279, 99), "One");
  auto two = Node(A(2, 281, 101), "Two");
  one.Billing = two.Billing = 1;
  Nodes({one, two});
  ASSERT_EQ(AddressDistance(one.Address), AddressDistance(two.Address));
  const std::string older = HexLong(AddressDistance(one.Address)) + ".BIL";
  WriteBill(older, {Entry("SHARED.ZIP", 1)});
  // Only the second node has a file under its present name, so exactly one bill is expected. The
  // first has just the shared file, which must not be billed to either.
  WriteBill(NodeFileStem(two.Address) + ".BIL", {Entry("TWO.ZIP", 2)});
  Write({"BILL.apl", "@BILLBEGIN\n@FILENAME\n@END\n"});
  CmdBill = true;
  SendNotify(kNotifyList, A(0, 0, 0), "", true, _Netmail);
  EXPECT_EQ(Fake().bodies, std::vector<std::string>{"TWO.ZIP\n"});
  EXPECT_TRUE(std::filesystem::exists(dir.file(older)));
  int named = 0;
  // Each matching line adds 1. Both nodes lead to the shared file, yet it may be reported once
  // only.
  for (const auto& l : Captured()) named += l.find("belongs to more than one node") != std::string::npos;
  EXPECT_EQ(named, 1);
}

// Membership: the fee off the credit; at the warning level a warning follows, at the
// stop level a stop announcement.
TEST_F(Notify, MembershipFeeAndItsNotices) {
  // Credit 10 less a fee of 4 leaves 6, below the warning level 7 but above the stop level 5. A
  // fee of 6 leaves 4, below both, and then only the stop notice follows. Two bodies are expected
  // each time: the bill and one notice, which shows the credit after the fee.
  Write({"BILL.apl", "Fee @MEMBERSHIP\n"});
  Write({"WARNING.apl", "Low: @CREDIT\n"});
  Write({"STOP.apl", "Stopped: @CREDIT\n"});
  struct Case {
    double fee, credit;
    const char* notice;
  } cases[] = {{4, 6, "Low: 6.00\n"}, {6, 4, "Stopped: 4.00\n"}};
  for (const auto& c : cases) {
    // The node file is created anew for each row, so the cache must first let go of the one
    // before.
    NodeCache.Reset();
    auto n = Node(A(2, 280, 2), "Two");
    n.Billing = 2;
    n.BillPeriod = 2;
    n.Credit = 10;
    n.MembershipFee = c.fee;
    n.WarnLevel = 7;
    n.StopLevel = 5;
    Nodes({n});
    Fake() = Posted{};
    NotifyNodePattern = {2, 280, 2, 0};
    SendNotify(kNotifyBill, A(0, 0, 0), "", false, _Netmail);
    ASSERT_EQ(Fake().bodies.size(), 2u) << c.fee;
    EXPECT_EQ(Fake().bodies[1], c.notice);
    EXPECT_DOUBLE_EQ(StoredNode(A(2, 280, 2)).Credit, c.credit);
  }
}

// The body's blocks: pending requests, groups with their inner block, an area
// block without areas, and no message output.
TEST_F(Notify, BodyBlocks) {
  // The node has group 1 only. AREA2 is in group 2 and is listed all the same, because the node is
  // linked to it.
  auto n = Node(A(2, 280, 2), "Two");
  n.Groups.include(1);
  Nodes({n});
  auto a = testing::FAreaRec("AREA1", 1);
  a.Links.Entries[0] = {A(2, 280, 2), 1};
  auto b = testing::FAreaRec("AREA2", 2);
  b.Links.Entries[0] = {A(2, 280, 2), 2};
  FAreas({a, b});
  UplinkDbaseRec up{};
  up.AreaTag = "WANTED";
  up.RequestedBy = A(2, 280, 2);
  ASSERT_TRUE(AddDbaseRec(__Uplink, sizeof up, &up));
  // The same record is reused for a request by another node, whose tag must not turn up in the
  // pending block.
  up.RequestedBy = A(2, 280, 3);
  up.AreaTag = "OTHERS";
  ASSERT_TRUE(AddDbaseRec(__Uplink, sizeof up, &up));
  struct Row {
    const char* what;
    const char* text;
    const char* body;  // empty: nothing posted
  } rows[] = {
      {"pending", "@PFILEECHO\n@PENDINGBEGIN\n@PFILEECHO @PDESC\n@END\n", "null\nWANTED <Not yet known>\n"},
      {"groups", "@GROUPBEGIN\nGroup @GROUP\n@AREABEGIN\n @FILEECHO\n@END\n--\n@END\nend\n",
       "Group 1\n AREA1\n--\nGroup 2\n AREA2\n--\nend\n"},
      {"an area block without areas", "a\n@CONFBEGIN\n@FILEECHO\n@END\nb\n", "a\nb\n"},
      {"a file block has no records here", "a\n@FILEBEGIN\nf\n@END\nb\n", "a\nb\n"},
      {"no message output", "@NOMSGOUTPUT\nx\n", ""},
  };
  for (const auto& r : rows) {
    Write({"NOTIFY.apl", r.text});
    Fake() = Posted{};
    NotifyNodePattern = {2, 280, 2, 0};
    SendNotify(kNotifyList, A(0, 0, 0), "", false, _Netmail);
    if (*r.body == '\0') {
      EXPECT_TRUE(Fake().bodies.empty()) << r.what;
      EXPECT_TRUE(Logged("Sending notify list (NOTIFY) to <No message output>")) << r.what;
    } else {
      ASSERT_EQ(Fake().bodies.size(), 1u) << r.what;
      EXPECT_EQ(Fake().bodies[0], r.body) << r.what;
    }
  }
}

// A bill and a notify list posted as netmail: crashmail exports them from the
// netmail folder, and a second crashmail system tosses them from its packet whole.
class NotifyPeers : public Notify {
 protected:
  // Prepares two systems: a_, where our messages are written and packed, and b_, which receives
  // them. Without crashmail the skip here also keeps the test body from running.
  void SetUp() override {
    Notify::SetUp();
    if (!testing::Installed("crashmail")) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    a_ = dir.dir() + "a/";
    b_ = dir.dir() + "b/";
    testing::WriteCrashmailSettings(a_ + "prefs", a_,
                                    "AKA 2:280/100.0\nNODE 2:280/300.0 \"\" \"\" PACKNETMAIL\n"
                                    "ROUTE \"2:280/300.*\" \"2:280/300.0\" 2:280/100.0\n"
                                    "NETMAIL \"NETMAIL\" 2:280/100.0 MSG \"" + a_ + "netmail\"\n"
                                    "AREA \"BAD\" 2:280/100.0 MSG \"" + a_ + "bad\"\n");
    testing::WriteCrashmailSettings(b_ + "prefs", b_,
                                    "AKA 2:280/300.0\nNETMAIL \"NETMAIL\" 2:280/300.0 MSG \"" + b_ + "netmail\"\n"
                                    "AREA \"BAD\" 2:280/300.0 MSG \"" + b_ + "bad\"\n");
    // Must come after Notify::SetUp, which installs the fake writer. From here on messages become
    // real files in the netmail folder that crashmail scans.
    SetMessageWriter(wsNetmail, &WriteNetmailMsg);
    cfg().Akas[0] = A(2, 280, 100);
    cfg().NetmailOutPath = a_ + "netmail/";
  }
  std::string a_, b_;
};

TEST_F(NotifyPeers, CrashmailCarriesBillAndNotifyList) {
  auto n = Node(A(2, 280, 300), "Far Sysop");
  n.Billing = 1;
  n.Credit = 50;
  n.InNotifyList = true;
  Nodes({n});
  auto area = testing::FAreaRec("NODELIST", 1);
  area.Links.Entries[0] = {A(2, 280, 300), 1};
  FAreas({area});
  WriteBill(NodeFileStem(A(2, 280, 300)) + ".BIL", {Entry("NODELIST.Z01", 2.5)});
  Write({"BILL.apl", "@BILLBEGIN\n@FILENAME @FILECOST\n@END\nTotal @BILLTOTAL\n"});
  Write({"NOTIFY.apl", "@AREABEGIN\n@ECHOSTAT@FILEECHO\n@END\n"});
  // Crashmail's folder: messages spelt ".msg", message 1 its high-water mark, which
  // it never exports; our writer follows the spelling and numbers on from it.
  WriteAll(a_ + "netmail/1.msg", std::vector<std::uint8_t>(190, 0));
  // Both calls ask for the notify list to the same node; CmdBill alone turns the first into a
  // bill.
  NotifyNodePattern = {2, 280, 300, 0};
  CmdBill = true;
  SendNotify(kNotifyList, A(0, 0, 0), "", false, _Netmail);
  CmdBill = false;
  SendNotify(kNotifyList, A(0, 0, 0), "", false, _Netmail);
  ASSERT_EQ(RunCounters.RunNotify, 2);

  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + a_ + "prefs SCAN"), 0);
  // Carries the packets over by hand, standing in for the transfer between the two systems. If
  // there are none, crashmail's own log is printed with the failure.
  int packets = 0;
  for (const auto& e : std::filesystem::directory_iterator(a_ + "out"))
    if (e.path().extension() == ".pkt") {
      std::filesystem::copy_file(e.path(), b_ + "toss/" + e.path().filename().string());
      ++packets;
    }
  ASSERT_GE(packets, 1) << testing::ReadText(a_ + "crashmail.log");
  ASSERT_EQ(testing::RunQuiet("crashmail SETTINGS " + b_ + "prefs TOSSDIR " + b_ + "toss NOSECURITY"), 0);
  TMsgDir received(b_ + "netmail");
  received.FindHighest();
  std::vector<std::string> got;
  // Runs over all numbers up to the highest and skips those that do not open, so gaps do no harm.
  for (std::uint16_t m = 1; m <= received.Highest(); ++m)
    if (auto f = received.OpenMessage(m, true)) got.push_back(f->Subject() + ": " + f->To() + ": " + f->Text());
  ASSERT_EQ(got.size(), 2u);
  // Sorting makes the checks independent of the order of arrival: "Fileecho Bill" comes before
  // "Notify list".
  std::sort(got.begin(), got.end());
  EXPECT_NE(got[0].find("Fileecho Bill: Far Sysop: "), std::string::npos) << got[0];
  // The line ends are still CR after the trip. No surcharge is set for this node, so the total
  // equals the one entry.
  EXPECT_NE(got[0].find("NODELIST.Z01 2.50\rTotal 2.50\r"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("Notify list: Far Sysop: "), std::string::npos) << got[1];
  EXPECT_NE(got[1].find("+NODELIST\r"), std::string::npos) << got[1];
}

// The first and the last month both count: from 11/99 to 2/00 are November, December, January and
// February, which makes 4.
TEST(NotifyAverages, MonthsOfStatistics) {
  struct Case {
    std::uint8_t startYear, startMonth, year, month;
    std::uint16_t months;
  } cases[] = {
      {24, 3, 25, 5, 15},  // 12 + 2 + 1
      {99, 11, 0, 2, 4},   // across the century
      {25, 8, 25, 5, 1},   // a start after now: at least one month
      {25, 5, 25, 5, 1},
  };
  // The casts to int make a failure print numbers, since a stream shows this type as characters.
  for (const auto& c : cases)
    EXPECT_EQ(StatisticsMonths(c.startYear, c.startMonth, c.year, c.month), c.months)
        << int(c.startYear) << "/" << int(c.startMonth);
}

TEST_F(Notify, AreaAverages) {
  // The current month comes from the fixed clock, March 2026. 100 files over 15 months are 6.67,
  // rounded to 7 rather than cut to 6; 1500 KB over 15 months are exactly 100.
  CurFArea.StatFiles = 100;
  CurFArea.StatKb = 1500;
  CurFArea.StatYear = 25;
  CurFArea.StatMonth = 1;  // to 3/26: 15 months
  EXPECT_EQ(AreaAverageFiles(), 7);
  EXPECT_EQ(AreaAverageKB(), 100);
  CurFArea.StatMonth = 0;  // no start: the totals
  EXPECT_EQ(AreaAverageFiles(), 100);
}

// The counter starts at byte 14, low byte first: 100 + 300 = 400 is stored as 0x90, 0x01. The
// bytes before it hold the values 1 to 14, so that a write in the wrong place would be noticed.
TEST_F(Notify, TodayMd) {
  // A value of MD from the environment of the test run would spoil the first check.
  unsetenv("MD");
  EXPECT_FALSE(UpdateTodayMd(5));
  std::vector<std::uint8_t> rec(18);
  for (std::uint8_t i = 0; i < 14; ++i) rec[i] = static_cast<std::uint8_t>(i + 1);
  rec[14] = 100;
  WriteAll(dir.file("today.md"), rec);
  setenv("MD", dir.dir().c_str(), 1);
  EXPECT_TRUE(UpdateTodayMd(300));
  unsetenv("MD");
  rec[14] = 400 & 0xFF;
  rec[15] = 400 >> 8;
  EXPECT_EQ(ReadAll(dir.file("today.md")), rec);
}

// A CR inside a piece gets its LF just as one at the end does. A piece without CR stays as it is,
// so a line handed over in several pieces is not broken up.
TEST(NotifyText, BillTextLine) {
  EXPECT_EQ(BillTextLine("a\rb\r"), "a\r\nb\r\n");
  EXPECT_EQ(BillTextLine("piece"), "piece");
}

}  // namespace
}  // namespace tvx
