#include "common/exitproc.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

struct ExitCase {
  std::uint16_t netmail, fileFind, reports, imported, hatched;
  int before;
  int expected;
};

TEST(SetExitCodeTest, FirstRuleThatHoldsDecides) {
  const ExitCase cases[] = {
      {2, 0, 0, 0, 0, 0, 11},  // netmail alone
      {2, 1, 0, 0, 0, 0, 10},  // netmail and a FileFind reply
      {1, 0, 3, 5, 5, 0, 10},  // netmail and a report
      {0, 0, 1, 0, 0, 0, 9},   // a report alone
      {0, 4, 0, 9, 9, 0, 9},   // FileFind replies beat imports
      {0, 0, 0, 1, 1, 0, 8},   // imported and hatched: imported wins
      {0, 0, 0, 0, 3, 0, 7},   // hatched alone
      {0, 0, 0, 0, 0, 0, 0},   // nothing: the code already set
      {0, 0, 0, 0, 0, 3, 3},   // nothing: a halt code stays
      {0, 0, 0, 2, 0, 3, 8},   // a halt code is raised by the counters
      {3, 0, 0, 2, 0, 254, 254},  // but a fatal end stays fatal
  };
  for (const ExitCase& c : cases) {
    RunCounters = {};
    RunCounters.RunNetmail = c.netmail;
    RunCounters.RunFileFind = c.fileFind;
    RunCounters.RunReports = c.reports;
    RunCounters.RunImported = c.imported;
    RunCounters.RunHatched = c.hatched;
    RunCounters.RunExported = 7;  // counters other than the first five never decide
    RunCounters.RunMagic = 7;
    ExitCode = c.before;
    SetExitCode();
    EXPECT_EQ(ExitCode, c.expected) << c.netmail << " " << c.fileFind << " " << c.reports
                                    << " " << c.imported << " " << c.hatched;
  }
  RunCounters = {};
  ExitCode = 0;
}

TEST(BusyFlagTest, CreatesOnceAndNeverTakesAnothersFlag) {
  testing::TempDir dir;
  const std::string name = dir.file("TORVEX.BSY");
  BusyFlagName.clear();
  EXPECT_FALSE(CreateBusyFlag(name));
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(BusyFlagName, name);

  // A second run finds the flag: busy, and it must not remember (and later erase) it.
  BusyFlagName.clear();
  EXPECT_TRUE(CreateBusyFlag(name));
  EXPECT_EQ(BusyFlagName, "");

  RemoveBusyFlag(name);
  EXPECT_FALSE(std::filesystem::exists(name));
  RemoveBusyFlag(name);  // already gone: ignored
  RemoveBusyFlag("");

  // A flag in a missing directory cannot be made: not busy, and nothing to erase later.
  EXPECT_FALSE(CreateBusyFlag(dir.file("missing/TORVEX.BSY")));
  EXPECT_EQ(BusyFlagName, "");
}

}  // namespace
}  // namespace tvx
