// Result numbers, the result type of platform and file calls, and the run-time error.
//
// Error policy, one style through the tree:
//  - A platform or file call returns an IoResult: 0 for success, else one of the
//    numbers below (of DOS heritage). The caller must look at it; a result dropped on
//    purpose is written IgnoreResult(call), never left unused.
//  - A domain outcome (a file converted or already current, a text that is or is not
//    an address) is an enum or a Boolean named for what it says.
//  - A fatal failure (a broken file system, a programming error) raises RunError; the
//    program frame ends the run through the exit procedure with exit code 254.
//  - At a Boolean edge (an operation that answers a failure with a Boolean, or with 0
//    or an empty value, instead of ending the run) the RunError of its steps is caught
//    at that edge through one helper, AnswerAtEdge (common/logger.h): its what(), which
//    names the file, is logged once at the level and marker of the module's other
//    failures, what the operation started is undone, and the answer is false. Nowhere
//    else is RunError caught, except to clean up and rethrow.
//  - catch (...) only cleans up and rethrows (the outermost frame records the error).
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

namespace tvx {

// The one table of result and run-time error numbers (RunErrorText gives their texts).
enum RunErrorCode : int {
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrGeneralFailure = 31,
  kErrFileExists = 80,
  kErrDiskRead = 100,
  kErrDiskWrite = 101,
  kErrFileNotAssigned = 102,
  kErrFileNotOpen = 103,
  kErrFileNotOpenForInput = 104,
  kErrFileNotOpenForOutput = 105,
  kErrShareViolation = 162,  // a conflicting lock; DOS reports it as number 162
  kErrRangeCheck = 201,
  kErrStackOverflow = 202,
  kErrHeapOverflow = 203,
  kErrInvalidPointer = 204,
  kErrUnhandledException = 217,  // an exception of no known kind
};

// The text of number `number`; "Unknown runtime error #n" when the table has none, "" for 0.
std::string RunErrorText(std::uint16_t number);

// The result of a platform or file call: 0 success, else a number of the table.
class [[nodiscard]] IoResult {
 public:
  constexpr IoResult(std::uint8_t code = 0) : code_(code) {}  // NOLINT: a result is its number
  constexpr operator std::uint8_t() const { return code_; }    // NOLINT
  constexpr bool ok() const { return code_ == 0; }

 private:
  std::uint8_t code_;
};

// Writes the number (for test messages and logs).
std::ostream& operator<<(std::ostream& os, IoResult result);

// Drops a result on purpose (a close after a failure already reported, a clean-up
// whose failure changes nothing).
constexpr void IgnoreResult(IoResult) {}

class RunError : public std::exception {
 public:
  explicit RunError(int code, std::string detail = {});
  int code() const { return code_; }
  // Where the error arose (a file name, an operation), for the log; may be empty.
  const std::string& detail() const { return detail_; }
  // "Run-time error <number> (<text>)", then ": <detail>" when there is one.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int code_;
  std::string detail_;
  std::string what_;
};

// Raises the run-time error `code`.
[[noreturn]] inline void RunTimeError(int code, std::string detail = {}) { throw RunError(code, std::move(detail)); }

}  // namespace tvx
