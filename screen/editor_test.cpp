/*
 * Runs the editor over temporary files with scripted keys and checks the bytes left in the file,
 * and in some tests the text and colours of the screen. The fixture stages the key strings, runs
 * Init and Run, and then requires that every stage was used up, so a script that leaves the editor
 * too early fails too. Tests with several scenarios call SetUp again between them, while the
 * temporary directory lives as long as the test and carries its files over. The keyword table is
 * also checked on its own, without an editor.
 */
#include "screen/editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::TempDir;

std::string X(std::uint8_t code) { return ExtKey(code); }
// Repeats a key string n times; zero or less gives an empty string.
std::string Times(const std::string& k, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += k;
  return s;
}
// F10 is an extended key built by ExtKey, while Esc and Ctrl-X are single control characters.
const std::string kF10 = X(key::kF10), kEsc = "\x1b", kCtrlX = "\x18";

class EditorTest : public testing::StagedToolkitTest {
 protected:
  // Edits `name` in a window of 20 text rows through the stages.
  void Edit(const std::string& name, const std::vector<std::string>& stages, bool external = false) {
    // The keys are staged before the editor starts, because Run comes back only when the operator
    // has left.
    for (const auto& s : stages) con->Stage(s);
    Editor e;
    e.Init(name, 2, 2, 79, 23, external);
    e.Run();
    // A stage left over means that the editor ended before the script did, even if the file
    // happens to be right.
    EXPECT_EQ(con->StagesLeft(), 0u);
  }
  // The file after the edit of `text` by one stage of keys.
  std::string EditText(const std::string& text, const std::string& keys) {
    testing::WriteAll(file, text);
    Edit(file, {keys});
    return ReadText(file);
  }

  TempDir dir;
  // Must stay below dir, since members are initialised in the order they are declared and this one
  // calls dir.file.
  std::string file = dir.file("t.apl");
};

TEST_F(EditorTest, KeyScripts) {
  const std::string right = X(key::kRight), down = X(key::kDown), end = X(key::kEnd), del = X(key::kDel);
  struct Case {
    const char* what;
    std::string text, keys, result;
  };
  // A hex escape takes in every hex digit after it, so "\x0enew" means Ctrl-N and then "new" just
  // because n is not a hex digit. In the draw mode case one Alt-D gives mode 1, four more give
  // mode 5, and a sixth turns drawing off; without the sixth, F10 would insert a character instead
  // of saving.
  const std::vector<Case> cases = {
      {"split keeps the blank", "abc def\n", Times(right, 4) + "\r" + kF10, "abc \ndef\n"},
      {"Backspace at column 1 joins", "abc\ndef\n", down + "\b" + kF10, "abcdef\n"},
      {"Del after the end joins", "abc\ndef\n", end + del + kF10, "abcdef\n"},
      {"Del further right keeps the blanks", "abc\ndef\n", end + right + right + del + kF10, "abc  def\n"},
      {"Tab at column 1", "", "\ta" + kF10, "        a\r\n"},
      {"Tab at column 5", "", "abcd\te" + kF10, "abcd    e\r\n"},
      {"overwrite after Ins", "abcdef\n", X(key::kIns) + "XY" + X(key::kIns) + "Z" + kF10, "XYZcdef\n"},
      {"Ctrl-N, Ctrl-Y", "one\ntwo\nthree\n", down + "\x0enew" + down + "\x19" + kF10, "one\nnew\nthree\n"},
      {"Ctrl-Y on the last line empties it", "one\n", "\x19" + kF10, "\n"},
      {"Ctrl-T deletes a word", "abc   def\n", "\x14" + kF10, "def\n"},
      {"Ctrl-T beyond the end joins trimmed", "abc\n   def\n", end + "\x14" + kF10, "abcdef\n"},
      {"Ctrl-W deletes the word before", "abc def\n", end + "\x17" + kF10, "abc\n"},
      {"Ctrl-Left and Ctrl-Right", "abc def ghi\n", end + X(key::kCtrlLeft) + X(key::kCtrlLeft) + "X" +
                                                        X(key::kCtrlRight) + "Y" + kF10,
       "abc Xdef Yghi\n"},
      {"Ctrl-Right beyond the end goes to the next line's word", "abc\n  (def\n",
       end + X(key::kCtrlRight) + "X" + kF10, "abc\n  (Xdef\n"},
      {"Ctrl-PgDn then Ctrl-PgUp", "a\nb\nc\n", X(key::kCtrlPgDn) + "z" + X(key::kCtrlPgUp) + "y" + kF10,
       "ya\nb\nzc\n"},
      {"draw mode", "", X(key::kAltA + 2) + X(key::kF1) + X(key::kF2) + X(key::kF5) + Times(X(key::kAltA + 2), 4) +
                            X(key::kF1) + X(key::kF2) + X(key::kAltA + 2) + X(key::kF10),
       "\xDA\xBF\xC4\xC5\xCE\r\n"},
      {"CR line ends are kept", "a\rb\r", down + "x" + kF10, "a\rxb\r"},
      {"CR LF line ends are kept", "a\r\nb", down + "x" + kF10, "a\r\nxb\r\n"},
      {"Ctrl-Z saves", "a\n", "b\x1a", "ba\n"},
      {"F9 leaves without saving", "a\n", "b" + X(key::kF9), "a\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    // The label is printed on failure, since the loop gives the cases the same source position.
    EXPECT_EQ(EditText(c.text, c.keys), c.result) << c.what;
  }
}

TEST_F(EditorTest, MissingFileStartsEmptyAndF10CreatesIt) {
  // Makes sure that no file exists; remove does not fail when there is none. The new file then
  // gets CR LF.
  std::filesystem::remove(file);
  Edit(file, {"new" + kF10});
  EXPECT_EQ(ReadText(file), "new\r\n");
}

TEST_F(EditorTest, WrapAtColumn255MovesTheLastWord) {
  std::string line;
  while (line.size() < 240) line += "word ";
  // 48 times "word " is 240 characters, and these 9 make 249.
  line += "lastword1";  // 249 characters
  // Five z fill the line to 254, so End puts the cursor at column 255 and the next character typed
  // triggers the wrap.
  line.resize(254, 'z');
  // The first line keeps its 240 characters with the closing blank; the 14 characters behind it
  // move down and "xy" follows them.
  const std::string expected1 = line.substr(0, line.rfind(' ') + 1);
  const std::string word = line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(EditText(line + "\n", X(key::kEnd) + "xy" + kF10), expected1 + "\n" + word + "xy\n");
  // A line of 255 characters takes nothing more in insert mode.
  SetUp();
  // The line has no blank and is full, so the b typed at column 1 must be dropped without pushing
  // out the last character.
  const std::string full(255, 'a');
  EXPECT_EQ(EditText(full + "\n", "b" + kF10), full + "\n");
}

TEST_F(EditorTest, PickListKeyWordLeavesTheCursorBetweenTheParentheses) {
  // @just() is entry 106 of 124.
  EXPECT_EQ(EditText("", X(key::kF2) + Times(X(key::kDown), 105) + "\rx" + kF10), "@just(x)\r\n");
  // A plain keyword puts the cursor behind it; Esc in the list inserts nothing.
  SetUp();
  // Enter at once takes the first entry, and the dash shows where the cursor stands. The second F2
  // is closed by Esc, so the text stays as it was.
  EXPECT_EQ(EditText("", X(key::kF2) + "\r-" + X(key::kF2) + kEsc + kF10), "@msgto-\r\n");
}

TEST_F(EditorTest, KeyWordTable) {
  EXPECT_EQ(KeyWordTable.front().KeyWord.str(), "@msgto");
  EXPECT_EQ(KeyWordTable[105].KeyWord.str(), "@just()");
  EXPECT_EQ(KeyWordTable[105].Advance, 6);
  EXPECT_EQ(KeyWordTable.back().KeyWord.str(), "@closeoutput");
  for (const KeyWordRec& k : KeyWordTable) {
    const std::string word = k.KeyWord.str(), type = k.TypeDesc.str();
    EXPECT_EQ(word[0], '@');
    EXPECT_LE(word.size(), 15u);
    // Nine characters of kinds and at least one of description. It is an ASSERT because the lines
    // below rely on the length.
    ASSERT_GE(type.size(), 10u) << word;
    EXPECT_NE(type.substr(0, 9).find_first_of("1234<"), std::string::npos) << word;
    if (word.ends_with("()")) {
      // The cursor must land on the closing parenthesis: "@just()" has 7 characters and an Advance
      // of 6.
      EXPECT_EQ(k.Advance, word.size() - 1) << word;
    } else {
      EXPECT_EQ(k.Advance, 0) << word;
    }
  }
  for (const auto& [word, advance] : {std::pair{"@center()", 8}, {"@assign()", 8}, {"@setoflimit()", 12}, {"@openoutput()", 12}}) {
    // Stays false when the word is not in the table, so a missing keyword fails like a wrong
    // Advance.
    bool seen = false;
    for (const KeyWordRec& k : KeyWordTable)
      if (k.KeyWord.str() == word) seen = k.Advance == advance;
    EXPECT_TRUE(seen) << word;
  }
}

TEST_F(EditorTest, EscAsksOnlyAfterAChange) {
  testing::WriteAll(file, "abc\n");
  // The single Esc has to be enough, as no further stage is there to answer a question.
  Edit(file, {kEsc});
  EXPECT_EQ(ReadText(file), "abc\n");

  SetUp();
  // Abort goes on editing; No leaves without saving.
  Edit(file, {"x" + kEsc, "A", kEsc, "N"});
  // Screen n is the one on view when stage n is handed over, counted from 0. Screen 1 thus shows
  // what "x" and Esc led to, and screen 2 what followed the answer A.
  EXPECT_TRUE(con->Shows(1, "       Save changes ?       "));
  EXPECT_TRUE(con->Shows(1, "Abort"));
  EXPECT_FALSE(con->Shows(2, "Save changes ?"));
  EXPECT_EQ(ReadText(file), "abc\n");

  SetUp();
  Edit(file, {"x" + kEsc, "Y"});
  EXPECT_EQ(ReadText(file), "xabc\n");
}

TEST_F(EditorTest, CtrlPgDnOnThreeLinesPutsTheCursorOnRow3) {
  testing::WriteAll(file, "a\nb\nc\n");
  Edit(file, {X(key::kCtrlPgDn), kCtrlX});
  // Window rows 3..22: the third text row is screen row 5; the cursor stands at its first column.
  EXPECT_EQ(con->Text(1, 3, 5, 1), "c");
  // 31 is the starting value of CurLineAttr, so this row is drawn as the current line.
  EXPECT_EQ(con->Attr(1, 3, 5), 31);
  // Row 2 is the top frame row, where the line and column numbers stand.
  EXPECT_EQ(con->Text(1, 3, 2, 4), " L 3");
  EXPECT_EQ(con->Text(1, 12, 2, 3), "C 1");
}

TEST_F(EditorTest, Import) {
  testing::WriteAll(dir.file("more.txt"), "one\r\ntwo\r\n");
  testing::WriteAll(file, "first\nlast\n");
  // The second stage closes the error box. After the import the cursor is at the start of the last
  // imported line, which is why z comes before "two"; the CR LF of the imported file gives way to
  // the LF of the edited one.
  Edit(file, {X(key::kF3) + dir.file("missing.txt") + "\r", "\r", X(key::kF3) + dir.file("more.txt") + "\rz" + kF10});
  EXPECT_TRUE(con->Shows(1, "Unable to open file"));
  EXPECT_EQ(ReadText(file), "first\none\nztwo\nlast\n");
}

TEST_F(EditorTest, LongLinesAreCutWithAWarning) {
  testing::WriteAll(file, std::string(300, 'a') + "\nb\n");
  // Enter closes the warning, which appears before any key is read. F10 then writes the cut text,
  // so 45 of the 300 characters are gone from the file.
  Edit(file, {"\r", X(key::kF10)});
  EXPECT_TRUE(con->Shows(0, "Lines longer than 255 characters were cut"));
  EXPECT_EQ(ReadText(file), std::string(255, 'a') + "\nb\n");
}

TEST_F(EditorTest, FailedSaveLeavesTheOldFile) {
  testing::WriteAll(file, "old\n");
  ::chmod(file.c_str(), 0644);
  ::chmod(dir.path().c_str(), 0555);
  std::string why;
  // Root is not held back by the directory mode, so the edit has to run as an ordinary user. The
  // results 1 to 3 tell which check failed; -1 means that the run itself was not possible.
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        // The failed save keeps the editor open: Enter closes the box and Ctrl-X leaves.
        Edit(file, {"new" + kF10, "\r", kCtrlX});
        if (!con->Shows(1, "Unable to save changes")) return 1;
        if (!con->Shows(1, "Error 5")) return 2;
        return ReadText(file) == "old\n" ? 0 : 3;
      },
      why);
  ::chmod(dir.path().c_str(), 0755);
  // The directory mode is restored before this assertion, which may end the test.
  ASSERT_NE(rc, -1) << why;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadText(file), "old\n");
}

TEST_F(EditorTest, ExternalEditorGetsTheNameAsOneWord) {
  const std::string script =
      testing::Script(dir, "ed.sh", "[ \"$1\" = --flag ] || exit 9\nprintf 'edited\\n' > \"$2\"\n");
  // The name holds a blank and a shell substitution. Split at the blank it would reach the script
  // as two arguments, and a shell would run the touch.
  const std::string odd = dir.file("my file $(touch x).apl");
  testing::WriteAll(odd, "before\n");
  const std::string cwd = CurrentDir();
  // A file made by that touch would appear in the current directory, so the test moves to where it
  // looks for "x".
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ExternalEditor = "\"" + script + "\" --flag";
  Edit(odd, {}, true);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(ReadText(odd), "edited\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  // Not allowed for this file: the internal editor.
  SetUp();
  Edit(odd, {kCtrlX}, false);
  EXPECT_EQ(ReadText(odd), "edited\n");
}

TEST_F(EditorTest, FailedExternalEditorOffersTheInternalOne) {
  const std::string script = testing::Script(dir, "fail.sh", "exit 3\n");
  testing::WriteAll(file, "a\n");
  ExternalEditor = script;
  // Y accepts the internal editor, which then gets the second stage.
  Edit(file, {"Y", "b" + kF10}, true);
  EXPECT_TRUE(con->Shows(0, "Unable to execute external editor"));
  EXPECT_TRUE(con->Shows(0, script + " (3)"));
  EXPECT_TRUE(con->Shows(0, "Use internal editor?"));
  EXPECT_EQ(ReadText(file), "ba\n");

  SetUp();
  ExternalEditor = dir.file("no-such-editor");
  Edit(file, {"N"}, true);
  EXPECT_TRUE(con->Shows(0, "no-such-editor (not found)"));
  // Still the text saved by the first half, because N ends the run without an edit.
  EXPECT_EQ(ReadText(file), "ba\n");
}

}  // namespace
}  // namespace tvx
