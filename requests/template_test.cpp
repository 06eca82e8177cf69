/*
 * Writes small templates to a scratch directory, runs them through the engine and compares the
 * whole stream of pieces with one expected string. In that string a bar closes each piece and a
 * spelled-out "\n" stands for the CR, so "one\n|two\n|" is two pieces that each end an output
 * line. The callback given to Run acts while the template is open, because the work record exists
 * only then. The engine, NodeCache.CurNode and CurFArea are global, so the table-driven loops
 * close the template after each case and refill what they need.
 */
#include "requests/template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "msgbase/posting.h"
#include "requests/template_testing.h"

namespace tvx {
namespace {

using testing::BlockPlan;
using testing::BlockRecordPlan;
using testing::ReadText;
using testing::TemplateFileText;

class Template : public testing::TemplateFixture {};

TEST_F(Template, OpeningFindsTheFileAndChecksTheBlocks) {
  Write({"report.apl", "Hello\n"});
  Write({"REPORT.APL.apl", "odd\n"});
  // One block word without an @END: the count does not balance, so opening gives 2 although the
  // file was found.
  Write({"unbalanced.apl", "@FILEBEGIN\nx\n"});
  // A file that exists but holds nothing is answered like a missing one, with 1.
  Write({"blank.apl", ""});
  const netaddress none{};
  struct Case {
    const char* name;
    std::uint8_t rc;
  } cases[] = {
      {"report", 0},         {"report.apl", 0},       {"REPORT", 0},  // found whatever its case
      {"C:\\TPL\\report", 0}, {"../../etc/report", 0},  // a directory part is left out
      {"REPORT.APL", 0},     // ".APL" in capitals is a name of its own: REPORT.APL.apl
      {"", 1},               {"missing", 1},          {"blank", 1},   {"unbalanced", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateOpen(c.name, 0, none, "", "", ""), c.rc) << c.name;
    TemplateClose();
  }
  EXPECT_EQ(TemplateErrorText(1), "Unable to open template");
  EXPECT_EQ(TemplateErrorText(2), "Syntax error: invalid number of @end macros in template");
  EXPECT_EQ(TemplateErrorText(0), "");
}

// The line engine, one row a template: the pieces it gives.
TEST_F(Template, LineEngine) {
  // The included text holds a macro, so the case shows that included lines are expanded like the
  // template's own: "included " and "To Name" come as separate pieces.
  Write({"inc.apl", "included @MSGTO\n"});
  Write({"INC2.APL", "second\n"});
  // The text after a line's last token comes out with that token: "To: @MSGTO today" gives "To: "
  // and then "To Name today" with the CR. Text between two tokens is a piece of its own, as the
  // "/" in "@MSGTO/@MSGFROM!". The literal "a\xFF" "b\n" is split because b is a hex digit and
  // would otherwise be read into the escape.
  struct Case {
    const char* what;
    const char* text;
    const char* pieces;
  } cases[] = {
      {"plain lines", "one\ntwo\n", "one\\n|two\\n|"},
      {"comments only", ";a\n;b\n", ""},
      {"@@", "mail@@example\n", "mail@example\\n|"},
      {"text, macro, text", "To: @MSGTO today\n", "To: |To Name today\\n|"},
      {"macro at the start", "@MSGFROM\n", "From Name\\n|"},
      {"two macros", "@MSGTO/@MSGFROM!\n", "To Name|/|From Name!\\n|"},
      {"unknown macro as written", "x @NOSUCH y\n", "x |@NOSUCH y\\n|"},
      {"lone @", "a @ b\n", "a |@ b\\n|"},
      {"a lone begin word", "@FILEBEGIN\n@END\n", "|"},  // no line end; the body has no record
      {"begin and end on one line", "@FILEBEGIN @END\nafter\n", "|after\\n|"},
      {"include in place of its line", "a\n@INCLUDEAPL(DIR/inc.apl)\nb\n", "a\\n|included |To Name\\n|b\\n|"},
      {"include found whatever its case", "@includeapl(\"DIR/inc2.apl\")\n", "second\\n|"},
      {"include before comment", ";@INCLUDEAPL(DIR/inc2.apl)\n", "second\\n|"},
      {"a missing include is left out", "a\n@INCLUDEAPL(none.apl)\nb\n", "a\\n|b\\n|"},
      {"character 255 is a blank", "a\xFF" "b\n", "a b\\n|"},
      {"a variable", "@WHO\n", "World\\n|"},
      {"a variable named like a macro", "@MSGTO\n", "To Name\\n|"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Puts the scratch directory in place of each "DIR/". The search starts from the front again
    // after each change, so it ends only while the directory's own path does not contain "DIR/".
    for (std::size_t p = text.find("DIR/"); p != std::string::npos; p = text.find("DIR/")) text.replace(p, 4, dir.dir());
    // The variable MSGTO is set to "var" on purpose: the expected "To Name" shows that a macro
    // wins over a variable of the same name.
    EXPECT_EQ(Run({{"t.apl", text}}, "t", {}, [] { TemplateSetVariable("WHO", "World"); TemplateSetVariable("MSGTO", "var"); }),
              c.pieces)
        << c.what;
    TemplateClose();
  }
}

TEST_F(Template, IncludesThatNeverEndAreLeftOut) {
  Write({"self.apl", "s\n@INCLUDEAPL(" + dir.file("self.apl") + ")\n"});
  Write({"a.apl", "a\n@INCLUDEAPL(" + dir.file("b.apl") + ")\n"});
  Write({"b.apl", "b\n@INCLUDEAPL(" + dir.file("c.apl") + ")\n"});
  Write({"c.apl", "c\n@INCLUDEAPL(" + dir.file("a.apl") + ")\n"});
  // The repeated include is dropped at its first return to a file already being loaded. The depth
  // limit alone would let "s" come out nine times.
  EXPECT_EQ(Run({}, "self"), "s\\n|");
  TemplateClose();
  // The ring runs a, b, c and back to a: three files deep, well under the depth limit, so it is
  // the repetition that stops it.
  EXPECT_EQ(Run({}, "a"), "a\\n|b\\n|c\\n|");
  TemplateClose();
  // Nine files deep: the ninth level is left out.
  for (int i = 0; i < 10; ++i)
    Write({"n" + std::to_string(i) + ".apl",
           std::to_string(i) + "\n@INCLUDEAPL(" + dir.file("n" + std::to_string(i + 1) + ".apl") + ")\n"});
  // n0 is the opened file and n1 to n8 are the eight nested levels that kTemplateMaxIncludeDepth
  // allows. n9 exists on disk, but its line "9" must not appear.
  EXPECT_EQ(Run({}, "n0"), "0\\n|1\\n|2\\n|3\\n|4\\n|5\\n|6\\n|7\\n|8\\n|");
}

TEST_F(Template, VariablesAndRewind) {
  // @ASSIGN creates the local while the line is being expanded, so the @LOCAL later on the same
  // line already finds it; the quotes are not part of the value.
  Write({"v.apl", "@ASSIGN(LOCAL,\"x\")@G @LOCAL\n"});
  ASSERT_EQ(TemplateOpen("v", 0, netaddress{}, "", "", ""), 0);
  // Set after opening, because globals do not outlive TemplateClose, as the last check of this
  // test shows.
  TemplateSetVariable("G", "global");
  std::string all, piece;
  while (TemplateNextLine(piece)) all += piece;
  EXPECT_EQ(all, "global x\r");
  // The result is a position counted from 1, which leaves 0 to mean that there is no such local.
  EXPECT_EQ(TemplateFindLocal("@LOCAL"), 1);
  ASSERT_TRUE(TemplateRewind(0, netaddress{}, "", "", ""));
  EXPECT_EQ(TemplateFindLocal("LOCAL"), 0) << "locals go with a rewind";
  EXPECT_EQ(TemplateGetVariable("G"), "global") << "globals stay";
  // G already takes one of the 99 places, so V0 to V97 fill the other 98. V98 to V119 are dropped
  // without an error.
  for (int i = 0; i < 120; ++i) TemplateSetVariable("V" + std::to_string(i), "v");
  EXPECT_EQ(TemplateGetVariable("V97"), "v");
  EXPECT_EQ(TemplateGetVariable("V98"), "") << "99 globals at most";
  TemplateClose();
  EXPECT_FALSE(TemplateRewind(0, netaddress{}, "", "", ""));
  EXPECT_EQ(TemplateGetVariable("G"), "");
}

TEST_F(Template, OutputFileLinesEndInCrLf) {
  const std::string out = dir.file("out.txt");
  // The pieces still reach the caller while they are also written to the file. The first
  // @OPENOUTPUT gives an empty piece and takes its line end with it, so it leaves no blank line in
  // the file.
  EXPECT_EQ(Run({{"o.apl", "@OPENOUTPUT(" + out + ",REWRITE)\nline @MSGTO\n@OPENOUTPUT(x,REWRITE)\n"}}, "o"),
            "|line |To Name\\n|@OPENOUTPUT(x,REWRITE)\\n|")
      << "a second OPENOUTPUT is copied as written";
  TemplateClose();
  // Read only after TemplateClose has ended the run. Each CR of a piece stands as CR LF in the
  // file.
  EXPECT_EQ(ReadText(out), "line To Name\r\n@OPENOUTPUT(x,REWRITE)\r\n");
}

// Paths from values never leave the template directory; a literal path is the operator's.
TEST_F(Template, PathsFromValuesStayInTheTemplateDirectory) {
  // Despite its name, this directory lies inside the scratch directory. It exists so that the last
  // bad path, "sub/../...", passes through a real directory.
  const std::string outside = dir.file("sub");
  std::filesystem::create_directory(outside);
  Write({"inside.txt", "inside text\n"});
  // Names a sibling of the scratch directory after the directory itself, so that the check after
  // the loop can look for exactly that file.
  const std::string escape = "../" + dir.path().filename().string() + "-escape";
  // Four shapes of path: up and out, absolute, with a backslash, and through a subdirectory and
  // back. The last one resolves to a place inside the template directory and is refused all the
  // same.
  const std::string bads[] = {escape, "/etc/passwd", "a\\b", "sub/.." + escape.substr(2)};
  for (const std::string& bad : bads) {
    const std::string result = Run({{"p.apl", "@INCLUDE(@REQUESTNAME)\n@OPENOUTPUT(@REQUESTNAME,REWRITE)\n"}}, "p", {},
                                   [&] { TemplateWorkRec->FileName = bad; });
    // A refused @INCLUDE gives an empty piece, while a refused @OPENOUTPUT gives a message without
    // a line end.
    EXPECT_EQ(result, "|Error opening " + bad + " for output|") << bad;
    TemplateClose();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path().string() + "-escape"));
  // The counterpart: a bare name from a value is looked for in the template directory and its text
  // comes out, with an empty piece before and after it.
  EXPECT_EQ(Run({{"p.apl", "@INCLUDE(@REQUESTNAME)\n"}}, "p", {}, [] { TemplateWorkRec->FileName = "inside.txt"; }),
            "|inside text\\n||");
}

TEST_F(Template, Functions) {
  // CENTER of "abc" in 8 columns has five fill characters: two go left and the odd one goes right.
  // POS ignores case and counts from 0, so B in "abc" is 1, and no match is "NIL"; POS and LEN
  // also swallow the line end. ADD drops the thousands comma, 24 plus "1,000" giving 1024, and
  // joins operands that are not numbers. A call it cannot use, such as one with a blank before
  // JUST's side or a wrong argument count, is copied as written.
  struct Case {
    const char* what;
    const char* line;
    const char* pieces;
  } cases[] = {
      {"JUST left", "@JUST(@ABC,L,6,.)\n", "abc...\\n|"},
      {"JUST right", "@JUST(@ABC,R,6,.)\n", "...abc\\n|"},
      {"JUST keeps a literal's quotes", "@JUST(\"ab\",L,5)\n", "\"ab\" \\n|"},
      {"JUST with a blank before the side", "@JUST(@ABC, L,6)\n", "@JUST(@ABC, L,6)\\n|"},
      {"JUST of an unknown macro", "@JUST(@NOSUCH,L,9,-)\n", "@NOSUCH--\\n|"},
      {"CENTER", "@CENTER(@ABC,8,*)\n", "**abc***\\n|"},
      {"COPY", "@COPY(\"hello world\",1,5)\n", "hello\\n|"},
      {"COPY to the end", "@COPY(\"hello world\",7,20)\n", "world\\n|"},
      {"POS", "@POS(@ABC,B)\n", "1|"},
      {"POS not found", "@POS(@ABC,z)\n", "NIL|"},
      {"LEN of empty", "@LEN(\"\")\n", "0|"},
      {"ADD with commas", "@ASSIGN(N,24)@ADD(N,\"1,000\")@N\n", "||1024\\n|"},
      {"ADD of words", "@ASSIGN(N,ab)@ADD(N,cd)@N\n", "||abcd\\n|"},
      {"ADD of reals", "@ASSIGN(N,2.25)@ADD(N,1.5)@N\n", "||3.75\\n|"},
      {"SUB", "@ASSIGN(N,10)@SUB(N,4)@N\n", "||6\\n|"},
      {"UPPERCASE", "@UPPERCASE(\"MiXed\")\n", "MIXED\\n|"},
      {"LOWERCASE", "@LOWERCASE(\"MiXed\")\n", "mixed\\n|"},
      {"CAPITALIZE", "@CAPITALIZE(\"miXED\")\n", "Mixed\\n|"},
      {"a wrong argument count", "@LEN(a,b)\n", "@LEN(a,b)\\n|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({{"f.apl", c.line}}, "f", {}, [] { TemplateSetVariable("ABC", "abc"); }), c.pieces) << c.what;
    TemplateClose();
  }
  // The blanks stand at positions 4 and 8, and 8 is the last one not beyond column 9.
  EXPECT_EQ(TemplateWrapPos("one two three", 9), 8);
  EXPECT_EQ(TemplateWrapPos("onetwothree", 5), 5);
  EXPECT_EQ(TemplateFindFunction("capitalize"), 15);
  EXPECT_EQ(TemplateFindFunction("NOPE"), 0);
}

TEST_F(Template, Tests) {
  // A skipped line still gives a piece, an empty one. The first case therefore has five: the
  // @TEST, "yes", the @ELSE, the skipped "no" and the @END. In the nested case the inner test is
  // true by itself, yet neither of its branches speaks inside the false outer test, which makes
  // eight empty pieces before "after". Comparison ignores case and orders as text, so 10 comes
  // before 9.
  struct Case {
    const char* what;
    const char* text;
    const char* pieces;
  } cases[] = {
      {"true", "@TEST(a,=,A)\nyes\n@ELSE\nno\n@END\n", "|yes\\n||||"},
      {"false", "@TEST(a,<>,A)\nyes\n@ELSE\nno\n@END\n", "|||no\\n||"},
      {"text order: 10 < 9", "@TEST(10,<,9)\nbelow\n@END\n", "|below\\n||"},
      {"nested false with ELSE", "@TEST(a,=,b)\n@TEST(x,=,x)\nin\n@ELSE\nelse\n@END\nout\n@END\nafter\n",
       "||||||||after\\n|"},
      {"an invalid operator is copied", "@TEST(a,!,b)\nx\n@END\n", "@TEST(a,!,b)\\n|x\\n||"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({{"t.apl", c.text}}, "t"), c.pieces) << c.what;
    TemplateClose();
  }
}

// Nothing but flow acts in a false test: no NOMSGOUTPUT, no variable change, and
// ALLOWBREAK clears its flag.
TEST_F(Template, NothingButFlowActsInAFalseTest) {
  // Starts true so that the check below can tell a flag that was cleared from one that nobody
  // touched.
  TemplateForceBreak = true;
  // Five empty pieces for the five lines of the test, then "@X" as written: had the skipped
  // @ASSIGN run, its value 1 would stand there.
  EXPECT_EQ(Run({{"t.apl", "@TEST(a,=,b)\n@NOMSGOUTPUT\n@ASSIGN(X,1)\n@FORCEBREAK\n@END\n@X\n"}}, "t"),
            "|||||@X\\n|");
  EXPECT_FALSE(TemplateNoMsgOutput);
  EXPECT_FALSE(TemplateForceBreak);
  TemplateClose();
  // The counterpart in a true test, where the word does set the flag. Without it the false case
  // would also pass if the word never worked.
  EXPECT_EQ(Run({{"t.apl", "@TEST(a,=,a)\n@NOMSGOUTPUT\n@END\n"}}, "t"), "|\\n||") << "its line end stays";
  EXPECT_TRUE(TemplateNoMsgOutput);
}

TEST_F(Template, OverflowContinuesALongValue) {
  const std::string desc = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj";  // 49 characters
  // Each cut falls after the last blank within 20 columns: four words with their blanks fill
  // exactly 20. The remaining 9 characters are padded with 11 blanks. The @OVERFLOW line repeats
  // as a whole, brackets included, while text is left.
  EXPECT_EQ(Run({{"o.apl", "[@JUST(@D,L,20)]\n[@OVERFLOW]\nend\n"}}, "o", {}, [&] { TemplateSetVariable("D", desc); }),
            "[|aaaa bbbb cccc dddd ]\\n|[|eeee ffff gggg hhhh ]\\n|[|iiii jjjj           ]\\n|end\\n|");
  TemplateClose();
  // The limit: two @OVERFLOW lines, then the rest is dropped.
  EXPECT_EQ(Run({{"o.apl", "@SETOFLIMIT(2)@JUST(@D,L,5)\n@OVERFLOW\nend\n"}}, "o", {}, [&] { TemplateSetVariable("D", desc); }),
            "|aaaa \\n|bbbb \\n|cccc \\n|end\\n|");
  TemplateClose();
  // Width 4 leaves most of the value waiting, and @CLEAROVERFLOW throws it away. The two lines
  // after the first then give just one bare line end between them, and no "bbbb".
  EXPECT_EQ(Run({{"o.apl", "@JUST(@D,L,4)\n@CLEAROVERFLOW\n@OVERFLOW\nend\n"}}, "o", {},
                [&] { TemplateSetVariable("D", desc); }),
            "aaaa\\n|\\n|end\\n|");
}

// No template keeps its caller taking pieces for ever: a JUST of width 0 cuts nothing
// and seeds no overflow, and an @OVERFLOW line that consumes nothing ends the overflow.
TEST_F(Template, OverflowAlwaysEnds) {
  // Where pieces is null the row checks only that the template ends, not what it gives.
  struct Case {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"@JUST(@MSGTO,L,0)\n", "To Name\\n|"},
      {"@JUST(@MSGSUBJECT,L,10)\n@OVERFLOW @JUST(@MSGTO,L,0)\nend\n",
       "One two   \\n|three     | |To Name\\n|four five | |To Name\\n|six seven | |To Name\\n|end\\n|"},
      {"@JUST(@MSGSUBJECT,L,10)\n@OVERFLOW(@JUST(@MSGTO,L,0))\nend\n", nullptr},
      {"@COPY(@MSGSUBJECT,1,0)\n@OVERFLOW\nend\n", nullptr},
      // A value on the overflow line itself: it would seed the overflow anew each time.
      {"@JUST(@MSGSUBJECT,L,10)\n@OVERFLOW @JUST(@MSGSUBJECT,L,5)\nend\n", nullptr},
      {"@OVERFLOW @JUST(@MSGSUBJECT,L,5)\nend\n", nullptr},
      {"@JUST(@MSGSUBJECT,L,10)\n@OVERFLOW @COPY(@MSGSUBJECT,1,4)\nend\n", nullptr},
      {"@CENTER(@MSGSUBJECT,0)\n@OVERFLOW\nend\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write({"o.apl", c.text});
    // At width 10 the subject breaks after "One two ", then after "three ": "three four" is
    // exactly 10 characters, but its tenth is not a blank, so the cut goes back to the last blank.
    // "four five " does end in a blank at 10 and stays whole.
    ASSERT_EQ(TemplateOpen("o", 0, netaddress{}, "To Name", "From Name", "One two three four five six seven"), 0);
    // Pieces are taken by hand up to a limit of 1000, so an endless template shows as a failed
    // assertion and not as a test that hangs.
    std::vector<std::string> pieces;
    std::string piece;
    while (pieces.size() < 1000 && TemplateNextLine(piece)) pieces.push_back(piece);
    ASSERT_LT(pieces.size(), 1000u) << "the template never ends";
    if (c.pieces) {
      EXPECT_EQ(testing::ShowPieces(pieces), c.pieces);
    }
    TemplateClose();
  }
}

// A scripted caller drives the blocks through TemplateRunUntil; a block whose inner
// block never begins, or a template without the awaited block, never hangs it.
TEST_F(Template, GoldenBlocks) {
  // The inner lambda copies the pointer, not the text. That holds because the names passed in are
  // string literals, which still exist when the plan is run later.
  auto setName = [](const char* n) { return [n] { TemplateSetVariable("N", n); }; };
  struct Row {
    const char* what;
    const char* text;
    // What the scripted caller does: one BlockPlan for a block, in it one entry for each record,
    // and in that entry the callback that fills the record and the plans of the blocks inside it.
    // Empty inner plans mean that no inner block is driven.
    std::vector<BlockPlan> plans;
    const char* pieces;
  } rows[] = {
      {"FILEBEGIN over two records", "head\n@FILEBEGIN\n- @N\n@END\ntail\n",
       {{{{setName("a"), {}}, {setName("b"), {}}}}}, "head\\n||- |a\\n||- |b\\n||tail\\n|"},
      {"AREABEGIN with an inner FILEBEGIN", "@AREABEGIN\nArea @N\n@FILEBEGIN\n  @F\n@END\n@END\n",
       {{{{setName("one"),
           {{{{[] { TemplateSetVariable("F", "f1"); }, {}}, {[] { TemplateSetVariable("F", "f2"); }, {}}}}}}}}},
       "|Area |one\\n||  |f1\\n||  |f2\\n|||"},
      {"an area block without a file block ends", "@AREABEGIN\nArea @N\n@END\nafter\n",
       {{{{setName("x"), {{{{nullptr, {}}}}}}}}}, "|Area |x\\n||after\\n|"},
      {"GROUPBEGIN", "@GROUPBEGIN\n[@N]\n@END\n", {{{{setName("g"), {}}}}}, "|[|g]\\n||"},
      {"nested TEST in a block", "@FILEBEGIN\n@TEST(@N,=,b)\nB!\n@END\n@N\n@END\n",
       {{{{setName("a"), {}}, {setName("b"), {}}}}}, "||||a\\n|||B!\\n||b\\n||"},
      {"a template without blocks", "only\n", {{{{setName("a"), {}}}}}, "only\\n|"},
      {"an inner block nobody drives ends at its @END", "@AREABEGIN\n@N:\n@FILEBEGIN\nf\n@END\n@END\n",
       {{{{setName("a"), {}}, {setName("b"), {}}}}}, "|a:\\n||f\\n|||b:\\n||f\\n|||"},
      {"a block inside a false test is skipped", "@TEST(x,=,y)\n@FILEBEGIN\nf\n@END\n@END\nok\n",
       {{{{setName("a"), {}}}}}, "|||||ok\\n|"},
  };
  for (const auto& r : rows) {
    // A block word's own empty piece comes once, since a repeat starts at the line after it; the
    // @END's comes with each record. In the first row "head" is followed by one empty piece, then
    // "- ", "a" and an empty piece for the first record. An inner block without a plan gives its
    // body once for each outer record.
    EXPECT_EQ(Run({{"g.apl", r.text}}, "g", r.plans), r.pieces) << r.what;
    TemplateClose();
  }
}

// Block mode: a block word only counts nesting, so a caller can run a body that
// holds an inner block once per record without opening entries.
TEST_F(Template, BlockModeCountsNesting) {
  Write({"m.apl", "@FILEBEGIN\nx\n@END\ny\n"});
  ASSERT_EQ(TemplateOpen("m", 0, netaddress{}, "", "", ""), 0);
  TemplateBlocksEnabled = true;
  // Both switches are set by hand here and no caller drives the block: the pieces are taken
  // straight through to the end.
  TemplateSetBlockMode(true);
  std::string all, piece;
  while (TemplateNextLine(piece)) all += piece;
  EXPECT_EQ(all, "x\ry\r");
  // No entry is left open on the block stack, although the template held a block word and its
  // @END.
  EXPECT_EQ(TemplateState.blockDepth, 0);
}

// The work record's macros, the caller filling the record before the pieces.
TEST_F(Template, WorkRecordMacros) {
  // The four sizes fit a division by 1,023 plus 1: 0 gives 1, 1,023 and 1,024 give 2, and 2,046
  // gives 3, where a division by 1,024 would give 2. File dates are packed in the DOS way: 44
  // years after 1980 from bit 25, then month, day, hour and minute, with the seconds halved, so 4
  // comes out as 08. FILEDESC gives only the first line of a description unless @FILTERCR joins
  // them or @OVERFLOW lines take the rest.
  struct Case {
    const char* what;
    const char* line;
    std::function<void(ToBeRepRec&)> fill;
    const char* pieces;
  } cases[] = {
      {"FILESIZEKB of 0", "@FILESIZEKB\n", [](ToBeRepRec& r) { r.FileSize = 0; }, "1\\n|"},
      {"FILESIZEKB of 1,023", "@FILESIZEKB\n", [](ToBeRepRec& r) { r.FileSize = 1023; }, "2\\n|"},
      {"FILESIZEKB of 1,024", "@FILESIZEKB\n", [](ToBeRepRec& r) { r.FileSize = 1024; }, "2\\n|"},
      {"FILESIZEKB of 2,046", "@FILESIZEKB\n", [](ToBeRepRec& r) { r.FileSize = 2046; }, "3\\n|"},
      {"FILESIZE", "@FILESIZE\n", [](ToBeRepRec& r) { r.FileSize = 1234567; }, "1,234,567\\n|"},
      {"FILEDATE and FILETIME",  // 2024-03-09 14:05:08
       "@FILEDATE @FILETIME\n", [](ToBeRepRec& r) { r.FileDate = (44u << 25) | (3u << 21) | (9u << 16) | (14u << 11) | (5u << 5) | 4u; },
       "09-03-24| |14:05:08\\n|"},
      {"file date parts", "@FILEYEAR/@FILEMONTH/@FILEDAY @FILEHOUR:@FILEMIN\n",
       [](ToBeRepRec& r) { r.FileDate = (44u << 25) | (3u << 21) | (9u << 16) | (14u << 11) | (5u << 5); },
       "2024|/|3|/|9| |14|:|5\\n|"},
      {"texts of the record", "@FILEECHO;@ECHODESC;@GROUP;@FILECRC;@UNITSIZE;@PASSTHRU\n",
       [](ToBeRepRec& r) {
         r.AreaTag = "NODELIST";
         r.AreaDesc = "Nodelists";
         r.Group = 7;
         r.FileCrc = 0xDEADBEEF;
         // A unit size of 1 comes out as "1024kb", not as "1kb".
         r.UnitSize = 1;
         r.PassThrough = true;
       },
       "NODELIST|;|Nodelists|;|7|;|DEADBEEF|;|1024kb|;|Yes\\n|"},
      {"FILTERCR joins the lines", "@FILTERCR@FILEDESC\n", [](ToBeRepRec& r) { std::strcpy(r.LongDesc.chars, "one\rtwo"); },
       "|one two\\n|"},
      {"FILTERANSI drops colour codes", "@FILTERANSI@FILEDESC\n",
       [](ToBeRepRec& r) { std::strcpy(r.LongDesc.chars, "\x1B[1;31mred\x1B[0m text"); }, "|red text\\n|"},
      {"filters do nothing in a false test", "@TEST(a,=,b)@FILTERCR@END\n@FILEDESC\n",
       [](ToBeRepRec& r) { std::strcpy(r.LongDesc.chars, "one\rtwo"); }, "|||one\\n|"},
      {"FILEDESC with its rest on @OVERFLOW lines, at most two",
       "@SETOFLIMIT(2)\n@JUST(@FILEDESC,L,10)\n@OVERFLOW\nend\n",
       [](ToBeRepRec& r) { std::strcpy(r.LongDesc.chars, "line 1\rline 2\rline 3\rline 4\rline 5"); },
       "|line 1    \\n|line 2    \\n|line 3    \\n|end\\n|"},
  };
  for (const auto& c : cases) {
    // The callback reads TemplateWorkRec when it is called, not when it is made; before the
    // template is open there is no work record to fill.
    EXPECT_EQ(Run({{"w.apl", c.line}}, "w", {}, [&] { c.fill(*TemplateWorkRec); }), c.pieces) << c.what;
    TemplateClose();
  }
}

// FILENAME counts its record once, and never inside a TEST's arguments.
TEST_F(Template, FileNameCountsTheRecordOnce) {
  // The name stands twice in the body and once more in a TEST's arguments. Counting every use
  // would give 4 or 6 files for the two records, not 2. The totals are read after the block's
  // @END, when both records have been through.
  const std::string text = "@FILEBEGIN\n@FILENAME @FILENAME @TEST(@FILENAME,=,X)@END\n@END\n@TOTALFILES @BLOCKFILES @TOTALBYTES\n";
  const std::vector<BlockPlan> plans = {{{{[] {
                                             TemplateWorkRec->FileName = "A.ZIP";
                                             TemplateWorkRec->FileSize = 2048;
                                           },
                                           {}},
                                          {[] {
                                             TemplateWorkRec->FileName = "B.ZIP";
                                             TemplateWorkRec->FileSize = 1000;
                                           },
                                           {}}}}};
  const std::string out = Run({{"c.apl", text}}, "c", plans);
  // Two files in total and in the block, and 2,048 + 1,000 = 3,048 bytes. Only the totals are
  // looked for, because the names before them are not the point here.
  EXPECT_NE(out.find("2| |2| |3,048"), std::string::npos) << out;
}

TEST_F(Template, SetText) {
  GroupArray set{};
  for (std::uint8_t g : std::initializer_list<std::uint8_t>{1, 2, 3, 5}) set.include(g);
  EXPECT_EQ(TemplateSetText(set), "1..3,5");
  // Two neighbours stay a list; only three or more become a range.
  GroupArray two{};
  two.include(1);
  two.include(2);
  EXPECT_EQ(TemplateSetText(two), "1,2");
}


// The macro numbers; INCLUDEAPL is a load-time word, as a macro it is unknown.
TEST_F(Template, MacroTable) {
  // 0 and 113 lie just outside the valid numbers on either side and must give an empty name.
  struct Case {
    std::uint8_t n;
    const char* name;
  } cases[] = {{1, "AKATOUSE"}, {16, "COOKIE"}, {43, "GROUPNAME"}, {76, "BILLTOTAL"},
               {98, "SYSTEMS"}, {107, "INCLUDEAPL"}, {112, "PKTPASSWORD"}, {0, ""}, {113, ""}};
  for (const auto& c : cases) EXPECT_EQ(TemplateMacroName(c.n), c.name) << int(c.n);
  EXPECT_EQ(Run({{"t.apl", "x @INCLUDEAPL y\n"}}, "t"), "x |@INCLUDEAPL y\\n|");
}

// Names are found in sorted tables: every macro and function by its whole name,
// whatever its case in the template; a name that only starts like one, or
// goes on past one, is not it.
TEST_F(Template, NamesAreFoundWholeWhateverTheirCase) {
  for (std::uint8_t n = 1; n <= kTemplateMacroCount; ++n) {
    const std::string name = TemplateMacroName(n);
    // Going from number to name and back checks each entry of the sorted table, since one out of
    // order could be missed by the search. INCLUDEAPL has a number but is not found.
    EXPECT_EQ(TemplateFindMacro(name), name == "INCLUDEAPL" ? 0 : n) << name;
  }
  // The lower-case "filename" fails here because this lookup expects capitals. The templates below
  // may use any case, since the name is put in capitals before the lookup.
  for (const char* none : {"", "A", "ZZZ", "FILE", "FILENAMES", "MSGTOAKAS", "filename"})
    EXPECT_EQ(TemplateFindMacro(none), 0) << none;
  // The order is the functions' numbering from 1, which the loop compares with i + 1, so the names
  // cannot be rearranged.
  const char* const functions[] = {"JUST", "CENTER", "COPY", "TEST", "ASSIGN", "INCLUDE", "ADD", "SUB",
                                   "POS", "LEN", "OPENOUTPUT", "SETOFLIMIT", "UPPERCASE", "LOWERCASE", "CAPITALIZE"};
  for (std::size_t i = 0; i < std::size(functions); ++i) {
    EXPECT_EQ(TemplateFindFunction(functions[i]), i + 1) << functions[i];
    EXPECT_EQ(TemplateFindFunction(LowStr(functions[i])), i + 1) << functions[i];
  }
  for (const char* none : {"", "JUS", "JUSTX", "ADDS", "LENGTH"}) EXPECT_EQ(TemplateFindFunction(none), 0) << none;

  struct Case {
    const char* line;
    const char* pieces;
  } cases[] = {
      {"@msgto @MsgFrom @MSGTOX @MSG\n", "To Name| |From Name| |@MSGTOX| |@MSG\\n|"},
      {"@just(@msgto,l,9,.)\n", "To Name..\\n|"},
      {"@JUS(@MSGTO) @JUSTX(@MSGTO,L,9)\n", "@JUS(@MSGTO)| |@JUSTX(@MSGTO,L,9)\\n|"},
      {"@FILEN @filen\n", "v| |v\\n|"},  // a variable whose name starts a macro's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({{"n.apl", c.line}}, "n", {}, [] { TemplateSetVariable("FILEN", "v"); }), c.pieces) << c.line;
    TemplateClose();
  }
}

// Node and area macros: from CurNode and CurFArea, empty while their flag is off.
TEST_F(Template, NodeAndAreaMacros) {
  // The table counts from 0, so slot 6 belongs to archiver 7, the number used at the end of this
  // test. Archiver 6 still has a built-in name, "SQZ", and must not show this extension.
  cfg().ExtPrograms.Arc[6].Extension = "RAR";
  auto setNode = [] {
    NodeMGRrec& n = NodeCache.CurNode;
    n.FilePassword = "fpass";
    n.MgrPassword = "mpass";
    n.PktPassword = "ppass";
    for (std::uint8_t g : std::initializer_list<std::uint8_t>{1, 2, 3, 5}) n.Groups.include(g);
    n.BillGroups.include(1);
    n.BillGroups.include(2);
    n.FileStatus = 4;
    // A number without a text of its own: MAILSTAT comes out empty even while the node flag is
    // set.
    n.MailStatus = 9;
    n.TicMode = 2;
    n.PackMode = 1;
    n.IncludeTemplate = false;
    n.InNotifyList = true;
    n.Archiver = 6;
    n.Billing = 2;
    n.Credit = 12.5;
    n.Inactive = true;
  };
  auto setArea = [] {
    FileMGRrec& a = CurFArea;
    a.AreaPath = "/files/nodelist/";
    a.MgrLevel = 300;
    a.MgrMark = 0;
    a.MgrSend = 1;
    a.MgrNoReceive = true;
    // The fields are zone, net, node and point. A point of 0 is left off the text: "2:280/100",
    // but "2:280/101.5" for the next entry.
    a.Links.Entries[0].Address = {2, 280, 100, 0};
    a.Links.Entries[1].Address = {2, 280, 101, 5};
    a.Links.Entries[3].Address = {2, 280, 102, 0};  // after the zone-0 entry: not listed
  };
  struct Case {
    const char* line;
    const char* valid;    // with the flag set
    const char* invalid;  // with the flag clear
  } cases[] = {
      {"[@ECHOPASSWORD;@MGRPASSWORD;@PKTPASSWORD]\n", "[|fpass|;|mpass|;|ppass]\\n|", "[||;||;|]\\n|"},
      {"[@AVAILGROUPS;@BILLGROUPS]\n", "[|1..3,5|;|1,2]\\n|", "[||;|]\\n|"},
      {"[@FILESTAT;@MAILSTAT;@TICMODE;@PACKMODE]\n", "[|Hold Direct|;||;|Advanced TIC file|;|Pack TIC files]\\n|", "[||;||;||;|]\\n|"},
      {"[@TEMPLATE;@NOTIFY]\n", "[|No |;|Yes]\\n|", "[||;|]\\n|"},
      {"[@COMPRESSION;@BILLING;@CREDIT;@SYSTEMSTATUS]\n", "[|SQZ|;|Membership|;|12.50|;|Inactive]\\n|", "[||;||;||;|]\\n|"},
      {"[@DESTDIR;@RAIDLEVEL;@RAIDFLAGS]\n", "[|/files/nodelist/|;|300|;|!*&]\\n|", "[||;||;|]\\n|"},
      {"[@SYSTEMS]\n", "[|2:280/100 2:280/101.5]\\n|", "[|]\\n|"},
  };
  for (const auto& c : cases) {
    // The same data runs with the flags on and off, so an empty value in the second run can only
    // come from the flag.
    for (bool valid : {true, false}) {
      EXPECT_EQ(Run({{"n.apl", c.line}}, "n", {},
                    [&] {
                      setNode();
                      setArea();
                      TemplateNodeValid = TemplateAreaValid = valid;
                    }),
                valid ? c.valid : c.invalid)
          << c.line;
      TemplateClose();
    }
  }
  // An archiver number beyond the built-in names shows the configured archiver's extension.
  EXPECT_EQ(Run({{"n.apl", "@COMPRESSION\n"}}, "n", {},
                [] {
                  NodeCache.CurNode.Archiver = 7;
                  TemplateNodeValid = true;
                }),
            "RAR\\n|");
}

// SYSTEMS: the first line, the rest of a long list on @OVERFLOW lines.
TEST_F(Template, SystemsContinueOnOverflow) {
  const std::string out = Run({{"s.apl", "@JUST(@SYSTEMS,L,20)\n@OVERFLOW\n"}}, "s", {}, [] {
    // Two 9-character addresses, each followed by a blank, fill exactly 20 columns, so four
    // addresses make one JUST line and one @OVERFLOW line.
    for (std::uint16_t i = 0; i < 4; ++i) CurFArea.Links.Entries[i].Address = {2, 280, static_cast<std::uint16_t>(100 + i), 0};
    TemplateAreaValid = true;
  });
  EXPECT_EQ(out, "2:280/100 2:280/101 \\n|2:280/102 2:280/103 \\n|");
}

// BILLTOTAL: the subtotal with the surcharge; the credit loses the surcharge once per
// bill block, never from a TEST's arguments or a false TEST.
TEST_F(Template, BillTotalDebitsOnce) {
  // The cost is captured by value, because the callback runs long after this helper has returned.
  auto bill = [](double cost) {
    return BlockRecordPlan{[cost] { TemplateWorkRec->FileCost = cost; }, {}};
  };
  // The costs add up to 15.00, the 10 percent surcharge is 1.50 and the total 16.50. The credit
  // loses only the surcharge, 100 - 1.50 = 98.50, not the total.
  const std::vector<BlockPlan> plans = {{{bill(10), bill(5)}}};
  // Sets the credit back to 100 for every run, so that a debit in one case does not carry over
  // into the next.
  auto node = [] {
    NodeCache.CurNode.Credit = 100;
    NodeCache.CurNode.AddPercent = 10;
    TemplateNodeValid = true;
  };
  struct Case {
    const char* what;
    const char* text;
    double credit;
  } cases[] = {
      {"twice", "@BILLBEGIN\n@FILECOST\n@END\n@BILLSUBTOTAL @BILLADDPERC @BILLTOTAL @BILLTOTAL\n", 98.5},
      {"in a TEST's arguments", "@BILLBEGIN\n@FILECOST\n@END\n@TEST(@BILLTOTAL,=,16.50)ok@END\n", 100},
      {"in a false TEST", "@BILLBEGIN\n@FILECOST\n@END\n@TEST(a,=,b)@BILLTOTAL@END\n", 100},
  };
  for (const auto& c : cases) {
    const std::string out = Run({{"b.apl", c.text}}, "b", plans, node);
    EXPECT_DOUBLE_EQ(NodeCache.CurNode.Credit, c.credit) << c.what << ": " << out;
    TemplateClose();
  }
  // Both uses of BILLTOTAL show the full 16.50, although only one of them lowered the credit.
  EXPECT_NE(Run({{"b.apl", cases[0].text}}, "b", plans, node).find("15.00| |1.50| |16.50| |16.50\\n|"), std::string::npos);
}

// COOKIE: one entry of COOKIE.DAT, chosen through the random source, line by line.
class Cookie : public Template {
 protected:
  void SetUp() override {
    Template::SetUp();
    // The lambda captures nothing, so the number it returns has to live in the static member draw;
    // tests change the choice by setting that member.
    savedRandom_ = SetRandomSource([](std::uint32_t) { return draw; });
  }
  void TearDown() override {
    // Gives back the source saved in SetUp, so that later tests do not keep drawing this fixed
    // number.
    SetRandomSource(savedRandom_);
    Template::TearDown();
  }
  // A count, then offsets, then the entries, as the file holds them.
  void WriteCookies(std::uint32_t count, const std::vector<std::uint32_t>& offsets, const std::string& entries) {
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::uint32_t v) {
      // Lowest byte first: an offset of 12 is written as 0C 00 00 00. The count is written as
      // given and need not match the number of offsets, which lets a test write a file that
      // contradicts itself.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(count);
    for (std::uint32_t o : offsets) put(o);
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    testing::WriteAll(dir.file("COOKIE.DAT"), bytes);
  }
  static inline std::uint32_t draw = 0;
  RandomSource savedRandom_ = nullptr;
};

TEST_F(Cookie, EntriesAndBadFiles) {
  // Count 3: entries 1 and 2, their offsets at 4 and 8; "other" at 12, the three lines at 18.
  const std::string entries = std::string("other\xFF") + "one\rtwo\rthree\r\xFF";
  // A CR splits an entry into lines and the byte FF ends it. "other" has no CR of its own but
  // still comes out as a full line.
  const std::string text = "a\n@COOKIE\nb\n";
  struct Case {
    const char* what;
    std::uint32_t count;
    std::vector<std::uint32_t> offsets;
    std::uint32_t draw;
    const char* pieces;
  } cases[] = {
      {"k = 2 - 0 = 2", 3, {12, 18}, 0, "a\\n||one\\n|two\\n|three\\n|b\\n|"},
      {"k = 2 - 1 = 1", 3, {12, 18}, 1, "a\\n||other\\n|b\\n|"},
      {"a count below 2", 1, {12, 18}, 0, "a\\n||b\\n|"},
      {"an offset outside the file", 3, {12, 5000}, 0, "a\\n||b\\n|"},
  };
  // The empty piece after "a" is the @COOKIE itself, whose line end is dropped. A file that cannot
  // be used leaves just that piece, with no error text. In the last case draw 0 picks the second
  // entry, the one whose offset, 5000, lies outside the file.
  for (const auto& c : cases) {
    WriteCookies(c.count, c.offsets, entries);
    draw = c.draw;
    EXPECT_EQ(Run({{"c.apl", text}}, "c"), c.pieces) << c.what;
    TemplateClose();
  }
  // The last case left its file behind, and that file gives the same pieces for another reason. It
  // has to go before the missing file can be tested.
  std::remove(dir.file("COOKIE.DAT").c_str());
  EXPECT_EQ(Run({{"c.apl", text}}, "c"), "a\\n||b\\n|") << "no file";
}

// A COOKIE inside a block keeps the block: it repeats for every record.
TEST_F(Cookie, InsideABlock) {
  // A count of 2 means one entry: 4 bytes of count and 4 of offset put its text at 8.
  WriteCookies(2, {8}, "wise\r\xFF");
  auto setName = [](const char* n) { return [n] { TemplateSetVariable("N", n); }; };
  // The end of the entry returns to the rest of the block's body, so "a" follows "wise". The
  // second record gets the entry again from its first line.
  EXPECT_EQ(Run({{"c.apl", "@FILEBEGIN\n@COOKIE\n@N\n@END\nend\n"}}, "c",
                {{{{setName("a"), {}}, {setName("b"), {}}}}}),
            "||wise\\n|a\\n|||wise\\n|b\\n||end\\n|");
}

}  // namespace
}  // namespace tvx
