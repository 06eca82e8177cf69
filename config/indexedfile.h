// Indexed data files: a data file of fixed-size records and an index file of
// (key fields, 16-bit record number) entries sorted by key, held whole in memory.
//
// Files: BASE.TVX (records back to back from offset 0, no header) and BASE.IDX
// (entries back to back, the record number in the entry's last two bytes), found
// without regard to case (a kind may name other extensions); Pack writes BASE.$$$
// beside them. At most 65,535 entries
// and 65,535 records (dead ones included); positions are 0-based index positions.
//
// While open, the data file is held read/write under the file layer's exclusive
// share mode: a second open of the same pair, here or in another program, fails.
// The index is replaced whole (temporary file, sync, rename over it) after every
// change, or once at the end of a batch. Delete clears the record's key in the
// data file too, so Reindex, which rebuilds the index from the records with a key,
// keeps it deleted; after a crash between the data and the index steps of a
// change, Reindex repairs the pair.
//
// IndexedDataFile is the run-time form, over bytes: an IndexedFileKind gives the
// sizes, the entry made from a record, the order and the key rules; a class whose
// key is known only at run time (the record-list manager) overrides the key hooks
// instead. TIndexedFile (config/datafiles.h) is the typed form of the suite's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileio.h"
#include "config/entrylist.h"

namespace tvx {

// The rules of one kind of indexed data file.
struct IndexedFileKind {
  std::string_view baseName;  // "NODEFILE": NODEFILE.TVX, NODEFILE.IDX, NODEFILE.$$$
  std::uint16_t recordSize;   // bytes of a record in memory
  std::uint16_t entrySize;    // bytes of an index entry, the record number last
  // Bytes of a record on disk, taken at Open (nullptr: recordSize); the bytes of a
  // record past it read as 0.
  std::uint16_t (*storedSize)();
  // Offset of the record's export array whose entries past the stored size must be
  // unused (0: none).
  std::uint16_t linksOffset;
  // Builds the entry of a record (the record number is set by the caller).
  void (*makeEntry)(const std::uint8_t* record, std::uint8_t* entry);
  // -1, 0 or 1: a against b in the index order.
  int (*order)(const std::uint8_t* a, const std::uint8_t* b, bool groupFirst);
  // True when the record has no key (Reindex leaves it out).
  bool (*keyEmpty)(const std::uint8_t* record);
  // Clears the record's key, so that keyEmpty holds.
  void (*clearKey)(std::uint8_t* record);
  // Brings an entry up to date with its changed record; true when its key changed
  // and the entry must take a new place.
  bool (*updateEntry)(std::uint8_t* entry, const std::uint8_t* record);
  // Pack builds the new entries from the records instead of keeping the old keys.
  bool packRebuilds;
  // Extensions of the data and the index file.
  std::string_view dataExt = "TVX";
  std::string_view indexExt = "IDX";
  // Permission bits of a new pair, before the umask (a pair holding passwords: 0600).
  unsigned newFilePerms = kSharedFilePerms;
};

// How a pack went: done, failed on the file system (the data file untouched), or
// stopped at an index entry whose record lies past the data file (untouched too).
enum class PackOutcome : std::uint8_t { Packed, Failed, RecordMissing };
// Called with each record (recordSize bytes) and the size to write; size 0 drops it.
using PackRecordProc = std::function<void(std::uint8_t* record, std::uint16_t& size)>;

// Compares two texts with a to z taken as A to Z, byte by byte as unsigned values
// over the shorter length (each first cut to `cut` characters); then the shorter
// is the smaller. -1, 0 or 1.
int IndexTextCompare(std::string_view a, std::string_view b, std::size_t cut = 255);

class IndexedDataFile {
 public:
  explicit IndexedDataFile(const IndexedFileKind& kind);
  // Closes the pair, writing a pending index.
  virtual ~IndexedDataFile();
  IndexedDataFile(const IndexedDataFile&) = delete;
  IndexedDataFile& operator=(const IndexedDataFile&) = delete;

  // Set before Open: the order is by group before key (the mail areas).
  bool GroupFirst = false;

  std::uint16_t EntryCount() const { return static_cast<std::uint16_t>(entries_.size()); }
  bool Opened() const { return opened_; }
  const std::string& BaseDirectory() const { return baseDirectory_; }
  const std::string& DataPath() const { return dataPath_; }
  const std::string& IndexPath() const { return indexPath_; }
  // Bytes of one record on disk while open.
  std::uint16_t StoredSize() const { return storedSize_; }
  // True while the entries stand in the kind's order (a stored index may not).
  bool Ordered() const { return ordered_; }

  // Opens the existing pair in directory ("" the current one, "/" appended when
  // missing). False, with nothing open, when a file is missing or held elsewhere
  // (LastResult tells why).
  [[nodiscard]] bool Open(const std::string& directory);
  // Opens the existing data file and rebuilds the index from its records, whatever
  // the index file holds (or when it is missing).
  [[nodiscard]] bool OpenRebuilding(const std::string& directory);
  // The result of the last failed open (0 after a good one).
  IoResult LastResult() const { return lastResult_; }
  // Makes an empty pair and leaves it open; existing files (matched without regard
  // to case) are replaced by renaming new files over them, never emptied.
  [[nodiscard]] bool CreateNew(const std::string& directory);
  // Ends a batch and closes; false when a pending index could not be written.
  bool Close();
  // EntryCount, 0 while closed.
  std::uint16_t Count() const { return opened_ ? EntryCount() : 0; }

  // The record of the entry at pos, recordSize bytes.
  [[nodiscard]] bool ReadBytes(std::uint16_t pos, std::uint8_t* record);
  // Appends and indexes a record; *position receives the entry's place.
  [[nodiscard]] bool AddBytes(const std::uint8_t* record, std::int32_t* position = nullptr);
  // Rewrites the record of the entry at pos and moves the entry when its key changed;
  // *position receives the entry's place.
  [[nodiscard]] bool UpdateBytes(std::uint16_t pos, const std::uint8_t* record,
                                 std::int32_t* position = nullptr);
  // Removes the entry at pos and clears its record's key.
  [[nodiscard]] bool Delete(std::uint16_t pos);
  // Rebuilds the index from the records whose key is not empty.
  [[nodiscard]] bool Reindex();
  // Rewrites the data file without dead records, in index order.
  [[nodiscard]] bool Pack();
  // Pack with a procedure for each record; strict stops at an entry whose record is
  // past the data file instead of leaving it out.
  [[nodiscard]] PackOutcome PackWith(const PackRecordProc& proc, bool strict);

  // ---- Records and entries one at a time ----
  // Records in the data file, dead ones included.
  std::uint32_t RecordCount();
  // Record recNo (recordSize bytes; past the stored bytes 0); false past the end.
  [[nodiscard]] bool ReadRecordAt(std::uint16_t recNo, std::uint8_t* record);
  // Writes record recNo; recNo equal to RecordCount appends (at most 65,535 records).
  [[nodiscard]] bool WriteRecordAt(std::uint16_t recNo, const std::uint8_t* record);
  // Inserts an entry in order: before its equals, or after them; *position its place.
  [[nodiscard]] bool InsertEntry(const std::uint8_t* entry, bool beforeEquals, std::int32_t* position);
  // Removes the entry at pos (its record is left as it is).
  [[nodiscard]] bool RemoveEntry(std::uint16_t pos);
  // Replaces the entry at pos, without moving it.
  [[nodiscard]] bool ReplaceEntry(std::uint16_t pos, const std::uint8_t* entry);

  // Writes the index file now (temporary file, sync, rename).
  [[nodiscard]] bool SaveIndex();
  // Sorts the entries stably into the kind's order.
  void SortIndex();

  // Inside a batch only the in-memory index changes; the outermost EndBatch (or
  // Close, or the destructor) writes it once. Batches nest.
  void BeginBatch() { ++batch_; }
  [[nodiscard]] bool EndBatch();

  // The entry bytes at pos (nullptr when closed or pos is not below EntryCount).
  const std::uint8_t* EntryBytes(std::uint16_t pos) const;
  std::uint16_t GetRecNo(std::uint16_t pos) const;
  const EntryList& Entries() const { return entries_; }
  const IndexedFileKind& Kind() const { return kind_; }

 protected:
  // The key rules; by default the kind's.
  virtual void MakeEntry(const std::uint8_t* record, std::uint8_t* entry) const { kind_.makeEntry(record, entry); }
  virtual int Order(const std::uint8_t* a, const std::uint8_t* b) const { return kind_.order(a, b, GroupFirst); }
  virtual bool KeyEmpty(const std::uint8_t* record) const { return kind_.keyEmpty(record); }
  virtual void ClearKey(std::uint8_t* record) const { kind_.clearKey(record); }
  virtual bool UpdateEntry(std::uint8_t* entry, const std::uint8_t* record) const {
    return kind_.updateEntry(entry, record);
  }

 private:
  bool OpenPair(const std::string& directory, bool rebuild);
  void Forget();
  void StoreDirectory(const std::string& directory);
  bool IndexChanged();
  bool LinksFit(const std::uint8_t* record) const;
  bool WriteRecord(std::uint16_t recNo, const std::uint8_t* record);
  bool ReadRecord(RecordFile& f, std::int64_t recNo, std::uint8_t* record);
  std::size_t PlaceOf(const std::uint8_t* entry, std::size_t from) const;

  const IndexedFileKind& kind_;
  RecordFile data_;
  EntryList entries_;
  bool opened_ = false;
  bool ordered_ = true;
  bool dirty_ = false;
  int batch_ = 0;
  std::uint16_t storedSize_ = 0;
  IoResult lastResult_;
  std::int64_t records_ = 0;  // whole records in the data file
  std::string baseDirectory_, dataPath_, indexPath_;
};

// Runs a batch for the life of the scope (also when a run-time error unwinds).
class IndexBatch {
 public:
  explicit IndexBatch(IndexedDataFile& file) : file_(file) { file_.BeginBatch(); }
  ~IndexBatch() {
    if (!ended_) (void)file_.EndBatch();
  }
  IndexBatch(const IndexBatch&) = delete;
  IndexBatch& operator=(const IndexBatch&) = delete;
  // Ends the batch now; the result of writing the index.
  [[nodiscard]] bool End() {
    ended_ = true;
    return file_.EndBatch();
  }

 private:
  IndexedDataFile& file_;
  bool ended_ = false;
};

}  // namespace tvx
