// Every signal handler of a program, in one place.
//
// - SIGINT, SIGTERM, SIGHUP end the run through the exit procedure (exitproc.h) with
//   exit code 128 + the signal; RunProgram installs them. Log writes hold them back
//   (EndSignalHold), so the exit procedure never starts in the middle of a log line;
//   an exit procedure that cannot finish within 10 seconds is cut short.
// - SIGPIPE is ignored: a write to a closed pipe or socket reports EPIPE instead of
//   ending the program.
// - While the screen runs (TerminalSignals): a crash (SIGSEGV, SIGBUS, SIGFPE,
//   SIGILL, SIGABRT, SIGQUIT) gives the terminal back, then takes its earlier course;
//   SIGTSTP gives the terminal back and stops the program; SIGCONT takes the terminal
//   again and asks for a full repaint.
// A signal ignored by whoever started the program stays ignored. A child program
// started with StartChildSignals gets the dispositions the program was started with.
#pragma once

#include <signal.h>

namespace tvx {

// Installs the handlers of the end signals and ignores SIGPIPE. Called by RunProgram.
void InstallProgramSignals();

// What the screen registers: both run inside a signal handler, so they may only
// make calls that are safe there (no allocation, no locks).
struct TerminalSignalHooks {
  // Puts the terminal back as it was before the screen; `stopping`: the program is
  // about to stop (a crash otherwise).
  void (*giveBack)(bool stopping) = nullptr;
  // Takes the terminal again after a stop; the next refresh repaints every cell.
  void (*takeBack)() = nullptr;
};
// Installs the crash, stop and continue handlers around `hooks`; a second call
// replaces the hooks.
void InstallTerminalSignals(TerminalSignalHooks hooks);
// Removes them again (the earlier dispositions come back).
void RemoveTerminalSignals();

// In a child process between fork and exec: the dispositions the program was started
// with for every signal handled or ignored here.
void StartChildSignals();
// Ignores SIGINT and SIGQUIT while it lives (the keyboard signals belong to a child
// program the caller waits for, as with system()).
class KeyboardSignalsToChild {
 public:
  KeyboardSignalsToChild();
  ~KeyboardSignalsToChild();
  KeyboardSignalsToChild(const KeyboardSignalsToChild&) = delete;
  KeyboardSignalsToChild& operator=(const KeyboardSignalsToChild&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

// Holds SIGINT, SIGTERM and SIGHUP back while it lives (a log line being written);
// one that arrives meanwhile ends the run when the hold ends.
class EndSignalHold {
 public:
  EndSignalHold();
  ~EndSignalHold();
  EndSignalHold(const EndSignalHold&) = delete;
  EndSignalHold& operator=(const EndSignalHold&) = delete;

 private:
  sigset_t old_;
};
// Holds back SIGINT, SIGTERM and SIGHUP for the rest of the run.
void BlockEndSignals();
// Sets the seconds the exit procedure may take after an end signal (10; for tests).
// REQUIRES: seconds > 0.
void SetSignalExitSeconds(unsigned seconds);

}  // namespace tvx
