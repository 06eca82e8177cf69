/*
 * Keeps the table that says which destination's bundles carry the mail for an address. The table
 * is a fixed-size record, read and written whole, with destinations numbered from 1 and routes
 * that refer to those numbers. In both lists the first entry with zone 0 ends the used part, so
 * each change closes the gaps it makes. Lookup tries the destinations themselves first and then
 * the routes in table order.
 */
#include "outbound/packroutes.h"

#include "common/address.h"
#include "common/fileio.h"

namespace tvx {

namespace {

// The number of used destination places (up to the first whose zone is 0).
std::size_t UsedDestinations(const RouteTable& t) {
  std::size_t n = 0;
  while (n < t.Destinations.size() && t.Destinations[n].zone != 0) ++n;
  return n;
}

bool RouteUsed(const RouteToEntry& r) { return r.Pattern.zone != 0; }

// The used routes, in order, that `keep` accepts (each possibly changed by it).
template <typename Keep>
void RebuildRoutes(RouteTable& t, Keep keep, std::size_t& count) {
  // Starts zeroed, so the places after the kept routes read as unused. On return count is both the
  // number kept and the index of the first free place.
  std::array<RouteToEntry, kPackRoutes> kept{};
  count = 0;
  for (const auto& r : t.Routes) {
    if (!RouteUsed(r)) break;
    RouteToEntry copy = r;
    if (keep(copy)) kept[count++] = copy;
  }
  t.Routes = kept;
}

}  // namespace

bool LoadPackRoutes(const std::string& path, RouteTable& table) {
  RecordFile f(path);
  if (!f.Open(1, kModeReadShared).ok()) return false;
  // Read into a local table first, so a short read cannot leave the caller's table half changed.
  RouteTable read{};
  std::uint32_t done = 0;
  const bool ok = f.Read(RecordBytes(read).data(), sizeof read, done).ok() && done == sizeof read;
  IgnoreResult(f.Close());
  if (ok) table = read;
  return ok;
}

bool SavePackRoutes(const std::string& path, const RouteTable& table) {
  return WriteIntoPlace(path, RecordBytes(table).data(), sizeof table).ok();
}

bool FindPackRoute(const RouteTable& t, const netaddress& address, netaddress& destination) {
  const std::size_t used = UsedDestinations(t);
  for (std::size_t i = 0; i < used; ++i) {
    if (SameAddress(t.Destinations[i], address)) {
      destination = t.Destinations[i];
      return true;
    }
  }
  for (const auto& r : t.Routes) {
    if (!RouteUsed(r)) break;
    if (MatchAddrSpec(r.Pattern, address) < 0) continue;
    // The first matching route decides even when its number is unusable; the search does not go on
    // to later routes.
    if (r.Destination == 0 || r.Destination > used) return false;
    destination = t.Destinations[r.Destination - 1u];
    return true;
  }
  return false;
}

void DeletePackDestination(RouteTable& t, std::uint8_t n) {
  if (n == 0) return;
  const std::size_t used = UsedDestinations(t);
  // A number beyond the used places moves no destination, but its routes are still dropped below.
  if (n <= used) {
    for (std::size_t i = n; i < used; ++i) t.Destinations[i - 1] = t.Destinations[i];
    t.Destinations[used - 1] = netaddress{};
  }
  std::size_t count = 0;
  RebuildRoutes(t, [n](RouteToEntry& r) {
    if (r.Destination == n) return false;
    // Follows the shift above: with destination 2 deleted, a route to 3 now points to 2.
    if (r.Destination > n) r.Destination = static_cast<std::uint8_t>(r.Destination - 1);
    return true;
  }, count);
}

void SetRoutedNodes(RouteTable& t, const std::array<netaddress, kPackDestinations>& list, std::uint8_t n) {
  std::size_t count = 0;
  RebuildRoutes(t, [n](RouteToEntry& r) { return r.Destination != n; }, count);
  for (const auto& a : list) {
    // New routes go behind the surviving ones, so an earlier pattern that also matches a listed
    // address still wins in FindPackRoute.
    if (a.zone == 0 || count >= t.Routes.size()) break;
    RouteToEntry& r = t.Routes[count++];
    r.Pattern.zone = static_cast<std::int16_t>(a.zone.get());
    r.Pattern.net = static_cast<std::int16_t>(a.net.get());
    r.Pattern.node = static_cast<std::int16_t>(a.node.get());
    r.Pattern.point = static_cast<std::int16_t>(a.point.get());
    r.Destination = n;
  }
}

}  // namespace tvx
