// The end of every program: the exit procedure chain, exit codes and the busy
// semaphore.
//
// A program ends exactly once, through RunExitProcs: first the registered screen
// restore puts the terminal back, then the exit procedures run from the last
// pushed to the first. ExitHandler is one link of that chain (InstallExitHandler
// pushes it). After a run-time error it echoes and logs two "!" lines (the error
// text with ", program aborted." and "Error address : "), then a "?" line naming
// the file concerned when the error carries one, closes the logs, erases this
// run's busy semaphore and ends with exit code 254 without running the links
// pushed before it; a fatal signal ends the same way with one "!" line and exit
// code 128 + the signal. On a normal end it closes the logs, erases the
// semaphore, lets the earlier links run and derives the exit code from
// RunCounters (SetExitCode).
//
// The stand-in error address: C++ has no fault address to show, so a run-time
// error carries (source << 16) | error number, where source is kErrSrcRunError for
// a RunError raised by the code, kErrSrcMemory for exhausted memory and
// kErrSrcException for any other escaped exception; it is logged as "SSSS:NNNN".
#pragma once

#include <cstdint>
#include <string>

#include "common/base/runerror.h"

namespace tvx {

// The counters of one run: zero at start, raised by the processing steps, read
// by the run summary and by SetExitCode (which looks at the first five only).
struct RunCountersRec {
  std::uint16_t RunNetmail = 0;        // netmail messages written
  std::uint16_t RunFileFind = 0;       // FileFind replies written
  std::uint16_t RunReports = 0;        // new-file reports written
  std::uint16_t RunImported = 0;       // files imported
  std::uint16_t RunHatched = 0;        // files hatched
  std::uint16_t RunExported = 0;       // files forwarded
  std::uint16_t RunMagic = 0;          // magic actions applied
  std::uint16_t RunAutoAdded = 0;      // areas auto-added
  std::uint16_t RunNewFiles = 0;       // new files found
  std::uint16_t RunAreaMgrWork = 0;    // area-manager requests handled
  std::uint16_t RunFileFindReqs = 0;   // FileFind requests accepted
  std::uint16_t RunNotify = 0;         // notify messages sent
  std::uint16_t RunBadTics = 0;        // refused TIC files
  std::uint16_t RunUndefined = 0;      // TIC files for undefined areas
  std::uint16_t RunDupes = 0;          // duplicate files
  std::uint16_t RunMagicCmds = 0;      // magic commands run
  std::uint16_t RunMovedAside = 0;     // inbound files moved aside
  std::uint16_t RunRequestsSent = 0;   // files sent on request
  std::uint16_t RunServiceReqs = 0;    // service requests answered
  std::uint16_t RunRerouted = 0;       // items re-routed to the internet transport
  std::uint16_t RunMailSent = 0;       // exchange mails sent
  std::uint16_t RunMailResent = 0;     // exchange mails resent
  std::uint16_t RunMailReceived = 0;   // exchange mails received
  std::uint16_t RunAcksReceived = 0;   // acknowledgements received
  std::uint16_t RunErrorsReceived = 0; // error replies received
  std::uint16_t RunCorruptParts = 0;   // corrupt parts received
  std::uint16_t RunDupeMails = 0;      // duplicate mails received
  std::uint16_t RunMailRequests = 0;   // mail-borne file requests
  std::uint16_t RunSpare = 0;          // kept for the run summary; nothing raises it
  double RunInCost = 0;                // incoming cost
  double RunOutCost = 0;               // outgoing cost
};

// The values below are one state with a reset (see common/base/state.h).
// The counters of this run.
extern RunCountersRec& RunCounters;

// The exit code of a run-time error and of every fatal end.
inline constexpr int kFatalExitCode = 254;
// The exit code the program has set: what its body returned or Halt was given.
extern int& ExitCode;
// Sources of the stand-in error address.
inline constexpr std::uint32_t kErrSrcRunError = 1, kErrSrcMemory = 2, kErrSrcException = 3;
// Non-zero once a run-time error ends the run: (source << 16) | error number.
extern std::uint32_t& ErrorAddr;
// Where the run-time error arose (a file name, an operation); may be empty.
extern std::string& ErrorDetail;
// The fatal signal that ends the run (SIGINT, SIGTERM, SIGHUP), 0 for none.
extern int& ExitSignal;
// The busy semaphore this run created; empty when it created none.
extern std::string& BusyFlagName;

// Clears BusyFlagName and pushes ExitHandler on the exit procedure chain.
void InstallExitHandler();
// The exit procedure (see above); runs at most once per run.
void ExitHandler();
// Raises ExitCode from RunCounters: 11 netmail alone, 10 netmail with FileFind
// replies or reports, 9 FileFind replies or reports, 8 imported, 7 hatched, else
// unchanged; a fatal 254 is never changed.
void SetExitCode();
// Creates the semaphore file `name` atomically. False (not busy) when this run
// created it (the name is then kept in BusyFlagName, to be erased at the end) or
// could not create it; True when the file already exists (another run is busy).
bool CreateBusyFlag(const std::string& name);
// Erases the file `name`; every failure (an empty name, a missing file) is ignored.
void RemoveBusyFlag(const std::string& name);

// Adds proc on top of the exit procedure chain (it runs before those pushed earlier).
void PushExitProc(void (*proc)());
// Registers the one function that puts the terminal back; it is called first on
// every end, before any exit line is echoed. Null unregisters it.
void SetScreenRestore(void (*restore)());
// Ends the run: calls the screen restore, then the chain, once. Returns the
// exit code to end with (ExitCode, 254 after a run-time error). Later calls only
// return that code.
int RunExitProcs();

}  // namespace tvx
