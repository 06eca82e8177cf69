#include "common/lockfile.h"

#include <chrono>
#include <thread>

#include "common/base/state.h"
#include "common/containers.h"
#include "common/platform.h"

namespace tvx {
namespace {

LockRetryWait g_wait = nullptr;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_wait = nullptr; });

}  // namespace

void HeldLock::Release() {
  if (file_.IsOpen()) IgnoreResult(file_.Close());  // a close only lets go of the lock
}

bool AcquireLockFile(const std::string& name, int seconds, HeldLock& lock) {
  lock.Release();
  RecordFile f(name);
  for (int tries = 0;; ++tries) {
    // An existing lock file is opened, never emptied or replaced.
    IoResult rc = f.Open(1, kOpenReadWrite | kShareDenyAll);
    if (rc == kIoFileNotFound) {
      rc = f.CreateNew(1, 0666);  // every program of the suite must be able to take it
      if (rc == kIoFileExists && tries < seconds + 10) continue;  // made meanwhile: open it
    }
    if (rc == kIoOk) {
      lock.file_ = std::move(f);
      return true;
    }
    if (rc != kIoShareViolation || tries >= seconds) return false;
    (g_wait ? g_wait : WaitSeconds)(1);
    // Two programs that raced and both gave up would wake in the same second and
    // race again: each waits a little of its own before the next try.
    std::this_thread::sleep_for(std::chrono::milliseconds(Random(50)));
  }
}

LockRetryWait SetLockFileWait(LockRetryWait wait) {
  LockRetryWait before = g_wait;
  g_wait = wait;
  return before;
}

}  // namespace tvx
