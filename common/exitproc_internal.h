// Shared between the exit procedure and the program frame; not for other modules.
#pragma once

#include <exception>

#include <signal.h>

namespace tvx::internal {

// Keeps the links pushed before ExitHandler from running (an abnormal end).
void StopChain();
// Sets the seconds the exit procedure may take after a fatal signal (10; for tests).
// REQUIRES: seconds > 0.
void SetSignalExitSeconds(unsigned seconds);
// Holds back SIGINT, SIGTERM and SIGHUP for the rest of the run.
void BlockEndSignals();
// Holds SIGINT, SIGTERM and SIGHUP back while it lives (a log line being
// written); one that arrives meanwhile ends the run when the hold ends.
class EndSignalHold {
 public:
  EndSignalHold();
  ~EndSignalHold();
  EndSignalHold(const EndSignalHold&) = delete;
  EndSignalHold& operator=(const EndSignalHold&) = delete;

 private:
  sigset_t old_;
};
// Turns the exception `e` into the run's run-time error (ErrorAddr, ErrorDetail),
// unless one is already set.
void RecordRunError(std::exception_ptr e);

}  // namespace tvx::internal
