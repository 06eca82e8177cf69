/*
 * Checks the counter, the names built from it, the creation of the files and the wrapping of
 * description lines. The fixture pins the clock and the time zone and clears the run's counter and
 * the setup around each test, so names and line breaks come out as fixed strings. Within a test
 * the counter carries on from call to call, so the order of the calls decides which names are
 * expected.
 */
#include "requests/tichelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "common/filehelpers.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/loadsetup.h"

namespace tvx {
namespace {

// Sunday 2005-03-06 13:05:09.450 UTC.
ClockReading PinnedClock() { return {1110114309, 450}; }

class TicHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied into a string, since the setenv below may invalidate the pointer from getenv.
    if (hadTz_) oldTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    oldClock_ = SetClockSource(&PinnedClock);
    // From zero the next name starts at the pinned time; a count left by an earlier test would
    // just go up by one.
    ResetTicCounter();
    SetupState.Reset();
  }
  void TearDown() override {
    SetClockSource(oldClock_);
    ResetTicCounter();
    SetupState.Reset();
    if (hadTz_) ::setenv("TZ", oldTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ClockSource oldClock_ = nullptr;
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(TicHelpersTest, CounterStartsFromTheTimeOfDay) {
  // 13 * 2^25 + 5 * 2^19 + 9 * 8,192 + 45 * 256
  EXPECT_EQ(NextTicCounter(0), 438914304u);
  EXPECT_EQ(NextTicCounter(7), 8u);
}

TEST_F(TicHelpersTest, NamesSkipFilesThatExistInAnyCase) {
  testing::TempDir dir;
  testing::WriteAll(dir.file("a6d2ij80.tic"), "taken");
  EXPECT_EQ(NewTicName(dir.dir()), "A6D2IJ81.TIC");  // day 6, counter D2IJ80 taken
  // No file was made under ...81, yet the counter has moved past it.
  EXPECT_EQ(NewTicName(dir.dir()), "A6D2IJ82.TIC");
}

TEST_F(TicHelpersTest, CreatedTicsAreNewFilesForOwnerAndGroup) {
  testing::TempDir dir;
  // A dangling link looks free to the name search, as a name another program takes
  // between the search and the creation does: the creation moves on, the link's
  // target is never made.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("A6D2IJ80.TIC").c_str()), 0);
  // With no umask, the mode read back below is exactly the one the creation asked for.
  const mode_t old = ::umask(0);
  std::string path;
  ASSERT_EQ(CreateTicFile(dir.dir(), path), kIoOk);
  ::umask(old);
  EXPECT_EQ(path, dir.dir() + "A6D2IJ81.TIC");
  EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(CreateTicFile(dir.dir(), path), kIoOk);
  EXPECT_EQ(path, dir.dir() + "A6D2IJ82.TIC");
}

TEST_F(TicHelpersTest, DescriptionLines) {
  testing::TempDir dir;
  TextFile f(dir.file("x.tic"));
  auto text = std::make_unique<StringRecord>();
  TextSet(*text, "");
  WriteTicDesc(f, *text, false);  // not open: nothing, no failure
  ASSERT_EQ(RewriteText(f), kIoOk);
  WriteTicDesc(f, *text, true);  // empty: nothing
  TextSet(*text, "A utility\rthat does many useful things for a sysop and some more too");
  WriteTicDesc(f, *text, false);
  WriteTicDesc(f, *text, true);
  ASSERT_EQ(TextClose(f), kIoOk);
  // The CR ends the first line; the second breaks at width 45: 44 characters plus the blank after
  // "and", which is not written.
  const std::string lines =
      "A utility\r\n"
      "that does many useful things for a sysop and\r\n"
      "some more too\r\n";
  auto tagged = [&lines](const std::string& tag) {
    std::string out;
    for (std::size_t from = 0; from < lines.size();) {
      // Each line ends in CR LF, so the search succeeds, and + 2 keeps the pair with its line.
      const std::size_t end = lines.find("\r\n", from) + 2;
      out += tag + lines.substr(from, end - from);
      from = end;
    }
    return out;
  };
  EXPECT_EQ(testing::ReadText(dir.file("x.tic")), tagged("Desc ") + tagged("Ldesc "));
}

}  // namespace
}  // namespace tvx
