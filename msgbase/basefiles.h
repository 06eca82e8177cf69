// File steps shared by the message-base classes: positioned reads and writes that
// raise RunError, the update lock other tools of the formats take (a write record
// lock on byte 0 of a base's main file), buffered walks and copies, and the switch
// of rebuilt files into place with backups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fileio.h"

namespace tvx {

// State the message-base updates share: the wait between lock tries and an injected
// write failure for tests. ResetBaseUpdateState puts both back.
struct BaseUpdateSettings {
  void (*wait)(std::int16_t seconds);  // WaitSeconds unless a test replaces it
  int lockTries;                        // 31: the first try and one a second for 30 s
  int failWriteAt;                      // > 0: that write from now fails (disk write error)
};
BaseUpdateSettings& BaseUpdateState();
void ResetBaseUpdateState();

namespace basefiles {

// Size of an open file in bytes; RunError when it cannot be told.
std::int64_t FileSize(const RecordFile& f);
// Reads up to n bytes at pos; `got` is the count read (fewer at the end). RunError on
// a failing read.
void ReadAt(RecordFile& f, std::int64_t pos, void* buf, std::size_t n, std::size_t& got);
// Writes n bytes at pos; RunError unless all were written.
void WriteAt(RecordFile& f, std::int64_t pos, const void* buf, std::size_t n);
// Cuts the file to `size` bytes; RunError on failure.
void CutTo(RecordFile& f, std::int64_t size);
// Forces the file to the disk; RunError on failure.
void SyncFile(RecordFile& f);

// Record `at` bytes into an open file (zeroed first); false for a negative offset or
// one without a whole record.
template <typename R>
bool ReadRecordAt(RecordFile& f, std::int64_t at, R& rec) {
  rec = R{};
  if (at < 0 || !f.IsOpen() || FileSize(f) < at + static_cast<std::int64_t>(sizeof(R))) return false;
  std::size_t got = 0;
  ReadAt(f, at, &rec, sizeof rec, got);
  return got == sizeof rec;
}

// prefix + suffix with the suffix in capitals, else in lower case, else (with
// `anyCase`) in the case a directory entry has, else as given: the first that exists.
std::string ResolveBaseName(const std::string& prefix, std::string_view suffix, bool anyCase);
// The log context of a base whose Open failed on a broken file (AnswerAtEdge).
inline constexpr std::string_view kOpenFailed = "Unable to open message base";
// Opens each file under its name, read-only with deny-none sharing or read/write
// with deny-write sharing; false at the first that is missing, RunError (the file
// and its result) at the first that cannot be opened for another reason.
bool OpenBaseFiles(std::initializer_list<std::pair<RecordFile*, std::string>> files, bool readOnly);
// Opens a file again under its name for reading and writing (after a new file took
// the name); RunError when it cannot.
void ReopenForUpdate(RecordFile& f);

// The update lock on byte 0 of an open file, tried once and then once a second
// (BaseUpdateState) until held; let go at scope end.
class UpdateLock {
 public:
  explicit UpdateLock(const RecordFile& main);
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  bool held() const { return held_; }
  // Lets go now. REQUIRES: before the file is closed.
  void Release();

 private:
  int fd_;
  bool held_ = false;
};

// True when every open file is still the file its name names: no rebuild of another
// program put a new file in its place meanwhile.
bool StillCurrent(std::initializer_list<const RecordFile*> files);
// The same, also giving the size in bytes of each file (sizes[i] for the i-th), so
// that an update under the lock needs no look of its own.
bool StillCurrent(std::initializer_list<const RecordFile*> files, std::int64_t* sizes);

// What the directory of a base's files looked like when their names were last found
// naming the open files. Creating, renaming or removing a file in a directory
// changes its modification and change times, so while they (and the directory
// itself) stay the same, the names still name the open files and need no look of
// their own. A stamp is only kept when the directory's last change lies well before
// the newest write to the main file as the file system's own clock tells it: a
// change within the same tick of a coarse clock could otherwise leave the times as
// they were.
struct NamesStamp {
  bool valid = false;
  std::int64_t device = 0, inode = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
  std::int64_t settleNs = 0;               // for the directory's file system; 0 until known
  bool dirKnown = false;                   // dir taken from the first file's name
  std::string dir;
};
// StillCurrent with sizes for open files that all lie in the directory `dir` (""
// for the current one): their names are looked at only when the directory is not
// as `stamp` recorded, and the stamp is renewed by a look that finds them current.
bool StillCurrent(NamesStamp& stamp, const std::string& dir, std::initializer_list<const RecordFile*> files,
                  std::int64_t* sizes);
// The same for files that all lie in the directory of the first: that directory is
// taken from its name once and kept with the stamp (a stamp reset takes it anew).
bool StillCurrent(NamesStamp& stamp, std::initializer_list<const RecordFile*> files, std::int64_t* sizes);

// Takes the update lock on `main`, then asks `current()` whether the base's open
// files are still the ones their names name. When a rebuild replaced them while we
// waited, `reopen` opens the base again (false when it cannot) and the lock is taken
// on the new files. False when no lock could be had.
template <typename Current, typename Reopen>
bool LockWhileCurrent(std::optional<UpdateLock>& lock, const RecordFile& main, Current current,
                      Reopen reopen) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    lock.emplace(main);
    if (!lock->held()) break;
    if (current()) return true;
    lock.reset();
    if (!reopen()) return false;
  }
  lock.reset();
  return false;
}

// LockWhileCurrent for a base whose files are `files`. With `sizes`, the files' sizes
// under the lock are given as StillCurrent gives them.
template <typename Reopen>
bool LockCurrentFiles(std::optional<UpdateLock>& lock, const RecordFile& main,
                      std::initializer_list<const RecordFile*> files, Reopen reopen,
                      std::int64_t* sizes = nullptr) {
  return LockWhileCurrent(
      lock, main, [&] { return sizes ? StillCurrent(files, sizes) : StillCurrent(files); }, reopen);
}

// Reads a file through a buffer, up to a limit; mostly front to back.
class Reader {
 public:
  Reader(RecordFile& f, std::int64_t start, std::int64_t limit);
  std::int64_t pos() const { return pos_; }
  std::int64_t left() const { return limit_ - pos_; }
  // Up to n bytes; the count read.
  std::size_t Read(void* buf, std::size_t n);
  // Moves on by n bytes (not past the limit).
  void Skip(std::int64_t n);
  // Goes to `pos` (kept inside 0 and the limit).
  void Seek(std::int64_t pos);

 private:
  RecordFile& f_;
  std::vector<std::uint8_t> buf_;
  std::int64_t bufStart_ = 0;  // file offset of buf_[0]
  std::size_t bufLen_ = 0;
  std::int64_t pos_;
  std::int64_t limit_;
};

// Writes a new file front to back through a buffer.
class Writer {
 public:
  explicit Writer(RecordFile& f) : f_(f) { buf_.reserve(kCapacity); }
  void Write(const void* data, std::size_t n);
  // Bytes written so far, buffered ones included.
  std::int64_t size() const { return flushed_ + static_cast<std::int64_t>(buf_.size()); }
  void Flush();

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  RecordFile& f_;
  std::vector<std::uint8_t> buf_;
  std::int64_t flushed_ = 0;
};

// The name a rebuilt file is made under before it takes the place of `name`.
std::string WorkName(const std::string& name);
// Creates (or empties) the work file of `name`, one-byte records.
IoResult CreateWork(RecordFile& f, const std::string& name);
// Closes and removes a work file; its absence is fine.
void DropWork(RecordFile& f);

// One file of a rebuild: the new file `work` takes the place of `name`; the old file
// keeps the name `backup` (none when empty).
struct Replacement {
  std::string name, work, backup;
};
// Puts every work file in place, the old files under their backup names (a hard link,
// or a rename where the file system keeps no links). On a failure the files done are
// put back, the work files removed, and RunError raised.
void SwitchFiles(const std::vector<Replacement>& files);

}  // namespace basefiles
}  // namespace tvx
