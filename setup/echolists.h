// Three pick lists of the setup program: one file echo (or all) chosen by tag, the
// 20 report exclusion masks of the configuration, and the pending uplink requests
// of TORVEX.DAT, which Del removes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/dbase.h"
#include "screen/viewmgr.h"

namespace tvx {

class SelectFileEcho : public ViewMgrOBJ {
 public:
  // Opens the work file (unloaded when that fails) and fills the list from FAREAS,
  // with the "<all fileechos>" line first when allowAll; a missing or held FAREAS
  // pair gives a list without file echoes.
  void Init(bool allowAll);
  // Runs the list starting on the line of tag; see the module's notes: Esc and the
  // all line without acceptAll leave tag unchanged, the all line with acceptAll
  // empties it, another line gives its echo's tag.
  void Select(std::string& tag, bool acceptAll);
  // The toolkit's Done, then the work file closed.
  void Done() override;

  bool Loaded = false;
  bool AllLine = false;
  std::uint8_t KeyColumn = 3;

 private:
  WorkFile work_;
};

// The line of a file echo in either layout.
std::string FileEchoLine(std::string_view tag, std::string_view description, std::uint8_t group, bool groupFirst);

class ExcludeList : public ViewMgrOBJ {
 public:
  // One placeholder entry per mask from slot 1 to the first empty one.
  void Init();
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  bool Prepare() override;
};

// Edits the masks in the configuration in memory.
void EditReportExclusions();

class UplinkRequestList : public ViewMgrOBJ {
 public:
  // Opens the work file and fills one line per __Uplink record, in file order.
  void Init();
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  bool Prepare() override;
  void Done() override;

  // The record bodies the lines were built from.
  std::vector<std::array<std::uint8_t, sizeof(UplinkDbaseRec)>> Bodies;

 private:
  void Fill();
  WorkFile work_;
};

// The list line of an uplink request.
std::string UplinkRequestLine(const UplinkDbaseRec& rec);
void ShowUplinkRequests();

}  // namespace tvx
