// Toolkit start-up and shared state: switches, the attribute sets every box, window,
// list and field takes its colours from, the status line, the desktop fill, the
// stack of saved screens under which every box and window opens, the cursor on and
// off. The work files of the pick lists and the record-list manager are in
// screen/workfiles.h.
//
// Attributes are bytes: background x 16 + foreground.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// The values below are one state with a reset (see common/base/state.h).

// ---- Switches ----

// Alt-Z opens the command shell from boxes, windows, lists and the line editor.
extern bool& AllowShell;
// Focused lines of boxes, windows and lists go through WriteAtTTY (the "-SFI" option).
extern bool& TtyOutput;
// Directory of the work files (empty: the current directory).
extern std::string& WorkDir;
// Extensions of the record-list manager's data and index files (at most 3 characters).
extern std::string& DataExt;
extern std::string& IndexExt;

// ---- Attribute sets ----

// The six attributes each box copies when it is made.
struct WindowAttrSet {
  std::uint8_t ActiveFrame = 31;
  std::uint8_t InactiveFrame = 31;
  std::uint8_t Title = 15;
  std::uint8_t SelectedItem = 15;
  std::uint8_t Item = 30;
  std::uint8_t Field = 31;
};
// Attributes of the message boxes.
struct MsgAttrSet {
  std::uint8_t Box = 31;
  std::uint8_t FocusButton = 79;
  std::uint8_t Button = 64;
  std::uint8_t Text = 31;
};

extern WindowAttrSet& WindowAttrs;
// Normal and highlighted text of the status line (copied into each box).
extern std::uint8_t& StatusAttr;
extern std::uint8_t& StatusHiAttr;
// Check marks in lists.
extern std::uint8_t& MarkAttr;
// The selected line of pick lists and list managers.
extern std::uint8_t& SelectAttr;
// Values shown in fields.
extern std::uint8_t& FieldAttr;
extern MsgAttrSet& MsgAttrs;
// Character and attribute that fill the desktop.
extern char& DesktopChar;
extern std::uint8_t& DesktopAttr;
// The setup program's title bar.
extern std::array<std::uint8_t, 3>& TitleBarAttrs;

// ---- Start-up and colours ----

// Toolkit start-up; called once by each program after StartScreen (or SetConsole).
void InitToolkit();
// Active frame, inactive frame, title, selected item, item, field, status, status
// highlight, marks; also sets SelectAttr (selected item) and FieldAttr (field).
void SetWindowColours(std::uint8_t activeFrame, std::uint8_t inactiveFrame, std::uint8_t title,
                      std::uint8_t selectedItem, std::uint8_t item, std::uint8_t field,
                      std::uint8_t status, std::uint8_t statusHi, std::uint8_t mark);
// Box, focused button, button, text of the message boxes.
void SetMessageColours(std::uint8_t box, std::uint8_t focusButton, std::uint8_t button,
                       std::uint8_t text);
// Desktop fill character and attribute, and the three title-bar attributes.
void SetDesktopColours(char fill, std::uint8_t desktop, std::uint8_t bar1, std::uint8_t bar2,
                       std::uint8_t bar3);
// On a monochrome screen: line-editor colours 15/15, FieldAttr 15, SelectAttr 112.
void MonoDefaults();

// ---- Drawing ----

// Writes the bottom row of the real screen: "~" switches between normal and
// highlight (the first "~" to highlight), blanks to the end of the row.
void StatusLine(std::string_view text, std::uint8_t normal, std::uint8_t highlight);
// Fills every cell; forced refresh.
void FillScreen(char c, std::uint8_t attr);
// Hidden cursor.
void CursorOff();
// Underline cursor.
void CursorOn();

// ---- Screen stack ----

// Most screens the stack holds; one more push is a run-time error.
inline constexpr int kMaxScreens = 100;
// Saves the screen on the stack.
void PushScreen();
// Restores the top saved screen (forced refresh) and frees it; nothing when empty.
void PopScreen();
// Frees the top saved screen without restoring it; nothing when empty.
void DropScreen();
// Restores the top saved screen (forced refresh) and keeps it; nothing when empty.
void PeekScreen();
// Screens on the stack (0 to kMaxScreens).
int ScreenDepth();

// ---- Record-list files ----

// Sets DataExt and IndexExt, each cut to 3 characters.
void SetDataExtensions(std::string_view dataExt, std::string_view indexExt);

}  // namespace tvx
