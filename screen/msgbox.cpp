/*
 * Draws a framed message box with buttons over the current screen, waits for a key and hands it
 * back. A box is used in order: Init empties it, AddLine and AddButton fill it and track the
 * widest entries, and Run asks Layout for the places, draws, and then loops on the keyboard. The
 * free functions at the end go through these steps for one text or list of lines; AskYesNo also
 * turns the returned key into an answer.
 */
#include "screen/msgbox.h"

#include <algorithm>

#include "common/strings.h"
#include "screen/editline.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

constexpr int kLayoutCols = 80;

// Row centring off while the box places itself on the real screen; the screen under it
// and the centring come back however Run ends.
class BoxScope {
 public:
  BoxScope() {
    SetCentring(false, true);
    PushScreen();
  }
  ~BoxScope() {
    PopScreen();
    SetCentring(true, true);
  }
  // A copy would pop the screen and switch the centring back a second time.
  BoxScope(const BoxScope&) = delete;
  BoxScope& operator=(const BoxScope&) = delete;
};

}  // namespace

void MSGboxOBJ::Init(const CharSet& exitKeys) {
  Justification = CenterJustify;
  BoxAttr = MsgAttrs.Box;
  FocusAttr = MsgAttrs.FocusButton;
  ButtonAttr = MsgAttrs.Button;
  TextAttr = MsgAttrs.Text;
  for (auto& l : Lines) l.clear();
  for (auto& b : Buttons) b.clear();
  LineCount = 0;
  ButtonCount = 0;
  WidestLine = 0;
  WidestButton = 0;
  ExitKeys = exitKeys;
}

void MSGboxOBJ::AddLine(std::string_view text) {
  if (LineCount >= kMaxLines) return;
  std::string& line = Lines[LineCount++];
  line.assign(text.substr(0, kMaxLineLen));
  // The cut to 70 characters above keeps the size within the byte.
  WidestLine = std::max<std::uint8_t>(WidestLine, static_cast<std::uint8_t>(line.size()));
}

void MSGboxOBJ::AddButton(std::string_view text) {
  // A button past the limit is dropped before its first character reaches ExitKeys, so that
  // character does not end the box.
  if (ButtonCount >= kMaxButtons) return;
  std::string& button = Buttons[ButtonCount++];
  button.assign(text.substr(0, kMaxButtonLen));
  WidestButton = std::max<std::uint8_t>(WidestButton, static_cast<std::uint8_t>(button.size()));
  // Run upper-cases plain keys before looking them up, so a letter stored here has to be a capital
  // to work as a shortcut.
  if (!button.empty()) ExitKeys.include(static_cast<std::uint8_t>(button[0]));
}

MsgBoxLayout MSGboxOBJ::Layout(int screenRows) const {
  MsgBoxLayout g;
  // Six extra rows are the two frame rows, a blank above and below the lines, the button row and
  // its shadow row; without buttons the last two fall away.
  const int extra = ButtonCount > 0 ? 6 : 4;
  g.fieldWidth = WidestButton + 4;
  g.textWidth = WidestLine;
  if (ButtonCount > 0) {
    // Buttons wider than the lines widen the box until every button and its shadow
    // stand inside the frame with at least one blank before each.
    auto fits = [&](int w) {
      // Three 12-character buttons make fields of 16. At w 42 the gap is (52 - 48) / 4 = 1, but 3
      // * 17 = 51 exceeds 50, so the width grows to 43. The + 8 keeps the last button's shadow in
      // the column before the right frame.
      const int gap = (w + 10 - g.fieldWidth * ButtonCount) / (ButtonCount + 1);
      return gap >= 1 && ButtonCount * (g.fieldWidth + gap) <= w + 8;
    };
    while (g.textWidth < kLayoutCols && !fits(g.textWidth)) ++g.textWidth;
  }
  // The frame never reaches column 0 or past the layout's last column.
  g.left = std::max(1, (70 - g.textWidth) / 2);
  // For a 70-character line, left is raised from 0 to 1 and right is cut from 81 to 80; the text
  // then fills columns 6 to 75.
  g.right = std::min(kLayoutCols, g.left + g.textWidth + 10);
  g.top = (screenRows - (LineCount + extra)) / 2;
  g.bottom = g.top + LineCount + extra - 1;
  if (ButtonCount > 0) {
    // Measured on the frame after clamping. Five fields of 29 give (79 - 145) / 6 = -11, raised to
    // 0, and writeInside cuts off what does not fit.
    g.gap = std::max(0, ((g.right - g.left) - g.fieldWidth * ButtonCount) / (ButtonCount + 1));
    g.buttonRow = g.bottom - 2;
  }
  return g;
}

std::uint8_t MSGboxOBJ::Run() {
  // Constructed before anything is drawn, so the screen it saves is the one without the box.
  BoxScope scope;
  if (KeyStacking) FlushKeys();
  const MsgBoxLayout g = Layout(ScrRows);

  for (int row = g.top; row <= g.bottom; ++row) WriteAt(g.left, row, BoxAttr, "", g.right - g.left + 1);
  DrawShadowBox(g.left, g.top, g.right, g.bottom, BoxAttr);

  // Lines are placed in at most 70 columns, so they stay inside a frame widened
  // for its buttons.
  const int lineWidth = std::min(g.textWidth, kMaxLineLen);
  for (int i = 0; i < LineCount; ++i) {
    const int len = static_cast<int>(Lines[static_cast<std::size_t>(i)].size());
    int col = g.left + 5;
    if (Justification == CenterJustify) col += (lineWidth - len) / 2;
    if (Justification == RightJustify) col += lineWidth - len;
    const int row = g.top + 2 + i;
    if (TtyOutput) {
      WriteAtTTY(col, row, TextAttr, Lines[static_cast<std::size_t>(i)], 0);
    } else {
      WriteAt(col, row, TextAttr, Lines[static_cast<std::size_t>(i)], 0);
    }
  }

  // Writes text from col on the box's row, never onto or past the right frame.
  auto writeInside = [&](int col, int row, std::uint8_t attr, std::string text, bool tty) {
    const int room = g.right - col;
    if (room <= 0) return;
    if (static_cast<int>(text.size()) > room) text.resize(static_cast<std::size_t>(room));
    if (tty) {
      WriteAtTTY(col, row, attr, text, 0);
    } else {
      WriteAt(col, row, attr, text, 0);
    }
  };
  auto drawButton = [&](int i, std::uint8_t attr, bool tty) {
    const std::string& b = Buttons[static_cast<std::size_t>(i - 1)];
    // An odd blank goes to the right: "No" in a field of 7 gets two blanks before it and three
    // after.
    const int before = (g.fieldWidth - static_cast<int>(b.size())) / 2;
    std::string field = std::string(static_cast<std::size_t>(before), ' ') + b;
    field.resize(static_cast<std::size_t>(g.fieldWidth), ' ');
    writeInside(g.ButtonColumn(i), g.buttonRow, attr, field, tty);
  };

  // The mask keeps the upper four bits, the background, and leaves the foreground 0.
  const auto shadowAttr = static_cast<std::uint8_t>(BoxAttr & 240);
  for (int i = 1; i <= ButtonCount; ++i) {
    drawButton(i, ButtonAttr, false);
    const int col = g.ButtonColumn(i);
    writeInside(col + g.fieldWidth, g.buttonRow, shadowAttr, std::string(1, static_cast<char>(220)), false);
    // The lower shadow is shifted one column right: a field in columns 28 to 34 has it in 29 to
    // 35, ending under the half block beside the field.
    writeInside(col + 1, g.buttonRow + 1, shadowAttr, std::string(static_cast<std::size_t>(g.fieldWidth), static_cast<char>(223)), false);
  }

  int focus = 1;
  // Drawn after the other buttons so that with TtyOutput the focused one is the last text written.
  if (ButtonCount > 0) drawButton(focus, FocusAttr, TtyOutput);

  for (;;) {
    const ToolkitKey pressed = ReadToolkitKey();
    // Extended codes name keys, not characters, so upper-casing one could turn it into a different
    // key.
    const std::uint8_t code = pressed.extended ? pressed.code : UpCaseByte(pressed.code);
    const bool enter = !pressed.extended && code == key::kEnter;
    const bool tab = !pressed.extended && code == key::kTab;
    if (!pressed.extended && !enter && !tab && !ExitKeys.has(code)) continue;

    const int before = focus;
    if (tab || (pressed.extended && code == key::kRight)) {
      ++focus;
    } else if (pressed.extended && (code == key::kShiftTab || code == key::kLeft)) {
      --focus;
    } else if (pressed.extended && code == key::kAltZ) {
      if (AllowShell) ShellOut();
    } else if (pressed.extended && code == key::kF1) {
      ShowHelp(DefaultHelpTopic);
    }
    // Wraps at both ends: with two buttons, Left from 1 gives 0 and then 2, Right from 2 gives 3
    // and then 1. A single button comes back to 1 and is not redrawn.
    if (focus < 1) focus = ButtonCount;
    if (focus > ButtonCount) focus = 1;
    if (focus != before && ButtonCount > 0) {
      drawButton(before, ButtonAttr, false);
      drawButton(focus, FocusAttr, TtyOutput);
    }

    if (enter) {
      // ButtonCount is tested first because without buttons focus can be 0, and focus - 1 would
      // then index outside Buttons.
      if (ButtonCount == 0 || Buttons[static_cast<std::size_t>(focus - 1)].empty()) return key::kEnter;
      return static_cast<std::uint8_t>(Buttons[static_cast<std::size_t>(focus - 1)][0]);
    }
    // Extended keys reach this test too, after their own action, so one whose code is in the set
    // ends the box.
    if (ExitKeys.has(code)) return code;
  }
}

void MSGboxOBJ::Done() {
  // Swapping with an empty string gives up the storage, which clear() may keep. Buttons, widths
  // and exit keys stay, so call Init before filling the box again.
  for (auto& l : Lines) std::string().swap(l);
  LineCount = 0;
}

CharSet EnterEscKeys() {
  CharSet keys{};
  keys.include(key::kEnter);
  keys.include(key::kEsc);
  return keys;
}

void AddTextLines(MSGboxOBJ& box, std::string_view text) {
  // The piece after the last "/" is added even when empty: "a/" gives two lines, and an empty text
  // gives one empty line.
  for (;;) {
    const auto slash = text.find('/');
    box.AddLine(text.substr(0, slash));
    if (slash == std::string_view::npos) return;
    text.remove_prefix(slash + 1);
  }
}

namespace {

std::uint8_t RunTextBox(std::string_view text, bool oneLineWhenSlash, CharSet keys,
                        std::initializer_list<std::string_view> buttons) {
  MSGboxOBJ box;
  box.Init(keys);
  if (oneLineWhenSlash && !text.empty() && text.front() == '/') {
    box.AddLine(text.substr(1));
  } else {
    AddTextLines(box, text);
  }
  for (std::string_view b : buttons) box.AddButton(b);
  const std::uint8_t result = box.Run();
  box.Done();
  return result;
}

}  // namespace

void MessageBox(std::string_view text) { RunTextBox(text, true, EnterEscKeys(), {"Ok"}); }

void MessageBoxLines(std::initializer_list<std::string_view> lines) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  for (std::string_view line : lines) box.AddLine(line);
  box.AddButton("Ok");
  box.Run();
  box.Done();
}

void WarningBox(std::string_view text) {
  RunTextBox("WARNING!//" + std::string(text), false, EnterEscKeys(), {"Ok"});
}

void ErrorBox(std::string_view text) { RunTextBox("ERROR!//" + std::string(text), false, EnterEscKeys(), {"Ok"}); }

bool AskYesNo(std::string_view text) {
  CharSet keys = EnterEscKeys();
  keys.include('N');
  keys.include('Y');
  // Esc and "N" both come out as false, since only the returned character "Y" counts as yes.
  return RunTextBox(text, false, keys, {"Yes", "No"}) == 'Y';
}

}  // namespace tvx
