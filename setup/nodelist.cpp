/*
 * Keeps one text line per readable node record in a work file and the same nodes' addresses in a
 * vector, so that a lookup walks memory and reads back at most one line. Building starts by
 * discarding the earlier list, and the lookups and the pick list depend on its result. Record i of
 * the work file, Addresses[i] and line i + 1 stand for the same node, so the three must grow
 * together. The pick list runs on the same work file and is therefore closed before it.
 */
#include "setup/nodelist.h"

#include <unistd.h>

#include "common/address.h"
#include "common/base/state.h"
#include "common/filehelpers.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "screen/workfiles.h"

namespace tvx {

NodeListState NodeList;

namespace {
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { NodeList.Reset(); });
}  // namespace

void NodeListState::Reset() {
  Pick.reset();
  // A forked child lets go of its parent's work file without erasing it.
  if (ownerPid == ::getpid()) CloseWorkFile(File);
  File = WorkFile{};
  Built = false;
  Count = 0;
  Addresses.clear();
  ownerPid = 0;
}

std::string NodeListText(const netaddress& address, std::string_view sysop) {
  return PadRight("  " + AddrToStr(address), 25, ' ') + std::string(sysop);
}

void BuildNodeList(bool& built) {
  CloseNodeList();
  built = false;
  if (!OpenWorkFile(NodeList.File)) return;
  NodeList.ownerPid = ::getpid();
  TNodeFile nodes;
  if (nodes.Open(SetupDir)) {
    // Large node files are refused rather than loaded: 100 nodes ask for 100 * 512 + 25600 = 76800
    // bytes, and the list stays unbuilt unless more than that is available.
    if (static_cast<std::int64_t>(nodes.EntryCount()) * 512 + 25600 < MemAvail()) {
      NodeMGRrec rec{};
      for (std::uint16_t pos = 0; pos < nodes.EntryCount(); ++pos) {
        if (!nodes.Read(pos, rec)) continue;
        // The record number is Count, not pos, so a node record that cannot be read leaves no gap
        // in the lines.
        if (!WriteWorkRecord(NodeList.File, NodeList.Count, NodeListText(rec.Address, rec.Sysop.view()))) break;
        NodeList.Addresses.push_back(rec.Address);
        ++NodeList.Count;
      }
      built = true;
    }
    (void)nodes.Close();
  }
  NodeList.Built = built;
  if (!built) {
    CloseWorkFile(NodeList.File);
    NodeList.Count = 0;
    NodeList.Addresses.clear();
  }
}

void CloseNodeList() {
  CloseNodePick();
  if (NodeList.File.IsOpen()) CloseWorkFile(NodeList.File);
  NodeList.File = WorkFile{};
  NodeList.Built = false;
  NodeList.Count = 0;
  NodeList.Addresses.clear();
}

namespace {

// The 1-based line of the address; 0 when none.
std::uint16_t LineOf(const netaddress& address) {
  if (!NodeList.Built) return 0;
  for (std::size_t i = 0; i < NodeList.Addresses.size(); ++i)
    if (SameAddress(NodeList.Addresses[i], address)) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

}  // namespace

bool SysopForAddress(const netaddress& address, std::string& name) {
  name.clear();
  const std::uint16_t n = LineOf(address);
  if (n == 0) return false;
  // Once the leading blanks are gone, the first blank ends the address: "2:280/1    SysOp" splits
  // at index 7 and gives "SysOp".
  std::string line = TrimBlanksStr(ReadWorkRecord(NodeList.File, n - 1u));
  const std::size_t blank = line.find(' ');
  name = blank == std::string::npos ? std::string() : TrimBlanksStr(line.substr(blank));
  return true;
}

std::uint16_t NodeListPosition(const netaddress& address) {
  if (address.zone == 0) return 1;
  const std::uint16_t n = LineOf(address);
  return n == 0 ? 1 : n;
}

void NodeListLine(std::uint16_t n, std::string& text) {
  text.clear();
  if (NodeList.Built && n >= 1 && n <= NodeList.Count) text = ReadWorkRecord(NodeList.File, n - 1u);
}

void OpenNodePick() {
  CloseNodePick();
  if (!NodeList.Built || NodeList.Count == 0) return;
  NodeList.Pick = std::make_unique<ViewMgrOBJ>();
  ViewMgrOBJ& p = *NodeList.Pick;
  p.Init(NodeList.File, "Select", 60);
  p.EscZero = true;
  p.NoNumbers = false;
  p.Header = "     #  System                 SysOp";
}

void CloseNodePick() {
  if (!NodeList.Pick) return;
  NodeList.Pick->Done();
  NodeList.Pick.reset();
}

std::uint16_t RunNodePick(std::uint16_t start) {
  if (!NodeList.Pick) return 0;
  std::uint16_t choice = start;
  NodeList.Pick->Run(choice);
  return choice;
}

}  // namespace tvx
