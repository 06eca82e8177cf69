/*
 * Drives the setup fields, the address parsers, the input box and the text window on a recording
 * console. A test queues keys, runs the edit or the box, then compares the value, the live screen
 * and the screens recorded on the way. The live screen shows what is left after a window has
 * closed, while a recorded one still holds the window. Keys that answer a message must be queued
 * before the call, because the call itself waits for them. The console and the toolkit state are
 * shared by everything under test and set up again for each test.
 */
#include "screen/fields.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/testing/test_support.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/inputbox.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

using testing::RecordingConsole;

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(80, 25); }
  void TearDown() override { SetConsole(nullptr); }
  // The console is installed before InitToolkit runs, so the toolkit starts on the recording one.
  // Ownership passes on with the move; con only observes, and a second Start makes it point to the
  // new console.
  void Start(int cols, int rows) {
    auto c = std::make_unique<RecordingConsole>(cols, rows);
    con = c.get();
    SetConsole(std::move(c));
    InitToolkit();
  }
  // Characters of the live screen at column x, row y.
  std::string Text(int x, int y, int n) const { return con->RowText(y).substr(static_cast<std::size_t>(x - 1), static_cast<std::size_t>(n)); }
  RecordingConsole* con = nullptr;
};

netaddress Addr(int z, int n, int f, int p) {
  netaddress a{};
  a.zone = static_cast<std::uint16_t>(z);
  a.net = static_cast<std::uint16_t>(n);
  a.node = static_cast<std::uint16_t>(f);
  a.point = static_cast<std::uint16_t>(p);
  return a;
}

// A non-zero address is stored first because SetUp has already run InitToolkit; without it the
// check would pass on an untouched default.
TEST_F(FieldTest, InitToolkitClearsTheDefaultAddress) {
  FieldDefaultAddress = Addr(2, 280, 5, 0);
  InitToolkit();
  EXPECT_EQ(AddrToStr(FieldDefaultAddress), "");
}

// Parts left out come from the default 2:280/5, but only some of them: "1.5" takes zone and net,
// while "/7" has an empty net before its slash and gets net 0. Without a slash the number after
// the colon is the node, so "2:280" gives 2:0/280. Numbers wrap at 16 bits: 70000 - 65536 = 4464.
TEST_F(FieldTest, AddressTextsParse) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"2:280/1", "2:280/1"},   {"280/1", "2:280/1"},  {"1.5", "2:280/1.5"}, {"2:280/.7", "2:280/5.7"},
      {"2:280", "2:0/280"},     {"2::1", "2:0/0"},     {"", ""},             {"3:70000/1", "3:4464/1"},
      {"1:2/3.4", "1:2/3.4"},   {"/7", "2:0/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FieldDefaultAddress = Addr(2, 280, 5, 0);
    // Preset to 9:9/9.9 so that a part the parser fails to write shows up in the text.
    netaddress a = Addr(9, 9, 9, 9);
    ParseFieldAddress(c.text, a);
    EXPECT_EQ(AddrToStr(a), c.want);
    EXPECT_EQ(con->KeysLeft(), 0u);
  }
}

// Both "2.5" and an empty zone before a colon count as no number. The queued Enter closes the
// message, and net and node must still arrive although the zone became 0.
TEST_F(FieldTest, AddressWithAZoneThatIsNoNumberIsReportedAndParsedOn) {
  for (const char* text : {"2.5:280/1", ":280/1"}) {
    SCOPED_TRACE(text);
    con->Screens.clear();
    con->PushKeys("\r");
    netaddress a{};
    ParseFieldAddress(text, a);
    EXPECT_TRUE(con->Showed("Invalid address"));
    EXPECT_EQ(a.zone, 0);
    EXPECT_EQ(a.net, 280);
    EXPECT_EQ(a.node, 1);
  }
}

TEST_F(FieldTest, AddressFieldEditsThroughTheLineAndRefusesLetters) {
  FieldDefaultAddress = Addr(2, 280, 5, 0);
  AOBJ f;
  f.Init(Addr(1, 1, 1, 0), 10, 5);
  // The "x" is refused and the first accepted key replaces the old text, so the line holds "280/1"
  // and the default supplies zone 2.
  con->PushKeys("x280/1\r");
  f.Edit();
  EXPECT_EQ(AddrToStr(f.Val), "2:280/1");
  EXPECT_EQ(Text(10, 5, 22), "2:280/1" + std::string(15, ' '));
  // Esc keeps the old value.
  con->PushKeys("9:9/9\x1b\x1b");
  f.Edit();
  EXPECT_EQ(AddrToStr(f.Val), "2:280/1");
}

// There is no default here: a missing net is 0, and an empty text clears the preset zone 7 without
// a message. An empty zone before a colon is reported. 65537 wraps to zone 1.
TEST_F(FieldTest, ZoneNetTextsParse) {
  struct {
    const char* text;
    int zone, net;
  } cases[] = {{"2", 2, 0}, {"", 0, 0}, {"2:280", 2, 280}, {"65537:3", 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zonenet v{};
    v.zone = 7;
    ParseFieldZoneNet(c.text, v);
    EXPECT_EQ(v.zone, c.zone);
    EXPECT_EQ(v.net, c.net);
  }
  zonenet empty{};
  EXPECT_EQ(ZoneNetText(empty), "");
  con->PushKeys("\r");
  zonenet v{};
  ParseFieldZoneNet(":5", v);
  EXPECT_TRUE(con->Showed("Invalid zone:net"));
  EXPECT_EQ(v.zone, 0);
  EXPECT_EQ(v.net, 5);
}

// An integer field takes the widest of Max's text, |Min|'s text plus 1, and 3: -100000..5 gives 6
// + 1 = 7. The smallest 32-bit value has a magnitude that does not fit the type, yet must count 10
// digits plus 1 = 11. A real counts its two decimals: "-1000.00" is 8 long, plus 1 is 9, and for
// 0..0 "0.00" gives 4 + 1 = 5.
TEST_F(FieldTest, NumberFieldWidths) {
  struct {
    std::int32_t min, max;
    int want;
  } ints[] = {{-5, 10, 3}, {0, 100000, 6}, {0, 9, 3}, {-100000, 5, 7},
              {std::numeric_limits<std::int32_t>::min(), 0, 11}};
  for (const auto& c : ints) {
    ItOBJ f;
    f.Init(0, 1, 1, c.min, c.max);
    EXPECT_EQ(f.Shown, c.want) << c.min << ".." << c.max;
  }
  struct {
    double min, max;
    int want;
  } reals[] = {{0, 100, 6}, {-1000, 10, 9}, {0, 0, 5}};
  for (const auto& c : reals) {
    RelOBJ f;
    f.Init(0, 1, 1, c.min, c.max);
    EXPECT_EQ(f.Shown, c.want) << c.min << ".." << c.max;
  }
}

TEST_F(FieldTest, NumberFieldsKeepTheOldValueOnEsc) {
  ItOBJ i;
  i.Init(4, 10, 5, -5, 10);
  con->PushKeys("7\r");
  i.Edit();
  EXPECT_EQ(i.Value(), 7);
  // 9 lies within -5..10, so the old 7 can only come back because of Esc, not because of the
  // range.
  con->PushKeys("9\x1b\x1b");
  i.Edit();
  EXPECT_EQ(i.Value(), 7);
  EXPECT_EQ(Text(10, 5, 3), "7  ");

  RelOBJ r;
  r.Init(1.5, 10, 6, 0, 100);
  r.Display();
  EXPECT_EQ(Text(10, 6, 6), "1.50  ");
  con->PushKeys("12.25\r");
  r.Edit();
  EXPECT_DOUBLE_EQ(r.Value(), 12.25);
  EXPECT_EQ(Text(10, 6, 6), "12.25 ");
}

// The second C is dropped and the rest sorted, so the typed "CBAC" is stored and shown as "ABC".
TEST_F(FieldTest, CharSetFieldKeepsTheDistinctCharactersInOrder) {
  StrOBJ f;
  f.Init("", 10, 5, 10, "");
  f.CharSetFlag = true;
  con->PushKeys("CBAC\r");
  f.Edit();
  EXPECT_EQ(f.Value, "ABC");
  EXPECT_EQ(Text(10, 5, 4), "ABC ");
}

// Both spool and In are missing, so a single yes has to create the parent as well. The answer
// waits in Later, apart from the keys of the edit.
TEST_F(FieldTest, PathFieldKeepsCaseTurnsBackslashesAndCreatesOnYes) {
  testing::TempDir dir;
  const std::string typed = dir.path().string() + "\\spool\\In\\";
  POBJ f;
  f.Init("", 5, 5);
  con->PushKeys(typed + "\r");
  con->Later = {"Y"};
  f.Edit();
  const std::string want = dir.path().string() + "/spool/In/";
  EXPECT_EQ(f.Path, want);
  EXPECT_TRUE(con->Showed("Create directory?"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "spool" / "In"));
  EXPECT_FALSE(fs::exists(dir.path() / "SPOOL"));
  EXPECT_EQ(con->KeysLeft(), 0u);
}

// Esc only discards what was typed; the old path still gets its slashes turned and is still looked
// up. The answer N leaves the disk alone but keeps the normalised value.
TEST_F(FieldTest, PathFieldAsksAlsoOnEscAndNormalisesTheOldValue) {
  testing::TempDir dir;
  POBJ f;
  f.Init(dir.path().string() + "\\missing\\", 5, 5);
  con->PushKeys("\x1b");
  con->Later = {"N"};
  f.Edit();
  EXPECT_TRUE(con->Showed("Create directory?"));
  EXPECT_EQ(f.Path, dir.path().string() + "/missing/");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // An existing directory is not asked about.
  con->Screens.clear();
  f.Init(dir.path().string(), 5, 5);
  con->PushKeys("\r");
  f.Edit();
  EXPECT_FALSE(con->Showed("Create directory?"));
  EXPECT_EQ(f.Path, dir.dir());
}

// A plain file stands where the parent directory should be, so creation fails even after Y. The
// second answer closes the error message, and the value still gets its closing slash.
TEST_F(FieldTest, PathThatCannotBeCreatedIsReported) {
  testing::TempDir dir;
  testing::WriteAll(dir.file("plain"), "x");
  StrOBJ f;
  f.Init(dir.file("plain") + "/sub", 5, 5, 60, "");
  f.PathMode = true;
  con->PushKeys("\r");
  con->Later = {"Y", "\r"};
  f.Edit();
  EXPECT_TRUE(con->Showed("Error creating directory"));
  EXPECT_EQ(f.Value, dir.file("plain") + "/sub/");
  EXPECT_EQ(con->KeysLeft(), 0u);
}

TEST_F(FieldTest, MustExistWarnsAboutAMissingFile) {
  testing::TempDir dir;
  testing::WriteAll(dir.file("there"), "x");
  StrOBJ f;
  f.Init(dir.file("gone"), 5, 5, 70, "");
  f.MustExist = true;
  // The first Enter ends the edit, the second closes the warning.
  con->PushKeys("\r\r");
  f.Edit();
  EXPECT_TRUE(con->Showed("WARNING!"));
  EXPECT_TRUE(con->Showed("Unable to find file!"));
  // Found without regard to case.
  for (const char* name : {"there", "THERE"}) {
    con->Screens.clear();
    f.Value = dir.file(name);
    con->PushKeys("\r");
    f.Edit();
    EXPECT_FALSE(con->Showed("Unable to find file!")) << name;
  }
}

// Init stores the 5 as given, since no choices exist yet; it is Display that turns it into 1.
// Value read before Display would still return 5.
TEST_F(FieldTest, ChoiceAboveTheCountShowsAndReportsTheFirst) {
  IcOBJ f;
  f.Init(5, 10, 5);
  f.Add("Crash");
  f.Add("Hold");
  f.Display();
  EXPECT_EQ(f.Value(), 1);
  EXPECT_EQ(Text(10, 5, 6), "Crash ");
  f.Done();
}

// The window is the widest choice plus 4 columns, 6 + 4 = 10, for a frame and a blank on either
// side; the rows have the same margins around the three choices. Offsets given to substr are
// 0-based, so 34 is column 35.
TEST_F(FieldTest, ChoicePopUpIsCentredAndPicks) {
  IcOBJ f;
  f.Init(1, 10, 5);
  for (const char* c : {"Normal", "Crash", "Hold"}) f.Add(c);
  con->PushKeys(ExtKey(80) + "\r");
  f.Edit();
  EXPECT_EQ(f.Value(), 2);
  // Window 35..44 x 9..15, the choices from row 11 at column 37, "Select" in the frame.
  EXPECT_EQ(con->RowAt(0, 9).substr(34, 10), "\xDA Select \xBF");
  EXPECT_EQ(con->RowAt(0, 11).substr(36, 6), "Normal");
  EXPECT_EQ(con->RowAt(0, 13).substr(36, 4), "Hold");
  EXPECT_EQ(con->RowAt(0, 15).substr(34, 1), "\xC0");
  EXPECT_EQ(Text(10, 5, 6), "Crash ");
  // Esc keeps the choice.
  con->PushKeys(ExtKey(80) + "\x1b");
  f.Edit();
  EXPECT_EQ(f.Value(), 2);
  f.Done();
}

// With blank rows above and below, 23 choices would need 27 rows. Here the list touches the frame,
// 23 + 2 = 25: frame in rows 1 and 25, choices in rows 2 to 24.
TEST_F(FieldTest, TwentyThreeChoicesFitOnTwentyFiveRows) {
  IcOBJ f;
  f.Init(1, 10, 5);
  for (int i = 1; i <= 24; ++i) f.Add("Choice " + std::to_string(i));
  EXPECT_EQ(f.Count, 23);  // no more than 23 are held
  con->PushKeys(ExtKey(79) + "\r");
  f.Edit();
  EXPECT_EQ(f.Value(), 23);
  EXPECT_EQ(con->RowAt(0, 1).substr(32, 1), "\xDA");
  EXPECT_EQ(con->RowAt(0, 2).substr(34, 8), "Choice 1");
  EXPECT_EQ(con->RowAt(0, 24).substr(34, 9), "Choice 23");
  EXPECT_EQ(con->RowAt(0, 25).substr(32, 1), "\xC0");
  f.Done();
}

TEST_F(FieldTest, YesNoFieldFlipsOnEntry) {
  BolOBJ f;
  f.Init(true, 10, 5);
  f.Display();
  EXPECT_EQ(Text(10, 5, 3), "Yes");
  f.Edit();
  EXPECT_FALSE(f.Value());
  // Edit has redrawn the field by itself, and the blank third cell shows that the "s" of "Yes" was
  // overwritten.
  EXPECT_EQ(Text(10, 5, 3), "No ");
  EXPECT_EQ(con->Screens.size(), 0u);  // no key read, no window
}

TEST_F(FieldTest, DisabledFieldsShowNaAndAreNotEdited) {
  // The dots make visible how far each field writes.
  FillScreen('.', 7);
  StrOBJ s;
  s.Init("text", 2, 2, 10, "");
  POBJ p;
  p.Init("/x/", 2, 3);
  ItOBJ i;
  i.Init(5, 2, 4, -5, 10);
  RelOBJ r;
  r.Init(1, 2, 5, 0, 100);
  IcOBJ c;
  c.Init(1, 2, 6);
  c.Add("Long choice");
  BolOBJ b;
  b.Init(true, 2, 7);
  AOBJ a;
  a.Init(Addr(2, 280, 1, 0), 2, 8);
  AmOBJ m;
  m.Init(zonenet{}, 2, 9);
  EditObj* all[] = {&s, &p, &i, &r, &c, &b, &a, &m};
  // Set after the Init calls because Init clears Disabled.
  for (EditObj* e : all) e->Disabled = true;
  s.Edit(); p.Edit(); i.Edit(); r.Edit(); c.Edit(); b.Edit(); a.Edit(); m.Edit();
  s.Display(); p.Display(); i.Display(); r.Display(); c.Display(); b.Display(); a.Display(); m.Display();
  EXPECT_TRUE(b.Value());
  EXPECT_EQ(con->Screens.size(), 0u);
  // "n/a" in each field's own width.
  struct {
    int row, width;
  } shown[] = {{2, 11}, {3, 60}, {4, 3}, {5, 6}, {6, 11}, {7, 3}, {8, 22}, {9, 10}};
  // One cell more than the width is read: it must still hold its dot, so the padding of "n/a" ends
  // exactly at the field's edge. The widths follow from the Init calls, for example 10 + 1 = 11
  // for the text and 6 for "100.00".
  for (const auto& w : shown) {
    SCOPED_TRACE(w.row);
    EXPECT_EQ(Text(2, w.row, w.width + 1), "n/a" + std::string(static_cast<std::size_t>(w.width - 3), ' ') + ".");
  }
  c.Done();
}

TEST_F(FieldTest, KeyStackingAddsF10AndF9ToTheExitKeys) {
  StrOBJ f;
  f.Init("", 1, 1, 5, "");
  EXPECT_FALSE(f.ExitKeys.has(16));
  KeyStacking = true;
  // The exit keys are fixed at Init, so a change of KeyStacking takes effect only after another
  // Init.
  f.Init("", 1, 1, 5, "");
  EXPECT_TRUE(f.ExitKeys.has(16) && f.ExitKeys.has(17) && f.ExitKeys.has(13) && f.ExitKeys.has(27));
}

// ---- Input box and text window ----

TEST_F(FieldTest, WideInputBoxSpansEightToSeventyTwoAndShowsSixty) {
  // The limit of 70 exceeds the 60 cells shown, so the 65 typed characters must all come back
  // although they never fit the field at once. The frame takes 60 + 5 = 65 columns, 8 to 72.
  std::string text;
  const std::string typed(65, 'a');
  con->PushKeys(typed + "\r");
  EXPECT_TRUE(InputBox("Name", text, 70, ""));
  EXPECT_EQ(text, typed);
  const std::string top = con->RowAt(0, 11);
  EXPECT_EQ(top.substr(7, 1), "\xDA");
  EXPECT_EQ(top.substr(71, 1), "\xBF");
  EXPECT_EQ(con->RowAt(0, 15).substr(7, 1), "\xC0");
  // The field at column 10 shows 60 cells (the fill character of the picture).
  const std::string field = con->RowAt(0, 13);
  EXPECT_EQ(field.substr(9, 60), std::string(60, PictureFill));
  EXPECT_EQ(field.substr(69, 1), " ");
  EXPECT_EQ(ScreenDepth(), 0);
}

// A limit of 20 gives a frame of 20 + 5 = 25 columns, 28 to 52, with the text starting at column
// 30. False is returned and the caller's string stays "old" despite the typing.
TEST_F(FieldTest, NarrowInputBoxAndEscReturningTheTextAsPassed) {
  std::string text = "old";
  con->PushKeys("new\x1b\x1b");
  EXPECT_FALSE(InputBox("Name", text, 20, ""));
  EXPECT_EQ(text, "old");
  EXPECT_EQ(con->RowAt(0, 11).substr(27, 1), "\xDA");
  EXPECT_EQ(con->RowAt(0, 11).substr(51, 1), "\xBF");
  EXPECT_EQ(con->RowAt(0, 13).substr(29, 3), "old");
  EXPECT_EQ(con->RowAt(0, 13).substr(28, 1), " ");
  EXPECT_EQ(ScreenDepth(), 0);
}

// Opening saves the screen, one level deeper, and closing restores the dots and empties the
// caller's pointer. A slash separates items, which take consecutive rows. Closing an empty pointer
// is allowed and leaves the depth at 0.
TEST_F(FieldTest, TextWindowShowsOneItemPerPieceUntilClosed) {
  FillScreen('.', 7);
  auto one = TextWindow("Please wait");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->ItemCount, 1);
  EXPECT_EQ(ScreenDepth(), 1);
  CloseTextWindow(one);
  EXPECT_EQ(one, nullptr);
  EXPECT_EQ(ScreenDepth(), 0);
  EXPECT_EQ(Text(1, 12, 80), std::string(80, '.'));

  auto three = TextWindow("First/Second/Third");
  ASSERT_EQ(three->ItemCount, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(three->Item(i).Row, three->Item(1).Row + i - 1);
  const int row = three->Item(2).Row, col = three->Item(2).Column;
  EXPECT_EQ(Text(col, row, 6), "Second");
  CloseTextWindow(three);
  std::unique_ptr<WindowBox> none;
  CloseTextWindow(none);
  EXPECT_EQ(ScreenDepth(), 0);
}

}  // namespace
}  // namespace tvx
