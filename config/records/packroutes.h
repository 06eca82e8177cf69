// The pack routes: the one record of "PACKFILE.TVX" in the setup directory, 11,256
// bytes and nothing else (no header, no version), little-endian throughout.
//
//   0      255 pack destinations (netaddress, places 1..255): used places first,
//          the first place whose zone is 0 ends the list
//   2040   1,024 routes (RouteToEntry, places 1..1,024): an address pattern and the
//          number of the destination whose bundles carry mail for what it matches;
//          used places first, the first whose pattern zone is 0 ends the list
#pragma once

#include <array>
#include <cstdint>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"

namespace tvx {

inline constexpr char kPackRouteFileName[] = "PACKFILE.TVX";
inline constexpr std::size_t kPackDestinations = 255;
inline constexpr std::size_t kPackRoutes = 1024;

// One route: the pattern (-1 any, -n leading digits n) and a destination number 1..255.
struct RouteToEntry {
  netaddressspec Pattern;
  std::uint8_t Destination;
};
TVX_RECORD_SIZE(RouteToEntry, 9);
TVX_FIELD_AT(RouteToEntry, Destination, 8);

struct RouteTable {
  std::array<netaddress, kPackDestinations> Destinations;  // element n - 1 is destination n
  std::array<RouteToEntry, kPackRoutes> Routes;
};
TVX_RECORD_SIZE(RouteTable, 11256);
TVX_FIELD_AT(RouteTable, Routes, 2040);

}  // namespace tvx
