/*
 * Checks the parser, its log line and the usage pager. Refused lines end the process, so the
 * parser table runs each case in a forked child that reports its switches through a file. The log
 * tests parse in the test process itself and therefore use only accepted lines. For the pager this
 * same test program is started again, with an environment variable that lets one driver test call
 * ShowUsage, once in a terminal and once into a pipe.
 */
#include "fileecho/cmdline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/address.h"
#include "common/byteset.h"
#include "common/program.h"
#include "common/strings.h"
#include "common/testing/terminal_test_support.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "fileecho/fileecho_testing.h"

namespace tvx {
namespace {

using testing::ReadText;

// The run switches that differ from their defaults, as words.
std::string Switches() {
  // The words come out in a fixed order, so the expected texts need not follow the order typed.
  std::string s;
  auto add = [&s](bool on, const char* name) {
    if (on) s += std::string(s.empty() ? "" : " ") + name;
  };
  add(CmdScan, "Scan");
  add(CmdEcho, "Echo");
  add(CmdFile, "File");
  add(CmdMgr, "Mgr");
  add(CmdFileFind, "FileFind");
  add(CmdAnnounce, "Announce");
  add(CmdReRequest, "ReRequest");
  add(CmdReLink, "ReLink");
  add(CmdRp, "Rp");
  add(CmdNotify, "Notify");
  add(CmdBill, "Bill");
  add(CmdCredit, "Credit");
  add(CmdFakeMgr, "FakeMgr");
  add(CmdFakeFix, "FakeFix");
  // These four are on by default, so it is their being off that counts.
  add(!CrcCheck, "-NoCrc");
  add(!SizeCheck, "-NoSize");
  add(!NewFileScan, "-NoNew");
  add(!DupeCheck, "-NoDupe");
  add(NoKill, "-NoKill");
  add(NoSpaceCheck, "-NoSpaceChk");
  add(NoMagic, "-NoMagic");
  add(TossBad, "-TossBad");
  add(DefaultFlavour.has(Crash), "-Crash");
  add(DefaultFlavour.has(Hold), "-Hold");
  if (!NotifyTemplate.empty()) s += " tpl=" + NotifyTemplate;
  if (!ByteSetIsFull(NotifyGroups)) s += " groups=" + ByteSetToStr(NotifyGroups);
  // 9:9/9.9 shares no number with the patterns in the cases, so no part can equal the default
  // address by chance.
  if (CmdNotify) s += " pattern=" + AddrSpecToStr(NotifyNodePattern, netaddress{9, 9, 9, 9});
  if (CmdCredit) s += " credit=" + AddrSpecToStr(CreditNodePattern, netaddress{9, 9, 9, 9}) + " " + RealToStr(CreditAmount);
  // The brackets make the space after the last argument visible.
  if (RpArguments) s += " rp=[" + *RpArguments + "]";
  return s;
}

class CmdLineTest : public testing::TicFixture {
 protected:
  // Parses words in a child: the switches as words, or "usage" when the child
  // ended with exit code 0 after writing the usage text.
  std::string Parse(const std::vector<std::string>& words) {
    std::vector<std::string> all{"torvex"};
    all.insert(all.end(), words.begin(), words.end());
    const std::string out = dir.file("stdout"), result = dir.file("result");
    // Removes what the previous case left, so a child that dies early is not judged by old files.
    std::remove(out.c_str());
    std::remove(result.c_str());
    // Empties the stdio buffers first; text still in them would be copied by fork and could be
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::close(::open("/dev/null", O_RDONLY));
      SetProgramWords(all);
      ParseCommandLine();
      // Reached only when the parser returned. The exit code 100 tells this apart from the 0 of
      // the usage text, and _exit skips the exit handlers the child inherited from the test
      // program.
      testing::WriteAll(result, Switches());
      ::_exit(100);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "(signal)";
    if (WEXITSTATUS(status) == 100) return ReadText(result);
    if (WEXITSTATUS(status) != 0) return "(exit " + std::to_string(WEXITSTATUS(status)) + ")";
    // Exit code 0 alone is not enough: the text must run from its first line to its last.
    const std::string text = ReadText(out);
    return text.starts_with("Usage: TORVEX <commands> [switches]\n") && text.ends_with("is an SRIF file\n")
               ? "usage"
               : "(usage text wrong)";
  }
};

TEST_F(CmdLineTest, WordsToSwitchesOrTheUsageText) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // The cases show how words are shared out: after NOTIFY a pattern is taken, but SCAN stays a
  // command. The word of 300 characters shows that Rp arguments are passed on at full length.
  const Case cases[] = {
      {{}, "usage"},
      {{"file", "-nokill"}, "File Mgr -NoKill"},
      {{"scan", "-nokill"}, "usage"},
      {{"scan", "-nocrc"}, "Scan -NoCrc"},
      {{"echo", "-tossbad", "-nonew", "-nodupe", "-nospacechk", "-nomagic"},
       "Echo -NoNew -NoDupe -NoSpaceChk -NoMagic -TossBad"},
      {{"mgr", "-nosize", "-crash", "-hold"}, "Mgr -NoSize -Crash -Hold"},
      {{"F"}, "File Mgr"},
      {{"FF", "A", "REREQUEST", "RELINK", "S", "E", "M"}, "Scan Echo Mgr FileFind Announce ReRequest ReLink"},
      {{"NOTIFY", "2:280/*"}, "Notify pattern=2:280/*"},
      {{"NOTIFY", "SCAN"}, "Scan Notify pattern="},
      {{"NOTIFY", "2:99999/1"}, "usage"},
      {{"BILL"}, "Notify Bill pattern="},
      {{"B"}, "Notify Bill pattern="},
      {{"N"}, "Notify pattern="},
      {{"CREDIT", "2:280/5", "-5.50"}, "Credit credit=2:280/5 -5.50"},
      {{"C", "2:*", "10"}, "Credit credit=2:* 10.00"},
      {{"CREDIT", "2:280/5"}, "usage"},
      {{"CREDIT", "2:280/5", "ten"}, "usage"},
      {{"CREDIT", "2:*", "1e3"}, "usage"},
      {{"CREDIT", "2:*", "nan"}, "usage"},
      {{"CREDIT", "SCAN", "5"}, "usage"},
      {{"FAKEMGR", "2:280/5", "+ECHO"}, "FakeMgr"},
      {{"FAKEFIX", "2:280/5", "%LIST", "-X"}, "FakeFix"},
      {{"SCAN", "FAKEMGR", "2:280/5", "x"}, "usage"},
      {{"FAKEMGR", "2:280/5"}, "usage"},
      {{"FAKEMGR", "0:0/0", "x"}, "usage"},
      {{"RP", "-SRIF", "/tmp/x.srf"}, "Rp rp=[-SRIF /tmp/x.srf ]"},
      {{"RP"}, "usage"},
      {{"RP", std::string(300, 'x')}, "Rp rp=[" + std::string(300, 'x') + " ]"},
      {{"NOTIFY", "-FILE", "nodelistx", "-GROUPS", "1,3..5"}, "Notify tpl=NODELIST groups=1,3..5 pattern="},
      {{"SCAN", "-FILE", "x"}, "usage"},
      {{"NOTIFY", "-FILE"}, "usage"},
      {{"NOTIFY", "-GROUPS"}, "usage"},
      // -GROUPS without a Notify-type word: refused only when it leaves no group.
      {{"SCAN", "-GROUPS", "1,2"}, "Scan groups=1,2"},
      {{"SCAN", "-GROUPS", ""}, "usage"},
      {{"SCAN", "BOGUS"}, "usage"},
      {{"-NOCRC"}, "usage"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(Parse(c.words), c.want) << line;
  }
}

TEST_F(CmdLineTest, LogLines) {
  struct Case {
    std::vector<std::string> words;
    const char* want;
  };
  // The wanted texts follow the order of the log, not the typed one: in the Bill case -groups is
  // typed after the pattern but logged before it.
  const Case cases[] = {
      {{"scan", "echo", "file", "-nocrc", "-nosize", "-nokill", "-nonew", "-nodupe", "-tossbad", "-nospacechk",
        "-nomagic", "-crash"},
       "Command : Scan Echo File -NoCrc -NoSize -NoKill -NoNew -NoDupe -TossBad -NoSpaceChk -NoMagic -Crash"},
      {{"mgr", "a", "-hold"}, "Command : Mgr Announce -Hold"},
      {{"FAKEMGR", "2:280/5", "+echo", "-x"}, "Command : FakeMgr 2:280/5 +ECHO -X"},
      {{"bill", "2:280/*", "-groups", "1,3..5"}, "Command : Bill -Groups 1,3..5 2:280/*"},
      {{"notify"}, "Command : Notify"},
      {{"C", "2:280/5", "-5.50"}, "Command : Credit 2:280/5 -5.50"},
      {{"rp", "-SRIF", "x.srf"}, "Command : Rp -SRIF x.srf "},
  };
  for (const Case& c : cases) {
    // The cases share one process, so the switches of the case before must go. The flavours lie in
    // a different state object and need their own reset.
    RunSwitches.Reset();
    SetupState.DefaultFlavour = FlavourTypeSet{};
    std::vector<std::string> all{"torvex"};
    all.insert(all.end(), c.words.begin(), c.words.end());
    SetProgramWords(all);
    ParseCommandLine();
    const std::size_t before = LogLines().size();
    LogCommandLine();
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(lines.back().ends_with(c.want)) << lines.back();
  }
  // The program words are global, so they are emptied for the tests that follow.
  SetProgramWords({});
}

int g_echoes = 0;

TEST_F(CmdLineTest, LogLineHasNoScreenEcho) {
  SetProgramWords({"torvex", "scan"});
  ParseCommandLine();
  LogConsoleOps ops{};
  // The echo is switched on first; with it off the count would stay 0 whatever LogCommandLine did.
  LogEcho = true;
  ops.write = [](std::string_view) { ++g_echoes; };
  ops.atColumn1 = [] { return true; };
  ops.textAttr = [](std::uint8_t) {};
  ops.clear = [] {};
  SetLogConsole(ops);
  g_echoes = 0;
  LogCommandLine();
  ResetLogConsole();
  EXPECT_EQ(g_echoes, 0);
  EXPECT_TRUE(LogEcho);
  LogEcho = false;
  SetProgramWords({});
}

// The usage pager through the test program itself: it shows the usage text when
// TVX_USAGE_DRIVER is set.
TEST(UsageDriver, ShowUsage) {
  // ShowUsage ends the whole test program, so an ordinary run must skip this.
  if (!std::getenv("TVX_USAGE_DRIVER")) GTEST_SKIP() << "runs only as the pager tests' program";
  std::fputs("\x1b[2J\x1b[H", stdout);
  // ShowUsage writes straight to the descriptor, so a clear sequence still in the stdio buffer
  // would not come out before the text.
  std::fflush(stdout);
  ShowUsage();
}

std::string SelfPath() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length; on failure
  // the path is empty.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(UsagePager, PausesAfterTwentyLinesOnATerminalAndEscEnds) {
  TVX_NEED_TMUX();
  testing::TempDir dir;
  // The program's own output goes to the pane; the gtest chatter is cleared off it.
  testing::TmuxTerminal term(
      dir, testing::EndToEndScript(dir, "TVX_USAGE_DRIVER=1 " + testing::ShellQuote(SelfPath()) +
                                           " --gtest_filter=UsageDriver.ShowUsage"));
  ASSERT_TRUE(term.WaitFor("Press any key to continue, [ESC] to abort")) << term.Screen();
  const std::string screen = term.Screen();
  // 20 lines: the last one before the pause is the 20th usage line.
  EXPECT_NE(screen.find("Switches:"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-Crash,-Hold"), std::string::npos) << screen;
  // Sent alone, with no bytes after it, so the pager takes it as the Escape key and ends.
  term.Keys("Escape");
  EXPECT_TRUE(testing::EndedCleanly(dir, term)) << term.Screen();
}

TEST(UsagePager, NoPauseWhenOutputIsAPipe) {
  const std::string out = testing::RunCommand("TVX_USAGE_DRIVER=1 " + testing::ShellQuote(SelfPath()) +
                                              " --gtest_filter=UsageDriver.ShowUsage </dev/null | cat; echo rc=$?");
  EXPECT_EQ(out.find("Press any key"), std::string::npos) << out;
  const auto first = out.find("Usage: TORVEX <commands> [switches]\n");
  ASSERT_NE(first, std::string::npos) << out;
  // Counts from the first usage line to the end of the output, so test output written after
  // ShowUsage would raise the number.
  std::size_t lines = 0;
  for (std::size_t p = first; p < out.size(); ++p)
    if (out[p] == '\n') ++lines;
  EXPECT_NE(out.find("                 option passed on the commandline is an SRIF file\nrc=0"), std::string::npos) << out;
  EXPECT_EQ(lines, 37u);  // 36 usage lines and the exit code's
}

}  // namespace
}  // namespace tvx
