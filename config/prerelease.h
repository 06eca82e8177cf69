// RELEASE.TVX in SetupDir: the files that arrived with a release date still to come.
// The file and its TIC wait in the queue directory (the configuration's QueuePath);
// the processing loads the list, sends on the files whose time has come, marks them
// released and saves the list, which drops the released entries and those more than
// two days older than today. The file holds at most 1,024 PreReleaseRecords.
//
// Changes hold the file exclusively for their call, the load a shared hold; a file
// another program holds is tried again once a second for 30 seconds, then the call
// gives up with a "?" line naming the file. A save writes a new file under a
// temporary name, syncs it and renames it over the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/record_fields.h"
#include "config/records/datarecords.h"

namespace tvx {

inline constexpr const char* kPreReleaseFileName = "RELEASE.TVX";
inline constexpr std::uint16_t kMaxPreReleases = 1024;

// One waiting file (315 bytes).
struct PreReleaseRecord {
  PString<255> FileName;   // 0
  FileEchoTagStr AreaTag;  // 256
  PString<12> TicName;     // 297
  Int32 ReleaseTime;       // 310: Unix seconds at the configured offset
  Bool8 Released;          // 314: sent on by the processing
};
TVX_RECORD_SIZE(PreReleaseRecord, 315);
TVX_FIELD_AT(PreReleaseRecord, AreaTag, 256);
TVX_FIELD_AT(PreReleaseRecord, TicName, 297);
TVX_FIELD_AT(PreReleaseRecord, ReleaseTime, 310);
TVX_FIELD_AT(PreReleaseRecord, Released, 314);

// The HATCH flag and the cost of the TIC being processed.
struct TicHatchCost {
  bool Hatch = false;
  double Cost = 0;
};

struct PreReleaseState {
  std::vector<PreReleaseRecord> PreReleaseArray;  // the list, in file order
  std::uint16_t PreReleaseCount = 0;
  std::vector<PreReleaseRecord> asLoaded;  // the file as the load found it
  // The wait between tries on a file another program holds (one second).
  void (*Wait)() = nullptr;
  // Where the HATCH flag and cost come from in place of CurTic (tests); none set:
  // CurTic's own, no hatch while no TIC buffer exists.
  TicHatchCost (*TicSource)() = nullptr;
  void Reset();
};
extern PreReleaseState PreRelease;

// The HATCH flag and cost of CurTic (or of TicSource when set).
TicHatchCost CurTicHatchCost();

// The file's name in SetupDir, in the case it has on disk.
std::string PreReleaseFileName();
// Appends an entry for fileName of the current file-echo area (CurFArea) and moves
// fileName from fileDir and ticName from ticDir into the queue directory; a TIC of
// a hatch with a cost gets the line "Cost " and the cost times 100. The entry is
// taken back when the file cannot be moved. True when the entry stands.
bool AddPreRelease(const std::string& fileDir, const std::string& fileName, const std::string& ticDir,
                   const std::string& ticName, std::int32_t releaseTime);
// Reads the file into the list (at most 1,024 entries); a missing file gives an
// empty list.
void LoadPreReleaseFile();
// Writes the list back without the released entries and those whose time lies more
// than two days before today, keeping on the same terms every entry another call
// added to the file since the load; then frees the list. A failure keeps the file
// and the list as they were. False when nothing was written.
bool SavePreReleaseFile();
// Unix seconds of 00:00:00 of the current local date at the configured offset.
std::int32_t NowUnixTime();
// True from the day on which t falls.
bool ReleaseTimeReached(std::int32_t t);

}  // namespace tvx
