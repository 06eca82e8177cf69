/*
 * Keeps a current record, an index entry and an index position for each of two area files, with
 * the same templates serving both. An open takes the count, the first entry and the set of groups
 * from the index; walks and tag lookups settle on a position and hand it to Select, which reads
 * the record into Cur. Save and Delete work on CurPos, so an area has to be selected or added
 * before them. Mail lookups and adds open their file on first use, while the file areas wait for
 * OpenFAreasFile.
 */
#include "config/areacache.h"

#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "config/recordrules.h"
#include "config/records/config.h"

namespace tvx {

AreaCacheState<TFAreasFile> FAreaCache;
AreaCacheState<TMAreasFile> MAreaCache;

namespace {

// What differs between the two files.
void Upgrade(FileMGRrec& area) { (void)UpgradeFileEchoRec(area); }
void Upgrade(EchoMGRrec&) {}
std::uint8_t NumberOf(const AreaCacheState<TFAreasFile>&) { return kFAreasFile; }
std::uint8_t NumberOf(const AreaCacheState<TMAreasFile>&) { return kMAreasFile; }

// The state after a successful open.
template <typename File>
void Opened(AreaCacheState<File>& c) {
  // Index data is all that is taken here; Cur is filled by the first Select.
  c.Count = c.Data->Count();
  c.CurPos = 0;
  c.Entry = c.Data->GetIndexEntry(0);
  c.GroupsSeen = ByteSet{};
  for (std::uint16_t i = 0; i < c.Count; ++i) c.GroupsSeen.include(c.Data->GetGroup(i));
  c.WalkDone = true;
  c.Open = true;
}

template <typename File>
void Close(AreaCacheState<File>& c) {
  if (!c.Open) return;
  if (c.Data) (void)c.Data->Close();
  c.Data.reset();
  c.Open = false;
  c.Count = 0;
}

// Cur and CurPos stay on the selected area, so a scan can look at many entries without reading
// their records.
template <typename File>
bool Peek(AreaCacheState<File>& c, std::uint16_t i) {
  if (!c.Data || i >= c.Count) return false;
  c.Entry = c.Data->GetIndexEntry(i);
  return true;
}

template <typename File>
bool Select(AreaCacheState<File>& c, std::uint16_t i) {
  if (!Peek(c, i)) return false;
  c.Cur = typename File::Rec{};
  if (!c.Data->Read(i, c.Cur)) FatalIndexError(NumberOf(c));
  // The record changes form in Cur; the file gets the new form when Save writes Cur back.
  Upgrade(c.Cur);
  c.CurPos = i;
  return true;
}

// The first position from `from` on whose entry has that group, selected.
template <typename File>
bool SelectGroupFrom(AreaCacheState<File>& c, std::uint32_t from, int group) {
  for (std::uint32_t i = from; i < c.Count; ++i) {
    (void)Peek(c, static_cast<std::uint16_t>(i));
    if (c.Entry.Group == group) return Select(c, static_cast<std::uint16_t>(i));
  }
  return false;
}

// First starts at position 0 and Next at CurPos + 1, and a group of 0 or more makes both scan on
// to a match. With groups A A B C and CurPos 0, Next for B peeks at 1 and 2 and selects 2. Last
// takes the final position whatever the group.
template <typename File>
bool Walk(AreaCacheState<File>& c, SearchType how, int group) {
  // The set can rule a group out but not prove it present, since Save and Delete leave old groups
  // in it. The test for group >= 0 keeps -1 from being looked up as 255.
  if (how == SearchType::First && group >= 0 && c.WalkDone && !c.GroupsSeen.has(static_cast<std::uint8_t>(group)))
    return false;
  if (c.Count == 0) return false;
  switch (how) {
    case SearchType::First:
      return group < 0 ? Select(c, 0) : SelectGroupFrom(c, 0, group);
    case SearchType::Next:
      if (c.CurPos + 1u >= c.Count) return false;
      return group < 0 ? Select(c, static_cast<std::uint16_t>(c.CurPos + 1)) : SelectGroupFrom(c, c.CurPos + 1u, group);
    case SearchType::Last:
      return Select(c, static_cast<std::uint16_t>(c.Count - 1));
  }
  return false;
}

template <typename File>
bool ByTag(AreaCacheState<File>& c, std::string_view tag) {
  std::int32_t pos = c.Data ? c.Data->Find(tag) : -1;
  return pos >= 0 && Select(c, static_cast<std::uint16_t>(pos));
}

// The new entry's place is the one Add gives: a search by tag could find an
// older area of the same tag, which a save would then overwrite.
template <typename File>
bool Add(AreaCacheState<File>& c, const typename File::Rec& area) {
  // Starts at -1 so that an add that gives no place is taken as failed.
  std::int32_t pos = -1;
  if (!c.Data || !c.Data->Add(area, &pos) || pos < 0) return false;
  c.Count = c.Data->Count();
  c.CurPos = static_cast<std::uint16_t>(pos);
  c.Entry = c.Data->GetIndexEntry(c.CurPos);
  c.Cur = area;
  c.GroupsSeen.include(area.Group);
  return true;
}

template <typename File>
bool Save(AreaCacheState<File>& c) {
  if (!c.Open || !c.Data || c.CurPos >= c.Count) return false;
  if (!c.Data->Update(c.CurPos, c.Cur)) return false;
  // A changed tag or group moves the entry: follow it.
  if (c.Data->GetRecNo(c.CurPos) != c.Entry.RecNo) {
    // RecNo stays with the record while its position changes: if the entry moved from 1 to 3, i =
    // 3 matches and CurPos becomes 3.
    for (std::uint16_t i = 0; i < c.Count; ++i)
      if (c.Data->GetRecNo(i) == c.Entry.RecNo) c.CurPos = i;
  }
  c.Entry = c.Data->GetIndexEntry(c.CurPos);
  c.GroupsSeen.include(c.Cur.Group);
  return true;
}

template <typename File>
bool Delete(AreaCacheState<File>& c) {
  if (!c.Open || !c.Data || c.CurPos >= c.Count) return false;
  if (!c.Data->Delete(c.CurPos)) return false;
  c.Count = c.Data->Count();
  // An empty file is settled first: below, Count - 1 would be -1, CurPos would turn into 65535 and
  // Select would report a good delete as false.
  if (c.Count == 0) {
    c.CurPos = 0;
    c.Cur = typename File::Rec{};
    c.Entry = typename File::Entry{};
    return true;
  }
  // Of three areas, deleting position 0 leaves CurPos at 0 on the former second one; deleting
  // position 2 leaves a count of 2, so CurPos drops to 1.
  if (c.CurPos > c.Count - 1) c.CurPos = static_cast<std::uint16_t>(c.Count - 1);
  return Select(c, c.CurPos);
}

void EnsureMAreas() {
  if (!MAreaCache.Open) OpenMAreasFile();
}

}  // namespace

void OpenFAreasFile() {
  auto& c = FAreaCache;
  c.CurTic = std::make_unique<TICrec>();
  c.Data = std::make_unique<TFAreasFile>();
  std::string missing;
  if (OpenDataPair(*c.Data, c.Wait, missing) != PairOpen::Opened) FatalFileMissing(kFAreasFile);
  Opened(c);
}

void CloseFAreasFile() {
  // Has to come before Close, which clears the Open flag tested here.
  if (FAreaCache.Open) FAreaCache.CurTic.reset();
  Close(FAreaCache);
}

bool SelectFArea(std::uint16_t i) { return Select(FAreaCache, i); }
bool PeekFArea(std::uint16_t i) { return Peek(FAreaCache, i); }
bool FindFArea(SearchType how, int group) { return Walk(FAreaCache, how, group); }
bool FindFAreaByTag(std::string_view tag) { return ByTag(FAreaCache, tag); }
bool AddFArea(const FileMGRrec& area) { return Add(FAreaCache, area); }
bool SaveFArea() { return Save(FAreaCache); }
bool DeleteFArea() { return Delete(FAreaCache); }

void OpenMAreasFile() {
  auto& c = MAreaCache;
  // Set before the try, so EnsureMAreas cannot start a second open from within this one.
  c.Open = true;
  c.Count = 0;
  c.CurPos = 0;
  c.Data = std::make_unique<TMAreasFile>();
  // The index order hangs on this flag, so it is set before the pair is opened or created; without
  // a configuration the order is by tag.
  c.Data->GroupFirst = Cfg && Cfg->MAreasByGroup;
  std::string missing;
  switch (OpenDataPair(*c.Data, c.Wait, missing)) {
    case PairOpen::Opened:
      break;
    case PairOpen::Missing:
      // Only a pair of which neither file exists is made anew.
      if (!c.Data->CreateNew(SetupDir)) {
        Log(0, Main, '!', "Cannot create " + SetupDir + "MAREAS.TVX");
        Halt(254);
      }
      break;
    case PairOpen::OneMissing:
      Log(0, Main, '!', "File missing " + missing);
      Halt(254);
  }
  Opened(c);
}

void CloseMAreasFile() { Close(MAreaCache); }

bool SelectMArea(std::uint16_t i) { return EnsureMAreas(), Select(MAreaCache, i); }
bool PeekMArea(std::uint16_t i) { return EnsureMAreas(), Peek(MAreaCache, i); }
bool FindMArea(SearchType how, int group) { return EnsureMAreas(), Walk(MAreaCache, how, group); }
bool FindMAreaByTag(std::string_view tag) { return EnsureMAreas(), ByTag(MAreaCache, tag); }
bool AddMArea(const EchoMGRrec& area) { return EnsureMAreas(), Add(MAreaCache, area); }
// Save and Delete do not open the file: with it closed there is no current area, and both return
// false.
bool SaveMArea() { return Save(MAreaCache); }
bool DeleteMArea() { return Delete(MAreaCache); }

}  // namespace tvx
