/*
 * Scripted keys drive pick lists on a memory console, and the tests check the returned choice, the
 * cells seen at the first key and the records in the work file. Keys are queued before Run, which
 * must use up the whole script. Recording keeps a picture of the screen at each focused line, so a
 * test can look at the middle of a run after the box has closed. A list is initialised first, then
 * given its limit, then filled, because the limit decides between memory and work file.
 */
#include "screen/viewmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/workfiles.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

// A list that records, at each focused line, the screen and the key it was given,
// and inserts ("NEW") or deletes on Ins and Del.
template <typename Base>
class Recording : public Base {
 public:
  // Records before calling the base, because the base waits for the next key there. The screen
  // kept is therefore the page as drawn before this line gets its focus bar, and the key is the
  // one left over from the previous turn.
  void ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) override {
    if (focused) {
      given.push_back(key);
      std::string screen;
      for (int y = 1; y <= Con().Height(); ++y) screen += static_cast<MemoryConsole&>(Con()).RowText(y) + "\n";
      screens.push_back(screen);
      focus.push_back(top + line - 1u);
    }
    Base::ShowLine(line, top, focused, key);
  }
  void HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) override {
    if (key == key::kIns) {
      // Base is a template parameter, so the inherited call needs this-> to be found.
      this->InsertEntry(line, top, "NEW");
    } else if (key == key::kDel) {
      this->DeleteEntry(line, top);
    } else {
      Base::HandleKey(line, top, key);
    }
  }
  const std::string& Last() const { return screens.back(); }
  // The three vectors grow together: index i is the same focused line in each. Entry 0 belongs to
  // the first focused line, before any key of the script was read.
  std::vector<std::uint8_t> given;
  std::vector<std::string> screens;
  std::vector<std::uint32_t> focus;
};

class ViewMgrTest : public testing::ToolkitTest {
 protected:
  // Closes the work file while dir still exists, since members are destroyed only after TearDown.
  // It also runs for tests that never opened the file.
  void TearDown() override {
    CloseWorkFile(work);
    ToolkitTest::TearDown();
  }
  // Init resets EntryLimit to 64000, so the limit is set after it and before the first AddEntry.
  // Init is not virtual; taking the list as L calls the Init of its own type.
  template <typename L>
  void Fill(L& list, int count, std::int32_t limit = 64000, const std::string& prefix = "Entry ") {
    list.Init(work, "Pick", 0);
    list.EntryLimit = limit;
    for (int i = 1; i <= count; ++i) list.AddEntry(prefix + std::to_string(i));
  }
  // Returns the choice as Run left it. A key still waiting afterwards means the list ended earlier
  // than the script expects, and fails the test.
  std::uint16_t RunKeys(ViewMgrOBJ& list, const std::string& keys, std::uint16_t choice = 1) {
    con->PushKeys(keys);
    list.Run(choice);
    EXPECT_EQ(con->KeysLeft(), 0u);
    return choice;
  }
  // WorkDir must point to the temporary directory before the file is opened. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void OpenWork() {
    WorkDir = dir.path();
    ASSERT_TRUE(OpenWorkFile(work));
  }
  testing::TempDir dir;
  WorkFile work;
  const std::string down = ExtKey(key::kDown), up = ExtKey(key::kUp);
};

// The bottom frame lies at y1 + page size + 3: 10 + 3 + 3 = 16 for three entries and 1 + 20 + 3 =
// 24 for a full page. The first entry is on row y1 + 3.
TEST_F(ViewMgrTest, BoxGeometry) {
  struct Case {
    std::vector<std::string> entries;
    int x1, y1, x2, y2, pageSize;
  };
  const std::vector<Case> cases = {
      // widest 5 + 7 for the numbers: x1 = (77 - 12) / 2 + 1.
      {{"alpha", "beta", "gamma"}, 33, 10, 48, 16, 3},
      {std::vector<std::string>(40, "alpha"), 33, 1, 48, 24, 20},
      // An entry of 90 characters widens to 76 (83 with numbers): the whole width.
      {{std::string(90, 'w'), "x"}, 1, 10, 80, 15, 2},
  };
  for (const Case& c : cases) {
    Start(80, 25);
    ViewMgrOBJ list;
    list.Init(work, "Pick", 0);
    list.EntryLimit = 256;
    for (const auto& e : c.entries) list.AddEntry(e);
    // The console copies the screen only while its snapshot is empty, so the copy checked below is
    // taken when Esc is read, with the box still open.
    con->snapshot.clear();
    EXPECT_EQ(RunKeys(list, "\x1b"), 1);
    EXPECT_EQ(list.PageSize, c.pageSize);
    EXPECT_EQ(CellChar(con->SnapAt(c.x1, c.y1)), static_cast<std::uint8_t>(FrameChars[kFrameTL])) << c.x1;
    EXPECT_EQ(CellChar(con->SnapAt(c.x2, c.y2)), static_cast<std::uint8_t>(FrameChars[kFrameBR])) << c.x2;
    // The first entry's line: a blank, its number in 5 columns and its text.
    EXPECT_EQ(con->Text(c.x1 + 1, c.y1 + 3, 7), "     1" + c.entries[0].substr(0, 1));
    EXPECT_EQ(con->Attr(c.x1 + 1, c.y1 + 3), SelectAttr);
    list.Done();
  }
  // The cut wide line still leaves the right frame standing.
  EXPECT_EQ(CellChar(con->SnapAt(80, 13)), static_cast<std::uint8_t>(FrameChars[kFrameV]));
}

// Entries 2, 4 and 6 hold a b, but only entry 6 begins with one. In the type-ahead cases the first
// Enter ends the typed text and the second chooses the entry found.
TEST_F(ViewMgrTest, KeyLoopResults) {
  struct Case {
    const char* what;
    std::string keys;
    bool escZero;
    std::uint16_t start, expected;
  };
  const std::string f4 = ExtKey(key::kF4), end = ExtKey(key::kEnd), home = ExtKey(key::kHome);
  const std::vector<Case> cases = {
      {"down down enter", down + down + "\r", false, 1, 3},
      {"esc keeps the start value", down + "\x1b", false, 2, 2},
      {"esc with EscZero", down + "\x1b", true, 2, 0},
      {"F10 is Esc", down + ExtKey(key::kF10), false, 4, 4},
      {"up at the top stays", up + up + "\r", false, 1, 1},
      {"down past the last stays", end + down + down + "\r", false, 1, 6},
      {"F4 does nothing", f4 + "\r", false, 5, 5},
      {"home", home + "\r", false, 6, 1},
      // The focused entry is the last holding a b: the search wraps to the first.
      {"type-ahead wraps", "b\r\r", false, 6, 2},
      {"type-ahead after the focus", "b\r\r", false, 2, 4},
      // Ctrl-Enter (10) wants the text at the start.
      {"exact", "b\n\r", false, 1, 6},
      {"not found stays", "zz\r\r", false, 3, 3},
  };
  for (const Case& c : cases) {
    Start(80, 25);
    ViewMgrOBJ list;
    list.Init(work, "Pick", 0);
    list.EntryLimit = 256;
    for (const char* e : {"one", "abc", "three", "cab", "five", "bee"}) list.AddEntry(e);
    list.EscZero = c.escZero;
    EXPECT_EQ(RunKeys(list, c.keys, c.start), c.expected) << c.what;
    list.Done();
  }
}

// Each focused line is given what the key before it left behind: F4 appears at index 1 and F8 at
// index 2. Four keys make four focused lines.
TEST_F(ViewMgrTest, FunctionKeysReachTheNextLineAsCodes) {
  Recording<ViewMgrOBJ> list;
  Fill(list, 5, 256);
  EXPECT_EQ(RunKeys(list, ExtKey(key::kF4) + ExtKey(key::kF8) + ExtKey(key::kCtrlPgDn) + "\r"), 5);
  ASSERT_EQ(list.given.size(), 4u);
  EXPECT_EQ(list.given[1], 204);
  EXPECT_EQ(list.given[2], 208);
}

// With limit 256 the 257th entry is dropped and the work file stays untouched. With the default
// limit all 257 become records; records count from 0, so entry 257 is record 256.
TEST_F(ViewMgrTest, MemoryAndFileModeLimits) {
  OpenWork();
  ViewMgrOBJ inMemory;
  Fill(inMemory, 257, 256);
  EXPECT_EQ(inMemory.ListCount, 256);
  EXPECT_EQ(WorkRecordCount(work), 0u);
  inMemory.Done();

  ViewMgrOBJ inFile;
  Fill(inFile, 257);
  EXPECT_EQ(WorkRecordCount(work), 257u);
  EXPECT_EQ(ReadWorkRecord(work, 256), "Entry 257");
  // Ctrl-PgDn shows the last page, a second one goes to the last entry; Up: entry 256
  // comes from the work file.
  EXPECT_EQ(RunKeys(inFile, ExtKey(key::kCtrlPgDn) + "\r"), 238);
  // With 20 lines a page, the last page starts at 257 - 20 + 1 = 238. The second jump reaches 257
  // and Up gives 256.
  EXPECT_EQ(RunKeys(inFile, ExtKey(key::kCtrlPgDn) + ExtKey(key::kCtrlPgDn) + up + "\r"), 256);
  EXPECT_EQ(inFile.ListCount, 257);
}

TEST_F(ViewMgrTest, FileModeInsertAndDeleteNearTheTop) {
  for (int rows : {25, 120}) {
    Start(80, rows);
    // Every round needs an empty work file, or the records of the first screen size would still be
    // there for the second.
    CloseWorkFile(work);
    OpenWork();
    Recording<ViewMgrOBJ> list;
    Fill(list, 300);
    // On entry 2: Ins puts "NEW" after it as entry 3, focused; Del removes entry 3 again,
    // then Del on entry 1 removes "Entry 1".
    const std::uint16_t got = RunKeys(list, down + ExtKey(key::kIns) + ExtKey(key::kDel) + up + up +
                                                ExtKey(key::kDel) + "\r");
    EXPECT_EQ(got, 1) << rows;
    // Guards the index 2 used below: the third focused line is the one drawn after Down and Ins.
    ASSERT_GE(list.focus.size(), 3u);
    EXPECT_EQ(list.focus[2], 3u);
    EXPECT_NE(list.screens[2].find("    3NEW"), std::string::npos) << rows;
    EXPECT_NE(list.screens[2].find("    4Entry 3"), std::string::npos) << rows;
    // 300 records, plus one inserted, minus two deleted, leaves 299, so the last record is number
    // 298.
    EXPECT_EQ(WorkRecordCount(work), 299u);
    EXPECT_EQ(ReadWorkRecord(work, 0), "Entry 2");
    EXPECT_EQ(ReadWorkRecord(work, 298), "Entry 300");
    EXPECT_NE(list.Last().find("    1Entry 2"), std::string::npos);
  }
}

TEST_F(ViewMgrTest, FileModePagingShowsEveryEntryOnTheWay) {
  OpenWork();
  Recording<ViewMgrOBJ> list;
  Fill(list, 300);
  const std::string pgdn = ExtKey(key::kPgDn), pgup = ExtKey(key::kPgUp);
  std::string keys;
  for (int i = 0; i < 14; ++i) keys += pgdn;
  for (int i = 0; i < 25; ++i) keys += up;
  keys += pgup + pgup + "\r";
  const std::uint16_t got = RunKeys(list, keys);
  // Each screen shows the focused entry's own text on its line.
  for (std::size_t i = 0; i < list.focus.size(); ++i) {
    // Builds the line as drawn, the number right-aligned in 5 columns: entry 42 gives "   42Entry
    // 42". A number of more than 5 digits would make the blank count wrap.
    std::string want = std::to_string(list.focus[i]);
    want = std::string(5 - want.size(), ' ') + want + "Entry " + std::to_string(list.focus[i]);
    EXPECT_NE(list.screens[i].find(want), std::string::npos) << i << " " << want;
  }
  EXPECT_EQ(got, list.focus.back());
}

TEST_F(ViewMgrTest, MultiSelectMarks) {
  Recording<ManagerViewMgrObj> list;
  list.Init(work, "View", 5);
  list.EntryLimit = 256;
  for (const char* e : {"one", "two", "three"}) list.AddEntry(e);
  // Init switches MultiSelect off and leaves only Space in KeySet, so both are set after it.
  // Without F2 in KeySet the key would not reach HandleKey.
  list.MultiSelect = true;
  list.KeySet.include(key::kF2);
  // Space marks entry 1 and moves on; the mark shows at x1 + 2.
  RunKeys(list, " \x1b");
  EXPECT_TRUE(ManagerViewMgrObj::IsSelected(list.Selected, 1));
  EXPECT_FALSE(ManagerViewMgrObj::IsSelected(list.Selected, 2));
  EXPECT_EQ(list.focus.back(), 2u);
  EXPECT_NE(list.Last().find(std::string(" ") + static_cast<char>(251) + "    1one"), std::string::npos);
  // F2 selects every entry (also beyond 32,768), F2 again clears them all.
  RunKeys(list, ExtKey(key::kF2) + "\x1b");
  EXPECT_TRUE(ManagerViewMgrObj::IsSelected(list.Selected, 3));
  // The list has three entries, yet F2 fills the whole bitmap. Selected is a member of the list,
  // so marks last from one Run to the next.
  EXPECT_TRUE(ManagerViewMgrObj::IsSelected(list.Selected, 40000));
  RunKeys(list, ExtKey(key::kF2) + "\x1b");
  for (std::uint32_t n : {1u, 2u, 3u, 40000u}) EXPECT_FALSE(ManagerViewMgrObj::IsSelected(list.Selected, n));
  // Entry 65535 is bit 6 of byte 8191, the last byte of the bitmap. The result is true because the
  // second F2 had cleared it.
  EXPECT_TRUE(list.ToggleSelected(65535));
}

TEST_F(ViewMgrTest, EmptyListAndClosedFile) {
  ViewMgrOBJ list;
  list.Init(work, "Pick", 0);
  list.EntryLimit = 100;
  std::uint16_t choice = 7;
  con->PushKeys("\r");
  list.Run(choice);
  EXPECT_EQ(choice, 7);
  std::string shown;
  for (int y = 1; y <= 25; ++y) shown += con->Row(y);
  EXPECT_NE(shown.find("There are no entries to display"), std::string::npos);
  // A new console brings an empty snapshot, so the second message is not checked against the first
  // screen.
  Start(80, 25);
  // Keeps the default limit and so works in file mode, on a work file that was never opened.
  ViewMgrOBJ fileList;
  fileList.Init(work, "Pick", 0);
  con->PushKeys("\r");
  fileList.Run(choice);
  EXPECT_EQ(choice, 7);
  std::string all;
  for (int y = 1; y <= 25; ++y) all += con->Row(y);
  EXPECT_NE(all.find("Not able to display list"), std::string::npos);
}

}  // namespace
}  // namespace tvx
