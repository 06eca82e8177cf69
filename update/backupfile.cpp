#include "update/backupfile.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.h"

namespace tvx {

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

std::uint8_t CopyPermissions(int fromFd, int toFd) {
  struct stat st;
  if (::fstat(fromFd, &st) != 0) return IoResultFromErrno(errno);
  if (::fchmod(toFd, st.st_mode & 07777) != 0) return IoResultFromErrno(errno);
  return kIoOk;
}

}  // namespace tvx
