// The console base (cell buffer and plain text output), the memory back end and the
// current-console slot.
#include "screen/console.h"

#include <stdexcept>
#include <utility>

#include "common/base/state.h"

namespace tvx {

namespace {

// The current console; the reset gives a terminal back and drops the console.
std::unique_ptr<Console> g_console;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] {
  // StopScreen comes first because it unhooks the signal, exit and log callbacks only while the
  // terminal console is registered; destroying the console first would clear that registration and
  // leave the hooks installed. The reset then drops a console set by other means.
  StopScreen();
  g_console.reset();
});

}  // namespace

// Sizes below 1 become 1. The buffer and window read the clamped members, which relies on cols_
// and rows_ being declared before them.
Console::Console(int cols, int rows)
    : cols_(cols < 1 ? 1 : cols),
      rows_(rows < 1 ? 1 : rows),
      cells_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), MakeCell(' ', 7)),
      winX2_(cols_),
      winY2_(rows_) {}

void Console::SetCursorShape(CursorShape shape) { shape_ = shape; }

void Console::GotoXY(int x, int y) {
  int sx = winX1_ + x - 1, sy = winY1_ + y - 1;
  // A target outside the window leaves the cursor where it was: with columns 11 to 20, x = 10
  // lands on 20 and x = 11 is ignored.
  if (sx < winX1_ || sx > winX2_ || sy < winY1_ || sy > winY2_) return;
  curX_ = sx;
  curY_ = sy;
}

void Console::Window(int x1, int y1, int x2, int y2) {
  auto clamp = [](int v, int hi) { return v < 1 ? 1 : (v > hi ? hi : v); };
  x1 = clamp(x1, cols_);
  x2 = clamp(x2, cols_);
  y1 = clamp(y1, rows_);
  y2 = clamp(y2, rows_);
  // Clamping has already pulled in off-screen corners (90 to 100 on 80 columns becomes 80 to 80),
  // so only reversed corners end here, with window and cursor unchanged.
  if (x1 > x2 || y1 > y2) return;
  winX1_ = x1;
  winY1_ = y1;
  winX2_ = x2;
  winY2_ = y2;
  curX_ = x1;
  curY_ = y1;
}

void Console::ClrScr() {
  Cell blank = MakeCell(' ', TextAttr);
  for (int y = winY1_; y <= winY2_; ++y)
    for (int x = winX1_; x <= winX2_; ++x) cells_[Index(x, y)] = blank;
  curX_ = winX1_;
  curY_ = winY1_;
}

void Console::WriteText(std::string_view s) {
  auto newLine = [this] {
    curX_ = winX1_;
    if (curY_ < winY2_) {
      ++curY_;
      return;
    }
    // Scroll the output window up by one row.
    for (int y = winY1_; y < winY2_; ++y)
      for (int x = winX1_; x <= winX2_; ++x)
        cells_[Index(x, y)] =
            cells_[Index(x, y + 1)];
    for (int x = winX1_; x <= winX2_; ++x)
      cells_[Index(x, winY2_)] = MakeCell(' ', TextAttr);
  };
  for (char ch : s) {
    switch (ch) {
      case '\r': curX_ = winX1_; break;
      case '\n': newLine(); break;
      case '\b': if (curX_ > winX1_) --curX_; break;
      case '\a': break;
      default:
        cells_[Index(curX_, curY_)] =
            MakeCell(static_cast<std::uint8_t>(ch), TextAttr);
        // Wrapping at once keeps the cursor inside the window for the next cell write, so filling
        // the bottom-right cell scrolls immediately.
        if (++curX_ > winX2_) newLine();
    }
  }
}

Console& Con() {
  if (!g_console) throw std::logic_error("no console started");
  return *g_console;
}

bool HaveConsole() { return g_console != nullptr; }

std::unique_ptr<Console> SetConsole(std::unique_ptr<Console> console) {
  // After the swap the parameter holds the previous console, which the caller now owns. Passing
  // null leaves none current, and Con then throws.
  std::swap(g_console, console);
  return console;
}

// ---- Memory back end ----

MemoryConsole::MemoryConsole(int cols, int rows, bool monochrome)
    : Console(cols, rows), mono_(monochrome) {}

void MemoryConsole::Refresh(bool force) {
  ++Refreshes;
  if (force) ++ForcedRefreshes;
}

char MemoryConsole::ReadKey() {
  if (next_ >= keys_.size()) throw std::logic_error("scripted keyboard has no more keys");
  return keys_[next_++];
}

int MemoryConsole::RunShell(const std::string& program) {
  ShellRuns.push_back(program);
  return ShellStatus;
}

std::string MemoryConsole::RowText(int y) const {
  std::string s;
  for (int x = 1; x <= cols_; ++x) s += static_cast<char>(CellChar(At(x, y)));
  return s;
}

std::string MemoryConsole::RowAttrs(int y) const {
  std::string s;
  for (int x = 1; x <= cols_; ++x) s += static_cast<char>(CellAttr(At(x, y)));
  return s;
}

// The count constructor is needed because a "\0" literal would convert to an empty string; code 72
// gives the bytes 0, 72.
std::string ExtKey(std::uint8_t code) { return std::string(1, '\0') + static_cast<char>(code); }

}  // namespace tvx
