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

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/workfile.h"
#include "screen/ooptils.h"
#include "screen/viewmgr.h"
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

// The procedures a caller supplies; each gets the record's bytes (RecSize of them).
// x and y are screen positions, a the window's field attribute.
using InitProc = std::function<void(std::uint8_t* curentry, bool addNew, bool copy)>;
using DispType = std::function<void(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a)>;
using EditType = std::function<void(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a)>;
// Hot-key procedures are the window's (the record is the user reference).
using ProcType = HotKeyProc;
// Sets cur to the field to go back to, 0 when the record is accepted.
using CheckFieldsType = std::function<void(std::uint8_t* entry, std::uint8_t& cur)>;
using DefaultEditType = std::function<void(std::uint8_t* entry)>;
// False keeps the entry.
using DelProc = std::function<bool(std::uint8_t* curentry)>;
// Edits instead of the form; True stores.
using ExternalEditType =
    std::function<bool(std::uint8_t* entry, std::uint16_t num, std::uint16_t count, bool addNew)>;
using GlobalEditType = std::function<bool(std::uint8_t* curentry)>;
using GlobalOkType = std::function<bool()>;
using GlobalDoneType = std::function<void()>;
using ViewPicFuncType = std::function<std::string(std::uint8_t* entry)>;

// One field of the entry form.
struct EditBOXtype {
  bool Disabled = false;
  std::uint8_t Width = 0;  // shown width of Str and Path fields
  std::uint8_t X = 0, Y = 0;  // screen column and row (window origin added)
  std::uint16_t Offset = 0;   // position in the record
  std::int32_t Max = 0;       // Str, Path: longest text; numbers: largest value
  std::int32_t Min = 0;       // numbers: smallest value
  std::string Picture;        // of Str and Chrs (at most 128)
  SortType Kind = Str;
  EditType Edit;
  DispType Display;
  bool Custom = false;
  bool Redraw = false;  // the window is drawn inactive while the custom editor runs
};
using ptr2EditBoxType = EditBOXtype*;

// An extra display procedure of the form, at x, y (window origin added).
struct OpenProcRec {
  std::uint8_t X = 0, Y = 0;
  DispType Proc;
};

// One column of the browse list.
struct ColumnRec {
  SortType Kind = Str;
  std::uint16_t Offset = 0;
  std::uint8_t Length = 0;  // bytes of a Str value, length byte included
  // > 0: cut or padded on the right to this width; < 0: right-aligned in -Width
  // columns; 0: as it is.
  std::int8_t Width = 0;
  std::string Header;  // at most 20
  ViewPicFuncType PicFunc;
};

// The answer of the save question.
enum class SaveAnswer : std::uint8_t { Store, Cancel, GoOn };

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

  // ---- Entry screen ----

  static constexpr int kMaxFields = 100;
  static constexpr int kMaxOpenProcs = 20;
  static constexpr int kMaxColumns = 5;

  // A field of the form at x, y relative to the window: Max := size, Width := its low
  // byte, Min 0.
  void AddField(SortType kind, std::uint8_t x, std::uint8_t y, std::uint16_t offset, std::int32_t size,
                std::string_view picture);
  void AddCustomField(std::uint8_t x, std::uint8_t y, EditType edit, DispType display, bool redraw);
  void AddOpenProc(std::uint8_t x, std::uint8_t y, DispType proc);
  // A hot key at x, y relative to the window; handler 1 keys run from the entry screen
  // with the shown record, handler 0 keys from the form with the record being edited.
  void AddKey(std::uint8_t kind, std::uint8_t keyCode, std::uint8_t x, std::uint8_t y, std::uint8_t b,
              HotKeyProc proc, std::uint8_t handler) override;
  // Copies RecSize bytes of record into DefaultRecord.
  void SetDefaultRecord(const std::uint8_t* record);
  void SetDefaultEditProc(DefaultEditType proc) { DefaultEdit = std::move(proc); }
  void SetCheckFieldsProc(CheckFieldsType proc) { CheckFields = std::move(proc); }
  void SetGlobalProcs(GlobalEditType edit, GlobalOkType ok, GlobalDoneType done);
  void SetExtraKeys(std::string_view text) { ExtraKeys = std::string(text.substr(0, 80)); }
  void SetListHelpTopic(std::uint8_t topic) { ListHelpTopic = topic; }
  // Runs the editor by StartMode and ends with the files closed and the fields, items
  // and record buffers freed. browse is the caller's work file for the browse list
  // (closed: no browse list, no global edit).
  void Run(WorkFile& browse);

  // Shows entry n (1-based) of the index: caption, record, form, status line.
  void ShowEntry(IndexRecord& rec, std::uint16_t n);
  // Draws the open procedures and every field from record.
  void ShowForm(std::uint8_t* record);
  // Edits the shown entry, a new one (from DefaultRecord) or a copy of the shown one,
  // and stores it in key order.
  void EditEntry(bool addNew, bool copy);
  // Asks, then removes the shown entry.
  void DeleteEntry();
  // The save question for a changed working record.
  SaveAnswer AskSave(bool addNew, const CurEntryRec& work);
  // "There are currently no entries": true when a first entry is to be added (and
  // was edited).
  bool AskAddFirst();
  // True when work differs from CurRecord.
  bool RecordChanged(const CurEntryRec& work) const;

  // The field editors on the working record.
  void EditStr(EditBOXtype& f, CurEntryRec& work);
  void EditPath(EditBOXtype& f, CurEntryRec& work);
  void EditAka(EditBOXtype& f, CurEntryRec& work);
  void EditChrs(EditBOXtype& f, CurEntryRec& work);
  void EditNumber(EditBOXtype& f, CurEntryRec& work);
  void EditRel(EditBOXtype& f, CurEntryRec& work);
  void EditBol(EditBOXtype& f, CurEntryRec& work);
  // The field displays.
  void ShowStr(const EditBOXtype& f, const std::uint8_t* record);
  void ShowInt(const EditBOXtype& f, const std::uint8_t* record);
  void ShowChrs(const EditBOXtype& f, const std::uint8_t* record);
  void ShowAka(const EditBOXtype& f, const std::uint8_t* record);
  void ShowBol(const EditBOXtype& f, const std::uint8_t* record);
  void ShowWrd(const EditBOXtype& f, const std::uint8_t* record);
  void ShowRel(const EditBOXtype& f, const std::uint8_t* record);
  void ShowLong(const EditBOXtype& f, const std::uint8_t* record);

  // ---- Find, browse and global edit ----

  // A browse column while fewer than 5 exist.
  void AddColumn(SortType kind, std::uint16_t offset, std::uint8_t length, std::int8_t width,
                 std::string_view header);
  // The find prompt on the status line, started with first (0: none).
  void Find(char first);
  // The browse list of BrowseFile; with multiSelect the operator marks entries into
  // Selection, else the chosen entry becomes current.
  void Browse(bool multiSelect);
  // Writes the browse list anew; without all every entry starts marked in list.
  void BuildBrowseList(ManagerViewMgrObj& list, bool all);
  // Appends the line of rec (entry n) at the work file's current position.
  void WriteBrowseLine(IndexRecord& rec, std::uint16_t n);
  // Moves and rewrites lines after a stored entry: new number m, old number o.
  void UpdateBrowseLine(std::uint16_t m, std::uint16_t o, bool inserted, IndexRecord& rec);
  // Global edit: passes of choose, mark, process while GlobalOk says so.
  void GlobalEditRun();
  // Marks entries for a pass; true when the marked ones are to be processed.
  bool SelectForGlobal();
  // "Process changes ?": true on Y.
  bool ProcessChangesBox();
  // The browse line of the current entry (CurIndex, CurRecord).
  std::string BrowseLineText();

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

  ExternalEditType ExternalEdit;
  DefaultEditType DefaultEdit;
  GlobalEditType BrowseFilter;
  GlobalEditType GlobalEdit;
  GlobalOkType GlobalOk;
  GlobalDoneType GlobalDone;
  GlobalOkType PreselectOk;
  GlobalEditType PreselectTest;
  CheckFieldsType CheckFields;
  DefaultEditType AfterSave;
  InitProc InitRecord;
  DelProc DeleteCheck;
  std::vector<std::unique_ptr<EditBOXtype>> Fields;
  std::uint8_t FieldCount = 0;
  std::vector<OpenProcRec> OpenProcs;
  std::uint8_t OpenProcCount = 0;
  std::array<ColumnRec, kMaxColumns> Columns{};
  std::uint8_t ColumnCount = 0;
  EntriesArrayType Selection = EntriesArrayType(kSelectionBytes, 0);
  WorkFile* BrowseFile = nullptr;

 private:
  std::unique_ptr<IndexedDataFile> file_;
  std::string DataName() const;
  std::string IndexName() const;
  bool BrowseOpen() const;
  bool HasForm() const { return FieldCount > 0 || static_cast<bool>(ExternalEdit); }
  void BuildStatusText();
  void KeyLoop();
  void AddOrCopy(bool copy);
  void RunHotKey(std::uint8_t code);
  // Moves the current entry to the sorted place of CurRecord's key (index and browse
  // line) and writes the record.
  void StoreCurrent(bool addNew, std::uint16_t oldNumber);
  void DrawNumberCaption();
  // Removes line n of the browse list (the lines after it move one place back).
  void RemoveBrowseLine(std::uint16_t n);
  // Entries of the browse list when BrowseFilter chooses them: entry number per line.
  std::vector<std::uint16_t> browseLines_;
  bool browseFiltered_ = false;
};
using ptr_managerOBJ = ManagerOBJ*;

}  // namespace tvx
