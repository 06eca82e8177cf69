/*
 * Drives the file area and group selection lists with scripted keys and checks what they hand back
 * through their reference parameters. A test first writes a small data file, then queues a key
 * string, and only then calls the list, which runs on the recording console until a key ends it.
 * Key strings must therefore end the list themselves, and the checks that no keys are left show
 * that it did not end early. Expected sets are compared as bits, and some texts are looked up in
 * the recorded screens.
 */
#include "setup/selectlists.h"

#include <gtest/gtest.h>

#include <string>

#include "config/datafiles_testing.h"
#include "config/filearea.h"
#include "config/listcache.h"
#include "config/ui/filearealist.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;

class SelectListsTest : public testing::SetupScreenTest {
 protected:
  // The area list and the group file live outside the fixture, so both are closed here for every
  // test, whichever it used; otherwise the next test could meet this one's data.
  void TearDown() override {
    CloseFileAreaList();
    FileAreaList.Reset();
    CloseGroupFile();
    SetupScreenTest::TearDown();
  }
  // Areas 1, 2 and 4 of highest number 4: line 3 is "(empty)".
  void Areas() {
    FileAreas({{1, "/bbs/one/", "One"}, {2, "/bbs/two/", "Two"}, {4, "/bbs/four/", "Four"}}, 4);
  }
  // The bitmap is taken by value, so the caller's case table keeps its input; path and key are
  // only placeholders in multiple choice.
  FileAreasArray Multi(const std::string& keys, FileAreasArray bitmap) {
    Keys(keys);
    std::string path;
    std::int32_t key = 0;
    FileAreaSelect(path, key, bitmap, true, 0);
    EXPECT_EQ(con->KeysLeft(), 0u) << keys;
    return bitmap;
  }
  void Groups() {
    WriteData<TGroupFile>({testing::GroupRec(1, "A*", 0, "First"), testing::GroupRec(5, "B*", 0, ""),
                           testing::GroupRec(9, "C*", 0, "Ninth")});
    OpenGroupFile(false);
  }
  // Area 1 is the leftmost character: "11011111" means only area 3 is unmarked.
  static std::string Bits(const FileAreasArray& a, int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += a.has(static_cast<std::uint16_t>(i)) ? '1' : '0';
    return s;
  }
};

TEST_F(SelectListsTest, FileAreasMultipleChoice) {
  Areas();
  FileAreasArray none{};
  FileAreasArray nearly{};
  // Each byte still has a clear bit, yet F2 must treat the set as full: it looks for zero bytes,
  // not for unmarked areas.
  std::fill(nearly.bits.begin(), nearly.bits.end(), std::uint8_t{0x7F});  // every byte non-zero
  FileAreasArray oneZero = nearly;
  // This byte lies far beyond the four listed areas, so F2 has to examine the whole bitmap.
  oneZero.bits[7999] = 0;
  struct Case {
    std::string keys;
    FileAreasArray in;
    std::string want;
  } cases[] = {
      {Ext(key::kF2) + kEscKey, nearly, "00000000"},      // no zero byte: everything cleared
      {Ext(key::kF2) + kEscKey, oneZero, "11111111"},     // one zero byte: everything set
      {" " + kEscKey, none, "10000000"},                  // Space marks and moves on
      {"  " + kEnterKey, none, "11000000"},               // Enter ends the list, changes kept
      {"   " + kEscKey, none, "11000000"},                // "(empty)" unmarked stays unmarked
      {Ext(key::kF2) + Ext(key::kHome) + Ext(key::kDown) + Ext(key::kDown) + " " + kEscKey, none, "11011111"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bits(Multi(c.keys, c.in), 8), c.want) << c.keys;
  EXPECT_TRUE(Showed("   #     File area"));
}

TEST_F(SelectListsTest, FileAreaSingleChoice) {
  Areas();
  struct Case {
    std::string keys, path;
    std::int32_t key;
    std::string wantPath;
    std::int32_t wantKey;
  };
  // The same signed cast as the fixture uses for PathCrc, so the keys compare equal.
  const auto two = static_cast<std::int32_t>(StrCRC32("/bbs/two/")), four = static_cast<std::int32_t>(StrCRC32("/bbs/four/"));
  const Case cases[] = {
      {kEscKey, "", 0, "", 0},                                   // line 1, Esc leaves both
      {kEnterKey, "", 0, "/bbs/one/", static_cast<std::int32_t>(StrCRC32("/bbs/one/"))},
      {kEnterKey, "/bbs/two/", 0, "/bbs/two/", two},             // starts on the path's area
      {Ext(key::kDown) + Ext(key::kDown) + " ", "", two, "/bbs/four/", four},  // the key's area; Space chooses
      {Ext(key::kUp) + kEnterKey, "/bbs/four/", 0, "/bbs/four/", 0},  // "(empty)" chosen: unchanged
  };
  for (const Case& c : cases) {
    Keys(c.keys);
    std::string path = c.path;
    std::int32_t key = c.key;
    FileAreasArray bitmap{};
    FileAreaSelect(path, key, bitmap, false, 0);
    EXPECT_EQ(path, c.wantPath) << c.keys;
    EXPECT_EQ(key, c.wantKey) << c.keys;
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

TEST_F(SelectListsTest, GroupsMultipleChoiceGivesFalseWithTheSetUpdated) {
  Groups();
  EXPECT_EQ(GroupLine(5, ""), "5       " + std::string(25, '-'));
  EXPECT_EQ(GroupLine(1, "First"), "1       First" + std::string(20, ' '));
  GroupArray set{};
  set.include(9);
  // Enter must toggle without moving on: Down then reaches group 5. Had Enter advanced, Space
  // would have landed on group 9 and unmarked it.
  Keys(kEnterKey + Ext(key::kDown) + " " + kEscKey);  // Enter and Space both toggle: groups 1 and 5
  EXPECT_FALSE(GroupSelect(set, true, 0, ""));
  EXPECT_TRUE(set.has(1));
  EXPECT_TRUE(set.has(5));
  EXPECT_TRUE(set.has(9));
  Keys(Ext(key::kF2) + kEscKey);  // not all set: all set
  EXPECT_FALSE(GroupSelect(set, true, 0, "Node"));
  for (int g = 0; g < 256; ++g) EXPECT_TRUE(set.has(static_cast<std::uint8_t>(g)));
  EXPECT_TRUE(Showed("Node Space-select"));
  CloseGroupFile();
  OpenGroupFile(false);
  // Only the table in memory is emptied, and no keys are queued: the call has to return before it
  // reads one.
  ListCache.GroupTable.clear();
  EXPECT_FALSE(GroupSelect(set, true, 0, ""));
}

TEST_F(SelectListsTest, GroupSingleChoice) {
  Groups();
  // With `any` false, Enter on a described group other than the current one leaves the list
  // running, which is why the second case needs Esc to finish.
  struct Case {
    std::uint8_t current;
    bool any;
    std::string keys;
    bool result;
    std::uint8_t want;
  } cases[] = {
      {9, false, kEnterKey, true, 9},                                            // starts on the current group
      {9, false, Ext(key::kHome) + kEnterKey + kEscKey, false, 9},               // another defined group: ignored
      {9, false, Ext(key::kHome) + Ext(key::kDown) + kEnterKey, true, 5},        // a group without description
      {9, true, Ext(key::kHome) + kEnterKey, true, 1},
      {1, false, Ext(key::kDown) + Ext(key::kDown) + kEscKey, false, 1},         // Esc: the start line's group
  };
  for (const Case& c : cases) {
    Keys(c.keys);
    std::uint8_t g = c.current;
    EXPECT_EQ(GroupSelect(g, c.any, 0, ""), c.result) << c.keys;
    EXPECT_EQ(g, c.want) << c.keys;
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

}  // namespace
}  // namespace tvx
