/*
 * Stores variable-length entries in a data file addressed in bytes and finds them through an index
 * file addressed in whole entries. An entry runs from its own offset to the next one, a rule that
 * Read, Append and Pack all depend on. Open or CreateNew must succeed before the other calls do
 * any work. Append writes at the end and undoes a partial write, while Pack rebuilds both files in
 * memory, swaps them in by rename and reopens them.
 */
#include "config/statfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/logger.h"
#include "common/resolve.h"

namespace tvx {

namespace {

constexpr char kDataName[] = "STATFILE.TVX";
constexpr char kIndexName[] = "STATFILE.IDX";
constexpr char kDataTemp[] = "STATFILE.TV$";
constexpr char kIndexTemp[] = "STATFILE.ID$";
constexpr std::uint32_t kRecordSize = sizeof(StatisticRecord);

// An empty directory stays empty, so the names become relative to the working directory and not to
// the root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string DirOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string{} : name.substr(0, slash + 1);
}

bool Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

std::int64_t SizeOf(const RecordFile& f) {
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  return size;
}

// Writes `bytes` to a fresh file `temp`, synced, with the owner and mode of `like`.
IoResult WriteTemp(const std::string& temp, const std::vector<std::uint8_t>& bytes, const RecordFile& like) {
  (void)::unlink(temp.c_str());  // a leftover of a run that broke off
  RecordFile f(temp);
  IoResult r = f.CreateNew(1, kSharedFilePerms);
  std::uint32_t done = 0;
  if (r == kIoOk && !bytes.empty()) r = f.WriteAt(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), done);
  // The bytes must be on disk before Pack renames the file, or a crash could leave the final name
  // on incomplete contents.
  if (r == kIoOk) r = f.Sync();
  if (r == kIoOk) (void)CopyOwnerAndMode(like.Handle(), f.Handle());
  const IoResult c = f.IsOpen() ? f.Close() : kIoOk;
  return r != kIoOk ? r : c;
}

}  // namespace

TStatFile::~TStatFile() {
  if (Opened) Close();
}

// Uses the names already stored, so Pack can reopen the pair through it. Unit 1 makes data_
// positions bytes; sizeof(StatisticIndex) makes index_ positions and its size count entries, which
// gives EntryCount.
bool TStatFile::OpenNamed() {
  data_.Assign(dataName_);
  index_.Assign(indexName_);
  if (data_.Open(1, kModeReadWriteShared) != kIoOk) return false;
  std::int64_t entries = 0;
  if (index_.Open(sizeof(StatisticIndex), kModeReadWriteShared) != kIoOk || index_.Size(entries) != kIoOk) {
    (void)index_.Close();
    (void)data_.Close();
    return false;
  }
  EntryCount = static_cast<std::uint32_t>(entries);
  Opened = true;
  return true;
}

bool TStatFile::Open(std::string dir) {
  dir = WithSlash(std::move(dir));
  dataName_ = ResolvedFileName(dir + kDataName);
  indexName_ = ResolvedFileName(dir + kIndexName);
  return OpenNamed();
}

bool TStatFile::CreateNew(std::string dir) {
  dir = WithSlash(std::move(dir));
  if (Exists(ResolvedFileName(dir + kDataName)) || Exists(ResolvedFileName(dir + kIndexName))) return false;
  dataName_ = dir + kDataName;
  indexName_ = dir + kIndexName;
  data_.Assign(dataName_);
  index_.Assign(indexName_);
  if (data_.CreateNew(1, kSharedFilePerms) != kIoOk) return false;
  // Without this clean-up the lone data file would make a later CreateNew refuse the directory.
  if (index_.CreateNew(sizeof(StatisticIndex), kSharedFilePerms) != kIoOk) {
    (void)data_.Close();
    (void)::unlink(dataName_.c_str());
    return false;
  }
  EntryCount = 0;
  Opened = true;
  return true;
}

void TStatFile::Close() {
  if (!Opened) return;
  (void)data_.Close();
  (void)index_.Close();
  Opened = false;
  EntryCount = 0;
}

bool TStatFile::Read(std::uint32_t i, TStatEntry& entry) {
  if (!Opened || i >= EntryCount) return false;
  std::uint32_t done = 0;
  if (index_.ReadAt(i, &entry.Index, 1, done) != kIoOk || done != 1) return false;
  const std::int64_t at = entry.Index.Offset;
  if (at < 0 || data_.ReadAt(at, &entry.Record, kRecordSize, done) != kIoOk || done != kRecordSize) return false;
  std::int64_t end = SizeOf(data_);
  StatisticIndex next;
  if (i + 1 < EntryCount && index_.ReadAt(std::int64_t{i} + 1, &next, 1, done) == kIoOk && done == 1)
    end = next.Offset;
  const std::int64_t from = at + kRecordSize;
  // Offsets 0 and 100 leave 24 bytes behind the 76-byte record: three addresses. A next offset
  // inside this record gives 0 instead of a negative count, and the cap keeps the number within
  // the 16-bit AddressCount.
  const std::int64_t n = end > from ? std::min<std::int64_t>((end - from) / 8, 0xFFFF) : 0;
  entry.Addresses.assign(static_cast<std::size_t>(n), netaddress{});
  if (n > 0) {
    const IoResult r = data_.ReadAt(from, entry.Addresses.data(), static_cast<std::uint32_t>(n * 8), done);
    entry.Addresses.resize(r == kIoOk ? done / 8 : 0);
  }
  entry.Record.AddressCount = static_cast<std::uint16_t>(entry.Addresses.size());
  return true;
}

bool TStatFile::Append(const StatisticRecord& record, const std::vector<netaddress>& addresses,
                       std::int32_t high) {
  if (!Opened) return false;
  // The last address is named by its index, so 0 means one address and -1 none; a value beyond the
  // vector is cut to its size.
  const std::size_t count = high < 0 ? 0 : std::min(addresses.size(), static_cast<std::size_t>(high) + 1);
  const std::int64_t size = SizeOf(data_);
  // The start must fit the signed 32-bit offset of the index entry.
  if (size > 0x7FFFFFFF) return false;
  std::vector<std::uint8_t> bytes(kRecordSize + 8 * count);
  EncodeRecord(record, bytes.data());
  for (std::size_t k = 0; k < count; ++k) EncodeRecord(addresses[k], bytes.data() + kRecordSize + 8 * k);
  std::uint32_t done = 0;
  if (data_.WriteAt(size, bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) != kIoOk ||
      done != bytes.size()) {
    // Bytes left behind here would be read as further addresses of the entry before, which reaches
    // to the end of the data.
    if (data_.Seek(size) == kIoOk) (void)data_.Truncate();
    return false;
  }
  StatisticIndex entry;
  entry.TagCrc = StrCRC32(record.AreaTag.view());
  entry.Offset = static_cast<std::int32_t>(size);
  if (index_.WriteAt(EntryCount, &entry, 1, done) != kIoOk || done != 1) {
    // Both files go back to their old lengths; index_ seeks by entry, data_ by byte.
    if (index_.Seek(EntryCount) == kIoOk) (void)index_.Truncate();
    if (data_.Seek(size) == kIoOk) (void)data_.Truncate();
    return false;
  }
  ++EntryCount;
  return true;
}

bool TStatFile::Pack(std::uint16_t maxKB) {
  if (!Opened) return false;
  const std::int64_t size = SizeOf(data_);
  // The division rounds down, so a limit of 10 lets up to 11,263 bytes stand.
  if (size / 1024 <= maxKB) return true;
  std::vector<StatisticIndex> entries(EntryCount);
  std::uint32_t done = 0;
  CheckIo(index_.ReadAt(0, entries.data(), EntryCount, done), indexName_);
  entries.resize(done);
  // The offsets come from the file: an entry whose record does not lie whole inside
  // the data, behind the entry before it, is damaged and left out, so that no offset
  // reaches a size or a position unchecked.
  {
    std::vector<StatisticIndex> good;
    good.reserve(entries.size());
    std::int64_t next = 0;  // where the next record may start at the earliest
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::int64_t at = entries[k].Offset;
      if (at < next || at > size - kRecordSize) {
        Log(0, Main, '!', indexName_ + ": entry " + std::to_string(k + 1) + " names offset " + std::to_string(at) +
                              ", outside the records of " + dataName_ + " (" + std::to_string(size) +
                              " bytes); skipped");
        continue;
      }
      good.push_back(entries[k]);
      // Only a kept entry moves the bound; an offset far past the end would otherwise rule out
      // every entry behind it.
      next = at + kRecordSize;
    }
    entries = std::move(good);
  }
  // Offsets now rise, so the first entry near enough to the end settles the rest. With 300 entries
  // of 100 bytes and a limit of 10, offset 18,700 is 11,300 bytes from the end and goes, 18,800 is
  // 11,200 and stays: 112 are kept.
  std::size_t first = 0;
  while (first < entries.size() && (size - entries[first].Offset) / 1024 > maxKB) ++first;

  // Each kept entry takes its bytes up to the next entry's offset, as Read sees them.
  const std::int64_t base = first < entries.size() ? std::max<std::int64_t>(entries[first].Offset, 0) : size;
  std::vector<std::uint8_t> in(static_cast<std::size_t>(size - base));
  CheckIo(data_.ReadAt(base, in.data(), static_cast<std::uint32_t>(in.size()), done), dataName_);
  in.resize(done);
  std::vector<std::uint8_t> data, index;
  data.reserve(in.size());
  for (std::size_t k = first; k < entries.size(); ++k) {
    const std::int64_t at = entries[k].Offset;
    // Bytes of a left-out entry fall to the one before it: from 2,400 to 2,600 that makes 124
    // bytes behind the record, which Read later takes as 15 addresses.
    std::int64_t end = k + 1 < entries.size() ? std::int64_t{entries[k + 1].Offset.get()} : size;
    end = std::min(end, base + static_cast<std::int64_t>(in.size()));
    if (at < base || end - at < kRecordSize) continue;  // not readable as an entry
    StatisticIndex kept = entries[k];
    // The new data has not grown yet, so its size is where this entry will start; the first one
    // gets 0.
    kept.Offset = static_cast<std::int32_t>(data.size());
    index.resize(index.size() + sizeof kept);
    EncodeRecord(kept, index.data() + index.size() - sizeof kept);
    data.insert(data.end(), in.begin() + (at - base), in.begin() + (end - base));
  }

  const std::string dataTemp = DirOf(dataName_) + kDataTemp, indexTemp = DirOf(indexName_) + kIndexTemp;
  // Both copies are complete before either original is replaced, so a failed write leaves the pair
  // as it was.
  IoResult r = WriteTemp(dataTemp, data, data_);
  if (r == kIoOk) r = WriteTemp(indexTemp, index, index_);
  // The files replaced are held exclusively while the copies take their names.
  if (r == kIoOk) r = TakeShareMode(data_.Handle(), kOpenReadWrite | kShareDenyAll, dataName_);
  if (r == kIoOk) r = TakeShareMode(index_.Handle(), kOpenReadWrite | kShareDenyAll, indexName_);
  if (r == kIoOk) r = RenameReplacing(indexTemp, indexName_);
  if (r == kIoOk) r = RenameReplacing(dataTemp, dataName_);
  if (r != kIoOk) {
    (void)::unlink(dataTemp.c_str());
    (void)::unlink(indexTemp.c_str());
    CheckIo(r, dataName_);
  }
  CheckIo(SyncDirectoryOf(dataName_), dataName_);
  if (DirOf(indexName_) != DirOf(dataName_)) CheckIo(SyncDirectoryOf(indexName_), indexName_);
  // After a rename the handles still refer to the replaced files, so the pair is reopened by name,
  // which also renews EntryCount.
  Close();
  if (!OpenNamed()) CheckIo(kIoFileNotFound, dataName_);
  return true;
}

}  // namespace tvx
