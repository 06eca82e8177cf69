/*
 * Runs ImportTicFile against real files in a scratch directory and checks what ends up on disk, in
 * the globals, in the counters and in the log. The fixture creates two areas, AREA and OTHER, and
 * makes AREA current; a test then stores its magic entries with Magics, and Import places a
 * received file, describes it in CurTic and starts the import. Since the TIC, the current area and
 * the counters are globals, the entries must be written before the import, and a test that
 * switches a global flag has to put it back.
 */
#include "fileecho/import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/datafiles.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "fileecho/archive_testing.h"
#include "fileecho/install_testing.h"
#include "fileecho/ticrun.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;
namespace fs = std::filesystem;

// Every entry gets the same area tag, so entries differ just by kind, mask, target and path; a
// test chooses among them by their order and by the file name.
MagicFileMgrRec Magic(std::uint8_t kind, const std::string& mask, const std::string& target = "",
                      const std::string& path = "") {
  MagicFileMgrRec m{};
  m.MagicKind = kind;
  m.FileMask = mask;
  m.AreaTag = "*** ALL ***";
  m.TargetArea = target;
  m.MagicPath = path;
  return m;
}

class ImportTest : public testing::InstFixture {
 protected:
  void SetUp() override {
    InstFixture::SetUp();
    other = dir.dir() + "areas/OTHER/";
    fs::create_directories(other);
    FileMGRrec a = testing::FAreaRec("AREA"), o = testing::FAreaRec("OTHER");
    a.AreaPath = area;
    o.AreaPath = other;
    WriteAreas({a, o});
    // InstallFile reads the area from CurFArea, so one must be loaded before any import; a test
    // that wants OTHER gets there through a magic entry.
    ASSERT_TRUE(FindFAreaByTag("AREA"));
  }
  void TearDown() override {
    CloseMagicFile();
    InstFixture::TearDown();
  }
  void Magics(std::initializer_list<MagicFileMgrRec> entries) {
    // Entries are stored in the order given, which the tests with a missing target rely on: the
    // unusable entry comes first.
    ASSERT_TRUE(testing::WriteDataFile<TMagicFile>(dir.dir(), entries));
    OpenMagicFile();
  }
  bool Import(const std::string& name = "FILE.TXT", const std::string& bytes = "hello") {
    Located(dir.dir() + "in/", name, bytes);
    // The CRC is taken from the bytes just written, which keeps the recalculation checked by
    // MissingCrcIsComputedFirst out of the other tests.
    CurTic->Crc = HexLong(BlockCRC32(bytes.data(), bytes.size()));
    return ImportTicFile(ctx, true, false, true);
  }
  bool Logged(const std::string& text) { return LogText().find(text) != std::string::npos; }
  std::string other;
};

TEST_F(ImportTest, DeletingFileErasesWithoutInstalling) {
  Magics({Magic(DeletingFile, "*.TXT")});
  EXPECT_TRUE(Import());
  EXPECT_FALSE(fs::exists(dir.file("in/FILE.TXT")));
  EXPECT_FALSE(fs::exists(area + "FILE.TXT"));
  // Deleting counts as a magic action but not as an import, although ImportTicFile returns True
  // for both.
  EXPECT_EQ(RunCounters.RunMagic, 1);
  EXPECT_EQ(RunCounters.RunImported, 0);
  EXPECT_TRUE(Logged("Msg  MAGIC:DeletingFile"));
}

TEST_F(ImportTest, NoMagicAppliesNoEntry) {
  Magics({Magic(DeletingFile, "*.TXT"), Magic(CopyFile, "*.TXT", "", dir.file("tmp"))});
  NoMagic = true;
  EXPECT_TRUE(Import());
  // Reset before the checks that follow; the import above uses EXPECT, not ASSERT, so a failure
  // there still reaches this line and later tests see magic switched on.
  NoMagic = false;
  EXPECT_EQ(ReadText(area + "FILE.TXT"), "hello");
  EXPECT_FALSE(fs::exists(dir.file("tmp/FILE.TXT")));
  EXPECT_EQ(RunCounters.RunMagic, 0);
}

TEST_F(ImportTest, MoveToAreaPassesOverAMissingTarget) {
  Magics({Magic(MoveToArea, "*.TXT", "NOPE"), Magic(MoveToArea, "*.TXT", "OTHER")});
  EXPECT_TRUE(Import());
  EXPECT_EQ(ReadText(other + "FILE.TXT"), "hello");
  EXPECT_EQ(CurTic->Area.str(), "OTHER");
  // Two entries match, but the one without an existing area is neither counted nor logged, and the
  // search goes on to the next.
  EXPECT_EQ(RunCounters.RunMagic, 1);
  EXPECT_FALSE(Logged("NOPE"));
  EXPECT_EQ(CurFArea.StatFiles.get(), 1);
}

TEST_F(ImportTest, OtherPathWithPassThrough) {
  const std::string path = dir.dir() + "elsewhere/";
  fs::create_directories(path);
  Magics({Magic(OtherPath, "*.TXT", "", path), Magic(PassThruFile, "*.TXT")});
  EXPECT_TRUE(Import());
  EXPECT_EQ(ReadText(path + "FILE.TXT"), "hello");
  EXPECT_FALSE(fs::exists(path + "FILES.BBS"));  // pass-through: no lists
  EXPECT_EQ(RunCounters.RunMagic, 2);
}

TEST_F(ImportTest, MissingCrcIsComputedFirst) {
  Magics({});
  Located(dir.dir() + "in/", "FILE.TXT", "hello");
  // Cleared after Located and imported directly, because the Import helper would fill the CRC in
  // again.
  CurTic->Crc = "";
  EXPECT_TRUE(ImportTicFile(ctx, true, false, true));
  EXPECT_EQ(CurTic->Crc.str(), HexLong(BlockCRC32("hello", 5)));
  EXPECT_TRUE(Logged("Msg  Recalculating missing or invalid CRC: ''"));
}

TEST_F(ImportTest, CopyFileNeverReplacesAndUnpackFileKeepsWhatIsThere) {
  if (!Have("unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::string copies = dir.dir() + "copies/", unpacked = dir.dir() + "unpacked/";
  fs::create_directories(copies);
  fs::create_directories(unpacked);
  // The files already there have contents of their own, so a replacement would show. The import
  // still returns True: a failed copy is logged but does not undo the installation.
  WriteAll(copies + "FILE.ZIP", "taken");
  WriteAll(unpacked + "A.TXT", "kept");
  Magics({Magic(CopyFile, "*.ZIP", "", copies), Magic(UnpackFile, "*.ZIP", "", unpacked)});
  const auto zip = testing::MakeZip({{"A.TXT", "from the archive"}, {"B.TXT", "new"}});
  EXPECT_TRUE(Import("FILE.ZIP", std::string(zip.begin(), zip.end())));
  EXPECT_EQ(ReadText(copies + "FILE.ZIP"), "taken");
  EXPECT_TRUE(Logged("Msg  Error encountered copying file to " + copies + ": "));
  EXPECT_EQ(ReadText(unpacked + "A.TXT"), "kept");
  EXPECT_EQ(ReadText(unpacked + "B.TXT"), "new");
}

// AdoptFile installs a second copy into the target area; the entries after it
// work on the first installation again: CopyFile copies it, ForwardTo sends it.
TEST_F(ImportTest, AdoptFileRestoresTheFirstInstallation) {
  NodeMGRrec seven = testing::NodeRec(2, 280, 7);
  seven.TicMode = 1;
  WriteNodes({seven});
  const std::string copies = dir.dir() + "copies/";
  fs::create_directories(copies);
  MagicFileMgrRec forward = Magic(ForwardTo, "*.TXT");
  forward.MagicLinks.Entries[0] = ExportEntry{testing::Node(7), 1};
  Magics({Magic(AdoptFile, "*.TXT", "NOPE"), Magic(AdoptFile, "*.TXT", "OTHER"), Magic(CopyFile, "*.TXT", "", copies),
          forward});
  // Set so that the later check can tell a restored tag from the OTHER that the adoption works
  // with.
  CurTic->Area = "AREA";
  ASSERT_TRUE(Import());
  EXPECT_FALSE(fs::exists(dir.file("in/FILE.TXT")));
  EXPECT_EQ(ReadText(area + "FILE.TXT"), "hello");
  EXPECT_EQ(ReadText(other + "FILE.TXT"), "hello");
  EXPECT_NE(ReadText(other + "FILES.BBS").find("FILE.TXT"), std::string::npos) << ReadText(other + "FILES.BBS");
  EXPECT_EQ(InstFileDir, area);
  EXPECT_EQ(InstFileName, "FILE.TXT");
  EXPECT_EQ(TicFileDir, area);  // the first installation moved it out of the inbound
  EXPECT_EQ(TicFileName, "FILE.TXT");
  EXPECT_EQ(CurTic->Area.str(), "AREA");
  EXPECT_EQ(CurFArea.Tag.str(), "AREA");
  EXPECT_EQ(CurFArea.StatFiles.get(), 1);
  ASSERT_TRUE(FindFAreaByTag("OTHER"));
  // Each area counts its own copy once: one for the first installation in AREA and one for the
  // adopted file in OTHER.
  EXPECT_EQ(CurFArea.StatFiles.get(), 1);
  EXPECT_EQ(ReadText(copies + "FILE.TXT"), "hello");
  // rfind with position 0 is a prefix test: the flow file must begin with the path in AREA, not
  // the one in OTHER.
  EXPECT_EQ(Flow(7, "flo").rfind(area + "FILE.TXT\n", 0), 0u) << Flow(7, "flo");
  EXPECT_EQ(RunCounters.RunMagic, 3);  // the missing target is passed over uncounted
  EXPECT_FALSE(Logged("NOPE"));
}

TEST_F(ImportTest, AreaStatsSaturate) {
  // One more file would make 65,536, and 65,000 + 2,000 kilobytes would make 67,000; both must
  // stop at 65,535 instead of wrapping round.
  CurFArea.StatFiles = 65535;
  CurFArea.StatKb = 65000;
  TicFileSize = 2000 * 1024;
  UpdateAreaStats();
  EXPECT_EQ(CurFArea.StatFiles.get(), 65535);
  EXPECT_EQ(CurFArea.StatKb.get(), 65535);
  EXPECT_EQ(CurFArea.StatYear, 26);
  EXPECT_EQ(CurFArea.StatMonth, 12);
}

TEST_F(ImportTest, TicArchiveNames) {
  Cfg->TicArchiveMasks = "*.TAR;*.PKG";
  struct Case {
    const char* name;
    bool want;
  };
  // The configured masks account only for a.tar and B.PKG; the other accepted names are recognised
  // without them. ALLTICS.ZIP passes while FOO.ZIP fails, so for a .ZIP the base name decides.
  for (const Case c : {Case{"FOO.ZIC", true}, Case{"foo.jic", true}, Case{"0116010C.C01", true},
                       Case{"X.12C", true}, Case{"ALLTICS.ZIP", true}, Case{"alltics.arj", true},
                       Case{"FOO.ZIP", false}, Case{"X.CAB", false}, Case{"a.tar", true}, Case{"B.PKG", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTicArchiveName(ctx, c.name), c.want);
  }
  // A comma separates masks as well as the semicolon used above, and matching ignores case.
  Cfg->TicArchiveMasks = "*.TAR,*.PKG";
  EXPECT_TRUE(MatchesTicArchiveMasks("b.pkg"));
  EXPECT_FALSE(MatchesTicArchiveMasks("FOO.ZIC"));
}

}  // namespace
}  // namespace tvx
