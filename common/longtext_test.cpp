#include "common/longtext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tvx {
namespace {

// A StringRecord on the heap holding `s`, every byte after the NUL set to 0xAA.
std::unique_ptr<StringRecord> Rec(const std::string& s) {
  auto r = std::make_unique<StringRecord>();
  std::memset(r->chars, 0xAA, sizeof r->chars);
  TextSet(*r, s);
  return r;
}

std::string Str(std::span<const char> t) { return std::string(TextView(t)); }

CharSet SetOf(std::string_view chars) {
  CharSet s{};
  for (char c : chars) s.include(static_cast<std::uint8_t>(c));
  return s;
}

TEST(LongTextTest, WritesTextAndNulOnlyAndKeepsTheBytesAfter) {
  auto r = Rec("");
  ASSERT_TRUE(TextAppend(*r, "ab", 2001));
  const auto* b = reinterpret_cast<const unsigned char*>(r->chars);
  EXPECT_EQ(b[0], 'a');
  EXPECT_EQ(b[1], 'b');
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[3], 0xAA);
  EXPECT_EQ(b[2000], 0xAA);
}

TEST(LongTextTest, AppendAndInsertStayBelowTheLimit) {
  struct Case {
    std::size_t have, add, limit;
    bool fits;
  };
  // The text and its NUL stay below the limit; a limit past the buffer counts as its size.
  for (const Case& c : {Case{1990, 10, 2001, true}, Case{1990, 11, 2001, false}, Case{1990, 11, 5000, false},
                        Case{1990, 10, 5000, true}, Case{100, 10, 110, false}, Case{100, 9, 110, true}}) {
    auto r = Rec(std::string(c.have, 'a'));
    EXPECT_EQ(TextAppend(*r, std::string(c.add, 'b'), c.limit), c.fits) << c.have << "+" << c.add;
    EXPECT_EQ(TextLength(*r), c.fits ? c.have + c.add : c.have);
    auto i = Rec(std::string(c.have, 'a'));
    EXPECT_EQ(TextInsert(*i, std::string(c.add, 'b'), 3, c.limit), c.fits);
    EXPECT_EQ(Str(*i).substr(0, 4), c.fits ? "aaab" : "aaaa");
  }
  auto big = std::make_unique<lStringRecord>();
  TextSet(*big, std::string(31999, 'x'));
  EXPECT_TRUE(TextAppend(*big, "y", 32001));
  EXPECT_FALSE(TextAppend(*big, "z", 32001));
  EXPECT_EQ(TextLength(*big), 32000u);
  EXPECT_EQ(big->chars[32000], '\0');

  auto r = Rec("abc");
  EXPECT_TRUE(TextInsert(*r, "XY", 99, 2001));  // beyond the end: appended
  EXPECT_TRUE(TextInsert(*r, "<", 0, 2001));
  EXPECT_EQ(Str(*r), "<abcXY");
}

TEST(LongTextTest, DeleteTrimPositionAndCharacters) {
  struct Case {
    const char* text;
    std::size_t offset, count;
    const char* after;
  };
  for (const Case& c : {Case{"abcdef", 1, 2, "adef"}, Case{"abcdef", 4, 99, "abcd"}, Case{"abcdef", 6, 1, "abcdef"},
                        Case{"abcdef", 9, 1, "abcdef"}, Case{"abcdef", 0, 6, ""}}) {
    auto r = Rec(c.text);
    TextDelete(*r, c.offset, c.count);
    EXPECT_EQ(Str(*r), c.after) << c.offset << "," << c.count;
  }
  auto r = Rec("  \tab c  ");
  TextTrim(*r);
  EXPECT_EQ(Str(*r), "\tab c");  // blanks only, the tab stays

  auto longText = Rec(std::string(300, 'q'));
  EXPECT_EQ(TextToStr(*longText), std::string(255, 'q'));

  auto p = Rec("xaab");
  EXPECT_EQ(TextPos(*p, "ab"), 2);
  EXPECT_EQ(TextPos(*p, "AB"), -1);
  EXPECT_EQ(TextPos(*p, ""), -1);

  auto rc = Rec("a-b-c");
  TextReplaceChar(*rc, '-', '+');
  EXPECT_EQ(Str(*rc), "a+b+c");
  TextReplaceChar(*rc, '\0', 'x');  // the NUL is never a character of the text
  EXPECT_EQ(Str(*rc), "a+b+c");
  EXPECT_EQ(rc->chars[6], static_cast<char>(0xAA));
}

TEST(LongTextTest, UnwrapJoinsLines) {
  struct Case {
    const char* set;
    const char* text;
    const char* after;
  };
  const Case cases[] = {
      {"\r\n", "one\rtwo", "one two"},
      {"\r\n", "one\r\ntwo", "onetwo"},  // CR LF: joined without a blank
      {"\r\n", "one\r   \ttwo", "one two"},
      {"\r\n", "one  \rtwo", "one two"},  // two blanks before the break become one
      {"\n", "one\r\ntwo", "one\rtwo"},   // CR not in the set stays
      {"\n", "\rone", "one"},             // a CR before any kept text goes
      {"\r\n", "\r\rone\r", "one"},
      {"", "a  b", "a  b"},
  };
  for (const Case& c : cases) {
    auto r = Rec(c.text);
    TextUnwrap(*r, SetOf(c.set));
    EXPECT_EQ(Str(*r), c.after) << c.text;
  }
}

TEST(LongTextTest, NextLineTakesLinesOff) {
  struct Case {
    const char* text;
    int width;
    const char* line;
    const char* rest;
  };
  const Case cases[] = {
      {"abc def ghijkl\rx", 10, "abc def", "ghijkl\rx"},
      {"abcdefgh", 4, "abcd", "efgh"},
      {"ab\rcd", 10, "ab", "cd"},
      {"\rcd", 10, "", "cd"},
      {"abcd", 4, "abcd", ""},      // exactly the width, then the end
      {"abcd\rx", 4, "abcd", "x"},  // the width, then a CR
      {"", 5, "", ""},
      {"ab cd", 5, "ab cd", ""},
  };
  for (const Case& c : cases) {
    auto r = Rec(c.text);
    EXPECT_EQ(TextNextLine(*r, c.width), c.line) << c.text;
    EXPECT_EQ(Str(*r), c.rest) << c.text;
  }
}

// The codes the description cleaners strip, found at the start, at the end,
// side by side and in open runs.
TEST(LongTextTest, FindPatternTable) {
  struct Case {
    std::string text, pattern;
    std::int32_t from;
    bool found;
    std::int32_t offset, length;
  };
  const std::string esc = "\x1b", ctlC = "\x03";
  const std::vector<Case> cases = {
      {"xaaby", "ab", 0, true, 2, 2},
      {"@X1F rest", "@X[0..9A..F][0..9A..F]", 0, true, 0, 4},
      {"text @X0A", "@X[0..9A..F][0..9A..F]", 0, true, 5, 4},
      {"@X1F@X0A", "@X[0..9A..F][0..9A..F]", 1, true, 4, 4},
      {"@XG1", "@X[0..9A..F][0..9A..F]", 0, false, 0, 0},
      {"Hi @FIRST@ there", "@[A..Z]*@", 0, true, 3, 7},
      {"@@", "@[A..Z]*@", 0, false, 0, 0},
      {"to @NAME", "@[A..Z]*@", 0, true, 3, 5},  // open class run: to the end
      {"a|12b", "|[0..9][0..9]", 0, true, 1, 3},
      {"^5x", "^[0..9]", 0, true, 0, 2},
      {"x (AREA:FOO) y", "(AREA:*)", 0, true, 2, 10},
      {"x (AREA:FOO y", "(AREA:*)", 0, true, 2, 11},  // open "*": to the end
      {"a" + ctlC + "4b", ctlC + "?", 0, true, 1, 2},
      {"a" + ctlC, ctlC + "?", 0, false, 0, 0},
      {"a" + esc + "[1;33mb", esc + "*[mDHJK]", 0, true, 1, 7},
      {"abcz1", "[a..z]*z", 0, true, 0, 4},  // the run gives back the z
      {"abc1", "[a..z]*z", 0, false, 0, 0},
      {"12ab", "[^0..9]*", 0, true, 2, 2},
      {"abc", "[z..a]", 0, false, 0, 0},  // empty range
      {"axbxb", "a*b", 0, true, 0, 3},    // shortest run
      {"abc", "", 1, true, 1, 0},
      {"abc", "*", 0, true, 0, 0},
      {"ab", "a[b", 0, true, 0, 2},  // "[" without "]": the rest of the pattern is the list
      {"ab", "ab", 3, false, 0, 0},
  };
  for (const Case& c : cases) {
    auto r = Rec(c.text);
    std::int32_t offset = c.from, length = -1;
    ASSERT_EQ(TextFindPattern(*r, c.pattern, offset, length), c.found) << c.text << " / " << c.pattern;
    if (!c.found) continue;
    EXPECT_EQ(offset, c.offset) << c.text << " / " << c.pattern;
    EXPECT_EQ(length, c.length) << c.text << " / " << c.pattern;
  }
}

TEST(LongTextTest, DeleteAndReplacePatternTable) {
  struct Case {
    std::string text, pattern;
    const char* replacement;  // nullptr: delete
    std::string after;
  };
  const std::string esc = "\x1b";
  const std::vector<Case> cases = {
      {"abc @X1F text @X0A end", "@X[0..9A..F][0..9A..F]", nullptr, "abc  text  end"},
      {"@X1F@X0Axy", "@X[0..9A..F][0..9A..F]", nullptr, "xy"},
      {"Hi @FIRST@ there @@", "@[A..Z]*@", nullptr, "Hi  there @@"},
      {"a" + esc + "[1;33mword" + esc + "[0m end", esc + "*[mDHJK]", nullptr, "aword end"},
      {"keep (AREA:X) this (AREA:lost", "(AREA:*)", nullptr, "keep  this "},
      {"abc", "", nullptr, "abc"},
      {"abc", "*", nullptr, "abc"},
      {"line@nnext", "@n", "\r", "line\rnext"},
      {"a@@@@b", "@@", "@", "a@@b"},  // text put in is not searched again
      {"\r\r\rx", "\r\r", "\r", "\r\rx"},
      {"abc", "*", "X", "abc"},
  };
  for (const Case& c : cases) {
    auto r = Rec(c.text);
    if (c.replacement)
      TextReplacePattern(*r, c.pattern, c.replacement, 2001);
    else
      TextDeletePattern(*r, c.pattern);
    EXPECT_EQ(Str(*r), c.after) << c.text << " / " << c.pattern;
  }
}

TEST(LongTextTest, ReplacementThatDoesNotFitLeavesItsMatch) {
  auto r = Rec(std::string(1996, 'a') + "@n@n");  // 2,000 characters
  TextReplacePattern(*r, "@n", "XYZ", 2001);
  EXPECT_EQ(Str(*r), std::string(1996, 'a') + "@n@n");
  TextReplacePattern(*r, "@n", "XY", 2001);
  EXPECT_EQ(Str(*r), std::string(1996, 'a') + "XYXY");
  EXPECT_EQ(static_cast<unsigned char>(r->chars[2000]), 0u);

  // Growth stops at the limit; the matches after that stay as they were.
  auto big = std::make_unique<lStringRecord>();
  std::string body;
  for (int i = 0; i < 9000; ++i) body += "@n";  // 18,000 characters
  TextSet(*big, body);
  TextReplacePattern(*big, "@n", "<br>", 32001);
  const std::string after(TextView(*big));
  EXPECT_EQ(after.size(), 32000u);  // 7,000 replaced; one more would cross the limit
  EXPECT_EQ(after.substr(0, 8), "<br><br>");
  EXPECT_EQ(after.substr(after.size() - 4), "@n@n");
}

TEST(LongTextTest, DeleteWordsUpToBlankOrCR) {
  struct Case {
    const char* text;
    const char* word;
    const char* after;
  };
  for (const Case& c : {Case{"@adate x @adateY z", "@adate", " x  z"}, Case{"a @r1\rb @rest", "@r", "a \rb "},
                        Case{"abc", "", "abc"}, Case{"abc", "x", "abc"}}) {
    auto r = Rec(c.text);
    TextDeleteWords(*r, c.word);
    EXPECT_EQ(Str(*r), c.after) << c.text;
  }
}

// A damaged buffer without a NUL: it ends before its last byte, the first change
// writes the NUL there, and nothing past the buffer is touched.
TEST(LongTextTest, BufferWithoutNul) {
  std::array<char, 12> mem{};
  std::memcpy(mem.data(), "abcdefgh!!!!", 12);
  std::span<char> text(mem.data(), 8);
  EXPECT_EQ(TextLength(text), 7u);
  EXPECT_EQ(TextToStr(text), "abcdefg");
  EXPECT_FALSE(TextAppend(text, "x", 8));
  EXPECT_EQ(mem[7], 'h');  // unchanged: nothing was changed
  TextReplaceChar(text, 'b', 'B');
  EXPECT_EQ(std::string(mem.data(), 12), std::string("aBcdefg\0!!!!", 12));

  std::memcpy(mem.data(), "a@n@n@n@!!!!", 12);
  TextReplacePattern(text, "@n", "<<<", 1000);  // would grow past the buffer: kept
  EXPECT_EQ(std::string(mem.data(), 12), "a@n@n@n@!!!!");
  TextReplacePattern(text, "@n", "<<", 1000);
  EXPECT_EQ(std::string(mem.data(), 12), std::string("a<<<<<<\0!!!!", 12));
  std::memcpy(mem.data(), "abcdefgh!!!!", 12);
  TextTrim(text);
  TextDeletePattern(text, "c?");
  EXPECT_EQ(std::string(mem.data(), 12), std::string("abefg\0gh!!!!", 12));
}

// Class runs that must give back are tried once per end, so a long text that
// never matches is searched in linear time.
TEST(LongTextTest, RunsOverALongTextEnd) {
  auto big = std::make_unique<lStringRecord>();
  TextSet(*big, std::string(31999, 'a') + "1");
  std::int32_t offset = 0, length = 0;
  EXPECT_FALSE(TextFindPattern(*big, "[a..z]*[a..z]*@", offset, length));
  TextDeletePattern(*big, "[a..z]*1");
  EXPECT_EQ(TextLength(*big), 0u);
}

}  // namespace
}  // namespace tvx
