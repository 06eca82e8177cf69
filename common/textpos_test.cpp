#include "common/textpos.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/base/runerror.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// The lines of a text as an independent reader sees them: CR, LF, CR LF, LF CR
// and NUL end a line; `starts` holds the offset where each line begins.
struct Model {
  std::vector<std::string> lines;
  std::vector<std::int32_t> starts;
  std::vector<std::int32_t> ends;  // offset after each line's end
};

Model Split(const std::string& s) {
  Model m;
  std::size_t i = 0;
  while (i < s.size()) {
    m.starts.push_back(static_cast<std::int32_t>(i));
    std::string line;
    while (i < s.size() && s[i] != '\r' && s[i] != '\n' && s[i] != '\0') line += s[i++];
    if (i < s.size()) {
      char c = s[i++];
      if (c != '\0' && i < s.size() && ((c == '\r' && s[i] == '\n') || (c == '\n' && s[i] == '\r'))) ++i;
    }
    m.lines.push_back(line.substr(0, 255));
    m.ends.push_back(static_cast<std::int32_t>(i));
  }
  return m;
}

// A text file of `content` opened for input with the given buffer capacity.
struct OpenText {
  OpenText(TempDir& t, const std::string& content, std::size_t capacity) : f(t.file("t.txt"), capacity) {
    WriteAll(t.file("t.txt"), content);
    EXPECT_EQ(TextOpenRead(f), kIoOk);
  }
  TextFile f;
};

const std::size_t kCapacities[] = {4, 5, 7, 8, 13, 16, 4096};

TEST(TextPos, ReadLineAcrossRefillsMatchesModel) {
  std::string content = "first\r\nsecond\nthird\n\rfourth\rfifth\0sixth\x1a\r\n\r\n" + std::string(300, 'x') +
                        "\r\nafter long\r\nlast without end";
  content[30] = '\0';
  Model m = Split(content);
  for (std::size_t cap : kCapacities) {
    TempDir t;
    OpenText o(t, content, cap);
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
      ASSERT_FALSE(TextEof(o.f));
      std::string line;
      TextReadLine(o.f, line);
      EXPECT_EQ(line, m.lines[i]) << "capacity " << cap << " line " << i;
      EXPECT_EQ(TextFilePos(o.f), m.ends[i]) << "capacity " << cap << " line " << i;
    }
    EXPECT_TRUE(TextEof(o.f));
    EXPECT_TRUE(TextEndOfFile(o.f));
    // Back to the start of any line by its offset.
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
      TextSeek(o.f, m.starts[i]);
      std::string line;
      TextReadLine(o.f, line);
      EXPECT_EQ(line, m.lines[i]) << "capacity " << cap;
    }
  }
}

TEST(TextPos, CtrlZIsAnOrdinaryCharacterAndNulEndsALine) {
  TempDir t;
  OpenText o(t, std::string("a\x1a" "b\0c", 5), 4);
  std::string line;
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "a\x1a" "b");
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "c");
}

std::string RandomText(std::mt19937& rng, bool lfMode, int lines) {
  const char* ends[2][3] = {{"\r\n", "\r", "\r\n"}, {"\n", "\n\r", "\n"}};
  std::string s;
  for (int i = 0; i < lines; ++i) {
    int len = static_cast<int>(rng() % 12);
    for (int j = 0; j < len; ++j) s += static_cast<char>('a' + rng() % 26);
    if (i + 1 < lines || rng() % 2) s += ends[lfMode][rng() % 3];
  }
  return s;
}

// After k lines have been read, going back n lines makes the next read return
// line k - n (line 0 at the most), and `moved` is the number of lines passed,
// whatever the buffer capacity and whether the buffer was emptied by a block read.
TEST(TextPos, BackLinesMatchesModelForEveryBufferSize) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 40; ++round) {
    bool lfMode = round % 2 == 1;
    std::string content = RandomText(rng, lfMode, 1 + static_cast<int>(rng() % 9));
    Model m = Split(content);
    const int n = static_cast<int>(m.lines.size());
    LFLineEnds = lfMode;
    for (std::size_t cap : kCapacities) {
      TempDir t;
      OpenText o(t, content, cap);
      for (int k = 0; k <= n; ++k) {
        for (int back = 0; back <= n + 1; ++back) {
          for (int emptied = 0; emptied < 2; ++emptied) {
            TextSeek(o.f, 0);
            std::string line;
            for (int i = 0; i < k; ++i) TextReadLine(o.f, line);
            if (emptied) {
              std::int32_t done = 0;
              char none;
              TextBlockRead(o.f, &none, 0, done);
            }
            if (back == 0 && k < n) continue;  // stays put only at a line start; covered below
            std::int32_t moved = -1;
            TextBackLines(o.f, static_cast<std::uint16_t>(back), moved);
            int target = std::max(k - back, 0);
            ASSERT_EQ(TextFilePos(o.f), target < n ? m.starts[static_cast<std::size_t>(target)] : n == 0 ? 0 : m.ends[static_cast<std::size_t>(n - 1)])
                << "content " << ::testing::PrintToString(content) << " cap " << cap << " k " << k
                << " back " << back << " emptied " << emptied;
            EXPECT_EQ(moved, std::min(back, k)) << ::testing::PrintToString(content) << " cap " << cap
                                                << " k " << k << " back " << back << " emptied " << emptied;
            TextReadLine(o.f, line);
            if (target < n) {
              EXPECT_EQ(line, m.lines[static_cast<std::size_t>(target)]);
            }
          }
        }
      }
    }
  }
  LFLineEnds = false;
}

TEST(TextPos, BackLinesCrLfFileByTheBook) {
  TempDir t;
  OpenText o(t, "one\r\ntwo\r\nthree\r\nfour\r\n", 4);
  std::string line;
  for (int i = 0; i < 3; ++i) TextReadLine(o.f, line);
  std::int32_t moved = 0;
  TextBackLines(o.f, 1, moved);
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "three");
  EXPECT_EQ(moved, 1);
  TextBackLines(o.f, 2, moved);
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "two");
  TextBackLines(o.f, 9, moved);
  EXPECT_EQ(moved, 2);
  EXPECT_TRUE(TextAtStart(o.f) || TextFilePos(o.f) == 0);
  // From the end reached by TextSeekEnd (an empty buffer) one line back is the last line.
  TextSeekEnd(o.f);
  TextBackLines(o.f, 1, moved);
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "four");
}

TEST(TextPos, BlockTransfersAndPositions) {
  TempDir t;
  OpenText o(t, std::string("ab\r\n\x00\x00\x01\x02tail\r\n", 14), 4);
  EXPECT_TRUE(TextAtStart(o.f));
  EXPECT_EQ(TextFileSize(o.f), 14);
  std::string line;
  TextReadLine(o.f, line);
  EXPECT_FALSE(TextAtStart(o.f));
  EXPECT_EQ(TextFilePos(o.f), 4);
  EXPECT_EQ(TextReadLongBE(o.f), 258);
  EXPECT_EQ(o.f.bufEnd, 0u);
  EXPECT_EQ(TextFilePos(o.f), 8);
  char c = 0;
  TextReadChar(o.f, c);
  EXPECT_EQ(c, 't');
  TextReadUntilEol(o.f, line);
  EXPECT_EQ(line, "ail");
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(TextEndOfFile(o.f));
  TextReadChar(o.f, c);
  EXPECT_EQ(c, '\x1a');
  // Fewer than four bytes left: the missing low bytes are 0.
  TextSeek(o.f, 12);
  EXPECT_EQ(TextReadLongBE(o.f), 0x0D0A0000);
  // A failing seek changes nothing.
  TextSeek(o.f, 2);
  TextSeek(o.f, -5);
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(TextFilePos(o.f), 4);
}

TEST(TextPos, SeekEndStandsBehindTheLastByteWithAnEmptyBuffer) {
  TempDir t;
  OpenText o(t, "one\r\ntwo\r\n", 4);
  std::string line;
  TextReadLine(o.f, line);
  TextSeekEnd(o.f);
  EXPECT_EQ(o.f.bufEnd, 0u);
  EXPECT_EQ(o.f.bufPos, 0u);
  EXPECT_EQ(TextFilePos(o.f), 10);
  EXPECT_TRUE(TextEndOfFile(o.f));
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "");
  // On a file open for output the pending bytes are written first.
  TextFile w(t.file("w.txt"), 8);
  ASSERT_EQ(TextOpenWrite(w), kIoOk);
  ASSERT_EQ(TextWrite(w, "abc"), kIoOk);
  TextSeekEnd(w);
  EXPECT_EQ(TextFilePos(w), 3);
  EXPECT_EQ(TextFileSize(w), 3);
  ASSERT_EQ(TextClose(w), kIoOk);
}

TEST(TextPos, BlockWriteAtTheLogicalPosition) {
  TempDir t;
  WriteAll(t.file("w.txt"), std::string("0123456789"));
  TextFile f(t.file("w.txt"), 4);
  // Opened for writing at its end, then positioned back.
  ASSERT_EQ(TextOpenAppend(f), kIoOk);
  ASSERT_EQ(TextWrite(f, "AB"), kIoOk);
  EXPECT_EQ(TextFilePos(f), 12);
  TextSeek(f, 3);
  std::int32_t done = 0;
  TextBlockWrite(f, "xy", 2, done);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(TextFilePos(f), 5);
  ASSERT_EQ(TextClose(f), kIoOk);
  auto bytes = ReadAll(t.file("w.txt"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "012xy56789AB");
}

TEST(TextPos, TruncateCutsThroughACopyAndKeepsReading) {
  TempDir t;
  OpenText o(t, "keep\r\ndrop\r\n", 4);
  std::string line;
  TextReadLine(o.f, line);
  TextTruncate(o.f, TextFilePos(o.f));
  EXPECT_EQ(TextFileSize(o.f), 6);
  EXPECT_TRUE(TextEndOfFile(o.f));
  auto bytes = ReadAll(t.file("t.txt"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep\r\n");
  TextSeek(o.f, 0);
  TextReadLine(o.f, line);
  EXPECT_EQ(line, "keep");
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_THROW(TextTruncate(o.f, -1), RunError);
}

TEST(TextPos, ReopenShared) {
  TempDir t;
  TextFile f(t.file("r.txt"), 8);
  ASSERT_EQ(TextOpenWrite(f), kIoOk);
  ASSERT_EQ(TextWriteLn(f, "line"), kIoOk);
  ASSERT_EQ(TextReopenShared(f), kIoOk);
  EXPECT_EQ(f.mode, TextMode::Input);
  std::string line;
  TextReadLine(f, line);
  EXPECT_EQ(line, "line");
  ASSERT_EQ(TextClose(f), kIoOk);
  TextFile missing(t.file("none.txt"));
  EXPECT_EQ(TextReopenShared(missing), kIoFileNotFound);
  EXPECT_EQ(missing.mode, TextMode::Closed);
}

TEST(TextPos, HelpersOnAClosedFileAreFatal) {
  TextFile f("closed.txt");
  std::string line;
  EXPECT_THROW(TextReadLine(f, line), RunError);
  EXPECT_THROW(TextFilePos(f), RunError);
}

}  // namespace
}  // namespace tvx
