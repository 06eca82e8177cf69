// The compiled file-area list "FILEAREA.TVX" in SetupDir: opening and checking it
// (with a new compilation by ZCOMP when the BBS file it was made from has changed),
// reading records through a cache of one page of 100 records, finding a record by
// number or by the CRC-32 of its path, appending a record and writing the header
// back; and the area-number bitmaps other records keep. The file is opened for each
// operation and closed again; no handle stays open between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/records/datarecords.h"
#include "config/records/filearea_records.h"

namespace tvx {

// The file name of the list in SetupDir.
inline constexpr const char* kFileAreaFileName = "FILEAREA.TVX";

// Records in one page of the cache.
inline constexpr std::uint16_t kFileAreaPageRecords = 100;
// The highest area number a FileAreasArray holds.
inline constexpr std::uint16_t kHighestBitmapArea = 64000;

// The outcome of opening the list.
enum class FileErrorType : std::uint8_t {
  Ok = 0,
  Corrupt = 1,
  NotFound = 2,
  IsamErr = 3,
  MakeWildErr = 4,
  FileAreaErr = 5,
  Recompiled = 6,
};

// What the program knows of the list.
struct FileAreaState {
  FileAreaHeader FileAreaHdr{};  // the header as last read
  FileAreaRecord FileAreaRec{};  // the current record
  std::uint16_t FileAreaCount = 0;  // number of records as last read, raised by appends
  bool headerRead = false;          // FileAreaHdr came from the file in this run
  bool FileAreaLoaded = false;      // opened Ok or Recompiled; the cache is allocated
  // One page: records FileAreaCachePage + 1 .. FileAreaCacheTop (Top 0: empty).
  std::vector<FileAreaRecord> FileAreaCache;
  std::uint16_t FileAreaCacheTop = 0;
  std::uint16_t FileAreaCachePage = 0;
  bool recordRead = false;  // FileAreaRec was read from the list since it was opened
  // Where "zcomp" is looked for; empty: the running program's directory.
  std::string zcompDir;

  // Back to the start state: nothing read.
  void Reset() { *this = FileAreaState{}; }
};
extern FileAreaState FileAreaList;

// The list's file name: SetupDir + "FILEAREA.TVX", found in any case.
std::string FileAreaFileName();
// Reads the header and counts the records. False, with nothing changed, when the
// file cannot be opened or is not a 512-byte header and whole 230-byte records.
[[nodiscard]] bool ReadFileAreaHeader();
// Appends one record and counts it. False when the file cannot be opened or the
// record not written whole (the file is then cut back to its old size).
[[nodiscard]] bool AppendFileArea(const FileAreaRecord& record);
// Writes FileAreaHdr over the file's first 512 bytes; only a header read from the
// file in this run is written. False when nothing was written.
[[nodiscard]] bool WriteFileAreaHeader();

// Opens and checks the list: NotFound when it cannot be opened, Corrupt when it is
// not a header and whole records, or when it is not current (its WatchFile, found in
// any case, no longer has the size WatchSize recorded; an empty WatchFile is always
// current) and may not or could not be compiled anew; Ok or, after a successful
// compilation, Recompiled, with the cache allocated (FileAreaLoaded).
[[nodiscard]] FileErrorType OpenFileAreaFile(bool allowRecompile);
// Runs ZCOMP for the header's CompileType and CompilePath; false when CompilePath is
// empty or ZCOMP failed.
[[nodiscard]] bool RecompileFileAreaFile();
// Runs "zcomp" of the program's directory with CompileType, CompilePath and
// "/SILENT" as three arguments; true when it ran and ended with exit code 0.
[[nodiscard]] bool RunZComp();
// Makes record n (1 the first) current, from the cache when its page is there, else
// reading its page; false when the list is not loaded, n is 0 or above the count, or
// the page could not be read whole.
[[nodiscard]] bool ReadFileArea(std::uint16_t n);
// Makes the first record whose PathCrc (Number) is the value current; true when found.
// A current record read before with that value is taken without reading.
[[nodiscard]] bool FindFileAreaByCRC(std::int32_t crc);
[[nodiscard]] bool FindFileAreaByNumber(std::uint16_t n);
// Releases the cache; reads and finds fail until the list is opened again.
void FreeFileAreaCache();
// True when area n (1..64,000) is set in the bitmap.
bool FileAreaInBitmap(std::uint16_t n, const FileAreasArray& bitmap);
// The areas 1..HighestArea (at most 64,000) set in the bitmap as list text (1,3,4,6..8),
// at most 255 characters, never ending in a cut number; empty when the list is not loaded.
std::string BitmapToRanges(const FileAreasArray& bitmap);
// Reads every area record of the list; False when the list cannot be read whole.
[[nodiscard]] bool ReadFileAreaRecords(std::vector<FileAreaRecord>& records);

struct FileMGRrec;

// Records a file area just added to the BBS: appends a FileAreaRecord of the file
// echo's path and description, the reference (cut to 60 characters), the number,
// the CRC-32 of the path and the two extra numbers; then the header read afresh
// gets the present size of its WatchFile (so the BBS's own change of that file is
// no reason to recompile) and a HighestArea of at least the number, and is written
// back. False when the list could not be read or written.
bool RegisterBBSArea(const FileMGRrec& area, const std::string& areaRef, std::uint16_t number,
                     std::int32_t extra1, std::int32_t extra2);

}  // namespace tvx
