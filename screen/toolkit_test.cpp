/*
 * Checks the toolkit's shared state, its drawing calls and the work files against a console held
 * in memory, whose rows, attributes, cells and refresh count can be read back. Tests that draw or
 * open a work file call UseMemoryConsole first. The switches, colours, screen stack, WorkDir and
 * TempCounter are globals that outlive a test, so a test sets the values it depends on, and
 * several put them back or empty them at the end.
 */
#include "screen/toolkit.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/base/runerror.h"
#include "common/testing/test_support.h"
#include "screen/console_testing.h"
#include "screen/editline.h"
#include "screen/workfiles.h"

namespace tvx {
namespace {

using testing::UseMemoryConsole;

TEST(StatusLineTest, TildesAlternateHighlightAndNormal) {
  MemoryConsole& con = UseMemoryConsole(132, 43);
  StatusLine("~F4~-find", 7, 14);
  // Written on the real bottom row despite the centring, blanks to the row's end.
  EXPECT_EQ(con.RowText(43), "F4-find" + std::string(125, ' '));
  // Two highlighted cells for "F4", then 130 normal ones: the 5 characters of "-find" and the 125
  // blanks up to column 132.
  EXPECT_EQ(con.RowAttrs(43), std::string(2, '\x0E') + std::string(130, '\x07'));
  EXPECT_TRUE(CentreRows);
  EXPECT_TRUE(CentreCols);

  // Three tildes leave the highlight on at the end, so the blanks after "d" take 0x1E as well.
  StatusLine("a~b~c~d", 0x1F, 0x1E);
  EXPECT_EQ(con.RowText(43).substr(0, 5), "abcd ");
  EXPECT_EQ(con.RowAttrs(43).substr(0, 6), std::string("\x1f\x1e\x1f\x1e\x1e\x1e"));
}

TEST(FillScreenTest, EveryCellForced) {
  MemoryConsole& con = UseMemoryConsole(30, 10);
  FillScreen('\xB1', 0x07);
  for (Cell c : con.Cells()) EXPECT_EQ(c, MakeCell(0xB1, 7));
  // One refresh for the whole fill, not one per cell.
  EXPECT_EQ(con.ForcedRefreshes, 1);
}

TEST(ScreenStackTest, PushPopPeekDropRestoreExactly) {
  MemoryConsole& con = UseMemoryConsole();
  WriteAt(1, 1, 7, "under", 0);
  PushScreen();
  WriteAt(1, 1, 7, "over1", 0);
  PushScreen();
  WriteAt(1, 1, 7, "over2", 0);
  EXPECT_EQ(ScreenDepth(), 2);
  // The second push saved "over1". Peek brings it back and keeps it, so the drop below frees that
  // copy without touching the screen, and the pop then finds "under".
  PeekScreen();
  EXPECT_EQ(con.RowText(1).substr(0, 5), "over1");
  EXPECT_EQ(ScreenDepth(), 2);
  DropScreen();
  EXPECT_EQ(ScreenDepth(), 1);
  EXPECT_EQ(con.RowText(1).substr(0, 5), "over1");
  // Peek has already forced a refresh, so the pop is measured against the count taken here.
  int forced = con.ForcedRefreshes;
  PopScreen();
  EXPECT_EQ(con.RowText(1).substr(0, 5), "under");
  EXPECT_EQ(ScreenDepth(), 0);
  EXPECT_EQ(con.ForcedRefreshes, forced + 1);

  // On an empty stack nothing changes.
  std::vector<Cell> before = con.Cells();
  PopScreen();
  PeekScreen();
  DropScreen();
  EXPECT_EQ(con.Cells(), before);
  EXPECT_EQ(ScreenDepth(), 0);
}

TEST(ScreenStackTest, MoreThanLimitIsRunTimeError) {
  UseMemoryConsole();
  for (int i = 0; i < kMaxScreens; ++i) PushScreen();
  EXPECT_EQ(ScreenDepth(), kMaxScreens);
  try {
    PushScreen();
    FAIL() << "push past the limit was accepted";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), kErrRangeCheck);
  }
  // The refused push must leave the stack as it was. The stack is then emptied, as it is shared
  // with the tests that follow.
  EXPECT_EQ(ScreenDepth(), kMaxScreens);
  while (ScreenDepth() > 0) DropScreen();
}

TEST(ColoursTest, SettersAndStartUpDefaults) {
  MemoryConsole& con = UseMemoryConsole(80, 25, false);
  // Pushed so that the depth of 0 below shows that start-up empties the stack.
  PushScreen();
  InitToolkit();
  EXPECT_EQ(ScreenDepth(), 0);
  EXPECT_TRUE(ColourScreen);
  // ColourScreen is read after the monochrome defaults, so those stay.
  EXPECT_EQ(FieldAttr, 15);
  EXPECT_EQ(SelectAttr, 112);
  EXPECT_EQ(InputAttr, 15);
  EXPECT_EQ(InputDoneAttr, 31);

  AllowShell = true;
  TtyOutput = true;
  // Start-up copies both switches to the line editor's own pair. It is run again after they are
  // cleared, so that the editor's copies go off too.
  InitToolkit();
  EXPECT_TRUE(editline::AllowShell);
  EXPECT_TRUE(editline::TtyOutput);
  AllowShell = TtyOutput = false;
  InitToolkit();

  // The selected-item value 113 must arrive in both SelectedItem and SelectAttr, and the field
  // value 3 in both Field and FieldAttr.
  SetWindowColours(11, 1, 30, 113, 7, 3, 7, 14, 14);
  EXPECT_EQ(WindowAttrs.ActiveFrame, 11);
  EXPECT_EQ(WindowAttrs.InactiveFrame, 1);
  EXPECT_EQ(WindowAttrs.Title, 30);
  EXPECT_EQ(WindowAttrs.SelectedItem, 113);
  EXPECT_EQ(WindowAttrs.Item, 7);
  EXPECT_EQ(WindowAttrs.Field, 3);
  EXPECT_EQ(StatusAttr, 7);
  EXPECT_EQ(StatusHiAttr, 14);
  EXPECT_EQ(MarkAttr, 14);
  EXPECT_EQ(SelectAttr, 113);
  EXPECT_EQ(FieldAttr, 3);

  SetMessageColours(112, 30, 16, 112);
  EXPECT_EQ(MsgAttrs.Box, 112);
  EXPECT_EQ(MsgAttrs.FocusButton, 30);
  EXPECT_EQ(MsgAttrs.Button, 16);
  EXPECT_EQ(MsgAttrs.Text, 112);

  SetDesktopColours('\xB0', 0x17, 1, 2, 3);
  EXPECT_EQ(DesktopChar, '\xB0');
  EXPECT_EQ(DesktopAttr, 0x17);
  EXPECT_EQ(TitleBarAttrs, (std::array<std::uint8_t, 3>{1, 2, 3}));

  // On a colour screen the monochrome defaults leave everything alone.
  MonoDefaults();
  EXPECT_EQ(FieldAttr, 3);
  UseMemoryConsole(80, 25, true);
  MonoDefaults();
  EXPECT_EQ(FieldAttr, 15);
  EXPECT_EQ(InputDoneAttr, 15);
  (void)con;
}

TEST(CursorTest, OffAndOn) {
  MemoryConsole& con = UseMemoryConsole();
  CursorOff();
  EXPECT_EQ(con.GetCursorShape(), CursorShape::Hidden);
  CursorOn();
  EXPECT_EQ(con.GetCursorShape(), CursorShape::Underline);
}

TEST(DataExtensionsTest, CutToThree) {
  SetDataExtensions("DATA", "IX");
  EXPECT_EQ(DataExt, "DAT");
  EXPECT_EQ(IndexExt, "IX");
  SetDataExtensions("DAT", "IDX");
}

class WorkFileTest : public ::testing::Test {
 protected:
  // WorkDir is global, while dir_ belongs to a single test.
  void TearDown() override { WorkDir.clear(); }
  tvx::testing::TempDir dir_;
};

TEST_F(WorkFileTest, CreatedPrivateAndErasedOnClose) {
  UseMemoryConsole();
  WorkDir = dir_.path().string();  // no trailing "/": one is added
  // The counter supplies the file name, so a fixed value makes the name predictable.
  TempCounter = 4711;
  WorkFile f;
  ASSERT_TRUE(OpenWorkFile(f));
  EXPECT_EQ(f.Name, dir_.dir() + "4711.TMP");
  struct stat st{};
  ASSERT_EQ(stat(f.Name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Records count from 0. Writing record 2 first leaves record 1 as a gap, which reads as empty,
  // just like record 9 past the end.
  EXPECT_TRUE(WriteWorkRecord(f, 2, "third"));
  EXPECT_TRUE(WriteWorkRecord(f, 0, std::string(90, 'L')));
  EXPECT_EQ(ReadWorkRecord(f, 2), "third");
  EXPECT_EQ(ReadWorkRecord(f, 0), std::string(80, 'L'));
  EXPECT_EQ(ReadWorkRecord(f, 1), "");
  EXPECT_EQ(ReadWorkRecord(f, 9), "");
  EXPECT_EQ(std::filesystem::file_size(f.Name), 3u * kWorkRecSize);
  // The record image: a length byte, then the characters, zero-filled.
  std::vector<std::uint8_t> bytes = tvx::testing::ReadAll(f.Name);
  EXPECT_EQ(bytes[2 * kWorkRecSize], 5);
  EXPECT_EQ(bytes[2 * kWorkRecSize + 1], 't');
  EXPECT_EQ(bytes[2 * kWorkRecSize + 6], 0);

  // Copied before the close, so that the check does not depend on what f holds afterwards.
  std::string name = f.Name;
  CloseWorkFile(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(name));
  CloseWorkFile(f);  // never open now: nothing happens
}

TEST_F(WorkFileTest, TakesNextNameAndNeverFollowsALink) {
  UseMemoryConsole();
  WorkDir = dir_.dir();
  TempCounter = 100;
  tvx::testing::WriteAll(dir_.file("100.TMP"), std::string("someone else's"));
  std::string target = dir_.file("target");
  tvx::testing::WriteAll(target, std::string("precious"));
  // Number 100 is taken by a file and 101 by a link, so 102 is the first free name. The sizes
  // checked at the end show that neither the file nor the link's target was written.
  ASSERT_EQ(symlink(target.c_str(), dir_.file("101.TMP").c_str()), 0);
  WorkFile f;
  ASSERT_TRUE(OpenWorkFile(f));
  EXPECT_EQ(f.Name, dir_.dir() + "102.TMP");
  ASSERT_TRUE(WriteWorkRecord(f, 0, "mine"));
  CloseWorkFile(f);
  EXPECT_EQ(tvx::testing::ReadAll(dir_.file("100.TMP")).size(), 14u);
  EXPECT_EQ(tvx::testing::ReadAll(target).size(), 8u);
}

TEST_F(WorkFileTest, EmptyWorkDirMeansCurrentDirectory) {
  UseMemoryConsole();
  std::string old = CurrentDir();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  TempCounter = 7;
  WorkFile f;
  bool ok = OpenWorkFile(f);
  std::string name = f.Name;
  bool there = std::filesystem::exists(dir_.file("7.TMP"));
  // The name is relative, so the file has to be closed, and thereby erased, before the directory
  // changes back. The checks wait until after that, because the current directory belongs to the
  // whole process.
  CloseWorkFile(f);
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(name, "7.TMP");
  EXPECT_TRUE(there);
}

TEST_F(WorkFileTest, FailureIsReportedAsFalse) {
  MemoryConsole& con = UseMemoryConsole();
  con.PushKeys("\r\r\r");  // for the warning box
  WorkDir = dir_.dir() + "missing/sub";
  WorkFile f;
  EXPECT_FALSE(OpenWorkFile(f));
  EXPECT_FALSE(f.IsOpen());
}

}  // namespace
}  // namespace tvx
