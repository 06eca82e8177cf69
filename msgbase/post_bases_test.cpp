/*
 * Posts messages into bases made below a test directory, then reads the stored files back through
 * the base classes or byte by byte and compares them with what the header and text call for.
 * PostBasesTest pins the clock and points the configuration and main log at that directory;
 * PostSessionTest adds a set of bases of several kinds and posts inside a posting session. Other
 * programs are played by a held lock or by files renamed into place, and failures by impossible
 * paths, full bases and a failing write. The session tests look at the shared files both before
 * and after a session ends, because EzyCom's counts and look-up entries are written late. The
 * closing tests call the text helpers directly.
 */
#include "msgbase/post_bases.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/dates.h"
#include "msgbase/base_test_support.h"
#include "msgbase/basefiles.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/jam_test_support.h"
#include "msgbase/jambase.h"
#include "msgbase/kludges.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgfile.h"
#include "msgbase/squish.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::Bytes;
using testing::CapturedLog;
using testing::LockHolder;
using testing::ReadAll;
using testing::WriteAll;

// 2026-01-01 14:05:58 UTC.
constexpr std::int64_t kNow = 1767276358;
// An older date for MsgDate: 2025-12-24 08:30:00 UTC.
constexpr std::int32_t kOlder = 1766565000;

// Stands in for the pause between lock attempts, so a test that holds a lock gets its refusal at
// once instead of after real waiting.
void NoWait(std::int16_t) {}

// The marker needs its CR to stand on a line of its own. That CR is not consumed with the marker:
// it comes back as an empty line at the head of the next part, which is why expected texts of
// later parts begin with a CR.
const std::string kMarkerLine = std::string(PartMarker) + "\r";

// The text of a tossed echomail: kludges, body, SEEN-BY and PATH lines.
const std::string kTossedText =
    "\x01MSGID: 2:280/5 1234abcd\r"
    "\x01PID: Tosser 1\r"
    "Hello there\r"
    "---\r"
    " * Origin: far away (2:280/5)\r"
    "SEEN-BY: 280/5 100 200\r"
    "SEEN-BY: 281/1 2 3   \r"
    "\x01PATH: 280/5\r";

// Fixture for posts outside a session: a pinned clock, an empty hmb directory as MsgPath and a
// main log in a file. Tests make the base files they need themselves, so that a missing base stays
// a case of its own.
class PostBasesTest : public testing::MsgBaseTest {
 protected:
  // The wait hook is set after ResetBaseUpdateState so that the reset cannot undo it, and the log
  // is opened last, when its directory is in place.
  void SetUp() override {
    MsgBaseTest::SetUp();
    testing::PinnedClockSeconds() = kNow;
    ResetBaseUpdateState();
    BaseUpdateState().wait = NoWait;
    cfg_->MsgPath = dir_.file("hmb");
    std::filesystem::create_directory(dir_.file("hmb"));
    OpenLog(MainLog, MainLogOpen, dir_.file("main.log"), "", false);
  }
  // Resets the base-update state again because tests change it (lockTries, failWriteAt); a setting
  // left over would make adds fail in the next test. The inherited TearDown runs last, after the
  // log file has been closed.
  void TearDown() override {
    CloseLogs();
    MainLogOpen = false;
    ResetBaseUpdateState();
    MsgBaseTest::TearDown();
  }

  // A header from Sysop at 2:280/100 to All at 2:280/200. MsgDate stays 0, so the writers take the
  // pinned clock as the message date; tests of dated mail set it to kOlder. The area tag is what a
  // Squish post writes to the echo-toss file.
  PacketRecord Header(const std::string& target = {}) {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 200), "Subj", "All", "Sysop");
    testing::PinnedClockSeconds() = kNow;  // a new packet name waits for the next second
    h.TargetPath = target;
    h.AreaTag = "FIDOTEST";
    return h;
  }
  // Posts text as echomail with a tear line and no origin line.
  bool Post(PacketRecord& h, MsgBaseType kind, const std::string& body) {
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, body);
    return PostMessage(h, t, true, kind, true, -1, true, 0);
  }
  // Taking the array by reference to exactly five names makes a shorter or longer list a compile
  // error. GoldBase tests use it too, with their own names.
  void MakeHudson(const char* const (&names)[5]) {
    for (const char* n : names) WriteAll(dir_.file("hmb/") + n, std::string());
  }
  // Returns the path without an extension, the form TargetPath and TSquishBase take. Both files
  // start empty, so the first post also has to set up the base.
  std::string MakeSquish(const std::string& name = "sq") {
    const std::string base = dir_.file(name);
    WriteAll(base + ".SQD", std::string());
    WriteAll(base + ".SQI", std::string());
    return base;
  }
  // The lines of the main log holding text; each begins with its marker.
  std::vector<std::string> LogLinesWith(const std::string& text) {
    TextFile& f = MainLog;
    // The log is read back by its file name, so lines still in the text buffer have to be written
    // out first.
    IgnoreResult(TextFlush(f));
    std::vector<std::string> lines;
    std::string all = testing::ReadText(dir_.file("main.log")), line;
    // A line counts once its CR or LF is met. With a CR LF pair the LF closes an empty line, which
    // cannot match a non-empty search text, so no line is returned twice; a tail without a line
    // end is left out.
    for (char c : all) {
      if (c == '\n' || c == '\r') {
        if (line.find(text) != std::string::npos) lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  // Gives the first matching line, or an empty string when nothing was logged. Tests assert that
  // it is not empty before they look at its first character, the marker.
  std::string LoggedWith(const std::string& text) {
    const auto lines = LogLinesWith(text);
    return lines.empty() ? std::string() : lines.front();
  }
  // Builds a kludge block from the same header fields for comparison. It cannot be compared whole
  // with a stored one, because the MSGID serial differs from block to block.
  static std::string Kludges(const PacketRecord& h) {
    return MakeKludges(OrigAddress(h), DestAddress(h), true, h.Flavours, h.ReplyId.view());
  }
};

// The two sets differ in their extensions, so Hudson and GoldBase files can lie side by side in
// one directory, as MakeBases puts them.
constexpr const char* kHudsonNames[5] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};
constexpr const char* kGoldNames[5] = {"MSGINFO.DAT", "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT", "MSGTOIDX.DAT"};

// Posts one message per case into the same base and reads it back, checking the fields
// FillHudsonView sets together with the board and attribute that WriteHudsonMsg chooses itself.
TEST_F(PostBasesTest, HudsonTakesTheViewOfTheHeader) {
  MakeHudson(kHudsonNames);
  struct Case {
    const char* what;
    std::uint16_t board;
    bool local, received;
    std::uint8_t wantBoard, wantAttr;
  };
  // Board 0 becomes 1, and 300 % 256 is 44, a board that fits the byte. WriteHudsonMsg looks at
  // Lcl and not at SpareFlag, so the 32 wanted for received mail requires Lcl to be gone from the
  // header by the time the writer runs.
  const Case cases[] = {
      {"board 0 is board 1", 0, false, false, 1, 32},
      {"local", 7, true, false, 7, 96},
      {"received mail is not local", 300 % 256, true, true, 300 % 256, 32},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketRecord h = Header();
    h.Board = c.board;
    h.OrigZone = 258;  // only the low byte fits
    if (c.local) h.Flavours.include(Lcl);
    h.SpareFlag = c.received;
    const std::string kludges = Kludges(h);
    ASSERT_TRUE(Post(h, Hudson, "Line one\r"));
    THudsonBase base(dir_.file("hmb"));
    ASSERT_TRUE(base.OpenReadOnly());
    THudsonMessage m;
    // The base is not emptied between cases, so the message of case n stands at index n.
    ASSERT_TRUE(base.ReadMessage(n++, m));
    EXPECT_EQ(m.Board, c.wantBoard);
    EXPECT_EQ(m.MsgAttr, c.wantAttr);
    EXPECT_EQ(m.From, "Sysop");
    EXPECT_EQ(m.To, "All");
    EXPECT_EQ(m.Subject, "Subj");
    EXPECT_EQ(m.Time, "14:05");
    EXPECT_EQ(m.Date, "01-01-26");
    // 258 is 0x102, and the mask with 0xFF leaves 2. The net and node fields are stored whole.
    EXPECT_EQ(m.OrigZone, 2);
    EXPECT_EQ(m.DestZone, 2);
    EXPECT_EQ(m.OrigNet, 280);
    EXPECT_EQ(m.OrigNode, 100);
    EXPECT_EQ(m.DestNet, 280);
    EXPECT_EQ(m.DestNode, 200);
    // Only the serial of the MSGID line differs from the block made here.
    EXPECT_EQ(m.Text.substr(0, 18), kludges.substr(0, 18));
    EXPECT_NE(m.Text.find("\x01PID: "), std::string::npos);
    // The PID line closes the kludge block, so from there to the end the text is predictable and
    // can be compared exactly: PID line, body, tear line.
    EXPECT_EQ(m.Text.substr(m.Text.find("\x01PID: ")), MakePidKludge() + "Line one\r---\r");
  }
}

// Two markers cut the text into three messages. The test checks which of them get the "continued"
// lines and the part number in the subject.
TEST_F(PostBasesTest, HudsonThreePartsCarryTheirContinuationTexts) {
  MakeHudson(kHudsonNames);
  PacketRecord h = Header();
  ASSERT_TRUE(Post(h, Hudson, "A\r" + kMarkerLine + "B\r" + kMarkerLine + "C\r"));
  THudsonBase base(dir_.file("hmb"));
  ASSERT_TRUE(base.OpenReadOnly());
  ASSERT_EQ(base.Count(), 3);
  const std::string from = "\r*** Continued from previous page ***\r\r";
  const std::string on = " \r*** Continued on next page ***\r";
  // BodyText adds the "continued on" lines when a part stopped at a marker, so parts 1 and 2 have
  // them and part 3 does not; "continued from" stands in parts 2 and 3. The CR before B and C is
  // the rest of the marker's line. The tear line ends all three.
  const struct {
    const char* subject;
    std::string text;
  } want[] = {
      {"Subj", "A\r" + on + "---\r"},
      {"Subj (part 2)", from + "\rB\r" + on + "---\r"},
      {"Subj (part 3)", from + "\rC\r---\r"},
  };
  for (int i = 0; i < 3; ++i) {
    THudsonMessage m;
    ASSERT_TRUE(base.ReadMessage(i, m));
    EXPECT_EQ(m.Subject, want[i].subject);
    ASSERT_EQ(m.Text.rfind("\x01MSGID: 2:280/100 ", 0), 0u);
    // Cuts the text behind the PID line, since the MSGID serial before it cannot be foretold.
    const std::string afterKludges = m.Text.substr(m.Text.find(MakePidKludge()) + MakePidKludge().size());
    EXPECT_EQ(afterKludges, want[i].text);
  }
}

// GoldBase keeps a 16-bit board, so 300 is stored whole where Hudson would keep its low byte; 0
// still becomes 1. The attribute follows SpareFlag alone: the first message gets 96 although Lcl
// was never set.
TEST_F(PostBasesTest, GoldBaseBoardAndAttributes) {
  MakeHudson(kGoldNames);
  for (bool received : {false, true}) {
    PacketRecord h = Header();
    h.Board = received ? 0 : 300;
    h.SpareFlag = received;
    ASSERT_TRUE(Post(h, GoldBase, "Gold\r"));
  }
  TGoldBase base(dir_.file("hmb"));
  ASSERT_TRUE(base.OpenReadOnly());
  TGoldBaseMessage m;
  ASSERT_TRUE(base.ReadMessage(0, m));
  EXPECT_EQ(m.Board, 300);
  EXPECT_EQ(m.MsgAttr, 96);
  EXPECT_EQ(m.Time, "14:05");
  EXPECT_EQ(m.Date, "01-01-26");
  EXPECT_EQ(m.DestNode, 200);
  EXPECT_NE(m.Text.find("Gold\r---\r"), std::string::npos);
  ASSERT_TRUE(base.ReadMessage(1, m));
  EXPECT_EQ(m.Board, 1);
  EXPECT_EQ(m.MsgAttr, 32);
}

// Outside a session each EzyCom post brings MSGCOUNT, MSGEXPRT and MSGFAST up to date at once. The
// test reads those files byte by byte, then shows that a refused add leaves the count and look-up
// files alone.
TEST_F(PostBasesTest, EzyComViewAndSharedFiles) {
  const std::string hmb = dir_.file("hmb/");
  for (bool received : {false, true}) {
    PacketRecord h = Header();
    h.Board = 5;
    h.OrigPoint = 7;
    h.SpareFlag = received;
    ASSERT_TRUE(Post(h, EzyCom, "Ezy\r"));
  }
  TEzyComBase base(hmb, 5, 0);
  ASSERT_TRUE(base.OpenReadOnly());
  ASSERT_EQ(base.Count(), 2);
  TEzyComMessage m;
  ASSERT_TRUE(base.ReadMessage(0, m));
  EXPECT_EQ(m.Area, 5);
  EXPECT_EQ(m.MsgAttr, 0x60);
  EXPECT_EQ(m.From, "Sysop");
  EXPECT_EQ(m.To, "All");
  EXPECT_EQ(m.Subject, "Subj");
  EXPECT_EQ(m.OrigPoint, 7);
  EXPECT_EQ(m.OrigNode, 100);
  EXPECT_EQ(m.DestNode, 200);
  EXPECT_EQ(m.DestZone, 2);
  // 2026-01-01 14:05:58: date word 0x5C21 above the time word 0x70BD.
  EXPECT_EQ(static_cast<std::uint32_t>(m.PostDate), 0x5C2170BDu);
  EXPECT_NE(m.Text.find("Ezy\r---\r"), std::string::npos);
  ASSERT_TRUE(base.ReadMessage(1, m));
  EXPECT_EQ(m.MsgAttr, 0x20);
  base.Close();
  // Area 5's count word and export byte; one look-up entry a message.
  EXPECT_EQ(ReadAll(hmb + "MSGCOUNT.BBS"), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
  EXPECT_EQ(ReadAll(hmb + "MSGEXPRT.BBS"), (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
  const std::uint32_t crc = static_cast<std::uint32_t>(TEzyComBase::NameCrc("All"));
  Bytes fast;
  // An entry is eight bytes: the CRC of the recipient's name, the area and the message number.
  // Both messages go to "All" in area 5, so only the number differs.
  fast.u32(crc).u16(5).u16(1).u32(crc).u16(5).u16(2);
  EXPECT_EQ(ReadAll(hmb + "MSGFAST.BBS"), fast.b);

  // An add that fails touches none of the shared files.
  const auto count = ReadAll(hmb + "MSGCOUNT.BBS"), fastBefore = ReadAll(hmb + "MSGFAST.BBS");
  // With the area's header file locked, WriteEzyComMsg returns before it reaches SetMsgCount,
  // SetExportFlag and AddFastEntry. That order keeps the shared files from counting a message that
  // was not stored.
  LockHolder held(hmb + "AREA1/" + TEzyComBase::HeaderFileName(0, 5));
  ASSERT_TRUE(held.locked());
  PacketRecord h = Header();
  h.Board = 5;
  EXPECT_FALSE(Post(h, EzyCom, "x\r"));
  const std::string line = LoggedWith("Unable to update EzyCom message board : 5");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line[0], '?');
  EXPECT_EQ(ReadAll(hmb + "MSGCOUNT.BBS"), count);
  EXPECT_EQ(ReadAll(hmb + "MSGFAST.BBS"), fastBefore);
}

// One undated and one dated message show where the date comes from and that NetTag is 64 only for
// a header with a MsgDate. A text that is too long must then leave the message file byte for byte
// as it was.
TEST_F(PostBasesTest, PCBoardDateFlagsAndRefusedText) {
  const std::string base = dir_.file("MAIN");
  WriteAll(base, std::string());
  WriteAll(base + ".IDX", std::string());
  for (bool dated : {false, true}) {
    PacketRecord h = Header(base);
    if (dated) h.MsgDate = kOlder;
    ASSERT_TRUE(Post(h, PCBoard, "Board text\r"));
  }
  TPCBoardBase pcb(base);
  ASSERT_TRUE(pcb.OpenReadOnly());
  ASSERT_EQ(pcb.Count(), 2);
  TDateTime today = 0, older = 0;
  ASSERT_TRUE(EncodeMsgDate(2026, 1, 1, today));
  ASSERT_TRUE(EncodeMsgDate(2025, 12, 24, older));
  TPCBoardMessage m;
  ASSERT_TRUE(pcb.ReadMessage(0, m));
  EXPECT_EQ(m.DateTime, today);  // posted at 14:05, stored at 00:00
  EXPECT_EQ(m.ActiveFlag, 225);
  EXPECT_EQ(m.EchoFlag, 'E');
  EXPECT_EQ(m.NetTag, 0);
  EXPECT_EQ(m.From, "SYSOP");  // the format keeps names in capitals
  EXPECT_EQ(m.To, "ALL");
  EXPECT_EQ(m.Subject, "Subj");
  EXPECT_NE(m.Text.find("Board text\r---"), std::string::npos);
  ASSERT_TRUE(pcb.ReadMessage(1, m));
  EXPECT_EQ(m.DateTime, older);
  EXPECT_EQ(m.NetTag, 64);
  pcb.Close();

  // A text beyond the format's 254 blocks is refused and said so.
  const auto before = ReadAll(base);
  PacketRecord h = Header(base);
  EXPECT_FALSE(Post(h, PCBoard, std::string(40000, 'x') + "\r"));
  const std::string line = LoggedWith("Unable to update PCBoard message base: " + base);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line[0], '!');
  EXPECT_EQ(ReadAll(base), before);
}

TEST_F(PostBasesTest, MsgAreaAttributesAndNoAddresses) {
  const std::string area = dir_.file("area/");
  std::filesystem::create_directory(area);
  // An existing 5.MSG makes 5 the highest number in the directory, so the first post has to become
  // 6.MSG.
  WriteAll(area + "5.MSG", std::string(190, '\0'));
  PacketRecord h = Header(area);
  h.Flavours.include(Pvt);
  h.Flavours.include(Lcl);
  h.MsgDate = kOlder;
  ASSERT_TRUE(Post(h, Msg, "Text\r"));
  auto f = TMsgFile::OpenReadOnly(area + "6.MSG");
  ASSERT_TRUE(f->Valid());
  // Pvt gives 1 and Lcl gives 256, together 257.
  EXPECT_EQ(f->Attribute(), 257);
  EXPECT_EQ(f->From(), "Sysop");
  EXPECT_EQ(f->Date(), "24 Dec 25  08:30:00");
  // WriteMsgAreaMsg sets no addresses. The OR of the six fields is 0 only when each of them is 0,
  // so one check covers them.
  EXPECT_EQ(f->OrigNet() | f->OrigNode() | f->DestNet() | f->DestNode() | f->OrigZone() | f->DestZone(), 0);
  EXPECT_NE(f->Text().find("Text\r---\r"), std::string::npos);
  // The next message takes the next number without the directory scanned again.
  PacketRecord h2 = Header(area);
  ASSERT_TRUE(Post(h2, Msg, "Two\r"));
  EXPECT_TRUE(std::filesystem::exists(area + "7.MSG"));
  EXPECT_EQ(TMsgFile::OpenReadOnly(area + "7.MSG")->Attribute(), 0);
}

// The first message carries an old date, a private flag and a SEEN-BY line in its text; the second
// has no area tag. Together they show the control information kept apart from the text and the
// condition for an echo-toss line.
TEST_F(PostBasesTest, SquishControlDatesAndEchoToss) {
  const std::string base = MakeSquish();
  cfg_->EchoTossLog = dir_.file("echotoss.log");
  PacketRecord h = Header(base);
  h.MsgDate = kOlder;
  h.Flavours.include(Pvt);
  ASSERT_TRUE(Post(h, Squish, "Body\rSEEN-BY: 280/1 2\r"));
  PacketRecord h2 = Header(base);
  h2.AreaTag = "";
  ASSERT_TRUE(Post(h2, Squish, "Netmail-like\r"));

  TSquishBase sq(base);
  ASSERT_TRUE(sq.OpenReadOnly());
  TSquishMessage m;
  ASSERT_TRUE(sq.ReadMessage(0, m));
  // The two stamps come from the clock at the time of posting, not from MsgDate; the older date
  // appears in DateText alone.
  EXPECT_EQ(m.DateWritten, 0x70BD5C21u);
  EXPECT_EQ(m.DateArrived, 0x70BD5C21u);
  EXPECT_EQ(m.DateText, "24 Dec 25  08:30:00");
  EXPECT_EQ(m.Attr, 1u);
  EXPECT_EQ(m.Orig.Zone, 2);
  EXPECT_EQ(m.Orig.Node, 100);
  EXPECT_EQ(m.Dest.Node, 200);
  EXPECT_EQ(m.Control.find('\r'), std::string::npos);
  ASSERT_EQ(m.Control.rfind("\x01MSGID: 2:280/100 ", 0), 0u);
  // The literal is split because C is a hexadecimal digit: written in one piece, "\x01C" would be
  // read as a single longer escape.
  const std::size_t chrs = m.Control.find("\x01" "CHRS: IBMPC 2\x01PID: ");
  EXPECT_NE(chrs, std::string::npos);
  const std::string seenBy = "\x01SEEN-BY: 280/1 2";
  // The SEEN-BY line stood in the text without a ^A. The writer adds one and drops the CR, and
  // appends it after the part's own kludge block, so it must be the very end of the control
  // information.
  EXPECT_EQ(m.Control.substr(m.Control.size() - seenBy.size()), seenBy);
  EXPECT_EQ(m.Text, "Body\r---\r");
  // One line for the echomail, none for the message without an area tag.
  EXPECT_EQ(testing::ReadText(dir_.file("echotoss.log")), "FIDOTEST\n");
}

// DosPackedTime gives 0x5C2170BD for the pinned clock; swapping its 16-bit halves gives
// 0x70BD5C21, the reverse order of EzyCom's PostDate.
TEST_F(PostBasesTest, SquishStampOfThePinnedClock) { EXPECT_EQ(SquishStampNow(), 0x70BD5C21u); }

TEST_F(PostBasesTest, JamViewSubfieldsAndEchoToss) {
  // In a POSIX zone string the sign is reversed: "CET-1" is one hour ahead of UTC, hence the 3600
  // seconds in the expected dates. tzset makes the change take effect in this process.
  setenv("TZ", "CET-1", 1);
  tzset();
  const std::string base = testing::MakeEmptyJamBase(dir_, "fido");
  cfg_->EchoTossLog = dir_.file("echotoss.log");
  for (bool dated : {false, true}) {
    PacketRecord h = Header(base);
    if (dated) {
      h.MsgDate = kOlder;
      h.Flavours.include(Pvt);
      h.Flavours.include(Lcl);
    }
    ASSERT_TRUE(Post(h, Jam, dated ? kTossedText : std::string("Plain\r")));
  }
  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  TJamMessage m;
  ASSERT_TRUE(jam.ReadMessage(0, m));
  EXPECT_EQ(m.Attribute, 0x01000000u);
  EXPECT_EQ(m.DateReceived, 0);
  // Local time (CET) counted as seconds since 1970.
  EXPECT_EQ(m.DateWritten, kNow + 3600);
  EXPECT_EQ(m.PasswordCRC, 0xFFFFFFFFu);
  EXPECT_EQ(m.ReplyId, "");
  EXPECT_EQ(m.REPLYcrc, 0xFFFFFFFFu);
  EXPECT_EQ(m.OrigAddr, "2:280/100.0");
  EXPECT_EQ(m.DestAddr, "2:280/200.0");
  EXPECT_EQ(m.From, "Sysop");
  EXPECT_EQ(m.To, "All");
  EXPECT_EQ(m.Subject, "Subj");
  EXPECT_EQ(m.MsgId.rfind("2:280/100 ", 0), 0u);
  EXPECT_EQ(m.MSGIDcrc, TJamBase::JamCrcRaw(m.MsgId));
  EXPECT_EQ(m.Pid.rfind("TORVEX", 0), 0u);
  EXPECT_EQ(TJamBase::GetSubfield(m.SubFields, 2000), "CHRS: IBMPC 2");
  EXPECT_EQ(m.Text, "Plain\r---\r");

  ASSERT_TRUE(jam.ReadMessage(1, m));
  // 0x01000000 is in both messages; Pvt adds 4 and Lcl adds 1.
  EXPECT_EQ(m.Attribute, 0x01000005u);
  EXPECT_EQ(m.DateWritten, kOlder + 3600);
  // A header with a MsgDate gets the clock time as its received date. The undated message above
  // keeps 0 there.
  EXPECT_EQ(m.DateReceived, kNow + 3600);
  // The tossed text's own kludges come first.
  EXPECT_EQ(m.MsgId, "2:280/5 1234abcd");
  EXPECT_EQ(m.Pid, "Tosser 1");
  std::vector<std::pair<std::uint16_t, std::string>> extra;
  for (const auto& f : m.SubFields)
    if (f.Id >= 2000) extra.emplace_back(f.Id, f.Data);
  // The order is that of the joined kludge lines: those found in the text first, then the part's
  // own block, which supplies CHRS. MSGID and PID are missing because they have header fields of
  // their own, and the blanks after "281/1 2 3" are trimmed away.
  const std::vector<std::pair<std::uint16_t, std::string>> want = {
      {2001, "280/5 100 200"}, {2001, "281/1 2 3"}, {2002, "280/5"}, {2000, "CHRS: IBMPC 2"}};
  EXPECT_EQ(extra, want);
  // Only control lines leave the text, so the tossed message keeps its own tear and origin lines,
  // and the tear line of this post follows them.
  EXPECT_EQ(m.Text, "Hello there\r---\r * Origin: far away (2:280/5)\r---\r");
  EXPECT_EQ(testing::ReadText(dir_.file("echotoss.log")), base + " 1\n" + base + " 2\n");
}

TEST_F(PostBasesTest, JamEchoTossCarriesTheWholeNumber) {
  const std::string base = testing::MakeEmptyJamBase(dir_, "fido");
  Bytes hdr;
  // A header whose fifth number, 70000, is the one the first message is to take. It lies above
  // 65535, so a number cut to 16 bits would show up as 4464 in the echo-toss line.
  hdr.str(std::string("JAM\0", 4)).u32(0).u32(0).u32(0).u32(0xFFFFFFFF).u32(70000).zeros(1000);
  WriteAll(base + ".jhr", hdr.b);
  cfg_->EchoTossLog = dir_.file("echotoss.log");
  PacketRecord h = Header(base);
  ASSERT_TRUE(Post(h, Jam, "x\r"));
  EXPECT_EQ(testing::ReadText(dir_.file("echotoss.log")), base + " 70000\n");
}

// The log path runs through a plain file, so it can never be opened. WriteSquishMsg has marked the
// post as succeeded before it appends the line, so the post still returns true and the message
// stays.
TEST_F(PostBasesTest, UnwritableEchoTossIsLoggedAndTheMessageStands) {
  const std::string base = MakeSquish();
  WriteAll(dir_.file("plainfile"), std::string("x"));
  cfg_->EchoTossLog = dir_.file("plainfile/echotoss.log");
  PacketRecord h = Header(base);
  EXPECT_TRUE(Post(h, Squish, "x\r"));
  const std::string line = LoggedWith("Unable to write echo-toss file " + dir_.file("plainfile/echotoss.log"));
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line[0], '?');
  TSquishBase sq(base);
  ASSERT_TRUE(sq.OpenReadOnly());
  EXPECT_EQ(sq.Count(), 1);
}

TEST_F(PostBasesTest, MissingBasesAreLoggedAndStopTheMessage) {
  const std::string missing = dir_.file("nothing/here");
  // Below a plain file no base can be made or found.
  WriteAll(dir_.file("nothing"), std::string("x"));
  cfg_->MsgPath = dir_.file("nothing/hmb");
  struct Case {
    MsgBaseType kind;
    std::string text;
    char marker;
  };
  // Hudson, GoldBase and EzyCom look below MsgPath, the others below TargetPath; both lead through
  // the plain file "nothing". The markers differ by kind: Squish and EzyCom log with '?', the rest
  // with '!'.
  const Case cases[] = {
      {Hudson, "Error opening HMB", '!'},
      {GoldBase, "Error opening GoldBase", '!'},
      {Squish, "Unable to update Squish message base : " + missing, '?'},
      {Jam, "Unable to update JAM message base: " + missing, '!'},
      {Msg, "Unable to create .MSG file", '!'},
      {EzyCom, "Unable to update EzyCom message board : 3", '?'},
      {PCBoard, "Unable to update PCBoard message base: " + missing, '!'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PacketRecord h = Header(missing);
    h.Board = 3;
    // The text has two parts, so the single log line checked below shows that the second part was
    // not tried after the first had failed.
    EXPECT_FALSE(Post(h, c.kind, "A\r" + kMarkerLine + "B\r"));
    const std::string line = LoggedWith(c.text);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line[0], c.marker);
    EXPECT_EQ(LogLinesWith(c.text).size(), 1u);
  }
}

TEST_F(PostBasesTest, ABaseHeldByAnotherProgramIsARefusedAdd) {
  MakeHudson(kHudsonNames);
  const std::string sq = MakeSquish();
  const std::string jam = testing::MakeEmptyJamBase(dir_, "fido");
  struct Case {
    MsgBaseType kind;
    std::string lockFile, text;
  };
  const Case cases[] = {
      {Hudson, dir_.file("hmb/MSGINFO.BBS"), "Error opening HMB"},
      {Squish, sq + ".SQD", "Unable to update Squish message base : " + sq},
      {Jam, jam + ".jhr", "Unable to update JAM message base: " + jam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The captured log is emptied for each case, so that a line from an earlier case cannot pass
    // for this one.
    CapturedLog().clear();
    const auto before = ReadAll(c.lockFile);
    LockHolder held(c.lockFile);
    ASSERT_TRUE(held.locked());
    PacketRecord h = Header(c.kind == Squish ? sq : jam);
    EXPECT_FALSE(Post(h, c.kind, "x\r"));
    EXPECT_TRUE(Logged(c.text));
    // The file is read before the lock is taken and again after it is released, so neither read
    // meets the lock.
    held.Release();
    EXPECT_EQ(ReadAll(c.lockFile), before);
  }
}

TEST_F(PostBasesTest, HudsonLimits) {
  struct Case {
    const char* what;
    std::int64_t idxEntries, txtBytes;
    std::uint16_t highMsg;
    const char* warning;
  };
  const char* count = "Message count approaching maximum. Pack your message base";
  const char* text = "MSGTXT.BBS approaching maximum of 16Mb. Pack your message base";
  // The limit is 65499 and must be exceeded. 65,500 entries are too many, while 65,499 still pass
  // and let the text check decide: 16777216 / 256 = 65536 blocks. In the last case the index is
  // nearly empty, but the highest message number is over the limit.
  const Case cases[] = {
      {"65,500 entries", 65500, 0, 0, count},
      {"65,499 entries and 65,536 blocks", 65499, 16777216, 0, text},
      {"numbers run out first", 10, 0, 65500, count},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeHudson(kHudsonNames);
    // An index entry takes three bytes, so the size in bytes sets the count without any message
    // being written.
    std::filesystem::resize_file(dir_.file("hmb/MSGIDX.BBS"), static_cast<std::uintmax_t>(c.idxEntries * 3));
    std::filesystem::resize_file(dir_.file("hmb/MSGTXT.BBS"), static_cast<std::uintmax_t>(c.txtBytes));
    Bytes info;
    info.u16(1).u16(c.highMsg).u16(0).zeros(400);
    WriteAll(dir_.file("hmb/MSGINFO.BBS"), info.b);
    PacketRecord h = Header();
    // The log grows over the cases, and two of them give the same warning, so the test compares
    // with the number of lines before the post instead of expecting one.
    const std::size_t before = LogLinesWith(c.warning).size();
    EXPECT_FALSE(Post(h, Hudson, "A\r" + kMarkerLine + "B\r"));
    const std::string line = LoggedWith(c.warning);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line[0], '!');
    EXPECT_EQ(LogLinesWith(c.warning).size(), before + 1);  // the second part was dropped with the first
    EXPECT_EQ(std::filesystem::file_size(dir_.file("hmb/MSGHDR.BBS")), 0u);
    EXPECT_EQ(ReadAll(dir_.file("hmb/MSGINFO.BBS")), info.b);
  }
}

// ---- posting sessions ----

// Every file below root, by its name below root.
std::map<std::string, std::vector<std::uint8_t>> FilesBelow(const std::string& root) {
  // Keys are relative to root, so that trees made below different roots can be compared name by
  // name.
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), root).string()] = ReadAll(e.path().string());
  return files;
}

// Another program rebuilding files: each written anew beside itself and renamed into
// place, the open handles left on the old files.
void RebuildByRename(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    WriteAll(name + ".NEW", ReadAll(name));
    std::filesystem::rename(name + ".NEW", name);
  }
}

// Adds the bases and helpers for tests in which several posts share a session. It inherits the
// pinned clock, which keeps two runs of the same posts comparable.
class PostSessionTest : public PostBasesTest {
 protected:
  // The bases of every kind below root (the Hudson and GoldBase files and EzyCom's
  // tree in root + "hmb/"), the message-base path pointed there.
  void MakeBases(const std::string& root) {
    // Nothing is written for EzyCom, so its first post into an area starts without any files.
    // MsgPath moves with root, so calling this with another root also redirects the Hudson,
    // GoldBase and EzyCom posts.
    std::filesystem::create_directories(root + "hmb");
    cfg_->MsgPath = root + "hmb";
    for (const char* n : kHudsonNames) WriteAll(root + "hmb/" + n, std::string());
    for (const char* n : kGoldNames) WriteAll(root + "hmb/" + n, std::string());
    for (const char* b : {"sqa", "sqb"})
      for (const char* ext : {".SQD", ".SQI"}) WriteAll(root + b + ext, std::string());
    for (const char* b : {"jama", "jamb"})
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) WriteAll(root + b + ext, std::string());
    for (const char* b : {"pcba", "pcbb"}) {
      WriteAll(root + b, std::string());
      WriteAll(root + b + ".IDX", std::string());
    }
  }
  // Posts one message (no kludges, tear or origin lines) into a base of `kind`: the
  // board of the Hudson design and EzyCom, else the base below root named `target`.
  bool PostInto(const std::string& root, MsgBaseType kind, std::uint16_t board, const std::string& target,
                const std::string& body, const std::string& to = "All") {
    PacketRecord h = Header(target.empty() ? std::string() : root + target);
    h.Board = board;
    h.ToName = to;
    MessageText t;
    OpenMessageText(t);
    AddMessageText(t, body);
    // The fifth and sixth arguments differ from Post's and leave the body alone as the stored
    // text. Without a MSGID serial two runs can produce equal bytes.
    return PostMessage(h, t, true, kind, false, -2, true, 0);
  }
  // An area's count is a 16-bit word at (area - 1) * 2, so area 5 is at offset 8. A file too short
  // to reach it counts as 0, which here means not written yet. The area must be 1 or more.
  static std::uint16_t CountWord(const std::string& hmb, std::uint16_t area) {
    const auto bytes = ReadAll(hmb + "MSGCOUNT.BBS");
    const std::size_t at = (std::size_t{area} - 1) * 2;
    return bytes.size() < at + 2 ? 0 : static_cast<std::uint16_t>(testing::LittleEndianAt(bytes, at, 2));
  }
};

// Runs the same posts once singly and once in a session, in two trees, and demands identical
// files. This guards the session's shortcuts: a kept base and late shared files may change when
// bytes are written, never which bytes.
TEST_F(PostSessionTest, AreaChangesLeaveTheFilesAsSinglePostsDo) {
  struct Step {
    MsgBaseType kind;
    std::uint16_t board;
    const char* target;
  };
  // Every change of kind, board or path is an area change; some areas come back.
  const Step steps[] = {
      {EzyCom, 5, ""},   {EzyCom, 5, ""},   {EzyCom, 3, ""},     {Hudson, 1, ""},     {EzyCom, 5, ""},
      {Squish, 0, "sqa"}, {Squish, 0, "sqb"}, {Squish, 0, "sqa"}, {Jam, 0, "jama"},    {Jam, 0, "jamb"},
      {Jam, 0, "jama"},  {PCBoard, 0, "pcba"}, {PCBoard, 0, "pcbb"}, {PCBoard, 0, "pcba"}, {GoldBase, 2, ""},
      {Hudson, 4, ""},   {Hudson, 4, ""},   {GoldBase, 9, ""},   {EzyCom, 3, ""},
  };
  auto run = [&](const std::string& root, bool session) {
    MakeBases(root);
    if (session) BeginPostingSession();
    int n = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(PostInto(root, s.kind, s.board, s.target, "Message " + std::to_string(++n) + "\r"));
      // After the third post the session has left area 5, so SettleKeptBase has written its count
      // of 2, while area 3 is still owed. Ending the inner session only lowers the depth from 2 to
      // 1 and must settle nothing.
      if (session && n == 3) {
        // Moving on to area 3 brought area 5's count up to date; area 3's waits, also
        // past the end of a session opened inside this one.
        EXPECT_EQ(CountWord(root + "hmb/", 5), 2);
        BeginPostingSession();
        EndPostingSession();
        EXPECT_TRUE(PostingSessionOpen());
        EXPECT_EQ(CountWord(root + "hmb/", 3), 0);
      }
    }
    if (session) {
      EXPECT_TRUE(PostingSessionOpen());
      EndPostingSession();
    }
    EXPECT_FALSE(PostingSessionOpen());
  };
  const std::string single = dir_.file("single/"), kept = dir_.file("session/");
  run(single, false);
  run(kept, true);
  const auto want = FilesBelow(single), got = FilesBelow(kept);
  // Equal numbers of files, together with every wanted name being found below, mean that neither
  // tree has a file the other lacks.
  ASSERT_EQ(want.size(), got.size());
  for (const auto& [name, bytes] : want) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name));
    EXPECT_EQ(got.at(name), bytes);
  }
  // Area 5 is posted to at steps 1, 2 and 5 and area 3 at steps 3 and 19, which gives 3 and 2
  // messages and sets export bytes 2 and 4, counted from 0.
  EXPECT_EQ(CountWord(kept + "hmb/", 5), 3);
  EXPECT_EQ(CountWord(kept + "hmb/", 3), 2);
  EXPECT_EQ(ReadAll(kept + "hmb/MSGEXPRT.BBS"), (std::vector<std::uint8_t>{0, 0, 1, 0, 1}));
}

// After two posts the files are replaced while the session still has the old ones open. A third
// message added through the old handles would vanish with them, so the count is taken from files
// opened by name; -1 stands for a base that cannot be opened.
TEST_F(PostSessionTest, ABaseAnotherProgramRebuiltMeanwhileIsOpenedAgain) {
  const std::string root = dir_.dir() + "/";
  const std::string hmb = root + "hmb/";
  struct Case {
    MsgBaseType kind;
    std::uint16_t board;
    const char* target;
    std::vector<std::string> files;    // rebuilt by the other program
    std::function<std::int32_t()> count;  // the messages the base's files hold by name
  };
  auto hudson = [&] {
    THudsonBase b(hmb);
    return b.OpenReadOnly() ? b.Count() : -1;
  };
  auto ezy = [&] {
    TEzyComBase b(hmb, 5, 0);
    return b.OpenReadOnly() ? b.Count() : -1;
  };
  auto squish = [&] {
    TSquishBase b(root + "sqa");
    return b.OpenReadOnly() ? b.Count() : -1;
  };
  auto jam = [&] {
    TJamBase b(root + "jama");
    return b.OpenReadOnly() ? b.Count() : -1;
  };
  auto pcb = [&] {
    TPCBoardBase b(root + "pcba");
    return b.OpenReadOnly() ? b.Count() : -1;
  };
  std::vector<std::string> hudsonFiles;
  for (const char* n : kHudsonNames) hudsonFiles.push_back(hmb + n);
  const Case cases[] = {
      {Hudson, 1, "", hudsonFiles, hudson},
      {EzyCom, 5, "",
       {hmb + "AREA1/MH00005.BBS", hmb + "AREA1/MT00005.BBS", hmb + "MSGFAST.BBS"},
       ezy},
      {Squish, 0, "sqa", {root + "sqa.SQD", root + "sqa.SQI"}, squish},
      {Jam, 0, "jama", {root + "jama.jhr", root + "jama.jdt", root + "jama.jdx"}, jam},
      {PCBoard, 0, "pcba", {root + "pcba", root + "pcba.IDX"}, pcb},
  };
  MakeBases(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target[0] ? c.target : c.kind == Hudson ? "Hudson" : "EzyCom");
    {
      PostingSession session;
      ASSERT_TRUE(PostInto(root, c.kind, c.board, c.target, "one\r"));
      ASSERT_TRUE(PostInto(root, c.kind, c.board, c.target, "two\r"));
      RebuildByRename(c.files);
      ASSERT_TRUE(PostInto(root, c.kind, c.board, c.target, "three\r"));
      // The third message went into the files the names name now.
      EXPECT_EQ(c.count(), 3);
    }
    EXPECT_EQ(c.count(), 3);
  }
  // Checked after the session's scope, because the count word and the held entries may not be
  // written before it ends.
  EXPECT_EQ(CountWord(hmb, 5), 3);
  EXPECT_EQ(ReadAll(hmb + "MSGFAST.BBS").size(), 3u * 8);
}

// The MSGFAST entries of an EzyCom base, as (recipient's name CRC, area, number).
std::vector<std::array<std::int32_t, 3>> FastEntries(const std::string& hmb) {
  const auto bytes = ReadAll(hmb + "MSGFAST.BBS");
  auto value = [&](std::size_t at, int n) {
    return static_cast<std::int32_t>(testing::LittleEndianAt(bytes, at, n));
  };
  std::vector<std::array<std::int32_t, 3>> entries;
  // Reads whole entries of eight bytes; a shorter rest at the end is ignored.
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8)
    entries.push_back({value(at, 4), value(at + 4, 2), value(at + 6, 2)});
  return entries;
}

// A session holds its MSGFAST entries with the message numbers of the time of posting, so a pack
// in between makes them stale. The test shows that they are matched to the messages' new places
// before they are written.
TEST_F(PostSessionTest, MsgFastEntriesHeldByASessionFollowAPackMeanwhile) {
  const std::string root = dir_.dir() + "/", hmb = root + "hmb/";
  const std::string hdr = hmb + "AREA1/MH00005.BBS", txt = hmb + "AREA1/MT00005.BBS";
  MakeBases(root);
  {
    PostingSession session;
    for (const char* to : {"Ann", "Bob", "Cy"}) ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "text\r", to));
    // Another program packs the area: Ann's message goes, Bob's and Cy's move down
    // a place (their texts too), and Cy's is marked received on the way.
    const auto headers = ReadAll(hdr), texts = ReadAll(txt);
    // The byte edits below rely on header records of 186 bytes, so the size is checked before any
    // offset is used.
    ASSERT_EQ(headers.size(), 3u * 186);
    const std::uint8_t first = headers[8];  // the stored length of Ann's text
    std::vector<std::uint8_t> packed(headers.begin() + 186, headers.end());
    for (std::size_t i = 0; i < 2; ++i)
      packed[i * 186 + 4] = static_cast<std::uint8_t>(packed[i * 186 + 4] - first);
    // Ann's record is gone, so offset 186 is where Cy's record begins now. The changed byte means
    // that an entry must still be matched although its header is no longer the same throughout.
    packed[186 + 30] |= 0x10;
    WriteAll(hdr + ".NEW", packed);
    WriteAll(txt + ".NEW", std::vector<std::uint8_t>(texts.begin() + first, texts.end()));
    std::filesystem::rename(hdr + ".NEW", hdr);
    std::filesystem::rename(txt + ".NEW", txt);
    ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "text\r", "Di"));
  }
  // Each entry names its message where it is now; the message packed away has none.
  using E = std::array<std::int32_t, 3>;
  auto crc = [](const char* name) { return TEzyComBase::NameCrc(name); };
  EXPECT_EQ(FastEntries(hmb), (std::vector<E>{{crc("Bob"), 5, 1}, {crc("Cy"), 5, 2}, {crc("Di"), 5, 3}}));
  EXPECT_EQ(CountWord(hmb, 5), 3);

  // A long session writes its entries a few hundred at a time, in order.
  std::filesystem::remove(hmb + "MSGFAST.BBS");
  {
    PostingSession session;
    // 300 posts pass the limit of 256 held entries: 256 are written during the session and the
    // other 44 when it ends.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "text\r", "Ed"));
  }
  const auto entries = FastEntries(hmb);
  ASSERT_EQ(entries.size(), 300u);
  // The area already held Bob, Cy and Di, so the first of these posts is number 4.
  for (std::size_t i = 0; i < entries.size(); ++i)
    ASSERT_EQ(entries[i], (E{crc("Ed"), 5, static_cast<std::int32_t>(i + 4)}));
}

TEST_F(PostSessionTest, AKeptHudsonBaseThatLooksFullIsLookedAtAfresh) {
  const std::string root = dir_.dir() + "/", hmb = root + "hmb/";
  MakeBases(root);
  // 65,499 entries are exactly the limit and still take a message; one more makes the base full.
  std::filesystem::resize_file(hmb + "MSGIDX.BBS", 65499u * 3);
  PostingSession session;
  // The add makes 65,500 entries: the base kept open is full.
  ASSERT_TRUE(PostInto(root, Hudson, 1, "", "last one\r"));
  // Another program packs it, putting new files in place.
  for (const char* n : kHudsonNames) {
    WriteAll(hmb + n + std::string(".NEW"), std::string());
    std::filesystem::rename(hmb + n + std::string(".NEW"), hmb + n);
  }
  // The kept base still reports 65,500 entries. Because it is a reused one, WriteHudsonMsg opens
  // it again before refusing, finds the emptied files and adds the message.
  ASSERT_TRUE(PostInto(root, Hudson, 1, "", "room again\r"));
  THudsonBase base(hmb);
  ASSERT_TRUE(base.OpenReadOnly());
  EXPECT_EQ(base.Count(), 1);
  // Full by the files' names too: refused, once.
  std::filesystem::resize_file(hmb + "MSGIDX.BBS", 65500u * 3);
  const char* full = "Message count approaching maximum. Pack your message base";
  EXPECT_FALSE(PostInto(root, Hudson, 1, "", "refused\r"));
  // The first look at a kept base logs nothing; only the look after reopening does, so one refusal
  // leaves one line.
  EXPECT_EQ(LogLinesWith(full).size(), 1u);
}

// The session keeps the echo-toss file open between posts but flushes after every line and
// compares the handle with the name before the next. Without that comparison, lines would go on
// into the file the scanner took away.
TEST_F(PostSessionTest, TheEchoTossFileTakenAwayMeanwhileIsMadeAgain) {
  const std::string root = dir_.dir() + "/";
  MakeBases(root);
  cfg_->EchoTossLog = root + "echotoss.log";
  PostingSession session;
  ASSERT_TRUE(PostInto(root, Squish, 0, "sqa", "one\r"));
  ASSERT_TRUE(PostInto(root, Jam, 0, "jama", "two\r"));
  // Every line is in the file at once.
  EXPECT_EQ(testing::ReadText(root + "echotoss.log"), "FIDOTEST\n" + root + "jama 1\n");
  // A scanner takes the file away by renaming it.
  std::filesystem::rename(root + "echotoss.log", root + "taken.log");
  ASSERT_TRUE(PostInto(root, Jam, 0, "jama", "three\r"));
  ASSERT_TRUE(PostInto(root, Squish, 0, "sqb", "four\r"));
  EXPECT_EQ(testing::ReadText(root + "taken.log"), "FIDOTEST\n" + root + "jama 1\n");
  // Squish writes the area tag and JAM its path with the message number, here 2 because "three" is
  // the second message in jama.
  EXPECT_EQ(testing::ReadText(root + "echotoss.log"), root + "jama 2\nFIDOTEST\n");
}

TEST_F(PostSessionTest, AFailureHalfwayLosesNothingAndLeavesTheCountsRight) {
  const std::string root = dir_.dir() + "/", hmb = root + "hmb/";
  MakeBases(root);
  const std::string hdr = hmb + "AREA1/MH00005.BBS";
  // A post refused halfway (another program holds the area's update lock): the
  // counts are brought up to date at once and the next post opens the base again.
  {
    PostingSession session;
    ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "one\r"));
    ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "two\r"));
    {
      LockHolder held(hdr);
      ASSERT_TRUE(held.locked());
      BaseUpdateState().lockTries = 1;
      EXPECT_FALSE(PostInto(root, EzyCom, 5, "", "refused\r"));
      // The failed post let the base go, which settled its count while the lock was still held. If
      // the area cannot be counted then, the number of the last add is used, also 2.
      EXPECT_EQ(CountWord(hmb, 5), 2);
    }
    ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "three\r"));
    // Posting into another base settles area 5 inside the session.
    ASSERT_TRUE(PostInto(root, Hudson, 1, "", "hudson\r"));
  }
  EXPECT_EQ(CountWord(hmb, 5), 3);
  // A write that fails and throws out of the session's scope: the adds before it
  // stand, the failed one is cut back, the counts follow the adds and no file is
  // left open.
  EXPECT_THROW(
      {
        PostingSession session;
        ASSERT_TRUE(PostInto(root, EzyCom, 5, "", "four\r"));
        BaseUpdateState().failWriteAt = 1;
        IgnoreResult(PostInto(root, EzyCom, 5, "", "lost\r"));
      },
      RunError);
  // The throw left the session's scope, so the depth has to be back at 0 and the kept base
  // released before the files are opened again.
  EXPECT_FALSE(PostingSessionOpen());
  TEzyComBase base(hmb, 5, 0);
  ASSERT_TRUE(base.Open());  // read/write, deny-write: nothing of ours holds it
  ASSERT_EQ(base.Count(), 4);
  TEzyComMessage m;
  ASSERT_TRUE(base.ReadMessage(3, m));
  EXPECT_EQ(m.Text, "four\r");
  // "one", "two", "three" and "four", each with its CR and NUL.
  std::int64_t size = 0;
  ASSERT_EQ(base.TxtFile.Size(size), kIoOk);
  // 23 bytes are the four stored texts and no more; anything left of "lost" would make the file
  // longer.
  EXPECT_EQ(size, 5 + 5 + 7 + 6);
  base.Close();
  EXPECT_EQ(CountWord(hmb, 5), 4);
  EXPECT_EQ(ReadAll(hmb + "MSGEXPRT.BBS"), (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
  EXPECT_EQ(ReadAll(hmb + "MSGFAST.BBS").size(), 4u * 8);
  THudsonBase hudson(hmb);
  ASSERT_TRUE(hudson.OpenReadOnly());
  EXPECT_EQ(hudson.Count(), 1);
}

TEST(PostBasesText, SplitKludges) {
  std::string body, control;
  // The added "last" has no CR, which shows that a final piece without one reaches the body
  // unchanged. Control lines lose theirs and run together, so only a ^A separates them afterwards.
  SplitKludges(kTossedText + "last", body, control);
  EXPECT_EQ(body, "Hello there\r---\r * Origin: far away (2:280/5)\rlast");
  EXPECT_EQ(control,
            "\x01MSGID: 2:280/5 1234abcd\x01PID: Tosser 1SEEN-BY: 280/5 100 200SEEN-BY: 281/1 2 3   \x01PATH: "
            "280/5");
  // A short "SEEN-BY:" is a control line only with eight characters or more.
  SplitKludges("SEEN-BY\rSEEN-BY:\r", body, control);
  EXPECT_EQ(body, "SEEN-BY\r");
  EXPECT_EQ(control, "SEEN-BY:");
}

TEST(PostBasesText, FindKludgeValue) {
  std::string body, control;
  SplitKludges(kTossedText + "\x01TZUTC: 0100", body, control);
  // The case with a NUL is given its length, 11, because the text would otherwise end at that NUL;
  // its value stops there and its leading blanks are skipped. In the joined control text the first
  // SEEN-BY value runs into the second, as no ^A stands between them.
  const struct {
    const char* keyword;
    std::string text, want;
  } cases[] = {
      {"\x01MSGID:", kTossedText, "2:280/5 1234abcd"},
      {"\x01PID:", kTossedText, "Tosser 1"},
      {"SEEN-BY:", kTossedText, "280/5 100 200"},
      {"\x01PATH:", kTossedText, "280/5"},
      // Joined control lines: a value ends at the next ^A, but runs on where none follows.
      {"\x01MSGID:", control, "2:280/5 1234abcd"},
      {"\x01PATH:", control, "280/5"},
      {"\x01TZUTC:", control, "0100"},
      {"SEEN-BY:", control, "280/5 100 200SEEN-BY: 281/1 2 3   "},
      {"\x01REPLY:", kTossedText, "unchanged"},
      {"\x01PID:", std::string("\x01PID:   x\0y", 11), "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    // A starting value that no text contains shows that a keyword not found leaves the caller's
    // string as it was.
    std::string value = "unchanged";
    FindKludgeValue(c.keyword, c.text, value);
    EXPECT_EQ(value, c.want);
  }
}

TEST_F(PostBasesTest, ReadTextPartStopsAtTheMarker) {
  MessageText t;
  OpenMessageText(t);
  // The text mixes the line ends: "two" is closed by an LF and "three" by nothing, yet both come
  // back with one CR.
  AddMessageText(t, "one\rtwo\n" + kMarkerLine + "three");
  RewindMessageText(t);
  std::string part;
  bool marker = false;
  ReadTextPart(part, t, marker);
  EXPECT_EQ(part, "one\rtwo\r");
  EXPECT_TRUE(marker);
  // The second call goes on behind the marker. It first returns the empty rest of the marker's
  // line, then "three", and reports no marker because it reached the end of the text.
  ReadTextPart(part, t, marker);
  EXPECT_EQ(part, "\rthree\r");
  EXPECT_FALSE(marker);
  CloseMessageText(t);
}

}  // namespace
}  // namespace tvx
