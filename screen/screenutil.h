// The screen writer: the lowest drawing layer of the toolkit.
//
// Layouts are designed for 80 x 25. GeometryInit learns the console size once; on
// another size the writers shift layout coordinates by RowOffset and ColOffset while
// CentreRows and CentreCols are on. Texts given to the writers may hold attribute
// escapes: byte 1 followed by any byte switches the current attribute to that byte
// and produces no cell. Writers clip: nothing lands outside the screen buffer, at
// either end, whatever the coordinates. Coordinates are 1-based.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// The writer's values (one state with a reset, see common/base/state.h).
// Console geometry, set by GeometryInit.
extern int& ScrRows;
extern int& ScrCols;
// Size of the screen buffer in bytes (rows x columns x 2).
extern std::size_t& ScrBytes;
// False on a monochrome console (video mode 7).
extern bool& ColourScreen;
// While on, the writers add RowOffset to rows / ColOffset to columns.
extern bool& CentreRows;
extern bool& CentreCols;
// (rows - 25) / 2 truncated toward zero (23 rows give -1); (columns - 80) / 2 when wider.
extern int& RowOffset;
extern int& ColOffset;

// Frame characters: top-left, top-right, bottom-left, bottom-right, horizontal,
// vertical, check mark.
inline constexpr std::size_t kFrameTL = 0, kFrameTR = 1, kFrameBL = 2, kFrameBR = 3,
                             kFrameH = 4, kFrameV = 5, kFrameCheck = 6;
extern std::array<char, 7>& FrameChars;

// The attribute escape byte.
inline constexpr char kAttrEscape = '\x01';

// Scroll direction of ScrollArea.
enum class shifttype { Up, Down };

// Reads the console geometry (GeometryInit); called once by InitToolkit.
void InitScreenUtils();
// Sets ScrRows, ScrCols, ScrBytes, ColourScreen and the centring from the console.
void GeometryInit();
// Writes text at layout column x, row y into the screen buffer starting in `attr`;
// width 0 writes the visible characters, else exactly width cells (cut, or padded
// with blanks in the current attribute), at most the screen width. Refreshes.
void WriteAt(int x, int y, std::uint8_t attr, std::string_view text, int width);
// The same through plain text output at the cursor, which is left at (x, y).
void WriteAtTTY(int x, int y, std::uint8_t attr, std::string_view text, int width);
// WriteAt in the current text attribute at the column that centres text between left and right.
void WriteCentred(int left, int right, int y, std::string_view text);
// WriteAt in the current text attribute, width 0.
void WriteAtCurrent(int x, int y, std::string_view text);
// Cells that text produces (escapes not counted).
int VisibleLength(std::string_view text);
// For each flag: false saves the centring flag and switches it off, true restores it.
void SetCentring(bool rows, bool cols);
// Moves the rows of the rectangle (screen coordinates) one row up or down; the row
// moved into keeps its cells at the far end. Forced refresh.
void ScrollArea(int left, int top, int right, int bottom, shifttype direction);
// Draws a frame in FrameChars and attr (layout coordinates); shadow darkens the cells
// right of and below it.
void DrawBox(int left, int top, int right, int bottom, std::uint8_t attr, bool shadow);
// DrawBox with shadow.
void DrawShadowBox(int left, int top, int right, int bottom, std::uint8_t attr);
// DrawBox without shadow.
void DrawFrame(int left, int top, int right, int bottom, std::uint8_t attr);
// Makes the single-line frame set current.
void SelectSingleFrame();
// Block cursor when on, hidden cursor when off.
void SetBlockCursor(bool on);
// Half-block cursor when on (insert), underline cursor when off (overwrite).
void SetEditCursor(bool on);
// Runs the command interpreter (COMSPEC, else SHELL, else /bin/sh) with the screen
// saved and restored. A failure to return to the current directory is a run-time error.
void ShellOut();
// No effect on this platform.
void SetPalette(std::string_view colours);
// A short tone (silent on this platform).
void Beep();
// Sleeps one millisecond.
void TimeSlice();
// The one-character text of c; empty for character 0.
std::string CharToStr(char c);
// True when every bit of mask is set in value.
bool BitsSet(std::uint16_t value, std::uint16_t mask);

}  // namespace tvx
