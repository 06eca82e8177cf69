// The screen writer over the current console.
#include "screen/screenutil.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <unistd.h>

#include "common/base/state.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "screen/console.h"

namespace tvx {

namespace {

constexpr std::array<char, 7> kSingleFrame = {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3', '\xFB'};

// The screen writer's values, at their start values.
struct ScreenUtilState {
  int scrRows = 25;
  int scrCols = 80;
  std::size_t scrBytes = 80 * 25 * 2;
  bool colourScreen = false;
  bool centreRows = false;
  bool centreCols = false;
  int rowOffset = 0;
  int colOffset = 0;
  std::array<char, 7> frameChars = kSingleFrame;
  // The centring flags SetCentring switched off, to switch on again.
  bool savedRows = false;
  bool savedCols = false;
};
ScreenUtilState g;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

}  // namespace

int& ScrRows = g.scrRows;
int& ScrCols = g.scrCols;
std::size_t& ScrBytes = g.scrBytes;
bool& ColourScreen = g.colourScreen;
bool& CentreRows = g.centreRows;
bool& CentreCols = g.centreCols;
int& RowOffset = g.rowOffset;
int& ColOffset = g.colOffset;
std::array<char, 7>& FrameChars = g.frameChars;

namespace {

void ToScreen(int& x, int& y) {
  if (CentreRows) y += RowOffset;
  if (CentreCols) x += ColOffset;
}

// Writes text from screen column x, row y. With runOn the cells continue on the
// following rows as one run through the buffer; without it they stop at the row's
// end. Cells left of column 1 and outside the buffer are dropped. Returns the
// attribute current after the text.
std::uint8_t PutCells(int x, int y, std::uint8_t attr, std::string_view text, int width, bool runOn) {
  Console& con = Con();
  const int w = con.Width(), h = con.Height();
  std::vector<Cell>& cells = con.Cells();
  if (width < 0) width = 0;
  const int limit = std::min(width, w);
  std::uint8_t cur = attr;
  if (y < 1 || y > h) {
    // Nothing lands on the screen, but the escapes still decide the final attribute.
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == kAttrEscape && i + 1 < text.size()) cur = static_cast<std::uint8_t>(text[++i]);
    return cur;
  }
  const std::int64_t total = static_cast<std::int64_t>(w) * h;
  const std::int64_t rowEnd = runOn ? total : static_cast<std::int64_t>(y) * w;
  std::int64_t idx = static_cast<std::int64_t>(y - 1) * w + (x - 1);
  std::int64_t col = x;
  int count = 0;
  auto put = [&](std::uint8_t ch) {
    if (col >= 1 && idx >= 0) cells[static_cast<std::size_t>(idx)] = MakeCell(ch, cur);
    ++idx;
    ++col;
    ++count;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kAttrEscape) {
      if (i + 1 < text.size()) cur = static_cast<std::uint8_t>(text[i + 1]);
      ++i;
      continue;
    }
    if ((limit != 0 && count >= limit) || idx >= rowEnd) break;
    put(static_cast<std::uint8_t>(text[i]));
  }
  if (width != 0)
    while (count < limit && idx < rowEnd) put(' ');
  return cur;
}

}  // namespace

void InitScreenUtils() { GeometryInit(); }

void GeometryInit() {
  Console& con = Con();
  ScrRows = con.Height();
  ScrCols = con.Width();
  ScrBytes = static_cast<std::size_t>(ScrRows) * static_cast<std::size_t>(ScrCols) * 2;
  // Every value comes from this console: a size read before (another console, a test)
  // leaves no centring behind.
  CentreRows = g.savedRows = ScrRows != 25;
  RowOffset = CentreRows ? (ScrRows - 25) / 2 : 0;
  CentreCols = g.savedCols = ScrCols > 80;
  ColOffset = CentreCols ? (ScrCols - 80) / 2 : 0;
  ColourScreen = con.VideoMode() != 7;
}

void WriteAt(int x, int y, std::uint8_t attr, std::string_view text, int width) {
  ToScreen(x, y);
  PutCells(x, y, attr, text, width, true);
  Con().Refresh(false);
}

void WriteAtTTY(int x, int y, std::uint8_t attr, std::string_view text, int width) {
  ToScreen(x, y);
  Console& con = Con();
  // Plain text output shares the cell buffer, so the terminal's changed-cell record
  // stays true; the text is cut at the row's end instead of wrapping or scrolling.
  con.TextAttr = PutCells(x, y, attr, text, width, false);
  con.GotoXY(x, y);
  con.Flush();
}

void WriteCentred(int left, int right, int y, std::string_view text) {
  int x = left + ((right - left) - static_cast<int>(text.size())) / 2;
  WriteAt(x, y, Con().TextAttr, text, 0);
}

void WriteAtCurrent(int x, int y, std::string_view text) { WriteAt(x, y, Con().TextAttr, text, 0); }

int VisibleLength(std::string_view text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kAttrEscape) ++i;
    else ++n;
  }
  return n;
}

void SetCentring(bool rows, bool cols) {
  if (!rows) {
    g.savedRows = CentreRows;
    CentreRows = false;
  } else {
    CentreRows = g.savedRows;
  }
  if (!cols) {
    g.savedCols = CentreCols;
    CentreCols = false;
  } else {
    CentreCols = g.savedCols;
  }
}

void ScrollArea(int left, int top, int right, int bottom, shifttype direction) {
  Console& con = Con();
  const int w = con.Width();
  left = std::max(left, 1);
  top = std::max(top, 1);
  right = std::min(right, w);
  bottom = std::min(bottom, con.Height());
  if (left <= right && top < bottom) {
    std::vector<Cell>& cells = con.Cells();
    const std::vector<Cell> work = cells;
    auto at = [w](int x, int y) { return static_cast<std::size_t>((y - 1) * w + (x - 1)); };
    if (direction == shifttype::Up) {
      for (int y = top + 1; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) cells[at(x, y - 1)] = work[at(x, y)];
    } else {
      for (int y = bottom - 1; y >= top; --y)
        for (int x = left; x <= right; ++x) cells[at(x, y + 1)] = work[at(x, y)];
    }
  }
  con.Refresh(true);
}

void DrawBox(int left, int top, int right, int bottom, std::uint8_t attr, bool shadow) {
  const std::string h = CharStr(FrameChars[kFrameH], right - left - 1);
  const std::string v(1, FrameChars[kFrameV]);
  WriteAt(left, top, attr, FrameChars[kFrameTL] + h + FrameChars[kFrameTR], 0);
  for (int y = top + 1; y < bottom; ++y) {
    WriteAt(left, y, attr, v, 0);
    WriteAt(right, y, attr, v, 0);
  }
  WriteAt(left, bottom, attr, FrameChars[kFrameBL] + h + FrameChars[kFrameBR], 0);
  if (!shadow) return;
  ToScreen(left, top);
  ToScreen(right, bottom);
  Console& con = Con();
  std::vector<Cell>& cells = con.Cells();
  auto darken = [&](int x, int y) {
    if (x < 1 || y < 1 || x > ScrCols || y > ScrRows) return;
    Cell& c = cells[con.Index(x, y)];
    c = MakeCell(CellChar(c), 8);
  };
  if (right < ScrCols)
    for (int y = top + 1; y <= bottom; ++y) darken(right + 1, y);
  if (bottom <= ScrRows - 3)
    for (int x = left + 2; x <= std::min(right + 1, ScrCols); ++x) darken(x, bottom + 1);
  con.Refresh(false);
}

void DrawShadowBox(int left, int top, int right, int bottom, std::uint8_t attr) {
  DrawBox(left, top, right, bottom, attr, true);
}

void DrawFrame(int left, int top, int right, int bottom, std::uint8_t attr) {
  DrawBox(left, top, right, bottom, attr, false);
}

void SelectSingleFrame() { FrameChars = kSingleFrame; }

void SetBlockCursor(bool on) {
  Con().SetCursorShape(on ? CursorShape::Block : CursorShape::Hidden);
  Con().Refresh(false);
}

void SetEditCursor(bool on) {
  Con().SetCursorShape(on ? CursorShape::HalfBlock : CursorShape::Underline);
  Con().Refresh(false);
}

void ShellOut() {
  // The interpreter is named by the environment and run with no arguments: nothing
  // from the program's data ever becomes part of a command.
  std::string shell;
  for (const char* var : {"COMSPEC", "SHELL"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      shell = v;
      break;
    }
  }
  if (shell.empty()) shell = "/bin/sh";
  Console& con = Con();
  const int oldX = con.WhereX(), oldY = con.WhereY();
  const std::uint8_t oldAttr = con.TextAttr;
  con.TextAttr = 7;
  const std::vector<Cell> saved = con.Cells();
  con.ClrScr();
  con.SetCursorShape(CursorShape::Block);
  con.Refresh(true);
  const std::string dir = CurrentDir();
  con.Suspend();
  con.RunShell(shell);
  con.Resume();
  con.Cells() = saved;
  con.SetCursorShape(CursorShape::Hidden);
  con.Refresh(true);
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) RunTimeError(kErrPathNotFound, dir);
  con.TextAttr = oldAttr;
  con.GotoXY(oldX, oldY);
}

void SetPalette(std::string_view) {}

void Beep() { PlayTone(400, 50); }

void TimeSlice() {
  timespec ts{0, 1000000};
  ::nanosleep(&ts, nullptr);
}

std::string CharToStr(char c) { return c == '\0' ? std::string() : std::string(1, c); }

bool BitsSet(std::uint16_t value, std::uint16_t mask) { return (value & mask) == mask; }

}  // namespace tvx
