// The file-database handler over the description object: one class for every BBS
// type, since FilesBBSobj itself picks FILES.BBS, the BBS's listing or a built
// database kind by the area's type and the switches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/bbsobj.h"
#include "bbs/fdbhandler.h"

namespace tvx {

// FindStatus after a find that came to the end.
inline constexpr std::uint8_t kFindStatusEnd = 255;

class TFilesBBSHandler : public TFDBHandler {
 public:
  using TFDBHandler::TFDBHandler;

  // Initialises the description object with the area and the switches and opens it.
  bool Open() override;
  void Close() override;
  bool Search(std::string_view pattern, std::string_view newName, filerecord& entry) override;
  // Hands Current, PlacePattern and the names to remove to the object and writes.
  [[nodiscard]] bool WriteEntry(bool appendAtEnd) override;
  void FindFirst(std::string_view pattern, filerecord& entry) override;
  void FindNext(filerecord& entry) override;

 private:
  FilesBBSobj obj_;
};

// Registers TFilesBBSHandler for every BBS type; called at start-up beside
// RegisterFileDatabases.
void RegisterFDBHandlers();

}  // namespace tvx
