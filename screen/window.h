// Windows with items and hot keys: a framed, shadowed box with a title, an optional
// caption and up to 100 items (texts at fixed positions of the 80 x 25 layout). The
// operator moves a highlight over the items with the cursor keys; the focused item's
// help line shows on the status line; Enter chooses.
//
// Three layers: BoxOBJ (frame, title, items), KeyObj (adds up to 20 hot keys) and
// WindowBox (adds the selection loop). Keys are toolkit key codes: a plain key is its
// character, an extended key its code (Tab 9, Enter 13, Esc 27, Shift-Tab 15, Alt-Z 44,
// F1 59, F3 61, F9 67, F10 68, Home 71, Up 72, PgUp 73, Left 75, Right 77, End 79,
// Down 80, PgDn 81).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"

namespace tvx {

// One item of a window.
struct ItemRecord {
  std::uint8_t Column = 0;     // layout column of the first character
  std::uint8_t Row = 0;        // layout row
  std::uint8_t HelpTopic = 0;  // topic for F1 while focused; 0 = the window's topic
  std::uint8_t Width = 0;      // columns covered; 0 = the widest item of the window
  std::string LeadIn;          // up to 10 characters before the text, never highlighted
  std::string Text;            // up to 75 characters
  std::string HelpLine;        // up to 100 characters for the status line ("~" highlights)
};

class BoxOBJ {
 public:
  static constexpr int kMaxItems = 100;

  virtual ~BoxOBJ() = default;
  // Frame corners, title cut to 30, no caption, topic 0, colours from WindowAttrs,
  // StatusAttr and StatusHiAttr, no items.
  void Init(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            std::string_view title);
  // Sets the window's help topic.
  void SetHelpTopic(std::uint8_t topic) { HelpTopic = topic; }
  // Adds an item at (column, row) relative to the box's left and top while fewer than
  // 100 are held; text cut to 75, help line to 100.
  virtual void AddItem(std::uint8_t column, std::uint8_t row, std::string_view text,
                       std::string_view helpLine, std::uint8_t helpTopic);
  // Replaces this box's six window attributes and its two status attributes.
  void SetColours(std::uint8_t activeFrame, std::uint8_t inactiveFrame, std::uint8_t title,
                  std::uint8_t selected, std::uint8_t item, std::uint8_t field,
                  std::uint8_t status, std::uint8_t statusHi);
  // Frees every item.
  void FreeItems();
  // Item n (1-based). REQUIRES: 1 <= n <= ItemCount.
  ItemRecord& Item(int n) { return *Items[static_cast<std::size_t>(n - 1)]; }

  std::uint8_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  std::string Title;
  std::string Caption;
  std::uint8_t HelpTopic = 0;
  // Active frame, inactive frame, title, selected item, item, field.
  std::array<std::uint8_t, 6> Attrs{};
  std::uint8_t StatusAttr = 0, StatusHiAttr = 0;
  std::array<std::unique_ptr<ItemRecord>, kMaxItems> Items;
  std::uint8_t ItemCount = 0;
  std::uint8_t WidestItem = 0;

  enum AttrIndex { kActiveFrame, kInactiveFrame, kTitle, kSelected, kItem, kField };
};

// A hot-key procedure: user reference, x, y, and a byte (the entry's own byte from
// DispatchKey, the window's field attribute from WindowBox::Run).
using HotKeyProc = void (*)(void* user, std::uint8_t x, std::uint8_t y, std::uint8_t b);

struct HotKeyEntry {
  std::uint8_t Kind = 0;
  std::uint8_t KeyCode = 0;
  std::uint8_t X = 0, Y = 0;
  std::uint8_t Byte = 0;
  HotKeyProc Proc = nullptr;
  std::uint8_t Handler = 0;  // 0: WindowBox::Run handles the key; 1: the caller's own loop
};

class KeyObj : public BoxOBJ {
 public:
  static constexpr int kMaxKeys = 20;

  // Empties the hot-key table.
  void ClearKeys() { KeyCount = 0; }
  // Appends a hot key while fewer than 20 are held.
  virtual void AddKey(std::uint8_t kind, std::uint8_t keyCode, std::uint8_t x, std::uint8_t y,
                      std::uint8_t b, HotKeyProc proc, std::uint8_t handler);
  // Runs every hot key of that kind and code with argument, the window drawn inactive
  // around each call.
  void DispatchKey(std::uint8_t kind, std::uint8_t keyCode, void* argument);

  std::array<HotKeyEntry, kMaxKeys> Keys{};
  std::uint8_t KeyCount = 0;

 protected:
  // Frame, title, caption and items, active or inactive (WindowBox draws).
  virtual void DrawWindow(bool active) { (void)active; }
};

class WindowBox : public KeyObj {
 public:
  // BoxOBJ::Init; F9/F10 and hot keys off, extra exit keys {61} (F3 and "="), focus
  // highlight on.
  void Init(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
            std::string_view title);
  // Sizes and centres the window around its items, moving the items with the frame.
  void FitToItems();
  // Saves the screen under the window and draws it active.
  void Show();
  // Blanks over the whole rectangle, frame included, in the active-frame attribute.
  void ClearArea();
  // Frame, title, caption and items.
  void Draw(bool active);
  // The caption part of the top frame.
  void DrawCaption();
  // The selection loop; choice in: the item to start on; out: the chosen item, 0 on Esc,
  // 254 on F9 and 255 on F10 (only with F9F10 set).
  void Run(std::uint8_t& choice);
  // Draws the window inactive, before a sub-window or an action.
  void Deactivate() { Draw(false); }
  // Draws the window active again.
  void Activate() { Draw(true); }
  // Frees the items and restores the screen under the window.
  void Done();
  // Draws item n focused (and its help line on the status line).
  void Highlight(int n);
  // Draws item n plain.
  void Unhighlight(int n);
  enum Direction { kLeft, kRight, kUp, kDown };
  // The item a navigation key moves to from the current choice (may be 0 or
  // ItemCount + 1; Run wraps it).
  int NextItem(Direction direction) const;

  std::uint8_t LastChoice = 0;
  bool F9F10 = false;
  bool HotKeysOn = false;
  void* UserRef = nullptr;
  std::uint8_t ChosenItem = 0;
  bool HotKeyRan = false;
  bool StackFlag1 = false, StackFlag2 = false;
  bool FocusHighlight = true;
  std::uint8_t LastKey = 0;
  CharSet ExtraExitKeys{};

 protected:
  void DrawWindow(bool active) override { Draw(active); }

 private:
  int ItemSpan(const ItemRecord& item) const;
  std::uint8_t current_ = 0;  // the choice while Run works
};

}  // namespace tvx
