/*
 * Runs the TIC steps against real files in a temporary setup and judges them by what is left on
 * disk, in the log, the flow files and the run counters. Some tests call a single step, such as
 * UnpackTicArchives or ProcessTicDirectory; others call ProcessTics for a whole run, often twice,
 * to show that nothing is handled a second time. The latter close the magic file that the fixture
 * opened, because the run opens and closes it itself. Tests that need an outside archiver are
 * skipped where it is not installed.
 */
#include "fileecho/ticrun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/exports.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "fileecho/archive.h"
#include "fileecho/archive_testing.h"
#include "fileecho/archivework.h"
#include "fileecho/install_testing.h"
#include "fileecho/ticlog.h"
#include "common/dosattr.h"
#include "config/datafiles.h"
#include "config/nodecache.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;
namespace fs = std::filesystem;

// Gives the tests one node, 2:280/5, linked both ways to one area named AREA, plus an inbound
// directory. Tests that need more nodes or links add them on top of this.
class TicRunTest : public testing::InstFixture {
 protected:
  void SetUp() override {
    InstFixture::SetUp();
    inbound = dir.dir() + "in/";
    NodeMGRrec five = testing::NodeRec(2, 280, 5);
    // The TICs below spell the password in lower case, so an import also shows that its case does
    // not matter.
    five.FilePassword = "Secret";
    WriteNodes({five});
    FileMGRrec a = testing::FAreaRec("AREA");
    a.AreaPath = area;
    (void)ExportAdd(a.Links, netaddress{2, 280, 5, 0}, kExportReceive | kExportSend);
    WriteAreas({a});
    // Opened here for the tests that call one step directly, without the run that would otherwise
    // open it.
    OpenMagicFile();
  }
  void TearDown() override {
    // Closed before the base class takes down the directory that holds the file.
    CloseMagicFile();
    InstFixture::TearDown();
  }
  // Lists names of every kind of entry, not just TICs, so a comparison with an exact set also
  // catches stray files. The set makes the directory order irrelevant.
  std::set<std::string> Inbound() {
    std::set<std::string> got;
    for (const auto& e : fs::directory_iterator(inbound)) got.insert(e.path().filename().string());
    return got;
  }
  std::string inbound;
};

TEST_F(TicRunTest, HostileTicArchiveWritesNothingOutside) {
  if (!Have("unzip")) GTEST_SKIP() << "unzip is not installed";
  WriteAll(inbound + "WAIT.TIC", "waiting");
  const std::string outside = dir.dir() + "outside.tic";
  // Two members aim outside the work directory, one by a parent path and one by an absolute path,
  // next to a harmless one. The harmless one must not arrive either, since a failed unpacking
  // leaves the archive as a whole.
  const auto zip = testing::MakeZip({{"../x.tic", "up"}, {outside, "absolute"}, {"good.tic", "good"}});
  WriteAll(inbound + "FOO.ZIC", std::string(zip.begin(), zip.end()));
  UnpackTicArchives(ctx, inbound);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(dir.dir() + "x.tic"));
  EXPECT_EQ(ReadText(inbound + "WAIT.TIC"), "waiting");
  // The archiver refused it: it stays whole, with a "?" line, and nothing arrives.
  EXPECT_EQ(Inbound(), (std::set<std::string>{"FOO.ZIC", "WAIT.TIC"})) << LogText();
}

TEST_F(TicRunTest, TicArchiveDeliversOnlyPlainTicsAndNeverReplaces) {
  if (!Have("unzip")) GTEST_SKIP() << "unzip is not installed";
  WriteAll(inbound + "WAIT.TIC", "waiting");
  const std::string outside = dir.dir() + "outside.tic";
  WriteAll(outside, "outside");
  // Mode 0120777 marks a symbolic link in a zip made on Unix, with the link target as its content.
  // LINK.TIC has a fitting name, so only its file type keeps it out.
  const auto zip = testing::MakeZip({{"LINK.TIC", outside, 0120777},
                                     {"WAIT.TIC", "from the archive"},
                                     {"NOTE.TXT", "not a tic"},
                                     {"good.tic", "good"}});
  // The name is recognised through the "ALLTICS.*" mask; ".ZIP" alone would not make it a TIC
  // archive.
  WriteAll(inbound + "ALLTICS.ZIP", std::string(zip.begin(), zip.end()));
  UnpackTicArchives(ctx, inbound);
  const auto names = Inbound();
  EXPECT_EQ(ReadText(inbound + "WAIT.TIC"), "waiting");
  EXPECT_EQ(ReadText(inbound + "good.tic"), "good");
  EXPECT_EQ(ReadText(outside), "outside");
  EXPECT_FALSE(names.count("LINK.TIC"));
  EXPECT_FALSE(names.count("NOTE.TXT"));
  EXPECT_FALSE(names.count("ALLTICS.ZIP")) << LogText();
  // The fresh name is not known beforehand, so the file is found by its content.
  int fromArchive = 0;  // the archive's WAIT.TIC, under a fresh name
  for (const auto& n : names)
    if (ReadText(inbound + n) == "from the archive") ++fromArchive;
  EXPECT_EQ(fromArchive, 1);
  // The waiting WAIT.TIC, good.tic and the renamed member: nothing else may be left.
  EXPECT_EQ(names.size(), 3u) << LogText();
}

TEST_F(TicRunTest, UnreadableArchiveStays) {
  // Starts with a zip signature but has no valid content behind it. The test needs no unzip:
  // without the program the unpacking fails as well, and the archive has to stay in either case.
  WriteAll(inbound + "BAD.ZIC", "PK\x03\x04 broken");
  UnpackTicArchives(ctx, inbound);
  EXPECT_EQ(Inbound(), std::set<std::string>{"BAD.ZIC"});
}

TEST_F(TicRunTest, TicDirectoryImportsAndLeavesIncompleteFiles) {
  WriteAll(inbound + "FOO.ZIP", "hello");
  // Size and CRC both fit the five bytes of "hello", so this TIC passes the check.
  Tic("in", "A.TIC", {"Area AREA", "Origin 2:280/5", "From 2:280/5", "File FOO.ZIP", "Size 5", "Crc 3610A686",
                      "Pw secret"});
  // Announces 9 bytes while LATER.ZIP holds the 4 of "part", which is how a file still arriving
  // looks.
  Tic("in", "B.TIC", {"Area AREA", "Origin 2:280/5", "From 2:280/5", "File LATER.ZIP", "Size 9", "Crc 00000000",
                      "Pw secret"});
  WriteAll(inbound + "LATER.ZIP", "part");
  SizeCheck = true;
  ProcessTicDirectory(ctx, inbound);
  EXPECT_EQ(ReadText(area + "FOO.ZIP"), "hello");
  EXPECT_FALSE(fs::exists(inbound + "A.TIC"));
  EXPECT_TRUE(fs::exists(inbound + "B.TIC"));
  EXPECT_TRUE(fs::exists(inbound + "LATER.ZIP"));
  // Shows that the duplicate key was stored along with the import.
  EXPECT_TRUE(IsTicDupe("FOO.ZIP", "AREA", "3610A686"));
  EXPECT_EQ(RunCounters.RunImported, 1);
  EXPECT_NE(LogText().find("Msg  Skipping B.TIC file (LATER.ZIP) is not complete"), std::string::npos) << LogText();
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Builds a pick-up entry for all files of a directory with a single link, the given node.
MagicFileMgrRec PickUp(const std::string& path, std::uint16_t node) {
  MagicFileMgrRec m{};
  m.MagicKind = PickUpFile;
  m.FileMask = "*.*";
  m.MagicPath = path;
  m.MagicDays = 0x80;
  m.MagicLinks.Entries[0] = ExportEntry{testing::Node(node), 1};
  return m;
}

TEST_F(TicRunTest, RunTakesTicArchiveAndPicksUpOnce) {
  if (!Have("zip") || !Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  // The entry written below must be read by the run's own opening of the magic file.
  CloseMagicFile();
  const std::string pick = dir.dir() + "pick/";
  fs::create_directories(pick);
  WriteAll(pick + "SEND.ME", "picked up");
  // Without the archive attribute PickUpFiles passes the file over, so a failure here would make
  // the rest of the test meaningless.
  ASSERT_TRUE(SetFileAttr(pick + "SEND.ME", 0x20));
  ASSERT_TRUE(testing::WriteDataFile<TMagicFile>(dir.dir(), {PickUp(pick, 5)}));
  WriteAll(inbound + "FOO.ZIP", "hello");
  const std::string tic = "Area AREA\r\nOrigin 2:280/5\r\nFrom 2:280/5\r\nFile FOO.ZIP\r\nSize 5\r\n"
                          "Crc 3610A686\r\nPw secret\r\n";
  // Holds only the TIC; the file it announces already lies in the inbound, so both meet in the
  // same run.
  const auto zic = testing::MakeZip({{"A1.TIC", tic}});
  WriteAll(inbound + "FOO.ZIC", std::string(zic.begin(), zic.end()));
  ProcessTics();
  EXPECT_EQ(ReadText(area + "FOO.ZIP"), "hello") << LogText();
  // The archive, the unpacked TIC and the announced file must all have gone.
  EXPECT_EQ(Inbound(), std::set<std::string>{}) << LogText();
  // Compares the whole flow file, so a second sending would show as a second line after the next
  // run.
  EXPECT_EQ(Flow(5, "flo"), pick + "SEND.ME\n");
  ProcessTics();  // the attribute is gone: not sent again
  EXPECT_EQ(Flow(5, "flo"), pick + "SEND.ME\n");
  // A picked-up file is sent from where it lies and must stay there unchanged.
  EXPECT_EQ(ReadText(pick + "SEND.ME"), "picked up");
}

// TIC archives packed by arj under the names the mailers give them: each is
// unpacked, erased, and its TIC processed in the same run.
TEST_F(TicRunTest, RunTakesArjTicArchives) {
  if (!Have("arj")) GTEST_SKIP() << "arj is not installed";
  CloseMagicFile();
  struct Row {
    const char* archive;
    const char* tic;
    const char* file;
    const char* bytes;
    const char* crc;
  };
  const Row rows[] = {{"FOO.JIC", "A1.TIC", "FOO.ZIP", "hello", "3610A686"},
                      {"0118000C.C01", "B1.TIC", "BAR.ZIP", "world", "3A771143"}};
  for (const Row& r : rows) {
    // Checks the table itself first, so that a wrong CRC in it fails here and not later as a
    // refused TIC.
    ASSERT_EQ(HexLong(BlockCRC32(r.bytes, std::strlen(r.bytes))), r.crc);
    WriteAll(inbound + r.file, r.bytes);
    WorkDir pack;
    ASSERT_TRUE(pack.ok());
    WriteAll(pack.path() + "/" + r.tic, std::string("Area AREA\r\nOrigin 2:280/5\r\nFrom 2:280/5\r\nFile ") + r.file +
                                            "\r\nSize 5\r\nCrc " + r.crc + "\r\nPw secret\r\n");
    ASSERT_TRUE(PackArchive(inbound + r.archive, pack.path(), 2, false));
    // The names end in .JIC and .C01, so the archive type must be recognised without an .ARJ
    // ending.
    ASSERT_EQ(GetArchiveType(inbound + r.archive), 2) << r.archive;
  }
  ProcessTics();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.archive);
    EXPECT_EQ(ReadText(area + r.file), r.bytes) << LogText();
    EXPECT_NE(LogText().find("Unpacking TIC archive file: " + inbound + r.archive), std::string::npos);
  }
  EXPECT_EQ(Inbound(), std::set<std::string>{}) << LogText();
  EXPECT_EQ(RunCounters.RunImported, 2);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST_F(TicRunTest, HatchManagerHatchesWithGetAndFollowsReplaces) {
  const std::string out = dir.dir() + "hatch/";
  fs::create_directories(out);
  WriteAll(out + "NEW.ZIP", "new bytes");
  // The mask walk only takes files with this attribute; FILES.BBS beside it does not match "*.ZIP"
  // anyway.
  ASSERT_TRUE(SetFileAttr(out + "NEW.ZIP", 0x20));
  WriteAll(out + "FILES.BBS", "NEW.ZIP   From the list\r\n");
  HatchMGRrec h{};
  h.HatchArea = "AREA";
  h.HatchFiles = out + "*.ZIP";
  h.HatchReplaces = "OLD.ZIP";
  // In lower case, to show that the command is matched without regard to case.
  h.HatchDesc = "/get";
  h.HatchDays = 0x80;
  ASSERT_TRUE(testing::WriteDataFile<THatchFile>(dir.dir(), {h}));
  CloseMagicFile();
  ProcessTics();
  EXPECT_EQ(ReadText(area + "NEW.ZIP"), "new bytes") << LogText();
  EXPECT_EQ(RunCounters.RunHatched, 1);
  // The hatch directory is not the area directory, so /GET also carries the description over into
  // the list of the area.
  EXPECT_NE(ReadText(area + "FILES.BBS").find("From the list"), std::string::npos) << ReadText(area + "FILES.BBS");
  // Loads the entries from disk again, which proves that the new replaces name was written and not
  // just changed in memory.
  LoadHatchFile();
  ASSERT_TRUE(SelectHatch(1));
  EXPECT_EQ(CurHatch.HatchReplaces.str(), "NEW.ZIP");
  FreeHatchRecords();
  ProcessTics();  // nothing left to hatch
  EXPECT_EQ(RunCounters.RunHatched, 1);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Node 20 is linked for pre-release, node 21 is an ordinary link. The file must reach 20 while it
// is parked and 21 only after its time has come.
TEST_F(TicRunTest, FutureReleaseGoesToPreReleaseLinksFirst) {
  NodeMGRrec five = testing::NodeRec(2, 280, 5), pre = testing::NodeRec(2, 280, 20),
             later = testing::NodeRec(2, 280, 21);
  five.FilePassword = "Secret";
  pre.TicMode = later.TicMode = 1;
  CloseNodeFile();
  // The fixture has already written a node file with one node, so it and its index are removed
  // before the three nodes are written.
  fs::remove(dir.file("NODEFILE.TVX"));
  fs::remove(dir.file("NODEFILE.IDX"));
  WriteNodes({five, pre, later});
  // Loads the area into CurFArea, which is then given the two links and saved.
  ASSERT_TRUE(FindFAreaByTag("AREA"));
  (void)ExportAdd(CurFArea.Links, testing::Node(20), kExportReceive | kExportSend | kExportPreRelease);
  (void)ExportAdd(CurFArea.Links, testing::Node(21), kExportReceive | kExportSend);
  ASSERT_TRUE(SaveFArea());
  WriteAll(inbound + "FOO.ZIP", "hello");
  // Two days are 172,800 seconds, counted from the test clock and not from the real time.
  const std::int64_t inTwoDays = testing::g_ticClock + 2 * 86400;
  Tic("in", "A.TIC", {"Area AREA", "Origin 2:280/5", "From 2:280/5", "File FOO.ZIP", "Size 5", "Crc 3610A686",
                      "Pw secret", "Release " + std::to_string(inTwoDays)});
  ProcessTicDirectory(ctx, inbound);
  EXPECT_EQ(ReadText(dir.file("queue/FOO.ZIP")), "hello") << LogText();
  EXPECT_TRUE(fs::exists(dir.file("queue/A.TIC")));
  EXPECT_NE(Flow(20, "flo"), "");
  EXPECT_EQ(Flow(21, "flo"), "");
  EXPECT_TRUE(LogText().find("Msg  Sending to pre-release nodes only") != std::string::npos);
  // Once the release time was reached the release sends it to the others.
  testing::g_ticClock = inTwoDays + 86400;
  // A fresh context stands for a later run; what connects the two is the pre-release file and the
  // queue on disk.
  TicRunContext nextRun;
  ReleasePreReleased(nextRun);
  EXPECT_NE(Flow(21, "flo"), "") << LogText();
  EXPECT_FALSE(fs::exists(dir.file("queue/A.TIC")));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST_F(TicRunTest, HatchNewRecordsAnAreaWithoutListAndHatchesOnlyNewFiles) {
  CloseMagicFile();
  MagicFileMgrRec m{};
  m.MagicKind = HatchNew;
  m.FileMask = "*.*";
  m.AreaTag = "AREA";
  m.MagicDays = 0x80;
  ASSERT_TRUE(testing::WriteDataFile<TMagicFile>(dir.dir(), {m}));
  WriteAll(area + "OLD1.ZIP", "old one");
  WriteAll(area + "OLD2.ZIP", "old two");
  ProcessTics();  // no FILES.TVX and no utility to build it: recorded, none hatched
  EXPECT_TRUE(fs::exists(area + "FILES.TVX"));
  EXPECT_EQ(RunCounters.RunHatched, 0);
  EXPECT_NE(LogText().find("none hatched"), std::string::npos) << LogText();
  WriteAll(area + "NEW.ZIP", "new");
  ProcessTics();
  EXPECT_EQ(RunCounters.RunHatched, 1) << LogText();
  ProcessTics();  // known now
  EXPECT_EQ(RunCounters.RunHatched, 1);
  EXPECT_EQ(ReadText(area + "NEW.ZIP"), "new");
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST_F(TicRunTest, BadTicsAreReadOnlyWithTossBad) {
  CloseMagicFile();
  // The file lies beside its TIC in the bad directory, so the second run has what it needs to
  // import it.
  WriteAll(dir.file("bad/FOO.ZIP"), "hello");
  const std::string text = "Area AREA\r\nOrigin 2:280/5\r\nFrom 2:280/5\r\nFile FOO.ZIP\r\nSize 5\r\n"
                           "Crc 3610A686\r\nPw secret\r\n";
  WriteAll(dir.file("bad/A.TIC"), text);
  ProcessTics();
  EXPECT_EQ(ReadText(dir.file("bad/A.TIC")), text);
  // An unchanged TIC could still have been read, so the log must not name it either.
  EXPECT_EQ(LogText().find("bad/A.TIC"), std::string::npos) << LogText();
  TossBad = true;
  ProcessTics();
  // TossBad is global and would otherwise carry over into later tests.
  TossBad = false;
  EXPECT_FALSE(fs::exists(dir.file("bad/A.TIC")));
  EXPECT_EQ(ReadText(area + "FOO.ZIP"), "hello") << LogText();
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST_F(TicRunTest, FullPreReleaseDatabaseLeavesFileAndTicInPlace) {
  // 1,024 waiting entries of 315 bytes: the database is full.
  std::string record(315, '\0');
  record[0] = 1;
  record[1] = 'X';
  // Thirty days ahead, so none of the entries that fill the database is due.
  const std::int32_t far = static_cast<std::int32_t>(testing::g_ticClock + 30 * 86400);
  // Stores the release time low byte first at offsets 310 to 313: 12345678 hex would become 78 56
  // 34 12.
  for (int i = 0; i < 4; ++i) record[static_cast<std::size_t>(310 + i)] = static_cast<char>((far >> (8 * i)) & 0xFF);
  std::string full;
  // Makes 1,024 times 315, or 322,560 bytes.
  for (int i = 0; i < 1024; ++i) full += record;
  WriteAll(dir.file("RELEASE.TVX"), full);
  WriteAll(inbound + "FOO.ZIP", "hello");
  Tic("in", "A.TIC", {"Area AREA", "Origin 2:280/5", "From 2:280/5", "File FOO.ZIP", "Size 5", "Crc 3610A686",
                      "Pw secret", "Release " + std::to_string(testing::g_ticClock + 2 * 86400)});
  ProcessTicDirectory(ctx, inbound);
  EXPECT_EQ(ReadText(inbound + "FOO.ZIP"), "hello");
  EXPECT_TRUE(fs::exists(inbound + "A.TIC"));
  EXPECT_FALSE(fs::exists(dir.file("queue/FOO.ZIP")));
  // The round ends before the key is recorded, so the waiting TIC will not meet its own key when
  // it is tried again.
  EXPECT_FALSE(IsTicDupe("FOO.ZIP", "AREA", "3610A686"));
  EXPECT_NE(LogText().find("it waits here"), std::string::npos) << LogText();
  // The refused entry must not have changed a single byte of the full database.
  EXPECT_EQ(ReadText(dir.file("RELEASE.TVX")), full);
}

}  // namespace
}  // namespace tvx
