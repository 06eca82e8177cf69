// DOS-compatibility shims: operations the suite calls that have no meaning on this
// platform. Each does nothing or answers "no" / empty, which every caller accepts;
// only the environment look-up reads the real environment.
// They are kept together here so that a reader sees at once what is not done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// The value of environment variable `name` as the process has it; empty when it is
// not set (or the name is empty or holds "=").
std::string DosGetEnv(std::string_view name);
// Sets the cursor shape (0x2000 hides it): no effect.
void DosSetCursor(std::uint16_t shape);
// Puts a key into the keyboard buffer: no effect.
void StuffKey(char c, std::uint8_t second);
// The fault of printer `printer` ("1" the first): always empty (ready).
std::string PrinterError(char printer);
// Shift-key states: always up.
bool RightShiftDown();
bool LeftShiftDown();
bool CtrlKeyDown();
bool AltKeyDown();
// Sounds a tone of `hertz` for `millis` milliseconds: no effect.
void PlayTone(std::uint16_t hertz, std::uint16_t millis);

}  // namespace tvx
