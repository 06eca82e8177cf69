#include "common/backupfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/state.h"
#include "common/fileio.h"
#include "common/strings.h"

namespace tvx {
namespace {

LinkCall g_link = nullptr;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_link = nullptr; });

int LinkName(const char* from, const char* to) { return g_link ? g_link(from, to) : ::link(from, to); }

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace

std::string InCaseOf(const std::string& name, const std::string& model) {
  std::string out = name;
  for (std::size_t i = 0; i < out.size() && i < model.size(); ++i) {
    if (IsUpperAscii(model[i])) out[i] = UpCase(out[i]);
    else if (IsLowerAscii(model[i])) out[i] = LoCase(out[i]);
  }
  return out;
}

std::vector<std::string> NumberedBackupNames(const std::string& prefix, const std::string& model,
                                             std::string_view backupName, std::string_view backupStem) {
  std::vector<std::string> names{prefix + InCaseOf(std::string(backupName), model)};
  for (char d = '1'; d <= '9'; ++d) names.push_back(prefix + InCaseOf(std::string(backupStem) + d, model));
  return names;
}

std::string BackupCopyTempName(const std::string& file) { return file + ".bak$"; }

IoResult MakeBackupName(const std::string& file, int fd, const std::string& backup) {
  if (LinkName(file.c_str(), backup.c_str()) == 0) return SyncDirectoryOf(backup);
  const int err = errno;
  if (!LinksUnsupported(err)) return IoResultFromErrno(err, backup);
  // No hard links here: a synced copy. A taken name is seen before the whole file
  // is copied; the copy itself never replaces a name made meanwhile either.
  struct stat st {};
  if (::lstat(backup.c_str(), &st) == 0) return kIoFileExists;
  if (::fstat(fd, &st) != 0) return IoResultFromErrno(errno, file);
  return CopyIntoPlace(fd, st.st_size, backup, /*replace=*/false, /*keepTime=*/true, BackupCopyTempName(file));
}

IoResult BackUpUnderFreeName(const std::string& file, int fd, const std::vector<std::string>& names,
                             std::string& taken) {
  for (const std::string& name : names) {
    const IoResult rc = MakeBackupName(file, fd, name);
    if (rc == kIoOk) {
      taken = name;
      return kIoOk;
    }
    if (rc != kIoFileExists) return rc;
  }
  return kIoFileExists;
}

void SetBackupLinkCall(LinkCall call) { g_link = call; }

IoResult StampOf(int fd, FileStamp& stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoResultFromErrno(errno);
  stamp = StampFrom(st);
  return kIoOk;
}

IoResult StampOfName(const std::string& name, FileStamp& stamp) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return IoResultFromErrno(errno, name);
  stamp = StampFrom(st);
  return kIoOk;
}

IoResult LinkTarget(const std::string& name, std::string& target) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return IoResultFromErrno(errno, name);
  if (!S_ISLNK(st.st_mode)) {
    target = name;
    return kIoOk;
  }
  char* real = ::realpath(name.c_str(), nullptr);
  if (!real) return IoResultFromErrno(errno, name);
  target = real;
  std::free(real);
  return kIoOk;
}

IoResult RemoveLeftOver(const std::string& name) {
  // Opened without following a link and without waiting for a writer (a FIFO);
  // the lock tells a file of a killed run from one a live run still writes.
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return kIoOk;
    if (err == ELOOP) return RemoveName(name);  // a symbolic link: only the link goes
    return IoResultFromErrno(err, name);
  }
  IoResult rc = kIoOk;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) rc = kIoShareViolation;
    break;  // a file system without locks: nothing tells, the file is taken as left over
  }
  if (rc == kIoOk) {
    // The name must still be the file locked: one made meanwhile is another run's.
    FileStamp held, named;
    struct stat st {};
    if (StampOf(fd, held) != kIoOk || ::lstat(name.c_str(), &st) != 0) rc = IoResultFromErrno(errno, name);
    else if (named = StampFrom(st); !held.SameFile(named)) rc = kIoShareViolation;
    else rc = RemoveName(name);
  }
  ::close(fd);
  return rc;
}

IoResult RemoveName(const std::string& name) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return kIoOk;
  return IoResultFromErrno(errno, name);
}

}  // namespace tvx
