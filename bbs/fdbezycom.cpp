// The file databases of EzyCom (type 4) and EzyCom 1.10 (type 12).
//
// Both keep one list file per area, marked in place when an entry goes and
// appended to when one comes, and a global fast index of every area's files,
// marked and appended the same way. The file counts of "SYSINFO.BBS" (and of
// "FLCOUNT.BBS" for 1.10) rise by one for an added entry and fall by the list
// records this write marked, never below 0.
//
// A write works on what it holds in memory: name indexes of the area's live list
// records and of its live fast-index records (read from the files when a write
// first removes something), the records it appends, the marks it sets and the
// counts. Outside a batch a write then puts them on disk at once; in a batch they
// last for the batch, so the files are read once and written once, at its end.
// The flush puts back what it wrote when a step fails: the files stay as they were
// before the write or the batch. Both ways leave the same bytes.
//
// The list file is what shows an entry, so the flush writes it last: descriptions,
// the fast index (appends, then marks), the counts, then the list's appends and
// last its marks. A new entry thus shows only once its fast-index record and its
// count are written; a crash before that leaves at most a fast-index record and a
// count for a file the list does not hold (the next add of that file or the next
// removal of the name puts the index right). The list's marks come after its
// appends, so that a crash between them leaves a replaced entry listed twice, never
// not at all.
#include <cstdio>
#include <optional>
#include <vector>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/longtext.h"
#include "config/filearea.h"

namespace tvx {

std::string ZeroPad5(std::uint16_t area) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%05u", unsigned{area});
  return buf;
}

std::string EzyAreaDir(std::uint16_t area) { return "AREA" + std::to_string((area - 1) / 100 + 1); }

namespace {

std::string ColumnName(const PString<12>& column) { return NameFromColumns(column.str(), true); }

// ---- reading ----

// Type 4.

EzyComFiles& Files(FilesBBSobj& obj) { return DbFilesOf<EzyComFiles>(obj); }

bool EzyOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  auto files = std::make_unique<EzyComFiles>();
  if (!OpenDbFile(files->List, DbFileName("", AreaReference()), sizeof(Ezyfilelistrecord), create) ||
      !OpenDbFile(files->FastIndex, DbFileName(BbsDirectory(1), "FFIDX.EZY"), sizeof(Ezyfastindexrecord),
                  create) ||
      !OpenDbFile(files->SysInfo, DbFileName(BbsDirectory(2), "SYSINFO.BBS"), sizeof(Ezysysinforecord),
                  create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

void EzyClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

void EzyRewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).List, 0); }

void EzyRead(FilesBBSobj& obj, std::string_view pattern) {
  Ezyfilelistrecord rec{};
  RecordFile& list = Files(obj).List;
  while (ReadNextDbRecord(list, rec)) {
    const std::string name = rec.Name.str();
    if (name.empty() || (rec.Flags & kEzyRemoved) != 0 || !MatchesPattern(pattern, name)) continue;
    const std::string desc = rec.Desc.str();
    if (!desc.empty() && desc[0] == '/') continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = BbsDateFromWord(rec.FileDate);
    TextSet(obj.Found.Desc, desc);
    return;
  }
}

// Type 12.

bool Ezy110Open(FilesBBSobj& obj) {
  const std::uint16_t area = FileAreaList.FileAreaRec.Number;
  if (area == 0) return false;  // EzyCom numbers its areas from 1
  const bool create = obj.CreateMissing;
  const std::string dir = AreaReferenceDir();
  const std::string sub = EzyAreaDir(area) + "/", num = ZeroPad5(area);
  auto files = std::make_unique<EzyComFiles>();
  if (!OpenDbFile(files->List, DbFileName(dir, sub + "FLH" + num + ".BBS"), sizeof(Ezyfilelistrecord110),
                  create) ||
      !OpenDbFile(files->FastIndex, DbFileName(BbsDirectory(1), "FFIDX.BBS"), sizeof(Ezyfastindexrecord110),
                  create) ||
      !OpenDbFile(files->Texts, DbFileName(dir, sub + "FLT" + num + ".BBS"), 1, create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

bool Ezy110ReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append,
                      std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  const std::string bytes = ReadDbBytes(Files(obj).Texts, position, 2000);
  (void)TextAppend(desc, std::string_view(bytes.c_str()), desc.capacity);
  return true;
}

void Ezy110Read(FilesBBSobj& obj, std::string_view pattern) {
  Ezyfilelistrecord110 rec{};
  auto first = std::make_unique<filerecord>();
  bool haveFirst = false;
  RecordFile& list = Files(obj).List;
  while (ReadNextDbRecord(list, rec)) {
    const std::string name = rec.Name.str();
    if (name.empty() || (rec.Flags & kEzy110Hidden) != 0 || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = BbsDateFromWord(rec.FileDate);
    (void)Ezy110ReadStored(obj, obj.Found.Desc, rec.TextPos, false, rec.TextLen);
    if (TextLength(obj.Found.Desc) != 0) return;
    // An entry without description is the result only when no later one matches.
    if (!haveFirst) *first = obj.Found;
    haveFirst = true;
  }
  obj.Found = haveFirst ? *first : filerecord{};
}

// ---- writing (both types) ----

// Calls visit(position, record) for every whole record of `f`, many read at a time.
template <FileRecord R, typename Visit>
void VisitDbRecords(RecordFile& f, Visit visit) {
  std::vector<R> chunk(512);
  for (std::int64_t at = 0;;) {
    std::uint32_t done = 0;
    CheckIo(f.ReadAt(at, chunk.data(), static_cast<std::uint32_t>(chunk.size()), done), f.Name());
    for (std::uint32_t k = 0; k < done; ++k) visit(at + k, chunk[k]);
    if (done < chunk.size()) return;
    at += done;
  }
}

// What a flush changed, to put back when a later step fails.
class FlushUndo {
 public:
  // The file had `records` whole records before the flush wrote at its end.
  void Grown(RecordFile& f, std::int64_t records) { grown_.push_back({&f, records}); }
  // Record `at` of the file held `rec` before the flush wrote it.
  template <FileRecord R>
  void Kept(RecordFile& f, std::int64_t at, const R& rec) {
    const auto bytes = RecordBytes(rec);
    kept_.push_back({&f, at, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  // Puts everything back, as far as the files let it.
  void Back() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      std::uint32_t done = 0;
      IgnoreResult(it->file->WriteAt(it->at, it->bytes.data(), 1, done));
    }
    for (auto it = grown_.rbegin(); it != grown_.rend(); ++it)
      (void)CutDbRecordsBack(*it->file, it->records);
  }

 private:
  struct GrownFile {
    RecordFile* file;
    std::int64_t records;
  };
  struct KeptRecord {
    RecordFile* file;
    std::int64_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<GrownFile> grown_;
  std::vector<KeptRecord> kept_;
};

// A file count held in memory: read when first needed, changed by the writes,
// and written back as the change they made to what the file holds then (so a
// change another area made meanwhile stays).
struct HeldCount {
  bool loaded = false;
  bool present = false;    // the file holds the count (or a flush makes it)
  bool creatable = false;  // the file is empty: the first addition makes its record
  bool touched = false;    // a write adjusted it: the flush writes it
  std::uint16_t start = 0, value = 0;

  void Adjust(int up, std::int64_t down) {
    if (!present) {
      if (!creatable || up == 0) return;
      present = true;
    }
    value = AdjustCount(value, up, down);
    touched = true;
  }
  // The count to write over `now`, the file's count at the flush.
  std::uint16_t Over(std::uint16_t now) const { return AdjustCount(now, 0, std::int64_t{start} - value); }
};

// Reads the file count of "SYSINFO.BBS" once.
void LoadSysinfo(RecordFile& f, HeldCount& c) {
  if (c.loaded) return;
  Ezysysinforecord info{};
  c.present = ReadDbRecord(f, 0, info);
  c.creatable = !c.present;  // a file made new: its one record comes with the first addition
  c.start = c.value = c.present ? std::uint16_t{info.Files} : std::uint16_t{0};
  c.loaded = true;
}

void FlushSysinfo(RecordFile& f, const HeldCount& c, FlushUndo& undo) {
  if (!c.touched) return;
  Ezysysinforecord info{};
  if (ReadDbRecord(f, 0, info)) {
    undo.Kept(f, 0, info);
  } else {
    undo.Grown(f, 0);
    info = Ezysysinforecord{};
  }
  info.Files = c.Over(info.Files);
  WriteDbRecord(f, 0, info);
}

// Reads this area's word of "FLCOUNT.BBS" once (0 beyond the file's end).
void LoadAreaCount(RecordFile& f, std::uint16_t area, HeldCount& c) {
  if (c.loaded) return;
  Word16 files = 0;
  if (!ReadDbRecord(f, area - 1, files)) files = 0;
  c.present = true;
  c.start = c.value = files;
  c.loaded = true;
}

// Writes this area's word, with zero words for the areas before it when the
// file ends short of it.
void FlushAreaCount(RecordFile& f, std::uint16_t area, const HeldCount& c, FlushUndo& undo) {
  if (!c.touched) return;
  Word16 files = 0;
  const std::int64_t at = area - 1;
  if (ReadDbRecord(f, at, files)) {
    undo.Kept(f, at, files);
  } else {
    files = 0;
    const std::int64_t n = DbRecordCount(f);
    undo.Grown(f, n);
    for (std::int64_t i = n; i < at; ++i) WriteDbRecord(f, i, Word16{0});
  }
  files = c.Over(files);
  WriteDbRecord(f, at, files);
}

// What a write of a kind works with; in a batch it lives in obj.DbBatch. A
// position at or past a base is the held record base + k, not yet on disk.
template <typename Kind>
struct EzyState final : DbBatchState {
  using List = typename Kind::List;
  using Fast = typename Kind::Fast;

  bool indexed = false;                                      // list and fast hold the live records
  DbNameIndex list;                                          // the live list records by name
  DbNameIndex fast;                                          // this area's live fast-index records by name
  std::int64_t listBase = -1, fastBase = -1, textBase = -1;  // whole records (text: bytes) on disk
  std::vector<List> listAdds;
  std::vector<Fast> fastAdds;
  std::string text;                                // type 12's held descriptions
  std::vector<std::int64_t> listMarks, fastMarks;  // records on disk to mark
  HeldCount files, areaFiles;                      // "SYSINFO.BBS", "FLCOUNT.BBS"
  std::uint16_t area = 0;                          // the area number the counts are of
  RecordFile info, count;                          // type 12's count files when they opened
  bool infoMissing = false, countMissing = false;
};

bool LiveListRecord(const auto& rec) { return !rec.Name.empty() && (rec.Flags & kEzyRemoved) == 0; }
void MarkListRecord(auto& rec) { rec.Flags = static_cast<std::uint8_t>(rec.Flags | kEzyRemoved); }

// Reads the live records of the list and this area's fast-index records, and
// adds the held ones.
template <typename Kind>
void IndexEzy(FilesBBSobj& obj, EzyState<Kind>& st, std::uint16_t area) {
  using List = typename Kind::List;
  using Fast = typename Kind::Fast;
  if (st.indexed) return;
  st.list.Clear();
  st.fast.Clear();
  EzyComFiles& files = Files(obj);
  VisitDbRecords<List>(files.List, [&st](std::int64_t i, const List& rec) {
    if ((st.listBase < 0 || i < st.listBase) && LiveListRecord(rec)) st.list.Add(rec.Name.str(), i);
  });
  VisitDbRecords<Fast>(files.FastIndex, [&st, area](std::int64_t i, const Fast& idx) {
    if ((st.fastBase < 0 || i < st.fastBase) && Kind::LiveFast(idx, area))
      st.fast.Add(ColumnName(idx.Name), i);
  });
  for (std::size_t k = 0; k < st.listAdds.size(); ++k)
    if (LiveListRecord(st.listAdds[k]))
      st.list.Add(st.listAdds[k].Name.str(), st.listBase + static_cast<std::int64_t>(k));
  for (std::size_t k = 0; k < st.fastAdds.size(); ++k)
    if (Kind::LiveFast(st.fastAdds[k], area))
      st.fast.Add(ColumnName(st.fastAdds[k].Name), st.fastBase + static_cast<std::int64_t>(k));
  st.indexed = true;
}

// Marks the records at `positions`: held ones at once, those on disk by the flush.
template <typename R, typename Mark>
void MarkHeld(const std::vector<std::int64_t>& positions, std::int64_t base, std::vector<R>& adds,
              std::vector<std::int64_t>& marks, Mark mark) {
  for (const std::int64_t i : positions) {
    if (base >= 0 && i >= base)
      mark(adds[static_cast<std::size_t>(i - base)]);
    else
      marks.push_back(i);
  }
}

// Holds a record to append; gives its position.
template <typename R>
std::int64_t HoldAppend(std::int64_t base, std::vector<R>& adds, const R& rec) {
  adds.push_back(rec);
  return base + static_cast<std::int64_t>(adds.size()) - 1;
}

// Reads all that a write needs before it changes anything it holds, so that a
// failed read leaves the state as it was.
template <typename Kind>
void PrepareWrite(FilesBBSobj& obj, EzyState<Kind>& st, std::uint16_t indexArea, bool removes, bool adds) {
  if (removes) IndexEzy(obj, st, indexArea);
  if (adds) {
    EzyComFiles& files = Files(obj);
    if (st.listBase < 0) st.listBase = DbRecordCount(files.List);
    if (st.fastBase < 0) st.fastBase = DbRecordCount(files.FastIndex);
    if (Kind::kText && st.textBase < 0) st.textBase = DbRecordCount(files.Texts);
  }
}

// Marks what the remove names name; gives the number of list records marked.
template <typename Kind>
std::int64_t TakeRemoved(FilesBBSobj& obj, EzyState<Kind>& st) {
  using List = typename Kind::List;
  using Fast = typename Kind::Fast;
  const std::vector<std::int64_t> gone = st.list.Take(obj.RemoveNames);
  MarkHeld(gone, st.listBase, st.listAdds, st.listMarks, [](List& rec) { MarkListRecord(rec); });
  MarkHeld(st.fast.Take(obj.RemoveNames), st.fastBase, st.fastAdds, st.fastMarks,
           [](Fast& idx) { Kind::MarkFast(idx); });
  return static_cast<std::int64_t>(gone.size());
}

// Holds a new entry's list and fast-index records.
template <typename Kind>
void HoldEntry(EzyState<Kind>& st, const typename Kind::List& rec, const typename Kind::Fast& idx) {
  const std::int64_t at = HoldAppend(st.listBase, st.listAdds, rec);
  const std::int64_t fastAt = HoldAppend(st.fastBase, st.fastAdds, idx);
  if (st.indexed) {
    st.list.Add(rec.Name.str(), at);
    st.fast.Add(ColumnName(idx.Name), fastAt);
  }
}

// Marks the records on disk, keeping what they held.
template <FileRecord R, typename Mark>
void MarkOnDisk(RecordFile& f, const std::vector<std::int64_t>& positions, Mark mark, FlushUndo& undo) {
  R rec{};
  for (const std::int64_t i : positions) {
    if (!ReadDbRecord(f, i, rec)) continue;
    undo.Kept(f, i, rec);
    mark(rec);
    WriteDbRecord(f, i, rec);
  }
}

// Appends the held records at the file's end (its whole records).
template <FileRecord R>
void AppendHeld(RecordFile& f, const std::vector<R>& adds, FlushUndo& undo) {
  if (adds.empty()) return;
  const std::int64_t at = DbRecordCount(f);
  undo.Grown(f, at);
  WriteDbSpan(f, at, adds.data(), adds.size());
}

// Puts what the state holds on disk in the order the head of this file gives (the
// list's new records, which show the entries, last). A step that fails puts back
// what the steps before it wrote and raises the input/output error.
template <typename Kind>
void FlushEzy(FilesBBSobj& obj, EzyState<Kind>& st) {
  using List = typename Kind::List;
  using Fast = typename Kind::Fast;
  EzyComFiles& files = Files(obj);
  FlushUndo undo;
  try {
    if (!st.text.empty()) {
      const std::int64_t at = DbRecordCount(files.Texts);
      if constexpr (Kind::kText) {
        // Descriptions another writer appended meanwhile move the held ones on.
        if (at != st.textBase)
          for (List& rec : st.listAdds)
            rec.TextPos = static_cast<std::int32_t>(rec.TextPos + (at - st.textBase));
      }
      undo.Grown(files.Texts, at);
      WriteDbSpan(files.Texts, at, st.text.data(), st.text.size());
    }
    AppendHeld(files.FastIndex, st.fastAdds, undo);
    MarkOnDisk<Fast>(
        files.FastIndex, st.fastMarks, [](Fast& idx) { Kind::MarkFast(idx); }, undo);
    Kind::FlushCounts(files, st, undo);
    AppendHeld(files.List, st.listAdds, undo);
    MarkOnDisk<List>(
        files.List, st.listMarks, [](List& rec) { MarkListRecord(rec); }, undo);
  } catch (const RunError&) {
    undo.Back();
    throw;
  }
}

// Runs the write `body` on the batch's state, or on its own one that it flushes.
template <typename Kind, typename Body>
bool EzyWriteWith(FilesBBSobj& obj, Body body) {
  std::optional<EzyState<Kind>> own;
  auto* batched = dynamic_cast<EzyState<Kind>*>(obj.DbBatch.get());
  EzyState<Kind>& st = batched != nullptr ? *batched : own.emplace();
  return GuardedWrite(obj.AreaDir, [&] {
    if (!body(st)) return false;
    if (batched == nullptr) {
      FlushEzy(obj, st);
      Kind::CloseCounts(st);
    }
    return true;
  });
}

template <typename Kind>
bool EzyEndBatch(FilesBBSobj& obj) {
  auto* st = dynamic_cast<EzyState<Kind>*>(obj.DbBatch.get());
  if (st == nullptr) return true;
  return GuardedWrite(obj.AreaDir, [&obj, st] {
    FlushEzy(obj, *st);
    Kind::CloseCounts(*st);
    return true;
  });
}

// ---- type 4 ----

struct Ezy4 {
  using List = Ezyfilelistrecord;
  using Fast = Ezyfastindexrecord;
  static constexpr bool kText = false;
  static bool LiveFast(const Fast& idx, std::uint16_t area) { return idx.Area == area && !idx.Removed; }
  static void MarkFast(Fast& idx) { idx.Removed = true; }
  static void FlushCounts(EzyComFiles& files, EzyState<Ezy4>& st, FlushUndo& undo) {
    FlushSysinfo(files.SysInfo, st.files, undo);
  }
  static void CloseCounts(EzyState<Ezy4>&) {}
};

bool EzyWrite(FilesBBSobj& obj, bool) {
  return EzyWriteWith<Ezy4>(obj, [&obj](EzyState<Ezy4>& st) {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;
    const std::uint16_t area = FileAreaList.FileAreaRec.Number;
    const bool add = !name.empty();
    PrepareWrite(obj, st, area, obj.RemoveNames.RemoveCount() != 0, add);
    LoadSysinfo(Files(obj).SysInfo, st.files);
    const std::int64_t marked = obj.RemoveNames.RemoveCount() != 0 ? TakeRemoved(obj, st) : 0;
    if (add) {
      std::string desc(TextView(obj.Current.Desc).substr(0, 255));
      std::erase(desc, '\r');
      Ezyfilelistrecord rec{};
      rec.Name = name;
      rec.Desc = desc;
      rec.Size = obj.Current.Size;
      rec.FileDate = BbsDateWord(obj.Current.Date);
      rec.Uploader = UploaderName();
      Ezyfastindexrecord idx{};
      idx.Name = NameToColumns(name, 0);
      idx.Area = area;
      HoldEntry(st, rec, idx);
    }
    st.files.Adjust(add ? 1 : 0, marked);
    return true;
  });
}

// ---- type 12 ----

// Opens a count file the BBS made unless it is open or known to be missing; a
// batch keeps it open, and missing. One that does not open is skipped.
void OpenCount(RecordFile& f, bool& missing, const std::string& dir, const char* name,
               std::uint16_t recSize) {
  if (f.IsOpen() || missing) return;
  f.Assign(DbFileName(dir, name));
  const IoResult r = ResetFile(f, recSize, false);
  missing = r == kIoFileNotFound || r == kIoPathNotFound;
}

struct Ezy110 {
  using List = Ezyfilelistrecord110;
  using Fast = Ezyfastindexrecord110;
  static constexpr bool kText = true;
  static bool LiveFast(const Fast& idx, std::uint16_t bbsArea) {
    return idx.BbsArea == bbsArea && (idx.Flags & 1) == 0;
  }
  static void MarkFast(Fast& idx) { idx.Flags = static_cast<std::uint8_t>(idx.Flags | 1); }
  static void FlushCounts(EzyComFiles&, EzyState<Ezy110>& st, FlushUndo& undo) {
    if (st.info.IsOpen()) FlushSysinfo(st.info, st.files, undo);
    if (st.count.IsOpen()) FlushAreaCount(st.count, st.area, st.areaFiles, undo);
  }
  static void CloseCounts(EzyState<Ezy110>& st) {
    for (RecordFile* f : {&st.info, &st.count})
      if (f->IsOpen()) CheckIo(f->Close(), f->Name());
  }
};

bool Ezy110Write(FilesBBSobj& obj, bool) {
  return EzyWriteWith<Ezy110>(obj, [&obj](EzyState<Ezy110>& st) {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;
    const std::uint16_t area = FileAreaList.FileAreaRec.Number;
    const std::uint16_t bbsArea = FileAreaList.FileAreaRec.BbsNumber;
    const bool add = !name.empty();
    PrepareWrite(obj, st, bbsArea, obj.RemoveNames.RemoveCount() != 0, add);
    // The counts are kept only where the BBS made their files.
    OpenCount(st.info, st.infoMissing, BbsDirectory(2), "SYSINFO.BBS", sizeof(Ezysysinforecord));
    OpenCount(st.count, st.countMissing, AreaReferenceDir(), "FLCOUNT.BBS", 2);
    if (st.info.IsOpen()) LoadSysinfo(st.info, st.files);
    st.area = area;
    if (st.count.IsOpen()) LoadAreaCount(st.count, area, st.areaFiles);
    const std::int64_t marked = obj.RemoveNames.RemoveCount() != 0 ? TakeRemoved(obj, st) : 0;
    if (add) {
      std::string desc(TextView(obj.Current.Desc));
      if ((desc.empty() || desc.back() != '\r') && desc.size() < obj.Current.Desc.capacity - 1) desc += '\r';
      Ezyfilelistrecord110 rec{};
      rec.Name = name;
      rec.BbsArea = bbsArea;
      rec.Size = obj.Current.Size;
      rec.FileDate = BbsDateWord(obj.Current.Date);
      rec.UploadDate = BbsDateWord(PackedNow());
      rec.Uploader = UploaderName();
      rec.TextLen = static_cast<std::uint16_t>(desc.size() + 1);
      desc += '\0';
      rec.TextPos = static_cast<std::int32_t>(st.textBase + static_cast<std::int64_t>(st.text.size()));
      st.text += desc;
      Ezyfastindexrecord110 idx{};
      idx.Name = NameToColumns(name, 0);
      idx.BbsArea = bbsArea;
      idx.Size = obj.Current.Size;
      HoldEntry(st, rec, idx);
    }
    if (st.info.IsOpen()) st.files.Adjust(add ? 1 : 0, marked);
    if (st.count.IsOpen()) st.areaFiles.Adjust(add ? 1 : 0, marked);
    return true;
  });
}

}  // namespace

const BbsDatabaseOps kEzyComDatabase = {&EzyOpen,
                                        &EzyClose,
                                        &EzyRead,
                                        &EzyWrite,
                                        &NoStoredDescription,
                                        &BeginEmptyDbBatch<EzyState<Ezy4>>,
                                        &EzyEndBatch<Ezy4>,
                                        &EzyRewind};
const BbsDatabaseOps kEzyCom110Database = {&Ezy110Open,          &EzyClose,
                                           &Ezy110Read,          &Ezy110Write,
                                           &Ezy110ReadStored,    &BeginEmptyDbBatch<EzyState<Ezy110>>,
                                           &EzyEndBatch<Ezy110>, &EzyRewind};

}  // namespace tvx
