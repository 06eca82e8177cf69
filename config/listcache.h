// The magic, report, hatch and group parts of the data-file cache, read-only:
// MGICFILE, REPORTS, HATCH and GRPFILE in SetupDir. Each list holds every entry
// of its index (the all-groups GroupTable has its 256 slots, one a group byte).
// A missing pair leaves its list empty without a message; a pair that another
// program holds is waited for as the other parts of the cache do.
//
// Also here: the current-record buffers of the whole cache, made zero together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/byteset_types.h"
#include "config/datacache.h"
#include "config/datafiles.h"

namespace tvx {

struct ListCacheState {
  MagicFileMgrRec CurMagic{};
  HatchMGRrec CurHatch{};
  GroupMgrRec CurReport{};
  // MGICFILE.IDX entries in index order; list position i (1-based) is index position i - 1.
  std::vector<MagicMGRidx> MagicList;
  std::uint16_t MagicCount = 0;
  std::uint16_t CurMagicPos = 0;  // 1-based
  std::uint16_t SavedMagicPos = 0;
  std::unique_ptr<TMagicFile> Magic;
  // The active REPORTS.IDX entries, each RecNo replaced by its index position.
  std::vector<GroupMGRidx> ReportList;
  std::uint16_t ReportCount = 0;
  std::unique_ptr<TReportFile> Reports;
  // Whole HATCH.TVX records in index order.
  std::vector<HatchMGRrec> HatchList;
  std::uint16_t HatchCount = 0;
  // GRPFILE.IDX entries, each RecNo replaced by its index position (65535: no group).
  std::vector<GrpFileMgrIdx> GroupTable;
  std::uint16_t GroupTableCount = 0;
  std::unique_ptr<TGroupFile> Groups;
  // The wait between tries on a held pair (one second).
  void (*Wait)() = nullptr;
  void Reset();
};
extern ListCacheState ListCache;

inline MagicFileMgrRec& CurMagic = ListCache.CurMagic;
inline HatchMGRrec& CurHatch = ListCache.CurHatch;
inline GroupMgrRec& CurReport = ListCache.CurReport;
inline std::uint16_t& MagicCount = ListCache.MagicCount;
inline std::uint16_t& CurMagicPos = ListCache.CurMagicPos;
inline std::uint16_t& ReportCount = ListCache.ReportCount;
inline std::uint16_t& HatchCount = ListCache.HatchCount;
inline std::uint16_t& GroupTableCount = ListCache.GroupTableCount;

// Sets the six current records (areas, magic, node, hatch, report) to zero.
void AllocDataBuffers();
void FreeDataBuffers();

void OpenMagicFile();
void CloseMagicFile();
// Makes magic entry i (1-based) current; fatal outside 1..MagicCount or when the
// file is not open.
void ReadMagic(std::uint16_t i);
std::uint16_t SaveMagicPos();
void RestoreMagicPos();
// From the first entry (how 0) or after the current one (how 1): the first whose
// mask matches fileName and whose area tag is empty, "*** ALL ***" or areaTag
// (a to z folded); its kind, 0 when none. A matching mask is read in any case.
std::uint8_t FindMagicForFile(std::string_view fileName, std::string_view areaTag, std::uint8_t how);
// The first entry from there whose kind is in kinds (any kind for an empty set).
std::uint8_t FindMagicOfKind(const ByteSet& kinds, std::uint8_t how);

void OpenReportFile();
bool ReportFileOpen();
void CloseReportFile();
// Makes report i (1-based) current, in the current record form; fatal outside 1..ReportCount.
void ReadReport(std::uint16_t i);

void LoadHatchFile();
void FreeHatchRecords();
// Copies hatch entry i (1-based) into CurHatch; false outside 1..HatchCount.
bool SelectHatch(std::uint16_t i);

// Opens GRPFILE and fills GroupTable: in index order, or with allGroups 256 slots,
// slot g standing for group byte g (the last entry of a group byte wins).
void OpenGroupFile(bool allGroups);
void CloseGroupFile();
// The description of the first group entry with that byte; empty when none.
std::string GroupDescription(std::uint8_t group);
[[nodiscard]] bool ReadGroupRecord(std::uint8_t group, GrpFileMgrRec& record);
// The area template of the group that fits tag best among those of uplink (or of
// any), with tag and uplink put in; false, record untouched, when none fits.
[[nodiscard]] bool FillFromGroupTemplate(std::string_view tag, FileMGRrec& record, std::uint8_t uplink);

}  // namespace tvx
