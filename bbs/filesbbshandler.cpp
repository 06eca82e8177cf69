/*
 * Carries out the file-database operations by forwarding them to a FilesBBSobj and keeping the
 * handler's fields in step with it. Opening, closing, searching and writing copy the shared fields
 * in both directions, while the finds copy only what they need. The registration at the end makes
 * this handler the one created for every type number.
 */
#include "bbs/filesbbshandler.h"

#include <memory>

namespace tvx {

// `op` must return a value, because the result is held while the fields are taken back. FindStatus
// and Found travel only from the object to the handler.
template <typename Op>
auto TFilesBBSHandler::Through(Op op) -> decltype(op()) {
  obj_.PlacePattern = PlacePattern;
  obj_.RemoveNames = RemoveNames;
  obj_.Current = Current;
  obj_.FindPattern = FindPattern;
  const auto takeBack = [this] {
    FindStatus = obj_.FindStatus;
    PlacePattern = obj_.PlacePattern;
    RemoveNames = obj_.RemoveNames;
    Found = obj_.Found;
    Current = obj_.Current;
    FindPattern = obj_.FindPattern;
  };
  try {
    auto result = op();
    takeBack();
    return result;
  } catch (...) {
    // The fields are taken back before the error goes on, so the caller sees the state the object
    // stopped in.
    takeBack();
    throw;
  }
}

void TFilesBBSHandler::TakeFind() {
  FindStatus = obj_.FindStatus;
  Found = obj_.Found;
  FindPattern = obj_.FindPattern;
}

bool TFilesBBSHandler::Open() {
  // Init comes before the hand-over, so the handler's names to remove are set on the object after
  // it.
  obj_.Init(AreaDir, UseDatabase, UseAreaListing, CreateMissing);
  return Through([this] { return obj_.Open(); });
}

void TFilesBBSHandler::Close() {
  (void)Through([this] {
    obj_.Close();
    // The value only gives Through a result to hold.
    return true;
  });
}

bool TFilesBBSHandler::Search(std::string_view pattern, std::string_view newName, filerecord& entry) {
  return Through([&] { return obj_.Search(pattern, newName, entry); });
}

bool TFilesBBSHandler::WriteEntry(bool appendAtEnd) {
  return Through([&] { return obj_.WriteEntry(appendAtEnd); });
}

bool TFilesBBSHandler::AddFile(std::string_view placePattern, bool appendAtEnd, const filerecord& entry) {
  return Through([&] { return obj_.AddFile(placePattern, appendAtEnd, entry); });
}

// A find changes nothing but what TakeFind takes back; the walk over an area does
// not copy the rest for every entry.
void TFilesBBSHandler::FindFirst(std::string_view pattern, filerecord& entry) {
  obj_.FindFirst(pattern, entry);
  TakeFind();
}

void TFilesBBSHandler::FindNext(filerecord& entry) {
  // Handed over again so that a pattern changed in the handler since the last find takes effect.
  obj_.FindPattern = FindPattern;
  obj_.FindNext(entry);
  TakeFind();
}

void RegisterFDBHandlers() {
  auto make = [](const std::string& areaDir, bool useDatabase, bool useAreaListing,
                 bool createMissing) -> std::unique_ptr<TFDBHandler> {
    return std::make_unique<TFilesBBSHandler>(areaDir, useDatabase, useAreaListing, createMissing);
  };
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int type = 0; type <= 255; ++type) RegisterFDBHandler(static_cast<std::uint8_t>(type), make);
}

}  // namespace tvx
