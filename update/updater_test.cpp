#include "update/updater.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/backupfile.h"
#include "common/base/runerror.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"
#include "screen/console_testing.h"

#include <sys/stat.h>
#include <unistd.h>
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

TEST(DrawTitleScreen, MonochromeAttributes) {
  auto& con = testing::UseMemoryConsole(80, 25, true);
  DrawTitleScreen();
  for (int row : {1, 2, 3, 4}) EXPECT_EQ(con.RowAttrs(row).front(), static_cast<char>(112)) << row;
  EXPECT_EQ(con.RowAttrs(24), std::string(80, '\x07'));
  EXPECT_EQ(con.RowAttrs(25), std::string(80, '\x07'));
  EXPECT_EQ(con.RowText(3)[0], static_cast<char>(179));
  EXPECT_EQ(con.RowText(3)[79], static_cast<char>(179));
  EXPECT_EQ(con.RowText(3)[2], ' ');
  EXPECT_NE(con.RowText(3)[3], ' ') << "the notice follows one blank at column 3";
  EXPECT_EQ(con.RowAttrs(3)[3], static_cast<char>(112));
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
  // Ctrl-C answers as Esc.
  for (const std::string& answer : {kEsc, std::string("n"), ExtKey(77) + kEnter, std::string("\x03")}) {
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
  // Esc or Ctrl-C leaves the menu.
  for (const std::string& leave : {kEsc, std::string("\x03")}) {
  TempDir dir;
  WriteDemo(dir);
  ::setenv("TORVEX", dir.path().c_str(), 1);
  auto& con = testing::UseMemoryConsole();
  // Yes; Down to "Convert Hatch entries", Enter; the completed box; Esc leaves the
  // menu; the finish box.
  con.PushKeys(kEnter + ExtKey(80) + kEnter + kEnter + leave + kEnter);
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
}

// A working folder that is missing, is no folder or cannot be read ends the run as a
// fatal error naming it, before anything is drawn or asked.
TEST(RunUpdate, AMissingOrUnreadableFolderIsFatalBeforeTheQuestion) {
  TempDir t;
  testing::WriteAll(t.file("file"), std::string("x"));
  std::filesystem::create_directory(t.file("locked"));
  // The scratch folder open to the ordinary user the last case runs as; its "locked" not.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(t.file("locked").c_str(), 0), 0);
  struct Case {
    std::vector<std::string> args;
    const char* torvex;
    std::string folder;
    int code;
    bool asRoot;  // the case holds for root too (root reads every folder)
  } cases[] = {
      {{"/FORCE", t.file("no/such")}, nullptr, t.file("no/such/"), kErrPathNotFound, true},
      {{"/FORCE", t.file("file")}, nullptr, t.file("file/"), kErrPathNotFound, true},
      {{}, "/no/such/torvex", "/no/such/torvex/", kErrPathNotFound, true},
      {{"/FORCE", t.file("locked")}, nullptr, t.file("locked/"), kErrAccessDenied, false},
  };
  for (const auto& c : cases) {
    auto body = [&] {
      if (c.torvex) ::setenv("TORVEX", c.torvex, 1);
      auto& con = testing::UseMemoryConsole();
      int code = 0;
      std::string detail;
      try {
        RunUpdate(c.args);
      } catch (const RunError& e) {
        code = e.code();
        detail = e.detail();
      }
      ::unsetenv("TORVEX");
      EXPECT_EQ(code, c.code) << c.folder;
      EXPECT_NE(detail.find(c.folder), std::string::npos) << detail;
      EXPECT_EQ(con.RowText(2), std::string(80, ' ')) << "nothing drawn";
      return code == c.code && con.RowText(2) == std::string(80, ' ') ? 0 : 1;
    };
    if (c.asRoot || ::geteuid() != 0) {
      body();
      continue;
    }
    std::string why;
    const int rc = testing::RunAsOrdinaryUser(body, why);
    if (rc < 0) {
      std::cout << "skipped as root: " << why << "\n";
      continue;
    }
    EXPECT_EQ(rc, 0) << c.folder;
  }
  ::chmod(t.file("locked").c_str(), 0700);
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
    std::string home;
    std::uint8_t activeFrame, focusButton;
  };
  TempDir t;
  std::filesystem::create_directory(t.file("data"));
  std::filesystem::create_directory(t.file("Fido"));
  const std::string data = t.file("data"), fido = t.file("Fido") + "/";
  ::setenv("TORVEX", t.file("Fido").c_str(), 1);
  const Case cases[] = {
      {{"/FORCE"}, false, true, false, "", 11, 30},           // no directory: the current one
      {{"/FORCE", data}, false, true, false, data + "/", 11, 30},  // a folder, given its "/"
      {{"/FORCE", data + "/"}, false, true, false, data + "/", 11, 30},
      {{"/force", data}, false, false, false, fido, 11, 30},
      {{"-sfi"}, true, false, true, fido, 15, 15},
      {{}, true, false, false, fido, 15, 15},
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

// Enter, "=" and F3 all run the focused conversion of the menu.
TEST(RunUpdate, MenuKeysThatRunTheFocusedItem) {
  for (const std::string& key : {kEnter, std::string("="), ExtKey(61)}) {
    TempDir dir;
    WriteDemo(dir);
    ::setenv("TORVEX", dir.path().c_str(), 1);
    auto& con = testing::UseMemoryConsole();
    // Yes; Down to the hatch item; the key; the completed box; Esc; the finish box.
    con.PushKeys(kEnter + ExtKey(80) + key + kEnter + kEsc + kEnter);
    RunUpdate({});
    ::unsetenv("TORVEX");
    EXPECT_EQ(con.KeysLeft(), 0u);
    EXPECT_TRUE(IsBackedUp(dir, "HATCH.BAK"));
    EXPECT_FALSE(IsBackedUp(dir, "MGICFILE.BAK"));
  }
}

// A memory console that keeps a copy of the whole screen each time a key is read:
// what the operator saw while the program waited for that key.
class RecordingConsole : public MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  char ReadKey() override {
    std::vector<std::string> rows;
    for (int y = 1; y <= 25; ++y) rows.push_back(RowText(y));
    Screens.push_back(rows);
    return MemoryConsole::ReadKey();
  }
  std::vector<std::vector<std::string>> Screens;
};

RecordingConsole& UseRecordingConsole() {
  auto console = std::make_unique<RecordingConsole>(80, 25, false);
  RecordingConsole& ref = *console;
  SetConsole(std::move(console));
  CentreRows = CentreCols = false;
  SetCentring(false, false);
  RowOffset = ColOffset = 0;
  GeometryInit();
  return ref;
}

// Row (1-based) and column (0-based) of the first place `text` stands on the screen,
// {0, npos} when it does not.
std::pair<int, std::size_t> Find(const std::vector<std::string>& screen, const std::string& text) {
  for (std::size_t y = 0; y < screen.size(); ++y)
    if (auto x = screen[y].find(text); x != std::string::npos) return {int(y) + 1, x};
  return {0, std::string::npos};
}

// Expects the lines to stand on consecutive rows of the screen, "" meaning a row
// on which none of the given texts stands (the empty line of a box).
void ExpectLines(const std::vector<std::string>& screen, const std::vector<std::string>& lines,
                 const std::string& what) {
  const int first = Find(screen, lines.front()).first;
  ASSERT_NE(first, 0) << what << ": \"" << lines.front() << "\" not shown";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    EXPECT_EQ(Find(screen, lines[i]).first, first + int(i)) << what << ": \"" << lines[i] << "\"";
  }
}

// Every box of a force run, in order: the question, then for the conversions in
// their fixed order (hatch, magic, file areas, groups, nodes) one outcome box each,
// then the finish box. Each outcome box is answered with its button's first letter.
TEST(RunUpdate, ForceRunShowsEveryBoxTextInOrder) {
  TempDir dir;
  const std::string home = dir.dir();
  testing::WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));          // converted
  testing::WriteAll(dir.file("fareas.tvx"), std::vector<std::uint8_t>(2536, 0));  // corrupt
  testing::WriteAll(dir.file("grpfile.tvx"), DemoOldFile(kGroupFileKind));        // held: share violation
  testing::WriteAll(dir.file("nodefile.tvx"), DemoOldFile(kNodeFileKind));        // no backup name free
  testing::WriteAll(dir.file("nodefile.bak"), std::string("0"));
  for (char d = '1'; d <= '9'; ++d) testing::WriteAll(dir.file(std::string("nodefile.ba") + d), std::string(1, d));
  RecordFile holder(dir.file("grpfile.tvx"));
  ASSERT_EQ(holder.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);

  auto& con = UseRecordingConsole();
  con.PushKeys("Y" "o" "c" "a" "a" "a" "\r");
  RunUpdate({"/FORCE", home});
  EXPECT_EQ(con.KeysLeft(), 0u);
  ASSERT_EQ(con.Screens.size(), 7u);
  const auto& s = con.Screens;

  EXPECT_EQ(Find(s[0], "Welcome to the TORVEX update utility").first, 0) << "not in force mode";
  ExpectLines(s[0], {"Do you want to update the TORVEX version 4.33/5.x/6.x",
                     "configuration files to version 6.01 format ?"}, "question");
  EXPECT_NE(Find(s[0], "Yes").first, 0);
  EXPECT_NE(Find(s[0], "No").first, 0);

  ExpectLines(s[1], {"Update procedure completed", "", home + "hatch.tvx", "", "Please run VSETUP Index to complete",
                     "update procedure"}, "hatch completed");
  EXPECT_NE(Find(s[1], "Ok").first, 0);
  EXPECT_EQ(s[1][24].find("Converting HATCH.TVX, please wait"), 0u) << s[1][24];
  // The status line under each box names the file the box is about.
  // (The nodes had passed their checks when no backup name was found free.)
  const char* status[] = {"Checking MGICFILE.TVX", "Checking fareas.tvx", "Checking grpfile.tvx",
                          "Converting nodefile.tvx, please wait"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s[i + 2][24].find(status[i]), 0u) << s[i + 2][24];

  ExpectLines(s[2], {home + "MGICFILE.TVX", "not found"}, "magic not found");
  EXPECT_NE(Find(s[2], "Continue").first, 0);
  ExpectLines(s[3], {home + "fareas.tvx", "is corrupt"}, "file areas corrupt");
  EXPECT_NE(Find(s[3], "Abort").first, 0);
  ExpectLines(s[4], {home + "grpfile.tvx", "share violation"}, "groups held");
  EXPECT_NE(Find(s[4], "Abort").first, 0);
  ExpectLines(s[5], {"Too many backup files for", home + "nodefile.tvx"}, "nodes");
  EXPECT_NE(Find(s[5], "Abort").first, 0);

  ExpectLines(s[6], {"Please finish the updating procedure with the following steps", "",
                     "  Run ZCOMP", "  Run VSETUP Index"}, "finish box");
  // After the run the status line is gone.
  EXPECT_EQ(con.RowText(25), std::string(80, ' '));
  // Left-justified: the steps start in the column of the first line.
  EXPECT_EQ(Find(s[6], "  Run ZCOMP").second, Find(s[6], "Please finish").second);
  EXPECT_NE(Find(s[6], "Ok").first, 0);

  // A second run: the hatch file has the new size now, and nothing else converts.
  auto& again = UseRecordingConsole();
  again.PushKeys("Y" "c" "c" "a" "a" "a");  // a finish box would run out of keys
  RunUpdate({"/FORCE", home});
  EXPECT_EQ(again.KeysLeft(), 0u);
  ASSERT_EQ(again.Screens.size(), 6u);
  ExpectLines(again.Screens[1],
              {home + "HATCH.TVX", "", "has already been updated or does not need to be updated."},
              "hatch already updated");
  EXPECT_NE(Find(again.Screens[1], "Continue").first, 0);
}

// The menu window after FitToItems, its help lines on the status row, and the
// question with its welcome lines outside force mode.
TEST(RunUpdate, MenuWindowAndHelpLines) {
  TempDir dir;
  ::setenv("TORVEX", dir.path().c_str(), 1);
  auto& con = UseRecordingConsole();
  const std::string down = ExtKey(80);
  // Yes; Down four times through the items; Esc leaves the menu.
  con.PushKeys("\r" + down + down + down + down + kEsc);
  RunUpdate({});
  ::unsetenv("TORVEX");
  EXPECT_EQ(con.KeysLeft(), 0u);
  ASSERT_EQ(con.Screens.size(), 10u);  // an extended key is read as two bytes
  ExpectLines(con.Screens[0], {"Welcome to the TORVEX update utility", "",
                               "Do you want to update the TORVEX version 4.33/5.x/6.x",
                               "configuration files to version 6.01 format ?"}, "question");
  const char* items[] = {"Convert Magicfile names", "Convert Hatch entries",
                         "Convert File Manager entries", "Convert Group entries",
                         "Convert Node entries"};
  const char* help[] = {"Convert the Magic filename configuration to 6.01 format",
                        "Convert the Hatch configuration to 6.01 format",
                        "Convert the File Manager configuration to 6.01 format",
                        "Convert the Groups configuration to 6.01 format",
                        "Convert the Node Manager configuration to 6.01 format"};
  const auto& menu = con.Screens[1];
  EXPECT_EQ(Find(menu, "Convert -> 6.01").first, 9) << "title in the top frame row";
  for (int i = 0; i < 5; ++i) {
    auto at = Find(menu, items[i]);
    EXPECT_EQ(at.first, 11 + i) << items[i];
    EXPECT_EQ(at.second, 25u) << items[i];  // column 26
    // Item i has the focus at the i-th key of the menu: its help line is on the status row.
    EXPECT_NE(con.Screens[1 + 2 * std::size_t(i)][24].find(help[i]), std::string::npos) << help[i];
  }
  // The frame: columns 24 to 55, rows 9 to 17, with the desktop around it.
  auto at = [&](int row, int col) { return static_cast<unsigned char>(menu[std::size_t(row - 1)][std::size_t(col - 1)]); };
  EXPECT_EQ(at(9, 24), 218);
  EXPECT_EQ(at(9, 55), 191);
  EXPECT_EQ(at(17, 24), 192);
  EXPECT_EQ(at(17, 55), 217);
  for (auto [row, col] : {std::pair{9, 23}, {9, 56}, {8, 40}, {18, 40}}) EXPECT_EQ(at(row, col), 177) << row << "," << col;
}

// A folder typed without its "/" is still that folder.
TEST(RunUpdate, ForceFolderWithoutItsSlash) {
  TempDir dir;
  WriteDemo(dir);
  auto& con = testing::UseMemoryConsole();
  con.PushKeys("Y" + std::string(6, '\r'));
  RunUpdate({"/FORCE", dir.path().string()});
  EXPECT_EQ(con.KeysLeft(), 0u);
  EXPECT_EQ(HomeDir, dir.dir());
  for (const char* b : {"MGICFILE.BAK", "HATCH.BAK", "fareas.bak", "grpfile.bak", "nodefile.bak"})
    EXPECT_TRUE(IsBackedUp(dir, b)) << b;
}

int FailLinkNoSpace(const char*, const char*) {
  errno = ENOSPC;
  return -1;
}

// A fatal error in the menu: the screen is left as on a normal end (title rows,
// the rest cleared) before the error ends the run, and the error names the data
// file, not the temporary file.
TEST(RunUpdate, FatalErrorInTheMenuClearsTheScreenAndNamesTheDataFile) {
  TempDir dir;
  WriteDemo(dir);
  ::setenv("TORVEX", dir.path().c_str(), 1);
  SetBackupLinkCall(FailLinkNoSpace);
  auto& con = testing::UseMemoryConsole();
  con.PushKeys(kEnter + ExtKey(80) + kEnter);  // yes; the hatch conversion
  std::string detail;
  int code = 0;
  try {
    RunUpdate({});
  } catch (const RunError& e) {
    code = e.code();
    detail = e.detail();
  }
  SetBackupLinkCall(nullptr);
  ::unsetenv("TORVEX");
  EXPECT_EQ(code, kErrDiskWrite);
  EXPECT_EQ(detail, dir.dir() + "HATCH.TVX");
  EXPECT_EQ(con.RowText(2).substr(2, 43), " UPDATE TORVEX version 4.33 to version 6.01");
  for (int row = 5; row <= 25; ++row) EXPECT_EQ(con.RowText(row), std::string(80, ' ')) << "row " << row;
  EXPECT_EQ(con.WhereY(), 1) << "the cursor at the top of the cleared area";
  EXPECT_FALSE(IsBackedUp(dir, "HATCH.BAK"));
}

// Two regular files whose names differ only in case: one is converted, and its box
// names the other, left alone.
TEST(RunUpdate, TheBoxNamesAFileOfTheSameNameLeftAlone) {
  TempDir dir;
  const std::string home = dir.dir();
  testing::WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));
  testing::WriteAll(dir.file("HATCH.TVX"), DemoOldFile(kHatchFileKind));
  auto& con = UseRecordingConsole();
  con.PushKeys("Y" "o" "c" "c" "c" "c" "\r");
  RunUpdate({"/FORCE", home});
  EXPECT_EQ(con.KeysLeft(), 0u);
  ASSERT_EQ(con.Screens.size(), 7u);
  ExpectLines(con.Screens[1], {"Update procedure completed", "", home + "hatch.tvx", "",
                               "Please run VSETUP Index to complete", "update procedure", "",
                               "Left alone, the same name in another case:", home + "HATCH.TVX"},
              "hatch completed");
  ExpectLines(con.Screens[2], {home + "MGICFILE.TVX", "not found"}, "the note is not carried on");
  EXPECT_EQ(Find(con.Screens[2], "Left alone").first, 0);
  EXPECT_EQ(ReadAll(dir.file("HATCH.TVX")), DemoOldFile(kHatchFileKind));
  EXPECT_EQ(ReadAll(dir.file("hatch.tvx")).size(), 3u * 242);
}

}  // namespace
}  // namespace tvx
