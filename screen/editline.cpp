#include "screen/editline.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "screen/console.h"
#include "screen/help.h"
#include "screen/screenutil.h"

namespace tvx {

std::uint8_t InputAttr = 3;
std::uint8_t InputDoneAttr = 33;
bool EscRestores = true;
bool HelpKeyOff = false;
bool NoFinalRedraw = false;
char PictureFill = static_cast<char>(176);
bool KeyStacking = false;
std::string TypeAheadBuffer;
namespace editline {
bool AllowShell = false;
bool TtyOutput = false;
}  // namespace editline

ToolkitKey ReadToolkitKey() {
  auto c = static_cast<std::uint8_t>(Con().ReadKey());
  if (c != 0) return {c, false};
  // An extended key whose code never came counts as Esc.
  if (!Con().KeyPressed()) return {27, false};
  return {static_cast<std::uint8_t>(Con().ReadKey()), true};
}

void SetInputColours(std::uint8_t editAttr, std::uint8_t doneAttr) {
  InputAttr = editAttr;
  InputDoneAttr = doneAttr;
}

// ---- Pictures ----

bool IsPictureLetter(char c) {
  switch (c) {
    case 'X': case 'U': case 'D': case '8': case '9': case '7': case 'N': case 'M':
    case 'S': case 'A': case 'K': case 'L': case 'F': case 'G': case 'Z': case 'H':
      return true;
    default:
      return false;
  }
}

namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsUpperLetter(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool OneOf(std::uint8_t c, std::string_view set) { return set.find(static_cast<char>(c)) != std::string_view::npos; }
std::uint8_t Upper(std::uint8_t c) { return static_cast<std::uint8_t>(UpCase(static_cast<char>(c))); }

// Letters that test and store the upper-cased key.
bool UpperLetter(char letter) { return std::string_view("UKLFGZAH").find(letter) != std::string_view::npos; }

}  // namespace

bool PictureAdmits(char letter, std::uint8_t c, std::string_view text, bool firstKeyTest) {
  const std::uint8_t u = Upper(c);
  switch (letter) {
    case 'X': case 'U': return firstKeyTest || c >= 2;
    case 'D': return c > 32;
    case '8': return IsDigit(c);
    case '9': return IsDigit(c) || OneOf(c, "()+-.");
    case '7': return IsDigit(c) || c == '.';
    case 'N': return IsDigit(c) || c == ':';
    case 'M': return IsDigit(c) || OneOf(c, "./:");
    case 'S': return IsDigit(c) || OneOf(c, "*./:");
    case 'A': return IsUpperLetter(u) || IsDigit(u) || OneOf(u, "!#$%&'()-.:[\\^_~\"@`");
    case 'K': return IsUpperLetter(u) || IsDigit(u);
    case 'L': return u >= 32 && u <= 95;
    case 'F': return IsUpperLetter(u) || IsDigit(u) || u == '+' || u == ',';
    case 'G': return IsUpperLetter(u);
    case 'Z':
      return IsUpperLetter(u) && (firstKeyTest || text.find(static_cast<char>(u)) == std::string_view::npos);
    case 'H': return u == ' ' || IsDigit(u) || (u >= 'A' && u <= 'F');
    default: return false;
  }
}

// ---- Key stacking ----

namespace {

void QueueKey(std::uint8_t c) { StuffKey(static_cast<char>(c), 0); }
void QueueExtended(std::uint8_t code) { StuffKey(0, code); }
// Enter, the extended key, Enter: moves the caller's focus and comes back editing.
void QueueNavigation(std::uint8_t code) {
  QueueKey(13);
  QueueExtended(code);
  QueueKey(13);
}

}  // namespace

void FlushKeys() {
  while (Con().KeyPressed()) Con().ReadKey();
}

void SaveTypeAhead() {
  TypeAheadBuffer.clear();
  while (Con().KeyPressed()) {
    char c = Con().ReadKey();
    if (TypeAheadBuffer.size() < kMaxStr) TypeAheadBuffer.push_back(c);
  }
}

void RestoreTypeAhead() {
  for (std::size_t i = 0; i < TypeAheadBuffer.size(); ++i) {
    auto c = static_cast<std::uint8_t>(TypeAheadBuffer[i]);
    if (c == 0 && i + 1 < TypeAheadBuffer.size()) {
      QueueExtended(static_cast<std::uint8_t>(TypeAheadBuffer[++i]));
    } else {
      QueueKey(c);
    }
  }
}

bool StackEnter() {
  QueueKey(13);
  return true;
}

bool StackPrompt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text,
                 std::uint8_t width) {
  if (!KeyStacking) {
    WriteAt(x, y, attr, text, width);
    return true;
  }
  FlushKeys();
  ToolkitKey key{0, false};
  if (Con().KeyPressed()) key = ReadToolkitKey();
  auto answered = [&] { return !key.extended && (key.code == 13 || key.code == 27 || key.code == ' '); };
  if (!answered()) {
    std::string prompt = text.empty() ? std::string("<Press SPACE bar>") : std::string(text);
    WriteAt(x, y, InputAttr, prompt, static_cast<int>(prompt.size()));
    do key = ReadToolkitKey();
    while (!answered() && !key.extended);
  }
  bool result = false;
  if (answered()) {
    std::string saved;
    while (Con().KeyPressed() && saved.size() < 10) saved.push_back(Con().ReadKey());
    if (key.code == 13) {
      QueueExtended(80);
      QueueKey(13);
    } else if (key.code == 27) {
      QueueKey(27);
    } else {
      result = true;
    }
    for (std::size_t i = 0; i < saved.size(); ++i) {
      if (saved[i] == 0 && i + 1 < saved.size()) {
        QueueExtended(static_cast<std::uint8_t>(saved[++i]));
      } else {
        QueueKey(static_cast<std::uint8_t>(saved[i]));
      }
    }
  } else {
    QueueExtended(key.code);
    switch (key.code) {
      case 71: case 72: case 73: case 75: case 77: case 79: case 80: case 81:
        QueueKey(13);  // navigation keys go on to the next field
        break;
      default:
        break;
    }
  }
  if (text.empty()) {
    WriteAt(x, y, attr, std::string(17, ' '), width);
  } else {
    WriteAt(x, y, attr, text, width);
  }
  return result;
}

// ---- The line editor ----

namespace {

// Separators of the word functions.
bool IsWordSep(char c) { return c == '/' || c == ' ' || c == ';' || c == ':' || c == '\\' || c == '.'; }
// Separators of delete-word-right ("\" is none there).
bool IsDeleteSep(char c) { return c == '/' || c == ' ' || c == ';' || c == ':' || c == '.'; }

// Exit keys as returned to the caller.
std::uint8_t MapExitKey(std::uint8_t key) {
  switch (key) {
    case 2: return 73;
    case 3: return 81;
    case 5: return 72;
    case 14: return 71;
    case 15: return 118;
    case 18: return 79;
    case 21: return 132;
    case 24: return 80;
    default: return key;
  }
}

class LineEditor {
 public:
  LineEditor(std::string& text, int maxLen, int shown, int x, int y, CharSet keys, std::string picture)
      : caller_(text), maxLen_(maxLen), shown_(shown), x_(x), y_(y), keys_(keys), pic_(std::move(picture)) {}

  std::uint8_t Run();

 private:
  bool Literal(int pos) const { return pos < static_cast<int>(pic_.size()) && !IsPictureLetter(pic_[pos]); }
  int Len() const { return static_cast<int>(t_.size()); }
  // The letter that governs the next key: position p + 1, or past the end the last one.
  char LetterForFirstKey() const {
    if (p_ < static_cast<int>(pic_.size())) return pic_[p_];
    return pic_.empty() ? '\0' : pic_.back();
  }
  bool InSet(std::uint8_t k) const { return keys_.has(k); }

  void Restart();
  void SkipLiterals();
  void Draw() const;
  void PlaceCursor() const;
  // Applies an editing function; false when the key is not one and is offered for insertion.
  bool EditFunction(std::uint8_t key);
  void Insert(std::uint8_t key);
  void Finish(std::uint8_t key);

  std::string& caller_;
  const std::string original_ = caller_;
  int maxLen_, shown_, x_, y_;
  CharSet keys_;
  std::string pic_, mask_;
  bool lit_ = false;
  std::string t_;
  int p_ = 0, h_ = 0;
  bool insert_ = true;
  bool untouched_ = true;
  bool firstArmed_ = true;
  bool queued_ = false;

  // With key stacking on, queues the navigation key once per edit, so the field
  // objects see it after the edit ends.
  void StackNavigation(std::uint8_t code) {
    if (KeyStacking && !queued_) {
      QueueNavigation(code);
      queued_ = true;
    }
  }
};

void LineEditor::SkipLiterals() {
  while (p_ < maxLen_ && Literal(p_)) {
    ++p_;
    if (p_ - 1 < Len()) {
      t_[p_ - 1] = pic_[p_ - 1];
    } else {
      t_.push_back(pic_[p_ - 1]);
    }
    if (p_ == shown_ || p_ - h_ >= shown_) ++h_;
  }
}

void LineEditor::Restart() {
  t_ = original_.substr(0, maxLen_);
  untouched_ = true;
  firstArmed_ = !keys_.has(0);
  keys_.exclude(0);
  mask_ = pic_;
  lit_ = false;
  for (char& c : mask_) {
    if (IsPictureLetter(c)) {
      c = PictureFill;
    } else {
      lit_ = true;
    }
  }
  p_ = Len();
  h_ = 0;
  SkipLiterals();
  if (Len() <= shown_) {
    h_ = 0;
  } else if (Len() < maxLen_) {
    h_ = Len() - shown_ + 1;
  } else {
    h_ = Len() - shown_;
  }
  Draw();
  PlaceCursor();
}

void LineEditor::Draw() const {
  std::string s = h_ < Len() ? t_.substr(h_) : std::string();
  if (static_cast<int>(s.size()) < shown_) {
    int from = h_ + static_cast<int>(s.size());
    if (from < static_cast<int>(mask_.size())) s += mask_.substr(from);
  }
  if (static_cast<int>(s.size()) > shown_) s.resize(shown_);
  WriteAt(x_, y_, InputAttr, s, 0);
}

void LineEditor::PlaceCursor() const {
  int col = x_ + p_ - h_ + (CentreCols ? ColOffset : 0);
  Con().GotoXY(col, y_);
  Con().Flush();
}

bool LineEditor::EditFunction(std::uint8_t key) {
  switch (key) {
    case 1: {  // word left
      if (p_ > 0) --p_;
      while (p_ > 0 && p_ < Len() && IsWordSep(t_[p_])) --p_;
      while (p_ > 0 && p_ < Len() && !IsWordSep(t_[p_])) --p_;
      if (p_ > 0 && p_ < Len() && IsWordSep(t_[p_])) ++p_;
      if (p_ < h_) {
        h_ = p_;
        Draw();
      }
      break;
    }
    case 4: {  // character right
      if (p_ < Len()) {
        ++p_;
        while (p_ < maxLen_ && p_ < Len() && Literal(p_)) ++p_;
        if (p_ - h_ >= shown_) {
          h_ = p_ < Len() ? p_ - shown_ + 1 : p_ - shown_;
          if (p_ - h_ > shown_) ++h_;
          Draw();
        }
      }
      break;
    }
    case 6: {  // word right
      while (p_ < Len() && !IsWordSep(t_[p_]) && t_[p_] != PictureFill) ++p_;
      while (p_ < Len() && IsWordSep(t_[p_]) && t_[p_] != PictureFill) ++p_;
      if (p_ - h_ >= shown_) {
        h_ = p_ - shown_;
        Draw();
      }
      break;
    }
    case 7:  // delete
      if (!lit_ && p_ < Len()) {
        t_.erase(p_, 1);
        Draw();
      }
      break;
    case 8:
    case 127:  // backspace
      if (p_ >= 1 && p_ <= Len()) {
        if (!lit_) {
          t_.erase(p_ - 1, 1);
          --p_;
          if (h_ > 0) --h_;
        } else {
          int q = p_ - 1;
          while (q > 0 && Literal(q)) --q;
          p_ = q;
          bool lastLetter = true;
          for (int i = q + 1; i < Len(); ++i) {
            if (!Literal(i)) lastLetter = false;
          }
          if (lastLetter && !Literal(q)) t_.resize(q);
          if (p_ < h_) h_ = p_;
          SkipLiterals();
        }
        Draw();
      }
      break;
    case 11:  // to start
      p_ = h_ = 0;
      SkipLiterals();
      Draw();
      break;
    case 12:  // to end
      p_ = Len();
      h_ = Len() > shown_ ? Len() - shown_ : 0;
      Draw();
      break;
    case 19:  // character left
      if (p_ > 0) --p_;
      while (p_ > 0 && Literal(p_)) --p_;
      if (h_ >= p_) {
        h_ = p_ > 0 ? p_ - 1 : 0;
        Draw();
      }
      break;
    case 20:  // delete word right
      if (!lit_) {
        int e = p_;
        while (e < Len() && t_[e] != PictureFill && !IsDeleteSep(t_[e])) ++e;
        while (e < Len() && (t_[e] == PictureFill || IsDeleteSep(t_[e]))) ++e;
        t_.erase(p_, e - p_);
        Draw();
      }
      break;
    case 22:  // insert toggle
      if (!lit_) {
        insert_ = !insert_;
        SetEditCursor(insert_);
      }
      break;
    case 25:  // clear
      t_.clear();
      p_ = h_ = 0;
      SkipLiterals();
      Draw();
      break;
    default:
      return false;
  }
  firstArmed_ = false;
  return true;
}

void LineEditor::Insert(std::uint8_t key) {
  if (p_ >= maxLen_ || key < 2) return;
  const char letter = pic_[p_];
  if (!PictureAdmits(letter, key, t_, false)) return;
  untouched_ = false;
  firstArmed_ = false;
  ++p_;
  if ((p_ == shown_ || p_ - h_ >= shown_) && p_ < maxLen_) ++h_;
  char c = static_cast<char>(key);
  if (UpperLetter(letter)) c = UpCase(c);
  if (letter == 'L' && c == ' ') c = '_';
  if (insert_ && !lit_ && p_ < maxLen_) {
    t_.insert(t_.begin() + (p_ - 1), c);
    if (Len() > maxLen_) t_.resize(maxLen_);
  } else if (p_ - 1 < Len()) {
    t_[p_ - 1] = c;
  } else {
    t_.push_back(c);
  }
  if (lit_) SkipLiterals();
  Draw();
}

void LineEditor::Finish(std::uint8_t key) {
  if (!NoFinalRedraw) WriteAt(x_, y_, InputDoneAttr, t_.substr(0, shown_), shown_);
  caller_ = t_;
  if (KeyStacking && !queued_) {
    switch (key) {
      case 13: QueueExtended(80); QueueKey(13); break;
      case 27: QueueKey(27); break;
      case 16: QueueExtended(68); break;
      case 17: QueueExtended(67); break;
      default: break;
    }
  }
  SetEditCursor(false);
  if (!editline::TtyOutput) SetBlockCursor(false);
}

std::uint8_t LineEditor::Run() {
  SetBlockCursor(true);
  SetEditCursor(true);
  Restart();
  for (;;) {
    ToolkitKey read = ReadToolkitKey();
    const bool shifted = RightShiftDown() || LeftShiftDown();
    std::uint8_t key = read.code;
    bool special = read.extended;  // never inserted
    bool fromFKey = false;

    if (!shifted && !read.extended && key == 27 && !untouched_ && EscRestores) {
      Restart();
      continue;
    }
    if (!shifted && read.extended) {
      firstArmed_ = false;
      switch (key) {
        case 15:
          StackNavigation(75);
          break;
        case 44:
          if (editline::AllowShell) {
            SetEditCursor(false);
            ShellOut();
            SetEditCursor(insert_);
            key = 255;
          }
          break;
        case 59:
          if (!HelpKeyOff) {
            SetBlockCursor(false);
            ShowHelp(DefaultHelpTopic);
            SetBlockCursor(true);
            Con().TextAttr = InputAttr;
          }
          break;
        case 60: case 61: case 62: case 63: case 64: case 65: case 66:
          key = static_cast<std::uint8_t>(key + 142);
          fromFKey = true;
          break;
        case 67: if (InSet(17)) key = 17; break;
        case 68: if (InSet(16)) key = 16; break;
        case 71: key = InSet(14) ? 14 : 11; break;
        case 72: if (InSet(5)) key = 5; else StackNavigation(72); break;
        case 73: if (InSet(2)) key = 2; else StackNavigation(73); break;
        case 75: key = 19; break;
        case 77: key = 4; break;
        case 79: key = InSet(18) ? 18 : 12; break;
        case 80: if (InSet(24)) key = 24; else StackNavigation(80); break;
        case 81: if (InSet(3)) key = 3; else StackNavigation(81); break;
        case 82: key = 22; break;
        case 83: key = 7; break;
        case 115: key = 1; break;
        case 116: key = 6; break;
        case 117: key = 26; break;
        case 118: if (InSet(15)) key = 15; break;
        case 119: key = 23; break;
        case 132: if (InSet(21)) key = 21; break;
        case 13: break;
        default: key = 0; break;
      }
    } else if (!shifted && key == 9) {
      special = true;
      StackNavigation(77);
    }

    if (firstArmed_ && !special && !shifted) {
      if (key == 8 || key == 13 || key == 27) {
        firstArmed_ = false;
        if (key == 8) untouched_ = false;
      } else if (key != 11 && key != 12 && key != 25 &&
                 PictureAdmits(LetterForFirstKey(), key, t_, true)) {
        t_.clear();
        p_ = h_ = 0;
        SkipLiterals();
        Draw();
        firstArmed_ = false;
        untouched_ = false;
      }
    }

    bool handled = false;
    if (!fromFKey && !shifted) handled = EditFunction(key);
    if (!handled && !special && (shifted || (key != 13 && key != 27))) Insert(key);
    PlaceCursor();

    if (shifted) continue;
    const bool inSet = InSet(key) && (key < 201 || key > 210 || fromFKey);
    if (inSet || (key == 27 && !special && (!EscRestores || untouched_))) {
      Finish(key);
      return MapExitKey(key);
    }
  }
}

}  // namespace

void EditLine(std::string& text, std::uint8_t maxLen, std::uint8_t shown, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey, std::string_view picture) {
  std::string pic = picture.empty() ? std::string(maxLen, 'X') : std::string(picture);
  if (pic.size() != maxLen) {
    RunTimeError(kErrRangeCheck, IntToStr(maxLen) + " <-> " + IntToStr(static_cast<std::int32_t>(pic.size())) +
                                     " Definition-error 01: Picture-length <> String-length");
  }
  if (KeyStacking) FlushKeys();
  int row = y;
  if (CentreRows && row + RowOffset >= 1 && row + RowOffset <= ScrRows) row += RowOffset;
  SetCentring(false, true);
  Con().TextAttr = InputAttr;
  try {
    LineEditor editor(text, maxLen, shown, x, row, exitKeys, std::move(pic));
    exitKey = editor.Run();
  } catch (...) {
    SetCentring(true, true);
    throw;
  }
  SetCentring(true, true);
}

// ---- Numbers ----

namespace {

// Fixed notation with `decimals` places and no leading blanks.
std::string FixedText(double v, int decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The decimal value of an entry; the longest number at its start, 0 when none.
double EntryValue(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc()) return 0;
  return v;
}

}  // namespace

void EditReal(double& value, std::uint16_t digits, std::uint16_t decimals, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, double min, double max, std::uint8_t& exitKey) {
  if (digits == 0) RunTimeError(kErrRangeCheck, "Number of digits before the period must be greater than 1");
  int width = digits + (decimals != 0 ? decimals + 1 : 0) + (min < 0 ? 1 : 0);
  if (width > 255) width = 255;
  const std::string picture(width, min < 0 ? '9' : '7');
  for (;;) {
    std::string text = FixedText(value, decimals);
    if (static_cast<int>(text.size()) > width) text.resize(width);
    EditLine(text, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width), x, y, exitKeys,
             exitKey, picture);
    TrimBlanks(text);
    if (!text.empty() && text.back() == '.') text += '0';
    value = text.empty() ? 0.0 : EntryValue(text);
    if (value > max) {
      value = max;
    } else if (value < min) {
      value = min;
    } else {
      break;
    }
  }
  const std::string shown = value == 0 ? "0." + std::string(decimals, '0') : FixedText(value, decimals);
  WriteAt(x, y, InputDoneAttr, shown, width);
}

void EditInt(std::int32_t& value, std::int32_t min, std::int32_t max, std::uint8_t x,
             std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey) {
  const std::string maxText = IntToStr(max);
  double copy = value;
  EditReal(copy, static_cast<std::uint16_t>(maxText.size()), 0, x, y, exitKeys, min, max, exitKey);
  value = static_cast<std::int32_t>(std::nearbyint(copy));
  WriteAt(x, y, InputDoneAttr, IntToStr(value), static_cast<int>(maxText.size()));
}

void EditWord(std::uint16_t& value, std::uint16_t min, std::uint16_t max, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey) {
  std::int32_t copy = value;
  EditInt(copy, min, max, x, y, exitKeys, exitKey);
  value = static_cast<std::uint16_t>(copy & 0xFFFF);
}

}  // namespace tvx
