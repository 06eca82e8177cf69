// The description object: one file area's descriptions, wherever the BBS keeps
// them (FILES.BBS in the area directory, a listing file of the BBS package, or
// its file database), looked up and changed through one set of operations.
//
// The storage is chosen by the BBS type of the compiled file-area list
// ("FILEAREA.TVX") when the area is found there by the CRC-32 of its directory;
// otherwise FILES.BBS. Names keep their case as stored and compare without regard
// to case. A listing is never rewritten in place: the new text goes to a
// temporary file beside it, which is synced and renamed over it (keeping its mode
// and owner where allowed); when that fails the listing stays as it was.
//
// A batch (BeginBatch .. EndBatch, or a FilesBBSbatch guard) keeps the listing in
// memory: additions and removals change the copy, which is written once at the
// batch's end, on Close and on destruction. A database storage keeps what its kind
// chooses (its name index, its global indexes, a file it would rewrite on every
// write). Search, FindFirst and FindNext end the batch first. A batch gives the
// bytes the same calls give without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/fileentry.h"
#include "bbs/listing.h"
#include "common/base/longtext_types.h"
#include "common/fileio.h"

namespace tvx {

class ListingText;
class FilesBBSobj;

// What keeps the descriptions of a BBS type's areas.
enum class StorageKind : std::uint8_t { FilesBbs, Listing, Database };

// The operations of a file-database storage, given by its module at start-up: the
// one place where a kind differs from another.
struct BbsDatabaseOps {
  // Opens every file of the storage into its own DbFilesState, handed to
  // obj.DbFiles; false, nothing open, when one fails.
  bool (*open)(FilesBBSobj& obj);
  // Closes the files (drops obj.DbFiles).
  void (*close)(FilesBBSobj& obj);
  // Reads on to the next entry matching the upper-cased pattern into obj.Found.
  void (*read)(FilesBBSobj& obj, std::string_view pattern);
  // Removes obj.RemoveNames and adds obj.Current; true when the storage holds the change.
  bool (*write)(FilesBBSobj& obj, bool appendAtEnd);
  bool (*readStored)(FilesBBSobj& obj, StringRecord& desc, std::int32_t position, bool append,
                     std::uint16_t count);
  // Starts a batch (may be null: the kind writes every change at once). Writes
  // inside it may keep their changes in obj.DbBatch.
  void (*beginBatch)(FilesBBSobj& obj) = nullptr;
  // Writes what the batch kept; true when nothing had to be written or it was.
  // Called before obj.DbBatch is dropped.
  bool (*endBatch)(FilesBBSobj& obj) = nullptr;
  // Puts the read position back at the first entry (for FindFirst).
  void (*rewind)(FilesBBSobj& obj) = nullptr;
};

// The files a database kind holds open for one area: each kind derives its own,
// with members named for what they hold (bbs/fdbfiles.h); dropping it closes them.
struct DbFilesState {
  virtual ~DbFilesState() = default;
};

// What a database kind keeps in memory while its storage is batched.
struct DbBatchState {
  virtual ~DbBatchState() = default;
};

struct BbsStorageEntry {
  StorageKind kind = StorageKind::FilesBbs;
  const BbsDatabaseOps* database = nullptr;  // null: the database opens as failed
};

// Makes the FILEAREA.TVX record of the area `dir` (ending in "/") current; false
// when the list has none.
bool FindAreaOfDir(const std::string& dir);

// The storage of BBS type `type`.
const BbsStorageEntry& BbsStorageOf(std::uint8_t type);
// Gives the database type `type` its operations. REQUIRES: a database type.
void SetBbsDatabase(std::uint8_t type, const BbsDatabaseOps* ops);

// What the description object's module keeps for the run: its replaceable steps.
struct BbsObjState {
  // Renames the temporary file over the listing (RenameReplacing).
  IoResult (*rename)(const std::string& from, const std::string& to) = nullptr;
  // The pause between two tries of that rename (WaitSeconds).
  void (*wait)(std::int16_t seconds) = nullptr;
  void Reset();
};
extern BbsObjState BbsObj;

// Tries of the rename of a rewritten listing, and the pause between two.
inline constexpr int kRenameTries = 9;
inline constexpr std::int16_t kRenamePause = 5;

class FilesBBSobj {
 public:
  FilesBBSobj();
  // Ends a batch and closes what is open.
  virtual ~FilesBBSobj();
  FilesBBSobj(const FilesBBSobj&) = delete;
  FilesBBSobj& operator=(const FilesBBSobj&) = delete;

  std::uint8_t FindStatus = kFindNone;  // kFindFound after a FindFirst/FindNext that found an entry
  std::uint8_t StorageType = 0;   // 0 FILES.BBS, else the BBS type whose storage is open
  TextFile ListFile;              // FILES.BBS or the BBS listing
  bool UseDatabase = false;       // use the BBS storage of a known area
  bool UseAreaListing = false;    // the same, reading the area's listing for types without one
  bool CreateMissing = false;     // Open creates the files it opens when missing
  std::string AreaDir;            // ending in "/"
  std::string PlacePattern;       // names that place a new listing entry
  bool ProIndexOpen = false;      // "FILESIDX.PB" is open beside FILES.BBS
  bool AreaKnown = false;         // the area is in FILEAREA.TVX and may use the BBS storage
  RemoveNameList RemoveNames;     // entries the next WriteEntry removes
  filerecord Found{};             // the entry found by the last Search
  filerecord Current{};           // the entry the next WriteEntry adds (empty Name: none)
  std::string FindPattern;        // pattern of the last FindFirst
  std::unique_ptr<DbFilesState> DbFiles;  // the open database kind's files (null: none open)
  std::unique_ptr<DbBatchState> DbBatch;  // the database kind's batch (null outside one)

  std::uint8_t RemoveCount() const { return static_cast<std::uint8_t>(RemoveNames.RemoveCount()); }

  // Stores the directory and switches; empties the pattern, Current, the remove
  // names and FindPattern. Opens nothing.
  void Init(const std::string& areaDir, bool useDatabase, bool useAreaListing, bool createMissing);
  // Chooses and opens the storage; true when open (StorageType, AreaKnown say what).
  virtual bool Open();
  // Ends a batch, closes every file of the storage and empties the remove names.
  void Close();
  // Adds a name whose entry the next WriteEntry removes; ignored when 100 are held.
  void AddRemoveName(std::string_view name);
  void ClearRemoveNames();
  // Adds the entry, replacing an older one of its name; true when the storage holds it.
  [[nodiscard]] bool AddFile(std::string_view placePattern, bool appendAtEnd, const filerecord& entry);
  // Removes the remove names' entries and adds Current (when named); true when the
  // storage holds the change. A name holding a blank, a control character, "/" or
  // "\" is refused (logged).
  [[nodiscard]] bool WriteEntry(bool appendAtEnd);
  // Reads on to the next entry matching the pattern; entry := Found. With a
  // non-empty newName the entries named `pattern` are then removed.
  bool Search(std::string_view pattern, std::string_view newName, filerecord& entry);
  // Rewinds and searches for the first entry matching the pattern.
  void FindFirst(std::string_view pattern, filerecord& entry);
  // The next entry matching the pattern of FindFirst (none without one).
  void FindNext(filerecord& entry);
  // Reads a long description from a database's description file; false for listings.
  bool ReadStoredDescription(StringRecord& desc, std::int32_t position, bool append, std::uint16_t count);

  // Keeps the listing in memory until EndBatch.
  void BeginBatch();
  // Writes what the batch changed; true when nothing had to be written or it was.
  [[nodiscard]] bool EndBatch();
  bool InBatch() const { return batch_ != nullptr || dbBatch_; }

  // The name of the open listing ("" when none).
  const std::string& ListingName() const { return ListFile.name; }

 private:
  // Opens a listing for reading; with CreateMissing a missing one (and, for a
  // listing type, an empty one) is made with the header lines of `headerType`.
  bool OpenListing(const std::string& reference, bool listingType, std::uint8_t headerType);
  void OpenProIndex();
  void ReadListing(const std::string& pattern);
  bool WriteListing(bool appendAtEnd);
  // Puts the text in place of the listing and opens it again.
  bool WriteOut(const ListingText& text);
  void UpdateProIndex(const std::string& newName);
  bool FlushProIndex();
  void RewindStorage();

  const BbsDatabaseOps* database_ = nullptr;  // the open database storage

  std::unique_ptr<ListingText> batch_;  // the listing in memory while batched
  bool batchDirty_ = false;
  bool dbBatch_ = false;                // the database storage is batched
  std::vector<ProIndexRec> proIndex_;   // FILESIDX.PB in memory while batched
  bool proIndexLoaded_ = false;
  bool proIndexDirty_ = false;
  std::uint16_t proArea_ = 0;           // this area's number in FILESIDX.PB
  std::string proIndexName_;
  RecordFile proIndexFile_;             // "FILESIDX.PB" while ProIndexOpen
  std::string downloadDir_;             // the area's download directory (type 17)
};

// Keeps `obj` batched while it lives: its end (also when an error unwinds) writes the batch.
class FilesBBSbatch {
 public:
  explicit FilesBBSbatch(FilesBBSobj& obj) : obj_(obj) { obj_.BeginBatch(); }
  ~FilesBBSbatch();
  FilesBBSbatch(const FilesBBSbatch&) = delete;
  FilesBBSbatch& operator=(const FilesBBSbatch&) = delete;

 private:
  FilesBBSobj& obj_;
};

// The uploader name of the databases: by the configuration, the program name, the
// operator name or the tag of the current file echo.
std::string UploaderName();

// The description of file `name` in area `areaDir` (cleaned); with remove set its
// entry is removed after reading. Tries the BBS storage first when useDatabase,
// then FILES.BBS. False, desc "Description not found", when none was found.
bool GetFileDescription(StringRecord& desc, const std::string& areaDir, const std::string& name, bool remove,
                        bool useDatabase);

}  // namespace tvx
