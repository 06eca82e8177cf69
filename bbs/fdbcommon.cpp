/*
 * Gives the BBS file database kinds their common ground: date words, 8.3 name checks, path
 * building, checked record access, whole-file replacement and a write-back image of an open file.
 * Most record helpers raise the input/output error, while those that answer with a bool leave the
 * decision to the caller. DbFileImage gathers changed bytes in memory, lays them over what it
 * reads from disk, and writes them only on Flush. FlushDbImages orders several such images so that
 * a failed text write leaves the record files untouched. The replaceable hooks live in the global
 * Fdb, which is set up at program start.
 */
#include "bbs/fdbcommon.h"

#include <algorithm>
#include <cerrno>

#include "common/base/state.h"
#include "common/dates.h"
#include "common/platform.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/filearea.h"

namespace tvx {

FdbState Fdb;

void FdbState::Reset() {
  createTemp = [](std::string_view prefix, std::string& name) { return CreateTempFile(prefix, name); };
  beforeWrite = nullptr;
}

void NoteDbWrite(const RecordFile& f) {
  if (Fdb.beforeWrite != nullptr) Fdb.beforeWrite(f.Name());
}

namespace {

// The comma expression sets the default hooks during start-up, and the registered callback puts
// them back at a state reset, so a hook replaced by one test does not outlive it.
const bool kStateRegistered = (Fdb.Reset(), RegisterStateReset([] { Fdb.Reset(); }));

constexpr std::uint16_t kDosDate1980 = 33;  // 1980-01-01: year 0, month 1, day 1

bool RealDate(unsigned year, unsigned month, unsigned day) {
  // February is given 29 days here; the leap year check below then turns down the 29th in other
  // years. The century rule matters, since DOS dates reach 2107 and 2100 is no leap year.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string WithSlash(std::string dir) {
  std::replace(dir.begin(), dir.end(), '\\', '/');
  // An empty directory stays empty, as adding a slash would turn it into the root directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::uint16_t BbsDateWord(std::int32_t packed) {
  const auto dos = static_cast<std::uint16_t>(DosPackedTime(packed) >> 16);
  // The subtraction is done on the whole word, not per field. For 2025-06-01 the DOS word is 45 *
  // 512 + 6 * 32 + 1 = 23233, which gives 23200. Dates below 33 would wrap around, so they become
  // 0, the same word as 1980-01-01.
  return dos < kDosDate1980 ? 0 : static_cast<std::uint16_t>(dos - kDosDate1980);
}

std::int32_t PackedOfDosDate(std::uint16_t dosDate) {
  const unsigned d = dosDate;
  // The DOS word holds the years since 1980 in its top 7 bits, then 4 bits of month and 5 bits of
  // day. Month and day can therefore be 0 or too large, which RealDate turns down before packing.
  const unsigned year = 1980u + (d >> 9u), month = (d >> 5u) & 15u, day = d & 31u;
  if (!RealDate(year, month, day)) return 0;
  std::int32_t packed = 0;
  PackFileTime(MakeDateTime(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                            static_cast<std::uint16_t>(day)),
               packed);
  return packed;
}

std::int32_t BbsDateFromWord(std::uint16_t word) {
  // Added in a wider type so that words above 65502 are noticed instead of wrapping to an early
  // date. A word can also land between dates: 31 gives 64, month 2 day 0, and so 0.
  const unsigned dos = unsigned{word} + kDosDate1980;
  return dos > 0xFFFFu ? 0 : PackedOfDosDate(static_cast<std::uint16_t>(dos));
}

bool FitsColumns(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return !name.empty() && name.size() <= 8;
  const std::string_view ext = name.substr(dot + 1);
  // The name needs at least one character before the dot, so ".ZIP" fails, while "A." passes with
  // an empty extension. A second dot fails even when the length fits, as in "A.B.C".
  return dot >= 1 && dot <= 8 && ext.size() <= 3 && ext.find('.') == std::string_view::npos;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return MatchWildcard(pattern, UpStr(name));
}

bool RefuseName(const FilesBBSobj& obj, std::string_view name) {
  Log(0, Main, '?', "Error: the file database of " + obj.AreaDir + " cannot hold the name \"" + std::string(name) +
                        "\"");
  return false;
}

std::string DbFileName(const std::string& base, const std::string& relative) {
  return ResolvePathBelow(WithSlash(base), relative);
}

std::string AreaReference() {
  std::string ref = FileAreaList.FileAreaRec.AreaRef.str();
  std::replace(ref.begin(), ref.end(), '\\', '/');
  return ref;
}

std::string AreaReferenceDir() { return WithSlash(AreaReference()); }

std::string BbsDirectory(int n) {
  const FileAreaHeader& h = FileAreaList.FileAreaHdr;
  // Any number other than 1 or 2 selects the third directory; n is not checked.
  return WithSlash(n == 1 ? h.CompilePath.str() : n == 2 ? h.BbsPath.str() : h.BbsPath2.str());
}

bool OpenDbFile(RecordFile& f, const std::string& name, std::uint16_t recSize, bool create) {
  f.Assign(name);
  return ResetFile(f, recSize, create) == kIoOk;
}

void CloseDbFile(RecordFile& f) {
  if (f.IsOpen()) IgnoreResult(f.Close());
}

void CloseDbFiles(FilesBBSobj& obj) { obj.DbFiles.reset(); }

void SeekDbRecord(RecordFile& f, std::int64_t record) { CheckIo(f.Seek(record), f.Name()); }

bool NoStoredDescription(FilesBBSobj&, StringRecord& desc, std::int32_t, bool append, std::uint16_t) {
  if (!append) TextSet(desc, "");
  return true;
}

std::int64_t DbRecordCount(RecordFile& f) {
  std::int64_t n = 0;
  CheckIo(f.Size(n), f.Name());
  return n;
}

std::string ReadDbBytes(RecordFile& f, std::int64_t pos, std::size_t max) {
  std::string bytes(max, '\0');
  std::uint32_t done = 0;
  CheckIo(f.ReadAt(pos, bytes.data(), static_cast<std::uint32_t>(max), done), f.Name());
  // A read that meets the end of the file gives a shorter string, so callers must look at its
  // size.
  bytes.resize(done);
  return bytes;
}

bool RewriteDbFile(RecordFile& target, std::string_view bytes) {
  const std::string name = target.Name();
  const std::uint16_t recSize = target.RecSize();
  std::string dir, base, ext;
  SplitPath(name, dir, base, ext);
  std::string temp;
  // The temporary file is made in the target's own directory so that it can be renamed over the
  // target, which does not work across file systems.
  const int fd = Fdb.createTemp(dir + "TVX", temp);
  if (fd < 0) {
    Log(0, Main, '?', "Error: unable to create a temporary file beside " + name + " IO=" +
                          std::to_string(int{IoResultFromErrno(errno, name)}));
    return false;
  }
  RecordFile out = RecordFile::Adopt(fd, temp, recSize);
  // Only whole records are counted, so bytes after the last whole record would not be written.
  const auto count = static_cast<std::uint32_t>(bytes.size() / recSize);
  std::uint32_t done = 0;
  bool ok = out.Write(bytes.data(), count, done) == kIoOk && done == count;
  const std::string failed = "Error: unable to rewrite " + name + ", it stays as it was";
  bool logged = false;
  // The last callback notes that the raised error has already been reported; without it the
  // failure would be logged a second time below.
  if (ok) ok = AnswerAtEdge('?', failed, [&] { return ReplaceFile(target, out); }, [&] { logged = true; });
  if (!ok) {
    if (out.IsOpen()) IgnoreResult(out.Close());
    IgnoreResult(EraseFile(temp));
    // The replacement may have closed the target before it failed, so it is opened again for
    // callers that go on using it.
    if (!target.IsOpen()) IgnoreResult(target.Open(recSize));
    if (!logged) Log(0, Main, '?', failed);
    return false;
  }
  // The new file is already in place here, so a failed directory sync does not turn the result
  // into a failure.
  IgnoreResult(SyncDirectoryOf(name));
  return true;
}

void DbNameIndex::Add(std::string_view name, std::int64_t position) {
  // Names are cut to the length limit of RemoveNameList here and in Find, since Take looks up the
  // list's names as they are and a longer key would not match them.
  table_.Add(name.substr(0, RemoveNameList::kMaxName), position);
}

std::vector<std::int64_t> DbNameIndex::Take(const RemoveNameList& names) {
  std::vector<std::int64_t> taken;
  for (const std::string& n : names.Names()) (void)table_.Take(n, taken);
  std::sort(taken.begin(), taken.end());
  return taken;
}

NameTable::Positions DbNameIndex::Find(std::string_view name) const {
  return table_.Find(name.substr(0, RemoveNameList::kMaxName));
}

std::uint16_t AdjustCount(std::uint16_t count, int up, std::int64_t down) {
  // Computed in 64 bits so that nothing wraps before the clamp: 3 + 1 - 5 gives 0, and 65535 + 1
  // stays 65535.
  const std::int64_t v = std::int64_t{count} + up - down;
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

void RegisterFileDatabases() {
  SetBbsDatabase(4, &kEzyComDatabase);
  SetBbsDatabase(12, &kEzyCom110Database);
  SetBbsDatabase(6, &kRemoteAccessDatabase);
  SetBbsDatabase(23, &kConcordDatabase);
  SetBbsDatabase(21, &kSynchroNetDatabase);
  SetBbsDatabase(33, &kType33Database);
  SetBbsDatabase(13, &kTagDatabase);
  SetBbsDatabase(19, &kTelegard3Database);
  SetBbsDatabase(32, &kType32Database);
  SetBbsDatabase(25, &kShotGunDatabase);
  for (int t : {7, 10, 14}) SetBbsDatabase(static_cast<std::uint8_t>(t), &kTelegardDatabase);
}

void ClearFileDatabases() {
  for (int t = 0; t < 256; ++t) SetBbsDatabase(static_cast<std::uint8_t>(t), nullptr);
}

void WriteDbSpan(RecordFile& f, std::int64_t at, const void* data, std::size_t count) {
  // An empty span returns before the hook, so the hook sees only real writes.
  if (count == 0) return;
  NoteDbWrite(f);
  std::uint32_t done = 0;
  const auto n = static_cast<std::uint32_t>(count);
  CheckIo(f.WriteAt(at, data, n, done), f.Name());
  if (done != n) RunTimeError(kErrDiskWrite, f.Name());
}

std::int64_t DbByteSize(const RecordFile& f) {
  // A view with 1-byte records over the same handle makes the record count a byte count, which
  // includes a partial last record.
  RecordFile view = RecordFile::View(f.Handle(), f.Name(), 1);
  return DbRecordCount(view);
}

void CutDbFileBack(const RecordFile& f, std::int64_t bytes) {
  RecordFile view = RecordFile::View(f.Handle(), f.Name(), 1);
  // A file that is already short enough is left alone, so this never lengthens one.
  if (DbRecordCount(view) <= bytes) return;
  std::int64_t pos = 0;
  CheckIo(view.Pos(pos), f.Name());
  CheckIo(view.Seek(bytes), f.Name());
  CheckIo(view.Truncate(), f.Name());
  // The view shares the file's handle, so the seek for the cut moved the real position. It is put
  // back, or set to the new end if it lay beyond: position 120 in a file cut to 100 becomes 100.
  CheckIo(view.Seek(std::min(pos, bytes)), f.Name());
}

bool CutDbRecordsBack(RecordFile& f, std::int64_t records) {
  // The cut happens at the current position, so it is skipped when the seek fails.
  return f.Seek(records) == kIoOk && f.Truncate() == kIoOk;
}

// The image keeps only a pointer, so the record file must outlive it.
DbFileImage::DbFileImage(RecordFile& f) : file_(&f) {
  // The size in bytes, a partial last record included.
  diskSize_ = firstSize_ = DbByteSize(f);
}

std::int64_t DbFileImage::Size() const {
  if (pending_.empty()) return diskSize_;
  // Runs are sorted and do not overlap, so the last one reaches furthest and the others need no
  // look.
  const auto& [at, bytes] = *pending_.rbegin();
  return std::max(diskSize_, at + static_cast<std::int64_t>(bytes.size()));
}

std::string DbFileImage::Read(std::int64_t pos, std::size_t max) const {
  const std::int64_t end = std::min(Size(), pos + static_cast<std::int64_t>(max));
  if (pos < 0 || end <= pos) return {};
  std::string bytes(static_cast<std::size_t>(end - pos), '\0');
  const std::int64_t fromDisk = std::min(end, diskSize_) - pos;
  const std::uint16_t recSize = file_->RecSize();
  if (fromDisk > 0) {
    // Whole records from a record's start; the bytes of a partial last one come too.
    const std::int64_t skip = pos % recSize;
    std::uint32_t done = 0;
    // Rounded up to cover both ends. With 10-byte records, 12 bytes at position 25 give skip 5 and
    // (5 + 12 + 9) / 10 = 2 records from record 2 on, of which bytes 5 to 16 are kept.
    const auto records = static_cast<std::uint32_t>((skip + fromDisk + recSize - 1) / recSize);
    std::string buf(std::size_t{records} * recSize, '\0');
    CheckIo(file_->ReadAt(pos / recSize, buf.data(), records, done), file_->Name());
    bytes.replace(0, static_cast<std::size_t>(fromDisk), buf, static_cast<std::size_t>(skip),
                  static_cast<std::size_t>(fromDisk));
  }
  auto it = pending_.upper_bound(pos);
  // A run that starts before pos may still reach into the range, so the walk begins one run
  // earlier; if it ends too soon, the from < to test drops it.
  if (it != pending_.begin()) --it;
  for (; it != pending_.end() && it->first < end; ++it) {
    const std::int64_t from = std::max(pos, it->first);
    const std::int64_t to = std::min(end, it->first + static_cast<std::int64_t>(it->second.size()));
    if (from < to)
      bytes.replace(static_cast<std::size_t>(from - pos), static_cast<std::size_t>(to - from), it->second,
                    static_cast<std::size_t>(from - it->first), static_cast<std::size_t>(to - from));
  }
  return bytes;
}

void DbFileImage::Write(std::int64_t pos, std::string_view bytes) {
  const std::int64_t end = pos + static_cast<std::int64_t>(bytes.size());
  // Each pass stops at the next run's start, which keeps runs from overlapping. With runs at 0 (4
  // bytes) and 6 (2 bytes), writing 5 bytes at 3 first stretches the first run to 6 bytes, then
  // overwrites the second.
  for (std::int64_t at = pos; at < end;) {
    // Into the run that holds `at` or ends right there, else a new run; up to the next run.
    const auto next = pending_.upper_bound(at);
    const std::int64_t limit = next == pending_.end() ? end : std::min(end, next->first);
    const auto piece = bytes.substr(static_cast<std::size_t>(at - pos), static_cast<std::size_t>(limit - at));
    if (next != pending_.begin()) {
      auto& [start, run] = *std::prev(next);
      const auto offset = static_cast<std::size_t>(at - start);
      // Equality counts too: bytes that begin right where a run ends extend it, so successive
      // appends become one run and one disk write.
      if (offset <= run.size()) {
        if (offset + piece.size() > run.size()) run.resize(offset + piece.size());
        run.replace(offset, piece.size(), piece);
        at = limit;
        continue;
      }
    }
    pending_.emplace(at, std::string(piece));
    at = limit;
  }
}

std::int64_t DbFileImage::Append(std::string_view bytes) {
  // Size includes changes not yet written, so a second append in a batch lands after the first.
  const std::int64_t at = Size();
  Write(at, bytes);
  return at;
}

void DbFileImage::Flush() {
  const std::uint16_t recSize = file_->RecSize();
  while (!pending_.empty()) {
    const auto& [at, run] = *pending_.begin();
    // Record files change by whole records at record starts.
    if (at % recSize != 0 || run.size() % recSize != 0) RunTimeError(kErrDiskWrite, file_->Name());
    const auto count = static_cast<std::uint32_t>(run.size() / recSize);
    std::uint32_t done = 0;
    CheckIo(file_->WriteAt(at / recSize, run.data(), count, done), file_->Name());
    if (done != count) RunTimeError(kErrDiskWrite, file_->Name());
    diskSize_ = std::max(diskSize_, at + static_cast<std::int64_t>(run.size()));
    // A run is dropped only after it was written in full, so after an error the failed run and
    // those behind it are still held.
    pending_.erase(pending_.begin());
  }
}

void DbFileImage::CutBack() {
  pending_.clear();
  const std::uint16_t recSize = file_->RecSize();
  // With a partial last record at the start the old size is no record boundary, so no cut is made
  // and diskSize_ keeps its value. Only the length is restored, not older bytes already
  // overwritten.
  if (firstSize_ % recSize == 0 && CutDbRecordsBack(*file_, firstSize_ / recSize))
    diskSize_ = firstSize_;
}

void FlushDbImages(DbFileImage& texts, std::initializer_list<DbFileImage*> records) {
  try {
    texts.Flush();
  } catch (const RunError&) {
    texts.CutBack();
    // Raised again so that the record files are not written and the caller learns of the failure.
    // An error in the loop below is not caught here, and the new texts then stay in their file.
    throw;
  }
  for (DbFileImage* r : records) r->Flush();
}

}  // namespace tvx
