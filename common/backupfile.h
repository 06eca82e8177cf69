// Backups that never replace a file, and the few name operations of a safe rewrite.
//
// A file about to be rewritten first gets a further name that keeps its present
// bytes: the first free name of a sequence ("X.BAK", then "X.BA1" .. "X.BA9" in
// the case style of the file), made by a hard link, or where the file system keeps
// no hard links by a synced copy with the file's owner, mode and time. No existing
// name is ever replaced. Only a taken name moves on to the next one of the
// sequence; any other failure (a full disk, a denied directory) ends the backup
// with its result code, leaving no half copy behind. Every operation returns the
// result code of common/fileio.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/runerror.h"

namespace tvx {

// `name` with each letter in the case of the letter at the same place in `model`
// (letters beyond the model, and places where the model has no letter, kept).
std::string InCaseOf(const std::string& name, const std::string& model);

// The backup sequence of a file named `model` (without directory): `backupName`,
// then `backupStem` + "1" .. "9", each in the case style of `model` and after
// `prefix` (the directory with its "/", or what the caller joins names to).
std::vector<std::string> NumberedBackupNames(const std::string& prefix, const std::string& model,
                                             std::string_view backupName, std::string_view backupStem);

// The name under which the copy of `file` is made while it is backed up where there
// are no hard links. A run that finds it left behind by a killed run removes it.
std::string BackupCopyTempName(const std::string& file);

// Gives `file`, open as `fd`, the further name `backup`: a hard link, or a synced
// copy made under BackupCopyTempName. 80 when `backup` exists; another code when
// the step failed (101 for a full disk).
IoResult MakeBackupName(const std::string& file, int fd, const std::string& backup);

// Backs up `file`, open as `fd`, under the first free name of `names` (MakeBackupName
// on each in turn) and sets `taken` to it. 0 made; 80 every name is taken; any
// other code: the backup failed and no name was made.
IoResult BackUpUnderFreeName(const std::string& file, int fd,
                             const std::vector<std::string>& names, std::string& taken);

// The hard-link call of the backups, replaceable so that tests can make it fail as
// a full disk or a file system without links would; nullptr restores link(2).
using LinkCall = int (*)(const char* from, const char* to);
void SetBackupLinkCall(LinkCall call);

// What tells one state of a file from another: which file it is (device and
// inode), its size and the time of its last change of contents.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
  bool SameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
};
// The stamp of the open file `fd`.
IoResult StampOf(int fd, FileStamp& stamp);
// The stamp of the file `name` means (a symbolic link followed).
IoResult StampOfName(const std::string& name, FileStamp& stamp);

// The file `name` means: `name` itself unless it is a symbolic link, else the
// path of the file at the end of its links. 2 when there is no such file (a
// dangling link).
IoResult LinkTarget(const std::string& name, std::string& target);

// Removes the file `name` that a killed run left behind, the temporary or part
// copy of a rewrite: 0 when removed or when there is none; 162 when a live run
// still holds it (it keeps an exclusive lock on it while it writes), and then it
// is left alone. A symbolic link of that name is removed, never followed.
IoResult RemoveLeftOver(const std::string& name);

// Removes a name; a name that does not exist counts as removed.
IoResult RemoveName(const std::string& name);

}  // namespace tvx
