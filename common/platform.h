// The platform layer: the DOS-style low-level operations the suite asks for (local
// date and time as numbers, path splitting, file times), mapped onto POSIX. The
// operations without a meaning on this platform are in common/base/dosshims.h. It
// also holds the temporary-name counter
// and the choice of the setup directory, where "setup.tvx" and every data file live.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/dosshims.h"

namespace tvx {

// ---- Clock ----

// A moment: seconds since 1970-01-01 00:00 UTC and the milliseconds within.
struct ClockReading {
  std::int64_t seconds;
  std::uint16_t millis;
};
// A source of the current moment.
using ClockSource = ClockReading (*)();
// Replaces the clock behind every "now" (nullptr: the system clock); returns the old one.
ClockSource SetClockSource(ClockSource source);
// The current moment from the clock source.
ClockReading ReadClock();

// ---- Random numbers ----

// A source of random numbers: a value in 0 .. range - 1 (0 for a range of 0).
using RandomSource = std::uint32_t (*)(std::uint32_t range);
// Replaces the one random source of the suite (nullptr: a generator seeded from the
// clock on first use); returns the old one.
RandomSource SetRandomSource(RandomSource source);
// A random number in 0 .. range - 1 from the random source; 0 when range is 0.
std::uint32_t Random(std::uint32_t range);

// ---- Setup directory and names ----

// The directory of "setup.tvx" and every data file, normally ending in "/". It is kept
// whole however long it is; only a record field that stores it holds 79 characters.
extern std::string SetupDir;
// Counter for temporary file names, seeded at start from the current time.
extern std::int32_t TempCounter;

// Sets SetupDir: the current directory when it holds "setup.tvx" or "SETUP.TVX", else
// the program's directory when it does, else $TORVEX when set, else the program's directory.
void FindSetupDir();
// The choice of FindSetupDir from the given current directory, program directory
// (with its separator) and TORVEX value.
std::string ChooseSetupDir(std::string_view currentDir, std::string_view programDir,
                           std::string_view torvexEnv);
// The columns and rows of the terminal on handle fd; False (both untouched) when fd
// is no terminal or tells no size.
bool TerminalSizeOf(int fd, int& cols, int& rows);
// Full path of the running program, from the platform; empty when it cannot be told.
std::string ProgramPath();
// Directory of the running program with its trailing "/"; empty when it cannot be told.
std::string ProgramDir();
// The current directory (no trailing separator); empty when it cannot be told.
std::string CurrentDir();
// Appends the decimal TempCounter and ".TMP" to s, then steps the counter (mod 100000000).
void NextTempName(std::string& s);
// How CreateTempFile creates its file.
struct TempFileOptions {
  int mode = 0666;               // permission bits, before the umask
  int extraFlags = 0;            // open flags beyond read/write, create, exclusive, close-on-exec
  std::string* lastTried = nullptr;  // when set, receives the last name tried
};
// Creates a new empty file named prefix + NextTempName, read/write and exclusive (a name
// that already exists is passed over for the next). Returns the open handle and sets
// name; -1 with errno set (name untouched) when no file could be created.
int CreateTempFile(std::string_view prefix, std::string& name, const TempFileOptions& options = {});
// Splits path into directory (with its trailing "/", or empty), name and extension
// (from the last "." of the name, with the dot, or empty).
void SplitPath(std::string_view path, std::string& dir, std::string& name, std::string& ext);

// ---- Date and time ----

// The current local time; milliseconds 0..999.
void GetLocalTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                  std::uint16_t& millis);
// The current local date; day of week 1 = Sunday .. 7 = Saturday.
void GetLocalDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                  std::uint16_t& dayOfWeek);

// ---- Files ----

// True when name is a file (not a directory) that can be opened for reading; it is
// closed again at once.
bool CanOpenFile(std::string_view name);
// Same as CanOpenFile.
bool FileOpenable(std::string_view name);
// The modification time of the open file `handle` as a packed time; -1 when unreadable.
void GetFileTime(int handle, std::int32_t& time);
// Sets the modification (and access) time of the open file `handle` to the packed
// time GetFileTime reads back; False when the platform refused.
bool SetFileTime(int handle, std::int32_t time);
// The first existing file of that name: as given (current directory), then in each
// directory of the ";"-separated list in order; empty when none.
std::string SearchFile(std::string_view name, std::string_view dirList);

}  // namespace tvx
