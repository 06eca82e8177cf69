// The file database of SynchroNet 2.x (type 21): the area reference with ".DAT"
// (text records), ".IXB" (the index by name, pointing into ".DAT"), ".EXB" (the
// further description lines, one record per data record) and ".DAB" (the time of
// the last addition). An entry goes from the index, which is rewritten through a
// temporary file, and its data record is marked. In a batch the index is held in
// memory with its names and written once, at the batch's end.
#include <algorithm>
#include <cstring>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "config/records/config.h"

namespace tvx {

namespace {

constexpr std::size_t kDataSize = sizeof(SynchroDataRecord);
constexpr int kFirstWidth = 58, kMoreWidth = 45, kMoreLines = 10;

bool SynchroOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string ref = AreaReference();
  auto files = std::make_unique<SynchroNetFiles>();
  if (!OpenDbFile(files->Data, DbFileName("", ref + ".DAT"), sizeof(SynchroDataRecord), create) ||
      !OpenDbFile(files->Index, DbFileName("", ref + ".IXB"), sizeof(SynchroIndexRecord), create) ||
      !OpenDbFile(files->Extended, DbFileName("", ref + ".EXB"), sizeof(SynchroExtendedRecord), create) ||
      !OpenDbFile(files->LastAdded, DbFileName("", ref + ".DAB"), 4, create))
    return false;
  obj.DbFiles = std::move(files);
  return true;
}

void SynchroClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

SynchroNetFiles& Files(FilesBBSobj& obj) { return DbFilesOf<SynchroNetFiles>(obj); }

void SynchroRewind(FilesBBSobj& obj) {
  SynchroNetFiles& files = Files(obj);
  SeekDbRecord(files.Data, 0);
  SeekDbRecord(files.Index, 0);
}

template <std::size_t N>
std::string Chars(const ByteArray<N>& a) {
  return std::string(a.begin(), a.end());
}

template <std::size_t N>
void PutChars(ByteArray<N>& a, std::string_view s) {
  std::memcpy(a.data(), s.data(), std::min(N, s.size()));
}

std::string IndexName(const SynchroIndexRecord& rec) { return NameFromColumns(Chars(rec.Name), true); }

std::uint32_t IndexOffset(const SynchroIndexRecord& rec) {
  return std::uint32_t{rec.Offset[0]} | std::uint32_t{rec.Offset[1]} << 8 | std::uint32_t{rec.Offset[2]} << 16;
}

bool SynchroReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  SynchroExtendedRecord ext{};
  if (!ReadDbRecord(Files(obj).Extended, position, ext)) return true;
  std::string text(Chars(ext.Text).c_str());
  std::erase(text, '\n');
  (void)TextAppend(desc, text, desc.capacity);
  return true;
}

void SynchroRead(FilesBBSobj& obj, std::string_view pattern) {
  SynchroNetFiles& files = Files(obj);
  SynchroIndexRecord idx{};
  while (ReadNextDbRecord(files.Index, idx)) {
    const std::string name = IndexName(idx);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Date = UnixToPacked(idx.Date, 0);
    const auto number = static_cast<std::int64_t>(IndexOffset(idx) / kDataSize);
    SynchroDataRecord data{};
    if (ReadDbRecord(files.Data, number, data)) {
      std::string line = Chars(data.Line);
      line.resize(std::min(line.size(), line.find(static_cast<char>(kEtx))));
      TextSet(obj.Found.Desc, line + '\r');
      (void)SynchroReadStored(obj, obj.Found.Desc, static_cast<std::int32_t>(number), true, 0);
    }
    return;
  }
}

SynchroDataRecord NewData(const filerecord& cur, StringRecord& desc) {
  SynchroDataRecord data{};
  std::memset(RecordBytes(data).data(), kEtx, kDataSize);
  for (ByteArray<2>* crlf : {&data.Crlf7, &data.Crlf67, &data.Crlf99, &data.Crlf106, &data.Crlf111, &data.Crlf116})
    PutChars(*crlf, "\r\n");
  PutChars(data.Size, std::to_string(cur.Size).substr(0, 7));
  PutChars(data.Line, TextNextLine(desc, kFirstWidth));
  PutChars(data.Uploader, UploaderName().substr(0, 30));
  data.Zero101 = '0';
  data.Zero108 = '0';
  data.More = TextLength(desc) != 0 ? '1' : ' ';
  PutChars(data.Zeros114, "00");
  return data;
}

// What writes change: ".IXB" as it will be, the data and extended records to
// append, the data records to mark removed and the time of the last addition.
// Outside a batch one write builds it and writes it out at once; in a batch it
// lives until the batch ends.
struct SynchroChanges final : DbBatchState {
  bool started = false;                   // the counts and sizes below are taken
  std::int64_t datCount = 0, exbCount = 0;  // whole records in ".DAT" and ".EXB" before
  std::int64_t datBytes = 0, ixbBytes = 0, exbBytes = 0;  // sizes before: cut back to on failure
  std::vector<SynchroDataRecord> data;    // to append to ".DAT" (from record datCount)
  std::vector<SynchroExtendedRecord> extended;  // to append to ".EXB" (from record exbCount)
  bool loaded = false;                    // `index` starts with the records of ".IXB"
  std::vector<SynchroIndexRecord> index;  // dropped records included
  std::vector<bool> dropped;
  DbNameIndex names;                      // positions in `index`
  std::size_t onDisk = 0;                 // leading records of `index` in ".IXB" as they stand
  bool rewrite = false;                   // a record was dropped: ".IXB" is written whole
  std::vector<std::int64_t> marks;        // data records in ".DAT" to mark removed
  bool added = false;
  Int32 lastAdded{};                      // for ".DAB"
};

void StartChanges(FilesBBSobj& obj, SynchroChanges& c) {
  SynchroNetFiles& files = Files(obj);
  c.datCount = DbRecordCount(files.Data);
  c.exbCount = DbRecordCount(files.Extended);
  c.datBytes = DbByteSize(files.Data);
  c.ixbBytes = DbByteSize(files.Index);
  c.exbBytes = DbByteSize(files.Extended);
  c.started = true;
}

// Takes the records of ".IXB" into `c` (before any record of its own).
void LoadIndex(FilesBBSobj& obj, SynchroChanges& c) {
  RecordFile& index = Files(obj).Index;
  const std::int64_t count = DbRecordCount(index);
  c.index.assign(static_cast<std::size_t>(count), SynchroIndexRecord{});
  std::uint32_t done = 0;
  if (count > 0)
    CheckIo(index.ReadAt(0, c.index.data(), static_cast<std::uint32_t>(count), done), index.Name());
  c.index.resize(done);
  c.dropped.assign(done, false);
  c.names.Reserve(done);
  for (std::size_t i = 0; i < c.index.size(); ++i) c.names.Add(IndexName(c.index[i]), static_cast<std::int64_t>(i));
  c.onDisk = done;
  c.loaded = true;
}

// Marks data record `number` removed: its first byte only.
void MarkData(SynchroChanges& c, std::int64_t number) {
  if (number < c.datCount) {
    c.marks.push_back(number);
  } else if (number - c.datCount < static_cast<std::int64_t>(c.data.size())) {
    RecordBytes(c.data[static_cast<std::size_t>(number - c.datCount)])[0] = kEtx;
  }
}

// Puts the extended record of data record `number` (the next one) in its place:
// appended, zero records filling up to it, or over a record ".EXB" already has.
void PutExtended(FilesBBSobj& obj, SynchroChanges& c, std::int64_t number, const SynchroExtendedRecord& ext) {
  while (c.exbCount + static_cast<std::int64_t>(c.extended.size()) < number) c.extended.emplace_back();
  if (number < c.exbCount)
    WriteDbRecord(Files(obj).Extended, number, ext);  // beyond the data records: belongs to no entry yet
  else
    c.extended.push_back(ext);
}

// Drops the index records of the names to remove and appends the current entry.
void SynchroApply(FilesBBSobj& obj, SynchroChanges& c) {
  if (!c.started) StartChanges(obj, c);
  if (obj.RemoveNames.RemoveCount() != 0) {
    if (!c.loaded) LoadIndex(obj, c);
    for (const std::int64_t pos : c.names.Take(obj.RemoveNames)) {
      const auto i = static_cast<std::size_t>(pos);
      c.dropped[i] = true;
      c.rewrite = true;
      MarkData(c, static_cast<std::int64_t>(IndexOffset(c.index[i]) / kDataSize));
    }
  }
  const std::string name = obj.Current.Name.str();
  if (name.empty()) return;
  auto desc = std::make_unique<StringRecord>(obj.Current.Desc);
  const std::int64_t number = c.datCount + static_cast<std::int64_t>(c.data.size());
  c.data.push_back(NewData(obj.Current, *desc));
  std::string more;
  for (int line = 0; line < kMoreLines && TextLength(*desc) != 0; ++line) {
    more += TextNextLine(*desc, kMoreWidth);
    if (line + 1 < kMoreLines && TextLength(*desc) != 0) more += "\n\r";
  }
  SynchroExtendedRecord ext{};
  PutChars(ext.Text, more);
  PutExtended(obj, c, number, ext);

  SynchroIndexRecord idx{};
  PutChars(idx.Name, NameToColumns(name, 2));
  const auto offset = static_cast<std::uint32_t>(number * static_cast<std::int64_t>(kDataSize));
  idx.Offset = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset >> 16)};
  idx.Date = PackedToUnix(obj.Current.Date, 0);
  c.names.Add(IndexName(idx), static_cast<std::int64_t>(c.index.size()));
  c.index.push_back(idx);
  c.dropped.push_back(false);
  const auto zone = static_cast<std::int8_t>(Cfg != nullptr ? Cfg->TimeZone & 0xFF : 0);
  c.lastAdded = PackedToUnix(PackedNow(), zone);
  c.added = true;
}

// Puts ".IXB" in place: whole through a temporary file when a record was dropped,
// else its new records appended. False (nothing changed) when that failed.
bool PutIndex(FilesBBSobj& obj, const SynchroChanges& c) {
  RecordFile& index = Files(obj).Index;
  if (c.rewrite) {
    std::string kept;
    kept.reserve(c.index.size() * sizeof(SynchroIndexRecord));
    for (std::size_t i = 0; i < c.index.size(); ++i) {
      if (c.dropped[i]) continue;
      const auto bytes = RecordBytes(c.index[i]);
      kept.append(bytes.begin(), bytes.end());
    }
    return RewriteDbFile(index, kept);
  }
  WriteDbRecords(index, DbRecordCount(index), c.index, c.onDisk);
  return true;
}

// Writes what the changes hold: the new data and extended records, then ".IXB".
// Until ".IXB" is in place no entry refers to the new records, so a failure up
// to there cuts them off again and the database is as it was; the removal marks
// and ".DAB" follow.
bool SynchroFlush(FilesBBSobj& obj, const SynchroChanges& c) {
  SynchroNetFiles& files = Files(obj);
  const auto cutBack = [&files, &c] {
    CutDbFileBack(files.Data, c.datBytes);
    CutDbFileBack(files.Index, c.ixbBytes);
    CutDbFileBack(files.Extended, c.exbBytes);
  };
  bool placed = false;
  try {
    WriteDbRecords(files.Data, c.datCount, c.data);
    WriteDbRecords(files.Extended, c.exbCount, c.extended);
    placed = PutIndex(obj, c);
  } catch (const RunError&) {
    cutBack();
    throw;
  }
  if (!placed) {
    cutBack();
    return false;
  }
  const char etx = static_cast<char>(kEtx);
  // The first byte of each dropped entry's data record only.
  RecordFile bytes = RecordFile::View(files.Data.Handle(), files.Data.Name(), 1);
  for (const std::int64_t number : c.marks) {
    std::uint32_t done = 0;
    CheckIo(bytes.WriteAt(number * static_cast<std::int64_t>(kDataSize), &etx, 1, done), files.Data.Name());
  }
  if (c.added) WriteDbRecord(files.LastAdded, 0, c.lastAdded);
  return true;
}

bool SynchroWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (auto* batch = dynamic_cast<SynchroChanges*>(obj.DbBatch.get())) {
      if (!batch->loaded) LoadIndex(obj, *batch);
      SynchroApply(obj, *batch);
      return true;
    }
    SynchroChanges once;
    SynchroApply(obj, once);
    return SynchroFlush(obj, once);
  });
}

}  // namespace

const BbsDatabaseOps kSynchroNetDatabase = {&SynchroOpen,
                                            &SynchroClose,
                                            &SynchroRead,
                                            &SynchroWrite,
                                            &SynchroReadStored,
                                            &BeginEmptyDbBatch<SynchroChanges>,
                                            &EndDbBatchWith<SynchroChanges, &SynchroFlush>,
                                            &SynchroRewind};

}  // namespace tvx
