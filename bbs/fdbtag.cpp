// The file database of TAG (type 13): the area reference with ".DIR", whose
// record 0 is a header counting the records. A write that removes an entry
// rewrites it through a temporary file (never a ".BAK" of the user's); one that
// only adds appends and updates the header. In a batch the records are held in
// memory with their names and written once, at the batch's end.
#include <algorithm>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "bbs/fileentry.h"
#include "common/longtext.h"

namespace tvx {

namespace {

bool TagOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  auto files = std::make_unique<TagFiles>();
  RecordFile& dir = files->Dir;
  if (!OpenDbFile(dir, DbFileName("", AreaReference() + ".DIR"), sizeof(TagDirRecord), create)) return false;
  if (DbRecordCount(dir) == 0 && create) {
    TagDirRecord header{};
    header.Blocks = 1;
    WriteDbRecord(dir, 0, header);
  }
  SeekDbRecord(dir, 0);
  obj.DbFiles = std::move(files);
  return true;
}

void TagClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

RecordFile& Dir(FilesBBSobj& obj) { return DbFilesOf<TagFiles>(obj).Dir; }

// Record 0 is the header.
void TagRewind(FilesBBSobj& obj) { SeekDbRecord(Dir(obj), 1); }

std::string EntryName(const TagDirRecord& rec) { return NameFromColumns(rec.Name.str(), true); }

void TagRead(FilesBBSobj& obj, std::string_view pattern) {
  TagDirRecord rec{};
  RecordFile& dir = Dir(obj);
  while (ReadNextDbRecord(dir, rec)) {
    const std::string name = EntryName(rec);
    if (name.empty() || (rec.Flags & 1) != 0 || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    TextSet(obj.Found.Desc, rec.Desc.str());
    return;
  }
}

// The ".DIR" as writes leave it. Outside a batch one write builds it and writes
// it out at once; in a batch it lives until the batch ends.
struct TagChanges final : DbBatchState {
  bool loaded = false;
  std::vector<TagDirRecord> records;  // header first; dropped records included
  std::vector<bool> dropped;
  DbNameIndex names;                  // positions in `records` (the header has none)
  std::size_t onDisk = 0;             // leading records in ".DIR" as they stand
  std::size_t live = 0;               // records not dropped, header included
  bool changed = false;
  bool rewrite = false;               // a record was dropped: ".DIR" is written whole
};

void LoadDir(FilesBBSobj& obj, TagChanges& c) {
  RecordFile& dir = Dir(obj);
  const std::int64_t count = DbRecordCount(dir);
  c.records.assign(static_cast<std::size_t>(count), TagDirRecord{});
  std::uint32_t done = 0;
  if (count > 0)
    CheckIo(dir.ReadAt(0, c.records.data(), static_cast<std::uint32_t>(count), done), dir.Name());
  c.records.resize(done);
  c.onDisk = done;
  if (c.records.empty()) c.records.emplace_back();  // a header not yet written
  c.dropped.assign(c.records.size(), false);
  c.names.Reserve(c.records.size());
  for (std::size_t i = 1; i < c.records.size(); ++i) c.names.Add(EntryName(c.records[i]), static_cast<std::int64_t>(i));
  c.live = c.records.size();
  c.loaded = true;
}

// Drops the records of the names to remove (the last one dropped is left in
// Found) and appends the current entry's record.
void TagApply(FilesBBSobj& obj, TagChanges& c) {
  if (!c.loaded) LoadDir(obj, c);
  for (const std::int64_t pos : c.names.Take(obj.RemoveNames)) {
    const TagDirRecord& rec = c.records[static_cast<std::size_t>(pos)];
    obj.Found.Name = EntryName(rec);
    TextSet(obj.Found.Desc, rec.Desc.str());
    c.dropped[static_cast<std::size_t>(pos)] = true;
    --c.live;
    c.changed = c.rewrite = true;
  }
  const std::string name = obj.Current.Name.str();
  if (name.empty()) return;
  const filerecord& cur = obj.Current;
  TagDirRecord added{};
  added.Name = NameToColumns(name, 1);
  std::string desc(TextView(cur.Desc).substr(0, 78));
  std::replace(desc.begin(), desc.end(), '\r', ' ');
  added.Desc = desc;
  added.Blocks = static_cast<std::uint16_t>(cur.Size / 128);
  added.Uploader = UploaderName();
  added.Date = FormatListDate(cur.Date, '/');
  added.DayNumber = DaysSince1985(cur.Date);
  c.names.Add(EntryName(added), static_cast<std::int64_t>(c.records.size()));
  c.records.push_back(added);
  c.dropped.push_back(false);
  ++c.live;
  c.changed = true;
}

// Writes the ".DIR" the changes hold, its header counting the records: through a
// temporary file when a record was dropped, else by appending the new records and
// updating the header (cut back again when that fails).
bool TagFlush(FilesBBSobj& obj, TagChanges& c) {
  if (!c.changed) return true;
  c.records[0].Blocks = static_cast<std::uint16_t>(c.live);
  RecordFile& dir = Dir(obj);
  bool ok = true;
  if (c.rewrite) {
    std::string bytes;
    bytes.reserve(c.live * sizeof(TagDirRecord));
    for (std::size_t i = 0; i < c.records.size(); ++i)
      if (!c.dropped[i]) AppendRecordBytes(bytes, c.records[i]);
    ok = RewriteDbFile(dir, bytes);
  } else {
    const std::int64_t before = DbByteSize(dir);
    try {
      WriteDbRecords(dir, static_cast<std::int64_t>(c.onDisk), c.records, c.onDisk);
      if (c.onDisk > 0) WriteDbRecord(dir, 0, c.records[0]);
    } catch (const RunError&) {
      CutDbFileBack(dir, before);
      throw;
    }
  }
  SeekDbRecord(dir, 1);
  return ok;
}

bool TagWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (auto* batch = dynamic_cast<TagChanges*>(obj.DbBatch.get())) {
      TagApply(obj, *batch);
      return true;
    }
    TagChanges once;
    TagApply(obj, once);
    return TagFlush(obj, once);
  });
}

}  // namespace

const BbsDatabaseOps kTagDatabase = {&TagOpen,
                                     &TagClose,
                                     &TagRead,
                                     &TagWrite,
                                     &NoStoredDescription,
                                     &BeginEmptyDbBatch<TagChanges>,
                                     &EndDbBatchWith<TagChanges, &TagFlush>,
                                     &TagRewind};

}  // namespace tvx
