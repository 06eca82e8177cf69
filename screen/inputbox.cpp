/*
 * Runs two small windows over a saved screen: one edits a single text and closes again, the other
 * is handed to the caller, who closes it later.
 */
#include "screen/inputbox.h"

#include "screen/fields.h"
#include "screen/toolkit.h"

namespace tvx {

bool InputBox(std::string_view title, std::string& text, std::uint8_t width, std::string_view picture) {
  PushScreen();
  WindowBox window;
  StrOBJ field;
  // The fixed box is the one a width of 60 would get, so wider fields scroll within 60 columns.
  if (width > 60) {
    window.Init(8, 11, 72, 15, title);
    field.Init(text, 10, 13, width, picture);
    field.Shown = 60;
  } else {
    // A width of 20 gives left 28 and right 52, with the field in columns 30 to 49.
    const int left = (80 - (width + 4)) / 2;
    window.Init(static_cast<std::uint8_t>(left), 11, static_cast<std::uint8_t>(left + width + 4), 15, title);
    field.Init(text, static_cast<std::uint8_t>(left + 2), 13, width, picture);
  }
  window.ClearArea();
  window.Draw(true);
  field.Edit();
  const bool taken = field.ExitKey != 27;
  if (taken) text = field.Value;
  window.Done();  // restores the screen pushed above
  return taken;
}

std::unique_ptr<WindowBox> TextWindow(std::string_view text) {
  auto window = std::make_unique<WindowBox>();
  window->Init(0, 0, 0, 0, "");
  for (;;) {
    const std::size_t slash = text.find('/');
    // "a/b" puts a in row 2 and b in row 3; FitToItems then sets the real size.
    window->AddItem(2, static_cast<std::uint8_t>(window->ItemCount + 2), text.substr(0, slash), "", 0);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  window->FitToItems();
  window->Show();
  return window;
}

void CloseTextWindow(std::unique_ptr<WindowBox>& window) {
  if (window == nullptr) return;
  window->Done();
  window.reset();
}

}  // namespace tvx
