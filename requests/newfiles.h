// The new-file scan of the BBS file areas: files that reached an area by another
// road than a file echo (uploads, copies by hand) are queued for the new-file
// reports with their descriptions.
//
// Every area of the BBS area lists ("BBSAREAS.TVX") keeps its known files in
// "FILES.TVX" in its directory (the CRC-32 keys of the names). A regular file of
// the directory that is not known is queued, at most 1,024 a directory and run, and
// becomes known once it was queued (or an exclusion mask refused it); a file the
// queue could not take is found again next run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/records/datarecords.h"

namespace tvx {

// New files taken from one directory per run at most.
inline constexpr std::size_t kMaxNewFilesPerArea = 1024;

// A file found in an area directory that FILES.TVX does not know.
struct NewFileEntry {
  std::string name;  // as the directory gives it
  std::int32_t size = 0;
  std::uint32_t date = 0;  // DOS packed
  bool done = false;       // queued (or refused) with a description
  bool known = false;      // to be recorded in FILES.TVX
};

// The scan's state: the new-file list of the area being scanned, and where the
// maintenance utility is looked for (the program's directory at start).
struct NewFileScanState {
  std::vector<NewFileEntry> list;
  std::string utilityDir;  // empty: ProgramDir()
  void Reset() { *this = NewFileScanState{}; }
};
extern NewFileScanState NewFileScanList;

// Scans every area of every BBS area list; progress on the console.
void ScanFileAreas();
// Queues the new-file list of the current file area (FileAreaRec) for area list
// `areaList`.
void QueueAreaNewFiles(const NewFileMgrRec& areaList);
void FreeNewFileList();
// Runs "TVXUTIL.exe /SILENT BuildDataBase <path>" from the program's directory, its
// output captured; True when it ended with exit code 0.
bool RunBuildDataBase(const std::string& areaPath);

}  // namespace tvx
