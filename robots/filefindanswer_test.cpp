/*
 * Tests how queued file search requests are answered: the wanted BBS file areas are scanned,
 * matches are kept as hits on the request, and a template turns the hits into a reply for a
 * message writer. The fixture puts listings, templates and a node file into its own directory and
 * installs fake writers that record what they receive. A test sets up the BBS areas, loads the
 * find areas and queues requests, then either scans and reads the hits back or runs the whole
 * answering pass. Requests, area lists, node cache, writers and counters are global, so the
 * fixture's set-up and tear-down have to bracket each test.
 */
#include "robots/filefindanswer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bbs/fdbcommon.h"
#include "bbs/filesbbshandler.h"
#include "common/address.h"
#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "config/datafiles.h"
#include "config/filearea.h"
#include "config/nodecache.h"
#include "requests/template.h"
#include "robots/filefind_testing.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::FileFindAreaRec;
using testing::FileFindTest;
using testing::WriteAll;

// What the posting fakes saw.
struct Posted {
  std::vector<std::string> kinds, bodies, targets, emails;
  bool fail = false;
};
// A function-local static, because the writers are registered as plain functions and have no
// object of their own to record into. SetUp assigns a fresh value, so one test does not see the
// posts of another.
Posted& Fake() {
  static Posted p;
  return p;
}
// The kind is a template argument so that one body gives a separate function for each writer slot,
// and the recorded kind then tells which slot was chosen. A pointer argument of this sort must
// name an object with static storage, hence the named arrays below instead of string literals.
template <const char* Kind>
bool FakeWriter(PacketRecord& h, MessageText& text, const MessagePart&) {
  // A refused post leaves before the text is read and before anything is recorded.
  if (Fake().fail) return false;
  std::string body, line;
  while (ReadPartLine(text, line)) body += line + "\n";
  Fake().kinds.push_back(Kind);
  Fake().bodies.push_back(body);
  Fake().targets.push_back(h.TargetPath.str());
  Fake().emails.push_back(h.EmailAddress.str());
  return true;
}
constexpr char kNetmail[] = "netmail", kJam[] = "jam", kSquish[] = "squish", kTransport[] = "transport",
               kPkt[] = "pkt";

// The number serves twice: as the area number in the list and as the "area<n>/" directory the
// files are put in.
struct BbsArea {
  std::uint16_t number;
  std::string name;
  std::string filesBbs;  // FILES.BBS text; "-" for none
};

class FileFindAnswerTest : public FileFindTest {
 protected:
  // The base fixture goes first, since the lines below already use its configuration and
  // directory.
  void SetUp() override {
    FileFindTest::SetUp();
    RegisterFDBHandlers();
    cfg_->TemplatePath = dir_.dir();
    cfg_->LogLevelMask = -1;
    cfg_->ContinuationChar = '+';
    Fake() = Posted{};
    SetMessageWriter(wsNetmail, &FakeWriter<kNetmail>);
    SetMessageWriter(wsJam, &FakeWriter<kJam>);
    SetMessageWriter(wsSquish, &FakeWriter<kSquish>);
    SetMessageWriter(wsTransport, &FakeWriter<kTransport>);
    SetMessageWriter(wsPkt, &FakeWriter<kPkt>);
    NodeCache.Reset();
    // The wait hook is replaced by one that returns at once, so no test pauses in it.
    NodeCache.Wait = [] {};
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(dir_.dir()));
    // This is also the default origin in Request(), so a netmail reply to an ordinary test request
    // finds an e-mail address here.
    NodeMGRrec node{};
    node.Address = Addr(2, 5020, 99);
    node.InetSend = 3;
    node.EmailAddress = "joe@example.org";
    ASSERT_TRUE(nodes.Add(node));
    // The file is closed before OpenNodeFile opens it for the lookups.
    IgnoreResult(nodes.Close());
    OpenNodeFile();
    // A hit comes out as name, blank and size; the hundred-hit test searches for exactly that
    // form, such as "F1000.ZIP 9".
    Write("FILEFIND.apl", "Files for @MSGTO\n@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n");
  }
  void TearDown() override {
    FileAreaList.Reset();
    NodeCache.Reset();
    FileFindTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) const { WriteAll(dir_.file(name), text); }

  // FILEAREA.TVX over the areas (each in its directory "area<n>/"), highest `highest`.
  void BbsAreas(const std::vector<BbsArea>& areas, std::uint16_t highest = 9) {
    std::vector<testing::BbsAreaSpec> specs;
    for (const BbsArea& a : areas) {
      const std::string path = AreaDir(a.number);
      std::filesystem::create_directories(path);
      // For "-" the directory exists but holds no listing, which is how a test makes opening that
      // area's database fail.
      if (a.filesBbs != "-") WriteAll(path + "FILES.BBS", a.filesBbs);
      specs.push_back({path, a.name, a.number});
    }
    testing::WriteFileAreaList(dir_.dir(), highest, specs);
  }
  // Ends in a slash because callers append the file name directly.
  std::string AreaDir(std::uint16_t n) const { return dir_.file("area" + std::to_string(n)) + "/"; }
  // Only the length of the content matters. Call it after BbsAreas, which makes the directory.
  void OnDisk(std::uint16_t area, const std::string& name, std::size_t size) const {
    WriteAll(AreaDir(area) + name, std::string(size, 'x'));
  }

  // A FileFind area wanting the BBS areas, replying by kind.
  static AreaMGRRec FindArea(const std::string& name, std::initializer_list<std::uint16_t> bbsAreas,
                             std::uint8_t reply = Null, std::uint8_t limit = 15) {
    // The input side is a .MSG folder at "/in", which the answering tests do not read; a test that
    // needs another input overwrites the base type and path afterwards.
    AreaMGRRec a = FileFindAreaRec(name, Msg, "/in");
    a.ReplyType = reply;
    a.Limit = limit;
    for (std::uint16_t n : bbsAreas) a.Areas.include(n);
    return a;
  }
  // `area` is the one-based position in the loaded find areas. The returned reference stays good
  // while more requests are queued, because the list holds pointers, but it dies when the list is
  // cleared, which AnswerFileFindRequests does at its end.
  FileFindRequest& Request(const std::string& subject, std::uint16_t area,
                           const netaddress& origin = Addr(2, 5020, 99)) {
    auto r = std::make_unique<FileFindRequest>();
    r->FromName = "Joe User";
    r->Subject = subject;
    r->AreaIndex = area;
    r->Origin = origin;
    r->MsgId = "2:5020/99 12345678";
    FileFindRequests.push_back(std::move(r));
    return *FileFindRequests.back();
  }
  // The hits of a request as "area:name:size".
  static std::vector<std::string> Hits(FileFindRequest& r) {
    // Hits are numbered from 1, in the order they were stored; one that cannot be read back is
    // left out, so it shows up as a missing element in the comparison.
    std::vector<std::string> out;
    FileFindHit h{};
    for (std::uint16_t i = 1; i <= r.HitIndexCount; ++i)
      if (r.ReadHit(h, i))
        out.push_back(std::to_string(h.Area) + ":" + h.Name.str() + ":" + std::to_string(h.Size));
    return out;
  }
  // The terms have to be parsed first, since the scan compares each listed file with them. Tests
  // of the full pass call AnswerFileFindRequests instead.
  static void Scan() {
    for (const auto& r : FileFindRequests) ParseFileFindTerms(*r);
    ScanFileBaseForRequests();
  }
};

// The handler over the description object, counting the areas it opens.
std::vector<std::string>& Opened() {
  static std::vector<std::string> dirs;
  return dirs;
}
// Notes the directory before passing the call on, so an attempt that fails is counted as well.
class CountingHandler : public TFilesBBSHandler {
 public:
  using TFilesBBSHandler::TFilesBBSHandler;
  bool Open() override {
    Opened().push_back(AreaDir);
    return TFilesBBSHandler::Open();
  }
};

// Area 5 is wanted by both requests and must still be opened once. Area 4 lists a matching
// TOOL.ZIP, but no find area includes it, so it gives no hit and is not opened. The first
// request's hits follow area order, 3 before 5, although its subject names tool.zip first.
TEST_F(FileFindAnswerTest, TwoRequestsShareAnAreaAndEachIsTested) {
  Opened().clear();
  // Takes the place of the handler SetUp registered for type 0; the next SetUp calls
  // RegisterFDBHandlers again.
  RegisterFDBHandler(
      0, [](const std::string& dir, bool db, bool listing, bool create) -> std::unique_ptr<TFDBHandler> {
        return std::make_unique<CountingHandler>(dir, db, listing, create);
      });
  BbsAreas({{3, "Three", "A3.ZIP x\n"},
            {4, "Four (not wanted)", "TOOL.ZIP x\n"},
            {5, "Five", "TOOL.ZIP A tool\nOTHER.ZIP modem stuff\n"}});
  OnDisk(5, "TOOL.ZIP", 10);
  OnDisk(5, "OTHER.ZIP", 20);
  OnDisk(3, "A3.ZIP", 30);
  LoadAreas({FindArea("A ONE", {3, 5}), FindArea("B TWO", {5})});
  FileFindRequest& one = Request("tool.zip a3.zip", 1);
  FileFindRequest& two = Request("/modem", 2);
  Scan();
  EXPECT_EQ(Hits(one), (std::vector<std::string>{"3:A3.ZIP:30", "5:TOOL.ZIP:10"}));
  EXPECT_EQ(Hits(two), (std::vector<std::string>{"5:OTHER.ZIP:20"}));
  EXPECT_EQ(Opened(), (std::vector<std::string>{AreaDir(3), AreaDir(5)})) << "each wanted area read once";
  EXPECT_FALSE(FileAreaWanted(4));
  EXPECT_TRUE(FileAreaWanted(5));
}

// All ten files match "file*", yet with a limit of 3 only FILE0 to FILE2 are kept: the scan keeps
// the earliest matches and does not replace them with later ones.
TEST_F(FileFindAnswerTest, AMaximumKeepsTheFirstHitsInBaseOrder) {
  std::string list;
  for (int i = 0; i < 10; ++i) list += "FILE" + std::to_string(i) + ".ZIP x\n";
  BbsAreas({{3, "Three", list}});
  for (int i = 0; i < 10; ++i) OnDisk(3, "FILE" + std::to_string(i) + ".ZIP", 1);
  LoadAreas({FindArea("A", {3}, Null, 3)});
  FileFindRequest& r = Request("file*", 1);
  Scan();
  EXPECT_EQ(Hits(r), (std::vector<std::string>{"3:FILE0.ZIP:1", "3:FILE1.ZIP:1", "3:FILE2.ZIP:1"}));
  EXPECT_EQ(r.HitCount, 3);
}

// A listing line without a size takes it from the disk: HERE.ZIP gives 1234, while the absent
// GONE.ZIP and the zero-length EMPTY.ZIP give no hit. SIZED.ZIP states 77 itself and needs no
// file. FOO.ZIP in the subject matches foo.zip, which is reported as it is listed.
TEST_F(FileFindAnswerTest, TheDiskTellsTheSizeOnlyOfAPlainNameInTheArea) {
  BbsAreas({{3, "Three",
             "GONE.ZIP x\nHERE.ZIP x\n../secret x\nEMPTY.ZIP x\nfoo.zip lower\n"
             "SIZED.ZIP 77 01-02-03 listed\n"}});
  OnDisk(3, "HERE.ZIP", 1234);
  OnDisk(3, "EMPTY.ZIP", 0);
  OnDisk(3, "foo.zip", 5);
  // This file really exists one level above the area directory, so following "../secret" would
  // yield a hit of 10 bytes.
  WriteAll(dir_.file("secret"), "top secret");
  LoadAreas({FindArea("A", {3}, Null, 50)});
  FileFindRequest& r = Request("gone.zip here.zip ../secret secret empty.zip FOO.ZIP sized.zip", 1);
  Scan();
  EXPECT_EQ(Hits(r), (std::vector<std::string>{"3:HERE.ZIP:1234", "3:foo.zip:5", "3:SIZED.ZIP:77"}));
}

// The area's own limit of 200 does not lift the ceiling of 100 hits per request: F1000 to F1099
// are kept and F1100 is the first one left out.
TEST_F(FileFindAnswerTest, AHundredAndFiftyMatchesGiveAHundredHitsEachRenderedOnce) {
  std::string list;
  for (int i = 0; i < 150; ++i) list += "F" + std::to_string(1000 + i) + ".ZIP 9 01-02-03 common\n";
  BbsAreas({{3, "Three", list}});
  LoadAreas({FindArea("A", {3}, Jam, 200)});
  // The area is element 0 here but number 1 in the request. Without a reply path a JAM reply would
  // go back to the input base.
  FileFindAreas[0]->ReplyPath = dir_.file("reply");
  FileFindRequest& r = Request("/common", 1);
  Scan();
  EXPECT_EQ(r.HitCount, 100);
  EXPECT_EQ(r.HitIndexCount, 100);
  SendFileFindReply(r);
  ASSERT_EQ(Fake().bodies.size(), 1u);
  const std::string& body = Fake().bodies[0];
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(body.find("F" + std::to_string(1000 + i) + ".ZIP 9"), std::string::npos) << i;
  EXPECT_EQ(body.find("F1100.ZIP"), std::string::npos);
}

// Area 3 comes first and has no listing, so a scan that stopped at the failure would also lose the
// hit in area 5.
TEST_F(FileFindAnswerTest, AMissingDatabaseIsLoggedAndTheOtherAreasAreRead) {
  BbsAreas({{3, "No Files Here", "-"}, {5, "Five", "TOOL.ZIP 1 01-02-03 x\n"}});
  LoadAreas({FindArea("A", {3, 5})});
  FileFindRequest& r = Request("tool.zip", 1);
  Scan();
  EXPECT_TRUE(Logged("Unable to open FDB : No Files Here"));
  EXPECT_EQ(Hits(r), (std::vector<std::string>{"5:TOOL.ZIP:1"}));
}

// An all-zero address counts as no origin. The request is logged and removed from the queue, but
// the reply counter does not move.
TEST_F(FileFindAnswerTest, ANetmailReplyWithoutOriginIsDropped) {
  BbsAreas({{3, "Three", "TOOL.ZIP 1 01-02-03 x\n"}});
  LoadAreas({FindArea("A", {3}, _Netmail)});
  Request("tool.zip", 1, netaddress{});
  // The counter is global and may hold earlier replies, so only the change is tested.
  const std::uint16_t replies = RunCounters.RunFileFind;
  AnswerFileFindRequests();
  EXPECT_TRUE(Logged("Ignoring FileFind request from Joe User; unknown origin address"));
  EXPECT_TRUE(Fake().bodies.empty());
  EXPECT_EQ(RunCounters.RunFileFind, replies);
  EXPECT_TRUE(FileFindRequests.empty());
}

// The wanted JAM reply has no path to go to, so both kind and target come from the input base. The
// writer gets the path without an extension; the log line adds ".SQD".
TEST_F(FileFindAnswerTest, AJamReplyWithoutPathGoesBackToTheSquishInput) {
  BbsAreas({{3, "Three", "TOOL.ZIP 1 01-02-03 x\n"}});
  AreaMGRRec a = FindArea("A", {3}, Jam);
  a.BaseType = Squish;
  a.BasePath = dir_.file("in");
  LoadAreas({a});
  Request("tool.zip", 1);
  const std::uint16_t replies = RunCounters.RunFileFind;
  AnswerFileFindRequests();
  ASSERT_EQ(Fake().kinds, std::vector<std::string>{"squish"});
  EXPECT_EQ(Fake().targets[0], dir_.file("in"));
  EXPECT_TRUE(Logged("FileFind reply for Joe User Squish base : " + dir_.file("in") + ".SQD"));
  EXPECT_EQ(RunCounters.RunFileFind, replies + 1);
}

// The reply kind stays netmail in the prepared reply; the e-mail address found for the node is
// what sends it to the transport writer. The reply is prepared once by hand to look at its header,
// then the full pass answers the same request.
TEST_F(FileFindAnswerTest, ANetmailReplyToAnInternetNodeGoesToTheTransport) {
  BbsAreas({{3, "Three", "TOOL.ZIP 1 01-02-03 x\n"}});
  LoadAreas({FindArea("A", {3}, _Netmail)});
  FileFindRequest& r = Request("tool.zip", 1);
  FileFindReply reply;
  PrepareFileFindReply(r, reply);
  EXPECT_EQ(reply.Kind, _Netmail);
  EXPECT_EQ(reply.Header.EmailAddress.str(), "joe@example.org");
  EXPECT_EQ(reply.Header.FromName.str(), "TORVEX 2:5020/1042");
  EXPECT_EQ(reply.Header.ReplyId.str(), "2:5020/99 12345678");
  EXPECT_TRUE(reply.Header.Flavours.has(Pvt) && reply.Header.Flavours.has(Lcl));
  AnswerFileFindRequests();
  ASSERT_EQ(Fake().kinds, std::vector<std::string>{"transport"});
  EXPECT_TRUE(Logged("FileFind reply for Joe User Netmail folder"));
}

// The outer block repeats for each area with hits and the inner one runs only over that area's
// files, while the text outside both appears once. A.ZIP fits both "*.zip" and "a.zip" and is
// still listed a single time.
TEST_F(FileFindAnswerTest, AreaBlocksHoldingFileBlocksGroupTheHitsByArea) {
  BbsAreas({{3, "Three", "A.ZIP 1 01-02-03 x\nB.ZIP 2 01-02-03 x\n"}, {7, "Seven", "C.ZIP 3 01-02-03 x\n"}});
  Write("AREAS.apl",
        "Hello\n@AREABEGIN\nArea @FILEECHO\n@FILEBEGIN\n @AREANR @FILENAME\n@END\n--\n@END\nBye\n");
  AreaMGRRec a = FindArea("A", {3, 7}, Jam);
  a.ReplyPath = dir_.file("reply");
  a.ReplyTemplate = "AREAS";
  a.OriginLine = 254;  // no kludges, tear or origin lines
  LoadAreas({a});
  Request("*.zip a.zip b.zip c.zip", 1);
  AnswerFileFindRequests();
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(Fake().bodies[0], "Hello\nArea Three\n 3 A.ZIP\n 3 B.ZIP\n--\nArea Seven\n 7 C.ZIP\n--\nBye\n");
}

// The macro suppresses the post, not the processing: the request is still logged as answered, with
// a note in place of the target.
TEST_F(FileFindAnswerTest, NoMessageOutputPostsNothing) {
  BbsAreas({{3, "Three", "A.ZIP 1 01-02-03 x\n"}});
  Write("QUIET.apl", "@NOMSGOUTPUT\n@FILEBEGIN\n@FILENAME\n@END\n");
  AreaMGRRec a = FindArea("A", {3}, Jam);
  a.ReplyPath = dir_.file("reply");
  a.ReplyTemplate = "QUIET";
  LoadAreas({a});
  Request("a.zip", 1);
  AnswerFileFindRequests();
  EXPECT_TRUE(Fake().bodies.empty());
  EXPECT_TRUE(Logged("FileFind reply for Joe User <no message output>"));
}

// Covers a template file that does not exist and one whose @FILEBEGIN lacks its @END. In both
// cases nothing is posted, the reason is logged and the request's hit file is removed.
TEST_F(FileFindAnswerTest, ATemplateThatCannotBeUsedPostsNothingAndTheHitsGo) {
  BbsAreas({{3, "Three", "A.ZIP 1 01-02-03 x\n"}});
  Write("BAD.apl", "@FILEBEGIN\n@FILENAME\n");
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {{"MISSING", "Unable to open template: MISSING"},
               {"BAD", "invalid number of @end macros in template: BAD"}};
  for (const Case& c : cases) {
    AreaMGRRec a = FindArea("A", {3}, Jam);
    a.ReplyPath = dir_.file("reply");
    a.ReplyTemplate = c.name;
    LoadAreas({a});
    FileFindRequest& r = Request("a.zip", 1);
    ParseFileFindTerms(r);
    ScanFileBaseForRequests();
    ASSERT_EQ(r.HitCount, 1);
    // The name is taken beforehand, while the hit file is known to be in use.
    const std::string hits = r.HitFileName();
    SendFileFindReply(r);
    EXPECT_TRUE(Logged(c.line)) << c.name;
    EXPECT_NE(access(hits.c_str(), F_OK), 0) << c.name;
    // Otherwise the first round's request would be scanned again together with the second one.
    FileFindRequests.clear();
  }
  EXPECT_TRUE(Fake().bodies.empty());
}

TEST_F(FileFindAnswerTest, AReplyThatCannotBePostedIsNotCounted) {
  BbsAreas({{3, "Three", "A.ZIP 1 01-02-03 x\n"}});
  AreaMGRRec a = FindArea("A", {3}, Jam);
  a.ReplyPath = dir_.file("reply");
  LoadAreas({a});
  Request("a.zip", 1);
  Fake().fail = true;
  const std::uint16_t replies = RunCounters.RunFileFind;
  AnswerFileFindRequests();
  EXPECT_TRUE(Logged("Unable to create FileFind reply for Joe User JAM base : " + dir_.file("reply")));
  EXPECT_EQ(RunCounters.RunFileFind, replies);
}

// Fixes the byte layout templates read from: name at 0, size at 256, packed date at 260, BBS area
// name at 281, find area name at 362 and description at 748. Strings carry their length in the
// first byte, except the description, which ends in a zero.
TEST_F(FileFindAnswerTest, AHitFillsTheWorkRecordAtItsOffsets) {
  LoadAreas({FindArea("FileFind Area", {3})});
  FileFindRequest& r = Request("a.zip", 1);
  FileFindHit hit{};
  hit.Name = "A.ZIP";
  // Four different bytes, so the comparison also proves that the low byte is stored first.
  hit.Size = 0x01020304;
  hit.Date = static_cast<std::int32_t>(testing::LocalSeconds(2025, 12, 24, 10, 30, 20));
  hit.Area = 3;
  hit.AreaName = "Utilities";
  // 17 characters and the closing zero make 18 bytes.
  std::memcpy(hit.Description.data(), "Line one\rLine two", 18);
  r.AddHit(hit);
  Write("T.apl", "x\n");
  ASSERT_EQ(TemplateOpen("T", 0, netaddress{}, "a", "b", "c"), 0);
  LoadHitIntoTemplate(r, 1);
  const auto b = RecordBytes(*TemplateWorkRec);
  const std::uint8_t name[] = {5, 'A', '.', 'Z', 'I', 'P'};
  EXPECT_EQ(std::memcmp(b.data(), name, sizeof name), 0);
  // 2025-12-24 10:30:20: date (45 << 9) | (12 << 5) | 24, time (10 << 11) | (30 << 5) | 10.
  const std::uint8_t sizeDate[] = {4, 3, 2, 1, 0xCA, 0x53, 0x98, 0x5B};
  EXPECT_EQ(std::memcmp(b.data() + 256, sizeDate, sizeof sizeDate), 0);
  const std::uint8_t area[] = {9, 'U', 't', 'i', 'l', 'i', 't', 'i', 'e', 's'};
  EXPECT_EQ(std::memcmp(b.data() + 281, area, sizeof area), 0);
  const std::uint8_t findArea[] = {13, 'F', 'i', 'l', 'e', 'F', 'i', 'n', 'd', ' ', 'A', 'r', 'e', 'a'};
  EXPECT_EQ(std::memcmp(b.data() + 362, findArea, sizeof findArea), 0);
  EXPECT_EQ(std::memcmp(b.data() + 748, "Line one\rLine two\0", 18), 0);
  EXPECT_EQ(TemplateGetVariable("AREANR"), "3");
  TemplateClose();
}

// Dropping the first character of each result must leave one character, nine in all. The first
// eight, two turns of four, must be spinner characters; their order is not tested.
TEST_F(FileFindAnswerTest, TheSpinnerTurns) {
  std::string s;
  for (int i = 0; i < 9; ++i) s += NextSpinnerChar().substr(1);
  EXPECT_EQ(s.size(), 9u);
  EXPECT_EQ(s.substr(0, 8).find_first_not_of("|/-\\"), std::string::npos);
}

}  // namespace
}  // namespace tvx
