// The file database of SynchroNet 2.x (type 21): the area reference with ".DAT"
// (text records), ".IXB" (the index by name, pointing into ".DAT"), ".EXB" (the
// further description lines, one record per data record) and ".DAB" (the time of
// the last addition). An entry goes from the index, which is rewritten through a
// temporary file, and its data record is marked.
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
  const bool open =
      OpenDbFile(obj.DbFile1, DbFileName("", ref + ".DAT"), sizeof(SynchroDataRecord), create) &&
      OpenDbFile(obj.DbFile2, DbFileName("", ref + ".IXB"), sizeof(SynchroIndexRecord), create) &&
      OpenDbFile(obj.DbFile3, DbFileName("", ref + ".EXB"), sizeof(SynchroExtendedRecord), create) &&
      OpenDbFile(obj.DbFile4, DbFileName("", ref + ".DAB"), 4, create);
  if (!open) CloseDbFiles(obj);
  return open;
}

void SynchroClose(FilesBBSobj& obj) { CloseDbFiles(obj); }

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
  if (!ReadDbRecord(obj.DbFile3, position, ext)) return true;
  std::string text(Chars(ext.Text).c_str());
  std::erase(text, '\n');
  (void)TextAppend(desc, text, desc.capacity);
  return true;
}

void SynchroRead(FilesBBSobj& obj, std::string_view pattern) {
  SynchroIndexRecord idx{};
  while (ReadNextDbRecord(obj.DbFile2, idx)) {
    const std::string name = IndexName(idx);
    if (name.empty() || !MatchesPattern(pattern, name)) continue;
    obj.Found.Name = name;
    obj.Found.Date = UnixToPacked(idx.Date, 0);
    const auto number = static_cast<std::int64_t>(IndexOffset(idx) / kDataSize);
    SynchroDataRecord data{};
    if (ReadDbRecord(obj.DbFile1, number, data)) {
      std::string line = Chars(data.Line);
      line.resize(std::min(line.size(), line.find(static_cast<char>(kEtx))));
      TextSet(obj.Found.Desc, line + '\r');
      (void)SynchroReadStored(obj, obj.Found.Desc, static_cast<std::int32_t>(number), true, 0);
    }
    return;
  }
}

// Drops the index records of the names to remove (a rewrite of ".IXB") and marks
// their data records; false when the rewrite failed and nothing changed.
bool SynchroRemove(FilesBBSobj& obj) {
  std::string kept;
  std::vector<std::int64_t> dropped;
  SynchroIndexRecord idx{};
  for (std::int64_t i = 0; ReadDbRecord(obj.DbFile2, i, idx); ++i) {
    if (obj.RemoveNames.KeepName(IndexName(idx))) {
      const auto bytes = RecordBytes(idx);
      kept.append(bytes.begin(), bytes.end());
    } else {
      dropped.push_back(static_cast<std::int64_t>(IndexOffset(idx) / kDataSize));
    }
  }
  if (dropped.empty()) return true;
  if (!RewriteDbFile(obj.DbFile2, kept)) return false;
  const char etx = static_cast<char>(kEtx);
  // The first byte of each dropped entry's data record only.
  RecordFile bytes = RecordFile::View(obj.DbFile1.Handle(), obj.DbFile1.Name(), 1);
  for (std::int64_t number : dropped) {
    std::uint32_t done = 0;
    CheckIo(bytes.WriteAt(number * static_cast<std::int64_t>(kDataSize), &etx, 1, done), obj.DbFile1.Name());
  }
  return true;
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

bool SynchroWrite(FilesBBSobj& obj, bool) {
  return GuardedWrite(obj.AreaDir, [&obj] {
    const std::string name = obj.Current.Name.str();
    if (!name.empty() && !FitsColumns(name)) return RefuseName(obj, name);
    if (obj.RemoveNames.RemoveCount() != 0 && !SynchroRemove(obj)) return false;
    if (name.empty()) return true;
    auto desc = std::make_unique<StringRecord>(obj.Current.Desc);
    const SynchroDataRecord data = NewData(obj.Current, *desc);
    const std::int64_t number = AppendDbRecord(obj.DbFile1, data);
    SynchroIndexRecord idx{};
    PutChars(idx.Name, NameToColumns(name, 2));
    const auto offset = static_cast<std::uint32_t>(number * static_cast<std::int64_t>(kDataSize));
    idx.Offset = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset >> 16)};
    idx.Date = PackedToUnix(obj.Current.Date, 0);
    (void)AppendDbRecord(obj.DbFile2, idx);
    const SynchroExtendedRecord none{};
    for (std::int64_t i = DbRecordCount(obj.DbFile3); i < number; ++i) WriteDbRecord(obj.DbFile3, i, none);
    std::string more;
    for (int line = 0; line < kMoreLines && TextLength(*desc) != 0; ++line) {
      more += TextNextLine(*desc, kMoreWidth);
      if (line + 1 < kMoreLines && TextLength(*desc) != 0) more += "\n\r";
    }
    SynchroExtendedRecord ext{};
    PutChars(ext.Text, more);
    WriteDbRecord(obj.DbFile3, number, ext);
    const auto zone = static_cast<std::int8_t>(Cfg != nullptr ? Cfg->TimeZone & 0xFF : 0);
    const Int32 now = PackedToUnix(PackedNow(), zone);
    WriteDbRecord(obj.DbFile4, 0, now);
    return true;
  });
}

}  // namespace

const BbsDatabaseOps kSynchroNetDatabase = {&SynchroOpen, &SynchroClose, &SynchroRead, &SynchroWrite,
                                            &SynchroReadStored};

}  // namespace tvx
