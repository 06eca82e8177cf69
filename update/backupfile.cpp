#include "update/backupfile.h"

#include <cerrno>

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

}  // namespace

std::uint8_t CopyToNewName(int srcFd, const std::string& to) {
  // A taken name is seen before the whole file is copied; the copy itself never
  // replaces a name made meanwhile either, and leaves no half file on failure.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return kIoFileExists;
  if (::fstat(srcFd, &st) != 0) return IoResultFromErrno(errno, to);
  return CopyIntoPlace(srcFd, st.st_size, to, /*replace=*/false, /*keepTime=*/true);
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
