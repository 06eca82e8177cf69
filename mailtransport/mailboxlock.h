// The lock of a shared mailbox, and the removals a mailbox walk collects.
//
// A mail client may deliver into a mailbox while we read it, so every append to
// one and every rewrite of one runs under the lock the mbox tools agree on (the one
// Python's mailbox module, procmail and mutt take): an fcntl write lock on the
// file's bytes plus the dot-lock "<mailbox>.lock" made with O_CREAT|O_EXCL. A busy
// lock is tried again once a second, 30 times. A dot-lock older than 5 minutes is
// stale: it is taken over (replaced in one rename by one of ours) with a log line;
// a dot-lock we did not make is never erased. In a directory where no dot-lock can
// be made the fcntl lock alone is taken, as the mbox tools do.
//
// fcntl locks belong to the process and go when any handle of the file is closed,
// so while a lock is held the mailbox is used only through the lock's own handle.
//
// Removals: RemoveMail records the byte range of a mail with its mailbox. One
// rewrite a mailbox puts the kept bytes, and whatever the client appended since
// the walk read it, into a fresh temporary file beside it, synced and renamed over
// it. The ranges are those of the file as the walk read it; a mailbox found shorter
// than a range is left as it is (the mails stay and are read again next time).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/fileio.h"
#include "common/lockfile.h"
#include "config/records/cfgrecords.h"

namespace tvx {

// A held mailbox lock; released when destroyed.
class MailboxLock {
 public:
  MailboxLock() = default;
  ~MailboxLock() { Release(); }
  MailboxLock(const MailboxLock&) = delete;
  MailboxLock& operator=(const MailboxLock&) = delete;

  // Opens `path` for reading and writing (created, with its directory path, when
  // `create` is set and it is missing) and takes its lock. False with a log line
  // when the file cannot be opened or the lock cannot be had.
  [[nodiscard]] bool Acquire(const std::string& path, bool create);
  // The mailbox, open while the lock is held.
  RecordFile& file() { return file_; }
  bool held() const { return file_.IsOpen(); }
  // Lets go of the fcntl lock (closing the handle) and erases our dot-lock.
  void Release();

 private:
  bool TakeDotLock(const std::string& path, bool& busy);
  RecordFile file_;
  RecordFile dot_;  // our dot-lock, kept open to tell it from one made by others
  std::string dotName_;
};

// The wait between two tries of a busy lock (WaitSeconds at start); a null wait
// restores WaitSeconds. Returns the one before.
LockRetryWait SetMailboxLockWait(LockRetryWait wait);

// Starts a walk: removals are collected until EndMailboxWalk, and each mailbox the
// walk reads stays locked from its first read to its rewrite, so that nothing the
// client delivers meanwhile is read half-written.
void BeginMailboxWalk();
// Ends the walk, writes every collected removal and lets go of the walk's locks;
// false when a mailbox could not be rewritten (its mails stay in it).
bool EndMailboxWalk();
// The lock of `path` held for the open walk (taken on first use); null when it
// cannot be had, and outside a walk.
MailboxLock* WalkLock(const std::string& path);
// Writes the removals collected so far (nothing while a walk is open).
bool CommitMailboxRemovals();
// True while a walk is open.
bool MailboxWalkOpen();
// Records that bytes [start, end) of the mailbox `path` are to go; `style`
// decides the side files (Eudora's "IN.TOC" in `directory`).
void RecordMailboxRemoval(const std::string& path, const std::string& directory, pop_style style,
                          std::int32_t start, std::int32_t end);
// Rewrites `path` without the ranges (sorted, not overlapping) under its lock.
[[nodiscard]] bool RemoveMailboxRanges(const std::string& path,
                                       const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges);

// Called with the temporary file's name just before it is renamed over a mailbox
// (tests stop the run there); returns the hook before.
using MailboxRenameHook = void (*)(const std::string& temp);
MailboxRenameHook SetMailboxRenameHook(MailboxRenameHook hook);

}  // namespace tvx
