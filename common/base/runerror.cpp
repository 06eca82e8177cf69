/*
 * Turns run-time error numbers into text and builds the message that a RunError carries. The
 * constructor gets the text of its code from RunErrorText and appends the detail, so the message
 * is complete once the object exists and what() only hands out a pointer to it.
 */
#include "common/base/runerror.h"

#include <ostream>
#include <utility>

namespace tvx {
namespace {

struct ErrorText {
  std::uint16_t number;
  const char* text;
};

// The numbers have gaps (8 follows 6), so an entry is found by comparing numbers, not by index.
constexpr ErrorText kErrorTexts[] = {
    {1, "Invalid DOS functioncode"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {8, "Not enough memory"},
    {10, "Invalid environment"},
    {11, "Invalid format"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "No more files"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed"},
    {209, "Overlay file read error"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration error"},
    {213, "Collection index out of range"},
    {214, "Collection overflow error"},
};

}  // namespace

std::string RunErrorText(std::uint16_t number) {
  if (number == 0) return {};
  for (const ErrorText& e : kErrorTexts)
    if (e.number == number) return e.text;
  return "Unknown runtime error #" + std::to_string(number);
}

// Goes through int because a std::uint8_t is streamed as a character: result 5 would come out as a
// control character instead of the digit.
std::ostream& operator<<(std::ostream& os, IoResult result) {
  return os << static_cast<int>(static_cast<std::uint8_t>(result));
}

RunError::RunError(int code, std::string detail) : code_(code), detail_(std::move(detail)) {
  what_ = "Run-time error " + std::to_string(code_);
  // The text is added only for codes that fit 16 bits; without the check the cast would wrap, and
  // 65537 would be given the text of error 1. A code of -1 reads just "Run-time error -1".
  if (code_ > 0 && code_ <= 0xFFFF) what_ += " (" + RunErrorText(static_cast<std::uint16_t>(code_)) + ")";
  if (!detail_.empty()) what_ += ": " + detail_;
}

}  // namespace tvx
