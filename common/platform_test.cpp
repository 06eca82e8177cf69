/*
 * Checks the platform layer against real files, directories, a pipe and a pseudo-terminal, with a
 * fake clock where the result must be fixed. Much of what is tested is process-wide: the
 * temporary-name counter, the current directory, the environment, the clock source and the setup
 * directory. Tests set the part they need before calling, and several put it back afterwards, so a
 * new test should not count on values left by an earlier one. File tests work in scratch
 * directories and compare exact path texts, trailing separator included.
 */
#include "common/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

TEST(PlatformSplitPath, DirectoryNameAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"/var/spool/file.tar.gz", "/var/spool/", "file.tar", ".gz"},
      {"README", "", "README", ""},
      {"dir/", "dir/", "", ""},
      {"/a.b/c", "/a.b/", "c", ""},  // a dot in the directory is no extension
      {"x/name.", "x/", "name", "."},
      {"", "", "", ""},
      {"/", "/", "", ""},
  };
  for (const Case& c : cases) {
    // The "?" start values show that SplitPath overwrites all three outputs, also when a part is
    // empty, as for "README", which has neither directory nor extension.
    std::string dir = "?", name = "?", ext = "?";
    SplitPath(c.path, dir, name, ext);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
  // Texts of any length.
  const std::string longDir = "/" + std::string(300, 'd') + "/";
  std::string dir, name, ext;
  SplitPath(longDir + "file.txt", dir, name, ext);
  EXPECT_EQ(dir, longDir);
  EXPECT_EQ(name, "file");
  EXPECT_EQ(ext, ".txt");
}

TEST(PlatformTempNames, CounterStepsAndWraps) {
  // Must come before the assignment below, since it looks at the counter as the program start left
  // it.
  EXPECT_GE(TempCounter, 0);  // seeded at start within 0..99999999
  EXPECT_LT(TempCounter, 100000000);
  TempCounter = 41;
  std::string a = "/tmp/", b = "/tmp/";
  NextTempName(a);
  NextTempName(b);
  EXPECT_EQ(a, "/tmp/41.TMP");
  EXPECT_EQ(b, "/tmp/42.TMP");
  // The largest value is still used for a name; only the step after it wraps, (99999999 + 1) mod
  // 100000000 = 0.
  TempCounter = 99999999;
  std::string c;
  NextTempName(c);
  EXPECT_EQ(c, "99999999.TMP");
  EXPECT_EQ(TempCounter, 0);
}

TEST(PlatformTempNames, CreateTempFilePassesOverExistingNames) {
  TempDir tmp;
  WriteAll(tmp.file("7.TMP"), std::string("keep"));
  // The counter points at the name already taken: 7.TMP fails the exclusive create, the counter
  // steps, and 8.TMP is created.
  TempCounter = 7;
  std::string name;
  int fd = CreateTempFile(tmp.dir(), name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(name, tmp.dir() + "8.TMP");
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_EQ(testing::ReadAll(tmp.file("7.TMP")).size(), 4u);  // the existing file is untouched
  EXPECT_EQ(testing::ReadAll(name).size(), 1u);

  std::string none;
  // A missing directory must end the attempts at once with its own error; only a name that already
  // exists leads to another try.
  EXPECT_EQ(CreateTempFile(tmp.dir() + "missing/", none), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(none.empty());
}

// Scratch current and program directories for the setup-directory choice.
class SetupDirChoice : public ::testing::Test {
 protected:
  std::string cur() const { return curDir.path().string(); }  // without separator, as getcwd gives it
  std::string prog() const { return progDir.dir(); }
  TempDir curDir;
  TempDir progDir;
};

// All three candidates are usable here, so this fixes their order. The current directory goes in
// without a separator and comes back with one.
TEST_F(SetupDirChoice, CurrentDirectoryWins) {
  WriteAll(curDir.file("setup.tvx"), std::string("x"));
  WriteAll(progDir.file("setup.tvx"), std::string("x"));
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), "/opt/suite"), curDir.dir());
}

TEST_F(SetupDirChoice, UpperCaseNameInProgramDirectory) {
  WriteAll(progDir.file("SETUP.TVX"), std::string("x"));
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), "/opt/suite"), prog());
}

// The directory is decided before the spelling: upper case in the current directory beats lower
// case in the program directory.
TEST_F(SetupDirChoice, UpperCaseNameInCurrentDirectory) {
  WriteAll(curDir.file("SETUP.TVX"), std::string("x"));
  WriteAll(progDir.file("setup.tvx"), std::string("x"));
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), ""), curDir.dir());
}

// Neither directory holds a setup file here. A "/" is added only when the value does not already
// end in a separator, and a closing backslash counts as one. An empty value is treated as unset
// and leads to the program directory.
TEST_F(SetupDirChoice, EnvironmentAsLastResort) {
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), "/opt/suite"), "/opt/suite/");
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), "/opt/suite/"), "/opt/suite/");
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), "C:\\Suite\\"), "C:\\Suite\\");  // kept as written
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), ""), prog());
}

TEST_F(SetupDirChoice, DirectoryNamedSetupTvxDoesNotCount) {
  std::filesystem::create_directory(curDir.path() / "setup.tvx");
  WriteAll(progDir.file("setup.tvx"), std::string("x"));
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), ""), prog());
}

TEST_F(SetupDirChoice, LongDirectoryIsKeptWhole) {
  std::filesystem::path deep = curDir.path() / std::string(60, 'a') / std::string(60, 'b');
  std::filesystem::create_directories(deep);
  WriteAll((deep / "setup.tvx").string(), std::string("x"));
  const std::string want = deep.string() + "/";
  // Guards the premise of the test: two names of 60 characters and their separators already exceed
  // the 79 that a record field holds.
  ASSERT_GT(want.size(), 79u);
  EXPECT_EQ(ChooseSetupDir(deep.string(), prog(), "/opt/suite"), want);
  // The same for the program directory and for the environment value.
  EXPECT_EQ(ChooseSetupDir(cur(), want, "/opt/suite"), want);
  EXPECT_EQ(ChooseSetupDir(cur(), prog(), deep.string()), want);
}

// Runs FindSetupDir inside dir as the current directory.
std::string FindSetupDirIn(const std::filesystem::path& dir) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  FindSetupDir();
  std::filesystem::current_path(old);
  return SetupDir;
}

TEST(PlatformFindSetupDir, UsesTheRealCurrentDirectory) {
  TempDir tmp;
  WriteAll(tmp.file("setup.tvx"), std::string("x"));
  // The system reports the current directory with symbolic links resolved, so the expected path
  // must be resolved too, in case the scratch directory is reached through a link.
  const std::string real = std::filesystem::canonical(tmp.path()).string() + "/";
  EXPECT_EQ(FindSetupDirIn(tmp.path()), real);
}

TEST(PlatformFindSetupDir, FallsBackToTorvexThenProgramDirectory) {
  TempDir tmp;
  // The scratch directory has no setup file, and the test also relies on the test program's own
  // directory having none; otherwise TORVEX would not be reached.
  setenv("TORVEX", "/opt/suite", 1);
  EXPECT_EQ(FindSetupDirIn(tmp.path()), "/opt/suite/");
  setenv("TORVEX", "", 1);
  EXPECT_EQ(FindSetupDirIn(tmp.path()), ProgramDir());
  unsetenv("TORVEX");
  EXPECT_EQ(FindSetupDirIn(tmp.path()), ProgramDir());
}

TEST(PlatformProgram, PathComesFromThePlatform) {
  const std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  // Ties the test to the name of the built test program; renaming that target means changing this
  // text.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "common_tests");
  const std::string dir = ProgramDir();
  EXPECT_EQ(dir.back(), '/');
  // A reverse search limited to position 0 is a prefix test: the directory must be the beginning
  // of the program path.
  EXPECT_EQ(path.rfind(dir, 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(PlatformFiles, CanOpenFileOpensReadOnly) {
  TempDir tmp;
  const std::string plain = tmp.file("plain.txt");
  const std::string readOnly = tmp.file("ro.txt");
  const std::string fifo = tmp.file("pipe");
  WriteAll(plain, std::string("a"));
  WriteAll(readOnly, std::string("b"));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  // Nobody opens the writing end, so an ordinary blocking open for reading would wait here
  // forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {plain, true},  {readOnly, true},           {fifo, true},  // a pipe must not block the test
      {tmp.dir(), false}, {tmp.file("none"), false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanOpenFile(c.name), c.want) << c.name;
    EXPECT_EQ(FileOpenable(c.name), c.want) << c.name;
  }
  // Longer than 255 characters still names the same file.
  std::filesystem::path deep = tmp.path() / std::string(150, 'x') / std::string(150, 'y');
  // Each directory name stays within the usual limit of 255 per name, while the whole path goes
  // beyond 300.
  std::filesystem::create_directories(deep);
  WriteAll((deep / "f").string(), std::string("c"));
  EXPECT_TRUE(CanOpenFile((deep / "f").string()));
}

TEST(PlatformFiles, GetFileTimeOfOpenFile) {
  TempDir tmp;
  const std::string name = tmp.file("t");
  WriteAll(name, std::string("x"));
  // The first entry is the access time, the second the modification time. They differ so that
  // reading the wrong one is noticed.
  timeval tv[2] = {{1700000000, 0}, {1768474800, 0}};
  ASSERT_EQ(::utimes(name.c_str(), tv), 0);
  int fd = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::int32_t t = 0;
  GetFileTime(fd, t);
  EXPECT_EQ(t, 1768474800);
  EXPECT_TRUE(SetFileTime(fd, 1700000000));
  GetFileTime(fd, t);
  EXPECT_EQ(t, 1700000000);
  EXPECT_FALSE(SetFileTime(-1, 5));
  ::close(fd);
  // t still holds 1700000000 from the read above, so -1 proves that a failed read writes its
  // result.
  GetFileTime(-1, t);
  EXPECT_EQ(t, -1);
}

TEST(PlatformFiles, SearchFileLooksInCurrentThenListedDirectories) {
  TempDir a, b, cur;
  WriteAll(b.file("tool.cfg"), std::string("b"));
  std::filesystem::create_directory(a.path() / "tool.cfg");  // a directory is no match
  // The doubled ";" puts an empty entry between the directories; it must neither match nor end the
  // search before the second one.
  const std::string list = a.path().string() + ";;" + b.path().string();
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(cur.path());
  EXPECT_EQ(SearchFile("tool.cfg", list), b.dir() + "tool.cfg");
  EXPECT_EQ(SearchFile("other.cfg", list), "");
  // The relative name lands in the scratch current directory, which now wins over the list; the
  // result is the name as given, with no directory in front.
  WriteAll("tool.cfg", std::string("here"));
  EXPECT_EQ(SearchFile("tool.cfg", list), "tool.cfg");
  std::filesystem::current_path(old);
}

// A clock source is a plain function pointer and cannot carry state, so the fake time is kept in a
// variable outside it.
std::int64_t fakeNow = 0;
ClockReading FakeClock() { return {fakeNow, 250}; }

TEST(PlatformClock, LocalDateAndTimeFromTheClockSource) {
  // A fixed zone makes the result independent of the machine. In December standard time applies,
  // one hour ahead of UTC, so 13:03:07 UTC must read as 14:03:07. tzset makes the C library take
  // up the changed variable.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  fakeNow = 1797771787;  // 2026-12-20 13:03:07 UTC, a Sunday
  ClockSource old = SetClockSource(&FakeClock);
  std::uint16_t y, mo, d, dow, h, mi, s, ms;
  GetLocalDate(y, mo, d, dow);
  GetLocalTime(h, mi, s, ms);
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(mo, 12);
  EXPECT_EQ(d, 20);
  EXPECT_EQ(dow, 1);
  EXPECT_EQ(h, 14);
  EXPECT_EQ(mi, 3);
  EXPECT_EQ(s, 7);
  EXPECT_EQ(ms, 250);
  SetClockSource(old);
  // The system clock again.
  const auto real = static_cast<std::int64_t>(std::time(nullptr));
  // Allows a few seconds between the two readings; the fake time would normally be far outside
  // that.
  EXPECT_LE(std::abs(ReadClock().seconds - real), 5);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(TerminalSize, ReadFromATerminalOnly) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  // The other side can be opened only after grantpt and unlockpt.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  // Both sides share one window size, so setting it on the master is what the slave reports below.
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
  int cols = 80, rows = 25;
  EXPECT_TRUE(TerminalSizeOf(slave, cols, rows));
  EXPECT_EQ(cols, 132);
  EXPECT_EQ(rows, 43);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  cols = 80;
  rows = 25;
  // A pipe has no window size, so the call must fail and leave the preset values as they were.
  EXPECT_FALSE(TerminalSizeOf(pipeFds[1], cols, rows));
  EXPECT_EQ(rows, 25);
  for (int fd : {master, slave, pipeFds[0], pipeFds[1]}) ::close(fd);
}

}  // namespace
}  // namespace tvx
