/*
 * Keeps two DOS attribute bits per file, in an extended attribute where that works and otherwise
 * in a text file in the same directory. Both public calls try the attribute first, unless
 * g_attr.forceStateFile is on. A change to the state file is a read, edit and rewrite of the whole
 * map under StateLock. Reading takes no lock, because WriteState renames a finished file into
 * place and a reader finds either the old or the new content.
 */
#include "common/dosattr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/base/state.h"
#include "common/fileio.h"

namespace tvx {

namespace {

constexpr const char* kXattrName = "user.tvx.dosattr";

struct DosAttrState {
  bool forceStateFile = false;
  void Reset() { *this = DosAttrState{}; }
};
DosAttrState g_attr;
// Exists only for the side effect of registering the reset during static initialisation.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_attr.Reset(); });

// The directory keeps its slash so that a name can be appended directly: "a/b.txt" gives "a/" and
// "b.txt". Without a slash it is empty, and appended names resolve in the current directory.
void Split(const std::string& path, std::string& dir, std::string& base) {
  const auto slash = path.rfind('/');
  dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The state file's entries: "inode name" -> bits.
using StateMap = std::map<std::string, std::uint8_t>;

// A file is known by its inode and modification time (seconds and nanoseconds):
// a new file in a freed inode, or the file written again, starts afresh, as
// writing a file sets its archive bit.
std::string Identity(const struct stat& st) {
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}
// The identity holds no tab, so the first tab of a key ends it even when the file name contains
// tabs.
std::string Key(const struct stat& st, const std::string& base) { return Identity(st) + "\t" + base; }

// Gives an empty map when the state file can't be opened, which includes the normal case that none
// exists yet.
StateMap ReadState(const std::string& dir) {
  StateMap m;
  const std::string name = dir + std::string(kDosAttrStateName);
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return m;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // The key contains a tab itself, so the bits start after the last one. Lines without a tab or
    // without text after it are skipped.
    const auto last = line.rfind('\t');
    if (last == std::string::npos || last + 1 >= line.size()) continue;
    m[line.substr(0, last)] = static_cast<std::uint8_t>(std::strtoul(line.c_str() + last + 1, nullptr, 16) & kKeptDosAttrBits);
  }
  return m;
}

// The temporary name is fixed, so the caller must hold the directory's StateLock; two writers at
// once would write into the same file.
bool WriteState(const std::string& dir, const StateMap& m) {
  const std::string name = dir + std::string(kDosAttrStateName);
  const std::string temp = name + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text;
  for (const auto& [key, bits] : m) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", bits);
    text += key + "\t" + hex + "\n";
  }
  std::size_t done = 0;
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  const bool ok = WriteAllBytes(fd, text.data(), text.size(), done) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), name.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Holds the directory's state lock for its lifetime.
class StateLock {
 public:
  explicit StateLock(const std::string& dir) {
    const std::string name = dir + std::string(kDosAttrLockName);
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // Waits until other holders are done; a signal can interrupt the wait, so it is started
      // again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StateLock() {
    // Closing the descriptor releases the lock. The lock file stays, since removing it could let
    // two processes lock different files under one name.
    if (fd_ >= 0) ::close(fd_);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Looks up the file under its present identity, so an entry from before the last write no longer
// matches. On false, bits is left unchanged.
bool FromStateFile(const std::string& name, std::uint8_t& bits) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  std::string dir, base;
  Split(name, dir, base);
  const StateMap m = ReadState(dir);
  const auto it = m.find(Key(st, base));
  if (it == m.end()) return false;
  bits = it->second;
  return true;
}

bool ToStateFile(const std::string& name, std::uint8_t bits) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  std::string dir, base;
  Split(name, dir, base);
  StateLock lock(dir);
  if (!lock.held()) return false;
  StateMap m = ReadState(dir);
  // Entries of files that are gone (or are other files now) go on the way.
  for (auto it = m.begin(); it != m.end();) {
    const auto tab = it->first.find('\t');
    struct stat other {};
    const std::string otherName = dir + it->first.substr(tab + 1);
    // This also drops the file's own entry from before it was last written; otherwise each rewrite
    // would leave another line behind.
    const bool stale = ::stat(otherName.c_str(), &other) != 0 || Identity(other) != it->first.substr(0, tab);
    it = stale ? m.erase(it) : std::next(it);
  }
  m[Key(st, base)] = bits;
  return WriteState(dir, m);
}

}  // namespace

// A file that doesn't exist also yields the archive bit, because the lookup in the state file then
// fails too.
std::uint8_t GetFileAttr(const std::string& name) {
  std::uint8_t bits = kAttrArchive;
  if (!g_attr.forceStateFile) {
    std::uint8_t b = 0;
    if (::getxattr(name.c_str(), kXattrName, &b, 1) == 1) return static_cast<std::uint8_t>(b & kKeptDosAttrBits);
    // A file system that keeps attributes but has none for the file: nothing kept
    // in a state file either (the bits go there only where attributes fail).
    if (errno == ENODATA) return bits;
  }
  std::uint8_t kept = 0;
  if (FromStateFile(name, kept)) bits = kept;
  return bits;
}

bool SetFileAttr(const std::string& name, std::uint8_t attributes) {
  // Other bits are dropped before storing: 0x21 is kept as 0x20.
  const auto bits = static_cast<std::uint8_t>(attributes & kKeptDosAttrBits);
  if (!g_attr.forceStateFile && ::setxattr(name.c_str(), kXattrName, &bits, 1, 0) == 0) return true;
  return ToStateFile(name, bits);
}

void ForceDosAttrStateFile(bool on) { g_attr.forceStateFile = on; }

}  // namespace tvx
