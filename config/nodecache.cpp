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
#include "config/datacache.h"
#include "config/recordrules.h"
#include "config/records/config.h"

namespace tvx {

NodeCacheState NodeCache;
netaddressspec CreditNodePattern{};
double CreditAmount = 0;

namespace {

bool LowerAddress(const netaddress& a, const netaddress& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  if (a.node != b.node) return a.node < b.node;
  return a.point < b.point;
}

TNodeCollection::iterator Lookup(const netaddress& address) {
  auto& t = NodeCache.NodeTable;
  auto it = std::lower_bound(t.begin(), t.end(), address,
                             [](const TNodeItem& item, const netaddress& a) { return LowerAddress(item.Address, a); });
  return it != t.end() && SameAddress(it->Address, address) ? it : t.end();
}

// The table from the index: the first entry of an address wins.
void BuildTable() {
  auto& c = NodeCache;
  c.NodeTable.clear();
  for (std::uint16_t i = 0; i < c.File->Count(); ++i) c.NodeTable.push_back({c.File->GetKey(i), i});
  std::stable_sort(c.NodeTable.begin(), c.NodeTable.end(),
                   [](const TNodeItem& a, const TNodeItem& b) { return LowerAddress(a.Address, b.Address); });
  c.NodeTable.erase(std::unique(c.NodeTable.begin(), c.NodeTable.end(),
                                [](const TNodeItem& a, const TNodeItem& b) { return SameAddress(a.Address, b.Address); }),
                    c.NodeTable.end());
  c.NodeCount = static_cast<std::uint16_t>(c.NodeTable.size());
}

}  // namespace

void NodeCacheState::Reset() {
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
  if (!c.NodesOpen) return;
  c.File->Close();
  c.File.reset();
  c.NodeTable.clear();
  c.NodesOpen = false;
  c.NodeCount = 0;
  c.Held = false;
}

void ReadNode(std::uint16_t i) {
  auto& c = NodeCache;
  if (!c.NodesOpen || i < 1 || i > c.NodeCount) FatalIndexError(kNodeFile);
  if (!c.File->Read(c.NodeTable[i - 1u].Position, c.CurNode)) FatalIndexError(kNodeFile);
  (void)UpgradeNodeRec(c.CurNode);
  c.CurNodePos = static_cast<std::uint16_t>(i - 1);
  c.Held = true;
}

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
    auto it = Lookup(address);
    if (it != c.NodeTable.end()) {
      ReadNode(static_cast<std::uint16_t>(it - c.NodeTable.begin() + 1));
      c.NodeFound = true;
      return;
    }
  }
  DefaultNode(c.CurNode, address);
  c.Held = false;
}

void FindNodeByEmail(const std::string& email) {
  auto& c = NodeCache;
  c.NodeFound = false;
  for (std::uint16_t i = 1; i <= c.NodeCount; ++i) {
    ReadNode(i);
    if (c.CurNode.EmailAddress.view() == email) {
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
  if (!c.NodesOpen || !c.File->Add(record, &pos) || pos < 0) return;
  // The index has the new entry at pos: every later entry moved one place on.
  for (auto& item : c.NodeTable)
    if (item.Position >= pos) ++item.Position;
  auto& t = c.NodeTable;
  auto at = std::lower_bound(t.begin(), t.end(), record.Address,
                             [](const TNodeItem& item, const netaddress& a) { return LowerAddress(item.Address, a); });
  at = t.insert(at, TNodeItem{record.Address, static_cast<std::uint16_t>(pos)});
  c.NodeCount = static_cast<std::uint16_t>(t.size());
  c.CurNodePos = static_cast<std::uint16_t>(at - t.begin());
  c.Held = true;
}

bool SaveNode() {
  auto& c = NodeCache;
  if (!c.NodesOpen || !c.Held || c.CurNodePos >= c.NodeTable.size()) return false;
  const TNodeItem& item = c.NodeTable[c.CurNodePos];
  bool moved = !SameAddress(item.Address, c.CurNode.Address);
  // A node given the address of another node would stand over it: refused.
  if (moved && Lookup(c.CurNode.Address) != c.NodeTable.end()) return false;
  bool ok = c.File->Update(item.Position, c.CurNode);
  if (moved) {
    BuildTable();
    auto it = Lookup(c.CurNode.Address);
    c.Held = it != c.NodeTable.end();
    if (c.Held) c.CurNodePos = static_cast<std::uint16_t>(it - c.NodeTable.begin());
  }
  return ok;
}

std::int8_t CreditMatchingNode(const netaddress& address) {
  const netaddressspec& p = CreditNodePattern;
  bool wild = false;
  for (auto [part, value] : {std::pair{p.zone.get(), address.zone.get()}, {p.net.get(), address.net.get()},
                             {p.node.get(), address.node.get()}, {p.point.get(), address.point.get()}}) {
    if (part == -1) {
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
    if (CreditMatchingNode(c.CurNode.Address) < 0) continue;
    ++RunCounters.RunAreaMgrWork;
    double before = c.CurNode.Credit, after = before + CreditAmount;
    char text[64];
    std::snprintf(text, sizeof text, " from %.2f to %.2f", before, after);
    Log(16, AreaMgr, '#', "Updating credit for " + AddrToStr(c.CurNode.Address) + text);
    c.CurNode.Credit = after;
    (void)SaveNode();
  }
  IgnoreResult(batch.End());
}

std::uint16_t ScreenRows() {
  int cols = 80, rows = 25;
  if (!TerminalSizeOf(1, cols, rows)) return 25;
  return static_cast<std::uint16_t>(rows);
}

}  // namespace tvx
