#include "update/backupfile.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.h"

namespace tvx {
namespace {

// link() failures that mean "this file system keeps no hard links here".
bool LinksUnsupported(int err) {
  return err == EPERM || err == EMLINK || err == ENOSYS || err == EOPNOTSUPP
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
         || err == ENOTSUP
#endif
      ;
}

// Writes all of buf to fd; false with errno set on failure (a short write is ENOSPC).
bool WriteAllTo(int fd, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::uint8_t CopyToNewName(int srcFd, const std::string& to) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return IoResultFromErrno(errno, to);
  std::vector<std::uint8_t> buf(1 << 20);
  off_t at = 0;
  int err = 0;
  for (;;) {
    ssize_t r = ::pread(srcFd, buf.data(), buf.size(), at);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) break;
    if (!WriteAllTo(fd, buf.data(), static_cast<std::size_t>(r))) {
      err = errno;
      break;
    }
    at += r;
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(to.c_str());
    return IoResultFromErrno(err, to);
  }
  return kIoOk;
}

std::uint8_t MakeBackupName(const std::string& existing, int existingFd, const std::string& backup) {
  if (::link(existing.c_str(), backup.c_str()) == 0) return kIoOk;
  int err = errno;
  if (LinksUnsupported(err)) return CopyToNewName(existingFd, backup);
  return IoResultFromErrno(err, backup);
}

std::uint8_t RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return kIoOk;
  return IoResultFromErrno(errno, to);
}

std::uint8_t RemoveName(const std::string& name) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return kIoOk;
  return IoResultFromErrno(errno, name);
}

std::uint8_t SyncDirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return IoResultFromErrno(errno, dir);
  int err = 0;
  // Some file systems cannot sync a directory (EINVAL); their renames are as safe as they get.
  if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
  ::close(fd);
  return err ? IoResultFromErrno(err, dir) : kIoOk;
}

std::uint8_t CopyPermissions(int fromFd, int toFd) {
  struct stat st;
  if (::fstat(fromFd, &st) != 0) return IoResultFromErrno(errno);
  if (::fchmod(toFd, st.st_mode & 07777) != 0) return IoResultFromErrno(errno);
  return kIoOk;
}

}  // namespace tvx
