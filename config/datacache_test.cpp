/*
 * Exercises the directory names against real temporary directories and the fatal ends in forked
 * children. The naming tests go through Dir, which always derives the name from the tag. The fatal
 * tests need InChild because the functions under test end their process; the parent then reads the
 * exit code and the log the child left, and ErrorLines reduces that log to its message texts.
 */
#include "config/datacache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/logger.h"
#include "common/testing/test_support.h"
#include "config/datafiles_testing.h"

namespace tvx {
namespace {

using testing::TempDir;

std::string Dir(const std::string& base, std::string_view tag) {
  return MakeAreaDirName(base, testing::FAreaRec(tag), true);
}

// The cases cover both cuts to 8.3 form, replaced characters, a leading "-" and tags without a
// name part. The last two checks pass fromTag as false: base is used unchanged and gets a slash
// only if it lacks one.
TEST(MakeAreaDirNameTest, MakesSafe83NamesFromTags) {
  TempDir dir;
  const std::string base = dir.dir();
  struct Case {
    const char* tag;
    const char* name;
  } cases[] = {
      {"NEWFILES.UTIL", "NEWFILES.UTI"}, {"PROGRAMMING", "PROGRAMM.ING"}, {"A/B", "A_B"},
      {"ABCDEFGH.ZIP", "ABCDEFGH._ZI"},  {"../X", "_.__X"},           {"-RF", "_RF"},
      {"A B", "A_B"},                    {"$(X)", "__X_"},            {"..", "_._"},
      {"", "_"},                         {"SHORT.TX", "SHORT.TX"},     {"A.B.C", "A.B_C"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dir(base, c.tag), base + c.name + "/") << c.tag;
  EXPECT_EQ(MakeAreaDirName(base + "FILES", testing::FAreaRec("X"), false), base + "FILES/");
  EXPECT_EQ(MakeAreaDirName(base + "FILES/", testing::FAreaRec("X"), false), base + "FILES/");
}

// The lower-case directory blocks the upper-case candidate, and a plain file blocks a name just as
// a directory does, so the second call passes over 000 and 001 to 002.
TEST(MakeAreaDirNameTest, TakenNamesTakeTheNextFreeCounterWhateverTheirCase) {
  TempDir dir;
  const std::string base = dir.dir();
  ASSERT_EQ(::mkdir((base + "programm.ing").c_str(), 0755), 0);
  EXPECT_EQ(Dir(base, "PROGRAMMING"), base + "PROGRAMM.000/");
  ASSERT_EQ(::mkdir((base + "PROGRAMM.000").c_str(), 0755), 0);
  testing::WriteAll(base + "Programm.001", std::string("a file counts too"));
  EXPECT_EQ(Dir(base, "PROGRAMMING"), base + "PROGRAMM.002/");
}

TEST(MakeAreaDirNameTest, EveryCounterTakenGivesNothing) {
  TempDir dir;
  const std::string base = dir.dir();
  ASSERT_EQ(::mkdir((base + "NAME").c_str(), 0755), 0);
  // The bare name and all 1000 counters must exist; a single gap would be returned as the free
  // name.
  for (int i = 0; i <= 999; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "NAME.%03d", i);
    ASSERT_EQ(::mkdir((base + n).c_str(), 0755), 0);
  }
  bool echo = LogEcho;
  LogEcho = false;
  EXPECT_EQ(Dir(base, "NAME"), "");
  LogEcho = echo;
}

// Runs body in a child with the main log in dir; its exit code and the log.
int InChild(const TempDir& dir, const std::function<void()>& body, std::string& log) {
  // The child inherits the test's state through fork, and its changes to LogEcho and the main log
  // do not reach the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
    // If body returns, the child leaves with 0, so an expected 254 also proves that the fatal
    // function did not come back.
    body();
    ::_exit(0);
  }
  int status = 0;
  // A failed fork or wait, or a child ended by a signal, gives -1, which no exit code can equal;
  // log is then left untouched.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  log = testing::ReadText(dir.file("main.log"));
  return WEXITSTATUS(status);
}

// The texts of the "!" lines of a log, after the marker and the time.
std::vector<std::string> ErrorLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Only text closed by a newline counts as a line; an unfinished tail is ignored.
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = log.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The message starts after the first double space, and rfind with position 0 tests for the "!
    // " prefix.
    std::size_t text = line.find("  ");
    if (line.rfind("! ", 0) == 0 && text != std::string::npos) lines.push_back(line.substr(text + 2));
  }
  return lines;
}

TEST(DataCacheFatalTest, FatalEndsLogAndExitWith254) {
  TempDir dir;
  std::string log;
  EXPECT_EQ(InChild(dir, [] { FatalFileMissing(kFAreasFile); }, log), 254);
  EXPECT_EQ(ErrorLines(log), std::vector<std::string>{"File missing FAREAS.tvx"}) << log;
  // Keeps the first child's lines out of the second comparison.
  std::remove(dir.file("main.log").c_str());
  EXPECT_EQ(InChild(dir, [] { FatalIndexError(kMagicFile); }, log), 254);
  EXPECT_EQ(ErrorLines(log), (std::vector<std::string>{"Unrecoverable error encountered with MGICFILE.idx index file",
                                                        "Please run VSETUP INDEX to rebuild the index files."}))
      << log;
  // 7 is the last valid number; 0 and 8 lie just outside on either side.
  EXPECT_EQ(DataFileName(7), "MAREAS");
  EXPECT_EQ(DataFileName(0), "<error>");
  EXPECT_EQ(DataFileName(8), "<error>");
}

}  // namespace
}  // namespace tvx
