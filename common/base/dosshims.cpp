/*
 * Looks variables up through the C library; the cursor, key, printer and sound calls beside it
 * have empty bodies or fixed answers.
 */
#include "common/base/dosshims.h"

#include <cstdlib>

namespace tvx {

std::string DosGetEnv(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return {};
  // getenv needs a NUL-terminated string, which a string_view need not be.
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}
void DosSetCursor(std::uint16_t) {}
void StuffKey(char, std::uint8_t) {}
std::string PrinterError(char) { return {}; }
bool RightShiftDown() { return false; }
bool LeftShiftDown() { return false; }
bool CtrlKeyDown() { return false; }
bool AltKeyDown() { return false; }
void PlayTone(std::uint16_t, std::uint16_t) {}

}  // namespace tvx
