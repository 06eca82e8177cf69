/*
 * Holds the items of a framed window, draws them and runs the loop that lets the operator choose
 * one. Items are added after Init, FitToItems may then move frame and items together, Show saves
 * the screen and draws, Run moves the highlight, and Done frees the items and restores the screen.
 * Item positions are stored as screen positions, not as offsets from the frame. Run hands its
 * current choice to NextItem through current_ and wraps the answer back into the list.
 */
#include "screen/window.h"

#include <algorithm>

#include "screen/editline.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxTitle = 30, kMaxText = 75, kMaxHelpLine = 100;

// Keeps only the low 8 bits: 256 becomes 0 and -1 becomes 255, so callers bring values into range
// first.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }

}  // namespace

// ---- BoxOBJ ----

void BoxOBJ::Init(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                  std::string_view title) {
  Left = left;
  Top = top;
  Right = right;
  Bottom = bottom;
  Title.assign(title.substr(0, kMaxTitle));
  Caption.clear();
  HelpTopic = 0;
  // The order must match AttrIndex, which indexes this array. The colours are copied, so a later
  // change of WindowAttrs does not reach this box.
  Attrs = {WindowAttrs.ActiveFrame, WindowAttrs.InactiveFrame, WindowAttrs.Title,
           WindowAttrs.SelectedItem, WindowAttrs.Item, WindowAttrs.Field};
  // The member hides the global of the same name; without tvx:: it would be assigned to itself.
  StatusAttr = tvx::StatusAttr;
  StatusHiAttr = tvx::StatusHiAttr;
  FreeItems();
}

void BoxOBJ::AddItem(std::uint8_t column, std::uint8_t row, std::string_view text,
                     std::string_view helpLine, std::uint8_t helpTopic) {
  if (ItemCount >= kMaxItems) return;
  auto item = std::make_unique<ItemRecord>();
  // Stored with the corner added: column 2 in a box at Left 10 becomes 12. Changing Left or Top
  // later does not move the item.
  item->Column = Byte(Left + column);
  item->Row = Byte(Top + row);
  item->HelpTopic = helpTopic;
  item->Text.assign(text.substr(0, kMaxText));
  item->HelpLine.assign(helpLine.substr(0, kMaxHelpLine));
  // Counts the text alone, without LeadIn, which is still empty here. At most 75, so it fits a
  // byte.
  WidestItem = std::max(WidestItem, Byte(static_cast<int>(item->Text.size())));
  Items[ItemCount++] = std::move(item);
}

void BoxOBJ::SetColours(std::uint8_t activeFrame, std::uint8_t inactiveFrame, std::uint8_t title,
                        std::uint8_t selected, std::uint8_t item, std::uint8_t field,
                        std::uint8_t status, std::uint8_t statusHi) {
  Attrs = {activeFrame, inactiveFrame, title, selected, item, field};
  StatusAttr = status;
  StatusHiAttr = statusHi;
}

void BoxOBJ::FreeItems() {
  for (auto& item : Items) item.reset();
  ItemCount = 0;
  WidestItem = 0;
}

// ---- KeyObj ----

void KeyObj::AddKey(std::uint8_t kind, std::uint8_t keyCode, std::uint8_t x, std::uint8_t y,
                    std::uint8_t b, HotKeyProc proc, std::uint8_t handler) {
  // A full table drops the key silently. Duplicates are kept: DispatchKey runs every match, while
  // WindowBox::Run stops at the first.
  if (KeyCount >= kMaxKeys) return;
  Keys[KeyCount++] = HotKeyEntry{kind, keyCode, x, y, b, proc, handler};
}

// Goes through the table in the order of adding and ignores Handler. Entries without a procedure
// are passed over before anything is redrawn.
void KeyObj::DispatchKey(std::uint8_t kind, std::uint8_t keyCode, void* argument) {
  for (int i = 0; i < KeyCount; ++i) {
    const HotKeyEntry& k = Keys[static_cast<std::size_t>(i)];
    if (k.Kind != kind || k.KeyCode != keyCode || k.Proc == nullptr) continue;
    DrawWindow(false);
    k.Proc(argument, k.X, k.Y, k.Byte);
    DrawWindow(true);
  }
}

// ---- WindowBox ----

void WindowBox::Init(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                     std::string_view title) {
  // UserRef, LastChoice, ChosenItem and LastKey are not reset here and keep their values when a
  // window is initialised again.
  BoxOBJ::Init(left, top, right, bottom, title);
  ClearKeys();
  F9F10 = false;
  HotKeysOn = false;
  StackFlag1 = StackFlag2 = false;
  FocusHighlight = true;
  HotKeyRan = false;
  ExtraExitKeys = CharSet{};
  ExtraExitKeys.include(key::kF3);
}

// Changes coordinates only, so it belongs before Show. Five items, the widest of 20 characters,
// give top (15 - 5) / 2 + 4 = 9, bottom 17, left (76 - 20) / 2 = 28 and right 51.
void WindowBox::FitToItems() {
  // Centred on the 80 x 25 layout; the frame never starts at column or row 0, even for
  // more than 15 items or items of 75 characters.
  const int top = std::max(1, (15 - ItemCount) / 2 + 4);
  const int left = std::max(1, (76 - WidestItem) / 2);
  // The shifts are taken before Left and Top are overwritten, because the items must move by the
  // same distance as the frame. A second call with the same items shifts by 0.
  const int dx = left - Left;
  const int dy = top - Top;
  Top = Byte(top);
  Bottom = Byte(top + ItemCount + 3);
  Left = Byte(left);
  Right = Byte(left + WidestItem + 3);
  for (int i = 1; i <= ItemCount; ++i) {
    Item(i).Column = Byte(Item(i).Column + dx);
    Item(i).Row = Byte(Item(i).Row + dy);
  }
}

void WindowBox::Show() {
  FocusHighlight = true;
  // Must come before the area is blanked, as it saves what lies beneath. Done takes that screen
  // back, so each Show needs one Done.
  PushScreen();
  ClearArea();
  Draw(true);
}

void WindowBox::ClearArea() {
  for (int row = Top; row <= Bottom; ++row) WriteAt(Left, row, Attrs[kActiveFrame], "", Right - Left + 1);
}

// An inactive window shows neither title nor caption. All items are drawn plain, so the focused
// one must be highlighted again afterwards.
void WindowBox::Draw(bool active) {
  DrawShadowBox(Left, Top, Right, Bottom, active ? Attrs[kActiveFrame] : Attrs[kInactiveFrame]);
  if (active && !Title.empty()) {
    // The title and its two blanks end just inside the corner: with Right 51 and four letters they
    // cover columns 45 to 50.
    WriteAt(Right - static_cast<int>(Title.size()) - 2, Top, Attrs[kTitle], " " + Title + " ", 0);
  }
  if (active) DrawCaption();
  for (int i = 1; i <= ItemCount; ++i) {
    const ItemRecord& item = Item(i);
    const std::string shown = item.LeadIn + item.Text;
    const int span = ItemSpan(item);
    if (span <= 0) continue;
    if (i == 1 && TtyOutput) {
      WriteAtTTY(item.Column, item.Row, Attrs[kItem], shown, span);
    } else {
      WriteAt(item.Column, item.Row, Attrs[kItem], shown, span);
    }
  }
}

void WindowBox::DrawCaption() {
  if (Caption.empty()) return;
  const int lenTitle = static_cast<int>(Title.size());
  const int lenCaption = static_cast<int>(Caption.size());
  WriteAt(Left + 1, Top, Attrs[kTitle], " " + Caption + " ", 0);
  // The frame columns between caption and title. With Left 10, Right 50, a caption of 5 and a
  // title of 4, the caption ends at 17, the title starts at 44 and 26 columns remain. Redrawing
  // them wipes what a longer caption left behind.
  const int fill = Right - lenTitle - Left - lenCaption - 5;
  if (fill > 0) {
    WriteAt(Left + lenCaption + 3, Top, Attrs[kActiveFrame], std::string(static_cast<std::size_t>(fill), FrameChars[kFrameH]), 0);
  }
}

// Columns an item covers: its own width or the widest item's, never onto the right frame.
int WindowBox::ItemSpan(const ItemRecord& item) const {
  // The right frame column is excluded: an item at column 45 with Right 51 gets at most 6 columns.
  // An item starting on or beyond the frame gets 0 and is not drawn.
  const int width = item.Width != 0 ? item.Width : WidestItem;
  return std::max(0, std::min(width, Right - item.Column));
}

// The lead-in keeps its plain colour, so writing starts after it and the width shrinks by its
// length. The help line appears even when FocusHighlight is off.
void WindowBox::Highlight(int n) {
  if (n < 1 || n > ItemCount) return;
  const ItemRecord& item = Item(n);
  const int width = ItemSpan(item);
  const int lead = static_cast<int>(item.LeadIn.size());
  if (FocusHighlight && width - lead > 0) {
    if (TtyOutput) {
      WriteAtTTY(item.Column + lead, item.Row, Attrs[kSelected], item.Text, width - lead);
    } else {
      WriteAt(item.Column + lead, item.Row, Attrs[kSelected], item.Text, width - lead);
    }
  }
  if (!item.HelpLine.empty()) StatusLine(item.HelpLine, StatusAttr, StatusHiAttr);
}

void WindowBox::Unhighlight(int n) {
  if (n < 1 || n > ItemCount) return;
  const ItemRecord& item = Item(n);
  const int width = ItemSpan(item);
  const int lead = static_cast<int>(item.LeadIn.size());
  if (width - lead > 0) WriteAt(item.Column + lead, item.Row, Attrs[kItem], item.Text, width - lead);
}

// Searches in the order of adding, not by distance on the screen. Left and Right stay put when no
// other item shares the row. Up and Down fall back to the neighbour in the list: with items 1 to 3
// in one column and 4 to 6 in the next, Down from 3 gives 4, and from 6 gives 7.
int WindowBox::NextItem(Direction direction) const {
  const int c = current_;
  if (c < 1 || c > ItemCount) return c;
  const ItemRecord& from = *Items[static_cast<std::size_t>(c - 1)];
  switch (direction) {
    case kLeft:
      for (int i = c - 1; i >= 1; --i) {
        if (Items[static_cast<std::size_t>(i - 1)]->Row == from.Row) return i;
      }
      return c;
    case kRight:
      for (int i = c + 1; i <= ItemCount; ++i) {
        if (Items[static_cast<std::size_t>(i - 1)]->Row == from.Row) return i;
      }
      return c;
    case kUp:
      for (int i = c - 1; i >= 1; --i) {
        if (Items[static_cast<std::size_t>(i - 1)]->Column == from.Column) return i;
      }
      return c - 1;
    case kDown:
      for (int i = c + 1; i <= ItemCount; ++i) {
        if (Items[static_cast<std::size_t>(i - 1)]->Column == from.Column) return i;
      }
      return c + 1;
  }
  return c;
}

void WindowBox::Run(std::uint8_t& choice) {
  const int count = ItemCount;
  int c = choice;
  // A choice beyond the list starts on the first item, and 0 starts on the last.
  if (c > count) c = 1;
  if (c == 0) c = count;
  auto takeTopic = [&](int n) {
    // An item without a topic leaves the previous default in force, and the default stays set
    // after Run returns.
    if (n >= 1 && n <= count && Item(n).HelpTopic != 0) DefaultHelpTopic = Item(n).HelpTopic;
  };
  takeTopic(c);
  Highlight(c);

  ToolkitKey pressed{0, false};
  for (;;) {
    pressed = ReadToolkitKey();
    const std::uint8_t code = pressed.code;
    bool ends = false;
    if (pressed.extended || code == key::kTab) {
      LastChoice = Byte(c);
      // NextItem starts from current_, so it is set before any move.
      current_ = Byte(c);
      if (code == key::kTab || (pressed.extended && code == key::kDown)) {
        c = NextItem(kDown);
      } else if (code == key::kShiftTab || code == key::kUp) {
        c = NextItem(kUp);
      } else if (code == key::kLeft) {
        c = NextItem(kLeft);
      } else if (code == key::kRight) {
        c = NextItem(kRight);
      } else if (code == key::kHome || code == key::kPgUp) {
        c = 1;
      } else if (code == key::kEnd || code == key::kPgDn) {
        c = count;
      } else if (code == key::kAltZ) {
        if (AllowShell) ShellOut();
      } else if (code == key::kF1) {
        const std::uint8_t topic = (c >= 1 && c <= count) ? Item(c).HelpTopic : 0;
        ShowHelp(topic != 0 ? topic : HelpTopic);
      } else if (code == key::kF9 || code == key::kF10) {
        ends = F9F10;
      } else if (HotKeysOn) {
        // Takes the first entry with Handler 0 for this code. The procedure gets the field
        // attribute here, not the entry's own byte.
        for (int i = 0; i < KeyCount; ++i) {
          const HotKeyEntry& k = Keys[static_cast<std::size_t>(i)];
          if (k.KeyCode != code || k.Handler != 0) continue;
          Deactivate();
          if (k.Proc != nullptr) k.Proc(UserRef, k.X, k.Y, Attrs[kField]);
          Activate();
          HotKeyRan = true;
          break;
        }
      }
      // Wraps the 0 or count + 1 that NextItem may return.
      if (c > count) c = 1;
      if (c < 1) c = count;
      if (FocusHighlight) Unhighlight(LastChoice);
      // Needed even if the focus did not move, since Activate has just drawn every item plain
      // after a hot key.
      Highlight(c);
      takeTopic(c);
    }
    if (!pressed.extended && (code == key::kEnter || code == key::kEsc)) ends = true;
    // Looks at the code alone, so a plain character with the same code as an extended key in the
    // set ends the loop too.
    if (ExtraExitKeys.has(code)) ends = true;
    if (ends) break;
  }

  // Keeps the focused item even when choice becomes 0, 254 or 255 below. After an extra exit key
  // choice is the focused item, and LastKey tells it from Enter.
  LastChoice = Byte(c);
  LastKey = pressed.code;
  if (FocusHighlight) Unhighlight(c);
  if (count == 0) c = 0;  // nothing to choose
  if (!pressed.extended && pressed.code == key::kEsc) {
    c = 0;
  } else if (pressed.code == key::kF9) {
    c = 254;
  } else if (pressed.code == key::kF10) {
    c = 255;
  }
  choice = Byte(c);
  ChosenItem = choice;
}

void WindowBox::Done() {
  FreeItems();
  PopScreen();
}

}  // namespace tvx
