/*
 * Checks the text helpers by exact expected results, with the inputs chosen at the edges: empty
 * text, absent characters, the 255-character limit, the extremes of a 32-bit number. Helpers that
 * return a new text are compared directly. Those that edit in place work on a local string, and
 * where they also return a piece, both the piece and the remainder are checked, so the order of
 * calls inside such a test matters. Table-driven tests print the failing row's input. The tests
 * share no data and can run in any order.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tvx {
namespace {

TEST(StringsCase, OnlyAsciiLettersChange) {
  // The bytes e4 and c4 are one letter in two cases in Latin-1, exactly 0x20 apart like ASCII
  // pairs, so a locale-aware conversion would change them and fail here.
  EXPECT_EQ(UpStr("abz-AZ \xe4\x7f"), "ABZ-AZ \xe4\x7f");
  // "@" and "[" are the direct neighbours of A..Z, so a range check that is off by one shows up.
  EXPECT_EQ(LowStr("ABZ-az \xc4@["), "abz-az \xc4@[");
  EXPECT_EQ(LoCase('Q'), 'q');
  EXPECT_EQ(LoCase('['), '[');
  EXPECT_EQ(LowCaseChar('A'), 'a');
  EXPECT_EQ(LowCaseChar('\xc4'), '\xc4');
  EXPECT_EQ(UpCase('z'), 'Z');
  EXPECT_EQ(UpCase('{'), '{');
}

TEST(StringsWidth, PadLeftAndRightFillOrCut) {
  struct Case {
    const char* s;
    int width;
    char c;
    const char* left;
    const char* right;
  };
  // Both functions cut at the same end: "12345" at width 3 gives "123" even from PadLeft, which
  // fills at the front but still keeps the first characters.
  const Case cases[] = {
      {"7", 3, '0', "007", "700"},
      {"12345", 3, '0', "123", "123"},
      {"ab", 4, '.', "..ab", "ab.."},
      {"abc", 3, ' ', "abc", "abc"},
      {"abc", 0, ' ', "", ""},
      {"", 2, '*', "**", "**"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadLeft(c.s, c.width, c.c), c.left) << c.s << " " << c.width;
    EXPECT_EQ(PadRight(c.s, c.width, c.c), c.right) << c.s << " " << c.width;
  }
  EXPECT_EQ(PadLeft("x", 300, ' ').size(), 255u);
  // A negative width counts as 0, so even a non-empty text comes back empty.
  EXPECT_EQ(PadRight("x", -1, ' '), "");
}

TEST(StringsWidth, PadLeftBlanksNeverCuts) {
  EXPECT_EQ(PadLeftBlanks("42", 5), "   42");
  EXPECT_EQ(PadLeftBlanks("12345", 3), "12345");
  EXPECT_EQ(PadLeftBlanks("", 0), "");
}

TEST(StringsWidth, CharStrAndLeadingZero) {
  EXPECT_EQ(CharStr('-', 3), "---");
  EXPECT_EQ(CharStr('-', 0), "");
  EXPECT_EQ(CharStr('-', 1000).size(), 255u);
  EXPECT_EQ(CharStr('-', -5), "");
  EXPECT_EQ(LeadingZero(5), "05");
  EXPECT_EQ(LeadingZero(0), "00");
  EXPECT_EQ(LeadingZero(59), "59");
  // The cut keeps the leading digits, so 123 gives "12" and not the "23" that a modulo 100 would
  // give.
  EXPECT_EQ(LeadingZero(123), "12");
}

TEST(StringsWidth, AddSlashAndAddCharIfMissing) {
  struct Case {
    const char* s;
    char c;
    const char* want;
  };
  // The two slashes stand for each other only when c is a slash: "dir\" is complete for "/", but
  // "name/" still gets its ":".
  const Case cases[] = {
      {"dir", '/', "dir/"},
      {"dir/", '/', "dir/"},
      {"dir\\", '/', "dir\\"},
      {"dir", '\\', "dir/"},
      {"dir\\", '\\', "dir\\"},
      {"", '/', ""},
      {"", ':', ""},
      {"name", ':', "name:"},
      {"name:", ':', "name:"},
      {"name/", ':', "name/:"},
  };
  for (const Case& c : cases) {
    std::string s = c.s;
    AddSlash(s, c.c);
    EXPECT_EQ(s, c.want) << c.s << " " << c.c;
  }
  // Unlike AddSlash, an empty text does receive the character.
  std::string s;
  AddCharIfMissing(s, '/');
  EXPECT_EQ(s, "/");
  AddCharIfMissing(s, '/');
  EXPECT_EQ(s, "/");
  s = "a\\";
  AddCharIfMissing(s, '/');  // only the very character counts here
  EXPECT_EQ(s, "a\\/");
}

TEST(StringsWidth, TrimBlanksRemovesBlanksAndNuls) {
  // The length 10 is given because the text starts with NUL; built from the bare literal, the
  // string would be empty. The blank between a and b must survive, since trimming works on the
  // ends only.
  std::string s("\0 \0 a b \0 ", 10);
  TrimBlanks(s);
  EXPECT_EQ(s, "a b");
  EXPECT_EQ(TrimBlanksStr("   "), "");
  EXPECT_EQ(TrimBlanksStr("\tx\t"), "\tx\t");  // tabs are not blanks
  std::string d = "a%b%";
  DoubleChar(d, '%');
  EXPECT_EQ(d, "a%%b%%");
}

TEST(StringsNumbers, DecimalTexts) {
  EXPECT_EQ(IntToStr(0), "0");
  // Written as a subtraction because 2147483648 does not fit a 32-bit int before the minus is
  // applied.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  struct Case {
    const char* s;
    std::int32_t v;
  };
  // One past the largest value gives 0 instead of wrapping, and a trailing blank makes the text
  // invalid although leading ones are accepted. A result of 0 therefore does not tell a caller
  // whether the text was valid.
  const Case cases[] = {
      {"123", 123},   {"-45", -45}, {"+0100", 100}, {"  7", 7},        {"", 0},
      {"12a", 0},     {"a12", 0},   {"-", 0},       {"2147483647", 2147483647},
      {"2147483648", 0}, {"1 ", 0},
      // One sign at most, directly before the digits.
      {"+5", 5},      {"-5", -5},   {"+-5", 0},     {"-+5", 0},        {"++5", 0},
      {"- 5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToLong(c.s), c.v) << '"' << c.s << '"';
}

TEST(StringsNumbers, IntToStrSepGroupsDigits) {
  struct Case {
    std::int32_t n;
    const char* want;
  };
  // The sign is not a digit of a group: -123456 gives "-123,456", never "-,123,456". The smallest
  // value has no positive counterpart in 32 bits, so grouping must not rely on negating it in that
  // type.
  const Case cases[] = {
      {0, "0"},           {999, "999"},           {1000, "1,000"},
      {1234567, "1,234,567"}, {100000, "100,000"}, {-123, "-123"},
      {-123456, "-123,456"},  {-1234, "-1,234"},   {-2147483647 - 1, "-2,147,483,648"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToStrSep(c.n), c.want) << c.n;
}

TEST(StringsNumbers, RealTexts) {
  EXPECT_EQ(RealToStr(1.5), "1.50");
  EXPECT_EQ(RealToStr(0), "0.00");
  EXPECT_EQ(RealToStr(-3.14159), "-3.14");
  // The fraction .125 is exact in binary and so a true tie; it goes to the even digit, .12, where
  // rounding half up would give .13.
  EXPECT_EQ(RealToStr(123456789.125), "123456789.12");
  EXPECT_DOUBLE_EQ(StrToReal("2.25"), 2.25);
  EXPECT_DOUBLE_EQ(StrToReal("-1e3"), -1000.0);
  EXPECT_DOUBLE_EQ(StrToReal("x"), 0.0);
}

TEST(StringsNumbers, HexOutput) {
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexWord(0xBEEF), "BEEF");
  EXPECT_EQ(HexLong(305419896), "12345678");
  EXPECT_EQ(HexLong(0xFFFFFFFFu), "FFFFFFFF");
  EXPECT_EQ(HexLong(0), "00000000");
}

TEST(StringsNumbers, HexInput) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexToWord("ff"), 255);
  EXPECT_EQ(HexToLong("1"), 1u);
  EXPECT_EQ(HexToLong("DeadBeef"), 0xDEADBEEFu);
  EXPECT_EQ(HexToByte("7f"), 0x7F);
  EXPECT_EQ(HexToByte(""), 0);
  // A longer text keeps its first digits.
  EXPECT_EQ(HexToByte("1234"), 0x12);
  // Keeps the leading four digits, 0x1234, not the low word 0x3456 that a plain narrowing would
  // leave.
  EXPECT_EQ(HexToWord("123456"), 0x1234);
  EXPECT_TRUE(IsHexStr("09afAF"));
  // A caller that needs at least one digit has to test for the empty text itself.
  EXPECT_TRUE(IsHexStr(""));
  EXPECT_FALSE(IsHexStr("0g"));
}

TEST(StringsNumbers, Base32TakesBits29To0) {
  EXPECT_EQ(Base32Str(0), "000000");
  EXPECT_EQ(Base32Str(31), "00000V");
  EXPECT_EQ(Base32Str(32), "000010");
  // Only bits 31 and 30 are set here, so numbers that differ in nothing else share one text.
  EXPECT_EQ(Base32Str(0xC0000000u), "000000");
  EXPECT_EQ(Base32Str(0x3FFFFFFFu), "VVVVVV");
  // 29..25 = 1, 24..20 = 2, ..., 4..0 = 6
  std::uint32_t n = (1u << 25) | (2u << 20) | (3u << 15) | (4u << 10) | (5u << 5) | 6u;
  EXPECT_EQ(Base32Str(n), "123456");
  EXPECT_EQ(Base32Str(10u << 25), "A00000");
}

TEST(StringsSearch, LastCharPos) {
  EXPECT_EQ(LastCharPos("a.b.c", '.'), 4);
  // The same 4 as the hit above, here meaning absent in a text of length 3. Callers must compare
  // the result with the length, not with 0.
  EXPECT_EQ(LastCharPos("abc", '.'), 4);
  EXPECT_EQ(LastCharPos("", '.'), 1);
  // A full-length text without the character still points just past its end.
  EXPECT_EQ(LastCharPos(std::string(255, 'x'), '.'), 256);
}

TEST(StringsSearch, CutTailHead) {
  std::string s = "name.ext.bak";
  CutAtChar(s, '.');
  EXPECT_EQ(s, "name");
  s = "abc";
  CutAtChar(s, '.');
  EXPECT_EQ(s, "abc");

  EXPECT_EQ(TailAfterNth("/a/b/c.txt", '/', 1), "c.txt");
  EXPECT_EQ(HeadToNth("/a/b/c.txt", '/', 1), "/a/b/");
  EXPECT_EQ(TailAfterNth("/a/b/c.txt", '/', 2), "b/c.txt");
  EXPECT_EQ(HeadToNth("/a/b/c.txt", '/', 2), "/a/");
  // With too few separators both halves return the whole text, so joining head and tail would then
  // double it.
  EXPECT_EQ(TailAfterNth("c.txt", '/', 1), "c.txt");
  EXPECT_EQ(HeadToNth("c.txt", '/', 1), "c.txt");
  EXPECT_EQ(TailAfterNth("/a/b", '/', 3), "/a/b");
  EXPECT_EQ(TailAfterNth("dir/", '/', 1), "");
}

TEST(StringsSearch, Tokens) {
  std::string s = "a,b,c";
  EXPECT_EQ(TakeToken(s, ','), "a");
  EXPECT_EQ(s, "b,c");
  EXPECT_EQ(TakeToken(s, ','), "b");
  // Without a separator left, the call hands over the rest and empties s, which lets a loop run
  // until s is empty.
  EXPECT_EQ(TakeToken(s, ','), "c");
  EXPECT_EQ(s, "");
  s = ",x";
  // An empty token can come from a leading separator, so an empty return value does not mean the
  // text is used up.
  EXPECT_EQ(TakeToken(s, ','), "");
  EXPECT_EQ(s, "x");

  s = "a,b,c";
  EXPECT_EQ(TakeLastToken(s, ','), "c");
  EXPECT_EQ(s, "a,b");
  s = "abc";
  EXPECT_EQ(TakeLastToken(s, ','), "abc");
  EXPECT_EQ(s, "");
}

TEST(StringsSearch, TakeLineBreaksAtLastBlank) {
  std::string s = "the quick brown fox";
  // The blank at position 10 stays on the line taken, so the lines joined again give the original
  // text.
  EXPECT_EQ(TakeLine(s, 10), "the quick ");
  EXPECT_EQ(s, "brown fox");
  // Nine characters fit in ten, so the rest comes out whole and is not broken at its blank.
  EXPECT_EQ(TakeLine(s, 10), "brown fox");
  EXPECT_EQ(s, "");
  s = "abcdefghij klm";
  EXPECT_EQ(TakeLine(s, 5), "abcde");
  EXPECT_EQ(s, "fghij klm");
  s = "abcd efgh";
  EXPECT_EQ(TakeLine(s, 5), "abcd ");  // blank exactly at the width
  EXPECT_EQ(s, "efgh");
}

TEST(StringsSearch, PosLoneChar) {
  CharSet set{};
  set.include('@');
  set.include('!');
  // The "@" at 2 is followed by a member and is skipped together with it; the next one, at 5, is
  // followed by "c" and counts.
  EXPECT_EQ(PosLoneChar("a@@b@c", '@', set), 5);
  // The "@" at 3 ends the text; with nothing after it, it counts as lone.
  EXPECT_EQ(PosLoneChar("@!@", '@', set), 3);
  // The second "@" must be skipped with the first, or it would be reported as lone at 2.
  EXPECT_EQ(PosLoneChar("@@", '@', set), 0);
  EXPECT_EQ(PosLoneChar("abc", '@', set), 0);
  EXPECT_EQ(PosLoneChar("x@", '@', set), 2);
}

TEST(StringsSearch, PosWild) {
  struct Case {
    const char* s;
    const char* t;
    int want;
  };
  const Case cases[] = {
      {"xaab", "a?b", 2}, {"abc", "a?", 1}, {"abc", "x?", 0},  {"abc", "bc", 2},
      {"abc", "abcd", 0}, {"ab", "a??", 0}, {"abc", "???", 1}, {"", "?", 0},
      {"abc", "", 0},     {"", "", 0},  // the empty text is never found
  };
  for (const Case& c : cases) EXPECT_EQ(PosWild(c.s, c.t), c.want) << c.s << " " << c.t;
}

TEST(StringsSearch, StripAndReplaceChars) {
  std::string s = "a-b-c";
  EXPECT_EQ(StripChar(s, '-'), "abc");
  EXPECT_EQ(s, "abc");
  CharSet set{};
  set.include(' ');
  set.include('\\');
  s = "a b\\c";
  ReplaceChars(s, set, '_');
  EXPECT_EQ(s, "a_b_c");
}

TEST(StringsReplace, ReplaceStrTransfersCase) {
  struct Case {
    const char* s;
    const char* t;
    const char* r;
    bool keep;
    const char* want;
  };
  // Case passes from letter to letter, not by position: in "%Ddd%" the "%" is passed over, so D
  // governs "m" and the result is "Mon". Pairing by position would give "mOn". An empty t leaves
  // the text unchanged.
  const Case cases[] = {
      {"x%DDD%y", "%ddd%", "mon", true, "xMONy"},
      {"x%Ddd%y", "%ddd%", "mon", true, "xMony"},
      {"x%ddd%y", "%ddd%", "MON", true, "xmony"},
      {"%ddd%", "%ddd%", "mon", false, "mon"},
      {"a%X%b%x%", "%x%", "12", false, "a12b12"},
      {"abc", "", "x", false, "abc"},
      {"AbAb", "ab", "", false, ""},
      // Extra characters of r beyond the letters of the match keep their case.
      {"%Y%", "%y%", "abc", true, "Abc"},
  };
  for (const Case& c : cases) {
    std::string s = c.s;
    ReplaceStr(s, c.t, c.r, c.keep);
    EXPECT_EQ(s, c.want) << c.s;
  }
}

TEST(StringsReplace, ReplacementHoldingTheTextEnds) {
  std::string s = "a%x%b%x%";
  // The replacement itself matches "%x%" when case is ignored, so inserted text must not be
  // searched again or the replacing would feed on itself.
  ReplaceStr(s, "%x%", "[%X%]", false);
  EXPECT_EQ(s, "a[%X%]b[%X%]");
  s = "aa";
  ReplaceStr(s, "a", "aa", false);
  EXPECT_EQ(s, "aaaa");
}

TEST(StringsReplace, ReplaceStrRestartsFromTheStart) {
  // A deletion that joins two halves into a new match removes it too.
  std::string s = "aabb";
  // Removing the inner "ab" leaves a new "ab" that starts before the point of deletion, so the
  // search has to go back. A change to the scan must satisfy this and the previous test together.
  ReplaceStr(s, "AB", "", false);
  EXPECT_EQ(s, "");
  s = "xAbAbx";
  DeleteStr(s, "ab");
  EXPECT_EQ(s, "xx");
}

TEST(StringsReplace, ResultCutAt255) {
  // 203 characters become 300 after the replacement; the cut at 255 leaves 200 "a" and 55 "z".
  std::string s = std::string(200, 'a') + "%m%";
  ReplaceStr(s, "%m%", std::string(100, 'z'), false);
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.substr(200), std::string(55, 'z'));
}

TEST(StringsReplace, ExtractWords) {
  std::string s = "see http://a.b and HTTP://c now";
  // The pieces are joined with nothing between them, and the blanks around each one stay in s,
  // hence the double blanks below.
  EXPECT_EQ(ExtractWords(s, "http:"), "http://a.bHTTP://c");
  EXPECT_EQ(s, "see  and  now");
  s = "nothing here";
  EXPECT_EQ(ExtractWords(s, "zz"), "");
  EXPECT_EQ(s, "nothing here");
  s = "a bc";
  // The blank inside the match does not close the piece. If it did, the piece would be empty,
  // nothing would be removed and the same match would be found again.
  EXPECT_EQ(ExtractWords(s, " b"), " bc");  // a blank at the start of t still ends
  EXPECT_EQ(s, "a");
}

TEST(StringsFields, NulPaddedRoundTrip) {
  std::array<std::uint8_t, 8> field{};
  // A non-zero fill proves that the zeros after "AB" are written by the call.
  field.fill(0xEE);
  StrToNulPadded("AB", field);
  EXPECT_EQ(field, (std::array<std::uint8_t, 8>{'A', 'B', 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(NulPaddedToStr(field), "AB");

  std::array<std::uint8_t, 6> guard{};
  guard.fill(0xEE);
  // The span covers four of the six bytes, so the last two reveal a write past the field. A full
  // field carries no closing NUL.
  StrToNulPadded("0123456789", std::span<std::uint8_t>(guard.data(), 4));
  EXPECT_EQ(guard, (std::array<std::uint8_t, 6>{'0', '1', '2', '3', 0xEE, 0xEE}));

  const std::uint8_t raw[] = {' ', 'x', ' ', 0, 'y', 'z'};
  // Cutting at the NUL comes before trimming; in the other order the blank after "x" would remain.
  EXPECT_EQ(NulPaddedToStr(raw), "x");
  EXPECT_EQ(NulPaddedToStr(std::string_view(" no nul ")), "no nul");
}

TEST(StringsFields, StrToCharsAddsNothing) {
  std::array<std::uint8_t, 5> field{};
  field.fill('.');
  StrToChars(field, "ab");
  EXPECT_EQ(field, (std::array<std::uint8_t, 5>{'a', 'b', '.', '.', '.'}));
  StrToChars(field, "1234567");  // a longer text is cut to the field
  EXPECT_EQ(field, (std::array<std::uint8_t, 5>{'1', '2', '3', '4', '5'}));
}

}  // namespace
}  // namespace tvx
