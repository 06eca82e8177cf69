/*
 * Keeps a queue of files to send in one file that grows at its end, written and walked through a
 * single shared state, g_queue. Adding an entry opens the queue, takes the lock file, appends,
 * then unlocks and closes, so it also ends a walk under way. A walk needs OpenFileQueue first,
 * then repeated reads, each going on from the file position the last one left. Reading takes no
 * lock; marking an entry done takes it for that one change.
 */
#include "outbound/filequeue.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/base/state.h"
#include "common/containers.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "outbound/handofffiles.h"

namespace tvx {

namespace {

constexpr int kLockTries = 30;
constexpr std::int64_t kStaleLockSeconds = 30;
// With the 2 bytes of the length word this makes 531, the size of stq_record, so the largest read
// still ends inside the record.
constexpr std::uint16_t kMaxEntryLength = 529;
constexpr std::int64_t kHeaderSize = sizeof(stq_header);

// The one open queue and the lock this program holds.
struct FileQueueState {
  RecordFile file;
  std::string dir;      // directory of the open queue
  std::string lockName; // the lock file this program made; empty when none
  void Reset() {
    IgnoreResult(file.Close());
    // Only a lock named in lockName is erased, so a lock made by another program stays.
    if (!lockName.empty()) IgnoreResult(EraseFile(lockName));
    dir.clear();
    lockName.clear();
  }
};
FileQueueState g_queue;
// The initializer is there for its effect: it registers the reset during start-up.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_queue.Reset(); });

std::int32_t NowSeconds(std::int8_t tzHours) {
  datetime now{};
  GetNow(now);
  return DateTimeToUnix(now, tzHours);
}

// A fresh queue file put in place of a missing one (never over one made meanwhile).
bool CreateQueueFile(const std::string& name, std::int8_t tzHours) {
  stq_header h{};
  // 20 characters of text and Ctrl-Z make the 21 bytes copied; the 22nd stays 0 from the
  // initialization of h.
  std::memcpy(h.signature.data(), "FrontDoor File Queue\x1a", 21);
  h.version = kFileQueueVersion;
  h.created = NowSeconds(tzHours);
  std::string dir, base, ext;
  SplitPath(name, dir, base, ext);
  std::string temp;
  // The temporary file is made in the queue's own directory, so the rename stays within one file
  // system.
  const int fd = CreateTempFile(dir + "FQ", temp);
  if (fd < 0) return false;
  RecordFile f = RecordFile::Adopt(fd, temp, 1);
  std::uint32_t done = 0;
  IoResult r = f.Write(RecordBytes(h).data(), sizeof h, done);
  // Synced before the rename, so that the queue's name does not appear ahead of its header.
  if (r.ok()) r = f.Sync();
  const IoResult closed = f.Close();
  if (r.ok()) r = closed;
  if (r.ok()) r = RenameNoReplace(temp, name);
  if (!r.ok()) IgnoreResult(EraseFile(temp));
  // A queue that another program made first counts as success: the caller opens that one, and the
  // temporary file is already erased.
  return r.ok() || r == kIoFileExists;
}

// Both length bytes must add up to the length word. For "2:5020/1042" and "/one" that is 12 + 1 +
// 11 + 1 + 4 = 29.
bool StringsAgree(const stq_record& e) {
  const std::size_t n = e.data[0];
  if (1 + n >= e.data.size()) return false;
  const std::size_t m = e.data[1 + n];
  return 12 + 1 + n + 1 + m == e.hdr.length;
}

}  // namespace

std::string StqAddress(const stq_record& e) {
  return std::string(reinterpret_cast<const char*>(e.data.data() + 1), e.data[0]);
}

std::string StqPath(const stq_record& e) {
  const std::size_t n = e.data[0];
  // Cut to what is left of data, so a wrong length byte cannot make the copy run past the array.
  const std::size_t m = std::min<std::size_t>(e.data[1 + n], e.data.size() - 2 - n);
  return std::string(reinterpret_cast<const char*>(e.data.data() + 2 + n), m);
}

bool OpenFileQueue(const std::string& dir, std::int8_t tzHours) {
  IgnoreResult(g_queue.file.Close());
  const std::string name = dir + kFileQueueName;
  g_queue.file.Assign(name);
  IoResult r = g_queue.file.Open(1, kModeReadWriteShared);
  if (r == kIoFileNotFound) {
    if (!CreateQueueFile(name, tzHours)) {
      Log(0, Main, '!', "Unable to create " + name);
      return false;
    }
    r = g_queue.file.Open(1, kModeReadWriteShared);
  }
  if (!r.ok()) {
    Log(0, Main, '!', "Unable to open " + name + ": " + RunErrorText(r));
    return false;
  }
  g_queue.dir = dir;
  if (!g_queue.file.Seek(kHeaderSize).ok()) {
    IgnoreResult(g_queue.file.Close());
    return false;
  }
  return true;
}

bool LockFileQueue(const std::string& dir) {
  const std::string name = dir + kFileQueueLockName;
  const auto tryCreate = [&name] {
    RecordFile f(name);
    if (!f.CreateNew(1, 0644).ok()) return false;
    IgnoreResult(f.Close());
    // Set only after the exclusive create succeeded; UnlockFileQueue and Reset go by this name
    // when they erase.
    g_queue.lockName = name;
    return true;
  };
  for (int i = 0; i < kLockTries; ++i) {
    if (tryCreate()) return true;
    RetryWait(1);
  }
  // One more try after the last wait, so a lock freed during that second is still noticed: 31
  // tries, 30 waits.
  if (tryCreate()) return true;
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  RecordFile lock(name);
  const bool timed = lock.Open(1, kModeReadShared).ok() && HandleModTime(lock.Handle(), seconds, nanos).ok();
  IgnoreResult(lock.Close());
  // A lock exactly 30 seconds old still counts as live. One that cannot be opened or timed, for
  // instance because it was just erased, also gives False.
  if (!timed || ReadClock().seconds - seconds <= kStaleLockSeconds) return false;
  Log(0, Main, '?', std::string("Taking over the stale lock ") + name);
  if (!EraseFile(name).ok()) return false;
  // Exclusive again: if another program makes its lock first after the erase, this call fails.
  return tryCreate();
}

bool UnlockFileQueue(const std::string& dir) {
  const std::string name = dir + kFileQueueLockName;
  if (g_queue.lockName != name) return false;
  // Forgotten before the erase, so a failed erase is not tried again by Reset.
  g_queue.lockName.clear();
  return EraseFile(name).ok();
}

bool CloseFileQueue() {
  IgnoreResult(g_queue.file.Close());
  g_queue.dir.clear();
  return true;
}

bool AddToFileQueue(const netaddress& address, const FlavourTypeSet& flavours, const std::string& dir,
                    const std::string& path, bool kill, std::int8_t tzHours) {
  const std::string addr = AddrToStr(address);
  // The path length is stored in one byte, hence 255. The check comes before the open, so a
  // refused path creates no queue file.
  if (path.empty() || path.size() > 255) {
    Log(0, Main, '!', "File name of " + std::to_string(path.size()) + " characters does not fit the file queue for " + addr);
    return false;
  }
  if (!OpenFileQueue(dir, tzHours)) return false;
  if (!LockFileQueue(dir)) {
    Log(0, Main, '!', "Unable to lock " + dir + kFileQueueLockName);
    CloseFileQueue();
    return false;
  }
  stq_record e{};
  e.data[0] = static_cast<std::uint8_t>(addr.size());
  std::memcpy(e.data.data() + 1, addr.data(), addr.size());
  e.data[1 + addr.size()] = static_cast<std::uint8_t>(path.size());
  std::memcpy(e.data.data() + 2 + addr.size(), path.data(), path.size());
  e.hdr.length = static_cast<std::uint16_t>(12 + 1 + addr.size() + 1 + path.size());
  e.hdr.time = NowSeconds(tzHours);
  // Flavours add up: Crash and Hold together with kill give 0x04300002. A flavour not tested here
  // sets no bit.
  std::uint32_t flags = kStqOurs;
  if (flavours.has(Hold)) flags |= kStqHold;
  if (flavours.has(Crash)) flags |= kStqCrash;
  if (flavours.has(Immediate)) flags |= kStqImmediate;
  if (kill) flags |= kStqKill;
  e.hdr.flags = flags;
  const std::uint32_t n = e.hdr.length + 2u;
  std::int64_t size = 0;
  std::uint32_t done = 0;
  // The old end is taken under the lock, so a writer that honours the lock cannot append between
  // this and the write.
  IoResult r = g_queue.file.Size(size);
  if (r.ok()) r = g_queue.file.WriteAt(size, RecordBytes(e).data(), n, done);
  // A short write reported without an error is made one, so the cut below runs for it too.
  if (r.ok() && done != n) r = kIoDiskWrite;
  if (!r.ok()) {
    // Cut back, so the entry after the old end is not half of one.
    if (g_queue.file.Seek(size).ok()) IgnoreResult(g_queue.file.Truncate());
    Log(0, Main, '!', "Unable to add " + path + " to " + dir + kFileQueueName + ": " + RunErrorText(r));
  }
  IgnoreResult(UnlockFileQueue(dir));
  CloseFileQueue();
  return r.ok();
}

bool ReadFileQueueEntry(stq_record& entry) {
  if (!g_queue.file.IsOpen()) return false;
  for (;;) {
    std::int64_t pos = 0;
    if (!g_queue.file.Pos(pos).ok()) return false;
    // Cleared for each entry, so no bytes of a longer one before it stay behind the new strings.
    entry = stq_record{};
    std::uint32_t done = 0;
    if (!g_queue.file.Read(&entry.hdr.length, 2, done).ok() || done < 2) return false;
    const std::uint16_t length = entry.hdr.length;
    // 14 is the shortest entry: 12 fixed bytes and the length bytes of two empty strings.
    if (length > kMaxEntryLength || length < 14) return false;
    auto bytes = RecordBytes(entry);
    if (!g_queue.file.Read(bytes.data() + 2, length, done).ok() || done < length) return false;
    // The length word is the only link to the next entry, so the walk stops where the strings
    // contradict it.
    if (!StringsAgree(entry)) return false;
    if ((entry.hdr.flags.get() & kStqDone) == 0) {
      entry.pos = static_cast<std::int32_t>(pos);
      return true;
    }
  }
}

// Works on a copy, so the caller's entry keeps its old flags. Marking the same entry twice gives
// False the second time, since the bytes on disk then carry the done bit and no longer match.
bool MarkFileQueueEntryDone(stq_record entry) {
  if (!g_queue.file.IsOpen()) return false;
  const std::string dir = g_queue.dir;
  if (!LockFileQueue(dir)) return false;
  const std::uint32_t n = entry.hdr.length + 2u;
  const std::int64_t pos = entry.pos;
  stq_record onDisk{};
  std::uint32_t done = 0;
  // The 4 bytes of pos are not stored in the file, so n must end before them and the comparison
  // leaves them out.
  bool ok = n <= sizeof(stq_record) - 4 && g_queue.file.ReadAt(pos, RecordBytes(onDisk).data(), n, done).ok() && done == n &&
            std::memcmp(RecordBytes(onDisk).data(), RecordBytes(entry).data(), n) == 0;
  if (ok) {
    entry.hdr.flags = entry.hdr.flags.get() | kStqDone;
    ok = g_queue.file.WriteAt(pos, RecordBytes(entry).data(), n, done).ok() && done == n;
  }
  IgnoreResult(UnlockFileQueue(dir));
  return ok;
}

}  // namespace tvx
