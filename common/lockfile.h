// Lock files: one program at a time changes what a lock file guards.
//
// A lock file holds nothing; what counts is the exclusive lock of the file layer
// on it, which goes with the handle, so a program that ends in any way (a crash,
// kill -9) lets go of it. The file stays where it is after use: removing it while
// another program waits for it would let two programs hold "the" lock at once.
// Waiting programs try once a second, for as many seconds as their caller allows.
#pragma once

#include <cstdint>
#include <string>

#include "common/fileio.h"

namespace tvx {

// A held lock file; destroyed or released, the lock goes.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(HeldLock&&) = default;
  HeldLock& operator=(HeldLock&&) = default;
  bool held() const { return file_.IsOpen(); }
  // Lets go of the lock (nothing when none is held).
  void Release();

 private:
  friend bool AcquireLockFile(const std::string& name, int seconds, HeldLock& lock);
  RecordFile file_;
};

// Takes the exclusive lock on the file `name` (created when missing), trying again
// once a second for up to `seconds` seconds while another program holds it. False
// when it could not be had (still held, or the file cannot be made); `lock` is
// then not held.
[[nodiscard]] bool AcquireLockFile(const std::string& name, int seconds, HeldLock& lock);

// The wait between two tries (WaitSeconds at start), replaceable so that tests do
// not wait; returns the one before. A null wait restores WaitSeconds.
using LockRetryWait = void (*)(std::int16_t seconds);
LockRetryWait SetLockFileWait(LockRetryWait wait);

}  // namespace tvx
