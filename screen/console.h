// The character-cell console the screen toolkit draws on.
//
// A screen buffer of rows x columns cells, each 16 bits: the character (code page
// 437) in the low byte and the attribute (background x 16 + foreground, DOS colour
// order) in the high byte. Drawing changes cells; Refresh shows the cells that
// changed since the last refresh (all of them when forced). Beside the buffer sits
// plain text output: a cursor, a current text attribute and an output window; the
// text it writes goes into the same cells, and the cursor shown on the terminal is
// the text cursor. The keyboard returns a plain key as its character (code page
// 437) and an extended key as 0 followed by its code (F1 59, Up 72, ...).
//
// Two back ends: the terminal (raw mode over POSIX termios and ANSI/VT sequences)
// and memory (a cell buffer and a scripted keyboard, for tests). The toolkit only
// ever talks to `Con()`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

// One screen cell: character in the low byte, attribute in the high byte.
using Cell = std::uint16_t;
// The cell of character c in attribute a.
constexpr Cell MakeCell(std::uint8_t c, std::uint8_t a) { return static_cast<Cell>(c | (a << 8)); }
constexpr std::uint8_t CellChar(Cell c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t CellAttr(Cell c) { return static_cast<std::uint8_t>(c >> 8); }

// Cursor shapes the console offers.
enum class CursorShape : std::uint8_t { Hidden, Underline, HalfBlock, Block };

// The console interface; one instance is current (see Con).
class Console {
 public:
  Console(int cols, int rows);
  virtual ~Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int Width() const { return cols_; }
  int Height() const { return rows_; }
  // 7 on a monochrome console, 3 on a colour one.
  virtual int VideoMode() const = 0;

  // The screen buffer, row by row (Width() x Height() cells).
  std::vector<Cell>& Cells() { return cells_; }
  const std::vector<Cell>& Cells() const { return cells_; }
  // The cell at 1-based column x, row y. REQUIRES: inside the screen.
  Cell At(int x, int y) const { return cells_[Index(x, y)]; }
  // Position in Cells() of 1-based column x, row y.
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>((y - 1) * cols_ + (x - 1));
  }
  // Shows what changed since the last refresh; force shows every cell.
  virtual void Refresh(bool force) = 0;

  // Cursor shape (kept when the cursor moves).
  void SetCursorShape(CursorShape shape);
  CursorShape GetCursorShape() const { return shape_; }

  // ---- Plain text output ----
  // Moves the text cursor to column x, row y of the output window (1-based).
  void GotoXY(int x, int y);
  // Cursor column and row, relative to the output window.
  int WhereX() const { return curX_ - winX1_ + 1; }
  int WhereY() const { return curY_ - winY1_ + 1; }
  // Attribute of plain text output.
  std::uint8_t TextAttr = 7;
  // Sets the output window (screen coordinates, clipped to the screen) and homes the cursor.
  void Window(int x1, int y1, int x2, int y2);
  // Fills the output window with blanks in TextAttr and homes the cursor.
  void ClrScr();
  // Writes the bytes of s at the cursor in TextAttr; CR, LF, BS and BEL act as controls,
  // a line past the window's bottom scrolls the window up.
  void WriteText(std::string_view s);
  // Shows written text and puts the terminal cursor at the text cursor.
  void Flush() { Refresh(false); }

  // ---- Keyboard ----
  // True when a key is waiting.
  virtual bool KeyPressed() = 0;
  // The next key byte; waits for one. Extended keys give 0, then their code.
  virtual char ReadKey() = 0;
  // Puts a key byte behind the keys already waiting, as if typed (the key-stacking
  // helpers give back the keys they held).
  virtual void QueueKey(char c) = 0;

  // ---- Life cycle ----
  // Gives the terminal back (modes, attributes, cursor) for a child program or the end.
  virtual void Suspend() {}
  // Takes the terminal again after Suspend; the caller repaints with a forced refresh.
  virtual void Resume() {}
  // Runs the interpreter `program` with no arguments through the process runner, waits
  // and returns its exit status (127 when it could not be started, -1 when a signal
  // ended it). REQUIRES: the console is suspended.
  virtual int RunShell(const std::string& program) = 0;

 protected:
  int cols_, rows_;
  std::vector<Cell> cells_;
  CursorShape shape_ = CursorShape::Underline;
  // Text cursor in screen coordinates, 1-based.
  int curX_ = 1, curY_ = 1;
  int winX1_ = 1, winY1_ = 1, winX2_, winY2_;
};

// The current console. REQUIRES: one was started or set.
Console& Con();
// True when a console is current.
bool HaveConsole();
// Makes `console` current (tests give a MemoryConsole); returns the previous one.
std::unique_ptr<Console> SetConsole(std::unique_ptr<Console> console);

// Starts the terminal console on standard input and output, makes it current and
// registers its restore with the exit procedure. A second call does nothing.
void StartScreen();
// Puts the terminal back and drops the console.
void StopScreen();

// A console in memory: the cell buffer and a scripted keyboard.
class MemoryConsole : public Console {
 public:
  MemoryConsole(int cols = 80, int rows = 25, bool monochrome = false);
  int VideoMode() const override { return mono_ ? 7 : 3; }
  void Refresh(bool force) override;
  bool KeyPressed() override { return next_ < keys_.size(); }
  // The next scripted key byte. Throws std::logic_error when the script has run out.
  char ReadKey() override;
  void QueueKey(char c) override { keys_.push_back(c); }
  int RunShell(const std::string& program) override;

  // Appends key bytes to the script (extended keys as "\0" and their code: see ExtKey).
  void PushKeys(std::string_view keys) { keys_.append(keys); }
  // Key bytes not read yet.
  std::size_t KeysLeft() const { return keys_.size() - next_; }
  // Refreshes so far, and how many of them were forced.
  int Refreshes = 0;
  int ForcedRefreshes = 0;
  // Programs RunShell was asked to run; its result.
  std::vector<std::string> ShellRuns;
  int ShellStatus = 0;
  // Row y (1-based) as characters, for golden checks.
  std::string RowText(int y) const;
  // Attributes of row y, one byte per cell.
  std::string RowAttrs(int y) const;

 private:
  bool mono_;
  std::string keys_;
  std::size_t next_ = 0;
};

// The key bytes of extended key `code` (0 then the code).
std::string ExtKey(std::uint8_t code);

}  // namespace tvx
