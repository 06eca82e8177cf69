#include "common/program.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/exitproc.h"
#include "common/exitproc_internal.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/signals.h"

namespace tvx {

namespace {

// Thrown by Halt inside RunProgram; deliberately not a std::exception, so that
// handlers for ordinary errors let it pass.
struct ProgramHalt {
  int code;
};

bool inProgram = false;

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

namespace {
std::vector<std::string> g_params;  // the command line RunProgram was given
[[maybe_unused]] const bool kParamsRegistered = RegisterStateReset([] { g_params.clear(); });
}  // namespace

std::string ParamStr(int n) {
  return n >= 0 && static_cast<std::size_t>(n) < g_params.size() ? g_params[static_cast<std::size_t>(n)] : std::string();
}

void SetProgramWords(std::vector<std::string> words) { g_params = std::move(words); }

int ParamCount() { return g_params.empty() ? 0 : static_cast<int>(g_params.size()) - 1; }

int RunProgram(int argc, char** argv, int (*body)(int, char**)) {
  g_params.assign(argv, argv + (argc > 0 ? argc : 0));
  InstallExitHandler();
  InstallProgramSignals();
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
