/*
 * Checks what installing a received file leaves behind: the bytes in the area and the inbound, the
 * TIC record, the run counters, the log and the flow file. The fixture puts a file into the
 * inbound, describes it in the shared TIC and file state, and calls InstallFile; the tests then
 * read the directories and that state. Flags of CurFArea and settings of Cfg choose the path, from
 * a plain move to repacking, conversion and forwarding before the repack. Two further tests cover
 * the byte layout of a statistics entry and the search for executables in a directory tree.
 */
#include "fileecho/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/exitproc.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "fileecho/archive_testing.h"
#include "fileecho/install_testing.h"

namespace tvx {
namespace {

using testing::Node;
using testing::ReadText;
using testing::WriteAll;

class InstallTest : public testing::InstFixture {
 protected:
  void SetUp() override {
    InstFixture::SetUp();
    inbound = dir.dir() + "in/";
    CurTic->Crc = "00000000";
  }
  // Installs name (bytes) from the inbound into the area.
  bool Install(const std::string& name, const std::string& bytes, bool forward = false, bool copyOnly = false) {
    Located(inbound, name, bytes);
    // Set after Located, so that name, size and CRC of the TIC all describe the same bytes.
    CurTic->Crc = HexLong(BlockCRC32(bytes.data(), bytes.size()));
    return InstallFile(ctx, area, false, forward, copyOnly, true, -1, false, false, true);
  }
  // Searches the whole log, so a text from an earlier installation in the same test also matches.
  bool Logged(const std::string& text) { return LogText().find(text) != std::string::npos; }
  static std::string Bytes(const testing::Bytes& b) { return std::string(b.begin(), b.end()); }
  std::string inbound;
};

TEST_F(InstallTest, PlainFileIsMovedAndCounted) {
  ASSERT_TRUE(Install("FILE.TXT", "hello"));
  EXPECT_EQ(ReadText(area + "FILE.TXT"), "hello");
  EXPECT_FALSE(std::filesystem::exists(inbound + "FILE.TXT"));
  EXPECT_EQ(InstFileDir, area);
  EXPECT_EQ(TicFileDir, area);
  EXPECT_EQ(RunCounters.RunImported, 1);
  EXPECT_NE(ReadText(area + "FILES.BBS").find("FILE.TXT"), std::string::npos);
  // No FILES.TVX or REQUEST.IDX is made for one file.
  CurFArea.AreaFlags = kAreaRecordNewFiles;
  // CurFArea keeps its state from the first installation; only the flags differ.
  ASSERT_TRUE(Install("TWO.TXT", "two"));
  EXPECT_FALSE(std::filesystem::exists(area + "FILES.TVX"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("REQUEST.IDX")));
}

TEST_F(InstallTest, SameNameIsANewVersionButNeverADirectory) {
  WriteAll(area + "FILE.TXT", "old version");
  ASSERT_TRUE(Install("FILE.TXT", "new"));
  EXPECT_EQ(ReadText(area + "FILE.TXT"), "new");
  EXPECT_TRUE(Logged("Msg  Replacing FILE.TXT"));
  EXPECT_FALSE(std::filesystem::exists(inbound + "FILE.TXT"));

  std::filesystem::create_directory(area + "DIR.TXT");
  WriteAll(area + "DIR.TXT/inside", "kept");
  // The first installation was counted, so the counter has to start again for the zero below to
  // mean that the failed one was not.
  RunCounters = RunCountersRec{};
  EXPECT_FALSE(Install("DIR.TXT", "bytes"));
  // rfind with position 0 tests only the start of the text; what follows the prefix may vary.
  EXPECT_EQ(ctx.ErrorText.rfind("Error moving file to destination: ", 0), 0u) << ctx.ErrorText;
  EXPECT_EQ(ReadText(inbound + "DIR.TXT"), "bytes");  // the only copy stays
  EXPECT_EQ(ReadText(area + "DIR.TXT/inside"), "kept");
  EXPECT_EQ(RunCounters.RunImported, 0);
}

TEST_F(InstallTest, CopyOnlyKeepsTheReceivedFile) {
  ASSERT_TRUE(Install("FILE.TXT", "hello", false, true));
  EXPECT_EQ(ReadText(area + "FILE.TXT"), "hello");
  EXPECT_EQ(ReadText(inbound + "FILE.TXT"), "hello");
}

TEST_F(InstallTest, UnscannedFileIsInstalledWithAWarning) {
  const std::string zip = Bytes(testing::MakeZip({{"PROG.EXE", "MZ program"}}));
  Located(inbound, "FILE.ZIP", zip);
  Cfg->ExtPrograms.VirusScanner.Program = "";
  Cfg->UnpackAll = 1;  // unpacked whole and scanned
  // Called directly because the eighth argument is true here, while Install passes false.
  ASSERT_TRUE(InstallFile(ctx, area, false, false, false, true, -1, true, false, true));
  EXPECT_TRUE(Logged("not scanned")) << LogText();
  EXPECT_EQ(ReadText(area + "FILE.ZIP"), zip);
}

TEST_F(InstallTest, ArchivesByAreaFlags) {
  if (!Have("zip") || !Have("unzip") || !Have("arj")) GTEST_SKIP() << "zip, unzip or arj is not installed";
  const std::string zip = Bytes(testing::MakeZip({{"README.1ST", "read me"}}));
  const std::string arj = Bytes(testing::MakeArj({{"README.1ST", "read me"}}));
  struct Case {
    const char* what;
    std::string name, bytes;
    std::uint16_t flags, flags2;
    const char* log;
    std::string installed;
    bool changed;  // the installed bytes differ from the received ones
  };
  // All four cases run with ConvertTo 5. The first archive already has that format and no flag
  // asks for a repack, so it must arrive unchanged; the other three each reach a different reason
  // to build a new archive.
  const std::vector<Case> cases = {
      {"same format", "SAME.ZIP", zip, 0, 0, nullptr, "SAME.ZIP", false},
      {"flag 4", "UPD.ZIP", zip, kAreaRepackSame, 0, "Msg  Updating UPD.ZIP", "UPD.ZIP", true},
      {"converted", "CONV.ARJ", arj, 0, 0, "Msg  Converting CONV.ARJ to CONV.ZIP", "CONV.ZIP", true},
      {"not an archive", "NOTE.TXT", "plain text", 0, kArea2PackNonArchive, "Msg  Making new archive NOTE.ZIP",
       "NOTE.ZIP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurFArea.ConvertTo = 5;
    CurFArea.AreaFlags = c.flags;
    CurFArea.AreaFlags2 = c.flags2;
    Cfg->AddFilesList = "";
    // An extra file makes every archive unpack whole.
    WriteAll(dir.file("extra.txt"), "extra\r\n");
    WriteAll(dir.file("extras.lst"), dir.file("extra.txt") + "\r\n");
    // Only SAME.ZIP gets no extra file. UPD.ZIP is caught by its flags, NOTE.TXT by its second
    // flags and CONV.ARJ by its name.
    Cfg->AddFilesList = c.flags2 || c.flags || c.name.find(".ARJ") != std::string::npos ? dir.file("extras.lst") : "";
    ASSERT_TRUE(Install(c.name, c.bytes)) << ctx.ErrorText;
    // The log grows over the loop, but each expected line holds the file name of its own case, so
    // an earlier case cannot satisfy it.
    if (c.log) {
      EXPECT_TRUE(Logged(c.log)) << LogText();
    }
    const std::string path = area + c.installed;
    ASSERT_TRUE(std::filesystem::exists(path)) << LogText();
    EXPECT_EQ(InstFileName, c.installed);
    EXPECT_EQ(ReadText(path) != c.bytes, c.changed);
    // After a repack the TIC must describe the installed file and not the received one; CRC, size
    // and name are therefore compared with what lies in the area.
    EXPECT_EQ(CurTic->Crc.str(), HexLong(FileCRC32(path)));
    EXPECT_EQ(CurTic->Size.get(), static_cast<std::int32_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(CurTic->FileName.str(), c.installed);
    EXPECT_FALSE(std::filesystem::exists(inbound + c.name));
    if (c.changed) {
      const std::string listing = Capture("unzip", {"-l", path});
      // Only the last case sets the second flags, and its member is the plain file itself.
      EXPECT_NE(listing.find(c.flags2 ? "NOTE.TXT" : "README.1ST"), std::string::npos) << listing;
    }
  }
}

TEST_F(InstallTest, ForwardFirstSendsTheReceivedArchive) {
  if (!Have("zip") || !Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  NodeMGRrec n = testing::NodeRec(2, 280, 12);
  n.TicMode = 1;
  WriteNodes({n});
  CurFArea.Links.Entries[0] = ExportEntry{Node(12), 1};
  CurFArea.ConvertTo = 5;
  // The two flags together are the point: the area gets a repacked archive while the node gets the
  // bytes as received, from a copy in the queue directory.
  CurFArea.AreaFlags = kAreaRepackSame | kAreaQueueForward;
  WriteAll(dir.file("extra.txt"), "extra\r\n");
  WriteAll(dir.file("extras.lst"), dir.file("extra.txt") + "\r\n");
  Cfg->AddFilesList = dir.file("extras.lst");
  const std::string zip = Bytes(testing::MakeZip({{"README.1ST", "read me"}}));
  const std::string crc = HexLong(BlockCRC32(zip.data(), zip.size()));
  ASSERT_TRUE(Install("FILE.ZIP", zip, true)) << ctx.ErrorText;
  const std::string queued = dir.dir() + "queue/FILE.ZIP";
  EXPECT_EQ(ReadText(queued), zip);
  EXPECT_NE(ReadText(area + "FILE.ZIP"), zip);
  // Unlike in the cases above, the TIC keeps the CRC of the received bytes, which are the ones
  // that were forwarded.
  EXPECT_EQ(CurTic->Crc.str(), crc);
  EXPECT_EQ(CurTic->FileName.str(), "FILE.ZIP");
  // The queued file is listed without a mark, and the next entry starts with "^", the mark for
  // erasing after sending.
  EXPECT_EQ(Flow(12, "flo").rfind(queued + "\n^", 0), 0u) << Flow(12, "flo");
}

TEST_F(InstallTest, StatisticsEntryBytes) {
  Cfg->StatisticsOn = 1;
  ctx.Sender = Node(1);
  // Status 64 on link 11 keeps it out of the entry, while 32 on link 12 does not, so the entry
  // ends with two links.
  Links({{10, 1}, {11, 1 | 32 | 64}, {12, 1 | 32}});
  TicFileName = "VERYLONGNAME.ZIP";
  // Four different bytes, so a wrong byte order shows up in the comparison.
  TicFileSize = 0x01020304;
  TicFileTime = 0x5D9B6000;
  CurFArea = testing::FAreaRec("AREA");
  UpdateStatistics(ctx);
  const std::string got = ReadText(dir.file("STATFILE.TVX"));
  // The fixed part has 76 bytes and each link adds 8, which makes 92 here. Bytes not set below
  // must be zero.
  std::string want(76, '\0');
  want[0] = 4;
  want.replace(1, 4, "AREA");
  want.replace(41, 4, std::string("\xC0\xFD\x30\x6B", 4));  // the clock: 1798372800
  // The name field holds 12 characters, so "VERYLONGNAME.ZIP" loses its extension.
  want[45] = 12;
  want.replace(46, 12, "VERYLONGNAME");
  want.replace(58, 4, std::string("\x04\x03\x02\x01", 4));
  // The explicit length is needed because a literal starting with a zero byte would otherwise give
  // an empty string.
  want.replace(62, 4, std::string("\x00\x60\x9B\x5D", 4));
  // Zone, net, node and point as little-endian words: 2, 280 (0x0118), 1 and 0.
  want.replace(66, 8, std::string("\x02\x00\x18\x01\x01\x00\x00\x00", 8));
  want[74] = 2;
  want += std::string("\x02\x00\x18\x01\x0A\x00\x00\x00", 8);
  want += std::string("\x02\x00\x18\x01\x0C\x00\x00\x00", 8);
  EXPECT_EQ(got, want);
}

// The lower-case name two levels down covers both properties at once; the empty directory gives
// the opposite answer.
TEST(InstallHelpers, ContainsExecutablesIsCaseBlindAndRecursive) {
  testing::TempDir t;
  EXPECT_FALSE(ContainsExecutables(t.dir()));
  std::filesystem::create_directories(t.file("a/b"));
  WriteAll(t.file("a/b/lib.dll"), "x");
  EXPECT_TRUE(ContainsExecutables(t.dir()));
}

}  // namespace
}  // namespace tvx
