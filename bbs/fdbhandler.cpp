/*
 * Holds what the file-database handlers have in common: a table from type number to factory
 * function, and the add and find calls built on each handler's own WriteEntry and Search. AddFile
 * passes its input on through PlacePattern, Current and RemoveNames, and the find calls keep their
 * pattern and result in FindPattern and FindStatus. A type has to be registered before
 * CreateFDBHandler can make it.
 */
#include "bbs/fdbhandler.h"

#include <array>
#include <utility>

#include "bbs/bbsobj.h"
#include "bbs/listing.h"
#include "common/base/state.h"
#include "common/dates.h"
#include "common/strings.h"

namespace tvx {

namespace {

// One class per file-database type; empty at start.
std::array<TFDBHandlerClass, 256> g_handlers{};
// A state reset empties the table, so types must be registered again after one.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_handlers = {}; });

}  // namespace

TFDBHandler::TFDBHandler(std::string areaDir, bool useDatabase, bool useAreaListing, bool createMissing)
    : AreaDir(std::move(areaDir)),
      UseDatabase(useDatabase),
      UseAreaListing(useAreaListing),
      CreateMissing(createMissing) {}

TFDBHandler::~TFDBHandler() { ClearRemoveNames(); }

bool TFDBHandler::AddFile(std::string_view placePattern, bool appendAtEnd, const filerecord& entry) {
  PlacePattern = placePattern;
  Current = entry;
  // The entry's own name goes into the list for this write only, so that an older
  // entry of that name is replaced; a full list stays as it is.
  const bool added = RemoveNames.AddRemoveName(entry.Name.view());
  const bool written = WriteEntry(appendAtEnd);
  // Drops the name only if this call added it; otherwise the last name is one the caller put there
  // and must stay.
  if (added) RemoveNames.DropLast();
  return written;
}

void TFDBHandler::FindFirst(std::string_view pattern, filerecord& entry) {
  FindPattern = pattern;
  FindStatus = Search(pattern, "", entry) ? kFindFound : kFindNone;
}

void TFDBHandler::FindNext(filerecord& entry) {
  // Without a pattern from an earlier FindFirst the search is not run at all, and the status is
  // that of nothing found.
  FindStatus = !FindPattern.empty() && Search(FindPattern, "", entry) ? kFindFound : kFindNone;
}

void TFDBHandler::SpareHook(const std::string&, std::int32_t, std::uint8_t, std::uint16_t) {}

std::string TFDBHandler::FormatListDate(std::int32_t date, char separator) {
  return tvx::FormatListDate(date, separator);
}

std::uint16_t TFDBHandler::DaysSince1985(std::int32_t date) { return tvx::DaysSince1985(date); }

std::string TFDBHandler::UploaderName() { return tvx::UploaderName(); }

std::int32_t TFDBHandler::PackedToUnix(std::int32_t packed, std::int8_t zoneHours) {
  return tvx::PackedToUnix(packed, zoneHours);
}

std::int32_t TFDBHandler::ParseListDate(std::string_view text) {
  std::int32_t date = 0;
  // Text that is no date gives 0, whatever the parser left in the variable.
  return tvx::ParseListDate(text, date) ? date : 0;
}

bool TFDBHandler::IsEntryName(std::string_view name) { return tvx::IsEntryName(name, true); }

// The type is a byte, so it cannot index outside the 256 slots. A second registration replaces the
// first.
void RegisterFDBHandler(std::uint8_t fdbType, TFDBHandlerClass handlerClass) { g_handlers[fdbType] = handlerClass; }

std::unique_ptr<TFDBHandler> CreateFDBHandler(std::uint8_t fdbType, const std::string& areaDir, bool useDatabase,
                                              bool useAreaListing, bool createMissing) {
  const TFDBHandlerClass make = g_handlers[fdbType];
  // An unregistered type gives a null pointer, which the caller must check.
  if (make == nullptr) return nullptr;
  return make(areaDir, useDatabase, useAreaListing, createMissing);
}

std::int32_t UnixToPacked(std::int32_t seconds) { return UnixToPacked(seconds, 0); }

// Ignores case and stops at a zero byte. For "AB" it takes 0x61, then 0x61 * 16 + 0x62 = 0x672.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 0;
  for (const char c : name) {
    if (c == '\0') break;
    h = h * 16 + static_cast<unsigned char>(LowCaseChar(c));
    const std::uint32_t g = h & 0xF0000000u;
    // Folds the top 4 bits into bits 4 to 7 before the next multiplication pushes them out of the
    // 32 bits.
    if (g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace tvx
