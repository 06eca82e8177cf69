// The file-echo and mail-echo parts of the data-file cache: FAREAS.TVX and
// MAREAS.TVX in SetupDir, each with one current record and the index entry last
// taken, lookups by position, tag and a walk in index order filtered by group.
//
// The groups-seen set of each file holds the group byte of every entry of its
// index from the open on (kept up to date by the adds), and its walk flag is set
// at the open, so a First walk for a group no area has fails without a scan.
// Records read through the cache are brought to the current record form.
//
// A pair that another program holds is tried again once a second for 30 seconds,
// then the run ends with a "!" line naming the file, exit code 254. A missing
// FAREAS pair ends the run as a missing file; a missing MAREAS pair (both files)
// is created empty, while one file of it alone ends the run, the file untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/base/byteset_types.h"
#include "config/datacache.h"
#include "config/datafiles.h"
#include "config/records/ticrec.h"

namespace tvx {

template <typename File>
struct AreaCacheState {
  typename File::Rec Cur{};      // CurFArea / CurMArea
  std::uint16_t Count = 0;       // FAreaCount / MAreaCount
  std::uint16_t CurPos = 0;      // CurFAreaPos / CurMAreaPos, 0-based index position
  typename File::Entry Entry{};  // FAreaEntry / MAreaEntry
  bool Open = false;             // FAreasOpen / MAreasOpen (for mail areas: opening was tried)
  ByteSet GroupsSeen{};          // FAreaGroupsSeen / MAreaGroupsSeen
  bool WalkDone = false;         // FAreaWalkDone / MAreaWalkDone
  std::unique_ptr<File> Data;
  std::unique_ptr<TICrec> CurTic;  // the TIC buffer, while FAREAS is open
  // The wait between tries on a held pair (one second).
  void (*Wait)() = nullptr;
  void Reset() {
    if (Data) (void)Data->Close();
    *this = AreaCacheState{};
  }
};
extern AreaCacheState<TFAreasFile> FAreaCache;
extern AreaCacheState<TMAreasFile> MAreaCache;

// The state by the names the processing programs use.
inline FileMGRrec& CurFArea = FAreaCache.Cur;
inline std::uint16_t& FAreaCount = FAreaCache.Count;
inline std::uint16_t& CurFAreaPos = FAreaCache.CurPos;
inline FileMGRidx& FAreaEntry = FAreaCache.Entry;
inline bool& FAreasOpen = FAreaCache.Open;
inline ByteSet& FAreaGroupsSeen = FAreaCache.GroupsSeen;
inline bool& FAreaWalkDone = FAreaCache.WalkDone;
// The run's TIC buffer, allocated (zeroed) when FAREAS opens and freed when it closes.
inline std::unique_ptr<TICrec>& CurTic = FAreaCache.CurTic;
inline EchoMGRrec& CurMArea = MAreaCache.Cur;
inline std::uint16_t& MAreaCount = MAreaCache.Count;
inline std::uint16_t& CurMAreaPos = MAreaCache.CurPos;
inline EchoMgrIdx& MAreaEntry = MAreaCache.Entry;
inline bool& MAreasOpen = MAreaCache.Open;
inline ByteSet& MAreaGroupsSeen = MAreaCache.GroupsSeen;
inline bool& MAreaWalkDone = MAreaCache.WalkDone;

void OpenFAreasFile();
void CloseFAreasFile();
// Makes area i (0-based index position) current; false when there is none.
bool SelectFArea(std::uint16_t i);
// Takes entry i into FAreaEntry only; false when there is none.
bool PeekFArea(std::uint16_t i);
// The walk: First, Next or Last, of group (-1 any group).
bool FindFArea(SearchType how, int group);
bool FindFAreaByTag(std::string_view tag);
// Adds the area and makes it current; false, nothing changed, when the add failed.
[[nodiscard]] bool AddFArea(const FileMGRrec& area);
// Writes CurFArea back over the current area.
[[nodiscard]] bool SaveFArea();
// Deletes the current area; the area then at its place (or the new last) is current.
[[nodiscard]] bool DeleteFArea();

void OpenMAreasFile();
void CloseMAreasFile();
bool SelectMArea(std::uint16_t i);
bool PeekMArea(std::uint16_t i);
bool FindMArea(SearchType how, int group);
bool FindMAreaByTag(std::string_view tag);
[[nodiscard]] bool AddMArea(const EchoMGRrec& area);
[[nodiscard]] bool SaveMArea();
[[nodiscard]] bool DeleteMArea();

}  // namespace tvx
