// The file databases of Renegade (types 7 and 14) and Telegard 2.7 (type 10): one
// record file per area whose record 0 is a header, and the further description
// lines in blocks of "EXTENDED.DAT" (4 records; type 14: 9) or "VERBOSE.DAT" (4).
// A write rewrites the area's file through a temporary file; new blocks are
// appended at a block boundary.
#include <algorithm>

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

bool TelegardOpen(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const char* ext = Type() == 10 ? "VERBOSE.DAT" : "EXTENDED.DAT";
  const bool open =
      OpenDbFile(obj.DbFile1, DbFileName("", AreaReference()), sizeof(TelegardHDRrecord), create) &&
      OpenDbFile(obj.DbFile2, DbFileName(BbsDirectory(1), ext), sizeof(RenegadeTXTrecord), create);
  if (!open) {
    CloseDbFiles(obj);
    return false;
  }
  // A new file gets its header record; without CreateMissing nothing is written.
  if (DbRecordCount(obj.DbFile1) == 0 && create) WriteDbRecord(obj.DbFile1, 0, TelegardHDRrecord{});
  CheckIo(obj.DbFile1.Seek(1), obj.DbFile1.Name());
  return true;
}

void TelegardClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

std::string EntryName(const TelegardHDRrecord& rec) { return NameFromColumns(rec.Name.str(), true); }

bool TelegardReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  const std::int64_t size = BlockRecords(Type());
  std::string text(TextView(desc));
  RenegadeTXTrecord rec{};
  for (std::int64_t i = 0; i < size && ReadDbRecord(obj.DbFile2, std::int64_t{position} * size + i, rec); ++i) {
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
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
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

// The new record of the current entry; a long description's further lines go into
// a new block.
TelegardHDRrecord NewRecord(FilesBBSobj& obj, std::uint8_t type) {
  const filerecord& cur = obj.Current;
  TelegardHDRrecord rec{};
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
    return rec;
  }
  rec.Desc = SplitLongDesc(desc);
  // The block starts at the first boundary at or after the end, never over another.
  const std::int64_t size = BlockRecords(type);
  const std::int64_t block = (DbRecordCount(obj.DbFile2) + size - 1) / size;
  rec.ExtBlock = static_cast<std::int32_t>(block);
  for (std::int64_t i = DbRecordCount(obj.DbFile2); i < block * size; ++i)
    WriteDbRecord(obj.DbFile2, i, RenegadeTXTrecord{});
  for (std::int64_t i = 0; i < size; ++i) {
    RenegadeTXTrecord line{};
    if (!desc.empty()) line.Line = SplitLongDesc(desc);
    WriteDbRecord(obj.DbFile2, block * size + i, line);
  }
  return rec;
}

bool TelegardWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    const std::uint8_t type = Type();
    std::vector<TelegardHDRrecord> kept;
    bool dropped = false;
    TelegardHDRrecord rec{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
      if (i > 0 && !obj.RemoveNames.KeepName(EntryName(rec))) {
        dropped = true;
        continue;
      }
      kept.push_back(rec);
    }
    if (kept.empty()) kept.push_back(TelegardHDRrecord{});  // the header of a file made empty
    if (!dropped && name.empty()) return true;
    if (!name.empty()) {
      const TelegardHDRrecord added = NewRecord(obj, type);
      // Telegard 2.7 lists the newest entry first.
      if (type == 10)
        kept.insert(kept.begin() + 1, added);
      else
        kept.push_back(added);
    }
    if (type == 10) kept[0].Blocks = static_cast<std::uint16_t>(kept.size());
    std::string bytes;
    for (const TelegardHDRrecord& r : kept) bytes.append(RecordBytes(r).begin(), RecordBytes(r).end());
    const bool ok = RewriteDbFile(obj.DbFile1, bytes);
    CheckIo(obj.DbFile1.Seek(1), obj.DbFile1.Name());
    return ok;
  });
}

// ---- type 33: runs of single extended records ----

constexpr std::uint16_t kMaxExtended = 99;

bool T33Open(FilesBBSobj& obj) {
  const bool create = obj.CreateMissing;
  const bool open = OpenDbFile(obj.DbFile1, DbFileName("", AreaReference()), sizeof(Type33Record), create) &&
                    OpenDbFile(obj.DbFile2, DbFileName(BbsDirectory(1), "EXTENDED.DAT"),
                               sizeof(RenegadeTXTrecord), create);
  if (!open) {
    CloseDbFiles(obj);
    return false;
  }
  if (DbRecordCount(obj.DbFile1) == 0 && create) WriteDbRecord(obj.DbFile1, 0, Type33Record{});
  CheckIo(obj.DbFile1.Seek(1), obj.DbFile1.Name());
  return true;
}

std::string T33Name(const Type33Record& rec) { return NameFromColumns(rec.Name.str(), true); }

bool T33ReadStored(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append, std::uint16_t count) {
  if (!append) TextSet(desc, "");
  if (position < 0) return true;
  std::string text(TextView(desc));
  RenegadeTXTrecord rec{};
  bool first = true;
  for (std::int64_t i = 0; i < std::min(count, kMaxExtended) && ReadDbRecord(obj.DbFile2, position + i, rec); ++i) {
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
  while (ReadNextDbRecord(obj.DbFile1, rec)) {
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

Type33Record T33NewRecord(FilesBBSobj& obj) {
  const filerecord& cur = obj.Current;
  Type33Record rec{};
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
    return rec;
  }
  const auto limit = static_cast<std::uint16_t>(std::min<std::size_t>(desc.size() / 50 + 1, kMaxExtended));
  rec.Desc = SplitLongDesc(desc);
  rec.ExtFirst = static_cast<std::int32_t>(DbRecordCount(obj.DbFile2));
  // The count is what was written: a higher one would read the next entry's lines.
  std::uint16_t written = 0;
  for (; written < limit && !desc.empty(); ++written) {
    RenegadeTXTrecord line{};
    line.Line = SplitLongDesc(desc);
    WriteDbRecord(obj.DbFile2, rec.ExtFirst + written, line);
  }
  rec.ExtCount = written;
  return rec;
}

bool T33Write(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    std::vector<Type33Record> kept;
    bool dropped = false;
    Type33Record rec{};
    for (std::int64_t i = 0; ReadDbRecord(obj.DbFile1, i, rec); ++i) {
      if (i > 0 && !obj.RemoveNames.KeepName(T33Name(rec))) {
        dropped = true;
        continue;
      }
      kept.push_back(rec);
    }
    if (!dropped && name.empty()) return true;
    if (kept.empty()) kept.push_back(Type33Record{});
    if (!name.empty()) kept.push_back(T33NewRecord(obj));
    std::string bytes;
    for (const Type33Record& r : kept) bytes.append(RecordBytes(r).begin(), RecordBytes(r).end());
    const bool ok = RewriteDbFile(obj.DbFile1, bytes);
    CheckIo(obj.DbFile1.Seek(1), obj.DbFile1.Name());
    return ok;
  });
}

}  // namespace

const BbsDatabaseOps kType33Database = {&T33Open, &TelegardClose, &T33Read, &T33Write, &T33ReadStored};

const BbsDatabaseOps kTelegardDatabase = {&TelegardOpen, &TelegardClose, &TelegardRead, &TelegardWrite,
                                          &TelegardReadStored};

}  // namespace tvx
