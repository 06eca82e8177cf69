// The rules every auto-adder follows: configuration files in BBS directory 2 of
// the FILEAREA.TVX header (found in any case), record files opened read/write
// without creating them, the path test, the template copy and the append.
//
// The path test compares a path the BBS stored (a DOS path, possibly without its
// trailing separator) with the new area's path: the stored one goes through the
// path translation rules (which also turn "\" into "/"), gets a trailing "/", and
// the two are compared without regard to case.
//
// Texts from outside (tags, descriptions) reach the BBS's files with every control
// character as a blank, and paths are never cut: a path that does not fit its
// field refuses the area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

// BBS directory 2 of the FILEAREA.TVX header, as stored.
std::string BbsConfigDir();
// BbsConfigDir() + name, the file found in any case.
std::string BbsConfigFile(std::string_view name);
// Opens the BBS record file `name` read/write with `recSize`-byte records without
// creating it; true when it is open.
[[nodiscard]] bool OpenBbsRecordFile(RecordFile& f, std::string_view name, std::uint16_t recSize);
// Closes a BBS file when it is open (a failure is fatal).
void CloseBbsFile(RecordFile& f);
// True when the path the BBS stored names the directory `path`.
bool SameBbsPath(std::string_view stored, std::string_view path);
// The text with every character below a blank (CR, LF, ...) turned into a blank.
std::string PlainText(std::string_view text);
// True when `path` fits `capacity` characters; else logs a "?" line naming the
// field and gives false.
bool PathFits(std::string_view path, std::size_t capacity, std::string_view field);

// The rename of a finished configuration over the old one, replaceable so that
// tests can make it fail; nullptr restores rename(2).
using AdderRenameCall = int (*)(const char* from, const char* to);
void SetAdderRenameCall(AdderRenameCall call);
// Renames `from` over `to` through that call; true when it worked.
[[nodiscard]] bool RenameConfigOver(const std::string& from, const std::string& to);

// The characters of a NUL-padded array before its first NUL.
template <std::size_t N>
std::string CharArrayText(const ByteArray<N>& a) {
  std::size_t n = 0;
  while (n < N && a[n] != 0) ++n;
  return std::string(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
}
// Fills the array with NUL bytes, then the characters of text (cut to N).
template <std::size_t N>
void SetCharArray(ByteArray<N>& a, std::string_view text) {
  a.fill(0);
  std::memcpy(a.data(), text.data(), text.size() < N ? text.size() : N);
}

// Reads the records of `f` from the first, handing each with its 1-based position
// to onRecord (which takes the template and what else the adder collects), until
// one's stored path (pathOf) equals `path`: true then, false at the end of the file.
template <typename R, typename PathOf, typename OnRecord>
bool ScanForPath(RecordFile& f, std::string_view path, PathOf pathOf, OnRecord onRecord) {
  CheckIo(f.Seek(0), f.Name());
  R rec{};
  for (std::uint32_t pos = 1;; ++pos) {
    std::uint32_t done = 0;
    CheckIo(f.Read(RecordBytes(rec).data(), 1, done), f.Name());
    if (done == 0) return false;
    onRecord(pos, rec);
    if (SameBbsPath(pathOf(rec), path)) return true;
  }
}

// The same with the template taken by its position `templatePos` (0: none) into `area`.
template <typename R, typename PathOf>
bool ScanForPath(RecordFile& f, R& area, std::uint16_t templatePos, std::string_view path, PathOf pathOf) {
  return ScanForPath<R>(f, path, pathOf, [&](std::uint32_t pos, const R& rec) {
    if (pos == templatePos) area = rec;
  });
}

// Appends `rec` at the end of `f`; returns the number of records before it.
template <typename R>
std::int64_t AppendRecord(RecordFile& f, const R& rec) {
  std::int64_t count = 0;
  CheckIo(f.Size(count), f.Name());
  CheckIo(f.Seek(count), f.Name());
  std::uint32_t done = 0;
  CheckIo(f.Write(RecordBytes(rec).data(), 1, done), f.Name());
  if (done != 1) RunTimeError(kErrDiskWrite, f.Name());
  return count;
}

}  // namespace tvx
