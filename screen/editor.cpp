/*
 * Runs a full-screen text editor on one file, or hands the file to a configured external program
 * and offers the built-in editor when that fails. Load splits the file into a list that holds at
 * least one line. The loop in Session::Run then alternates two steps: EditLine works on a copy of
 * the current line until a key yields a command and stores the copy, then Execute applies the
 * command to the list. Both steps share the cursor and view, kept as two list iterators and a few
 * 1-based numbers that have to change together. Storing comes before executing because splits,
 * joins and saves read the list, not the copy.
 */
#include "screen/editor.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "common/base/dosshims.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "common/workfile.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/viewmgr.h"
#include "screen/window.h"

namespace tvx {

namespace {

struct EditorState {
  bool insertMode = true;
  std::string externalEditor;
  std::uint8_t frame = 63, status = 62, text = 23, current = 31;
};
EditorState g;
// The reset assigns into g and does not replace the object, so the references EditorInsertMode and
// ExternalEditor bound to its members below stay valid.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

// Longest line in characters. Load cuts longer lines with a warning, and Insert refuses to
// lengthen a line that is already full.
constexpr std::size_t kMaxLine = 255;

// ASCII letters and digits only: an underscore, punctuation and any byte above 127 count as
// separators for the word keys.
bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// 1-based position of the last character that is not a blank; 0 for a blank line.
int LastNonBlank(const std::string& t) {
  const std::size_t p = t.find_last_not_of(' ');
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// Removes blanks only, not tabs. A line of nothing but blanks becomes empty.
void TrimRight(std::string& t) {
  const std::size_t p = t.find_last_not_of(' ');
  t.erase(p == std::string::npos ? 0 : p + 1);
}

// Drops the tail without a message, unlike Load. Joining lines of 200 and 100 characters keeps the
// first 255.
void CutLine(std::string& t) {
  if (t.size() > kMaxLine) t.resize(kMaxLine);
}

// The status line texts of the draw modes.
std::string DrawModeStatus(int mode) {
  std::string s = "~Alt-D~-Toggle draw mode    ";
  if (mode == 0) return s + "~Esc~-done ~F2~-PickList ~F3~-import ~F9~-abort ~F10~-save";
  s += "Function key: ";
  // The fifth set has just four entries other than 32, so only four keys are offered in mode 5.
  // Modes count from 1 here, hence the mode - 1 in the index.
  const int keys = mode == 5 ? 4 : 10;
  for (int k = 0; k < keys; ++k) {
    s += "~" + std::to_string(k + 1) + "-~";
    s.push_back(static_cast<char>(LineDrawSets[static_cast<std::size_t>(mode - 1)][static_cast<std::size_t>(k)]));
    s.push_back(' ');
  }
  return s;
}

// The line end a text uses: the first one it holds (LF, CR LF, CR or LF CR), CR LF
// when it holds none.
std::string LineEndOf(const std::vector<char>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    // A pair counts as one line end only when its two characters differ. "a\n\nb" therefore yields
    // LF, while "a\r\nb" yields CR LF.
    const char other = c == '\r' ? '\n' : '\r';
    if (i + 1 < bytes.size() && bytes[i + 1] == other) return std::string{c, other};
    return std::string(1, c);
  }
  return "\r\n";
}

// None keeps EditLine reading keys; any other value ends the edit of the line and is carried out
// by Execute.
enum class Cmd {
  None, Split, NewAbove, DeleteLine, Up, Down, PageUp, PageDown, FirstLine, LastLine, WindowTop,
  WindowBottom, JoinPrev, JoinNext, JoinNextTrimmed, EndOfPrev, NextFirstWord, Wrap, Import, Quit,
  SaveQuit, AskQuit
};

}  // namespace

bool& EditorInsertMode = g.insertMode;
std::string& ExternalEditor = g.externalEditor;

const std::array<std::array<std::uint8_t, 10>, 5> LineDrawSets = {{
    {218, 191, 192, 217, 196, 179, 194, 193, 195, 180},
    {201, 187, 200, 188, 205, 186, 203, 202, 204, 185},
    {213, 184, 212, 190, 205, 179, 209, 207, 198, 181},
    {214, 183, 211, 189, 196, 186, 210, 208, 199, 182},
    {197, 206, 216, 215, 32, 32, 32, 32, 32, 32},
}};

// Init copies these values into the editor, so a change takes effect for editors initialised
// afterwards, not for one already set up.
void SetEditorColours(std::uint8_t frame, std::uint8_t status, std::uint8_t text, std::uint8_t currentLine) {
  g.frame = frame;
  g.status = status;
  g.text = text;
  g.current = currentLine;
}

void Editor::Init(const std::string& fileName, int x1, int y1, int x2, int y2, bool externalAllowed) {
  X1 = x1;
  Y1 = y1;
  X2 = x2;
  Y2 = y2;
  // The frame takes one column on each side: from 2 to 79 leaves 76 columns for text. The height
  // loses two rows in the same way.
  InnerWidth = x2 - x1 - 1;
  InnerHeight = y2 - y1 - 1;
  FileName = fileName;
  ExternalAllowed = externalAllowed;
  WrapColumn = 255;
  CurLineAttr = g.current;
  TextAttr = g.text;
  FrameAttr = g.frame;
  StatusAttr = g.status;
}

// ---- The edit of one file ----

class Editor::Session {
 public:
  // Keeps a reference to the editor, which must outlive the session. Editor::Run makes a temporary
  // session for a single edit.
  explicit Session(Editor& e) : e_(e) {}
  void Run();

 private:
  using Line = std::list<EditorLine>::iterator;

  void Load();
  [[nodiscard]] bool Save();
  void DrawFrame();
  void DrawWindow();
  void DrawRow(int row, const std::string& text, std::uint8_t attr);
  void ShowNumbers();
  void ShowInsert();
  Cmd EditLine();
  Cmd PlainLineKey(std::string& t, std::uint8_t c, int tc, int lnb);
  Cmd ExtendedLineKey(std::string& t, std::uint8_t code, int tc, int lnb, bool& keepBlanks);
  void Execute(Cmd cmd, bool& done);
  bool ChangeLines(Cmd cmd);
  bool MoveInText(Cmd cmd);
  bool Leave(Cmd cmd);
  void Import();
  void PickKeyWord(std::string& t);
  void Insert(std::string& t, const std::string& s, int advance);
  // Places the cursor on text column tc, the view following; margin: the column from
  // the window's right edge the cursor stands in when the view has to scroll right.
  void GoToColumn(int tc, int margin);
  void GoDown(int lines);
  void GoUp(int lines);
  int TextCol() const { return scroll_ + col_ - 1; }
  int Count() const { return static_cast<int>(lines_.size()); }
  std::uint8_t Row(int row) const { return static_cast<std::uint8_t>(e_.Y1 + row); }

  Editor& e_;
  std::string file_;
  // Set by Load from the first line end found and written by Save behind each line, so a file with
  // mixed line ends comes out uniform.
  std::string lineEnd_ = "\r\n";
  std::list<EditorLine> lines_;
  // First line shown and line being edited. Inserting into a std::list leaves both valid; erasing
  // invalidates only iterators to the erased line, so code that erases must first move top_ or
  // cur_ off it.
  Line top_, cur_;
  // scroll_ is the text column shown in the window's first column and col_ the cursor's column
  // within the window. With scroll_ 30 and col_ 71 the cursor is on text column 100. EditLine puts
  // the cursor on row_ while DrawWindow highlights cur_, so moving one without the other separates
  // them.
  int row_ = 1, col_ = 1, scroll_ = 1, lineNo_ = 1;
  bool modified_ = false;
  int drawMode_ = 0;
  ViewMgrOBJ keyWords_;
};

void Editor::Session::Load() {
  file_ = ResolvedFileName(e_.FileName);
  lines_.clear();
  bool cut = false;
  RecordFile f(file_);
  std::vector<char> bytes;
  // An empty name or a file that can't be opened leaves bytes empty, and the edit starts with one
  // empty line.
  if (!e_.FileName.empty() && f.Open(1, kModeReadShared) == kIoOk) {
    std::int64_t size = 0;
    if (f.Size(size) == kIoOk && size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
      std::uint32_t done = 0;
      if (f.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) != kIoOk) done = 0;
      bytes.resize(done);
    }
    IgnoreResult(f.Close());
  }
  lineEnd_ = LineEndOf(bytes);
  // Lines end in CR, LF, CR LF or LF CR.
  std::string line;
  std::size_t i = 0;
  while (i < bytes.size() && MemAvail() > 2048) {
    line.clear();
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') line.push_back(bytes[i++]);
    if (i < bytes.size()) {
      const char c = bytes[i++];
      // Skips the second character of a pair only if it differs from the first. "a\n\nb" gives
      // three lines, the middle one empty, and "a\r\nb" gives two.
      if (i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n') && bytes[i] != c) ++i;
    }
    if (line.size() > kMaxLine) {
      cut = true;
      line.resize(kMaxLine);
    }
    lines_.push_back({line});
  }
  // The list must never be empty: Run takes begin() as the current line and EditLine dereferences
  // it at once.
  if (lines_.empty()) lines_.push_back({});
  if (cut) WarningBox("Lines longer than 255 characters were cut");
}

bool Editor::Session::Save() {
  std::string data;
  // The last line gets a line end too, so a file that lacked one at its end gains it on saving.
  for (const EditorLine& l : lines_) data += l.Text + lineEnd_;
  // A new file beside the old one, synced and renamed over it: the old file stays
  // whole until the new one is complete.
  const IoResult r = WriteIntoPlace(file_, data.data(), data.size());
  if (r != kIoOk) {
    WarningBox("Unable to save changes//Error " + IntToStr(r));
    return false;
  }
  // Cleared only after a successful write. After a failure the flag stays set, and the false
  // result keeps the session running through Leave.
  modified_ = false;
  return true;
}

void Editor::Session::DrawRow(int row, const std::string& text, std::uint8_t attr) {
  // A line that ends left of the view is drawn as empty text; this test also keeps substr from
  // starting past the end, which would throw.
  std::string shown = text.size() >= static_cast<std::size_t>(scroll_) ? text.substr(static_cast<std::size_t>(scroll_ - 1)) : "";
  if (shown.size() > static_cast<std::size_t>(e_.InnerWidth)) shown.resize(static_cast<std::size_t>(e_.InnerWidth));
  // Works on the copy, so the character shows as a blank but remains in the text that is saved.
  std::replace(shown.begin(), shown.end(), kAttrEscape, ' ');
  WriteAt(e_.X1 + 1, e_.Y1 + row, attr, shown, e_.InnerWidth);
}

void Editor::Session::DrawWindow() {
  Line l = top_;
  for (int row = 1; row <= e_.InnerHeight; ++row) {
    if (l != lines_.end()) {
      // Takes the text from lines_. While a line is being edited, its latest state is only in
      // EditLine's copy, so callers in mid-edit must draw that row again afterwards.
      DrawRow(row, l->Text, l == cur_ ? e_.CurLineAttr : e_.TextAttr);
      ++l;
    } else {
      WriteAt(e_.X1 + 1, e_.Y1 + row, e_.TextAttr, "", e_.InnerWidth);
    }
  }
}

void Editor::Session::DrawFrame() {
  WindowBox box;
  box.Init(static_cast<std::uint8_t>(e_.X1), static_cast<std::uint8_t>(e_.Y1), static_cast<std::uint8_t>(e_.X2),
           static_cast<std::uint8_t>(e_.Y2), "");
  box.Attrs[BoxOBJ::kActiveFrame] = e_.FrameAttr;
  box.ClearArea();
  box.Draw(true);
  WriteAt(e_.X1 + 1, e_.Y1, e_.StatusAttr, " L       C", e_.InnerWidth);
  if (e_.InnerWidth > 35) WriteAt(e_.X1 + 35, e_.Y1, e_.StatusAttr, e_.FileName, e_.InnerWidth - 35);
  ShowInsert();
  ShowNumbers();
  // The tvx:: is needed: inside Session the plain name would find Editor's member StatusAttr,
  // which colours the frame's top row.
  StatusLine(DrawModeStatus(drawMode_), tvx::StatusAttr, StatusHiAttr);
}

void Editor::Session::ShowNumbers() {
  WriteAt(e_.X1 + 4, e_.Y1, e_.StatusAttr, IntToStr(lineNo_), 5);
  WriteAt(e_.X1 + 12, e_.Y1, e_.StatusAttr, IntToStr(TextCol()), 5);
  const std::int32_t kb = std::min<std::int32_t>(MemAvail() / 1023 + 1, 99999);
  WriteAt(e_.X1 + 25, e_.Y1, e_.StatusAttr, IntToStr(kb), 5);
}

void Editor::Session::ShowInsert() { WriteAt(e_.X1 + 19, e_.Y1, e_.StatusAttr, EditorInsertMode ? "I" : " ", 1); }

// Only sets scroll_ and col_; the caller compares scroll_ or redraws. A column already in view
// leaves the view alone. To the right, with 76 inner columns, margin 6 and column 100, col_
// becomes 71 and scroll_ 30.
void Editor::Session::GoToColumn(int tc, int margin) {
  tc = std::clamp(tc, 1, static_cast<int>(kMaxLine));
  if (tc >= scroll_ && tc < scroll_ + e_.InnerWidth) {
    col_ = tc - scroll_ + 1;
  } else if (tc < scroll_) {
    // Moving left returns to the unscrolled view if the column fits there. Otherwise the target
    // becomes the first visible column.
    scroll_ = tc <= e_.InnerWidth ? 1 : tc;
    col_ = tc - scroll_ + 1;
  } else {
    col_ = std::max(1, e_.InnerWidth - margin + 1);
    scroll_ = tc - col_ + 1;
  }
}

// Puts s into the edit copy at the cursor and moves the cursor by advance, which may differ from
// the length of s. Overwriting applies only while the cursor is on existing text; behind the end
// both modes add. On a full line it beeps and changes nothing, and PlainLineKey relies on that to
// tell whether a character went in.
void Editor::Session::Insert(std::string& t, const std::string& s, int advance) {
  const auto tc = static_cast<std::size_t>(TextCol());
  if (!EditorInsertMode && tc <= t.size()) {
    t.replace(tc - 1, std::min(s.size(), t.size() - tc + 1), s);
  } else if (t.size() >= kMaxLine) {
    Beep();
    return;
  } else {
    // The cursor may stand beyond the end of the line, so the gap is filled with blanks first;
    // insert would throw on a position past the end.
    if (t.size() < tc - 1) t.resize(tc - 1, ' ');
    t.insert(tc - 1, s);
  }
  CutLine(t);
  // One past the limit is allowed so that the cursor can stand behind the 255th character.
  const int target = std::min(TextCol() + advance, static_cast<int>(kMaxLine) + 1);
  if (target - scroll_ + 1 > e_.InnerWidth) {
    col_ = e_.InnerWidth;
    scroll_ = target - col_ + 1;
    DrawWindow();
    // DrawWindow has just drawn this row from lines_, which still holds the text from before the
    // edit, so the row is drawn once more from t.
    DrawRow(row_, t, e_.CurLineAttr);
  } else {
    col_ = target - scroll_ + 1;
    DrawRow(row_, t, e_.CurLineAttr);
  }
}

void Editor::Session::PickKeyWord(std::string& t) {
  CursorOff();
  std::uint16_t choice = 1;
  keyWords_.Run(choice);
  SetBlockCursor(true);
  // The choice counts from 1 in table order; a value outside the table, such as 0, inserts
  // nothing.
  if (choice >= 1 && choice <= kKeyWords) {
    const KeyWordRec& k = KeyWordTable[choice - 1U];
    const std::string word = k.KeyWord.str();
    // An Advance of 0 means the cursor goes behind the whole word; another value places it that
    // many columns from the start.
    Insert(t, word, k.Advance ? k.Advance : static_cast<int>(word.size()));
  }
  DrawWindow();
  DrawRow(row_, t, e_.CurLineAttr);
}

// One plain key on the line being edited: typing (with the word wrap), the deletes,
// the tab and the keys that end the line's edit with a command.
Cmd Editor::Session::PlainLineKey(std::string& t, std::uint8_t c, int tc, int lnb) {
  if (c >= 32) {
    const bool wraps = tc >= e_.WrapColumn;
    // Kept to detect whether the text changed: without it, a character refused on a full line
    // would still trigger a wrap.
    const std::string old = t;
    Insert(t, std::string(1, static_cast<char>(c)), 1);
    if (wraps && t != old) {
      // The last word goes to a new line: the cut comes after the last blank
      // before the typed character.
      const std::size_t blank = t.rfind(' ', static_cast<std::size_t>(tc - 2));
      scroll_ = 1;
      // Split and Wrap cut at the cursor, so the cursor is put on the first character to be moved.
      // With a wrap column of 6, typing e behind "ab cd" gives "ab cde"; the blank has index 2,
      // the cursor goes to column 4 and "cde" moves down. Without a blank, only the text from the
      // typed character on moves.
      col_ = blank == std::string::npos ? tc : static_cast<int>(blank) + 2;
      return Cmd::Wrap;
    }
    return Cmd::None;
  }
  switch (c) {
    case key::kBackspace:
      if (tc == 1) {
        return Cmd::JoinPrev;
      }
      // Behind the end of the line there is nothing to erase and just the cursor moves left.
      if (static_cast<std::size_t>(tc - 1) <= t.size()) t.erase(static_cast<std::size_t>(tc - 2), 1);
      if (col_ == 1) {
        --scroll_;
      } else {
        --col_;
      }
      DrawRow(row_, t, e_.CurLineAttr);
      break;
    case key::kTab: {
      // Distance to the next stop; stops are at columns 1, 9, 17 and so on. From column 4, n is 8
      // - 3 = 5, which leads to column 9.
      const int n = 8 - (tc - 1) % 8;
      Insert(t, std::string(static_cast<std::size_t>(n), ' '), n);
      break;
    }
    case key::Ctrl('T'):
      if (static_cast<std::size_t>(tc) > t.size()) {
        return Cmd::JoinNextTrimmed;
      }
      {
        auto p = static_cast<std::size_t>(tc - 1), q = p;
        // On a word character this deletes up to the next blank, including punctuation, and then
        // the blanks: "foo, bar" becomes "bar". On any other character it deletes up to the next
        // word character.
        if (IsWordChar(t[p])) {
          while (q < t.size() && t[q] != ' ') ++q;
          while (q < t.size() && t[q] == ' ') ++q;
        } else {
          while (q < t.size() && !IsWordChar(t[q])) ++q;
        }
        t.erase(p, q - p);
      }
      DrawRow(row_, t, e_.CurLineAttr);
      break;
    case key::Ctrl('W'): {
      // The word before the cursor (what Ctrl-Backspace does where the keyboard tells it).
      if (tc == 1 || lnb == 0) {
        return Cmd::JoinPrev;
      }
      // With the cursor in or behind trailing blanks, counting starts just behind the last
      // character, which also keeps the indexes below inside t. In "foo bar" with the cursor on
      // column 8, q passes "bar" down to 5 and the blank down to 4, leaving "foo" with the cursor
      // on column 4.
      const int p = std::min(tc, lnb + 1);
      int q = p;
      while (q > 1 && IsWordChar(t[static_cast<std::size_t>(q - 2)])) --q;
      while (q > 1 && !IsWordChar(t[static_cast<std::size_t>(q - 2)])) --q;
      t.erase(static_cast<std::size_t>(q - 1), static_cast<std::size_t>(p - q));
      GoToColumn(q, 6);
      DrawRow(row_, t, e_.CurLineAttr);
      break;
    }
    case key::kEnter: return Cmd::Split;
    case key::Ctrl('N'): return Cmd::NewAbove;
    case key::Ctrl('X'): return Cmd::Quit;
    case key::Ctrl('Y'): return Cmd::DeleteLine;
    case key::Ctrl('Z'): return Cmd::SaveQuit;
    case key::kEsc: return Cmd::AskQuit;
    default: break;
  }
  return Cmd::None;
}

// One extended key on the line being edited: the draw modes, help, the key words,
// the cursor keys within the line and the keys that end its edit with a command.
Cmd Editor::Session::ExtendedLineKey(std::string& t, std::uint8_t code, int tc, int lnb, bool& keepBlanks) {
  if (code == key::kAltA + 2) {  // Alt-D
    // Cycles through 0, meaning off, and the five sets, then back to 0.
    drawMode_ = (drawMode_ + 1) % 6;
    StatusLine(DrawModeStatus(drawMode_), tvx::StatusAttr, StatusHiAttr);
    return Cmd::None;
  }
  // Must come before the switch: while a draw mode is on, the function keys insert from the chosen
  // set, so F9 and F10 quit or save only in mode 0. Esc, Ctrl-X and Ctrl-Z still leave the editor.
  if (code >= key::kF1 && code <= key::kF10 && drawMode_ > 0) {
    const std::uint8_t ch = LineDrawSets[static_cast<std::size_t>(drawMode_ - 1)][code - key::kF1];
    Insert(t, std::string(1, static_cast<char>(ch)), 1);
    return Cmd::None;
  }
  switch (code) {
    case key::kF1:
      CursorOff();
      ShowHelp(DefaultHelpTopic);
      SetBlockCursor(true);
      break;
    case key::kF2: PickKeyWord(t); break;
    case key::kF3: return Cmd::Import;
    case key::kF9: return Cmd::Quit;
    case key::kF10: return Cmd::SaveQuit;
    case key::kHome:
      col_ = 1;
      if (scroll_ > 1) {
        scroll_ = 1;
        DrawRow(row_, t, e_.CurLineAttr);
      }
      break;
    case key::kLeft:
      if (tc == 1) break;
      if (col_ == 1) {
        --scroll_;
        DrawRow(row_, t, e_.CurLineAttr);
      } else {
        --col_;
      }
      break;
    case key::kRight:
      if (tc >= static_cast<int>(kMaxLine)) break;
      // Moving right past the end lengthens the copy with a blank; EditLine trims such blanks
      // again unless the line is left with JoinNext.
      if (static_cast<std::size_t>(tc) > t.size() && t.size() < kMaxLine) t.push_back(' ');
      if (col_ >= e_.InnerWidth) {
        ++scroll_;
        DrawRow(row_, t, e_.CurLineAttr);
      } else {
        ++col_;
      }
      break;
    case key::kEnd: {
      const int oldScroll = scroll_;
      GoToColumn(lnb + 1, 5);
      if (scroll_ != oldScroll) DrawRow(row_, t, e_.CurLineAttr);
      break;
    }
    case key::kIns:
      EditorInsertMode = !EditorInsertMode;
      ShowInsert();
      break;
    case key::kDel:
      if (tc <= lnb) {
        t.erase(static_cast<std::size_t>(tc - 1), 1);
        DrawRow(row_, t, e_.CurLineAttr);
      } else {
        // The next line is to be attached behind the blanks that follow the text, so EditLine must
        // not trim them this time.
        keepBlanks = true;
        return Cmd::JoinNext;
      }
      break;
    case key::kCtrlLeft: {
      if (tc == 1 || lnb == 0) {
        return Cmd::EndOfPrev;
      }
      // Goes back over separators first and then over the word, the reverse of Ctrl-W's order. In
      // "foo bar" column 8 leads to column 5, and column 5 to column 1.
      int p = std::min(tc, lnb + 1);
      while (p > 1 && !IsWordChar(t[static_cast<std::size_t>(p - 2)])) --p;
      while (p > 1 && IsWordChar(t[static_cast<std::size_t>(p - 2)])) --p;
      const int oldScroll = scroll_;
      GoToColumn(p, 6);
      if (scroll_ != oldScroll) DrawRow(row_, t, e_.CurLineAttr);
      break;
    }
    case key::kCtrlRight: {
      if (tc > lnb) {
        return Cmd::NextFirstWord;
      }
      // Skips the rest of the word and then the separators: in "foo bar" column 1 leads to 5. From
      // the last word it ends just behind the text, and the next press goes to the following line.
      int p = tc;
      while (p <= lnb && IsWordChar(t[static_cast<std::size_t>(p - 1)])) ++p;
      while (p <= lnb && !IsWordChar(t[static_cast<std::size_t>(p - 1)])) ++p;
      const int oldScroll = scroll_;
      GoToColumn(p, 6);
      if (scroll_ != oldScroll) DrawRow(row_, t, e_.CurLineAttr);
      break;
    }
    case key::kUp: return Cmd::Up;
    case key::kDown: return Cmd::Down;
    case key::kPgUp: return Cmd::PageUp;
    case key::kPgDn: return Cmd::PageDown;
    case key::kCtrlPgUp: return Cmd::FirstLine;
    case key::kCtrlPgDn: return Cmd::LastLine;
    case key::kCtrlHome: return Cmd::WindowTop;
    case key::kCtrlEnd: return Cmd::WindowBottom;
    default: break;
  }
  return Cmd::None;
}

// Edits a copy of the current line and hands each key to one of the two key methods until a
// command results. The row is highlighted during the edit and drawn in the normal colour at its
// end, so moves within the window need no full redraw.
Cmd Editor::Session::EditLine() {
  const std::string original = cur_->Text;
  std::string t = original;
  // Fills up to the cursor when it stands beyond the end of a shorter line. An empty line stays
  // empty until something is typed.
  if (!t.empty() && t.size() < static_cast<std::size_t>(TextCol() - 1)) t.resize(static_cast<std::size_t>(TextCol() - 1), ' ');
  DrawRow(row_, t, e_.CurLineAttr);
  Cmd cmd = Cmd::None;
  bool keepBlanks = false;
  while (cmd == Cmd::None) {
    WriteAt(e_.X1 + 12, e_.Y1, e_.StatusAttr, IntToStr(TextCol()), 5);
    Con().GotoXY(e_.X1 + col_, e_.Y1 + row_);
    Con().Flush();
    const ToolkitKey k = ReadToolkitKey();
    // Column and last non-blank are taken afresh before each key, as the previous key may have
    // changed both.
    const int tc = TextCol();
    const int lnb = LastNonBlank(t);
    cmd = k.extended ? ExtendedLineKey(t, k.code, tc, lnb, keepBlanks) : PlainLineKey(t, k.code, tc, lnb);
  }
  if (!keepBlanks) TrimRight(t);
  DrawRow(row_, t, e_.TextAttr);
  // Compares the text after trimming, so blanks that were only passed over do not mark the file as
  // modified.
  if (t != original) {
    cur_->Text = t;
    modified_ = true;
  }
  return cmd;
}

// Stops at the last line. The cursor moves down within the window until the bottom row; from there
// on row_ stays and the view follows.
void Editor::Session::GoDown(int lines) {
  for (int i = 0; i < lines && std::next(cur_) != lines_.end(); ++i) {
    ++cur_;
    ++lineNo_;
    if (++row_ > e_.InnerHeight) {
      row_ = e_.InnerHeight;
      ++top_;
    }
  }
}

void Editor::Session::GoUp(int lines) {
  for (int i = 0; i < lines && cur_ != lines_.begin(); ++i) {
    --cur_;
    --lineNo_;
    if (--row_ < 1) {
      row_ = 1;
      top_ = cur_;
    }
  }
}

void Editor::Session::Import() {
  PushScreen();
  WindowBox box;
  box.Init(7, 11, 74, 15, "Insert file");
  box.ClearArea();
  box.Draw(true);
  std::string name;
  std::uint8_t exitKey = 0;
  // Qualified because Session::EditLine would hide the input field function of the same name.
  tvx::EditLine(name, 64, 64, 9, 13, EnterEscKeys(), exitKey, std::string(64, 'P'));
  PopScreen();
  TrimBlanks(name);
  if (name.empty() || exitKey == key::kEsc) return;
  TextFile in(ResolvedFileName(name));
  if (ResetText(in, false) != kIoOk) {
    WarningBox("Unable to open file");
    return;
  }
  std::string line;
  while (!TextEof(in)) {
    TextReadLine(in, line);
    cur_ = lines_.insert(std::next(cur_), {line});
    ++lineNo_;
    if (std::next(top_) != lines_.end()) ++top_;
  }
  IgnoreResult(TextClose(in));
  col_ = scroll_ = 1;
  modified_ = true;
}

// The commands that change lines: split and wrap, a new line, a deleted line, the
// joins. True when the window is to be drawn again.
bool Editor::Session::ChangeLines(Cmd cmd) {
  auto followDown = [&] {
    if (++row_ > e_.InnerHeight) {
      row_ = e_.InnerHeight;
      ++top_;
    }
  };
  switch (cmd) {
  case Cmd::Split:
  case Cmd::Wrap: {
    // The rest of the line from the cursor on becomes a new line below.
    std::string& text = cur_->Text;
    // Must be read before scroll_ and col_ are reset. The limit is needed because EditLine may
    // have trimmed the line to less than the cursor's column, and substr would throw beyond the
    // end.
    const std::size_t at = std::min(static_cast<std::size_t>(TextCol() - 1), text.size());
    std::string rest = text.substr(at);
    text.erase(at);
    cur_ = lines_.insert(std::next(cur_), {rest});
    ++lineNo_;
    scroll_ = col_ = 1;
    // A wrapped word keeps the cursor behind the character just typed.
    if (cmd == Cmd::Wrap) GoToColumn(static_cast<int>(rest.size()) + 1, 6);
    followDown();
    modified_ = true;
    return true;
  }
  case Cmd::NewAbove: {
    // Compared before inserting: the new line takes over the row and number of the current one,
    // and if that was the top line the view must start at the new line.
    const bool atTop = cur_ == top_;
    cur_ = lines_.insert(cur_, EditorLine{});
    if (atTop) top_ = cur_;
    col_ = scroll_ = 1;
    modified_ = true;
    return true;
  }
  case Cmd::DeleteLine:
    if (std::next(cur_) == lines_.end()) {
      // The last line is emptied instead of erased, so cur_ keeps a line to stand on and the list
      // never becomes empty.
      cur_->Text.clear();
    } else {
      const bool atTop = cur_ == top_;
      // The line that follows moves into the same row and number, so row_ and lineNo_ stay. If the
      // erased line was the top one, top_ must be replaced as well, as it no longer refers to a
      // line.
      cur_ = lines_.erase(cur_);
      if (atTop) top_ = cur_;
    }
    col_ = scroll_ = 1;
    modified_ = true;
    return true;
  case Cmd::JoinPrev: {
    if (cur_ == lines_.begin()) return false;
    const Line prev = std::prev(cur_);
    // Column of the first joined character, taken before the text is appended: "abc" and "def"
    // give 4.
    const int joint = static_cast<int>(prev->Text.size()) + 1;
    prev->Text += cur_->Text;
    CutLine(prev->Text);
    if (top_ == cur_) top_ = prev;
    lines_.erase(cur_);
    cur_ = prev;
    --lineNo_;
    if (row_ > 1 && top_ != cur_) --row_;
    if (joint > e_.InnerWidth) {
      // A joint outside the unscrolled view is shown at mid-window. With 76 columns and a joint at
      // 100, col_ is 38 and scroll_ 63.
      col_ = e_.InnerWidth / 2;
      scroll_ = joint - col_ + 1;
    } else {
      scroll_ = 1;
      col_ = joint;
    }
    modified_ = true;
    return true;
  }
  case Cmd::JoinNext:
  case Cmd::JoinNextTrimmed: {
    const Line next = std::next(cur_);
    if (next == lines_.end()) return false;
    std::string tail = next->Text;
    // Drops the next line's leading blanks, or all of it when it is blank. EditLine has already
    // trimmed the current line, so the two texts meet without a blank.
    if (cmd == Cmd::JoinNextTrimmed) tail.erase(0, tail.find_first_not_of(' ') == std::string::npos ? tail.size() : tail.find_first_not_of(' '));
    cur_->Text += tail;
    CutLine(cur_->Text);
    lines_.erase(next);
    modified_ = true;
    return true;
  }
    default:
      return false;
  }
}

// The commands that move through the text. True when the window is to be drawn again.
bool Editor::Session::MoveInText(Cmd cmd) {
  switch (cmd) {
  case Cmd::Up:
  case Cmd::Down: {
    const Line oldTop = top_;
    if (cmd == Cmd::Up) {
      GoUp(1);
    } else {
      GoDown(1);
    }
    // Without scrolling no redraw is needed: EditLine has drawn the old row in the normal colour
    // and highlights the new one when it starts.
    return top_ != oldTop;
  }
  case Cmd::PageUp: {
    if (top_ == lines_.begin()) {
      cur_ = top_;
      lineNo_ = row_ = 1;
    } else {
      for (int i = 0; i < e_.InnerHeight && top_ != lines_.begin(); ++i) {
        --top_;
        --cur_;
        --lineNo_;
      }
    }
    return true;
  }
  case Cmd::PageDown:
    for (int i = 0; i < e_.InnerHeight && std::next(cur_) != lines_.end(); ++i) {
      ++cur_;
      ++top_;
      ++lineNo_;
    }
    return true;
  case Cmd::FirstLine:
    top_ = cur_ = lines_.begin();
    lineNo_ = row_ = col_ = scroll_ = 1;
    return true;
  case Cmd::LastLine:
    cur_ = std::prev(lines_.end());
    lineNo_ = Count();
    top_ = cur_;
    for (int i = 1; i < e_.InnerHeight && top_ != lines_.begin(); ++i) --top_;
    row_ = std::min(lineNo_, e_.InnerHeight);
    col_ = scroll_ = 1;
    return true;
  case Cmd::WindowTop:
    lineNo_ -= row_ - 1;
    cur_ = top_;
    row_ = 1;
    return false;
  case Cmd::WindowBottom:
    while (row_ < e_.InnerHeight && std::next(cur_) != lines_.end()) {
      ++cur_;
      ++row_;
      ++lineNo_;
    }
    return false;
  case Cmd::EndOfPrev: {
    if (cur_ == lines_.begin()) return false;
    const Line oldTop = top_;
    GoUp(1);
    scroll_ = 1;
    GoToColumn(static_cast<int>(cur_->Text.size()) + 1, 6);
    return top_ != oldTop || scroll_ != 1;
  }
  case Cmd::NextFirstWord: {
    if (std::next(cur_) == lines_.end()) return false;
    const Line oldTop = top_;
    GoDown(1);
    const std::string& text = cur_->Text;
    int p = 1;
    while (p <= static_cast<int>(text.size()) && !IsWordChar(text[static_cast<std::size_t>(p - 1)])) ++p;
    // A line without any word character puts the cursor on column 1.
    if (p > static_cast<int>(text.size())) p = 1;
    scroll_ = 1;
    GoToColumn(p, 6);
    return top_ != oldTop || scroll_ != 1;
  }
    default:
      return false;
  }
}

// The commands that end the edit; true when it ends (a failed save or Abort goes on).
bool Editor::Session::Leave(Cmd cmd) {
  switch (cmd) {
  case Cmd::Quit:
    // Ends without saving or asking, even when the text was modified.
    return true;
  case Cmd::SaveQuit:
    // A save that failed was told; the text stays on the screen to be saved again.
    return Save();
  case Cmd::AskQuit: {
    if (!modified_) return true;
    MSGboxOBJ box;
    CharSet keys{};
    for (int c : {27, int{'A'}, int{'N'}, int{'Y'}}) keys.include(static_cast<std::uint8_t>(c));
    box.Init(keys);
    box.AddLine("       Save changes ?       ");
    box.AddButton("Yes");
    box.AddButton("No");
    box.AddButton("Abort");
    const std::uint8_t answer = box.Run();
    box.Done();
    if (answer == 'Y') return Save();
    // Only No ends the edit here; another answer, such as Abort or Esc, returns to the text.
    return answer == 'N';
  }
    default:
      return false;
  }
}

void Editor::Session::Execute(Cmd cmd, bool& done) {
  bool redraw = false;
  switch (cmd) {
    case Cmd::Split:
    case Cmd::Wrap:
    case Cmd::NewAbove:
    case Cmd::DeleteLine:
    case Cmd::JoinPrev:
    case Cmd::JoinNext:
    case Cmd::JoinNextTrimmed:
      redraw = ChangeLines(cmd);
      break;
    case Cmd::Quit:
    case Cmd::SaveQuit:
    case Cmd::AskQuit:
      done = Leave(cmd);
      break;
    case Cmd::Import:
      Import();
      redraw = true;
      break;
    case Cmd::None:
      break;
    default:
      redraw = MoveInText(cmd);
      break;
  }
  // After the end of the edit there is nothing more to draw, as Run takes the screen down.
  if (redraw && !done) DrawWindow();
}

void Editor::Session::Run() {
  const bool rows = CentreRows, cols = CentreCols;
  // Remembered so that both ways out remove every screen pushed since, including one left by a
  // dialog that ended with an exception.
  const int depth = ScreenDepth();
  CentreRows = CentreCols = false;
  PushScreen();
  try {
    Load();
    DrawFrame();
    // Must follow Load, which fills the list these iterators point into, and come before
    // DrawWindow, which starts from top_.
    top_ = cur_ = lines_.begin();
    row_ = col_ = scroll_ = lineNo_ = 1;
    DrawWindow();
    keyWords_.Init(WorkFile{}, "KeyWords", 70);
    keyWords_.SetHelpTopic(43);
    keyWords_.NoNumbers = true;
    keyWords_.EscZero = true;
    keyWords_.Header = " KeyWord          Type     Description";
    keyWords_.EntryLimit = static_cast<std::int32_t>(kKeyWords);
    // Added in table order, since PickKeyWord uses the chosen number as the index into the same
    // table.
    for (const KeyWordRec& k : KeyWordTable) keyWords_.AddEntry(PadRight(k.KeyWord.view(), 17, ' ') + k.TypeDesc.str());
    SetBlockCursor(true);
    bool done = false;
    while (!done) {
      ShowNumbers();
      const Cmd cmd = EditLine();
      Execute(cmd, done);
    }
  } catch (...) {
    // The cleanup is repeated here because the exception passes on to the caller, who must find
    // the screens and centring settings as they were.
    keyWords_.Done();
    while (ScreenDepth() > depth) PopScreen();
    CentreRows = rows;
    CentreCols = cols;
    throw;
  }
  keyWords_.Done();
  lines_.clear();
  while (ScreenDepth() > depth) PopScreen();
  CentreRows = rows;
  CentreCols = cols;
}

// ---- The external editor ----

bool Editor::RunExternal() {
  Console& con = Con();
  const int oldX = con.WhereX(), oldY = con.WhereY();
  const std::uint8_t oldAttr = con.TextAttr;
  con.TextAttr = 7;
  PushScreen();
  con.ClrScr();
  con.Refresh(true);
  const std::string dir = CurrentDir();
  // The command's words, then the file name as one word of its own: nothing in the
  // name is ever read by a shell.
  std::vector<std::string> words = SplitCommandLine(ExternalEditor);
  // Stays in the message when the command is empty or could not be started; otherwise the exit
  // status replaces it.
  std::string status = "not found";
  bool ok = false;
  if (!words.empty()) {
    ProcessSpec spec;
    spec.program = words.front();
    spec.args.assign(words.begin() + 1, words.end());
    spec.args.push_back(ResolvedFileName(FileName));
    // The console is released while the program runs and taken back before anything else is drawn,
    // including the message box below.
    con.Suspend();
    const ProcessResult r = RunProcess(spec);
    con.Resume();
    // A program that ran but returned a non-zero status also counts as failed and leads to the
    // question about the internal editor.
    ok = r.started && r.status() == 0;
    if (r.started) status = IntToStr(r.status());
  }
  con.Refresh(true);
  bool internal = false;
  if (!ok) {
    MSGboxOBJ box;
    CharSet keys = EnterEscKeys();
    keys.include('Y');
    keys.include('N');
    box.Init(keys);
    box.AddLine("Unable to execute external editor");
    box.AddLine("");
    box.AddLine(ExternalEditor + " (" + status + ")");
    box.AddLine("");
    box.AddLine("Use internal editor?");
    box.AddButton("Yes");
    box.AddButton("No");
    internal = box.Run() == 'Y';
    box.Done();
  }
  PopScreen();
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) RunTimeError(kErrPathNotFound, dir);
  con.TextAttr = oldAttr;
  con.GotoXY(oldX, oldY);
  // Done unless the internal editor is to run now.
  return !internal;
}

void Editor::Run() {
  // The external program is tried only when one is configured, a file is named and the caller
  // allows it. A false result from RunExternal means the user chose the internal editor, which
  // then starts.
  if (!ExternalEditor.empty() && !FileName.empty() && ExternalAllowed && RunExternal()) return;
  Session(*this).Run();
}

void EditTextFile(const std::string& name) {
  SetBlockCursor(true);
  const bool rows = CentreRows;
  CentreRows = false;
  Editor e;
  // The row count is limited to 255 because DrawFrame passes the coordinates on as 8-bit values.
  // On 25 rows the frame ends at row 23, leaving 20 rows of text.
  e.Init(name, 2, 2, 79, std::min(ScrRows, 255) - 2, true);
  e.Run();
  CursorOff();
  CentreRows = rows;
}

}  // namespace tvx
