// File-database handlers: the class form of the description object's operations.
//
// A handler serves the BBS file database of one area, with the contracts of
// FilesBBSobj's Open, Close, Search and WriteEntry. Handler classes register under a
// file-database type (0..255, the BBS type numbers); CreateFDBHandler makes one of the
// class registered for a type, or nothing. RegisterFDBHandlers (bbs/filesbbshandler.h)
// registers the handler over the description object for every type at start-up: the
// object picks the storage of the area's type, so the kinds of database have one set
// of operations, their BbsDatabaseOps (bbs/bbsobj.h), and no handler class of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bbs/fileentry.h"

namespace tvx {

class TFDBHandler {
 public:
  // The handler's create step: the area and its switches, FindStatus 0, no
  // place pattern, no names to remove, Found and Current all zero bytes.
  TFDBHandler(std::string areaDir, bool useDatabase, bool useAreaListing, bool createMissing);
  // Forgets the names to remove.
  virtual ~TFDBHandler();
  TFDBHandler(const TFDBHandler&) = delete;
  TFDBHandler& operator=(const TFDBHandler&) = delete;

  std::uint8_t FindStatus = kFindFound;  // kFindFound after a find that found an entry, else kFindNone
  std::string AreaDir;
  bool UseDatabase = false;
  bool UseAreaListing = false;
  bool CreateMissing = false;
  std::string PlacePattern;
  bool SpareFlag = false;  // kept beside the fields of the description object; unused here
  RemoveNameList RemoveNames;
  filerecord Found{};
  filerecord Current{};
  std::string FindPattern;

  std::uint8_t RemoveCount() const { return static_cast<std::uint8_t>(RemoveNames.RemoveCount()); }

  // Opens the area's database; False when it cannot be used.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // The next entry matching `pattern` (or the entry to rename to newName); False at the end.
  virtual bool Search(std::string_view pattern, std::string_view newName, filerecord& entry) = 0;
  // Writes Current (and drops the entries of RemoveNames); True when the database holds it.
  [[nodiscard]] virtual bool WriteEntry(bool appendAtEnd) = 0;

  // Writes `entry` in place of an older entry of its name (the name is removed
  // only for this call; names listed before stay). True when the database holds it.
  [[nodiscard]] virtual bool AddFile(std::string_view placePattern, bool appendAtEnd, const filerecord& entry);
  // The first entry matching `pattern`: FindStatus kFindFound when found, else kFindNone.
  virtual void FindFirst(std::string_view pattern, filerecord& entry);
  // The next entry of the last FindFirst's pattern; 255 without one.
  virtual void FindNext(filerecord& entry);
  // A hook for handlers; does nothing here.
  virtual void SpareHook(const std::string& text, std::int32_t value, std::uint8_t kind, std::uint16_t number);

  // The description object's name list, date and name helpers, as methods.
  void AddRemoveName(std::string_view name) { RemoveNames.AddRemoveName(name); }
  void ClearRemoveNames() { RemoveNames.ClearRemoveNames(); }
  bool KeepName(std::string_view name) const { return RemoveNames.KeepName(name); }
  static std::string FormatListDate(std::int32_t date, char separator);
  static std::uint16_t DaysSince1985(std::int32_t date);
  static std::string UploaderName();
  static std::int32_t PackedToUnix(std::int32_t packed, std::int8_t zoneHours);
  // The packed file time at 00:00:00 of a listing date (MM-DD-YY or MM-DD-YYYY);
  // 0 when the text holds no calendar date.
  static std::int32_t ParseListDate(std::string_view text);
  // The listing's entry-name test with the lower-case letters among the marks.
  static bool IsEntryName(std::string_view name);
};

// Makes a handler of a registered class for the area and switches.
using TFDBHandlerClass = std::unique_ptr<TFDBHandler> (*)(const std::string& areaDir, bool useDatabase,
                                                         bool useAreaListing, bool createMissing);

// Registers `handlerClass` (nullptr clears) for file-database type fdbType.
void RegisterFDBHandler(std::uint8_t fdbType, TFDBHandlerClass handlerClass);
// A handler of the class registered for fdbType, or nullptr when none is.
std::unique_ptr<TFDBHandler> CreateFDBHandler(std::uint8_t fdbType, const std::string& areaDir, bool useDatabase,
                                              bool useAreaListing, bool createMissing);

// The packed file time of seconds since 1970, at time-zone offset 0.
std::int32_t UnixToPacked(std::int32_t seconds);
// A 31-bit hash of a file name, letters folded to lower case: "ab" and "AB" give 1650.
std::uint32_t NameHash(std::string_view name);

}  // namespace tvx
