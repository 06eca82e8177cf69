// The export-system list: the systems an area is connected to (its ExportArray),
// edited one entry at a time in a window, written back sorted by address. Sysop names
// come from the node list; a system not in the node file may be added through the
// node manager. Without link flags only the message status of an entry is edited and
// every other bit of its status stays as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/records/exportarray.h"
#include "screen/viewmgr.h"

namespace tvx {

class ExportSystemList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  bool Prepare() override;

  ExportArray Work{};
  std::vector<std::string> Names;  // one per used entry
  std::uint8_t EntryHelpTopic = 0;
  bool LinkFlags = false;
  bool MailEcho = false;
  bool NodeListBuilt = false;
  std::uint8_t MostSystems = 0;
};

// Edits the array; most systems is capped at the record's capacity.
void ExportSystemsEdit(ExportArray& exports, const std::string& title, std::uint8_t most, bool linkFlags,
                       std::uint8_t helpTopic, bool mailEcho);
// The six-character status column.
std::string ExportStatusText(std::uint8_t status, bool linkFlags);
// The list line of entry n (empty for zone 0).
std::string ExportSystemLine(std::uint32_t n, const ExportEntry& e, bool linkFlags, std::string_view name);
// The status byte the window's values give: with link flags its switches (pre-release
// only for file echoes) and the message status; without, the message status alone.
// The bits the window does not show keep their stored values.
std::uint8_t RebuildExportStatus(std::uint8_t stored, bool linkFlags, bool mailEcho, std::uint8_t messageChoice,
                                 bool send, bool pause, bool receive, bool preRelease, bool mandatory);
void DeleteExportEntry(ExportSystemList& list, std::uint16_t& line, std::uint16_t& top);
void EditExportEntry(ExportSystemList& list, std::uint16_t& line, std::uint16_t& top, bool isNew);
void EditExportWindow(ExportSystemList& list, std::uint16_t& line, std::uint16_t& top, bool isNew);
// True when an entry other than n has the address.
bool ExportAddressTaken(const ExportArray& exports, std::size_t n, const netaddress& address);
// The systems of an area in a block of 4 rows by 61 columns at x, y.
void ShowExportSummary(const ExportArray& exports, int x, int y, std::uint16_t count, bool colour);

}  // namespace tvx
