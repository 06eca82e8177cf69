#include "bbs/listing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
  for (const Case& c : cases) EXPECT_EQ(IsEntryName(c.word), c.entry) << c.word;
}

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
  EXPECT_TRUE(IsContinuationLine("+ text"));  // no configuration: "+" at the start
  auto cfg = std::make_unique<TORVEXcfg>();
  cfg->ContinuationChar = '|';
  cfg->ContinuationIndent = 3;
  Cfg = cfg.get();
  EXPECT_TRUE(IsContinuationLine("   | text"));
  EXPECT_FALSE(IsContinuationLine("+ text"));
  Cfg = nullptr;
}

TEST(ProIndex, RecordBytes) {
  const ProIndexRec rec = MakeProIndexRec("FILE.ZIP", 0x0102);
  std::vector<std::uint8_t> bytes(sizeof rec);
  EncodeRecord(rec, bytes.data());
  const std::vector<std::uint8_t> want = {'F', 'I', 'L', 'E', '.', 'Z', 'I', 'P', 0, 0, 0, 0, 0, 0x02, 0x01};
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(ProIndexName(rec), "FILE.ZIP");

  const ProIndexRec longer = MakeProIndexRec("LONGERNAME.TXTX", 7);
  EncodeRecord(longer, bytes.data());
  const std::vector<std::uint8_t> cut = {'L', 'O', 'N', 'G', 'E', 'R', 'N', 'A',
                                         'M', 'E', '.', 'T', 'X', 7,   0};
  EXPECT_EQ(bytes, cut);
  EXPECT_EQ(ProIndexName(longer), "LONGERNAME.TX");
}

}  // namespace
}  // namespace tvx
