#include "common/filehelpers.h"

#include <cerrno>

#include <sys/stat.h>

#include "common/runerror.h"

namespace tvx {

MoveErrorType LastMoveError = SuccesMove;

namespace {

std::string DirectoryPart(const std::string& name) {
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

bool ForceDirectoryPath(const std::string& directory) {
  std::string d = directory;
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty()) return false;
  struct stat st {};
  if (::stat(d.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = DirectoryPart(d);
  if (!parent.empty() && parent != "/" && !ForceDirectoryPath(parent)) return false;
  return ::mkdir(d.c_str(), 0777) == 0 || (errno == EEXIST && ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::uint8_t RewriteFile(RecordFile& f, std::uint16_t recSize) {
  std::uint8_t r = f.Create(recSize);
  if (r == kIoPathNotFound && ForceDirectoryPath(DirectoryPart(f.Name()))) r = f.Create(recSize);
  return r;
}

std::uint8_t RewriteText(TextFile& f) {
  std::uint8_t r = TextOpenWrite(f);
  if (r == kIoPathNotFound && ForceDirectoryPath(DirectoryPart(f.name))) r = TextOpenWrite(f);
  return r;
}

std::uint8_t ResetFile(RecordFile& f, std::uint16_t recSize, bool create) {
  std::uint8_t r = f.Open(recSize);
  if (create && r == kIoPathNotFound) ForceDirectoryPath(DirectoryPart(f.Name()));
  if (create && (r == kIoFileNotFound || r == kIoPathNotFound)) {
    r = RewriteFile(f, recSize);
    if (r == kIoOk) {
      CheckIo(f.Close(), f.Name());
      r = f.Open(recSize);
    }
  }
  return r;
}

std::uint8_t ResetText(TextFile& f, bool create) {
  std::uint8_t r = TextOpenRead(f);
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

std::uint8_t AppendText(TextFile& f) {
  std::uint8_t r = TextOpenAppend(f);
  if (r == kIoFileNotFound || r == kIoPathNotFound) return RewriteText(f);
  return r;
}

// Not yet built.
std::uint8_t EraseFile(const std::string&) { return kIoGeneralFailure; }
std::uint8_t EraseText(TextFile&) { return kIoGeneralFailure; }
std::uint8_t EmptyFile(const std::string&) { return kIoGeneralFailure; }
std::uint8_t RenameFileTo(const std::string&, const std::string&) { return kIoGeneralFailure; }
void ClearFileAttr(const std::string&, const std::string&) {}
bool ReplaceFile(RecordFile&, RecordFile&) { return false; }
bool SwapFileNames(const std::string&, const std::string&) { return false; }
bool MoveFile(const std::string&, const std::string&, const std::string&, std::int32_t&, bool) {
  LastMoveError = UnknownError;
  return true;
}
bool MoveFile(const std::string& from, const std::string& to, const std::string& name, bool copy) {
  std::int32_t unused = 0;
  return MoveFile(from, to, name, unused, copy);
}
void MoveErrorText(std::string&) {}
bool DirExists(const std::string&) { return false; }
bool ChangeDir(const std::string&) { return false; }
std::int64_t DirDiskFree(const std::string&) { return -1; }
std::int32_t GetFileSize(const std::string&) { return 0; }
std::uint16_t GetFileAttrByName(const std::string&) { return 0; }
std::int32_t FileTimeByName(const std::string&) { return 0; }
bool SetFileTimeByName(const std::string&, std::int32_t) { return false; }
std::string FindInPath(const std::string&) { return {}; }
void ExpandEnvVars(std::string&, char) {}
std::string UniqueShortName(const std::string&, const std::string&) { return {}; }
bool ForOldFiles(const std::string&, const std::string&, std::int32_t) { return true; }
std::int32_t MemAvail() { return 2147483647; }
std::int32_t MaxAvail() { return 2147483647; }

}  // namespace tvx
