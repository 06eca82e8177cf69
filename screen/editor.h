// The full-screen text editor for small text files (the announcement and report
// templates).
//
// The whole file is held in memory, one line of at most 255 characters a list
// element; a line longer than that is cut when the file is loaded (the operator is
// warned once). One line at a time is edited by the line editor, which hands the
// operations that cross lines back to the command loop. The view scrolls sideways
// over the line; typing at column 255 wraps the last word to a new line. F2 offers
// the template keywords from a pick list, F3 imports a file at the cursor, Alt-D
// steps through the line-drawing modes (F1..F10 then insert drawing characters),
// F10 and Ctrl-Z save and leave, F9 and Ctrl-X leave, Esc asks when there are
// changes. Saving writes a new file beside the old one, syncs it and renames it
// over (the old permissions kept), so a failed save leaves the old file whole; the
// file keeps the line end it had (CR LF for a new file).
//
// When ExternalEditor is set, that program runs instead: its text is split into
// words (blanks; double quotes group) and the file name added as one more argument,
// without a shell. When it cannot be started or ends other than with 0, the operator
// may take the internal editor.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>

#include "common/base/record_fields.h"

namespace tvx {

// One line of the edited text.
struct EditorLine {
  std::string Text;  // at most 255 characters
};

class Editor {
 public:
  // Corners (frame included), the file, whether the external editor may be used;
  // wrap column 255 and the attributes of SetEditorColours.
  void Init(const std::string& fileName, int x1, int y1, int x2, int y2, bool externalAllowed);
  // The whole edit of the file; returns when the operator leaves.
  void Run();

  std::uint8_t CurLineAttr = 31;
  std::uint8_t TextAttr = 23;
  std::uint8_t FrameAttr = 63;
  std::uint8_t StatusAttr = 62;
  int InnerWidth = 0;   // x2 - x1 - 1
  int InnerHeight = 0;  // y2 - y1 - 1
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool ExternalAllowed = false;
  std::string FileName;
  int WrapColumn = 255;

 private:
  class Session;
  // True when the external editor did the edit.
  bool RunExternal();
};

// Edits `name` in an editor of the whole screen (columns 2..79, rows 2..rows - 2),
// the external editor allowed.
void EditTextFile(const std::string& name);
// Frame, status, text, current line (start: 63, 62, 23, 31).
void SetEditorColours(std::uint8_t frame, std::uint8_t status, std::uint8_t text, std::uint8_t currentLine);

// The values below are one state with a reset (see common/base/state.h).
// Insert (true, the start) or overwrite; kept from one edit to the next.
extern bool& EditorInsertMode;
// The external editor's command (empty: the internal editor).
extern std::string& ExternalEditor;

// The drawing characters (code page 437) that F1..F10 insert in draw modes 1..5:
// single, double, double across, double down, crossings.
extern const std::array<std::array<std::uint8_t, 10>, 5> LineDrawSets;

// One template keyword of the F2 pick list.
struct KeyWordRec {
  PString<15> KeyWord;
  PString<60> TypeDesc;      // the kinds it serves in the first 9 characters, then what it gives
  std::uint8_t Advance = 0;  // cursor advance after it is inserted; 0: its length
};
TVX_RECORD_SIZE(KeyWordRec, 78);

inline constexpr std::size_t kKeyWords = 124;
extern const std::array<KeyWordRec, kKeyWords> KeyWordTable;

}  // namespace tvx
