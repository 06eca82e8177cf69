// The node part of the data-file cache: NODEFILE.TVX in SetupDir through TNodeFile,
// one current node record (CurNode) and a table of the nodes by address.
//
// NodeTable holds one item per index entry, sorted by address (zone, net, node,
// point, unsigned), no two with the same address (a duplicate in the index keeps
// its first entry); each item names its node's index position. Nodes are brought
// to the current record level as they are read.
//
// SaveNode writes CurNode back only while it holds the node that CurNodePos names
// (set by ReadNode, a FindNode hit and a successful AddNode; cleared by a FindNode
// miss and a failed AddNode), and never onto the address of another node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "config/datafiles.h"
#include "config/entrylist.h"

namespace tvx {

struct TNodeItem {
  netaddress Address;
  std::uint16_t Position;  // the node's entry in NODEFILE.IDX
};

// The node table: items in address order, each reached by its 0-based place, found
// by address and inserted in O(log n). An item keeps the distance from its place to
// its index position, so an insert, which moves every later index entry and every
// later item on by one, leaves the other items as they are.
class TNodeCollection {
 public:
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.size() == 0; }
  void clear() { items_.clear(); }
  // The item at place i. REQUIRES: i < size().
  TNodeItem at(std::size_t i) const;
  // The first place whose address is not below `address` (size() when none).
  std::size_t LowerBound(const netaddress& address) const;
  // Inserts the item at place i; its index entry was just inserted at item.Position,
  // before the entries of every later item. REQUIRES: i <= size().
  void Insert(std::size_t i, const TNodeItem& item);
  // Replaces the table by `items`, in address order.
  void Assign(const std::vector<TNodeItem>& items);

 private:
  EntryList items_{kItemSize};
  static constexpr std::size_t kItemSize = sizeof(netaddress) + sizeof(std::int32_t);
};

struct NodeCacheState {
  NodeMGRrec CurNode{};
  TNodeCollection NodeTable;
  std::uint16_t NodeCount = 0;
  std::uint16_t CurNodePos = 0;  // 0-based position in NodeTable
  bool NodesOpen = false;
  bool NodeFound = false;
  bool Held = false;  // CurNode holds the node CurNodePos names
  std::unique_ptr<TNodeFile> File;
  // The wait between tries on a pair that another program holds (one second).
  void (*Wait)() = nullptr;
  void Reset();
};
extern NodeCacheState NodeCache;

// Opens NODEFILE.TVX and builds NodeTable. A pair another program holds is tried
// again once a second for 30 seconds, then the run ends with a "!" line naming the
// file, exit code 254; a missing pair ends it with "No nodes defined" on standard
// output, exit code 254.
void OpenNodeFile();
void CloseNodeFile();
// Makes node i (1-based, in address order) current; fatal outside 1..NodeCount.
void ReadNode(std::uint16_t i);
// Makes the node of address current (NodeFound) or a default record for it.
void FindNode(const netaddress& address);
// Reads the nodes in order until one has that e-mail address, compared case-blind (NodeFound).
void FindNodeByEmail(const std::string& email);
// A record for a system not in the node file, from the configuration's NodeDefaults.
void DefaultNode(NodeMGRrec& record, const netaddress& address);
// Adds a node that FindNode did not find; CurNode becomes the record in every case.
void AddNode(const NodeMGRrec& record);
// Writes CurNode back (see above); false when nothing was written.
bool SaveNode();

// The credit command: the pattern (-1 any part) and the amount added.
extern netaddressspec CreditNodePattern;
extern double CreditAmount;
// -1 no match, 0 a match with some part -1, 1 all four parts matched exactly.
std::int8_t CreditMatchingNode(const netaddress& address);
// Adds CreditAmount to the credit of every matching node, logging each change to the
// AreaMgr log and counting it in RunAreaMgrWork; the nodes are written in one batch.
void UpdateCredit();
// The rows of the terminal on standard output; 25 when there is none.
std::uint16_t ScreenRows();

}  // namespace tvx
