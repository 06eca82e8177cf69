/*
 * Runs the banner step and the magic commands on real files in a scratch directory and judges them
 * by what is left there, besides the result values and log lines. The banner tests pass their
 * input through globals, the current TIC and area records, and change single archiver table
 * entries to force each outcome. The magic command test puts a small recording script on PATH, so
 * the arguments that really reached a program can be compared.
 */
#include "fileecho/banner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/process.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/records/ticrec.h"
#include "fileecho/archive.h"
#include "fileecho/archive_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

class BannerTest : public testing::ArchiveFixture {
 protected:
  void SetUp() override {
    ArchiveFixture::SetUp();
    CurTic = std::make_unique<TICrec>();
    CurTic->Desc = "The file";
    const std::string tpl = Make("tpl");
    cfg_->TemplatePath = tpl + "/";
    testing::WriteAll(tpl + "/BANNER.apl", std::string("Welcome to our BBS\nArea @FILEECHO from @FILENAME\n"));
    testing::WriteAll(tpl + "/QUIET.apl", std::string("@NOMSGOUTPUT\nnothing\n"));
    // The area record is a global and a test below sets AreaFlags in it, so it is built afresh for
    // each test.
    CurFArea = FileMGRrec{};
    CurFArea.Tag = "TESTAREA";
    CurFArea.AreaAka = static_cast<std::int8_t>(-1);
  }
  void TearDown() override {
    CurTic.reset();
    ArchiveFixture::TearDown();
  }
  // A ZIP archive of one file in the scratch directory.
  std::string MakeArchive(const std::string& name) {
    const std::string src = Make("src-" + name);
    testing::WriteAll(src + "/a.txt", std::string("content\n"));
    const std::string path = dir_.file(name);
    EXPECT_TRUE(PackArchive(path, src, 5, false));
    return path;
  }
  bool BannerFilesLeft() {
    for (const auto& e : fs::directory_iterator(dir_.dir() + "tmp"))
      if (e.path().filename().string().rfind("tvxbanner", 0) == 0) return true;
    return false;
  }
};

TEST_F(BannerTest, CommentAddedAndShownByUnzip) {
  if (!Have("zip") || !Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  const std::string archive = MakeArchive("FILE.ZIP");
  std::int32_t size = 0;
  std::string crc = "00000000";
  // Packed as years since 1980 from bit 25, month from bit 21 and day from bit 16: 2026 - 1980 =
  // 46. The low 16 bits, the time of day, stay 0 for midnight.
  const std::uint32_t time = (46u << 25) | (2u << 21) | (1u << 16);  // 2026-02-01 00:00
  EXPECT_EQ(AddArchiveBanner(5, dir_.dir(), "FILE.ZIP", size, time, crc, "BANNER"), kBannerAdded);
  ProcessSpec show;
  show.program = "unzip";
  show.args = {"-z", archive};
  std::string out;
  show.out.kind = StreamKind::Pipe;
  show.outText = &out;
  ASSERT_EQ(RunProcess(show).status(), 0);
  EXPECT_NE(out.find("Welcome to our BBS"), std::string::npos) << out;
  EXPECT_NE(out.find("Area TESTAREA from FILE.ZIP"), std::string::npos) << out;
  // Both values must describe the archive after the comment went in, so they are worked out again
  // from the file now on disk.
  EXPECT_EQ(crc, HexLong(FileCRC32(archive)));
  EXPECT_EQ(size, static_cast<std::int32_t>(fs::file_size(archive)));
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, DosPackedToUnix(time));
  EXPECT_TRUE(Logged("#|Msg  Adding banner BANNER"));
  EXPECT_FALSE(BannerFilesLeft());
}

TEST_F(BannerTest, RefusalsAndTheirLines) {
  if (!Have("zip") || !Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  const std::string archive = MakeArchive("FILE.ZIP");
  const std::string before = testing::ReadText(archive);
  // No ZIP archive is as short as 7 bytes, so a refusal that still stores a size shows up.
  std::int32_t size = 7;
  std::string crc = "CAFEBABE";
  struct Case {
    const char* what;
    std::uint16_t type;
    const char* tpl;
    std::uint16_t want;
    const char* line;
  };
  // Type 261 is type 5 with 256 added; the last call of this test shows that both use the same
  // archiver entry.
  const Case cases[] = {
      {"protected", 261, "BANNER", kBannerProtected, "!|Msg  Not adding banner to AV protected file"},
      {"unknown", 0, "BANNER", kBannerUnknownType, "!|Msg  Unknown archive format; unable to add banner"},
      {"no comment command", 3, "BANNER", kBannerNoCommand,
       "!|Msg  Unable to add banner; no options defined for compression program"},
      {"no pack program", 7, "BANNER", kBannerNoProgram, ""},
      {"stop flag", 5, "QUIET", kBannerNotMade, ""},
      {"no template", 5, "", kBannerNotMade, ""},
      {"missing template", 5, "NOSUCH", kBannerNotMade, "!|Unable to open template: NOSUCH"},
  };
  Arc(3).AddProgram = "zip";  // a pack program, but no comment command
  // Entry 7 gets comment switches, so that its result can come only from the missing pack program.
  Arc(7).CommentSwitches = "c @1 =@2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddArchiveBanner(c.type, dir_.dir(), "FILE.ZIP", size, 0, crc, c.tpl), c.want);
    // An empty text means that no log line is checked, not that none may be written.
    if (*c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    EXPECT_EQ(testing::ReadText(archive), before);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(crc, "CAFEBABE");
    EXPECT_FALSE(BannerFilesLeft());
  }
  // A failing comment command leaves the archive as it was.
  Arc(5).CommentSwitches = "--bogus @1 <@2";
  // The exit code of zip for a bad option is not pinned down; it only has to differ from success.
  EXPECT_NE(AddArchiveBanner(5, dir_.dir(), "FILE.ZIP", size, 0, crc, "BANNER"), kBannerAdded);
  EXPECT_EQ(testing::ReadText(archive), before);
  EXPECT_FALSE(BannerFilesLeft());
  // An area that allows changing protected archives gets the banner, with the line saying so.
  Arc(5).CommentSwitches = "-z @1 <@2";
  // The same type was refused above; the area flag alone turns the result into success.
  CurFArea.AreaFlags = kAreaConvertProtected;
  EXPECT_EQ(AddArchiveBanner(261, dir_.dir(), "FILE.ZIP", size, 0, crc, "BANNER"), kBannerAdded);
  EXPECT_TRUE(Logged("#|Msg  Adding banner BANNER (loosing AV protection)"));
}

class MagicCommandTest : public testing::ArchiveFixture {};

TEST_F(MagicCommandTest, EachPartGetsItsOwnArguments) {
  const std::string bin = Make("bin");
  const std::string rec = dir_.file("rec.out");
  // Each argument is followed by a bar and each call by a newline, so the limits between words
  // stay visible. Appending keeps several commands of one text in order.
  testing::Script(dir_, "bin/rec", "{ printf '%s|' \"$@\"; echo; } >> " + rec + "\n");
  testing::PathScope path(bin + ":/usr/bin:/bin");
  FileMGRrec area{};
  area.Tag = "MYAREA";
  // 1 February: day 32 of the year.
  static std::int64_t pinned = testing::LocalSeconds(2026, 2, 1, 12);
  const ClockSource saved = SetClockSource([] { return ClockReading{pinned, 0}; });
  struct Case {
    const char* command;
    const char* name;
    std::string want;
  };
  // The name is split at its last dot. README has no extension, so %E leaves no argument at all
  // rather than an empty one. A name holding %N is not expanded again, and single quotes, bars and
  // > reach the program as plain characters.
  const Case cases[] = {
      {"rec %P %N %E", "a b;c.$(x).zip", "/in|a b;c.$(x)|zip|\n"},
      {"rec %f;rec -%a x%D", "-x.TXT", "/in/-x.TXT|\n-MYAREA|x32|\n"},
      {"rec %F %E", "README", "/in/README|\n"},
      {"rec %N", "%N%E.arj", "%N%E|\n"},
      {"rec \"two words\" '|' >x", "a.zip", "two words|'|'|>x|\n"},
      {"rec one;run.bat x;rec THREE", "a.zip", "one|\nTHREE|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The script appends, so the record of the case before has to go first.
    fs::remove(rec);
    ExecMagicCommand("/in/", c.name, c.command, area);
    EXPECT_EQ(testing::ReadText(rec), c.want);
  }
  SetClockSource(saved);
  EXPECT_TRUE(Logged("#|Msg  Executing command : rec /in a b;c.$(x) zip"));
  EXPECT_TRUE(Logged("!|Msg  Not running a batch file: run.bat"));
  // The count goes up once a call, not once a command: the six cases hold nine commands.
  EXPECT_EQ(RunCounters.RunMagicCmds, 6);
}

}  // namespace
}  // namespace tvx
