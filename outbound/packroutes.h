// Reading, writing and using the pack routes of "PACKFILE.TVX" (the record is
// declared in config/records/packroutes.h). A damaged table never makes a lookup
// read outside it: a route whose destination number is 0 or names a place after
// the used destinations gives no route.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "config/records/packroutes.h"

namespace tvx {

// Reads the table from `path`; True when the file was opened and all 11,256 bytes
// were read. Otherwise (a missing or short file) the table stays as it was.
[[nodiscard]] bool LoadPackRoutes(const std::string& path, RouteTable& table);
// Puts the table in place of `path` (temporary file, sync, rename: the old file
// stays whole on failure); True when written.
[[nodiscard]] bool SavePackRoutes(const std::string& path, const RouteTable& table);
// The destination whose bundles carry mail for `address`: the address itself when
// it is a destination, else the destination of the first route whose pattern
// matches (table order decides). False when none.
[[nodiscard]] bool FindPackRoute(const RouteTable& table, const netaddress& address, netaddress& destination);
// Removes destination n (1..255) and its routes; later destinations move down one
// place and their routes are renumbered.
void DeletePackDestination(RouteTable& table, std::uint8_t n);
// Replaces the routes of destination n by one exact route per listed address (up to
// the first with zone 0), as many as there are free places.
void SetRoutedNodes(RouteTable& table, const std::array<netaddress, kPackDestinations>& list, std::uint8_t n);

}  // namespace tvx
