// The file databases of Renegade (types 7 and 14) and Telegard 2.7 (type 10): one
// record file per area whose record 0 is a header, and the further description
// lines in blocks of "EXTENDED.DAT" (4 records; type 14: 9) or "VERBOSE.DAT" (4).
// A write appends to the area's file, or rewrites it through a temporary file when
// a record goes (Telegard 2.7: always, its newest entry comes first); a batch keeps
// the records in memory and writes the file once, at its end. New blocks of further
// lines go at a block boundary at the end of the lines file, before the records
// naming them; a batch holds them too and appends them all in one write at its end.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "bbs/fileentry.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "config/filearea.h"

namespace tvx {

std::string SplitLongDesc(std::string& rest) {
  constexpr std::size_t kWidth = 50;
  std::string line = rest.substr(0, kWidth);
  std::size_t cut = line.size(), skip = 0;
  if (const std::size_t cr = line.find('\r'); cr != std::string::npos) {
    cut = cr;
    skip = 1;
  } else if (rest.size() > kWidth) {
    if (const std::size_t blank = line.rfind(' '); blank != std::string::npos) {
      cut = blank;
      skip = 1;
    }
  }
  line.resize(cut);
  rest.erase(0, cut + skip);
  return line;
}

namespace {

std::uint8_t Type() { return FileAreaList.FileAreaHdr.BbsType; }
std::int64_t BlockRecords(std::uint8_t type) { return type == 14 ? 9 : 4; }

// Opens the area's records (of R, a header first) and the lines file `lines` in
// BBS directory 1, reading on after the header.
template <FileRecord R>
bool OpenAreaLines(FilesBBSobj& obj, const char* lines) {
  const bool create = obj.CreateMissing;
  auto files = std::make_unique<AreaLinesFiles>();
  if (!OpenDbFile(files->Records, DbFileName("", AreaReference()), sizeof(R), create) ||
      !OpenDbFile(files->Lines, DbFileName(BbsDirectory(1), lines), sizeof(RenegadeTXTrecord), create))
    return false;
  // A new file gets its header record; without CreateMissing nothing is written.
  if (DbRecordCount(files->Records) == 0 && create) WriteDbRecord(files->Records, 0, R{});
  SeekDbRecord(files->Records, 1);
  obj.DbFiles = std::move(files);
  return true;
}

bool TelegardOpen(FilesBBSobj& obj) {
  return OpenAreaLines<TelegardHDRrecord>(obj, Type() == 10 ? "VERBOSE.DAT" : "EXTENDED.DAT");
}

void TelegardClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

AreaLinesFiles& Files(FilesBBSobj& obj) { return DbFilesOf<AreaLinesFiles>(obj); }

// FindFirst starts at record 0 (a header has no name to match) but for Telegard
// 2.7, whose header counts the records.
void TelegardRewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).Records, Type() == 10 ? 1 : 0); }
void T33Rewind(FilesBBSobj& obj) { SeekDbRecord(Files(obj).Records, 0); }

std::string EntryName(const TelegardHDRrecord& rec) { return NameFromColumns(rec.Name.str(), true); }

bool TelegardReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  const std::int64_t size = BlockRecords(Type());
  std::string text(TextView(desc));
  RenegadeTXTrecord rec{};
  RecordFile& lines = Files(obj).Lines;
  for (std::int64_t i = 0; i < size && ReadDbRecord(lines, std::int64_t{position} * size + i, rec); ++i) {
    const std::string line = rec.Line.str();
    if (i == 0) {
      if (append && !text.empty() && text.back() != '\r') text += ' ';
      text += line + '\r';
    } else if (!line.empty()) {
      text += line + '\r';
    }
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  TextSet(desc, text.substr(0, desc.capacity - 1));
  return true;
}

void TelegardRead(FilesBBSobj& obj, std::string_view pattern) {
  TelegardHDRrecord rec{};
  const bool telegard = Type() == 10;
  RecordFile& records = Files(obj).Records;
  while (ReadNextDbRecord(records, rec)) {
    const std::string name = EntryName(rec);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    // Telegard keeps the bytes of the last block beside the blocks that hold them.
    const std::int32_t blocks = rec.Blocks;
    obj.Found.Size = telegard && blocks > 0 ? (blocks - 1) * 128 + rec.Extra : blocks * 128 + rec.Extra;
    std::int32_t date = 0;
    obj.Found.Date = ParseListDate(rec.Date.str(), date) ? date : 0;
    TextSet(obj.Found.Desc, rec.Desc.str());
    (void)TelegardReadStored(obj, obj.Found.Desc, rec.ExtBlock, true, 0);
    CleanDescription(obj.Found.Desc);
    return;
  }
}

// Writes `bytes` (whole records) at record `at`; a failure cuts the file back to `at`.
void WriteRecordsAt(RecordFile& f, std::int64_t at, std::string_view bytes) {
  try {
    WriteDbRecords(f, at, bytes);
  } catch (const RunError&) {
    (void)CutDbRecordsBack(f, at);
    throw;
  }
}

// A new record and, when its description is long, the further lines it points at
// (whole line records), not yet written.
template <FileRecord R>
struct NewEntry {
  R rec{};
  bool further = false;
  std::string lines;
};

// The new record of the current entry; a long description's further lines fill a
// block of their own.
NewEntry<TelegardHDRrecord> NewRecord(FilesBBSobj& obj, std::uint8_t type) {
  NewEntry<TelegardHDRrecord> made;
  TelegardHDRrecord& rec = made.rec;
  const filerecord& cur = obj.Current;
  rec.Name = NameToColumns(cur.Name.str(), 1);
  rec.Blocks = static_cast<std::uint16_t>(cur.Size / 128 + 1);
  rec.Uploader = UploaderName();
  const std::int32_t date = type == 10 ? cur.Date.get() : PackedNow();
  rec.Date = FormatListDate(date, '/');
  rec.DayNumber = DaysSince1985(date);
  if (type == 10) {
    rec.Extra = static_cast<std::uint8_t>(cur.Size % 128);
  } else {
    rec.Status = 1u << rHatched;
    const std::uint16_t w = FileAreaList.FileAreaHdr.Extra255;
    rec.Points = static_cast<std::uint16_t>(w > 0 ? (rec.Blocks / 8) / w : 0);
  }
  std::string desc(TextView(cur.Desc));
  const std::size_t field = type == 10 ? 60 : 50;
  if (desc.size() <= field) {
    std::replace(desc.begin(), desc.end(), '\r', ' ');
    rec.Desc = desc;
    rec.ExtBlock = -1;
    return made;
  }
  rec.Desc = SplitLongDesc(desc);
  made.further = true;
  for (std::int64_t i = 0; i < BlockRecords(type); ++i) {
    RenegadeTXTrecord line{};
    if (!desc.empty()) line.Line = SplitLongDesc(desc);
    AppendRecordBytes(made.lines, line);
  }
  return made;
}

// ---- type 33: runs of single extended records ----

constexpr std::uint16_t kMaxExtended = 99;

bool T33Open(FilesBBSobj& obj) { return OpenAreaLines<Type33Record>(obj, "EXTENDED.DAT"); }

std::string T33Name(const Type33Record& rec) { return NameFromColumns(rec.Name.str(), true); }

bool T33ReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t count) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  std::string text(TextView(desc));
  RenegadeTXTrecord rec{};
  bool first = true;
  RecordFile& lines = Files(obj).Lines;
  for (std::int64_t i = 0; i < std::min(count, kMaxExtended) && ReadDbRecord(lines, position + i, rec); ++i) {
    const std::string line = rec.Line.str();
    if (line.empty()) continue;
    if (first && append && !text.empty() && text.back() != '\r') text += ' ';
    text += line + '\r';
    first = false;
  }
  if (!text.empty()) text.pop_back();
  TextSet(desc, text.substr(0, desc.capacity - 1));
  return true;
}

void T33Read(FilesBBSobj& obj, std::string_view pattern) {
  Type33Record rec{};
  RecordFile& records = Files(obj).Records;
  while (ReadNextDbRecord(records, rec)) {
    const std::string name = T33Name(rec);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = UnixToPacked(rec.UploadDate, 0);
    TextSet(obj.Found.Desc, rec.Desc.str());
    if (rec.ExtFirst != -1) (void)T33ReadStored(obj, obj.Found.Desc, rec.ExtFirst, true, rec.ExtCount);
    CleanDescription(obj.Found.Desc);
    return;
  }
}

NewEntry<Type33Record> T33NewRecord(FilesBBSobj& obj) {
  const filerecord& cur = obj.Current;
  NewEntry<Type33Record> made;
  Type33Record& rec = made.rec;
  rec.Name = NameToColumns(cur.Name.str(), 1);
  rec.Size = cur.Size;
  rec.UploadDate = PackedToUnix(PackedNow(), 0);
  rec.Status = 1u << rHatched;
  rec.Uploader = UploaderName();
  std::string desc(TextView(cur.Desc));
  if (desc.size() <= 50) {
    std::replace(desc.begin(), desc.end(), '\r', ' ');
    rec.Desc = desc;
    rec.ExtFirst = -1;
    return made;
  }
  const auto limit = static_cast<std::uint16_t>(std::min<std::size_t>(desc.size() / 50 + 1, kMaxExtended));
  rec.Desc = SplitLongDesc(desc);
  made.further = true;
  // The count is what is written: a higher one would read the next entry's lines.
  std::uint16_t written = 0;
  for (; written < limit && !desc.empty(); ++written) {
    RenegadeTXTrecord line{};
    line.Line = SplitLongDesc(desc);
    AppendRecordBytes(made.lines, line);
  }
  rec.ExtCount = written;
  return made;
}

// ---- the writers: an area's records in memory ----

// Further lines waiting for their place in the lines file.
struct HeldLines {
  std::size_t record = 0;     // the record naming them, in AreaRecords::recs
  std::size_t offset = 0;     // where they start in AreaRecords::lines, in bytes
};

// An area's records as the writes leave them: the file's (header first), then the
// ones added, each live or removed. Positions never move, so one name index serves
// a whole batch. The file is written once: appended to while no record of it went
// and new records go at its end, else rewritten. The further lines of the records
// added wait beside them.
template <FileRecord R>
struct AreaRecords final : DbBatchState {
  bool loaded = false;
  std::vector<R> recs;
  std::vector<bool> live;
  std::size_t liveCount = 0;
  std::size_t stored = 0;      // recs[0, stored): the file's (or the header an empty file lacks)
  std::int64_t onDisk = 0;     // whole records in the file
  bool partial = false;        // the file ends in a partial record
  bool storedRemoved = false;  // a record of the file went
  bool changed = false;        // a write added or removed a record
  DbNameIndex names;           // positions in recs by entry name
  std::string lines;           // the held further lines, one run after another
  std::vector<HeldLines> held;
};

// How a kind names, makes and orders its records.
template <FileRecord R>
struct ListKind {
  std::string (*name)(const R&);
  NewEntry<R> (*make)(FilesBBSobj&);             // the record of obj.Current
  void (*place)(R&, std::int64_t first) = nullptr;  // points it at its lines from record `first`
  std::int64_t align = 1;    // further lines start at a multiple of it
  bool newestFirst = false;  // a new record goes right after the header
  void (*countRecords)(R& header, std::size_t records) = nullptr;  // null: the header keeps no count
};

template <FileRecord R>
void LoadRecords(RecordFile& f, const ListKind<R>& kind, AreaRecords<R>& list) {
  list.names.Clear();
  std::int64_t bytes = 0;
  CheckIo(RecordFile::View(f.Handle(), f.Name(), 1).Size(bytes), f.Name());
  list.recs.resize(static_cast<std::size_t>(DbRecordCount(f)));
  std::uint32_t done = 0;
  CheckIo(f.ReadAt(0, list.recs.data(), static_cast<std::uint32_t>(list.recs.size()), done), f.Name());
  list.recs.resize(done);
  list.onDisk = done;
  list.partial = bytes != list.onDisk * f.RecSize();
  if (list.recs.empty()) list.recs.emplace_back();  // the header of an empty file
  list.stored = list.liveCount = list.recs.size();
  list.live.assign(list.recs.size(), true);
  list.names.Reserve(list.recs.size());
  for (std::size_t i = 1; i < list.recs.size(); ++i)
    list.names.Add(kind.name(list.recs[i]), static_cast<std::int64_t>(i));
  list.loaded = true;
}

// Removes the records of obj's remove names and adds obj.Current's.
template <FileRecord R>
void ApplyWrite(FilesBBSobj& obj, const ListKind<R>& kind, AreaRecords<R>& list) {
  const bool adds = !obj.Current.Name.empty();
  for (const std::int64_t position : list.names.Take(obj.RemoveNames)) {
    const auto i = static_cast<std::size_t>(position);
    list.live[i] = false;
    --list.liveCount;
    list.changed = true;
    if (i < list.stored) list.storedRemoved = true;
  }
  if (!adds) return;
  NewEntry<R> added = kind.make(obj);
  if (added.further) {
    list.held.push_back({list.recs.size(), list.lines.size()});
    list.lines += added.lines;
  }
  list.names.Add(kind.name(added.rec), static_cast<std::int64_t>(list.recs.size()));
  list.recs.push_back(added.rec);
  list.live.push_back(true);
  ++list.liveCount;
  list.changed = true;
}

// Appends the held lines to the lines file at its end as it is now (the file is
// shared by every area, whose writers may have appended meanwhile): from the
// first multiple of the kind's alignment at or after it, the gap zero records,
// in one write, then points their records at them. Gives the file's whole
// records before (-1: nothing held); a failed write is cut back.
template <FileRecord R>
std::int64_t StoreLines(RecordFile& f, const ListKind<R>& kind, AreaRecords<R>& list) {
  if (list.held.empty()) return -1;
  const std::int64_t end = DbRecordCount(f), recSize = f.RecSize();
  const std::int64_t first = (end + kind.align - 1) / kind.align * kind.align;
  std::string bytes(static_cast<std::size_t>((first - end) * recSize), '\0');
  bytes += list.lines;
  WriteRecordsAt(f, end, bytes);
  for (const HeldLines& h : list.held)
    kind.place(list.recs[h.record], first + static_cast<std::int64_t>(h.offset) / recSize);
  list.held.clear();
  list.lines.clear();
  return end;
}

// Puts the live records in the file: appended when that gives the same bytes,
// else through a rewrite. True when nothing changed or the file holds the change.
template <FileRecord R>
bool StoreRecords(RecordFile& f, const ListKind<R>& kind, AreaRecords<R>& list) {
  if (!list.changed) return true;
  if (kind.countRecords != nullptr) kind.countRecords(list.recs[0], list.liveCount);
  std::string bytes;
  const auto put = [&bytes, &list](std::size_t i) {
    if (list.live[i]) AppendRecordBytes(bytes, list.recs[i]);
  };
  bool ok = true;
  if (kind.newestFirst) {
    put(0);
    for (std::size_t i = list.recs.size(); i-- > list.stored;) put(i);
    for (std::size_t i = 1; i < list.stored; ++i) put(i);
    ok = RewriteDbFile(f, bytes);
  } else if (list.storedRemoved || list.partial) {
    for (std::size_t i = 0; i < list.recs.size(); ++i) put(i);
    ok = RewriteDbFile(f, bytes);
  } else {
    for (auto i = static_cast<std::size_t>(list.onDisk); i < list.recs.size(); ++i) put(i);
    WriteRecordsAt(f, list.onDisk, bytes);
  }
  CheckIo(f.Seek(1), f.Name());
  return ok;
}

// Writes the held lines, then the records (so that none points at lines that are
// not there). When the records fail the lines are cut back: both files stay as
// they were.
template <FileRecord R>
bool StoreArea(FilesBBSobj& obj, const ListKind<R>& kind, AreaRecords<R>& list) {
  AreaLinesFiles& files = Files(obj);
  const std::int64_t linesEnd = StoreLines(files.Lines, kind, list);
  const auto cutBack = [&files, linesEnd] {
    if (linesEnd >= 0) (void)CutDbRecordsBack(files.Lines, linesEnd);
  };
  bool ok = false;
  try {
    ok = StoreRecords(files.Records, kind, list);
  } catch (const RunError&) {
    cutBack();
    throw;
  }
  if (!ok) cutBack();
  return ok;
}

// One write: inside a batch it changes the batch's records, else the file at once.
template <FileRecord R>
bool ListWrite(FilesBBSobj& obj, const ListKind<R>& kind) {
  return GuardedWrite(obj.AreaDir, [&obj, &kind] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    auto* batch = dynamic_cast<AreaRecords<R>*>(obj.DbBatch.get());
    AreaRecords<R> own;
    AreaRecords<R>& list = batch != nullptr ? *batch : own;
    if (!list.loaded) LoadRecords(Files(obj).Records, kind, list);
    ApplyWrite(obj, kind, list);
    return batch != nullptr || StoreArea(obj, kind, list);
  });
}

template <FileRecord R>
bool ListEndBatch(FilesBBSobj& obj, const ListKind<R>& kind) {
  auto* list = dynamic_cast<AreaRecords<R>*>(obj.DbBatch.get());
  if (list == nullptr || !list->loaded) return true;
  return GuardedWrite(obj.AreaDir, [&obj, &kind, list] { return StoreArea(obj, kind, *list); });
}

NewEntry<TelegardHDRrecord> TelegardNewRecord(FilesBBSobj& obj) { return NewRecord(obj, Type()); }
void TelegardPlace(TelegardHDRrecord& rec, std::int64_t first) {
  rec.ExtBlock = static_cast<std::int32_t>(first / BlockRecords(Type()));
}
void T33Place(Type33Record& rec, std::int64_t first) { rec.ExtFirst = static_cast<std::int32_t>(first); }

// Telegard 2.7's header counts the records, itself included.
void CountInHeader(TelegardHDRrecord& header, std::size_t records) {
  header.Blocks = static_cast<std::uint16_t>(records);
}

ListKind<TelegardHDRrecord> TelegardKind() {
  // Telegard 2.7 lists the newest entry first.
  const bool telegard = Type() == 10;
  return {&EntryName, &TelegardNewRecord, &TelegardPlace, BlockRecords(Type()), telegard,
          telegard ? &CountInHeader : nullptr};
}

ListKind<Type33Record> T33Kind() { return {&T33Name, &T33NewRecord, &T33Place}; }

bool TelegardWrite(FilesBBSobj& obj, bool) { return ListWrite(obj, TelegardKind()); }
bool TelegardEndBatch(FilesBBSobj& obj) { return ListEndBatch(obj, TelegardKind()); }
bool T33Write(FilesBBSobj& obj, bool) { return ListWrite(obj, T33Kind()); }
bool T33EndBatch(FilesBBSobj& obj) { return ListEndBatch(obj, T33Kind()); }

}  // namespace

const BbsDatabaseOps kType33Database = {&T33Open,       &TelegardClose,
                                        &T33Read,       &T33Write,
                                        &T33ReadStored, &BeginEmptyDbBatch<AreaRecords<Type33Record>>,
                                        &T33EndBatch,   &T33Rewind};

const BbsDatabaseOps kTelegardDatabase = {
    &TelegardOpen,     &TelegardClose,      &TelegardRead,
    &TelegardWrite,    &TelegardReadStored, &BeginEmptyDbBatch<AreaRecords<TelegardHDRrecord>>,
    &TelegardEndBatch, &TelegardRewind};

}  // namespace tvx
