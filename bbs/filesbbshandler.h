// The file-database handler over the description object: one class for every BBS
// type, since FilesBBSobj itself picks FILES.BBS, the BBS's listing or a built
// database kind by the area's type and the switches. A kind's operations live in
// its BbsDatabaseOps only; the handler adds none of its own.
//
// The handler's fields and the object's are one state: each operation hands the
// handler's fields to the object and takes back what the object changed (Found,
// FindStatus, the names to remove, Current as the writer left it), so the handler
// reads as the object would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/bbsobj.h"
#include "bbs/fdbhandler.h"

namespace tvx {

// FindStatus after a find that came to the end.
inline constexpr std::uint8_t kFindStatusEnd = kFindNone;

class TFilesBBSHandler : public TFDBHandler {
 public:
  using TFDBHandler::TFDBHandler;

  // Initialises the description object with the area and the switches and opens it;
  // names to remove given before stay.
  bool Open() override;
  // Closes the object; the names to remove are emptied, as the object's are.
  void Close() override;
  bool Search(std::string_view pattern, std::string_view newName, filerecord& entry) override;
  [[nodiscard]] bool WriteEntry(bool appendAtEnd) override;
  [[nodiscard]] bool AddFile(std::string_view placePattern, bool appendAtEnd,
                             const filerecord& entry) override;
  void FindFirst(std::string_view pattern, filerecord& entry) override;
  void FindNext(filerecord& entry) override;

 private:
  // Runs `op` on the object with the handler's fields handed over, and takes back
  // what it changed (also when an error leaves it).
  template <typename Op>
  auto Through(Op op) -> decltype(op());
  // Takes back what a find changed: FindStatus, Found and the pattern.
  void TakeFind();

  FilesBBSobj obj_;
};

// Registers TFilesBBSHandler for every BBS type; called at start-up beside
// RegisterFileDatabases.
void RegisterFDBHandlers();

}  // namespace tvx
