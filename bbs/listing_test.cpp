/*
 * Checks the listing helpers against fixed tables and exact bytes: which words are names, which
 * lines continue an entry, the header lines of a new listing, and the layout of an index record.
 * The line tests pass their settings directly, apart from one that goes through the global Cfg.
 * The frame is compared as UTF-8 text after a conversion by the external iconv program, so that
 * part is skipped where the program is not installed.
 */
#include "bbs/listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/terminal_test_support.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"

namespace tvx {
namespace {

TEST(ListingLines, EntryNames) {
  struct Case {
    const char* word;
    bool entry;
  };
  const Case cases[] = {
      {"FILE.ZIP", true},
      {".ZIP", true},
      {"LONGNAME.TXT", true},
      {"ABCDEFGH.ZIP", true},
      {"ABCDEFGHI.TX", false},   // the "." at place 10
      {"LONGNAME.TXTX", false},  // 13 characters
      {"FILE.ZIPX", false},      // 4 after the "."
      {"A.B.C", true},
      {"README", false},  // no mark in it
      {"READ+ME", true},
      {"FILE:1", true},
      {"ABCDEFGH+", false},  // 9 without a "."
      {"", false},
  };
  // The word is streamed into the failure message, since the line number is the same for each
  // case.
  for (const Case& c : cases) EXPECT_EQ(IsEntryName(c.word), c.entry) << c.word;
}

// The cases come in near pairs around the limits. With "+" and indent 2 the character must be the
// third: "  + more text" has it there, " + more text" has it second, and "x + more" has it third
// but with an "x" in front.
TEST(ListingLines, ContinuationLines) {
  struct Case {
    const char* line;
    char c;
    std::uint8_t indent;
    bool continues;
  };
  const Case cases[] = {
      {"+ more text", '+', 0, true},
      {"  + more text", '+', 2, true},
      {" + more text", '+', 2, false},  // C at the wrong place
      {"x + more", '+', 2, false},      // something before C
      {"  +", '+', 2, true},
      {"  ", '+', 2, false},           // too short
      {"   more text", ' ', 2, true},  // a blank C: more than two blanks
      {"  more text", ' ', 1, true},
      {" more text", ' ', 1, false},
      {"FILE.ZIP Text", '+', 0, false},
      {"", '+', 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsContinuationLine(c.line, c.c, c.indent), c.continues)
        << '"' << c.line << "\" C '" << c.c << "' indent " << int{c.indent};
}

TEST(ListingLines, ConfiguredContinuation) {
  // Relies on Cfg being null when the test starts, which is also the state it leaves behind.
  EXPECT_TRUE(IsContinuationLine("+ text"));  // no configuration: "+" at the start
  auto cfg = std::make_unique<TORVEXcfg>();
  cfg->ContinuationChar = '|';
  cfg->ContinuationIndent = 3;
  Cfg = cfg.get();
  EXPECT_TRUE(IsContinuationLine("   | text"));
  EXPECT_FALSE(IsContinuationLine("+ text"));
  // cfg is destroyed at the end of this test, so the global pointer must be reset or later tests
  // would read freed memory.
  Cfg = nullptr;
}

TEST(ListingHeader, TypesEightAndTwentyEight) {
  EXPECT_EQ(ListingHeaderLines(8),
            (std::vector<std::string>{
                "Filename       Size      Date    Description of File Contents",
                "============ ========  ========  ============================================"}));
  EXPECT_TRUE(ListingHeaderLines(0).empty());
  EXPECT_TRUE(ListingHeaderLines(30).empty());

  // The frame read back through iconv as CP437.
  const std::vector<std::string> frame = ListingHeaderLines(28);
  // ASSERT stops the test here if the number of lines is wrong, before the lines are used further.
  ASSERT_EQ(frame.size(), 5u);
  for (const std::string& line : frame) EXPECT_EQ(line.size(), 78u);
  // The checks above need no outside program and have already run when the test is skipped.
  if (std::system("command -v iconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv not installed";
  testing::TempDir dir;
  std::string bytes;
  for (const std::string& line : frame) bytes += line + "\n";
  testing::WriteAll(dir.file("frame.cp437"), bytes);
  const std::string utf8 = testing::RunCommand("iconv -f CP437 -t UTF-8 " + dir.file("frame.cp437"));
  // Builds the expected rule character by character, because each line character takes several
  // bytes in UTF-8 and cannot be set by index as in the single-byte original. The loop adds 76
  // characters between two corners, 78 in all, and i is the same place counted from 0 that the
  // listing code uses for its bars.
  auto rule = [](const char* left, const char* bar, const char* right) {
    std::string r = left;
    for (int i = 1; i < 77; ++i) r += (bar && (i == 13 || i == 21 || i == 32)) ? bar : "═";
    return r + right + "\n";
  };
  const std::string want = rule("╒", nullptr, "╕") + "│" + std::string(76, ' ') + "│\n" +
                           rule("╞", "╤", "╡") +
                           "│ File Name  │  Size │   Date   │    File Description"
                           "                        │\n" +
                           rule("╘", "╧", "╛");
  EXPECT_EQ(utf8, want);
}

TEST(ProIndex, RecordBytes) {
  // The two bytes of the area differ, so a swapped order would show: 0x0102 must be stored as 02
  // 01.
  const ProIndexRec rec = MakeProIndexRec("FILE.ZIP", 0x0102);
  std::vector<std::uint8_t> bytes(sizeof rec);
  EncodeRecord(rec, bytes.data());
  const std::vector<std::uint8_t> want = {'F', 'I', 'L', 'E', '.', 'Z', 'I', 'P', 0, 0, 0, 0, 0, 0x02, 0x01};
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(ProIndexName(rec), "FILE.ZIP");

  // The name has 15 characters and loses its last two. The 13 left fill the field with no NUL, and
  // the area follows directly.
  const ProIndexRec longer = MakeProIndexRec("LONGERNAME.TXTX", 7);
  EncodeRecord(longer, bytes.data());
  const std::vector<std::uint8_t> cut = {'L', 'O', 'N', 'G', 'E', 'R', 'N', 'A',
                                         'M', 'E', '.', 'T', 'X', 7,   0};
  EXPECT_EQ(bytes, cut);
  EXPECT_EQ(ProIndexName(longer), "LONGERNAME.TX");
}

}  // namespace
}  // namespace tvx
