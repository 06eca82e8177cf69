/*
 * Checks the pack route table against its exact file bytes, its lookups and its two editing
 * operations. Tables are built in memory with the Spec and Route helpers. Where files matter, the
 * tests save or load them in a temporary directory and also cover a short file and a failing
 * write.
 */
#include "outbound/packroutes.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/address.h"
#include "outbound/outbound_test_support.h"

namespace tvx {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// In these patterns -1 matches any value, while 0 in the last part asks for point 0.
netaddressspec Spec(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  netaddressspec s{};
  s.zone = zone;
  s.net = net;
  s.node = node;
  s.point = point;
  return s;
}

RouteToEntry Route(netaddressspec p, std::uint8_t n) {
  RouteToEntry r{};
  r.Pattern = p;
  r.Destination = n;
  return r;
}

// Pins the file layout byte for byte. Numbers are stored low byte first: 5020 is 139c in hex and
// appears as 9c 13, and -50 as ce ff.
TEST(PackRoutesTest, FileBytes) {
  TempDir dir;
  RouteTable t{};
  t.Destinations[0] = Addr(2, 5020, 1042);
  t.Destinations[1] = Addr(2, 5020, 1, 3);
  t.Routes[0] = Route(Spec(2, 5020, -1, 0), 2);
  t.Routes[1] = Route(Spec(-1, -50, -1, -1), 1);
  ASSERT_TRUE(SavePackRoutes(dir.file("PACKFILE.TVX"), t));
  // The destinations fill 2040 bytes at 8 bytes each, which makes 255 places. The routes follow at
  // 9 bytes each, and the remaining 9216 bytes hold 1024 of them.
  Bytes want(11256, 0);
  const Bytes dest = {0x02, 0x00, 0x9c, 0x13, 0x12, 0x04, 0x00, 0x00, 0x02, 0x00, 0x9c, 0x13, 0x01, 0x00, 0x03, 0x00};
  const Bytes routes = {0x02, 0x00, 0x9c, 0x13, 0xff, 0xff, 0x00, 0x00, 0x02,
                        0xff, 0xff, 0xce, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  std::copy(dest.begin(), dest.end(), want.begin());
  std::copy(routes.begin(), routes.end(), want.begin() + 2040);
  EXPECT_EQ(ReadAll(dir.file("PACKFILE.TVX")), want);

  RouteTable back{};
  ASSERT_TRUE(LoadPackRoutes(dir.file("PACKFILE.TVX"), back));
  // Byte 17 of the route part is the last byte of the second 9-byte route, its destination number.
  EXPECT_EQ(RecordBytes(back)[2040 + 17], 1);
  netaddress d{};
  ASSERT_TRUE(FindPackRoute(back, Addr(2, 5020, 77), d));
  EXPECT_EQ(AddrToStr(d), "2:5020/1.3");
}

TEST(PackRoutesTest, ShortOrMissingFileLeavesTheTable) {
  TempDir dir;
  RouteTable t{};
  t.Destinations[0] = Addr(2, 1, 1);
  // One byte short of a full record. The filler is not zero, so any partly copied data would
  // change the address checked below.
  WriteAll(dir.file("PACKFILE.TVX"), Bytes(11255, 0x11));
  EXPECT_FALSE(LoadPackRoutes(dir.file("PACKFILE.TVX"), t));
  EXPECT_FALSE(LoadPackRoutes(dir.file("missing.tvx"), t));
  EXPECT_EQ(AddrToStr(t.Destinations[0]), "2:1/1");
}

TEST(PackRoutesTest, FailingSaveLeavesTheOldFile) {
  TempDir dir;
  const Bytes old(11256, 0x22);
  WriteAll(dir.file("PACKFILE.TVX"), old);
  RouteTable t{};
  // The limit of 1000 bytes is far below the 11,256 needed, so the write fails partway. The
  // closure returns 1 for success, so 0 means the save reported failure.
  EXPECT_EQ(RunWithFileSizeLimit(1000, [&] { return SavePackRoutes(dir.file("PACKFILE.TVX"), t) ? 1 : 0; }), 0);
  EXPECT_EQ(ReadAll(dir.file("PACKFILE.TVX")), old);
  // Only the old file may remain; a leftover temporary file would make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(PackRoutesTest, Lookups) {
  RouteTable t{};
  t.Destinations[0] = Addr(2, 5020, 1);
  t.Destinations[1] = Addr(2, 5020, 2);
  // The empty third place ends the used destinations at two, so route numbers 3, 4 and 200 below
  // all give no route.
  t.Destinations[3] = Addr(2, 9999, 9);  // after the empty place 3: not a destination
  t.Routes[0] = Route(Spec(2, 5020, -1, -1), 2);
  t.Routes[1] = Route(Spec(2, 5021, 5, 0), 1);
  t.Routes[2] = Route(Spec(2, 5021, -1, -1), 2);
  t.Routes[3] = Route(Spec(2, 6000, -1, -1), 3);   // an empty place
  t.Routes[4] = Route(Spec(2, 6001, -1, -1), 0);   // damaged: number 0
  t.Routes[5] = Route(Spec(2, 6002, -1, -1), 4);   // damaged: beyond the used places
  t.Routes[6] = Route(Spec(2, 6003, -1, -1), 200);
  const struct {
    netaddress a;
    bool found;
    const char* dest;
  } cases[] = {
      {Addr(2, 5020, 1), true, "2:5020/1"},   // a destination packs for itself
      {Addr(2, 5020, 77), true, "2:5020/2"},
      {Addr(2, 5021, 5), true, "2:5020/1"},   // the earlier of two matching routes
      {Addr(2, 5021, 6), true, "2:5020/2"},
      {Addr(2, 6000, 1), false, ""},
      {Addr(2, 6001, 1), false, ""},
      {Addr(2, 6002, 1), false, ""},
      {Addr(2, 6003, 1), false, ""},
      {Addr(2, 9999, 9), false, ""},
      {Addr(3, 5020, 1), false, ""},
  };
  for (const auto& c : cases) {
    netaddress d{};
    EXPECT_EQ(FindPackRoute(t, c.a, d), c.found) << AddrToStr(c.a);
    if (c.found) {
      EXPECT_EQ(AddrToStr(d), c.dest) << AddrToStr(c.a);
    }
  }
}

// Deleting the middle of three destinations shows each effect at once: routes to 2 disappear,
// routes to 3 become routes to 2, routes to 1 stay the same, and the order is kept.
TEST(PackRoutesTest, DeleteDestinationRenumbersRoutes) {
  RouteTable t{};
  t.Destinations[0] = Addr(2, 1, 1);
  t.Destinations[1] = Addr(2, 1, 2);
  t.Destinations[2] = Addr(2, 1, 3);
  t.Routes[0] = Route(Spec(2, 10, -1, -1), 3);
  t.Routes[1] = Route(Spec(2, 20, -1, -1), 2);
  t.Routes[2] = Route(Spec(2, 30, -1, -1), 1);
  t.Routes[3] = Route(Spec(2, 40, -1, -1), 3);
  DeletePackDestination(t, 2);
  EXPECT_EQ(AddrToStr(t.Destinations[0]), "2:1/1");
  EXPECT_EQ(AddrToStr(t.Destinations[1]), "2:1/3");
  EXPECT_EQ(t.Destinations[2].zone, 0);
  const std::vector<std::pair<int, int>> want = {{10, 2}, {30, 1}, {40, 2}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t.Routes[i].Pattern.net, want[i].first);
    EXPECT_EQ(t.Routes[i].Destination, want[i].second);
  }
  // Four routes less one leave three, so the fourth place must be cleared rather than keep a stale
  // copy.
  EXPECT_EQ(t.Routes[3].Pattern.zone, 0);
  EXPECT_EQ(t.Routes[3].Destination, 0);
}

TEST(PackRoutesTest, SetRoutedNodesStoresWhatFits) {
  RouteTable t{};
  t.Destinations[0] = Addr(2, 1, 1);
  t.Destinations[1] = Addr(2, 1, 2);
  // Leaves three places at the end of the table. The next line fills one of them with the only
  // route of destination 1.
  for (std::size_t i = 0; i < kPackRoutes - 3; ++i) t.Routes[i] = Route(Spec(2, 100, static_cast<std::int16_t>(i), 0), 2);
  t.Routes[kPackRoutes - 3] = Route(Spec(2, 7, 7, 0), 1);
  std::array<netaddress, kPackDestinations> list{};
  // Ten addresses for three places: nodes 0, 1 and 2 fit and the other seven are dropped without
  // an error.
  for (std::uint16_t i = 0; i < 10; ++i) list[i] = Addr(2, 500, i, 1);
  SetRoutedNodes(t, list, 1);  // the old route of 1 goes; 3 places are free
  EXPECT_EQ(t.Routes[kPackRoutes - 4].Destination, 2);
  for (std::size_t i = kPackRoutes - 3; i < kPackRoutes; ++i) {
    EXPECT_EQ(t.Routes[i].Destination, 1);
    EXPECT_EQ(t.Routes[i].Pattern.net, 500);
    EXPECT_EQ(t.Routes[i].Pattern.point, 1);
  }
  EXPECT_EQ(t.Routes[kPackRoutes - 1].Pattern.node, 2);

  // Destination 2's routes replaced by two exact ones; the list ends at zone 0.
  std::array<netaddress, kPackDestinations> two{};
  two[0] = Addr(3, 4, 5);
  two[1] = Addr(3, 4, 6, 7);
  SetRoutedNodes(t, two, 2);
  // The three routes of destination 1 have moved to the front, places 0 to 2, so the new ones
  // begin at place 3.
  EXPECT_EQ(t.Routes[3].Pattern.zone, 3);
  EXPECT_EQ(t.Routes[4].Pattern.point, 7);
  EXPECT_EQ(t.Routes[4].Destination, 2);
  EXPECT_EQ(t.Routes[5].Pattern.zone, 0);
  netaddress d{};
  ASSERT_TRUE(FindPackRoute(t, Addr(3, 4, 6, 7), d));
  EXPECT_EQ(AddrToStr(d), "2:1/2");
  // The stored route names point 7 exactly, so the node itself, point 0, is not covered.
  EXPECT_FALSE(FindPackRoute(t, Addr(3, 4, 6), d));
}

}  // namespace
}  // namespace tvx
