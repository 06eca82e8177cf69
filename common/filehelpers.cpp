/*
 * Layers opening with repair, moving and swapping names, path searches and the cleaning of
 * directories over the record and text file objects. The opening helpers react to one result code
 * at a time: a missing path leads to ForceDirectoryPath and a second try, a missing file to
 * creating it. MoveFile checks the name, leaves the work to MoveOrCopy and keeps the translated
 * outcome in LastMoveError, which MoveErrorText reads later. Close results mostly pass through
 * CheckIo, so a failed close there becomes a run-time error and not a returned code.
 */
#include "common/filehelpers.h"

#include <cerrno>

#include <cstdlib>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/dates.h"
#include "common/dosattr.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/strings.h"

namespace tvx {

// The next MoveFile overwrites this, so its text must be fetched before another move starts.
MoveErrorType LastMoveError = SuccesMove;

namespace {

// The constant exists only to make the registration run during static initialisation; its value is
// not read.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { LastMoveError = SuccesMove; });

// Keeps the final slash: "a/b/c.dat" gives "a/b/", a bare name gives "". A file name can thus be
// appended directly, and ForceDirectoryPath refuses the empty result.
std::string DirectoryPart(const std::string& name) {
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

// Recurses towards the root until something exists, then makes directories on the way back. For
// "a/b/" it drops the slash, makes the parent "a/" first and then calls mkdir for "a/b".
bool ForceDirectoryPath(const std::string& directory) {
  std::string d = directory;
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty()) return false;
  struct stat st {};
  // An existing entry ends the recursion; if it is not a directory, the whole path fails.
  if (::stat(d.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = DirectoryPart(d);
  if (!parent.empty() && parent != "/" && !ForceDirectoryPath(parent)) return false;
  // Another process may make the directory between the stat and the mkdir, so EEXIST counts as
  // success once a directory is really there.
  return ::mkdir(d.c_str(), 0777) == 0 || (errno == EEXIST && ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Create is tried again only when the path was missing and could be made; otherwise the first code
// goes back unchanged.
IoResult RewriteFile(RecordFile& f, std::uint16_t recSize) {
  IoResult r = f.Create(recSize);
  if (r == kIoPathNotFound && ForceDirectoryPath(DirectoryPart(f.Name()))) r = f.Create(recSize);
  return r;
}

IoResult RewriteText(TextFile& f) {
  IoResult r = TextOpenWrite(f);
  if (r == kIoPathNotFound && ForceDirectoryPath(DirectoryPart(f.name))) r = TextOpenWrite(f);
  return r;
}

IoResult ResetFile(RecordFile& f, std::uint16_t recSize, bool create) {
  IoResult r = f.Open(recSize);
  // The outcome is not needed here: if the path is still missing, RewriteFile meets it again and
  // returns the code.
  if (create && r == kIoPathNotFound) ForceDirectoryPath(DirectoryPart(f.Name()));
  if (create && (r == kIoFileNotFound || r == kIoPathNotFound)) {
    r = RewriteFile(f, recSize);
    if (r == kIoOk) {
      // Closing and opening again gives the caller the state that Open sets up, the same as for a
      // file that existed before.
      CheckIo(f.Close(), f.Name());
      r = f.Open(recSize);
    }
  }
  return r;
}

// Works like ResetFile, but the reopening also turns the record round: RewriteText leaves it open
// for writing, and the caller wants to read.
IoResult ResetText(TextFile& f, bool create) {
  IoResult r = TextOpenRead(f);
  if (create && r == kIoPathNotFound) ForceDirectoryPath(DirectoryPart(f.name));
  if (create && (r == kIoFileNotFound || r == kIoPathNotFound)) {
    r = RewriteText(f);
    if (r == kIoOk) {
      CheckIo(TextClose(f), f.name);
      r = TextOpenRead(f);
    }
  }
  return r;
}

IoResult AppendText(TextFile& f) {
  IoResult r = TextOpenAppend(f);
  // A missing file is created without emptying: a file another program creates
  // meanwhile keeps what it wrote.
  if (r == kIoPathNotFound && ForceDirectoryPath(DirectoryPart(f.name))) r = kIoFileNotFound;
  // A path just made was turned into kIoFileNotFound above, so both cases share this one creating
  // open.
  if (r == kIoFileNotFound) r = TextOpenAppend(f, true);
  return r;
}

IoResult EraseFile(const std::string& name) {
  if (::unlink(name.c_str()) == 0) return kIoOk;
  // The name is passed along because ENOENT alone does not tell a missing file from a missing
  // directory.
  IoResult r = IoResultFromErrno(errno, name);
  if (r == kIoAccessDenied) {
    ClearFileAttr("", name);
    // There is one retry only; its own code replaces the first.
    r = ::unlink(name.c_str()) == 0 ? kIoOk : IoResultFromErrno(errno, name);
  }
  return r;
}

IoResult EraseText(TextFile& f) { return EraseFile(f.name); }

// The opening decides the result, so a missing file ends here with its code. Once it is open, a
// failing copy or close goes to CheckIo instead. Copying 0 bytes over its own name is what empties
// the file.
IoResult EmptyFile(const std::string& name) {
  RecordFile f(name);
  IoResult r = ResetFile(f, 1, false);
  if (r == kIoOk) {
    CheckIo(CopyIntoPlace(f.Handle(), 0, name, true, false), name);
    CheckIo(f.Close(), name);
  }
  return r;
}

IoResult RenameFileTo(const std::string& oldName, const std::string& newName) {
  IoResult r = RenameNoReplace(oldName, newName);
  // MoveErrorOf folds the same two codes together; callers here see an occupied name as access
  // denied.
  return r == kIoFileExists ? kIoAccessDenied : r;
}

// The two parts are joined as they stand, so directory must end in a slash or be empty.
void ClearFileAttr(const std::string& directory, const std::string& name) {
  (void)SetFileAttr(directory + name, 0);
}

bool ReplaceFile(RecordFile& first, RecordFile& second) {
  std::string name = first.Name();
  // Taken while the file is open, since the reopening after the rename needs it.
  std::uint16_t recSize = first.RecSize();
  // The new contents must be on the disk before they take the old name.
  bool synced = second.Sync() == kIoOk;
  // Both files are closed even when the sync failed. After False from any step below, the caller
  // must not close them again.
  CheckIo(first.Close(), name);
  CheckIo(second.Close(), second.Name());
  if (!synced) return false;
  // The old contents lose their name only in this one step; if it fails they keep it.
  if (::rename(second.Name().c_str(), name.c_str()) != 0) return false;
  return first.Open(recSize) == kIoOk;
}

bool SwapFileNames(const std::string& first, const std::string& second) {
  // Placed beside the first file so that the first rename stays within one directory. A leftover
  // of this name stops the swap before anything has changed.
  std::string temp = DirectoryPart(first) + "EXC$$$.TMP";
  if (RenameNoReplace(first, temp) != kIoOk) return false;
  if (RenameNoReplace(second, first) != kIoOk) {
    // The second file did not move, so the first gets its own name back.
    IgnoreResult(RenameNoReplace(temp, first));
    return false;
  }
  return RenameNoReplace(temp, second) == kIoOk;
}

// True when both names lead to one directory (".", links or another spelling).
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode number together identify an entry, and stat follows links. Checking one side
  // for a directory is enough, as equal numbers mean the same entry.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// MoveErrorType has no value for an occupied target, so kIoFileExists is reported as
// FileAccessDenied.
MoveErrorType MoveErrorOf(std::uint8_t code) {
  switch (code) {
    case kIoOk: return SuccesMove;
    case kIoFileNotFound: return FileNotFound;
    case kIoPathNotFound: return PathNotFound;
    case kIoAccessDenied:
    case kIoFileExists: return FileAccessDenied;
    case kIoShareViolation: return ShareViolation;
    case kIoDiskWrite: return InsufficientSpace;
    default: return UnknownError;
  }
}

// The move itself; the result code of the failing step.
std::uint8_t MoveOrCopy(const std::string& src, const std::string& dst, bool copy) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return IoResultFromErrno(errno, src);
  if (!S_ISREG(st.st_mode)) return kIoAccessDenied;
  std::string targetDir = DirectoryPart(dst);
  if (!DirExists(targetDir)) return kIoPathNotFound;
  // lstat also sees a dangling link, which stat would report as missing.
  if (::lstat(dst.c_str(), &st) == 0) return kIoFileExists;
  // A file another program of the suite still writes (an exclusive lock) stays.
  RecordFile source(src);
  if (IoResult r = source.Open(1, kModeReadShared)) return r;
  // This start value sends a copy straight to the branch below; a move gets there only when the
  // rename reports two file systems.
  IoResult r = kIoNotSameDevice;
  if (!copy) r = RenameNoReplace(src, dst);
  if (r == kIoNotSameDevice) {
    std::int64_t size = 0;
    r = source.Size(size);
    if (r == kIoOk) r = CopyIntoPlace(source.Handle(), size, dst, false, true);
    if (r == kIoOk && !copy && ::unlink(src.c_str()) != 0) {
      // The source cannot go: take the copy back so the file is in one place only.
      r = IoResultFromErrno(errno, src);
      ::unlink(dst.c_str());
    }
  }
  IgnoreResult(source.Close());
  return r;
}

}  // namespace

bool MoveFile(const std::string& from, const std::string& to, const std::string& name,
              std::int32_t& /*reference*/, bool copy) {
  LastMoveError = SuccesMove;
  // The name must stay a plain entry of both directories. ".." is refused at any position, so
  // "a..b" fails too.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    LastMoveError = FileAccessDenied;
    return true;
  }
  std::string src = from.empty() ? CurrentDir() : from;
  std::string dst = to;
  AddSlash(src, '/');
  AddSlash(dst, '/');
  // One directory counts as done, for a copy as well, without looking whether the file exists.
  if (src == dst || SameDirectory(src, dst)) return false;
  LastMoveError = MoveErrorOf(MoveOrCopy(src + name, dst + name, copy));
  return LastMoveError != SuccesMove;
}

bool MoveFile(const std::string& from, const std::string& to, const std::string& name, bool copy) {
  std::int32_t unused = 0;
  return MoveFile(from, to, name, unused, copy);
}

void MoveErrorText(std::string& text) {
  switch (LastMoveError) {
    case SuccesMove: break;
    case UnknownError: text = "Unknown error"; break;
    case FileNotFound: text = "File not found"; break;
    case ShareViolation: text = "Share violation"; break;
    case FileAccessDenied: text = "File access denied"; break;
    case PathNotFound: text = "Path not found"; break;
    case InsufficientSpace: text = "Insufficient disk space"; break;
  }
}

namespace {

// A lone "/" is kept, because without it the root would become "".
std::string WithoutTrailingSlash(std::string d) {
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

}  // namespace

bool DirExists(const std::string& directory) {
  if (directory.empty()) return true;
  std::string d = WithoutTrailingSlash(directory);
  struct stat st {};
  // X_OK on a directory is the right to enter it; access judges by the real user, not the
  // effective one.
  return ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(d.c_str(), X_OK) == 0;
}

// The current directory belongs to the whole process, so relative names used afterwards start from
// the new place.
bool ChangeDir(const std::string& directory) {
  std::string d = directory;
  for (char& c : d)
    if (c == '\\') c = '/';
  d = WithoutTrailingSlash(d);
  return !d.empty() && ::chdir(d.c_str()) == 0;
}

std::int64_t DirDiskFree(const std::string& directory) {
  std::string d = directory.empty() ? std::string(".") : WithoutTrailingSlash(directory);
  struct statvfs vfs {};
  if (!DirExists(d) || ::statvfs(d.c_str(), &vfs) != 0) return -1;
  // Widened before multiplying: 3,000,000 blocks of 4,096 bytes are 12,288,000,000, past 32 bits.
  // f_bavail leaves out blocks reserved for privileged users.
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// The size wraps: 4,294,967,301 bytes come back as 5, and sizes from 2 GiB to just below 4 GiB as
// negative numbers.
std::int32_t GetFileSize(const std::string& name) {
  SearchRec s;
  std::int32_t size = 0;
  if (FindFirst(name, kAttrArchive, s) == kIoOk)
    size = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.Size & 0xFFFFFFFF));
  CloseSearch(s);
  return size;
}

// 0 also stands for an entry with no attribute set, so it does not prove that nothing was found.
std::uint16_t GetFileAttrByName(const std::string& name) {
  SearchRec s;
  std::uint16_t attr = 0;
  if (FindFirst(name, kAttrAnyFile, s) == kIoOk) attr = s.Attr;
  CloseSearch(s);
  return attr;
}

std::int32_t FileTimeByName(const std::string& name) {
  RecordFile f(name);
  // Bits 4 to 6 of FileMode are kept while the access is set to reading, whatever FileMode asks
  // for.
  if (f.Open(1, static_cast<std::uint8_t>(kOpenRead | (FileMode() & 0x70))) != kIoOk) return 0;
  std::int32_t time = 0;
  GetFileTime(f.Handle(), time);
  CheckIo(f.Close(), name);
  return time;
}

bool SetFileTimeByName(const std::string& name, std::int32_t packedTime) {
  RecordFile f(name);
  if (f.Open(1) != kIoOk) return false;
  const bool set = SetFileTime(f.Handle(), packedTime);
  CheckIo(f.Close(), name);
  return set;
}

namespace {

// The first directory of PATH (":" separated; an empty entry is the current
// directory) holding `name` that passes `ok`.
template <typename Test>
std::string SearchPath(const std::string& path, const std::string& name, Test ok) {
  // For "/bin:/usr/bin" (13 characters) begin goes 0, 5, 14 and the loop ends. It moves on before
  // an entry is skipped, so a skipped one cannot stall the loop.
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(begin, end - begin);
    begin = end + 1;
    if (dir.empty() || dir.front() != '/') continue;  // never the current directory
    AddSlash(dir, '/');
    if (ok(dir + name)) return dir + name;
  }
  return {};
}

}  // namespace

std::string FindInPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos && IsRegularFile(name)) {
    if (name.front() == '/') return name;
    // Made absolute so that a later ChangeDir does not alter which file is meant.
    const std::string here = CurrentDir();
    return here.empty() ? std::string() : here + "/" + name;
  }
  // A bare name, or the name part of a path that does not exist, goes along PATH.
  std::string file = name.substr(name.find_last_of('/') + 1);
  // "tool." becomes "tool" and is then searched as a name without extension.
  if (!file.empty() && file.back() == '.') file.pop_back();
  if (file.empty()) return {};
  const char* env = std::getenv("PATH");
  // getenv returns null for an unset variable, and a string must not be built from null.
  std::string path = env ? env : "";
  // A name with a dot is taken as complete: no extension is tried and no executable bit is asked
  // for.
  if (file.find('.') != std::string::npos) return SearchPath(path, file, IsRegularFile);
  std::string found = SearchPath(path, file, [](const std::string& n) {
    return IsRegularFile(n) && ::access(n.c_str(), X_OK) == 0;
  });
  // The whole PATH is walked for one extension before the next, so ".COM" in the last directory
  // beats ".BAT" in the first.
  for (const char* ext : {".EXE", ".COM", ".BAT", ".BTM", ".CMD"}) {
    if (!found.empty()) break;
    found = SearchPath(path, file + ext, IsRegularFile);
  }
  return found;
}

// One pair is replaced per call; without a closing delimiter s stays as it is.
void ExpandEnvVars(std::string& s, char delimiter) {
  std::size_t p1 = s.find(delimiter);
  if (p1 == std::string::npos) return;
  std::size_t p2 = s.find(delimiter, p1 + 1);
  if (p2 == std::string::npos) return;
  std::string value = DosGetEnv(UpStr(s.substr(p1 + 1, p2 - p1 - 1)));
  s = s.substr(0, p1) + value + s.substr(p2 + 1);
}

namespace {

// lstat makes a dangling link count as a taken name.
bool EntryExists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

void Replace(std::string& s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
}

// base + "~" + the first free number of `digits` digits from `first` to `last`, + ext.
std::string FirstFreeNumbered(const std::string& directory, const std::string& base, const std::string& ext,
                              int digits, int first, int last) {
  // The width is fixed by padding: 7 with two digits gives "~07". A name is only looked up, not
  // reserved, so the caller still has to create the file.
  for (int i = first; i <= last; ++i) {
    std::string cand = base + "~" + PadLeft(IntToStr(i), digits, '0') + ext;
    if (!EntryExists(directory + cand)) return cand;
  }
  return {};
}

}  // namespace

std::string UniqueShortName(const std::string& directory, const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string n = dot == std::string::npos ? name : name.substr(0, dot);
  std::string e = dot == std::string::npos ? std::string() : name.substr(dot);
  // The extension includes its dot, hence 4 for a dot and three characters.
  if (n.size() <= 8 && e.size() <= 4) {
    Replace(n, ' ', '_');
    Replace(e, ' ', '_');
    if (!EntryExists(directory + n + e)) return n + e;
  } else {
    Replace(n, ' ', '_');
    Replace(n, '.', '_');
    e = e.substr(0, 4);
    // Up to five characters need no number when free: "short.extension" gives "short.ext".
    if (n.size() <= 5 && !EntryExists(directory + n + e)) return n + e;
  }
  // Numbered forms: four characters, "~" and 00..99; then three, "~" and 100..999.
  std::string found = FirstFreeNumbered(directory, n.substr(0, 4), e, 2, 0, 99);
  if (found.empty()) found = FirstFreeNumbered(directory, n.substr(0, 3), e, 3, 100, 999);
  return found;
}

// The mask picks directories as well as files, at every level, so one that does not match is not
// entered.
bool ForOldFiles(const std::string& directory, const std::string& mask, std::int32_t days) {
  std::string dir = directory;
  Replace(dir, '\\', '/');
  AddSlash(dir, '/');
  datetime today {};
  if (days != 0) GetNow(today);
  bool result = true;
  SearchRec s;
  for (IoResult r = FindFirst(dir + mask, kAttrAnyFile, s); r == kIoOk; r = FindNext(s)) {
    if (s.Name == "." || s.Name == "..") continue;
    std::string path = dir + s.Name;
    // With days 0 the archive attribute decides and directories go to the branch below. Otherwise
    // the date decides, without the hour: 0x58210000 reads as 1 January 2024.
    bool erase = days == 0 ? (s.Attr & kAttrArchive) != 0 : [&] {
      // The entry's DOS date: years from 1980 in bits 25..31, month 21..24, day 16..20.
      auto year = static_cast<std::uint16_t>((s.Time >> 25) + 1980);
      auto month = static_cast<std::uint16_t>((s.Time >> 21) & 0x0F);
      auto day = static_cast<std::uint16_t>((s.Time >> 16) & 0x1F);
      return DaysBetween(today.Year, today.Month, today.Day, year, month, day) >= days;
    }();
    if (erase) {
      // A directory old enough is not a file to erase: the erase fails and it stays.
      ClearFileAttr(dir, s.Name);
      IgnoreResult(EraseFile(path));
    } else if (s.Attr & kAttrDirectory) {
      // A link to a directory elsewhere is never followed: only this tree is cleaned.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // The rmdir that follows takes only an empty directory, so one still holding younger files
      // stays.
      result = ForOldFiles(path, mask, days);
      ::rmdir(path.c_str());
    }
  }
  CloseSearch(s);
  return result;
}

// The largest std::int32_t, so no 32-bit need compared with it can exceed it.
std::int32_t MemAvail() { return 2147483647; }
std::int32_t MaxAvail() { return 2147483647; }

}  // namespace tvx
