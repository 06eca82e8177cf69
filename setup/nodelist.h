// The node list of the setup screens: a work file with one line per node of the node
// file (two blanks, the address padded to 25 columns, the sysop name), from which
// entry windows look sysop names up and let the operator pick a configured node. It
// is read through the node file's class and never written; addresses are compared as
// values. One list per run, discarded when the node file changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "common/workfile.h"
#include "screen/viewmgr.h"

namespace tvx {

struct NodeListState {
  WorkFile File;
  bool Built = false;
  std::uint16_t Count = 0;
  std::vector<netaddress> Addresses;  // of each line
  std::unique_ptr<ViewMgrOBJ> Pick;
  int ownerPid = 0;
  void Reset();
};
extern NodeListState NodeList;

// Builds the list; built tells whether it is there.
void BuildNodeList(bool& built);
// Discards the list (its work file erased).
void CloseNodeList();
// True when a node of that address is listed; name gets its sysop name (empty when
// the record has none, or when the address is not listed).
bool SysopForAddress(const netaddress& address, std::string& name);
// The line of the address; 1 for zone 0, an unlisted address or no list.
std::uint16_t NodeListPosition(const netaddress& address);
// The text of line n; empty when there is none.
void NodeListLine(std::uint16_t n, std::string& text);
// The line of a node.
std::string NodeListText(const netaddress& address, std::string_view sysop);
// The pick list over the node list (only when it is built and has lines).
void OpenNodePick();
void CloseNodePick();
// Runs the pick list from line `start`: the chosen line, 0 on Esc or without one.
std::uint16_t RunNodePick(std::uint16_t start);

}  // namespace tvx
