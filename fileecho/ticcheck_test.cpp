/*
 * Runs the TIC validation on real files: a test writes a TIC and its file to a scratch inbound,
 * reads the TIC into CurTic with ReadTicFile and compares the result code, error text, counters
 * and files left on disk. The fixture supplies three nodes and one file echo, and Lines builds a
 * TIC that passes, from which the rows depart. The large table runs in order on the same Cfg and
 * area data, so a row that changes these puts them back or comes after the rows that depend on
 * them. Smaller tests cover the hatch secret, the archive bit and the helpers.
 */
#include "fileecho/ticcheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/dosattr.h"
#include "common/exitproc.h"
#include "common/strings.h"
#include "config/datafiles_testing.h"
#include "config/exports.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticfile.h"
#include "fileecho/ticlog.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;
namespace fs = std::filesystem;

// The systems: 2:280/5 linked to NODELIST with a password, 2:280/6 with the
// auto-add right and no password, 2:280/7 inactive.
class TicCheckTest : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    NodeMGRrec five = testing::NodeRec(2, 280, 5);
    // Mixed case here and lower case in Lines, so an accepted TIC also shows that the password
    // ignores case.
    five.FilePassword = "Secret";
    NodeMGRrec six = testing::NodeRec(2, 280, 6);
    six.AutoAdd = true;
    NodeMGRrec seven = testing::NodeRec(2, 280, 7);
    seven.Inactive = true;
    seven.FilePassword = "P7";
    WriteNodes({five, six, seven});
    FileMGRrec area = testing::FAreaRec("NODELIST");
    // This directory is not made here, so an accepted TIC has CheckTicFile create it.
    area.AreaPath = dir.dir() + "areas/nodelist/";
    area.AreaFlags = kAreaDupeCheck;
    // 0 keeps senders without the right out; the row on the area's setting changes it to 1.
    area.MgrSend = 0;
    (void)ExportAdd(area.Links, netaddress{2, 280, 5, 0}, kExportReceive | kExportSend);
    (void)ExportAdd(area.Links, netaddress{2, 280, 7, 0}, kExportReceive);
    WriteAreas({area});
    SizeCheck = CrcCheck = DupeCheck = true;
  }
  // The usual TIC from 2:280/5 for FOO.ZIP ("hello", CRC 3610A686) with `extra` lines.
  std::vector<std::string> Lines(const std::vector<std::string>& extra = {},
                                 const std::vector<std::string>& drop = {}) {
    std::vector<std::string> lines = {"Area NODELIST", "Origin 2:280/5", "From 2:280/5", "File FOO.ZIP",
                                      "Size 5",        "Crc 3610A686",   "Pw secret"};
    // The blank after the keyword keeps a drop from matching a longer keyword with the same
    // beginning. extra goes in after the drops, so dropping and adding Size replaces the value.
    std::erase_if(lines, [&](const std::string& l) {
      for (const auto& d : drop)
        if (l.starts_with(d + " ")) return true;
      return false;
    });
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
  }
  std::uint8_t Check(const std::vector<std::string>& lines, bool released = false) {
    const std::string path = Tic("in", "T.TIC", lines);
    // True even for a value the reader refuses, such as "Size 12k"; the refusal is kept in ctx and
    // CheckTicFile reports it.
    EXPECT_TRUE(ReadTicFile(ctx, path));
    return CheckTicFile(ctx, dir.dir() + "in/", released, false, false);
  }
  // Public like the methods above, since the rows reach the fixture through a TicCheckTest
  // reference, which protected access from the test's derived class does not allow.
  TicRunContext ctx;
};

TEST_F(TicCheckTest, OneRowAStep) {
  // arrange runs before the TIC is read and check after the result was compared; a null check
  // means there is nothing more to look at.
  struct Case {
    const char* what;
    std::function<void(TicCheckTest&)> arrange;
    std::vector<std::string> lines;
    std::uint8_t result;
    std::string error;
    std::function<void(TicCheckTest&)> check;
  };
  auto file = [](const char* name, const char* text) {
    // Only the pointers are copied into the lambda, so name and text must outlive the table, as
    // the literals passed here do.
    return [=](TicCheckTest& t) { WriteAll(t.dir.file(std::string("in/") + name), text); };
  };
  auto none = [](TicCheckTest&) {};
  const Case cases[] = {
      {"accepted", file("FOO.ZIP", "hello"), Lines(), kTicAccepted, "",
       [](TicCheckTest& t) {
         EXPECT_EQ(TicFileName, "FOO.ZIP");
         EXPECT_EQ(TicFileDir, t.dir.dir() + "in/");
         EXPECT_EQ(TicFileSize, 5u);
         EXPECT_EQ(CurTic->FileTime, TicFileTime);
       }},
      {"a TO for another system", none, Lines({"To 2:280/99"}), kTicNotForUs, "", nullptr},
      {"a TO for one of our addresses", file("FOO.ZIP", "hello"), Lines({"To 2:280/2"}), kTicAccepted, "", nullptr},
      {"the reader's refusal", file("FOO.ZIP", "hello"), Lines({"Size 12k"}), kTicRefused, "Invalid SIZE value",
       nullptr},
      {"an unknown node for an unknown area", file("FOO.ZIP", "hello"),
       {"Area NEWAREA", "From 2:280/99", "File FOO.ZIP"}, kTicRefused, "Undefined node : 2:280/99",
       [](TicCheckTest&) { EXPECT_EQ(FAreaCount, 1); }},
      {"an inactive node", file("FOO.ZIP", "hello"), Lines({"From 2:280/7", "Pw P7"}, {"From", "Pw"}), kTicRefused,
       "System is inactive, not accepting files", nullptr},
      {"a wrong password, never shown", file("FOO.ZIP", "hello"), Lines({"Pw WRONGPW"}, {"Pw"}), kTicRefused,
       "Invalid password from : 2:280/5",
       [](TicCheckTest& t) { EXPECT_EQ(t.LogText().find("WRONGPW"), std::string::npos); }},
      {"an unknown area, no auto-add right", file("FOO.ZIP", "hello"), Lines({"Area OTHER"}, {"Area"}), kTicRefused,
       "Undefined area: 'OTHER', 2:280/5 not allowed to auto-add fileechos",
       [](TicCheckTest&) { EXPECT_EQ(RunCounters.RunUndefined, 1); }},
      {"an empty node password with an empty Pw, not linked", file("FOO.ZIP", "hello"),
       Lines({"From 2:280/6"}, {"From", "Pw"}), kTicRefused, "2:280/6 is not allowed to send files in: NODELIST",
       nullptr},
      {"an empty node password with a given Pw", file("FOO.ZIP", "hello"),
       Lines({"From 2:280/6", "Pw X"}, {"From", "Pw"}), kTicRefused, "Invalid password from : 2:280/6", nullptr},
      {"an empty node password, linked by the area's setting", file("FOO.ZIP", "hello"),
       Lines({"From 2:280/6"}, {"From", "Pw"}), kTicAccepted, "",
       [](TicCheckTest&) {
         // The area is found again by its tag after the check saved it. The new link has both
         // bits: it may send files and also gets them.
         std::uint8_t status = 0;
         ASSERT_TRUE(FindFAreaByTag("NODELIST"));
         ASSERT_TRUE(ExportFind(CurFArea.Links, netaddress{2, 280, 6, 0}, status));
         EXPECT_EQ(status, kExportReceive | kExportSend);
       }},
      {"the file missing", none, Lines(), kTicRefused, "File missing: 'FOO.ZIP'", nullptr},
      {"the file on the skip list", file("FOO.ZIP", "hello"), Lines(), kTicRefused, "File missing: 'FOO.ZIP'",
       nullptr},
      {"the file found in another case", file("foo.zip", "hello"), Lines(), kTicAccepted, "",
       [](TicCheckTest&) {
         // The TIC says FOO.ZIP, but both names take the spelling on disk.
         EXPECT_EQ(TicFileName, "foo.zip");
         EXPECT_EQ(CurTic->FileName.str(), "foo.zip");
       }},
      {"a link of that name is not a file", [](TicCheckTest& t) {
         // The link's target has the right contents and size, so the refusal comes only from its
         // being a link.
         WriteAll(t.dir.file("secret"), "hello");
         fs::create_symlink(t.dir.file("secret"), t.dir.file("in/FOO.ZIP"));
       },
       Lines(), kTicRefused, "File missing: 'FOO.ZIP'", nullptr},
      {"SIZE 0 takes the file's", file("FOO.ZIP", "hello"), Lines({"Size 0"}, {"Size"}), kTicAccepted, "",
       [](TicCheckTest&) { EXPECT_EQ(CurTic->Size, 5); }},
      {"SIZE larger: still arriving", file("FOO.ZIP", "hello"), Lines({"Size 6"}, {"Size"}), kTicIncomplete, "",
       nullptr},
      {"T-Mail: a hidden file is still arriving", [](TicCheckTest& t) {
         // The size is complete, so the hidden mark alone makes the file wait. The row's check
         // puts MailerMode back, since Cfg lasts across rows.
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         ASSERT_TRUE(SetFileAttr(t.dir.file("in/FOO.ZIP"), kAttrHidden));
         Cfg->MailerMode = TMailMode;
       },
       Lines(), kTicIncomplete, "", [](TicCheckTest&) { Cfg->MailerMode = BinkleyMode; }},
      {"SIZE smaller: corrected", file("FOO.ZIP", "hello"), Lines({"Size 2"}, {"Size"}), kTicAccepted, "",
       [](TicCheckTest&) { EXPECT_EQ(CurTic->Size, 5); }},
      {"a wrong CRC", file("FOO.ZIP", "hello"), Lines({"Crc 12345678"}, {"Crc"}), kTicRefused,
       "CRC check failed: 'FOO.ZIP'", nullptr},
      {"a wrong CRC with the check off", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         CrcCheck = false;
       },
       Lines({"Crc 12345678"}, {"Crc"}), kTicAccepted, "",
       [](TicCheckTest& t) {
         // The computed CRC replaces the wrong one both in the TIC and in TicDupeCrc. The two
         // notes stand in the order of their steps, CRC first and directory after.
         EXPECT_EQ(CurTic->Crc.str(), "3610A686");
         EXPECT_EQ(TicDupeCrc, "3610A686");
         EXPECT_EQ(t.ctx.InfoText, "Crc recalculated|Created missing destination directory");
       }},
      {"the numbered copy takes the name", [](TicCheckTest& t) {
         // Size and CRC in the TIC are those of the copy, which has 10 bytes. Without the swap the
         // 5-byte FOO.ZIP would count as still arriving.
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         WriteAll(t.dir.file("in/FOO.ZI1"), "newer copy");
       },
       Lines({"Size 10", "Crc AE9E84C5"}, {"Size", "Crc"}), kTicAccepted, "",
       [](TicCheckTest& t) {
         EXPECT_EQ(ReadText(t.dir.file("in/FOO.ZIP")), "newer copy");
         EXPECT_EQ(ReadText(t.dir.file("in/FOO.ZI1")), "hello");
         EXPECT_EQ(TicFileSize, 10u);
       }},
      {"a duplicate", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         AddTicDupe("FOO.ZIP", "NODELIST", "3610A686");
       },
       Lines(), kTicDuplicate, "Duplicate file: 'FOO.ZIP'",
       [](TicCheckTest& t) {
         EXPECT_TRUE(t.ctx.Duplicate);
         EXPECT_EQ(RunCounters.RunDupes, 1);
       }},
      {"a duplicate replacing itself", [](TicCheckTest& t) {
         // Replaces differs from the file name only in case, which the comparison ignores; the
         // duplicate is let through but stays marked.
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         AddTicDupe("FOO.ZIP", "NODELIST", "3610A686");
       },
       Lines({"Replaces foo.zip"}), kTicAccepted, "", [](TicCheckTest& t) { EXPECT_TRUE(t.ctx.Duplicate); }},
      {"a released duplicate", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         AddTicDupe("FOO.ZIP", "NODELIST", "3610A686");
       },
       Lines(), kTicAccepted, "", nullptr},
      {"0 free bytes reported: no space check", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         TicCheckHooks.DiskFree = [](const std::string&) -> std::int64_t { return 0; };
       },
       Lines(), kTicAccepted, "", nullptr},
      {"too little space", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         // One byte short of 5 + 102400.
         TicCheckHooks.DiskFree = [](const std::string&) -> std::int64_t { return 102404; };
       },
       Lines(), kTicRefused, "Insufficient disk space on destination drive: '/'", nullptr},
      {"room for the file and 100 KB, above 4 GB", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         Cfg->MinFreeKb = 65535;
         // MinFreeKb asks for 65535 * 1024 + 5 = 67107845 bytes; 5 << 30 is 5368709120, more than
         // 32 bits hold.
         TicCheckHooks.DiskFree = [](const std::string&) -> std::int64_t { return std::int64_t{5} << 30; };
       },
       Lines(), kTicAccepted, "", [](TicCheckTest&) { Cfg->MinFreeKb = 0; }},
      {"a drive without an answer", [](TicCheckTest& t) {
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         TicCheckHooks.DiskFree = [](const std::string&) -> std::int64_t { return -1; };
       },
       Lines(), kTicRefused, "Invalid destination drive : '/:'", nullptr},
      {"a pass-through area without a queue directory", [](TicCheckTest& t) {
         // Has to stay the last row: the changed area and the empty QueuePath are not put back.
         WriteAll(t.dir.file("in/FOO.ZIP"), "hello");
         ASSERT_TRUE(FindFAreaByTag("NODELIST"));
         CurFArea.AreaFlags = kAreaPassThrough;
         ASSERT_TRUE(SaveFArea());
         Cfg->QueuePath = "";
       },
       Lines(), kTicRefused, "No Queue directory defined for pass through areas", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh inbound, run state and duplicate base for each row.
    fs::remove_all(dir.file("in"));
    fs::create_directory(dir.file("in"));
    // Makes each accepted row create its destination again, which the InfoText expected with the
    // CRC check off depends on.
    fs::remove_all(dir.file("areas"));
    fs::remove(dir.file("FILEDUPE.TVX"));
    RunCounters = RunCountersRec{};
    TicCheckHooks.Reset();
    // A new context also means an empty skip list. With the old one FOO.ZIP would still be listed
    // from an earlier row and not be found.
    ctx = TicRunContext{};
    CrcCheck = true;
    c.arrange(*this);
    if (std::string_view(c.what) == "the file on the skip list") (void)ctx.SkipList->AddStr("FOO.ZIP");
    if (std::string_view(c.what) == "an empty node password, linked by the area's setting") {
      ASSERT_TRUE(FindFAreaByTag("NODELIST"));
      // The area keeps this setting, and 2:280/6 its new link, for the rows that follow; the row
      // that wants it unlinked comes earlier.
      CurFArea.MgrSend = 1;
      ASSERT_TRUE(SaveFArea());
    }
    const bool released = std::string_view(c.what) == "a released duplicate";
    EXPECT_EQ(Check(c.lines, released), c.result);
    EXPECT_EQ(ctx.ErrorText, c.error);
    if (c.check) c.check(*this);
    // These refusals do not raise RunBadTics: an undefined area has its own counter, and the
    // others are passed to Refuse as uncounted.
    const bool counted = c.result == kTicRefused && c.error != "System is inactive, not accepting files" &&
                         !c.error.starts_with("Undefined area") && !c.error.starts_with("No Queue") &&
                         !c.error.starts_with("Insufficient") && !c.error.starts_with("Invalid destination");
    EXPECT_EQ(RunCounters.RunBadTics, counted ? 1 : 0);
  }
}

// A local hatch: only with the installation's secret.
TEST_F(TicCheckTest, LocalHatchesNeedTheSecret) {
  fs::create_directory(dir.file("hatch"));
  WriteAll(dir.file("hatch/X.ZIP"), "hello");
  // Shows whether a refused TIC got as far as the file search, which would have swapped X.ZI1 with
  // X.ZIP.
  WriteAll(dir.file("hatch/X.ZI1"), "newer copy");
  std::uint32_t secret = 0;
  ASSERT_TRUE(LocalHatchSecret(secret));
  // The first call makes the file and the second reads it, so equal values show that the secret
  // was stored.
  std::uint32_t again = 0;
  ASSERT_TRUE(LocalHatchSecret(again));
  EXPECT_EQ(again, secret);
  EXPECT_EQ(fs::status(dir.file("HATCHSEC.TVX")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // 2:280/99 is not among the nodes and there is no Pw, Size or Crc line; a hatch with the right
  // secret is accepted all the same.
  const std::vector<std::string> hatch = {"Area NODELIST", "File X.ZIP", "Hatch", "Pth " + dir.dir() + "hatch/",
                                          "From 2:280/99"};
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    std::uint8_t result;
  };
  const Case cases[] = {
      {"no secret", {}, kTicRefused},
      {"another secret", {"HatchSec " + HexLong(secret ^ 1)}, kTicRefused},
      {"PTH alone, no secret", {}, kTicRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = hatch;
    // Without HATCH the PTH line still makes the TIC count as carrying a local hatch keyword, so
    // the secret is demanded.
    if (std::string_view(c.what) == "PTH alone, no secret") std::erase(lines, std::string("Hatch"));
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Check(lines), c.result);
    EXPECT_EQ(ctx.ErrorText, "File not hatched by local system: 'X.ZIP'");
    EXPECT_EQ(ReadText(dir.file("hatch/X.ZIP")), "hello");  // the directory untouched
    EXPECT_EQ(ReadText(dir.file("hatch/X.ZI1")), "newer copy");
  }
  auto lines = hatch;
  lines.push_back("HatchSec " + HexLong(secret));
  // The same ctx serves again: the refused TICs did not reach the file search, so X.ZIP is not on
  // the skip list yet.
  EXPECT_EQ(Check(lines), kTicAccepted) << ctx.ErrorText;
  EXPECT_EQ(TicFileDir, dir.dir() + "hatch/");
}

TEST_F(TicCheckTest, LocatingWithTheArchiveBit) {
  WriteAll(dir.file("in/A.ZIP"), "a");
  WriteAll(dir.file("in/A.ZI1"), "newer");
  // Archive-only passes over a file without the archive bit; the numbered copies
  // are left alone with either archive option.
  ASSERT_TRUE(SetFileAttr(dir.file("in/A.ZIP"), 0));
  EXPECT_FALSE(LocateTicFile(ctx, dir.dir() + "in/A.ZIP", true, false));
  // The failed search has already put A.ZIP on the skip list, so the next one needs a new context.
  ctx = TicRunContext{};
  ASSERT_TRUE(SetFileAttr(dir.file("in/A.ZIP"), kAttrArchive));
  ASSERT_TRUE(LocateTicFile(ctx, dir.dir() + "in/a.zip", true, false));
  EXPECT_EQ(TicFileName, "A.ZIP");
  EXPECT_EQ(ReadText(dir.file("in/A.ZIP")), "a");
  // A name on the skip list with clear-archive set: passed over, its bit cleared.
  EXPECT_FALSE(LocateTicFile(ctx, dir.dir() + "in/A.ZIP", false, true));
  // The successful search above listed A.ZIP, so the last one passed it over and cleared the bit
  // on the way.
  EXPECT_EQ(GetFileAttr(dir.file("in/A.ZIP")) & kAttrArchive, 0);
}

TEST_F(TicCheckTest, Helpers) {
  // Not the first slot, so the search has to go past others.
  Cfg->Uplinks[3].Address = netaddress{2, 280, 50, 0};
  CurTic = std::make_unique<TICrec>();
  CurTic->From = netaddress{2, 280, 50, 0};
  EXPECT_TRUE(IsFromUplink());
  CurTic->From = netaddress{2, 280, 51, 0};
  EXPECT_FALSE(IsFromUplink());
  EXPECT_TRUE(DirUsable(dir.dir() + "in/"));
  EXPECT_TRUE(DirUsable(dir.dir() + "in"));
  EXPECT_FALSE(DirUsable(dir.dir() + "nowhere/"));
  ExportArray links{};
  ASSERT_TRUE(FindFAreaByTag("NODELIST"));
  EXPECT_TRUE(MayNodeSend(netaddress{2, 280, 5, 0}, CurFArea.Links, true));
  // Not linked and checkOnly set: the answer is no and the links stay as they are.
  EXPECT_FALSE(MayNodeSend(netaddress{2, 280, 6, 0}, CurFArea.Links, true));
  EXPECT_FALSE(MayNodeSend(netaddress{2, 280, 6, 0}, links, true));
}

}  // namespace
}  // namespace tvx
