/*
 * Decides how records of the data files apply: areas and days for magic entries, groups and
 * billing for nodes, outputs and flavours for reports, links for mail echoes. Most functions only
 * read the record they are given. The three Upgrade functions change it in place and return
 * whether they did, so a caller can tell if the record needs saving; a second call finds nothing
 * to do.
 */
#include "config/recordrules.h"

#include <algorithm>
#include <string>

#include "common/address.h"
#include "common/dates.h"
#include "config/indexedfile.h"
#include "config/records/cfgrecords.h"

namespace tvx {

namespace {

constexpr std::uint8_t kMaxAka = 40;

// Drops unused addresses (zone 0) and points, then searches the list so far. The first occurrence
// keeps its place, so the order of the calls is the order of the result.
void AddOnce(std::vector<netaddress>& list, const netaddress& a) {
  if (a.zone == 0 || a.point != 0) return;
  for (const auto& b : list)
    if (SameAddress(a, b)) return;
  list.push_back(a);
}

}  // namespace

bool MagicAreaMatches(const MagicFileMgrRec& magic, std::string_view areaTag) {
  std::string_view tag = magic.AreaTag.view();
  // Only the last comparison ignores case. "*** all ***" in small letters is therefore taken as an
  // ordinary area tag.
  return tag.empty() || tag == "*** ALL ***" || IndexTextCompare(tag, areaTag) == 0;
}

bool DaysTest(std::uint8_t days, std::uint8_t dayOfWeek) {
  // A day number of 7 or more matches no single day. Example: 0x08 has bit 3 set and fits day 3,
  // Wednesday.
  return (days & 0x80) != 0 || (dayOfWeek < 7 && ((days >> dayOfWeek) & 1) != 0);
}

bool DaysTestToday(std::uint8_t days) {
  // TodayDayOfWeek counts from 1 for Sunday, the bits from 0.
  return DaysTest(days, static_cast<std::uint8_t>(TodayDayOfWeek() - 1));
}

bool UpgradeFileEchoRec(FileMGRrec& area) {
  bool changed = false;
  // When the bit is already set, OldFdbFlag keeps its value and does not count as a change.
  if (area.OldFdbFlag != 0 && (area.AreaFlags & kAreaUseFileDatabase) == 0) {
    area.AreaFlags = static_cast<std::uint16_t>(area.AreaFlags | kAreaUseFileDatabase);
    area.OldFdbFlag = 0;
    changed = true;
  }
  std::string_view name = area.AnnounceTemplate.view();
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    // The view looks into the very field that is being set, so the part before the first dot is
    // copied out first. "A.B.C" becomes "A".
    area.AnnounceTemplate.set(std::string(name.substr(0, dot)));
    changed = true;
  }
  return changed;
}

GroupArray CharsToSet(std::string_view chars) {
  GroupArray set{};
  // The cast keeps codes above 127 in 128 to 255 where char is signed.
  for (char c : chars) set.include(static_cast<std::uint8_t>(c));
  return set;
}

bool NodeMayConnect(const NodeMGRrec& node, std::uint8_t group) { return node.Groups.has(group); }

bool NodeBilledFor(const NodeMGRrec& node, std::uint8_t group) {
  return node.Billing == 1 && node.BillGroups.has(group);
}

bool UpgradeNodeRec(NodeMGRrec& node) {
  if (node.NodeLevel >= 2) return false;
  if (node.NodeLevel == 0) {
    // The group text lies in the bytes of Groups: copy it before the set is made.
    const auto& bytes = node.Groups.bits;
    // The first byte is the text's length. It is cut to the bytes that follow it in the field, so
    // a damaged length cannot read beyond the set. The bytes 2, 'A', 'B' give the members 65 and
    // 66.
    std::size_t length = std::min<std::size_t>(bytes[0], bytes.size() - 1);
    std::string text(bytes.begin() + 1, bytes.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    node.Groups = CharsToSet(text);
  }
  node.CompressArcMail = true;
  node.NodeLevel = 2;
  return true;
}

std::uint8_t OwnAkaForNode(const NodeMGRrec& node, std::int8_t areaAka) {
  // 255 lies outside 0 to 40 and stands for no preference; a UseAka of -1 with an area AKA of 3
  // passes on 3.
  std::uint8_t preferred = 255;
  if (node.UseAka >= 0 && node.UseAka <= kMaxAka) preferred = static_cast<std::uint8_t>(node.UseAka);
  else if (areaAka >= 0 && areaAka <= kMaxAka) preferred = static_cast<std::uint8_t>(areaAka);
  return AkaForAddress(node.Address, preferred);
}

bool UpgradeReportRec(GroupMgrRec& report) {
  // Every level but 1 is converted, since a long text has one of its letters in the level byte.
  if (report.ReportLevel == 1) return false;
  // The group text runs from offset 0 over bytes 32 to 36 when it is long: copy it
  // first, then clear what it covered.
  auto bytes = RecordBytes(report);
  std::size_t length = std::min<std::size_t>(bytes[0], 36);
  std::string text(bytes.begin() + 1, bytes.begin() + 1 + static_cast<std::ptrdiff_t>(length));
  report.ReportGroups = CharsToSet(text);
  // This byte may hold a letter of the text, so its old value says nothing about the report being
  // inactive.
  report.ReportInactive = false;
  report.ReportSpare = {};
  report.ReportLevel = 1;
  return true;
}

bool ReportCovers(const GroupMgrRec& report, std::uint8_t group) { return report.ReportGroups.has(group); }

bool ReportHasMainOutput(const GroupMgrRec& report) {
  switch (report.ReportBaseType) {
    case Pkt: return !report.ReportEchoTag.empty();
    case Msg:
    case Squish:
    case Jam:
    case PCBoard: return !report.ReportPath.empty();
    case _Internet:
    case Null:
    case _Netmail: return true;
    default: return report.ReportBoard != 0;
  }
}

LinkFlavour ReportLinkFlavour(std::uint8_t status, std::uint8_t nodeMailStatus) {
  // The link's own bits come first, hold before crash, and each of them also rules out direct. The
  // node's status counts only when none is set: 4 gives hold and direct, 3 gives normal and
  // direct.
  if (status & kExportStatusHold) return {MailFlavour::Hold, false};
  if (status & kExportStatusCrash) return {MailFlavour::Crash, false};
  if (status & kExportStatusNone) return {MailFlavour::Normal, false};
  bool direct = nodeMailStatus > 2;
  switch (nodeMailStatus) {
    case 1:
    case 4: return {MailFlavour::Hold, direct};
    case 2:
    case 5: return {MailFlavour::Crash, direct};
    default: return {MailFlavour::Normal, direct};
  }
}

std::vector<netaddress> SeenByAddresses(const EchoMGRrec& echo, std::span<const netaddress> akas) {
  std::vector<netaddress> list;
  bool skipMarked = (echo.EchoFlags & kEchoSeenByUnmarked) != 0;
  for (const ExportEntry& link : echo.Links.Entries) {
    // The first entry with zone 0 ends the list; entries behind it are ignored.
    if (link.Address.zone == 0) break;
    if (skipMarked && (link.Status & kExportPreRelease)) continue;
    AddOnce(list, link.Address);
  }
  // An EchoAka that is negative or beyond the span adds nothing.
  if (echo.EchoAka >= 0 && static_cast<std::size_t>(echo.EchoAka) < akas.size()) AddOnce(list, akas[static_cast<std::size_t>(echo.EchoAka)]);
  for (std::uint8_t n = 0; n <= kMaxAka && n < akas.size(); ++n)
    if (echo.SeenBy.has(n)) AddOnce(list, akas[n]);
  return list;
}

bool EchoStoresMessage(const EchoMGRrec& echo, bool duplicate) {
  return !duplicate && (echo.EchoFlags & kEchoPassThrough) == 0 && echo.EchoBaseType != Null;
}

bool EchoAcceptsFrom(const EchoMGRrec& echo, const netaddress& sender) {
  if ((echo.EchoFlags & kEchoSecure) == 0) return true;
  for (const ExportEntry& link : echo.Links.Entries) {
    if (link.Address.zone == 0) break;
    // The first entry with this address decides; a later one with the right is not looked at.
    if (SameAddress(link.Address, sender)) return (link.Status & kExportReceive) != 0;
  }
  return false;
}

}  // namespace tvx
