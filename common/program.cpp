#include "common/program.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

#include "common/exitproc.h"
#include "common/exitproc_internal.h"
#include "common/base/runerror.h"

namespace tvx {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Thrown by Halt inside RunProgram; deliberately not a std::exception, so that
// handlers for ordinary errors let it pass.
struct ProgramHalt {
  int code;
};

bool inProgram = false;

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

// Seconds the exit procedure may take after a fatal signal.
unsigned signalExitSeconds = 10;

// The exit procedure did not finish in time after a fatal signal (it can block
// when the signal cut into a memory allocation): erase this run's semaphore, so
// it cannot block later runs, and end with the signal's exit code. Only calls
// that are safe inside a signal handler.
void OnSignalExitTimeout(int) {
  if (!BusyFlagName.empty()) ::unlink(BusyFlagName.c_str());
  ::_exit(128 + ExitSignal);
}

// Ends the run on a fatal signal. The signals are masked while it runs (see
// InstallSignalHandlers), and log writes hold them back, so the exit procedure
// never starts in the middle of a log line. A watchdog ends the run when the
// exit procedure cannot finish.
void OnEndSignal(int sig) {
  ExitSignal = sig;
  struct sigaction sa {};
  sa.sa_handler = &OnSignalExitTimeout;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, nullptr);
  sigset_t alarmSet;
  sigemptyset(&alarmSet);
  sigaddset(&alarmSet, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarmSet, nullptr);
  ::alarm(signalExitSeconds);
  const int code = RunExitProcs();
  ::_exit(code);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = &OnEndSignal;
  sa.sa_mask = EndSignalSet();
  sa.sa_flags = 0;
  for (int sig : kEndSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

// An exception that leaves a noexcept function ends here instead of aborting
// past the exit procedure.
[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception())
    internal::RecordRunError(e);
  else if (ErrorAddr == 0)
    ErrorAddr = (kErrSrcException << 16) | kErrUnhandledException;
  ::_exit(RunExitProcs());
}

}  // namespace

namespace internal {

void SetSignalExitSeconds(unsigned seconds) { signalExitSeconds = seconds; }

void BlockEndSignals() {
  sigset_t set = EndSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

EndSignalHold::EndSignalHold() {
  sigset_t set = EndSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

EndSignalHold::~EndSignalHold() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void RecordRunError(std::exception_ptr e) {
  if (ErrorAddr != 0) return;
  std::uint32_t source = kErrSrcException;
  int number = kErrUnhandledException;
  try {
    std::rethrow_exception(e);
  } catch (const RunError& err) {
    source = kErrSrcRunError;
    number = err.code();
    ErrorDetail = err.detail();
  } catch (const std::bad_alloc&) {
    source = kErrSrcMemory;
    number = kErrHeapOverflow;
  } catch (const std::out_of_range& err) {
    number = kErrRangeCheck;
    ErrorDetail = err.what();
  } catch (const std::length_error& err) {
    number = kErrRangeCheck;
    ErrorDetail = err.what();
  } catch (const std::exception& err) {
    ErrorDetail = err.what();
  } catch (...) {
  }
  // Number 0 would read as "no error"; an out-of-range number still marks one.
  if (number <= 0 || number > 0xFFFF) number = kErrUnhandledException;
  ErrorAddr = (source << 16) | static_cast<std::uint32_t>(number);
}

}  // namespace internal

int RunProgram(int argc, char** argv, int (*body)(int, char**)) {
  InstallExitHandler();
  InstallSignalHandlers();
  std::set_terminate(&OnTerminate);
  inProgram = true;
  try {
    ExitCode = body(argc, argv);
  } catch (const ProgramHalt& h) {
    ExitCode = h.code;
  } catch (...) {
    internal::RecordRunError(std::current_exception());
  }
  inProgram = false;
  return RunExitProcs();
}

void Halt(int code) {
  if (inProgram) throw ProgramHalt{code};
  ExitCode = code;
  std::exit(RunExitProcs());
}

}  // namespace tvx
