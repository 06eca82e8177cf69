// Forged TICs: whatever a TIC claims, a refused one moves nothing but itself and
// its own file, and no other file of the system changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/strings.h"
#include "config/datafiles_testing.h"
#include "config/dbase.h"
#include "config/exports.h"
#include "config/listcache.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticcheck.h"
#include "fileecho/ticfile.h"
#include "fileecho/ticlog.h"

namespace tvx {
namespace {

using testing::ReadText;
using testing::WriteAll;
namespace fs = std::filesystem;

// Sets up an installation in which a forged TIC would have something to change: a node with
// AutoAdd and its own password, an uplink with another password, a group template for new areas,
// and a stored request for the undefined area FORGED. The tests then read, check and dispose of a
// TIC in that order, and compare the files on disk.
class ForgeryTest : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    NetmailAndUplink();
    NodeMGRrec six = testing::NodeRec(2, 280, 6);
    six.AutoAdd = true;
    six.FilePassword = "SIXPASS";
    NodeMGRrec uplink = testing::NodeRec(2, 280, 50);
    uplink.FilePassword = "UPPASS";
    WriteNodes({testing::NodeRec(2, 280, 1), six, uplink});
    // FORGED is left out here on purpose of the tests: an area record for it could only appear
    // through the TIC.
    WriteAreas({testing::FAreaRec("EXISTING")});
    GrpFileMgrRec g = testing::GroupRec('A', "*", 0, "All");
    g.Template.AreaPath = dir.dir() + "areas/";
    WriteGroups({g});
    UplinkDbaseRec r{};
    r.AreaTag = "FORGED";
    r.RequestedBy = netaddress{2, 280, 6, 0};
    ASSERT_TRUE(AddDbaseRec(__Uplink, sizeof r, &r));
  }
  void TearDown() override {
    // The group file is closed while the base fixture is still in place, the reverse of the set-up
    // order.
    CloseGroupFile();
    TicFixture::TearDown();
  }
  // Every file of the tree but the main log, by its path below the tree.
  std::map<std::string, std::string> Snapshot() {
    // Path and content are both kept, so comparing two maps reveals a file that was added, removed
    // or altered. Directories have no entry of their own.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.dir()))
      if (e.is_regular_file() && e.path().filename() != "main.log")
        files[fs::relative(e.path(), dir.dir()).string()] = ReadText(e.path().string());
    return files;
  }
};

TEST_F(ForgeryTest, AWrongPasswordChangesNothingElse) {
  struct Case {
    const char* from;
    const char* password;
  };
  // Both senders are known nodes with a password set, and neither password given here matches.
  const Case cases[] = {{"2:280/6", "GUESSED1"}, {"2:280/50", "GUESSED2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // The files of the previous round would otherwise be part of the snapshot taken before the
    // check.
    fs::remove_all(dir.file("bad"));
    fs::create_directory(dir.file("bad"));
    WriteAll(dir.file("in/FOO.ZIP"), "hello");
    WriteAll(dir.file("in/FOO.ZI1"), "newer copy");
    WriteAll(dir.file("in/OTHER.ZIP"), "someone else's");
    // The CRC given is the CRC-32 of "hello", so the file matches its TIC and the password is what
    // remains to be refused.
    const std::string tic = Tic("in", "F1.TIC",
                                {"Area FORGED", std::string("From ") + c.from, "File FOO.ZIP", "Crc 3610A686",
                                 std::string("Pw ") + c.password});
    // Taken after the incoming files are written and before the TIC is read, so that reading and
    // checking are covered too.
    auto before = Snapshot();
    TicRunContext ctx;
    ASSERT_TRUE(ReadTicFile(ctx, tic));
    const std::uint8_t result = CheckTicFile(ctx, dir.dir() + "in/", false, false, false);
    EXPECT_EQ(result, kTicRefused);
    EXPECT_EQ(ctx.ErrorText, std::string("Invalid password from : ") + c.from);
    HandleBadTic(dir.dir() + "in/", "F1.TIC", result, ctx.ErrorText);
    // Not const, because operator[] is used on it below. A missing file would read as an empty
    // string there and fail the comparison.
    auto after = Snapshot();
    // The TIC and its own file went to the bad directory, unchanged.
    EXPECT_EQ(after["bad/F1.TIC"], before["in/F1.TIC"]);
    EXPECT_EQ(after["bad/FOO.ZIP"], "hello");
    EXPECT_NE(after["bad/BADTICS.LOG"].find("Invalid password from : "), std::string::npos);
    // Once the expected moves and additions are taken out of both maps, the rest has to be
    // identical.
    for (const char* moved : {"in/F1.TIC", "in/FOO.ZIP"}) before.erase(moved);
    for (const char* added : {"bad/F1.TIC", "bad/FOO.ZIP", "bad/BADTICS.LOG"}) after.erase(added);
    EXPECT_EQ(after, before);  // FAREAS, NODEFILE, TORVEX.DAT, the netmail folder, FOO.ZI1
    // The rejected password must not be repeated in either log.
    EXPECT_EQ(LogText().find(c.password), std::string::npos);
    EXPECT_EQ(ReadText(dir.file("bad/BADTICS.LOG")).find(c.password), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.file("net")));
    fs::remove(dir.file("in/FOO.ZI1"));
    fs::remove(dir.file("in/OTHER.ZIP"));
  }
}

// A hatch TIC without the installation's secret: refused, the directory it names
// untouched, nothing but the TIC moved.
TEST_F(ForgeryTest, AForgedHatchLeavesItsDirectoryAlone) {
  fs::create_directory(dir.file("victim"));
  WriteAll(dir.file("victim/X.ZIP"), "one");
  WriteAll(dir.file("victim/X.ZI1"), "two");
  // The area exists, so the refusal cannot come from an unknown area. The path points at a
  // directory outside the incoming one.
  const std::string tic = Tic("in", "F3.TIC", {"Area EXISTING", "Hatch", "Pth " + dir.dir() + "victim/", "File X.ZIP",
                                               "HatchSec 12345678"});
  TicRunContext ctx;
  ASSERT_TRUE(ReadTicFile(ctx, tic));
  const std::uint8_t result = CheckTicFile(ctx, dir.dir() + "in/", false, false, false);
  EXPECT_EQ(result, kTicRefused);
  EXPECT_EQ(ctx.ErrorText, "File not hatched by local system: 'X.ZIP'");
  HandleBadTic(dir.dir() + "in/", "F3.TIC", result, ctx.ErrorText);
  // X.ZI1 is checked as well as X.ZIP, since the names differ only in the last character.
  EXPECT_EQ(ReadText(dir.file("victim/X.ZIP")), "one");
  EXPECT_EQ(ReadText(dir.file("victim/X.ZI1")), "two");
  EXPECT_TRUE(fs::exists(dir.file("bad/F3.TIC")));
}

// A TIC whose FILE value the reader refused moves only itself.
TEST_F(ForgeryTest, ARefusedFileValueMovesOnlyTheTic) {
  WriteAll(dir.file("in/victim"), "not the TIC's");
  // The password is the right one for 2:280/6, which leaves the FILE value as the reason for
  // refusal. Taken literally, its path and wildcard would reach in/victim.
  const std::string tic = Tic("in", "F2.TIC", {"Area EXISTING", "From 2:280/6", "File ../in/victim*", "Pw SIXPASS"});
  TicRunContext ctx;
  // Reading still succeeds with a bad FILE value; the refusal appears only when the TIC is
  // checked.
  ASSERT_TRUE(ReadTicFile(ctx, tic));
  const std::uint8_t result = CheckTicFile(ctx, dir.dir() + "in/", false, false, false);
  EXPECT_EQ(result, kTicRefused);
  EXPECT_EQ(ctx.ErrorText, "Invalid FILE value");
  HandleBadTic(dir.dir() + "in/", "F2.TIC", result, ctx.ErrorText);
  EXPECT_TRUE(fs::exists(dir.file("bad/F2.TIC")));
  EXPECT_EQ(ReadText(dir.file("in/victim")), "not the TIC's");
}

}  // namespace
}  // namespace tvx
