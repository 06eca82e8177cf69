/*
 * Runs both matchers over tables of pattern, name and expected result, and checks the fixed form
 * and the name order directly. The matchers have separate tables because their rules differ: FILE
 * matches FILES in MatchStar, while MatchWildcard compares a pattern without wildcards exactly.
 * The table loops print the pattern and name and go on after a failure, so one run shows all the
 * wrong rows. The order test first proves properties that std::sort relies on and only then sorts.
 */
#include "common/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tvx {
namespace {

TEST(WildcardTest, MatchWildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // LONGNAME1 has nine characters, so "*" grows to nine "?", while eight typed "?" stay eight and
  // fail on length. The empty name passes "*.*" because it is padded to blanks, which "?" accepts.
  // archive.tar.gz has the extension gz, so A*.G* matches it and A*.T* does not.
  const Case cases[] = {
      // Within 8.3.
      {"*.*", "README", true},
      {"*.*", "ABCDEFGH.ZIP", true},
      {"*.TXT", "a.txt", true},
      {"FILE?.ZIP", "FILE.ZIP", true},  // "?" also matches the padding blank
      {"FILE?.ZIP", "FILE12.ZIP", false},
      {"FILE#.ZIP", "FILE7.ZIP", true},
      {"FILE#.ZIP", "FILEX.ZIP", false},
      {"@@.DAT", "AB.DAT", true},
      {"@@.DAT", "A1.DAT", false},
      {"FILE.", "FILE", true},
      {"FILE", "FILE.", true},
      {"file.zip", "FILE.ZIP", false},  // no wildcard: case kept
      {"", "", true},
      {"", "X", false},
      {"FILE", "", false},
      {"*.*", "", true},
      {"/in/*.ZIP", "/other/A.ZIP", true},  // directories play no part
      {"*.C##", "FE1A2B3C.C12", true},
      {"*.MO?", "00010002.MO1", true},
      {"*.MO?", "00010002.TU1", false},
      // Long names: "*.*" and "*" match everything, "?" stays one character.
      {"*.*", "LONGNAME1.TXT", true},
      {"*", "LONGNAME1.TXT", true},
      {"*.TXT", "LONGNAME1.TXT", true},
      {"????????.???", "LONGNAME1.TXT", false},
      {"A*.T*", "LONGNAME1.TXT", false},
      {"FILE?.ZIP", "LONGNAME1.TXT", false},
      {"*.*", "archive.tar.gz", true},
      {"*", "archive.tar.gz", true},
      {"*.TXT", "archive.tar.gz", false},
      {"????????.???", "archive.tar.gz", false},
      {"A*.T*", "archive.tar.gz", false},
      {"A*.G*", "archive.tar.gz", true},
      {"FILE?.ZIP", "archive.tar.gz", false},
      {"*.*", ".profile", true},
      {"*", ".profile", true},
      {"*.TXT", ".profile", false},
      {"????????.???", ".profile", false},
      {"A*.T*", ".profile", false},
      {"FILE?.ZIP", ".profile", false},
      {"*.*", "INDEX.HTML", true},
      {"*", "INDEX.HTML", true},
      {"*.TXT", "INDEX.HTML", false},
      {"*.HTM", "INDEX.HTML", false},
      {"????????.???", "INDEX.HTML", false},
      {"A*.T*", "INDEX.HTML", false},
      {"FILE?.ZIP", "INDEX.HTML", false},
      {"FILE????.ZIP", "FILE12345.ZIP", false},
      {"FILE????.ZIP", "FILE1234.ZIP", true},
      {"A*.T*", "another.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(WildcardTest, FixedForm) {
  // w = 9 gives w - 1 = 8 characters before the dot and x = 3 gives three after it.
  EXPECT_EQ(WildcardTo83("*", ".*", 9, 3), "????????.???");
  EXPECT_EQ(WildcardTo83("A*", ".T*", 9, 3), "A???????.T??");
  // The missing extension is read as ".*" and then widened; a name part without a star is not
  // padded.
  EXPECT_EQ(WildcardTo83("AB", "", 9, 3), "AB.???");
  EXPECT_EQ(WildcardTo83("AB", ".ABCD*", 9, 3), "AB.ABCD");  // "*" past the width: "?", then cut
  EXPECT_EQ(WildcardTo83("AB", ".TXT", 9, 0), "AB");
  // The star at index 10 is dropped and nothing is added, but the ten letters before it are not
  // cut to the width.
  EXPECT_EQ(WildcardTo83("ABCDEFGHIJ*", ".X", 9, 3), "ABCDEFGHIJ.X");  // "*" beyond the width
  EXPECT_TRUE(IsDigitChar('0') && IsDigitChar('9') && !IsDigitChar('a'));
  // "@" and "[" are the characters just before "A" and just after "Z", so they catch a range that
  // is one too wide.
  EXPECT_TRUE(IsLetterChar('a') && IsLetterChar('Z') && !IsLetterChar('@') && !IsLetterChar('['));
}

TEST(WildcardTest, MatchStar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool caseSensitive;
    bool match;
  };
  // In "A*C" the A is taken from the front and C is then looked for in the remaining BC. In "X*Y"
  // the X is found, but no Y follows in ABC.
  const Case cases[] = {
      {"A*C", "ABC", true, true},
      {"A*C", "ABC", false, true},
      {"*.*", "FILE.TXT", true, true},
      {"FILE.", "FILE.TXT", true, false},
      {"a*", "ABC", false, true},
      {"a*", "ABC", true, false},
      {"F?LE.T?T", "FILE.TXT", true, true},
      {"*.GZ", "ARCHIVE.TAR.GZ", true, true},  // a leading "*": split at the last "."
      {"FILE", "FILES", true, true},           // no "*": a prefix is enough
      {"FILE", "FILE.TXT", true, true},
      {"A**B", "AXB", true, false},  // an empty piece is never found
      {"X*Y", "XABC", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchStar(c.pattern, c.name, c.caseSensitive), c.match) << c.pattern << " / " << c.name;
  // "B?" is found at position 3 and takes BC; the D left over is accepted, as the end of the name
  // is not tied to the end of the pattern.
  EXPECT_TRUE(MatchStarPart("*B?", "AABCD"));
  // Without a leading star B would have to be the first character, but it is the second.
  EXPECT_FALSE(MatchStarPart("B*", "AB"));
}

TEST(WildcardTest, FileNameOrder) {
  EXPECT_TRUE(FileNameGreater("B", "A.TXT"));
  EXPECT_FALSE(FileNameGreater("A", "A.TXT"));
  EXPECT_TRUE(FileNameGreater("A.TXT", "A"));
  // Compared as whole strings the result would be the opposite, since "-" (45) comes before "."
  // (46). Here A is a prefix of A-B and so sorts first.
  EXPECT_TRUE(FileNameGreater("A-B.TXT", "A.TXT"));  // the name parts decide first

  // Every name of up to three characters from "!", "-", ".", "1", "A", "a".
  const std::string alphabet = "!-.1Aa";
  // 6 + 36 + 216 = 258 names. "!" and "-" sort below the dot and the other characters above it, so
  // both sides of the split are covered.
  std::vector<std::string> names;
  for (char a : alphabet) {
    names.emplace_back(1, a);
    for (char b : alphabet) {
      names.push_back(std::string{a, b});
      for (char c : alphabet) names.push_back(std::string{a, b, c});
    }
  }
  const std::size_t n = names.size();
  // Holds the result for each ordered pair, 258 * 258 = 66564 in all, at i * n + j; the triple
  // loop then only looks results up.
  std::vector<char> gt(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) gt[i * n + j] = FileNameGreater(names[i], names[j]);
  for (std::size_t i = 0; i < n; ++i) {
    // A name must not sort after itself.
    ASSERT_FALSE(gt[i * n + i]) << names[i];
    for (std::size_t j = 0; j < n; ++j) {
      // Two names must not each sort after the other.
      ASSERT_FALSE(gt[i * n + j] && gt[j * n + i]) << names[i] << " " << names[j];
      // Only a pair that is in order can begin a chain, so the innermost loop is skipped for the
      // others.
      if (!gt[i * n + j]) continue;
      for (std::size_t k = 0; k < n; ++k)
        if (gt[j * n + k]) {
          // If i sorts after j and j after k, then i must sort after k. The assertion ends the
          // test at the first broken chain.
          ASSERT_TRUE(gt[i * n + k]) << names[i] << " " << names[j] << " " << names[k];
        }
    }
  }
  std::vector<std::string> sorted = names;
  // std::sort wants "less than"; swapping the arguments of FileNameGreater provides it and gives
  // ascending order.
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) { return FileNameGreater(b, a); });
  // Starts at 1 because each name is compared with the one before it.
  for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_FALSE(FileNameGreater(sorted[i - 1], sorted[i]));
}

}  // namespace
}  // namespace tvx
