/*
 * Checks how a message text is built from pieces, cut into parts at markers, and then saved as
 * netmail files or handed to a registered writer. A posting test opens a text, adds pieces, calls
 * PostMessage and looks at the files, the log or what FakeWriter recorded. That record is one
 * static object shared by the tests, so the fixture clears it before each PostingTest. The part
 * limit sits in cfg_ and the template break flags are globals, so both have to be set before the
 * piece they are meant to affect is added.
 */
#include "msgbase/posting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "msgbase/msgfile.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/netmail.h"

namespace tvx {
namespace {

using testing::CapturedLog;
using testing::ReadText;

using testing::Addr;
// What the fake writers saw.
struct Seen {
  std::vector<std::string> subjects, bodies, partTexts, kludges;
  // The call FakeWriter is to fail, counted from 1. With 0 it fails none, because the count is
  // already at least 1 when it is compared.
  int failOnPart = 0;
};
Seen& Fake() {
  static Seen s;
  return s;
}
// Stands in for a real writer: it reads its part to the end through ReadPartLine and puts a CR
// after each line. Its result is what PostMessage sees as success or failure of that part.
bool FakeWriter(PacketRecord& h, MessageText& text, const MessagePart& part) {
  auto& s = Fake();
  s.subjects.push_back(h.Subject.str());
  s.partTexts.push_back(part.PartText);
  s.kludges.push_back(part.Kludges);
  std::string body, line;
  while (ReadPartLine(text, line)) body += line + "\r";
  s.bodies.push_back(body);
  return static_cast<int>(s.subjects.size()) != s.failOnPart;
}

class PostingTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    Fake() = Seen{};
  }
  PacketRecord Header(const std::string& subject = "Subj") {
    PacketRecord h;
    InitMessageHeader(h, Addr(2, 280, 100), Addr(2, 280, 200), subject, "Bob", "Sysop");
    return h;
  }
  // The raw bytes of the message text so far (rewound: the text is written through
  // its buffer).
  static std::string TextBytes(MessageText& t) {
    RewindMessageText(t);
    // Reads the file on disk, so this fits only a text that is not held in memory.
    return ReadText(t.File.name);
  }
};

// The index (1-based) of the piece after which the first marker stands, 0 for none.
int MarkerAfter(const std::string& bytes, std::size_t pieceSize) {
  // Whole division: a marker at byte 1500 with pieces of 100 gives 15, and a few bytes between the
  // piece and the marker do not change that.
  const auto at = bytes.find(PartMarker);
  return at == std::string::npos ? 0 : static_cast<int>(at / pieceSize);
}

// Adds 40 pieces of 100 characters under different limits and flags and looks at where the first
// marker falls. Later markers are not checked.
TEST_F(PostingTest, ThePartRule) {
  struct Case {
    const char* what;
    std::uint8_t maxKb;
    bool allowBreak, forceBreakAtStart, endWithCr;
    int markerAfter;
  };
  // In the first row 14 pieces (1400 characters) are not yet enough and 15 are; an allowed break
  // already ends the part after 13. Without a final CR no marker comes in all 4000 characters,
  // since a part is not cut inside a line.
  const Case cases[] = {
      {"2 KB, 100-character lines", 2, false, false, true, 15},
      {"with a template's allowed break", 2, true, false, true, 13},
      {"pieces without a final CR", 2, false, false, false, 0},
      {"a forced break ends the part after the next piece", 2, false, true, false, 1},
      {"no maximum", 0, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cfg_->MaxMsgKb = c.maxKb;
    MessageText t;
    OpenMessageText(t);
    // Both globals are set in every row, so that no row inherits a flag from the one before.
    TemplateAllowBreak = c.allowBreak;
    TemplateForceBreak = c.forceBreakAtStart;
    const std::string piece = std::string(99, 'x') + (c.endWithCr ? "\r" : "x");
    for (int i = 0; i < 40; ++i) AddMessageText(t, piece);
    EXPECT_EQ(MarkerAfter(TextBytes(t), 100), c.markerAfter);
    // Adding a piece uses the forced break up; it has to be set again for another one.
    EXPECT_FALSE(TemplateForceBreak);
    CloseMessageText(t);
    EXPECT_FALSE(std::filesystem::exists(t.File.name));
  }
}

TEST_F(PostingTest, CtrlZIsRemovedAndThePieceEmptied) {
  MessageText t;
  OpenMessageText(t);
  // The literal is split because b is a hex digit and would otherwise be taken into the \x escape.
  std::string piece = "a\x1a" "b\r";
  AddMessageLine(t, piece);
  EXPECT_EQ(piece, "");
  EXPECT_EQ(TextBytes(t), "ab\r");
  CloseMessageText(t);
}

TEST_F(PostingTest, ThreePartsGiveThreeNetmailFiles) {
  cfg_->MaxMsgKb = 1;  // a part ends after the piece that passes 424 characters
  PacketRecord h = Header();
  h.Flavours.include(Attach);
  h.Flavours.include(Pvt);
  MessageText t;
  OpenMessageText(t);
  for (int i = 1; i <= 12; ++i) AddMessageText(t, "line " + std::to_string(i) + std::string(92, '.') + "\r");
  ASSERT_TRUE(PostMessage(h, t, false, Msg, true, -1, true, 0));
  EXPECT_FALSE(std::filesystem::exists(t.File.name));
  EXPECT_EQ(netmailFiles(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));

  std::set<std::string> ids;
  const std::string from = "\r*** Continued from previous page ***\r\r";
  const std::string on = " \r*** Continued on next page ***\r";
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto f = TMsgFile::OpenReadOnly(netmail(std::to_string(n) + ".MSG"));
    EXPECT_EQ(f->Subject(), n == 1 ? "Subj" : "Subj (part " + std::to_string(n) + ")");
    EXPECT_EQ(f->HasAttr(16), n == 1);  // Attach on the first part only
    EXPECT_TRUE(f->HasAttr(1));
    const std::string& body = f->Text();
    // The first line of each body is collected; the set must end with three entries, so no two
    // parts may share that line.
    ids.insert(body.substr(0, body.find('\r')));
    // 19 is the length of the PID line with its CR, so pid is where the text proper starts.
    const auto pid = body.find("\x01PID: TORVEX 6.1.7\r") + 19;
    // The added CR is the empty line with which the text after a marker begins; the next test sees
    // it alone as the body "\r".
    std::string expect = n == 1 ? "" : from + "\r";
    for (int i = 5 * n - 4; i <= std::min(5 * n, 12); ++i) expect += "line " + std::to_string(i) + std::string(92, '.') + "\r";
    if (n < 3) expect += on;
    expect += "---\r";
    EXPECT_EQ(body.substr(pid), expect);
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(PostingTest, AnEmptyTextAndATrailingMarkerStillPostTheirParts) {
  SetMessageWriter(wsJam, &FakeWriter);
  MessageText t;
  OpenMessageText(t);
  PacketRecord h = Header();
  ASSERT_TRUE(PostMessage(h, t, true, Jam, false, -2, true, 0));
  EXPECT_EQ(Fake().bodies, std::vector<std::string>{""});
  EXPECT_EQ(Fake().kludges, std::vector<std::string>{""});

  Fake() = Seen{};
  cfg_->MaxMsgKb = 1;
  OpenMessageText(t);
  // The marker lands behind the only piece. Nothing follows it, yet a second part is posted, with
  // just the empty line as its body.
  TemplateForceBreak = true;
  AddMessageText(t, "only\r");
  ASSERT_TRUE(PostMessage(h, t, true, Jam, false, -2, true, 0));
  EXPECT_EQ(Fake().bodies, (std::vector<std::string>{"only\r", "\r"}));
  EXPECT_EQ(Fake().subjects, (std::vector<std::string>{"Subj", "Subj (part 2)"}));
}

TEST_F(PostingTest, NullWildCatAndTheTransport) {
  MessageText t;
  PacketRecord h = Header();
  OpenMessageText(t);
  AddMessageText(t, "x\r");
  // For a board, Null reports success and leaves no file. The same kind with the third argument
  // false still gives 1.MSG below.
  EXPECT_TRUE(PostMessage(h, t, true, Null, true, 0, true, 0));
  EXPECT_TRUE(netmailFiles().empty());

  OpenMessageText(t);
  EXPECT_TRUE(PostMessage(h, t, false, Null, true, 0, true, 0));  // netmail: a file all the same
  EXPECT_EQ(netmailFiles(), std::vector<std::string>{"1.MSG"});

  for (MsgBaseType kind : {WildCat, _Netmail, static_cast<MsgBaseType>(40)}) {
    // Cleared in each round, so that each kind has to log the message itself.
    CapturedLog().clear();
    OpenMessageText(t);
    EXPECT_FALSE(PostMessage(h, t, true, kind, true, 0, true, 0));
    EXPECT_TRUE(Logged("Unsupported message base!"));
  }
  // No transport is registered yet: posting to it is unsupported.
  OpenMessageText(t);
  EXPECT_FALSE(PostMessage(h, t, false, _Internet, true, 0, true, 0));

  // Has to come after the check above, which relies on there being no transport writer.
  SetMessageWriter(wsTransport, &FakeWriter);
  h.EmailAddress = "bob@example.org";
  OpenMessageText(t);
  AddMessageText(t, "mail\r");
  EXPECT_TRUE(PostMessage(h, t, false, _Netmail, true, 0, true, 0));
  EXPECT_EQ(Fake().partTexts, std::vector<std::string>{"1/1"});
  EXPECT_EQ(Fake().kludges, std::vector<std::string>{""});
  EXPECT_EQ(Fake().bodies, std::vector<std::string>{"mail\r"});
  // Still only the file from the Null post: this mail went to the writer and not to a netmail
  // file.
  EXPECT_EQ(netmailFiles(), std::vector<std::string>{"1.MSG"});
  EXPECT_NE(h.ExchangeId, 0u);
}

TEST_F(PostingTest, AFailingWriterStopsTheLaterParts) {
  SetMessageWriter(wsSquish, &FakeWriter);
  Fake().failOnPart = 2;
  cfg_->MaxMsgKb = 1;
  MessageText t;
  OpenMessageText(t);
  for (int i = 0; i < 3; ++i) {
    // Set before each piece because the add clears it. The three markers make four parts, of which
    // the writer must see only two.
    TemplateForceBreak = true;
    AddMessageText(t, "piece\r");
  }
  PacketRecord h = Header();
  EXPECT_FALSE(PostMessage(h, t, true, Squish, true, 0, true, 0));
  EXPECT_EQ(Fake().subjects.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(t.File.name));
}

TEST_F(PostingTest, ATextThatCouldNotBeWrittenIsNeverPosted) {
  // A missing work directory.
  cfg_->WorkPath = dir_.dir() + "absent/";
  MessageText t;
  OpenMessageText(t);
  AddMessageText(t, "lost\r");
  PacketRecord h = Header();
  EXPECT_FALSE(PostMessage(h, t, false, Msg, true, 0, true, 0));
  EXPECT_TRUE(Logged("Unable to write message text " + dir_.dir() + "absent/"));
  EXPECT_TRUE(Logged("; IO error 3"));
  EXPECT_TRUE(netmailFiles().empty());

  // A piece that cannot be written.
  cfg_->WorkPath = dir_.dir();
  CapturedLog().clear();
  MessageText u;
  OpenMessageText(u);
  AddMessageText(u, "first\r");
  const int readOnly = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  // Puts a read-only descriptor in place of the text's own, so the text still counts as open but
  // its next write to the file fails.
  ASSERT_GE(::dup2(readOnly, u.File.handle), 0);
  ::close(readOnly);
  AddMessageText(u, "second\r");
  const std::string name = u.File.name;
  EXPECT_FALSE(PostMessage(h, u, false, Msg, true, 0, true, 0));
  EXPECT_TRUE(Logged("Unable to write message text " + name + "; IO error 101"));
  EXPECT_TRUE(netmailFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(name));
}

// The temporary files in the work directory.
int TempFilesIn(const std::string& dir) {
  int n = 0;
  // Adds 1 for each match; subdirectories are not entered.
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".TMP";
  return n;
}

TEST_F(PostingTest, ATextOpenedInASessionIsKeptInMemory) {
  SetMessageWriter(wsSquish, &FakeWriter);
  cfg_->MaxMsgKb = 1;
  // The parts a writer reads of one text: the same in memory as from a file.
  auto parts = [&](bool session) {
    // Builds and posts the same text with or without a session and returns the bodies the writer
    // read, so both ways can be compared.
    Fake() = Seen{};
    if (session) BeginPostingSession();
    MessageText t;
    OpenMessageText(t);
    // Mixed line ends, to show that lines are split alike in memory and from a file.
    AddMessageText(t, "an LF line\nand a CR LF one\r\n");
    for (int i = 1; i <= 12; ++i) AddMessageText(t, "line " + std::to_string(i) + std::string(92, '.') + "\r");
    TemplateForceBreak = true;
    AddMessageText(t, "forced");
    AddMessageText(t, "last\r");
    EXPECT_EQ(t.InMemory, session);
    EXPECT_EQ(t.File.mode, TextMode::Output);  // open, in memory as from a file
    EXPECT_EQ(TempFilesIn(dir_.dir()), session ? 0 : 1);
    PacketRecord h = Header();
    EXPECT_TRUE(PostMessage(h, t, true, Squish, false, -2, true, 0));
    EXPECT_EQ(t.File.mode, TextMode::Closed);
    EXPECT_EQ(TempFilesIn(dir_.dir()), 0);
    if (session) EndPostingSession();
    return Fake().bodies;
  };
  const auto fromFile = parts(false);
  // Makes sure the comparison covers text cut at markers and not just one plain part.
  ASSERT_GE(fromFile.size(), 3u);
  EXPECT_EQ(parts(true), fromFile);

  // Past the limit the text goes to a file and is posted whole; where no file can be
  // made it is never posted.
  Fake() = Seen{};
  cfg_->MaxMsgKb = 0;
  PostingSession session;
  const std::string piece = std::string(1023, 'x') + "\r";
  for (const bool workDir : {true, false}) {
    SCOPED_TRACE(workDir);
    cfg_->WorkPath = workDir ? dir_.dir() : dir_.dir() + "absent/";
    MessageText t;
    OpenMessageText(t);
    // Runs one time more than the limit holds whole pieces, so the total is past the limit
    // whatever its value.
    for (std::size_t n = 0; n <= kMemoryTextLimit / piece.size(); ++n) AddMessageText(t, piece);
    EXPECT_FALSE(t.InMemory);
    PacketRecord h = Header();
    EXPECT_EQ(PostMessage(h, t, true, Squish, false, -2, true, 0), workDir);
    EXPECT_EQ(TempFilesIn(dir_.dir()), 0);
  }
  // One body for two rounds: without a work directory the writer is not called at all.
  ASSERT_EQ(Fake().bodies.size(), 1u);
  EXPECT_EQ(Fake().bodies[0].size(), (kMemoryTextLimit / piece.size() + 1) * piece.size());
  EXPECT_TRUE(Logged("Unable to write message text " + dir_.dir() + "absent/"));
}

TEST_F(PostingTest, ReceivedMailKeepsNoLocalBits) {
  for (bool received : {false, true}) {
    PacketRecord h = Header();
    for (auto f : {Lcl, Attach, KillSent, Pvt}) h.Flavours.include(f);
    h.SpareFlag = received;
    MessageText t;
    OpenMessageText(t);
    ASSERT_TRUE(PostMessage(h, t, false, Msg, false, -2, true, 0));
    auto f = TMsgFile::OpenReadOnly(netmail(LastMsgName));
    // 0x0191 is 0x0001 for Pvt, 0x0010 for Attach and 0x0180 for KillSent and Lcl together.
    // Received mail keeps Pvt alone.
    EXPECT_EQ(f->Attribute(), received ? 0x0001 : 0x0191) << received;
    EXPECT_TRUE(h.Flavours.has(Lcl));  // the caller's header is not changed
  }
}

TEST_F(PostingTest, HeaderAndPacketNames) {
  std::filesystem::create_directory(dir_.file("out"));
  cfg_->OutboundPath = dir_.dir() + "out/";
  // 1 Jan 2026 14:05:08 UTC as seconds: 0x69567F14. The first name is taken on disk.
  testing::WriteAll(dir_.dir() + "out/69567F14.pkt", std::string("x"));
  PacketRecord a, b;
  InitMessageHeader(a, Addr(2, 280, 100, 5), Addr(1, 2, 3, 4), std::string(80, 's'), std::string(40, 't'), "F");
  InitMessageHeader(b, Addr(2, 280, 100), Addr(1, 2, 3), "S", "T", "F");
  EXPECT_EQ(a.TargetPath.str(), dir_.dir() + "out/69567F15.pkt");
  // One above the name given to a: a name handed to one header is not given to the next.
  EXPECT_EQ(b.TargetPath.str(), dir_.dir() + "out/69567F16.pkt");
  EXPECT_EQ(a.Subject.size(), 71u);
  EXPECT_EQ(a.ToName.size(), 35u);
  EXPECT_TRUE(a.UseEchoPoint);
  EXPECT_EQ(a.OrigPoint, 5);
  EXPECT_EQ(a.DestZone, 1);
  EXPECT_EQ(a.DestPoint, 4);

  // Without an outbound path the packet name is made in the inbound directory.
  cfg_->OutboundPath = "";
  cfg_->InboundPath = dir_.dir() + "in/";
  InitMessageHeader(b, Addr(2, 280, 100), Addr(1, 2, 3), "S", "T", "F");
  EXPECT_EQ(b.TargetPath.str().substr(0, dir_.dir().size() + 3), dir_.dir() + "in/");
}

TEST(MsgBaseConfiguredTest, WhatEachKindNeeds) {
  struct Case { MsgBaseType kind; const char* pkt; const char* path; std::uint16_t board; bool ok; };
  // Each row leaves out or gives just what decides: Hudson turns on the board number, Pkt on the
  // packet name. WildCat passes with nothing set although posting to it is refused, and _Netmail
  // fails even with all three given.
  const Case cases[] = {
      {Hudson, "", "", 0, false}, {Hudson, "", "", 3, true},   {EzyCom, "p", "p", 0, false},
      {GoldBase, "", "", 1, true}, {Pkt, "", "x", 1, false},   {Pkt, "x", "", 0, true},
      {Msg, "x", "", 1, false},   {Jam, "", "/a/", 0, true},   {Squish, "", "b", 0, true},
      {PCBoard, "", "", 0, false}, {_Internet, "", "m", 0, true}, {WildCat, "", "", 0, true},
      {Null, "", "", 0, true},    {_Netmail, "x", "x", 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MsgBaseConfigured(c.kind, c.pkt, c.path, c.board), c.ok) << int{c.kind};
}

}  // namespace
}  // namespace tvx
