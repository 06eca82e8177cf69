/*
 * Checks the message boxes from their computed layout to the cells they draw and the key they
 * return. The tests queue keys on the console before the box runs, because Run waits until a key
 * ends it. Afterwards Text, Row and Attr still show the drawn box, while Cells shows the restored
 * screen. Expected positions are worked out by hand from the layout arithmetic or taken from
 * Layout itself.
 */
#include "screen/msgbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "screen/console.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

using testing::Keys;
using MsgBoxTest = testing::ToolkitTest;

// Frame corners as single code page 437 bytes, in the order top left, top right, bottom left,
// bottom right.
constexpr char kTL = '\xDA', kTR = '\xBF', kBL = '\xC0', kBR = '\xD9';

// The line gives left (70 - 35) / 2 = 17 and right 17 + 35 + 10 = 62. One line and six extra rows
// make 7, so top is (25 - 7) / 2 = 9. "Yes" sets the field width 3 + 4 = 7, and the gap is (45 -
// 14) / 3 = 10.
TEST_F(MsgBoxTest, TwoButtonsUnderA35CharacterLine) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine(std::string(35, 'x'));
  box.AddButton("Yes");
  box.AddButton("No");
  const MsgBoxLayout g = box.Layout(25);
  EXPECT_EQ(g.left, 17);
  EXPECT_EQ(g.right, 62);
  EXPECT_EQ(g.top, 9);
  EXPECT_EQ(g.bottom, 15);
  EXPECT_EQ(g.fieldWidth, 7);
  EXPECT_EQ(g.gap, 10);
  EXPECT_EQ(g.ButtonColumn(1) - g.left, 11);
  // One frame column, one field of 7 and two gaps of 10 make 28.
  EXPECT_EQ(g.ButtonColumn(2) - g.left, 28);

  con->PushKeys("\x1b");
  EXPECT_EQ(box.Run(), 27);
  box.Done();
  // Frame with the line two rows under the top, buttons two rows above the bottom.
  EXPECT_EQ(con->Text(17, 9, 1) + con->Text(62, 9, 1) + con->Text(17, 15, 1) + con->Text(62, 15, 1),
            std::string() + kTL + kTR + kBL + kBR);
  // The text begins five columns after the left frame, 17 + 5 = 22.
  EXPECT_EQ(con->Text(22, 11, 35), std::string(35, 'x'));
  EXPECT_EQ(con->Text(28, 13, 7), "  Yes  ");
  EXPECT_EQ(con->Text(45, 13, 7), "  No   ");
  EXPECT_EQ(con->Attr(28, 13), MsgAttrs.FocusButton);
  EXPECT_EQ(con->Attr(45, 13), MsgAttrs.Button);
  // Button shadows in the box's background with a black foreground.
  EXPECT_EQ(con->Text(35, 13, 1), "\xDC");
  EXPECT_EQ(con->Text(29, 14, 7), std::string(7, '\xDF'));
  EXPECT_EQ(con->Attr(29, 14), MsgAttrs.Box & 240);
  // The box shadow on the right of the frame.
  EXPECT_EQ(con->Attr(63, 10), 8);
}

TEST_F(MsgBoxTest, RunRestoresScreenStackAndCentring) {
  FillScreen('.', 7);
  // The fill gives the screen known contents, so a cell the box failed to put back would show up
  // in the comparison.
  const std::vector<Cell> before = con->Cells();
  con->PushKeys("\r");
  MessageBox("Hello");
  EXPECT_EQ(con->Cells(), before);
  EXPECT_EQ(ScreenDepth(), 0);
  // The box is 7 rows high with its top at 9, so its only line is on row 11. Finding it there
  // proves that a box was drawn before the screen came back.
  EXPECT_NE(con->Row(11).find("Hello"), std::string::npos);
}

// Each case ends with a key that closes the box, otherwise Run would go on reading. Every call
// builds a new box, so the focus starts on "Yes" each time.
TEST_F(MsgBoxTest, AskYesNoAnswers) {
  const std::string right = ExtKey(77), left = ExtKey(75), shiftTab = ExtKey(15);
  struct {
    const char* name;
    std::string keys;
    bool want;
  } cases[] = {
      {"y", "y", true},
      {"Y", "Y", true},
      {"Enter on Yes", "\r", true},
      {"Enter on No after Right", right + "\r", false},
      {"Tab moves to No", "\t\r", false},
      {"Left wraps to No", left + "\r", false},
      {"Shift-Tab wraps to No", shiftTab + "\r", false},
      {"Tab twice wraps to Yes", "\t\t\r", true},
      {"n", "n", false},
      {"Esc", "\x1b", false},
      {"other letters are ignored", "q\r", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    con->PushKeys(c.keys);
    EXPECT_EQ(AskYesNo("Proceed?"), c.want);
    // An empty queue shows that no earlier key closed the box; had "q" done so, the Enter after it
    // would be left over.
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

// With one button, each focus move leads to 2 or 0 and wraps back to 1, so Enter still returns
// "O". F1 has code 59, which is not in the exit set, so that box stays open until Esc.
TEST_F(MsgBoxTest, KeysOfAnOkBox) {
  struct {
    const char* name;
    std::string keys;
    int want;
  } cases[] = {
      {"o is upper-cased", "o", 'O'},
      {"Enter gives the button's letter", "\r", 'O'},
      {"Tab keeps the single button", "\t" + ExtKey(15) + ExtKey(75) + ExtKey(77) + "\r", 'O'},
      {"an extended key counts as its code (End is 79, O)", ExtKey(79), 79},
      {"F1 without a help file does nothing", ExtKey(59) + "\x1b", 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new box for each case, since Done keeps the buttons and exit keys.
    MSGboxOBJ box;
    box.Init(EnterEscKeys());
    box.AddLine("text");
    box.AddButton("Ok");
    con->PushKeys(c.keys);
    EXPECT_EQ(box.Run(), c.want);
    EXPECT_EQ(con->KeysLeft(), 0u);
    box.Done();
  }
}

TEST_F(MsgBoxTest, TextSplitting) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  AddTextLines(box, "WARNING!//Unable to create temporary file//12.TMP//Some functions may not be available.");
  // Six separators give seven lines, the empty ones coming from each "//".
  ASSERT_EQ(box.LineCount, 7);
  const char* want[] = {"WARNING!", "", "Unable to create temporary file", "", "12.TMP", "",
                        "Some functions may not be available."};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(box.Lines[static_cast<std::size_t>(i)], want[i]);

  // Init empties the box, so the count below starts again from 0.
  box.Init(EnterEscKeys());
  AddTextLines(box, "a/");
  EXPECT_EQ(box.LineCount, 2);
  EXPECT_EQ(box.Lines[1], "");

  // A MessageBox text that begins with "/" stays one line, its other "/" kept.
  con->PushKeys("\r");
  // Only the leading "/" is removed; splitting the rest would have put "usr" and "local" on lines
  // of their own.
  MessageBox("/usr/local/etc");
  EXPECT_NE(con->Row(11).find("usr/local/etc"), std::string::npos);
  EXPECT_EQ(con->Row(11).find("/usr"), std::string::npos);
}

TEST_F(MsgBoxTest, LimitsOnLinesAndButtons) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  for (int i = 0; i < 20; ++i) box.AddLine("line " + std::to_string(i));
  // This line comes when the box is already full, so it is dropped and leaves WidestLine alone;
  // the cut to 70 characters needs the second box below.
  box.AddLine(std::string(90, 'w'));
  EXPECT_EQ(box.LineCount, 15);
  EXPECT_EQ(box.Lines[14], "line 14");
  for (const char* b : {"A", "B", "C", "D", "E", "F"}) box.AddButton(b);
  EXPECT_EQ(box.ButtonCount, 5);
  // The sixth button is refused before its letter is added to the exit keys.
  EXPECT_FALSE(box.ExitKeys.has('F'));

  MSGboxOBJ wide;
  wide.Init(EnterEscKeys());
  wide.AddLine(std::string(90, 'w'));
  EXPECT_EQ(wide.WidestLine, 70);
  wide.AddButton(std::string(30, 'b'));
  EXPECT_EQ(wide.WidestButton, 25);
}

TEST_F(MsgBoxTest, EnterWithoutButtonsGivesEnter) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine("no buttons");
  con->PushKeys("\r");
  EXPECT_EQ(box.Run(), 13);
}

// Boxes the plain centring formula would put at column 0 or draw past their frame.
TEST_F(MsgBoxTest, WideBoxesStayOnTheScreen) {
  // Lines of 69 and 70 both give a left of 0 before it is raised to 1. The three buttons widen the
  // text width from 4 to 43, and the five never fit, so widening stops at 80.
  struct {
    const char* name;
    int lineLen;
    int buttons;
    int buttonLen;
  } cases[] = {
      {"widest line 69", 69, 1, 2},
      {"widest line 70", 70, 1, 2},
      {"buttons wider than the line", 4, 3, 12},
      {"five buttons of 25 characters", 10, 5, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MSGboxOBJ box;
    box.Init(EnterEscKeys());
    box.AddLine(std::string(static_cast<std::size_t>(c.lineLen), 'x'));
    // The buttons start with different letters, A, B, C and so on, so that each can be found in
    // its own field below.
    for (int i = 0; i < c.buttons; ++i) box.AddButton(std::string(1, static_cast<char>('A' + i)) + std::string(static_cast<std::size_t>(c.buttonLen - 1), 'b'));
    const MsgBoxLayout g = box.Layout(25);
    EXPECT_GE(g.left, 1);
    EXPECT_LE(g.right, 80);
    // Cleared so that the cells read below come from this case's box and not the one before.
    con->snapshot.clear();
    con->PushKeys("\x1b");
    box.Run();
    EXPECT_EQ(con->Text(g.left, g.top, 1), std::string(1, kTL));
    EXPECT_EQ(con->Text(g.right, g.top, 1), std::string(1, kTR));
    // The line and every button cell stay inside the frame; the frame column is intact.
    const int lineCol = g.left + 5 + (std::min(g.textWidth, 70) - c.lineLen) / 2;
    // Columns count from 1 but find counts from 0, hence the - 1.
    EXPECT_EQ(con->Row(g.top + 2).find('x'), static_cast<std::size_t>(lineCol - 1));
    EXPECT_LT(lineCol + c.lineLen - 1, g.right);
    for (int row = g.top + 1; row < g.bottom; ++row) EXPECT_EQ(con->Text(g.right, row, 1), "\xB3") << row;
    // The 25-character buttons are left out because they are cut: their fields of 29 start at
    // columns 2, 31 and 60, the third has only 20 columns before the frame, and the fourth would
    // start at 89.
    if (c.buttonLen < 20) {
      for (int i = 1; i <= c.buttons; ++i) {
        EXPECT_EQ(con->Text(g.ButtonColumn(i), g.buttonRow, g.fieldWidth).find(static_cast<char>('A' + i - 1)),
                  static_cast<std::size_t>((g.fieldWidth - c.buttonLen) / 2));
      }
    }
  }
}

TEST_F(MsgBoxTest, CentredVerticallyOnTheRealScreen) {
  Start(132, 43);  // columns centred by the writer, rows by the box itself
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine("abc");
  box.AddButton("Ok");
  con->PushKeys("\r");
  box.Run();
  // Layout is asked while the box still holds its line; after Done, LineCount would be 0 and the
  // rows would differ.
  const MsgBoxLayout g = box.Layout(43);
  EXPECT_EQ(g.top, (43 - 7) / 2);
  EXPECT_EQ(con->Text(g.left + ColOffset, g.top, 1), std::string(1, kTL));
  EXPECT_EQ(con->Text(g.left + 5 + ColOffset, g.top + 2, 3), "abc");
  // Run switches row centring off for its own drawing, so this checks that it is on again.
  EXPECT_TRUE(CentreRows);
}

// With plain text output (the "-SFI" option) the terminal cursor stands on the focused
// button, where a screen reader looks.
TEST_F(MsgBoxTest, TtyOutputLeavesTheCursorOnTheFocusedButton) {
  TtyOutput = true;
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine(std::string(35, 'x'));
  box.AddButton("Yes");
  box.AddButton("No");
  con->PushKeys("\r");
  const std::uint8_t key = box.Run();
  // The flag is shared by all boxes, so it is set back before the checks.
  TtyOutput = false;
  EXPECT_EQ(key, 'Y');
  EXPECT_EQ(con->Text(22, 11, 35), std::string(35, 'x'));
  EXPECT_EQ(con->Text(28, 13, 7), "  Yes  ");
  // Column 28 is where the focused field begins: left 17, one frame column and a gap of 10.
  EXPECT_EQ(con->cursorX, 28);
  EXPECT_EQ(con->cursorY, 13);
}

}  // namespace
}  // namespace tvx
