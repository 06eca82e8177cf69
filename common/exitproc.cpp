#include "common/exitproc.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/base/state.h"
#include "common/exitproc_internal.h"
#include "common/logger.h"
#include "common/signals.h"
#include "common/strings.h"

namespace tvx {

namespace {

// The exit procedure's values, at their start values.
struct ExitState {
  RunCountersRec runCounters;
  int exitCode = 0;
  std::uint32_t errorAddr = 0;
  std::string errorDetail;
  int exitSignal = 0;
  std::string busyFlagName;
  std::vector<void (*)()> chain;
  void (*screenRestore)() = nullptr;
  bool ended = false;
  bool handlerRan = false;
  bool chainStopped = false;
  int finalCode = 0;
};
ExitState g;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

std::vector<void (*)()>& Chain() { return g.chain; }

}  // namespace

RunCountersRec& RunCounters = g.runCounters;
int& ExitCode = g.exitCode;
std::uint32_t& ErrorAddr = g.errorAddr;
std::string& ErrorDetail = g.errorDetail;
int& ExitSignal = g.exitSignal;
std::string& BusyFlagName = g.busyFlagName;

namespace {

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

// Logs one abort line; a log that fails now cannot be helped (its flag is
// cleared, so the lines that follow still reach the console).
void AbortLine(const std::string& text, char marker = '!') {
  try {
    Log(0, Main, marker, text);
  } catch (...) {
  }
}

void LogAbortLines() {
  if (ErrorAddr == 0 && ExitSignal == 0) return;
  // The end may come inside a stretch that keeps one line off the screen: the
  // operator must still see why the run stopped.
  LogEcho = true;
  LogConsoleTextAttr(7);
  LogConsoleWrite("\n");
  if (ErrorAddr != 0) {
    const auto source = static_cast<std::uint16_t>(ErrorAddr >> 16);
    const auto number = static_cast<std::uint16_t>(ErrorAddr & 0xFFFF);
    AbortLine(RunErrorText(number) + ", program aborted.");
    AbortLine("Error address : " + HexWord(source) + ":" + HexWord(number));
    // Where it happened (the file concerned), as an input/output note after the two lines.
    if (!ErrorDetail.empty()) AbortLine("Error detail : " + ErrorDetail, '?');
  } else {
    AbortLine("Signal " + std::to_string(ExitSignal) + " (" + SignalName(ExitSignal) +
              ") received, program aborted.");
  }
}

}  // namespace

void PushExitProc(void (*proc)()) {
  if (proc) Chain().push_back(proc);
}

void SetScreenRestore(void (*restore)()) { g.screenRestore = restore; }

void InstallExitHandler() {
  BusyFlagName.clear();
  PushExitProc(&ExitHandler);
}

void SetExitCode() {
  // A run that halted on a fatal error keeps 254: work done before the failure
  // must not turn it into a success code.
  if (ExitCode == kFatalExitCode) return;
  const RunCountersRec& c = RunCounters;
  const bool replies = c.RunFileFind > 0 || c.RunReports > 0;
  if (c.RunNetmail > 0 && !replies)
    ExitCode = 11;
  else if (c.RunNetmail > 0)
    ExitCode = 10;
  else if (replies)
    ExitCode = 9;
  else if (c.RunImported > 0)
    ExitCode = 8;
  else if (c.RunHatched > 0)
    ExitCode = 7;
}

bool CreateBusyFlag(const std::string& name) {
  if (name.empty()) return false;
  // A fatal signal between creating the file and remembering its name would leave
  // a semaphore behind that blocks every later run.
  EndSignalHold hold;
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST;
  ::close(fd);
  BusyFlagName = name;
  return false;
}

void RemoveBusyFlag(const std::string& name) {
  if (!name.empty()) ::unlink(name.c_str());
}

void ExitHandler() {
  if (g.handlerRan) return;
  g.handlerRan = true;
  const bool runError = ErrorAddr != 0;
  LogAbortLines();
  CloseLogs();
  RemoveBusyFlag(BusyFlagName);
  if (runError) {
    ExitCode = kFatalExitCode;
    internal::StopChain();
  } else if (ExitSignal != 0) {
    ExitCode = 128 + ExitSignal;
    internal::StopChain();
  } else {
    SetExitCode();
  }
}

namespace internal {

void StopChain() { g.chainStopped = true; }

}  // namespace internal

int RunExitProcs() {
  if (g.ended) return g.finalCode;
  g.ended = true;
  BlockEndSignals();
  if (g.screenRestore) {
    void (*restore)() = g.screenRestore;
    g.screenRestore = nullptr;
    restore();
  }
  auto& chain = Chain();
  while (!chain.empty() && !g.chainStopped) {
    void (*proc)() = chain.back();
    chain.pop_back();
    try {
      proc();
    } catch (...) {
      // A link that fails before ExitHandler has run makes this a run-time error end.
      if (!g.handlerRan) internal::RecordRunError(std::current_exception());
    }
  }
  g.finalCode = ExitCode & 0xFF;
  return g.finalCode;
}

}  // namespace tvx
