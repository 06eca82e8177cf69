#include "common/fileio.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/dosattr.h"
#include "common/strings.h"

namespace tvx {

namespace {

std::uint8_t g_fileMode = kModeReadWriteShared;
[[maybe_unused]] const bool kFileModeRegistered =
    RegisterStateReset([] { g_fileMode = kModeReadWriteShared; });

// The directory part of a path, up to and without its last "/"; "." when none.
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Share modes between opens, after the DOS sharing table: an open succeeds only when
// every existing open's share mode allows its access and its own share mode allows
// every existing open's access; compatibility mode counts as deny-all. Each open
// marks what it does with open-file-description locks, shared (read) locks on one
// byte each far past any data: one for reading, one for writing, one for denying
// reads, one for denying writes. A new open takes its marks first and then looks for
// the marks of others that conflict with it, letting go of its own on a conflict:
// of two opens racing for the same file, the later to look always sees the other,
// so two conflicting opens never both succeed. So that one of them does succeed,
// opens take turns at this under a short exclusive flock on the file's directory
// (a lock on the file itself would need write access, or a second handle whose
// close would drop this process's record locks). The marks go with the open's last
// handle. Every open also holds a shared flock, so that a program that tests a file
// with an exclusive flock sees it in use (and one that holds such a flock keeps it).
constexpr off_t kShareMarks = off_t{1} << 62;
constexpr off_t kMarkRead = kShareMarks, kMarkWrite = kShareMarks + 1, kMarkDenyRead = kShareMarks + 2,
                kMarkDenyWrite = kShareMarks + 3;

// Tries again of an open that found a conflicting mark, and the pause between them.
constexpr int kShareRetries = 4;
void RacePause() {
  static thread_local std::minstd_rand pauses(static_cast<std::uint_fast32_t>(::getpid()));
  const auto micros = static_cast<std::chrono::microseconds::rep>(100 + pauses() % 1000);
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// True when a file system keeps no locks (some network mounts): used without them.
bool NoLocks(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL; }

// 0 when no other open holds a mark at `at`, 162 when one does, or the error.
IoResult MarkFree(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return NoLocks(errno) ? kIoOk : IoResultFromErrno(errno);
  return fl.l_type == F_UNLCK ? kIoOk : kIoShareViolation;
}

// Takes (F_RDLCK) or lets go of (F_UNLCK) the mark at `at`.
IoResult SetMark(int fd, off_t at, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return kIoShareViolation;
    return NoLocks(errno) ? kIoOk : IoResultFromErrno(errno);
  }
  return kIoOk;
}

// Holds an exclusive flock on the directory of a file for its scope, waiting up to
// two seconds for it; without it (a directory that cannot be read or locked) the
// marks still keep conflicting opens apart.
class ShareGate {
 public:
  explicit ShareGate(const std::string& name) {
    dir_ = ::open(ParentOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return;
    for (int tries = 0; tries < 2000; ++tries) {
      if (::flock(dir_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(1000);
    }
    ::close(dir_);
    dir_ = -1;
  }
  ~ShareGate() {
    if (dir_ >= 0) ::close(dir_);  // the flock goes with it
  }
  ShareGate(const ShareGate&) = delete;
  ShareGate& operator=(const ShareGate&) = delete;

 private:
  int dir_ = -1;
};

}  // namespace

IoResult TakeShareMode(int fd, std::uint8_t mode, const std::string& name) {
  std::uint8_t access = mode & 0x07, share = mode & 0x70;
  bool reads = access != kOpenWrite, writes = access != kOpenRead;
  bool denyRead = share == kShareCompat || share == kShareDenyAll || share == kShareDenyRead;
  bool denyWrite = share == kShareCompat || share == kShareDenyAll || share == kShareDenyWrite;
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return kIoShareViolation;
    if (!NoLocks(errno)) return IoResultFromErrno(errno);
    break;
  }
  ShareGate gate(name);
  struct Mark { bool when; off_t at; };
  const Mark own[] = {{reads, kMarkRead}, {writes, kMarkWrite}, {denyRead, kMarkDenyRead}, {denyWrite, kMarkDenyWrite}};
  const Mark against[] = {{reads, kMarkDenyRead}, {writes, kMarkDenyWrite}, {denyRead, kMarkRead}, {denyWrite, kMarkWrite}};
  // A handle that cannot read (a file this process may only write) cannot hold the
  // shared marks: it is checked against the others but leaves no mark.
  int fl = ::fcntl(fd, F_GETFL);
  bool marks = fl < 0 || (fl & O_ACCMODE) != O_WRONLY;
  // Two opens that race can each see the other's marks and both let go: each then
  // tries again after a short pause of its own random length, so that one gets the
  // file. An open that meets a mark held for good gives up after the last try.
  IoResult code = kIoOk;
  for (int attempt = 0;; ++attempt) {
    code = kIoOk;
    for (const Mark& m : own)
      if (marks && m.when && code == kIoOk) code = SetMark(fd, m.at, F_RDLCK);
    for (const Mark& m : against)
      if (m.when && code == kIoOk) code = MarkFree(fd, m.at);
    if (code == kIoOk) return code;
    for (const Mark& m : own)
      if (marks && m.when) IgnoreResult(SetMark(fd, m.at, F_UNLCK));
    if (code != kIoShareViolation || attempt == kShareRetries) break;
    RacePause();
  }
  ::flock(fd, LOCK_UN);
  return code;
}

namespace {

int CloseHandle(int fd) {
  // A close interrupted by a signal has released the descriptor on Linux and
  // FreeBSD; retrying could close a descriptor opened meanwhile.
  return ::close(fd);
}

// Opens `name` with `flags`, then takes the share mode of `mode`; -1 and the code on
// failure. A write-only open is made read/write where the file allows it, so that
// its handle can hold the share marks.
int OpenLocked(const std::string& name, int flags, std::uint8_t mode, std::uint8_t& code, mode_t perms = 0666) {
  int fd = -1;
  bool writeOnly = (flags & O_ACCMODE) == O_WRONLY;
  if (writeOnly) {
    do {
      fd = ::open(name.c_str(), (flags & ~O_ACCMODE) | O_RDWR | O_CLOEXEC, perms);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0 && (!writeOnly || errno == EACCES)) {
    do {
      fd = ::open(name.c_str(), flags | O_CLOEXEC, perms);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    code = IoResultFromErrno(errno, name);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    CloseHandle(fd);
    code = kIoAccessDenied;
    return -1;
  }
  code = TakeShareMode(fd, mode, name);
  if (code != kIoOk) {
    CloseHandle(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Writes all of [p, p + n) at the handle; the count written comes back in `done`.
int WriteAllBytes(int fd, const void* data, std::size_t n, std::size_t& done) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking handle (a terminal, a pipe) that is full: wait until it takes more.
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    if (w == 0) return ENOSPC;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

// Reads up to n bytes, retrying short reads until the end of the file.
int ReadAllBytes(int fd, void* data, std::size_t n, std::size_t& done) {
  auto* p = static_cast<std::uint8_t*>(data);
  done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

int WriteAllBytesAt(int fd, const void* data, std::size_t n, std::int64_t offset, std::size_t& done) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int ReadAllBytesAt(int fd, void* data, std::size_t n, std::int64_t offset, std::size_t& done) {
  auto* p = static_cast<std::uint8_t*>(data);
  done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

IoResult IoResultFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0: return kIoOk;
    case ENOENT:
      if (!path.empty() && !IsDirectory(ParentOf(path))) return kIoPathNotFound;
      return kIoFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kIoPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
    case ETXTBSY: return kIoAccessDenied;
    case EMFILE:
    case ENFILE: return kIoTooManyFiles;
    case EBADF: return kIoInvalidHandle;
    case ENOMEM: return kIoNotEnoughMemory;
    case EXDEV: return kIoNotSameDevice;
    case EEXIST: return kIoFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kIoDiskWrite;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK:
    case EBUSY: return kIoShareViolation;
    case EINVAL:
    case ESPIPE: return kIoInvalidFunction;
    default: return kIoGeneralFailure;
  }
}

std::uint8_t FileMode() { return g_fileMode; }
void SetFileMode(std::uint8_t mode) { g_fileMode = mode; }

void CheckIo(IoResult code, const std::string& what) {
  if (code != kIoOk) RunTimeError(code, what);
}

// ---- record files ----

RecordFile::~RecordFile() {
  if (fd_ >= 0 && owns_) CloseHandle(fd_);
}

RecordFile::RecordFile(RecordFile&& o) noexcept
    : name_(std::move(o.name_)), fd_(o.fd_), recSize_(o.recSize_), owns_(o.owns_), writeOnly_(o.writeOnly_) {
  o.fd_ = -1;
}

RecordFile& RecordFile::operator=(RecordFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0 && owns_) CloseHandle(fd_);
    name_ = std::move(o.name_);
    fd_ = o.fd_;
    recSize_ = o.recSize_;
    owns_ = o.owns_;
    writeOnly_ = o.writeOnly_;
    o.fd_ = -1;
  }
  return *this;
}

RecordFile RecordFile::View(int handle, const std::string& name, std::uint16_t recSize) {
  RecordFile f(name);
  f.fd_ = handle;
  f.recSize_ = recSize;
  f.owns_ = false;
  return f;
}

RecordFile RecordFile::Adopt(int handle, const std::string& name, std::uint16_t recSize) {
  RecordFile f(name);
  f.fd_ = handle;
  f.recSize_ = recSize;
  return f;
}

IoResult RecordFile::Open(std::uint16_t recSize, std::uint8_t mode) {
  if (fd_ >= 0) return kIoAccessDenied;
  if (recSize == 0) return kIoInvalidFunction;
  int flags;
  switch (mode & 0x07) {
    case kOpenRead: flags = O_RDONLY; break;
    case kOpenWrite: flags = O_WRONLY; break;
    case kOpenReadWrite: flags = O_RDWR; break;
    default: return kIoInvalidFunction;
  }
  std::uint8_t code;
  fd_ = OpenLocked(name_, flags, mode, code);
  if (fd_ < 0) return code;
  recSize_ = recSize;
  owns_ = true;
  writeOnly_ = (mode & 0x07) == kOpenWrite;
  return kIoOk;
}

IoResult RecordFile::Create(std::uint16_t recSize, unsigned perms) {
  if (fd_ >= 0) return kIoAccessDenied;
  if (recSize == 0) return kIoInvalidFunction;
  // Lock before emptying: a file another program holds keeps its contents.
  std::uint8_t code;
  int fd = OpenLocked(name_, O_RDWR | O_CREAT, kOpenReadWrite | kShareDenyAll, code, static_cast<mode_t>(perms));
  if (fd < 0) return code;
  if (::ftruncate(fd, 0) != 0) {
    code = IoResultFromErrno(errno, name_);
    CloseHandle(fd);
    return code;
  }
  fd_ = fd;
  recSize_ = recSize;
  owns_ = true;
  writeOnly_ = false;
  return kIoOk;
}

IoResult RecordFile::CreateNew(std::uint16_t recSize, unsigned perms) {
  if (fd_ >= 0) return kIoAccessDenied;
  if (recSize == 0) return kIoInvalidFunction;
  std::uint8_t code;
  fd_ = OpenLocked(name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kOpenReadWrite | kShareDenyAll, code,
                   static_cast<mode_t>(perms));
  if (fd_ < 0) return code;
  recSize_ = recSize;
  owns_ = true;
  writeOnly_ = false;
  return kIoOk;
}

IoResult RecordFile::Close() {
  if (fd_ < 0) return kIoFileNotOpen;
  int fd = fd_;
  fd_ = -1;
  if (!owns_) return kIoOk;
  return CloseHandle(fd) == 0 ? kIoOk : IoResultFromErrno(errno, name_);
}

IoResult RecordFile::Seek(std::int64_t record) {
  if (fd_ < 0) return kIoFileNotOpen;
  if (record < 0) return kIoInvalidFunction;
  if (::lseek(fd_, static_cast<off_t>(record) * recSize_, SEEK_SET) < 0) return IoResultFromErrno(errno);
  return kIoOk;
}

IoResult RecordFile::Pos(std::int64_t& record) const {
  record = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return IoResultFromErrno(errno);
  record = static_cast<std::int64_t>(p) / recSize_;
  return kIoOk;
}

namespace {

// A file's device, inode and size, its times not asked for. A look at a file's
// times makes the file system (Linux's multigrain time stamps) give the next write
// a fine-grained time of its own, and so an inode update at every write, where a
// file whose times nobody read is stamped once a clock tick: the size and identity
// looks that come before writes leave the times out. `path` "" with AT_EMPTY_PATH:
// the open handle `dirfd` itself.
struct FileIdentity {
  std::uint64_t major = 0, minor = 0, inode = 0;
  std::int64_t size = 0;
};

bool LookWithoutTimes(int dirfd, const char* path, int flags, FileIdentity& id) {
#ifdef STATX_SIZE
  struct statx sx {};
  constexpr unsigned kWanted = STATX_INO | STATX_SIZE;
  if (::statx(dirfd, path, flags, kWanted, &sx) == 0 && (sx.stx_mask & kWanted) == kWanted) {
    id = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, static_cast<std::int64_t>(sx.stx_size)};
    return true;
  }
#endif
  struct stat st {};
  if (((flags & AT_EMPTY_PATH) != 0 ? ::fstat(dirfd, &st) : ::stat(path, &st)) != 0) return false;
  id = {major(st.st_dev), minor(st.st_dev), static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size)};
  return true;
}

}  // namespace

IoResult HandleSize(int fd, std::int64_t& bytes) {
  bytes = 0;
  FileIdentity id;
  if (!LookWithoutTimes(fd, "", AT_EMPTY_PATH, id)) return IoResultFromErrno(errno);
  bytes = id.size;
  return kIoOk;
}

IoResult RecordFile::Size(std::int64_t& records) const {
  records = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  std::int64_t bytes = 0;
  const IoResult r = HandleSize(fd_, bytes);
  if (r == kIoOk) records = bytes / recSize_;
  return r;
}

IoResult RecordFile::Read(void* buf, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  if (writeOnly_) return kIoDiskRead;
  std::size_t want = static_cast<std::size_t>(count) * recSize_;
  std::size_t got = 0;
  int err = ReadAllBytes(fd_, static_cast<std::uint8_t*>(buf), want, got);
  done = static_cast<std::uint32_t>(got / recSize_);
  // A partial record at the end is not counted: step back to its start so the
  // position stays on a record boundary.
  if (std::size_t partial = got % recSize_) ::lseek(fd_, -static_cast<off_t>(partial), SEEK_CUR);
  if (err != 0) return err == EISDIR ? kIoAccessDenied : kIoDiskRead;
  return kIoOk;
}

IoResult RecordFile::ReadAt(std::int64_t record, void* buf, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  if (record < 0) return kIoInvalidFunction;
  if (writeOnly_) return kIoDiskRead;
  const std::size_t want = static_cast<std::size_t>(count) * recSize_;
  std::size_t got = 0;
  const int err = ReadAllBytesAt(fd_, buf, want, record * static_cast<std::int64_t>(recSize_), got);
  if (err != 0) return err == EISDIR ? kIoAccessDenied : kIoDiskRead;
  done = static_cast<std::uint32_t>(got / recSize_);
  return kIoOk;
}

IoResult RecordFile::WriteAt(std::int64_t record, const void* buf, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  if (record < 0) return kIoInvalidFunction;
  const std::size_t want = static_cast<std::size_t>(count) * recSize_;
  std::size_t put = 0;
  const int err = WriteAllBytesAt(fd_, buf, want, record * static_cast<std::int64_t>(recSize_), put);
  done = static_cast<std::uint32_t>(put / recSize_);
  if (err != 0) return err == EBADF ? kIoNotOpenForOutput : kIoDiskWrite;
  return kIoOk;
}

IoResult RecordFile::Write(const void* buf, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (fd_ < 0) return kIoFileNotOpen;
  std::size_t want = static_cast<std::size_t>(count) * recSize_;
  std::size_t put = 0;
  int err = WriteAllBytes(fd_, static_cast<const std::uint8_t*>(buf), want, put);
  done = static_cast<std::uint32_t>(put / recSize_);
  if (err == EBADF) return kIoNotOpenForOutput;
  if (err != 0) return kIoDiskWrite;
  return kIoOk;
}

IoResult RecordFile::Truncate() {
  if (fd_ < 0) return kIoFileNotOpen;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return IoResultFromErrno(errno);
  if (::ftruncate(fd_, p) != 0) return IoResultFromErrno(errno);
  return kIoOk;
}

IoResult RecordFile::Sync() {
  if (fd_ < 0) return kIoFileNotOpen;
  return ::fsync(fd_) == 0 ? kIoOk : IoResultFromErrno(errno);
}

// ---- whole-file steps ----

IoResult SyncDirectoryOf(const std::string& path) {
  int d = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return IoResultFromErrno(errno, path);
  int err = 0;
  // Some file systems cannot sync a directory (EINVAL); their renames are as safe as they get.
  if (::fsync(d) != 0 && errno != EINVAL) err = errno;
  CloseHandle(d);
  return err ? IoResultFromErrno(err, path) : kIoOk;
}

bool LinksUnsupported(int err) {
  return err == EPERM || err == EMLINK || err == ENOSYS || err == EOPNOTSUPP
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
         || err == ENOTSUP
#endif
      ;
}

IoResult AppendToFile(const std::string& name, std::string_view bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return IoResultFromErrno(errno, name);
  std::size_t put = 0;
  const int err = WriteAllBytes(fd, bytes.data(), bytes.size(), put);
  const int closed = CloseHandle(fd) == 0 ? 0 : errno;
  if (err != 0) return err == ENOSPC ? kIoDiskWrite : IoResultFromErrno(err, name);
  return closed == 0 ? kIoOk : IoResultFromErrno(closed, name);
}

int CreateUnnamedFile(const std::string& dir, unsigned perms) {
  // The file is named later through its handle's entry in /proc.
  static const bool procFds = IsDirectory("/proc/self/fd");
  if (!procFds) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const std::string where = dir.empty() ? std::string(".") : dir;
  int fd;
  do {
    fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(perms));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

IoResult LinkUnnamedFile(int fd, const std::string& newName) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, newName.c_str(), AT_SYMLINK_FOLLOW) == 0) return kIoOk;
  return errno == EEXIST ? kIoFileExists : IoResultFromErrno(errno, newName);
}

IoResult RenameNoReplace(const std::string& oldName, const std::string& newName) {
  return RenameNoReplace(oldName, newName, true);
}

IoResult RenameNoReplace(const std::string& oldName, const std::string& newName, bool syncDirectory) {
  // A hard link fails when the new name exists, so nothing is ever replaced.
  if (::link(oldName.c_str(), newName.c_str()) == 0) {
    if (::unlink(oldName.c_str()) != 0) {
      int err = errno;
      ::unlink(newName.c_str());
      return IoResultFromErrno(err, oldName);
    }
    if (syncDirectory) IgnoreResult(SyncDirectoryOf(newName));
    return kIoOk;
  }
  int err = errno;
  if (err == EEXIST) return kIoFileExists;
  if (!LinksUnsupported(err)) return IoResultFromErrno(err, err == ENOENT ? oldName : newName);
  // A file system without hard links: test, then rename.
  struct stat st {};
  if (::lstat(newName.c_str(), &st) == 0) return kIoFileExists;
  if (::rename(oldName.c_str(), newName.c_str()) != 0) return IoResultFromErrno(errno, oldName);
  if (syncDirectory) IgnoreResult(SyncDirectoryOf(newName));
  return kIoOk;
}

bool IsPlainFile(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HandleIsNamedFile(int fd, const std::string& name) {
  std::int64_t size = 0;
  return HandleIsNamedFile(fd, name, size);
}

bool HandleIsNamedFile(int fd, const std::string& name, std::int64_t& size) {
  FileIdentity open, named;
  size = 0;
  if (!LookWithoutTimes(fd, "", AT_EMPTY_PATH, open)) return false;
  size = open.size;
  return LookWithoutTimes(AT_FDCWD, name.c_str(), 0, named) && open.major == named.major &&
         open.minor == named.minor && open.inode == named.inode;
}

IoResult RenameReplacing(const std::string& oldName, const std::string& newName) {
  if (::rename(oldName.c_str(), newName.c_str()) != 0) return IoResultFromErrno(errno, oldName);
  return kIoOk;
}

IoResult CreateFlagFile(const std::string& name, unsigned perms) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(perms));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoResultFromErrno(errno, name);
  return CloseHandle(fd) == 0 ? kIoOk : IoResultFromErrno(errno, name);
}

IoResult HandleModTime(int fd, std::int64_t& seconds, std::int32_t& nanos) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoResultFromErrno(errno);
  seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  nanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return kIoOk;
}

IoResult SetHandleModTime(int fd, std::int64_t seconds, std::int32_t nanos) {
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanos;
  if (::futimens(fd, times) != 0) return IoResultFromErrno(errno);
  return kIoOk;
}

IoResult LinkFileAs(const std::string& name, const std::string& linkName, int& err) {
  err = 0;
  if (::link(name.c_str(), linkName.c_str()) == 0) return kIoOk;
  err = errno;
  return IoResultFromErrno(err, linkName);
}

namespace {

IoResult SetRecordLock(int fd, short type, std::int64_t start, std::int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  while (::fcntl(fd, F_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EACCES || errno == EAGAIN) return kIoShareViolation;
    // A file system without record locks (some network mounts) is used without them.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP) return kIoOk;
    return IoResultFromErrno(errno);
  }
  return kIoOk;
}

}  // namespace

IoResult LockRecordRange(int fd, std::int64_t start, std::int64_t length) {
  return SetRecordLock(fd, F_WRLCK, start, length);
}

IoResult UnlockRecordRange(int fd, std::int64_t start, std::int64_t length) {
  return SetRecordLock(fd, F_UNLCK, start, length);
}

unsigned NewFilePerms(unsigned perms) {
  // The umask can only be read by setting it; it is put back at once (one thread).
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return perms & ~static_cast<unsigned>(mask) & 07777u;
}

IoResult CopyOwnerAndMode(int fromFd, int toFd) {
  struct stat st {};
  if (::fstat(fromFd, &st) != 0) return IoResultFromErrno(errno);
  // The copy belongs to the owner of the original where we may give it (root
  // rewriting a sysop's file), so the programs that own it can still write it.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(toFd, st.st_uid, st.st_gid) != 0) {
      // Not ours to give: the copy stays ours, as any new file would.
    }
  }
  if (::fchmod(toFd, st.st_mode & 07777) != 0) return IoResultFromErrno(errno);
  return kIoOk;
}

IoResult CopyIntoPlace(int source, std::int64_t length, const std::string& name, bool replace,
                       bool keepTime, const std::string& tempName) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return IoResultFromErrno(errno);
  // A replaced name that is a symbolic link keeps the link: the file it points to is replaced.
  std::string target = name;
  if (replace) {
    if (char* real = ::realpath(name.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  std::string temp = tempName.empty() ? ParentOf(target) + "/.tvx-XXXXXX" : tempName;
  IoResult code = kIoOk;
  int out = -1;
  if (tempName.empty()) {
    out = ::mkostemp(temp.data(), O_CLOEXEC);  // no child may inherit it
  } else {
    // Private until the copy is complete, as mkstemp makes its files.
    do {
      out = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (out < 0 && errno == EINTR);
    if (out >= 0 && (code = TakeShareMode(out, kOpenReadWrite | kShareDenyAll, temp)) != kIoOk) {
      CloseHandle(out);
      ::unlink(temp.c_str());
      return code;
    }
  }
  if (out < 0) return IoResultFromErrno(errno, temp);
  std::vector<std::uint8_t> block(64 * 1024);
  std::int64_t offset = 0;
  while (code == kIoOk && offset < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(block.size())));
    ssize_t got = ::pread(source, block.data(), want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      code = kIoDiskRead;
    } else if (got == 0) {
      code = kIoDiskRead;  // the source is shorter than it was said to be
    } else {
      std::size_t put = 0;
      if (WriteAllBytes(out, block.data(), static_cast<std::size_t>(got), put) != 0) code = kIoDiskWrite;
      offset += got;
    }
  }
  if (code == kIoOk) code = CopyOwnerAndMode(source, out);
  if (code == kIoOk && keepTime) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) code = IoResultFromErrno(errno);
  }
  if (code == kIoOk && ::fsync(out) != 0) code = kIoDiskWrite;
  if (CloseHandle(out) != 0 && code == kIoOk) code = kIoDiskWrite;
  if (code == kIoOk) {
    if (replace) {
      if (::rename(temp.c_str(), target.c_str()) != 0) code = IoResultFromErrno(errno, target);
      else IgnoreResult(SyncDirectoryOf(target));
    } else {
      code = RenameNoReplace(temp, target);
    }
  }
  if (code != kIoOk) ::unlink(temp.c_str());
  return code;
}

IoResult WriteIntoPlace(const std::string& target, const void* data, std::size_t n, unsigned perms) {
  std::string temp = ParentOf(target) + "/.tvx-XXXXXX";
  // Private while it is written (mkstemp makes it so); its own bits come before the rename.
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return IoResultFromErrno(errno, temp);
  IoResult code = kIoOk;
  std::size_t put = 0;
  if (WriteAllBytes(out, data, n, put) != 0) code = kIoDiskWrite;
  // A replaced file keeps its owner and permissions. It is looked at, not opened:
  // closing it would drop this process's record locks on it.
  struct stat st {};
  if (code == kIoOk && ::stat(target.c_str(), &st) == 0) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(out, st.st_uid, st.st_gid) != 0) {
      // Not ours to give: the file stays ours, as any new file would.
    }
    if (::fchmod(out, st.st_mode & 07777) != 0) code = IoResultFromErrno(errno);
  } else if (code == kIoOk && ::fchmod(out, static_cast<mode_t>(NewFilePerms(perms))) != 0) {
    code = IoResultFromErrno(errno);
  }
  if (code == kIoOk && ::fsync(out) != 0) code = kIoDiskWrite;
  if (CloseHandle(out) != 0 && code == kIoOk) code = kIoDiskWrite;
  if (code == kIoOk && ::rename(temp.c_str(), target.c_str()) != 0) code = IoResultFromErrno(errno, target);
  if (code != kIoOk) {
    ::unlink(temp.c_str());
    return code;
  }
  IgnoreResult(SyncDirectoryOf(target));
  return kIoOk;
}

// ---- text files ----

TextFile::~TextFile() {
  if (mode != TextMode::Closed) IgnoreResult(TextClose(*this));
}

void AssignText(TextFile& f, std::string name, std::size_t capacity) {
  f.name = std::move(name);
  f.buffer.assign(capacity ? capacity : 1, 0);
  f.bufEnd = f.bufPos = 0;
}

namespace {

std::uint8_t OpenText(TextFile& f, int flags, std::uint8_t share, TextMode mode, bool empty) {
  if (f.mode != TextMode::Closed) return kIoAccessDenied;
  std::uint8_t code;
  int fd = OpenLocked(f.name, flags, share, code);
  if (fd < 0) return code;
  if ((empty && ::ftruncate(fd, 0) != 0) || (mode == TextMode::Output && ::lseek(fd, 0, SEEK_END) < 0)) {
    code = IoResultFromErrno(errno, f.name);
    CloseHandle(fd);
    return code;
  }
  f.handle = fd;
  f.mode = mode;
  f.bufEnd = f.bufPos = 0;
  f.shareMode = share;
  return kIoOk;
}

}  // namespace

IoResult TextOpenRead(TextFile& f) {
  return OpenText(f, O_RDONLY, static_cast<std::uint8_t>(kOpenRead | (FileMode() & 0x70)), TextMode::Input, false);
}

IoResult TextOpenWrite(TextFile& f) {
  return OpenText(f, O_WRONLY | O_CREAT, kOpenWrite | kShareDenyAll, TextMode::Output, true);
}

IoResult TextOpenAppend(TextFile& f, bool create) {
  // Every write lands at the end even while another program appends to the same
  // file (two programs logging to one log) until the file is positioned explicitly.
  return OpenText(f, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), kOpenWrite | kShareDenyNone, TextMode::Output,
                  false);
}

IoResult TextFlush(TextFile& f) {
  if (f.mode == TextMode::Closed) return kIoFileNotOpen;
  if (f.mode != TextMode::Output) return kIoOk;
  std::size_t put = 0;
  int err = WriteAllBytes(f.handle, f.buffer.data(), f.bufPos, put);
  if (put > 0 && put < f.bufPos) std::memmove(f.buffer.data(), f.buffer.data() + put, f.bufPos - put);
  f.bufPos -= put;
  return err == 0 ? kIoOk : kIoDiskWrite;
}

IoResult TextClose(TextFile& f) {
  if (f.mode == TextMode::Closed) return kIoFileNotOpen;
  IoResult code = TextFlush(f);
  if (CloseHandle(f.handle) != 0 && code == kIoOk) code = IoResultFromErrno(errno, f.name);
  f.handle = -1;
  f.mode = TextMode::Closed;
  f.bufEnd = f.bufPos = 0;
  return code;
}

IoResult TextWrite(TextFile& f, std::string_view s) {
  if (f.mode != TextMode::Output) return f.mode == TextMode::Closed ? kIoFileNotOpen : kIoNotOpenForOutput;
  while (!s.empty()) {
    if (f.bufPos == f.capacity()) {
      if (IoResult code = TextFlush(f)) return code;
    }
    std::size_t n = std::min(s.size(), f.capacity() - f.bufPos);
    std::memcpy(f.buffer.data() + f.bufPos, s.data(), n);
    f.bufPos += n;
    s.remove_prefix(n);
  }
  return kIoOk;
}

IoResult TextWriteLn(TextFile& f, std::string_view s) {
  if (IoResult code = TextWrite(f, s)) return code;
  return TextWrite(f, "\r\n");
}

void TextFillBuffer(TextFile& f) {
  if (f.mode != TextMode::Input) RunTimeError(kIoNotOpenForInput, f.name);
  std::size_t got = 0;
  if (ReadAllBytes(f.handle, f.buffer.data(), f.capacity(), got) != 0) RunTimeError(kIoDiskRead, f.name);
  f.bufEnd = got;
  f.bufPos = 0;
}

bool TextEof(TextFile& f) {
  if (f.mode != TextMode::Input) RunTimeError(kIoNotOpenForInput, f.name);
  if (f.bufPos >= f.bufEnd) TextFillBuffer(f);
  return f.bufPos >= f.bufEnd;
}

// ---- directory search ----

SearchRec::~SearchRec() { CloseSearch(*this); }

SearchRec::SearchRec(SearchRec&& o) noexcept
    : Name(std::move(o.Name)), Attr(o.Attr), Time(o.Time), Size(o.Size), dir(o.dir),
      directory(std::move(o.directory)), mask(std::move(o.mask)), searchAttr(o.searchAttr),
      caseBlind(o.caseBlind) {
  o.dir = nullptr;
}

namespace {

// Glob match of one part ("*" any run, "?" one character), exact case.
bool MatchPart(std::string_view m, std::string_view s) {
  std::size_t mi = 0, si = 0, starM = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (mi < m.size() && (m[mi] == '?' || m[mi] == s[si])) {
      ++mi;
      ++si;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starS = si;
    } else if (starM != std::string_view::npos) {
      mi = starM + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

}  // namespace

bool MatchDosMask(const std::string& mask, const std::string& name) {
  if (mask.empty()) return false;
  if (mask == "*" || mask == "*.*") return true;
  if (MatchPart(mask, name)) return true;
  // "NAME.*" also matches NAME without an extension; "NAME." matches only names
  // without a dot.
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    return MatchPart(std::string_view(mask).substr(0, mask.size() - 2), name);
  if (mask.back() == '.' && name.find('.') == std::string::npos)
    return MatchPart(std::string_view(mask).substr(0, mask.size() - 1), name);
  return false;
}

std::uint32_t DosPackedTime(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm {};
  if (!::localtime_r(&t, &tm)) return 0;
  int year = tm.tm_year + 1900 - 1980;
  if (year < 0) return (1u << 21) | (1u << 16);  // before 1980: 1980-01-01 00:00
  if (year > 127) year = 127;
  std::uint32_t date = (static_cast<std::uint32_t>(year) << 9) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                       static_cast<std::uint32_t>(tm.tm_mday);
  std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                       (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
  return (date << 16) | time;
}

std::int64_t DosPackedToUnix(std::uint32_t packed) {
  const std::uint32_t date = packed >> 16, time = packed & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>(date >> 9) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
  tm.tm_mday = static_cast<int>(date & 31);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 63);
  tm.tm_sec = static_cast<int>(time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

IoResult FindFirst(const std::string& pathMask, std::uint8_t attr, SearchRec& s, bool caseBlind) {
  CloseSearch(s);
  auto slash = pathMask.find_last_of('/');
  s.directory = slash == std::string::npos ? std::string() : pathMask.substr(0, slash + 1);
  s.mask = slash == std::string::npos ? pathMask : pathMask.substr(slash + 1);
  s.caseBlind = caseBlind;
  if (caseBlind) s.mask = UpStr(s.mask);
  s.searchAttr = attr;
  s.dir = ::opendir(s.directory.empty() ? "." : s.directory.c_str());
  if (!s.dir) {
    IoResult code = IoResultFromErrno(errno, s.directory);
    return code == kIoFileNotFound ? kIoPathNotFound : code;
  }
  return FindNext(s);
}

IoResult FindNext(SearchRec& s) {
  if (!s.dir) return kIoNoMoreFiles;
  while (dirent* e = ::readdir(s.dir)) {
    std::string name = e->d_name;
    if (name == kDosAttrStateName || name == kDosAttrLockName) continue;  // the attribute stand-in's own
    if (!MatchDosMask(s.mask, s.caseBlind ? UpStr(name) : name)) continue;
    struct stat st {};
    if (::stat((s.directory + name).c_str(), &st) != 0) continue;  // a dangling link or a vanished entry
    std::uint8_t a;
    if (S_ISDIR(st.st_mode)) {
      if (!(s.searchAttr & kAttrDirectory)) continue;
      a = kAttrDirectory;
    } else if (S_ISREG(st.st_mode)) {
      a = GetFileAttr(s.directory + name);
    } else {
      continue;  // devices, sockets and pipes are not files to process
    }
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    s.Name = name;
    s.Attr = a;
    s.Time = DosPackedTime(st.st_mtime);
    s.Size = st.st_size;
    return kIoOk;
  }
  return kIoNoMoreFiles;
}

void CloseSearch(SearchRec& s) {
  if (s.dir) ::closedir(s.dir);
  s.dir = nullptr;
}

}  // namespace tvx
