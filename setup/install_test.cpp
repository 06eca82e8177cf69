/*
 * Tests the program runner and the installation screens against a stub "zcomp", a shell script
 * that records what it was given. Each test queues its keys first, runs the function, and then
 * checks the recorded arguments, the screens shown and, where a dialog ran, that no key is left
 * over.
 */
#include "setup/install.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "setup/setup_testing.h"

namespace tvx {
namespace {

using testing::Ext;
using testing::kEnterKey;
using testing::kEscKey;

class InstallTest : public testing::SetupScreenTest {
 protected:
  // A program "stub" in bin/ that writes its arguments (one a line) and its directory
  // and ends with the code in "code", or by SIGTERM when that holds "kill".
  void SetUp() override {
    SetupScreenTest::SetUp();
    // The script reads the "code" file at each run, so Code() changes how the next run ends
    // without writing the script again.
    testing::Script(binDir, "zcomp",
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir.file("args") + "\n" +
                        "pwd > " + dir.file("cwd") + "\n" + "c=$(cat " + dir.file("code") + ")\n" +
                        "[ \"$c\" = kill ] && kill -TERM $$\n" + "exit $c\n");
    Code("0");
  }
  void Code(const std::string& c) { testing::WriteAll(dir.file("code"), c); }
  std::string Args() const { return testing::ReadText(dir.file("args")); }
  testing::TempDir binDir;
};

TEST_F(InstallTest, RunCommandRunsAProgramWithoutAShell) {
  // The stub's directory comes first so that plain "zcomp" finds it; the system directories supply
  // the cat it calls.
  testing::PathScope path(binDir.dir() + ":/bin:/usr/bin");
  const std::string before = CurrentDir();
  // The second case would expand $HOME and split at the semicolon if a shell saw it; here both
  // must arrive unchanged.
  struct Case {
    std::string command, parameters, code;
    int want;
    std::string args;
  } cases[] = {
      {"zcomp", "5 \"/bbs/my bbs\"", "0", 0, "5\n/bbs/my bbs\n"},
      {"zcomp", "1 $HOME;x", "3", 3, "1\n$HOME;x\n"},
      {"zcomp 7 \"a b\"", "", "0", 0, "7\na b\n"},  // empty parameters: the command split
      {binDir.file("zcomp"), "x", "kill", 128 + 15, "x\n"},
  };
  for (const Case& c : cases) {
    Code(c.code);
    EXPECT_EQ(RunCommand(c.command, c.parameters), c.want) << c.command;
    EXPECT_EQ(Args(), c.args) << c.command;
    EXPECT_EQ(CurrentDir(), before);
  }
  EXPECT_NE(RunCommand("no-such-program-here", "1"), 0);
  EXPECT_NE(RunCommand("", ""), 0);
}

TEST_F(InstallTest, InstallRunsTheCompilerWithTypeAndPath) {
  // Five Downs from the first line reach the sixth entry, which is type 5.
  const std::string six = Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown) + Ext(key::kDown);
  Keys(six + kEnterKey + "/bbs/my bbs" + kEnterKey);
  con->Later.push_back("N");  // no directory made for it
  EXPECT_TRUE(InstallBBS(binDir.dir() + "/"));
  EXPECT_EQ(Args(), "5\n/bbs/my bbs\n");
  EXPECT_FALSE(Showed("Error executing"));

  // A failing compiler: the box names the directory tried.
  Code("2");
  con->Screens.clear();
  // The first Enter takes type 0, the second ends the path and the third closes the error box.
  Keys(kEnterKey + "/tmp" + kEnterKey + kEnterKey);
  EXPECT_TRUE(InstallBBS(binDir.dir() + "/"));
  EXPECT_EQ(Args(), "0\n/tmp\n");
  EXPECT_TRUE(Showed("Error executing " + binDir.dir() + "/zcomp"));
  EXPECT_EQ(con->KeysLeft(), 0u);
}

TEST_F(InstallTest, OtherTypeShowsTheNoteAndEscAsksNothing) {
  // Moves to the last entry, type 24; the second Enter closes the note.
  Keys(Ext(key::kCtrlPgDn) + Ext(key::kEnd) + kEnterKey + kEnterKey);
  EXPECT_TRUE(InstallBBS(binDir.dir() + "/"));
  EXPECT_TRUE(Showed("how to use TORVEX with an unsupported BBS or without"));
  EXPECT_FALSE(Showed("BBS path"));
  con->Screens.clear();
  Keys(kEscKey);
  EXPECT_TRUE(InstallBBS(binDir.dir() + "/"));
  EXPECT_FALSE(Showed("BBS path"));
  // The stub creates this file whenever it runs, so its absence shows that neither choice started
  // the compiler.
  EXPECT_FALSE(IsPlainFile(dir.file("args")));
  EXPECT_EQ(con->KeysLeft(), 0u);
}

TEST_F(InstallTest, TitleScreen) {
  ShowInstallTitle();
  // The bytes are 213 and 205, the corner and the double line; 0xBE below is 190, the bottom right
  // corner.
  EXPECT_EQ(con->RowText(1).substr(0, 3), "\xD5\xCD\xCD");
  EXPECT_EQ(con->RowText(4).back(), '\xBE');
  EXPECT_EQ(con->RowText(2).substr(2, 27), "TORVEX installation program");
  EXPECT_EQ(con->RowText(24), std::string(80, '\xCD'));
}

}  // namespace
}  // namespace tvx
