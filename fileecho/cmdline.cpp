/*
 * Turns the words of the command line into global run switches, refuses bad combinations, and
 * later writes the accepted line to the log. The parser makes one pass from left to right and
 * counts the words it understood; an unknown word is simply not counted, and the sum is compared
 * at the end. Its refusals go through ShowUsage, which does not return, so the parser comes back
 * only with an accepted line. Logging reads the switches the parser left and, for a few commands,
 * the words themselves, so it must run afterwards.
 */
#include "fileecho/cmdline.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/address.h"
#include "common/base/state.h"
#include "common/byteset.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/program.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"

namespace tvx {

namespace {

// What the log line needs beyond the switches.
struct CmdLineState {
  int creditWord = 0;  // position of the Credit word, 0 none
  void Reset() { *this = CmdLineState{}; }
};
CmdLineState g_cmd;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_cmd.Reset(); });

// A credit amount's magnitude stays below this: no exponent form exists for it.
constexpr double kMaxCreditAmount = 1e12;

// The size is fixed: a line too many does not compile, and a line too few leaves an empty entry
// that prints as a blank line.
constexpr std::array<std::string_view, 36> kUsage = {
    "Usage: TORVEX <commands> [switches]",
    "",
    "Commands:",
    "",
    "   Announce  Generate new file reports",
    "   FileFind  Scan message base for file information requests",
    "   Scan      Export echomail and netmail",
    "   Echo      Process inbound echomail",
    "   File      Process inbound TIC files and create new file announcements",
    "   Mgr       Process AreaMgr requests",
    "   Notify    Send notify lists to all your up and downlinks",
    "   Bill      Send out all pending bills",
    "   FakeMgr   Process a fake AreaMgr (conferences) request",
    "   FakeFix   Process a fake AreaFix (fileechos) request",
    "   Credit    Increase or decrease a node's credit",
    "   ReRequest Re-send uplink request messages",
    "   ReLink    Re-link all fileechos from uplinks",
    "   Rp        External request processor",
    "",
    "Switches:",
    "",
    "   -Crash,-Hold  Set crash or hold bit on all netmail",
    "   -NoCrc        Do not perform a CRC check on all incoming files",
    "   -NoSize       Do not perform a Size check on all incoming files",
    "   -NoNew        Do not scan BBS file areas for new files",
    "   -NoDupe       Skip dupe checking when importing/hatching files",
    "   -NoKill       Do not delete old .TIC and queue files",
    "   -File         Used to specify an alternative template for the Notify",
    "                 command",
    "   -Groups       Used to specify the groups to include in a Notify",
    "                 message",
    "   -TossBad      Process files in bad tic directory",
    "   -NoSpaceChk   Do not check for sufficient disk space",
    "   -NoMagic      Do not process any Magic filename entries",
    "   -SRIF         Used with the Rp command to signal that the next",
    "                 option passed on the commandline is an SRIF file",
};

void Out(std::string_view s) {
  std::size_t done = 0;
  (void)WriteAllBytes(STDOUT_FILENO, s.data(), s.size(), done);
}

// The terminal modes the key wait changed, given back on every way out: the
// normal return, the Escape end and (through the screen restore of the exit
// chain) a signal.
struct KeyWaitModes {
  termios saved{};
  bool changed = false;
};
KeyWaitModes g_keyWait;

// Clearing the flag makes a second call do nothing, so the normal return and the exit chain may
// both come here.
void RestoreKeyWaitModes() {
  if (g_keyWait.changed) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_keyWait.saved);
    g_keyWait.changed = false;
  }
}

// Waits up to a minute for a key; true when it was Escape alone (not the start of
// a key's escape sequence).
bool WaitKeyIsEscape() {
  if (::tcgetattr(STDIN_FILENO, &g_keyWait.saved) == 0) {
    termios raw = g_keyWait.saved;
    // Without ICANON a key arrives before Enter is pressed, and without ECHO it does not show
    // beside the prompt. ISIG is untouched, so an interrupt key still raises its signal.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    SetScreenRestore(&RestoreKeyWaitModes);
    g_keyWait.changed = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  bool escape = false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // A timeout or a poll error leaves escape false, so the listing goes on as after any other key.
  if (::poll(&p, 1, 60 * 1000) > 0) {
    char c = 0;
    if (::read(STDIN_FILENO, &c, 1) == 1 && c == 27) {
      // An arrow key sends Escape and then more bytes, such as [ and A. When these follow within
      // 50 ms they turn the answer back to false, and they are used up here so that they do not
      // answer a later prompt.
      escape = true;
      // The rest of a cursor or function key's sequence follows at once.
      char rest[16];
      while (::poll(&p, 1, 50) > 0 && ::read(STDIN_FILENO, rest, sizeof rest) > 0) escape = false;
    }
  }
  RestoreKeyWaitModes();
  SetScreenRestore(nullptr);
  return escape;
}

// The command words that only set their switch.
struct CommandWord {
  const char* word;
  const char* shortWord;  // "" when there is none
  bool* command;
};
const CommandWord kCommandWords[] = {
    {"FILEFIND", "FF", &CmdFileFind}, {"FILE", "F", &CmdFile},       {"MGR", "M", &CmdMgr},
    {"ECHO", "E", &CmdEcho},          {"SCAN", "S", &CmdScan},       {"ANNOUNCE", "A", &CmdAnnounce},
    {"REREQUEST", "", &CmdReRequest}, {"RELINK", "", &CmdReLink},
};

// The switches that set or clear a run switch; fileOnly: allowed only with the
// commands File, Mgr or Echo.
struct SwitchWord {
  const char* word;
  bool* runSwitch;
  // The value to store, as some switches name a check and others its absence: -NOCRC stores false
  // in CrcCheck, -NOKILL stores true in NoKill.
  bool value;
  bool fileOnly;
};
const SwitchWord kSwitchWords[] = {
    {"-NOCRC", &CrcCheck, false, false},       {"-NOSIZE", &SizeCheck, false, false},
    {"-NONEW", &NewFileScan, false, true},     {"-NOKILL", &NoKill, true, true},
    {"-NODUPE", &DupeCheck, false, true},      {"-NOSPACECHK", &NoSpaceCheck, true, true},
    {"-NOMAGIC", &NoMagic, true, true},        {"-TOSSBAD", &TossBad, true, true},
};

// The test for an empty short word matters: without it an empty argument would match REREQUEST.
const CommandWord* FindCommandWord(const std::string& w) {
  for (const CommandWord& c : kCommandWords)
    if (w == c.word || (*c.shortWord != '\0' && w == c.shortWord)) return &c;
  return nullptr;
}

const SwitchWord* FindSwitchWord(const std::string& w) {
  for (const SwitchWord& sw : kSwitchWords)
    if (w == sw.word) return &sw;
  return nullptr;
}

bool AnyPartSet(const netaddressspec& s) { return s.zone != -1 || s.net != -1 || s.node != -1 || s.point != -1; }

}  // namespace

void ShowUsage() {
  const bool paged = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  const int page = static_cast<int>(ScreenRows()) - 1;
  int counter = 4;  // the lines the main program wrote before
  for (std::string_view line : kUsage) {
    ++counter;
    Out(std::string(line) + "\n");
    // On 25 rows page is 24, so a counter starting at 4 stops after 20 usage lines. It then
    // restarts at 1, and the 16 lines left end below the limit.
    if (paged && counter >= page) {
      counter = 1;
      Out("Press any key to continue, [ESC] to abort");
      if (WaitKeyIsEscape()) {
        Out("\n");
        Halt(0);
      }
      Out("\r\x1b[2K");
    }
  }
  Halt(0);
}

// The template, the groups and the Credit position are put back first; flags such as CmdScan are
// not, so a second parse in one process needs them reset by the caller.
void ParseCommandLine() {
  NotifyTemplate.clear();
  NotifyGroups = RunSwitchesRec::AllGroups();
  g_cmd.Reset();
  const int n = ParamCount();
  if (n == 0) ShowUsage();
  int commands = 0, switches = 0;
  bool fileOnlySwitch = false, notifyWord = false, templateGiven = false, groupsGiven = false;
  bool rpWithoutWords = false;
  for (int i = 1; i <= n; ++i) {
    const std::string w = UpStr(ParamStr(i));
    if (w == "FAKEMGR" || w == "FAKEFIX") {
      if (commands > 0 || n < 3) ShowUsage();
      netaddress a{};
      ParseAddress(a, ParamStr(2), netaddress{});
      // An all-zero address leaves the word uncounted, so the sum below falls short and the usage
      // text follows.
      if (a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0) {
        (w == "FAKEMGR" ? CmdFakeMgr : CmdFakeFix) = true;
        ++commands;
        // The remaining words are request text and count as switches: FAKEMGR 2:280/5 +ECHO gives
        // 1 command and 2 switches, which matches n = 3.
        switches += n - i;
        break;
      }
    } else if (const CommandWord* c = FindCommandWord(w)) {
      *c->command = true;
      ++commands;
    } else if (const SwitchWord* sw = FindSwitchWord(w)) {
      *sw->runSwitch = sw->value;
      fileOnlySwitch = fileOnlySwitch || sw->fileOnly;
      ++switches;
    } else if (w == "RP") {
      CmdRp = true;
      ++commands;
      std::string args;
      for (int j = i + 1; j <= n; ++j, ++switches) args += ParamStr(j) + " ";
      // RP alone would pass the sum with 1 of 1, so its missing arguments need a mark of their
      // own.
      rpWithoutWords = i == n;
      RpArguments = args;
      break;
    } else if (w == "NOTIFY" || w == "N" || w == "BILL" || w == "B") {
      CmdNotify = notifyWord = true;
      ++commands;
      CmdBill = w[0] == 'B';
      NotifyNodePattern = netaddressspec{-1, -1, -1, -1};
      if (i < n) {
        const std::uint8_t r = StrToAddrSpec(UpStr(ParamStr(i + 1)), NotifyNodePattern);
        // 1 means that a pattern was read. With a value other than 1 or 2 the word is left for the
        // next round, so NOTIFY SCAN gives two commands.
        if (r == 1) {
          ++commands;
          ++i;
        } else if (r == 2) {
          ++i;  // consumed, not counted: the usage text follows
        }
      }
    } else if (w == "CREDIT" || w == "C") {
      CmdCredit = true;
      ++commands;
      g_cmd.creditWord = i;
      CreditNodePattern = netaddressspec{-1, -1, -1, -1};
      if (i + 2 > n) ShowUsage();
      if (StrToAddrSpec(UpStr(ParamStr(i + 1)), CreditNodePattern) != 1) ShowUsage();
      double amount = 0;
      if (!ParseStrictReal(ParamStr(i + 2), true, kMaxCreditAmount, amount)) ShowUsage();
      CreditAmount = amount;
      // Stepping over both words also keeps a negative amount such as -5.50 from being looked up
      // as a switch.
      commands += 2;
      i += 2;
    } else if (w == "-CRASH" || w == "-HOLD") {
      DefaultFlavour.include(w == "-CRASH" ? Crash : Hold);
      ++switches;
    } else if (w == "-FILE") {
      if (i < n) {
        NotifyTemplate = UpStr(ParamStr(++i)).substr(0, 8);
        templateGiven = true;
        switches += 2;
      }
    } else if (w == "-GROUPS") {
      if (i < n) {
        ByteSetFromStr(ParamStr(++i), NotifyGroups);
        groupsGiven = true;
        switches += 2;
      }
    }
  }
  // SCAN BOGUS counts 1 of 2 words and is refused. -NOCRC alone counts 1 of 1, so the lack of a
  // command needs its own test.
  if (commands + switches != n || commands == 0) ShowUsage();
  // Tested after the loop because the command may follow its switch, as in -NOKILL FILE.
  if (fileOnlySwitch && !CmdFile && !CmdMgr && !CmdEcho) ShowUsage();
  if (!notifyWord && (templateGiven || (groupsGiven && ByteSetIsEmpty(NotifyGroups)))) ShowUsage();
  if (rpWithoutWords) ShowUsage();
  if (CmdFile) CmdMgr = true;
}

// The order is fixed here, not taken from the command line, and switches such as -NoCrc are
// written only beside File.
void LogCommandLine() {
  std::string t;
  if (CmdScan) t += " Scan";
  if (CmdEcho) t += " Echo";
  if (CmdFileFind) t += " FileFind";
  if (CmdReRequest) t += " ReRequest";
  if (CmdReLink) t += " ReLink";
  if (CmdRp) t += " Rp " + RpArguments.value_or("");
  if (CmdFile) {
    t += " File";
    if (!CrcCheck) t += " -NoCrc";
    if (!SizeCheck) t += " -NoSize";
    if (NoKill) t += " -NoKill";
    if (!NewFileScan) t += " -NoNew";
    if (!DupeCheck) t += " -NoDupe";
    if (TossBad) t += " -TossBad";
    if (NoSpaceCheck) t += " -NoSpaceChk";
    if (NoMagic) t += " -NoMagic";
  } else if (CmdMgr) {
    t += " Mgr";
  } else if (CmdFakeMgr || CmdFakeFix) {
    // Assigned, not appended: the parser lets no other command stand with these. The words are
    // read from the command line again, since the parser kept only the flag.
    t = CmdFakeMgr ? " FakeMgr " : " FakeFix ";
    for (int i = 2; i <= ParamCount(); ++i) t += (i > 2 ? " " : "") + UpStr(ParamStr(i));
  }
  if (CmdNotify) {
    t += CmdBill ? " Bill" : " Notify";
    if (!ByteSetIsFull(NotifyGroups)) t += " -Groups " + ByteSetToStr(NotifyGroups);
    // Cfg may still be null here, in which case an empty address is used in place of the first
    // configured one.
    if (AnyPartSet(NotifyNodePattern))
      t += " " + AddrSpecToStr(NotifyNodePattern, Cfg ? Cfg->Akas[0] : netaddress{});
  }
  if (CmdCredit) {
    t += " Credit";
    if (AnyPartSet(CreditNodePattern) && g_cmd.creditWord > 0) {
      for (int i = g_cmd.creditWord + 1; i <= g_cmd.creditWord + 2 && i <= ParamCount(); ++i) t += " " + ParamStr(i);
    }
  }
  if (CmdAnnounce) t += " Announce";
  if (DefaultFlavour.has(Crash)) t += " -Crash";
  if (DefaultFlavour.has(Hold)) t += " -Hold";
  if (!t.empty()) t.erase(0, 1);
  // Only the screen echo is held back, and the old setting returns for later lines.
  const bool echo = LogScreenEcho;
  LogScreenEcho = false;
  Log(0, Main, '#', "Command : " + t);
  LogScreenEcho = echo;
}

}  // namespace tvx
