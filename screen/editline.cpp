#include "screen/editline.h"

namespace tvx {

std::uint8_t InputAttr = 3;
std::uint8_t InputDoneAttr = 33;
bool EscRestores = true;
bool HelpKeyOff = false;
bool NoFinalRedraw = false;
char PictureFill = static_cast<char>(176);
bool KeyStacking = false;
std::string TypeAheadBuffer;
namespace editline {
bool AllowShell = false;
bool TtyOutput = false;
}  // namespace editline

void EditLine(std::string&, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, CharSet,
              std::uint8_t& exitKey, std::string_view) { exitKey = 27; }
void SetInputColours(std::uint8_t editAttr, std::uint8_t doneAttr) {
  InputAttr = editAttr;
  InputDoneAttr = doneAttr;
}
void EditReal(double&, std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t, CharSet, double, double,
              std::uint8_t& exitKey) { exitKey = 27; }
void EditInt(std::int32_t&, std::int32_t, std::int32_t, std::uint8_t, std::uint8_t, CharSet,
             std::uint8_t& exitKey) { exitKey = 27; }
void EditWord(std::uint16_t&, std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t, CharSet,
              std::uint8_t& exitKey) { exitKey = 27; }
void FlushKeys() {}
void SaveTypeAhead() {}
void RestoreTypeAhead() {}
bool StackPrompt(std::uint8_t, std::uint8_t, std::uint8_t, std::string_view, std::uint8_t) { return true; }
bool StackEnter() { return true; }
bool PictureAdmits(char, std::uint8_t, std::string_view, bool) { return false; }
bool IsPictureLetter(char) { return false; }

}  // namespace tvx
