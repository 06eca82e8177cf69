/*
 * Reads and extends the file area list, a header followed by fixed-size records, and keeps what it
 * learns in the global FileAreaList. OpenFileAreaFile reads the header, has the list rebuilt by an
 * external program when it no longer fits its watched file, and sets up a cache of one page.
 * ReadFileArea and the searches need that open first and leave their result in FileAreaRec.
 * ReadFileAreaRecords works without it. RegisterBBSArea appends to the file and rewrites the
 * header without touching the cache.
 */
#include "config/filearea.h"

#include <algorithm>
#include <cstring>

#include "common/base/state.h"
#include "common/crc32.h"
#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "config/records/config.h"

namespace tvx {

FileAreaState FileAreaList;

namespace {

// The variable exists for its initializer, which registers the reset of FileAreaList.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { FileAreaList.Reset(); });

constexpr std::uint32_t kPageBytes = kFileAreaPageRecords * kFileAreaRecordSize;

bool WholeList(std::int64_t size) {
  // A file of just the header is whole too and holds 0 records.
  return size >= static_cast<std::int64_t>(kFileAreaHeaderSize) &&
         (size - static_cast<std::int64_t>(kFileAreaHeaderSize)) % static_cast<std::int64_t>(kFileAreaRecordSize) == 0;
}

// Writes `n` bytes at byte position `at`; the file is open with record size 1.
bool WriteAt(RecordFile& f, std::int64_t at, const void* data, std::uint32_t n) {
  std::uint32_t done = 0;
  // A short write counts as a failure even when the call reports kIoOk.
  return f.Seek(at) == kIoOk && f.Write(data, n, done) == kIoOk && done == n;
}

}  // namespace

// Reads the header and counts the records of a whole list; false when it is not one.
bool ReadHeaderOf(RecordFile& f) {
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  if (!WholeList(size)) return false;
  // Filled as a local first, so that a short read leaves the header in FileAreaList as it was.
  FileAreaHeader header{};
  std::uint32_t done = 0;
  CheckIo(f.ReadAt(0, RecordBytes(header).data(), kFileAreaHeaderSize, done), f.Name());
  if (done != kFileAreaHeaderSize) return false;
  FileAreaList.FileAreaHdr = header;
  FileAreaList.FileAreaCount = static_cast<std::uint16_t>(
      (size - static_cast<std::int64_t>(kFileAreaHeaderSize)) / static_cast<std::int64_t>(kFileAreaRecordSize));
  FileAreaList.headerRead = true;
  return true;
}

// The list is current when its WatchFile is empty, or has the size recorded.
bool ListIsCurrent(const FileAreaHeader& hdr) {
  if (hdr.WatchFile.empty()) return true;
  // A recorded size of 0 counts as out of date, whatever size the file has now.
  return hdr.WatchSize != 0 && GetFileSize(ResolvedFileName(hdr.WatchFile.str())) == hdr.WatchSize;
}

// Runs over records 1..FileAreaCount for the first whose field has the value.
template <typename Matches>
bool FindFileArea(Matches matches) {
  FileAreaState& s = FileAreaList;
  if (!s.FileAreaLoaded) return false;
  // The record read last is tried before the scan, so asking again for the same area needs no file
  // access.
  if (s.recordRead && matches(s.FileAreaRec)) return true;
  // n has 16 bits: after 65535 it wraps to 0, and without the test for 0 a full list would be
  // scanned forever.
  for (std::uint16_t n = 1; n != 0 && n <= s.FileAreaCount; ++n)
    if (ReadFileArea(n) && matches(s.FileAreaRec)) return true;
  return false;
}

std::string FileAreaFileName() { return ResolvedFileName(SetupDir + kFileAreaFileName); }

bool ReadFileAreaHeader() {
  RecordFile f(FileAreaFileName());
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  const bool ok = ReadHeaderOf(f);
  CheckIo(f.Close(), f.Name());
  return ok;
}

FileErrorType OpenFileAreaFile(bool allowRecompile) {
  FileAreaState& s = FileAreaList;
  FreeFileAreaCache();
  s.FileAreaCount = 0;
  RecordFile f(FileAreaFileName());
  if (f.Open(1, kModeReadShared) != kIoOk) return FileErrorType::NotFound;
  const bool whole = ReadHeaderOf(f);
  CheckIo(f.Close(), f.Name());
  if (!whole) return FileErrorType::Corrupt;
  if (ListIsCurrent(s.FileAreaHdr)) {
    // These records are blank, but FileAreaCacheTop is 0 here, so ReadFileArea loads a page before
    // it returns any of them.
    s.FileAreaCache.assign(kFileAreaPageRecords, FileAreaRecord{});
    s.FileAreaLoaded = true;
    return FileErrorType::Ok;
  }
  if (!allowRecompile || !RecompileFileAreaFile()) return FileErrorType::Corrupt;
  // Passing false allows one rebuild only: a list that is still out of date ends as Corrupt
  // instead of recursing again.
  const FileErrorType r = OpenFileAreaFile(false);
  return r == FileErrorType::Ok ? FileErrorType::Recompiled : r;
}

// Uses the header in FileAreaList, so ReadHeaderOf must have filled it before.
bool RecompileFileAreaFile() { return !FileAreaList.FileAreaHdr.CompilePath.empty() && RunZComp(); }

bool RunZComp() {
  std::string dir = FileAreaList.zcompDir.empty() ? ProgramDir() : FileAreaList.zcompDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string program = dir + "zcomp";
  if (!IsRegularFile(program)) return false;
  const FileAreaHeader& hdr = FileAreaList.FileAreaHdr;
  const std::vector<std::string> words{std::to_string(hdr.CompileType), hdr.CompilePath.str(), "/SILENT"};
  // Only a result of 0 is success. When Cfg is null the mode passed is 0.
  return ExecProgramArgs(program, words, Cfg ? Cfg->ExecMode : std::uint8_t{0}, true, false, false) == 0;
}

bool ReadFileArea(std::uint16_t n) {
  FileAreaState& s = FileAreaList;
  if (!s.FileAreaLoaded || n == 0) return false;
  // The cache holds records FileAreaCachePage + 1 to FileAreaCacheTop.
  if (s.FileAreaCachePage < n && n <= s.FileAreaCacheTop && n <= s.FileAreaCount) {
    s.FileAreaRec = s.FileAreaCache[n - 1u - s.FileAreaCachePage];
    s.recordRead = true;
    return true;
  }
  if (n > s.FileAreaCount) return false;
  RecordFile f(FileAreaFileName());
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  // The number of records before the page. If a page held 10 records, record 25 would give page 20
  // and index 4 in the cache.
  const auto page = static_cast<std::uint16_t>((n - 1u) / kFileAreaPageRecords * kFileAreaPageRecords);
  // Read into a new buffer, which replaces the cached page after the read. Its blank records fill
  // up the last page of the list.
  std::vector<FileAreaRecord> cache(kFileAreaPageRecords, FileAreaRecord{});
  std::uint32_t done = 0;
  CheckIo(f.ReadAt(static_cast<std::int64_t>(kFileAreaHeaderSize + std::size_t{page} * kFileAreaRecordSize),
                   cache.data(), kPageBytes, done),
          f.Name());
  CheckIo(f.Close(), f.Name());
  s.FileAreaCache = std::move(cache);
  s.FileAreaCachePage = page;
  s.FileAreaCacheTop = static_cast<std::uint16_t>(page + done / kFileAreaRecordSize);
  s.FileAreaRec = s.FileAreaCache[n - 1u - page];
  // The last page may be short, but it must consist of whole records and reach n.
  const bool ok = done > 0 && done % kFileAreaRecordSize == 0 && n <= s.FileAreaCacheTop;
  // FileAreaRec has been overwritten either way; false keeps FindFileArea from matching what is in
  // it now.
  s.recordRead = ok;
  return ok;
}

bool FindFileAreaByCRC(std::int32_t crc) {
  return FindFileArea([crc](const FileAreaRecord& r) { return r.PathCrc == crc; });
}

bool FindFileAreaByNumber(std::uint16_t n) {
  return FindFileArea([n](const FileAreaRecord& r) { return r.Number == n; });
}

// Leaves the header and FileAreaCount as they are; OpenFileAreaFile sets the count to 0 itself.
void FreeFileAreaCache() {
  FileAreaState& s = FileAreaList;
  s.FileAreaCache.clear();
  s.FileAreaCache.shrink_to_fit();
  s.FileAreaLoaded = false;
  s.FileAreaCacheTop = 0;
  s.FileAreaCachePage = 0;
  s.recordRead = false;
}

bool ReadFileAreaRecords(std::vector<FileAreaRecord>& records) {
  records.clear();
  RecordFile f(FileAreaFileName());
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  std::int64_t size = 0;
  bool ok = f.Size(size) == kIoOk && WholeList(size);
  if (ok) {
    records.resize(static_cast<std::size_t>((size - static_cast<std::int64_t>(kFileAreaHeaderSize)) /
                                            static_cast<std::int64_t>(kFileAreaRecordSize)));
    std::uint32_t done = 0;
    const auto bytes = static_cast<std::uint32_t>(records.size() * kFileAreaRecordSize);
    // A list without records succeeds without a read.
    ok = records.empty() || (f.Seek(static_cast<std::int64_t>(kFileAreaHeaderSize)) == kIoOk &&
                             f.Read(records.data(), bytes, done) == kIoOk && done == bytes);
  }
  IgnoreResult(f.Close());  // read only: nothing to lose
  if (!ok) records.clear();
  return ok;
}

bool FileAreaInBitmap(std::uint16_t n, const FileAreasArray& bitmap) { return bitmap.has(n); }

// Areas 1, 2, 4, 5, 6 and 9 give "1,2,4..6,9": two neighbours are joined by a comma, three or more
// by dots. Without an open list the text is empty.
std::string BitmapToRanges(const FileAreasArray& bitmap) {
  std::string text;
  if (!FileAreaList.FileAreaLoaded) return text;
  const std::uint32_t highest = std::min<std::uint32_t>(FileAreaList.FileAreaHdr.HighestArea, kHighestBitmapArea);
  for (std::uint32_t n = 1; n <= highest;) {
    if (!bitmap.has(static_cast<std::uint16_t>(n))) {
      ++n;
      continue;
    }
    std::uint32_t last = n;
    while (last < highest && bitmap.has(static_cast<std::uint16_t>(last + 1))) ++last;
    std::string run = std::to_string(n);
    if (last == n + 1) run += "," + std::to_string(last);
    else if (last > n + 1) run += ".." + std::to_string(last);
    // Added before the length test, so the comma counts towards the 255 characters.
    if (!text.empty()) run.insert(run.begin(), ',');
    // A run that does not fit whole ends the text.
    if (text.size() + run.size() > 255) break;
    text += run;
    n = last + 1;
  }
  return text;
}

bool AppendFileArea(const FileAreaRecord& record) {
  RecordFile f(FileAreaFileName());
  if (f.Open(1) != kIoOk) return false;
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  const bool ok = WriteAt(f, size, &record, kFileAreaRecordSize);
  if (!ok) {
    // A part of a record would shift every later record: cut it off again.
    CheckIo(f.Seek(size), f.Name());
    CheckIo(f.Truncate(), f.Name());
  }
  CheckIo(f.Close(), f.Name());
  if (ok) ++FileAreaList.FileAreaCount;
  return ok;
}

bool WriteFileAreaHeader() {
  // Without this, a blank header could be written over the one in the file.
  if (!FileAreaList.headerRead) return false;
  RecordFile f(FileAreaFileName());
  if (f.Open(1) != kIoOk) return false;
  const bool ok = WriteAt(f, 0, &FileAreaList.FileAreaHdr, kFileAreaHeaderSize);
  CheckIo(f.Close(), f.Name());
  return ok;
}

bool RegisterBBSArea(const FileMGRrec& area, const std::string& areaRef, std::uint16_t number,
                     std::int32_t extra1, std::int32_t extra2) {
  // Read afresh because the header is written back whole below: an older copy would undo what has
  // changed in the file since.
  if (!ReadFileAreaHeader()) return false;
  FileAreaRecord rec{};
  rec.Path = area.AreaPath.view();
  rec.Name = area.Description.view();
  rec.AreaRef = areaRef;
  rec.Number = number;
  // Taken over the path as stored in the record, which is the value FindFileAreaByCRC compares.
  rec.PathCrc = static_cast<std::int32_t>(StrCRC32(rec.Path.view()));
  rec.Extra1 = extra1;
  rec.Extra2 = extra2;
  if (!AppendFileArea(rec)) return false;
  FileAreaHeader& hdr = FileAreaList.FileAreaHdr;
  // Takes over the present size of the watched file; if it has changed, the old size would make
  // ListIsCurrent call the list out of date.
  if (!hdr.WatchFile.empty()) hdr.WatchSize = GetFileSize(ResolvedFileName(hdr.WatchFile.str()));
  // BitmapToRanges stops at HighestArea, so a higher number has to raise it.
  if (hdr.HighestArea < number) hdr.HighestArea = number;
  return WriteFileAreaHeader();
}

}  // namespace tvx
