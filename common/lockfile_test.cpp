/*
 * Checks that a lock file has one holder at a time, by two opens in one process and by a forked
 * child, with a counter in place of the one-second wait so that the number of retries can be
 * checked.
 */
#include "common/lockfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;

int g_waits = 0;
void CountWait(std::int16_t) { ++g_waits; }

class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_waits = 0;
    SetLockFileWait(CountWait);
  }
  // The wait hook is shared by the whole process, so it must not outlast the test.
  void TearDown() override { SetLockFileWait(nullptr); }
  TempDir dir;
};

TEST_F(LockFile, OneHolderAtATimeAndTheWaitIsBounded) {
  const std::string name = dir.file("toberep.lck");
  HeldLock first;
  ASSERT_TRUE(AcquireLockFile(name, 30, first));
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(std::filesystem::exists(name));

  // Another holder (a separate open, as another program) waits and gives up.
  HeldLock second;
  EXPECT_FALSE(AcquireLockFile(name, 3, second));
  EXPECT_FALSE(second.held());
  // With 3 seconds allowed, tries 0, 1 and 2 each wait once; try 3 reaches the limit and returns
  // without waiting.
  EXPECT_EQ(g_waits, 3);

  first.Release();
  EXPECT_TRUE(AcquireLockFile(name, 0, second));
  EXPECT_TRUE(std::filesystem::exists(name)) << "the lock file stays";
}

TEST_F(LockFile, AKilledHolderLetsGo) {
  const std::string name = dir.file("bill.lck");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    HeldLock lock;
    const char c = AcquireLockFile(name, 0, lock) ? 'y' : 'n';
    // Sent only after the attempt, so the parent's read returns once the lock's fate is settled.
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  HeldLock lock;
  EXPECT_FALSE(AcquireLockFile(name, 1, lock));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been reaped, its handle closed with it, so a single try must do.
  EXPECT_TRUE(AcquireLockFile(name, 0, lock));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(LockFile, AnUnmakeableLockFileIsNotHeld) {
  HeldLock lock;
  EXPECT_FALSE(AcquireLockFile(dir.file("missing/dir/x.lck"), 5, lock));
  EXPECT_EQ(g_waits, 0) << "only a held lock is waited for";
}

}  // namespace
}  // namespace tvx
