/*
 * Checks the text console in layers: the code page and colour tables, the decoding of terminal key
 * sequences, an in-memory console, and the real terminal back end on a pseudo-terminal. For the
 * last, the fixture holds both ends: the console under test drives the slave, while the test types
 * into the master and reads there what was sent. The later tests fork whole programs onto that
 * slave and compare its modes before and after each way of ending or stopping. Output is collected
 * by polling with short time limits, so a child that hangs makes a test fail rather than block it
 * for good.
 */
#include "screen/console.h"

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base/state.h"
#include "common/program.h"
#include "common/base/runerror.h"
#include "screen/console_internal.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {
namespace {

using console_detail::AppendCp437Utf8;
using console_detail::AttrToSgr;
using console_detail::DecodeKey;
using console_detail::TerminalConsole;
using console_detail::UnicodeToCp437;

std::string Utf8(std::uint8_t c) {
  std::string s;
  AppendCp437Utf8(s, c);
  return s;
}

// Codes below 0x20 are expected as their picture glyphs, not as control characters; 0x00 comes out
// as a blank.
TEST(Cp437Test, SpotChecksAgainstTheCodePage) {
  struct Case { std::uint8_t c; const char* utf8; };
  const Case cases[] = {
      {0x00, " "},   {0x01, "\u263A"}, {0x03, "\u2665"}, {0x0A, "\u25D9"}, {0x1B, "\u2190"},
      {0x1F, "\u25BC"}, {'A', "A"},    {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9E, "\u20A7"},
      {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xC9, "\u2554"}, {0xDA, "\u250C"},
      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xFB, "\u221A"}, {0xFF, "\u00A0"},
  };
  // The cast makes a failing row print its code as a number instead of a raw character.
  for (const Case& c : cases) EXPECT_EQ(Utf8(c.c), c.utf8) << int(c.c);
}

TEST(Cp437Test, EveryCodeIsOneDistinctCharacterAndTheUpperHalfReadsBack) {
  // Holds the encodings met so far; insert reports false in `second` when two codes share one.
  std::set<std::string> seen;
  // Starts at 1 because code 0 is drawn as a space and would collide with code 32.
  for (int c = 1; c < 256; ++c) {
    std::string s = Utf8(static_cast<std::uint8_t>(c));
    EXPECT_FALSE(s.empty());
    EXPECT_TRUE(seen.insert(s).second) << "code " << c << " repeats";
    // Nothing reaches the terminal as a control character.
    EXPECT_GE(static_cast<unsigned char>(s[0]), 0x20u) << c;
    // Looking at the first byte is enough, since the later bytes of a multi-byte UTF-8 character
    // are 0x80 or higher.
    EXPECT_NE(static_cast<unsigned char>(s[0]), 0x7Fu) << c;
  }
  // Reads back only codes from 128 up, each going to its Unicode character and returning to the
  // same number.
  for (int c = 128; c < 256; ++c)
    EXPECT_EQ(UnicodeToCp437(console_detail::Cp437ToUnicode(static_cast<std::uint8_t>(c))), c);
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), 0);  // the euro sign has no code
}

TEST(SgrTest, DosColoursMapToAnsi) {
  // The low four bits of attr are the foreground and the high four the background. DOS counts blue
  // as 1 and red as 4, ANSI the other way round, so 0x1F gives foreground 15 as 97 and background
  // 1 as 44. In 0xC6 the background 12 is bright red, hence 101.
  struct Case { std::uint8_t attr; const char* colour; const char* mono; };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m", "\x1b[0m"},        // light grey on black
      {0x1F, "\x1b[0;97;44m", "\x1b[0;1m"},      // white on blue
      {0x1E, "\x1b[0;93;44m", "\x1b[0;1m"},      // yellow on blue
      {0x4F, "\x1b[0;97;41m", "\x1b[0;1m"},      // white on red
      {0x70, "\x1b[0;30;47m", "\x1b[0;7m"},      // black on grey: reverse
      {0x03, "\x1b[0;36;40m", "\x1b[0m"},        // cyan
      {0x01, "\x1b[0;34;40m", "\x1b[0;4m"},      // blue: underline on monochrome
      {0x08, "\x1b[0;90;40m", "\x1b[0;1m"},      // dark grey
      {0xC6, "\x1b[0;33;101m", "\x1b[0m"},       // brown on bright red
  };
  // Each attribute is rendered twice, because the monochrome form keeps only bold, reverse and
  // underline and drops the colour numbers.
  for (const Case& c : cases) {
    EXPECT_EQ(AttrToSgr(c.attr, true), c.colour) << int(c.attr);
    EXPECT_EQ(AttrToSgr(c.attr, false), c.mono) << int(c.attr);
  }
}

TEST(SgrTest, ColourUnlessNoColorOrDumbTerminal) {
  EXPECT_TRUE(console_detail::TerminalHasColour(nullptr, "xterm-256color"));
  EXPECT_TRUE(console_detail::TerminalHasColour("", "linux"));
  EXPECT_TRUE(console_detail::TerminalHasColour(nullptr, nullptr));
  EXPECT_FALSE(console_detail::TerminalHasColour("1", "xterm"));
  EXPECT_FALSE(console_detail::TerminalHasColour(nullptr, "dumb"));
  // A monochrome terminal console reports video mode 7, so ColourScreen becomes false.
  TerminalConsole mono(-1, -1, 80, 25, false);
  EXPECT_EQ(mono.VideoMode(), 7);
}

// An extended key is two characters, a 0 and then its code, so Ext(72) adds two characters to an
// expected string.
std::string Ext(std::uint8_t code) { return ExtKey(code); }

// Decodes all of in as one burst; `final` marks that nothing more came in time.
std::string DecodeAll(std::string in, bool final = true) {
  std::string out;
  while (!in.empty()) {
    // DecodeKey appends to out what it recognised and returns how many input bytes it used up.
    std::size_t n = DecodeKey(in, final, out);
    // A result of 0 means the sequence is still incomplete; without the break the loop would never
    // end.
    if (n == 0) break;
    in.erase(0, n);
  }
  return out;
}

TEST(KeyDecodeTest, SequencesBecomeDosCodes) {
  // The strings are std::string rather than char pointers because extended keys contain a 0
  // character, which would cut a C string short.
  struct Case { const char* name; std::string in; std::string out; };
  // Several sequences may lead to one code, as for Home and F1. The number after the semicolon is
  // the modifier: 2 for Shift, 3 for Alt, 5 for Ctrl, so "\x1b[1;2P" is Shift-F1, code 84.
  // Literals such as "\x1b" "1" are split because a hex escape would otherwise swallow the digit
  // that follows.
  const Case cases[] = {
      {"plain", "aZ1", "aZ1"},
      {"enter", "\r", "\r"},
      {"backspace", "\x7f", "\b"},
      {"ctrl-b", "\x02", "\x02"},
      {"ctrl-space is an extended key, not a bare 0", std::string("\0a", 2), Ext(3) + "a"},
      {"tab", "\t", "\t"},
      {"xterm up", "\x1b[A", Ext(72)},
      {"xterm down", "\x1b[B", Ext(80)},
      {"xterm right", "\x1b[C", Ext(77)},
      {"xterm left", "\x1b[D", Ext(75)},
      {"xterm home", "\x1b[H", Ext(71)},
      {"xterm end", "\x1b[F", Ext(79)},
      {"app up", "\x1bOA", Ext(72)},
      {"app home", "\x1bOH", Ext(71)},
      {"vt220 home", "\x1b[1~", Ext(71)},
      {"vt220 ins", "\x1b[2~", Ext(82)},
      {"vt220 del", "\x1b[3~", Ext(83)},
      {"vt220 end", "\x1b[4~", Ext(79)},
      {"pgup", "\x1b[5~", Ext(73)},
      {"pgdn", "\x1b[6~", Ext(81)},
      {"rxvt home", "\x1b[7~", Ext(71)},
      {"xterm f1", "\x1bOP", Ext(59)},
      {"xterm f4", "\x1bOS", Ext(62)},
      {"vt220 f1", "\x1b[11~", Ext(59)},
      {"f5", "\x1b[15~", Ext(63)},
      {"f6", "\x1b[17~", Ext(64)},
      {"f9", "\x1b[20~", Ext(67)},
      {"f10", "\x1b[21~", Ext(68)},
      {"f11", "\x1b[23~", Ext(133)},
      {"f12", "\x1b[24~", Ext(134)},
      {"linux f1", "\x1b[[A", Ext(59)},
      {"linux f5", "\x1b[[E", Ext(63)},
      {"shift-tab", "\x1b[Z", Ext(15)},
      {"shift-f1", "\x1b[1;2P", Ext(84)},
      {"ctrl-f10", "\x1b[21;5~", Ext(103)},
      {"alt-f3", "\x1b[1;3R", Ext(106)},
      {"ctrl-left", "\x1b[1;5D", Ext(115)},
      {"ctrl-right", "\x1b[1;5C", Ext(116)},
      {"ctrl-pgup", "\x1b[5;5~", Ext(132)},
      {"ctrl-pgdn", "\x1b[6;5~", Ext(118)},
      {"shift-up", "\x1b[1;2A", Ext(72)},
      {"alt-z", "\x1bz", Ext(44)},
      {"alt-Z", "\x1bZ", Ext(44)},
      {"alt-x", "\x1bx", Ext(45)},
      {"alt-q", "\x1bq", Ext(16)},
      {"alt-1", "\x1b" "1", Ext(120)},
      {"keypad enter", "\x1bOM", "\r"},
      {"keypad 7", "\x1bOw", "7"},
      {"unknown csi dropped", "\x1b[99~x", "x"},
      {"mouse report dropped", "\x1b[<0;10;5Mq", "q"},
      {"burst", "a\x1b[Ab\x1b[21~", "a" + Ext(72) + "b" + Ext(68)},
      {"lone esc", "\x1b", "\x1b"},
      {"esc esc", "\x1b\x1b", "\x1b\x1b"},
      {"esc then key", "\x1b\x1b[A", "\x1b" + Ext(72)},
      {"esc with a character that has no alt key", "\x1b\r\x1b.", "\x1b\r\x1b."},
      {"utf-8 e acute", "\xc3\xa9", "\x82"},
      {"utf-8 box", "\xe2\x94\x80", "\xc4"},
      {"utf-8 euro dropped", "\xe2\x82\xac" "a", "a"},
      {"utf-8 emoji dropped", "\xf0\x9f\x98\x80" "b", "b"},
      {"stray continuation dropped", "\x80" "c", "c"},
      {"broken utf-8 dropped", "\xc3" "d", "d"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeAll(c.in), c.out) << c.name;
}

TEST(KeyDecodeTest, IncompleteSequencesWaitUntilFinal) {
  // Each prefix could still grow into a longer key, so the decoder must use up nothing and leave
  // out untouched until it is told that the input is final.
  for (std::string partial : {"\x1b", "\x1b[", "\x1b[2", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe2\x94"}) {
    std::string out;
    EXPECT_EQ(DecodeKey(partial, false, out), 0u) << partial;
    EXPECT_TRUE(out.empty());
  }
  // When nothing more comes, Esc stands for itself and Esc O for Alt-O.
  EXPECT_EQ(DecodeAll("\x1b", true), "\x1b");
  EXPECT_EQ(DecodeAll("\x1bO", true), Ext(24));
  EXPECT_EQ(DecodeAll("\xe2\x94", true), "");
}

TEST(MemoryConsoleTest, ScriptedKeysAndPlainTextOutput) {
  MemoryConsole con(20, 5);
  // Queues three characters, one for the letter and two for the extended key F1.
  con.PushKeys("a" + ExtKey(59));
  EXPECT_TRUE(con.KeyPressed());
  EXPECT_EQ(con.ReadKey(), 'a');
  EXPECT_EQ(con.ReadKey(), '\0');
  EXPECT_EQ(con.ReadKey(), 59);
  EXPECT_FALSE(con.KeyPressed());
  // With the script used up, a read throws instead of waiting, so a test that asks for too many
  // keys fails at once.
  EXPECT_THROW(con.ReadKey(), std::logic_error);

  con.TextAttr = 0x1E;
  // Positions count from 1. The x and y fill columns 19 and 20 of the bottom row; z needs a new
  // row, so the text moves up to row 4 and z lands in column 1 of row 5, leaving the cursor in
  // column 2.
  con.GotoXY(19, 5);
  con.WriteText("xyz");  // wraps at the edge and scrolls the bottom line up
  EXPECT_EQ(con.RowText(4).substr(18), "xy");
  EXPECT_EQ(con.RowText(5), "z" + std::string(19, ' '));
  EXPECT_EQ(CellAttr(con.At(1, 5)), 0x1E);
  EXPECT_EQ(con.WhereX(), 2);
  // Columns 5 to 10 and rows 2 to 3 make a window six wide and two high. Its left edge is offset 4
  // in RowText, which explains the substr calls below.
  con.Window(5, 2, 10, 3);
  con.ClrScr();
  con.WriteText("12\r\nab");
  EXPECT_EQ(con.RowText(2).substr(4, 6), "12    ");
  EXPECT_EQ(con.RowText(3).substr(4, 6), "ab    ");
  // The cursor is counted from the window's corner: after "ab" it is at 3, 2 there, which is
  // column 7, row 3 of the screen.
  EXPECT_EQ(con.WhereX(), 3);
  EXPECT_EQ(con.WhereY(), 2);
}

// A pseudo-terminal whose slave side the terminal back end drives.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The slave can be opened only after grantpt and unlockpt. A failed assertion here skips the
    // test body, but TearDown still runs.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    // The descriptors start at -1, so a partly failed SetUp closes only what it opened.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // What the back end wrote so far.
  std::string Drain() {
    std::string s;
    char buf[4096];
    pollfd pfd{master_, POLLIN, 0};
    // Stops after 50 ms without output. It also takes away what it returns, so two calls in a row
    // split the output into before and after.
    while (poll(&pfd, 1, 50) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }
  // Bytes written to the master arrive at the slave as if typed on its keyboard.
  void Type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  int master_ = -1, slave_ = -1;
};

TEST_F(PtyTest, RefreshSendsOnlyChangedCells) {
  TerminalConsole con(slave_, slave_, 10, 3, true);
  // The first refresh is a full one; it clears the screen and gives later refreshes a known
  // picture to compare with.
  con.Refresh(true);
  std::string first = Drain();
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  // Cells lie row after row, counted from 0: row 1, column 4 of a ten-column screen is index 14.
  // The escape sequence counts from 1 and therefore says 2;5.
  con.Cells()[1 * 10 + 4] = MakeCell(0xC4, 0x1F);
  con.Refresh(false);
  std::string second = Drain();
  // One cell: moved to row 2 column 5, in white on blue, as U+2500.
  EXPECT_NE(second.find("\x1b[2;5H\x1b[0;97;44m\u2500"), std::string::npos) << second;
  EXPECT_EQ(second.find("\x1b[2J"), std::string::npos);
  con.Refresh(false);
  EXPECT_EQ(Drain(), "");  // nothing changed, nothing sent
}

TEST_F(PtyTest, RawModeKeysAndRestore) {
  // Taken before the console exists, as the reference for the modes its destructor must bring
  // back.
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  {
    // The inner scope ends the console's life before the modes are read again below.
    TerminalConsole con(slave_, slave_, 80, 25, true);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    // With these flags off, keys arrive without waiting for Enter, are not echoed, and Ctrl-C
    // comes as a character instead of a signal.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // ICRNL off keeps Enter as '\r'; IXON off lets Ctrl-S and Ctrl-Q through as keys.
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    // Four keys make five reads, because F10 comes as 0 and then 68.
    Type("\x1b[21~q\x7f\r");
    EXPECT_EQ(con.ReadKey(), '\0');
    EXPECT_EQ(con.ReadKey(), 68);
    EXPECT_EQ(con.ReadKey(), 'q');
    EXPECT_EQ(con.ReadKey(), '\b');
    EXPECT_EQ(con.ReadKey(), '\r');
    Type("\x1b");  // a lone Esc arrives after the short wait
    EXPECT_EQ(con.ReadKey(), '\x1b');
    EXPECT_FALSE(con.KeyPressed());
    Drain();
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// Around a child program the terminal has its own modes; afterwards the screen is
// raw again and the next refresh paints every cell.
TEST_F(PtyTest, SuspendAroundAChildProgram) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  TerminalConsole con(slave_, slave_, 10, 3, true);
  // A marker on the screen before the suspension. It does not change afterwards, so it can appear
  // in the last output only if unchanged cells are sent too.
  con.Cells()[0] = MakeCell('k', 0x1F);
  con.Refresh(true);
  Drain();
  con.Suspend();
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag, before.c_lflag);
  EXPECT_EQ(during.c_iflag, before.c_iflag);
  EXPECT_EQ(con.RunShell("/bin/true"), 0);
  // 127 is the usual shell status for a command that could not be run.
  EXPECT_EQ(con.RunShell("/nonexistent/shell"), 127);
  // Discards what was written during the suspension, so that repaint holds only output from Resume
  // onwards.
  Drain();
  con.Resume();
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // Asks for changed cells only; the clear sequence is expected all the same because Resume must
  // have made the old picture invalid.
  con.Refresh(false);
  const std::string repaint = Drain();
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos) << repaint;
  EXPECT_NE(repaint.find('k'), std::string::npos) << repaint;
}

TEST_F(PtyTest, LostKeyboardIsRunTimeErrorNotASpin) {
  TerminalConsole con(slave_, slave_, 80, 25, true);
  Drain();
  close(master_);  // the terminal hangs up
  // Keeps TearDown from closing the same descriptor a second time.
  master_ = -1;
  EXPECT_THROW(con.ReadKey(), RunError);
}

// Program bodies that start the screen on their terminal, draw, and end in one way each.
void ScreenUp() {
  StartScreen();
  InitToolkit();
  // The text is the marker that the tests search for to know that the screen has been drawn.
  WriteAt(1, 1, 0x1F, "screen up", 0);
}
int EndsNormally(int, char**) {
  ScreenUp();
  return 0;
}
int EndsWithRunTimeError(int, char**) {
  ScreenUp();
  // The table below expects exit status 254 and a line on the terminal for this end.
  RunTimeError(kErrRangeCheck, "end test");
}
int EndsByTerminate(int, char**) {
  ScreenUp();
  ::raise(SIGTERM);
  // Not meant to be reached: status 0 would show that the signal had no effect, while the expected
  // status is 128 + 15 = 143.
  return 0;
}
int EndsByHangUp(int, char**) {
  ScreenUp();
  ::raise(SIGHUP);
  return 0;
}
int EndsByAbort(int, char**) {
  ScreenUp();
  // Ends the child by SIGABRT, so there is no exit status to check, only the signal and the
  // restored terminal.
  std::abort();
}

// Runs body as a whole program in a child process whose standard input and output are
// the terminal; returns its wait status and collects what it wrote.
int RunOnTerminal(int master, int slave, int (*body)(int, char**), std::string& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ResetAllState();  // a fresh program: nothing from the tests before
    // Keeps the deliberate abort from leaving a core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    // argv needs writable characters, hence the array. The child leaves by _exit, so the exit
    // handlers and stdio buffers copied from the test process are not run or flushed a second
    // time.
    char name[] = "endtest";
    char* argv[] = {name, nullptr};
    ::_exit(RunProgram(1, argv, body));
  }
  if (pid < 0) return -1;
  int status = -1;
  char buf[4096];
  // Reads while waiting, because a child that fills the terminal's buffer would block in its write
  // and never end.
  for (int waited = 0;; ++waited) {
    pollfd pfd{master, POLLIN, 0};
    while (::poll(&pfd, 1, 20) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
    }
    // WNOHANG makes waitpid return 0 while the child still runs, and the loop polls again.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (waited == 500) {  // ten seconds: the child hangs
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  // Collects what the child wrote between the last poll and its end, which is where the exit lines
  // are likely to be.
  pollfd pfd{master, POLLIN, 0};
  while (::poll(&pfd, 1, 50) > 0) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  return status;
}

// However the program ends, the terminal gets its modes back, and the exit lines are
// written after the restore, so they reach the plain terminal.
TEST_F(PtyTest, EveryEndGivesTheTerminalBackBeforeTheExitLines) {
  struct Case {
    const char* name;
    int (*body)(int, char**);
    int exitCode;  // -1: killed by signal `killedBy`
    int killedBy;
    const char* exitLine;
  };
  const Case cases[] = {
      {"normal end", EndsNormally, 0, 0, nullptr},
      {"run-time error", EndsWithRunTimeError, 254, 0, "program aborted."},
      {"terminate signal", EndsByTerminate, 128 + SIGTERM, 0, "(SIGTERM) received, program aborted."},
      {"hang-up signal", EndsByHangUp, 128 + SIGHUP, 0, "(SIGHUP) received, program aborted."},
      {"crash", EndsByAbort, -1, SIGABRT, nullptr},
  };
  // All cases share one terminal, so the modes are compared with those from before the first
  // child.
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const int status = RunOnTerminal(master_, slave_, c.body, out);
    // The assertions come first because WEXITSTATUS and WTERMSIG have a meaning only for the
    // matching kind of end.
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.killedBy);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // The screen was drawn, then given back: scroll region reset, cursor shown.
    const std::size_t drawn = out.find("screen up");
    // Takes the last reset, so one sent while the screen was being set up is not mistaken for the
    // restore.
    const std::size_t restored = out.rfind("\x1b[r");
    ASSERT_NE(drawn, std::string::npos) << out;
    ASSERT_NE(restored, std::string::npos) << out;
    EXPECT_LT(drawn, restored);
    EXPECT_NE(out.find("\x1b[?25h", restored), std::string::npos);
    if (c.exitLine != nullptr) {
      const std::size_t line = out.find(c.exitLine);
      ASSERT_NE(line, std::string::npos) << out;
      EXPECT_GT(line, restored);
    }
  }
}

// Blocks in ReadKey so that the program is still alive when the test stops it; a single key lets
// it end with status 0.
int WaitsForAKey(int, char**) {
  ScreenUp();
  Con().ReadKey();
  return 0;
}

// Reads what the terminal shows until `want` appears in it (or five seconds pass).
std::string ReadUntil(int master, const std::string& want) {
  std::string out;
  char buf[4096];
  // Searches all text gathered so far, since the wanted string may be split over two reads. 250
  // rounds of at most 20 ms make the five seconds.
  for (int waited = 0; waited < 250 && out.find(want) == std::string::npos; ++waited) {
    pollfd pfd{master, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A stopped program gives the terminal back (modes, a cleared screen, the cursor);
// continued, it takes the terminal again and paints the whole screen anew.
TEST_F(PtyTest, StopGivesTheTerminalBackAndContinueRepaints) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ResetAllState();
    ::setpgid(0, 0);  // a process group of its own that may stop (it is not orphaned)
    ::dup2(slave_, STDIN_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
    char name[] = "stoptest";
    char* argv[] = {name, nullptr};
    ::_exit(RunProgram(1, argv, WaitsForAKey));
  }
  // Ends the child however the test ends.
  struct Reap {
    pid_t pid;
    ~Reap() {
      // A failed assertion leaves the test early, and this destructor then removes the child; a
      // pid of 0 means there is nothing left to end.
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  // The stop signal must wait until the screen is up, or there would be nothing to give back.
  std::string out = ReadUntil(master_, "screen up");
  ASSERT_NE(out.find("screen up"), std::string::npos) << out;

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  int status = 0;
  // WUNTRACED makes waitpid report a child that has stopped, not only one that has ended.
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  termios stopped{};
  ASSERT_EQ(tcgetattr(slave_, &stopped), 0);
  EXPECT_EQ(stopped.c_lflag, before.c_lflag);
  EXPECT_EQ(stopped.c_iflag, before.c_iflag);
  out = Drain();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << out;
  const std::size_t restored = out.rfind("\x1b[r");
  ASSERT_NE(restored, std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[?25h", restored), std::string::npos) << out;

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  // The program draws its text only once, so seeing it again proves that the screen was repainted
  // on continuing.
  out = ReadUntil(master_, "screen up");
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << out;
  ASSERT_NE(out.find("screen up"), std::string::npos) << out;
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

  Type("q");
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Once waited for, the number may belong to another process, so the destructor must not signal
  // it.
  reap.pid = 0;  // reaped
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tvx
