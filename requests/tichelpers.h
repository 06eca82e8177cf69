// The naming of new TIC files and the description lines of the TICs written.
//
// A new TIC is "A", the day of the month as one base-32 digit, the six base-32
// digits of the run's TIC counter and ".TIC" (12 characters). The counter starts
// from the time of day at its first use in a run and counts up by one for every
// name tried, so names written in one run never repeat.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/longtext_types.h"
#include "common/fileio.h"

namespace tvx {

// The counter after `previous`: the time of day (hours * 2^25 + minutes * 2^19 +
// seconds * 8,192 + hundredths * 256) when previous is 0, else previous + 1.
std::uint32_t NextTicCounter(std::uint32_t previous);
// A TIC file name that no file of the directory (with its trailing "/") has,
// compared without regard to case; steps the run's counter.
std::string NewTicName(const std::string& directory);
// Creates a new, empty TIC file in the directory (with its trailing "/") under
// a NewTicName name, exclusively and readable by owner and group only (mode 0640:
// a TIC carries the link's password); a name that was taken meanwhile takes the
// next counter value. `path` is the full name on success; the file is closed.
[[nodiscard]] IoResult CreateTicFile(const std::string& directory, std::string& path);
// Starts the run's counter afresh (for tests and a new run).
void ResetTicCounter();
// Writes the text as description lines, "Ldesc " + line with longFlag, else
// "Desc " + line: lines end at a CR or, at the configured description width
// (45 unless set), after the last blank. Nothing when the file is not open for
// writing or the text is empty.
void WriteTicDesc(TextFile& f, const StringRecord& text, bool longFlag);

}  // namespace tvx
