/*
 * Recognises archives, unpacks and packs them by running external archiver programs, and converts
 * archive names. GetArchiveType matches the head of a file against the Archivers table and marks
 * AV-protected archives; UnpackArchive and PackArchive turn such a type back into an archiver
 * number through ArchiverOf. Unpacking notes what the target directory holds, runs the program
 * under a size and free-space limit, sweeps out links and unacceptable names, and takes back new
 * files on failure. Packing works on a staged file that is renamed over the archive at the end.
 * Directory walks work on open descriptors and do not follow links found inside the tree.
 */
#include "fileecho/archive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/base/state.h"
#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/records/config.h"

namespace tvx {

// The limits on how much one unpack may write. UnpackArchive reads them at each call, so a change
// applies from the next unpack.
UnpackBoundRec UnpackBound;

namespace {

// Static initialisation registers the reset, which puts the default limits back whenever the
// shared state is reset.
const bool kRegistered = RegisterStateReset([] { UnpackBound = UnpackBoundRec{}; });

// Directory levels a walk of an unpacked tree goes down.
constexpr int kMaxDirLevels = 64;
// Levels RemoveTree holds open at once; deeper directories are moved up first.
constexpr int kMaxOpenLevels = 128;

// ---- Reading a file in large blocks ----

// Sequential reads and forward skips over a file through one buffer.
class BlockReader {
 public:
  // Holds a reference to the file, so the RecordFile must stay open and outlive the reader. The
  // buffer takes 65536 bytes.
  explicit BlockReader(RecordFile& f) : f_(f), buf_(1 << 16) {}
  // Reads up to n bytes at the position and moves past them; the count read.
  std::size_t Read(std::uint8_t* to, std::size_t n) {
    std::size_t done = 0;
    // A request may span several buffers: each round copies what the buffer still holds and Fill
    // loads the next block. A count below n means the file ended or a read failed.
    while (done < n) {
      if (!Fill()) break;
      const std::size_t at = static_cast<std::size_t>(pos_ - start_);
      const std::size_t take = std::min(n - done, len_ - at);
      std::memcpy(to + done, buf_.data() + at, take);
      done += take;
      pos_ += static_cast<std::int64_t>(take);
    }
    return done;
  }
  // Only the position moves. A skip beyond the end of the file is not reported here; the next Read
  // then returns 0.
  void Skip(std::int64_t n) { pos_ += n; }
  void Back(std::int64_t n) { pos_ -= n; }
  // Moves to the next "P" followed by "K" at or after the position; False at the end.
  bool SeekPK() {
    // Leaves the position on the "P", so the caller can read the whole signature from there. In
    // "PPK" the first P is followed by another P, so the search moves on by one and stops at the
    // second.
    while (Fill()) {
      const std::size_t at = static_cast<std::size_t>(pos_ - start_);
      const void* p = std::memchr(buf_.data() + at, 'P', len_ - at);
      if (!p) {
        pos_ = start_ + static_cast<std::int64_t>(len_);
        continue;
      }
      pos_ = start_ + (static_cast<const std::uint8_t*>(p) - buf_.data());
      std::uint8_t two[2];
      // Reading through Read rather than looking at the buffer finds a pair whose "P" is the last
      // byte of one block and whose "K" is the first byte of the next.
      if (Read(two, 2) < 2) return false;
      pos_ -= 2;
      if (two[1] == 'K') return true;
      ++pos_;
    }
    return false;
  }

 private:
  // Makes the byte at the position available; False at the end of the file.
  bool Fill() {
    // The buffer covers start_ up to but not including start_ + len_. A position outside it,
    // before or after, loads a new block that begins exactly at the position.
    if (pos_ >= start_ && pos_ < start_ + static_cast<std::int64_t>(len_)) return true;
    std::uint32_t got = 0;
    // A read error counts as no bytes, so callers treat it like the end of the file.
    if (f_.ReadAt(pos_, buf_.data(), static_cast<std::uint32_t>(buf_.size()), got) != kIoOk) got = 0;
    start_ = pos_;
    len_ = got;
    return got > 0;
  }

  RecordFile& f_;
  std::vector<std::uint8_t> buf_;
  std::int64_t start_ = 0, pos_ = 0;
  std::size_t len_ = 0;
};

// Puts the low byte first: the bytes 0x34 0x12 give 0x1234.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// An extra field of `length` bytes at the reader's position: true when its first
// header id marks AV protection (id & 7 == 7); `stop` when the walk ends here.
bool ExtraFieldIsAv(BlockReader& r, std::uint16_t length, bool& stop) {
  if (length == 0) return false;
  std::uint8_t id[2];
  // A field cut off by the end of the file ends the walk without a finding.
  if (r.Read(id, 2) < 2) {
    stop = true;
    return false;
  }
  if ((Le16(id) & 7) == 7) {
    stop = true;
    return true;
  }
  // Two bytes of the field are already read. The difference is a signed int, so a length of 1
  // gives -1 and the net move is still one byte.
  r.Skip(length - 2);
  return false;
}

// The walk over the ZIP headers from the start of the file. Bytes that are no
// header (data after a local header with a data descriptor, a file comment) are
// passed one by one up to the next "PK", so no header is missed for being out of
// step with them.
bool ZipHasAvField(RecordFile& f) {
  // The offsets into h count from behind the 4-byte signature, so they are 4 less than in the ZIP
  // header itself: the local header's name length at 26 is h[22], its extra length at 28 is h[24]
  // and its packed size at 18 is h[14].
  BlockReader r(f);
  std::array<std::uint8_t, 42> h{};
  bool stop = false;
  while (!stop) {
    std::uint8_t sig[4];
    if (r.Read(sig, 4) < 4) break;
    const std::uint32_t s = Le32(sig);
    if (s == 0x04034B50) {  // local file header
      if (r.Read(h.data(), 26) < 26) break;
      // The name comes before the extra field, so it has to be skipped first. The packed data is
      // skipped only after the extra field has been looked at.
      r.Skip(Le16(&h[22]));
      if (ExtraFieldIsAv(r, Le16(&h[24]), stop)) return true;
      if (stop) break;
      r.Skip(Le32(&h[14]));
    } else if (s == 0x02014B50) {  // central directory header
      if (r.Read(h.data(), 42) < 42) break;
      r.Skip(Le16(&h[24]));
      if (ExtraFieldIsAv(r, Le16(&h[26]), stop)) return true;
      // The entry comment behind a central header is not skipped by its length; the search for the
      // next "PK" passes over it.
      if (stop) break;
    } else if (s == 0x06054B50) {  // end of central directory
      if (r.Read(h.data(), 18) < 18) break;
      r.Skip(Le16(&h[16]));
    } else {
      // Four bytes were read, so going back three resumes one byte after the failed signature.
      // Read at offset 100, the search goes on from 101 and cannot miss a header that overlaps
      // those four bytes.
      r.Back(3);
      if (!r.SeekPK()) break;
    }
  }
  return false;
}

bool UC2HasAvBlock(RecordFile& f) {
  std::int64_t size = 0;
  // The mark is looked for only in the last 1024 bytes; a shorter file counts as having none.
  if (f.Size(size) != kIoOk || size < 1024) return false;
  std::array<std::uint8_t, 1024> tail{};
  std::uint32_t got = 0;
  if (f.ReadAt(size - 1024, tail.data(), 1024, got) != kIoOk || got < 1024) return false;
  static constexpr std::array<std::uint8_t, 8> kMark = {0xDB, 0x3A, 0x0F, 0x20, 0x02, 0x20, 0x13, 0x45};
  // The last start tried is 1016, where the 8 bytes still fit into the 1024.
  for (std::size_t i = 0; i + kMark.size() <= tail.size(); ++i)
    if (std::equal(kMark.begin(), kMark.end(), tail.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  return false;
}

// ZIP and UC2 need further reads from the file, while ARJ and RAR are decided by a flag bit in the
// head. The size checks keep a short head from being read past its end. Any other archiver name
// counts as unprotected.
bool HasAvProtection(const std::string& name, RecordFile& f, std::span<const std::uint8_t> head) {
  if (name == "ZIP") return ZipHasAvField(f);
  if (name == "ARJ") return head.size() > 8 && (head[8] & 0x40) != 0;
  if (name == "RAR") return head.size() >= 12 && (Le16(&head[10]) & 0x20) != 0;
  if (name == "UC2") return UC2HasAvBlock(f);
  return false;
}

// ---- Walking directories without following links ----

int OpenDirAt(int dirFd, const char* name) {
  // With O_NOFOLLOW the open fails if the name is a link, even one put there after the caller's
  // fstatat.
  return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open directory, without "." and "..", sorted.
std::vector<std::string> EntryNames(int dirFd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's stays open. The duplicate shares the read position with the original, so without the
  // rewind a second listing would find nothing.
  const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Empties the open directory but leaves the directory itself. The name list is complete before
// anything is deleted, so removals don't disturb it. An entry that can't be removed makes the
// result false, but the rest is still tried.
bool ClearAt(int fd, int topFd, int level, bool& moved, unsigned& counter) {
  bool ok = true;
  for (const std::string& name : EntryNames(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
      continue;
    }
    // Each level holds a descriptor open during the recursion, so depth is capped. Moving the
    // subtree to the top also empties this directory, which can then be removed. The top's name
    // list was taken earlier, so `moved` tells the caller to run another pass.
    if (level >= kMaxOpenLevels) {
      // Too deep to hold every level open: the subtree moves up and is cleared there.
      const std::string up = ".tvxdeep" + std::to_string(++counter);
      if (::renameat(fd, name.c_str(), topFd, up.c_str()) == 0) {
        moved = true;
      } else {
        ok = false;
      }
      continue;
    }
    int sub = OpenDirAt(fd, name.c_str());
    // A directory without access rights can't be opened, so it is given owner rights by name and
    // tried once more.
    if (sub < 0 && errno == EACCES) {
      ::fchmodat(fd, name.c_str(), 0700, 0);
      sub = OpenDirAt(fd, name.c_str());
    }
    if (sub < 0) {
      ok = false;
      continue;
    }
    ::fchmod(sub, 0700);
    if (!ClearAt(sub, topFd, level + 1, moved, counter)) ok = false;
    ::close(sub);
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  }
  return ok;
}

// Removes the entry `name` of the open directory, whatever it is.
void RemoveEntryAt(int fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(fd, name.c_str(), 0);
    return;
  }
  const int sub = OpenDirAt(fd, name.c_str());
  if (sub >= 0) {
    bool moved = false;
    unsigned counter = 0;
    ::fchmod(sub, 0700);
    // The counter lives outside the loop, so names given to moved subtrees in one pass are not
    // used again in the next. Here the entry being removed serves as the top.
    do {
      moved = false;
      ClearAt(sub, sub, 0, moved, counter);
    } while (moved);
    ::close(sub);
  }
  ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
}

void LogSwept(const std::string& shown, const char* why) {
  Log(4, Main, '?', "Warn Removed from unpacked archive: " + shown + " (" + why + ")");
}

// Returns the total size of the regular files that stay, including files that were there before
// the unpack. The type is checked before the name, so a link is removed whatever it is called.
std::uint64_t SweepAt(int fd, const std::string& shownDir, int level) {
  std::uint64_t bytes = 0;
  for (const std::string& name : EntryNames(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string shown = shownDir + ShownName(name);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      RemoveEntryAt(fd, name);
      LogSwept(shown, S_ISLNK(st.st_mode) ? "a link" : "not a regular file");
      continue;
    }
    if (!IsAcceptableMemberName(name)) {
      RemoveEntryAt(fd, name);
      LogSwept(shown, "name not allowed");
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      bytes += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    // The starting directory is level 0, so a directory found inside level 64 is removed with its
    // content. CollectFiles and TreeBytes stop at the same depth.
    if (level >= kMaxDirLevels) {
      RemoveEntryAt(fd, name);
      LogSwept(shown, "too deep");
      continue;
    }
    int dirFd = OpenDirAt(fd, name.c_str());
    if (dirFd < 0) {
      ::fchmodat(fd, name.c_str(), 0700, 0);  // an archiver may leave a directory closed
      dirFd = OpenDirAt(fd, name.c_str());
    }
    if (dirFd < 0) {
      RemoveEntryAt(fd, name);
      LogSwept(shown, "unreadable directory");
      continue;
    }
    ::fchmod(dirFd, 0700);
    bytes += SweepAt(dirFd, shown + "/", level + 1);
    ::close(dirFd);
  }
  return bytes;
}

// Appends paths relative to the starting directory, such as "sub/a.txt". Links and other special
// entries are left out, and directories that can't be opened are passed over.
void CollectFiles(int fd, const std::string& prefix, int level, std::vector<std::string>& out) {
  for (const std::string& name : EntryNames(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.push_back(prefix + name);
    } else if (S_ISDIR(st.st_mode) && level < kMaxDirLevels) {
      const int sub = OpenDirAt(fd, name.c_str());
      if (sub < 0) continue;
      CollectFiles(sub, prefix + name + "/", level + 1, out);
      ::close(sub);
    }
  }
}

// The bytes of the regular files under the open directory.
std::uint64_t TreeBytes(int fd, int level) {
  // Adds up file lengths, not blocks used on disk, the same measure as SweepAt, so the two results
  // can be compared.
  std::uint64_t bytes = 0;
  for (const std::string& name : EntryNames(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      bytes += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && level < kMaxDirLevels) {
      const int sub = OpenDirAt(fd, name.c_str());
      if (sub < 0) continue;
      bytes += TreeBytes(sub, level + 1);
      ::close(sub);
    }
  }
  return bytes;
}

// Closes a descriptor at scope end.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return CurrentDir() + "/" + path;
}

std::string DirectoryPart(const std::string& path) {
  // "/x/a.zip" gives "/x", "/a.zip" gives "/" and "a.zip" gives ".", so the result can be opened
  // as a directory in each case.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string NamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Free bytes of the file system holding the directory; -1 when unknown.
std::int64_t FreeBytes(const std::string& directory) {
  struct statvfs v {};
  // f_bavail counts the blocks open to unprivileged users, without the reserve for root.
  if (::statvfs(directory.c_str(), &v) != 0) return -1;
  return static_cast<std::int64_t>(v.f_bavail) * static_cast<std::int64_t>(v.f_frsize);
}

// The masks as words; empty when they name every file.
std::vector<std::string> MaskWords(std::string_view masks) {
  std::vector<std::string> words = SplitCommandLine(masks);
  // One catch-all word is enough: "*.TXT *.*" gives an empty list, which callers take as no
  // filter.
  const bool all = std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "*.*" || w == "*"; });
  if (all) words.clear();
  return words;
}

bool MatchesAnyMask(const std::vector<std::string>& masks, const std::string& relative) {
  // Only the last part of the path is compared, so "*.TXT" also matches "sub/readme.txt".
  const std::string name = UpStr(NamePart(relative));
  return std::any_of(masks.begin(), masks.end(), [&](const std::string& m) { return MatchDosMask(UpStr(m), name); });
}

// True when the archiver takes file masks without regard to case (unzip -C, 7z -ssc-).
bool TakesCaseBlindMasks(const std::vector<std::string>& switches) {
  return std::any_of(switches.begin(), switches.end(), [](const std::string& w) { return w == "-C" || w == "-ssc-"; });
}

// Makes a staging directory beside `path`; "" when it cannot be made.
std::string StageBeside(const std::string& path) {
  // mkdtemp replaces the six X in the string itself. The stage sits in the archive's own directory
  // so that the final rename normally stays within one file system.
  std::string tmpl = DirectoryPart(path) + "/.tvxstage-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// A relative member name as an argument: one that an archiver could read as a
// switch or a list file gets "./" in front.
std::string MemberArgument(const std::string& name) {
  return !name.empty() && (name[0] == '-' || name[0] == '@' || name[0] == '!') ? "./" + name : name;
}

}  // namespace

// ---- Names and directories ----

bool IsAcceptableMemberName(std::string_view name) {
  // The name is a single path component, so a slash or backslash is refused. A leading "-" is
  // refused because a program could take it for a switch.
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name[0] == '-') return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  }
  return true;
}

std::vector<DirEntry> ListDirectory(const std::string& directory) {
  std::vector<DirEntry> out;
  // A link given as the directory itself is followed here, but the entries are reported as they
  // are: a link is neither a regular file nor a directory.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  FdCloser closer{fd};
  for (const std::string& n : EntryNames(fd)) {
    struct stat st {};
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({n, S_ISREG(st.st_mode), S_ISDIR(st.st_mode)});
  }
  return out;
}

std::string ShownName(std::string_view name) {
  // Cuts to 120 bytes and masks control bytes, so a name from an archive can't break a log line:
  // "a", newline, "b" is shown as "a?b".
  std::string s(name.substr(0, 120));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return s;
}

std::string WithoutSlash(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string AbsoluteDir(const std::string& directory) { return WithoutSlash(AbsolutePath(directory)); }

std::uint64_t SweepUnpackedTree(const std::string& directory) {
  // Returns 0 when the directory can't be opened or is itself a link, the same value as for a tree
  // without files.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  FdCloser closer{fd};
  return SweepAt(fd, "", 0);
}

bool RemoveTree(const std::string& directory, bool self) {
  std::string d = directory;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  struct stat st {};
  // With `self` the goal is that nothing is left, so a directory that is already gone counts as
  // success. Without it the directory is expected to exist.
  if (::lstat(d.c_str(), &st) != 0) return errno == ENOENT && self;
  if (!S_ISDIR(st.st_mode)) return self && ::unlink(d.c_str()) == 0;  // a link is unlinked, never followed
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true, moved = false;
  unsigned counter = 0;
  {
    FdCloser closer{fd};
    ::fchmod(fd, st.st_mode | S_IRWXU);
    // Repeats while subtrees were moved up. Each pass overwrites ok, so an entry that failed
    // earlier but went in a later pass no longer counts.
    do {
      moved = false;
      ok = ClearAt(fd, fd, 0, moved, counter);
    } while (moved);
  }
  if (!self) return ok;
  // rmdir refuses a directory that still holds something, so its result alone tells whether all
  // was removed.
  return ::rmdir(d.c_str()) == 0;
}

std::vector<std::string> RegularFilesUnder(const std::string& directory) {
  std::vector<std::string> files;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return files;
  FdCloser closer{fd};
  CollectFiles(fd, "", 0, files);
  // The walk sorts within each directory, which is not the order of full paths: it yields "a/b"
  // before "a.txt", but "." sorts before "/". The final sort puts that right.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ResolveProgram(std::string_view name) {
  std::string n(name);
  TrimBlanks(n);
  if (n.empty()) return {};
  std::string found = FindInPath(n);
  if (found.empty()) return {};
  // A program that resolves to a DOS batch file is refused and returns "", which callers treat as
  // no program.
  const std::string upper = UpStr(found);
  for (const char* ext : {".BAT", ".CMD", ".BTM"})
    if (upper.ends_with(ext)) return {};
  // The result has to be absolute, since the program later runs with another working directory.
  return AbsolutePath(found);
}

// ---- Archive type ----

std::uint8_t DetectArchiveSignature(std::span<const std::uint8_t> head, std::size_t count, const std::string& path) {
  if (!Archivers) return 0;
  // The count is limited to the size of the span, because first() must not be asked for more than
  // is there.
  const std::uint8_t n = FindArchiver(*Archivers, head.first(std::min(count, head.size())));
  if (n != 0) return n;
  const std::string upper = UpStr(path);
  // With a generic unpacker set up, an unrecognised file is still given to it, unless the path
  // contains ".JPG" or ".GIF" in any case.
  if (!Archivers->Unpacker.Program.empty() && upper.find(".JPG") == std::string::npos &&
      upper.find(".GIF") == std::string::npos)
    return static_cast<std::uint8_t>(kArcFallback);
  return 0;
}

std::uint16_t GetArchiveType(const std::string& path) {
  if (!Archivers) return kArcUnknown;
  RecordFile f(path);
  if (f.Open(1, kModeReadShared) != kIoOk) return kArcUnknown;
  std::array<std::uint8_t, kArcHeadBytes> head{};
  std::uint32_t got = 0;
  // A failed read leaves an empty head, so only the fallback rule on the path can still give a
  // type.
  if (f.ReadAt(0, head.data(), static_cast<std::uint32_t>(head.size()), got) != kIoOk) got = 0;
  std::uint16_t type = DetectArchiveSignature(head, got, path);
  if (type >= kArcFirst && type <= kArcLast) {
    // Archiver n sits at Arc[n - 1]. The protection check needs the file still open, so it comes
    // before Close.
    const std::string name = Archivers->Arc[type - 1].Extension.str();
    if (HasAvProtection(name, f, std::span<const std::uint8_t>(head.data(), got)))
      type = static_cast<std::uint16_t>(type + kArcProtected);
  }
  IgnoreResult(f.Close());
  return type;
}

// ---- Unpack ----

bool UnpackArchive(std::uint16_t archiver, const std::string& archive, std::string_view masks,
                   const std::string& target, bool logTwice, bool altSwitches) {
  // Returns true only if the program ended with status 0, no limit was hit and the sweep stayed
  // within the bound. The target directory must exist already; it is not created here.
  if (!Archivers) return false;
  const std::uint8_t n = ArchiverOf(archiver);
  const std::string dir = AbsoluteDir(target);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string archivePath = AbsolutePath(archive);
  const std::vector<std::string> maskWords = MaskWords(masks);

  std::string program;
  CommandLine command;
  bool reportTwice = true;
  if (n >= kArcFirst && n <= kArcLast) {
    const ArcRecord& arc = Archivers->Arc[n - 1];
    program = ResolveProgram(arc.ExtractProgram.view());
    if (program.empty()) return false;
    const std::string switches =
        altSwitches && !arc.ExtractAllSwitches.empty() ? arc.ExtractAllSwitches.str() : arc.ExtractSwitches.str();
    command.words = SplitCommandLine(switches);
    // Masks go to the archiver only if its switches make them case-blind. Otherwise it unpacks
    // everything, and the filter at the end removes new files that don't match.
    const bool passMasks = TakesCaseBlindMasks(command.words);
    command.words.push_back(archivePath);
    if (passMasks)
      for (const std::string& m : maskWords) command.words.push_back(m);
  } else if (n == kArcFallback) {
    program = ResolveProgram(Archivers->Unpacker.Program.view());
    if (program.empty()) return false;
    // The fallback gets the archive path and the masks as values for its parameter template, and
    // logTwice matters only on this path.
    const std::array<std::string, 2> values = {archivePath, std::string(masks)};
    command = ExpandCommandTemplate(Archivers->Unpacker.Parameters.view(), values);
    reportTwice = logTwice;
  } else {
    return false;
  }

  // What was there before, so that a failed unpack takes back only its own files.
  const std::vector<std::string> before = RegularFilesUnder(dir);
  std::set<std::string> topBefore;
  {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    for (const std::string& e : EntryNames(fd)) topBefore.insert(e);
    ::close(fd);
  }
  const std::int64_t archiveSize = std::max<std::int64_t>(0, GetFileSize(archivePath));
  // The larger of the two limits applies. With a factor of 100 and a minimum of 50 MB, for
  // instance, a 2 MB archive may grow to 200 MB, while a 100 KB one still gets 50 MB.
  const std::uint64_t bound = std::max<std::uint64_t>(UnpackBound.minimumBytes,
                                                      UnpackBound.factor * static_cast<std::uint64_t>(archiveSize));
  // A value of 0 switches the free-space check off.
  const std::int64_t minFree = Cfg ? static_cast<std::int64_t>(Cfg->MinFreeKb.get()) * 1024 : 0;
  std::uint64_t bytesBefore = 0;
  {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      bytesBefore = TreeBytes(fd, 0);
      ::close(fd);
    }
  }
  const std::int64_t freeAtStart = FreeBytes(dir);
  std::string stopReason;
  command.workDir = dir;
  // The lambda refers to locals of this function, so it must not be kept beyond the run. It leaves
  // its reason in stopReason, which makes the unpack fail even if the program ends with status 0.
  command.stopWhen = [&]() {
    const std::int64_t freeNow = FreeBytes(dir);
    if (freeNow >= 0 && minFree > 0 && freeNow < minFree) {
      stopReason = "less than " + IntToStr(static_cast<std::int32_t>(minFree / 1024)) + " KB free";
      return true;
    }
    // The file system's own count first; the walk only when it says the bound may be passed.
    if (freeAtStart >= 0 && freeNow >= 0 && static_cast<std::uint64_t>(std::max<std::int64_t>(0, freeAtStart - freeNow)) <= bound)
      return false;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Other programs may also have used up the space, so the tree itself is measured and only its
    // growth since the start counts.
    const std::uint64_t now = TreeBytes(fd, 0);
    ::close(fd);
    if (now > bytesBefore && now - bytesBefore > bound) {
      stopReason = "more than " + IntToStr(static_cast<std::int32_t>(bound >> 20)) + " MB unpacked";
      return true;
    }
    return false;
  };
  const bool capture = !Cfg || static_cast<bool>(Cfg->ExecHidden);
  if (!capture && command.input.empty()) command.input = "/dev/null";  // nothing waits on the console

  const std::uint16_t status = ExecProgramArgs(program, command, Cfg ? Cfg->ExecMode : 0, capture, false, reportTwice);
  bool ok = status == 0 && stopReason.empty();
  if (!stopReason.empty())
    Log(4, Main, '!', "Msg  Unpacking of " + ShownName(NamePart(archivePath)) + " stopped: " + stopReason);
  // The program may end before the limit check sees its last files, so the growth is compared with
  // the bound once more. The sweep comes first, and only what it leaves is counted.
  if (ok) {
    const std::uint64_t bytes = SweepUnpackedTree(dir);
    if (bytes > bytesBefore && bytes - bytesBefore > bound) {
      Log(4, Main, '!', "Msg  Unpacking of " + ShownName(NamePart(archivePath)) + " stopped: more than " +
                            IntToStr(static_cast<std::int32_t>(bound >> 20)) + " MB unpacked");
      ok = false;
    }
  }
  const std::set<std::string> kept(before.begin(), before.end());
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  FdCloser closer{fd};
  // New top-level entries go first, with all they contain. What remains new are files inside
  // directories that existed before, and the second loop unlinks those by relative path.
  if (!ok) {
    for (const std::string& e : EntryNames(fd))
      if (!topBefore.count(e)) RemoveEntryAt(fd, e);
    for (const std::string& f : RegularFilesUnder(dir))
      if (!kept.count(f)) ::unlinkat(fd, f.c_str(), 0);
    return false;
  }
  // Only files that were not there before are filtered, so earlier content of the directory stays
  // even if it matches no mask.
  if (!maskWords.empty()) {
    for (const std::string& f : RegularFilesUnder(dir))
      if (!kept.count(f) && !MatchesAnyMask(maskWords, f)) ::unlinkat(fd, f.c_str(), 0);
  }
  return true;
}

// ---- Pack ----

bool PackArchive(const std::string& archive, const std::string& directory, std::uint16_t archiver, bool keep) {
  if (!Archivers) return false;
  const std::uint8_t n = ArchiverOf(archiver);
  if (n < kArcFirst || n > kArcLast) return false;
  const ArcRecord& arc = Archivers->Arc[n - 1];
  const std::string program = ResolveProgram(arc.AddProgram.view());
  if (program.empty()) return false;
  const std::string dir = AbsoluteDir(directory);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::vector<std::string> files = RegularFilesUnder(dir);
  // Nothing to pack is a failure, and the existing archive is not touched.
  if (files.empty()) return false;

  // The staged path is absolute while the members are relative to `dir`, which is the working
  // directory, so the archive stores names without the directory's own path. With `keep` the
  // members are added to a copy of the old archive.
  return ReplaceThroughCopy(archive, keep, [&](const std::string& staged) {
    CommandLine command;
    command.words = SplitCommandLine(arc.AddSwitches.view());
    command.words.push_back(staged);
    for (const std::string& f : files) command.words.push_back(MemberArgument(f));
    command.workDir = dir;
    const bool capture = !Cfg || static_cast<bool>(Cfg->ExecHidden);
    if (!capture) command.input = "/dev/null";
    return ExecProgramArgs(program, command, Cfg ? Cfg->ExecMode : 0, capture, false, true) == 0;
  });
}

// The old archive stays as it is until the rename, so a failed copy or step loses nothing. With
// copyFirst and no existing archive, the step simply starts without a staged file.
bool ReplaceThroughCopy(const std::string& archive, bool copyFirst,
                        const std::function<bool(const std::string& staged)>& step) {
  const std::string target = AbsolutePath(archive);
  const std::string stage = StageBeside(target);
  if (stage.empty()) return false;
  const std::string staged = stage + "/" + NamePart(target);
  bool ok = true;
  if (copyFirst && IsRegularFile(target)) {
    const int src = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat s {};
    ok = src >= 0 && ::fstat(src, &s) == 0 && CopyIntoPlace(src, s.st_size, staged, false, true) == kIoOk;
    if (src >= 0) ::close(src);
  }
  // The order matters: the step runs only after a good copy, and the rename only if a regular file
  // was really produced, since a program can report success without writing one.
  ok = ok && step(staged) && IsRegularFile(staged) && RenameReplacing(staged, target) == kIoOk;
  // Runs on success and on failure, and also clears away extra files the program left in the
  // stage.
  RemoveTree(stage, true);
  return ok;
}

// ---- Names and times ----

std::string ConvertedArchiveName(const std::string& name, std::uint8_t from, std::uint8_t to) {
  // The name table: archivers 1..10, then "EXE" (entry 11).
  auto entry = [](std::size_t n) -> std::string {
    if (n >= 1 && n <= 10) return UpStr(SetupState.ArchiverExts[n]);
    return n == 11 ? "EXE" : "";
  };
  const std::string targetName = entry(to);
  const std::size_t dot = name.rfind('.');
  // A name without a dot gets the target extension added: with target "ZIP", "FOO" becomes
  // "FOO.ZIP".
  if (dot == std::string::npos) return name + "." + targetName;
  const std::string stem = name.substr(0, dot + 1);
  const std::string ext = name.substr(dot + 1);
  if (ext.empty()) return stem + targetName;
  const std::string upperExt = UpStr(ext);
  // A received name in small letters keeps small letters.
  const bool small = LowStr(ext) == ext && upperExt != ext;
  const std::string newExt = small ? LowStr(targetName) : targetName;
  // Returns the name untouched, so an extension that already fits keeps its mixed case, as in
  // "Foo.Zip".
  if (upperExt == targetName) return name;
  // An extension equal to any table entry is replaced whole, whatever `from` says. Only other
  // extensions, such as numbered ones, go on to the letter-by-letter conversion.
  for (std::size_t i = 1; i <= 11; ++i)
    if (!entry(i).empty() && entry(i) == upperExt) return stem + newExt;

  // Past the end of a shorter name this gives a zero character, which no ordinary extension letter
  // equals.
  auto letter = [](const std::string& s, std::size_t p) { return p < s.size() ? s[p] : '\0'; };
  const std::string source = entry(from);
  const std::string alt = UpStr(SetupState.AltLhaExt);
  const std::string lha = entry(3);
  const std::string arc1 = entry(1);
  std::string out = ext;
  // Replaces only letters that match the source name at the same place. From "ZIP" to "ARC", "Z98"
  // becomes "A98": the Z matches and the digits stay. Characters after the third are kept.
  for (std::size_t p = 0; p < 3 && p < ext.size(); ++p) {
    const char c = upperExt[p];
    bool take = false;
    if (from == 3) take = (c == letter(alt, p) || c == letter(lha, p));
    else take = c == letter(source, p);
    if (from == 4 && c == letter(arc1, p)) take = true;
    // Undoes the "J" that the last step below puts in front for target 2, so "J98" converted to
    // "ZIP" becomes "Z98".
    if (from == 2 && p == 0 && c == 'J') take = true;
    if (take && p < newExt.size()) out[p] = newExt[p];
  }
  // For target 2 a leading "A" becomes "J" unless the extension is exactly "ARJ": "A98" ends as
  // "J98", in small letters if the received name had them.
  if (to == 2 && !out.empty() && UpStr(out.substr(0, 1)) == "A" && UpStr(out) != "ARJ") out[0] = small ? 'j' : 'J';
  return stem + out;
}

bool RestoreFileTime(const std::string& path, std::uint32_t dosTime) {
  // The DOS format stores seconds in steps of two, so an odd second can't come back exactly.
  return SetFileTimeByName(path, static_cast<std::int32_t>(DosPackedToUnix(dosTime)));
}

}  // namespace tvx
