/*
 * Wraps the operating system for the rest of the program: clock, random numbers, setup directory,
 * temporary files, paths, local time and file tests. Time and random draws go through two
 * replaceable function pointers, so an installed source governs ReadClock and Random, and with
 * ReadClock the local date and time. FindSetupDir collects the current directory, the program's
 * directory and an environment variable, and stores the choice in SetupDir. Temporary names come
 * from one process-wide counter that moves on with each name. The shared pointers, SetupDir and
 * the counter are changed here without a lock.
 */
#include "common/platform.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__FreeBSD__)
#include <sys/sysctl.h>
#endif

#include "common/dates.h"
#include "common/base/state.h"
#include "common/strings.h"

namespace tvx {

namespace {

ClockReading SystemClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint16_t>(ts.tv_nsec / 1000000)};
}

// Never null, since SetClockSource turns null into SystemClock. The initializer is a constant, so
// the pointer is set before start-up code such as TempCounter's seeding runs.
ClockSource clockSource = &SystemClock;

std::uint32_t ClockSeededRandom(std::uint32_t range) {
  // Seeded once, at the first draw, from whatever clock source is installed then; a source set
  // later does not reseed it.
  static std::minstd_rand generator = [] {
    const ClockReading now = ReadClock();
    return std::minstd_rand(static_cast<std::uint32_t>(now.seconds * 1000 + now.millis));
  }();
  if (range == 0) return 0;
  std::uniform_int_distribution<std::uint32_t> draw(0, range - 1);
  return draw(generator);
}

RandomSource randomSource = &ClockSeededRandom;

// Local broken-down time of the current moment.
std::tm LocalNow(std::uint16_t* millis = nullptr) {
  ClockReading now = ReadClock();
  if (millis) *millis = now.millis > 999 ? 999 : now.millis;
  std::time_t tt = static_cast<std::time_t>(now.seconds);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::int32_t SeedTempCounter() {
  datetime now;
  GetNow(now);
  std::int32_t seed = DateTimeToUnix(now, 0) % 100000000;
  // The remainder keeps the sign of the dividend, so -5 becomes 99999995 and the seed lies in
  // 0..99999999.
  return seed < 0 ? seed + 100000000 : seed;
}

// True when name is an existing file that is not a directory (links followed).
bool IsFileNotDir(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The file name is glued straight onto dir, so dir must be empty or end in a slash. Just these two
// spellings are tried; "Setup.tvx" does not count where case matters.
bool HoldsSetupFile(const std::string& dir) {
  return IsFileNotDir(dir + "setup.tvx") || IsFileNotDir(dir + "SETUP.TVX");
}

}  // namespace

// ---- Clock ----

ClockSource SetClockSource(ClockSource source) {
  ClockSource old = clockSource;
  clockSource = source ? source : &SystemClock;
  return old;
}

ClockReading ReadClock() { return clockSource(); }

// ---- Random numbers ----

RandomSource SetRandomSource(RandomSource source) {
  RandomSource old = randomSource;
  randomSource = source ? source : &ClockSeededRandom;
  return old;
}

// Holds even a replaced source to 0..range-1: with range 10, a source that returns 12 yields 9.
// Range 0 yields 0 without calling the source.
std::uint32_t Random(std::uint32_t range) {
  if (range == 0) return 0;
  const std::uint32_t n = randomSource(range);
  return n < range ? n : range - 1;
}

// ---- Setup directory and names ----

std::string SetupDir;
std::int32_t TempCounter = SeedTempCounter();

namespace {
// Start values: the system clock and no setup directory. TempCounter only ever counts
// on within a process, so names made earlier are never offered again.
[[maybe_unused]] const bool kPlatformRegistered = RegisterStateReset([] {
  clockSource = &SystemClock;
  SetupDir.clear();
});
}  // namespace

// The first two directories win only if they hold the setup file. The environment's directory is
// the last resort and is taken unchecked; when it is empty, the program's directory is returned
// even without a setup file.
std::string ChooseSetupDir(std::string_view currentDir, std::string_view programDir,
                           std::string_view torvexEnv) {
  std::string dir(currentDir);
  AddSlash(dir, '/');
  if (HoldsSetupFile(dir)) return dir;
  // No slash is added here, so programDir must bring its own, as the result of ProgramDir does.
  dir = programDir;
  if (HoldsSetupFile(dir)) return dir;
  if (!torvexEnv.empty()) {
    dir = torvexEnv;
    AddSlash(dir, '/');
  }
  return dir;
}

void FindSetupDir() {
  const char* torvex = std::getenv("TORVEX");
  SetupDir = ChooseSetupDir(CurrentDir(), ProgramDir(), torvex ? torvex : "");
}

std::string ProgramPath() {
#if defined(__FreeBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  char buf[4096];
  size_t len = sizeof buf;
  if (sysctl(mib, 4, buf, &len, nullptr, 0) != 0 || len == 0) return {};
  return std::string(buf, buf[len - 1] == '\0' ? len - 1 : len);
#else
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts silently and writes no NUL. A count below the buffer's size proves the path is
    // whole; 4096 in a 4096-byte buffer leads to a retry with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // the path may have been cut: try a larger buffer
  }
#endif
}

std::string ProgramDir() {
  std::string path = ProgramPath();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string CurrentDir() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(buf.find('\0'));
      return buf;
    }
    // Only a buffer that is too small is worth another round; other errors give an empty string.
    if (errno != ERANGE) return {};
    buf.assign(buf.size() * 2, '\0');
  }
}

void NextTempName(std::string& s) {
  s += IntToStr(TempCounter);
  s += ".TMP";
  // Wraps from 99999999 to 0, which keeps the number at eight digits or fewer.
  TempCounter = (TempCounter + 1) % 100000000;
  if (TempCounter < 0) TempCounter += 100000000;
}

// On success the caller owns the open descriptor and must close it; on failure name is unchanged
// and errno tells why.
int CreateTempFile(std::string_view prefix, std::string& name, const TempFileOptions& options) {
  // The names are predictable, so a name is only ever taken by creating it
  // exclusively; one that exists already (made by anyone) is passed over.
  constexpr int kAttempts = 1000;
  for (int i = 0; i < kAttempts; ++i) {
    std::string candidate(prefix);
    NextTempName(candidate);
    // Stored before the open, so after a failure it still holds the name that failed.
    if (options.lastTried) *options.lastTried = candidate;
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | options.extraFlags,
                    static_cast<mode_t>(options.mode));
    if (fd >= 0) {
      name = std::move(candidate);
      return fd;
    }
    // Another number only helps against a taken name; an error such as a missing directory would
    // recur each time.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool TerminalSizeOf(int fd, int& cols, int& rows) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

// The three parts joined give path again: "a.d/b.tar.gz" splits into "a.d/", "b.tar" and ".gz",
// while ".rc" has an empty name and the extension ".rc". path must not view dir or name, which are
// overwritten while it is still being read.
void SplitPath(std::string_view path, std::string& dir, std::string& name, std::string& ext) {
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  dir = std::string(path.substr(0, start));
  std::string_view file = path.substr(start);
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    name = std::string(file);
    ext.clear();
  } else {
    name = std::string(file.substr(0, dot));
    ext = std::string(file.substr(dot));
  }
}

// ---- Date and time ----

void GetLocalTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second, std::uint16_t& millis) {
  std::tm tm = LocalNow(&millis);
  hour = static_cast<std::uint16_t>(tm.tm_hour);
  minute = static_cast<std::uint16_t>(tm.tm_min);
  second = static_cast<std::uint16_t>(tm.tm_sec);
}

void GetLocalDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day, std::uint16_t& dayOfWeek) {
  std::tm tm = LocalNow();
  year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  day = static_cast<std::uint16_t>(tm.tm_mday);
  // tm_wday counts from Sunday as 0, so Sunday is 1 and Saturday 7.
  dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday + 1);
}

// ---- Files ----

bool CanOpenFile(std::string_view name) {
  // Read-only, so that a file one may only read counts as openable; non-blocking, so
  // that a named pipe cannot hold the test up.
  std::string n(name);
  int fd = ::open(n.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A read-only open succeeds on a directory too, hence the second test.
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

bool FileOpenable(std::string_view name) { return CanOpenFile(name); }

void GetFileTime(int handle, std::int32_t& time) {
  struct stat st {};
  if (handle < 0 || ::fstat(handle, &st) != 0) {
    time = -1;
    return;
  }
  // Going through the unsigned type keeps the low 32 bits: 2147483648 is stored as -2147483648,
  // and SetFileTime turns it back into 2147483648.
  time = static_cast<std::int32_t>(static_cast<std::uint32_t>(st.st_mtime));
}

bool SetFileTime(int handle, std::int32_t time) {
  if (handle < 0) return false;
  const std::array<timespec, 2> times{timespec{static_cast<std::time_t>(static_cast<std::uint32_t>(time)), 0},
                                      timespec{static_cast<std::time_t>(static_cast<std::uint32_t>(time)), 0}};
  return ::futimens(handle, times.data()) == 0;
}

// The name is tried as given before any directory, then the list from left to right; the first hit
// wins. Empty entries are skipped, so ";;" does not stand for the current directory.
std::string SearchFile(std::string_view name, std::string_view dirList) {
  if (name.empty()) return {};
  std::string n(name);
  if (IsFileNotDir(n)) return n;
  std::string list(dirList);
  while (!list.empty()) {
    std::string dir = TakeToken(list, ';');
    if (dir.empty()) continue;
    AddSlash(dir, '/');
    if (IsFileNotDir(dir + n)) return dir + n;
  }
  return {};
}

}  // namespace tvx
