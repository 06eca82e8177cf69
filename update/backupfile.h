// The few file operations the conversions need beyond common/fileio.h (whose
// CopyIntoPlace makes the copies and SyncDirectoryOf the directory syncs that make
// new names survive a crash): a backup name that never replaces an existing file and
// the rename of a finished file over its old name. Every operation returns the
// result code of common/fileio.h.
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Gives the file `existing`, open as `existingFd`, the further name `backup`: a hard
// link, or where the file system has none a synced copy. An existing `backup` is
// never replaced (80); a half-made copy is removed again.
std::uint8_t MakeBackupName(const std::string& existing, int existingFd, const std::string& backup);
// A synced copy of the whole file open as srcFd under the new name `to`, with its
// permissions and time; an existing `to` is never replaced (80), and a failed copy
// leaves no file behind.
std::uint8_t CopyToNewName(int srcFd, const std::string& to);
// Renames `from` over `to` in one step, replacing `to`.
std::uint8_t RenameOver(const std::string& from, const std::string& to);
// Removes a name; a name that does not exist counts as removed.
std::uint8_t RemoveName(const std::string& name);
// Gives the file open as `toFd` the permission bits of the file open as `fromFd`.
std::uint8_t CopyPermissions(int fromFd, int toFd);

}  // namespace tvx
