/*
 * Surrounds a run with its common steps: it notes the start time, checks the configured
 * directories, logs the closing summary and touches the semaphore files. The start time and the
 * number of failed checks live in one shared state record, so the start must be saved before the
 * summary is shown, or the elapsed time is counted from midnight. The summary and the semaphores
 * draw on the shared run counters and therefore belong after the work. A separate helper finishes
 * a file with a zero word, or erases it when it is empty.
 */
#include "fileecho/runframe.h"

#include <cstdint>
#include <string>

#include <unistd.h>

#include "common/base/state.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/records/config.h"

namespace tvx {

namespace {

struct RunFrameState {
  std::uint16_t startHour = 0, startMinute = 0, startSecond = 0;
  int failures = 0;  // failed directory checks
  void Reset() { *this = RunFrameState{}; }
};
RunFrameState g_frame;
// The variable exists only for its initializer, which registers the reset during static
// initialization. A new member of the state is covered as well, because Reset assigns a fresh
// record.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_frame.Reset(); });

// " " + the label in 9 columns + "[" + the value in at least 3 + "]": a longer
// value is shown whole.
std::string Item(const std::string& label, const std::string& value) {
  // Item("Import", "5") gives " Import   [5  ]", so the figures of both summary lines stand in
  // columns while they have up to three characters.
  std::string v = value;
  while (v.size() < 3) v += ' ';
  return " " + PadRight(label, 9, ' ') + "[" + v + "]";
}

std::string Figure(std::uint16_t n) { return IntToStr(n); }

// Two digits below 100, the whole number above.
std::string TwoDigits(long n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Decides only between "Active" and "Nothing to do". A new counter that should count as work has
// to be added to this array.
bool AnyWorkDone(const RunCountersRec& r) {
  // Every counter but netmail written, FileFind replies, magic commands, files
  // moved aside and the spare one.
  const std::uint16_t counters[] = {r.RunReports,      r.RunImported,     r.RunHatched,       r.RunExported,
                                    r.RunMagic,        r.RunAutoAdded,    r.RunNewFiles,      r.RunAreaMgrWork,
                                    r.RunFileFindReqs, r.RunNotify,       r.RunBadTics,       r.RunUndefined,
                                    r.RunDupes,        r.RunRequestsSent, r.RunServiceReqs,   r.RunRerouted,
                                    r.RunMailSent,     r.RunMailResent,   r.RunMailReceived,  r.RunAcksReceived,
                                    r.RunErrorsReceived, r.RunCorruptParts, r.RunDupeMails,   r.RunMailRequests};
  for (std::uint16_t c : counters)
    if (c != 0) return true;
  return false;
}

// An empty directory setting takes the setup directory for this run.
void FillFromSetupDir(PString<60>& field) {
  if (!field.empty()) return;
  // The field holds 60 characters. CheckDirectories tests the length of SetupDir before it gets
  // here, since a cut path would name another directory.
  field = SetupDir;
  MarkDerivedField(&field, sizeof field);
}

}  // namespace

void SaveStartTime() {
  SetFileMode(kModeReadWriteShared);
  std::uint16_t millis = 0;
  GetLocalTime(g_frame.startHour, g_frame.startMinute, g_frame.startSecond, millis);
}

void CheckDirectory(const std::string& directory, const std::string& label, bool optional) {
  if (directory.empty()) {
    // Optional excuses only an empty setting. An optional directory that is named but does not
    // exist still counts as a failure below.
    if (optional) return;
    Log(0, Main, '!', "'" + label + "' directory not defined: ''");
    ++g_frame.failures;
    return;
  }
  if (!DirExists(directory)) {
    Log(0, Main, '!', "'" + label + "' directory not found: '" + directory + "'");
    ++g_frame.failures;
  }
}

void CheckDirectories() {
  char buf[4096];
  // Remembered so that the run goes on in the same working directory after the checks. When getcwd
  // fails the text is empty and the change back is left out.
  const std::string cwd = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  // CheckDirectory only counts and never stops, so one start logs every wrong directory before the
  // halt further down.
  g_frame.failures = 0;
  const TORVEXcfg& c = *Cfg;
  CheckDirectory(c.MsgPath.str(), "MSG path", true);
  CheckDirectory(c.NetmailPath.str(), "Netmail", false);
  CheckDirectory(c.NetmailOutPath.str(), "Netmail out", true);
  CheckDirectory(c.InboundPath.str(), "Inbound", false);
  CheckDirectory(c.OutboundPath.str(), "Outbound mail", false);
  CheckDirectory(c.TicPath.str(), "Tic path", false);
  CheckDirectory(c.QueuePath.str(), "Queue path", false);
  CheckDirectory(c.RcvdPath.str(), "Rcvd path", true);
  CheckDirectory(c.BadTicPath.str(), "Bad tics", true);
  if (!cwd.empty()) (void)ChangeDir(cwd);
  // The setup directory stands in for an empty bill or template directory; cut to
  // the field it would name another directory.
  if ((c.BillPath.empty() || c.TemplatePath.empty()) && SetupDir.size() > PString<60>::capacity) {
    Log(0, Main, '!', "'System' directory too long for the bill and template directories: '" + SetupDir + "'");
    ++g_frame.failures;
  }
  if (g_frame.failures > 0) Halt(kFatalExitCode);
  // Done after the failure test, so the configuration is not filled in when a check failed.
  FillFromSetupDir(Cfg->BillPath);
  FillFromSetupDir(Cfg->TemplatePath);
}

void ShowRunSummary() {
  std::uint16_t hour = 0, minute = 0, second = 0, millis = 0;
  GetLocalTime(hour, minute, second, millis);
  // Both times are seconds since midnight. A start at 23:59:50 (86390) and an end at 00:00:20 (20)
  // give -86370, and the added day makes that 30. The date is not kept, so whole days are not
  // counted.
  long elapsed = (hour * 3600L + minute * 60L + second) -
                 (g_frame.startHour * 3600L + g_frame.startMinute * 60L + g_frame.startSecond);
  if (elapsed < 0) elapsed += 24 * 3600L;  // past midnight
  if (LogScreenEcho) LogConsoleWrite("\n");
  const RunCountersRec& r = RunCounters;
  // The line appears when at least one of its four figures is not zero, and then shows all four.
  if (r.RunImported != 0 || r.RunExported != 0 || r.RunHatched != 0 || r.RunInCost != 0)
    Log(0, Main, '#',
        "File :" + Item("Import", Figure(r.RunImported)) + Item("Export", Figure(r.RunExported)) +
            Item("Hatched", Figure(r.RunHatched)) + Item("In cost", RealToStr(r.RunInCost)));
  if (r.RunNewFiles != 0 || r.RunMagic != 0 || r.RunAutoAdded != 0 || r.RunOutCost != 0)
    Log(0, Main, '#',
        "File :" + Item("Autoadd", Figure(r.RunAutoAdded)) + Item("Magic", Figure(r.RunMagic)) +
            Item("New files", Figure(r.RunNewFiles)) + Item("Out cost", RealToStr(r.RunOutCost)));
  // Logged in every run. Minutes are not split into hours: 3725 seconds appear as "62:05".
  Log(0, Main, '%',
      std::string(AnyWorkDone(r) ? "Active (" : "Nothing to do (") + TwoDigits(elapsed / 60) + ":" +
          TwoDigits(elapsed % 60) + ")");
}

void TouchSemaphoreFile(const std::string& name) {
  if (name.empty()) return;
  std::string full = name;
  ExpandEnvVars(full, '%');
  // Tested again because the name may consist only of a variable that expands to nothing.
  if (full.empty()) return;
  RecordFile f(full);
  // The file's existence is the whole signal, so nothing is written and a failure to create it is
  // passed over.
  if (f.Create(1) == kIoOk) IgnoreResult(f.Close());
}

void TouchSemaphores() {
  if (!Cfg) return;
  if (RunCounters.RunNetmail > 0) TouchSemaphoreFile(Cfg->NetmailSemaphore.str());
  // Either counter is enough, as FileFind replies and reports share one semaphore.
  if (RunCounters.RunFileFind > 0 || RunCounters.RunReports > 0) TouchSemaphoreFile(Cfg->ReportSemaphore.str());
}

void AppendZeroWordOrErase(const std::string& name) {
  if (name.empty()) return;
  RecordFile f(name);
  // A file that cannot be opened, for example because it does not exist, is left as it is, without
  // a log line.
  if (f.Open(1, kOpenReadWrite | kShareDenyNone) != kIoOk) return;
  std::int64_t size = 0;
  if (f.Size(size) != kIoOk) {
    IgnoreResult(f.Close());
    return;
  }
  if (size > 0) {
    const std::uint8_t zero[2] = {0, 0};
    std::uint32_t done = 0;
    // Written at the old end: a file of 100 bytes gets bytes 100 and 101 and grows to 102. Each
    // further call would add another word, so it belongs once at the end of writing.
    IgnoreResult(f.WriteAt(size, zero, 2, done));
    IgnoreResult(f.Close());
    return;
  }
  // Closed before the erase, so that no handle of this function is open on the file when it is
  // removed.
  IgnoreResult(f.Close());
  IgnoreResult(EraseFile(name));
}

}  // namespace tvx
