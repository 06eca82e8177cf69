/*
 * Runs short descriptions through the cleaning functions and file names through the column
 * conversions, comparing the exact text that comes back. The table tests pass the BBS type
 * straight in, while the fixture tests let the functions take the type and the strip patterns from
 * the global configuration and file area list. Those globals are set before and reset after each
 * fixture test, so the table tests do not depend on them.
 */
#include "bbs/descclean.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/longtext.h"
#include "config/filearea.h"
#include "config/records/config.h"

namespace tvx {
namespace {

// Copies the input into a fresh StringRecord, because the cleaner changes its text in place, and
// gives the result back as a plain string.
std::string Cleaned(const std::string& in, std::uint8_t bbsType, bool colourCodesOf33 = true) {
  auto text = std::make_unique<StringRecord>();
  TextSet(*text, in);
  CleanDescriptionFor(*text, bbsType, colourCodesOf33);
  return std::string(TextView(*text));
}

TEST(CleanDescription, Steps) {
  struct Case {
    const char* in;
    std::uint8_t type;
    const char* out;
  };
  // The same input is repeated under different types to show which codes belong to which type:
  // "^1Red|12Blue" loses its codes for 7, 14 and 33 but comes back unchanged for 0.
  const Case cases[] = {
      {"   Plain text  ", 0, "Plain text"},
      {"/TB/BTSample", 0, "Sample"},
      {"/tbSample", 0, "Sample"},
      {"/T/b/TSample", 0, "/TSample"},  // "/T" goes before "/B", once
      {"/X Sample", 0, "/X Sample"},
      {"[12] Great tool", 0, "Great tool"},
      {"Great [12] tool", 0, "Great [12] tool"},
      {"ab] text", 0, "text"},
      {"] text", 0, "] text"},                // "]" at the start is no counter
      {"a[1] text", 0, "a[1] text"},          // a "[" not at the start
      {"abcdefg] text", 0, "abcdefg] text"},  // too far in
      {"[1]", 0, ""},                         // the counter is the whole text
      {"Tool (AREA:UTILS) beta", 0, "Tool  beta"},
      {"Tool (AREA:UTILS beta", 0, "Tool "},  // an open tag takes the rest
      {"Co\0031lour\003", 0, "Colour"},  // a colour code and a lone one at the end
      {"@X1FNew @FIRST@file", 8, "New file"},
      {"@X1FNew @FIRST@file", 0, "@X1FNew @FIRST@file"},
      {"Line1@nLine2", 30, "Line1\rLine2"},
      {"Mail@@home @adate@ssize@f@ltruefile by @rSysop now", 30, "Mail@home  by  now"},
      {"^1Red|12Blue", 7, "RedBlue"},
      {"^1Red|12Blue", 14, "RedBlue"},
      {"^1Red|12Blue", 33, "RedBlue"},
      {"^1Red|12Blue", 0, "^1Red|12Blue"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cleaned(c.in, c.type), c.out) << c.in << " type " << int{c.type};
}

// With the flag off only type 33 keeps its colour codes; type 7 still loses them.
TEST(CleanDescription, FileDatabasesKeepTheColourCodesOfType33) {
  EXPECT_EQ(Cleaned("^1Red|12Blue", 33, false), "^1Red|12Blue");
  EXPECT_EQ(Cleaned("^1Red|12Blue", 7, false), "RedBlue");
}

class ConfiguredClean : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_unique<TORVEXcfg>();
    Cfg = cfg_.get();
    FileAreaList.Reset();
  }
  void TearDown() override {
    // Cfg points into cfg_, so it is cleared here, before the fixture destroys the object.
    Cfg = nullptr;
    FileAreaList.Reset();
  }
  std::unique_ptr<TORVEXcfg> cfg_;
};

TEST_F(ConfiguredClean, StripPatternsAndTheListsBbsType) {
  cfg_->DescStrip1 = "<*>";
  cfg_->DescStrip3 = "FREE";
  FileAreaList.headerRead = true;
  FileAreaList.FileAreaHdr.BbsType = 8;
  auto text = std::make_unique<StringRecord>();
  TextSet(*text, "@X0A<beta> FREE tool");
  CleanDescription(*text);
  // "@X0A" goes as a type 8 code, "<beta>" matches "<*>" and "FREE" the third pattern. The blanks
  // on both sides of "FREE" stay, which leaves two in front of "tool".
  EXPECT_EQ(TextView(*text), "  tool");

  FileAreaList.FileAreaHdr.BbsType = 33;
  TextSet(*text, "^1Red");
  CleanFDBDescription(*text);
  EXPECT_EQ(TextView(*text), "^1Red");
  CleanDescription(*text);
  EXPECT_EQ(TextView(*text), "Red");
}

TEST(NameColumns, BothWays) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    const char* column;
    bool dropDot;
    const char* back;
  };
  const Case cases[] = {
      {"FILE.ZIP", 0, "FILE    .ZIP", false, "FILE.ZIP"},
      {"FILE.ZIP", 1, "FILE    .ZIP", false, "FILE.ZIP"},
      {"FILE.ZIP", 2, "FILE    ZIP", false, "FILE.ZIP"},
      {"README", 1, "README  .   ", true, "README"},
      {"README", 1, "README  .   ", false, "README."},
      {"README", 0, "README      ", true, "README"},
      {"README", 2, "README     ", true, "README"},
      {"LONGNAME.TXT", 0, "LONGNAME.TXT", false, "LONGNAME.TXT"},
      {"A.B", 2, "A       B  ", false, "A.B"},
      {"VERYLONGNAME.ZIP", 0, "VERYLONGNAME", false, "VERYLONG.NAM"},
      {"AB.CDEFGHIJKL", 0, "AB      .CDE", false, "AB.CDE"},
  };
  // Each column form is also converted back, and the result need not be the original:
  // "VERYLONGNAME.ZIP" is cut to 12 characters and returns as "VERYLONG.NAM".
  for (const Case& c : cases) {
    EXPECT_EQ(NameToColumns(c.name, c.mode), c.column) << c.name << " mode " << int{c.mode};
    EXPECT_EQ(NameFromColumns(c.column, c.dropDot), c.back) << c.column;
  }
  EXPECT_EQ(NameFromColumns("FILE    .ZIPEXTRA", false), "FILE.ZIP");  // cut to 12 first
}

}  // namespace
}  // namespace tvx
