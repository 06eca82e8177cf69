// The compiled file-area list "FILEAREA.TVX" in SetupDir, as far as the
// auto-adders extend it: its header and record count, appending an area record
// and writing the header back. The file is opened for each operation and closed
// again; no handle stays open between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/records/filearea.h"

namespace tvx {

// The file name of the list in SetupDir.
inline constexpr const char* kFileAreaFileName = "FILEAREA.TVX";

// What the program knows of the list.
struct FileAreaState {
  FileAreaHeader FileAreaHdr{};  // the header as last read
  FileAreaRecord FileAreaRec{};  // the current record
  std::uint16_t FileAreaCount = 0;  // number of records as last read, raised by appends
  bool headerRead = false;          // FileAreaHdr came from the file in this run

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

struct FileAreasArray;

// Reads every area record of the list; False when the list cannot be read whole.
[[nodiscard]] bool ReadFileAreaRecords(std::vector<FileAreaRecord>& records);
// Makes the first record with area number n current in FileAreaRec (the current
// record is tested first); False when the list has none.
[[nodiscard]] bool FindFileAreaByNumber(std::uint16_t n);
// Whether area n (1..64,000) is in the bitmap.
bool FileAreaInBitmap(std::uint16_t n, const FileAreasArray& bitmap);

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
