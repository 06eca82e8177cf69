// The frame of one processor run: the start time, the directory check at start,
// the summary and the semaphore files at the end.
//
// CheckDirectories checks the nine working directories, logging every one that is
// missing or (when it must be set) not defined, and ends the run with exit code
// 254 after all of them were checked. An empty bill or template directory then
// stands for the setup directory for this run only: setup.tvx keeps it empty.
#pragma once

#include <string>

namespace tvx {

// Sets the run's file-open mode to read/write, deny none, and records the time of day.
void SaveStartTime();
// Checks the configured directories (see above); returns only when all passed.
void CheckDirectories();
// Logs and counts a failure of one directory: not found, or empty and not optional.
void CheckDirectory(const std::string& directory, const std::string& label, bool optional);
// Logs the "File :" lines of the run's counters and the elapsed time.
void ShowRunSummary();
// Creates the netmail and the report semaphore when the run wrote their kind.
void TouchSemaphores();
// Creates the file (or empties it), %NAME% replaced from the environment; an empty
// name or a failure does nothing.
void TouchSemaphoreFile(const std::string& name);
// Appends a 16-bit zero to a file that holds data, erases an empty one; nothing
// for an empty name or a file that cannot be opened.
void AppendZeroWordOrErase(const std::string& name);

}  // namespace tvx
