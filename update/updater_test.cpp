#include "update/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/test_support.h"
#include "screen/console_testing.h"
#include "screen/editline.h"
#include "screen/toolkit.h"
#include "update/demodata.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;

const std::string kEnter = "\r";
const std::string kEsc = "\x1b";

// A demo directory of older files.
void WriteDemo(const TempDir& dir) {
  std::string error;
  ASSERT_TRUE(WriteDemoFiles(dir.dir(), error)) << error;
}

bool IsBackedUp(const TempDir& dir, const char* backup) {
  return std::filesystem::exists(dir.file(backup));
}

TEST(HomeDirFromEnv, KeepsTheCaseAndAddsASlash) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* home;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"/home/Fido/torvex", "/home/Fido/torvex/"},
      {"/home/fido/", "/home/fido/"},
      {"C:\\TORVEX\\", "C:\\TORVEX\\"},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("TORVEX", c.value, 1);
    else ::unsetenv("TORVEX");
    EXPECT_EQ(HomeDirFromEnv(), c.home) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TORVEX");
}

TEST(DrawTitleScreen, FramesTheTitleRows) {
  auto& con = testing::UseMemoryConsole();
  DrawTitleScreen();
  const std::string row1 = con.RowText(1);
  EXPECT_EQ(row1.front(), static_cast<char>(213));
  EXPECT_EQ(row1.back(), static_cast<char>(184));
  EXPECT_EQ(row1.substr(1, 78), std::string(78, static_cast<char>(205)));
  EXPECT_EQ(con.RowText(2).substr(2, 43), " UPDATE TORVEX version 4.33 to version 6.01");
  EXPECT_EQ(con.RowAttrs(2)[0], static_cast<char>(113));
  EXPECT_EQ(con.RowAttrs(2)[2], static_cast<char>(112));
  EXPECT_EQ(con.RowText(4).front(), static_cast<char>(212));
  EXPECT_EQ(con.RowText(24), std::string(80, static_cast<char>(205)));
  EXPECT_EQ(con.RowAttrs(25), std::string(80, '\x01'));
}

TEST(RunUpdate, ForceConvertsAllFiveAndShowsTheFinishBox) {
  TempDir dir;
  WriteDemo(dir);
  auto& con = testing::UseMemoryConsole();
  // "Y" to the question, a key at each of the five completed boxes, one at the finish box.
  con.PushKeys("y" + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter);
  RunUpdate({"/FORCE", dir.dir()});
  EXPECT_EQ(con.KeysLeft(), 0u);
  EXPECT_TRUE(ForceMode);
  EXPECT_TRUE(Converted);
  EXPECT_EQ(HomeDir, dir.dir());
  for (const char* b : {"MGICFILE.BAK", "HATCH.BAK", "fareas.bak", "grpfile.bak", "nodefile.bak"})
    EXPECT_TRUE(IsBackedUp(dir, b)) << b;
  EXPECT_EQ(ReadAll(dir.file("HATCH.TVX")).size(), 3u * 242);
}

TEST(RunUpdate, AnsweringNoConvertsNothing) {
  for (const std::string& answer : {kEsc, std::string("n"), ExtKey(77) + kEnter}) {
    TempDir dir;
    WriteDemo(dir);
    auto& con = testing::UseMemoryConsole();
    con.PushKeys(answer);  // no further key is read: no box follows
    RunUpdate({"/FORCE", dir.dir()});
    EXPECT_EQ(con.KeysLeft(), 0u);
    EXPECT_FALSE(Converted);
    EXPECT_FALSE(IsBackedUp(dir, "HATCH.BAK"));
  }
}

TEST(RunUpdate, UpToDateFilesGiveFiveBoxesAndNoFinishBox) {
  TempDir dir;
  WriteDemo(dir);
  auto& first = testing::UseMemoryConsole();
  first.PushKeys("Y" + std::string(6, '\r'));
  RunUpdate({"/FORCE", dir.dir()});
  auto& con = testing::UseMemoryConsole();
  con.PushKeys("Y" + std::string(5, '\r'));  // a finish box would run out of keys
  RunUpdate({"/FORCE", dir.dir()});
  EXPECT_EQ(con.KeysLeft(), 0u);
  EXPECT_FALSE(Converted);
}

TEST(RunUpdate, MenuRunsTheChosenConversion) {
  TempDir dir;
  WriteDemo(dir);
  ::setenv("TORVEX", dir.path().c_str(), 1);
  auto& con = testing::UseMemoryConsole();
  // Yes; Down to "Convert Hatch entries", Enter; the completed box; Esc leaves the
  // menu; the finish box.
  con.PushKeys(kEnter + ExtKey(80) + kEnter + kEnter + kEsc + kEnter);
  RunUpdate({"/force"});  // not force mode: case matters
  ::unsetenv("TORVEX");
  EXPECT_EQ(con.KeysLeft(), 0u);
  EXPECT_FALSE(ForceMode);
  EXPECT_EQ(HomeDir, dir.dir());
  EXPECT_TRUE(IsBackedUp(dir, "HATCH.BAK"));
  EXPECT_FALSE(IsBackedUp(dir, "MGICFILE.BAK"));
  // The title rows stay, the rest is cleared.
  EXPECT_EQ(con.RowText(2).substr(2, 43), " UPDATE TORVEX version 4.33 to version 6.01");
  EXPECT_EQ(con.RowText(5), std::string(80, ' '));
  EXPECT_EQ(con.RowText(25), std::string(80, ' '));
}

TEST(RunUpdate, OutcomeBoxesOfEachCheck) {
  // Not found, corrupt and too many backups each stop at one box; the run goes on.
  TempDir dir;
  testing::WriteAll(dir.file("nodefile.tvx"), std::vector<std::uint8_t>(389, 0));
  auto& con = testing::UseMemoryConsole();
  con.PushKeys("Y" + std::string(5, '\r'));
  RunUpdate({"/FORCE", dir.dir()});
  EXPECT_EQ(con.KeysLeft(), 0u);
  EXPECT_FALSE(Converted);
  EXPECT_EQ(ReadAll(dir.file("nodefile.tvx")).size(), 389u);
}


TEST(RunUpdate, OptionsAndColours) {
  struct Case {
    std::vector<std::string> args;
    bool mono;
    bool force, tty;
    const char* home;
    std::uint8_t activeFrame, focusButton;
  };
  ::setenv("TORVEX", "/srv/Fido", 1);
  const Case cases[] = {
      {{"/FORCE"}, false, true, false, "", 11, 30},           // no directory: the current one
      {{"/FORCE", "/data"}, false, true, false, "/data", 11, 30},  // used as typed
      {{"/force", "/data"}, false, false, false, "/srv/Fido/", 11, 30},
      {{"-sfi"}, true, false, true, "/srv/Fido/", 15, 15},
      {{}, true, false, false, "/srv/Fido/", 15, 15},
  };
  for (const auto& c : cases) {
    TtyOutput = false;
    auto& con = testing::UseMemoryConsole(80, 25, c.mono);
    con.PushKeys(kEsc);
    RunUpdate(c.args);
    EXPECT_EQ(ForceMode, c.force);
    EXPECT_EQ(TtyOutput, c.tty);
    EXPECT_EQ(editline::TtyOutput, c.tty);
    EXPECT_EQ(HomeDir, c.home);
    EXPECT_EQ(WindowAttrs.ActiveFrame, c.activeFrame);
    EXPECT_EQ(MsgAttrs.FocusButton, c.focusButton);
  }
  ::unsetenv("TORVEX");
}

}  // namespace
}  // namespace tvx
