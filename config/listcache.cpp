/*
 * Fills in-memory lists from the magic, report, hatch and group indexes and fetches full records
 * through them. The functions share the one ListCache object: an open or load call fills a list
 * and its count, and later reads and searches use both. Magic, report and group pairs stay open
 * until closed, because their records are read on demand; hatch records are copied whole and their
 * pair is closed at once.
 */
#include "config/listcache.h"

#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/recordrules.h"

namespace tvx {

ListCacheState ListCache;

// Wait is cleared along with the lists, so it has to be set again before the next open. The object
// is assigned in place, which keeps the header's references to its members valid.
void ListCacheState::Reset() {
  for (IndexedDataFile* f : std::initializer_list<IndexedDataFile*>{Magic.get(), Reports.get(), Groups.get()})
    if (f) (void)f->Close();
  *this = ListCacheState{};
}

void AllocDataBuffers() {
  FAreaCache.Cur = FileMGRrec{};
  MAreaCache.Cur = EchoMGRrec{};
  NodeCache.CurNode = NodeMGRrec{};
  ListCache.CurMagic = MagicFileMgrRec{};
  ListCache.CurHatch = HatchMGRrec{};
  ListCache.CurReport = GroupMgrRec{};
}

// The buffers are members of static objects, so freeing them only zeroes them again.
void FreeDataBuffers() { AllocDataBuffers(); }

namespace {

// Opens file, or drops it when its pair is missing.
template <typename File>
std::unique_ptr<File> OpenList() {
  auto file = std::make_unique<File>();
  std::string missing;
  // The name put in missing is dropped here; callers see only a null pointer and leave their list
  // empty.
  if (OpenDataPair(*file, ListCache.Wait, missing) != PairOpen::Opened) file.reset();
  return file;
}

template <typename File>
void CloseFile(std::unique_ptr<File>& file) {
  if (file) (void)file->Close();
  file.reset();
}

}  // namespace

// CurMagicPos keeps its old value, so the first search after opening should pass how 0.
void OpenMagicFile() {
  auto& c = ListCache;
  c.MagicList.clear();
  c.MagicCount = 0;
  c.Magic = OpenList<TMagicFile>();
  if (!c.Magic) return;
  for (std::uint16_t i = 0; i < c.Magic->Count(); ++i) c.MagicList.push_back(c.Magic->GetIndexEntry(i));
  c.MagicCount = static_cast<std::uint16_t>(c.MagicList.size());
}

void CloseMagicFile() {
  auto& c = ListCache;
  c.MagicList.clear();
  c.MagicCount = 0;
  CloseFile(c.Magic);
}

void ReadMagic(std::uint16_t i) {
  auto& c = ListCache;
  if (i < 1 || i > c.MagicCount) FatalIndexError(kMagicFile);
  if (!c.Magic) FatalFileMissing(kMagicFile);
  if (!c.Magic->Read(static_cast<std::uint16_t>(i - 1), c.CurMagic)) FatalIndexError(kMagicFile);
  // Set only after a good read, so position and CurMagic change together.
  c.CurMagicPos = i;
}

std::uint16_t SaveMagicPos() { return ListCache.SavedMagicPos = ListCache.CurMagicPos; }
// Only the position goes back; CurMagic still holds the record read last. There is one save slot,
// so a second save replaces the first.
void RestoreMagicPos() { ListCache.CurMagicPos = ListCache.SavedMagicPos; }

namespace {

// The sum is 32 bits wide: after position 65535 it gives 65536, which ends the search loop instead
// of wrapping to 0.
std::uint32_t StartOf(std::uint8_t how) { return how == 0 ? 1u : ListCache.CurMagicPos + 1u; }

}  // namespace

std::uint8_t FindMagicForFile(std::string_view fileName, std::string_view areaTag, std::uint8_t how) {
  auto& c = ListCache;
  for (std::uint32_t i = StartOf(how); i <= c.MagicCount; ++i) {
    if (!MatchWildcard(c.MagicList[i - 1].FileMask.view(), fileName)) continue;
    // The area tag is checked on the full record, so each mask match becomes current even if its
    // area then fails. If entries 2 and 5 match the mask and neither fits the area, the result is
    // 0 with CurMagicPos at 5.
    ReadMagic(static_cast<std::uint16_t>(i));
    if (MagicAreaMatches(c.CurMagic, areaTag)) return c.CurMagic.MagicKind;
  }
  return 0;
}

std::uint8_t FindMagicOfKind(const ByteSet& kinds, std::uint8_t how) {
  auto& c = ListCache;
  bool any = kinds == ByteSet{};
  for (std::uint32_t i = StartOf(how); i <= c.MagicCount; ++i) {
    std::uint8_t kind = c.MagicList[i - 1].MagicKind;
    if (!any && !kinds.has(kind)) continue;
    // The kind is in the index entry, so only a hit is read; a failed search leaves the current
    // record alone.
    ReadMagic(static_cast<std::uint16_t>(i));
    return kind;
  }
  return 0;
}

void OpenReportFile() {
  auto& c = ListCache;
  c.ReportList.clear();
  c.ReportCount = 0;
  c.Reports = OpenList<TReportFile>();
  if (!c.Reports) return;
  for (std::uint16_t i = 0; i < c.Reports->Count(); ++i) {
    GroupMGRidx e = c.Reports->GetIndexEntry(i);
    if (e.ReportInactive) continue;
    // Skipped entries make list and index positions differ. With index entry 1 inactive, entries 0
    // and 2 become reports 1 and 2, and report 2 must read position 2.
    e.RecNo = i;
    c.ReportList.push_back(e);
  }
  c.ReportCount = static_cast<std::uint16_t>(c.ReportList.size());
}

bool ReportFileOpen() { return ListCache.Reports && ListCache.Reports->Opened(); }

void CloseReportFile() {
  auto& c = ListCache;
  CloseFile(c.Reports);
  c.ReportList.clear();
  c.ReportCount = 0;
}

void ReadReport(std::uint16_t i) {
  auto& c = ListCache;
  if (i < 1 || i > c.ReportCount || !c.Reports) FatalIndexError(kReportsFile);
  if (!c.Reports->Read(c.ReportList[i - 1u].RecNo, c.CurReport)) FatalIndexError(kReportsFile);
  (void)UpgradeReportRec(c.CurReport);
}

void LoadHatchFile() {
  auto& c = ListCache;
  c.HatchList.clear();
  c.HatchCount = 0;
  auto file = OpenList<THatchFile>();
  if (!file) return;
  for (std::uint16_t i = 0; i < file->Count(); ++i) {
    HatchMGRrec r{};
    if (!file->Read(i, r)) FatalIndexError(kHatchFile);
    c.HatchList.push_back(r);
  }
  (void)file->Close();
  c.HatchCount = static_cast<std::uint16_t>(c.HatchList.size());
}

void FreeHatchRecords() {
  ListCache.HatchList.clear();
  ListCache.HatchCount = 0;
}

bool SelectHatch(std::uint16_t i) {
  auto& c = ListCache;
  if (i < 1 || i > c.HatchCount) return false;
  c.CurHatch = c.HatchList[i - 1u];
  return true;
}

void OpenGroupFile(bool allGroups) {
  auto& c = ListCache;
  c.GroupTable.clear();
  if (allGroups) {
    c.GroupTable.resize(256);
    for (unsigned g = 0; g < 256; ++g) {
      c.GroupTable[g].Group = static_cast<std::uint8_t>(g);
      // At most 65,535 entries means positions end at 65534, so 65535 can't be a real one.
      c.GroupTable[g].RecNo = 65535;
    }
  }
  c.Groups = OpenList<TGroupFile>();
  // Without the pair the loop is skipped, yet an all-groups table keeps its 256 unused slots.
  for (std::uint16_t i = 0; c.Groups && i < c.Groups->Count(); ++i) {
    GrpFileMgrIdx e = c.Groups->GetIndexEntry(i);
    e.RecNo = i;
    if (allGroups) c.GroupTable[e.Group] = e;
    else c.GroupTable.push_back(e);
  }
  c.GroupTableCount = static_cast<std::uint16_t>(c.GroupTable.size());
}

void CloseGroupFile() {
  auto& c = ListCache;
  c.GroupTable.clear();
  c.GroupTableCount = 0;
  CloseFile(c.Groups);
}

std::string GroupDescription(std::uint8_t group) {
  // Looks in the open file, not in GroupTable, so OpenGroupFile must have run; otherwise the text
  // is empty.
  auto& g = ListCache.Groups;
  std::int32_t pos = g ? g->FindGroup(group) : -1;
  return pos < 0 ? std::string() : g->GetIndexEntry(static_cast<std::uint16_t>(pos)).GroupDesc.str();
}

bool ReadGroupRecord(std::uint8_t group, GrpFileMgrRec& record) {
  auto& g = ListCache.Groups;
  std::int32_t pos = g ? g->FindGroup(group) : -1;
  return pos >= 0 && g->Read(static_cast<std::uint16_t>(pos), record);
}

bool FillFromGroupTemplate(std::string_view tag, FileMGRrec& record, std::uint8_t uplink) {
  auto& g = ListCache.Groups;
  std::int32_t pos = g ? g->BestGroupFor(tag, uplink) : -1;
  // Read into a local first, so a failure leaves the caller's record unchanged.
  GrpFileMgrRec group{};
  if (pos < 0 || !g->Read(static_cast<std::uint16_t>(pos), group)) return false;
  record = group.Template;
  // Tag and uplink are set after the copy, which would overwrite them; a 50-character tag keeps
  // its first 40.
  record.Tag = tag.substr(0, 40);
  record.Uplink = uplink;
  return true;
}

}  // namespace tvx
