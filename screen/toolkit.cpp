// Toolkit start-up, attribute sets, status line, screen stack and work files.
#include "screen/toolkit.h"

#include <algorithm>
#include <vector>


#include "common/base/state.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/fields.h"
#include "screen/screenutil.h"

namespace tvx {

namespace {

// The toolkit's values, at their start values.
struct ToolkitState {
  bool allowShell = false;
  bool ttyOutput = false;
  std::string workDir;
  std::string dataExt = "DAT";
  std::string indexExt = "IDX";
  WindowAttrSet windowAttrs;
  std::uint8_t statusAttr = 31;
  std::uint8_t statusHiAttr = 30;
  std::uint8_t markAttr = 14;
  std::uint8_t selectAttr = 15;
  std::uint8_t fieldAttr = 31;
  MsgAttrSet msgAttrs;
  char desktopChar = '\xB1';
  std::uint8_t desktopAttr = 7;
  std::array<std::uint8_t, 3> titleBarAttrs = {113, 112, 1};
  // The saved screens, the top one last.
  std::vector<std::vector<Cell>> screenStack;
};
ToolkitState g;
// The reset assigns into the same object instead of replacing it, so the references bound to its
// members below stay valid.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });
std::vector<std::vector<Cell>>& ScreenStack = g.screenStack;

}  // namespace

bool& AllowShell = g.allowShell;
bool& TtyOutput = g.ttyOutput;
std::string& WorkDir = g.workDir;
std::string& DataExt = g.dataExt;
std::string& IndexExt = g.indexExt;
WindowAttrSet& WindowAttrs = g.windowAttrs;
std::uint8_t& StatusAttr = g.statusAttr;
std::uint8_t& StatusHiAttr = g.statusHiAttr;
std::uint8_t& MarkAttr = g.markAttr;
std::uint8_t& SelectAttr = g.selectAttr;
std::uint8_t& FieldAttr = g.fieldAttr;
MsgAttrSet& MsgAttrs = g.msgAttrs;
char& DesktopChar = g.desktopChar;
std::uint8_t& DesktopAttr = g.desktopAttr;
std::array<std::uint8_t, 3>& TitleBarAttrs = g.titleBarAttrs;

// AllowShell and TtyOutput must be set before this call, since their values are handed to the line
// editor here.
void InitToolkit() {
  SetFileMode(kModeReadWriteShared);
  // The geometry is read last, so the screen counts as monochrome here and the
  // monochrome values are set; the programs set their own colours afterwards.
  ColourScreen = false;
  MonoDefaults();
  // Replaces the input colours 15, 15 that MonoDefaults has just set; its FieldAttr 15 and
  // SelectAttr 112 stay.
  SetInputColours(15, 31);
  ScreenStack.clear();
  editline::AllowShell = AllowShell;
  editline::TtyOutput = TtyOutput;
  FieldDefaultAddress = netaddress{};
  InitScreenUtils();
}

// selectedItem and field are stored twice, in WindowAttrs and in SelectAttr and FieldAttr, so
// setting one copy directly leaves the other behind.
void SetWindowColours(std::uint8_t activeFrame, std::uint8_t inactiveFrame, std::uint8_t title,
                      std::uint8_t selectedItem, std::uint8_t item, std::uint8_t field,
                      std::uint8_t status, std::uint8_t statusHi, std::uint8_t mark) {
  WindowAttrs = {activeFrame, inactiveFrame, title, selectedItem, item, field};
  StatusAttr = status;
  StatusHiAttr = statusHi;
  MarkAttr = mark;
  SelectAttr = selectedItem;
  FieldAttr = field;
}

void SetMessageColours(std::uint8_t box, std::uint8_t focusButton, std::uint8_t button,
                       std::uint8_t text) {
  MsgAttrs = {box, focusButton, button, text};
}

void SetDesktopColours(char fill, std::uint8_t desktop, std::uint8_t bar1, std::uint8_t bar2,
                       std::uint8_t bar3) {
  DesktopChar = fill;
  DesktopAttr = desktop;
  TitleBarAttrs = {bar1, bar2, bar3};
}

// Does nothing once ColourScreen is true, so a call after InitToolkit has an effect only on a
// monochrome console.
void MonoDefaults() {
  if (ColourScreen) return;
  SetInputColours(15, 15);
  FieldAttr = 15;
  SelectAttr = 112;
}

// Each '~' switches between the two attributes and takes no cell: "~F1~ Help" with 31 and 30
// becomes escape 30, "F1", escape 31, " Help". An unpaired '~' leaves the rest of the row, padding
// included, highlighted.
void StatusLine(std::string_view text, std::uint8_t normal, std::uint8_t highlight) {
  const bool rows = CentreRows, cols = CentreCols;
  // ScrRows is already a screen row: on 43 rows centring would add 9 and the line would be dropped
  // at row 52. The flags are kept in locals because SetCentring would overwrite its own saved
  // pair.
  CentreRows = CentreCols = false;
  std::string line;
  bool high = false;
  for (char c : text) {
    if (c == '~') {
      high = !high;
      line += kAttrEscape;
      line += static_cast<char>(high ? highlight : normal);
    } else {
      line += c;
    }
  }
  // The limit counts bytes, with two for each escape, so fewer than 255 characters may show. A cut
  // between an escape and its attribute is harmless, as the writer skips a lone escape at the end.
  if (line.size() > 255) line.resize(255);
  // The full width pads the row with blanks, which removes what is left of a longer earlier line.
  WriteAt(1, ScrRows, normal, line, ScrCols);
  CentreRows = rows;
  CentreCols = cols;
}

// Fills the cell buffer directly, so centring plays no part and the margins around the layout are
// covered too.
void FillScreen(char c, std::uint8_t attr) {
  Console& con = Con();
  std::fill(con.Cells().begin(), con.Cells().end(), MakeCell(static_cast<std::uint8_t>(c), attr));
  con.Refresh(true);
}

void CursorOff() {
  Con().SetCursorShape(CursorShape::Hidden);
  Con().Refresh(false);
}

void CursorOn() {
  Con().SetCursorShape(CursorShape::Underline);
  Con().Refresh(false);
}

void PushScreen() {
  // Boxes nest at most kMaxScreens deep; one more means a box was never closed.
  if (static_cast<int>(ScreenStack.size()) >= kMaxScreens) RunTimeError(kErrRangeCheck, "screen stack full");
  // Saves a copy of the cells alone; cursor position, cursor shape and text attribute are not
  // kept.
  ScreenStack.push_back(Con().Cells());
}

void PopScreen() {
  if (ScreenStack.empty()) return;
  // Must come before the removal, because PeekScreen reads the top entry.
  PeekScreen();
  ScreenStack.pop_back();
}

// Forgets the top screen without drawing it, so what is on the console now stays.
void DropScreen() {
  if (!ScreenStack.empty()) ScreenStack.pop_back();
}

void PeekScreen() {
  if (ScreenStack.empty()) return;
  Console& con = Con();
  const std::vector<Cell>& top = ScreenStack.back();
  // A screen saved at another size is not copied back: 80 x 25 has 2000 cells, 132 x 43 has 5676.
  // PopScreen still removes it, so the depth stays in step with the pushes.
  if (top.size() == con.Cells().size()) con.Cells() = top;
  con.Refresh(true);
}

int ScreenDepth() { return static_cast<int>(ScreenStack.size()); }

// Keeps at most three characters, so "DATA" becomes "DAT"; shorter and empty texts are taken as
// they are.
void SetDataExtensions(std::string_view dataExt, std::string_view indexExt) {
  DataExt = std::string(dataExt.substr(0, 3));
  IndexExt = std::string(indexExt.substr(0, 3));
}

}  // namespace tvx
