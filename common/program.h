// The frame of every program: main() is `return tvx::RunProgram(argc, argv, Body);`.
//
// RunProgram installs the exit handler and the program's signal handling (signals.h:
// SIGINT, SIGTERM and SIGHUP end the run, SIGPIPE is ignored), runs the body and ends through the exit procedure chain (exitproc.h):
// - a normal return sets ExitCode to the body's result;
// - Halt(code) ends the same way, after unwinding the stack;
// - a tvx::RunError that escapes is the run-time error of its code, std::bad_alloc
//   run-time error 203, std::out_of_range and std::length_error 201 (range check),
//   and any other exception run-time error 217; each ends with exit code 254;
// - a fatal signal ends at once with exit code 128 + the signal number, after the
//   screen restore, one "!" log line, closed logs and an erased busy semaphore.
// Log writes and the exit procedure itself are never cut short by those signals:
// they are held back while a log line is written. An exit procedure that cannot
// finish within 10 seconds after a signal is cut short: the busy semaphore is
// erased and the run ends with 128 + the signal number all the same.
#pragma once

#include <string>
#include <vector>

#include "common/base/runerror.h"

namespace tvx {

// Runs body(argc, argv) as the program and returns the process exit code.
// REQUIRES: called once per process, from main.
int RunProgram(int argc, char** argv, int (*body)(int, char**));

// Ends the program with exit code `code` through the exit procedure chain (a
// normal end: SetExitCode may still raise the code). Inside RunProgram the stack
// is unwound first, so open files are closed by their owners; code that catches
// (...) must rethrow.
[[noreturn]] void Halt(int code);

// The command-line words RunProgram was given: ParamStr(0) the program, 1.. the
// words after it ("" beyond the last); ParamCount the number of those words.
std::string ParamStr(int n);
int ParamCount();
// Makes words (the program first) what ParamStr and ParamCount give, for tests
// of code that reads the command line outside RunProgram.
void SetProgramWords(std::vector<std::string> words);

}  // namespace tvx
