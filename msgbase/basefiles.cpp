#include "msgbase/basefiles.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <sys/statfs.h>

#include "common/base/runerror.h"
#include "common/containers.h"
#include "common/filehelpers.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"

namespace tvx {

namespace {

BaseUpdateSettings DefaultSettings() { return BaseUpdateSettings{WaitSeconds, 31, 0}; }

BaseUpdateSettings g_settings = DefaultSettings();

}  // namespace

BaseUpdateSettings& BaseUpdateState() { return g_settings; }

void ResetBaseUpdateState() { g_settings = DefaultSettings(); }

namespace basefiles {

std::int64_t FileSize(const RecordFile& f) {
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  return size;
}

void ReadAt(RecordFile& f, std::int64_t pos, void* buf, std::size_t n, std::size_t& got) {
  got = 0;
  std::uint32_t done = 0;
  CheckIo(f.ReadAt(pos, buf, static_cast<std::uint32_t>(n), done), f.Name());
  got = done;
}

void WriteAt(RecordFile& f, std::int64_t pos, const void* buf, std::size_t n) {
  if (g_settings.failWriteAt > 0 && --g_settings.failWriteAt == 0) RunTimeError(kErrDiskWrite, f.Name());
  std::uint32_t done = 0;
  CheckIo(f.WriteAt(pos, buf, static_cast<std::uint32_t>(n), done), f.Name());
  if (done != n) RunTimeError(kErrDiskWrite, f.Name());
}

void CutTo(RecordFile& f, std::int64_t size) {
  CheckIo(f.Seek(size), f.Name());
  CheckIo(f.Truncate(), f.Name());
}

void SyncFile(RecordFile& f) { CheckIo(f.Sync(), f.Name()); }

UpdateLock::UpdateLock(const RecordFile& main) : fd_(main.Handle()) {
  const BaseUpdateSettings& st = g_settings;
  for (int attempt = 0; attempt < std::max(st.lockTries, 1); ++attempt) {
    if (attempt > 0 && st.wait) st.wait(1);
    IoResult code = LockRecordRange(fd_, 0, 1);
    if (code == kIoOk) {
      held_ = true;
      return;
    }
    if (code != kIoShareViolation) return;
  }
}

UpdateLock::~UpdateLock() { Release(); }

void UpdateLock::Release() {
  if (held_) IgnoreResult(UnlockRecordRange(fd_, 0, 1));
  held_ = false;
}

std::string ResolveBaseName(const std::string& prefix, std::string_view suffix, bool anyCase) {
  std::string name = prefix + UpStr(suffix);
  if (IsRegularFile(name)) return name;
  name = prefix + LowStr(suffix);
  if (IsRegularFile(name)) return name;
  name = prefix + std::string(suffix);
  return anyCase ? ResolvedFileName(name) : name;
}

bool OpenBaseFiles(std::initializer_list<std::pair<RecordFile*, std::string>> files, bool readOnly) {
  const std::uint8_t mode = readOnly ? kModeReadShared : (kOpenReadWrite | kShareDenyWrite);
  for (const auto& [f, name] : files) {
    f->Assign(name);
    const IoResult r = f->Open(1, mode);
    if (r == kIoOk) continue;
    // A missing file is a base not made yet; any other refusal (no permission, held
    // by another program) is a base that cannot be used, reported at the open's edge.
    if (r != kIoFileNotFound && r != kIoPathNotFound) RunTimeError(r, name);
    return false;
  }
  return true;
}

void ReopenForUpdate(RecordFile& f) {
  const std::string name = f.Name();
  IgnoreResult(f.Close());
  f.Assign(name);
  CheckIo(f.Open(1, kOpenReadWrite | kShareDenyWrite), name);
}

bool StillCurrent(std::initializer_list<const RecordFile*> files) {
  for (const RecordFile* f : files)
    if (f->IsOpen() && !HandleIsNamedFile(f->Handle(), f->Name())) return false;
  return true;
}

bool StillCurrent(std::initializer_list<const RecordFile*> files, std::int64_t* sizes) {
  std::size_t i = 0;
  for (const RecordFile* f : files) {
    sizes[i] = 0;
    if (f->IsOpen() && !HandleIsNamedFile(f->Handle(), f->Name(), sizes[i])) return false;
    ++i;
  }
  return true;
}

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// The time from a directory's last change to the newest write of its files after
// which a stamp of it is trusted: more than the file system's clock tick. The local
// file systems below take their times from the kernel's coarse clock (a tick of at
// most 10 ms); any other (FAT keeps two seconds, a share keeps its server's) gets
// more than two seconds.
std::int64_t SettleNs(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) == 0) {
    switch (static_cast<std::uint32_t>(fs.f_type)) {
      case 0xEF53u:      // ext2/3/4
      case 0x58465342u:  // xfs
      case 0x9123683Eu:  // btrfs
      case 0x01021994u:  // tmpfs
        return kNsPerSecond / 10;
      default: break;
    }
  }
  return 3 * kNsPerSecond;
}

std::int64_t Ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + static_cast<std::int64_t>(t.tv_nsec);
}

bool SameStamp(const NamesStamp& a, const struct stat& d) {
  return a.device == static_cast<std::int64_t>(d.st_dev) && a.inode == static_cast<std::int64_t>(d.st_ino) &&
         a.modified == Ns(d.st_mtim) && a.changed == Ns(d.st_ctim);
}

}  // namespace

bool StillCurrent(NamesStamp& stamp, const std::string& dir, std::initializer_list<const RecordFile*> files,
                  std::int64_t* sizes) {
  const std::string where = dir.empty() ? "." : dir;
  // The directory first: a change after this look shows in the next one.
  struct stat d {};
  const bool seen = ::stat(where.c_str(), &d) == 0 && S_ISDIR(d.st_mode);
  if (seen && stamp.valid && SameStamp(stamp, d)) {
    std::size_t i = 0;
    for (const RecordFile* f : files) {
      sizes[i] = 0;
      // The size only: a look at the times would give every later write a time stamp
      // (and an inode update) of its own.
      if (f->IsOpen() && HandleSize(f->Handle(), sizes[i]) != kIoOk) {
        stamp.valid = false;
        return false;
      }
      ++i;
    }
    return true;
  }
  stamp.valid = false;
  if (!StillCurrent(files, sizes)) return false;
  // The newest write to the files on the file system's own clock: the main file's,
  // which every update writes.
  struct stat main {};
  const RecordFile* first = *files.begin();
  if (!seen || !first->IsOpen() || ::fstat(first->Handle(), &main) != 0) return true;
  if (stamp.settleNs == 0) stamp.settleNs = SettleNs(where);
  const std::int64_t newest = Ns(main.st_mtim);
  if (Ns(d.st_mtim) + stamp.settleNs <= newest && Ns(d.st_ctim) + stamp.settleNs <= newest) {
    stamp.valid = true;
    stamp.device = static_cast<std::int64_t>(d.st_dev);
    stamp.inode = static_cast<std::int64_t>(d.st_ino);
    stamp.modified = Ns(d.st_mtim);
    stamp.changed = Ns(d.st_ctim);
  }
  return true;
}

bool StillCurrent(NamesStamp& stamp, std::initializer_list<const RecordFile*> files, std::int64_t* sizes) {
  if (!stamp.dirKnown) {
    std::string name, ext;
    SplitPath((*files.begin())->Name(), stamp.dir, name, ext);
    stamp.dirKnown = true;
  }
  return StillCurrent(stamp, stamp.dir, files, sizes);
}

Reader::Reader(RecordFile& f, std::int64_t start, std::int64_t limit)
    : f_(f), buf_(1 << 16), pos_(start), limit_(limit) {}

std::size_t Reader::Read(void* out, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t total = 0;
  while (total < n && pos_ < limit_) {
    if (pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
      bufStart_ = pos_;
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(buf_.size()), limit_ - pos_));
      ReadAt(f_, pos_, buf_.data(), want, bufLen_);
      if (bufLen_ == 0) break;
    }
    std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
    std::size_t take = std::min({n - total, bufLen_ - at,
                                 static_cast<std::size_t>(limit_ - pos_)});
    std::memcpy(dst + total, buf_.data() + at, take);
    total += take;
    pos_ += static_cast<std::int64_t>(take);
  }
  return total;
}

void Reader::Skip(std::int64_t n) {
  if (n > 0) pos_ = std::min(limit_, pos_ + n);
}

void Reader::Seek(std::int64_t pos) { pos_ = std::clamp<std::int64_t>(pos, 0, limit_); }

void Writer::Write(const void* data, std::size_t n) {
  const auto* src = static_cast<const std::uint8_t*>(data);
  if (buf_.size() + n > kCapacity) Flush();
  if (n >= kCapacity) {
    WriteAt(f_, flushed_, src, n);
    flushed_ += static_cast<std::int64_t>(n);
    return;
  }
  buf_.insert(buf_.end(), src, src + n);
}

void Writer::Flush() {
  if (buf_.empty()) return;
  WriteAt(f_, flushed_, buf_.data(), buf_.size());
  flushed_ += static_cast<std::int64_t>(buf_.size());
  buf_.clear();
}

std::string WorkName(const std::string& name) { return name + ".tmp"; }

IoResult CreateWork(RecordFile& f, const std::string& name) {
  f.Assign(WorkName(name));
  return f.Create(1);
}

void DropWork(RecordFile& f) {
  if (f.IsOpen()) IgnoreResult(f.Close());
  if (!f.Name().empty()) IgnoreResult(EraseFile(f.Name()));
}

void SwitchFiles(const std::vector<Replacement>& files) {
  std::size_t switched = 0;
  try {
    for (const Replacement& r : files) {
      if (!r.backup.empty()) {
        IgnoreResult(EraseFile(r.backup));
        int err = 0;
        if (LinkFileAs(r.name, r.backup, err) != kIoOk) {
          if (!LinksUnsupported(err)) RunTimeError(kErrAccessDenied, r.backup);
          CheckIo(RenameReplacing(r.name, r.backup), r.name);
        }
      }
      CheckIo(RenameReplacing(r.work, r.name), r.name);
      ++switched;
    }
  } catch (const RunError&) {
    // Back to the old files from their backups (the one being switched too, when its
    // old file went to the backup name and the new one did not follow).
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!files[i].backup.empty() && (i < switched || (i == switched && !IsRegularFile(files[i].name))))
        IgnoreResult(RenameReplacing(files[i].backup, files[i].name));
    for (const Replacement& r : files) IgnoreResult(EraseFile(r.work));
    throw;
  }
  IgnoreResult(SyncDirectoryOf(files.empty() ? std::string() : files.front().name));
}

}  // namespace basefiles
}  // namespace tvx
