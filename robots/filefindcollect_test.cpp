/*
 * Checks the FileFind request collection end to end: first the date and MSGID helpers alone, then
 * the scanners on real message bases built in temporary directories. A table of base kinds
 * supplies functions that create a base, post a message to it and read a mark back, so the same
 * scenario runs over each kind. A test posts messages, loads the area list, runs the collection,
 * then compares the shared request list with the marks on disk. Configuration, request state and
 * the lock-wait hook are shared, so the fixture and the loops reset them between runs.
 */
#include "robots/filefindcollect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/address.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/strings.h"
#include "msgbase/base_test_support.h"
#include "msgbase/basefiles.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/jambase.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgfile.h"
#include "msgbase/squish.h"
#include "robots/filefind_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::FileFindAreaRec;
using testing::FileFindTest;
using testing::WriteAll;

// ---- dates ----

TEST_F(FileFindTest, DatesTakeOneTwoDigitYearRuleAndMustBeRealDates) {
  // The days are counted to 1 January 2026, and a message is too old only when its age exceeds the
  // limit: 17 December is 15 days back and fails a limit of 14, 18 December is 14 days back and
  // passes. Text that is no real date gives false, so an unreadable date does not cost a message
  // its request. The row with leading blanks and a lower-case month must still be read, as 14 days
  // against a limit of 13.
  struct Case {
    const char* text;
    std::uint8_t maxDays;
    bool tooOld;
  } cases[] = {
      {"15 Mar 24  12:00:00", 1, true},    // 2024
      {"15 Mar 79", 1, false},             // 2079: in the future
      {"15 Mar 80", 1, true},              // 1980
      {"15 Mar 24", 0, false},             // no limit
      {"17 Dec 25  10:00:00", 14, true},   // 15 days
      {"18 Dec 25  10:00:00", 14, false},  // 14 days
      {"  18 dec 25", 13, true},
      {"31 Feb 24", 1, false},
      {"1x Mar 24", 1, false},
      {"15 Mxr 24", 1, false},
      {"15 Mar 2024", 1, false},
      {"", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMessageDate(2026, 1, 1, c.text, c.maxDays), c.tooOld) << c.text;

  // The same rules for month-first texts: 12-17-25 is 17 December 2025, 15 days before the test
  // day. A text without its year is no date and gives false.
  struct Short {
    const char* text;
    std::uint8_t maxDays;
    bool tooOld;
  } shorts[] = {
      {"03-15-24", 1, true},  {"03-15-79", 1, false},  {"03-15-80", 1, true},  {"03-15-24", 0, false},
      {"12-17-25", 14, true}, {"12-18-25", 14, false}, {"02-31-24", 1, false}, {"0x-15-24", 1, false},
      {"03-15", 1, false},    {"", 1, false},
  };
  // These three functions take the day and the limit from shared state, not from parameters, so
  // both must be set before the calls.
  FileFindToday = {2026, 1, 1};
  for (const Short& c : shorts) {
    cfg_->FileFindMaxAge = c.maxDays;
    EXPECT_EQ(HudsonDateTooOld(c.text), c.tooOld) << c.text;
    EXPECT_EQ(GoldBaseDateTooOld(c.text), c.tooOld) << c.text;
    EXPECT_EQ(PCBoardDateTooOld(c.text), c.tooOld) << c.text;
  }
  // The loop leaves the limit at 1 from its last row. Without this line the 14-day-old stamp below
  // would count as too old as well.
  cfg_->FileFindMaxAge = 14;
  const std::uint32_t dos15 = DosPackedTime(testing::LocalSeconds(2025, 12, 17, 10));
  const std::uint32_t dos14 = DosPackedTime(testing::LocalSeconds(2025, 12, 18, 10));
  // A Squish stamp holds the date in its low half and the time in its high half, the reverse of
  // the usual DOS order, so the halves change places: 17 December 2025 10:00 is 0x5B915000 in DOS
  // order and 0x50005B91 here.
  auto squish = [](std::uint32_t dos) { return (dos >> 16) | (dos << 16); };
  EXPECT_TRUE(SquishDateTooOld(squish(dos15)));
  EXPECT_FALSE(SquishDateTooOld(squish(dos14)));
}

TEST_F(FileFindTest, MsgIdValueAndItsAddress) {
  std::string v;
  // The first MSGID counts even when another kludge comes before it and a second MSGID follows.
  // The blanks around the value are dropped, the one between address and serial number stays.
  MsgIdFromText(v, "\x01PID: X\r\x01MSGID:  2:5020/99.3@fidonet 1234abcd \r\x01MSGID: 1:1/1 1\r");
  EXPECT_EQ(v, "2:5020/99.3@fidonet 1234abcd");
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  ASSERT_TRUE(AddressFromMsgId(zone, net, node, point, v));
  EXPECT_EQ(std::vector<int>({zone, net, node, point}), std::vector<int>({2, 5020, 99, 3}));
  // A text with a node number alone is a valid address. The point turns to 0 although the call
  // before left 3 in it, so a missing part is filled in afresh and not carried over.
  ASSERT_TRUE(AddressFromMsgId(zone, net, node, point, "77 0001"));
  EXPECT_EQ(std::vector<int>({zone, net, node, point}), std::vector<int>({2, 5020, 77, 0}));
  // A gateway's MSGID names no system: the origin is left as it was.
  EXPECT_FALSE(AddressFromMsgId(zone, net, node, point, "<1234@host.example> 0001"));
  EXPECT_FALSE(AddressFromMsgId(zone, net, node, point, "abcd"));
  // Both refused texts must leave the four numbers as the last good call set them, so a caller can
  // load a default origin first and ignore a failure.
  EXPECT_EQ(std::vector<int>({zone, net, node, point}), std::vector<int>({2, 5020, 77, 0}));
  MsgIdFromText(v, "\x01MSGID: " + std::string(80, 'x'));
  EXPECT_EQ(v.size(), 50u);
  // Without the leading 0x01 byte the line is plain text. The string still holds 50 characters
  // from the case before, so this also shows that it is emptied when no kludge is found.
  MsgIdFromText(v, "MSGID: 1:1/1 1");
  EXPECT_EQ(v, "");
}

// ---- the scanners, one table of base kinds ----

// One message as the tests post it.
struct Post {
  // The defaults make a message the scan accepts, so a test changes just the field it is about.
  std::string from = "Joe User", to = "TORVEX", subject = "beta* /modem";
  // The address here ends in node 99 while the posting functions put node 5 in the header, which
  // lets a test tell which of the two became the origin.
  std::string msgId = "2:5020/99 abcd0001";
  bool received = false, local = false;
  int daysOld = 1;
};

// Counts back whole days of 86400 seconds from the pinned test time and writes the day with a
// two-digit year, as in "15 Mar 24  10:00:00". The hour is fixed, since the age is judged by the
// day.
std::string FtsDate(int daysOld) {
  datetime t{};
  UnixToDateTime(static_cast<std::int32_t>(testing::kPinnedSeconds - daysOld * 86400), t, 0);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return LeadingZero(t.Day) + " " + kMonths[t.Month - 1] + " " + LeadingZero(t.Year % 100) + "  10:00:00";
}
// The same day as FtsDate gives, month first: "03-15-24".
std::string MmDdYy(int daysOld) {
  datetime t{};
  UnixToDateTime(static_cast<std::int32_t>(testing::kPinnedSeconds - daysOld * 86400), t, 0);
  return LeadingZero(t.Month) + "-" + LeadingZero(t.Day) + "-" + LeadingZero(t.Year % 100);
}
// For the kinds that keep the kludge in the message text. Squish and JAM have a place of their own
// for it, which their posting functions fill directly.
std::string KludgeText(const Post& p) { return "\x01MSGID: " + p.msgId + "\rHello\r"; }

// How a test reaches one base kind: make it, post to it, tell whether message i
// (0-based, in posting order) carries the mark.
struct BaseKind {
  const char* name;
  std::uint8_t kind;
  // False for EzyCom and JAM, whose old messages are expected to be collected whatever the
  // configured maximum age.
  bool ageTest;
  std::function<std::string(const testing::TempDir&)> make;  // gives the area's path
  std::function<void(const std::string&, const Post&)> post;
  // Opens the base anew and read-only, so it sees what the scan wrote to disk. For most kinds a
  // base or header that cannot be read counts as unmarked.
  std::function<bool(const std::string&, int)> marked;
};

// Hudson and GoldBase offer the same interface and differ in record types and file names, so one
// template serves both. The returned functions keep the pointer to the file names, which must
// therefore point to an array that outlives them.
template <typename Base>
BaseKind HudsonKind(const char* name, std::uint8_t kind, const char* const* files) {
  return {name,
          kind,
          true,
          [files](const testing::TempDir& d) {
            std::filesystem::create_directory(d.file("hmb"));
            for (int i = 0; i < 5; ++i) WriteAll(d.file("hmb/") + files[i], std::string());
            return d.file("hmb/");
          },
          [](const std::string& path, const Post& p) {
            auto b = Base::Create(path);
            ASSERT_TRUE(b->Open());
            typename Base::Message m;
            // The board must equal the one OneArea sets, or the scan would look for the message on
            // another board.
            m.Board = 3;
            m.From = p.from;
            m.To = p.to;
            m.Subject = p.subject;
            m.Date = MmDdYy(p.daysOld);
            m.Time = "10:00";
            m.OrigZone = 2;
            m.OrigNet = 5020;
            m.OrigNode = 5;
            // Bit 16 means received and bit 64 local; the cast follows the attribute type of the
            // base in hand.
            m.MsgAttr = static_cast<decltype(m.MsgAttr)>((p.received ? 16 : 0) | (p.local ? 64 : 0));
            m.Text = KludgeText(p);
            ASSERT_TRUE(b->AddMessage(m));
          },
          [](const std::string& path, int i) {
            auto b = Base::Create(path);
            typename Base::HdrRec h{};
            return b->OpenReadOnly() && b->ReadHdr(i, h) && Base::IsReceived(h.MsgAttr);
          }};
}

constexpr const char* kHudsonFiles[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                        "MSGTOIDX.BBS"};
constexpr const char* kGoldFiles[] = {"MSGINFO.DAT", "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT",
                                      "MSGTOIDX.DAT"};

// The order is part of the contract: tests pick Msg as entry 2 and JAM as entry 5, so a new kind
// belongs at the end.
std::vector<BaseKind> Kinds() {
  std::vector<BaseKind> k;
  k.push_back(HudsonKind<THudsonBase>("Hudson", Hudson, kHudsonFiles));
  k.push_back(HudsonKind<TGoldBase>("GoldBase", GoldBase, kGoldFiles));
  k.push_back({"Msg", Msg, true,
               [](const testing::TempDir& d) {
                 std::filesystem::create_directory(d.file("msgs"));
                 return d.file("msgs/");
               },
               [](const std::string& path, const Post& p) {
                 TMsgMessage m;
                 m.From = p.from;
                 m.To = p.to;
                 m.Subject = p.subject;
                 m.Date = FtsDate(p.daysOld);
                 m.OrigZone = 2;
                 m.OrigNet = 5020;
                 m.OrigNode = 5;
                 m.Attribute = static_cast<std::uint16_t>((p.received ? 4 : 0) | (p.local ? 0x100 : 0));
                 m.Text = KludgeText(p);
                 ASSERT_NE(TMsgDir(path).AddMessage(m), 0);
               },
               [](const std::string& path, int i) {
                 // Message files are numbered from 1, so index 0 is "1.MSG".
                 auto f = TMsgFile::OpenReadOnly(path + std::to_string(i + 1) + ".MSG");
                 return f->HasAttr(kMsgAttrReceived);
               }});
  k.push_back({"EzyCom", EzyCom, false,
               [](const testing::TempDir& d) {
                 std::filesystem::create_directory(d.file("ezy"));
                 TEzyComBase b(d.file("ezy/"), 3, 0);
                 // EXPECT and not ASSERT, because ASSERT returns without a value and this function
                 // must return a path.
                 EXPECT_TRUE(b.Open());
                 return d.file("ezy/");
               },
               [](const std::string& path, const Post& p) {
                 TEzyComBase b(path, 3, 0);
                 ASSERT_TRUE(b.Open());
                 TEzyComMessage m;
                 m.From = p.from;
                 m.To = p.to;
                 m.Subject = p.subject;
                 m.OrigZone = 2;
                 m.OrigNet = 5020;
                 m.OrigNode = 5;
                 m.MsgAttr = static_cast<std::uint8_t>((p.received ? 16 : 0) | (p.local ? 64 : 0));
                 m.Text = KludgeText(p);
                 ASSERT_TRUE(b.AddMessage(m));
               },
               [](const std::string& path, int i) {
                 TEzyComBase b(path, 3, 0);
                 EzyMsgHdrRecord h{};
                 return b.OpenReadOnly() && b.ReadHdr(i, h) && (h.MsgAttr & 16);
               }});
  k.push_back({"Squish", Squish, true,
               [](const testing::TempDir& d) {
                 WriteAll(d.file("sq.SQD"), std::string());
                 WriteAll(d.file("sq.SQI"), std::string());
                 return d.file("sq");
               },
               [](const std::string& path, const Post& p) {
                 TSquishBase b(path);
                 ASSERT_TRUE(b.Open());
                 TSquishMessage m;
                 m.From = p.from;
                 m.To = p.to;
                 m.Subject = p.subject;
                 const std::uint32_t dos = DosPackedTime(testing::kPinnedSeconds - p.daysOld * 86400);
                 m.DateWritten = (dos >> 16) | (dos << 16);
                 m.Attr = (p.received ? 4u : 0u) | (p.local ? 0x100u : 0u);
                 // Squish keeps its kludges in a control block, one after the other with no line
                 // end, so the MSGID value has to stop at the next 0x01.
                 m.Control = "\x01MSGID: " + p.msgId + "\x01PID: X";
                 m.Text = "Hello\r";
                 ASSERT_TRUE(b.AddMessage(m));
               },
               [](const std::string& path, int i) {
                 TSquishBase b(path);
                 TSquishMessage m;
                 return b.OpenReadOnly() && b.ReadMessage(i, m) && (m.Attr & 4);
               }});
  k.push_back({"Jam", Jam, false,
               [](const testing::TempDir& d) { return testing::MakeEmptyJamBase(d, "jam"); },
               [](const std::string& path, const Post& p) {
                 TJamBase b(path);
                 ASSERT_TRUE(b.Open());
                 TJamMessage m = testing::JamMsg(p.from, p.to, p.subject, "Hello\r");
                 m.OrigAddr = "2:5020/5";
                 m.MsgId = p.msgId;
                 // JAM uses other bits than the rest: 8 for received and 1 for local.
                 m.Attribute = (p.received ? 8u : 0u) | (p.local ? 1u : 0u);
                 ASSERT_TRUE(b.AddMessage(m));
               },
               [](const std::string& path, int i) {
                 TJamBase b(path);
                 TJamMessage m;
                 return b.OpenReadOnly() && b.ReadMessage(i, m) && (m.Attribute & 8);
               }});
  k.push_back({"PCBoard", PCBoard, true,
               [](const testing::TempDir& d) {
                 WriteAll(d.file("PCB"), std::string());
                 WriteAll(d.file("PCB.IDX"), std::string());
                 return d.file("PCB");
               },
               [](const std::string& path, const Post& p) {
                 TPCBoardBase b(path);
                 ASSERT_TRUE(b.Open());
                 TPCBoardMessage m;
                 m.From = p.from;
                 m.To = p.to;
                 m.Subject = p.subject;
                 TDateTime when = 0;
                 datetime t{};
                 UnixToDateTime(static_cast<std::int32_t>(testing::kPinnedSeconds - p.daysOld * 86400), t, 0);
                 ASSERT_TRUE(EncodeMsgDate(t.Year, t.Month, t.Day, when));
                 m.DateTime = when;
                 m.Status = p.received ? '-' : ' ';
                 m.ActiveFlag = 225;
                 m.Text = KludgeText(p);
                 ASSERT_TRUE(b.AddMessage(m));
                 if (p.received) {  // the status is the base's own on adding
                   PCBMsgRec h{};
                   // The last index entry belongs to the message just added and gives the place of
                   // its header, which is read, changed and written back whole.
                   const std::int64_t at = b.ReadIdx(b.Count() - 1);
                   ASSERT_TRUE(b.ReadHdrAt(at, h));
                   h.Status = '-';
                   b.WriteHdrAt(at, h);
                 }
               },
               [](const std::string& path, int i) {
                 TPCBoardBase b(path);
                 PCBMsgRec h{};
                 return b.OpenReadOnly() && b.ReadHdr(i, h) && h.Status == '-';
               }});
  return k;
}

class FileFindScanTest : public FileFindTest {
 protected:
  void SetUp() override {
    FileFindTest::SetUp();
    ResetBaseUpdateState();
    // Replaces the pause between lock tries with nothing, so a test that meets a held lock does
    // not really wait.
    BaseUpdateState().wait = [](std::int16_t) {};
  }
  void TearDown() override {
    // Done before the base class cleans up, so that a wait hook or a try count set by one test
    // does not reach the next.
    ResetBaseUpdateState();
    FileFindTest::TearDown();
  }
  // One area of the kind reading the base at path (board 3 for the board kinds).
  void OneArea(const BaseKind& k, const std::string& path) {
    AreaMGRRec a = FileFindAreaRec("FIND", k.kind, path);
    a.Board = 3;
    // The base is named both in the area record and in the configured message path, so a scanner
    // that goes by either one finds it.
    cfg_->MsgPath = path;
    LoadAreas({a});
  }
};

TEST_F(FileFindScanTest, EachBaseYieldsItsNewRequestsMarked) {
  for (const BaseKind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    testing::TempDir d;
    const std::string path = k.make(d);
    OneArea(k, path);
    cfg_->FileFindMaxAge = 14;
    cfg_->FileFindLocal = false;
    // Message 0 is the plain good case and 6 names the robot in lower case with an address; both
    // are always wanted. Messages 1, 3 and 5 are refused as received, sent by the robot itself and
    // addressed to someone else. Message 2 (local) and 4 (20 days old) depend on the kind: JAM
    // yields 0, 4 and 6, PCBoard 0, 2 and 6, Hudson 0 and 6.
    std::vector<Post> posts(7);
    posts[1].received = true;
    posts[2].local = true;
    posts[3].from = "TORVEX 2:5020/1042";
    posts[4].daysOld = 20;
    posts[5].to = "Sysop";
    posts[6].to = "torvex 2:5020/1042";
    posts[6].from = "Ann Other";
    if (k.kind == PCBoard) posts[2].from = "Local Joe";  // no local bit here
    for (const Post& p : posts) k.post(path, p);
    // The counter runs on across the kinds of this loop, so the check further down is against its
    // value before the scan.
    const std::uint16_t counted = RunCounters.RunFileFindReqs;

    CollectFileFindRequests();
    std::vector<std::string> from;
    for (const auto& r : FileFindRequests) from.push_back(r->FromName);
    // PCBoard gives the names back in upper case, so the expected names are raised as well.
    auto name = [&k](const std::string& n) { return k.kind == PCBoard ? UpStr(n) : n; };
    std::vector<std::string> want = {name("Joe User")};
    if (k.kind == PCBoard) want.push_back(name("Local Joe"));
    if (!k.ageTest) want.push_back(name("Joe User"));  // 20 days old
    want.push_back(name("Ann Other"));
    EXPECT_EQ(from, want);
    ASSERT_FALSE(FileFindRequests.empty());
    const FileFindRequest& r = *FileFindRequests[0];
    // Node 99 comes from the MSGID; the header said node 5.
    EXPECT_EQ(AddrToStr(r.Origin), "2:5020/99");
    EXPECT_EQ(r.Subject, "beta* /modem");
    EXPECT_EQ(r.MsgId, "2:5020/99 abcd0001");
    EXPECT_EQ(r.AreaIndex, 1);
    EXPECT_EQ(RunCounters.RunFileFindReqs, counted + want.size());
    EXPECT_TRUE(k.marked(path, 0));
    // A refused message must keep its state: a mark here would change mail the robot did not take.
    EXPECT_FALSE(k.marked(path, 3));
    EXPECT_FALSE(k.marked(path, 5));
    if (k.ageTest) {
      EXPECT_FALSE(k.marked(path, 4));
    }

    CollectFileFindRequests();
    EXPECT_TRUE(FileFindRequests.empty()) << "a second run takes nothing";

    // Message 2 is the only one this setting lets in: the others are marked by now or still
    // refused. PCBoard took it in the first run, having no local bit, and so is left out of the
    // check.
    cfg_->FileFindLocal = true;
    CollectFileFindRequests();
    if (k.kind != PCBoard) {
      ASSERT_EQ(FileFindRequests.size(), 1u) << "the local message with local messages taken";
      EXPECT_TRUE(k.marked(path, 2));
    }
    // Clears the collected state before the next kind starts with a fresh directory.
    FileFindState.Reset();
  }
}

TEST_F(FileFindScanTest, AtAHundredRequestsTheRestStayUnmarked) {
  for (const BaseKind& k : Kinds()) {
    if (k.kind != Msg && k.kind != Jam && k.kind != Squish) continue;
    SCOPED_TRACE(k.name);
    testing::TempDir d;
    const std::string path = k.make(d);
    OneArea(k, path);
    // Two more than the limit. Index 99 is the hundredth message and the last to be marked; 100
    // and 101 stay unmarked and so remain for a later run.
    for (int i = 0; i < 102; ++i) k.post(path, Post{});
    CollectFileFindRequests();
    EXPECT_EQ(FileFindRequests.size(), 100u);
    EXPECT_TRUE(k.marked(path, 99));
    EXPECT_FALSE(k.marked(path, 100));
    EXPECT_FALSE(k.marked(path, 101));
    EXPECT_FALSE(FileFindPacketScan);
    FileFindState.Reset();
  }
}

TEST_F(FileFindScanTest, JamFindsTheAkaNameOnlyInTheAreaOfThatAka) {
  const std::string one = testing::MakeEmptyJamBase(dir_, "one");
  const std::string two = testing::MakeEmptyJamBase(dir_, "two");
  const BaseKind jam = Kinds()[5];
  Post p;
  p.to = "TORVEX 2:5020/1042";
  jam.post(one, p);
  jam.post(two, p);
  // The last argument selects the own address an area belongs to. The name with 2:5020/1042 fits
  // the area of address 0 and must not be taken in the area of address 1, although both bases hold
  // the same message.
  LoadAreas({FileFindAreaRec("A ONE", Jam, one, 0), FileFindAreaRec("B TWO", Jam, two, 1)});
  // The counter is noted before the scan, in a scope of its own so the base is closed again, to
  // prove that one mark raises it by exactly one.
  JamHdrInfo before{};
  {
    TJamBase b(one);
    ASSERT_TRUE(b.OpenReadOnly());
    before = b.HdrInfo;
  }
  CollectFileFindRequests();
  ASSERT_EQ(FileFindRequests.size(), 1u);
  EXPECT_EQ(FileFindRequests[0]->AreaIndex, 1);
  TJamBase b(one);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.HdrInfo.ModCounter, before.ModCounter + 1);
  EXPECT_FALSE(jam.marked(two, 0));
}

// The JAM lock is held by another program; while we wait for it that program
// changes the header. Our mark must keep its change.
testing::LockHolder* heldLock = nullptr;
// The wait hook receives nothing but a number, so the lock and the base path reach it through
// these two variables.
std::string heldBase;
void ChangeHeaderAndLetGo(std::int16_t) {
  // A further wait after the lock was let go does nothing, so the header is changed once.
  if (!heldLock) return;
  {
    TJamBase b(heldBase);
    JamIdxRec idx{};
    JamHdr h{};
    if (b.OpenReadOnly() && b.ReadIdx(0, idx) && b.ReadHdrAt(idx.HdrOffset, h)) {
      b.Close();
      // Two fields are changed, one the mark does not touch and one it shares: the attribute word
      // also carries the received bit.
      h.TimesRead = 7;
      h.Attribute = h.Attribute | 0x4;  // private, set by the other program
      // Another program's plain write, as crashmail makes it.
      const int fd = ::open((heldBase + ".jhr").c_str(), O_RDWR);
      if (fd >= 0) {
        (void)!pwrite(fd, RecordBytes(h).data(), sizeof h, idx.HdrOffset);
        close(fd);
      }
    }
  }
  // The lock goes after the write, so the scanner's next try finds the changed header on disk.
  heldLock->Release();
  heldLock = nullptr;
}

TEST_F(FileFindScanTest, AMarkUnderTheLockKeepsAnotherWritersChange) {
  const std::string base = testing::MakeEmptyJamBase(dir_, "jam");
  Kinds()[5].post(base, Post{});
  LoadAreas({FileFindAreaRec("FIND", Jam, base)});
  testing::LockHolder holder(base + ".jhr");
  ASSERT_TRUE(holder.locked());
  heldLock = &holder;
  heldBase = base;
  BaseUpdateState().wait = &ChangeHeaderAndLetGo;
  CollectFileFindRequests();
  EXPECT_EQ(FileFindRequests.size(), 1u);
  TJamBase b(base);
  TJamMessage m;
  ASSERT_TRUE(b.OpenReadOnly());
  ASSERT_TRUE(b.ReadMessage(0, m));
  EXPECT_EQ(m.TimesRead, 7);
  // 0xC is 0x4 from the other program plus 0x8, the received mark. A mark made from the header as
  // read before the wait would write back the old word and lose the 0x4, and the read count of 7
  // with it.
  EXPECT_EQ(m.Attribute & 0xC, 0xCu);
}

TEST_F(FileFindScanTest, AMarkThatCannotBeWrittenGivesNoRequest) {
  const std::string base = testing::MakeEmptyJamBase(dir_, "jam");
  Kinds()[5].post(base, Post{});
  LoadAreas({FileFindAreaRec("FIND", Jam, base)});
  testing::LockHolder holder(base + ".jhr");
  ASSERT_TRUE(holder.locked());
  // With the empty wait hook of the fixture, two tries fail at once and the scan gives up on the
  // mark.
  BaseUpdateState().lockTries = 2;
  CollectFileFindRequests();
  EXPECT_TRUE(FileFindRequests.empty());
  // Let go before the check, so the base can be read without the lock in the way. The message is
  // still unmarked and a later run can take it.
  holder.Release();
  EXPECT_FALSE(Kinds()[5].marked(base, 0));
}

TEST_F(FileFindScanTest, UnusableMessagesAndBasesArePassedOver) {
  std::filesystem::create_directory(dir_.file("msgs"));
  const std::string msgs = dir_.file("msgs/");
  const BaseKind msg = Kinds()[2];
  msg.post(msgs, Post{});
  std::filesystem::create_directory(msgs + "2.MSG");  // not a message file
  WriteAll(msgs + "3.MSG", std::string(20, 'x'));     // short header
  // The new message gets the number after the highest in use, so good messages stand on both sides
  // of the two unusable entries.
  msg.post(msgs, Post{});                             // 4.MSG
  LoadAreas({FileFindAreaRec("A MSG", Msg, msgs), FileFindAreaRec("B JAM", Jam, dir_.file("none")),
             FileFindAreaRec("C SQ", Squish, dir_.file("none"))});
  CollectFileFindRequests();
  // The requests come from 1.MSG and 4.MSG. The two missing bases add nothing and do not stop the
  // run.
  EXPECT_EQ(FileFindRequests.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(msgs + "2.MSG"));
}

TEST_F(FileFindScanTest, PacketScanIsWantedForPacketAreasAndFlowMailers) {
  // The folder does not exist, so no request can arise and the packet flag alone is tested.
  LoadAreas({FileFindAreaRec("A", Msg, dir_.file("none/"))});
  cfg_->MailerMode = FrontDoorMode;
  CollectFileFindRequests();
  EXPECT_FALSE(FileFindPacketScan);
  cfg_->MailerMode = BinkleyMode;
  CollectFileFindRequests();
  EXPECT_TRUE(FileFindPacketScan);
  // Back to the mailer that gave false above, so the true below can come only from the packet
  // area.
  cfg_->MailerMode = FrontDoorMode;
  LoadAreas({FileFindAreaRec("A", Pkt)});
  CollectFileFindRequests();
  EXPECT_TRUE(FileFindPacketScan);
}

TEST_F(FileFindScanTest, ControlCharactersOfReceivedFieldsGoNoFurther) {
  const std::string base = testing::MakeEmptyJamBase(dir_, "jam");
  Post p;
  // The carriage return becomes one blank, and the pair in the subject becomes two, so the length
  // is kept. A line break left in place could begin a line of its own wherever the field is
  // copied.
  p.from = "Evil\rBcc: x";
  p.subject = "beta*\r\nX-Header: y";
  // The MSGID is cut at the control character, not blanked like the names: what follows is no part
  // of the value, and the address before it still gives the origin 1:2/3.
  p.msgId = "1:2/3 4\rAREA:OTHER";
  Kinds()[5].post(base, p);
  LoadAreas({FileFindAreaRec("FIND", Jam, base)});
  CollectFileFindRequests();
  ASSERT_EQ(FileFindRequests.size(), 1u);
  EXPECT_EQ(FileFindRequests[0]->FromName, "Evil Bcc: x");
  EXPECT_EQ(FileFindRequests[0]->Subject, "beta*  X-Header: y");
  EXPECT_EQ(FileFindRequests[0]->MsgId, "1:2/3 4");
  EXPECT_EQ(AddrToStr(FileFindRequests[0]->Origin), "1:2/3");
}

}  // namespace
}  // namespace tvx
