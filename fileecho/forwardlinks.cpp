/*
 * Goes through the current area's export list once, choosing links and counting paying systems in
 * the same pass, then turns that count into the share that replaces the TIC's cost. FindNode has
 * to come first for each entry, because activity and credit are read from the shared NodeCache. As
 * the incoming cost is overwritten, a second call on the same TIC starts from the share.
 */
#include "fileecho/forwardlinks.h"

#include <cmath>

#include "common/exitproc.h"
#include "common/logger.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/records/datarecords.h"
#include "config/records/ticrec.h"
#include "fileecho/ticfile.h"

namespace tvx {

namespace {

// The cost kinds of an area.
constexpr std::uint8_t kCostPerKilobyte = 0;  // the amount per 100 KB
constexpr std::uint8_t kCostPerMegabyte = 1;  // the amount per MB
constexpr std::uint8_t kCostPerFile = 2;
// The cost sharing of an area.
constexpr std::uint8_t kShareEveryLink = 1;
// Leaves the payer count at 0, so the cost stays undivided and no cost line is logged.
constexpr std::uint8_t kShareNobody = 2;

// The share of each of `payers` systems of the file's cost.
double CostShare(double incoming, std::uint16_t payers) {
  const FileMGRrec& area = CurFArea;
  // The own system carries a part unless the area is pass-through or the file hatched: 3.00 with
  // two payers gives 1.00 each, or 1.50 without the own part.
  const bool own = !(area.AreaFlags.get() & kAreaPassThrough) && !(CurTic && CurTic->Hatch);
  double cost = area.KeepTicCost ? incoming : 0.0;
  // The percentage raises only the incoming cost, as the area's own amount is added later: 2.00
  // with 10 percent is 2.20.
  cost *= 1.0 + area.CostPercent.get() / 100.0;
  const double size = static_cast<double>(TicFileSize);
  switch (area.UnitSize) {
    case kCostPerKilobyte: cost += size / 1024.0 / 100.0 * area.UnitCost.get(); break;
    case kCostPerMegabyte: cost += size / 1024.0 / 1024.0 * area.UnitCost.get(); break;
    case kCostPerFile: cost += area.UnitCost.get(); break;
    default: break;
  }
  if (payers > 0) cost /= static_cast<double>(payers) + (own ? 1.0 : 0.0);
  if (cost != 0.0 && cost < 0.01) cost = 0.01;
  return std::nearbyint(cost * 100.0) / 100.0;  // the default rounding: half to even
}

}  // namespace

std::uint16_t LoadLinkArray(const ExportArray& list, ForwardLinkArray& links) {
  links = ForwardLinkArray{};
  std::uint16_t n = 0;
  for (const ExportEntry& e : list.Entries) {
    if (e.Address.zone == 0) break;
    links.Links[n].Address = e.Address;
    links.Links[n].Flags = e.Status;
    ++n;
  }
  return n;
}

bool PrepareForwardLinks(TicRunContext& ctx, bool preReleaseOnly, bool othersOnly) {
  if (!ctx.Links) ctx.Links = std::make_unique<ForwardLinkArray>();
  *ctx.Links = ForwardLinkArray{};
  ctx.LinkCount = 0;
  std::uint16_t payers = 0;
  bool anyNew = false;
  const FileMGRrec& area = CurFArea;
  for (const ExportEntry& e : area.Links.Entries) {
    // A gap is stepped over here, while LoadLinkArray stops at it.
    if (e.Address.zone == 0 || !(e.Status & kLinkSendFiles)) continue;
    FindNode(e.Address);
    const NodeMGRrec& node = NodeCache.CurNode;
    const bool known = NodeCache.NodeFound;
    const bool inactiveNode = known && node.Inactive;
    const bool sharing = known && !node.Inactive && !(e.Status & kLinkPassive) && node.Billing == 1 &&
                         node.BillGroups.has(area.Group);
    // Payers are counted before the pre-release filter below, so links left out of this run still
    // lower the share.
    if (area.CostSplit == kShareEveryLink) {
      ++payers;
    } else if (area.CostSplit != kShareNobody && sharing && node.Credit.get() >= node.StopLevel.get() &&
               !CheckSeenBy(e.Address, false, true)) {
      ++payers;
    }
    const bool pre = (e.Status & kLinkPreRelease) != 0;
    const bool taken = preReleaseOnly == othersOnly || (preReleaseOnly ? pre : !pre);
    if (!taken || ctx.LinkCount >= kMaxForwardLinks) continue;
    ForwardLink& link = ctx.Links->Links[ctx.LinkCount++];
    link.Address = e.Address;
    link.Flags = e.Status;
    // This call may add the address to the seen-by list, so it must follow the payer check above,
    // which would otherwise find the link seen and not count it.
    link.Seen = CheckSeenBy(e.Address, !inactiveNode, true);
    link.Inactive = inactiveNode || (e.Status & kLinkPassive) != 0;
    if (!link.Seen && !link.Inactive) anyNew = true;
  }
  if (CurTic) {
    const double incoming = CurTic->Cost.get();
    // Not added with othersOnly, which keeps the release of a held file from counting its incoming
    // cost again.
    if (!othersOnly) RunCounters.RunInCost += incoming;
    const double share = CostShare(incoming, payers);
    CurTic->Cost = share;
    if (share != 0.0 && payers > 0) Log(1, Main, '#', "Cost Outgoing: " + RealToStr(share) + " per system");
  }
  return anyNew;
}

}  // namespace tvx
