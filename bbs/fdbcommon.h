// What the BBS file databases share: the BBS date words, the names they can hold,
// their files found in any case, record access that raises the input/output error,
// and their registration with the description object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/bbsobj.h"
#include "bbs/fdbfiles.h"
#include "bbs/fdbrecords.h"
#include "bbs/nametable.h"
#include "common/base/record_fields.h"
#include "common/base/runerror.h"
#include "common/fileio.h"
#include "common/logger.h"

namespace tvx {

// The BBS date word of a packed file time: the DOS date word of its local date
// minus 33 (that of 1980-01-01); 0 for a date before 1980.
std::uint16_t BbsDateWord(std::int32_t packed);
// The packed time of a BBS date word's date at 00:00:00; 0 when the word is no
// real calendar date.
std::int32_t BbsDateFromWord(std::uint16_t word);
// The packed time of a DOS date word's date at 00:00:00; 0 when it is no real date.
std::int32_t PackedOfDosDate(std::uint16_t dosDate);

// True when the name fits the 8.3 column forms whole: at most 8 characters, then
// at most one "." and 3 more.
bool FitsColumns(std::string_view name);
// True when the entry name matches the upper-cased pattern, without regard to case.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// Logs the "?" line of a name the database cannot hold and gives false.
bool RefuseName(const FilesBBSobj& obj, std::string_view name);

// `relative` below `base` with each part found in any case; "\" parts too.
std::string DbFileName(const std::string& base, const std::string& relative);
// The area reference of the current FILEAREA.TVX record with "\" as "/".
std::string AreaReference();
// The area reference as a directory: "" or ending in "/".
std::string AreaReferenceDir();
// BBS directory n (1..3) of the FILEAREA.TVX header, "" or ending in "/".
std::string BbsDirectory(int n);

// Opens `f` as `name` with `recSize`-byte records (made when missing with create).
bool OpenDbFile(RecordFile& f, const std::string& name, std::uint16_t recSize, bool create);
// Closes the file when it is open, reporting nothing.
void CloseDbFile(RecordFile& f);
// Closes the kind's files (drops obj.DbFiles).
void CloseDbFiles(FilesBBSobj& obj);
// Moves the read position of `f` to record `record`.
void SeekDbRecord(RecordFile& f, std::int64_t record);
// The stored-description reader of the kinds that keep no description apart from their
// records: an empty description (left as it is when appending), always found.
bool NoStoredDescription(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append,
                         std::uint16_t count);

// The number of whole records.
std::int64_t DbRecordCount(RecordFile& f);
// Reads record i; false at the end (or a partial last record).
template <FileRecord R>
bool ReadDbRecord(RecordFile& f, std::int64_t i, R& rec) {
  std::uint32_t done = 0;
  CheckIo(f.ReadAt(i, RecordBytes(rec).data(), 1, done), f.Name());
  return done == 1;
}
// Reads the record at the current position, moving on; false at the end.
template <FileRecord R>
bool ReadNextDbRecord(RecordFile& f, R& rec) {
  std::uint32_t done = 0;
  CheckIo(f.Read(RecordBytes(rec).data(), 1, done), f.Name());
  return done == 1;
}
// Called before every write of the database helpers; runs the test hook when set.
void NoteDbWrite(const RecordFile& f);
// Writes record i.
template <FileRecord R>
void WriteDbRecord(RecordFile& f, std::int64_t i, const R& rec) {
  NoteDbWrite(f);
  std::uint32_t done = 0;
  CheckIo(f.WriteAt(i, RecordBytes(rec).data(), 1, done), f.Name());
  if (done != 1) RunTimeError(kErrDiskWrite, f.Name());
}
// Writes the record at the number of whole records; gives that number.
template <FileRecord R>
std::int64_t AppendDbRecord(RecordFile& f, const R& rec) {
  const std::int64_t n = DbRecordCount(f);
  WriteDbRecord(f, n, rec);
  return n;
}
// Reads up to `max` bytes at `pos` of a file of 1-byte records.
std::string ReadDbBytes(RecordFile& f, std::int64_t pos, std::size_t max);

// Runs a database writer at its Boolean edge: an input/output error leaves it with one
// "?" line naming the area and the file, and false (the writer has undone its part).
template <typename Body>
bool GuardedWrite(const std::string& what, Body body) {
  return AnswerAtEdge('?', "Error: unable to update the file database of " + what, body, [] {});
}

// What the databases keep for the run: the maker of their temporary files,
// replaceable so that tests can make it fail.
struct FdbState {
  int (*createTemp)(std::string_view prefix, std::string& name) = nullptr;
  // Called with each file before a database write (null: nothing); tests stop a
  // writer here to see what a crash at that write leaves.
  void (*beforeWrite)(const std::string& file) = nullptr;
  void Reset();
};
extern FdbState Fdb;

// Puts `bytes` (whole records) in place of the open file `target`: written to a
// new temporary file in its directory, synced, renamed over it in one step and
// opened again as `target`. False with one "?" line when a step fails: the
// temporary file is removed and `target` stays as it was (open again).
bool RewriteDbFile(RecordFile& target, std::string_view bytes);

// Record positions by name, compared as KeepName compares them (case ignored):
// a batch finds the records a write removes without a walk over the file.
class DbNameIndex {
 public:
  // Room for `names` names (a batch that knows its records reserves them first).
  void Reserve(std::size_t names) { table_.Reserve(names); }
  void Add(std::string_view name, std::int64_t position);
  // Takes the positions of every name of `names` out of the index; sorted.
  std::vector<std::int64_t> Take(const RemoveNameList& names);
  // The positions held for `name` (none: empty), valid until the index changes.
  NameTable::Positions Find(std::string_view name) const;
  void Clear() { table_.Clear(); }
  std::size_t Size() const { return table_.Size(); }

 private:
  NameTable table_;
};

// A word raised by `up` and lowered by `down`, kept within 0 .. 65535.
std::uint16_t AdjustCount(std::uint16_t count, int up, std::int64_t down);

// Gives every database kind that is built its operations (done at start-up);
// ClearFileDatabases takes them away again.
void RegisterFileDatabases();
void ClearFileDatabases();

// EzyCom 1.10's area subdirectory ("AREA" + (area - 1) div 100 + 1) and the
// area number in five digits.
std::string EzyAreaDir(std::uint16_t area);
std::string ZeroPad5(std::uint16_t area);

// The operations of each kind.
extern const BbsDatabaseOps kEzyComDatabase;     // type 4
extern const BbsDatabaseOps kEzyCom110Database;  // type 12
extern const BbsDatabaseOps kRemoteAccessDatabase;  // type 6
extern const BbsDatabaseOps kConcordDatabase;  // type 23
extern const BbsDatabaseOps kSynchroNetDatabase;  // type 21
extern const BbsDatabaseOps kTelegardDatabase;  // types 7, 14 and 10
extern const BbsDatabaseOps kType33Database;    // type 33
extern const BbsDatabaseOps kTagDatabase;       // type 13
extern const BbsDatabaseOps kTelegard3Database;  // type 19
extern const BbsDatabaseOps kType32Database;     // type 32
extern const BbsDatabaseOps kShotGunDatabase;    // type 25

// Appends the current entry's description to ShotGun's ".TXT" (up to 18 lines of
// 46) and gives its ".FIL" record.
ShotGunFilRecord WriteShotGunText(FilesBBSobj& obj);

// The next line of a long description taken out of `rest`: its first 50
// characters, ending before a CR among them, else (when more follows) before the
// last blank; the CR or blank goes too.
std::string SplitLongDesc(std::string& rest);

// Writes `count` records (bytes, for a file of 1-byte records) from `data` at
// record `at`, in one transfer.
void WriteDbSpan(RecordFile& f, std::int64_t at, const void* data, std::size_t count);
// Writes `bytes` (whole records) at record `at`.
inline void WriteDbRecords(RecordFile& f, std::int64_t at, std::string_view bytes) {
  WriteDbSpan(f, at, bytes.data(), bytes.size() / f.RecSize());
}
// Writes records[from ..] as records `first` on of `f`, in one transfer.
template <FileRecord R>
void WriteDbRecords(RecordFile& f, std::int64_t first, const std::vector<R>& records, std::size_t from = 0) {
  if (records.size() > from) WriteDbSpan(f, first, records.data() + from, records.size() - from);
}
// Appends the image of `rec` to `bytes` (records gathered for one write).
template <FileRecord R>
void AppendRecordBytes(std::string& bytes, const R& rec) {
  const auto image = RecordBytes(rec);
  bytes.append(image.begin(), image.end());
}
// Every whole record of `f`, read in one transfer.
template <FileRecord R>
std::vector<R> ReadAllDbRecords(RecordFile& f) {
  std::vector<R> recs(static_cast<std::size_t>(DbRecordCount(f)));
  std::uint32_t done = 0;
  if (!recs.empty()) CheckIo(f.ReadAt(0, recs.data(), static_cast<std::uint32_t>(recs.size()), done), f.Name());
  recs.resize(done);
  return recs;
}
// The size of an open database file in bytes.
std::int64_t DbByteSize(const RecordFile& f);
// Cuts an open database file back to `bytes` when it grew beyond them (what a
// failed write appended); its position stays, within the new end.
void CutDbFileBack(const RecordFile& f, std::int64_t bytes);
// Cuts `f` back to its first `records` records after a failure already reported;
// reports nothing itself. True when it was cut.
bool CutDbRecordsBack(RecordFile& f, std::int64_t records);

// The changes to one open database file held in memory: reads see the file's
// bytes overlaid with them, Flush writes them in place (in position order, each
// run of changed bytes in one write). Appends and in-place marks of a batch go
// to disk once, at its end; outside one a write flushes at once.
class DbFileImage {
 public:
  explicit DbFileImage(RecordFile& f);
  // Bytes, changes included.
  std::int64_t Size() const;
  // The number of whole records.
  std::int64_t Records() const { return Size() / file_->RecSize(); }
  // Up to `max` bytes at `pos` (fewer at the end; a gap left by a write past the
  // end reads as zeros).
  std::string Read(std::int64_t pos, std::size_t max) const;
  void Write(std::int64_t pos, std::string_view bytes);
  // Writes the bytes at the end; gives the position they start at.
  std::int64_t Append(std::string_view bytes);
  // Record i whole; false when the file holds no whole record i (the bytes there,
  // if any, are in `rec` as a read of the file leaves them).
  template <FileRecord R>
  bool ReadRecord(std::int64_t i, R& rec) const {
    const auto at = i * file_->RecSize();
    const std::string bytes = Read(at, sizeof(R));
    std::copy(bytes.begin(), bytes.end(), RecordBytes(rec).begin());
    return bytes.size() == sizeof(R);
  }
  // Every whole record of R's size, read in one go.
  template <FileRecord R>
  std::vector<R> ReadAll() const {
    const std::string bytes = Read(0, static_cast<std::size_t>(Size()) / sizeof(R) * sizeof(R));
    std::vector<R> all(bytes.size() / sizeof(R));
    for (std::size_t i = 0; i < all.size(); ++i)
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * sizeof(R)), sizeof(R),
                  RecordBytes(all[i]).begin());
    return all;
  }
  template <FileRecord R>
  void WriteRecord(std::int64_t i, const R& rec) {
    const auto b = RecordBytes(rec);
    Write(i * file_->RecSize(), std::string(b.begin(), b.end()));
  }
  bool Changed() const { return !pending_.empty(); }
  // Writes the changes (raising the input/output error); none are held after it.
  void Flush();
  // Drops the changes and cuts the file back to its size when the image was made
  // (after a failed Flush of appended bytes).
  void CutBack();

 private:
  RecordFile* file_;
  std::int64_t diskSize_ = 0;                    // the file's size as last read or flushed
  std::int64_t firstSize_ = 0;                   // its size when the image was made
  std::map<std::int64_t, std::string> pending_;  // changed bytes by position, not overlapping
};

// Writes a kind's changes: its texts first, so that no record points at a text
// that is not there (a failed text write is cut back: the database stays as it
// was), then its record files in the order given.
void FlushDbImages(DbFileImage& texts, std::initializer_list<DbFileImage*> records);

// A kind whose writes change a `State` (a DbBatchState made from the object,
// with Flush()): inside a batch the batch's own, written at its end; outside one
// a state made for the write and written at once.
template <typename State, typename Apply>
bool ApplyDbWrite(FilesBBSobj& obj, Apply apply) {
  return GuardedWrite(obj.AreaDir, [&obj, &apply] {
    if (auto* batch = dynamic_cast<State*>(obj.DbBatch.get())) return apply(*batch);
    State once(obj);
    const bool ok = apply(once);
    once.Flush();
    return ok;
  });
}
// The batch hooks of a kind whose State starts empty (its first write loads it)
// and is written out by `flush(obj, state)` at the batch's end.
template <typename State>
void BeginEmptyDbBatch(FilesBBSobj& obj) {
  obj.DbBatch = std::make_unique<State>();
}
template <typename State, auto flush>
bool EndDbBatchWith(FilesBBSobj& obj) {
  auto* batch = dynamic_cast<State*>(obj.DbBatch.get());
  return batch == nullptr || GuardedWrite(obj.AreaDir, [&obj, batch] { return flush(obj, *batch); });
}
template <typename State>
void BeginDbBatch(FilesBBSobj& obj) {
  obj.DbBatch = std::make_unique<State>(obj);
}
template <typename State>
bool EndDbBatch(FilesBBSobj& obj) {
  auto* batch = dynamic_cast<State*>(obj.DbBatch.get());
  return batch == nullptr || GuardedWrite(obj.AreaDir, [batch] {
           batch->Flush();
           return true;
         });
}

}  // namespace tvx
