// Two small windows of the message-box family: a one-line input box that asks for
// one text, and a text window that shows a few lines and stays open while the caller
// works (the screen beneath it saved on the screen stack until it is closed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "screen/window.h"

namespace tvx {

// Asks for one text in a window titled title (rows 11 to 15): width characters can be
// typed, at most 60 are shown. True with text replaced unless the edit ended with Esc;
// then False and text as it was passed in.
bool InputBox(std::string_view title, std::string& text, std::uint8_t width, std::string_view picture);
// Opens a window showing the "/"-separated lines of text, centred on the layout.
std::unique_ptr<WindowBox> TextWindow(std::string_view text);
// Closes and frees a window of TextWindow; nothing when given none.
void CloseTextWindow(std::unique_ptr<WindowBox>& window);

}  // namespace tvx
