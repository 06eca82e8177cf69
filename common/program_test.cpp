#include "common/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/state.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/signals.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

struct ChildResult {
  int exitCode = -1;   // -1 when the child did not exit normally
  std::string output;  // what it wrote on the standard output
};

// Runs body as a whole program in a child process with `args` as its argv,
// standard output to the file `outFile`.
// `before` runs in the child first, as code that runs before main() does.
ChildResult RunChild(int (*body)(int, char**), const std::string& outFile,
                     std::vector<std::string> args = {"child"}, void (*before)() = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ResetAllState();  // a fresh program: nothing from the tests before
    if (before) before();
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::_exit(RunProgram(static_cast<int>(args.size()), argv.data(), body));
  }
  // A child that hangs is killed after 30 seconds and counts as not exited.
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; done == 0 && waited < 3000; ++waited) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) ::usleep(10000);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ChildResult r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  const auto bytes = testing::ReadAll(outFile);
  r.output.assign(bytes.begin(), bytes.end());
  return r;
}

// What the exit procedures of a child did, in order, written to its output.
void Mark(const char* what) { LogConsoleWrite(what); }
void RestoreScreen() { Mark("[restore]"); }
void EarlyProc() { Mark("[early]"); }
void LateProc() { Mark("[late]"); }

int ReturnsFive(int, char**) { return 5; }
int ChecksParams(int, char**) {
  return ParamCount() == 2 && ParamStr(0) == "child" && ParamStr(1) == "RP" && ParamStr(2) == "-SRIF" &&
                 ParamStr(3).empty() && ParamStr(-1).empty()
             ? 0
             : 1;
}
int HaltsThree(int, char**) {
  Halt(3);
}
int RaisesFileNotOpen(int, char**) { RunTimeError(kErrFileNotOpen); }
int RunsOutOfMemory(int, char**) { throw std::bad_alloc(); }
int IndexesPastTheEnd(int, char**) { return std::string("ab").at(5); }
int ThrowsSomethingElse(int, char**) { throw 42; }
int ImportsAndHalts(int, char**) {
  RunCounters.RunImported = 1;
  Halt(0);
}
int ImportsAndHaltsFatally(int, char**) {
  RunCounters.RunImported = 1;
  Halt(254);
}

TEST(RunProgramTest, ExitCodeOfEachWayToEnd) {
  testing::TempDir dir;
  const std::string out = dir.file("out");
  struct Case {
    int (*body)(int, char**);
    int code;
    const char* firstLine;  // first "!" text on the console, "" for none
  };
  const Case cases[] = {
      {&ReturnsFive, 5, ""},
      {&HaltsThree, 3, ""},
      {&ImportsAndHalts, 8, ""},
      {&ImportsAndHaltsFatally, 254, ""},
      {&RaisesFileNotOpen, 254, "File not open, program aborted.\nError address : 0001:0067\n"},
      {&RunsOutOfMemory, 254, "Heap overflow error, program aborted.\nError address : 0002:00CB\n"},
      {&IndexesPastTheEnd, 254, "Range check error, program aborted.\nError address : 0003:00C9\n"},
      {&ThrowsSomethingElse, 254,
       "Unknown runtime error #217, program aborted.\nError address : 0003:00D9\n"},
  };
  for (const Case& c : cases) {
    const ChildResult r = RunChild(c.body, out);
    EXPECT_EQ(r.exitCode, c.code);
    if (*c.firstLine)
      EXPECT_NE(r.output.find(c.firstLine), std::string::npos) << r.output;
    else
      EXPECT_EQ(r.output.find("aborted"), std::string::npos) << r.output;
  }
}

int EndsNormally(int, char**) {
  PushExitProc(&LateProc);
  SetScreenRestore(&RestoreScreen);
  return 0;
}
int EndsByRunError(int, char**) {
  PushExitProc(&LateProc);
  SetScreenRestore(&RestoreScreen);
  RunTimeError(kErrDiskWrite);
}

TEST(RunProgramTest, CommandLineWordsThroughParamStr) {
  testing::TempDir dir;
  EXPECT_EQ(RunChild(&ChecksParams, dir.file("out"), {"child", "RP", "-SRIF"}).exitCode, 0);
}

TEST(RunProgramTest, ScreenFirstThenChainFromTheTop) {
  testing::TempDir dir;
  const std::string out = dir.file("out");
  // Pushed before the program frame: below ExitHandler on the chain.
  void (*pushEarly)() = [] { PushExitProc(&EarlyProc); };

  ChildResult r = RunChild(&EndsNormally, out, {"child"}, pushEarly);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "[restore][late][early]");

  // After a run-time error the links below ExitHandler do not run, and the
  // screen is back before the first exit line is echoed.
  r = RunChild(&EndsByRunError, out, {"child"}, pushEarly);
  EXPECT_EQ(r.exitCode, 254);
  EXPECT_EQ(r.output.rfind("[restore][late]\nDisk write error, program aborted.\n", 0), 0u)
      << r.output;
  EXPECT_EQ(r.output.find("[early]"), std::string::npos);
}

int WaitsForSignal(int, char** argv) {
  SetScreenRestore(&RestoreScreen);
  CreateBusyFlag(argv[0]);
  ::kill(::getpid(), SIGTERM);
  for (;;) ::pause();
}

TEST(RunProgramTest, SignalEndsThroughTheExitProcedure) {
  testing::TempDir dir;
  const std::string out = dir.file("out");
  const std::string flag = dir.file("busy.flg");
  const ChildResult r = RunChild(&WaitsForSignal, out, {flag});
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
  const std::string& output = r.output;
  EXPECT_EQ(output, "[restore]\nSignal 15 (SIGTERM) received, program aborted.\n");
  EXPECT_FALSE(std::filesystem::exists(flag));
}

// Sunday, 6 March 2005, 07:08:09 in the child's UTC.
ClockReading PinnedNow() { return {1110092889, 0}; }
void PinClock() {
  setenv("TZ", "UTC0", 1);
  tzset();
  SetClockSource(&PinnedNow);
}

// argv: log name, busy flag name, detail ("" for none).
int FailsWithFileNotOpen(int, char** argv) {
  PinClock();
  OpenLog(MainLog, MainLogOpen, argv[0], "Test run", false);
  if (CreateBusyFlag(argv[1])) return 1;
  RunTimeError(kErrFileNotOpen, argv[2]);
}

TEST(RunProgramTest, RunTimeErrorLogsTwoLinesAndErasesTheSemaphore) {
  testing::TempDir dir;
  const std::string log = dir.file("torvex.log"), flag = dir.file("torvex.bsy");
  const std::string head = "\r\n----------  Sun 06 Mar 05, Test run\r\n";
  const std::string lines =
      "! 07:08:09  File not open, program aborted.\r\n"
      "! 07:08:09  Error address : 0001:0067\r\n";

  ChildResult r = RunChild(&FailsWithFileNotOpen, dir.file("out"), {log, flag, ""});
  EXPECT_EQ(r.exitCode, 254);
  const auto text = [&] { return testing::ReadText(log); };
  EXPECT_EQ(text(), head + lines);
  EXPECT_FALSE(std::filesystem::exists(flag));
  EXPECT_EQ(r.output, "\nFile not open, program aborted.\nError address : 0001:0067\n");

  // The file the error is about follows as an input/output note.
  std::filesystem::remove(log);
  r = RunChild(&FailsWithFileNotOpen, dir.file("out"), {log, flag, "NODEFILE.TVX"});
  EXPECT_EQ(r.exitCode, 254);
  EXPECT_EQ(text(), head + lines + "? 07:08:09  Error detail : NODEFILE.TVX\r\n");
  EXPECT_FALSE(std::filesystem::exists(flag));

  // A semaphore another run holds is left alone.
  testing::WriteAll(flag, "");
  r = RunChild(&FailsWithFileNotOpen, dir.file("out"), {log, flag, ""});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::filesystem::exists(flag));
}

void SignalOnFirstWrite(std::string_view text) {
  static bool sent = false;
  if (!sent) {
    sent = true;
    ::kill(::getpid(), SIGTERM);
  }
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) return;
}
bool AtColumn1() { return true; }
void NoAttr(std::uint8_t) {}
void NoClear() {}

// argv: log name. The signal arrives while the first line is being echoed.
int SignalledWhileLogging(int, char** argv) {
  PinClock();
  OpenLog(MainLog, MainLogOpen, argv[0], "Test run", false);
  SetLogConsole({&SignalOnFirstWrite, &AtColumn1, &NoAttr, &NoClear});
  Log(0, Main, '#', "a whole line");
  for (;;) ::pause();
}

TEST(RunProgramTest, SignalWaitsForTheLogLineBeingWritten) {
  testing::TempDir dir;
  const std::string log = dir.file("torvex.log");
  const ChildResult r = RunChild(&SignalledWhileLogging, dir.file("out"), {log});
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
  const auto bytes = testing::ReadAll(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "\r\n----------  Sun 06 Mar 05, Test run\r\n"
            "# 07:08:09  a whole line\r\n"
            "! 07:08:09  Signal 15 (SIGTERM) received, program aborted.\r\n");
}

// The write that fails comes while a caller keeps its line off the screen.
int FailsWithEchoOff(int, char**) {
  LogEcho = false;
  RunTimeError(kErrDiskWrite);
}

TEST(RunProgramTest, AbortLinesAreShownEvenWithTheEchoOff) {
  testing::TempDir dir;
  const ChildResult r = RunChild(&FailsWithEchoOff, dir.file("out"));
  EXPECT_EQ(r.exitCode, 254);
  EXPECT_EQ(r.output, "\nDisk write error, program aborted.\nError address : 0001:0065\n");
}

void NeverReturningWrite(std::string_view) {
  for (;;) ::pause();
}

// argv: busy flag name. The exit procedure blocks on its first console write.
int SignalledWithAStuckExit(int, char** argv) {
  SetSignalExitSeconds(1);
  CreateBusyFlag(argv[0]);
  SetLogConsole({&NeverReturningWrite, &AtColumn1, &NoAttr, &NoClear});
  ::kill(::getpid(), SIGTERM);
  for (;;) ::pause();
}

TEST(RunProgramTest, StuckExitAfterASignalStillEndsAndErasesTheSemaphore) {
  testing::TempDir dir;
  const std::string flag = dir.file("busy.flg");
  const ChildResult r = RunChild(&SignalledWithAStuckExit, dir.file("out"), {flag});
  EXPECT_EQ(r.exitCode, 128 + SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(flag));
}

// argv[1]: "ign" when this test program was started with SIGPIPE ignored. A write to a
// pipe nobody reads fails with EPIPE and the run goes on; a child program started from
// the run gets SIGPIPE as the run got it.
int WritesToAClosedPipe(int, char** argv) {
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  ::close(fds[0]);
  std::size_t done = 0;
  if (WriteAllBytes(fds[1], "x", 1, done) != EPIPE) return 2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    StartChildSignals();
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    const bool ignored = sa.sa_handler == SIG_IGN;
    ::_exit(ignored == (std::string(argv[1]) == "ign") ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 3;
  return WEXITSTATUS(status) == 0 ? 0 : 4;
}

TEST(RunProgramTest, BrokenPipeIsAWriteErrorNotTheEnd) {
  struct sigaction sa {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &sa), 0);
  testing::TempDir dir;
  const ChildResult r =
      RunChild(&WritesToAClosedPipe, dir.file("out"), {"child", sa.sa_handler == SIG_IGN ? "ign" : "dfl"});
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace tvx
