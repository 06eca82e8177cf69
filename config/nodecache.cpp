/*
 * Keeps one node record current in NodeCache.CurNode, together with a sorted address table that
 * leads from an address to that node's entry in the open file. OpenNodeFile builds the table from
 * the index. FindNode searches it and hands the place to ReadNode, which loads the record through
 * the index position kept in the table. AddNode and SaveNode write to the file first and then
 * patch or rebuild the table, so that both stay in step. The Held flag ties CurNode to CurNodePos,
 * and SaveNode refuses to write without it. UpdateCredit runs the same read and save steps over
 * the whole table.
 */
#include "config/nodecache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/address.h"
#include "common/containers.h"
#include "common/exitproc.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/datacache.h"
#include "config/recordrules.h"
#include "config/records/config.h"

namespace tvx {

NodeCacheState NodeCache;
netaddressspec CreditNodePattern{};
double CreditAmount = 0;

namespace {

// Zone decides first, then net, node and point: 2:99/7 comes before 2:280/5, which comes before
// 2:280/5.1.
bool LowerAddress(const netaddress& a, const netaddress& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  if (a.node != b.node) return a.node < b.node;
  return a.point < b.point;
}

// The place of the node of that address in NodeTable, or -1.
std::int32_t Lookup(const netaddress& address) {
  const auto& t = NodeCache.NodeTable;
  const std::size_t at = t.LowerBound(address);
  // LowerBound may give size() or the next higher address, so both the range and the address are
  // checked before the place counts as a hit.
  return at < t.size() && SameAddress(t.at(at).Address, address) ? static_cast<std::int32_t>(at) : -1;
}

// The table from the index: the first entry of an address wins.
void BuildTable() {
  auto& c = NodeCache;
  std::vector<TNodeItem> items;
  items.reserve(c.File->Count());
  // The index position is noted before sorting, so an item still names its own entry wherever the
  // sort puts it.
  for (std::uint16_t i = 0; i < c.File->Count(); ++i) items.push_back({c.File->GetKey(i), i});
  // The sort must be stable: entries with equal addresses stay in index order, and unique then
  // keeps the first of them.
  std::stable_sort(items.begin(), items.end(),
                   [](const TNodeItem& a, const TNodeItem& b) { return LowerAddress(a.Address, b.Address); });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const TNodeItem& a, const TNodeItem& b) { return SameAddress(a.Address, b.Address); }),
              items.end());
  c.NodeTable.Assign(items);
  c.NodeCount = static_cast<std::uint16_t>(c.NodeTable.size());
}

// Stores the address and then the signed distance from place to index position. Position 7 at
// place 5 is stored as 2, and at(5) gives 5 + 2 = 7 back.
void StoreItem(std::uint8_t* bytes, const TNodeItem& item, std::size_t place) {
  std::memcpy(bytes, &item.Address, sizeof(netaddress));
  // Both sides are widened to signed first, because the distance is negative when an entry's index
  // position is lower than its place.
  const std::int32_t shift = static_cast<std::int32_t>(item.Position) - static_cast<std::int32_t>(place);
  std::memcpy(bytes + sizeof(netaddress), &shift, sizeof shift);
}

netaddress AddressOf(const std::uint8_t* bytes) {
  netaddress a{};
  std::memcpy(&a, bytes, sizeof a);
  return a;
}

}  // namespace

TNodeItem TNodeCollection::at(std::size_t i) const {
  const std::uint8_t* bytes = items_.at(i);
  std::int32_t shift = 0;
  std::memcpy(&shift, bytes + sizeof(netaddress), sizeof shift);
  return {AddressOf(bytes), static_cast<std::uint16_t>(static_cast<std::int32_t>(i) + shift)};
}

std::size_t TNodeCollection::LowerBound(const netaddress& address) const {
  return items_.Bound(
      [&address](const std::uint8_t* bytes) {
        const netaddress a = AddressOf(bytes);
        return LowerAddress(a, address) ? -1 : SameAddress(a, address) ? 0 : 1;
      },
      -1);
}

void TNodeCollection::Insert(std::size_t i, const TNodeItem& item) {
  std::uint8_t bytes[kItemSize];
  StoreItem(bytes, item, i);
  items_.insert(i, bytes);
}

void TNodeCollection::Assign(const std::vector<TNodeItem>& items) {
  std::vector<std::uint8_t> all(items.size() * kItemSize);
  for (std::size_t i = 0; i < items.size(); ++i) StoreItem(all.data() + i * kItemSize, items[i], i);
  items_.assign(all.data(), items.size());
}

void NodeCacheState::Reset() {
  // The file is closed before its owner is overwritten. The fresh state also clears Wait, so a
  // caller's own wait has to be set after Reset.
  if (File) File->Close();
  *this = NodeCacheState{};
}

void OpenNodeFile() {
  auto& c = NodeCache;
  c.File = std::make_unique<TNodeFile>();
  std::string missing;
  if (OpenDataPair(*c.File, c.Wait, missing) != PairOpen::Opened) {
    std::fputs("No nodes defined\n", stdout);
    std::fflush(stdout);
    Halt(254);
  }
  BuildTable();
  c.NodesOpen = true;
}

void CloseNodeFile() {
  auto& c = NodeCache;
  // Makes a second close, or one without an open, do nothing.
  if (!c.NodesOpen) return;
  c.File->Close();
  c.File.reset();
  c.NodeTable.clear();
  c.NodesOpen = false;
  c.NodeCount = 0;
  // CurNode keeps its contents after the close, but with Held cleared SaveNode will not write it.
  c.Held = false;
}

void ReadNode(std::uint16_t i) {
  auto& c = NodeCache;
  // Testing i < 1 here keeps the i - 1 below from wrapping round for 0.
  if (!c.NodesOpen || i < 1 || i > c.NodeCount) FatalIndexError(kNodeFile);
  if (!c.File->Read(c.NodeTable.at(i - 1u).Position, c.CurNode)) FatalIndexError(kNodeFile);
  (void)UpgradeNodeRec(c.CurNode);
  c.CurNodePos = static_cast<std::uint16_t>(i - 1);
  c.Held = true;
}

// Clears the record, sets the fixed values and then copies the configured defaults over it. With
// no configuration loaded only the address and the fixed values are set.
void DefaultNode(NodeMGRrec& record, const netaddress& address) {
  record = NodeMGRrec{};
  record.Address = address;
  record.Sysop = "SysOp";
  record.UseAka = -1;
  record.NodeLevel = 2;
  if (!Cfg) return;
  const NodeDefaultsRec& d = Cfg->NodeDefaults;
  record.FileStatus = d.AttachFlavour;
  record.MailStatus = d.MailFlavour;
  record.TicMode = d.TicMode;
  record.IncludeTemplate = d.IncludeTemplate;
  record.InNotifyList = d.InNotifyList;
  record.Archiver = d.Archiver;
  record.PackMode = d.PackMode;
  record.RemoteMaint = d.RemoteMaintenance;
  record.Groups = d.Groups;
}

void FindNode(const netaddress& address) {
  auto& c = NodeCache;
  c.NodeFound = false;
  if (c.NodesOpen) {
    const std::int32_t at = Lookup(address);
    if (at >= 0) {
      // Lookup counts places from 0 and ReadNode counts nodes from 1.
      ReadNode(static_cast<std::uint16_t>(at + 1));
      c.NodeFound = true;
      return;
    }
  }
  DefaultNode(c.CurNode, address);
  // CurNodePos still names the node read before the miss, so without this a save would put the
  // default record over that node.
  c.Held = false;
}

// Reads record by record, because the table holds only addresses. Each step replaces CurNode, so
// after a miss the last node read is current and still held.
void FindNodeByEmail(const std::string& email) {
  auto& c = NodeCache;
  c.NodeFound = false;
  for (std::uint16_t i = 1; i <= c.NodeCount; ++i) {
    ReadNode(i);
    if (EqualNoCase(c.CurNode.EmailAddress.view(), email)) {  // addresses are compared case-blind
      c.NodeFound = true;
      return;
    }
  }
}

void AddNode(const NodeMGRrec& record) {
  auto& c = NodeCache;
  std::int32_t pos = -1;
  c.CurNode = record;
  c.Held = false;
  // CurNode is already the new record at this point; a failed add leaves it there with Held false.
  if (!c.NodesOpen || !c.File->Add(record, &pos) || pos < 0) return;
  auto& t = c.NodeTable;
  if (c.File->Ordered() && Lookup(record.Address) < 0) {
    // The index has the new entry at pos, in address order: the items after it
    // move on with it.
    const std::size_t at = t.LowerBound(record.Address);
    // Later items need no change. With index entries 100, 100, 300, node 300 has place 1 and
    // distance 1; adding 200 at position 2 moves it to place 2, and 2 + 1 = 3 is its new position.
    t.Insert(at, TNodeItem{record.Address, static_cast<std::uint16_t>(pos)});
    c.NodeCount = static_cast<std::uint16_t>(t.size());
    c.CurNodePos = static_cast<std::uint16_t>(at);
    c.Held = true;
    return;
  }
  // An index out of order, or an address the table has: the table is made anew,
  // and the new node is current only when it is the one its address finds.
  BuildTable();
  const std::int32_t at = Lookup(record.Address);
  c.Held = at >= 0 && t.at(static_cast<std::size_t>(at)).Position == pos;
  if (c.Held) c.CurNodePos = static_cast<std::uint16_t>(at);
}

bool SaveNode() {
  auto& c = NodeCache;
  if (!c.NodesOpen || !c.Held || c.CurNodePos >= c.NodeTable.size()) return false;
  // Copied out because CurNodePos has to be resolved to an index position before a rebuild can
  // rearrange the table.
  const TNodeItem item = c.NodeTable.at(c.CurNodePos);
  bool moved = !SameAddress(item.Address, c.CurNode.Address);
  // A node given the address of another node would stand over it: refused.
  if (moved && Lookup(c.CurNode.Address) >= 0) return false;
  bool ok = c.File->Update(item.Position, c.CurNode);
  if (moved) {
    // A changed address changes the node's place in the order, so the old places no longer hold;
    // the node is then looked up again by its new address.
    BuildTable();
    const std::int32_t at = Lookup(c.CurNode.Address);
    c.Held = at >= 0;
    if (c.Held) c.CurNodePos = static_cast<std::uint16_t>(at);
  }
  return ok;
}

std::int8_t CreditMatchingNode(const netaddress& address) {
  const netaddressspec& p = CreditNodePattern;
  bool wild = false;
  for (auto [part, value] : {std::pair{p.zone.get(), address.zone.get()}, {p.net.get(), address.net.get()},
                             {p.node.get(), address.node.get()}, {p.point.get(), address.point.get()}}) {
    // The wildcard is tested before negative parts are refused. The loop goes on after it, since a
    // later part can still differ: 2, -1, 1, -1 matches 2:99/1.3 but not 2:99/4.3.
    if (part == -1) {
      // The sign test comes before the cast; otherwise -32768 would turn into 32768 and match a
      // zone of that number.
      wild = true;
    } else if (part < 0 || static_cast<std::uint16_t>(part) != value) {
      return -1;
    }
  }
  return wild ? 0 : 1;
}

void UpdateCredit() {
  auto& c = NodeCache;
  if (c.NodeCount == 0 || !c.File) return;
  IndexBatch batch(*c.File);
  for (std::uint16_t i = 1; i <= c.NodeCount; ++i) {
    ReadNode(i);
    // Only -1 is skipped: 0, a match through a wildcard, is credited just like an exact match.
    if (CreditMatchingNode(c.CurNode.Address) < 0) continue;
    ++RunCounters.RunAreaMgrWork;
    double before = c.CurNode.Credit, after = before + CreditAmount;
    char text[64];
    // The length limit cuts a very large amount short instead of writing past the buffer.
    std::snprintf(text, sizeof text, " from %.2f to %.2f", before, after);
    Log(16, AreaMgr, '#', "Updating credit for " + AddrToStr(c.CurNode.Address) + text);
    c.CurNode.Credit = after;
    (void)SaveNode();
  }
  IgnoreResult(batch.End());
}

std::uint16_t ScreenRows() {
  int cols = 80, rows = 25;
  // On failure the fixed 25 is returned, whatever the call may have left in rows.
  if (!TerminalSizeOf(1, cols, rows)) return 25;
  return static_cast<std::uint16_t>(rows);
}

}  // namespace tvx
