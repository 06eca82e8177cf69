/*
 * Runs the configuration code against real files in a temporary directory and a test console that
 * keeps the screens shown. The fixture sets SetupDir and a fixed clock, Current builds a valid
 * record and Write stores its raw bytes, so a test can alter one field and see which way
 * ReadConfig goes. Where a box is expected, its answer is staged before the call. The file's bytes
 * are compared before and after to show whether it was written.
 */
#include "config/ui/setupaccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "screen/editline.h"
#include "screen/editor.h"
#include "screen/toolkit.h"
#include "screen/widget_test_support.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2026-01-01 14:05:58 local time.
ClockReading PinnedClock() { return {testing::LocalSeconds(2026, 1, 1, 14, 5, 58), 0}; }

class SetupAccessTest : public testing::StagedToolkitTest {
 protected:
  void SetUp() override {
    StagedToolkitTest::SetUp();
    SetupDir = dir.dir();
    SetClockSource(&PinnedClock);
  }
  std::string Name() const { return dir.file("setup.tvx"); }
  // A current record of a configured system.
  static TORVEXcfg Current() {
    // The install date is not zero, so ReadConfig leaves it alone, and the editor command gives
    // the tests a value to find in ExternalEditor.
    TSetupFile f;
    f.SetDefaults();
    f.Image.InstallDate = 0x12345678;
    f.Image.ExtPrograms.EditorCommand = "vi -n";
    return f.Image;
  }
  void Write(const TORVEXcfg& c) {
    const auto b = RecordBytes(c);
    testing::WriteAll(Name(), Bytes(b.begin(), b.end()));
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::stat(dir.file(name).c_str(), &st) == 0;
  }
  testing::TempDir dir;
};

TEST_F(SetupAccessTest, ACurrentFileIsLoadedAsItIs) {
  Write(Current());
  const Bytes before = testing::ReadAll(Name());
  EXPECT_TRUE(ReadConfig(true, true));
  EXPECT_EQ(testing::ReadAll(Name()), before);
  EXPECT_EQ(Cfg->InstallDate, 0x12345678);
  // The archiver settings are reached through a pointer into the shared block, not through a copy.
  EXPECT_EQ(Archivers, &Cfg->ExtPrograms);
  EXPECT_EQ(ExternalEditor, "vi -n");
  EXPECT_EQ(con->StagesLeft(), 0u);
}

TEST_F(SetupAccessTest, AnOlderProgramVersionIsStampedOnce) {
  TORVEXcfg c = Current();
  // Only the stamps are old while Version is current, so ReadConfig takes the stamping branch: no
  // note box, no backup.
  c.ProgVersion = 0x0105;
  c.FormatLevel = 6;
  Write(c);
  EXPECT_TRUE(ReadConfig(true, true));
  TSetupFile f;
  ASSERT_EQ(f.Load(Name()), slOK);
  EXPECT_EQ(f.Image.ProgVersion, kCfgProgVersion);
  EXPECT_EQ(f.Image.FormatLevel, kCfgFormatLevel);
  const Bytes once = testing::ReadAll(Name());
  struct stat st1 {};
  ::stat(Name().c_str(), &st1);
  EXPECT_TRUE(ReadConfig(true, true));
  struct stat st2 {};
  ::stat(Name().c_str(), &st2);
  EXPECT_EQ(testing::ReadAll(Name()), once);
  // Equal bytes alone would not show this: a save goes through a temporary file and a rename,
  // which would give the file another inode.
  EXPECT_EQ(st1.st_ino, st2.st_ino);  // not rewritten
}

TEST_F(SetupAccessTest, AVersion17FileIsUpgradedWithABackupOfItsBytes) {
  for (const bool note : {true, false}) {
    SCOPED_TRACE(note);
    // Each pass has its own directory, so the backup found in the second pass cannot be left over
    // from the first.
    testing::TempDir here;
    SetupDir = here.dir();
    TORVEXcfg c = Current();
    c.Version = 17;
    const auto b = RecordBytes(c);
    const Bytes old(b.begin(), b.end());
    testing::WriteAll(here.file("setup.tvx"), old);
    // A key is staged only when the note box is due; without the note, the upgrade must run
    // through with no input.
    if (note) con->Stage("\r");
    EXPECT_TRUE(ReadConfig(true, note));
    if (note) {
      EXPECT_TRUE(con->Shows(0, "setup.tvx file updated to new version level"));
    }
    EXPECT_EQ(con->StagesLeft(), 0u);
    EXPECT_EQ(testing::ReadAll(here.file("setup.bak")), old);
    // Version is the first byte of the record, so the file's first byte shows the new level.
    EXPECT_EQ(testing::ReadAll(here.file("setup.tvx"))[0], kCfgVersion);
    EXPECT_EQ(Cfg->Version, kCfgVersion);
  }
}

TEST_F(SetupAccessTest, AMissingFileLeftAloneGivesAZeroedRecord) {
  EXPECT_FALSE(ReadConfig(false, true));
  EXPECT_EQ(con->StagesLeft(), 0u);  // no question
  EXPECT_FALSE(Exists("setup.tvx"));
  // A missing file is not a refused one, so the derived values are still set, and the record sizes
  // below match 255 exports.
  EXPECT_EQ(Cfg->MaxExports, 255);
  EXPECT_EQ(FAreaRecSize, 2539);
  EXPECT_EQ(MAreaRecSize, 2767);
  EXPECT_TRUE(Cfg->Colours.empty());
  for (const char* answer : {"N", "\x1b", "\t\r"}) {  // Tab moves to "No ", Enter takes it
    SCOPED_TRACE(answer);
    con->Stage(answer);
    EXPECT_FALSE(ReadConfig(true, true));
    // Each answer adds to the kept screens, so the newest is looked up by the current count
    // instead of a fixed index.
    EXPECT_TRUE(con->Shows(con->screens.size() - 1, "File not found, create a new one?"));
    EXPECT_FALSE(Exists("setup.tvx"));
  }
}

TEST_F(SetupAccessTest, YesCreatesTheDefaultConfiguration) {
  con->Stage("Y");
  EXPECT_TRUE(ReadConfig(true, true));
  TSetupFile f;
  ASSERT_EQ(f.Load(Name()), slOK);
  const std::string_view colours = f.Image.Colours.view();
  // Compared as bytes with their full length, since the colour string has NULs in the middle that
  // must survive the save.
  EXPECT_EQ(Bytes(colours.begin(), colours.end()), Bytes(kDefaultColours.begin(), kDefaultColours.end()));
  EXPECT_EQ(f.Image.NodeDefaults.TicMode, 1);
  EXPECT_TRUE(f.Image.NodeDefaults.IncludeTemplate);
  EXPECT_TRUE(f.Image.NodeDefaults.InNotifyList);
  // The pinned clock stands at 14:05:58, yet the stored date is midnight, which shows that the
  // time part was cleared.
  EXPECT_EQ(static_cast<std::uint32_t>(static_cast<std::int32_t>(f.Image.InstallDate)),
            DosPackedTime(testing::LocalSeconds(2026, 1, 1)));
  EXPECT_EQ(Cfg->InstallDate, f.Image.InstallDate);
}

TEST_F(SetupAccessTest, ADamagedOrNewerFileIsRefusedWithItsBox) {
  testing::WriteAll(Name(), Bytes(100, 7));
  con->Stage("\r");
  EXPECT_FALSE(ReadConfig(true, true));
  EXPECT_TRUE(con->Shows(0, "file corrupt or incorrect format."));
  EXPECT_TRUE(con->Shows(0, " setup program"));  // drawn over the title bar

  // Starts a fresh console, so that screen 0 belongs to the next box and the title bar drawn for
  // the damaged file is gone.
  Start(80, 25);
  TORVEXcfg c = Current();
  c.Version = 19;
  Write(c);
  con->Stage("\r");
  EXPECT_FALSE(ReadConfig(true, true));
  EXPECT_TRUE(con->Shows(0, "which is not compatible with this version of TORVEX."));
  // Unlike the damaged-file box, this one does not load the colours, so no title bar is drawn
  // under it.
  EXPECT_FALSE(con->Shows(0, " setup program"));
  EXPECT_EQ(testing::ReadAll(Name())[0], 19);
}

TEST_F(SetupAccessTest, AFailedSaveShowsItsBoxAndKeepsTheOldFile) {
  Write(Current());
  ASSERT_TRUE(ReadConfig(true, true));
  const Bytes before = testing::ReadAll(Name());
  // Without write permission on the directory the temporary file of the save cannot be created,
  // while the old file stays readable.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  std::string why;
  // Permission bits do not hold root back, so the save is tried as an ordinary user. The function
  // returns 0 when the save failed and its box named the file.
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        con->Stage("\r");
        Cfg->MaxExports = 100;
        const bool saved = WriteConfig();
        return !saved && con->Shows(0, "could not be saved") && con->Shows(0, "setup.tvx") ? 0 : 1;
      },
      why);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(rc, 0) << why;
  EXPECT_EQ(testing::ReadAll(Name()), before);
}

TEST_F(SetupAccessTest, ColoursComeFromTheirPositions) {
  Write(Current());
  ASSERT_TRUE(ReadConfig(true, true));
  Bytes distinct(38);
  // Every position gets its own value, 100 to 137, so an attribute taken from a wrong position
  // cannot pass unnoticed.
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<std::uint8_t>(100 + i);
  Cfg->Colours = std::string_view(reinterpret_cast<const char*>(distinct.data()), distinct.size());
  LoadColours();
  // Takes the 1-based position as the header counts it: at(15) is 114.
  auto at = [&](int position) { return static_cast<std::uint8_t>(100 + position - 1); };
  EXPECT_EQ(WindowAttrs.ActiveFrame, at(1));
  EXPECT_EQ(WindowAttrs.Field, at(6));
  EXPECT_EQ(StatusAttr, at(8));
  EXPECT_EQ(StatusHiAttr, at(9));
  EXPECT_EQ(MarkAttr, at(10));
  EXPECT_EQ(MsgAttrs.Box, at(15));
  EXPECT_EQ(MsgAttrs.Text, at(18));
  EXPECT_EQ(InputAttr, at(20));
  EXPECT_EQ(InputDoneAttr, at(6));
  EXPECT_EQ(static_cast<std::uint8_t>(DesktopChar), at(21));
  EXPECT_EQ(DesktopAttr, at(22));
  EXPECT_EQ(TitleBarAttrs, (std::array<std::uint8_t, 3>{at(23), at(24), at(25)}));
  EXPECT_EQ(ExportListAttrs, (std::array<std::uint8_t, 5>{at(34), at(35), at(36), at(37), at(38)}));

  // A short string takes the default's byte at each missing position; an empty one
  // is the default string.
  Cfg->Colours = std::string_view(reinterpret_cast<const char*>(distinct.data()), 10);
  LoadColours();
  // Position 10 is the last one in the short string and still gives its own byte, 109; position 15
  // is past the end and falls back to the default.
  EXPECT_EQ(MarkAttr, at(10));
  EXPECT_EQ(MsgAttrs.Box, kDefaultColours[14]);
  EXPECT_EQ(DesktopAttr, kDefaultColours[21]);
  Cfg->Colours = "";
  LoadColours();
  EXPECT_EQ(WindowAttrs.ActiveFrame, 11);
  EXPECT_EQ(static_cast<std::uint8_t>(DesktopChar), 177);
  // A cell in the middle of the screen lies clear of the title bar and the bottom rows, so it
  // shows the desktop fill itself.
  EXPECT_EQ(con->At(40, 12), MakeCell(std::uint8_t{177}, 7));
}

TEST_F(SetupAccessTest, AMonochromeScreenTakesTheMonoSet) {
  Write(Current());
  ASSERT_TRUE(ReadConfig(true, true));
  ColourScreen = false;
  // Kept for comparison, because the monochrome set must not change the desktop character or the
  // title bar.
  const char desktop = DesktopChar;
  const auto bar = TitleBarAttrs;
  LoadColours();
  EXPECT_EQ(WindowAttrs.ActiveFrame, 15);
  EXPECT_EQ(WindowAttrs.SelectedItem, 112);
  EXPECT_EQ(MsgAttrs.Box, 112);
  EXPECT_EQ(InputAttr, 15);
  EXPECT_EQ(DesktopChar, desktop);
  EXPECT_EQ(TitleBarAttrs, bar);
}

TEST_F(SetupAccessTest, TheTitleBarSpansTheScreen) {
  for (const auto& size : {std::pair{80, 25}, std::pair{132, 43}}) {
    const int cols = size.first, rows = size.second;
    SCOPED_TRACE(cols);
    Start(cols, rows);
    // Centring is switched on so that the test fails if the title is drawn centred or the setting
    // is not put back.
    SetCentring(true, true);
    const bool rowsBefore = CentreRows, colsBefore = CentreCols;
    DrawSetupTitle();
    auto row = [&](int y) {
      std::string s;
      for (int x = 1; x <= cols; ++x) s.push_back(static_cast<char>(CellChar(con->At(x, y))));
      return s;
    };
    const std::string line = " " + ProgName + " " + VersionText() + " for " + ProgPlatform + " setup program";
    // The text is written at column 3, which is index 2 of the row string.
    EXPECT_EQ(row(2).substr(2, line.size()), line);
    EXPECT_EQ(row(3).substr(2, ProgNotice.size() + 1), " " + ProgNotice);
    EXPECT_EQ(row(rows - 1), std::string(static_cast<std::size_t>(cols), static_cast<char>(205)));
    EXPECT_EQ(row(rows), std::string(static_cast<std::size_t>(cols), ' '));
    EXPECT_EQ(CellAttr(con->At(cols, 4)), TitleBarAttrs[0]);  // the frame reaches the last column
    EXPECT_EQ(CentreRows, rowsBefore);  // the centring is given back
    EXPECT_EQ(CentreCols, colsBefore);
  }
}

TEST_F(SetupAccessTest, RecordSizesFollowMaxExports) {
  TORVEXcfg c = Current();
  c.MaxExports = 100;
  Write(c);
  ASSERT_TRUE(ReadConfig(true, true));
  std::uint16_t f = 0, m = 0;
  // The sizes grow by 9 bytes per export: 244 + 9 * 100 = 1144 here and 244 + 9 * 255 = 2539 for
  // the missing file above. For the other record 472 + 900 = 1372.
  EXPECT_EQ(GetFAreaRecSize(0, f), 1144);
  EXPECT_EQ(f, 1144);
  EXPECT_EQ(GetMAreaRecSize(0, m), 1372);
}

}  // namespace
}  // namespace tvx
