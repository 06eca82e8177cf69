#include "screen/window.h"

namespace tvx {

void BoxOBJ::Init(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::string_view) {}
void BoxOBJ::AddItem(std::uint8_t, std::uint8_t, std::string_view, std::string_view, std::uint8_t) {}
void BoxOBJ::SetColours(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                        std::uint8_t, std::uint8_t, std::uint8_t) {}
void BoxOBJ::FreeItems() {}
void KeyObj::AddKey(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, HotKeyProc,
                    std::uint8_t) {}
void KeyObj::DispatchKey(std::uint8_t, std::uint8_t, void*) {}
void WindowBox::Init(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::string_view) {}
void WindowBox::FitToItems() {}
void WindowBox::Show() {}
void WindowBox::ClearArea() {}
void WindowBox::Draw(bool) {}
void WindowBox::DrawCaption() {}
void WindowBox::Run(std::uint8_t& choice) { choice = 0; }
void WindowBox::Done() {}
void WindowBox::Highlight(int) {}
void WindowBox::Unhighlight(int) {}
int WindowBox::NextItem(Direction) const { return current_; }
int WindowBox::ItemSpan(const ItemRecord&) const { return 0; }

}  // namespace tvx
