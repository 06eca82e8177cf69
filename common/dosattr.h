// The DOS archive and hidden attributes of files, which this platform's file
// systems do not have: mailers and file tools use them (the archive bit marks a
// file not yet handled, a hidden file is one still being received), so they are
// kept beside the file.
//
// The bits live in the file's user extended attribute "user.tvx.dosattr" (one
// byte); where the file system keeps no such attributes, in the state file
// ".tvxattr" of the file's directory (one line per file: inode and modification
// time, name, bits; a file written again starts afresh with the archive bit, as on
// DOS),
// rewritten whole under the lock of ".tvxattr.lck", so that processes changing
// bits in one directory at once lose none. A file with neither counts as having
// the archive bit set and nothing else. Directory searches never report the
// state file or its lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// The kept bits: archive (0x20) and hidden (0x02).
inline constexpr std::uint8_t kKeptDosAttrBits = 0x22;
// Names of the per-directory state file and its lock.
inline constexpr std::string_view kDosAttrStateName = ".tvxattr";
inline constexpr std::string_view kDosAttrLockName = ".tvxattr.lck";

// The archive and hidden bits of the file (archive alone when none are kept).
std::uint8_t GetFileAttr(const std::string& name);
// Keeps the archive and hidden bits of attributes for the file (other bits have no
// meaning here); false when they could be kept nowhere.
bool SetFileAttr(const std::string& name, std::uint8_t attributes);
// For tests: with on, the state file is used even where extended attributes work.
void ForceDosAttrStateFile(bool on);

}  // namespace tvx
