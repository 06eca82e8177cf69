/*
 * Runs ReadStreamLine over a table of byte strings, each written to a scratch file and read back
 * through a BufferedStream. Every case checks the lines read with True, then the one False read
 * that ends them.
 */
#include "msgbase/bufstream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;

struct LineCase {
  const char* what;
  std::string bytes;
  NulRule nul;
  std::vector<std::string> lines;  // read with True; the next read gives False
  std::string lastLine;            // the line the False read leaves
};

TEST(ReadStreamLineTest, LineEndsAndLimits) {
  const std::string longLine(300, 'x');
  const std::vector<LineCase> cases = {
      {"CR", "one\rtwo\r", NulRule::Character, {"one", "two"}, ""},
      {"LF", "one\ntwo\n", NulRule::Character, {"one", "two"}, ""},
      {"CR LF", "one\r\ntwo\r\n", NulRule::Character, {"one", "two"}, ""},
      {"CR then a letter stays unread", "a\rb\r\n", NulRule::Character, {"a", "b"}, ""},
      {"LF CR is two ends", "a\n\rb", NulRule::Character, {"a", "", "b"}, ""},
      {"empty lines", "\r\r", NulRule::Character, {"", ""}, ""},
      {"300 characters cut, rest consumed", longLine + "\nnext", NulRule::Character, {longLine.substr(0, 255), "next"}, ""},
      {"last line without end", "only", NulRule::Character, {"only"}, ""},
      {"end of stream", "", NulRule::Character, {}, ""},
      {"NUL kept as a character", std::string("a\0b\r", 4), NulRule::Character, {std::string("a\0b", 3)}, ""},
      {"NUL ends a message text", std::string("a\rb\0c", 5), NulRule::EndsText, {"a"}, "b"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteAll(dir.file("t"), c.bytes);
    // The small block forces refills in the middle of lines: the 305 bytes of the longest case
    // come as 19 full blocks and one byte.
    BufferedStream s(dir.file("t"), 16);
    ASSERT_TRUE(s.Open(kModeReadShared).ok());
    std::string line;
    for (const auto& want : c.lines) {
      ASSERT_TRUE(ReadStreamLine(s, line, c.nul));
      EXPECT_EQ(line, want);
    }
    // The line is emptied before the end is noticed, so it is "" here, except after a NUL that
    // ends the text, where the characters before it ("b") remain.
    EXPECT_FALSE(ReadStreamLine(s, line, c.nul));
    EXPECT_EQ(line, c.lastLine);
    s.Close();
  }
}

}  // namespace
}  // namespace tvx
