/*
 * Keeps a data file of fixed-size records together with an index of sorted keys, and holds the
 * current entry and record for browsing and editing. Init resets the object, AddKeyField then
 * describes the key, and OpenFiles needs both, since they fix the record and entry sizes.
 * ManagerFile adapts the generic indexed file to a key described at run time. The cursor is kept
 * twice: IndexPos counts entries from 0, CurNumber from 1. A record whose key bytes are all zero
 * counts as deleted. The maintenance steps work either on the open pair or on files given by name.
 */
#include "screen/manager.h"

#include <algorithm>
#include <cstring>

#include "common/base/record_fields.h"
#include "common/base/runerror.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/indexedfile.h"
#include "screen/console.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxName = 8;

// The kind of a manager's pair: sizes and extensions at run time, the key rules in
// ManagerFile.
struct ManagerKind {
  // kind holds only views of these names, so the strings must live as long as the file object
  // does.
  std::string base, dataExt, indexExt;
  IndexedFileKind kind{};
};

// The engine with the manager's key: entries of KeyLength key bytes and the record
// number, ordered by KeyCompare from the compare part.
class ManagerFile : private ManagerKind, public IndexedDataFile {
 public:
  // ManagerKind stands first among the bases, so kind is filled before IndexedDataFile is
  // constructed from it. The views are set in the body because views made inside MakeKind could
  // point into the strings of a temporary.
  ManagerFile(std::string_view baseName, std::uint16_t recSize, const IndexArray& parts, int partCount, int comparePart)
      : ManagerKind(MakeKind(baseName, recSize, parts, partCount)),
        IndexedDataFile(ManagerKind::kind),
        parts_(parts),
        count_(partCount),
        compare_(comparePart) {
    // The kind's views point into this object's own strings.
    ManagerKind::kind.baseName = ManagerKind::base;
    ManagerKind::kind.dataExt = ManagerKind::dataExt;
    ManagerKind::kind.indexExt = ManagerKind::indexExt;
  }

 protected:
  // Gathers the key parts from their places in the record and lays them end to end in the entry.
  // The last two bytes, the record number, are left for the caller to fill.
  void MakeEntry(const std::uint8_t* record, std::uint8_t* entry) const override {
    for (int i = 0; i < count_; ++i) {
      const KeyPartRec& p = parts_[static_cast<std::size_t>(i)];
      std::memcpy(entry + p.KeyOffset, record + p.Offset, p.Length);
    }
  }
  // Only key bytes are compared, copied into zero-filled arrays; the record number has no say in
  // the order.
  int Order(const std::uint8_t* a, const std::uint8_t* b) const override {
    DataArray ka{}, kb{};
    std::memcpy(ka.data(), a, KeyBytes());
    std::memcpy(kb.data(), b, KeyBytes());
    return KeyCompare(ka, kb, parts_, count_, compare_);
  }
  // Builds the key in a scratch entry and tests its bytes for zero, which is how a deleted record
  // is recognised.
  bool KeyEmpty(const std::uint8_t* record) const override {
    std::vector<std::uint8_t> entry(ManagerKind::kind.entrySize, 0);
    MakeEntry(record, entry.data());
    return IsZero(entry.data(), KeyBytes());
  }
  // Zeroes just the key parts, which is enough for KeyEmpty to take the record as deleted; the
  // other fields keep their bytes.
  void ClearKey(std::uint8_t* record) const override {
    for (int i = 0; i < count_; ++i) {
      const KeyPartRec& p = parts_[static_cast<std::size_t>(i)];
      std::memset(record + p.Offset, 0, p.Length);
    }
  }
  bool UpdateEntry(std::uint8_t* entry, const std::uint8_t* record) const override {
    // Starts from a copy of the old entry so that bytes no key part covers stay as they were. The
    // record number is neither compared nor written back.
    std::vector<std::uint8_t> fresh(entry, entry + ManagerKind::kind.entrySize);
    MakeEntry(record, fresh.data());
    const bool changed = std::memcmp(fresh.data(), entry, KeyBytes()) != 0;
    std::memcpy(entry, fresh.data(), KeyBytes());
    return changed;
  }

 private:
  static ManagerKind MakeKind(std::string_view base, std::uint16_t recSize, const IndexArray& parts, int count) {
    ManagerKind k;
    k.base = std::string(base);
    k.dataExt = DataExt;
    k.indexExt = IndexExt;
    std::uint16_t keyLength = 0;
    // Parts of 21 and 2 bytes make a key of 23 bytes and, with the record number, entries of 25.
    for (int i = 0; i < count; ++i) keyLength = static_cast<std::uint16_t>(keyLength + parts[static_cast<std::size_t>(i)].Length);
    k.kind.recordSize = recSize;
    k.kind.entrySize = static_cast<std::uint16_t>(keyLength + 2);
    // The node pair holds the links' passwords: made owner-only, as the data-file classes make it.
    k.kind.newFilePerms = EqualNoCase(base, "NODEFILE") ? kPrivateFilePerms : kSharedFilePerms;
    return k;
  }
  std::size_t KeyBytes() const { return ManagerKind::kind.entrySize - 2u; }

  IndexArray parts_;
  int count_;
  int compare_;
};

std::unique_ptr<ManagerFile> MakeFile(const std::string& name, std::uint16_t recSize, const IndexArray& parts,
                                      int partCount, int comparePart) {
  return std::make_unique<ManagerFile>(name, recSize, parts, partCount, comparePart);
}

// The box of a maintenance step, drawn on a saved screen while it runs.
class PleaseWait {
 public:
  // Without a console nothing is drawn or saved. shown_ remembers that, so the destructor pops
  // only a screen that was pushed here.
  PleaseWait(int left, int right, std::string_view first, std::string_view second) : shown_(HaveConsole()) {
    if (!shown_) return;
    PushScreen();
    for (int row = 11; row <= 16; ++row) WriteAt(left, row, WindowAttrs.ActiveFrame, "", right - left + 1);
    DrawShadowBox(left, 11, right, 16, WindowAttrs.ActiveFrame);
    // The texts are padded to fill the box: columns 28 to 51 leave room for 20 characters from
    // column 30, and 29 to 50 for 18.
    WriteAt(left + 2, 13, WindowAttrs.Item, first, 0);
    WriteAt(left + 2, 14, WindowAttrs.Item, second, 0);
  }
  ~PleaseWait() {
    if (shown_) PopScreen();
  }
  // A copy would pop the saved screen a second time.
  PleaseWait(const PleaseWait&) = delete;
  PleaseWait& operator=(const PleaseWait&) = delete;

 private:
  bool shown_;
};

// Simply joins the parts, so directory must already end in a slash. Init sees to that for the
// object; callers of the functions that take a directory must do it themselves.
std::string PairName(const std::string& directory, const std::string& name, const std::string& ext) {
  return ResolvedFileName(directory + name + "." + ext);
}

// An empty data file goes with its index.
void EraseWhenEmpty(const std::string& directory, const std::string& name) {
  const std::string data = PairName(directory, name, DataExt);
  // Does nothing unless the data file exists and has no bytes, so an index without a data file is
  // left alone. Callers close the pair first.
  if (!IsPlainFile(data) || GetFileSize(data) != 0) return;
  IgnoreResult(EraseFile(data));
  const std::string index = PairName(directory, name, IndexExt);
  if (IsPlainFile(index)) IgnoreResult(EraseFile(index));
}

void ShowBox(std::initializer_list<std::string_view> lines, std::string_view button) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  for (std::string_view l : lines) box.AddLine(l);
  box.AddButton(button);
  box.Run();
  box.Done();
}

}  // namespace

ManagerOBJ::ManagerOBJ() = default;
ManagerOBJ::~ManagerOBJ() = default;

// Puts all state back to its defaults, so the object can be used again for another file. It
// empties the key description, drops the procedures and fields set before and lets go of an open
// pair; keys, fields and hooks must therefore be set after this call.
void ManagerOBJ::Init(std::string_view directory, std::string_view name, std::uint16_t recSize, std::uint8_t x1,
                      std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::string_view title) {
  if (recSize > kMaxRecSize) RunTimeError(kErrRangeCheck, "Record size larger than maximum!");
  StartMode = 0;
  NumberBrowse = true;
  GlobalOnce = false;
  DefaultsForNew = true;
  Redisplay = false;
  FindEnabled = true;
  CheckDuplicates = true;
  EntryLimit = 255;
  BrowseWidth = 0;
  ListHelpTopic = 255;
  ExtraKeys.clear();
  Directory = std::string(directory);
  AddSlash(Directory, '/');
  // Names are cut to eight characters, so two longer names with the same first eight mean the same
  // pair.
  FileName = std::string(name.substr(0, kMaxName));
  KeyParts = IndexArray{};
  KeyPartCount = KeyLength = 0;
  SearchPart = ComparePart = 1;
  RecSize = recSize;
  BoxOBJ::Init(x1, y1, x2, y2, title);
  WindowBox::Init(x1, y1, x2, y2, title);
  ClearKeys();
  DefaultRecord.assign(recSize, 0);
  CurRecord.assign(recSize, 0);
  CurIndex = IndexRecord{};
  IndexPos = IndexCount = 0;
  // CurNumber counts from 1, unlike IndexPos in the line above.
  CurNumber = 1;
  StatusText.clear();
  ExternalEdit = nullptr;
  DefaultEdit = nullptr;
  BrowseFilter = GlobalEdit = PreselectTest = nullptr;
  GlobalOk = PreselectOk = nullptr;
  GlobalDone = nullptr;
  CheckFields = nullptr;
  AfterSave = nullptr;
  InitRecord = nullptr;
  DeleteCheck = nullptr;
  Fields.clear();
  FieldCount = 0;
  OpenProcs.clear();
  OpenProcCount = 0;
  Columns = {};
  ColumnCount = 0;
  std::fill(Selection.begin(), Selection.end(), std::uint8_t{0});
  BrowseFile = nullptr;
  browseLines_.clear();
  browseFiltered_ = false;
  file_.reset();
}

// Appends a part to the key. Its place in the key is the sum of the lengths before it: parts of 21
// and 2 bytes get the key offsets 0 and 21 and make KeyLength 23. Parts beyond kMaxKeyParts are
// ignored without a word. The files must not be open yet, because the entry size is taken from the
// description when they are opened.
void ManagerOBJ::AddKeyField(SortType kind, std::uint16_t offset, std::uint8_t length, std::string_view name) {
  if (KeyPartCount >= kMaxKeyParts) return;
  // The sum is an int here, so it is tested before it is narrowed to the one byte of KeyLength.
  if (KeyLength + length > kMaxKeyLength) RunTimeError(kErrRangeCheck, "Key description longer than 80 bytes");
  KeyPartRec& p = KeyParts[KeyPartCount++];
  p.Name = std::string(name.substr(0, 20));
  p.Kind = kind;
  p.Offset = offset;
  p.Length = length;
  p.KeyOffset = KeyLength;
  // Parts are numbered from 1; SearchPart and ComparePart refer to these numbers.
  p.Number = KeyPartCount;
  p.First = p.Number == 1;
  KeyLength = static_cast<std::uint8_t>(KeyLength + length);
}

std::string ManagerOBJ::DataName() const { return PairName(Directory, FileName, DataExt); }
std::string ManagerOBJ::IndexName() const { return PairName(Directory, FileName, IndexExt); }

bool ManagerOBJ::FilesOpen() const { return file_ && file_->Opened(); }

std::uint32_t ManagerOBJ::RecordCount() const { return FilesOpen() ? file_->RecordCount() : 0; }

// Chooses among four ways: no data file makes a new pair, a data file of uneven size is refused, a
// missing or uneven index is built again from the data, and otherwise the pair is opened as it is.
// Each success ends in OpenIndex, which loads the first entry.
OpenOutcome ManagerOBJ::OpenFiles() {
  file_ = MakeFile(FileName, RecSize, KeyParts, KeyPartCount, ComparePart);
  const std::string data = DataName(), index = IndexName();
  auto failed = [&](const std::string& which) {
    // The result must be read before the reset, which destroys the object that holds it.
    const IoResult r = file_->LastResult();
    file_.reset();
    MessageBox("Unable to open " + which + "/Error " + IntToStr(r) + " (" + RunErrorText(r) + ")");
    return OpenOutcome::Failed;
  };
  if (!IsPlainFile(data)) {
    // No data file of the name in any case: a new, empty pair.
    if (!file_->CreateNew(Directory)) return failed(data);
  } else {
    const std::int64_t size = GetFileSize(data);
    // The test for 0 comes first, as the remainder would divide by it. With records of 300 bytes a
    // file of 1000 leaves 100 over and is corrupt.
    if (RecSize == 0 || size % RecSize != 0) {
      file_.reset();
      DataCorruptBox();
      return OpenOutcome::Corrupt;
    }
    const std::int64_t entrySize = KeyLength + 2;
    // The index can be derived from the data, so damage to its size is repaired here and not
    // reported.
    if (!IsPlainFile(index) || GetFileSize(index) % entrySize != 0) {
      PleaseWait box(28, 51, "Building index files", "    Please wait     ");
      if (!file_->OpenRebuilding(Directory)) return failed(data);
    } else {
      if (!file_->Open(Directory)) return failed(data);
      // More than ten records without an entry are worth a pack: 100 records with 89 entries are
      // packed, with 90 they are not.
      if (file_->EntryCount() + 10u < file_->RecordCount()) PackAndRebuild();
    }
  }
  OpenIndex();
  return OpenOutcome::Opened;
}

// Refreshes IndexCount and loads entry 0 after the index was opened or rebuilt. With an empty
// index CurIndex keeps what it held, and CurNumber is not touched.
void ManagerOBJ::OpenIndex() {
  IndexCount = FilesOpen() ? file_->EntryCount() : 0;
  if (IndexCount != 0) (void)ReadIndexEntry(0, CurIndex);
}

// n counts from 0. IndexPos moves to n even when the entry can't be read; rec is then left
// unchanged and the result is False.
bool ManagerOBJ::ReadIndexEntry(std::uint16_t n, IndexRecord& rec) {
  IndexPos = n;
  const std::uint8_t* e = FilesOpen() ? file_->EntryBytes(n) : nullptr;
  if (!e) return false;
  // Clears the bytes behind the key, so nothing of a longer earlier key remains.
  rec.Key.fill(0);
  std::memcpy(rec.Key.data(), e, KeyLength);
  Word16 w;
  DecodeRecord(e + KeyLength, w);
  rec.RecNo = w;
  return true;
}

namespace {

// The reverse of ReadIndexEntry: the key bytes, then the record number in the last two.
std::vector<std::uint8_t> EntryOf(const IndexRecord& rec, std::uint8_t keyLength) {
  std::vector<std::uint8_t> e(keyLength + 2u);
  std::memcpy(e.data(), rec.Key.data(), keyLength);
  EncodeRecord(Word16(rec.RecNo), e.data() + keyLength);
  return e;
}

}  // namespace

// Overwrites entry n, counted from 0. Closed files and a failed write both end in the same
// run-time error.
void ManagerOBJ::WriteIndexEntry(const IndexRecord& rec, std::uint16_t n) {
  if (!FilesOpen() || !file_->ReplaceEntry(n, EntryOf(rec, KeyLength).data()))
    RunTimeError(kErrDiskWrite, IndexName());
}

// The engine picks the place and reports it in pos; the cursor then follows the new entry.
// CurNumber stays as it was.
void ManagerOBJ::InsertIndexEntry(const IndexRecord& rec) {
  std::int32_t pos = -1;
  if (!FilesOpen() || !file_->InsertEntry(EntryOf(rec, KeyLength).data(), true, &pos))
    RunTimeError(kErrDiskWrite, IndexName());
  CurIndex = rec;
  IndexPos = static_cast<std::uint16_t>(pos);
  IndexCount = file_->EntryCount();
}

// Removes the entry at IndexPos, so the caller must have read that entry last. The next entry
// moves into its place and becomes current.
void ManagerOBJ::DeleteIndexEntry() {
  if (!FilesOpen() || !file_->RemoveEntry(IndexPos)) RunTimeError(kErrDiskWrite, IndexName());
  IndexCount = file_->EntryCount();
  // After the last of five entries is removed, IndexPos goes from 4 to 3.
  if (IndexPos >= IndexCount) IndexPos = static_cast<std::uint16_t>(IndexCount - 1);  // 65,535 when empty
  if (IndexCount != 0) (void)ReadIndexEntry(IndexPos, CurIndex);
}

void ManagerOBJ::ReadRecord(const IndexRecord& rec) {
  // Cleared first, so with closed files the caller gets a zeroed record and not the previous one.
  CurRecord.assign(RecSize, 0);
  if (FilesOpen() && !file_->ReadRecordAt(rec.RecNo, CurRecord.data())) RunTimeError(kErrDiskRead, DataName());
}

// Writes CurRecord to the place named by rec. With rewriteIndex the entry at IndexPos is
// overwritten too, so IndexPos must still stand on the entry of this record.
void ManagerOBJ::WriteRecord(const IndexRecord& rec, bool rewriteIndex) {
  if (!FilesOpen() || !file_->WriteRecordAt(rec.RecNo, CurRecord.data())) RunTimeError(kErrDiskWrite, DataName());
  if (rewriteIndex) WriteIndexEntry(rec, IndexPos);
}

// Builds the same key bytes as the index entries hold, with zeros behind them. The record must
// reach to the end of the last key part.
DataArray ManagerOBJ::AssembleKey(const std::uint8_t* record) const {
  DataArray key{};
  for (int i = 0; i < KeyPartCount; ++i) {
    const KeyPartRec& p = KeyParts[static_cast<std::size_t>(i)];
    std::memcpy(key.data() + p.KeyOffset, record + p.Offset, p.Length);
  }
  return key;
}

// Looks for another entry whose first key part equals that of the record, and tells the user when
// there is one. When an existing entry is edited, n is its number from 1, and that entry is passed
// over so that it doesn't clash with itself.
bool ManagerOBJ::IsDuplicate(bool addNew, std::uint16_t n, const std::uint8_t* record) {
  if (!CheckDuplicates || !FilesOpen() || KeyPartCount == 0) return false;
  // Only the first key part decides.
  auto firstPartOnly = [&](DataArray& key) {
    const KeyPartRec& first = KeyParts[0];
    // With the later parts zeroed on both sides they compare as equal, and the first part alone
    // decides.
    std::fill(key.begin() + first.KeyOffset + first.Length, key.end(), std::uint8_t{0});
  };
  DataArray mine = AssembleKey(record);
  firstPartOnly(mine);
  bool found = false;
  file_->Entries().ForEach([&](std::size_t pos, const std::uint8_t* e) {
    // True asks for the next entry, False ends the walk.
    if (!addNew && pos + 1 == n) return true;
    DataArray theirs{}, own = mine;
    std::memcpy(theirs.data(), e, KeyLength);
    firstPartOnly(theirs);
    if (KeyCompare(theirs, own, KeyParts, KeyPartCount, ComparePart) != 0) return true;
    found = true;
    return false;
  });
  if (found) ShowBox({"Duplicate entry"}, "Ok");
  return found;
}

// The first part at this record offset decides: if its kind differs the answer is False and
// keyOffset is left alone.
bool ManagerOBJ::KeyPartOffset(std::uint16_t offset, SortType kind, std::uint8_t& keyOffset) const {
  for (int i = 0; i < KeyPartCount; ++i) {
    const KeyPartRec& p = KeyParts[static_cast<std::size_t>(i)];
    if (p.Offset != offset) continue;
    if (p.Kind != kind) return false;
    keyOffset = p.KeyOffset;
    return true;
  }
  return false;
}

namespace {

// n bytes of a field: from the key when a key part of that offset and kind holds it.
template <typename Fill>
void FieldBytes(const ManagerOBJ& m, std::uint16_t offset, SortType kind, std::size_t n, Fill&& fill) {
  std::uint8_t keyOffset = 0;
  // The key is preferred, so a field that is part of it can be shown from the index entry without
  // the record being read. If neither the key nor the record can hold n bytes, fill isn't called
  // and the caller keeps its default.
  if (m.KeyPartOffset(offset, kind, keyOffset) && keyOffset + n <= m.CurIndex.Key.size()) {
    fill(m.CurIndex.Key.data() + keyOffset);
  } else if (offset + n <= m.CurRecord.size()) {
    fill(m.CurRecord.data() + offset);
  }
}

}  // namespace

// The Get functions all go through FieldBytes and return an empty or zero value when the field is
// out of reach.
std::string ManagerOBJ::GetStr(std::uint16_t offset, std::uint8_t size) const {
  std::string s;
  FieldBytes(*this, offset, Str, size, [&](const std::uint8_t* p) { s = FieldToText(p, size, Str, 0); });
  return s;
}

std::uint8_t ManagerOBJ::GetInt(std::uint16_t offset) const {
  std::uint8_t v = 0;
  FieldBytes(*this, offset, Int, 1, [&](const std::uint8_t* p) { v = *p; });
  return v;
}

char ManagerOBJ::GetChrs(std::uint16_t offset) const {
  char v = 0;
  FieldBytes(*this, offset, Chrs, 1, [&](const std::uint8_t* p) { v = static_cast<char>(*p); });
  return v;
}

std::uint16_t ManagerOBJ::GetWord(std::uint16_t offset) const {
  Word16 v = 0;
  FieldBytes(*this, offset, Wrd, 2, [&](const std::uint8_t* p) { DecodeRecord(p, v); });
  return v;
}

std::int32_t ManagerOBJ::GetLong(std::uint16_t offset) const {
  Int32 v = 0;
  FieldBytes(*this, offset, Long, 4, [&](const std::uint8_t* p) { DecodeRecord(p, v); });
  return v;
}

netaddress ManagerOBJ::GetAka(std::uint16_t offset) const {
  netaddress a{};
  FieldBytes(*this, offset, Aka, sizeof a, [&](const std::uint8_t* p) { DecodeRecord(p, a); });
  return a;
}

// Decides first whether anything is still alive, while the files are open, then closes them and
// only then erases the pair.
void ManagerOBJ::CloseFiles() {
  // No entries left and every record deleted: the data file is emptied, so the pair goes.
  bool allDead = FilesOpen() && file_->EntryCount() == 0;
  if (allDead) {
    std::vector<std::uint8_t> record(RecSize);
    const std::uint32_t count = file_->RecordCount();
    // Stops at the first record with a key that isn't zero. A record that can't be read also
    // counts as alive, so the files are kept in doubt.
    for (std::uint32_t n = 0; n < count && allDead; ++n) {
      if (!file_->ReadRecordAt(static_cast<std::uint16_t>(n), record.data())) allDead = false;
      else allDead = IsZero(AssembleKey(record.data()).data(), KeyLength);
    }
  }
  const std::string data = DataName(), index = IndexName();
  if (file_ && !file_->Close()) RunTimeError(kErrDiskWrite, index);
  file_.reset();
  if (allDead && IsPlainFile(data)) {
    const IoResult r = EraseFile(data);
    if (r != 0) RunTimeError(r, data);
    if (IsPlainFile(index)) IgnoreResult(EraseFile(index));
  }
  // Also clears away a pair that was created but never got a record.
  EraseWhenEmpty(Directory, FileName);
}

// Works on closed files given by name and sorts by key part 1. A missing data file leads to a new
// pair, which goes away again at the end if it has stayed empty.
void ManagerOBJ::BuildIndex(const std::string& directory, const std::string& name, std::uint16_t recSize,
                            const IndexArray& parts, int partCount) {
  PleaseWait box(28, 51, "Building index files", "    Please wait     ");
  auto f = MakeFile(name, recSize, parts, partCount, 1);
  const std::string data = PairName(directory, name, DataExt);
  const bool made = IsPlainFile(data) ? f->OpenRebuilding(directory) : f->CreateNew(directory);
  // Close is tried only after a successful build. If no result was recorded, the error is told as
  // a failed disk write.
  if (!made || !f->Close()) RunTimeError(f->LastResult() ? f->LastResult() : IoResult(kErrDiskWrite), data);
  EraseWhenEmpty(directory, name);
}

// Opens the pair with firstPart as the compare part, so sorting orders the entries by that part,
// and then saves the index.
void ManagerOBJ::SortIndexFile(const std::string& directory, const std::string& name, std::uint16_t recSize,
                               const IndexArray& parts, int firstPart, int partCount) {
  PleaseWait box(28, 51, "Sorting index files", "    Please wait    ");
  auto f = MakeFile(name, recSize, parts, partCount, firstPart);
  if (!f->Open(directory)) RunTimeError(f->LastResult(), PairName(directory, name, IndexExt));
  f->SortIndex();
  if (!f->SaveIndex() || !f->Close()) RunTimeError(kErrDiskWrite, PairName(directory, name, IndexExt));
}

void ManagerOBJ::PackDataFile(const std::string& directory, const std::string& name, std::uint16_t recSize,
                              const IndexArray& parts, int partCount, const PackProc& pack) {
  auto f = MakeFile(name, recSize, parts, partCount, 1);
  if (!f->Open(directory)) return;  // no index: nothing is packed
  // Declared outside the block so that the waiting box is gone before an error box is drawn.
  PackOutcome outcome;
  {
    PleaseWait box(29, 50, "Packing data files", "   Please wait    ");
    outcome = f->PackWith(pack, true);
  }
  const std::string data = f->DataPath();
  if (outcome == PackOutcome::RecordMissing) {
    // The run-time error that follows already tells of the failure, so the result of closing
    // doesn't matter.
    IgnoreResult(f->Close());
    DataErrorBox();
    RunTimeError(kErrDiskRead, data);
  }
  if (outcome == PackOutcome::Failed || !f->Close()) RunTimeError(kErrDiskWrite, data);
  EraseWhenEmpty(directory, name);
}

void ManagerOBJ::RebuildIndex() {
  // An open pair is indexed again in place, and OpenIndex then replaces the entry and count held
  // here. Closed files go through BuildIndex.
  if (FilesOpen()) {
    PleaseWait box(28, 51, "Building index files", "    Please wait     ");
    if (!file_->Reindex()) RunTimeError(kErrDiskWrite, IndexName());
    OpenIndex();
    return;
  }
  BuildIndex(Directory, FileName, RecSize, KeyParts, KeyPartCount);
}

void ManagerOBJ::PackAndRebuild() {
  if (!FilesOpen()) {
    PackDataFile(Directory, FileName, RecSize, KeyParts, KeyPartCount, {});
    RebuildIndex();
    return;
  }
  // The index is rebuilt before packing on the open pair. The waiting box of that step has been
  // taken down by the time the next one is drawn.
  RebuildIndex();
  PleaseWait box(29, 50, "Packing data files", "   Please wait    ");
  if (file_->PackWith({}, true) != PackOutcome::Packed) RunTimeError(kErrDiskWrite, DataName());
  // CurIndex and IndexCount date from before the pack and must be read again.
  OpenIndex();
}

void ManagerOBJ::TooManyEntries() const {
  ShowBox({"You can not enter more than " + IntToStr(EntryLimit) + " entries"}, "Ok");
}

void ManagerOBJ::DataCorruptBox() { ShowBox({"The datafile is corrupt", "", "Have you run the update utility?"}, "Continue"); }

void ManagerOBJ::DataErrorBox() { ShowBox({"Error found in data file. Rebuild index", "files to repair the problem"}, "Ok"); }

// ---- Find and letter jump ----

const KeyPartRec* ManagerOBJ::SearchKeyPart() const {
  // Finds the part by its number, not its place in the table; null when SearchPart names no part,
  // which the callers test for.
  for (int i = 0; i < KeyPartCount; ++i)
    if (KeyParts[static_cast<std::size_t>(i)].Number == SearchPart) return &KeyParts[static_cast<std::size_t>(i)];
  return nullptr;
}

namespace {

// The best run of the search text's characters in order inside the entry's text:
// each matched character at position j (1-based) adds 255 - (key offset + j).
int StrScore(const std::string& entry, const std::string& search, int keyOffset) {
  // With key offset 0, "BOB" in "BOBBY" matches at positions 1 to 3 and scores 254 + 253 + 252 =
  // 759; the lone B at position 4 gives 251, so 759 stands. Keys end within 80 bytes, so a matched
  // character adds a positive number.
  if (search.empty()) return 0;
  int best = 0;
  for (std::size_t start = 0; start < entry.size();) {
    const std::size_t at = entry.find(search[0], start);
    if (at == std::string::npos) break;
    int run = 0;
    std::size_t k = 0;
    while (at + k < entry.size() && k < search.size() && entry[at + k] == search[k]) {
      run += 255 - (keyOffset + static_cast<int>(at + k + 1));
      ++k;
    }
    best = std::max(best, run);
    start = at + std::max<std::size_t>(k, 1);
  }
  return best;
}

}  // namespace

// Scores all entries and moves the cursor to the best. Among equal scores the first one after
// CurNumber wins, or the first of all when none lies behind it, so repeated searches step through
// the hits and wrap round. With hits 2, 5, 8 and 9 and CurNumber 5 it takes 8. False means that no
// search was possible; a search without a hit still moves and returns True.
bool ManagerOBJ::FindBestMatch(const DataArray& searchKey) {
  const KeyPartRec* p = SearchKeyPart();
  if (!FilesOpen() || IndexCount == 0 || CurNumber == 0 || !p) return false;
  const std::string search =
      p->Kind == Str ? UpStr(FieldToText(searchKey.data() + p->KeyOffset, p->Length, Str, 0)) : std::string();
  std::uint32_t best = 0;
  int bestScore = 0;
  bool tookAfter = false;
  file_->Entries().ForEach([&](std::size_t pos, const std::uint8_t* e) {
    const auto i = static_cast<std::uint32_t>(pos + 1);
    int score = 0;
    if (p->Kind == Str) {
      score = StrScore(UpStr(FieldToText(e + p->KeyOffset, p->Length, Str, 0)), search, p->KeyOffset);
    } else {
      // Other kinds score one point for each byte that equals the search key at the same place.
      for (int b = 0; b < p->Length; ++b)
        if (e[p->KeyOffset + b] == searchKey[static_cast<std::size_t>(p->KeyOffset + b)]) ++score;
    }
    if (score > bestScore) {
      best = i;
      bestScore = score;
      // A better score starts afresh, so the flag must be set again for the new best and not
      // carried over.
      tookAfter = i > CurNumber;
    } else if (score == bestScore && score > 0 && i > CurNumber && !tookAfter) {
      best = i;
      tookAfter = true;
    }
    return true;
  });
  // Nothing scored: the entry after the current one (entry 1 after the last).
  if (bestScore == 0) best = CurNumber < IndexCount ? CurNumber + 1u : 1u;
  // best counts from 1, so the entry read next is best - 1.
  CurNumber = static_cast<std::uint16_t>(best);
  (void)ReadIndexEntry(static_cast<std::uint16_t>(best - 1), CurIndex);
  return true;
}

bool ManagerOBJ::FindDefaultEntry() {
  return FindBestMatch(AssembleKey(DefaultRecord.data()));
}

void ManagerOBJ::LetterJump(char c) {
  const KeyPartRec* p = SearchKeyPart();
  if (!FilesOpen() || !p || p->Kind != Str || IndexCount == 0 || KeyPartCount == 0) return;
  const std::uint8_t wanted = UpCaseByte(static_cast<std::uint8_t>(c));
  // A text in the key begins with its length byte, so its first character is one further on.
  const std::uint8_t firstChar = static_cast<std::uint8_t>(KeyParts[0].KeyOffset + 1);
  auto matches = [&](std::uint32_t n) {
    const std::uint8_t* e = file_->EntryBytes(static_cast<std::uint16_t>(n - 1));
    // An empty text has no first character, so whatever byte follows its length must not match.
    return e && e[KeyParts[0].KeyOffset] > 0 && UpCaseByte(e[firstChar]) == wanted;
  };
  std::uint32_t found = 0;
  // Looks from the entry after the current one to the end, then from entry 1. At entry 7 of 10
  // that is 8 to 10, then 1 onwards; if only entry 7 matches, the cursor stays. The counter is 32
  // bits wide, so it can pass an IndexCount of 65,535 and end the loop.
  for (std::uint32_t n = CurNumber + 1u; n <= IndexCount && !found; ++n)
    if (matches(n)) found = n;
  for (std::uint32_t n = 1; n <= IndexCount && !found; ++n)
    if (matches(n)) found = n;
  if (!found) return;
  CurNumber = static_cast<std::uint16_t>(found);
  (void)ReadIndexEntry(static_cast<std::uint16_t>(found - 1), CurIndex);
}

}  // namespace tvx
