// The file databases of EzyCom (type 4) and EzyCom 1.10 (type 12).
//
// Both keep one list file per area, marked in place when an entry goes and
// appended to when one comes, and a global fast index of every area's files,
// marked and appended the same way. The file counts of "SYSINFO.BBS" (and of
// "FLCOUNT.BBS" for 1.10) rise by one for an added entry and fall by the list
// records this write marked, never below 0.
#include <cstdio>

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

bool EzyWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;
    const std::uint16_t area = FileAreaList.FileAreaRec.Number;
    std::int64_t marked = 0;
    if (obj.RemoveNames.RemoveCount() != 0) {
      Ezyfilelistrecord rec{};
      for (std::int64_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
        if (rec.Name.empty() || (rec.Flags & kEzyRemoved) != 0 || obj.RemoveNames.KeepName(rec.Name.str())) continue;
        rec.Flags = static_cast<std::uint8_t>(rec.Flags | kEzyRemoved);
        WriteDbRecord(obj.DbFile1, i, rec);
        ++marked;
      }
      Ezyfastindexrecord idx{};
      for (std::int64_t i = 0; ReadDbRecord(obj.DbFile2, i, idx); ++i) {
        if (idx.Area != area || idx.Removed || obj.RemoveNames.KeepName(ColumnName(idx.Name))) continue;
        idx.Removed = true;
        WriteDbRecord(obj.DbFile2, i, idx);
      }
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
      (void)AppendDbRecord(obj.DbFile1, rec);
      Ezyfastindexrecord idx{};
      idx.Name = NameToColumns(name, 0);
      idx.Area = area;
      (void)AppendDbRecord(obj.DbFile2, idx);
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

bool Ezy110Write(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (!FindAreaOfDir(obj.AreaDir)) return false;
    const std::uint16_t area = FileAreaList.FileAreaRec.Number;
    const std::uint16_t bbsArea = FileAreaList.FileAreaRec.BbsNumber;
    std::int64_t marked = 0;
    if (obj.RemoveNames.RemoveCount() != 0) {
      Ezyfilelistrecord110 rec{};
      for (std::int64_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
        if (rec.Name.empty() || (rec.Flags & kEzyRemoved) != 0 || obj.RemoveNames.KeepName(rec.Name.str())) continue;
        rec.Flags = static_cast<std::uint8_t>(rec.Flags | kEzyRemoved);
        WriteDbRecord(obj.DbFile1, i, rec);
        ++marked;
      }
      Ezyfastindexrecord110 idx{};
      for (std::int64_t i = 0; ReadDbRecord(obj.DbFile2, i, idx); ++i) {
        if (idx.BbsArea != bbsArea || (idx.Flags & 1) != 0 || obj.RemoveNames.KeepName(ColumnName(idx.Name)))
          continue;
        idx.Flags = static_cast<std::uint8_t>(idx.Flags | 1);
        WriteDbRecord(obj.DbFile2, i, idx);
      }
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
      (void)AppendDbRecord(obj.DbFile1, rec);
      Ezyfastindexrecord110 idx{};
      idx.Name = NameToColumns(name, 0);
      idx.BbsArea = bbsArea;
      idx.Size = obj.Current.Size;
      (void)AppendDbRecord(obj.DbFile2, idx);
    }
    // The counts are kept only where the BBS made their files.
    RecordFile info, count;
    if (OpenDbFile(info, DbFileName(BbsDirectory(2), "SYSINFO.BBS"), sizeof(Ezysysinforecord), false)) {
      AdjustSysinfo(info, add ? 1 : 0, marked);
      CheckIo(info.Close(), info.Name());
    }
    if (OpenDbFile(count, DbFileName(AreaReferenceDir(), "FLCOUNT.BBS"), 2, false)) {
      Word16 files = 0;
      const std::int64_t at = area - 1;
      if (!ReadDbRecord(count, at, files))
        for (std::int64_t i = DbRecordCount(count); i < at; ++i) WriteDbRecord(count, i, Word16{0});
      files = AdjustCount(files, add ? 1 : 0, marked);
      WriteDbRecord(count, at, files);
      CheckIo(count.Close(), count.Name());
    }
    return true;
  });
}

}  // namespace

const BbsDatabaseOps kEzyComDatabase = {&EzyOpen, &EzyClose, &EzyRead, &EzyWrite, &NoStoredDescription};
const BbsDatabaseOps kEzyCom110Database = {&Ezy110Open, &EzyClose, &Ezy110Read, &Ezy110Write, &Ezy110ReadStored};

}  // namespace tvx
