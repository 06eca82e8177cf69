// The state of the node manager and its pages for the run of NodeManager: the field
// procedures reach it without arguments. One state with a reset.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "config/records/datarecords.h"

namespace tvx {

class ManagerOBJ;

inline constexpr std::uint8_t kNodeHelpTopic = 19;

struct NodeManagerState {
  ManagerOBJ* Manager = nullptr;
  std::uint8_t HelpTopic = kNodeHelpTopic;
  NodeMGRrec BlankNode{};
  std::string DefaultsText;
  // The address of the entry opened for editing; zone 0 for a new entry or a copy.
  netaddress OldAddress{};
  // UpdateNodeInSetup removes (True) or replaces (False) the node.
  bool DeleteMode = true;

  // Global edit: cleared together before each run of the dialog's selection.
  std::uint16_t GlobalCount = 0;
  std::uint8_t GlobalCode = 0;
  std::uint8_t GlobalValue = 0;
  GroupArray GlobalGroups{};
  void ClearGlobal() {
    GlobalCount = 0;
    GlobalCode = GlobalValue = 0;
    GlobalGroups = GroupArray{};
  }

  void Reset() { *this = NodeManagerState{}; }
};
extern NodeManagerState NodeMgr;

}  // namespace tvx
