#include "common/signals.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <unistd.h>

#include "common/base/state.h"
#include "common/exitproc.h"

namespace tvx {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Crashes and signals whose default action kills the program (or dumps core) never
// reach the exit procedure; the terminal is given back before they end it.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
// Every signal this module changes, with the disposition the program started with.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE,
                            SIGILL, SIGABRT, SIGQUIT, SIGTSTP, SIGCONT};
constexpr std::size_t kHandledCount = sizeof kHandled / sizeof kHandled[0];

struct SignalState {
  unsigned exitSeconds = 10;
  TerminalSignalHooks hooks;
  // Per entry of kHandled: the disposition before this module first changed it.
  struct sigaction started[kHandledCount] = {};
  bool startKnown[kHandledCount] = {};
  // Per entry of kHandled: a terminal handler is installed (crash, stop, continue).
  bool terminalInstalled[kHandledCount] = {};
};
SignalState g;
// The installed handlers and the dispositions they replaced belong to the process and
// stay; only the setting of the exit alarm starts again.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g.exitSeconds = 10; });

std::size_t IndexOf(int sig) {
  for (std::size_t i = 0; i < kHandledCount; ++i)
    if (kHandled[i] == sig) return i;
  return kHandledCount;  // not reached: every caller passes a handled signal
}

// Sets the action of sig, remembering the one the program started with. A signal
// ignored at the start stays ignored: false then, and nothing changes.
bool SetAction(int sig, const struct sigaction& action) {
  const std::size_t i = IndexOf(sig);
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return false;
  if (!g.startKnown[i]) {
    g.started[i] = old;
    g.startKnown[i] = true;
  }
  if (g.started[i].sa_handler == SIG_IGN) return false;
  return ::sigaction(sig, &action, nullptr) == 0;
}

struct sigaction Handler(void (*handler)(int), const sigset_t& mask) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  return sa;
}

sigset_t EmptySet() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

sigset_t EndSignalSet() {
  sigset_t set = EmptySet();
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

// The exit procedure did not finish in time after an end signal (it can block when
// the signal cut into a memory allocation): erase this run's semaphore, so it cannot
// block later runs, and end with the signal's exit code.
void OnSignalExitTimeout(int) {
  if (!BusyFlagName.empty()) ::unlink(BusyFlagName.c_str());
  ::_exit(128 + ExitSignal);
}

// Ends the run on an end signal. The end signals are masked while it runs, and log
// writes hold them back, so the exit procedure never starts in the middle of a log
// line. A watchdog ends the run when the exit procedure cannot finish.
void OnEndSignal(int sig) {
  ExitSignal = sig;
  struct sigaction sa = Handler(&OnSignalExitTimeout, EmptySet());
  ::sigaction(SIGALRM, &sa, nullptr);
  sigset_t alarmSet = EmptySet();
  sigaddset(&alarmSet, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarmSet, nullptr);
  ::alarm(g.exitSeconds);
  const int code = RunExitProcs();
  ::_exit(code);
}

// Puts the terminal back, then lets the signal take its earlier course: it is blocked
// while this runs, so the raise is delivered to the earlier handler on return.
void OnCrashSignal(int sig) {
  if (g.hooks.giveBack) g.hooks.giveBack(false);
  const std::size_t i = IndexOf(sig);
  ::sigaction(sig, &g.started[i], nullptr);
  g.terminalInstalled[i] = false;
  ::raise(sig);
}

// Gives the terminal back and stops; the program goes on here when it is continued.
void OnStopSignal(int sig) {
  const int savedErrno = errno;
  if (g.hooks.giveBack) g.hooks.giveBack(true);
  struct sigaction stop = Handler(SIG_DFL, EmptySet()), mine {};
  ::sigaction(sig, &stop, &mine);
  sigset_t set = EmptySet();
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);  // stops here (an orphaned process group does not stop at all)
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::sigaction(sig, &mine, nullptr);
  if (g.hooks.takeBack) g.hooks.takeBack();
  errno = savedErrno;
}

void OnContinueSignal(int) {
  const int savedErrno = errno;
  if (g.hooks.takeBack) g.hooks.takeBack();
  errno = savedErrno;
}

void InstallTerminal(int sig, void (*handler)(int)) {
  const std::size_t i = IndexOf(sig);
  if (g.terminalInstalled[i]) return;
  g.terminalInstalled[i] = SetAction(sig, Handler(handler, EmptySet()));
}

}  // namespace

void InstallProgramSignals() {
  for (int sig : kEndSignals) SetAction(sig, Handler(&OnEndSignal, EndSignalSet()));
  SetAction(SIGPIPE, Handler(SIG_IGN, EmptySet()));
}

void InstallTerminalSignals(TerminalSignalHooks hooks) {
  g.hooks = hooks;
  for (int sig : kCrashSignals) InstallTerminal(sig, &OnCrashSignal);
  InstallTerminal(SIGTSTP, &OnStopSignal);
  InstallTerminal(SIGCONT, &OnContinueSignal);
}

void RemoveTerminalSignals() {
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    if (!g.terminalInstalled[i]) continue;
    ::sigaction(kHandled[i], &g.started[i], nullptr);
    g.terminalInstalled[i] = false;
  }
  g.hooks = {};
}

void StartChildSignals() {
  for (std::size_t i = 0; i < kHandledCount; ++i)
    if (g.startKnown[i]) ::sigaction(kHandled[i], &g.started[i], nullptr);
  // The keyboard signals reach the child whatever this program did with them.
  struct sigaction dfl = Handler(SIG_DFL, EmptySet());
  ::sigaction(SIGINT, &dfl, nullptr);
  ::sigaction(SIGQUIT, &dfl, nullptr);
}

KeyboardSignalsToChild::KeyboardSignalsToChild() {
  struct sigaction ignore = Handler(SIG_IGN, EmptySet());
  ::sigaction(SIGINT, &ignore, &oldInt_);
  ::sigaction(SIGQUIT, &ignore, &oldQuit_);
}

KeyboardSignalsToChild::~KeyboardSignalsToChild() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGQUIT, &oldQuit_, nullptr);
}

EndSignalHold::EndSignalHold() {
  sigset_t set = EndSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

EndSignalHold::~EndSignalHold() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void BlockEndSignals() {
  sigset_t set = EndSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void SetSignalExitSeconds(unsigned seconds) { g.exitSeconds = seconds; }

}  // namespace tvx
