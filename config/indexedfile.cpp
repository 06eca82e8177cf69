/*
 * Keeps a data file of fixed-size records together with an index of sorted entries, each ending in
 * the number of the record it stands for. The index lives in memory in entries_ while the object
 * is open; records are read from and written to the data file directly. Adding, updating and
 * deleting write the data file first, then change the entry, then call IndexChanged, which saves
 * the index at once or leaves that to the end of a batch. Reindex rebuilds the index from the
 * records, and PackWith rewrites the records in the order of the index. The key itself is the
 * business of Order, MakeEntry, UpdateEntry, KeyEmpty and ClearKey.
 */
#include "config/indexedfile.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/base/record_fields.h"
#include "common/filehelpers.h"
#include "common/resolve.h"

namespace tvx {

namespace {

// Records and entries are counted in 16 bits; 65,535 would read as -1.
constexpr std::int64_t kMaxCount = 65535;

// Folds only a to z ('a' 97 becomes 65), without regard to the locale; bytes above 127 compare by
// their unsigned value.
std::uint8_t UpCaseByte(char c) {
  auto u = static_cast<std::uint8_t>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<std::uint8_t>(u - 32) : u;
}

// The record number, counted from 0, takes the last two bytes of an entry: with entries of 10
// bytes it lies at offset 8.
void SetRecNo(const IndexedFileKind& kind, std::uint8_t* entry, std::uint16_t recNo) {
  Word16 w = recNo;
  EncodeRecord(w, entry + kind.entrySize - 2);
}

std::uint16_t RecNoOf(const IndexedFileKind& kind, const std::uint8_t* entry) {
  Word16 w;
  DecodeRecord(entry + kind.entrySize - 2, w);
  return w;
}

}  // namespace

// Only the first `cut` characters count: with cut 3, "ABCD" and "abcE" are equal. If one text is
// the beginning of the other, the shorter sorts first.
int IndexTextCompare(std::string_view a, std::string_view b, std::size_t cut) {
  a = a.substr(0, std::min(a.size(), cut));
  b = b.substr(0, std::min(b.size(), cut));
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t x = UpCaseByte(a[i]), y = UpCaseByte(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

IndexedDataFile::IndexedDataFile(const IndexedFileKind& kind) : kind_(kind), entries_(kind.entrySize) {}

// A save that fails here goes unnoticed; a caller that needs the result calls Close itself before.
IndexedDataFile::~IndexedDataFile() { Close(); }

// Drops everything without saving. An empty index counts as ordered, and a batch still running is
// forgotten, which EndBatch allows for.
void IndexedDataFile::Forget() {
  IgnoreResult(data_.Close());
  entries_.clear();
  opened_ = false;
  ordered_ = true;
  dirty_ = false;
  batch_ = 0;
}

bool IndexedDataFile::Close() {
  bool ok = true;
  // The object is closed even when this save fails, so the result is the only sign that index
  // changes were lost.
  if (opened_ && dirty_) ok = SaveIndex();
  Forget();
  return ok;
}

void IndexedDataFile::StoreDirectory(const std::string& directory) {
  baseDirectory_ = directory;
  if (!baseDirectory_.empty() && baseDirectory_.back() != '/') baseDirectory_ += '/';
}

bool IndexedDataFile::Open(const std::string& directory) { return OpenPair(directory, false); }

bool IndexedDataFile::OpenRebuilding(const std::string& directory) { return OpenPair(directory, true); }

bool IndexedDataFile::OpenPair(const std::string& directory, bool rebuild) {
  Close();
  StoreDirectory(directory);
  std::string base = baseDirectory_ + std::string(kind_.baseName);
  std::string dataName = ResolvedFileName(base + "." + std::string(kind_.dataExt));
  std::string indexName = ResolvedFileName(base + "." + std::string(kind_.indexExt));
  // Set in advance, so that the check below can simply return.
  lastResult_ = kErrFileNotFound;
  // The index may be missing only when it is about to be rebuilt anyway.
  if (!IsPlainFile(dataName) || (!rebuild && !IsPlainFile(indexName))) return false;
  dataPath_ = dataName;
  indexPath_ = indexName;
  storedSize_ = kind_.recordSize;
  // Records on disk may be shorter than in memory. A size outside 1..recordSize is pulled to the
  // nearer end, so no write can run past the caller's record.
  if (kind_.storedSize) storedSize_ = std::clamp<std::uint16_t>(kind_.storedSize(), 1, kind_.recordSize);
  // No sharing flags: the data file is ours alone while the object is open.
  RecordFile data(dataPath_);
  // The file is held in a local until all has gone well; an early return closes it and leaves the
  // object unopened.
  if ((lastResult_ = data.Open(storedSize_, kOpenReadWrite | kShareCompat)) != kIoOk) return false;
  if (rebuild) {
    if ((lastResult_ = data.Size(records_)) != kIoOk) return false;
    data_ = std::move(data);
    // Reindex refuses to work on an object that is not open, so the data file and this flag have
    // to be in place first.
    opened_ = true;
    lastResult_ = kIoOk;
    if (Reindex()) return true;
    lastResult_ = kErrDiskWrite;
    Forget();
    return false;
  }
  RecordFile index(indexPath_);
  if ((lastResult_ = index.Open(kind_.entrySize, kModeReadShared)) != kIoOk) return false;
  std::int64_t stored = 0;
  std::uint32_t read = 0;
  std::vector<std::uint8_t> bytes;
  // An empty or unreadable index is no error: the list of entries is then empty or as long as what
  // could be read.
  if (index.Size(stored) == kIoOk && stored > 0) {
    stored = std::min(stored, kMaxCount);
    bytes.resize(static_cast<std::size_t>(stored) * kind_.entrySize);
    IgnoreResult(index.Read(bytes.data(), static_cast<std::uint32_t>(stored), read));
  }
  IgnoreResult(index.Close());
  entries_.assign(bytes.data(), read);
  // One pass tells whether the stored order is the kind's; an index out of order is
  // searched linearly and kept as stored until a change sorts it.
  ordered_ = true;
  // Stops at the first pair out of order; equal neighbours are allowed.
  for (std::uint32_t i = 1; i < read && ordered_; ++i)
    ordered_ = Order(bytes.data() + (i - 1) * kind_.entrySize, bytes.data() + i * kind_.entrySize) <= 0;
  // The data file is ours alone while open: its size is followed here from now on.
  if (data.Size(records_) != kIoOk) return false;
  data_ = std::move(data);
  opened_ = true;
  lastResult_ = kIoOk;
  return true;
}

bool IndexedDataFile::CreateNew(const std::string& directory) {
  Close();
  StoreDirectory(directory);
  if (!baseDirectory_.empty() && !DirExists(baseDirectory_)) (void)ForceDirectoryPath(baseDirectory_);
  std::string base = baseDirectory_ + std::string(kind_.baseName);
  // An existing file of any case is replaced under its own name: never a second
  // pair that differs only in case.
  dataPath_ = ResolvedFileName(base + "." + std::string(kind_.dataExt));
  indexPath_ = ResolvedFileName(base + "." + std::string(kind_.indexExt));
  storedSize_ = kind_.recordSize;
  if (kind_.storedSize) storedSize_ = std::clamp<std::uint16_t>(kind_.storedSize(), 1, kind_.recordSize);
  // A pair that another object holds is not replaced under it.
  RecordFile old(dataPath_);
  // The old file stays open until the new one has taken its place; its handle also supplies the
  // owner and mode to copy.
  if (IsPlainFile(dataPath_) && old.Open(storedSize_, kOpenReadWrite | kShareCompat) != kIoOk) return false;
  // The index is emptied before the data file is replaced; the other way round, a failure in
  // between would leave entries that name records of a file already gone.
  if (WriteIntoPlace(indexPath_, nullptr, 0, kind_.newFilePerms) != kIoOk) return false;
  // The new file is made under a temporary name in the same directory and renamed when complete,
  // so the real name never shows a half-made file.
  RecordFile fresh(base + ".$$$");
  if (fresh.Create(storedSize_, kind_.newFilePerms) != kIoOk) return false;
  // A replaced data file keeps its owner and mode.
  if ((old.IsOpen() && CopyOwnerAndMode(old.Handle(), fresh.Handle()) != kIoOk) || fresh.Sync() != kIoOk ||
      RenameReplacing(fresh.Name(), dataPath_) != kIoOk) {
    IgnoreResult(fresh.Close());
    IgnoreResult(EraseFile(base + ".$$$"));
    return false;
  }
  // The rename itself reaches the disk only with the directory.
  IgnoreResult(SyncDirectoryOf(dataPath_));
  IgnoreResult(old.Close());
  fresh.Assign(dataPath_);
  data_ = std::move(fresh);
  records_ = 0;
  entries_.clear();
  ordered_ = true;
  dirty_ = false;
  opened_ = true;
  return true;
}

bool IndexedDataFile::SaveIndex() {
  if (!opened_) return false;
  // The records an index names must be on the disk before the index is.
  if (data_.Sync() != kIoOk) return false;
  std::vector<std::uint8_t> bytes = entries_.bytes();
  // On failure dirty_ stays set, so a later change or Close tries again.
  if (WriteIntoPlace(indexPath_, bytes.data(), bytes.size(), kind_.newFilePerms) != kIoOk) return false;
  dirty_ = false;
  return true;
}

// Inside a batch this reports success without having saved; a failure to write then shows only
// when the batch ends.
bool IndexedDataFile::IndexChanged() {
  dirty_ = true;
  return batch_ > 0 || SaveIndex();
}

bool IndexedDataFile::EndBatch() {
  // Batches nest: going from 2 to 1 saves nothing, going from 1 to 0 does. A call with no batch
  // running still saves what is pending.
  if (batch_ > 0 && --batch_ > 0) return true;
  return !opened_ || !dirty_ || SaveIndex();
}

void IndexedDataFile::SortIndex() {
  if (entries_.size() < 2) {
    ordered_ = true;
    return;
  }
  std::vector<std::uint8_t> bytes = entries_.bytes();
  std::size_t n = entries_.size(), size = kind_.entrySize;
  // Positions are sorted instead of the entries, whose size is known only at run time. The sort is
  // stable, so equal entries keep their order.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return Order(bytes.data() + a * size, bytes.data() + b * size) < 0;
  });
  std::vector<std::uint8_t> sorted(bytes.size());
  for (std::size_t i = 0; i < n; ++i) std::memcpy(sorted.data() + i * size, bytes.data() + order[i] * size, size);
  entries_.assign(sorted.data(), n);
  ordered_ = true;
}

// The entries have to be in order already, which the callers see to. If the equals stand at 3 to
// 5, low is 3 and high 6: a `from` of 0 gives 3, 4 stays 4, and 9 gives 6.
std::size_t IndexedDataFile::PlaceOf(const std::uint8_t* entry, std::size_t from) const {
  // The place a stable sort gives an entry that stood at `from`: after the smaller
  // entries, and among its equals after those that stood before it.
  auto sign = [&](const std::uint8_t* e) { return Order(e, entry); };
  std::size_t low = entries_.Bound(sign, -1), high = entries_.Bound(sign, 0);
  return std::clamp(from, low, high);
}

// The pointer leads into entries_ itself, so what is needed of an entry has to be copied before
// entries are inserted or erased.
const std::uint8_t* IndexedDataFile::EntryBytes(std::uint16_t pos) const {
  if (!opened_ || pos >= entries_.size()) return nullptr;
  return entries_.at(pos);
}

// The 0 for a position out of range is also the number of the first record, so the position has to
// be checked beforehand where that matters.
std::uint16_t IndexedDataFile::GetRecNo(std::uint16_t pos) const {
  const std::uint8_t* e = EntryBytes(pos);
  return e ? RecNoOf(kind_, e) : 0;
}

bool IndexedDataFile::ReadRecord(RecordFile& f, std::int64_t recNo, std::uint8_t* record) {
  // The buffer must hold recordSize bytes. The file may fill fewer, and the rest then reads as
  // zero, that is, as unused links.
  std::memset(record, 0, kind_.recordSize);
  std::uint32_t done = 0;
  return f.ReadAt(recNo, record, 1, done) == kIoOk && done == 1;
}

bool IndexedDataFile::ReadBytes(std::uint16_t pos, std::uint8_t* record) {
  const std::uint8_t* e = EntryBytes(pos);
  return e && ReadRecord(data_, RecNoOf(kind_, e), record);
}

bool IndexedDataFile::WriteRecord(std::uint16_t recNo, const std::uint8_t* record) {
  std::uint32_t done = 0;
  return data_.WriteAt(recNo, record, 1, done) == kIoOk && done == 1;
}

bool IndexedDataFile::LinksFit(const std::uint8_t* record) const {
  // A used link past the stored links would be cut off: refused instead.
  if (kind_.linksOffset == 0 || storedSize_ >= kind_.recordSize) return true;
  // A link takes 9 bytes and begins with its zone, 0 meaning unused. With linksOffset 100 and 130
  // bytes stored, 30 / 9 = 3 links are kept, and the check starts at offset 127.
  std::size_t kept = storedSize_ > kind_.linksOffset ? (storedSize_ - kind_.linksOffset) / 9u : 0;
  for (std::size_t at = kind_.linksOffset + kept * 9; at + 9 <= kind_.recordSize; at += 9) {
    Word16 zone;
    DecodeRecord(record + at, zone);
    if (zone != 0) return false;
  }
  return true;
}

// When false comes back with a position other than -1, the record and its entry were added and
// only the saving of the index failed.
bool IndexedDataFile::AddBytes(const std::uint8_t* record, std::int32_t* position) {
  if (position) *position = -1;
  if (!opened_ || !LinksFit(record)) return false;
  // A partial last record is overwritten: the new one goes where Read will find it.
  if (records_ >= kMaxCount || static_cast<std::int64_t>(entries_.size()) >= kMaxCount) return false;
  auto recNo = static_cast<std::uint16_t>(records_);
  // The record goes first: if it cannot be written, the index still describes the file as it was.
  if (!WriteRecord(recNo, record)) return false;
  ++records_;
  std::vector<std::uint8_t> entry(kind_.entrySize, 0);
  MakeEntry(record, entry.data());
  SetRecNo(kind_, entry.data(), recNo);
  if (!ordered_) SortIndex();
  // Starting from the end puts the new entry behind those with an equal key.
  std::size_t pos = PlaceOf(entry.data(), entries_.size());
  entries_.insert(pos, entry.data());
  if (position) *position = static_cast<std::int32_t>(pos);
  return IndexChanged();
}

bool IndexedDataFile::UpdateBytes(std::uint16_t pos, const std::uint8_t* record, std::int32_t* position) {
  if (position) *position = -1;
  const std::uint8_t* current = EntryBytes(pos);
  if (!current || !LinksFit(record)) return false;
  std::vector<std::uint8_t> entry(current, current + kind_.entrySize);
  if (!WriteRecord(RecNoOf(kind_, entry.data()), record)) return false;
  // UpdateEntry tells whether the entry may have to change its place; if not, it is overwritten
  // where it stands.
  bool moved = UpdateEntry(entry.data(), record);
  std::size_t place = pos;
  if (!moved) {
    std::memcpy(entries_.at(pos), entry.data(), kind_.entrySize);
  } else if (!ordered_) {
    std::memcpy(entries_.at(pos), entry.data(), kind_.entrySize);
    SortIndex();
    // The sort has moved entries about, so the place is looked up again by key, taking the first
    // among equals.
    place = PlaceOf(entry.data(), 0);
  } else {
    // Taken out first, so that the entry is not compared with its own old key; starting from pos
    // keeps it as near its old place as the order allows.
    entries_.erase(pos);
    place = PlaceOf(entry.data(), pos);
    entries_.insert(place, entry.data());
  }
  if (position) *position = static_cast<std::int32_t>(place);
  return IndexChanged();
}

// The record stays in the data file, without its key, until a pack leaves it out.
bool IndexedDataFile::Delete(std::uint16_t pos) {
  const std::uint8_t* e = EntryBytes(pos);
  if (!e) return false;
  std::uint16_t recNo = RecNoOf(kind_, e);
  // The record loses its key, so that Reindex does not bring it back.
  std::vector<std::uint8_t> record(kind_.recordSize);
  if (ReadRecord(data_, recNo, record.data())) {
    ClearKey(record.data());
    // If the key cannot be cleared the entry is kept, so index and record still agree. A record
    // that cannot be read loses its entry all the same.
    if (!WriteRecord(recNo, record.data())) return false;
  }
  entries_.erase(pos);
  return IndexChanged();
}

bool IndexedDataFile::Reindex() {
  if (!opened_) return false;
  std::int64_t records = 0;
  if (data_.Size(records) != kIoOk) return false;
  records = std::min(records, kMaxCount);
  IndexBatch batch(*this);
  entries_.clear();
  ordered_ = true;
  std::vector<std::uint8_t> record(kind_.recordSize), entry(kind_.entrySize);
  for (std::int64_t r = 0; r < records; ++r) {
    // The first record that cannot be read whole ends the scan; what was gathered up to there
    // becomes the index.
    if (!ReadRecord(data_, r, record.data())) break;
    if (KeyEmpty(record.data())) continue;
    std::fill(entry.begin(), entry.end(), 0);
    MakeEntry(record.data(), entry.data());
    SetRecNo(kind_, entry.data(), static_cast<std::uint16_t>(r));
    // Starting from the end keeps records with equal keys in the order of their numbers.
    entries_.insert(PlaceOf(entry.data(), entries_.size()), entry.data());
  }
  // Set even when no record was found, so that an old index on disk is replaced by the empty one.
  dirty_ = true;
  return batch.End();
}

bool IndexedDataFile::Pack() { return PackWith({}, false) == PackOutcome::Packed; }

// Copies the records in index order to a temporary file and numbers them anew from 0, so records
// that no entry names disappear. With strict, an entry whose record cannot be read stops the pack
// instead of being left out.
PackOutcome IndexedDataFile::PackWith(const PackRecordProc& proc, bool strict) {
  if (!opened_) return PackOutcome::Failed;
  std::string tempName = baseDirectory_ + std::string(kind_.baseName) + ".$$$";
  RecordFile temp(tempName);
  if (temp.Create(storedSize_, kind_.newFilePerms) != kIoOk) return PackOutcome::Failed;
  bool missing = false;
  // Used only before the rename has succeeded, so the old data file and the index are still as
  // they were.
  auto fail = [&]() {
    IgnoreResult(temp.Close());
    IgnoreResult(EraseFile(tempName));
    return missing ? PackOutcome::RecordMissing : PackOutcome::Failed;
  };
  // The packed file keeps the owner and mode of the data file it replaces.
  if (CopyOwnerAndMode(data_.Handle(), temp.Handle()) != kIoOk) return fail();
  std::vector<std::uint8_t> record(kind_.recordSize), entries;
  entries.reserve(entries_.size() * kind_.entrySize);
  std::uint16_t written = 0;
  bool ok = true;
  entries_.ForEach([&](std::size_t, const std::uint8_t* e) {
    if (!ReadRecord(data_, RecNoOf(kind_, e), record.data())) {
      if (!strict) return true;  // left out
      missing = true;
      return ok = false;
    }
    // The procedure may change the record, or set the size to 0 to drop it; any other size it sets
    // has no effect.
    std::uint16_t size = kind_.recordSize;
    if (proc) proc(record.data(), size);
    if (size == 0) return true;  // dropped by the procedure
    std::uint32_t done = 0;
    if (temp.Write(record.data(), 1, done) != kIoOk || done != 1) return ok = false;
    std::size_t at = entries.size();
    entries.insert(entries.end(), e, e + kind_.entrySize);
    // A procedure may have changed the key, so such kinds build the entry afresh from the record;
    // the others keep the old entry and only get the new number.
    if (kind_.packRebuilds) {
      std::fill(entries.begin() + static_cast<std::ptrdiff_t>(at), entries.end(), 0);
      MakeEntry(record.data(), entries.data() + at);
    }
    SetRecNo(kind_, entries.data() + at, written++);
    return true;
  });
  // Syncing before the rename makes sure that the real name never leads to records not yet on the
  // disk.
  if (!ok || temp.Sync() != kIoOk || RenameReplacing(tempName, dataPath_) != kIoOk) return fail();
  IgnoreResult(SyncDirectoryOf(dataPath_));
  // The packed file is the data file now; its handle becomes the data stream.
  IgnoreResult(data_.Close());
  temp.Assign(dataPath_);
  data_ = std::move(temp);
  entries_.assign(entries.data(), written);
  records_ = written;
  ordered_ = true;
  dirty_ = true;
  // A failure here concerns the index alone: the data file is already packed, and dirty_ stays set
  // for another try.
  return batch_ > 0 || SaveIndex() ? PackOutcome::Packed : PackOutcome::Failed;
}

// Counts the records in the data file, deleted ones included, so it can exceed the number of
// entries.
std::uint32_t IndexedDataFile::RecordCount() { return opened_ ? static_cast<std::uint32_t>(records_) : 0; }

bool IndexedDataFile::ReadRecordAt(std::uint16_t recNo, std::uint8_t* record) {
  return opened_ && ReadRecord(data_, recNo, record);
}

bool IndexedDataFile::WriteRecordAt(std::uint16_t recNo, const std::uint8_t* record) {
  // A number equal to the count appends; a higher one is refused, as it would leave a gap. The
  // index is not touched.
  if (!opened_ || recNo > records_ || recNo >= kMaxCount) return false;
  if (!WriteRecord(recNo, record)) return false;
  if (recNo == records_) ++records_;
  return true;
}

bool IndexedDataFile::InsertEntry(const std::uint8_t* entry, bool beforeEquals, std::int32_t* position) {
  if (position) *position = -1;
  if (!opened_ || static_cast<std::int64_t>(entries_.size()) >= kMaxCount) return false;
  if (!ordered_) SortIndex();
  // With beforeEquals the entry goes in front of those with an equal key, otherwise behind them.
  std::size_t pos = PlaceOf(entry, beforeEquals ? 0 : entries_.size());
  entries_.insert(pos, entry);
  if (position) *position = static_cast<std::int32_t>(pos);
  return IndexChanged();
}

// Unlike Delete, this leaves the record's key alone, so Reindex would bring the entry back.
bool IndexedDataFile::RemoveEntry(std::uint16_t pos) {
  if (!EntryBytes(pos)) return false;
  entries_.erase(pos);
  return IndexChanged();
}

bool IndexedDataFile::ReplaceEntry(std::uint16_t pos, const std::uint8_t* entry) {
  if (!EntryBytes(pos)) return false;
  // The entry is not moved, and ordered_ is not checked again: the new key has to sort at the same
  // place as the old one.
  std::memcpy(entries_.at(pos), entry, kind_.entrySize);
  return IndexChanged();
}

}  // namespace tvx
