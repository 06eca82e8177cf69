// End to end on a real terminal: the demo program runs in a tmux pane, shows its
// message box, takes Enter and gives the terminal back as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/terminal_test_support.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadText;

TEST(BoxDemoInTmux, ShowsTheBoxTakesAKeyAndRestoresTheTerminal) {
  if (!testing::HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  testing::TempDir dir;
  // Without a mode argument the demo shows its message box. The script leaves the exit code in rc
  // and the terminal modes in stty.before and stty.after, which the checks below read.
  testing::TmuxTerminal term(dir, testing::EndToEndScript(dir, testing::ShellQuote(TVX_BOXDEMO_PATH)));

  std::string pane;
  // Each try stores its capture in pane, so a failure prints the last screen seen and the frame
  // checks work on the very capture that passed.
  const bool shown = testing::Poll(15, [&] {
    pane = term.Screen();
    return pane.find("TORVEX box demo") != std::string::npos && pane.find("Ok") != std::string::npos;
  });
  ASSERT_TRUE(shown) << pane;
  for (const char* frame : {"\u250C", "\u2510", "\u2514", "\u2518", "\u2500", "\u2502"}) {
    EXPECT_NE(pane.find(frame), std::string::npos) << "frame character " << frame << " missing in\n" << pane;
  }
  EXPECT_NE(pane.find("Press Enter or Esc"), std::string::npos);

  term.Keys("Enter");
  // The appearance of rc is the sign that the demo has ended. The result files must not be read
  // before that.
  ASSERT_TRUE(testing::Poll(15, [&] { return std::filesystem::exists(dir.file("rc")); })) << term.Screen();
  EXPECT_EQ(ReadText(dir.file("rc")), "0\n");
  EXPECT_EQ(ReadText(dir.file("stty.after")), ReadText(dir.file("stty.before")));
  // Two empty files would compare equal as well, so the comparison above proves something only if
  // the modes were really captured.
  EXPECT_FALSE(ReadText(dir.file("stty.before")).empty());
  pane = term.Screen();
  // 79 is the character code of O, the first letter of the button.
  EXPECT_NE(pane.find("boxdemo: key 79"), std::string::npos) << pane;  // Enter on "Ok"
}

TEST(BoxDemoInTmux, FileModePickList) {
  if (!testing::HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  testing::TempDir dir;
  // The demo runs inside the temporary folder, so that whatever it leaves in its working directory
  // is counted at the end.
  testing::TmuxTerminal term(dir, testing::EndToEndScript(
                                      dir, "cd " + testing::ShellQuote(dir.path()) + " && " +
                                               testing::ShellQuote(TVX_BOXDEMO_PATH) + " list"));
  // The names repeat every six entries, chosen by n % 6: 6 gives Alpha, 38 and 44 both give
  // Charlie.
  ASSERT_TRUE(term.WaitFor("Alpha node 6")) << term.Screen();
  // PgDn shows entries 21 to 40 with entry 21 focused.
  term.Keys("PageDown");
  ASSERT_TRUE(term.WaitFor("Charlie node 38")) << term.Screen();
  // End focuses entry 40; "ch" finds the next entry holding CH after it: 44, Charlie.
  term.Keys("End");
  // Typing a letter opens the search box with that letter already in it, so only the h is still to
  // be typed. Entry 40 is "Echo node 40" and holds CH itself; landing on 44 shows that the search
  // begins after the focused entry.
  term.Keys("c");
  ASSERT_TRUE(term.WaitFor("Enter string to search for")) << term.Screen();
  term.Keys("h Enter");
  ASSERT_TRUE(term.WaitFor("Charlie node 44")) << term.Screen();
  term.Keys("Enter");
  ASSERT_TRUE(testing::Poll(15, [&] { return std::filesystem::exists(dir.file("rc")); })) << term.Screen();
  EXPECT_EQ(ReadText(dir.file("rc")), "0\n");
  EXPECT_EQ(ReadText(dir.file("stty.after")), ReadText(dir.file("stty.before")));
  const std::string pane = term.Screen();
  EXPECT_NE(pane.find("boxdemo: choice 44"), std::string::npos) << pane;
  // The work file is gone.
  int left = 0;
  // Skips what the test harness puts here: the stty files, rc and the tmux socket. The size check
  // comes before substr, whose start position would otherwise wrap around for a short name.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (const std::string name = e.path().filename().string();
        name.rfind("stty", 0) != 0 && name != "rc" && !(name.rfind("tmux", 0) == 0 && name.size() > 5 &&
                                                        name.substr(name.size() - 5) == ".sock"))
      ++left;
  EXPECT_EQ(left, 0);
}

// Runs `boxdemo mode` in dir under tmux.
std::string DemoIn(const testing::TempDir& dir, const std::string& mode) {
  // The mode goes into the shell command unquoted, so it has to be a plain word.
  return testing::EndToEndScript(dir, "cd " + testing::ShellQuote(dir.path()) + " && " +
                                          testing::ShellQuote(TVX_BOXDEMO_PATH) + " " + mode);
}

// Waits for the end and checks the exit code and the terminal modes; returns the pane.
std::string Finished(const testing::TempDir& dir, testing::TmuxTerminal& term) {
  // These are EXPECT checks because a function that returns a value cannot use ASSERT. After a
  // timeout the remaining checks still run and report their own failures.
  EXPECT_TRUE(testing::Poll(15, [&] { return std::filesystem::exists(dir.file("rc")); })) << term.Screen();
  EXPECT_EQ(ReadText(dir.file("rc")), "0\n");
  EXPECT_EQ(ReadText(dir.file("stty.after")), ReadText(dir.file("stty.before")));
  return term.Screen();
}

TEST(BoxDemoInTmux, FormOfEveryFieldKind) {
  if (!testing::HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  testing::TempDir dir;
  testing::TmuxTerminal term(dir, DemoIn(dir, "form"));
  ASSERT_TRUE(term.WaitFor("Zone:net")) << term.Screen();
  // The fields are edited in turn and Enter ends each one. The path does not exist yet, so leaving
  // that field brings up a question.
  term.Keys("hello Enter spool/In Enter");
  ASSERT_TRUE(term.WaitFor("Create directory?")) << term.Screen();
  // Sent only once the question is on the screen, or the letter could end up in a field.
  term.Keys("Y");
  term.Keys("42 Enter 3.5 Enter");
  ASSERT_TRUE(term.WaitFor("Select")) << term.Screen();
  // The pick list starts on entry 1, so Down and Enter give choice 2.
  term.Keys("Down Enter");
  // No key is sent for the yes/no field: editing it turns No into Yes by itself, and the next
  // characters typed already belong to the address.
  term.Keys("2:280/1.5 Enter 2:280 Enter");
  const std::string pane = Finished(dir, term);
  // Some values come back in another form than they were typed: the path gains a closing slash and
  // 3.5 is printed with two decimals.
  for (const char* line : {"text=hello", "path=spool/In/", "integer=42", "real=3.50", "choice=2", "flag=Yes",
                           "address=2:280/1.5", "zonenet=2:280"}) {
    EXPECT_NE(pane.find(line), std::string::npos) << line << " missing in\n" << pane;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "spool" / "In"));
}

TEST(BoxDemoInTmux, InputBoxWithEnterAndWithEsc) {
  if (!testing::HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  testing::TempDir dir;
  testing::TmuxTerminal term(dir, DemoIn(dir, "input"));
  ASSERT_TRUE(term.WaitFor(" Name ")) << term.Screen();
  // The first character typed replaces the preset "old", so the result is "new" and not "oldnew".
  term.Keys("new Enter");
  // Both boxes have the same title. Waiting for "new" to vanish makes sure that the next wait sees
  // the second box and not the first.
  ASSERT_TRUE(testing::Poll(15, [&] { return term.Screen().find("new") == std::string::npos; })) << term.Screen();
  ASSERT_TRUE(term.WaitFor(" Name ")) << term.Screen();
  term.Keys("xyz Escape");
  // The first Esc only brings the old text back; the box stays open until the second one. Waiting
  // here keeps the two apart.
  ASSERT_TRUE(term.WaitFor("old")) << term.Screen();
  term.Keys("Escape");
  const std::string pane = Finished(dir, term);
  EXPECT_NE(pane.find("input1=True [new]"), std::string::npos) << pane;
  EXPECT_NE(pane.find("input2=False [old]"), std::string::npos) << pane;
}

// The demo manager's record: name (key, 21 bytes), address at 21, count at 29, active
// at 30, path (31 bytes) at 31.
std::vector<std::uint8_t> DemoRecord(const std::string& name, std::vector<std::uint8_t> address, std::uint8_t count,
                                     std::uint8_t active, const std::string& path) {
  // The layout is 21 + 8 + 1 + 1 + 31 = 62 bytes. Strings are a length byte followed by the
  // characters, so a name may have at most 20 characters, a path at most 30 and an address at most
  // 8 bytes. Unused bytes stay zero.
  std::vector<std::uint8_t> r(62, 0);
  r[0] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 1);
  std::copy(address.begin(), address.end(), r.begin() + 21);
  r[29] = count;
  r[30] = active;
  r[31] = static_cast<std::uint8_t>(path.size());
  std::copy(path.begin(), path.end(), r.begin() + 32);
  return r;
}

TEST(BoxDemoInTmux, ManagerAddsBrowsesFindsEditsGloballyAndDeletes) {
  if (!testing::HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)";
  }
  testing::TempDir dir;
  {
    // The block ends this terminal before another one is started in the same folder.
    testing::TmuxTerminal term(dir, DemoIn(dir, "manager"));
    // No pair exists yet, so the manager offers to add a first entry.
    ASSERT_TRUE(term.WaitFor("There are currently no entries")) << term.Screen();
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor("Adding new entry 1/1")) << term.Screen();
    // In the entry form, Enter opens a field and a second Enter closes it again; Down moves to the
    // next field.
    term.Keys("Enter zeta Enter");
    term.Keys("Down Enter 2:280/1 Enter");
    term.Keys("Down Enter 5 Enter");
    // Enter alone flips the yes/no field, so nothing is typed for it.
    term.Keys("Down Enter");
    term.Keys("Down Enter spool Enter");
    ASSERT_TRUE(term.WaitFor("Create directory?")) << term.Screen();
    term.Keys("Y");
    term.Keys("F10");
    ASSERT_TRUE(term.WaitFor(" 1/1 ")) << term.Screen();
    term.Keys("Insert");
    ASSERT_TRUE(term.WaitFor("Adding new entry 2/2")) << term.Screen();
    term.Keys("Enter alpha Enter F10");
    // alpha sorts before zeta, so the entry added second is shown as number 1 of 2.
    ASSERT_TRUE(term.WaitFor(" 1/2 ")) << term.Screen();
    // The browse list in key order.
    term.Keys("F5");
    ASSERT_TRUE(term.WaitFor(" View ")) << term.Screen();
    std::string pane = term.Screen();
    ASSERT_NE(pane.find("zeta"), std::string::npos) << pane;
    EXPECT_LT(pane.find("alpha"), pane.find("zeta")) << pane;
    EXPECT_NE(pane.find("2:280/1"), std::string::npos) << pane;
    term.Keys("Enter");
    // The list must be closed before F4, or the key would go to the list and not to the manager.
    ASSERT_TRUE(testing::Poll(15, [&] { return term.Screen().find(" View ") == std::string::npos; })) << term.Screen();
    term.Keys("F4");
    ASSERT_TRUE(term.WaitFor("Enter name to search for:")) << term.Screen();
    term.Keys("zeta Enter");
    ASSERT_TRUE(term.WaitFor(" 2/2 ")) << term.Screen();
    // Global edit: the marked entry gets count 9.
    term.Keys("F2");
    ASSERT_TRUE(term.WaitFor(" View ")) << term.Screen();
    // Space marks the focused entry and Enter ends the marking. The demo's global procedure then
    // writes 9 over the count of 5 typed earlier.
    term.Keys("Space Enter");
    ASSERT_TRUE(term.WaitFor("Process changes ?")) << term.Screen();
    term.Keys("Y");
    // The position can show behind the question, so the question must be gone as well before
    // Delete is sent.
    ASSERT_TRUE(testing::Poll(15, [&] {
      const std::string p = term.Screen();
      return p.find("Process changes") == std::string::npos && p.find(" 2/2 ") != std::string::npos;
    })) << term.Screen();
    term.Keys("Delete");
    ASSERT_TRUE(term.WaitFor("Delete this entry?")) << term.Screen();
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor(" 1/1 ")) << term.Screen();
    term.Keys("Escape");
    pane = Finished(dir, term);
    EXPECT_NE(pane.find("manager: done"), std::string::npos) << pane;
  }
  // zeta deleted (key zeroed, the rest kept until a pack), alpha the one entry.
  std::vector<std::uint8_t> zeta = DemoRecord("", {2, 0, 0x18, 1, 1, 0, 0, 0}, 9, 1, "spool/");
  std::vector<std::uint8_t> alpha = DemoRecord("alpha", {}, 0, 0, "");
  // The data file keeps the order of adding: zeta is record 0 although it sorts last, alpha is
  // record 1. Deleting did not move alpha.
  std::vector<std::uint8_t> data = zeta;
  data.insert(data.end(), alpha.begin(), alpha.end());
  EXPECT_EQ(testing::ReadAll(dir.file("DEMO.DAT")), data);
  // One index entry has 23 bytes: the 21-byte key and a record number, low byte first. It is 1
  // here because alpha is the second record, counted from 0.
  std::vector<std::uint8_t> index(23, 0);
  index[0] = 5;
  std::copy_n("alpha", 5, index.begin() + 1);
  index[21] = 1;
  EXPECT_EQ(testing::ReadAll(dir.file("DEMO.IDX")), index);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "spool"));

  // Deleting the last entry and declining a new one erases the pair.
  {
    // Finished waits for rc to exist, so one left by the run before would pass as the end of this
    // run at once.
    std::filesystem::remove(dir.file("rc"));
    testing::TmuxTerminal term(dir, DemoIn(dir, "manager"));
    ASSERT_TRUE(term.WaitFor(" 1/1 ")) << term.Screen();
    term.Keys("Delete");
    ASSERT_TRUE(term.WaitFor("Delete this entry?")) << term.Screen();
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor("Would you like to add one?")) << term.Screen();
    term.Keys("N");
    Finished(dir, term);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("DEMO.DAT")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("DEMO.IDX")));

  // A data file that is not a whole number of records is refused and left alone.
  testing::WriteAll(dir.file("DEMO.DAT"), std::string(63, 'x'));
  {
    std::filesystem::remove(dir.file("rc"));
    testing::TmuxTerminal term(dir, DemoIn(dir, "manager"));
    // 63 bytes are one record of 62 and one byte over, so the manager stops with a message before
    // it shows an entry.
    ASSERT_TRUE(term.WaitFor("The datafile is corrupt")) << term.Screen();
    term.Keys("Enter");
    Finished(dir, term);
  }
  EXPECT_EQ(testing::ReadText(dir.file("DEMO.DAT")), std::string(63, 'x'));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

using testing::ShellQuote;

using testing::EndedCleanly;

// A help pair of 200 lines "Help line NNN", topic 1 on the first line.
std::string WriteHelpPair(const testing::TempDir& dir) {
  std::string text;
  for (int i = 1; i <= 200; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "Help line %03d\r\n", i);
    text += line;
  }
  testing::WriteAll(dir.file("HELP.TXT"), text);
  std::string index(802, '\0');
  index[0] = 9;
  testing::WriteAll(dir.file("HELP.IDX"), index);
  return text;
}

// PATH is replaced for the demo alone, so a test decides through one folder whether a print
// command can be found.
std::string HelpCommand(const testing::TempDir& dir, const std::string& path) {
  return "cd " + ShellQuote(dir.path()) + " && PATH=" + ShellQuote(path) + " " + ShellQuote(TVX_BOXDEMO_PATH) +
         " help HELP.IDX HELP.TXT";
}

// The colour escape that stands right before `text` in a coloured capture.
std::string ColourBefore(const std::string& pane, const std::string& text) {
  // Returns the text from the last escape character before the match up to the match, or an empty
  // string if either is absent. Two results that differ mean different colours only when no other
  // characters stand in between.
  const std::size_t at = pane.find(text);
  if (at == std::string::npos) return "";
  const std::size_t esc = pane.rfind('\x1b', at);
  return esc == std::string::npos ? "" : pane.substr(esc, at - esc);
}

TEST(ViewerInTmux, HelpFromAWindowPagesSearchesAndPrints) {
  TVX_NEED_TMUX();
  testing::TempDir dir;
  const std::string text = WriteHelpPair(dir);
  std::filesystem::create_directory(dir.file("bin"));
  const std::string copy = dir.file("printed");
  // The script calls cat by its full path because the PATH it inherits holds nothing but this bin
  // folder.
  testing::Script(dir, "bin/lpr", "/bin/cat > " + ShellQuote(copy) + "\n");
  testing::TmuxTerminal term(dir, testing::EndToEndScript(dir, HelpCommand(dir, dir.file("bin"))));
  ASSERT_TRUE(term.WaitFor("Press F1 for help")) << term.Screen();
  term.Keys("F1");
  // The viewer shows 22 lines at a time: 1 to 22 first, up to 44 after PageDown, and 179 to 200
  // after End.
  ASSERT_TRUE(term.WaitFor("Help line 022")) << term.Screen();
  EXPECT_NE(term.Screen().find("F-find F3-again P-print document Esc-exit"), std::string::npos) << term.Screen();
  term.Keys("PageDown");
  ASSERT_TRUE(term.WaitFor("Help line 044")) << term.Screen();
  term.Keys("End");
  ASSERT_TRUE(term.WaitFor("Help line 200")) << term.Screen();
  EXPECT_NE(term.Screen().find("Help line 179"), std::string::npos);
  term.Keys("Home");
  ASSERT_TRUE(term.WaitFor("Help line 001")) << term.Screen();
  term.Keys("f");
  ASSERT_TRUE(term.WaitFor("Search for:")) << term.Screen();
  // The inner quotes keep the blank within one string of keys.
  term.Keys("'line 150' Enter");
  ASSERT_TRUE(term.WaitFor("Help line 150")) << term.Screen();
  ASSERT_TRUE(testing::Poll(10, [&] { return term.Screen().find("Searching") == std::string::npos; }));
  const std::string coloured = term.ScreenWithColours();
  // The line found must stand out from its neighbour. If both were missing, two empty strings
  // would be compared and the check would fail.
  EXPECT_NE(ColourBefore(coloured, "Help line 150"), ColourBefore(coloured, "Help line 151")) << coloured;
  // Print: the stand-in lpr gets the whole file.
  term.Keys("p");
  // The print command writes its copy while the viewer goes on, so the file is polled until it is
  // complete. A failure prints only its size.
  ASSERT_TRUE(testing::Poll(10, [&] { return testing::ReadText(copy) == text; })) << testing::ReadText(copy).size();
  // Alt-Z is refused: the viewer stays.
  term.Keys("M-z");
  // Nothing on the screen is expected to change, so there is nothing to poll for; a fixed pause
  // gives a wrong exit time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(term.Screen().find("Help line 150"), std::string::npos) << term.Screen();
  term.Keys("Escape");
  ASSERT_TRUE(term.WaitFor("Press F1 for help")) << term.Screen();
  term.Keys("Escape");
  ASSERT_TRUE(EndedCleanly(dir, term));
  EXPECT_NE(term.Screen().find("boxdemo: help done"), std::string::npos) << term.Screen();
}

TEST(ViewerInTmux, NoPrintCommandIsToldAndWideScreenScrolls) {
  TVX_NEED_TMUX();
  testing::TempDir dir;
  WriteHelpPair(dir);
  std::filesystem::create_directory(dir.file("empty"));
  // The folder on PATH is empty, so neither lpr nor lp can be found. On 43 rows the viewer shows
  // 40 lines.
  testing::TmuxTerminal term(dir, testing::EndToEndScript(dir, HelpCommand(dir, dir.file("empty"))), 132, 43);
  ASSERT_TRUE(term.WaitFor("Press F1 for help")) << term.Screen();
  term.Keys("F1");
  ASSERT_TRUE(term.WaitFor("Help line 040")) << term.Screen();
  term.Keys("Down");
  term.Keys("Down");
  term.Keys("Down");
  ASSERT_TRUE(term.WaitFor("Help line 043")) << term.Screen();
  term.Keys("Up");
  ASSERT_TRUE(testing::Poll(10, [&] { return term.Screen().find("Help line 043") == std::string::npos; }));
  // Rows 2..41 hold lines 3..42, each at column 28: after 26 desktop characters and the
  // frame, three bytes each in UTF-8.
  std::string pane = term.Screen();
  std::vector<std::string> rows;
  for (std::size_t start = 0; start < pane.size();) {
    const std::size_t end = pane.find('\n', start);
    rows.push_back(pane.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The loop below reads up to rows[41 - 1], so a short capture has to stop the test here.
  ASSERT_GE(rows.size(), 42u) << pane;
  for (int i = 0; i < 40; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "Help line %03d", i + 3);
    EXPECT_EQ(rows[static_cast<std::size_t>(i + 1)].find(want), 81u) << i << ": " << rows[static_cast<std::size_t>(i + 1)];
  }
  term.Keys("p");
  ASSERT_TRUE(term.WaitFor("No print command (lpr or lp) found")) << term.Screen();
  term.Keys("Enter");
  term.Keys("Escape");
  ASSERT_TRUE(term.WaitFor("Press F1 for help")) << term.Screen();
  term.Keys("Escape");
  ASSERT_TRUE(EndedCleanly(dir, term));
}

// Without external the built-in editor opens. The quoting is for the shell that runs the script,
// so the demo gets the file name unchanged.
std::string EditCommand(const testing::TempDir& dir, const std::string& file, const std::string& external = "") {
  std::string cmd = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(TVX_BOXDEMO_PATH) + " edit " + ShellQuote(file);
  if (!external.empty()) cmd += " " + ShellQuote(external);
  return cmd;
}

TEST(EditorInTmux, TypeSaveAndEscWithoutSaving) {
  TVX_NEED_TMUX();
  testing::TempDir dir;
  const std::string file = dir.file("new.apl");
  {
    testing::TmuxTerminal term(dir, testing::EndToEndScript(dir, EditCommand(dir, file)));
    ASSERT_TRUE(term.WaitFor("F10-save")) << term.Screen();
    term.Keys("hello Enter world");
    ASSERT_TRUE(term.WaitFor("world")) << term.Screen();
    term.Keys("F10");
    ASSERT_TRUE(EndedCleanly(dir, term));
  }
  // Saving writes CR LF line ends and also closes the last line, although no Enter was typed after
  // "world".
  EXPECT_EQ(testing::ReadText(file), "hello\r\nworld\r\n");
  // A second run has a tmux server and a folder of its own.
  testing::TempDir run;
  {
    testing::TmuxTerminal term(run, testing::EndToEndScript(run, EditCommand(dir, file)));
    ASSERT_TRUE(term.WaitFor("world")) << term.Screen();
    // Esc with unsaved changes asks first, and answering N must leave the file as the first run
    // saved it.
    term.Keys("changed Escape");
    ASSERT_TRUE(term.WaitFor("Save changes ?")) << term.Screen();
    term.Keys("N");
    ASSERT_TRUE(EndedCleanly(run, term));
  }
  EXPECT_EQ(testing::ReadText(file), "hello\r\nworld\r\n");
}

TEST(EditorInTmux, ExternalEditorGetsTheNameAsItIs) {
  TVX_NEED_TMUX();
  testing::TempDir dir;
  // Blanks and a command substitution in the name: if a shell expanded it on the way to the
  // editor, a file named x would appear in this folder.
  const std::string file = dir.file("my file $(touch x).apl");
  testing::WriteAll(file, "before\n");
  const std::string ok = testing::Script(dir, "ed.sh", "printf 'edited\\n' >> \"$1\"\n");
  {
    testing::TmuxTerminal term(dir, testing::EndToEndScript(dir, EditCommand(dir, file, ok)));
    // No key is sent: the external editor takes the place of the built-in one, and the demo ends
    // when the script does.
    ASSERT_TRUE(EndedCleanly(dir, term));
  }
  EXPECT_EQ(testing::ReadText(file), "before\nedited\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));

  const std::string fails = testing::Script(dir, "fail.sh", "exit 3\n");
  testing::TempDir run;
  {
    testing::TmuxTerminal term(run, testing::EndToEndScript(run, EditCommand(dir, file, fails)));
    ASSERT_TRUE(term.WaitFor("Unable to execute external editor")) << term.Screen();
    // The message names the command and its exit status, here the 3 from fail.sh.
    EXPECT_NE(term.Screen().find("fail.sh (3)"), std::string::npos) << term.Screen();
    // Y goes on in the built-in editor, which shows the line added by the first run. F9 then ends
    // it without changing the file.
    term.Keys("Y");
    ASSERT_TRUE(term.WaitFor("edited")) << term.Screen();
    term.Keys("F9");
    ASSERT_TRUE(EndedCleanly(run, term));
  }
  EXPECT_EQ(testing::ReadText(file), "before\nedited\n");
}

}  // namespace
}  // namespace tvx
