/*
 * Drives the text viewer and the help topics with staged keys and checks the screens the console
 * recorded. A stage is a string of keys, and screen n is the picture just before stage n is fed,
 * so screen 0 shows the view as opened and screen 1 the effect of stage 0. View stages the keys
 * and a closing Esc, and Row reads the last screen. Loops over cases call SetUp again by hand and
 * close the file before the next round. Numbered lines turn the expected top line into simple
 * arithmetic.
 */
#include "screen/helpview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/testing/test_support.h"
#include "common/textpos.h"
#include "screen/console.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

using testing::TempDir;

const std::string kEsc = "\x1b";
std::string Ext(std::uint8_t code) { return ExtKey(code); }

// "Line 001" .. "Line nnn", each ended by eol.
std::string NumberedLines(int n, const std::string& eol) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    std::string num = std::to_string(i);
    s += "Line " + std::string(num.size() < 3 ? 3 - num.size() : 0, '0') + num + eol;
  }
  return s;
}

std::string LineName(int n) {
  std::string num = std::to_string(n);
  return "Line " + std::string(num.size() < 3 ? 3 - num.size() : 0, '0') + num;
}

class ViewerTest : public testing::StagedToolkitTest {
 protected:
  void TearDown() override {
    // Some tests close the file themselves, so it is closed here only while still open.
    if (file.mode != TextMode::Closed) IgnoreResult(TextClose(file));
    StagedToolkitTest::TearDown();
  }
  void Open(const std::string& text) {
    testing::WriteAll(dir.file("view.txt"), text);
    AssignText(file, dir.file("view.txt"));
    ASSERT_EQ(TextOpenRead(file), kIoOk);
  }
  // Runs the viewer over the stages, then Esc as a stage of its own.
  void View(const std::vector<std::string>& stages, bool help = false, std::int32_t offset = 0) {
    for (const auto& s : stages) con->Stage(s);
    con->Stage(kEsc);
    ViewText(file, offset, "Test", help);
    // No stage may be left over: the viewer must have read all the keys and ended at the Esc.
    EXPECT_EQ(con->StagesLeft(), 0u);
  }
  // The text of page row `row` on the screen before the last stage (Esc).
  std::string Row(int row, int width = 78) {
    // Page row 1 is screen row 2, under the frame's top row, and the text starts in column 2 of
    // the box, shifted right when the layout is centred.
    return con->Text(con->screens.size() - 1, 2 + (CentreCols ? ColOffset : 0), 1 + row, width);
  }
  std::string LastRowsTop() { return Row(1, 8); }

  TempDir dir;
  TextFile file;
};

TEST_F(ViewerTest, PagesThroughLfCrLfAndCrFiles) {
  // One stage for each string in keys; top is the number of the line expected in the first page
  // row.
  struct Case {
    std::vector<std::string> keys;
    int top;
  };
  const std::string pgdn = Ext(key::kPgDn), pgup = Ext(key::kPgUp), end = Ext(key::kEnd),
                    home = Ext(key::kHome), up = Ext(key::kUp), down = Ext(key::kDown);
  auto times = [](const std::string& k, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += k;
    return s;
  };
  // 300 lines, a page of 22, a block of 110.
  const std::vector<Case> cases = {
      {{}, 1},
      {{up}, 1},
      {{times(down, 3)}, 4},
      {{pgdn}, 23},
      {{times(pgdn, 7)}, 155},
      {{times(pgdn, 20)}, 279},
      {{end}, 279},
      {{end, pgup}, 257},
      {{end, times(pgup, 12)}, 15},
      {{end, times(pgup, 20)}, 1},
      {{end, times(up, 120)}, 159},
      {{times(pgdn, 6), times(up, 45)}, 88},
      {{end, home}, 1},
      {{" \r"}, 45},
  };
  // The last top line is 300 - 22 + 1 = 279, so twenty PgDn stop there and not at 441. Twelve PgUp
  // from the end give 279 - 264 = 15; six PgDn and 45 Up give 133 - 45 = 88, which crosses a block
  // border going backwards.
  for (const std::string eol : {"\n", "\r\n", "\r", "\n\r"}) {
    for (const Case& c : cases) {
      // The fixture has already run SetUp once for the test; running it here keeps a case from
      // seeing the screens of the one before.
      SetUp();
      Open(NumberedLines(300, eol));
      View(c.keys);
      std::string keys;
      for (const auto& k : c.keys) keys += k;
      EXPECT_EQ(LastRowsTop(), LineName(c.top)) << "line end " << int(eol[0]) << " keys of stage " << keys.size();
      EXPECT_EQ(Row(22, 8), LineName(c.top + 21));
      IgnoreResult(TextClose(file));
    }
  }
}

TEST_F(ViewerTest, LastLineWithoutLineEnd) {
  // The unended text counts as a line of its own, so there are 300 lines and End again puts 279 on
  // top.
  Open(NumberedLines(299, "\r\n") + "Line 300");
  View({Ext(key::kEnd)});
  EXPECT_EQ(LastRowsTop(), LineName(279));
  EXPECT_EQ(Row(22, 8), LineName(300));
  // The line end rule is put back.
  EXPECT_FALSE(LFLineEnds);
  // A search finds that last line from the start and shows it on the last page.
  con->screens.clear();
  View({"fline 300\r"});
  EXPECT_EQ(LastRowsTop(), LineName(279));
  EXPECT_EQ(Row(22, 8), LineName(300));
  // Screen 1 is the one after the search only because the earlier screens were cleared. Row 23 is
  // page row 22, and 113 is the start colour of a found line.
  EXPECT_EQ(con->Attr(1, 2, 23), 113);
}

TEST_F(ViewerTest, ShortFileGetsASmallCentredBox) {
  Open(NumberedLines(5, "\n"));
  View({});
  // Five lines: rows 8 to 14, frame included.
  EXPECT_EQ(con->Text(0, 1, 8, 1), "\xDA");
  // Seven rows in all: the five lines stand in rows 9 to 13 between the frame rows 8 and 14.
  EXPECT_EQ(con->Text(0, 1, 14, 1), "\xC0");
  EXPECT_EQ(con->Text(0, 2, 9, 8), "Line 001");
  EXPECT_EQ(con->Text(0, 2, 13, 8), "Line 005");
}

TEST_F(ViewerTest, NothingToDisplay) {
  Open("");
  // Enter answers the box. View is not used here because it would stage an Esc that nothing reads.
  con->Stage("\r");
  ViewText(file, 0, "Test", false);
  EXPECT_TRUE(con->Shows(0, "There is nothing to display"));
  EXPECT_TRUE(con->Shows(0, "Ok"));
}

TEST_F(ViewerTest, HelpModeBlanksAndFormFeeds) {
  // The literal is split after \x0c because the "af" of "after" are hex digits and would be read
  // as part of the escape. \xB2 is character 178, which keeps the leading blanks in help mode.
  const std::string text = "    indented\r\n    \xB2 kept\r\nbefore\x0c" "after\r\nplain\r\n";
  for (bool help : {true, false}) {
    SetUp();
    Open(text);
    View({}, help);
    // Four lines in a box of six rows from row 9: the text from row 10.
    const std::string first = con->Text(0, 2, 10, 78);
    // Both forms are 12 characters: the four blanks are either dropped, leaving the row blank
    // behind the word, or kept in front of it.
    EXPECT_EQ(first.substr(0, 12), help ? "indented    " : "    indented");
    EXPECT_EQ(con->Text(0, 2, 11, 10), "    \xB2 kept");
    // The rule replaces the whole line, so neither "before" nor "after" is shown, in help mode or
    // out of it.
    EXPECT_EQ(con->Text(0, 2, 12, 78), std::string(78, '='));
    IgnoreResult(TextClose(file));
  }
}

TEST_F(ViewerTest, SearchIgnoresCaseAndF3GoesOn) {
  std::string text = NumberedLines(200, "\n");
  // The two hits are cased differently from each other and from the typed "mixed", so an exact
  // comparison would find neither.
  text.replace(text.find("Line 050"), 8, "Line MiXed 050");
  text.replace(text.find("Line 150"), 8, "Line mixED 150");
  Open(text);
  View({"fmixed\r", Ext(key::kF3)});
  // The first hit: in the block; drawn in the found attribute.
  const std::size_t afterFirst = 1;
  bool seen = false;
  // The test does not fix the row where the hit lands; it asks for the found colour there and for
  // the plain text colour 31 in the other rows.
  for (int row = 1; row <= 22; ++row) {
    if (con->Text(afterFirst, 2, 1 + row, 14) == "Line MiXed 050") {
      seen = true;
      EXPECT_EQ(con->Attr(afterFirst, 2, 1 + row), 113);
    } else {
      EXPECT_EQ(con->Attr(afterFirst, 2, 1 + row), 31) << row;
    }
  }
  EXPECT_TRUE(seen);
  // F3 finds the second one, beyond the block.
  bool second = false;
  // Screen 2 is the one after F3. The flag is set only when the line is on the page and also drawn
  // in the found colour.
  for (int row = 1; row <= 22; ++row)
    if (con->Text(2, 2, 1 + row, 14) == "Line mixED 150") second = con->Attr(2, 2, 1 + row) == 113;
  EXPECT_TRUE(second);
}

TEST_F(ViewerTest, TextNotFoundAndEscStopsALongSearch) {
  Open(NumberedLines(300, "\n"));
  con->Stage("fnowhere\r");
  con->Stage("\r");  // closes the "Text not found" box
  con->Stage(kEsc);
  ViewText(file, 0, "Test", false);
  EXPECT_TRUE(con->Shows(1, "Text not found"));
  EXPECT_TRUE(con->Shows(1, "Continue"));
  // With the box closed, the failed search has left the view on its first line.
  EXPECT_EQ(con->Text(2, 2, 2, 8), "Line 001");

  // An Esc typed while the search runs ends it without the box: the next key (Esc)
  // already leaves the viewer.
  IgnoreResult(TextClose(file));
  SetUp();
  Open(NumberedLines(3000, "\n"));
  // The Esc is in the same stage as the search, so it is already waiting while the 3000 lines are
  // searched.
  con->Stage("fnowhere\r" + kEsc);
  con->Stage(kEsc);
  ViewText(file, 0, "Test", false);
  EXPECT_FALSE(con->Shows(1, "Text not found"));
  EXPECT_EQ(con->Text(1, 2, 2, 8), "Line 001");
}

TEST_F(ViewerTest, WideScreenScrollsTheBoxWhereItStands) {
  // The 80-column box leaves (132 - 80) / 2 = 26 columns on either side, and the page has 43 - 3 =
  // 40 lines.
  Start(132, 43);
  Open(NumberedLines(300, "\r\n"));
  const std::string down = Ext(key::kDown), up = Ext(key::kUp);
  View({down + down, up});
  // The box at columns 27..106; a page of 40 lines.
  ASSERT_EQ(ColOffset, 26);
  for (std::size_t stage : {1u, 2u}) {
    const int top = stage == 1 ? 3 : 2;
    for (int row = 1; row <= 40; ++row)
      EXPECT_EQ(con->Text(stage, 28, 1 + row, 8), LineName(top + row - 1)) << "stage " << stage << " row " << row;
    // Nothing moved outside the box.
    EXPECT_EQ(con->Text(stage, 1, 10, 26), con->Text(0, 1, 10, 26));
    // Columns 1 to 26 and 107 to 132 must match the first screen, and the frame bars in columns 27
    // and 106 must not have scrolled away.
    EXPECT_EQ(con->Text(stage, 107, 10, 26), con->Text(0, 107, 10, 26));
    EXPECT_EQ(con->Text(stage, 27, 10, 1), "\xB3");
    EXPECT_EQ(con->Text(stage, 106, 10, 1), "\xB3");
  }
}

TEST_F(ViewerTest, TallScreenHoldsFivePagesAndEndShowsTheLastPage) {
  // The page has 120 - 3 = 117 lines. End puts 1000 - 117 + 1 = 884 on top, and two PgUp go back
  // 234 lines to 650.
  Start(80, 120);
  Open(NumberedLines(1000, "\n"));
  View({Ext(key::kEnd), Ext(key::kPgUp) + Ext(key::kPgUp)});
  // A page of 117 lines.
  EXPECT_EQ(con->Text(1, 2, 2, 8), LineName(884));
  EXPECT_EQ(con->Text(1, 2, 118, 9), "Line 1000");
  EXPECT_EQ(con->Text(2, 2, 2, 8), LineName(650));
}

TEST_F(ViewerTest, AltZOpensTheShellOnlyWhenAllowed) {
  Open(NumberedLines(30, "\n"));
  View({Ext(key::kAltZ)});
  EXPECT_TRUE(con->ShellRuns.empty());
  IgnoreResult(TextClose(file));
  SetUp();
  AllowShell = true;
  Open(NumberedLines(30, "\n"));
  View({Ext(key::kAltZ)});
  EXPECT_EQ(con->ShellRuns.size(), 1u);
}

using testing::PathScope;

TEST_F(ViewerTest, PrintsThroughLprWithoutAShell) {
  // The search path is narrowed to this directory while the viewer runs, so only the script put
  // here can be found. The script calls cat by its full path for the same reason.
  std::filesystem::create_directory(dir.file("bin"));
  const std::string copy = dir.file("printed");
  testing::Script(dir, "bin/lpr", "/bin/cat > '" + copy + "'\n");
  // Two-byte line ends, a form feed and a last line without an end show that the file reaches the
  // command byte for byte, not as the viewer draws it.
  const std::string text = NumberedLines(40, "\r\n") + "last \x0c line";
  Open(text);
  {
    PathScope path(dir.file("bin"));
    View({"p"});
  }
  EXPECT_EQ(testing::ReadText(copy), text);
  // The view is as before.
  EXPECT_EQ(LastRowsTop(), LineName(1));
}

TEST_F(ViewerTest, PrintFailuresAreTold) {
  // The directory stays empty for the first run, so neither command is found; the second run adds
  // lp alone, which makes the viewer fall back from lpr.
  std::filesystem::create_directory(dir.file("bin"));
  Open(NumberedLines(40, "\n"));
  {
    PathScope path(dir.file("bin"));
    con->Stage("p");
    // Enter closes the message box, so the Esc after it reaches the viewer.
    con->Stage("\r");
    con->Stage(kEsc);
    ViewText(file, 0, "Test", false);
  }
  EXPECT_TRUE(con->Shows(1, "No print command (lpr or lp) found"));

  // The script reads all its input before it fails, so the exit status is the only thing to
  // report.
  testing::Script(dir, "bin/lp", "/bin/cat > /dev/null; exit 3\n");
  {
    PathScope path(dir.file("bin"));
    con->Stage("P");
    con->Stage("\r");
    con->Stage(kEsc);
    ViewText(file, 0, "Test", false);
  }
  // Screens add up over both runs: the first left 0 to 2, so the box of the second is on screen 4.
  EXPECT_TRUE(con->Shows(4, "lp ended with status 3"));
}

// ---- Help files ----

class HelpTest : public ViewerTest {
 protected:
  // An index of `size` bytes: version, then topic n at offsets[n - 1].
  void WriteIndex(std::uint16_t version, const std::vector<std::int32_t>& offsets, std::size_t size = 802) {
    // Topics not listed in offsets keep the offset 0.
    std::vector<std::uint8_t> bytes(size, 0);
    if (size >= 2) {
      bytes[0] = static_cast<std::uint8_t>(version & 0xFF);
      bytes[1] = static_cast<std::uint8_t>(version >> 8);
    }
    // A topic is written only when all four of its bytes fit into size, so a short index is cut
    // off cleanly.
    for (std::size_t i = 0; i < offsets.size() && 2 + 4 * i + 3 < size; ++i) {
      // Made unsigned so that shifting a negative offset gives its two's complement bytes: -5
      // becomes FB FF FF FF.
      const auto v = static_cast<std::uint32_t>(offsets[i]);
      for (int b = 0; b < 4; ++b) bytes[2 + 4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    testing::WriteAll(dir.file("HELP.IDX"), bytes);
  }
};

TEST_F(HelpTest, OpenComplaints) {
  struct Case {
    std::uint16_t version;
    std::size_t size;
    const char* text;
  };
  // 801 bytes is one short of the head, and the size 0 stands for no index file at all.
  const Case cases[] = {
      {0, 0, "HELP.IDX file not found"},
      {9, 801, "HELP.IDX is corrupt"},
      {8, 802, "HELP.IDX has incorrect version number"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::filesystem::remove(dir.file("HELP.IDX"));
    if (c.size) WriteIndex(c.version, {}, c.size);
    // The text file is there in all three cases, so the complaint can only be about the index.
    testing::WriteAll(dir.file("HELP.TXT"), "text\r\n");
    con->Stage("\r");
    OpenHelpFile(dir.file("HELP.IDX"), "HELP.TXT");
    EXPECT_FALSE(HelpOpen) << c.text;
    EXPECT_TRUE(con->Shows(0, c.text)) << c.text;
    EXPECT_TRUE(con->Shows(0, "Continue"));
  }
  // A missing text file keeps the help closed without a word.
  SetUp();
  WriteIndex(9, {});
  std::filesystem::remove(dir.file("HELP.TXT"));
  OpenHelpFile(dir.file("HELP.IDX"), "HELP.TXT");
  EXPECT_FALSE(HelpOpen);
  // No stage was given and no screen was recorded, so no box waited for a key.
  EXPECT_TRUE(con->screens.empty());
}

TEST_F(HelpTest, TopicsAndTheDefault) {
  const std::string text = NumberedLines(60, "\r\n");
  // Topic 1 at line 11, topic 2 at line 21; the index is found without regard to case.
  WriteIndex(9, {10 * 10, 20 * 10, -5});
  std::filesystem::rename(dir.file("HELP.IDX"), dir.file("help.idx"));
  testing::WriteAll(dir.file("help.txt"), text);
  OpenHelpFile(dir.file("HELP.IDX"), "HELP.TXT");
  ASSERT_TRUE(HelpOpen);
  struct Case {
    std::uint8_t topic;
    std::uint8_t defaultTopic;
    int first;
  };
  // Topic 0 takes the default topic when there is one. Without a default, and for topic 201 beyond
  // the table or topic 3 with its negative offset, the text is shown from its start.
  const Case cases[] = {{1, 0, 11}, {2, 0, 21}, {0, 0, 1}, {0, 2, 21}, {201, 0, 1}, {3, 0, 1}};
  for (const Case& c : cases) {
    DefaultHelpTopic = c.defaultTopic;
    con->screens.clear();
    con->Stage(Ext(key::kF1));  // no help inside help
    con->Stage(kEsc);
    ShowHelp(c.topic);
    EXPECT_EQ(con->Text(0, 2, 2, 8), LineName(c.first)) << int(c.topic);
    EXPECT_EQ(con->Text(0, 74, 1, 6), " Help ");
  }
  CloseHelpFile();
  EXPECT_FALSE(HelpOpen);
  ShowHelp(1);  // nothing: no key is read
}

}  // namespace
}  // namespace tvx
