/*
 * Tests the area-manager robot from single lines up to whole requests. The lower tests feed lines
 * straight to the parse functions and compare the request record they leave. The others write a
 * node file and a message file, run the request, and then look at the posted replies, the log, the
 * message file and the data files. Handlers are swapped for small lambdas in the global table to
 * see which ones run and on which node. Posted messages, log lines, counters and open files
 * outlive a run, so loops over rows clear what they go on to compare.
 */
#include "robots/areamgrprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/strings.h"
#include "robots/areamgr_testing.h"
#include "robots/uplinkrequests.h"

namespace tvx {
namespace {

using testing::Addr;
using testing::Posted;
using testing::ReadAll;

// The parsed commands of a request in one line of text.
std::string Summary(const AreaMgrRequestData& r) {
  // The text has a fixed order, tags, notes, resends, numbers and then passwords, whatever the
  // order in the request. An expected text must follow it: "%Q %BOGUS" gives "U:%BOGUS query=1".
  std::string s;
  for (const auto& t : r.Tags) s += std::string(t.Connect ? "+" : "-") + t.Tag + " ";
  // Any kind other than an unknown command prints as S:, so a new note kind would look like a
  // syntax note here.
  for (const auto& n : r.Notes) s += std::string(n.Kind == kNoteUnknownCommand ? "U:" : "S:") + n.Text + " ";
  for (const auto& e : r.Resends) s += "resend=" + e.AreaTag + ":" + e.FileName + " ";
  // Zero values are left out, so an expected text also asserts that every field it does not name
  // is still unset. A true flag prints as 1.
  auto num = [&s](const char* name, int v) {
    if (v) s += std::string(name) + "=" + std::to_string(v) + " ";
  };
  num("tick", r.Tick);
  num("pack", r.Pack);
  num("msg", r.Message);
  num("notify", r.Notify);
  num("comp", r.Compression);
  num("all", r.AllAreas);
  num("query", r.Query);
  num("help", r.Help);
  num("from", r.FromGiven);
  num("fromless", r.FromWithoutAddress);
  num("end", r.EndSeen);
  if (!r.NewMgrPassword.empty()) s += "mgrpw=" + r.NewMgrPassword + " ";
  if (!r.NewEchoPassword.empty()) s += "echopw=" + r.NewEchoPassword + " ";
  if (!r.NewPktPassword.empty()) s += "pktpw=" + r.NewPktPassword + " ";
  // Drops the blank after the last entry. The test for empty is needed because pop_back on an
  // empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

// Helpers shared by the tests below: parse lines without running a request, run a message file,
// and look at what a run left on disk.
class AreaMgrProcess : public testing::AreaMgrFixture {
 protected:
  // All lines go into one request in order, so state set by one line acts on the next: after "---"
  // the line "+B" adds nothing. Only the data part is copied out, as that is all Summary reads.
  AreaMgrRequestData Parsed(bool fileRobot, bool fake, std::initializer_list<const char*> lines) {
    AreaMgrRequest r;
    r.FileRobot = fileRobot;
    r.Fake = fake;
    r.RobotName = fileRobot ? "TORVEX" : "AreaMgr";
    for (const char* l : lines) ParseAreaMgrLine(r, l);
    return static_cast<const AreaMgrRequestData&>(r);
  }
  // Robot and fileRobot are set from the same flag so they cannot disagree. Fake is false, so the
  // request has to pass the sender and password checks.
  std::string Run(const std::string& path, bool fileRobot = true) {
    RunAreaMgrRequest({path, static_cast<std::uint8_t>(fileRobot ? 1 : 0)}, fileRobot, false);
    return AllReplies();
  }
  // Joins the bytes of the data files into one value, so a test can take it before and after a run
  // and compare once.
  std::vector<std::uint8_t> DataFiles() {
    std::vector<std::uint8_t> all;
    for (const char* f : {"NODEFILE.TVX", "NODEFILE.IDX", "FAREAS.TVX", "FAREAS.IDX", "TORVEX.DAT"}) {
      const auto b = ReadAll(dir.file(f));
      all.insert(all.end(), b.begin(), b.end());
      // Marks the end of each file, so that a byte moving from the end of one file to the start of
      // the next still changes the result.
      all.push_back(0xEE);
    }
    return all;
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  // Opened read-only so that looking does not alter the message. The result is used at once, so
  // the message must still exist.
  std::uint16_t Attribute(const std::string& path) const {
    auto f = TMsgFile::OpenReadOnly(path);
    return f->Attribute();
  }
};

// The command words: one row per line (or lines) given to a robot.
TEST_F(AreaMgrProcess, ParseAreaMgrLineTable) {
  // Two areas carry the number 3 with one of number 4 between them, so "%+3" has to pick the first
  // and the last and skip OTHER.
  FAreas({testing::FAreaRec("G3ONE", 3), testing::FAreaRec("OTHER", 4), testing::FAreaRec("G3TWO", 3)});
  // The second entry is the one filled, and the row for "%COMPRESSION zip" expects 2: the request
  // holds the index plus one, which leaves 0 for no command. ARJ is not set up, so "%C ARJ"
  // becomes a syntax note.
  cfg().ExtPrograms.Arc[1].Extension = "ZIP";
  // The array behind each list lives only as long as the rows it was written in, so use rows by
  // reference and do not hand a copy out of the test.
  struct Row {
    bool fileRobot, fake;
    std::initializer_list<const char*> lines;
    const char* expected;
  };
  // These strings need names because the rows keep bare pointers into them. The 41-character tag
  // is one too long, and its note is cut to 40 characters: the sign and 39 letters.
  const std::string tag41(41, 'T');
  const std::string plus41 = "+" + tag41;
  const std::string note41 = "S:" + plus41.substr(0, 40);
  // The longest tag that is still accepted. It is given without a sign, which counts as connect.
  const std::string tag40(40, 'T');
  const std::string plus40 = "+" + tag40;
  // In a message, the rest of a line after a tag is dropped: "FILES, UTILS" gives +FILES, while a
  // fake request reads on and gives both. Several % commands may share a line in either case. An
  // unknown command takes only its own word, so "%TICK NONE" to the conference robot notes %TICK
  // and then reads NONE as a tag. A %FROM without an address also drops the lines after it, and a
  // bad %TICK word after a good one leaves the good value without a note.
  const Row rows[] = {
      {true, false, {"%tick=none"}, "tick=2"},
      {true, false, {"%TICK=NONE FOO"}, "+FOO U:%TICK=NONE"},
      {true, false, {"+ FILES"}, "+FILES"},
      {true, false, {"+FILES"}, "+FILES"},
      {true, false, {"-  FILES"}, "-FILES"},
      {true, false, {"FILES, UTILS"}, "+FILES"},
      {true, true, {"FILES, UTILS"}, "+FILES +UTILS"},
      {true, false, {"+A", "---", "+B"}, "+A end=1"},
      {true, false, {"+A --- +B"}, "+A"},
      {true, true, {"+A --- +B"}, "+A end=1"},
      {true, false, {"%FROM", "+A", "%HELP"}, "S:%FROM fromless=1"},
      {true, false, {"%FROM 2:280/77 +A"}, "+A from=1"},
      {true, false, {"%FROM 2:280/7X"}, "S:%FROM 2:280/7X fromless=1"},
      {true, false, {"%FROM 2:70000/1"}, "S:%FROM 2:70000/1 fromless=1"},
      {true, false, {"%+3"}, "+G3ONE +G3TWO"},
      {true, false, {"%-3"}, "-G3ONE -G3TWO"},
      {true, false, {"%+256"}, "S:%+256"},
      {true, false, {"%+X1"}, "S:%+X1"},
      {true, false, {"%+ALL"}, "all=1"},
      {true, false, {"%-"}, "all=2"},
      {false, false, {"%RESCAN"}, ""},
      {true, false, {"%RESCAN"}, "U:%RESCAN"},
      {false, false, {"%TICK NONE"}, "+NONE U:%TICK"},
      {false, false, {"%ECHOPASSWORD NEWPASS"}, "U:%ECHOPASSWORD"},
      {true, false, {"%ECHOPASSWORD NEWPASS"}, "echopw=NEWPASS"},
      {true, false, {"%TICK SOMETIMES"}, "S:%TICK SOMETIMES"},
      {true, false, {"%TICK ADVANCED", "%TICK SOMETIMES"}, "tick=3"},
      {true, false, {"%PACK ALL %MESSAGE OFF %NOTIFY ON"}, "pack=3 msg=2 notify=1"},
      {true, false, {"%PASSWORD"}, "S:%PASSWORD"},
      {true, false, {"%P newpw %PKTPASSWORD 123456789012"}, "mgrpw=NEWPW pktpw=123456789012"},
      {true, false, {"%COMPRESSION zip"}, "comp=2"},
      {true, false, {"%COMPRESSION"}, "S:%COMPRESSION"},
      {true, false, {"%C ARJ"}, "S:%C ARJ"},
      {true, false, {"%RESEND FILES:foo.zip"}, "resend=FILES:FOO.ZIP"},
      {true, false, {"%RESEND FILES"}, "S:%RESEND FILES"},
      {true, false, {"%Q %BOGUS"}, "U:%BOGUS query=1"},
      // Words that must never become a tag, and so never reach an uplink.
      {true, false, {"+%-ALL"}, "S:+%-ALL"},
      {true, false, {"+%PKTPASSWORD=X"}, "S:+%PKTPASSWORD"},
      {true, false, {"+---"}, "S:+---"},
      {true, false, {plus41.c_str()}, note41.c_str()},
      {true, false, {"+A/B"}, "S:+A/B"},
      {true, false, {"+=FOO"}, "S:+"},
      {true, false, {tag40.c_str()}, plus40.c_str()},
  };
  for (const Row& row : rows) {
    const AreaMgrRequestData r = Parsed(row.fileRobot, row.fake, row.lines);
    // The lines are joined for the failure message, with the robot named as well, since the same
    // line can have different results for the two robots.
    std::string given;
    for (const char* l : row.lines) given += std::string(l) + " | ";
    EXPECT_EQ(Summary(r), row.expected) << given << (row.fileRobot ? "file robot" : "conference robot");
  }
}

// The limits hold and say so once.
TEST_F(AreaMgrProcess, SurplusTagsAndNotesAreDroppedWithOneLine) {
  AreaMgrRequest r;
  // A message line would stop after its first tag. The fake request reads the whole line and so
  // reaches both limits in one call.
  r.Fake = true;
  std::string words;
  // Each turn adds one tag and one unknown command, for example "T0 %X0". The count of 2100 must
  // stay above both limits, or the size checks fail.
  for (int i = 0; i < 2100; ++i) words += "T" + std::to_string(i) + " %X" + std::to_string(i) + " ";
  ParseAreaMgrLine(r, words);
  EXPECT_EQ(r.Tags.size(), kMaxRequestTags);
  EXPECT_EQ(r.Notes.size(), kMaxRequestNotes);
  int lines = 0;
  // Adds 1 for each log line with the text. Tags and notes both overflow here, yet a single line
  // is expected for the two together.
  for (const auto& l : testing::LogLines()) lines += l.find("Too many") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(AreaMgrProcess, KludgesNameSenderAndReplyId) {
  struct Row {
    std::initializer_list<const char*> lines;
    netaddress origin, dest;
    const char* msgId;
  };
  // INTL names the destination first and the sender second. So a bad sender still leaves the
  // destination set, while a bad destination leaves both unread. A point from FMPT survives an
  // INTL that comes after it. The MSGID text is kept for the reply even when no address can be
  // read from it. "\x01" stands apart from "FMPT" because F is a hex digit and would otherwise be
  // taken into the escape.
  const Row rows[] = {
      {{"\x01MSGID: 2:5020/1042.7@fidonet 1234abcd"}, Addr(2, 5020, 1042, 7), {}, "2:5020/1042.7@fidonet 1234abcd"},
      {{"\x01MSGID: 2:5020/1042 1234abcd"}, Addr(2, 5020, 1042), {}, "2:5020/1042 1234abcd"},
      {{"\x01MSGID: <abc@example.org> 1234abcd"}, {}, {}, "<abc@example.org> 1234abcd"},
      {{"\x01INTL 2:280/1 2:5020/1042", "\x01" "FMPT 7", "\x01TOPT 3"}, Addr(2, 5020, 1042, 7), Addr(2, 280, 1, 3), ""},
      {{"\x01" "FMPT 7", "\x01INTL 2:280/1 2:5020/1042"}, Addr(2, 5020, 1042, 7), Addr(2, 280, 1), ""},
      // INTL names the sender even after a MSGID named another.
      {{"\x01MSGID: 3:1/2 99", "\x01INTL 2:280/1 2:5020/1042"}, Addr(2, 5020, 1042), Addr(2, 280, 1), "3:1/2 99"},
      {{"\x01INTL 2:280/1 2:5020/1042", "\x01MSGID: 3:1/2 99"}, Addr(2, 5020, 1042), Addr(2, 280, 1), "3:1/2 99"},
      // Numbers out of range or not numbers leave the kludge unread.
      {{"\x01" "FMPT x7", "\x01TOPT 70000"}, {}, {}, ""},
      {{"\x01INTL 2:280/1 2:5020/10x2"}, {}, Addr(2, 280, 1), ""},
      {{"\x01INTL 2:280/1x 2:5020/1042"}, {}, {}, ""},
      {{"\x01MSGID: 2:99999/1 5"}, {}, {}, "2:99999/1 5"},
  };
  for (const Row& row : rows) {
    AreaMgrRequest r;
    for (std::string_view l : row.lines) {
      // Picks the parser by the name found in the line. The lines of the rows hold one of the four
      // names each, so one parser runs per line.
      if (l.find("INTL") != std::string_view::npos) ParseIntlKludge(r, l);
      if (l.find("MSGID") != std::string_view::npos) ParseMsgIdKludge(r, l);
      if (l.find("FMPT") != std::string_view::npos) ParseFmptKludge(r, l);
      if (l.find("TOPT") != std::string_view::npos) ParseToptKludge(r, l);
    }
    const std::string given = *row.lines.begin();
    EXPECT_EQ(AddrToStr(r.Origin), AddrToStr(row.origin)) << given;
    // The point is compared as a number too, so this check does not rest on how AddrToStr writes
    // it.
    EXPECT_EQ(r.Origin.point, row.origin.point) << given;
    EXPECT_EQ(AddrToStr(r.Destination), AddrToStr(row.dest)) << given;
    EXPECT_EQ(r.MsgId, row.msgId) << given;
  }
}

// An unknown sender: refused and kept without auto-add, or without a password in
// the subject; added with both.
TEST_F(AreaMgrProcess, UnknownSender) {
  struct Row {
    bool autoAdd;
    const char* subject;
    bool added;
  };
  // A subject of blanks counts as no password. In the last row the switch is split off and the
  // password is stored in capitals: "newpw -q" gives NEWPW.
  const Row rows[] = {{false, "NEWPW", false}, {true, "", false}, {true, "   ", false}, {true, "newpw -q", true}};
  for (const Row& row : rows) {
    // The sender 2:280/50 is missing from this list, which is what makes it unknown.
    Nodes({Node(Addr(2, 280, 2), "Two")});
    FAreas({testing::FAreaRec("FILES")});
    cfg().AutoAddNodes = row.autoAdd;
    // A value from the defaults for new nodes, looked for in the added record below.
    cfg().NodeDefaults.TicMode = 2;
    cfg().NodeDefaults.Groups.include('A');
    Posted() = {};
    testing::LogLines().clear();
    const std::string path = Request("1.MSG", Addr(2, 280, 50), Addr(2, 280, 1), row.subject, "+FILES\r");
    Run(path);
    // Loads the result into NodeCache; NodeFound and CurNode in the checks below are those of this
    // lookup.
    FindNode(Addr(2, 280, 50));
    EXPECT_EQ(NodeCache.NodeFound, row.added) << row.subject;
    if (row.added) {
      EXPECT_TRUE(Logged("Auto-added node : 2:280/50"));
      EXPECT_EQ(NodeCache.CurNode.MgrPassword.str(), "NEWPW");
      EXPECT_EQ(NodeCache.CurNode.TicMode, 2);
      EXPECT_EQ(NodeCache.CurNode.Sysop.str(), "Remote Sysop");
      EXPECT_FALSE(Exists(path)) << "answered and erased";
    } else {
      EXPECT_TRUE(Logged("2:280/50 not allowed to make AreaMgr requests")) << row.subject;
      ASSERT_EQ(Posted().msgs.size(), 1u);
      EXPECT_EQ(Posted().msgs[0].body,
                "2:280/50 is not allowed to make AreaMgr requests.\nPlease contact Sys Op about this problem.\n");
      EXPECT_EQ(AddrToStr(Posted().msgs[0].dest), "2:280/50");
      // Stops the test here if the message is gone, since reading its attribute needs the file.
      ASSERT_TRUE(Exists(path));
      EXPECT_TRUE(Attribute(path) & kMsgAttrReceived);
    }
    // A refused request counts as work just like an answered one. Only the counter reset below
    // lets the next row expect 1 again.
    EXPECT_EQ(RunCounters.RunAreaMgrWork, 1);
    RunCounters = RunCountersRec{};
    // The files are closed before the next row writes them anew.
    CloseNodeFile();
    CloseFAreasFile();
  }
}

// A wrong or missing password, or a node without an AreaMgr password: nothing of the
// data files changes, the password reply and the help report go out, and the
// subject's text appears in no log line and no reply.
TEST_F(AreaMgrProcess, PasswordRefusedChangesNothing) {
  struct Row {
    const char* stored;
    const char* subject;
  };
  // The last two rows have no stored password. With an empty subject the two texts are equal, and
  // the request must still be refused.
  const Row rows[] = {{"SECRET", "GUESSWORD"}, {"SECRET", ""}, {"", "GUESSWORD"}, {"", ""}};
  for (const Row& row : rows) {
    Nodes({Node(Addr(2, 280, 2), "Two", row.stored)});
    FAreas({testing::FAreaRec("FILES")});
    // The size passed is that of the whole record, so the text is filled up with zero bytes and
    // must not be shorter than the record.
    ASSERT_TRUE(AddDbaseRec(__RemovedEcho, sizeof(RemovedEchoDbaseRec), "OLD\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                                                         "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                                                         "\0\0\0\0\0\0\0\0\0\0\0"));
    // FAIL leaves only the lambda, so the run goes on and the checks below are still made.
    AreaMgrCommandHandlers.ApplyAreaChanges = [](AreaMgrRequest&) { FAIL() << "no area change may run"; };
    Posted() = {};
    testing::LogLines().clear();
    // Taken after the setup and just before the run, so any difference comes from the request
    // itself.
    const auto before = DataFiles();
    // The body asks for an area, a new password and another node's maintenance, so that several
    // kinds of change would show if one slipped through.
    const std::string path = Request("2.MSG", Addr(2, 280, 2), Addr(2, 280, 1), row.subject,
                                     "+FILES\r%PASSWORD NEWONE\r%FROM 2:280/3\r");
    Run(path);
    EXPECT_EQ(DataFiles(), before) << row.subject;
    EXPECT_TRUE(Logged("Invalid password from 2:280/2"));
    ASSERT_EQ(Posted().msgs.size(), 2u) << "the password reply and the help report";
    EXPECT_EQ(Posted().msgs[0].body, "Invalid or missing password for 2:280/2. Please contact Sys Op.\n");
    EXPECT_EQ(Posted().msgs[1].body, "file-echo help\n");
    // One text for log and replies together, searched for the guessed password and for the new one
    // asked for in the body.
    const std::string everything = AllLog() + AllReplies();
    EXPECT_EQ(everything.find("GUESSWORD"), std::string::npos);
    EXPECT_EQ(everything.find("NEWONE"), std::string::npos);
    EXPECT_FALSE(Exists(path)) << "a handled request is erased";
    CloseNodeFile();
    CloseFAreasFile();
    std::filesystem::remove(dir.file("TORVEX.DAT"));
  }
}

TEST_F(AreaMgrProcess, PasswordComparesWithoutCaseAndSplitsSwitches) {
  Nodes({Node(Addr(2, 280, 2), "Two", "Secret")});
  std::vector<std::string> order;
  // Handlers are plain function pointers, so a lambda in the table cannot capture. It reaches the
  // local list through this static pointer, which is valid only while this test runs.
  static std::vector<std::string>* seen = nullptr;
  seen = &order;
  AreaMgrCommandHandlers.ApplyAreaChanges = [](AreaMgrRequest&) { seen->push_back("areas"); };
  // The password must match Secret once the switches are cut off; the whole subject would not. The
  // body is empty, so there is no tag to act on.
  const std::string path = Request("3.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "secret -Q -L", "");
  Run(path);
  EXPECT_TRUE(Logged("Processing AreaMgr request from 2:280/2"));
  EXPECT_FALSE(Logged("Invalid password"));
  EXPECT_TRUE(order.empty()) << "no tags: no area change";
  // Holds whether the report was posted or its template was missing; either shows that -Q was
  // taken as a switch.
  EXPECT_TRUE(Logged("Unable to open template: QUERY") || !Posted().msgs.empty());
  EXPECT_FALSE(Exists(path));
}

// A request to an address that is not ours stays as it is.
TEST_F(AreaMgrProcess, NotOurDestinationIsLeftUntouched) {
  Nodes({Node(Addr(2, 280, 2), "Two")});
  // Sender and password are the same as in requests that succeed elsewhere, so only the
  // destination can stop this one.
  const std::string path = Request("4.MSG", Addr(2, 280, 2), Addr(2, 280, 77), "SECRET", "+FILES\r");
  const auto before = ReadAll(path);
  Run(path);
  // Compares every byte, so even a Received mark set in the header would show.
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_TRUE(Posted().msgs.empty());
  EXPECT_EQ(RunCounters.RunAreaMgrWork, 0);
}

// Steps 9 to 11 in their fixed order, each handler only for its command.
TEST_F(AreaMgrProcess, HandlersRunInFixedOrder) {
  Nodes({Node(Addr(2, 280, 2), "Two")});
  // Static so that the lambdas can reach it without capturing. It is cleared at once because it
  // would keep its entries if the test ran again in the same process.
  static std::vector<std::string> order;
  order.clear();
  AreaMgrHandlers& h = AreaMgrCommandHandlers;
  h.DoPasswordCommand = [](AreaMgrRequest&) { order.push_back("password"); };
  h.DoEchoPasswordCommand = [](AreaMgrRequest&) { order.push_back("echopassword"); };
  // Leaves a line in the reply, which shows below that handler texts come before the list of
  // unknown commands.
  h.DoPktPasswordCommand = [](AreaMgrRequest& r) {
    order.push_back("pktpassword");
    AddReplyLine(r, "PKT password successfully changed.");
  };
  h.DoMessageCommand = [](AreaMgrRequest&) { order.push_back("message"); };
  h.DoNotifyCommand = [](AreaMgrRequest&) { order.push_back("notify"); };
  h.DoTickCommand = [](AreaMgrRequest&) { order.push_back("tick"); };
  h.DoPackCommand = [](AreaMgrRequest&) { order.push_back("pack"); };
  h.DoCompressionCommand = [](AreaMgrRequest&) { order.push_back("compression"); };
  h.ResendFiles = [](AreaMgrRequest&) { order.push_back("resend"); };
  h.DoPauseResume = [](AreaMgrRequest&, bool resume) { order.push_back(resume ? "resume" : "pause"); };
  h.ApplyAreaChanges = [](AreaMgrRequest& r) {
    order.push_back("areas");
    // Asks for a report from inside the last handler. The QUERY report expected below shows that
    // reports are chosen after the area changes.
    r.Query = true;
  };
  // Without a packer of this name "%C ZIP" would be a syntax note and the compression handler
  // would not run.
  cfg().ExtPrograms.Arc[0].Extension = "ZIP";
  // The commands stand nearly in reverse of the expected order, so a robot that ran them as they
  // are read would fail. Of %RESEND and %PAUSE, resend comes first in both.
  const std::string path =
      Request("5.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "SECRET",
              "+FILES\r%RESEND FILES:A.ZIP\r%PAUSE\r%C ZIP\r%PACK ALL\r%TICK NONE\r%NOTIFY ON\r%MESSAGE ON\r"
              "%PKTPASSWORD P\r%E E\r%P N\r%WHAT\r");
  Run(path);
  const std::vector<std::string> expected{"password", "echopassword", "pktpassword", "message", "notify",
                                          "tick",     "pack",         "compression", "resend",  "pause",
                                          "areas"};
  EXPECT_EQ(order, expected);
  // Stops before the indexes below are used. Message 0 is the command reply and message 2 the
  // report.
  ASSERT_GE(Posted().msgs.size(), 3u) << "command reply, area reply, QUERY report";
  EXPECT_EQ(Posted().msgs[0].body, "PKT password successfully changed.\nUnknown command  : %WHAT\n\n");
  EXPECT_EQ(Posted().msgs[0].subject, "TORVEX receipt");
  EXPECT_EQ(Posted().msgs[0].replyId, "2:280/2 1234abcd");
  EXPECT_EQ(Posted().msgs[2].body, "query of 2:280/2\n");
  EXPECT_TRUE(Logged("Unknown command  : %WHAT"));

  // Only %PKTPASSWORD: a command reply and nothing else.
  order.clear();
  Posted() = {};
  // With no tag the area handler does not run, so nothing sets Query and no report follows.
  Run(Request("6.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "SECRET", "%PKTPASSWORD P\r"));
  EXPECT_EQ(order, std::vector<std::string>{"pktpassword"});
  ASSERT_EQ(Posted().msgs.size(), 1u);
  EXPECT_EQ(Posted().msgs[0].body, "PKT password successfully changed.\n");
}

// %FROM: allowed (a copy to the sender), refused and unknown.
TEST_F(AreaMgrProcess, RemoteMaintenance) {
  NodeMGRrec boss = Node(Addr(2, 280, 2), "Boss");
  // Only this node gets the right to maintain others; Plain keeps the fixture's default and is
  // refused below.
  boss.RemoteMaint = true;
  Nodes({boss, Node(Addr(2, 280, 3), "Target"), Node(Addr(2, 280, 4), "Plain")});
  // Writes down the current node while changes are applied. The expected "changed 2:280/3" proves
  // it is the target, not the sender.
  AreaMgrCommandHandlers.ApplyAreaChanges = [](AreaMgrRequest& r) {
    AddReplyLine(r, "changed " + AddrToStr(NodeCache.CurNode.Address));
  };
  Run(Request("7.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "SECRET", "%FROM 2:280/3\r+FILES\r"));
  // The notice goes to the sender, the area reply to the target, and a copy of that reply to the
  // sender under a longer subject.
  ASSERT_EQ(Posted().msgs.size(), 3u);
  EXPECT_EQ(Posted().msgs[0].toName, "Boss");
  EXPECT_EQ(Posted().msgs[0].body, "Remote maintenance for 2:280/3\n");
  EXPECT_EQ(Posted().msgs[1].toName, "Target");
  EXPECT_EQ(Posted().msgs[1].subject, "TORVEX receipt");
  EXPECT_EQ(Posted().msgs[1].body, "changed 2:280/3\n");
  EXPECT_EQ(Posted().msgs[2].toName, "Boss");
  EXPECT_EQ(Posted().msgs[2].subject, "TORVEX receipt (Remote Maintenance for 2:280/3)");
  EXPECT_EQ(Posted().msgs[2].body, "changed 2:280/3\n");

  Posted() = {};
  // The password is right but the node lacks the right, so the refusal is the only message and
  // +FILES is not acted on.
  Run(Request("8.MSG", Addr(2, 280, 4), Addr(2, 280, 1), "SECRET", "%FROM 2:280/3\r+FILES\r"));
  ASSERT_EQ(Posted().msgs.size(), 1u);
  EXPECT_EQ(Posted().msgs[0].body,
            "You are not allowed to use the remote maintenance feature\nPlease contact Sys Op about this problem.\n");
  EXPECT_TRUE(Logged("System not allowed to use Remote maintenance"));

  Posted() = {};
  // An unknown target is only logged. The +FILES line is not applied to the sender instead.
  Run(Request("9.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "SECRET", "%FROM 2:280/99\r+FILES\r"));
  EXPECT_TRUE(Posted().msgs.empty());
  EXPECT_TRUE(Logged("System for remote maintenance unknown : 2:280/99"));
}

// Keeping handled requests, and a reply that cannot be posted: kept and marked.
TEST_F(AreaMgrProcess, FinishingTheMessage) {
  Nodes({Node(Addr(2, 280, 2), "Two")});
  // Adds a line so that there is a reply to post; the failing row depends on it.
  AreaMgrCommandHandlers.ApplyAreaChanges = [](AreaMgrRequest& r) { AddReplyLine(r, "done"); };
  struct Row {
    bool keep, fail, erased;
  };
  const Row rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Row& row : rows) {
    cfg().KeepAreaMgrRequests = row.keep;
    Posted() = {};
    // Must follow the clearing above, which would put the flag back to its default.
    Posted().fail = row.fail;
    testing::LogLines().clear();
    const std::string path = Request("10.MSG", Addr(2, 280, 2), Addr(2, 280, 1), "SECRET", "+FILES\r");
    Run(path);
    EXPECT_EQ(Exists(path), !row.erased) << row.keep << row.fail;
    if (!row.erased) {
      EXPECT_TRUE(Attribute(path) & kMsgAttrReceived);
    }
    // Compares with the flag, so the log line must also be absent from the rows where posting
    // works.
    EXPECT_EQ(Logged("Unable to post the AreaMgr reply to 2:280/2"), row.fail);
    // The rows share one file name. Removing a message already erased does no harm: remove just
    // returns false.
    std::filesystem::remove(path);
  }
}

// A fake request runs without a password; %HELP to the conference robot answers
// with the file-echo robot's help.
TEST_F(AreaMgrProcess, FakeRequests) {
  // The node has no AreaMgr password. As a message this request would be refused, as the password
  // test shows.
  Nodes({Node(Addr(2, 280, 2), "Two", "")});
  static int changes = 0;
  changes = 0;
  AreaMgrCommandHandlers.ApplyAreaChanges = [](AreaMgrRequest& r) {
    changes = static_cast<int>(r.Tags.size());
  };
  // A fake request reads on after a tag, so FILES and UTILS both count and the handler sees 2.
  RunFakeAreaMgrRequest(false, "2:280/2", "%HELP FILES, UTILS");
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(Logged("Process FakeReq for 2:280/2"));
  ASSERT_FALSE(Posted().msgs.empty());
  // Looks at the last message because an area reply may stand before the help report.
  EXPECT_EQ(Posted().msgs.back().body, "file-echo help\n");

  // For an unknown node the fake request ends with a log line.
  RunFakeAreaMgrRequest(true, "2:280/99", "+FILES");
  EXPECT_TRUE(Logged("Unable to process FakeReq, unknown node : 2:280/99"));
}

}  // namespace
}  // namespace tvx
