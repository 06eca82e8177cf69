/*
 * Drives WindowBox with scripted keys and checks both what Run returns and what lands on the
 * screen. A test builds a window with Init and AddItem, may fit it to its items, calls Show,
 * queues keys on con and then calls Run, which reads them until one ends it. Keys must be queued
 * before Run, since nothing feeds it while it waits. Windows that were shown are closed with Done;
 * the fitted but never shown ones only free their items.
 */
#include "screen/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/help.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

class WindowTest : public testing::ToolkitTest {
 protected:
  // The update utility's conversion menu.
  void MakeMenu(WindowBox& w) {
    w.Init(31, 11, 53, 19, "Convert -> 6.01");
    const char* items[] = {"Convert Magicfile names", "Convert Hatch entries", "Convert File Manager entries",
                           "Convert Group entries", "Convert Node entries"};
    for (int i = 0; i < 5; ++i) {
      // Offsets count from the frame, so rows 2 to 6 leave a blank line under the top border.
      w.AddItem(2, static_cast<std::uint8_t>(2 + i), items[i], std::string("Help ~") + char('1' + i) + "~ line", 0);
    }
  }
};

TEST_F(WindowTest, FitToItemsCentresTheUpdateMenu) {
  WindowBox w;
  MakeMenu(w);
  EXPECT_EQ(w.WidestItem, 28);
  w.FitToItems();
  // 28 columns of text plus 4 make a width of 32, and (80 - 32) / 2 = 24 gives columns 24 to 55.
  // Five items plus 4 make nine rows, 9 to 17.
  EXPECT_EQ(w.Left, 24);
  EXPECT_EQ(w.Right, 55);
  EXPECT_EQ(w.Top, 9);
  EXPECT_EQ(w.Bottom, 17);
  for (int i = 1; i <= 5; ++i) {
    // Items move with the frame: 24 + 2 = 26 across, 9 + 2 = 11 for the first row.
    EXPECT_EQ(w.Item(i).Column, 26);
    EXPECT_EQ(w.Item(i).Row, 10 + i);
  }
  w.FreeItems();
}

TEST_F(WindowTest, FitToItemsKeepsLargeWindowsOffColumnAndRowZero) {
  WindowBox w;
  w.Init(1, 1, 80, 25, "");
  for (int i = 0; i < 30; ++i) w.AddItem(1, static_cast<std::uint8_t>(1 + i), std::string(75, 'i'), "", 0);
  w.FitToItems();
  // 75 + 4 = 79 columns would centre at (80 - 79) / 2 = 0, and 30 items outrun 25 rows, so both
  // edges are held at 1.
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 79);
  EXPECT_EQ(w.Item(1).Column, 2);
  EXPECT_EQ(w.Item(1).Row, 2);
  w.FreeItems();
}

TEST_F(WindowTest, RunResults) {
  const std::string down = ExtKey(80), up = ExtKey(72), left = ExtKey(75), right = ExtKey(77);
  const std::string home = ExtKey(71), end = ExtKey(79), pgdn = ExtKey(81), f3 = ExtKey(61);
  const std::string f9 = ExtKey(67), f10 = ExtKey(68), shiftTab = ExtKey(15);
  // The same variable goes into Run as the item to focus and comes out as the result. wantLastKey
  // is the character code of a plain key and the scan code of an extended one; 61 is both F3's
  // scan code and the character '='.
  struct {
    const char* name;
    int start;
    bool f9f10;
    std::string keys;
    int wantChoice;
    int wantLastKey;
  } cases[] = {
      {"Esc", 1, false, "\x1b", 0, 27},
      {"Enter on the first item", 1, false, "\r", 1, 13},
      {"Down, Enter", 1, false, down + "\r", 2, 13},
      {"Tab moves down", 1, false, "\t\t\r", 3, 13},
      {"Up from the first wraps to the last", 1, false, up + "\r", 5, 13},
      {"Down from the last wraps to the first", 5, false, down + "\r", 1, 13},
      {"Shift-Tab moves up", 3, false, shiftTab + "\r", 2, 13},
      {"Left and Right keep the focus in one column", 2, false, left + right + "\r", 2, 13},
      {"Home", 3, false, home + "\r", 1, 13},
      {"End", 1, false, end + "\r", 5, 13},
      {"PgDn", 1, false, pgdn + "\r", 5, 13},
      {"F3 ends with the focused item", 1, false, down + f3, 2, 61},
      {"= ends like F3", 1, false, down + "=", 2, 61},
      {"start 0 focuses the last item", 0, false, "\r", 5, 13},
      {"start above the count focuses the first", 9, false, "\r", 1, 13},
      {"F9 with the flag off changes nothing", 2, false, f9 + "\r", 2, 13},
      {"F9 with the flag on", 2, true, f9, 254, 67},
      {"F10 with the flag on", 2, true, f10, 255, 68},
      {"other keys change nothing", 2, false, "x" + ExtKey(59) + "\r", 2, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowBox w;
    MakeMenu(w);
    w.FitToItems();
    w.F9F10 = c.f9f10;
    w.Show();
    con->PushKeys(c.keys);
    std::uint8_t choice = static_cast<std::uint8_t>(c.start);
    w.Run(choice);
    EXPECT_EQ(choice, c.wantChoice);
    EXPECT_EQ(w.ChosenItem, c.wantChoice);
    EXPECT_EQ(w.LastKey, c.wantLastKey);
    // An empty queue shows that the last key ended Run, not an earlier one: with the flag off, F9
    // must be passed over and Enter still read.
    EXPECT_EQ(con->KeysLeft(), 0u);
    w.Done();
    EXPECT_EQ(ScreenDepth(), 0);
  }
}

TEST_F(WindowTest, ShowDrawsFrameTitleItemsAndHelpLine) {
  // A patterned background gives the final comparison its force: a Done that merely blanked the
  // area would not match.
  FillScreen('.', 7);
  const std::vector<Cell> before = con->Cells();
  WindowBox w;
  MakeMenu(w);
  w.FitToItems();
  w.Show();
  con->PushKeys("\x1b");
  std::uint8_t choice = 1;
  w.Run(choice);
  EXPECT_EQ(choice, 0);
  // Esc leaves the window on the screen; only Done removes it.
  EXPECT_EQ(con->Text(24, 9, 1), "\xDA");
  EXPECT_EQ(con->Row(9).substr(23, 32), con->Text(24, 9, 32));
  EXPECT_EQ(con->Text(55, 17, 1), "\xD9");
  // The title sits against the right corner: 15 characters and a blank on each side take 17
  // columns, 38 to 54, with the corner at 55.
  EXPECT_EQ(con->Text(55 - 15 - 2, 9, 17), " Convert -> 6.01 ");
  EXPECT_EQ(con->Attr(38, 9), WindowAttrs.Title);
  EXPECT_EQ(con->Text(26, 11, 28), "Convert Magicfile names     ");
  EXPECT_EQ(con->Attr(26, 11), WindowAttrs.SelectedItem);
  EXPECT_EQ(con->Attr(26, 12), WindowAttrs.Item);
  // The focused item's help line with its "~" highlight, on the bottom row.
  EXPECT_EQ(con->Text(1, 25, 11), "Help 1 line");
  // The tildes are not drawn, which puts the highlighted digit in column 6.
  EXPECT_EQ(con->Attr(6, 25), StatusHiAttr);
  // Shadow right of the frame.
  EXPECT_EQ(con->Attr(56, 10), 8);
  w.Done();
  EXPECT_EQ(con->Cells(), before);
}

TEST_F(WindowTest, TwoColumnsAndHighlightClipping) {
  WindowBox w;
  w.Init(10, 5, 40, 10, "");
  w.AddItem(2, 1, "left one", "", 0);
  w.AddItem(2, 2, "left two", "", 0);
  w.AddItem(20, 1, "right one", "", 0);
  w.AddItem(20, 2, "right two", "", 0);
  w.Item(4).Width = 30;  // reaches past the right frame
  w.Show();
  const std::string down = ExtKey(80), right = ExtKey(77), left = ExtKey(75), up = ExtKey(72);
  struct {
    int start;
    std::string keys;
    int want;
  } cases[] = {
      {2, down + "\r", 3},   // no later item in the column: the next in the list
      {1, right + "\r", 3},  // same row
      {4, left + "\r", 2},
      {4, up + "\r", 3},
      {1, down + "\r", 2},
  };
  for (const auto& c : cases) {
    std::uint8_t choice = static_cast<std::uint8_t>(c.start);
    con->PushKeys(c.keys);
    w.Run(choice);
    EXPECT_EQ(choice, c.want) << c.start << " " << c.keys.size();
  }
  con->snapshot.clear();
  con->PushKeys("\r");
  std::uint8_t choice = 4;
  w.Run(choice);
  // Item 4 starts at 10 + 20 = 30 and would reach column 59; the bar must stop at 39 and leave the
  // frame in column 40 alone.
  EXPECT_EQ(con->Attr(39, 7), WindowAttrs.SelectedItem);
  EXPECT_EQ(con->Text(40, 7, 1), "\xB3");
  EXPECT_EQ(con->Attr(40, 7), WindowAttrs.ActiveFrame);
  w.Done();
}

struct HotKeyLog {
  int calls = 0;
  std::uint8_t x = 0, y = 0, b = 0;
  void* user = nullptr;
};
// RecordHotKey is passed as a plain function pointer, so its log has to live outside the test
// body.
HotKeyLog g_hot;
void RecordHotKey(void* user, std::uint8_t x, std::uint8_t y, std::uint8_t b) {
  ++g_hot.calls;
  g_hot.user = user;
  g_hot.x = x;
  g_hot.y = y;
  g_hot.b = b;
}

TEST_F(WindowTest, HotKeysAndLimits) {
  g_hot = {};
  WindowBox w;
  MakeMenu(w);
  w.AddKey(0, 60, 7, 8, 99, RecordHotKey, 0);   // F2, run by the window
  w.AddKey(0, 62, 1, 1, 1, RecordHotKey, 1);    // F4, left to the caller's loop
  w.HotKeysOn = true;
  int user = 0;
  w.UserRef = &user;
  w.Show();
  con->PushKeys(ExtKey(60) + ExtKey(62) + "\x1b");
  std::uint8_t choice = 1;
  w.Run(choice);
  EXPECT_EQ(g_hot.calls, 1);
  EXPECT_EQ(g_hot.user, &user);
  EXPECT_EQ(g_hot.x, 7);
  EXPECT_EQ(g_hot.y, 8);
  // The key was registered with 99, but the window passes its Field attribute instead; F4, run
  // through DispatchKey below, keeps its own 1.
  EXPECT_EQ(g_hot.b, WindowAttrs.Field);
  EXPECT_TRUE(w.HotKeyRan);

  w.DispatchKey(0, 62, nullptr);
  EXPECT_EQ(g_hot.calls, 2);
  EXPECT_EQ(g_hot.b, 1);

  for (int i = 0; i < 30; ++i) w.AddKey(0, 1, 0, 0, 0, RecordHotKey, 0);
  // 2 keys plus 30 would be 32, and 5 items plus 120 would be 125: additions past 20 keys and 100
  // items are dropped.
  EXPECT_EQ(w.KeyCount, 20);
  for (int i = 0; i < 120; ++i) w.AddItem(1, 1, "x", "", 0);
  EXPECT_EQ(w.ItemCount, 100);
  w.Done();
}

TEST_F(WindowTest, TtyOutputLeavesTheCursorOnTheFocusedItem) {
  TtyOutput = true;
  WindowBox w;
  MakeMenu(w);
  w.FitToItems();
  w.Show();
  con->PushKeys(ExtKey(80) + "\r");
  std::uint8_t choice = 3;
  w.Run(choice);
  TtyOutput = false;
  EXPECT_EQ(choice, 4);
  EXPECT_EQ(con->Text(26, 13, 28), "Convert File Manager entries");
  EXPECT_EQ(con->Attr(26, 13), WindowAttrs.SelectedItem);
  EXPECT_EQ(con->cursorX, 26);
  EXPECT_EQ(con->cursorY, 13);
  w.Done();
}

TEST_F(WindowTest, FocusedItemSetsTheHelpTopic) {
  DefaultHelpTopic = 0;
  WindowBox w;
  w.Init(10, 5, 40, 10, "");
  w.AddItem(2, 1, "one", "", 0);
  w.AddItem(2, 2, "two", "", 7);
  w.Show();
  con->PushKeys(ExtKey(80) + "\r");
  std::uint8_t choice = 1;
  w.Run(choice);
  EXPECT_EQ(DefaultHelpTopic, 7);
  w.Done();
}

std::vector<int> g_helpShown;
void RecordHelp(std::uint8_t topic) { g_helpShown.push_back(topic); }

TEST_F(WindowTest, F1ShowsTheItemTopicOrTheWindowTopic) {
  g_helpShown.clear();
  SetHelpViewer(RecordHelp);
  WindowBox w;
  w.Init(10, 5, 40, 10, "");
  w.SetHelpTopic(3);
  w.AddItem(2, 1, "one", "", 0);
  w.AddItem(2, 2, "two", "", 7);
  w.Show();
  // F1 on the first item, whose topic is 0, falls back to the window's 3; after Down, F1 shows the
  // second item's own 7.
  con->PushKeys(ExtKey(59) + ExtKey(80) + ExtKey(59) + "\r");
  std::uint8_t choice = 1;
  w.Run(choice);
  w.Done();
  SetHelpViewer(nullptr);
  EXPECT_EQ(g_helpShown, (std::vector<int>{3, 7}));
}

TEST_F(WindowTest, LaterColourChangesDoNotReachAWindow) {
  WindowBox w;
  w.Init(10, 5, 40, 10, "");
  const std::uint8_t frame = w.Attrs[BoxOBJ::kActiveFrame];
  // Init has already copied the palette into the window, so changing the shared colours now must
  // leave Attrs as it was.
  SetWindowColours(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(w.Attrs[BoxOBJ::kActiveFrame], frame);
  w.SetColours(11, 12, 13, 14, 15, 16, 17, 18);
  EXPECT_EQ(w.Attrs[BoxOBJ::kField], 16);
  EXPECT_EQ(w.StatusHiAttr, 18);
}

}  // namespace
}  // namespace tvx
