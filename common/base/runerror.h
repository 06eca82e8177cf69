// The run-time error: a fatal failure (a broken file system, a programming error)
// that ends the program through the exit procedure with exit code 254. Its number
// selects the text logged ("Disk read error", "File not open", ...).
#pragma once

#include <exception>
#include <string>

namespace tvx {

// Well-known run-time error numbers.
enum RunErrorCode : int {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,
  kErrDiskRead = 100,
  kErrDiskWrite = 101,
  kErrFileNotAssigned = 102,
  kErrFileNotOpen = 103,
  kErrFileNotOpenForInput = 104,
  kErrFileNotOpenForOutput = 105,
  kErrRangeCheck = 201,
  kErrStackOverflow = 202,
  kErrHeapOverflow = 203,
  kErrInvalidPointer = 204,
};

class RunError : public std::exception {
 public:
  explicit RunError(int code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}
  int code() const { return code_; }
  // Where the error arose (a file name, an operation), for the log; may be empty.
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return "run-time error"; }

 private:
  int code_;
  std::string detail_;
};

// Raises the run-time error `code`.
[[noreturn]] inline void RunTimeError(int code, std::string detail = {}) { throw RunError(code, std::move(detail)); }

}  // namespace tvx
