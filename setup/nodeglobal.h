// The global edit of the node manager (F2): one field of every marked node set to
// one value.
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Chooses the field and the value; False when left with Esc.
bool NodeGlobalEditDialog();
// Applies the chosen change to one record; True when it changed (and counted).
bool NodeGlobalApply(std::uint8_t* curentry);
// The report of the pass.
void NodeGlobalDone();
// The report text of a field code ("" outside 0..13).
std::string NodeGlobalReportText(std::uint8_t code);
// "Process changes?" (not used by the pass).
bool ConfirmNodeGlobal();
// Groups chosen into the global-edit group set; True when one was (not applied).
bool NodeGroupFilter();

}  // namespace tvx
