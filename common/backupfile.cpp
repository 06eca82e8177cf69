#include "common/backupfile.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/strings.h"

namespace tvx {
namespace {

LinkCall g_link = nullptr;

int LinkName(const char* from, const char* to) { return g_link ? g_link(from, to) : ::link(from, to); }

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
    const std::uint8_t rc = MakeBackupName(file, fd, name);
    if (rc == kIoOk) {
      taken = name;
      return kIoOk;
    }
    if (rc != kIoFileExists) return rc;
  }
  return kIoFileExists;
}

void SetBackupLinkCall(LinkCall call) { g_link = call; }

IoResult RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return kIoOk;
  return IoResultFromErrno(errno, to);
}

IoResult RemoveName(const std::string& name) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return kIoOk;
  return IoResultFromErrno(errno, name);
}

}  // namespace tvx
