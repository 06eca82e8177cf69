// The file database of TAG (type 13): the area reference with ".DIR", whose
// record 0 is a header counting the records. A write rewrites it through a
// temporary file (never a ".BAK" of the user's).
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
  if (!OpenDbFile(obj.DbFile1, DbFileName("", AreaReference() + ".DIR"), sizeof(TagDirRecord), create)) {
    CloseDbFiles(obj);
    return false;
  }
  if (DbRecordCount(obj.DbFile1) == 0 && create) {
    TagDirRecord header{};
    header.Blocks = 1;
    WriteDbRecord(obj.DbFile1, 0, header);
  }
  CheckIo(obj.DbFile1.Seek(0), obj.DbFile1.Name());
  return true;
}

void TagClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

std::string EntryName(const TagDirRecord& rec) { return NameFromColumns(rec.Name.str(), true); }

void TagRead(FilesBBSobj& obj, std::string_view pattern) {
  TagDirRecord rec{};
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
    const std::string name = EntryName(rec);
    if (name.empty() || (rec.Flags & 1) != 0 || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    TextSet(obj.Found.Desc, rec.Desc.str());
    return;
  }
}

bool TagWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    std::vector<TagDirRecord> kept;
    bool dropped = false;
    TagDirRecord rec{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
      if (i > 0 && !obj.RemoveNames.KeepName(EntryName(rec))) {
        obj.Found.Name = EntryName(rec);
        TextSet(obj.Found.Desc, rec.Desc.str());
        dropped = true;
        continue;
      }
      kept.push_back(rec);
    }
    if (!dropped && name.empty()) return true;
    if (kept.empty()) kept.push_back(TagDirRecord{});
    if (!name.empty()) {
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
      kept.push_back(added);
    }
    kept[0].Blocks = static_cast<std::uint16_t>(kept.size());
    std::string bytes;
    for (const TagDirRecord& r : kept) bytes.append(RecordBytes(r).begin(), RecordBytes(r).end());
    const bool ok = RewriteDbFile(obj.DbFile1, bytes);
    CheckIo(obj.DbFile1.Seek(1), obj.DbFile1.Name());
    return ok;
  });
}

bool NoStored(FilesBBSobj&, StringRecord& desc, std::int32_t, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  return true;
}

}  // namespace

const BbsDatabaseOps kTagDatabase = {&TagOpen, &TagClose, &TagRead, &TagWrite, &NoStored};

}  // namespace tvx
