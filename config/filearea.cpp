#include "config/filearea.h"

#include "common/crc32.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "config/records/datarecords.h"

namespace tvx {

FileAreaState FileAreaList;

namespace {

bool WholeList(std::int64_t size) {
  return size >= static_cast<std::int64_t>(kFileAreaHeaderSize) &&
         (size - static_cast<std::int64_t>(kFileAreaHeaderSize)) % static_cast<std::int64_t>(kFileAreaRecordSize) == 0;
}

// Writes `n` bytes at byte position `at`; the file is open with record size 1.
bool WriteAt(RecordFile& f, std::int64_t at, const void* data, std::uint32_t n) {
  std::uint32_t done = 0;
  return f.Seek(at) == kIoOk && f.Write(data, n, done) == kIoOk && done == n;
}

}  // namespace

std::string FileAreaFileName() { return ResolvedFileName(SetupDir + kFileAreaFileName); }

bool ReadFileAreaHeader() {
  RecordFile f(FileAreaFileName());
  if (f.Open(1) != kIoOk) return false;
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  FileAreaHeader header{};
  bool ok = WholeList(size);
  if (ok) {
    std::uint32_t done = 0;
    CheckIo(f.Read(RecordBytes(header).data(), kFileAreaHeaderSize, done), f.Name());
    ok = done == kFileAreaHeaderSize;
  }
  CheckIo(f.Close(), f.Name());
  if (!ok) return false;
  FileAreaList.FileAreaHdr = header;
  FileAreaList.FileAreaCount = static_cast<std::uint16_t>(
      (size - static_cast<std::int64_t>(kFileAreaHeaderSize)) / static_cast<std::int64_t>(kFileAreaRecordSize));
  FileAreaList.headerRead = true;
  return true;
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
    ok = records.empty() || (f.Seek(static_cast<std::int64_t>(kFileAreaHeaderSize)) == kIoOk &&
                             f.Read(records.data(), bytes, done) == kIoOk && done == bytes);
  }
  IgnoreResult(f.Close());  // read only: nothing to lose
  if (!ok) records.clear();
  return ok;
}

bool FindFileAreaByNumber(std::uint16_t n) {
  if (n != 0 && FileAreaList.FileAreaRec.Number == n) return true;
  std::vector<FileAreaRecord> records;
  if (!ReadFileAreaRecords(records)) return false;
  for (const auto& r : records)
    if (r.Number == n) {
      FileAreaList.FileAreaRec = r;
      return true;
    }
  return false;
}

bool FileAreaInBitmap(std::uint16_t n, const FileAreasArray& bitmap) { return bitmap.has(n); }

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
  if (!FileAreaList.headerRead) return false;
  RecordFile f(FileAreaFileName());
  if (f.Open(1) != kIoOk) return false;
  const bool ok = WriteAt(f, 0, &FileAreaList.FileAreaHdr, kFileAreaHeaderSize);
  CheckIo(f.Close(), f.Name());
  return ok;
}

bool RegisterBBSArea(const FileMGRrec& area, const std::string& areaRef, std::uint16_t number,
                     std::int32_t extra1, std::int32_t extra2) {
  if (!ReadFileAreaHeader()) return false;
  FileAreaRecord rec{};
  rec.Path = area.AreaPath.view();
  rec.Name = area.Description.view();
  rec.AreaRef = areaRef;
  rec.Number = number;
  rec.PathCrc = static_cast<std::int32_t>(StrCRC32(rec.Path.view()));
  rec.Extra1 = extra1;
  rec.Extra2 = extra2;
  if (!AppendFileArea(rec)) return false;
  FileAreaHeader& hdr = FileAreaList.FileAreaHdr;
  if (!hdr.WatchFile.empty()) hdr.WatchSize = GetFileSize(ResolvedFileName(hdr.WatchFile.str()));
  if (hdr.HighestArea < number) hdr.HighestArea = number;
  return WriteFileAreaHeader();
}

}  // namespace tvx
