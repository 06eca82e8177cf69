/*
 * Reads and changes the file descriptions kept for one directory, in a text listing or in a BBS's
 * file database. Init sets the choices, then Open finds the directory in the file area list, picks
 * the storage by BBS type and falls back on FILES.BBS in the directory itself. Searches read on
 * from the current position. AddFile applies the remove names and the new entry to the listing's
 * lines in memory, and a temporary file is renamed over the listing, at once or when a batch ends.
 * For type 5 an index file may be updated along with FILES.BBS.
 */
#include "bbs/bbsobj.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "bbs/descclean.h"
#include "bbs/placement.h"
#include "common/base/state.h"
#include "common/containers.h"
#include "common/crc32.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/filearea.h"
#include "config/records/config.h"

namespace tvx {

BbsObjState BbsObj;

void BbsObjState::Reset() {
  rename = &RenameReplacing;
  wait = &WaitSeconds;
}

namespace {

// The comma expression runs Reset at start-up, so rename and wait are set before a listing is
// written, and then registers the same reset for later use.
const bool kStateRegistered = (BbsObj.Reset(), RegisterStateReset([] { BbsObj.Reset(); }));

// The directory FindAreaOfDir last looked for and its CRC: the writes of a batch
// ask for one directory again and again.
struct AreaDirMemo {
  std::string dir;
  std::uint32_t crc = 0;
  bool known = false;
};
AreaDirMemo g_areaDir;
[[maybe_unused]] const bool kAreaDirRegistered = RegisterStateReset([] { g_areaDir = AreaDirMemo{}; });

constexpr std::size_t kListBuffer = 16384;
constexpr std::uint8_t kProBoard = 5, kSpitFire = 9, kTbbs = 17;

// A type in neither list, such as 5, keeps the default kind. A Database type also needs the
// operations that SetBbsDatabase stores; Open checks for them and otherwise goes on to FILES.BBS.
std::array<BbsStorageEntry, 256> MakeStorageTable() {
  std::array<BbsStorageEntry, 256> table{};
  for (int t : {8, 9, 11, 17, 20, 28, 30}) table[static_cast<std::size_t>(t)].kind = StorageKind::Listing;
  for (int t : {4, 6, 7, 10, 12, 13, 14, 19, 21, 23, 25, 32, 33}) table[static_cast<std::size_t>(t)].kind = StorageKind::Database;
  return table;
}
std::array<BbsStorageEntry, 256> g_storage = MakeStorageTable();

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 || b == 127;
}

// A name the first word of a listing line can hold whole, and no path.
bool SafeEntryName(std::string_view name) {
  // ReadListing takes the name up to the first blank, so a name containing one would be read back
  // cut short. An empty name passes here; WriteEntry tests for that itself.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == ' ' || c == '/' || c == '\\' || IsControl(c); });
}

// Control characters other than CR become blanks: a received description never
// starts a line of its own.
void BlankControls(StringRecord& text) {
  const std::size_t n = TextLength(text);
  for (std::size_t i = 0; i < n; ++i)
    if (IsControl(text.chars[i]) && text.chars[i] != '\r') text.chars[i] = ' ';
}

std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (IsControl(c)) c = '?';
  return out;
}

// The area tag of the current file echo put into the description by the configured mode.
void InsertAreaTag(StringRecord& desc) {
  if (Cfg == nullptr || Cfg->AreaTagMode == 0) return;
  std::string tag = CurFArea.Tag.str();
  // BlankControls later leaves CR alone, so a CR inside the tag has to go here or it would split
  // the description.
  for (char& c : tag)
    if (IsControl(c)) c = ' ';
  const std::string t = "(AREA:" + tag + ")";
  // Modes 1 and 3 put the tag in front, 2 and 4 at the end; 3 and 4 separate it by a CR instead of
  // a blank. Mode 1 turns "New echo" into "(AREA:NEWECHO) New echo" for the tag NEWECHO.
  switch (Cfg->AreaTagMode) {
    case 1: (void)TextInsert(desc, t + " ", 0, desc.capacity); break;
    case 2: (void)TextAppend(desc, " " + t, desc.capacity); break;
    case 3: (void)TextInsert(desc, t + "\r", 0, desc.capacity); break;
    case 4: (void)TextAppend(desc, "\r" + t, desc.capacity); break;
    default: break;
  }
}

// A decimal number of digits only that a signed 32-bit size holds.
bool DecimalValue(std::string_view s, std::int32_t& value) {
  // Ten digits cannot overflow the 64-bit sum. 2147483648 passes this length test and is refused
  // by the limit below; on failure `value` stays as it was.
  if (s.empty() || s.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 0x7FFFFFFF) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// MM-DD-YY with "-" or "/" at both separators.
bool DateShaped(std::string_view d) {
  if (d.size() != 8) return false;
  constexpr std::size_t kDigitPlaces[] = {0, 1, 3, 4, 6, 7};
  // Only the shape is tested: "13-45-99" passes, and whether it is a real date is left to
  // ParseListDate.
  for (std::size_t i : kDigitPlaces)
    if (d[i] < '0' || d[i] > '9') return false;
  return (d[2] == '-' || d[2] == '/') && (d[5] == '-' || d[5] == '/');
}

std::string_view FirstWord(std::string_view s) { return s.substr(0, s.find(' ')); }

// What follows the first word and the blanks after it.
std::string_view AfterWord(std::string_view s) {
  const std::size_t blank = s.find(' ');
  // A single word has nothing after it. For "A.ZIP   12 x" the result is "12 x", with the blanks
  // between skipped.
  if (blank == std::string_view::npos) return {};
  const std::size_t next = s.find_first_not_of(' ', blank);
  return next == std::string_view::npos ? std::string_view{} : s.substr(next);
}

// For these types ReadListing skips a line without a usable size and date, so WriteListing passes
// the date through ListableDate first. The other types may leave both out.
bool SizeAndDateRequired(std::uint8_t type) {
  return type == 8 || type == 9 || type == 11 || type == 20 || type == 28;
}

}  // namespace

bool FindAreaOfDir(const std::string& dir) {
  // Only the CRC is remembered. The lookup itself runs on each call, because callers read
  // FileAreaList.FileAreaRec after it.
  if (!g_areaDir.known || g_areaDir.dir != dir) g_areaDir = {dir, StrCRC32(dir), true};
  return FindFileAreaByCRC(static_cast<std::int32_t>(g_areaDir.crc));
}

const BbsStorageEntry& BbsStorageOf(std::uint8_t type) { return g_storage[type]; }

void SetBbsDatabase(std::uint8_t type, const BbsDatabaseOps* ops) { g_storage[type].database = ops; }

FilesBBSobj::FilesBBSobj() = default;

FilesBBSobj::~FilesBBSobj() {
  // Close may still write a pending batch and throw, and an exception leaving a destructor would
  // end the program.
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; the listing stays as it was.
  }
}

void FilesBBSobj::Init(const std::string& areaDir, bool useDatabase, bool useAreaListing, bool createMissing) {
  AreaDir = areaDir;
  // Open joins this directly with "FILES.BBS" and looks it up by its CRC, so the trailing slash
  // has to be there.
  AddSlash(AreaDir, '/');
  UseDatabase = useDatabase;
  UseAreaListing = useAreaListing;
  CreateMissing = createMissing;
  PlacePattern.clear();
  Current = filerecord{};
  ClearRemoveNames();
  FindPattern.clear();
  ProIndexOpen = false;
}

bool FilesBBSobj::OpenListing(const std::string& reference, bool listingType, std::uint8_t headerType) {
  std::string name = reference;
  std::replace(name.begin(), name.end(), '\\', '/');
  name = ResolvedFileName(name);
  RemoveStrayListingTemps(ListingDir(name));
  AssignText(ListFile, name, kListBuffer);
  IoResult r = TextOpenRead(ListFile);
  if (r == kIoOk) {
    // An empty listing of its own type is made anew with its header, when asked to.
    if (!(listingType && CreateMissing && TextFileSize(ListFile) == 0)) return true;
    IgnoreResult(TextClose(ListFile));
    // Treated as a missing file, so that the code below writes the header lines.
    r = kIoFileNotFound;
  }
  // Only a missing file or directory is made anew. After another error, such as refused access, a
  // listing may exist and must not be overwritten.
  if (!CreateMissing || (r != kIoFileNotFound && r != kIoPathNotFound)) return false;
  const std::string dir = ListingDir(name);
  if (!dir.empty() && !DirExists(dir) && !ForceDirectoryPath(dir)) return false;
  std::string text;
  for (const std::string& line : ListingHeaderLines(headerType)) CopyLineRest(text, line);
  if (WriteIntoPlace(name, text.data(), text.size()) != kIoOk) return false;
  // The listing is opened for reading only; changes never go through ListFile but through
  // WriteOut, which replaces the whole file.
  return TextOpenRead(ListFile) == kIoOk;
}

void FilesBBSobj::OpenProIndex() {
  // Taken from the record the caller's FindAreaOfDir has just loaded; a later lookup can replace
  // that record.
  proArea_ = FileAreaList.FileAreaRec.Number;
  proIndexName_ = ResolvedFileName(FileAreaList.FileAreaHdr.CompilePath.str() + "FILESIDX.PB");
  proIndexFile_.Assign(proIndexName_);
  IoResult r = proIndexFile_.Open(1, kModeReadShared);
  if (r != kIoOk && CreateMissing && (r == kIoFileNotFound || r == kIoPathNotFound)) {
    const std::string dir = ListingDir(proIndexName_);
    const char none = 0;
    if ((dir.empty() || DirExists(dir) || ForceDirectoryPath(dir)) &&
        WriteIntoPlace(proIndexName_, &none, 0) == kIoOk)
      r = proIndexFile_.Open(1, kModeReadShared);
  }
  ProIndexOpen = r == kIoOk;
  // The records are not read here but by the first UpdateProIndex, so searches alone do not load
  // them.
  proIndexLoaded_ = proIndexDirty_ = false;
}

bool FilesBBSobj::Open() {
  // A storage still open is closed first; the remove names stay.
  if (InBatch()) (void)EndBatch();
  if (database_ != nullptr) database_->close(*this);
  DbFiles.reset();
  if (ListFile.mode != TextMode::Closed) IgnoreResult(TextClose(ListFile));
  if (ProIndexOpen) IgnoreResult(proIndexFile_.Close());
  AreaKnown = false;
  ProIndexOpen = false;
  StorageType = 0;
  database_ = nullptr;
  downloadDir_ = AreaDir;
  const std::uint8_t type = ListBbsType();
  bool open = false;
  // Besides giving the answer, FindAreaOfDir loads the FileAreaRec used below. An area flagged
  // kAreaNoBbsStorage goes straight to the FILES.BBS fallback.
  if ((UseDatabase || UseAreaListing) && FindAreaOfDir(AreaDir) &&
      (FileAreaList.FileAreaRec.Flags & kAreaNoBbsStorage) == 0) {
    AreaKnown = true;
    const FileAreaRecord& rec = FileAreaList.FileAreaRec;
    downloadDir_ = rec.Path.str();
    const std::string reference = rec.AreaRef.str();
    const BbsStorageEntry& storage = BbsStorageOf(type);
    switch (storage.kind) {
      case StorageKind::Listing:
        open = !reference.empty() && OpenListing(reference, true, type);
        break;
      case StorageKind::Database:
        if (storage.database != nullptr && storage.database->open(*this)) {
          database_ = storage.database;
          open = true;
        }
        break;
      case StorageKind::FilesBbs:
        // With listingType false, an existing empty listing is accepted as it is instead of being
        // made anew with a header.
        open = UseAreaListing && !reference.empty() && OpenListing(reference, false, 0);
        break;
    }
    if (open) StorageType = type;
  }
  // Reached with `open` false when the area is unknown or flagged, its reference is empty, or its
  // storage did not open.
  if (!open) {
    open = OpenListing(AreaDir + "FILES.BBS", false, 0);
    if (open) {
      // For these four types FILES.BBS is read and written in the type's own line format; the
      // other types, including the listing types 11, 20 and 30, use format 0 here.
      StorageType = (type == 8 || type == kSpitFire || type == kTbbs || type == 28) ? type : 0;
      // The lookup is repeated because the block above skips it when neither database nor area
      // listing was asked for, and OpenProIndex needs the record.
      if (type == kProBoard && FindAreaOfDir(AreaDir)) OpenProIndex();
    }
  }
  return open;
}

void FilesBBSobj::Close() {
  // The batch has to end first, since it is written through the listing or database closed below.
  if (InBatch()) (void)EndBatch();
  if (database_ != nullptr) database_->close(*this);
  database_ = nullptr;
  DbFiles.reset();  // whatever the kind's close left
  if (ListFile.mode != TextMode::Closed) IgnoreResult(TextClose(ListFile));
  if (ProIndexOpen) IgnoreResult(proIndexFile_.Close());
  ProIndexOpen = false;
  proIndexLoaded_ = proIndexDirty_ = false;
  proIndex_.clear();
  ClearRemoveNames();
}

void FilesBBSobj::AddRemoveName(std::string_view name) { (void)RemoveNames.AddRemoveName(name); }

void FilesBBSobj::ClearRemoveNames() { RemoveNames.ClearRemoveNames(); }

bool FilesBBSobj::AddFile(std::string_view placePattern, bool appendAtEnd, const filerecord& entry) {
  PlacePattern = placePattern;
  if (&entry != &Current) Current = entry;  // a caller may build the entry in Current itself
  // The entry's own name joins the remove names for this one write, so an older entry of the same
  // file is replaced and not doubled. `added` is false when the call did not add it; then a name
  // the caller put there stays after the write.
  const bool added = !entry.Name.empty() && RemoveNames.AddRemoveName(entry.Name.view());
  bool ok = false;
  try {
    ok = WriteEntry(appendAtEnd);
  } catch (...) {
    if (added) RemoveNames.DropLast();
    throw;
  }
  if (added) RemoveNames.DropLast();
  return ok;
}

bool FilesBBSobj::WriteEntry(bool appendAtEnd) {
  // An empty name means a removal only: there is nothing to check or clean, but the remove names
  // are still applied below.
  if (!Current.Name.empty()) {
    if (!SafeEntryName(Current.Name.view())) {
      Log(0, Main, '?', "Error: refused file name \"" + Printable(Current.Name.view()) + "\" for " + AreaDir);
      return false;
    }
    InsertAreaTag(Current.Desc);
    BlankControls(Current.Desc);
  }
  if (database_ != nullptr) return database_->write(*this, appendAtEnd);
  return WriteListing(appendAtEnd);
}

bool FilesBBSobj::WriteListing(bool appendAtEnd) {
  if (ListFile.mode != TextMode::Input) {
    Log(0, Main, '?', "Error: unable to update " + (ListFile.name.empty() ? AreaDir + "FILES.BBS" : ListFile.name) +
                          ", it is not open");
    return false;
  }
  // In a batch the change goes into the shared text. Otherwise the listing is read for this one
  // write, and `own` tells the two cases apart further down.
  std::unique_ptr<ListingText> own;
  ListingText* text = batch_.get();
  if (text == nullptr) {
    own = std::make_unique<ListingText>(StorageType);
    own->Assign(ReadListingLines(ListFile));
    text = own.get();
  }
  const std::string name = Current.Name.str();
  std::vector<std::string> newLines;
  if (!name.empty()) {
    // The date column shows only dates the reader takes back (never 01-01-70 for 0).
    filerecord shown = Current;
    if (SizeAndDateRequired(StorageType)) shown.Date = ListableDate(Current.Date, AreaDir + name);
    newLines = WriteNewEntry(shown, StorageType, downloadDir_, ConfiguredListingSettings());
  }
  text->Apply(RemoveNames.Names(), name, PlacePattern, appendAtEnd, newLines);
  UpdateProIndex(name);
  if (!own) {
    batchDirty_ = true;
    return true;
  }
  bool ok = WriteOut(*own);
  // FlushProIndex stands left of the &&, so the index is written even when the listing failed, and
  // the result is true only if both worked.
  if (proIndexDirty_) ok = FlushProIndex() && ok;
  return ok;
}

bool FilesBBSobj::WriteOut(const ListingText& text) {
  const std::string listing = ListFile.name;
  const std::string bytes = text.Bytes();
  std::string temp;
  // The temporary file goes into the listing's own directory because a rename cannot replace a
  // file on another file system. Until that rename the old listing stays untouched.
  const int fd = CreateListingTemp(ListingDir(listing), temp);
  if (fd < 0) {
    const IoResult why = IoResultFromErrno(errno, listing);
    Log(0, Main, '?', "Error: unable to create a temporary file beside " + listing + " IO=" + std::to_string(int{why}));
    TextSeek(ListFile, 0);
    return false;
  }
  RecordFile out = RecordFile::Adopt(fd, temp, 1);
  IoResult r = kIoOk;
  try {
    // Owner and mode are taken from the open handle of the old listing, so ListFile must not be
    // closed before this. If they cannot be copied, the write still goes on.
    IgnoreResult(CopyOwnerAndMode(ListFile.handle, fd));
    std::uint32_t done = 0;
    r = out.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done);
    if (r == kIoOk) r = out.Sync();
    const IoResult closed = out.Close();
    // The file is closed even after a failed write, but the first error is the one reported.
    if (r == kIoOk) r = closed;
    if (r != kIoOk) {
      IgnoreResult(EraseFile(temp));
      Log(0, Main, '?', "Error: unable to write " + temp + " IO=" + std::to_string(int{r}));
      TextSeek(ListFile, 0);
      return false;
    }
    for (int n = 0; n < kRenameTries; ++n) {
      r = BbsObj.rename(temp, listing);
      // The last try leaves without waiting, so three tries would mean two pauses. The number in
      // the warning counts from 0.
      if (r == kIoOk || n + 1 == kRenameTries) break;
      const std::string warning =
          "Warning unable to rename " + temp + ", waiting 5 seconds; try : " + std::to_string(n);
      LogConsoleWrite(warning);
      BbsObj.wait(kRenamePause);
      // Blanks of the warning's length wipe it from the console line, and the CR puts the cursor
      // back at the start.
      LogConsoleWrite("\r" + std::string(warning.size(), ' ') + "\r");
    }
  } catch (...) {
    IgnoreResult(out.Close());
    IgnoreResult(EraseFile(temp));
    throw;
  }
  if (r != kIoOk) {
    Log(0, Main, '?', "Error: unable to rename " + temp + " to " + listing + " IO=" + std::to_string(int{r}));
    IgnoreResult(EraseFile(temp));
    TextSeek(ListFile, 0);
    return false;
  }
  IgnoreResult(SyncDirectoryOf(listing));
  // ListFile still refers to the replaced file, since the rename only gave its name to the new
  // one. Reopening makes later reads see the new entries, from the first line on.
  IgnoreResult(TextClose(ListFile));
  IgnoreResult(TextOpenRead(ListFile));
  return true;
}

void FilesBBSobj::UpdateProIndex(const std::string& newName) {
  if (!ProIndexOpen) return;
  if (!proIndexLoaded_) {
    std::int64_t size = 0;
    CheckIo(proIndexFile_.Size(size), proIndexName_);
    // The division leaves out an incomplete record at the end of the file.
    const std::size_t count = static_cast<std::size_t>(size) / sizeof(ProIndexRec);
    proIndex_.assign(count, ProIndexRec{});
    std::uint32_t done = 0;
    if (count > 0) {
      CheckIo(proIndexFile_.ReadAt(0, proIndex_.data(),
                                   static_cast<std::uint32_t>(count * sizeof(ProIndexRec)), done),
              proIndexName_);
      proIndex_.resize(done / sizeof(ProIndexRec));
    }
    proIndexLoaded_ = true;
  }
  // Names are compared by their first 13 characters and without regard to case:
  // "LongFileName1.zip" is looked up as "LONGFILENAME1".
  const std::string upperNew = UpStr(std::string_view(newName).substr(0, 13));
  const auto here = [this](const ProIndexRec& rec) { return std::uint16_t{rec.Area} == proArea_; };
  const std::size_t before = proIndex_.size();
  std::erase_if(proIndex_, [&](const ProIndexRec& rec) {
    // The index holds records of several areas; those of other areas are kept even if the name
    // matches.
    if (!here(rec)) return false;
    const std::string stored = UpStr(ProIndexName(rec));
    if (!upperNew.empty() && stored == upperNew) return false;  // the entry added now keeps its record
    return std::any_of(RemoveNames.Names().begin(), RemoveNames.Names().end(), [&](const std::string& n) {
      return UpStr(std::string_view(n).substr(0, 13)) == stored;
    });
  });
  bool changed = proIndex_.size() != before;
  // A name already indexed for this area gets no second record, so adding the same file again
  // leaves the index unchanged.
  if (!upperNew.empty() && std::none_of(proIndex_.begin(), proIndex_.end(), [&](const ProIndexRec& rec) {
        return here(rec) && UpStr(ProIndexName(rec)) == upperNew;
      })) {
    proIndex_.push_back(MakeProIndexRec(newName, proArea_));
    changed = true;
  }
  // Combined with the old value, so that a later write of a batch that changes nothing does not
  // lose an earlier change.
  proIndexDirty_ = proIndexDirty_ || changed;
}

bool FilesBBSobj::FlushProIndex() {
  if (!ProIndexOpen || !proIndexDirty_) return true;
  std::vector<std::uint8_t> bytes(proIndex_.size() * sizeof(ProIndexRec));
  for (std::size_t i = 0; i < proIndex_.size(); ++i) EncodeRecord(proIndex_[i], bytes.data() + i * sizeof(ProIndexRec));
  const std::uint8_t none = 0;
  const IoResult r = WriteIntoPlace(proIndexName_, bytes.empty() ? &none : bytes.data(), bytes.size());
  // Both flags are cleared after a failed write too: the changes in memory are given up, and the
  // next update starts from the file on disk.
  proIndexDirty_ = false;
  proIndexLoaded_ = false;
  // The handle was opened before the write, so it is opened again on the file that now has the
  // name.
  IgnoreResult(proIndexFile_.Close());
  ProIndexOpen = proIndexFile_.Open(1, kModeReadShared) == kIoOk;
  if (r != kIoOk) {
    Log(0, Main, '?', "Error: unable to write " + proIndexName_ + " IO=" + std::to_string(int{r}));
    return false;
  }
  return true;
}

void FilesBBSobj::ReadListing(const std::string& pattern) {
  const std::uint8_t type = StorageType;
  const ListingSettings settings = ConfiguredListingSettings();
  // Where the text of a continuation line begins: with an indent of 31 at position 32, and at 33
  // for types 8 and 17.
  const std::size_t cut = std::size_t{settings.indent} + 1 + (type == 8 || type == kTbbs ? 1 : 0);
  bool found = false;
  for (;;) {
    // Remembered before reading, so that a line belonging to the next entry can be given back.
    const std::int32_t start = TextFilePos(ListFile);
    std::string line;
    if (!ReadLineRest(ListFile, line)) break;
    const std::string_view whole = line;
    const std::string_view piece = whole.substr(0, kListingPiece);
    const std::string_view rest = whole.size() > kListingPiece ? whole.substr(kListingPiece) : std::string_view{};
    // Continuation lines met before a match belong to an entry that was passed over, so they are
    // dropped.
    if (IsContinuationLine(piece)) {
      if (found) {
        (void)TextAppend(Found.Desc, "\r" + std::string(piece.substr(std::min(cut, piece.size()))), Found.Desc.capacity);
        (void)TextAppend(Found.Desc, rest, Found.Desc.capacity);
      }
      continue;
    }
    if (found) {
      // This line starts the next entry. Going back to it ends the description here and lets the
      // next search begin with it.
      TextSeek(ListFile, start);
      break;
    }
    if (piece.empty() || piece.front() == ' ') continue;
    // Type 17 lines carry one word before the file name, which is skipped.
    std::string_view l = type == kTbbs ? AfterWord(piece) : piece;
    const std::string_view word = FirstWord(l);
    if (word.empty() || !MatchWildcard(pattern, UpStr(word))) continue;
    std::string_view desc = AfterWord(l);
    std::int32_t size = 0, date = 0;
    if (SizeAndDateRequired(type)) {
      std::string sizeWord(FirstWord(desc));
      // Sizes may be written with separators: "1,234,567" becomes 1234567.
      std::erase(sizeWord, ',');
      if (!DecimalValue(sizeWord, size)) continue;
      desc = AfterWord(desc);
      const std::string_view dateWord = FirstWord(desc);
      // A date-shaped word whose date no packed time holds (a year 70-79 read as
      // 2070-2079) still makes an entry: kept with date 0, never dropped.
      if (!ParseListDate(dateWord, date)) {
        if (!DateShaped(dateWord)) continue;
        date = 0;
      }
      // Just one character after the date is dropped; further blanks stay in front of the text.
      // The limit covers a line that ends with the date.
      desc = desc.substr(std::min(desc.size(), dateWord.size() + 1));
    } else {
      std::string sizeWord(FirstWord(desc));
      std::erase(sizeWord, ',');
      const std::string_view dateWord = FirstWord(AfterWord(desc));
      // Size and date are optional here and count only as a pair, so a description such as "3 nice
      // pictures" stays whole.
      if (DecimalValue(sizeWord, size) && DateShaped(dateWord)) {
        if (!ParseListDate(dateWord, date)) date = 0;
        desc = AfterWord(AfterWord(desc));
      } else {
        // DecimalValue may already have stored a number that turned out to be part of the
        // description.
        size = 0;
      }
    }
    Found.Name = word;
    Found.Size = size;
    Found.Date = date;
    TextSet(Found.Desc, desc);
    (void)TextAppend(Found.Desc, rest, Found.Desc.capacity);
    found = true;
  }
  if (found) CleanDescription(Found.Desc);
}

bool FilesBBSobj::Search(std::string_view pattern, std::string_view newName, filerecord& entry) {
  // Entries still held in a batch would not be found, so they are written out before reading.
  if (InBatch()) (void)EndBatch();
  Found = filerecord{};
  const std::string upper = UpStr(pattern);
  if (database_ != nullptr)
    database_->read(*this, upper);
  else if (ListFile.mode == TextMode::Input)
    ReadListing(upper);
  const bool found = !Found.Name.empty();
  if (found && ListBbsType() == kProBoard) {
    std::string_view d = TextView(Found.Desc);
    std::string kept;
    // Drops the bytes 1 to 9. Bytes from 128 up are kept whether char is signed (below 1) or
    // unsigned (above 9).
    for (char c : d)
      if (c < 1 || c > 9) kept += c;
    TextSet(Found.Desc, kept);
  }
  // In type 9 descriptions byte 2 stands where the rest of the code expects CR as the line break.
  if (found && StorageType == kSpitFire) TextReplaceChar(Found.Desc, '\2', '\r');
  entry = Found;
  if (!newName.empty()) {
    // Only the removal: an entry added earlier through this object is not added again.
    PlacePattern = newName;
    // The name stays among the remove names after this call, so later writes apply it too until
    // they are cleared, as Init and Close do.
    AddRemoveName(pattern);
    const filerecord saved = Current;
    Current = filerecord{};
    try {
      (void)WriteEntry(false);
    } catch (...) {
      Current = saved;
      throw;
    }
    Current = saved;
  }
  return found;
}

void FilesBBSobj::RewindStorage() {
  if (database_ != nullptr) {
    // A database kind without a rewind operation stays at its present position.
    if (database_->rewind != nullptr) database_->rewind(*this);
    return;
  }
  if (ListFile.mode == TextMode::Input) TextSeek(ListFile, 0);
}

void FilesBBSobj::FindFirst(std::string_view pattern, filerecord& entry) {
  if (InBatch()) (void)EndBatch();
  // Kept because FindNext takes no pattern and goes on with this one from where the last search
  // stopped.
  FindPattern = pattern;
  RewindStorage();
  FindStatus = Search(pattern, "", entry) ? kFindFound : kFindNone;
}

void FilesBBSobj::FindNext(filerecord& entry) {
  // Set first, so that an empty pattern, a failed search or an exception leaves the status at
  // "none".
  FindStatus = kFindNone;
  if (FindPattern.empty()) return;
  if (Search(FindPattern, "", entry)) FindStatus = kFindFound;
}

bool FilesBBSobj::ReadStoredDescription(StringRecord& desc, std::int32_t position, bool append, std::uint16_t count) {
  if (database_ == nullptr || database_->readStored == nullptr) return false;
  return database_->readStored(*this, desc, position, append, count);
}

void FilesBBSobj::BeginBatch() {
  // A second call joins the running batch, and the first EndBatch then ends it for both.
  if (InBatch()) return;
  if (database_ != nullptr) {
    if (database_->beginBatch == nullptr) return;
    // Unbatched, every write still goes to the database at once.
    AnswerAtEdge(
        '?', "Error: unable to batch the file database of " + AreaDir,
        [&] {
          database_->beginBatch(*this);
          // Set only after beginBatch has returned, because EndBatch would otherwise finish a
          // batch that never started.
          dbBatch_ = true;
          return true;
        },
        [&] { DbBatch.reset(); });
    return;
  }
  if (ListFile.mode != TextMode::Input) return;
  batch_ = std::make_unique<ListingText>(StorageType);
  batch_->Assign(ReadListingLines(ListFile));
  batchDirty_ = false;
}

bool FilesBBSobj::EndBatch() {
  if (dbBatch_) {
    // Cleared before the work, so that a later Close does not run endBatch a second time if it
    // throws.
    dbBatch_ = false;
    bool ok = true;
    try {
      ok = database_->endBatch == nullptr || database_->endBatch(*this);
    } catch (...) {
      DbBatch.reset();
      throw;
    }
    DbBatch.reset();
    return ok;
  }
  if (!batch_) return true;
  // Moved out before writing: if WriteOut throws, batch_ is already empty and Close does not try
  // the same text again.
  const std::unique_ptr<ListingText> text = std::move(batch_);
  bool ok = true;
  // A batch in which nothing was written leaves the listing file alone.
  if (batchDirty_) ok = WriteOut(*text);
  batchDirty_ = false;
  if (proIndexDirty_) ok = FlushProIndex() && ok;
  return ok;
}

FilesBBSbatch::~FilesBBSbatch() {
  try {
    (void)obj_.EndBatch();
  } catch (...) {
    // Unwinding already: the listing stays as it was.
  }
}

std::string UploaderName() {
  if (Cfg == nullptr) return ProgName;
  // Style 1 gives the sysop's name; values above 1 give the tag of the current file echo, so the
  // result then depends on CurFArea.
  switch (Cfg->FromNameStyle) {
    case 0: return ProgName;
    case 1: return Cfg->SysopName.str();
    default: return CurFArea.Tag.str();
  }
}

// Tries the area's own storage first and, if the database was asked for and nothing was found,
// FILES.BBS in the directory. When both fail, `desc` holds a placeholder text, so only the return
// value tells whether a description exists.
bool GetFileDescription(StringRecord& desc, const std::string& areaDir, const std::string& name, bool remove,
                        bool useDatabase) {
  auto obj = std::make_unique<FilesBBSobj>();
  auto entry = std::make_unique<filerecord>();
  bool found = false;
  const auto attempt = [&](bool database, bool areaListing) {
    // Init runs for each attempt because Open goes by these flags: with both false it skips the
    // area's storage and opens FILES.BBS.
    obj->Init(areaDir, database, areaListing, false);
    if (!obj->Open()) return;
    if (obj->Search(name, remove ? std::string_view(name) : std::string_view{}, *entry)) {
      desc = entry->Desc;
      CleanDescription(desc);
      found = true;
    }
    obj->Close();
  };
  attempt(useDatabase, true);
  if (!found && useDatabase) attempt(false, false);
  if (!found) TextSet(desc, "Description not found");
  return found;
}

}  // namespace tvx
