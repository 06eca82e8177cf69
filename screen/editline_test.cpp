/*
 * Queues scripted keys on a test console, runs the line editor or its numeric entries on them, and
 * compares the text or value, the exit key and the screen cells left behind. A script has to be
 * queued before the edit starts and must carry the key that ends it. Tests on the fixture share
 * its console and the toolkit's global switches, so the fixture sets the switches the scripts
 * depend on before each test. The exit-code tests build a console of their own inside a child
 * process, and the picture-letter test calls the admission rule directly, with no console.
 */
#include "screen/editline.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include <unistd.h>

#include "common/program.h"
#include "common/base/runerror.h"
#include "screen/console.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

constexpr char kEsc = '\x1b';
using testing::Keys;

// Both switches are global and change what the scripts below yield, so they are set before each
// test and a test may change one freely. The base set-up has to run first, so that these values
// are the ones that stand.
class EditLineTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    EscRestores = true;
    NoFinalRedraw = false;
  }
};

// One edit from start to end: the starting text, the field, the exit set and the keys going in,
// then the text and exit code expected out. The script is a std::string because an extended key
// begins with a zero byte, which would end a C string.
struct EditCase {
  const char* name;
  std::string text;
  int maxLen;
  std::string picture;
  CharSet exitKeys;
  std::string script;
  std::string wantText;
  int wantKey;
};

TEST_F(EditLineTest, KeyScripts) {
  const std::string up = ExtKey(72), left = ExtKey(75), home = ExtKey(71), del = ExtKey(83);
  const std::string f5 = ExtKey(63), end = ExtKey(79), right = ExtKey(77);
  // The two sets differ only in code 0. Without it the first character typed replaces the starting
  // text; with it the text stays and typing goes on at its end.
  const CharSet plain = Keys({13, 27});
  const CharSet keep = Keys({0, 13, 27});
  // In the backspace row the editor first extends "12" to "12:", and 3 makes "12:3". The first
  // backspace takes the 3, the second takes the literal together with the 2 before it, and 5 then
  // gives "15", which the editor completes to "15:".
  const EditCase cases[] = {
      {"first key replaces the text", "hello", 10, "", plain, "ab\r", "ab", 13},
      {"Enter as first key keeps the text", "hello", 10, "", plain, "\r", "hello", 13},
      {"code 0 in the set inserts at the end", "hello", 10, "", keep, "ab\r", "helloab", 13},
      {"literal written in, cursor after it", "12", 5, "NN:NN", keep, "34\r", "12:34", 13},
      {"backspace over a literal", "12", 5, "NN:NN", keep, "3\b\b5\r", "15:", 13},
      {"first key replaces under literals", "12:34", 5, "NN:NN", plain, "567\r", "56:7", 13},
      // The restart arms the first-key replacement again: code 0 is out of the set by then.
      {"Esc after a change restores, edit goes on", "abc", 10, "", keep, std::string("x") + kEsc + "y\r",
       "y", 13},
      {"second Esc ends with the starting text", "abc", 10, "", keep, std::string("x") + kEsc + kEsc, "abc", 27},
      {"untouched Esc ends at once", "abc", 10, "", plain, std::string(1, kEsc), "abc", 27},
      {"A stores upper case, refuses a brace", "", 5, "AAAAA", keep, "b{c\r", "BC", 13},
      {"L stores a space as underscore", "", 3, "LLL", keep, "a b\r", "A_B", 13},
      {"Z refuses a letter already held", "", 4, "ZZZZ", keep, "abab\r", "AB", 13},
      {"8 admits digits only", "", 4, "8888", keep, "1a2.\r", "12", 13},
      {"text full: further keys refused", "", 3, "XXX", keep, "abcd\r", "abc", 13},
      {"Up ends when 5 is in the set", "abc", 10, "", Keys({0, 5, 13, 27}), up, "abc", 72},
      {"Up does nothing otherwise", "abc", 10, "", keep, up + "\r", "abc", 13},
      {"Left twice, insert", "abc", 10, "", keep, left + left + "X\r", "aXbc", 13},
      {"Home and Del", "abc", 10, "", keep, home + del + "\r", "bc", 13},
      {"Home ends when 14 is in the set", "abc", 10, "", Keys({14, 13, 27}), home, "abc", 71},
      {"End then Right stays at the end", "abc", 10, "", keep, home + end + right + "d\r", "abcd", 13},
      {"typed code 205 never ends, is inserted", "", 5, "", Keys({0, 13, 27, 205}), "\xCD\r", "\xCD", 13},
      {"F5 ends with 205 in the set", "ab", 5, "", Keys({0, 13, 27, 205}), f5, "ab", 205},
      {"Ctrl-Y clears", "abc", 10, "", keep, "\x19z\r", "z", 13},
      {"Ctrl-T deletes the word right", "one two", 10, "", keep, home + "\x14\r", "two", 13},
      {"F9 ends as 17 with 17 in the set", "ab", 5, "", Keys({0, 13, 27, 17}), ExtKey(67), "ab", 17},
      {"PgDn ends as 81 with 3 in the set", "ab", 5, "", Keys({0, 13, 27, 3}), ExtKey(81), "ab", 81},
      {"Ctrl-PgDn ends as 118 with 15 in the set", "ab", 5, "", Keys({0, 13, 27, 15}), ExtKey(118), "ab", 118},
      {"Ctrl-Left goes to the word start", "one two", 10, "", keep, ExtKey(115) + "X\r", "one Xtwo", 13},
      {"Ins switches to overwrite", "abc", 10, "", keep, home + ExtKey(82) + "X\r", "Xbc", 13},
      {"P keeps the case of a path", "", 14, std::string(14, 'P'), keep, "/var/In\\x y\r", "/var/In\\x y", 13},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    con->PushKeys(c.script);
    std::string text = c.text;
    std::uint8_t key = 0;
    // The field shows as many columns as the text may hold, so none of these cases scrolls.
    EditLine(text, static_cast<std::uint8_t>(c.maxLen), static_cast<std::uint8_t>(c.maxLen), 10, 5, c.exitKeys,
             key, c.picture);
    EXPECT_EQ(text, c.wantText);
    EXPECT_EQ(key, c.wantKey);
    // An edit that ended too early would leave keys queued for the next case; this check reports
    // it in the case that caused it.
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

// Ctrl-C is a key on the raw terminal: itself while the switch is off (the editor's
// command), Esc while it is on; an extended key with its code 3 is never changed.
TEST_F(EditLineTest, CtrlCReadsAsEscOnlyWhileTheSwitchIsOn) {
  struct Case {
    bool on;
    std::string keys;
    ToolkitKey want;
  } cases[] = {
      {false, "\x03", {3, false}},
      {true, "\x03", {27, false}},
      {true, ExtKey(3), {3, true}},
      {true, "c", {'c', false}},
  };
  for (const auto& c : cases) {
    CtrlCIsEsc = c.on;
    con->PushKeys(c.keys);
    const ToolkitKey k = ReadToolkitKey();
    EXPECT_EQ(k.code, c.want.code) << c.on;
    EXPECT_EQ(k.extended, c.want.extended) << c.on;
  }
  CtrlCIsEsc = false;
}

TEST_F(EditLineTest, TypeAheadSavedAroundABoxComesBackInOrder) {
  // Three keys but four codes, as the extended key takes two. The Enter queued after the restore
  // must come out behind them.
  con->PushKeys("ab" + ExtKey(72));
  SaveTypeAhead();
  EXPECT_EQ(con->KeysLeft(), 0u);
  EXPECT_EQ(TypeAheadBuffer, "ab" + ExtKey(72));
  RestoreTypeAhead();
  (void)StackEnter();
  std::string read;
  while (con->KeyPressed()) read.push_back(con->ReadKey());
  EXPECT_EQ(read, "ab" + ExtKey(72) + "\r");
}

TEST_F(EditLineTest, EscWithoutRestoreEndsWithTheWorkingText) {
  EscRestores = false;
  // The std::string is needed, since adding kEsc to a plain literal would move a pointer by 27.
  // The x joins the end of "abc" because code 0 is in the set.
  con->PushKeys(std::string("x") + kEsc);
  std::string text = "abc";
  std::uint8_t key = 0;
  EditLine(text, 10, 10, 1, 1, Keys({0, 13, 27}), key, "");
  EXPECT_EQ(text, "abcx");
  EXPECT_EQ(key, 27);
}

TEST_F(EditLineTest, DrawsTheMaskAndTheFinishedText) {
  SetInputColours(33, 3);
  con->PushKeys("\r");
  std::string text = "12";
  std::uint8_t key = 0;
  EditLine(text, 5, 5, 10, 5, Keys({0, 13, 27}), key, "NN:NN");
  // While editing: the literal written in, the fill where no text is, in InputAttr.
  EXPECT_EQ(con->Text(10, 5, 5), "12:\xB0\xB0");
  // Screen columns count from 1 and string positions from 0, so column 10 here is position 9 in
  // the row checks below.
  EXPECT_EQ(con->Attr(10, 5), 33);
  // Afterwards: the text alone, padded with blanks to the field, in InputDoneAttr.
  EXPECT_EQ(con->RowText(5).substr(9, 5), "12:  ");
  EXPECT_EQ(con->RowAttrs(5).substr(9, 5), std::string(5, '\x03'));
  // Enter alone still changes the text: the literal due after "12" becomes part of the result.
  EXPECT_EQ(text, "12:");
}

TEST_F(EditLineTest, LongTextScrollsSoTheCursorStaysInTheField) {
  con->PushKeys("\r");
  std::string text = "abcdefghij";
  std::uint8_t key = 0;
  // Ten characters put the cursor on position 11. Five columns that include it cover positions 7
  // to 11, which are g, h, i, j and one fill character.
  EditLine(text, 20, 5, 10, 5, Keys({0, 13, 27}), key, "");
  EXPECT_EQ(con->Text(10, 5, 5), "ghij\xB0");
  EXPECT_EQ(text, "abcdefghij");
}

TEST_F(EditLineTest, ProgrammingErrorsAreRunTimeErrors) {
  std::string text;
  std::uint8_t key = 0;
  EXPECT_THROW(EditLine(text, 10, 10, 1, 1, Keys({13, 27}), key, "XXXXXXXXX"), RunError);
  double value = 0;
  EXPECT_THROW(EditReal(value, 0, 2, 1, 1, Keys({13, 27}), 0, 10, key), RunError);
  // Nothing was left switched off.
  EXPECT_TRUE(CentreRows == (ScrRows != 25));
}

// Runs in the child process, outside the fixture, so it sets up console and toolkit itself.
// Returning 0 is reached only if no error is raised, and that exit code would fail the test.
int BodyWithBadPicture(int, char**) {
  SetConsole(std::make_unique<MemoryConsole>());
  InitToolkit();
  std::string text;
  std::uint8_t key = 0;
  EditLine(text, 10, 10, 1, 1, Keys({13, 27}), key, "XXXXXXXXX");
  return 0;
}

int BodyWithNoDigits(int, char**) {
  SetConsole(std::make_unique<MemoryConsole>());
  InitToolkit();
  double value = 0;
  std::uint8_t key = 0;
  EditReal(value, 0, 2, 1, 1, Keys({13, 27}), 0, 10, key);
  return 0;
}

// A programming error must not end the program as a success.
TEST(EditLineDeathTest, ProgrammingErrorsEndWithExitCode254) {
  // In this style the child starts the test binary afresh and runs only up to the death statement,
  // instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char name[] = "editline";
  char* argv[] = {name, nullptr};
  // The exit lines go to standard output; the death test reads standard error.
  auto run = [&](int (*body)(int, char**)) {
    ::dup2(2, 1);
    // Turns the program's result into the exit status of the child, which is what the test
    // compares with 254.
    std::exit(RunProgram(1, argv, body));
  };
  // The message gives the permitted text length first, then the picture length.
  EXPECT_EXIT(run(BodyWithBadPicture), ::testing::ExitedWithCode(254),
              "10 <-> 9 Definition-error 01: Picture-length <> String-length");
  EXPECT_EXIT(run(BodyWithNoDigits), ::testing::ExitedWithCode(254),
              "Number of digits before the period must be greater than 1");
}

TEST_F(EditLineTest, EditIntKeepsTheValueInRange) {
  // The range is 1 to 100. With 500 the first Enter brings the value to 100 and reopens the field,
  // so the script needs a second Enter to accept it. A half goes to the even neighbour, so 2.5
  // gives 2.
  struct {
    const char* name;
    std::int32_t start;
    std::string script;
    std::int32_t want;
  } cases[] = {
      {"in range", 5, "42\r", 42},
      {"above the maximum becomes the maximum, edited again", 5, "500\r\r", 100},
      {"below the minimum becomes the minimum", 5, "0\r\r", 1},
      {"a fraction rounds to even", 5, "2.5\r", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    con->PushKeys(c.script);
    std::int32_t value = c.start;
    std::uint8_t key = 0;
    EditInt(value, 1, 100, 10, 5, Keys({13, 27}), key);
    EXPECT_EQ(value, c.want);
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

TEST_F(EditLineTest, EditRealCompletesAndShowsTheValue) {
  std::uint8_t key = 0;
  double value = 0;
  con->PushKeys("12.\r");
  EditReal(value, 3, 2, 10, 5, Keys({13, 27}), 0, 999, key);
  EXPECT_DOUBLE_EQ(value, 12.0);
  // Six columns hold three places, the point and two decimals; the shorter "12.00" is followed by
  // a blank.
  EXPECT_EQ(con->RowText(5).substr(9, 6), "12.00 ");

  // Starting from 7 shows that the cleared field is read as zero and does not fall back to the old
  // value.
  value = 7;
  con->PushKeys("\x19\r");  // an empty entry
  EditReal(value, 3, 2, 10, 5, Keys({13, 27}), 0, 999, key);
  EXPECT_DOUBLE_EQ(value, 0.0);
  EXPECT_EQ(con->RowText(5).substr(9, 6), "0.00  ");

  value = 0;
  con->PushKeys("-3.5\r");  // a negative minimum admits the sign
  EditReal(value, 2, 1, 10, 5, Keys({13, 27}), -10, 10, key);
  EXPECT_DOUBLE_EQ(value, -3.5);
}

TEST_F(EditLineTest, EditWordStoresTheLowBits) {
  // 65000 lies above 32767, so a signed 16-bit step on the way would turn it into -536.
  con->PushKeys("65000\r");
  std::uint16_t value = 1;
  std::uint8_t key = 0;
  EditWord(value, 0, 65535, 10, 5, Keys({13, 27}), key);
  EXPECT_EQ(value, 65000);
}

TEST(PictureLetters, AdmitWhatTheirRuleSays) {
  struct {
    char letter;
    const char* admitted;
    const char* refused;
  } cases[] = {
      {'9', "0129()+-.", "a:/ "}, {'7', "09.", "-:a"},      {'N', "09:", "./a"},
      {'M', "09./:", "*a"},       {'S', "09*./:", "a-"},    {'K', "aZ09", "-. "},
      {'F', "aZ09+,", "-."},      {'G', "aZ", "0 "},        {'H', " 09aF", "gG-"},
      {'D', "!a~", " "},          {'A', "a0!#\"@`~\\", "{} ,"},
      {'P', " a/\\~\xB0\xFF", "\x1f\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    // The cast matters where char is signed: codes such as B0 and FF would otherwise be negative
    // before the conversion. The loop stops at the zero byte, so code 0 cannot be listed in the
    // table.
    for (const char* p = c.admitted; *p; ++p) EXPECT_TRUE(PictureAdmits(c.letter, static_cast<std::uint8_t>(*p), "", false)) << *p;
    for (const char* p = c.refused; *p; ++p) EXPECT_FALSE(PictureAdmits(c.letter, static_cast<std::uint8_t>(*p), "", false)) << *p;
  }
  // The last argument selects the first-key test. It drops the floor of 2 for X, so code 1 passes,
  // and it lets Z accept a letter the text already holds; otherwise "a" is refused because it is
  // compared as "A".
  EXPECT_FALSE(PictureAdmits('X', 1, "", false));
  EXPECT_TRUE(PictureAdmits('X', 1, "", true));
  EXPECT_FALSE(PictureAdmits('Z', 'a', "A", false));
  EXPECT_TRUE(PictureAdmits('Z', 'a', "A", true));
  EXPECT_FALSE(PictureAdmits(':', ':', "", false));
}

}  // namespace
}  // namespace tvx
