// The file databases with a global index of every area's files: Telegard 3.0
// (type 19: ".FB", chained ".FBE" lines, "FILES.IDX") and type 32 (".FA", the
// texts of ".FAD", "QFILES.IDX"). A write rewrites the area's file through a
// temporary file; the global index is marked and appended in place, and after a
// compaction this area's index records follow their entries to the new places.
#include <map>

#include "bbs/descclean.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

namespace {

constexpr int kLineWidth = 45;

template <std::size_t N>
std::string EntryName(const PString<N>& column) {
  return NameFromColumns(column.str(), true);
}

std::int32_t AreaNumber() { return FileAreaList.FileAreaRec.Number; }

// ---- type 19 ----

bool Tg3Open(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string ref = AreaReference();
  const bool open =
      OpenDbFile(obj.DbFile1, DbFileName("", ref + ".FB"), sizeof(Tg3FbRecord), create) &&
      OpenDbFile(obj.DbFile2, DbFileName("", ref + ".FBE"), sizeof(Tg3FbeRecord), create) &&
      OpenDbFile(obj.DbFile3, DbFileName(BbsDirectory(1), "FILES.IDX"), sizeof(Tg3IdxRecord), create);
  if (!open) CloseDbFiles(obj);
  return open;
}

void IndexedClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

bool Tg3ReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  std::string text(TextView(desc));
  Tg3FbeRecord rec{};
  // A chain never runs longer than the file (a damaged one would loop).
  const std::int64_t most = DbRecordCount(obj.DbFile2);
  for (std::int64_t n = 0; position >= 0 && n < most && ReadDbRecord(obj.DbFile2, position, rec); ++n) {
    for (const auto& line : rec.Lines) text += '\r' + line.str();
    position = rec.Next;
  }
  while (!text.empty() && text.back() == '\r') text.pop_back();
  TextSet(desc, text.substr(0, desc.capacity - 1));
  return true;
}

void Tg3Read(FilesBBSobj& obj, std::string_view pattern) {
  Tg3FbRecord rec{};
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
    const std::string name = EntryName(rec.Name);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = UnixToPacked(rec.FileDate, 0);
    TextSet(obj.Found.Desc, rec.Line.str());
    (void)Tg3ReadStored(obj, obj.Found.Desc, rec.ExtFirst, true, 0);
    CleanDescription(obj.Found.Desc);
    return;
  }
}

Tg3FbRecord Tg3NewRecord(FilesBBSobj& obj) {
  const filerecord& cur = obj.Current;
  Tg3FbRecord rec{};
  rec.Name = NameToColumns(cur.Name.str(), 1);
  rec.Size = cur.Size;
  rec.FileDate = PackedToUnix(cur.Date, 0);
  rec.UploadDate = PackedToUnix(PackedNow(), 0);
  rec.Value79 = 44;
  rec.Uploader = UploaderName();
  auto desc = std::make_unique<StringRecord>(cur.Desc);
  rec.Line = TextNextLine(*desc, kLineWidth);
  rec.ExtFirst = -1;
  if (TextLength(*desc) == 0) return rec;
  std::int64_t at = DbRecordCount(obj.DbFile2);
  rec.ExtFirst = static_cast<std::int32_t>(at);
  while (TextLength(*desc) != 0) {
    Tg3FbeRecord ext{};
    ext.Name = rec.Name.str();
    for (auto& line : ext.Lines)
      if (TextLength(*desc) != 0) line = TextNextLine(*desc, kLineWidth);
    ext.Next = TextLength(*desc) != 0 ? static_cast<std::int32_t>(at + 1) : -1;
    WriteDbRecord(obj.DbFile2, at++, ext);
  }
  return rec;
}

bool Tg3Write(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;  // this area's record current again
    std::string bytes;
    std::map<std::int32_t, std::int32_t> moved;  // old record number -> new
    std::int32_t kept = 0;
    bool dropped = false;
    Tg3FbRecord rec{};
    for (std::int32_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
      if (!obj.RemoveNames.KeepName(EntryName(rec.Name))) {
        dropped = true;
        continue;
      }
      moved[i] = kept++;
      bytes.append(RecordBytes(rec).begin(), RecordBytes(rec).end());
    }
    if (!dropped && name.empty()) return true;
    if (!name.empty()) {
      const Tg3FbRecord added = Tg3NewRecord(obj);
      bytes.append(RecordBytes(added).begin(), RecordBytes(added).end());
    }
    if (!RewriteDbFile(obj.DbFile1, bytes)) return false;
    const std::int32_t area = AreaNumber();
    Tg3IdxRecord idx{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile3, i, idx); ++i) {
      if (idx.Area != area) continue;
      const auto to = moved.find(idx.Record);
      if (!obj.RemoveNames.KeepName(EntryName(idx.Name)))
        idx.Area = -1;
      else if (to != moved.end() && to->second != idx.Record)
        idx.Record = to->second;
      else
        continue;
      WriteDbRecord(obj.DbFile3, i, idx);
    }
    if (!name.empty()) {
      Tg3IdxRecord added{};
      added.Name = NameToColumns(name, 1);
      added.Area = area;
      added.Record = kept;
      (void)AppendDbRecord(obj.DbFile3, added);
    }
    return true;
  });
}

// ---- type 32 ----

bool T32Open(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string ref = AreaReference();
  const bool open =
      OpenDbFile(obj.DbFile1, DbFileName("", ref + ".FA"), sizeof(Type32FaRecord), create) &&
      OpenDbFile(obj.DbFile2, DbFileName("", ref + ".FAD"), 1, create) &&
      OpenDbFile(obj.DbFile3, DbFileName(BbsDirectory(1), "QFILES.IDX"), sizeof(Type32IdxRecord), create);
  if (!open) CloseDbFiles(obj);
  return open;
}

// The name as ".FAD" keeps it before a text: blank-padded to 12, as string[12].
std::string FadName(std::string_view name) {
  std::string padded(name.substr(0, 12));
  padded.resize(12, ' ');
  return std::string(1, '\x0c') + padded;
}

void T32Read(FilesBBSobj& obj, std::string_view pattern) {
  Type32FaRecord rec{};
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
    const std::string name = EntryName(rec.Name);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = UnixToPacked(rec.FileDate, 0);
    TextSet(obj.Found.Desc, "");
    const std::string text = ReadDbBytes(obj.DbFile2, rec.TextPos, 13u + rec.TextLen);
    // The text is taken only when it names this entry.
    if (text.size() >= 13 && UpStr(text.substr(0, 13)) == UpStr(FadName(name)))
      TextSet(obj.Found.Desc, std::string_view(text).substr(13, obj.Found.Desc.capacity - 1));
    CleanDescription(obj.Found.Desc);
    return;
  }
}

bool T32Write(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;  // this area's record current again
    std::string bytes;
    bool dropped = false;
    Type32FaRecord rec{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
      if (!obj.RemoveNames.KeepName(EntryName(rec.Name))) {
        dropped = true;
        continue;
      }
      bytes.append(RecordBytes(rec).begin(), RecordBytes(rec).end());
    }
    if (!dropped && name.empty()) return true;
    if (!name.empty()) {
      const filerecord& cur = obj.Current;
      const std::string_view desc = TextView(cur.Desc);
      Type32FaRecord added{};
      added.Name = NameToColumns(name, 1);
      added.Size = cur.Size;
      added.FileDate = PackedToUnix(cur.Date, 0);
      added.UploadDate = PackedToUnix(PackedNow(), 0);
      added.Value35 = 44;
      added.Uploader = UploaderName();
      added.TextLen = static_cast<std::uint16_t>(desc.size());
      added.TextPos = static_cast<std::int32_t>(AppendDbBytes(obj.DbFile2, FadName(name) + std::string(desc)));
      bytes.append(RecordBytes(added).begin(), RecordBytes(added).end());
    }
    if (!RewriteDbFile(obj.DbFile1, bytes)) return false;
    const std::int32_t area = AreaNumber();
    Type32IdxRecord idx{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile3, i, idx); ++i) {
      if (idx.Area != area || idx.Removed == 1 || obj.RemoveNames.KeepName(EntryName(idx.Name))) continue;
      idx.Removed = 1;
      WriteDbRecord(obj.DbFile3, i, idx);
    }
    if (!name.empty()) {
      Type32IdxRecord added{};
      added.Name = NameToColumns(name, 1);
      added.Area = area;
      (void)AppendDbRecord(obj.DbFile3, added);
    }
    return true;
  });
}

bool T32ReadStored(FilesBBSobj&, StringRecord& desc, std::int32_t, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  return true;
}

}  // namespace

const BbsDatabaseOps kTelegard3Database = {&Tg3Open, &IndexedClose, &Tg3Read, &Tg3Write, &Tg3ReadStored};
const BbsDatabaseOps kType32Database = {&T32Open, &IndexedClose, &T32Read, &T32Write, &T32ReadStored};

}  // namespace tvx
