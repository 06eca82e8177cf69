// The rules that the records of the indexed data files carry: which entries apply,
// the format levels of older records, and the tests the processing reads them by.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "config/records/datarecords.h"

namespace tvx {

// ---- magic and hatch entries ----

// True when the magic entry applies to files of area areaTag: its AreaTag is
// empty, "*** ALL ***" or equal to areaTag (a to z taken as A to Z). The file-mask
// test is the caller's.
bool MagicAreaMatches(const MagicFileMgrRec& magic, std::string_view areaTag);
// The days test of MagicDays and HatchDays: bit 7 every day, else the bit of
// dayOfWeek (0 Sunday .. 6 Saturday).
bool DaysTest(std::uint8_t days, std::uint8_t dayOfWeek);
// DaysTest for today, by the clock.
bool DaysTestToday(std::uint8_t days);

// ---- file echoes and groups ----

// Brings a file-echo record to the current form: a non-zero OldFdbFlag becomes
// AreaFlags bit 4000, the announce template loses its extension. True when changed.
bool UpgradeFileEchoRec(FileMGRrec& area);

// ---- nodes ----

// The set whose members are the character codes of chars.
GroupArray CharsToSet(std::string_view chars);
// True when the node may connect to a file echo of that group.
bool NodeMayConnect(const NodeMGRrec& node, std::uint8_t group);
// True when files of an area of that group are billed to the node (Billing 1).
bool NodeBilledFor(const NodeMGRrec& node, std::uint8_t group);
// Brings a node record to level 2: level 0 holds its groups as a text of group
// letters; below 2 CompressArcMail is set. True when changed.
bool UpgradeNodeRec(NodeMGRrec& node);
// The own address (AKA number) towards the node: its UseAka 0..40, else the area's
// areaAka 0..40, else by the configuration's AKA matching. REQUIRES: Cfg is set.
std::uint8_t OwnAkaForNode(const NodeMGRrec& node, std::int8_t areaAka);

// ---- report definitions ----

// Brings a report definition to level 1: another level holds its groups as a text
// of group letters at offset 0 (up to 36, over bytes 32 to 36 too), which become
// members; bytes 33 to 36 are cleared. True when changed.
bool UpgradeReportRec(GroupMgrRec& report);
// True when new files of that group belong to the report.
bool ReportCovers(const GroupMgrRec& report, std::uint8_t group);
// True when the report's main output has what its kind needs: Pkt an echo tag; Msg,
// Squish, Jam and PCBoard a path; _Internet, Null and _Netmail nothing; other
// kinds a board other than 0.
bool ReportHasMainOutput(const GroupMgrRec& report);

enum class MailFlavour : std::uint8_t { Normal, Hold, Crash };
struct LinkFlavour {
  MailFlavour flavour;
  bool direct;
  friend bool operator==(const LinkFlavour&, const LinkFlavour&) = default;
};
// The flavour of a report's netmail to a link: status bit 20 hold, else bit 40
// crash, else, unless bit 10 is set, the node's MailStatus (0 None 1 Hold 2 Crash
// 3 Direct 4 Hold Direct 5 Crash Direct).
LinkFlavour ReportLinkFlavour(std::uint8_t status, std::uint8_t nodeMailStatus);

// ---- mail echoes ----

// The addresses the SEEN-BY lines of an exported message are written from: the
// used links, then akas[EchoAka] and the akas of SeenBy, without points, without
// repeats and, with EchoFlags 0004, without links of status bit 04.
std::vector<netaddress> SeenByAddresses(const EchoMGRrec& echo, std::span<const netaddress> akas);
// True when a received message goes into the conference's message base.
bool EchoStoresMessage(const EchoMGRrec& echo, bool duplicate);
// The security check: without EchoFlags 0010 every sender; with it only a linked
// system with the receive right (status bit 02).
bool EchoAcceptsFrom(const EchoMGRrec& echo, const netaddress& sender);

}  // namespace tvx
