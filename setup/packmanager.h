// The pack manager: the destinations ("Pack Via" systems) of PACKFILE.TVX and, for
// each, its routed-node list of address patterns. The table is edited as a working
// copy and written back only when it changed (or the file was missing); a file that
// exists but cannot be read whole is never written over. Routes keep their order:
// an unchanged list leaves every route in place, an edited pattern keeps its slot,
// deleted ones go and new ones are appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "config/records/packroutes.h"
#include "screen/viewmgr.h"

namespace tvx {

inline constexpr std::size_t kMaxRoutedPatterns = 255;

class PackRouteList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  bool Prepare() override;

  bool NodeListBuilt = false;
  RouteTable Table{};
};

// One pattern of a routed-node list and the route it came from (-1: new).
struct RoutedSlot {
  netaddressspec Pattern{};
  std::int32_t Origin = -1;
};

class RoutedNodeList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override;
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override;
  bool Prepare() override;

  std::uint8_t EntryHelpTopic = 0;
  std::vector<RoutedSlot> Slots;
  RouteTable* Table = nullptr;
  std::uint8_t Destination = 0;
  bool Changed = false;
};

// Runs the pack manager over SetupDir's PACKFILE.TVX.
void PackRouteManager();
// The routed-node text of destination d: its patterns, each relative to the route
// before it in the table, a blank apart.
std::string RoutedNodesText(const RouteTable& table, std::uint8_t d);
// The list line of destination n.
std::string PackRouteLine(const RouteTable& table, std::uint8_t n);
void DeletePackEntry(PackRouteList& list, std::uint16_t& line, std::uint16_t& top);
void EditPackEntry(PackRouteList& list, std::uint16_t& line, std::uint16_t& top, bool isNew);
void EditPackWindow(PackRouteList& list, std::uint16_t& line, std::uint16_t& top, bool isNew);
// True when a destination other than n has the address.
bool PackDestinationTaken(const RouteTable& table, std::uint8_t n, const netaddress& address);
// Edits the routes of destination d in the table.
void RoutedNodesEdit(RouteTable& table, std::uint8_t d);
// The routes of d as slots, in table order (all of them, more than 255 included).
std::vector<RoutedSlot> RoutedSlotsOf(const RouteTable& table, std::uint8_t d);
// Writes slots back as the routes of d: routes of d that are still there keep their
// places (with their edited patterns), the others go, new slots are appended.
void ApplyRoutedSlots(RouteTable& table, std::uint8_t d, const std::vector<RoutedSlot>& slots);
void DeleteRoutedEntry(RoutedNodeList& list, std::uint16_t& line, std::uint16_t& top);
void EditRoutedEntry(RoutedNodeList& list, std::uint16_t& line, std::uint16_t& top, bool isNew);
void EditRoutedWindow(RoutedNodeList& list, std::uint16_t& line, std::uint16_t& top, bool isNew);
// True when a slot other than n has the pattern.
bool RoutedPatternTaken(const std::vector<RoutedSlot>& slots, std::size_t n, const netaddressspec& pattern);
// A typed pattern with its "*" zone and left-out parts taken from the main address.
netaddressspec FillRoutedPattern(netaddressspec spec);

}  // namespace tvx
