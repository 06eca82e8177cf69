#include "screen/msgbox.h"

namespace tvx {

void MSGboxOBJ::Init(const CharSet& exitKeys) { ExitKeys = exitKeys; }
void MSGboxOBJ::AddLine(std::string_view) {}
void MSGboxOBJ::AddButton(std::string_view) {}
MsgBoxLayout MSGboxOBJ::Layout(int) const { return {}; }
std::uint8_t MSGboxOBJ::Run() { return 27; }
void MSGboxOBJ::Done() {}
CharSet EnterEscKeys() { CharSet s{}; s.include(13); s.include(27); return s; }
void AddTextLines(MSGboxOBJ&, std::string_view) {}
void MessageBox(std::string_view) {}
void WarningBox(std::string_view) {}
void ErrorBox(std::string_view) {}
bool AskYesNo(std::string_view) { return false; }

}  // namespace tvx
