/*
 * Checks the export array operations on small hand-made arrays, on a full array and, for the sort,
 * on random ones. Of builds an array and Nodes reads back the node numbers of its used entries, so
 * most expectations show order and content together. The random sort is compared with std::sort.
 */
#include "config/exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tvx {
namespace {

netaddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) { return {z, n, f, p}; }

ExportArray Of(std::initializer_list<ExportEntry> entries) {
  // The entries not given stay zeroed, so zone 0 ends the list right after the last one given.
  ExportArray a{};
  int i = 0;
  for (const auto& e : entries) a.Entries[i++] = e;
  return a;
}

std::vector<std::uint16_t> Nodes(const ExportArray& a) {
  std::vector<std::uint16_t> v;
  for (const auto& e : a.Entries) {
    // Stops where the operations themselves stop, so entries behind a gap do not show.
    if (e.Address.zone == 0) break;
    v.push_back(e.Address.node);
  }
  return v;
}

TEST(ExportArray, EdgeCases) {
  auto a = Of({{A(2, 280, 1), 1}, {A(2, 280, 5), 3}});
  EXPECT_TRUE(ExportAdd(a, A(2, 280, 3), 2));
  EXPECT_EQ(Nodes(a), (std::vector<std::uint16_t>{1, 3, 5}));
  EXPECT_FALSE(ExportAdd(a, A(2, 280, 3), 7));  // present: only the status changes
  std::uint8_t status = 0;
  ASSERT_TRUE(ExportFind(a, A(2, 280, 3), status));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(Nodes(a).size(), 3u);

  // Removing the first of three moves the others up and clears entry 3.
  EXPECT_TRUE(ExportRemove(a, A(2, 280, 1)));
  EXPECT_EQ(Nodes(a), (std::vector<std::uint16_t>{3, 5}));
  // Bytes 18 to 26 are entry 3: two entries of 9 bytes each stand before it. The status byte must
  // be cleared too.
  EXPECT_EQ(std::vector<std::uint8_t>(RecordBytes(a).begin() + 18, RecordBytes(a).begin() + 27),
            std::vector<std::uint8_t>(9, 0));
  EXPECT_FALSE(ExportRemove(a, A(2, 280, 1)));

  // ExportCount with mask 5 counts entries with both bit 0 and bit 2.
  auto c = Of({{A(1, 1, 1), 5}, {A(1, 1, 2), 1}, {A(1, 1, 3), 4}, {A(1, 1, 4), 0xFF}});
  // 5 and 0xFF have both bits, while 1 and 4 have one each and do not count.
  EXPECT_EQ(ExportCount(c, 5), 2);
  EXPECT_EQ(ExportCount(c, 0), 4);
  EXPECT_TRUE(ExportSetStatus(c, A(1, 1, 2), 5));
  EXPECT_EQ(ExportCount(c, 5), 3);
  EXPECT_FALSE(ExportSetStatus(c, A(1, 1, 9), 5));
  // 42 is a marker that a failed search must leave in place.
  status = 42;
  EXPECT_FALSE(ExportFind(c, A(1, 1, 9), status));
  EXPECT_EQ(status, 42);
}

TEST(ExportArray, FullArrayAndCapacity) {
  ExportArray a{};
  for (std::uint16_t n = 1; n <= 255; ++n) a.Entries[n - 1] = {A(1, 1, n), 1};
  auto before = a;
  EXPECT_FALSE(ExportAdd(a, A(1, 1, 999), 1));
  // Compares the whole record, so a refused add may not change even a status.
  EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
  EXPECT_TRUE(ExportRemove(a, A(1, 1, 255)));
  EXPECT_EQ(a.Entries[254].Address.zone, 0);
  EXPECT_EQ(a.Entries[254].Status, 0);
  EXPECT_EQ(ExportCount(a, 0), 254);

  // A record that stores 100 links takes no 101st.
  ExportArray b{};
  for (std::uint16_t n = 1; n <= 100; ++n) ASSERT_TRUE(ExportAdd(b, A(1, 1, n), 1, 100));
  EXPECT_FALSE(ExportAdd(b, A(1, 1, 101), 1, 100));
  EXPECT_EQ(ExportCount(b, 0), 100);
  // With the default capacity of 255 the same address is accepted, so it was the argument that
  // refused it.
  EXPECT_TRUE(ExportAdd(b, A(1, 1, 101), 1));
}

TEST(ExportArray, ZoneZeroEndsTheList) {
  // The middle entry has zone 0, so node 3 exists in the array but cannot be reached by the calls
  // below.
  auto a = Of({{A(2, 1, 1), 1}, {A(0, 1, 2), 1}, {A(2, 1, 3), 1}});
  std::uint8_t status = 0;
  EXPECT_FALSE(ExportFind(a, A(2, 1, 3), status));
  EXPECT_EQ(ExportCount(a, 0), 1);
  EXPECT_FALSE(ExportRemove(a, A(2, 1, 3)));
  EXPECT_FALSE(ExportSetStatus(a, A(2, 1, 3), 0));
  EXPECT_FALSE(ExportReplace(a, A(2, 1, 3), A(2, 1, 4)));
  EXPECT_TRUE(ExportAdd(a, A(2, 1, 0), 1));  // goes into the hole
  // The new entry fills place 2 and is sorted before node 1. With the gap closed, node 3 counts as
  // used again.
  EXPECT_EQ(Nodes(a), (std::vector<std::uint16_t>{0, 1, 3}));
}

TEST(ExportArray, ReplaceSortsAndNeverDuplicates) {
  auto a = Of({{A(2, 1, 1), 1}, {A(2, 1, 5), 2}, {A(2, 1, 9), 3}});
  EXPECT_TRUE(ExportReplace(a, A(2, 1, 1), A(2, 1, 7)));
  EXPECT_EQ(Nodes(a), (std::vector<std::uint16_t>{5, 7, 9}));
  std::uint8_t status = 0;
  ASSERT_TRUE(ExportFind(a, A(2, 1, 7), status));
  // Status 1 came along from node 1 to node 7.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(ExportReplace(a, A(2, 1, 7), A(2, 1, 9)));  // 9 is present: 7 goes
  EXPECT_EQ(Nodes(a), (std::vector<std::uint16_t>{5, 9}));
  ASSERT_TRUE(ExportFind(a, A(2, 1, 9), status));
  // 3 is the status of the entry that already had the address; the removed one had 1.
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(ExportReplace(a, A(2, 1, 1), A(2, 1, 2)));
}

TEST(ExportArray, SortMatchesStdSortWithEqualAddresses) {
  std::mt19937 rng(3);
  // 1 returns without sorting, 2 is the smallest array that can need a swap, and 255 uses the last
  // entry.
  for (int size : {1, 2, 255}) {
    for (int round = 0; round < 20; ++round) {
      ExportArray a{};
      // Two zones, two nets and four nodes allow only 16 addresses, so 255 entries must repeat
      // some. Net 0xFFFF would come before net 1 if the numbers were compared as signed.
      for (int i = 0; i < size; ++i)
        a.Entries[i] = {A(static_cast<std::uint16_t>(1 + rng() % 2), static_cast<std::uint16_t>(rng() % 3 ? 1 : 0xFFFF),
                          static_cast<std::uint16_t>(rng() % 4), 0),
                        static_cast<std::uint8_t>(rng())};
      // Holds addresses without statuses, because the sort may leave entries of equal address in
      // either order.
      std::vector<std::array<std::uint16_t, 4>> want;
      for (int i = 0; i < size; ++i) {
        const auto& x = a.Entries[i].Address;
        want.push_back({x.zone, x.net, x.node, x.point});
      }
      std::sort(want.begin(), want.end());
      ExportSort(a, 1, 0);
      for (int i = 0; i < size; ++i) {
        const auto& x = a.Entries[i].Address;
        ASSERT_EQ((std::array<std::uint16_t, 4>{x.zone, x.net, x.node, x.point}), want[static_cast<std::size_t>(i)])
            << size << "/" << i;
      }
      // The sort must not pull unused entries into the list.
      for (int i = size; i < 255; ++i) ASSERT_EQ(a.Entries[i].Address.zone, 0);
    }
  }
}

TEST(ExportArray, StatusLabels) {
  // Bits 0 and 1 are checked for both kinds of echo, as only their labels depend on it.
  EXPECT_EQ(ExportStatusLabel(0, false), "Send files");
  EXPECT_EQ(ExportStatusLabel(0, true), "Send mail");
  EXPECT_EQ(ExportStatusLabel(1, false), "Receive files");
  EXPECT_EQ(ExportStatusLabel(1, true), "Receive mail");
  EXPECT_EQ(ExportStatusLabel(2, true), "PreRelease");
  EXPECT_EQ(ExportStatusLabel(3, true), "Pause");
  EXPECT_EQ(ExportStatusLabel(4, true), "None");
  EXPECT_EQ(ExportStatusLabel(5, true), "Hold");
  EXPECT_EQ(ExportStatusLabel(6, true), "Crash");
  EXPECT_EQ(ExportStatusLabel(7, true), "Mandatory");
}

}  // namespace
}  // namespace tvx
