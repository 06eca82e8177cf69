/*
 * Checks the pack manager mostly by feeding it keystrokes and looking at the file it leaves
 * behind. A test writes a table, runs the manager with a string of keys, then reads the record
 * back or compares its raw bytes. The keys follow the nesting of the screens, so each window, list
 * and message box needs its own key to close it. A few checks call the text and slot functions
 * directly.
 */
#include "setup/packmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fileio.h"
#include "config/records/packroutes.h"
#include "setup/nodelist.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;
using Bytes = std::vector<std::uint8_t>;

// Takes plain ints so that a wildcard can be written as -1.
netaddressspec Spec(int zone, int net, int node, int point) {
  netaddressspec s{};
  s.zone = static_cast<std::int16_t>(zone);
  s.net = static_cast<std::int16_t>(net);
  s.node = static_cast<std::int16_t>(node);
  s.point = static_cast<std::int16_t>(point);
  return s;
}

class PackManagerTest : public testing::SetupScreenTest {
 protected:
  // The manager leaves the node list built when it returns, so it is closed here to keep one
  // test's list out of the next.
  void TearDown() override {
    CloseNodeList();
    SetupScreenTest::TearDown();
  }
  std::string File() const { return dir.file("PACKFILE.TVX"); }
  // RecordBytes is called twice for one range, which works because both calls refer to the bytes
  // of the same t.
  void Write(RouteTable t) const { testing::WriteAll(File(), Bytes(RecordBytes(t).begin(), RecordBytes(t).end())); }
  RouteTable Read() const {
    RouteTable t{};
    const Bytes b = testing::ReadAll(File());
    EXPECT_EQ(b.size(), sizeof t);
    // A file of the wrong size fails the test and gives an empty table, rather than decoding past
    // the end of the data.
    if (b.size() == sizeof t) DecodeRecord(b.data(), t);
    return t;
  }
  void Run(const std::string& keys) {
    Keys(keys);
    PackRouteManager();
    // Keys left over mean that a screen closed earlier than the test assumed, so the later keys
    // never had their effect.
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
  }
  // Destinations 2:280/10, /20, /30; routes 1:/11 2:/21 1:/12 3:/31.
  static RouteTable Three() {
    RouteTable t{};
    for (int i = 0; i < 3; ++i) t.Destinations[static_cast<std::size_t>(i)] = netaddress{2, 280, static_cast<std::uint16_t>(10 * (i + 1)), 0};
    // The destinations are interleaved on purpose: routes regrouped by destination would show up
    // as a changed order.
    const std::pair<int, int> routes[] = {{11, 1}, {21, 2}, {12, 1}, {31, 3}};
    std::size_t n = 0;
    for (const auto& [node, d] : routes) t.Routes[n++] = RouteToEntry{Spec(2, 280, node, 0), static_cast<std::uint8_t>(d)};
    return t;
  }
};

TEST_F(PackManagerTest, NewDestinationWithTwoPatternsInHandComputedBytes) {
  // Ins: the address, Esc leaves the window and opens the routed-node list; two patterns.
  Run(Ext(key::kIns) + kEnterKey + "2:280/10" + kEnterKey + kEscKey + Ext(key::kIns) + "*:280/5" + kEnterKey +
      Ext(key::kIns) + "2:*/7" + kEnterKey + kEscKey + kEscKey);
  // 255 destinations of 8 bytes make 2040, and 1024 routes of 9 bytes make 9216, together 11256.
  Bytes want(11256, 0);
  // Words are stored low byte first: net 280 is 1 * 256 + 24, hence 24, 1.
  const Bytes dest = {2, 0, 24, 1, 10, 0, 0, 0};
  const Bytes r1 = {2, 0, 24, 1, 5, 0, 0, 0, 1};        // "*" zone: the main zone
  const Bytes r2 = {2, 0, 0xFF, 0xFF, 7, 0, 0, 0, 1};   // "*" net stays a wildcard
  std::copy(dest.begin(), dest.end(), want.begin());
  std::copy(r1.begin(), r1.end(), want.begin() + 2040);
  // The second route starts 9 bytes after the first: eight of pattern and one for the destination
  // number.
  std::copy(r2.begin(), r2.end(), want.begin() + 2049);
  EXPECT_EQ(testing::ReadAll(File()), want);
  EXPECT_EQ(RoutedNodesText(Read(), 1), "2:280/5 */7");
}

TEST_F(PackManagerTest, PatternsTyped) {
  struct Case {
    std::string text;
    netaddressspec want;
  } cases[] = {
      {"*:280/5", Spec(2, 280, 5, 0)},
      {"2:280/*", Spec(2, 280, -1, -1)},
      {"3:*/*", Spec(3, -1, -1, -1)},
      {"9", Spec(2, 280, 9, 0)},      // zone and net left out: the main address's
      {"2:280/1.7", Spec(2, 280, 1, 7)},
  };
  // Each case starts with no routes, so the typed pattern must land in Routes[0].
  for (const Case& c : cases) {
    RouteTable t{};
    t.Destinations[0] = netaddress{2, 280, 10, 0};
    Keys(Ext(key::kIns) + c.text + kEnterKey + kEscKey);
    RoutedNodesEdit(t, 1);
    const netaddressspec& p = t.Routes[0].Pattern;
    EXPECT_EQ(p.zone, c.want.zone) << c.text;
    EXPECT_EQ(p.net, c.want.net) << c.text;
    EXPECT_EQ(p.node, c.want.node) << c.text;
    EXPECT_EQ(p.point, c.want.point) << c.text;
    EXPECT_EQ(t.Routes[0].Destination, 1) << c.text;
  }
}

TEST_F(PackManagerTest, DeletingADestinationRenumbersTheLaterRoutes) {
  Write(Three());
  // Down moves to destination 2. Its route /21 goes, /11 and /12 stay with 1, and /31 follows its
  // destination from number 3 to 2.
  Run(Ext(key::kDown) + Ext(key::kDel) + kEscKey);
  const RouteTable t = Read();
  EXPECT_EQ(t.Destinations[1].node, 30);
  EXPECT_EQ(t.Destinations[2].zone, 0);
  EXPECT_EQ(t.Routes[0].Destination, 1);
  EXPECT_EQ(t.Routes[1].Destination, 1);
  EXPECT_EQ(t.Routes[2].Pattern.node, 31);
  EXPECT_EQ(t.Routes[2].Destination, 2);
  EXPECT_EQ(t.Routes[3].Pattern.zone, 0);
}

TEST_F(PackManagerTest, OpeningAndLeavingChangesNothing) {
  RouteTable t = Three();
  // Destination 2 gets 300 routes, so its list holds more than 255.
  for (std::size_t i = 4; i < 304; ++i) t.Routes[i] = RouteToEntry{Spec(3, 1, static_cast<int>(i), 0), 2};
  Write(t);
  const Bytes before = testing::ReadAll(File());
  Run(Ext(key::kDown) + kEnterKey + kEscKey + kEscKey + kEscKey);  // destination 2, its 300 routes, back
  EXPECT_EQ(testing::ReadAll(File()), before);
  std::vector<RoutedSlot> slots = RoutedSlotsOf(t, 2);
  EXPECT_EQ(slots.size(), 301u);
  // The run above never gets here, since an unchanged list is not applied. Calling it directly
  // shows that writing back untouched slots gives the same bytes too.
  ApplyRoutedSlots(t, 2, slots);
  EXPECT_EQ(Bytes(RecordBytes(t).begin(), RecordBytes(t).end()), before);
}

TEST_F(PackManagerTest, AnEditKeepsTheRoutesInTheirPlaces) {
  Write(Three());
  // Destination 1: its second pattern (2:280/12) becomes 2:280/13; one added.
  Run(kEnterKey + kEscKey + Ext(key::kDown) + kEnterKey + "2:280/13" + kEnterKey + Ext(key::kIns) + "2:280/14" +
      kEnterKey + kEscKey + kEscKey);
  const RouteTable t = Read();
  // The edited 13 stays in the third place between other destinations' routes, and the new 14 goes
  // behind the last route, not next to its own.
  const int want[][2] = {{11, 1}, {21, 2}, {13, 1}, {31, 3}, {14, 1}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.Routes[i].Pattern.node, want[i][0]) << i;
    EXPECT_EQ(t.Routes[i].Destination, want[i][1]) << i;
  }
  EXPECT_EQ(t.Routes[5].Pattern.zone, 0);
}

TEST_F(PackManagerTest, ADuplicateDestinationKeepsItsAddressAndRoutes) {
  Write(Three());
  const Bytes before = testing::ReadAll(File());
  // The Enter after Esc closes the message box. The edit returns at the duplicate, so no
  // routed-node list opens and one more Esc leaves the manager.
  Run(Ext(key::kDown) + kEnterKey + kEnterKey + "2:280/10" + kEnterKey + kEscKey + kEnterKey + kEscKey);
  EXPECT_TRUE(Showed("Redundant entry"));
  EXPECT_FALSE(Showed("#  Routed nodes"));
  EXPECT_EQ(testing::ReadAll(File()), before);
}

TEST_F(PackManagerTest, AFileThatCannotBeReadIsNeverWritten) {
  testing::WriteAll(File(), Bytes(100, 7));  // short
  // One Enter is enough: it closes the message, and the manager returns without showing its list.
  Run(kEnterKey);
  EXPECT_TRUE(Showed("Unable to read"));
  EXPECT_EQ(testing::ReadAll(File()), Bytes(100, 7));
  // Held by another program under an exclusive share mode.
  Write(Three());
  const Bytes before = testing::ReadAll(File());
  // Drops the screens of the first half, whose "Unable to read" would otherwise satisfy the check
  // below.
  con->Screens.clear();
  ASSERT_TRUE(testing::WhileHeldByChild(
      [&]() -> std::shared_ptr<void> {
        auto held = std::make_shared<RecordFile>(File());
        if (!held->Open(1, kOpenReadWrite | kShareDenyAll).ok()) return nullptr;
        return held;
      },
      [&] { Run(kEnterKey); }));
  EXPECT_TRUE(Showed("Unable to read"));
  EXPECT_EQ(testing::ReadAll(File()), before);
}

TEST_F(PackManagerTest, RoutedNodesTextIsRelativeToTheRouteBefore) {
  const RouteTable t = Three();
  EXPECT_EQ(RoutedNodesText(t, 1), "2:280/11 12");
  EXPECT_EQ(RoutedNodesText(t, 3), "2:280/31");  // its first: relative to nothing
  // The 8 characters of the address are padded to 20, so 12 blanks stand before the patterns.
  EXPECT_EQ(PackRouteLine(t, 2), "  2  2:280/20            2:280/21");
  EXPECT_EQ(PackRouteLine(t, 4), "");
}

}  // namespace
}  // namespace tvx
