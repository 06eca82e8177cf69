// The file database of ShotGun (type 25): per area ".FIL" (the entries, in the
// area's sort order) and ".TXT" (their lines), with the file count and total
// bytes in the area's record of "FA000000.DAT" and of its own "FA" file. A write
// rewrites ".FIL" through a temporary file and then updates both area records.
#include <algorithm>
#include <cstdio>

#include "bbs/adderrecords.h"
#include "bbs/fdbcommon.h"
#include "bbs/fdbrecords.h"
#include "common/dates.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

namespace {

constexpr int kTextWidth = 46, kTextLines = 18;

std::string Pad6(unsigned n) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%06u", n);
  return buf;
}

std::int64_t ListRecord() { return FileAreaList.FileAreaRec.Extra1; }
std::int64_t OwnRecord() { return FileAreaList.FileAreaRec.Extra2; }

bool ShotGunOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const std::string dir = BbsDirectory(1), ref = AreaReference();
  bool open = OpenDbFile(obj.DbFile1, DbFileName(dir, "FA000000.DAT"), sizeof(ShotGunFileArea), create);
  if (open) {
    // The area's own file: the BBS area number, else (areas the auto-adder made) the
    // group file its record names.
    unsigned own = FileAreaList.FileAreaRec.BbsNumber;
    ShotGunFileArea area{};
    if (own == 0 && ListRecord() >= 0 && ReadDbRecord(obj.DbFile1, ListRecord(), area)) own = area.GroupFile;
    open = OpenDbFile(obj.DbFile2, DbFileName(dir, "FA" + Pad6(own) + ".DAT"), sizeof(ShotGunFileArea), create) &&
           OpenDbFile(obj.DbFile3, DbFileName("", ref + ".FIL"), sizeof(ShotGunFilRecord), create) &&
           OpenDbFile(obj.DbFile4, DbFileName("", ref + ".TXT"), sizeof(ShotGunTxtRecord), create);
  }
  if (!open) CloseDbFiles(obj);
  return open;
}

void ShotGunClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

bool ShotGunReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append,
                       std::uint16_t count) {
  if (!append) TextSet(desc, "");
  if (position <= 0) return true;
  std::string text(TextView(desc));
  ShotGunTxtRecord rec{};
  for (std::int64_t i = 0; i < std::max<std::int64_t>(count, 1) && ReadDbRecord(obj.DbFile4, position - 1 + i, rec);
       ++i)
    text += (i == 0 ? "" : "\r") + rec.Line.str();
  while (!text.empty() && text.back() == '\r') text.pop_back();
  TextSet(desc, text.substr(0, desc.capacity - 1));
  return true;
}

void ShotGunRead(FilesBBSobj& obj, std::string_view pattern) {
  ShotGunFilRecord rec{};
  while (ReadNextDbRecord(obj.DbFile3, rec)) {
    const std::string name = rec.Name.str();
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Size = rec.Size;
    obj.Found.Date = rec.Date;
    // An entry without lines has none to read (its first-line number is the next
    // entry's first line).
    if (rec.TextCount == 0) {
      TextSet(obj.Found.Desc, "");
    } else {
      (void)ShotGunReadStored(obj, obj.Found.Desc, rec.TextFirst, false, rec.TextCount);
    }
    return;
  }
}

// True when `cur` goes before `rec` in the sort order.
bool ComesFirst(std::uint8_t order, const filerecord& cur, const ShotGunFilRecord& rec) {
  switch (order) {
    case 2: return UpStr(cur.Name.str()) < UpStr(rec.Name.str());
    case 3: return UpStr(cur.Name.str()) > UpStr(rec.Name.str());
    case 4: return cur.Date < rec.Date;
    case 5: return cur.Date > rec.Date;
    case 6: return cur.Size < rec.Size;
    case 7: return cur.Size > rec.Size;
    default: return false;
  }
}

void Count(ShotGunFileArea& area, int files, std::int64_t bytes) {
  area.Zero165 = AdjustCount(area.Zero165, files > 0 ? files : 0, files < 0 ? -files : 0);
  const std::int64_t total = std::int64_t{area.Zero167} + bytes;
  area.Zero167 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, 0xFFFFFFFF));
}

}  // namespace

ShotGunFilRecord WriteShotGunText(FilesBBSobj& obj) {
  const filerecord& cur = obj.Current;
  ShotGunFilRecord rec{};
  rec.Name = cur.Name.str();
  rec.Size = cur.Size;
  rec.Date = cur.Date;
  rec.Uploader = UploaderName();
  rec.UploadDate = PackedNow();
  const std::int64_t first = DbRecordCount(obj.DbFile4);
  rec.TextFirst = static_cast<std::int32_t>(first + 1);
  auto desc = std::make_unique<StringRecord>(cur.Desc);
  std::uint8_t lines = 0;
  for (; lines < kTextLines && TextLength(*desc) != 0; ++lines) {
    ShotGunTxtRecord line{};
    line.Line = TextNextLine(*desc, kTextWidth);
    WriteDbRecord(obj.DbFile4, first + lines, line);
  }
  rec.TextCount = lines;
  return rec;
}

namespace {

bool ShotGunWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (name.size() > 12) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;  // this area's record current again
    ShotGunFileArea list{}, own{};
    const bool haveList = ListRecord() >= 0 && ReadDbRecord(obj.DbFile1, ListRecord(), list);
    bool haveOwn = OwnRecord() >= 0 && ReadDbRecord(obj.DbFile2, OwnRecord(), own);
    // One record of one file changes once; the own record must be this area's.
    const bool sameRecord = obj.DbFile1.Name() == obj.DbFile2.Name() && ListRecord() == OwnRecord();
    if (sameRecord) {
      haveOwn = false;
    } else if (haveOwn && haveList && (UpStr(own.Tag.str()) != UpStr(list.Tag.str()) || own.AreaNumber != list.AreaNumber)) {
      Log(0, Main, '?', "Error: " + obj.DbFile2.Name() + " record " + std::to_string(OwnRecord()) +
                            " is not the area of " + obj.AreaDir + ", left as it was");
      haveOwn = false;
    }
    const std::uint8_t order = list.Kept94[kShotGunSortAt - 94];
    std::string bytes;
    bool dropped = false, placed = name.empty();
    int files = 0;
    std::int64_t total = 0;
    const auto put = [&bytes](const ShotGunFilRecord& r) { bytes.append(RecordBytes(r).begin(), RecordBytes(r).end()); };
    const std::int64_t linesBefore = DbRecordCount(obj.DbFile4);
    ShotGunFilRecord added{};
    ShotGunFilRecord rec{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile3, i, rec); ++i) {
      if (!obj.RemoveNames.KeepName(rec.Name.str())) {
        dropped = true;
        --files;
        total -= rec.Size;
        continue;
      }
      if (!placed && ComesFirst(order, obj.Current, rec)) {
        added = WriteShotGunText(obj);
        put(added);
        placed = true;
      }
      put(rec);
    }
    if (!dropped && name.empty()) return true;
    if (!placed) {
      added = WriteShotGunText(obj);
      put(added);
    }
    if (!name.empty()) {
      ++files;
      total += obj.Current.Size;
    }
    if (!RewriteDbFile(obj.DbFile3, bytes)) {
      // The lines just written belong to no entry: cut them off again.
      CheckIo(obj.DbFile4.Seek(linesBefore), obj.DbFile4.Name());
      CheckIo(obj.DbFile4.Truncate(), obj.DbFile4.Name());
      return false;
    }
    if (haveList) {
      Count(list, files, total);
      WriteDbRecord(obj.DbFile1, ListRecord(), list);
    }
    if (haveOwn) {
      Count(own, files, total);
      WriteDbRecord(obj.DbFile2, OwnRecord(), own);
    }
    return true;
  });
}

}  // namespace

const BbsDatabaseOps kShotGunDatabase = {&ShotGunOpen, &ShotGunClose, &ShotGunRead, &ShotGunWrite,
                                         &ShotGunReadStored};

}  // namespace tvx
