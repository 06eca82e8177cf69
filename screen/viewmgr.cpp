/*
 * Runs a scrolling pick list in a framed box: Run draws the view, handles keys and gives back the
 * number of the chosen entry. Entries are kept in memory or in a work file; in file mode Entries
 * holds just one loaded stretch of it. Init comes first, then the entries, then Run. The position
 * is a pair counted from 1, top (the entry in the first row) and line (the row in the view), so
 * the focused entry is top + line - 1. Drawing the focused line with ShowLine also reads the next
 * key. A derived class adds check marks kept in a bitmap.
 */
#include "screen/viewmgr.h"

#include <algorithm>

#include "common/base/runerror.h"
#include "common/strings.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxEntry = 80;
// HandleKey sets the key to this value to say that it did nothing; the callers then skip the
// redraw or the step to the next line.
constexpr std::uint8_t kIgnored = 255;
constexpr std::uint8_t kMaxWidest = 76;
constexpr char kRule = static_cast<char>(196);
constexpr char kUpArrow = static_cast<char>(24);
constexpr char kDownArrow = static_cast<char>(25);
constexpr char kCheckMark = static_cast<char>(251);

// Byte and Word clamp where a plain cast would wrap: Byte(300) is 255, not 44, and Byte(-3) is 0,
// not 253.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
std::uint16_t Word(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535)); }

// Row centring is off while a list runs; column centring stays.
class RowCentringOff {
 public:
  RowCentringOff() : saved_(CentreRows) { CentreRows = false; }
  // Done in the destructor, so that each return from Run, and an exception passing through it,
  // puts the setting back.
  ~RowCentringOff() { CentreRows = saved_; }
  RowCentringOff(const RowCentringOff&) = delete;
  RowCentringOff& operator=(const RowCentringOff&) = delete;

 private:
  bool saved_;
};

}  // namespace

// The state of one run of the key loop.
struct ViewMgrOBJ::Loop {
  // After a step line may briefly be 0 or PageSize + 1; KeepInView turns that into a scroll.
  std::uint16_t line = 1, top = 1;
  std::uint8_t key = 0;
  bool extended = false;
  bool down = true;      // direction of movement
  bool redraw = false;   // the page is drawn at the end of the turn
  bool moved = false;
};

// ---- ViewMgrOBJ ----

void ViewMgrOBJ::Init(const WorkFile& file, std::string_view title, std::uint8_t width) {
  BoxOBJ::Init(1, 1, 1, 1, title);
  ListCount = 0;
  StatusText = "~F4~-find";
  WidestItem = std::min(width, kMaxWidest);
  ListFile = file;
  EscZero = NoNumbers = ScrollOnly = false;
  Header.clear();
  EntryLimit = 64000;
  Entries.clear();
  KeySet = CharSet{};
  KeySet.include(key::kSpace);
  Margin = 5;
  TypeAhead = true;
  PageFirst = PageLoaded = 0;
  ListPos = 0;
}

// A failed write drops the entry without a message. In file mode ListCount is not raised here,
// because Run takes it from the number of records.
void ViewMgrOBJ::AddEntry(std::string_view text) {
  if (ListCount >= EntryLimit) return;
  text = text.substr(0, kMaxEntry);
  if (FileMode()) {
    if (!WriteWorkRecord(ListFile, WorkRecordCount(ListFile), text)) return;
  } else {
    Entries.emplace_back(text);
    ++ListCount;
  }
  WidestItem = std::min<std::uint8_t>(std::max(WidestItem, Byte(static_cast<int>(text.size()))), kMaxWidest);
}

void ViewMgrOBJ::Done() {
  FreeItems();
  Entries.clear();
  ListCount = 0;
  WidestItem = 0;
}

std::uint32_t ViewMgrOBJ::PageCapacity() const {
  // At least 99 records, and a whole page on tall screens.
  return std::max<std::uint32_t>(99, PageSize + 1u);
}

// PageFirst counts from 0, so entry n, which counts from 1, is found in Entries[n - 1 -
// PageFirst].
void ViewMgrOBJ::ReadPage() {
  PageFirst = static_cast<std::int32_t>(ListPos);
  Entries.clear();
  const std::uint32_t count = WorkRecordCount(ListFile);
  for (std::uint32_t n = ListPos; n < count && Entries.size() < PageCapacity(); ++n)
    Entries.push_back(ReadWorkRecord(ListFile, n));
  PageLoaded = static_cast<std::int32_t>(Entries.size());
}

void ViewMgrOBJ::LoadPage(std::uint32_t first) {
  ListPos = first;
  ReadPage();
}

// Makes sure that the rows from top on are loaded. Example going up, with PageSize 20, capacity
// 99, PageFirst 100 and top 100: want is 99, first becomes 50, and records 50 to 148 are read, so
// further steps up need no reading. The second limit keeps first high enough for the whole view to
// fit in the page.
void ViewMgrOBJ::EnsurePage(std::uint16_t top, bool upwards) {
  if (!FileMode()) return;
  const std::int64_t want = top - 1, wantEnd = std::min<std::int64_t>(want + PageSize, ListCount);
  if (want >= PageFirst && wantEnd <= PageFirst + PageLoaded) return;
  std::int64_t first = want;
  if (upwards) {
    // Going up keeps some of the entries below in the page.
    first = std::min<std::int64_t>(PageFirst - 50, want);
    first = std::max<std::int64_t>(first, want + PageSize - static_cast<std::int64_t>(PageCapacity()));
  }
  LoadPage(static_cast<std::uint32_t>(std::max<std::int64_t>(first, 0)));
}

std::string ViewMgrOBJ::EntryText(std::uint32_t n) {
  if (n < 1) return {};
  if (!FileMode()) return n <= Entries.size() ? Entries[n - 1] : std::string();
  const std::int64_t slot = static_cast<std::int64_t>(n) - 1 - PageFirst;
  if (slot >= 0 && slot < PageLoaded) return Entries[static_cast<std::size_t>(slot)];
  // An entry outside the loaded page is read on its own and the page stays as it is.
  return ReadWorkRecord(ListFile, n - 1);
}

bool ViewMgrOBJ::Prepare() {
  ShownCount = ListCount;
  return ListCount != 0;
}

void ViewMgrOBJ::ShowEmpty() { MessageBox("There are no entries to display"); }

std::uint8_t ViewMgrOBJ::ReadKeyByte() { return static_cast<std::uint8_t>(Con().ReadKey()); }

std::uint8_t ViewMgrOBJ::LineAttr(bool focused) const {
  return focused && !ScrollOnly ? SelectAttr : FieldAttr;
}

int ViewMgrOBJ::LineColumns() const {
  // widest + 2, cut to the inside of the frame.
  return std::min(WidestItem + 2, x2_ - x1_ - 1);
}

std::string ViewMgrOBJ::LineText(std::uint32_t n, std::string_view lead, std::string_view blankNumber) {
  std::string text(lead);
  text += NoNumbers ? std::string(blankNumber) : PadLeftBlanks(IntToStr(static_cast<std::int32_t>(n)), 5);
  return text + EntryText(n);
}

bool ViewMgrOBJ::WriteLine(std::uint16_t line, bool focused, const std::string& text) {
  const int row = y1_ + LineOffset + line;
  const bool lit = focused && !ScrollOnly;
  if (lit && TtyOutput) {
    WriteAtTTY(x1_ + 1, row, LineAttr(focused), text, LineColumns());
  } else {
    WriteAt(x1_ + 1, row, LineAttr(focused), text, LineColumns());
  }
  return lit;
}

// Waits for a key when focused, even in an empty list where nothing is drawn. Callers that only
// repaint pass false and a dummy key. A replacement must read the key as well, or Run would handle
// the old one again.
void ViewMgrOBJ::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) WriteLine(line, focused, LineText(top + line - 1u, " ", ""));
  if (focused) key = ReadKeyByte();
}

// The contract with the callers: a handler may change line, top and the list, and leaves the key
// alone if it acted or sets it to kIgnored if it did not.
void ViewMgrOBJ::HandleKey(std::uint16_t&, std::uint16_t&, std::uint8_t& key) {
  if (key != key::kEnter) key = kIgnored;
}

// n is a position in the loaded page, not in the list, and text must already be upper case. With
// exact the entry has to start with the text, not equal it: "AB" matches "ABC" but not "CAB".
bool ViewMgrOBJ::MatchEntry(std::uint16_t n, const std::string& text, bool exact) {
  if (n < 1 || n > Entries.size()) return false;
  const std::string entry = UpStr(TrimBlanksStr(Entries[n - 1u]));
  const std::size_t at = entry.find(text);
  return exact ? at == 0 : at != std::string::npos;
}

void ViewMgrOBJ::InsertEntry(std::uint16_t& line, std::uint16_t& top, std::string_view text) {
  if (ListCount >= EntryLimit) return;
  text = text.substr(0, kMaxEntry);
  const std::uint32_t p = static_cast<std::uint32_t>(line) + top;  // after the focused entry
  if (FileMode()) {
    for (std::uint32_t n = ListCount; n >= p; --n)
      if (!WriteWorkRecord(ListFile, n, ReadWorkRecord(ListFile, n - 1))) RunTimeError(kErrDiskWrite, ListFile.Name);
    if (!WriteWorkRecord(ListFile, p - 1, text)) RunTimeError(kErrDiskWrite, ListFile.Name);
  } else {
    Entries.insert(Entries.begin() + std::min<std::ptrdiff_t>(p - 1, static_cast<std::ptrdiff_t>(Entries.size())),
                   std::string(text));
  }
  ++ListCount;
  // The focus follows the new entry; if that lies below the view, the view scrolls by one instead.
  ++line;
  if (PageSize != 0 && line > PageSize) {
    ++top;
    --line;
  }
  // The page is reloaded around the view.
  if (FileMode()) LoadPage(top - 1u);
}

void ViewMgrOBJ::DeleteEntry(std::uint16_t& line, std::uint16_t& top) {
  if (ListCount == 0) return;
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  if (FileMode()) {
    // Here the copy runs upwards, each record into the place before it, and the doubled last
    // record is then cut off.
    for (std::uint32_t i = n; i < ListCount; ++i)
      if (!WriteWorkRecord(ListFile, i - 1, ReadWorkRecord(ListFile, i))) RunTimeError(kErrDiskWrite, ListFile.Name);
    if (!TruncateWorkFile(ListFile, ListCount - 1u)) RunTimeError(kErrDiskWrite, ListFile.Name);
  } else if (n <= Entries.size()) {
    Entries.erase(Entries.begin() + (n - 1));
  }
  --ListCount;
  // After the last entry is deleted the focus steps back by one. In an emptied list line and top
  // both stay at 1.
  if (static_cast<std::uint32_t>(top) + line - 1 > ListCount) {
    if (line > 1) {
      --line;
    } else if (top > 1) {
      --top;
    }
  }
  if (FileMode()) LoadPage(top - 1u);
}

// Four rows go to the frame, header and rule. With 25 rows, Margin 5 and 10 entries, y1 is 6 and
// y2 is 19, and the entries fill rows 9 to 18. From 20 entries on the box takes rows 1 to 24 with
// a page of 20.
void ViewMgrOBJ::SizeBox() {
  const int rows = ScrRows;
  if (ShownCount < rows - Margin) {
    y1_ = Byte((rows - ShownCount - 2) / 2);
    y2_ = Byte(y1_ + ShownCount + 3);
    PageSize = ShownCount;
  } else {
    y1_ = 1;
    y2_ = Byte(rows - Margin + 4);
    PageSize = Word(rows - Margin);
  }
}

void ViewMgrOBJ::ShowStatus() {
  StatusLine(StatusText + " ~" + kUpArrow + kDownArrow + "~", StatusAttr, StatusHiAttr);
}

void ViewMgrOBJ::DrawBox() {
  // Blanks the area first; done after the frame, this would wipe it out.
  for (int row = y1_; row <= y2_; ++row) WriteAt(x1_, row, Attrs[kActiveFrame], "", x2_ - x1_ + 1);
  DrawShadowBox(x1_, y1_, x2_, y2_, Attrs[kActiveFrame]);
  if (!Title.empty()) WriteAt(x2_ - static_cast<int>(Title.size()) - 2, y1_, Attrs[kTitle], " " + Title + " ", 0);
  WriteAt(x1_ + 1, y1_ + 1, Attrs[kItem], Header, 0);
  WriteAt(x1_ + 1, y1_ + 2, Attrs[kInactiveFrame], std::string(static_cast<std::size_t>(x2_ - x1_ - 1), kRule), 0);
  LineOffset = 2;
  ShowStatus();
  Left = x1_;
  Right = x2_;
  Top = y1_;
  Bottom = y2_;
}

void ViewMgrOBJ::DrawPage(std::uint16_t t) {
  TopEntry = t;
  const std::string rule(2, FrameChars[kFrameH]);
  // Puts the plain frame back over the two arrow cells, so that an arrow from the previous page
  // does not stay.
  WriteAt(x2_ - 2, y2_, Attrs[kActiveFrame], rule, 0);
  std::uint8_t unused = 0;
  if (ListCount >= PageSize + t - 1) {
    for (std::uint16_t l = 1; l <= PageSize; ++l) ShowLine(l, t, false, unused);
    if (t > 1) WriteAt(x2_ - 2, y2_, StatusHiAttr, std::string(1, kUpArrow), 0);
    if (ListCount > PageSize + t - 1) WriteAt(x2_ - 1, y2_, StatusHiAttr, std::string(1, kDownArrow), 0);
  } else {
    for (std::uint16_t l = 1; l + t - 1u <= ListCount; ++l) ShowLine(l, t, false, unused);
    // Blanks the rows below the last entry. With y1 1, top 15 and 30 entries, the 16 lines end in
    // row 19 and blanking starts at row 20.
    for (int row = y1_ + ListCount - t + 4; row <= y2_ - 1; ++row) WriteAt(x1_ + 2, row, Attrs[kItem], "", WidestItem);
    if (t > 1) WriteAt(x2_ - 1, y2_, StatusHiAttr, std::string(1, kUpArrow), 0);
  }
}

// Asks for a text, beginning with the key just typed, and moves the focus to the next entry that
// contains it. An exit key of 10 asks for a match at the start of the entry.
void ViewMgrOBJ::TypeAheadSearch(Loop& s, std::uint8_t typed) {
  StatusLine("Enter string to search for : ", StatusAttr, StatusHiAttr);
  std::string text(1, static_cast<char>(typed));
  std::uint8_t exitKey = 0;
  CharSet exits{};
  exits.include(0);
  exits.include(10);
  exits.include(key::kEnter);
  const bool stacking = KeyStacking;
  KeyStacking = false;
  EditLine(text, 30, 30, 30, Byte(ScrRows), exits, exitKey, "");
  KeyStacking = stacking;
  ShowStatus();
  if (text.empty() || exitKey == key::kEsc) return;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text = UpStr(text);
  const bool exact = exitKey == 10;
  const std::int32_t startFirst = PageFirst;
  // Loads the page that begins at entry n when n is not in memory, then turns n into a position in
  // that page.
  auto matches = [&](std::uint32_t n) {
    if (FileMode() && (static_cast<std::int64_t>(n) - 1 < PageFirst || static_cast<std::int64_t>(n) - 1 >= PageFirst + PageLoaded))
      LoadPage(n - 1);
    return MatchEntry(static_cast<std::uint16_t>(n - static_cast<std::uint32_t>(PageFirst)), text, exact);
  };
  std::uint32_t found = 0;
  // The search starts after the focused entry, so repeating it finds the next match. The second
  // loop wraps round to entry 1.
  for (std::uint32_t n = static_cast<std::uint32_t>(s.top) + s.line; n <= ListCount && !found; ++n)
    if (matches(n)) found = n;
  for (std::uint32_t n = 1; n <= ListCount && !found; ++n)
    if (matches(n)) found = n;
  if (!found) {
    // The search may have moved the loaded page far from the view, so the page it began with is
    // read again.
    if (FileMode()) LoadPage(static_cast<std::uint32_t>(startFirst));
    return;
  }
  const std::uint16_t oldTop = s.top;
  if (found > static_cast<std::uint32_t>(s.top) + PageSize - 1) {
    s.line = PageSize;
    s.top = Word(found - PageSize + 1);
  } else if (found < s.top) {
    s.top = Word(found);
    s.line = 1;
  } else {
    s.line = Word(found - s.top + 1);
  }
  if (FileMode()) LoadPage(s.top - 1u);
  s.moved = true;
  if (s.top != oldTop) s.redraw = true;
}

void ViewMgrOBJ::AfterHandle(Loop& s, std::uint16_t oldCount) {
  if (s.key == kIgnored) return;
  // As long as the old list fitted in the box, the height depends on the count. PeekScreen brings
  // back what lay under the box before it is drawn in its new size.
  if (ListCount != oldCount && oldCount <= ScrRows - Margin) {
    ShownCount = ListCount;
    SizeBox();
    PeekScreen();
    DrawBox();
  }
  // Fills the page up again after entries have gone. top and line change in opposite directions,
  // so the same entry keeps the focus.
  while (s.top > 1 && ListCount < s.top + PageSize - 1) {
    --s.top;
    ++s.line;
  }
  EnsurePage(s.top, true);
  s.redraw = true;
}

void ViewMgrOBJ::PlaceBox() {
  // Room for the number column. A widest entry of 20 gives w = 27, x1 = 26 and x2 = 56, which
  // leaves 29 columns inside the frame. Run restores WidestItem, or the box would grow with each
  // call.
  if (!NoNumbers) WidestItem = Byte(WidestItem + 7);
  if (WidestItem < Header.size()) WidestItem = Byte(static_cast<int>(Header.size()) - 1);
  const int w = WidestItem;
  if (w + 3 + (77 - w) / 2 + 1 > 80) {
    // Too wide for the formula: the whole screen width, lines cut to fit.
    x1_ = 1;
    x2_ = 80;
  } else {
    x1_ = Byte((77 - w) / 2 + 1);
    x2_ = Byte(x1_ + w + 3);
  }
  Quit = false;
  SizeBox();
  DrawBox();
}

void ViewMgrOBJ::StartAt(Loop& s, std::uint16_t choice) {
  std::uint16_t c = std::max<std::uint16_t>(1, std::min(choice, ListCount));
  if (c <= PageSize) {
    s.line = c;
    s.top = 1;
  } else if (ListCount < PageSize + c) {
    s.top = Word(ListCount - PageSize + 1);
    s.line = Word(c - s.top + 1);
  } else if (PageSize + c == ListCount) {
    s.top = Word(ListCount - PageSize);
    s.line = 1;
  } else {
    s.top = c;
    s.line = 1;
  }
  if (FileMode()) {
    LoadPage(s.top - 1u);
  } else {
    PageFirst = 0;
    PageLoaded = ListCount;
  }
  DrawPage(s.top);
  // Waits for the first key, which Run then handles.
  ShowLine(s.line, s.top, true, s.key);
}

void ViewMgrOBJ::PlainKey(Loop& s, std::uint16_t oldCount) {
  // Kept before the upper-casing, so that the search field shows the character as it was typed.
  const std::uint8_t typed = s.key;
  if (s.key != key::kEnter) s.key = UpCaseByte(s.key);
  if (s.key == key::kEnter) {
    HandleKey(s.line, s.top, s.key);
    AfterHandle(s, oldCount);
  } else if (KeySet.has(s.key)) {
    HandleKey(s.line, s.top, s.key);
    if (s.key == key::kEsc) {
      Quit = true;
    } else if (s.key != kIgnored && s.key != key::kEnter) {
      s.moved = true;
      // After a handled key the focus goes on in the direction of the last arrow key, so pressing
      // Space repeatedly works through the list either way.
      if (s.down) ++s.line; else --s.line;
    }
  } else if (s.key > key::kSpace && TypeAhead && !ScrollOnly) {
    TypeAheadSearch(s, typed);
  }
}

// Returns true to make Run skip KeepInView for this turn.
bool ViewMgrOBJ::ExtendedKey(Loop& s, std::uint16_t oldCount) {
  // Nothing moves in an empty list.
  if (ListCount == 0 && s.key != key::kDel && s.key != key::kIns && s.key != key::kF1 && s.key != key::kF2 &&
      s.key != key::kAltZ)
    return false;
  switch (s.key) {
    case key::kDel:
    case key::kIns:
    case key::kF2:
      HandleKey(s.line, s.top, s.key);
      AfterHandle(s, oldCount);
      break;
    case key::kAltZ:
      if (AllowShell) ShellOut();
      break;
    case key::kF1:
      if (KeySet.has(key::kF1)) {
        HandleKey(s.line, s.top, s.key);
      } else {
        ShowHelp(HelpTopic);
      }
      break;
    case key::kF3: case key::kF4: case key::kF5: case key::kF6: case key::kF7: case key::kF8:
      s.key = Byte(s.key + 142);
      return true;
    case key::kF9:
    case key::kF10:
      s.key = key::kEsc;
      Quit = true;
      break;
    case key::kHome:
      s.line = 1;
      s.moved = true;
      break;
    case key::kUp:
    case key::kLeft:
      // May take line or top to 0; KeepInView corrects that before anything is drawn.
      if (ScrollOnly) --s.top; else --s.line;
      s.down = false;
      s.moved = true;
      break;
    case key::kDown:
    case key::kRight:
      if (ScrollOnly) ++s.top; else ++s.line;
      s.down = true;
      s.moved = true;
      break;
    case key::kEnd:
      s.line = std::min<std::uint16_t>(PageSize, Word(ListCount - s.top + 1));
      s.moved = true;
      break;
    case key::kPgUp:
      if (PageSize < s.top) {
        s.top = Word(s.top - PageSize);
      } else if (s.top < 2) {
        s.line = 1;
      } else {
        s.top = 1;
      }
      s.redraw = true;
      break;
    case key::kPgDn:
      if (ListCount < s.top + s.line - 1 + 2 * PageSize) {
        if (ListCount < s.top + PageSize) {
          s.line = Word(ListCount - s.top + 1);
        } else {
          s.top = Word(ListCount - PageSize + 1);
        }
      } else {
        s.top = Word(s.top + PageSize);
      }
      s.line = std::min<std::uint16_t>(s.line, Word(ListCount - s.top + 1));
      s.redraw = true;
      break;
    case key::kCtrlPgUp:
      if (s.top == 1) s.line = 1; else s.top = 1;
      s.redraw = true;
      break;
    case key::kCtrlPgDn:
      if (PageSize < ListCount) {
        const std::uint16_t last = Word(ListCount - PageSize + 1);
        if (s.top == last) s.line = PageSize;
        s.top = last;
        s.line = std::min<std::uint16_t>(s.line, Word(ListCount - s.top + 1));
      } else {
        s.line = ListCount;
        s.top = 1;
      }
      s.redraw = true;
      break;
    default:
      if (s.key < 32 && KeySet.has(s.key)) HandleKey(s.line, s.top, s.key);
      break;
  }
  return false;
}

// Brings line and top back into range after a step and repaints as little as possible: the whole
// page after a scroll, otherwise just the line that lost the focus. Run draws the newly focused
// line itself.
void ViewMgrOBJ::KeepInView(Loop& s, std::uint16_t oldLine) {
  if (s.moved) {
    if (ScrollOnly) {
      const int lastTop = std::max(1, ListCount - PageSize + 1);
      s.top = Word(std::clamp<int>(s.top, 1, lastTop));
      s.line = 1;
      s.redraw = true;
    } else if (s.line == 0) {
      s.line = 1;
      if (s.top > 1) {
        --s.top;
        s.redraw = true;
      }
    } else if (static_cast<std::uint32_t>(s.top) + s.line - 1 > ListCount) {
      --s.line;
    } else if (s.line > PageSize) {
      s.line = PageSize;
      ++s.top;
      s.redraw = true;
    }
  }
  if (s.redraw) {
    // TopEntry is the top that was last drawn, so the comparison tells which way the view moved.
    EnsurePage(s.top, s.top < TopEntry);
    DrawPage(s.top);
  } else if (s.moved && oldLine != s.line && oldLine >= 1 && s.top + oldLine - 1u <= ListCount) {
    std::uint8_t unused = 0;
    ShowLine(oldLine, s.top, false, unused);
  }
}

void ViewMgrOBJ::Run(std::uint16_t& choice) {
  if (FileMode()) {
    if (!ListFile.IsOpen()) {
      WarningBox("Not able to display list");
      return;
    }
    ListCount = Word(WorkRecordCount(ListFile));
  }
  RowCentringOff rowsOff;
  if (!Prepare()) {
    ShowEmpty();
    return;
  }
  PushScreen();
  const std::uint8_t savedWidest = WidestItem;
  PlaceBox();
  // Esc gives this value back unless EscZero asks for 0.
  const std::uint16_t start = choice;
  Loop s;
  StartAt(s, choice);

  bool first = true;
  bool chose = false;
  for (;;) {
    s.extended = s.key == 0;
    if (s.extended) s.key = ReadKeyByte();
    // In an empty list the very first Enter goes to HandleKey instead of ending the run.
    const bool emptyFirstEnter = first && ListCount == 0 && !s.extended && s.key == key::kEnter;
    first = false;
    // Enter and Esc end the run unless KeySet holds them. In that case HandleKey gets them, and
    // Esc still ends the run if the handler leaves the key unchanged.
    if (!s.extended && !emptyFirstEnter && (s.key == key::kEsc || s.key == key::kEnter) && !KeySet.has(s.key)) {
      chose = s.key == key::kEnter;
      break;
    }
    const std::uint16_t oldLine = s.line, oldCount = ListCount;
    s.moved = s.redraw = false;
    bool endTurn = false;
    if (!s.extended) {
      PlainKey(s, oldCount);
    } else {
      endTurn = ExtendedKey(s, oldCount);
    }
    if (Quit) break;
    if (!endTurn) KeepInView(s, oldLine);
    Moved = s.moved;
    ShowLine(s.line, s.top, true, s.key);
  }
  if (chose) {
    choice = Word(s.top + s.line - 1);
  } else if (EscZero) {
    choice = 0;
  } else {
    choice = start;
  }
  WidestItem = savedWidest;
  if (FileMode()) Entries.clear();
  PopScreen();
}

// ---- ManagerViewMgrObj ----

void ManagerViewMgrObj::Init(const WorkFile& file, std::string_view title, std::uint8_t width) {
  // One column more than the base list, because each line begins with two blanks instead of one
  // and the second holds the check mark.
  ViewMgrOBJ::Init(file, title, Byte(width + 1));
  std::fill(Selected.begin(), Selected.end(), std::uint8_t{0});
  MultiSelect = false;
}

// Entry n is bit (n - 1) % 8 of byte (n - 1) / 8: entry 10 is bit 1 of byte 1. Numbers outside the
// bitmap count as not selected.
bool ManagerViewMgrObj::IsSelected(const EntriesArrayType& bitmap, std::uint32_t n) {
  if (n < 1 || (n - 1) / 8 >= bitmap.size()) return false;
  return (bitmap[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

bool ManagerViewMgrObj::ToggleSelected(std::uint32_t n) {
  if (n < 1 || (n - 1) / 8 >= Selected.size()) return false;
  Selected[(n - 1) / 8] = static_cast<std::uint8_t>(Selected[(n - 1) / 8] ^ (1u << ((n - 1) % 8)));
  return IsSelected(Selected, n);
}

void ManagerViewMgrObj::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    WriteLine(line, focused, LineText(n, "  ", " "));
    if (MultiSelect) {
      const char mark = IsSelected(Selected, n) ? kCheckMark : ' ';
      // Written over the finished line, so it has to come after WriteLine.
      WriteAt(Left + 2, Top + LineOffset + line, LineAttr(focused), std::string(1, mark), 1);
    }
  }
  if (focused) key = ReadKeyByte();
}

void ManagerViewMgrObj::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  // The key stays as it is, so Space without MultiSelect still moves the focus on.
  if (!MultiSelect) return;
  if (key == key::kSpace) {
    ToggleSelected(static_cast<std::uint32_t>(top) + line - 1);
  } else if (key == key::kF2) {
    // F2 clears the marks only when each bit of the bitmap is set, and otherwise sets them all,
    // including bits past the end of the list. After one entry is unmarked, F2 therefore marks
    // everything again.
    const bool all = std::all_of(Selected.begin(), Selected.end(), [](std::uint8_t b) { return b == 255; });
    std::fill(Selected.begin(), Selected.end(), all ? std::uint8_t{0} : std::uint8_t{255});
  }
}

}  // namespace tvx
