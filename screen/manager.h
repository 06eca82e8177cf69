// The record-list manager: a window that edits a file of fixed-size records in key
// order. Its storage is an indexed pair of the suite's layout: the data file
// DIRECTORY + NAME + "." + DataExt (records back to back) and the index file
// DIRECTORY + NAME + "." + IndexExt (entries of the key parts' bytes and a 16-bit
// record number, in KeyCompare order from ComparePart), found without regard to
// case, held by the one indexed-file engine (the index in memory, rewritten through
// a temporary file and rename; a pack renamed over the data file only when whole).
//
// Opening creates the pair only when no data file of the name exists in any case,
// refuses a data file that is not a whole number of records, rebuilds a missing or
// mis-sized index, and packs a data file that holds more than 10 records beyond
// its index. A deleted entry's record keeps its place with its key parts zeroed
// until a pack; an empty data file at the end erases both files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/ooptils.h"
#include "screen/window.h"

namespace tvx {

class IndexedDataFile;

// Largest record the manager edits.
inline constexpr std::uint16_t kMaxRecSize = 10240;

// The record buffer of the current entry.
using CurEntryRec = std::vector<std::uint8_t>;

// The pack procedure: gets each record (a 10,240-byte buffer) and the size to write;
// size 0 drops the record.
using PackProc = std::function<void(std::uint8_t* curentry, std::uint16_t& recSize)>;

// How opening the pair went.
enum class OpenOutcome : std::uint8_t { Opened, Corrupt, Failed };

class ManagerOBJ : public WindowBox {
 public:
  ManagerOBJ();
  ~ManagerOBJ() override;
  ManagerOBJ(const ManagerOBJ&) = delete;
  ManagerOBJ& operator=(const ManagerOBJ&) = delete;

  // Window at the corners with the title, files DIRECTORY/NAME (name cut to 8). A
  // record size above 10,240 is a programming error: a run-time error.
  void Init(std::string_view directory, std::string_view name, std::uint16_t recSize, std::uint8_t x1,
            std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::string_view title);

  // ---- Storage ----

  // Adds a key part while fewer than 5 exist; a key of more than 80 bytes is a
  // programming error: a run-time error.
  void AddKeyField(SortType kind, std::uint16_t offset, std::uint8_t length, std::string_view name);
  // Opens (and repairs) the pair; a corrupt data file shows its box, a failure to open
  // a box naming the file and the result, both leaving the files untouched.
  [[nodiscard]] OpenOutcome OpenFiles();
  // IndexCount from the index; entry 0 current.
  void OpenIndex();
  // Entry n into rec (IndexPos := n); false past the end.
  bool ReadIndexEntry(std::uint16_t n, IndexRecord& rec);
  // Writes rec as entry n in place.
  void WriteIndexEntry(const IndexRecord& rec, std::uint16_t n);
  // Inserts rec in key order before equal keys; it becomes CurIndex at IndexPos.
  void InsertIndexEntry(const IndexRecord& rec);
  // Removes the entry at IndexPos; the entry then at IndexPos becomes CurIndex.
  void DeleteIndexEntry();
  // Reads record rec.RecNo into CurRecord.
  void ReadRecord(const IndexRecord& rec);
  // Writes CurRecord as record rec.RecNo (the record count appends); with rewriteIndex
  // rec is written as entry IndexPos too.
  void WriteRecord(const IndexRecord& rec, bool rewriteIndex);
  // True (after its box) when the first key part of record equals another entry's;
  // n is the 1-based entry being edited when not adding.
  virtual bool IsDuplicate(bool addNew, std::uint16_t n, const std::uint8_t* record);
  // The first key part at that record offset; true (with its key offset) when it is
  // of that kind.
  bool KeyPartOffset(std::uint16_t offset, SortType kind, std::uint8_t& keyOffset) const;
  // Fields of the current entry, from the key when a key part holds them.
  std::string GetStr(std::uint16_t offset, std::uint8_t size) const;
  std::uint8_t GetInt(std::uint16_t offset) const;
  char GetChrs(std::uint16_t offset) const;
  std::uint16_t GetWord(std::uint16_t offset) const;
  std::int32_t GetLong(std::uint16_t offset) const;
  netaddress GetAka(std::uint16_t offset) const;
  // Closes both files; an empty data file is erased with its index.
  void CloseFiles();
  // The key of record built from the key parts.
  DataArray AssembleKey(const std::uint8_t* record) const;

  // Maintenance on closed files. BuildIndex makes the index from the records with a
  // key (a missing data file is created); SortIndexFile sorts an index in key order;
  // PackDataFile rewrites the data file in index order without dead records (an
  // index entry past the data file is the data error: box, data file kept whole, the
  // run ends through the run-time error). An empty data file is erased with its index.
  static void BuildIndex(const std::string& directory, const std::string& name, std::uint16_t recSize,
                         const IndexArray& parts, int partCount);
  static void SortIndexFile(const std::string& directory, const std::string& name, std::uint16_t recSize,
                            const IndexArray& parts, int firstPart, int partCount);
  static void PackDataFile(const std::string& directory, const std::string& name, std::uint16_t recSize,
                           const IndexArray& parts, int partCount, const PackProc& pack);
  // BuildIndex on the manager's own files.
  void RebuildIndex();
  // The index rebuilt from the records first (no record with a key is lost), then packed.
  void PackAndRebuild();
  // "You can not enter more than N entries".
  void TooManyEntries() const;
  static void DataCorruptBox();
  static void DataErrorBox();
  // ---- Find ----

  // Makes the entry that best matches search on key part SearchPart current: a Str
  // part scores the longest run of the search text in the entry's text (earlier
  // characters count more), other kinds the bytes equal to the search key; among
  // equal scores the first after the current entry wins; when nothing scores, the
  // entry after the current one. False for an empty index.
  bool FindBestMatch(const DataArray& search);
  // FindBestMatch with the key of DefaultRecord.
  bool FindDefaultEntry();
  // A Str search part: the next entry whose text begins with c (either case), from
  // the entry after the current one round to it; nothing moves when there is none.
  void LetterJump(char c);
  // The key part numbered SearchPart (nullptr when there is none).
  const KeyPartRec* SearchKeyPart() const;

  // True while the pair is open.
  bool FilesOpen() const;
  // Records in the data file, dead ones included.
  std::uint32_t RecordCount() const;
  // The engine of the open pair (tests and the browse list read entries through it).
  IndexedDataFile* Engine() { return file_.get(); }

  // ---- Fields ----
  std::uint8_t StartMode = 0;
  bool NumberBrowse = true;
  bool GlobalOnce = false;
  bool DefaultsForNew = true;
  bool Redisplay = false;
  bool FindEnabled = true;
  bool CheckDuplicates = true;
  std::uint16_t EntryLimit = 255;
  std::uint8_t BrowseWidth = 0;
  std::uint8_t ListHelpTopic = 255;
  CurEntryRec DefaultRecord;
  std::string ExtraKeys;
  std::string Directory;
  std::string FileName;
  IndexArray KeyParts{};
  std::uint8_t KeyPartCount = 0;
  std::uint8_t KeyLength = 0;
  std::uint8_t SearchPart = 1;
  std::uint8_t ComparePart = 1;
  std::uint16_t RecSize = 0;
  IndexRecord CurIndex;
  std::uint16_t IndexPos = 0;
  CurEntryRec CurRecord;
  std::uint16_t IndexCount = 0;
  std::uint16_t CurNumber = 1;
  std::string StatusText;

 private:
  std::unique_ptr<IndexedDataFile> file_;
  std::string DataName() const;
  std::string IndexName() const;
};
using ptr_managerOBJ = ManagerOBJ*;

}  // namespace tvx
