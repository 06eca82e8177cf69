// A node's address carried into the connection lists of the other data files when
// the node is deleted or its address changed: FAREAS, MGICFILE, REPORTS, GRPFILE and
// MAREAS, in that order. Each file is opened through its data-file class (held under
// the share mode a processor takes; a file another program holds is tried again for
// 30 seconds) and only the changed records are written back, in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/address_types.h"

namespace tvx {

enum class NodeWalkMode : std::uint8_t { Remove, Replace };

// What the walkers did: records changed, and the files that could not be updated.
struct NodeWalkCount {
  std::uint32_t changed = 0;
  std::vector<std::string> notUpdated;
};

// The walkers of the five files; each adds its changed records to count.
void WalkFAreas(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count);
void WalkMagicFile(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count);
void WalkReports(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count);
void WalkGroupFile(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count);
void WalkMAreas(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count);
// All five in order.
NodeWalkCount WalkNodeInSetup(NodeWalkMode mode, const netaddress& node, const netaddress& old);

// The node manager's procedure when an entry is opened: the old address, zone 0 for a
// new entry or a copy.
void RememberNodeAddress(std::uint8_t* curentry, bool addNew, bool copy);
// Delete mode: "Delete node in rest of setup?"; replace mode (the old address known
// and changed): "Replace node in rest of setup?"; on Yes the walkers run and the count
// is shown, with a box naming each file that could not be updated. Always True.
bool UpdateNodeInSetup(std::uint8_t* curentry);

}  // namespace tvx
