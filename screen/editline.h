// The picture-driven input line under every text entry of the toolkit, with numeric
// entry on top of it and the key-stacking (keyboard replay) helpers.
//
// A picture holds one letter or literal per text position. Letters admit:
//   X any code 2..255        U same, upper-cased      D any code above 32
//   8 0-9   9 0-9 ( ) + - .   7 0-9 .   N 0-9 :   M 0-9 . / :   S 0-9 * . / :
//   A A-Z 0-9 and ! # $ % & ' ( ) - . : [ \ ^ _ ~ " @ `      K A-Z 0-9
//   L codes 32..95, a space stored as "_"    F A-Z 0-9 + ,    G A-Z
//   Z A-Z not yet in the text    H space 0-9 A-F
//   P a path character: any code 32..255, "/" and "\" included, stored as typed
// (A, K, L, F, G, Z and H test and store the upper-cased key; P never changes the case,
// so paths keep it on case-sensitive file systems.) Any other picture
// character is a literal that the editor writes into the text itself.
//
// Exit-key sets hold toolkit key codes; code 0 in the set switches off the replacement
// of the whole text by the first key typed. Navigation keys end the edit only when
// their control code is in the set: 2 PgUp (returned 73), 3 PgDn (81), 5 Up (72),
// 14 Home (71), 15 Shift-Tab/Ctrl-PgDn (118), 16 F10 (16), 17 F9 (17), 18 End (79),
// 21 Ctrl-PgUp (132), 24 Down (80); 202..208 are F2..F8. Esc always ends the edit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"

namespace tvx {

// The values below are one state with a reset (see common/base/state.h).

// Attribute of the text while it is edited.
extern std::uint8_t& InputAttr;
// Attribute the finished text is written in.
extern std::uint8_t& InputDoneAttr;
// The first Esc after a change brings the starting text back instead of ending.
extern bool& EscRestores;
// F1 does nothing in the editor.
extern bool& HelpKeyOff;
// The finished text is not written again at the end.
extern bool& NoFinalRedraw;
// Shown at letter positions that hold no text.
extern char& PictureFill;
// Keyboard-replay mode: fields queue navigation keys for their caller. Never set here.
extern bool& KeyStacking;
// Ctrl-C is read as Esc (the terminal gives it as a key, not as a signal): a program
// whose every box and window has an Esc answer lets the operator leave with either.
// Off at start; the editor's own Ctrl-C stays its command while it is off.
extern bool& CtrlCIsEsc;
// Keys held back by SaveTypeAhead (at most 255 codes; an extended key as 0 and code).
extern std::string& TypeAheadBuffer;

// The line editor's own copies of the toolkit switches; the toolkit start-up copies
// them in, and a program that changes a toolkit switch later copies it again.
namespace editline {
extern bool& AllowShell;  // Alt-Z opens the command shell
extern bool& TtyOutput;   // the cursor stays visible after the edit
}  // namespace editline

// Edits text (at most maxLen characters) at column x, row y of the layout in a field
// of shown columns until a key of exitKeys (or Esc) ends it; exitKey gets that key,
// mapped as above. An empty picture means maxLen letters X. A picture of another
// length than maxLen is a programming error: a run-time error.
void EditLine(std::string& text, std::uint8_t maxLen, std::uint8_t shown, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey, std::string_view picture);
// Sets InputAttr and InputDoneAttr.
void SetInputColours(std::uint8_t editAttr, std::uint8_t doneAttr);

// Edits a real with `digits` places before the point and `decimals` after it, kept in
// min..max (above max: max; below min: min; then edited again). REQUIRES: min <= max.
// digits 0 is a programming error: a run-time error.
void EditReal(double& value, std::uint16_t digits, std::uint16_t decimals, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, double min, double max, std::uint8_t& exitKey);
// Edits a signed integer kept in min..max. REQUIRES: min <= max.
void EditInt(std::int32_t& value, std::int32_t min, std::int32_t max, std::uint8_t x,
             std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey);
// EditInt on a 32-bit copy; the low 16 bits are stored back.
void EditWord(std::uint16_t& value, std::uint16_t min, std::uint16_t max, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey);

// One key as the toolkit handles it: a character, or an extended key's code.
struct ToolkitKey {
  std::uint8_t code;
  bool extended;
};
// Reads one key, waiting for it; an extended key whose code never came counts as Esc.
ToolkitKey ReadToolkitKey();

// ---- Key stacking ----

// Reads and drops every waiting key.
void FlushKeys();
// Moves every waiting key into TypeAheadBuffer.
void SaveTypeAhead();
// Queues the keys of TypeAheadBuffer again, in order.
void RestoreTypeAhead();
// Without key stacking: writes text and returns True. With it: asks the operator
// whether to edit now; True only for space.
bool StackPrompt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text,
                 std::uint8_t width);
// Queues Enter; True.
bool StackEnter();

// Does picture letter `letter` admit key c (first-key test: no code-2 floor, Z does
// not check uniqueness)? Literals admit nothing.
bool PictureAdmits(char letter, std::uint8_t c, std::string_view text, bool firstKeyTest);
// True for the picture letters; every other picture character is a literal.
bool IsPictureLetter(char c);

}  // namespace tvx
