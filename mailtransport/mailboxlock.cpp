#include "mailtransport/mailboxlock.h"

#include <algorithm>
#include <map>
#include <memory>

#include <unistd.h>

#include "common/backupfile.h"
#include "common/base/state.h"
#include "common/containers.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "mailtransport/mailindex.h"

namespace tvx {

namespace {

constexpr int kLockTries = 30;
constexpr std::int64_t kStaleSeconds = 5 * 60;
// The fcntl lock covers every byte a mailbox can hold; the share marks of the
// file layer lie above it, so our own opens never conflict with it.
constexpr std::int64_t kLockLength = std::int64_t{1} << 62;
constexpr std::uint32_t kCopyBlock = 1u << 20;

using Range = std::pair<std::int32_t, std::int32_t>;

struct Pending {
  std::string directory;
  pop_style style = pop_normal;
  std::vector<Range> ranges;
};

struct MailboxState {
  LockRetryWait wait = nullptr;
  MailboxRenameHook renameHook = nullptr;
  bool walkOpen = false;
  std::map<std::string, Pending> pending;
  std::map<std::string, std::unique_ptr<MailboxLock>> walkLocks;
  void Reset() {
    wait = nullptr;
    renameHook = nullptr;
    walkOpen = false;
    pending.clear();
    walkLocks.clear();
  }
};
MailboxState g;
const bool registered = RegisterStateReset([] { g.Reset(); });

void Wait() {
  if (g.wait) g.wait(1);
  else WaitSeconds(1);
}

// Our process id as the dot-lock's text, as the mbox tools write it.
std::string PidText() { return IntToStr(static_cast<std::int32_t>(::getpid())) + "\n"; }

// The dot-lock's text; not synced: what counts is that the name exists.
bool WriteText(RecordFile& f, const std::string& text) {
  std::uint32_t done = 0;
  return f.Write(text.data(), static_cast<std::uint32_t>(text.size()), done) == kIoOk && done == text.size();
}

// Sorted, with touching and overlapping ranges joined.
std::vector<Range> Joined(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (r.second <= r.first) continue;
    if (!out.empty() && r.first <= out.back().second) out.back().second = std::max(out.back().second, r.second);
    else out.push_back(r);
  }
  return out;
}

// Copies [from, to) of `src` to the end of `dst`.
bool CopyBytes(RecordFile& src, RecordFile& dst, std::int64_t from, std::int64_t to, std::vector<char>& buf) {
  while (from < to) {
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(to - from, kCopyBlock));
    std::uint32_t done = 0;
    if (src.ReadAt(from, buf.data(), n, done) != kIoOk || done != n) return false;
    if (dst.Write(buf.data(), n, done) != kIoOk || done != n) return false;
    from += n;
  }
  return true;
}

}  // namespace

LockRetryWait SetMailboxLockWait(LockRetryWait wait) {
  const LockRetryWait old = g.wait;
  g.wait = wait;
  return old;
}

MailboxRenameHook SetMailboxRenameHook(MailboxRenameHook hook) {
  const MailboxRenameHook old = g.renameHook;
  g.renameHook = hook;
  return old;
}

bool MailboxLock::TakeDotLock(const std::string& path, bool& busy) {
  busy = false;
  dotName_ = path + ".lock";
  RecordFile d(dotName_);
  const IoResult made = d.CreateNew(1, 0644);
  if (made == kIoOk) {
    if (!WriteText(d, PidText())) {
      IgnoreResult(d.Close());
      IgnoreResult(EraseFile(dotName_));  // ours, just made
      busy = true;
      return false;
    }
    dot_ = std::move(d);
    return true;
  }
  if (made != kIoFileExists) {
    // A directory where no dot-lock can be made: the fcntl lock alone, as the mbox tools do.
    dotName_.clear();
    return true;
  }
  const std::int64_t age = ReadClock().seconds - FileTimeByName(dotName_);
  if (age <= kStaleSeconds) {
    busy = true;
    return false;
  }
  // A stale dot-lock: ours replaces it in one rename, so that of two programs taking
  // it over only the one whose file carries the name holds it.
  std::string temp;
  const int fd = CreateTempFile(dotName_ + ".", temp, TempFileOptions{0644, 0, nullptr});
  if (fd < 0) {
    busy = true;
    return false;
  }
  RecordFile t = RecordFile::Adopt(fd, temp, 1);
  if (!WriteText(t, PidText()) || RenameReplacing(temp, dotName_) != kIoOk || !HandleIsNamedFile(t.Handle(), dotName_)) {
    IgnoreResult(t.Close());
    IgnoreResult(RemoveName(temp));  // our own temporary name; a no-op once renamed
    busy = true;
    return false;
  }
  t.Assign(dotName_);
  dot_ = std::move(t);
  Log(0, Main, '?', "Stale lock " + dotName_ + " taken over");
  return true;
}

bool MailboxLock::Acquire(const std::string& path, bool create) {
  Release();
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (attempt > 0) Wait();
    file_.Assign(path);
    IoResult r = file_.Open(1, kModeReadWriteShared);
    if ((r == kIoFileNotFound || r == kIoPathNotFound) && create) {
      std::string dir, name, ext;
      SplitPath(path, dir, name, ext);
      if (!dir.empty() && !DirExists(dir)) ForceDirectoryPath(dir);  // the create below tells when it failed
      r = file_.CreateNew(1, 0644);
      if (r == kIoOk) {
        // Made with an exclusive share mode: open it again as every other mailbox.
        IgnoreResult(file_.Close());
        r = file_.Open(1, kModeReadWriteShared);
      } else if (r == kIoFileExists) {
        continue;  // made by another program meanwhile
      }
    }
    if (r == kIoShareViolation) continue;  // a whole-file lock of another program
    if (r != kIoOk) {
      Log(0, Main, '!', "Cannot open mailbox " + path + " (error " + IntToStr(static_cast<std::uint8_t>(r)) + ")");
      return false;
    }
    const IoResult locked = LockRecordRange(file_.Handle(), 0, kLockLength);
    if (locked == kIoShareViolation || (locked == kIoOk && !HandleIsNamedFile(file_.Handle(), path))) {
      IgnoreResult(file_.Close());  // busy, or renamed away by the program that held it
      continue;
    }
    if (locked != kIoOk) {
      IgnoreResult(file_.Close());
      Log(0, Main, '!', "Cannot lock mailbox " + path + " (error " + IntToStr(static_cast<std::uint8_t>(locked)) + ")");
      return false;
    }
    bool busy = false;
    if (TakeDotLock(path, busy)) return true;
    IgnoreResult(file_.Close());
  }
  Log(0, Main, '!', "Mailbox " + path + " stays locked by another program");
  return false;
}

void MailboxLock::Release() {
  if (dot_.IsOpen()) {
    if (HandleIsNamedFile(dot_.Handle(), dotName_)) IgnoreResult(EraseFile(dotName_));  // still ours
    IgnoreResult(dot_.Close());
  }
  if (file_.IsOpen()) IgnoreResult(file_.Close());  // the fcntl lock goes with it
}

void BeginMailboxWalk() { g.walkOpen = true; }

bool EndMailboxWalk() {
  g.walkOpen = false;
  bool ok = CommitMailboxRemovals();
  // What the walk changed in place (the marks of an index) reaches the disk once.
  for (auto& [path, lock] : g.walkLocks)
    if (lock && lock->held() && lock->file().Sync() != kIoOk) {
      Log(0, Main, '!', "Cannot write " + path);
      ok = false;
    }
  g.walkLocks.clear();
  return ok;
}

MailboxLock* WalkLock(const std::string& path) {
  if (!g.walkOpen) return nullptr;
  auto& held = g.walkLocks[path];
  if (held && held->held()) return held.get();
  held = std::make_unique<MailboxLock>();
  if (held->Acquire(path, false)) return held.get();
  g.walkLocks.erase(path);
  return nullptr;
}

bool MailboxWalkOpen() { return g.walkOpen; }

void RecordMailboxRemoval(const std::string& path, const std::string& directory, pop_style style,
                          std::int32_t start, std::int32_t end) {
  Pending& p = g.pending[path];
  p.directory = directory;
  p.style = style;
  p.ranges.emplace_back(start, end);
}

bool CommitMailboxRemovals() {
  if (g.walkOpen) return true;
  std::map<std::string, Pending> work;
  work.swap(g.pending);
  bool ok = true;
  for (auto& [path, p] : work) {
    const std::vector<Range> ranges = Joined(p.ranges);
    if (ranges.empty()) continue;
    if (!RemoveMailboxRanges(path, ranges)) {
      ok = false;
      continue;
    }
    if (p.style == pop_eudora) EudoraRemoveInToc(p.directory, ranges);
  }
  return ok;
}

bool RemoveMailboxRanges(const std::string& path, const std::vector<Range>& ranges) {
  MailboxLock local;
  const auto walk = g.walkLocks.find(path);
  MailboxLock* lock = walk != g.walkLocks.end() && walk->second && walk->second->held() ? walk->second.get() : &local;
  if (lock == &local && !local.Acquire(path, false)) return false;
  RecordFile& box = lock->file();
  std::int64_t size = 0;
  if (box.Size(size) != kIoOk) {
    Log(0, Main, '!', "Cannot read mailbox " + path);
    return false;
  }
  if (!ranges.empty() && ranges.back().second > size) {
    Log(0, Main, '?', "Mailbox " + path + " is shorter than when it was read; left as it is");
    return false;
  }
  std::string temp;
  const int fd = CreateTempFile(path + ".", temp, TempFileOptions{0600, 0, nullptr});
  if (fd < 0) {
    Log(0, Main, '!', "Cannot create a temporary file beside " + path);
    return false;
  }
  RecordFile out = RecordFile::Adopt(fd, temp, 1);
  std::vector<char> buf(kCopyBlock);
  bool ok = CopyOwnerAndMode(box.Handle(), out.Handle()) == kIoOk;
  std::int64_t from = 0;
  for (const Range& r : ranges) {
    ok = ok && CopyBytes(box, out, from, r.first, buf);
    from = r.second;
  }
  ok = ok && CopyBytes(box, out, from, size, buf) && out.Sync() == kIoOk;
  if (out.Close() != kIoOk) ok = false;
  if (ok && g.renameHook) g.renameHook(temp);
  if (!ok || RenameReplacing(temp, path) != kIoOk) {
    IgnoreResult(RemoveName(temp));
    Log(0, Main, '!', "Cannot rewrite mailbox " + path + "; its mails stay in it");
    return false;
  }
  IgnoreResult(SyncDirectoryOf(path));  // the rename is made; a lost directory sync loses no mail
  return true;
}

}  // namespace tvx
