// The file databases of EzyCom (type 4) and EzyCom 1.10 (type 12).
//
// Both keep one list file per area, marked in place when an entry goes and
// appended to when one comes, and a global fast index of every area's files,
// marked and appended the same way. The file counts of "SYSINFO.BBS" (and of
// "FLCOUNT.BBS" for 1.10) rise by one for an added entry and fall by the list
// records this write marked, never below 0.
//
// A write finds the records it marks through name indexes of the area's live
// list records and of its live fast-index records, built from the files when a
// write first removes something. Outside a batch they last for that write; in a
// batch they last for the batch and follow its marks and appends, so a batch
// reads each file once while every mark and append still goes to disk at once
// (a batched run leaves the bytes single writes leave).
#include <cstdio>
#include <vector>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "config/filearea.h"

namespace tvx {

std::string ZeroPad5(std::uint16_t area) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%05u", unsigned{area});
  return buf;
}

std::string EzyAreaDir(std::uint16_t area) {
  return "AREA" + std::to_string((area - 1) / 100 + 1);
}

namespace {

std::string ColumnName(const PString<12>& column) { return NameFromColumns(column.str(), true); }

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

// What a write of either type works with: the name indexes, and type 12's count
// files.
struct EzyState final : DbBatchState {
  bool batched = false;  // lives in obj.DbBatch until the batch ends
  bool indexed = false;  // list and fast hold the files' live records
  DbNameIndex list;      // the live list records by name
  DbNameIndex fast;      // this area's live fast-index records by name
  RecordFile info, count;  // type 12's "SYSINFO.BBS" and "FLCOUNT.BBS" when they opened

  // After a failed write the files may differ from the indexes: read them again.
  void Forget() {
    indexed = false;
    list.Clear();
    fast.Clear();
  }
};

// The batch's state, or `own` outside a batch.
EzyState& StateOf(FilesBBSobj& obj, EzyState& own) {
  auto* batched = dynamic_cast<EzyState*>(obj.DbBatch.get());
  return batched != nullptr ? *batched : own;
}

void EzyBeginBatch(FilesBBSobj& obj) {
  auto st = std::make_unique<EzyState>();
  st->batched = true;
  obj.DbBatch = std::move(st);
}

// Marks and appends went to disk at once: only type 12's count files are let go.
bool EzyEndBatch(FilesBBSobj& obj) {
  auto* st = dynamic_cast<EzyState*>(obj.DbBatch.get());
  if (st == nullptr) return true;
  return GuardedWrite(obj.AreaDir, [st] {
    for (RecordFile* f : {&st->info, &st->count})
      if (f->IsOpen()) CheckIo(f->Close(), f->Name());
    return true;
  });
}

// Runs the write `body` with the state of the batch (or its own one): a write
// that fails leaves the batch to read the files again.
template <typename Body>
bool EzyWriteWith(FilesBBSobj& obj, Body body) {
  EzyState own;
  EzyState& st = StateOf(obj, own);
  const bool ok = GuardedWrite(obj.AreaDir, [&] { return body(st); });
  if (!ok) st.Forget();
  return ok;
}

// Marks the records at `positions`: `mark` sets the flag of a record read back.
template <FileRecord R, typename Mark>
void MarkDbRecords(RecordFile& f, const std::vector<std::int64_t>& positions, Mark mark) {
  R rec{};
  for (const std::int64_t i : positions) {
    if (!ReadDbRecord(f, i, rec)) continue;
    mark(rec);
    WriteDbRecord(f, i, rec);
  }
}

// ---- type 4 ----

bool EzyOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const bool open = OpenDbFile(obj.DbFile1, DbFileName("", AreaReference()), sizeof(Ezyfilelistrecord), create) &&
                    OpenDbFile(obj.DbFile2, DbFileName(BbsDirectory(1), "FFIDX.EZY"), sizeof(Ezyfastindexrecord),
                               create) &&
                    OpenDbFile(obj.DbFile3, DbFileName(BbsDirectory(2), "SYSINFO.BBS"), sizeof(Ezysysinforecord),
                               create);
  if (!open) CloseDbFiles(obj);
  return open;
}

void EzyClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

void EzyRead(FilesBBSobj& obj, std::string_view pattern) {
  Ezyfilelistrecord rec{};
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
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

// Raises the file count of "SYSINFO.BBS" by `up` and lowers it by `down`.
void AdjustSysinfo(RecordFile& f, int up, std::int64_t down) {
  Ezysysinforecord info{};
  if (!ReadDbRecord(f, 0, info)) {
    if (DbRecordCount(f) != 0 || up == 0) return;
    info = Ezysysinforecord{};  // a file made new: its one record
  }
  info.Files = AdjustCount(info.Files, up, down);
  WriteDbRecord(f, 0, info);
}

// Reads the live records of the list and this area's fast-index records.
void IndexEzy(FilesBBSobj& obj, EzyState& st, std::uint16_t area) {
  VisitDbRecords<Ezyfilelistrecord>(obj.DbFile1, [&st](std::int64_t i, const Ezyfilelistrecord& rec) {
    if (!rec.Name.empty() && (rec.Flags & kEzyRemoved) == 0) st.list.Add(rec.Name.str(), i);
  });
  VisitDbRecords<Ezyfastindexrecord>(obj.DbFile2, [&st, area](std::int64_t i, const Ezyfastindexrecord& idx) {
    if (idx.Area == area && !idx.Removed) st.fast.Add(ColumnName(idx.Name), i);
  });
  st.indexed = true;
}

bool EzyWrite(FilesBBSobj& obj, bool) {
  return EzyWriteWith(obj, [&obj](EzyState& st) {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;
    const std::uint16_t area = FileAreaList.FileAreaRec.Number;
    std::int64_t marked = 0;
    if (obj.RemoveNames.RemoveCount() != 0) {
      if (!st.indexed) IndexEzy(obj, st, area);
      MarkDbRecords<Ezyfilelistrecord>(obj.DbFile1, st.list.Take(obj.RemoveNames), [&marked](Ezyfilelistrecord& rec) {
        rec.Flags = static_cast<std::uint8_t>(rec.Flags | kEzyRemoved);
        ++marked;
      });
      MarkDbRecords<Ezyfastindexrecord>(obj.DbFile2, st.fast.Take(obj.RemoveNames),
                                        [](Ezyfastindexrecord& idx) { idx.Removed = true; });
    }
    const bool add = !name.empty();
    if (add) {
      std::string desc(TextView(obj.Current.Desc).substr(0, 255));
      std::erase(desc, '\r');
      Ezyfilelistrecord rec{};
      rec.Name = name;
      rec.Desc = desc;
      rec.Size = obj.Current.Size;
      rec.FileDate = BbsDateWord(obj.Current.Date);
      rec.Uploader = UploaderName();
      const std::int64_t at = AppendDbRecord(obj.DbFile1, rec);
      Ezyfastindexrecord idx{};
      idx.Name = NameToColumns(name, 0);
      idx.Area = area;
      const std::int64_t fastAt = AppendDbRecord(obj.DbFile2, idx);
      if (st.indexed) {
        st.list.Add(rec.Name.str(), at);
        st.fast.Add(ColumnName(idx.Name), fastAt);
      }
    }
    AdjustSysinfo(obj.DbFile3, add ? 1 : 0, marked);
    return true;
  });
}

bool NoStoredDescription(FilesBBSobj&, StringRecord& desc, std::int32_t, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  return true;
}

// ---- type 12 ----

bool Ezy110Open(FilesBBSobj& obj) {
  const std::uint16_t area = FileAreaList.FileAreaRec.Number;
  if (area == 0) return false;  // EzyCom numbers its areas from 1
  const bool create = obj.CreateMissing;
  const std::string dir = AreaReferenceDir();
  const std::string sub = EzyAreaDir(area) + "/", num = ZeroPad5(area);
  const bool open =
      OpenDbFile(obj.DbFile1, DbFileName(dir, sub + "FLH" + num + ".BBS"), sizeof(Ezyfilelistrecord110), create) &&
      OpenDbFile(obj.DbFile2, DbFileName(BbsDirectory(1), "FFIDX.BBS"), sizeof(Ezyfastindexrecord110), create) &&
      OpenDbFile(obj.DbFile5, DbFileName(dir, sub + "FLT" + num + ".BBS"), 1, create);
  if (!open) CloseDbFiles(obj);
  return open;
}

bool Ezy110ReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  const std::string bytes = ReadDbBytes(obj.DbFile5, position, 2000);
  (void)TextAppend(desc, std::string_view(bytes.c_str()), desc.capacity);
  return true;
}

void Ezy110Read(FilesBBSobj& obj, std::string_view pattern) {
  Ezyfilelistrecord110 rec{};
  auto first = std::make_unique<filerecord>();
  bool haveFirst = false;
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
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

// Reads the live records of the list and this BBS area's fast-index records.
void IndexEzy110(FilesBBSobj& obj, EzyState& st, std::uint16_t bbsArea) {
  VisitDbRecords<Ezyfilelistrecord110>(obj.DbFile1, [&st](std::int64_t i, const Ezyfilelistrecord110& rec) {
    if (!rec.Name.empty() && (rec.Flags & kEzyRemoved) == 0) st.list.Add(rec.Name.str(), i);
  });
  VisitDbRecords<Ezyfastindexrecord110>(obj.DbFile2, [&st, bbsArea](std::int64_t i, const Ezyfastindexrecord110& idx) {
    if (idx.BbsArea == bbsArea && (idx.Flags & 1) == 0) st.fast.Add(ColumnName(idx.Name), i);
  });
  st.indexed = true;
}

// Opens the count files the BBS made that are not open yet; a batch keeps them
// open. Those that do not open are skipped for this write.
void OpenCounts(EzyState& st) {
  if (!st.info.IsOpen())
    (void)OpenDbFile(st.info, DbFileName(BbsDirectory(2), "SYSINFO.BBS"), sizeof(Ezysysinforecord), false);
  if (!st.count.IsOpen()) (void)OpenDbFile(st.count, DbFileName(AreaReferenceDir(), "FLCOUNT.BBS"), 2, false);
}

// Raises this area's word of "FLCOUNT.BBS" by `up` and lowers it by `down`.
void AdjustAreaCount(RecordFile& f, std::uint16_t area, int up, std::int64_t down) {
  Word16 files = 0;
  const std::int64_t at = area - 1;
  if (!ReadDbRecord(f, at, files))
    for (std::int64_t i = DbRecordCount(f); i < at; ++i) WriteDbRecord(f, i, Word16{0});
  files = AdjustCount(files, up, down);
  WriteDbRecord(f, at, files);
}

bool Ezy110Write(FilesBBSobj& obj, bool) {
  return EzyWriteWith(obj, [&obj](EzyState& st) {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;
    const std::uint16_t area = FileAreaList.FileAreaRec.Number;
    const std::uint16_t bbsArea = FileAreaList.FileAreaRec.BbsNumber;
    std::int64_t marked = 0;
    if (obj.RemoveNames.RemoveCount() != 0) {
      if (!st.indexed) IndexEzy110(obj, st, bbsArea);
      MarkDbRecords<Ezyfilelistrecord110>(obj.DbFile1, st.list.Take(obj.RemoveNames),
                                          [&marked](Ezyfilelistrecord110& rec) {
                                            rec.Flags = static_cast<std::uint8_t>(rec.Flags | kEzyRemoved);
                                            ++marked;
                                          });
      MarkDbRecords<Ezyfastindexrecord110>(obj.DbFile2, st.fast.Take(obj.RemoveNames),
                                           [](Ezyfastindexrecord110& idx) {
                                             idx.Flags = static_cast<std::uint8_t>(idx.Flags | 1);
                                           });
    }
    const bool add = !name.empty();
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
      rec.TextPos = static_cast<std::int32_t>(AppendDbBytes(obj.DbFile5, desc));
      const std::int64_t at = AppendDbRecord(obj.DbFile1, rec);
      Ezyfastindexrecord110 idx{};
      idx.Name = NameToColumns(name, 0);
      idx.BbsArea = bbsArea;
      idx.Size = obj.Current.Size;
      const std::int64_t fastAt = AppendDbRecord(obj.DbFile2, idx);
      if (st.indexed) {
        st.list.Add(rec.Name.str(), at);
        st.fast.Add(ColumnName(idx.Name), fastAt);
      }
    }
    // The counts are kept only where the BBS made their files.
    OpenCounts(st);
    if (st.info.IsOpen()) AdjustSysinfo(st.info, add ? 1 : 0, marked);
    if (st.count.IsOpen()) AdjustAreaCount(st.count, area, add ? 1 : 0, marked);
    if (!st.batched) {
      for (RecordFile* f : {&st.info, &st.count})
        if (f->IsOpen()) CheckIo(f->Close(), f->Name());
    }
    return true;
  });
}

}  // namespace

const BbsDatabaseOps kEzyComDatabase = {&EzyOpen,         &EzyClose,      &EzyRead,    &EzyWrite,
                                         &NoStoredDescription, &EzyBeginBatch, &EzyEndBatch};
const BbsDatabaseOps kEzyCom110Database = {&Ezy110Open,       &EzyClose,      &Ezy110Read, &Ezy110Write,
                                           &Ezy110ReadStored, &EzyBeginBatch, &EzyEndBatch};

}  // namespace tvx
