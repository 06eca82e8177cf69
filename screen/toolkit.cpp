// Toolkit start-up, attribute sets, status line, screen stack and work files.
#include "screen/toolkit.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"

namespace tvx {

bool AllowShell = false;
bool TtyOutput = false;
std::string WorkDir;
std::string DataExt = "DAT";
std::string IndexExt = "IDX";

WindowAttrSet WindowAttrs;
std::uint8_t StatusAttr = 31;
std::uint8_t StatusHiAttr = 30;
std::uint8_t MarkAttr = 14;
std::uint8_t SelectAttr = 15;
std::uint8_t FieldAttr = 31;
MsgAttrSet MsgAttrs;
char DesktopChar = '\xB1';
std::uint8_t DesktopAttr = 7;
std::array<std::uint8_t, 3> TitleBarAttrs = {113, 112, 1};

namespace {

// The saved screens, the top one last.
std::vector<std::vector<Cell>> ScreenStack;

}  // namespace

void InitToolkit() {
  SetFileMode(kModeReadWriteShared);
  // The geometry is read last, so the screen counts as monochrome here and the
  // monochrome values are set; the programs set their own colours afterwards.
  ColourScreen = false;
  MonoDefaults();
  SetInputColours(15, 31);
  ScreenStack.clear();
  editline::AllowShell = AllowShell;
  editline::TtyOutput = TtyOutput;
  InitScreenUtils();
}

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

void MonoDefaults() {
  if (ColourScreen) return;
  SetInputColours(15, 15);
  FieldAttr = 15;
  SelectAttr = 112;
}

void StatusLine(std::string_view text, std::uint8_t normal, std::uint8_t highlight) {
  const bool rows = CentreRows, cols = CentreCols;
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
  if (line.size() > 255) line.resize(255);
  WriteAt(1, ScrRows, normal, line, ScrCols);
  CentreRows = rows;
  CentreCols = cols;
}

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
  ScreenStack.push_back(Con().Cells());
}

void PopScreen() {
  if (ScreenStack.empty()) return;
  PeekScreen();
  ScreenStack.pop_back();
}

void DropScreen() {
  if (!ScreenStack.empty()) ScreenStack.pop_back();
}

void PeekScreen() {
  if (ScreenStack.empty()) return;
  Console& con = Con();
  const std::vector<Cell>& top = ScreenStack.back();
  if (top.size() == con.Cells().size()) con.Cells() = top;
  con.Refresh(true);
}

int ScreenDepth() { return static_cast<int>(ScreenStack.size()); }

bool OpenWorkFile(WorkFile& f) {
  std::string dir = WorkDir;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  std::string tried;
  // Private to this user, and never created through a symbolic link.
  int fd = CreateTempFile(dir, f.Name, {.mode = 0600, .extraFlags = O_NOFOLLOW, .lastTried = &tried});
  if (fd >= 0) {
    f.Fd = fd;
    return true;
  }
  WarningBox("Unable to create temporary file//" + tried + "//Some functions may not be available.");
  return false;
}

void CloseWorkFile(WorkFile& f) {
  if (!f.IsOpen()) return;
  int rc = ::close(f.Fd);
  f.Fd = -1;
  if (rc == 0 && ::unlink(f.Name.c_str()) != 0) RunTimeError(IoResultFromErrno(errno, f.Name), f.Name);
}

bool WriteWorkRecord(WorkFile& f, std::uint32_t n, std::string_view text) {
  if (!f.IsOpen()) return false;
  unsigned char rec[kWorkRecSize] = {};
  std::size_t len = text.size() > kWorkRecSize - 1 ? kWorkRecSize - 1 : text.size();
  rec[0] = static_cast<unsigned char>(len);
  for (std::size_t i = 0; i < len; ++i) rec[i + 1] = static_cast<unsigned char>(text[i]);
  const off_t at = static_cast<off_t>(n) * kWorkRecSize;
  std::size_t done = 0;
  while (done < sizeof rec) {
    ssize_t w = ::pwrite(f.Fd, rec + done, sizeof rec - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

std::string ReadWorkRecord(WorkFile& f, std::uint32_t n) {
  if (!f.IsOpen()) return {};
  unsigned char rec[kWorkRecSize];
  const off_t at = static_cast<off_t>(n) * kWorkRecSize;
  std::size_t done = 0;
  while (done < sizeof rec) {
    ssize_t r = ::pread(f.Fd, rec + done, sizeof rec - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    done += static_cast<std::size_t>(r);
  }
  std::size_t len = rec[0] > kWorkRecSize - 1 ? kWorkRecSize - 1 : rec[0];
  return std::string(reinterpret_cast<const char*>(rec + 1), len);
}

std::uint32_t WorkRecordCount(const WorkFile& f) {
  struct stat st {};
  if (!f.IsOpen() || ::fstat(f.Fd, &st) != 0) return 0;
  return static_cast<std::uint32_t>(st.st_size / kWorkRecSize);
}

bool TruncateWorkFile(WorkFile& f, std::uint32_t n) {
  return f.IsOpen() && ::ftruncate(f.Fd, static_cast<off_t>(n) * kWorkRecSize) == 0;
}

void SetDataExtensions(std::string_view dataExt, std::string_view indexExt) {
  DataExt = std::string(dataExt.substr(0, 3));
  IndexExt = std::string(indexExt.substr(0, 3));
}

}  // namespace tvx
