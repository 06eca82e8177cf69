#include "bbs/filesbbshandler.h"

#include <memory>

namespace tvx {

bool TFilesBBSHandler::Open() {
  obj_.Init(AreaDir, UseDatabase, UseAreaListing, CreateMissing);
  return obj_.Open();
}

void TFilesBBSHandler::Close() { obj_.Close(); }

bool TFilesBBSHandler::Search(std::string_view pattern, std::string_view newName, filerecord& entry) {
  const bool found = obj_.Search(pattern, newName, entry);
  Found = obj_.Found;
  return found;
}

bool TFilesBBSHandler::WriteEntry(bool appendAtEnd) {
  obj_.PlacePattern = PlacePattern;
  obj_.Current = Current;
  obj_.ClearRemoveNames();
  for (const std::string& name : RemoveNames.Names()) obj_.AddRemoveName(name);
  return obj_.WriteEntry(appendAtEnd);
}

void TFilesBBSHandler::FindFirst(std::string_view pattern, filerecord& entry) {
  FindPattern = pattern;
  obj_.FindFirst(pattern, entry);
  FindStatus = obj_.FindStatus == 0 ? 0 : kFindStatusEnd;
}

void TFilesBBSHandler::FindNext(filerecord& entry) {
  obj_.FindNext(entry);
  FindStatus = obj_.FindStatus == 0 ? 0 : kFindStatusEnd;
}

void RegisterFDBHandlers() {
  auto make = [](const std::string& areaDir, bool useDatabase, bool useAreaListing,
                 bool createMissing) -> std::unique_ptr<TFDBHandler> {
    return std::make_unique<TFilesBBSHandler>(areaDir, useDatabase, useAreaListing, createMissing);
  };
  for (int type = 0; type <= 255; ++type) RegisterFDBHandler(static_cast<std::uint8_t>(type), make);
}

}  // namespace tvx
