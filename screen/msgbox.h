// Message boxes: a framed, shadowed box of up to 15 lines and 5 buttons, centred on
// the screen, that waits for one key of a set and returns it.
//
// Keys are toolkit key codes: a plain key is its character, an extended key counts as
// its code (Left 75, Right 77, Shift-Tab 15, Alt-Z 44, F1 59). Texts given to the
// one-call boxes use "/" as line separator ("//" an empty line).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"

namespace tvx {

enum TextJustifyType : std::uint8_t { CenterJustify = 0, LeftJustify = 1, RightJustify = 2 };

// Where a box and its parts go: columns on the 80-column layout, rows on the screen.
struct MsgBoxLayout {
  int left = 0, top = 0, right = 0, bottom = 0;
  int textWidth = 0;   // the width the lines are laid out in (widest line, or wider for buttons)
  int fieldWidth = 0;  // columns of one button field
  int gap = 0;         // blanks before each button field
  int buttonRow = 0;   // row of the buttons (when there are any)
  // Column of button i (1-based).
  int ButtonColumn(int i) const { return left + 1 + (i - 1) * fieldWidth + i * gap; }
};

struct MSGboxOBJ {
  static constexpr int kMaxLines = 15;
  static constexpr int kMaxLineLen = 70;
  static constexpr int kMaxButtons = 5;
  static constexpr int kMaxButtonLen = 25;

  TextJustifyType Justification = CenterJustify;
  std::uint8_t BoxAttr = 0;
  std::uint8_t FocusAttr = 0;
  std::uint8_t ButtonAttr = 0;
  std::uint8_t TextAttr = 0;
  std::array<std::string, kMaxLines> Lines;
  std::uint8_t LineCount = 0;
  std::uint8_t WidestLine = 0;
  std::uint8_t WidestButton = 0;
  std::array<std::string, kMaxButtons> Buttons;
  std::uint8_t ButtonCount = 0;
  CharSet ExitKeys{};

  // Empty centred box in the MsgAttrs colours, ending on the keys of exitKeys.
  void Init(const CharSet& exitKeys);
  // Adds a line (first 70 characters) while fewer than 15 are held.
  void AddLine(std::string_view text);
  // Adds a button (first 25 characters) while fewer than 5 are held; its first
  // character becomes an exit key.
  void AddButton(std::string_view text);
  // Where the box goes on a screen of screenRows rows.
  MsgBoxLayout Layout(int screenRows) const;
  // Shows the box, waits for Enter or an exit key, restores the screen. Returns the
  // first character of the focused button for Enter (13 without buttons), else the key
  // (letters upper-cased, extended keys as their code).
  std::uint8_t Run();
  // Frees the lines.
  void Done();
};

// The key set {13, 27}: Enter and Esc.
CharSet EnterEscKeys();

// Splits a box text at "/" into lines.
void AddTextLines(MSGboxOBJ& box, std::string_view text);
// The text with the button "Ok"; a text beginning with "/" is one line without that "/".
void MessageBox(std::string_view text);
// A box of these lines, each added as it is (never split at "/", so a path stays one
// line), with the button "Ok".
void MessageBoxLines(std::initializer_list<std::string_view> lines);
// MessageBox("WARNING!//" + text).
void WarningBox(std::string_view text);
// MessageBox("ERROR!//" + text).
void ErrorBox(std::string_view text);
// Buttons "Yes" and "No"; True when answered "Y" (the key, or Enter on "Yes").
bool AskYesNo(std::string_view text);

}  // namespace tvx
