/*
 * Edits one line of text in place on the screen under the control of a picture, which says for
 * each position which characters it takes. EditLine checks the picture and runs a LineEditor,
 * whose loop reads a key, turns extended keys into control codes, applies an editing function or
 * inserts the character, and ends when the key is in the caller's exit set. The number editors are
 * stacked on top: EditWord calls EditInt, which calls EditReal, which calls EditLine until the
 * value is in range. With key stacking on, the module also puts keys back into the console's
 * queue, so that the calling field objects see the navigation that ended an edit. The settings
 * live in one resettable record, reached from outside through references.
 */
#include "screen/editline.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/base/state.h"
#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "screen/console.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screenutil.h"

namespace tvx {

namespace {

// The line editor's values, at their start values.
struct EditLineState {
  std::uint8_t inputAttr = 3;
  std::uint8_t inputDoneAttr = 33;
  // When true, Esc after a change brings the original text back and editing goes on; when false,
  // Esc ends the edit at once.
  bool escRestores = true;
  bool helpKeyOff = false;
  bool noFinalRedraw = false;
  // Drawn at picture positions not yet filled, and treated as a stop by the word functions.
  char pictureFill = static_cast<char>(176);
  bool keyStacking = false;
  bool ctrlCIsEsc = false;
  std::string typeAheadBuffer;
  bool allowShell = false;
  bool ttyOutput = false;
};
EditLineState g;
// The reset assigns into the same object, so the references below stay bound to live fields.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

}  // namespace

std::uint8_t& InputAttr = g.inputAttr;
std::uint8_t& InputDoneAttr = g.inputDoneAttr;
bool& EscRestores = g.escRestores;
bool& HelpKeyOff = g.helpKeyOff;
bool& NoFinalRedraw = g.noFinalRedraw;
char& PictureFill = g.pictureFill;
bool& KeyStacking = g.keyStacking;
bool& CtrlCIsEsc = g.ctrlCIsEsc;
std::string& TypeAheadBuffer = g.typeAheadBuffer;
namespace editline {
bool& AllowShell = g.allowShell;
bool& TtyOutput = g.ttyOutput;
}  // namespace editline

// Folds the one or two characters of a key into a code and a flag: 'a' gives {97, false}, while 0
// followed by 68 gives {68, true}. Callers must look at the flag, since code 68 alone is the
// letter D.
ToolkitKey ReadToolkitKey() {
  auto c = static_cast<std::uint8_t>(Con().ReadKey());
  if (c == key::Ctrl('C') && CtrlCIsEsc) return {key::kEsc, false};
  if (c != 0) return {c, false};
  // An extended key whose code never came counts as Esc.
  if (!Con().KeyPressed()) return {key::kEsc, false};
  return {static_cast<std::uint8_t>(Con().ReadKey()), true};
}

void SetInputColours(std::uint8_t editAttr, std::uint8_t doneAttr) {
  InputAttr = editAttr;
  InputDoneAttr = doneAttr;
}

// ---- Pictures ----

bool IsPictureLetter(char c) {
  // Any character not listed here is a literal that the editor fills in itself: in "99/99" the
  // slash is a literal. The digits 7, 8 and 9 can therefore not be used as literals.
  switch (c) {
    case 'X': case 'U': case 'D': case '8': case '9': case '7': case 'N': case 'M':
    case 'S': case 'A': case 'K': case 'L': case 'F': case 'G': case 'Z': case 'H':
    case 'P':
      return true;
    default:
      return false;
  }
}

namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsUpperLetter(std::uint8_t c) { return IsUpperAscii(static_cast<char>(c)); }
bool OneOf(std::uint8_t c, std::string_view set) { return set.find(static_cast<char>(c)) != std::string_view::npos; }

// Letters that test and store the upper-cased key.
bool UpperLetter(char letter) { return std::string_view("UKLFGZAH").find(letter) != std::string_view::npos; }

}  // namespace

// Decides whether a key fits a picture letter. firstKeyTest asks only whether the key would start
// a new text, and relaxes X, U and Z for that; text matters for Z alone. A literal falls to the
// default and admits nothing.
bool PictureAdmits(char letter, std::uint8_t c, std::string_view text, bool firstKeyTest) {
  const std::uint8_t u = UpCaseByte(c);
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
      // Z takes each letter once: with "AB" in the field, 'a' becomes 'A', is found and is
      // refused. The first-key test skips this because the old text is about to be cleared.
      return IsUpperLetter(u) && (firstKeyTest || text.find(static_cast<char>(u)) == std::string_view::npos);
    case 'H': return u == ' ' || IsDigit(u) || (u >= 'A' && u <= 'F');
    case 'P': return c >= 32;
    default: return false;
  }
}

// ---- Key stacking ----

namespace {

void QueueKey(std::uint8_t c) { Con().QueueKey(static_cast<char>(c)); }
// The 0 must go first, as ReadToolkitKey takes it as the sign that a code follows.
void QueueExtended(std::uint8_t code) {
  Con().QueueKey(0);
  Con().QueueKey(static_cast<char>(code));
}
// Enter, the extended key, Enter: moves the caller's focus and comes back editing.
void QueueNavigation(std::uint8_t code) {
  QueueKey(key::kEnter);
  QueueExtended(code);
  QueueKey(key::kEnter);
}

}  // namespace

void FlushKeys() {
  while (Con().KeyPressed()) Con().ReadKey();
}

void SaveTypeAhead() {
  TypeAheadBuffer.clear();
  while (Con().KeyPressed()) {
    char c = Con().ReadKey();
    // Keys beyond kMaxStr are still read from the console but dropped.
    if (TypeAheadBuffer.size() < kMaxStr) TypeAheadBuffer.push_back(c);
  }
}

// Queues the saved keys in their old order. The buffer is not emptied, so a second call queues
// them again.
void RestoreTypeAhead() {
  for (std::size_t i = 0; i < TypeAheadBuffer.size(); ++i) {
    auto c = static_cast<std::uint8_t>(TypeAheadBuffer[i]);
    // A 0 and the character after it are one extended key and are queued together; a 0 at the very
    // end has no partner and goes as a plain character.
    if (c == 0 && i + 1 < TypeAheadBuffer.size()) {
      QueueExtended(static_cast<std::uint8_t>(TypeAheadBuffer[++i]));
    } else {
      QueueKey(c);
    }
  }
}

bool StackEnter() {
  QueueKey(key::kEnter);
  return true;
}

// Returns true when stacking is off or when Space was pressed. Enter, Esc and extended keys return
// false and are queued again as navigation for the caller.
bool StackPrompt(std::uint8_t x, std::uint8_t y, std::uint8_t attr, std::string_view text,
                 std::uint8_t width) {
  if (!KeyStacking) {
    WriteAt(x, y, attr, text, width);
    return true;
  }
  FlushKeys();
  ToolkitKey pressed{0, false};
  // Picks up a key that arrived just after the flush; if it is already an answer, the prompt is
  // not shown.
  if (Con().KeyPressed()) pressed = ReadToolkitKey();
  auto answered = [&] {
    return !pressed.extended && (pressed.code == key::kEnter || pressed.code == key::kEsc || pressed.code == key::kSpace);
  };
  if (!answered()) {
    std::string prompt = text.empty() ? std::string("<Press SPACE bar>") : std::string(text);
    WriteAt(x, y, InputAttr, prompt, static_cast<int>(prompt.size()));
    // Ordinary keys other than Enter, Esc and Space are swallowed; an extended key ends the wait
    // as well.
    do pressed = ReadToolkitKey();
    while (!answered() && !pressed.extended);
  }
  bool result = false;
  if (answered()) {
    // Up to ten waiting characters are taken out first and queued again below, so the keys
    // standing for the answer get in ahead of them.
    std::string saved;
    while (Con().KeyPressed() && saved.size() < 10) saved.push_back(Con().ReadKey());
    if (pressed.code == key::kEnter) {
      QueueExtended(key::kDown);
      QueueKey(key::kEnter);
    } else if (pressed.code == key::kEsc) {
      QueueKey(key::kEsc);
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
    QueueExtended(pressed.code);
    if (key::IsCursorKey(pressed.code)) QueueKey(key::kEnter);  // navigation keys go on to the next field
  }
  if (text.empty()) {
    // 17 blanks cover exactly the default prompt "<Press SPACE bar>".
    WriteAt(x, y, attr, std::string(17, ' '), width);
  } else {
    WriteAt(x, y, attr, text, width);
  }
  return result;
}

// ---- The line editor ----

namespace {

using key::Ctrl;

// Separators of the word functions.
bool IsWordSep(char c) { return c == '/' || c == ' ' || c == ';' || c == ':' || c == '\\' || c == '.'; }
// Separators of delete-word-right ("\" is none there).
bool IsDeleteSep(char c) { return c == '/' || c == ' ' || c == ';' || c == ':' || c == '.'; }

// The control codes that end an edit, as returned to the caller (the navigation key
// each one stands for); other exit keys are returned as they are.
struct ExitKeyName {
  std::uint8_t control;
  std::uint8_t returned;
};
constexpr ExitKeyName kExitKeyNames[] = {
    {Ctrl('B'), key::kPgUp},     {Ctrl('C'), key::kPgDn}, {Ctrl('E'), key::kUp},
    {Ctrl('N'), key::kHome},     {Ctrl('O'), key::kCtrlPgDn}, {Ctrl('R'), key::kEnd},
    {Ctrl('U'), key::kCtrlPgUp}, {Ctrl('X'), key::kDown},
};

// F9 and F10 go on as Ctrl-Q and Ctrl-P, which have no row here, so the caller receives those
// control codes.
std::uint8_t MapExitKey(std::uint8_t code) {
  for (const ExitKeyName& e : kExitKeyNames)
    if (e.control == code) return e.returned;
  return code;
}

// Codes F2..F8 take in an exit-key set (F2 + 142 .. F8 + 142).
constexpr std::uint8_t kFKeyShift = 142;

// Works on its own copy of the text and touches the caller's string only in Finish. Positions
// count from 0: p_ is where the next character goes and h_ is the first character visible in the
// field, so the cursor stands p_ - h_ columns from the left edge. A function that moves p_ must
// also keep h_ in step.
class LineEditor {
 public:
  // Holds a reference to text, which must outlive the editor. The picture must have maxLen
  // characters, because Insert indexes it by position without a check of its own.
  LineEditor(std::string& text, int maxLen, int shown, int x, int y, CharSet keys, std::string picture)
      : caller_(text), maxLen_(maxLen), shown_(shown), x_(x), y_(y), keys_(keys), pic_(std::move(picture)) {}

  std::uint8_t Run();

  // The editing functions, each bound to its control key (see kEditKeys).
  void WordLeft();
  void CharRight();
  void WordRight();
  void DeleteChar();
  void Backspace();
  void ToStart();
  void ToEnd();
  void CharLeft();
  void DeleteWordRight();
  void ToggleInsert();
  void Clear();

  // Extended keys with work of their own; each returns the code the key goes on as.
  std::uint8_t Shell(std::uint8_t code);
  std::uint8_t Help(std::uint8_t code);
  std::uint8_t FunctionKey(std::uint8_t code);

 private:
  // Positions beyond the picture count as not literal.
  bool Literal(int pos) const { return pos < static_cast<int>(pic_.size()) && !IsPictureLetter(pic_[static_cast<std::size_t>(pos)]); }
  int Len() const { return static_cast<int>(t_.size()); }
  // The letter that governs the next key: position p + 1, or past the end the last one.
  char LetterForFirstKey() const {
    if (p_ < static_cast<int>(pic_.size())) return pic_[static_cast<std::size_t>(p_)];
    return pic_.empty() ? '\0' : pic_.back();
  }
  bool InSet(std::uint8_t k) const { return keys_.has(k); }

  void Restart();
  void SkipLiterals();
  void Draw() const;
  void PlaceCursor() const;
  // The code an extended key goes on as (0 for a key the editor does not know).
  std::uint8_t TranslateExtended(std::uint8_t code);
  // Applies an editing function; false when the key is not one and is offered for insertion.
  bool EditFunction(std::uint8_t code);
  void Insert(std::uint8_t code);
  void Finish(std::uint8_t code);

  std::string& caller_;
  // Initialised from caller_, so it has to stay declared after it.
  const std::string original_ = caller_;
  int maxLen_, shown_, x_, y_;
  CharSet keys_;
  // mask_ is the picture with its letters replaced by PictureFill, shown behind the text typed so
  // far.
  std::string pic_, mask_;
  // True when the picture has a literal. Text may then not shift, so deleting and insert mode are
  // switched off.
  bool lit_ = false;
  std::string t_;
  int p_ = 0, h_ = 0;
  bool insert_ = true;
  // Cleared by an inserted character, and by a first key that replaces the text or is Backspace.
  // Esc ends the edit while this is set.
  bool untouched_ = true;
  // While set, the first fitting character replaces the whole old text instead of being added to
  // it.
  bool firstArmed_ = true;
  bool queued_ = false;
  bool fromFKey_ = false;  // the key being handled is F2..F8

  // With key stacking on, queues the navigation key once per edit, so the field
  // objects see it after the edit ends.
  void StackNavigation(std::uint8_t code) {
    // The flag also stops Finish from queueing a second navigation for the same edit.
    if (KeyStacking && !queued_) {
      QueueNavigation(code);
      queued_ = true;
    }
  }
};

// The editing functions by control key.
struct EditKey {
  std::uint8_t code;
  void (LineEditor::*run)();
};
// Run offers each key to this table before trying to insert it, so these codes never become text
// unless a shift key is down.
constexpr EditKey kEditKeys[] = {
    {Ctrl('A'), &LineEditor::WordLeft},        {Ctrl('D'), &LineEditor::CharRight},
    {Ctrl('F'), &LineEditor::WordRight},       {Ctrl('G'), &LineEditor::DeleteChar},
    {key::kBackspace, &LineEditor::Backspace}, {key::kDelChar, &LineEditor::Backspace},
    {Ctrl('K'), &LineEditor::ToStart},         {Ctrl('L'), &LineEditor::ToEnd},
    {Ctrl('S'), &LineEditor::CharLeft},        {Ctrl('T'), &LineEditor::DeleteWordRight},
    {Ctrl('V'), &LineEditor::ToggleInsert},    {Ctrl('Y'), &LineEditor::Clear},
};

// What an extended key becomes. `exitAs`: the control code it goes on as when the
// exit-key set holds that code; otherwise `editAs`, the control code of its editing
// function; otherwise, with key stacking, `stacks` is queued for the caller. `run`
// does a key's own work first. A key of none of the rows goes on as 0.
struct ExtendedKey {
  std::uint8_t code;
  std::uint8_t exitAs = 0;
  std::uint8_t editAs = 0;
  std::uint8_t stacks = 0;
  std::uint8_t (LineEditor::*run)(std::uint8_t) = nullptr;
};
// Home shows the order of choice: with Ctrl('N') in the exit set it ends the edit, otherwise it
// becomes Ctrl('K') and moves the cursor to the start.
constexpr ExtendedKey kExtendedKeys[] = {
    {.code = key::kShiftTab, .stacks = key::kLeft},
    {.code = key::kAltZ, .run = &LineEditor::Shell},
    {.code = key::kF1, .run = &LineEditor::Help},
    {.code = key::kF2, .run = &LineEditor::FunctionKey},
    {.code = key::kF3, .run = &LineEditor::FunctionKey},
    {.code = key::kF4, .run = &LineEditor::FunctionKey},
    {.code = key::kF5, .run = &LineEditor::FunctionKey},
    {.code = key::kF6, .run = &LineEditor::FunctionKey},
    {.code = key::kF7, .run = &LineEditor::FunctionKey},
    {.code = key::kF8, .run = &LineEditor::FunctionKey},
    {.code = key::kF9, .exitAs = Ctrl('Q')},
    {.code = key::kF10, .exitAs = Ctrl('P')},
    {.code = key::kHome, .exitAs = Ctrl('N'), .editAs = Ctrl('K')},
    {.code = key::kUp, .exitAs = Ctrl('E'), .stacks = key::kUp},
    {.code = key::kPgUp, .exitAs = Ctrl('B'), .stacks = key::kPgUp},
    {.code = key::kLeft, .editAs = Ctrl('S')},
    {.code = key::kRight, .editAs = Ctrl('D')},
    {.code = key::kEnd, .exitAs = Ctrl('R'), .editAs = Ctrl('L')},
    {.code = key::kDown, .exitAs = Ctrl('X'), .stacks = key::kDown},
    {.code = key::kPgDn, .exitAs = Ctrl('C'), .stacks = key::kPgDn},
    {.code = key::kIns, .editAs = Ctrl('V')},
    {.code = key::kDel, .editAs = Ctrl('G')},
    {.code = key::kCtrlLeft, .editAs = Ctrl('A')},
    {.code = key::kCtrlRight, .editAs = Ctrl('F')},
    {.code = key::kCtrlEnd, .editAs = Ctrl('Z')},
    {.code = key::kCtrlPgDn, .exitAs = Ctrl('O')},
    {.code = key::kCtrlHome, .editAs = Ctrl('W')},
    {.code = key::kCtrlPgUp, .exitAs = Ctrl('U')},
    {.code = key::kEnter},
};

// Moves the cursor over literals and writes them into the text on the way. With picture "99/99"
// and text "12", position 2 is the slash: the text becomes "12/" and the cursor goes to 3.
void LineEditor::SkipLiterals() {
  while (p_ < maxLen_ && Literal(p_)) {
    ++p_;
    if (p_ - 1 < Len()) {
      t_[static_cast<std::size_t>(p_ - 1)] = pic_[static_cast<std::size_t>(p_ - 1)];
    } else {
      t_.push_back(pic_[static_cast<std::size_t>(p_ - 1)]);
    }
    // Scrolls one column for a literal that carries the cursor to the edge of the field.
    if (p_ == shown_ || p_ - h_ >= shown_) ++h_;
  }
}

void LineEditor::Restart() {
  t_ = original_.substr(0, static_cast<std::size_t>(maxLen_));
  untouched_ = true;
  // Code 0 in the exit set is a flag, not a key: it keeps the first character from replacing the
  // text. It is then removed, since unknown extended keys go on as 0 and would otherwise end the
  // edit.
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
  // May add text: an empty entry with picture "(999)" starts as "(" with the cursor behind it. The
  // scroll offset is therefore worked out only afterwards.
  SkipLiterals();
  if (Len() <= shown_) {
    h_ = 0;
  } else if (Len() < maxLen_) {
    // Leaves a free column for the cursor: 15 characters of at most 20 in a field of 10 give
    // offset 6, showing nine characters and one empty place. A full text needs no such place and
    // shows its last ten.
    h_ = Len() - shown_ + 1;
  } else {
    h_ = Len() - shown_;
  }
  Draw();
  PlaceCursor();
}

void LineEditor::Draw() const {
  std::string s = h_ < Len() ? t_.substr(static_cast<std::size_t>(h_)) : std::string();
  if (static_cast<int>(s.size()) < shown_) {
    int from = h_ + static_cast<int>(s.size());
    // Text and mask share their positions, so the mask continues exactly where the text stops:
    // "12/" is followed by two fill characters.
    if (from < static_cast<int>(mask_.size())) s += mask_.substr(static_cast<std::size_t>(from));
  }
  if (static_cast<int>(s.size()) > shown_) s.resize(static_cast<std::size_t>(shown_));
  WriteAt(x_, y_, InputAttr, s, 0);
}

void LineEditor::PlaceCursor() const {
  // The column offset is added here because GotoXY takes a plain screen position; the row offset
  // is already in y_ from EditLine.
  int col = x_ + p_ - h_ + (CentreCols ? ColOffset : 0);
  Con().GotoXY(col, y_);
  Con().Flush();
}

// Steps back over separators, then over the word, then forward again if it stopped on a separator.
// In "one two" from position 7 it runs back to the blank at 3 and ends at 4.
void LineEditor::WordLeft() {
  if (p_ > 0) --p_;
  while (p_ > 0 && p_ < Len() && IsWordSep(t_[static_cast<std::size_t>(p_)])) --p_;
  while (p_ > 0 && p_ < Len() && !IsWordSep(t_[static_cast<std::size_t>(p_)])) --p_;
  if (p_ > 0 && p_ < Len() && IsWordSep(t_[static_cast<std::size_t>(p_)])) ++p_;
  if (p_ < h_) {
    h_ = p_;
    Draw();
  }
}

// Stops at the end of the text and jumps over literals: in "12/34" it goes from 1 to 3.
void LineEditor::CharRight() {
  if (p_ >= Len()) return;
  ++p_;
  while (p_ < maxLen_ && p_ < Len() && Literal(p_)) ++p_;
  if (p_ - h_ >= shown_) {
    // Inside the text the character under the cursor takes the last visible column; at the end the
    // cursor stands just behind the last character.
    h_ = p_ < Len() ? p_ - shown_ + 1 : p_ - shown_;
    if (p_ - h_ > shown_) ++h_;
    Draw();
  }
}

// Skips the rest of the word and then the separators, so "one two" leads from 0 to 4. A fill
// character stops both loops.
void LineEditor::WordRight() {
  while (p_ < Len() && !IsWordSep(t_[static_cast<std::size_t>(p_)]) && t_[static_cast<std::size_t>(p_)] != PictureFill) ++p_;
  while (p_ < Len() && IsWordSep(t_[static_cast<std::size_t>(p_)]) && t_[static_cast<std::size_t>(p_)] != PictureFill) ++p_;
  if (p_ - h_ >= shown_) {
    h_ = p_ - shown_;
    Draw();
  }
}

void LineEditor::DeleteChar() {
  // With literals in the picture a deletion would pull later characters onto the wrong positions,
  // so nothing happens.
  if (!lit_ && p_ < Len()) {
    t_.erase(static_cast<std::size_t>(p_), 1);
    Draw();
  }
}

void LineEditor::Backspace() {
  if (p_ < 1 || p_ > Len()) return;
  if (!lit_) {
    t_.erase(static_cast<std::size_t>(p_ - 1), 1);
    --p_;
    // Scrolls back together with the cursor, which so keeps its screen column.
    if (h_ > 0) --h_;
  } else {
    // With literals, the cursor goes back to the nearest letter position. The text is cut there
    // only if no other letter position follows: "12/3" becomes "12/" and then "1", but from
    // position 2 in "12/34" only the cursor moves.
    int q = p_ - 1;
    while (q > 0 && Literal(q)) --q;
    p_ = q;
    bool lastLetter = true;
    for (int i = q + 1; i < Len(); ++i) {
      if (!Literal(i)) lastLetter = false;
    }
    if (lastLetter && !Literal(q)) t_.resize(static_cast<std::size_t>(q));
    if (p_ < h_) h_ = p_;
    // Needed when the search stopped on a literal at the very start: the cursor is put behind it
    // again.
    SkipLiterals();
  }
  Draw();
}

void LineEditor::ToStart() {
  p_ = h_ = 0;
  SkipLiterals();
  Draw();
}

void LineEditor::ToEnd() {
  p_ = Len();
  h_ = Len() > shown_ ? Len() - shown_ : 0;
  Draw();
}

void LineEditor::CharLeft() {
  if (p_ > 0) --p_;
  while (p_ > 0 && Literal(p_)) --p_;
  if (h_ >= p_) {
    // Keeps one character visible to the left of the cursor: with h_ at 5, moving from 6 to 5
    // scrolls to 4.
    h_ = p_ > 0 ? p_ - 1 : 0;
    Draw();
  }
}

// Deletes the rest of the word and the separators or fill characters after it: "one two" at
// position 0 leaves "two".
void LineEditor::DeleteWordRight() {
  if (lit_) return;
  int e = p_;
  while (e < Len() && t_[static_cast<std::size_t>(e)] != PictureFill && !IsDeleteSep(t_[static_cast<std::size_t>(e)])) ++e;
  while (e < Len() && (t_[static_cast<std::size_t>(e)] == PictureFill || IsDeleteSep(t_[static_cast<std::size_t>(e)]))) ++e;
  t_.erase(static_cast<std::size_t>(p_), static_cast<std::size_t>(e - p_));
  Draw();
}

void LineEditor::ToggleInsert() {
  // A picture with literals overwrites in any case, so the mode and its cursor shape stay as they
  // are.
  if (lit_) return;
  insert_ = !insert_;
  SetEditCursor(insert_);
}

void LineEditor::Clear() {
  t_.clear();
  p_ = h_ = 0;
  // Puts the leading literals back into the emptied text.
  SkipLiterals();
  Draw();
}

std::uint8_t LineEditor::Shell(std::uint8_t code) {
  // With the shell off, Alt-Z passes through unchanged and can still serve as an exit key.
  if (!editline::AllowShell) return code;
  SetEditCursor(false);
  ShellOut();
  SetEditCursor(insert_);
  return 255;  // no key: the edit goes on
}

std::uint8_t LineEditor::Help(std::uint8_t code) {
  if (!HelpKeyOff) {
    SetBlockCursor(false);
    ShowHelp(DefaultHelpTopic);
    SetBlockCursor(true);
    Con().TextAttr = InputAttr;
  }
  // The key is handed on after the help screen, so F1 can also end the edit when it is in the exit
  // set.
  return code;
}

std::uint8_t LineEditor::FunctionKey(std::uint8_t code) {
  // F2 becomes 60 + 142 = 202, which is also a character that can be typed; the flag lets Run tell
  // the two apart.
  fromFKey_ = true;
  return static_cast<std::uint8_t>(code + kFKeyShift);
}

// The first matching row decides, in the order own work, exit code, editing code, stacking. Up
// with Ctrl('E') in the exit set returns that code, and MapExitKey later turns it back into Up for
// the caller.
std::uint8_t LineEditor::TranslateExtended(std::uint8_t code) {
  for (const ExtendedKey& k : kExtendedKeys) {
    if (k.code != code) continue;
    if (k.run != nullptr) return (this->*k.run)(code);
    if (k.exitAs != 0 && InSet(k.exitAs)) return k.exitAs;
    if (k.editAs != 0) return k.editAs;
    if (k.stacks != 0) StackNavigation(k.stacks);
    return code;
  }
  return 0;
}

bool LineEditor::EditFunction(std::uint8_t code) {
  for (const EditKey& k : kEditKeys) {
    if (k.code != code) continue;
    (this->*k.run)();
    // After a cursor move or a deletion the user is editing the old text, so the next character
    // must no longer replace it.
    firstArmed_ = false;
    return true;
  }
  return false;
}

void LineEditor::Insert(std::uint8_t code) {
  if (p_ >= maxLen_ || code < 2) return;
  const char letter = pic_[static_cast<std::size_t>(p_)];
  // Also refuses when the position holds a literal, as PictureAdmits knows no rule for it.
  if (!PictureAdmits(letter, code, t_, false)) return;
  untouched_ = false;
  firstArmed_ = false;
  ++p_;
  // At the last position the view stays put, so a full field keeps its last characters in sight
  // with the cursor behind them.
  if ((p_ == shown_ || p_ - h_ >= shown_) && p_ < maxLen_) ++h_;
  char c = static_cast<char>(code);
  if (UpperLetter(letter)) c = UpCase(c);
  // The letter L stores a blank as an underscore.
  if (letter == 'L' && c == ' ') c = '_';
  if (insert_ && !lit_ && p_ < maxLen_) {
    t_.insert(t_.begin() + (p_ - 1), c);
    // What is pushed beyond the limit is lost: inserting x at position 1 of a full "abcde" gives
    // "axbcd".
    if (Len() > maxLen_) t_.resize(static_cast<std::size_t>(maxLen_));
  } else if (p_ - 1 < Len()) {
    t_[static_cast<std::size_t>(p_ - 1)] = c;
  } else {
    t_.push_back(c);
  }
  // Carries the cursor past literals right after the character: typing 2 behind "1" in "99/99"
  // gives "12/".
  if (lit_) SkipLiterals();
  Draw();
}

void LineEditor::Finish(std::uint8_t code) {
  // Shows the text from its start, however far the field was scrolled.
  if (!NoFinalRedraw) WriteAt(x_, y_, InputDoneAttr, t_.substr(0, static_cast<std::size_t>(shown_)), shown_);
  // Runs for every exit key, Esc included, so the caller gets the text as it stands now.
  caller_ = t_;
  if (KeyStacking && !queued_) {
    // The caller sees the key that ended the edit as the navigation it stands for.
    if (code == key::kEnter) {
      QueueExtended(key::kDown);
      QueueKey(key::kEnter);
    } else if (code == key::kEsc) {
      QueueKey(key::kEsc);
    } else if (code == Ctrl('P')) {
      QueueExtended(key::kF10);
    } else if (code == Ctrl('Q')) {
      QueueExtended(key::kF9);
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
    // While a shift key is down, a key is only offered for insertion: it is not translated, runs
    // no editing function and cannot end the edit.
    const bool shifted = RightShiftDown() || LeftShiftDown();
    std::uint8_t code = read.code;
    bool special = read.extended;  // never inserted
    fromFKey_ = false;

    // The first Esc after a change restores the text and marks it untouched, so a second Esc
    // reaches the exit test below.
    if (!shifted && !read.extended && code == key::kEsc && !untouched_ && EscRestores) {
      Restart();
      continue;
    }
    if (!shifted && read.extended) {
      firstArmed_ = false;
      code = TranslateExtended(code);
    } else if (!shifted && code == key::kTab) {
      // Tab is never stored as text; with key stacking on it is queued as a move to the right.
      special = true;
      StackNavigation(key::kRight);
    }

    if (firstArmed_ && !special && !shifted) {
      // These three leave the old text in place; Backspace then deletes from its end as usual.
      if (code == key::kBackspace || code == key::kEnter || code == key::kEsc) {
        firstArmed_ = false;
        if (code == key::kBackspace) untouched_ = false;
      } else if (code != Ctrl('K') && code != Ctrl('L') && code != Ctrl('Y') &&
                 PictureAdmits(LetterForFirstKey(), code, t_, true)) {
        // Only clears here; the character itself is added by Insert below. With "100" in the
        // field, typing 5 leaves "5".
        t_.clear();
        p_ = h_ = 0;
        SkipLiterals();
        Draw();
        firstArmed_ = false;
        untouched_ = false;
      }
    }

    bool handled = false;
    if (!fromFKey_ && !shifted) handled = EditFunction(code);
    if (!handled && !special && (shifted || (code != key::kEnter && code != key::kEsc))) Insert(code);
    PlaceCursor();

    if (shifted) continue;
    // F2..F8 end the edit only as themselves, not as typed codes 202..208.
    const bool fKeyCode = code >= key::kF1 + kFKeyShift && code <= key::kF10 + kFKeyShift;
    const bool inSet = InSet(code) && (!fKeyCode || fromFKey_);
    // Esc ends the edit even when the exit set does not hold it, unless there is a change to
    // restore first.
    if (inSet || (code == key::kEsc && !special && (!EscRestores || untouched_))) {
      // Finish needs the code before it is mapped, as it compares with the control codes for F9
      // and F10.
      Finish(code);
      return MapExitKey(code);
    }
  }
}

}  // namespace

void EditLine(std::string& text, std::uint8_t maxLen, std::uint8_t shown, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey, std::string_view picture) {
  // Without a picture every position takes the letter X, so anything from code 2 up is accepted.
  std::string pic = picture.empty() ? std::string(maxLen, 'X') : std::string(picture);
  // The editor relies on one picture character for each text position, so a mismatch must stop
  // here.
  if (pic.size() != maxLen) {
    RunTimeError(kErrRangeCheck, IntToStr(maxLen) + " <-> " + IntToStr(static_cast<std::int32_t>(pic.size())) +
                                     " Definition-error 01: Picture-length <> String-length");
  }
  if (KeyStacking) FlushKeys();
  int row = y;
  // Moves the row by hand, and only if the result is still on the screen.
  if (CentreRows && row + RowOffset >= 1 && row + RowOffset <= ScrRows) row += RowOffset;
  SetCentring(false, true);
  Con().TextAttr = InputAttr;
  try {
    LineEditor editor(text, maxLen, shown, x, row, exitKeys, std::move(pic));
    exitKey = editor.Run();
  } catch (...) {
    // An error thrown while keys are read, such as a lost keyboard, must not leave the editor's
    // centring switched on for the rest of the program.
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
  // from_chars accepts a leading minus but no plus, which the picture for signed numbers allows.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  // Stops at the first character that does not belong to the number: "12-3" gives 12, while "(5"
  // has no number at its start and gives 0.
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc()) return 0;
  return v;
}

}  // namespace

// Edits a number as text and repeats until the value lies within min and max. An entry out of
// range is set to the nearer limit and offered again: 250 with a maximum of 100 reopens the field
// showing 100.
void EditReal(double& value, std::uint16_t digits, std::uint16_t decimals, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, double min, double max, std::uint8_t& exitKey) {
  if (digits == 0) RunTimeError(kErrRangeCheck, "Number of digits before the period must be greater than 1");
  // Five digits, two decimals and a negative minimum need 5 + 3 + 1 = 9 columns, for the period
  // and the sign.
  int width = digits + (decimals != 0 ? decimals + 1 : 0) + (min < 0 ? 1 : 0);
  // EditLine takes its lengths as single bytes.
  if (width > 255) width = 255;
  // Picture 9 admits signs; picture 7 takes only digits and the period, so a field whose minimum
  // is not negative cannot receive a minus.
  const std::string picture(static_cast<std::size_t>(width), min < 0 ? '9' : '7');
  for (;;) {
    std::string text = FixedText(value, decimals);
    // A start value too long for the field is cut on the right, because the text may not exceed
    // the picture.
    if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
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
  // Comparing with 0 also catches a negative zero, which would otherwise be shown with a minus
  // sign.
  const std::string shown = value == 0 ? "0." + std::string(decimals, '0') : FixedText(value, decimals);
  WriteAt(x, y, InputDoneAttr, shown, width);
}

void EditInt(std::int32_t& value, std::int32_t min, std::int32_t max, std::uint8_t x,
             std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey) {
  // The number of digits comes from the maximum alone: 9999 gives four, and EditReal adds a column
  // for the sign when min is negative.
  const std::string maxText = IntToStr(max);
  double copy = value;
  EditReal(copy, static_cast<std::uint16_t>(maxText.size()), 0, x, y, exitKeys, min, max, exitKey);
  // The period can be typed here too, so a fraction is possible; it is rounded to the nearest
  // whole number, with 2.5 going to 2 in the default rounding mode.
  value = static_cast<std::int32_t>(std::nearbyint(copy));
  // Paints over the text EditReal left, now in whole-number form.
  WriteAt(x, y, InputDoneAttr, IntToStr(value), static_cast<int>(maxText.size()));
}

void EditWord(std::uint16_t& value, std::uint16_t min, std::uint16_t max, std::uint8_t x,
              std::uint8_t y, CharSet exitKeys, std::uint8_t& exitKey) {
  std::int32_t copy = value;
  EditInt(copy, min, max, x, y, exitKeys, exitKey);
  // The limits are 16-bit values themselves, so the edited number fits and the mask loses nothing.
  value = static_cast<std::uint16_t>(copy & 0xFFFF);
}

}  // namespace tvx
