/*
 * Checks duplicate keys, the duplicate database, the processing log and the disposal of refused
 * TICs against real files in the fixture's directory. Each test fills the global CurTic and Cfg,
 * calls the function and compares log lines, directory listings or file bytes exactly. Tests that
 * loop over cases reset the records or directories they depend on, because these globals and files
 * outlive a single case.
 */
#include "fileecho/ticlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/longtext.h"
#include "config/datafiles_testing.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticfile.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;
namespace fs = std::filesystem;

// Gives each test an empty CurTic, which LogTicDetails and HandleBadTic read without a null check.
// The base fixture is set up first and torn down last, so the record lives only while the fixture
// does.
class TicLogTest : public testing::TicFixture {
 protected:
  void SetUp() override {
    TicFixture::SetUp();
    CurTic = std::make_unique<TICrec>();
  }
  void TearDown() override {
    CurTic.reset();
    TicFixture::TearDown();
  }
  TicRunContext ctx;
};

// Keys computed with Python's zlib.crc32 over the names in capitals; sums mod 2^32.
TEST_F(TicLogTest, DupeKeysByMode) {
  // Checks the CRC routine alone first, and stops here if it is wrong, since every key with a name
  // in it would then fail too.
  ASSERT_EQ(StrCRC32("FILE.ZIP"), 0xD8DCEF54u);
  struct Case {
    std::uint8_t mode;
    const char* name;
    const char* crc;
    std::uint32_t key;
  };
  // The area tag's CRC is 0xBCB55FD5. Mode 1 adds it to the name: 0xD8DCEF54 + 0xBCB55FD5 =
  // 0x195924F29, kept as 0x95924F29. Mode 5 adds all three parts to 0x274400E18, kept as
  // 0x74400E18. Mode 10 is out of range and gives the key of mode 0.
  const Case cases[] = {
      {0, "file.zip", "DEADBEEF", 0xD8DCEF54u},  {0, "FILE.ARJ", "DEADBEEF", 0x9CFB9125u},
      {1, "FILE.ZIP", "DEADBEEF", 0x95924F29u},  {2, "FILE.ZIP", "DEADBEEF", 0xDEADBEEFu},
      {2, "FILE.ZIP", "", 0u},                   {3, "FILE.ZIP", "DEADBEEF", 0x9B631EC4u},
      {4, "FILE.ZIP", "DEADBEEF", 0xB78AAE43u},  {5, "FILE.ZIP", "DEADBEEF", 0x74400E18u},  // wraps past 2^32
      {6, "FILE.ZIP", "DEADBEEF", 0xBA0ADBA4u},  {6, "file.arj", "DEADBEEF", 0xBA0ADBA4u},
      {7, "FILE.ZIP", "DEADBEEF", 0x76C03B79u},  {8, "FILE.ZIP", "DEADBEEF", 0x98B89A93u},
      {9, "FILE.ZIP", "DEADBEEF", 0x556DFA68u},  {10, "FILE.ZIP", "DEADBEEF", 0xD8DCEF54u},
  };
  for (const Case& c : cases) {
    Cfg->DupeCheckMode = c.mode;
    // The tag is passed in small letters, so the keys with a tag in them also prove that it is put
    // in capitals.
    EXPECT_EQ(TicDupeKey(c.name, "nodelist", c.crc), c.key) << int{c.mode} << " " << c.name;
  }
}

TEST_F(TicLogTest, DupeDatabase) {
  // In mode 0 only the name counts, so the file stored under area X is found again under area Y
  // and in small letters.
  Cfg->DupeCheckMode = 0;
  EXPECT_FALSE(IsTicDupe("A.ZIP", "X", ""));
  AddTicDupe("A.ZIP", "X", "");
  EXPECT_TRUE(IsTicDupe("a.zip", "Y", ""));
  EXPECT_TRUE(fs::exists(dir.file("FILEDUPE.TVX")));
  // A key of 0 is never stored, so such a file is never a duplicate.
  Cfg->DupeCheckMode = 2;
  AddTicDupe("B.ZIP", "X", "");
  EXPECT_FALSE(IsTicDupe("B.ZIP", "X", ""));
  // A base that cannot be opened: logged, not a duplicate.
  fs::remove(dir.file("FILEDUPE.TVX"));
  // A directory under the database's name makes opening it fail.
  fs::create_directory(dir.file("FILEDUPE.TVX"));
  // Back to mode 0: in mode 2 the empty CRC gives key 0, and IsTicDupe would return before it
  // tries to open anything.
  Cfg->DupeCheckMode = 0;
  (void)NewLogLines();
  EXPECT_FALSE(IsTicDupe("A.ZIP", "X", ""));
  const auto lines = NewLogLines();
  // Stops the test when there is no line, as the next check reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "?Msg  Error opening '" + dir.dir() + "FILEDUPE.TVX'");
}

TEST_F(TicLogTest, ProcessingLog) {
  struct Case {
    const char* what;
    void (*setup)(TICrec&);
    std::vector<std::string> want;
  };
  // Each wanted line begins with its log mark, "#" for plain lines and "!" for warnings; the lone
  // "#" is the empty line that opens every TIC.
  const Case cases[] = {
      {"a received TIC of an unknown creator, with warnings, release, path and cost",
       [](TICrec& t) {
         t.Area = "NODELIST";
         t.From = netaddress{2, 280, 5, 0};
         t.FileName = "NL.123";
         // 80 characters are over the limit of 74, so 73 are left. This case has no long
         // description, so the short one is logged although the area prefers the long.
         t.Desc = std::string(80, 'd');
         t.Crc = "0000ABCD";
         t.Release = 1800000000;  // 2027-01-15 08:00 UTC
         t.PathCount = 1;
         t.PathLines[0] = "2:2/0 1 X";
         t.Cost = 2.5;
       },
       {"#", "#Processing /in/A.TIC from 2:280/5 \xFA (Unknown)", "#Area NODELIST", "#File NL.123",
        "#Desc " + std::string(73, 'd'), "#Crc  0000ABCD", "!Warn Crc recalculated", "!Warn Second note",
        "#Rel  Release on 15-Jan-27", "#Path 2:2/0 1 X", "#Msg  Warning handling duplicate file",
        "#Cost Incoming: 2.50"}},
      {"a hatch copying only, long description cut at its CR, replaces honoured",
       [](TICrec& t) {
         t.Hatch = true;
         t.CopyFileOnly = true;
         t.Area = "A";
         t.FileName = "F";
         t.Created = "by X";
         t.Replaces = "F.*";
         TextSet(t.LDesc, "Ten chars!\rsecond line");
         t.Cost = 1;  // not shown for a hatch
       },
       {"#", "#Hatching new file", "#Area A", "#File F (only copying file)", "#Desc Ten chars!", "#Rplc F.*",
        "#Crc  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before has set; otherwise its release date and path line would show up
    // in the hatch's log.
    std::memset(static_cast<void*>(CurTic.get()), 0, sizeof(TICrec));
    c.setup(*CurTic);
    CurFArea = FileMGRrec{};
    // Above 1, so that a long description is preferred.
    CurFArea.DescSource = 2;
    CurFArea.AreaFlags = kAreaHonourReplaces;
    // Only the received TIC carries warnings and, in the call below, the duplicate flag; the hatch
    // shows the log without either.
    std::string info = CurTic->Hatch ? "" : "Crc recalculated|Second note";
    (void)NewLogLines();
    LogTicDetails("/in/A.TIC", info, !CurTic->Hatch);
    // Compares the whole list, so a line too many or out of order fails as well.
    EXPECT_EQ(NewLogLines(), c.want);
    EXPECT_TRUE(info.empty());
  }
}

TEST_F(TicLogTest, BadTicDisposal) {
  struct Case {
    const char* what;
    std::uint8_t result;
    // orphan puts the TIC's own file beside it, inTarget starts the TIC in bad/ itself, and taken
    // occupies the names it would get: in bad/ when that directory is set, else A1.BAD in in/.
    bool dupeDir, badDir, orphan, inTarget, taken;
    // What lies afterwards in in/, bad/ and dupe/.
    std::vector<std::string> in, bad, dupe;
  };
  // OTHER.ZIP belongs to no TIC and must stay where it was in every case. The last case expects no
  // BADTICS.LOG, because a TIC already in the target is not logged.
  const Case cases[] = {
      {"refused to the bad directory with its file", 0, true, true, true, false, false,
       {"OTHER.ZIP"}, {"A1.TIC", "BADTICS.LOG", "foo.zip"}, {}},
      {"duplicate to the duplicate directory", 3, true, true, true, false, false,
       {"OTHER.ZIP"}, {}, {"A1.TIC", "BADTICS.LOG", "foo.zip"}},
      {"duplicate without a duplicate directory, no file", 3, false, true, false, false, false,
       {"OTHER.ZIP"}, {"A1.TIC", "BADTICS.LOG"}, {}},
      {"neither directory: .BAD in place", 0, false, false, true, false, false,
       {"A1.BAD", "OTHER.ZIP", "foo.zip"}, {}, {}},
      {"neither directory, .BAD taken", 0, false, false, true, false, true,
       {"A1.BAD", "A1.BAD.1", "OTHER.ZIP", "foo.zip"}, {}, {}},
      {"names taken in the target", 0, false, true, true, false, true,
       {"OTHER.ZIP"}, {"A1.TIC", "A1.TIC.1", "BADTICS.LOG", "foo.zip", "foo.zip.1"}, {}},
      {"already in the target", 0, false, true, true, true, false, {}, {"A1.TIC", "OTHER.ZIP", "foo.zip"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, since the listings below must show only what this case left.
    for (const char* d : {"in", "bad", "dupe"}) {
      fs::remove_all(dir.file(d));
      fs::create_directory(dir.file(d));
    }
    Cfg->BadTicPath = c.badDir ? dir.dir() + "bad/" : "";
    Cfg->DupeTicPath = c.dupeDir ? dir.dir() + "dupe/" : "";
    // Keeps its trailing "/", which HandleBadTic needs to join the directory and the TIC name.
    const std::string src = c.inTarget ? "bad/" : "in/";
    WriteAll(dir.file(src + "A1.TIC"), "tic");
    WriteAll(dir.file(src + "OTHER.ZIP"), "not ours");
    if (c.orphan) WriteAll(dir.file(src + "foo.zip"), "ours");
    if (c.taken) {
      if (c.badDir) {
        WriteAll(dir.file("bad/A1.TIC"), "older");
        WriteAll(dir.file("bad/foo.zip"), "older");
      } else {
        WriteAll(dir.file("in/A1.BAD"), "older");
      }
    }
    std::memset(static_cast<void*>(CurTic.get()), 0, sizeof(TICrec));
    // In capitals, while the file on disk is foo.zip: it is found without regard to case and keeps
    // its own spelling after the move.
    CurTic->FileName = "FOO.ZIP";
    CurTic->Area = "AREA";
    HandleBadTic(dir.file(src), "A1.TIC", c.result, "Some reason");
    auto list = [&](const char* d) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.file(d))) names.push_back(e.path().filename());
      // Sorted because a directory is listed in no fixed order.
      std::sort(names.begin(), names.end());
      return names;
    };
    EXPECT_EQ(list("in"), c.in);
    EXPECT_EQ(list("bad"), c.bad);
    EXPECT_EQ(list("dupe"), c.dupe);
    if (c.taken && c.badDir) {
      // The listing shows only names; this shows that the older TIC kept its content and the new
      // one went to A1.TIC.1.
      EXPECT_EQ(ReadText(dir.file("bad/A1.TIC")), "older");
    }
  }
}

TEST_F(TicLogTest, BadTicLogBytes) {
  struct Case {
    DateType order;
    const char* date;
  };
  // One and the same day, 27 December 2026 on the fixture's clock, in the three date orders.
  const Case cases[] = {{European, "27-12-26"}, {American, "12-27-26"}, {Scandinavian, "26-12-27"}};
  const std::string header =
      "Date     Fileecho             TIC file     File         Error\r\n" + std::string(95, '-') + "\r\n";
  for (const Case& c : cases) {
    // A fresh directory for each date order, so that the log starts empty and gets its heading
    // again.
    fs::remove_all(dir.file("bad"));
    fs::create_directory(dir.file("bad"));
    Cfg->DateFormat = c.order;
    // Longer than its column: the log keeps the first 20 characters, "A_VERY_LONG_AREA_TAG".
    CurTic->Area = "A_VERY_LONG_AREA_TAG_INDEED";
    CurTic->FileName = "NODELIST.123";
    // Two refusals into one log: the heading must appear once, followed by both entries.
    for (int i = 0; i < 2; ++i) {
      WriteAll(dir.file("in/A1.TIC"), "tic");
      HandleBadTic(dir.dir() + "in/", "A1.TIC", 0, "Undefined area");
    }
    // The second TIC met its first: it went under the next numbered name.
    const std::string second =
        std::string(c.date) + " A_VERY_LONG_AREA_TAG A1.TIC.1     NODELIST.123 Undefined area\r\n";
    // Names are padded to 12 characters plus a blank, so A1.TIC is followed by 7 blanks, A1.TIC.1
    // by 5 and NODELIST.123 by one.
    EXPECT_EQ(ReadText(dir.file("bad/BADTICS.LOG")),
              header + std::string(c.date) + " A_VERY_LONG_AREA_TAG A1.TIC       NODELIST.123 Undefined area\r\n" +
                  second);
  }
  // The configured log names, as full names.
  Cfg->BadTicLog = dir.dir() + "refused.log";
  // Both names are set at once, to show that the result code picks the log: 0 goes to refused.log,
  // 3 to dupes.log.
  Cfg->DupeTicLog = dir.dir() + "dupes.log";
  WriteAll(dir.file("in/A2.TIC"), "tic");
  HandleBadTic(dir.dir() + "in/", "A2.TIC", 0, "x");
  WriteAll(dir.file("in/A3.TIC"), "tic");
  HandleBadTic(dir.dir() + "in/", "A3.TIC", 3, "y");
  // Searches from the blank before the TIC name, which leaves the date and area columns out of
  // this check.
  EXPECT_NE(ReadText(dir.file("refused.log")).find(" A2.TIC       NODELIST.123 x\r\n"), std::string::npos);
  EXPECT_NE(ReadText(dir.file("dupes.log")).find(" A3.TIC       NODELIST.123 y\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tvx
