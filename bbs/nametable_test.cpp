#include "bbs/nametable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/strings.h"

namespace tvx {
namespace {

std::vector<std::int64_t> All(const NameTable::Positions& p) { return {p.begin(), p.end()}; }

std::string Name83(std::size_t i) { return "F" + std::to_string(100000 + i) + ".ZIP"; }

TEST(NameTableTest, EveryNameFoundAcrossEachGrowth) {
  NameTable t;
  EXPECT_TRUE(t.Find("A.ZIP").empty());  // before any room is made
  std::vector<std::size_t> grownAt;
  for (std::size_t i = 0; i < 300; ++i) {
    const std::size_t before = t.Capacity();
    t.Add(Name83(i), static_cast<std::int64_t>(i));
    if (t.Capacity() == before) continue;
    grownAt.push_back(i);
    // Right after a growth every name moved: all are still there.
    for (std::size_t k = 0; k <= i; ++k)
      ASSERT_EQ(All(t.Find(Name83(k))), std::vector<std::int64_t>{static_cast<std::int64_t>(k)}) << i;
  }
  // 16 slots hold 8 names; the array doubles at each half-full point.
  EXPECT_EQ(grownAt, (std::vector<std::size_t>{0, 8, 16, 32, 64, 128, 256}));
  EXPECT_EQ(t.Size(), 300u);
  EXPECT_EQ(t.Capacity(), 1024u);
  EXPECT_TRUE(t.Find("F100300.ZIP").empty());
}

TEST(NameTableTest, ReservedRoomIsNotGrown) {
  NameTable t;
  t.Reserve(1000);
  const std::size_t room = t.Capacity();
  EXPECT_EQ(room, 2048u);
  for (std::size_t i = 0; i < 1024; ++i) t.Add(Name83(i), 1);  // the room holds half its slots
  EXPECT_EQ(t.Capacity(), room);
  t.Add(Name83(1024), 1);
  EXPECT_EQ(t.Capacity(), 2 * room);
  t.Reserve(10);  // never shrinks
  EXPECT_EQ(t.Capacity(), 2 * room);
}

TEST(NameTableTest, NamesDifferingOnlyInCaseAreOne) {
  NameTable t;
  t.Add("readme.txt", 4);
  t.Add("README.TXT", 9);
  t.Add("ReadMe.Txt", 2);
  t.Add("a_long_name_of_a_file.tar.gz", 7);  // kept in the shared store
  t.Add("A_LONG_NAME_OF_A_FILE.TAR.GZ", 8);
  // Only a..z fold: bytes beyond ASCII and the characters around the letters stay apart.
  t.Add("\xE9T\xC9.ZIP", 1);
  t.Add("\xC9T\xC9.ZIP", 3);
  t.Add("@.ZIP", 5);
  t.Add("`.ZIP", 6);
  EXPECT_EQ(t.Size(), 6u);
  EXPECT_EQ(All(t.Find("rEADME.tXT")), (std::vector<std::int64_t>{4, 9, 2}));  // in the order added
  EXPECT_EQ(t.Find("README.TXT").size(), 3u);
  EXPECT_EQ(t.Find("README.TXT").front(), 4);
  EXPECT_EQ(All(t.Find("A_Long_Name_Of_A_File.Tar.Gz")), (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(All(t.Find("\xE9t\xC9.zip")), std::vector<std::int64_t>{1});
  EXPECT_EQ(All(t.Find("\xC9T\xC9.ZIP")), std::vector<std::int64_t>{3});
  EXPECT_EQ(All(t.Find("@.zip")), std::vector<std::int64_t>{5});
  EXPECT_EQ(All(t.Find("`.ZIP")), std::vector<std::int64_t>{6});
  std::vector<std::int64_t> out{99};
  EXPECT_TRUE(t.Take("Readme.TXT", out));
  EXPECT_EQ(out, (std::vector<std::int64_t>{99, 4, 9, 2}));  // appended
  EXPECT_FALSE(t.Take("readme.txt", out));
  EXPECT_TRUE(t.Find("README.TXT").empty());
  EXPECT_EQ(t.Size(), 5u);
}

TEST(NameTableTest, LengthsAroundTheSlotsOwnRoom) {
  // 12 characters stay in the slot, 13 go to the store; the empty name is a name.
  const std::vector<std::string> names{"", "A", "ABCDEFGH.ZIP", "ABCDEFGH.ZIPX", "ABCDEFGH.ZIQX", std::string(255, 'q'),
                                       std::string(254, 'q') + "r"};
  NameTable t;
  for (std::size_t i = 0; i < names.size(); ++i) t.Add(names[i], static_cast<std::int64_t>(i));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(All(t.Find(UpStr(names[i]))), std::vector<std::int64_t>{static_cast<std::int64_t>(i)}) << names[i].size();
  EXPECT_TRUE(t.Find("ABCDEFGH.ZI").empty());
  EXPECT_TRUE(t.Find("ABCDEFGH.ZIPXY").empty());
  EXPECT_TRUE(t.Find(std::string(256, 'q')).empty());
}

TEST(NameTableTest, ClearForgetsAllAndKeepsTheRoom) {
  NameTable t;
  for (std::size_t i = 0; i < 100; ++i) {
    t.Add(Name83(i), 1);
    t.Add(Name83(i), 2);
    t.Add("long name number " + std::to_string(i), 3);
  }
  const std::size_t room = t.Capacity();
  t.Clear();
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.Capacity(), room);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_TRUE(t.Find(Name83(i)).empty());
    EXPECT_TRUE(t.Find("long name number " + std::to_string(i)).empty());
  }
  // New names after the clear start with no position of the old ones.
  t.Add(Name83(5), 50);
  t.Add("LONG NAME NUMBER 5", 51);
  EXPECT_EQ(All(t.Find(Name83(5))), std::vector<std::int64_t>{50});
  EXPECT_EQ(All(t.Find("long name number 5")), std::vector<std::int64_t>{51});
  EXPECT_EQ(t.Size(), 2u);
}

// Adds, takes and clears against a map of upper-cased names, over few names in
// random case so that slots collide, runs of them form and takes shift them back.
TEST(NameTableTest, AgreesWithAMapOverRandomChanges) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    std::vector<std::string> pool;
    for (int i = 0; i < 60; ++i)
      pool.push_back(i % 3 == 0 ? "a file with a long name " + std::to_string(i) : "f" + std::to_string(i) + ".zip");
    const auto randomCase = [&rng](std::string s) {
      for (char& c : s)
        if (rng() % 2 == 0) c = UpCase(c);
      return s;
    };
    NameTable t;
    std::map<std::string, std::vector<std::int64_t>> model;
    for (int step = 0; step < 20000; ++step) {
      const std::string name = randomCase(pool[rng() % pool.size()]);
      const auto op = rng() % 100;
      if (op < 55) {
        t.Add(name, step);
        model[UpStr(name)].push_back(step);
      } else if (op < 99) {
        std::vector<std::int64_t> out;
        const auto it = model.find(UpStr(name));
        ASSERT_EQ(t.Take(name, out), it != model.end()) << seed << " " << step;
        if (it != model.end()) {
          ASSERT_EQ(out, it->second) << seed << " " << step;
          model.erase(it);
        }
      } else {
        t.Clear();
        model.clear();
      }
      ASSERT_EQ(t.Size(), model.size());
      if (step % 97 == 0)
        for (const std::string& n : pool) {
          const auto it = model.find(UpStr(n));
          ASSERT_EQ(All(t.Find(n)), it == model.end() ? std::vector<std::int64_t>{} : it->second) << seed << " " << step;
        }
    }
  }
}

}  // namespace
}  // namespace tvx
