/*
 * Puts the list and a plain vector through the same 3000 random steps and compares them. The sizes
 * are compared after each step and the whole content every 100 steps and at the end. A small
 * sorted list then checks both bounds of Bound.
 */
#include "config/entrylist.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <tuple>

namespace tvx {
namespace {

// Random inserts and erases at random places against a vector, with the bounds
// of a sorted list checked along the way.
TEST(EntryList, MatchesAVectorAndFindsBounds) {
  std::mt19937 rng(7);
  EntryList list(3);
  std::vector<std::array<std::uint8_t, 3>> model;
  for (int step = 0; step < 3000; ++step) {
    if (model.empty() || rng() % 3 != 0) {
      // The last two bytes hold the step number, so no two entries are equal and a misplaced one
      // shows.
      std::array<std::uint8_t, 3> e{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(step),
                                    static_cast<std::uint8_t>(step >> 8)};
      std::size_t pos = rng() % (model.size() + 1);
      list.insert(pos, e.data());
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), e);
    } else {
      std::size_t pos = rng() % model.size();
      list.erase(pos);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    ASSERT_EQ(list.size(), model.size());
    if (step % 100 == 0) {
      std::vector<std::uint8_t> flat;
      for (auto& e : model) flat.insert(flat.end(), e.begin(), e.end());
      ASSERT_EQ(list.bytes(), flat);
    }
  }
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(std::memcmp(list.at(i), model[i].data(), 3), 0);

  // Sorted by the first byte: the bounds of each key.
  std::vector<std::uint8_t> sorted;
  for (int v : {1, 3, 3, 3, 7}) sorted.insert(sorted.end(), {static_cast<std::uint8_t>(v), 0, 0});
  list.assign(sorted.data(), 5);
  // Key, lower and upper bound: key 3 fills positions 1 to 3, giving 1 and 4, while the absent 5
  // gives 4 twice.
  for (auto [key, low, high] : {std::tuple{0, 0, 0}, {1, 0, 1}, {3, 1, 4}, {5, 4, 4}, {7, 4, 5}, {9, 5, 5}}) {
    auto sign = [key = key](const std::uint8_t* e) { return e[0] < key ? -1 : e[0] > key; };
    EXPECT_EQ(list.Bound(sign, -1), static_cast<std::size_t>(low)) << key;
    EXPECT_EQ(list.Bound(sign, 0), static_cast<std::size_t>(high)) << key;
  }
}

}  // namespace
}  // namespace tvx
