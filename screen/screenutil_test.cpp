#include "screen/screenutil.h"

#include <string>

#include <gtest/gtest.h>

#include "screen/console_testing.h"

namespace tvx {
namespace {

using testing::UseMemoryConsole;

std::string Esc(std::uint8_t attr) { return std::string(1, kAttrEscape) + static_cast<char>(attr); }

TEST(GeometryTest, OffsetsFollowConsoleSize) {
  struct Case { int cols, rows; bool centreRows, centreCols; int rowOff, colOff; };
  const Case cases[] = {
      {80, 25, false, false, 0, 0}, {132, 43, true, true, 9, 26}, {80, 23, true, false, -1, 0},
      {80, 24, true, false, 0, 0},  {80, 50, true, false, 12, 0}, {40, 25, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    UseMemoryConsole(c.cols, c.rows);
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    EXPECT_EQ(ScrCols, c.cols);
    EXPECT_EQ(ScrRows, c.rows);
    EXPECT_EQ(ScrBytes, static_cast<std::size_t>(c.cols * c.rows * 2));
    EXPECT_EQ(CentreRows, c.centreRows);
    EXPECT_EQ(CentreCols, c.centreCols);
    EXPECT_EQ(RowOffset, c.rowOff);
    EXPECT_EQ(ColOffset, c.colOff);
  }
  // A terminal far beyond 8- and 16-bit sizes keeps its exact buffer size.
  UseMemoryConsole(600, 300);
  EXPECT_EQ(ScrBytes, 360000u);
}

TEST(GeometryTest, MonochromeConsoleIsNoColourScreen) {
  UseMemoryConsole(80, 25, true);
  EXPECT_FALSE(ColourScreen);
  UseMemoryConsole(80, 25, false);
  EXPECT_TRUE(ColourScreen);
}

TEST(WriteAtTest, EscapeSwitchesAttributeAndPadsInIt) {
  MemoryConsole& con = UseMemoryConsole();
  WriteAt(3, 2, 7, "A" + Esc(31) + "B", 4);
  EXPECT_EQ(con.RowText(2).substr(0, 8), "  AB    ");
  EXPECT_EQ(con.RowAttrs(2).substr(2, 4), std::string("\x07\x1f\x1f\x1f"));
  EXPECT_EQ(CellAttr(con.At(7, 2)), 7);  // past the width: untouched
  EXPECT_EQ(con.Refreshes, 1);
  EXPECT_EQ(con.ForcedRefreshes, 0);
  EXPECT_EQ(VisibleLength("A" + Esc(31) + "B"), 2);
}

TEST(WriteAtTest, WidthCutsAndZeroWritesVisibleOnly) {
  MemoryConsole& con = UseMemoryConsole();
  WriteAt(1, 1, 0x1F, "ABCDEF", 3);
  WriteAt(1, 2, 0x1F, "XY", 0);
  EXPECT_EQ(con.RowText(1).substr(0, 6), "ABC   ");
  EXPECT_EQ(con.RowText(2).substr(0, 3), "XY ");
  EXPECT_EQ(CellAttr(con.At(3, 2)), 7);
}

TEST(WriteAtTest, CentringMovesLayoutToScreen) {
  MemoryConsole& big = UseMemoryConsole(132, 43);
  WriteAt(1, 1, 0x1E, "Q", 0);
  EXPECT_EQ(CellChar(big.At(27, 10)), 'Q');
  EXPECT_EQ(CellAttr(big.At(27, 10)), 0x1E);

  MemoryConsole& small = UseMemoryConsole(80, 23);
  WriteAt(5, 2, 7, "R", 0);
  EXPECT_EQ(CellChar(small.At(5, 1)), 'R');
  // Layout row 1 lands above the screen: nothing is written anywhere.
  std::vector<Cell> before = small.Cells();
  WriteAt(1, 1, 7, std::string(200, 'x'), 0);
  EXPECT_EQ(small.Cells(), before);
}

TEST(WriteAtTest, ClipsAtBothEndsOfTheBuffer) {
  MemoryConsole& con = UseMemoryConsole(10, 3);
  SetCentring(false, false);
  // Left of column 1: the cells there are dropped, the rest is written.
  WriteAt(-1, 2, 7, "abcdef", 0);
  EXPECT_EQ(con.RowText(1), std::string(10, ' '));
  EXPECT_EQ(con.RowText(2), "cdef      ");
  // A long text runs on into the next rows and stops at the last cell.
  WriteAt(8, 3, 7, "XYZUVW", 6);
  EXPECT_EQ(con.RowText(3), "       XYZ");
  // Rows below the screen write nothing.
  std::vector<Cell> before = con.Cells();
  WriteAt(1, 4, 7, "no", 5);
  WriteAt(1, 0, 7, "no", 5);
  EXPECT_EQ(con.Cells(), before);
  // A width above the screen width is limited to it; run-on into the next row stays.
  WriteAt(6, 1, 7, "", 50);
  WriteAt(6, 1, 7, "0123456789", 0);
  EXPECT_EQ(con.RowText(1), "     01234");
  EXPECT_EQ(con.RowText(2), "56789     ");
}

TEST(WriteAtTest, CentredTextAndCurrentAttribute) {
  MemoryConsole& con = UseMemoryConsole();
  con.TextAttr = 0x4F;
  WriteCentred(1, 80, 3, "Hello");  // 1 + (79 - 5) / 2 = 38
  EXPECT_EQ(con.RowText(3).substr(37, 5), "Hello");
  EXPECT_EQ(CellAttr(con.At(38, 3)), 0x4F);
  // A text wider than the span starts left of it; what lies left of column 1 is clipped.
  WriteCentred(1, 5, 4, std::string(20, 'w'));  // 1 + (4 - 20) / 2 = -7
  EXPECT_EQ(con.RowText(4).substr(0, 13), std::string(12, 'w') + ' ');
  WriteAtCurrent(2, 5, "ok");
  EXPECT_EQ(con.RowText(5).substr(0, 3), " ok");
}

TEST(WriteAtTest, TtyWriteLeavesCursorOnLine) {
  MemoryConsole& con = UseMemoryConsole(132, 43);
  WriteAtTTY(10, 5, 0x1F, "ab" + Esc(0x70) + "cd", 6);
  EXPECT_EQ(con.RowText(14).substr(35, 7), "abcd   ");
  EXPECT_EQ(CellAttr(con.At(38, 14)), 0x70);
  EXPECT_EQ(con.WhereX(), 36);
  EXPECT_EQ(con.WhereY(), 14);
  EXPECT_EQ(con.TextAttr, 0x70);
  // At the row's end the text is cut, never wrapped or scrolled.
  WriteAtTTY(129 - 26, 43 - 9, 7, "123456", 0);
  EXPECT_EQ(con.RowText(43).substr(128), "1234");
  EXPECT_EQ(con.RowText(42), std::string(132, ' '));
}

TEST(CentringTest, SavedFlagIsOverwrittenBySecondSwitchOff) {
  UseMemoryConsole(132, 43);
  SetCentring(false, false);
  EXPECT_FALSE(CentreRows);
  SetCentring(true, true);
  EXPECT_TRUE(CentreRows);
  EXPECT_TRUE(CentreCols);
  SetCentring(false, true);
  SetCentring(false, true);
  SetCentring(true, true);
  EXPECT_FALSE(CentreRows);
  EXPECT_TRUE(CentreCols);
}

TEST(DrawBoxTest, FrameWithShadowInside) {
  MemoryConsole& con = UseMemoryConsole(20, 10);
  SetCentring(false, false);
  DrawShadowBox(2, 2, 6, 4, 0x1F);
  EXPECT_EQ(con.RowText(2).substr(1, 5), "\xDA\xC4\xC4\xC4\xBF");
  EXPECT_EQ(con.RowText(3).substr(1, 5), "\xB3   \xB3");
  EXPECT_EQ(con.RowText(4).substr(1, 5), "\xC0\xC4\xC4\xC4\xD9");
  EXPECT_EQ(CellAttr(con.At(3, 3)), 7);  // the inside is not touched
  // Right shadow on rows 3..4 of column 7, bottom shadow on row 5, columns 4..7.
  EXPECT_EQ(con.RowAttrs(2).substr(6, 1), std::string("\x07"));
  EXPECT_EQ(con.RowAttrs(3).substr(6, 1), std::string("\x08"));
  EXPECT_EQ(con.RowAttrs(4).substr(6, 1), std::string("\x08"));
  EXPECT_EQ(con.RowAttrs(5).substr(1, 7), std::string("\x07\x07\x08\x08\x08\x08\x07"));
}

TEST(DrawBoxTest, ShadowAtScreenEdges) {
  MemoryConsole& con = UseMemoryConsole(20, 10);
  SetCentring(false, false);
  // Right edge: no right shadow, bottom shadow only up to the box's right column.
  DrawShadowBox(15, 2, 20, 4, 0x1F);
  EXPECT_EQ(con.RowAttrs(5).substr(14, 6), std::string("\x07\x07\x08\x08\x08\x08"));
  EXPECT_EQ(CellAttr(con.At(20, 3)), 0x1F);  // the frame itself, not darkened
  // Bottom row at ScrRows - 2: no bottom shadow; the right shadow is still there.
  MemoryConsole& con2 = UseMemoryConsole(20, 10);
  SetCentring(false, false);
  DrawShadowBox(2, 5, 6, 8, 0x1F);
  EXPECT_EQ(con2.RowAttrs(9), std::string(20, '\x07'));
  EXPECT_EQ(CellAttr(con2.At(7, 8)), 8);
  // Shadows follow the centring: on 100 x 25 the box moves right by 10.
  MemoryConsole& con3 = UseMemoryConsole(100, 25);
  DrawShadowBox(1, 1, 3, 3, 0x1F);
  EXPECT_EQ(CellChar(con3.At(11, 1)), 0xDA);
  EXPECT_EQ(CellAttr(con3.At(14, 2)), 8);
  EXPECT_EQ(CellAttr(con3.At(13, 4)), 8);
}

TEST(ScrollAreaTest, UpAndDownKeepFarRow) {
  MemoryConsole& con = UseMemoryConsole(20, 12);
  SetCentring(false, false);
  for (int y = 1; y <= 12; ++y) WriteAt(1, y, 7, std::string(20, static_cast<char>('a' + y - 1)), 0);
  ScrollArea(3, 5, 8, 10, shifttype::Up);
  EXPECT_EQ(con.RowText(4), std::string(20, 'd'));
  EXPECT_EQ(con.RowText(5), "ee" + std::string(6, 'f') + std::string(12, 'e'));
  EXPECT_EQ(con.RowText(9), "ii" + std::string(6, 'j') + std::string(12, 'i'));
  EXPECT_EQ(con.RowText(10), std::string(20, 'j'));
  EXPECT_EQ(con.ForcedRefreshes, 1);

  ScrollArea(1, 1, 20, 3, shifttype::Down);
  EXPECT_EQ(con.RowText(1), std::string(20, 'a'));
  EXPECT_EQ(con.RowText(2), std::string(20, 'a'));
  EXPECT_EQ(con.RowText(3), std::string(20, 'b'));
  // A rectangle past the screen is clipped to it; wider than 127 columns works too.
  MemoryConsole& wide = UseMemoryConsole(200, 3);
  SetCentring(false, false);
  WriteAt(1, 2, 7, std::string(200, 'z'), 0);
  ScrollArea(0, 1, 500, 2, shifttype::Up);
  EXPECT_EQ(wide.RowText(1), std::string(200, 'z'));
}

TEST(CursorTest, ShapesOfTheSetters) {
  MemoryConsole& con = UseMemoryConsole();
  SetBlockCursor(true);
  EXPECT_EQ(con.GetCursorShape(), CursorShape::Block);
  SetBlockCursor(false);
  EXPECT_EQ(con.GetCursorShape(), CursorShape::Hidden);
  SetEditCursor(true);
  EXPECT_EQ(con.GetCursorShape(), CursorShape::HalfBlock);
  SetEditCursor(false);
  EXPECT_EQ(con.GetCursorShape(), CursorShape::Underline);
}

TEST(ShellOutTest, RunsInterpreterFromEnvironmentAndRestoresScreen) {
  MemoryConsole& con = UseMemoryConsole();
  WriteAt(1, 1, 0x1F, "keep me", 0);
  con.TextAttr = 0x2E;
  con.GotoXY(5, 6);
  std::vector<Cell> before = con.Cells();
  const char* oldComspec = std::getenv("COMSPEC");
  std::string saved = oldComspec ? oldComspec : "";
  setenv("COMSPEC", "/bin/true; rm -rf /", 1);
  ShellOut();
  ASSERT_EQ(con.ShellRuns.size(), 1u);
  // The variable names a program; it is never handed to a shell as a command.
  EXPECT_EQ(con.ShellRuns[0], "/bin/true; rm -rf /");
  unsetenv("COMSPEC");
  const char* sh = std::getenv("SHELL");
  ShellOut();
  EXPECT_EQ(con.ShellRuns[1], sh && *sh ? std::string(sh) : std::string("/bin/sh"));
  if (oldComspec) setenv("COMSPEC", saved.c_str(), 1);
  EXPECT_EQ(con.Cells(), before);
  EXPECT_EQ(con.TextAttr, 0x2E);
  EXPECT_EQ(con.WhereX(), 5);
  EXPECT_EQ(con.WhereY(), 6);
  EXPECT_EQ(con.GetCursorShape(), CursorShape::Hidden);
}

TEST(SmallHelpersTest, CharToStrAndBitsSet) {
  EXPECT_EQ(CharToStr('\0'), "");
  EXPECT_EQ(CharToStr('x'), "x");
  EXPECT_TRUE(BitsSet(0x0F, 0x05));
  EXPECT_FALSE(BitsSet(0x0A, 0x05));
  EXPECT_TRUE(BitsSet(0, 0));
}

}  // namespace
}  // namespace tvx
