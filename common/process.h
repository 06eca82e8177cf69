// The process runner: the one place where the system starts another program.
//
// A program is started from an argument list, never through a command
// interpreter: the program text is one word; a name without "/" is looked up
// along PATH (absolute entries only, never the current directory), and the file
// found is started with posix_spawn, so a file the platform cannot start (no
// "#!" line, no execute permission) fails with its reason instead of being
// handed to /bin/sh. The child gets none of this program's descriptors beyond
// its standard input, output and error, which are inherited, on pipes, or on
// files. While it runs the caller waits on the child and its pipes; output pipes
// are read until the child ends, so it never blocks on a full pipe. The child may
// get a working directory of its own, and a watch may end it early.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

// How a standard stream of the child is connected.
enum class StreamKind : std::uint8_t {
  Inherit,  // this program's own stream
  Pipe,     // input: a pipe at end of file from the start; output: read by the runner
  File,     // the file `path` (input read; output replaced, or appended with `append`)
};

struct ChildStream {
  StreamKind kind = StreamKind::Inherit;
  std::string path;
  bool append = false;
};

// What to start and how.
struct ProcessSpec {
  std::string program;            // a path, or a name looked up along PATH
  std::vector<std::string> args;  // the arguments after the program's name
  ChildStream in, out, err;
  bool ignoreInterrupts = false;  // this program ignores SIGINT and SIGQUIT while the child runs
  std::string* outText = nullptr; // receives what an output pipe brings; otherwise it is dropped
  std::string* errText = nullptr;
  // The child's working directory; only the child changes into it ("" this
  // program's). A relative program path is made absolute first.
  std::string workDir;
  // Asked about every watchMillis while the child runs: true ends the child (by
  // its pid, SIGKILL) and the run reports `stopped`.
  std::function<bool()> stopWhen;
  int watchMillis = 50;
};

// How a run ended.
struct ProcessResult {
  bool started = false;
  int error = 0;       // errno of the failure when not started
  std::string reason;  // its text ("No such file or directory", ...)
  int exitCode = 0;    // 0..255 when the program ended itself
  int signal = 0;      // the signal that ended it, 0 when none
  bool stopped = false;  // ended by this program because stopWhen said so

  // The exit status a caller sees: the exit code, 128 + the signal, or 255 when
  // the program was not started.
  int status() const { return !started ? 255 : signal ? 128 + signal : exitCode; }
};

// Starts the program, waits until it has ended and reports how.
[[nodiscard]] ProcessResult RunProcess(const ProcessSpec& spec);
// The file a program name starts: a name with "/" as it is; otherwise the first
// executable file of that name along PATH. Empty when none; error then holds
// ENOENT, or EACCES when a file was found that may not be executed.
[[nodiscard]] std::string FindProgram(std::string_view name, int& error);

}  // namespace tvx
