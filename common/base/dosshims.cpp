#include "common/base/dosshims.h"

namespace tvx {

std::string DosGetEnv(std::string_view) { return {}; }
void SetFileAttr(std::string_view, std::uint16_t) {}
void DosSetCursor(std::uint16_t) {}
void StuffKey(char, std::uint8_t) {}
std::string PrinterError(char) { return {}; }
bool RightShiftDown() { return false; }
bool LeftShiftDown() { return false; }
bool CtrlKeyDown() { return false; }
bool AltKeyDown() { return false; }
void PlayTone(std::uint16_t, std::uint16_t) {}

}  // namespace tvx
