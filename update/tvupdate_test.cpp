// End to end: the tvupdate program on a real terminal, driven through tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "common/backupfile.h"
#include "common/process.h"
#include "common/testing/terminal_test_support.h"
#include "common/testing/test_support.h"
#include "update/convert.h"
#include "update/dataconvert.h"
#include "update/demodata.h"

namespace tvx {
namespace {

using testing::EndToEndScript;
using testing::HaveTmux;
using testing::Poll;
using testing::ReadAll;
using testing::ReadText;
using testing::ShellQuote;
using testing::TempDir;
using testing::TmuxTerminal;
using testing::WriteAll;

// The build passes the path in as a macro. It may name a program that has not been built, so
// callers check that the file exists and skip the test if it does not.
std::string Program() { return TVX_TVUPDATE_PATH; }

// Each test gets its own temporary folder. The five demo files go into its subfolder "data", and
// the run's exit status and terminal settings are kept beside that, so the folder being converted
// holds data files alone.
class TvUpdateTerminal : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests can rely on
  // tmux, the program and the demo files.
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test is skipped";
    if (!std::filesystem::exists(Program())) GTEST_SKIP() << Program() << " is not built";
    std::filesystem::create_directory(data_.file("data"));
    std::string error;
    ASSERT_TRUE(WriteDemoFiles(dir() , error)) << error;
  }
  // The "/" at the end matters twice: tests append file names directly, and this is the DIR/ form
  // given to /FORCE.
  std::string dir() const { return data_.file("data") + "/"; }
  // The file "rc" holds the program's exit status, so its presence marks the end of the run. One
  // left from an earlier run would count as finished at once.
  bool Finished() { return std::filesystem::exists(data_.file("rc")); }
  // For runs that must end with 0. Equal stty output before and after shows that the terminal
  // modes were put back; tests expecting 254 make that comparison themselves.
  void ExpectCleanEnd() {
    EXPECT_EQ(ReadText(data_.file("rc")), "0\n");
    EXPECT_EQ(ReadText(data_.file("stty.after")), ReadText(data_.file("stty.before")));
  }
  TempDir data_;
};

TEST_F(TvUpdateTerminal, ForceConvertsTheDemoFiles) {
  // Read before the run, because afterwards the data files hold the new layout and the old bytes
  // can be found only in the backups.
  std::map<std::string, std::vector<std::uint8_t>> originals;
  const DataFileKind* kinds[] = {&kMagicFileKind, &kHatchFileKind, &kFileAreasKind, &kGroupFileKind,
                                 &kNodeFileKind};
  for (const auto* k : kinds) originals[k->displayName] = ReadAll(dir() + k->displayName);

  // TORVEX names a folder that does not exist: if /FORCE took its folder from there instead of the
  // argument, the run would end with a path error before the question.
  TmuxTerminal term(data_, EndToEndScript(data_, "TORVEX=/nonexistent " + ShellQuote(Program()) + " /FORCE " + ShellQuote(dir())));
  ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
  // AskAndConvert adds the welcome lines only when the menu is to follow, so under /FORCE the box
  // holds just the question.
  EXPECT_EQ(term.Screen().find("Welcome to the TORVEX update utility"), std::string::npos);
  term.Keys("Y");
  // Every outcome box and the finish box are answered with Enter.
  ASSERT_TRUE(Poll(30, [&] {
    std::string s = term.Screen();
    // A box may still be on the screen at the next poll and get a second Enter. That does no harm
    // to the sequence, since the box after it ends on Enter too.
    if (s.find("Update procedure completed") != std::string::npos ||
        s.find("Please finish the updating procedure") != std::string::npos)
      term.Keys("Enter");
    return Finished();
  })) << term.Screen();
  ExpectCleanEnd();
  for (const auto* k : kinds) {
    std::string data = dir() + k->displayName;
    std::string backup = dir() + InCaseOf(k->backupName, k->displayName);
    EXPECT_EQ(ReadAll(backup), originals[k->displayName]) << backup;
    // The files have no header, so size divided by the old record size is the record count. Two
    // hatch records: 428 / 214 = 2, and 2 * 242 = 484 bytes. The division has to come first.
    EXPECT_EQ(ReadAll(data).size(), originals[k->displayName].size() / k->oldSize * k->newSize) << data;
  }
}

TEST_F(TvUpdateTerminal, MenuConvertsOneFileAndLeavesWithEsc) {
  // TORVEX is given without its closing "/"; HomeDirFromEnv adds it, and without that the file
  // names would be joined to the folder name.
  TmuxTerminal term(data_, EndToEndScript(data_, "TORVEX=" + ShellQuote(data_.file("data")) + " " + ShellQuote(Program())));
  ASSERT_TRUE(term.WaitFor("Welcome to the TORVEX update utility")) << term.Screen();
  EXPECT_NE(term.Screen().find("UPDATE TORVEX version 4.33 to version 6.01"), std::string::npos);
  // Enter takes the preselected button, which has to be Yes: any answer but 'Y' would end the run
  // without showing the menu.
  term.Keys("Enter");
  ASSERT_TRUE(term.WaitFor("Convert Node entries")) << term.Screen();
  // The menu opens on entry 1, the magic names, so one Down reaches entry 2. Its help text is
  // awaited before Enter, or the key could start the wrong conversion.
  term.Keys("Down");
  ASSERT_TRUE(term.WaitFor("Convert the Hatch configuration to 6.01 format")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(term.WaitFor("Update procedure completed")) << term.Screen();
  term.Keys("Enter");
  // The outcome box ends on Esc as well, so it must be gone before Escape is sent, or the key
  // could close the box instead of the menu.
  ASSERT_TRUE(Poll(10, [&] {
    return term.Screen().find("Update procedure completed") == std::string::npos;
  }));
  // Esc leaves the menu with choice 0. The finish box still follows, because making the hatch
  // backup set Converted.
  term.Keys("Escape");
  ASSERT_TRUE(term.WaitFor("Please finish the updating procedure")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(Poll(10, [&] { return Finished(); })) << term.Screen();
  ExpectCleanEnd();
  EXPECT_TRUE(std::filesystem::exists(dir() + "HATCH.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "MGICFILE.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "nodefile.bak"));
  // The title rows stay on the terminal after the end.
  EXPECT_NE(term.Screen().find("UPDATE TORVEX version 4.33 to version 6.01"), std::string::npos);
}


// Ignoring XFSZ is inherited by the program, so a write past the limit returns an error; otherwise
// the signal would kill the process before it could report anything.
TEST_F(TvUpdateTerminal, FullDiskEndsWithAClearErrorAndLosesNothing) {
  const auto magic = ReadAll(dir() + "MGICFILE.TVX");
  // A file-size limit of 8 KB makes the new magic file (about 15 KB) fail to write,
  // as a full disk would, after the small hatch file has been converted.
  TmuxTerminal term(data_, EndToEndScript(data_, "trap '' XFSZ; ulimit -f 8; " + ShellQuote(Program()) + " /FORCE " + ShellQuote(dir())));
  ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
  term.Keys("Y");
  // This box belongs to the hatch file, which /FORCE converts first. The magic file is started
  // once Enter has closed it.
  ASSERT_TRUE(term.WaitFor("Update procedure completed")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(Poll(10, [&] { return Finished(); })) << term.Screen();
  // The write error is thrown out through RunUpdate, which tidies the screen and passes it on. No
  // finish box appears, so the single Enter above is enough.
  EXPECT_EQ(ReadText(data_.file("rc")), "254\n");
  EXPECT_EQ(ReadText(data_.file("stty.after")), ReadText(data_.file("stty.before")));
  EXPECT_NE(term.Screen().find("Disk write error"), std::string::npos) << term.Screen();
  // The failed conversion must leave the original bytes in place, with neither a backup nor a
  // temporary file, while the hatch conversion completed before it stands.
  EXPECT_EQ(ReadAll(dir() + "MGICFILE.TVX"), magic);
  EXPECT_FALSE(std::filesystem::exists(dir() + "MGICFILE.BAK"));
  EXPECT_FALSE(std::filesystem::exists(ConvertTempName(dir() + "MGICFILE.TVX")));
  EXPECT_TRUE(std::filesystem::exists(dir() + "HATCH.BAK"));
}

// A mistyped folder is a fatal error naming it, before the question: never five
// "not found" boxes that make it look like an empty folder.
TEST_F(TvUpdateTerminal, AMissingFolderIsFatalBeforeTheQuestion) {
  TmuxTerminal term(data_, EndToEndScript(data_, ShellQuote(Program()) + " /FORCE /no/such/"));
  // No key is sent: CheckHomeDir ends the run before AskAndConvert can open a box.
  ASSERT_TRUE(Poll(10, [&] { return Finished(); })) << term.Screen();
  EXPECT_EQ(ReadText(data_.file("rc")), "254\n");
  EXPECT_EQ(ReadText(data_.file("stty.after")), ReadText(data_.file("stty.before")));
  const std::string screen = term.Screen();
  EXPECT_NE(screen.find("Path not found"), std::string::npos) << screen;
  EXPECT_NE(screen.find("the folder /no/such/ does not exist"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("not found\n"), std::string::npos) << screen;
}

// Below 80 x 24 the program says which size it needs and ends before drawing; an
// 80 x 24 window is enough.
TEST_F(TvUpdateTerminal, ATooSmallTerminalIsRefusedBeforeDrawing) {
  // One column short, one row short, both short, and exactly the minimum, so an error of one in
  // either comparison shows up.
  struct Case {
    int cols, rows;
    bool runs;
  } cases[] = {{79, 25, false}, {80, 23, false}, {60, 20, false}, {80, 24, true}};
  for (const auto& c : cases) {
    // All cases share one folder, and the previous case's status file would make Finished() true
    // before this run has ended.
    std::filesystem::remove(data_.file("rc"));
    // Standard error goes to a file so that the message can be read whole, not wrapped by a narrow
    // screen. The terminal check looks at standard input and output, so this does not affect it.
    TmuxTerminal term(data_, EndToEndScript(data_, ShellQuote(Program()) + " /FORCE " + ShellQuote(dir()) +
                                                       " 2>" + ShellQuote(data_.file("err"))),
                      c.cols, c.rows);
    if (c.runs) {
      ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
      // Esc declines the question, so the accepted size converts nothing either and the backup
      // check after the loop covers all four runs.
      term.Keys("Escape");
      ASSERT_TRUE(Poll(10, [&] { return Finished(); })) << term.Screen();
      ExpectCleanEnd();
      continue;
    }
    ASSERT_TRUE(Poll(10, [&] { return Finished(); })) << term.Screen();
    EXPECT_EQ(ReadText(data_.file("rc")), "254\n") << c.cols << " x " << c.rows;
    const std::string err = ReadText(data_.file("err"));
    EXPECT_NE(err.find("at least 80 columns and 24 rows (this one has " + std::to_string(c.cols) + " x " +
                       std::to_string(c.rows) + ")"),
              std::string::npos)
        << err;
    // One newline in total means the refusal is a single line with nothing printed after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadText(data_.file("stty.after")), ReadText(data_.file("stty.before")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir() + "HATCH.BAK"));
}

// Ctrl-C answers the question as Esc does: nothing is converted and the run ends
// cleanly, the terminal as it was.
TEST_F(TvUpdateTerminal, CtrlCAtTheQuestionEndsCleanly) {
  TmuxTerminal term(data_, EndToEndScript(data_, ShellQuote(Program()) + " /FORCE " + ShellQuote(dir())));
  ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
  term.Keys("C-c");
  ASSERT_TRUE(Poll(10, [&] { return Finished(); })) << term.Screen();
  // Exit status 0 shows that the key was read as an answer; a process killed by the interrupt
  // signal would not end with 0.
  ExpectCleanEnd();
  EXPECT_FALSE(std::filesystem::exists(dir() + "HATCH.BAK"));
}

// The status line names the file its box is about and is gone after the run.
TEST_F(TvUpdateTerminal, TheStatusLineNamesTheFileOfTheBoxAndIsClearedAtTheEnd) {
  // The magic file is second in the /FORCE order, so its "not found" box comes straight after the
  // hatch file's box, when a stale status line would show.
  std::filesystem::remove(dir() + "MGICFILE.TVX");
  TmuxTerminal term(data_, EndToEndScript(data_, ShellQuote(Program()) + " /FORCE " + ShellQuote(dir())));
  ASSERT_TRUE(term.WaitFor("configuration files to version 6.01 format ?")) << term.Screen();
  term.Keys("Y");
  ASSERT_TRUE(term.WaitFor("Update procedure completed")) << term.Screen();
  EXPECT_NE(term.Screen().find(dir() + "HATCH.TVX"), std::string::npos) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(term.WaitFor("not found")) << term.Screen();
  std::string screen = term.Screen();
  // RunConversion writes "Checking" before it looks for the file. The "please wait" text comes
  // with the Started step, which a missing file does not reach.
  EXPECT_NE(screen.find("Checking MGICFILE.TVX"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("HATCH.TVX, please wait"), std::string::npos) << screen;
  term.Keys("Enter");
  // The loop below does not recognise the "not found" box, so this one is seen off first. File
  // areas, groups, nodes and the finish box remain.
  ASSERT_TRUE(Poll(10, [&] { return term.Screen().find("not found") == std::string::npos; })) << term.Screen();
  ASSERT_TRUE(Poll(30, [&] {
    const std::string s = term.Screen();
    if (s.find("Update procedure completed") != std::string::npos ||
        s.find("Please finish the updating procedure") != std::string::npos)
      term.Keys("Enter");
    return Finished();
  })) << term.Screen();
  ExpectCleanEnd();
  screen = term.Screen();
  // Under /FORCE, EndScreen blanks the bottom row, where the last conversion's status text would
  // otherwise stay.
  EXPECT_EQ(screen.find("please wait"), std::string::npos) << screen;
}

// Without a terminal on standard input and output the program says so in one line on
// standard error and ends with 254, writing nothing to standard output; the usage
// line is shown with 0 when asked for.
TEST(TvUpdateProgram, NoTerminalAndUsage) {
  // This test does not use the fixture, so it checks for the program itself. It needs no tmux, as
  // it runs the program on pipes.
  if (!std::filesystem::exists(Program())) GTEST_SKIP() << Program() << " is not built";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usage;
  } cases[] = {
      {{}, 254, false},
      {{"/FORCE", "/tmp/"}, 254, false},
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"-?"}, 0, true},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = Program();
    spec.args = c.args;
    std::string out, err;
    // With pipes on all three streams neither standard input nor output is a terminal. The help
    // options still work, because they are handled before the terminal check.
    spec.in.kind = spec.out.kind = spec.err.kind = StreamKind::Pipe;
    spec.outText = &out;
    spec.errText = &err;
    const ProcessResult r = RunProcess(spec);
    ASSERT_TRUE(r.started) << r.reason;
    EXPECT_EQ(r.status(), c.status) << (c.args.empty() ? "" : c.args[0]);
    if (c.usage) {
      EXPECT_EQ(out.find("Usage: tvupdate"), 0u) << out;
      EXPECT_TRUE(err.empty()) << err;
    } else {
      EXPECT_TRUE(out.empty()) << out.size() << " bytes on standard output";
      // Comparing the whole text also proves that nothing else was written to standard error.
      EXPECT_EQ(err, "tvupdate: standard input and output must be a terminal; nothing was done\n");
    }
  }
}

// tvmkdemo writes only into an existing folder, named with or without its "/";
// anything else is a usage error that writes nothing.
TEST(TvMkDemo, WritesIntoAFolderOnly) {
  TempDir t;
  std::filesystem::create_directory(t.file("demo"));
  const std::string program = ShellQuote(TVX_TVMKDEMO_PATH);
  // "--help" is taken as a folder name that does not exist, and the empty string passes no
  // argument at all; both end in the usage error. "demo" has no "/", which the program adds.
  struct Case {
    const char* args;
    int rc;
  } cases[] = {{"--help", 2}, {"missing", 2}, {"", 2}, {"demo", 0}};
  for (const auto& c : cases) {
    // The shell changes into the temporary folder first, so the relative names resolve there and a
    // wrongly created "missing" would be counted below.
    const int status = std::system(("cd " + ShellQuote(t.path().string()) + " && " + program + " " + c.args +
                                    " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.rc) << c.args;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1) << "nothing beside the folder";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.file("demo")), {}), 5);
  EXPECT_TRUE(std::filesystem::exists(t.file("demo/HATCH.TVX")));
}

// A folder that holds one of the five data files, in any case, is named and left as
// it was: the sysop's data is never replaced by the demo's.
TEST(TvMkDemo, RefusesAFolderThatHoldsADataFile) {
  // The names vary in case because the file system may tell them apart where the program must not.
  // The hatch file appears in two spellings.
  for (const char* name : {"HATCH.TVX", "hatch.tvx", "NodeFile.Tvx", "mgicfile.TVX", "FAREAS.tvx", "GrpFile.tvx"}) {
    TempDir t;
    WriteAll(t.file(name), std::string("sysop data"));
    ProcessSpec spec;
    spec.program = TVX_TVMKDEMO_PATH;
    spec.args = {t.dir()};
    std::string err;
    spec.err.kind = StreamKind::Pipe;
    spec.errText = &err;
    const ProcessResult r = RunProcess(spec);
    ASSERT_TRUE(r.started) << r.reason;
    EXPECT_EQ(r.status(), 2) << name;
    // The message must give the name as it is spelled on disk, not the program's own spelling of
    // it.
    EXPECT_NE(err.find(t.dir() + name), std::string::npos) << err;
    EXPECT_EQ(ReadText(t.file(name)), "sysop data") << name;
    // A count of one shows that the refusal came before any demo file was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1) << name;
  }
}

}  // namespace
}  // namespace tvx
