/*
 * Runs the upkeep of a file area's listings against a real directory: old versions and replaced
 * files leave, the new file enters the listing, and the configured switches decide which listing
 * is written. The fixture fills the globals the code under test works from (CurTic, CurFArea and
 * the InstFile values), so a test changes these instead of passing arguments. Files are made first
 * with File, which also gathers listing lines, then Install writes the gathered text as FILES.BBS,
 * and only then does the update run. Left and Listed read the outcome back from disk, one for the
 * directory and one for the listing.
 */
#include "fileecho/filelists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/time.h>

#include "common/dosattr.h"
#include "common/longtext.h"
#include "config/areacache.h"
#include "config/datafiles_testing.h"
#include "config/filearea.h"
#include "config/records/ticrec.h"
#include "fileecho/fileecho_testing.h"
#include "fileecho/ticstate.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

class FileListsTest : public testing::TicFixture {
 protected:
  void SetUp() override {
    TicFixture::SetUp();
    // The closing slash matters, because file names are appended to this path directly.
    area_ = dir.dir() + "areas/A/";
    fs::create_directories(area_);
    CurTic = std::make_unique<TICrec>();
    CurTic->Area = "NODEDIFF";
    CurTic->Desc = "The new one";
    CurTic->Crc = "0000ABCD";
    CurFArea = testing::FAreaRec("NODEDIFF");
    InstFileDir = area_;
  }
  // A file of the area with its modification time `age` days before a fixed day.
  void File(const std::string& name, int age, const std::string& desc = "") {
    testing::WriteAll(area_ + name, name);
    // utimes takes the access time and then the modification time. A greater age means an older
    // file: age 30 gives 1700000000 - 2592000 = 1697408000.
    const timeval tv[2] = {{1700000000 - age * 86400, 0}, {1700000000 - age * 86400, 0}};
    ::utimes((area_ + name).c_str(), tv);
    // A file made without a description exists on disk but gets no listing line.
    if (!desc.empty()) listing_ += name + " " + desc + "\r\n";
  }
  // Call this after the File calls of a test, since FILES.BBS is written from what listing_ holds
  // at this moment. The new file itself has no line there, so finding it in Listed proves that the
  // update added it.
  void Install(const std::string& name) {
    File(name, 0);
    InstFileName = name;
    InstFileSize = 100;
    InstFileTime = 0x5A210000;
    testing::WriteAll(area_ + "FILES.BBS", listing_);
  }
  // Takes every directory entry, including FILES.BBS and symbolic links, so expected sets have to
  // name those too.
  std::set<std::string> Left() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(area_)) names.insert(e.path().filename().string());
    return names;
  }
  // The names the listing has entries for.
  std::set<std::string> Listed() {
    std::set<std::string> names;
    const std::string text = testing::ReadText(area_ + "FILES.BBS");
    std::size_t from = 0;
    while (from < text.size()) {
      // A last line without a line feed ends at the end of the text, and the step past it then
      // stops the loop.
      std::size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(from, end - from);
      // Lines starting with a space, '|' or '+' continue the description above them and carry no
      // name. For other lines the name is the text before the first space.
      if (!line.empty() && line[0] != ' ' && line[0] != '|' && line[0] != '+')
        names.insert(line.substr(0, line.find(' ')));
      from = end + 1;
    }
    return names;
  }
  std::string area_, listing_;
};

TEST_F(FileListsTest, OldVersionsAndReplaces) {
  struct Case {
    const char* what;
    std::int8_t keep;
    const char* replaces;
    const char* install;
    // An empty set stands for "all the earlier files stay". The new file is added to both sets by
    // the loop, and FILES.BBS to the first.
    std::set<std::string> left, listed;
  };
  const std::set<std::string> all = {"NODEL121.ZIP", "NODEL122.ZIP", "NODEL123.ZIP", "FILEGATE.ZIP", "20231231.ZIP"};
  // The keep count includes the new file. With keep 2, NODEL124 takes one place and NODEL123, aged
  // 10 days, the other, so NODEL121 and NODEL122 go from the disk and from the listing.
  const std::vector<Case> cases = {
      {"keep 2: the two oldest go", 2, "", "NODEL124.ZIP",
       {"NODEL123.ZIP", "NODEL124.ZIP", "FILEGATE.ZIP", "20231231.ZIP"},
       {"NODEL123.ZIP", "NODEL124.ZIP", "FILEGATE.ZIP", "20231231.ZIP"}},
      {"keep 0: nothing goes", 0, "", "NODEL124.ZIP", {}, {}},
      {"keep -1: nothing goes", -1, "", "NODEL124.ZIP", {}, {}},
      {"an unsafe REPLACES is ignored", -1, "*.ZIP", "NODEL124.ZIP", {}, {}},
      {"REPLACES of a file, keep -1", -1, "FILEGATE.ZIP", "NODEL124.ZIP",
       {"NODEL121.ZIP", "NODEL122.ZIP", "NODEL123.ZIP", "NODEL124.ZIP", "20231231.ZIP"},
       {"NODEL121.ZIP", "NODEL122.ZIP", "NODEL123.ZIP", "NODEL124.ZIP", "20231231.ZIP"}},
      {"digits only: a date name never takes FILEGATE", 1, "", "20240101.ZIP",
       {"NODEL121.ZIP", "NODEL122.ZIP", "NODEL123.ZIP", "FILEGATE.ZIP", "20240101.ZIP"},
       {"NODEL121.ZIP", "NODEL122.ZIP", "NODEL123.ZIP", "FILEGATE.ZIP", "20240101.ZIP"}},
      {"keep 5 with 3 old: nothing goes", 5, "", "NODEL124.ZIP", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory and an empty listing, otherwise removals of the
    // case before would show up here.
    fs::remove_all(area_);
    fs::create_directories(area_);
    listing_.clear();
    File("NODEL121.ZIP", 30, "first");
    File("NODEL122.ZIP", 20, "second");
    File("NODEL123.ZIP", 10, "third");
    File("FILEGATE.ZIP", 40, "the gate");
    File("20231231.ZIP", 50, "last year");
    Install(c.install);
    CurTic->Replaces = c.replaces;
    UpdateFileLists(area_, c.keep, true, true);
    std::set<std::string> want = c.left.empty() ? all : c.left;
    want.insert(c.install);
    want.insert("FILES.BBS");
    EXPECT_EQ(Left(), want);
    std::set<std::string> listed = c.listed.empty() ? all : c.listed;
    listed.insert(c.install);
    EXPECT_EQ(Listed(), listed);
  }
}

TEST_F(FileListsTest, ProtectedNamesLinksAndTheLimit) {
  const std::string outside = dir.dir() + "outside/";
  fs::create_directories(outside);
  testing::WriteAll(outside + "NODEL999.ZIP", std::string("elsewhere"));
  // Creates NODEL000 to NODEL119 with ages falling from 200 to 81 days, more candidates than one
  // run takes.
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "NODEL%03d.ZIP", i);
    File(name, 200 - i);
  }
  // The link's name fits the old version mask while its target lies outside the area. Neither the
  // link nor the target may be touched.
  fs::create_symlink(outside + "NODEL999.ZIP", area_ + "NODEL998.ZIP");
  File("files.tvx", 300);
  File("Files.Bbs", 300);
  Install("NODEL500.ZIP");
  // Working with the object directly lets the test look at the removal list itself, which
  // UpdateFileLists does not return.
  FileListUpdate run(area_, 1, true, true);
  run.CollectFiles("NODEL???.ZIP", true);
  EXPECT_EQ(run.Removals().size(), 99u);  // the first 99 found
  for (const RemovalEntry& r : run.Removals()) {
    EXPECT_NE(r.name, "NODEL500.ZIP");
    EXPECT_NE(r.name, "NODEL998.ZIP");
  }
  FileListUpdate replaces(area_, -1, true, true);
  // This mask fits files.tvx, Files.Bbs and FILES.BBS when case is ignored, so an empty list shows
  // that the names are protected and not merely unmatched.
  replaces.CollectFiles("FILES.*", false);
  EXPECT_TRUE(replaces.Removals().empty());  // the listing files, in any case
  UpdateFileLists(area_, 1, true, true);
  EXPECT_EQ(testing::ReadText(outside + "NODEL999.ZIP"), "elsewhere");
  EXPECT_TRUE(fs::is_symlink(area_ + "NODEL998.ZIP"));
  EXPECT_TRUE(fs::exists(area_ + "files.tvx"));
  EXPECT_TRUE(fs::exists(area_ + "NODEL119.ZIP"));  // beyond the 99 considered
}

TEST_F(FileListsTest, SafeMasksAndOldVersionMasks) {
  // FO*.ZIP fails and FOO*.ZIP below passes, which fixes the boundary between two and three plain
  // characters before the wildcard.
  for (const char* bad : {"FO*.ZIP", "*.ZIP", "A*", "?????.ZIP", "FOO"}) EXPECT_FALSE(IsSafeReplacesMask(bad)) << bad;
  for (const char* good : {"FOO*.ZIP", "FOOBAR??.ZIP", "NODELIST.*"}) EXPECT_TRUE(IsSafeReplacesMask(good)) << good;
  // Each digit turns into a question mark and other characters stay, in the extension as well, so
  // the mask fits names of the same length only.
  EXPECT_EQ(OldVersionMask("NODEL123.ZIP"), "NODEL???.ZIP");
  EXPECT_EQ(OldVersionMask("A7Z.T1C"), "A?Z.T?C");
}

TEST_F(FileListsTest, TrimAndSort) {
  // The tuple holds the number of old files, the keep count and the removals expected. The new
  // file uses up one place, so 3 old files with keep 2 leave one old file and remove 2, while 1
  // old file with keep 2 removes none.
  for (const auto& [n, k, left] : std::vector<std::tuple<int, std::int8_t, std::size_t>>{{3, 2, 2}, {1, 2, 0}, {2, 2, 1}, {4, 1, 4}}) {
    fs::remove_all(area_);
    fs::create_directories(area_);
    // The highest number is the oldest file, the reverse of name order, so a sort by name would
    // fail the check below.
    for (int i = 0; i < n; ++i) File("NODEL10" + std::to_string(i) + ".ZIP", i);  // newest first by name
    InstFileName = "NODEL200.ZIP";
    FileListUpdate run(area_, k, false, true);
    run.CollectFiles("NODEL???.ZIP", true);
    // Both bounds are inclusive. Every row has at least one old file, so the subtraction cannot
    // wrap below zero.
    run.SortRemovalList(0, run.Removals().size() - 1);
    if (n > 1) {
      EXPECT_EQ(run.Removals().front().name, "NODEL10" + std::to_string(n - 1) + ".ZIP");  // the oldest first
    }
    run.TrimRemovalList();
    EXPECT_EQ(run.Removals().size(), left) << n << " " << int(k);
  }
}

TEST_F(FileListsTest, DatabaseSwitchesAndTheFallback) {
  // No description was gathered, so FILES.BBS starts without entries and the one found later comes
  // from the update.
  Install("NODEL124.ZIP");
  FileAreaList.FileAreaHdr.UseFileDatabase = true;
  // Flag 16,384 clear, second flag 64 set: only FILES.BBS.
  CurFArea.AreaFlags2 = kArea2FilesBbsToo;
  UpdateFileLists(area_, -1, false, false);
  EXPECT_EQ(Listed(), std::set<std::string>{"NODEL124.ZIP"});
  // Neither: nothing written.
  fs::remove(area_ + "FILES.BBS");
  CurFArea.AreaFlags2 = 0;
  UpdateFileLists(area_, -1, false, true);
  EXPECT_FALSE(fs::exists(area_ + "FILES.BBS"));
  // No storage can be opened (FILES.BBS is a directory here): the two lines, and the
  // file a REPLACES names stays, since the listing did not take the new entry.
  fs::remove(area_ + "FILES.BBS");
  // A directory under the listing's name makes opening it as a file fail.
  fs::create_directory(area_ + "FILES.BBS");
  File("OLDNAME.ZIP", 5);
  CurTic->Replaces = "OLDNAME.ZIP";
  CurFArea.AreaFlags = kAreaUseFileDatabase;
  UpdateFileLists(area_, -1, true, false);
  const std::string log = LogText();
  EXPECT_NE(log.find("Warn Unable to update file database for echo NODEDIFF"), std::string::npos) << log;
  EXPECT_NE(log.find("     BBS file area path: " + area_), std::string::npos);
  EXPECT_EQ(log.find("Created FILES.BBS"), std::string::npos);
  EXPECT_TRUE(fs::exists(area_ + "OLDNAME.ZIP"));
  // The directory is empty, so a plain remove is enough to clear the name.
  fs::remove(area_ + "FILES.BBS");
  CurTic->Replaces = "";
  CurFArea.AreaFlags = 0;
  // Without a database: the FILES.BBS switch decides.
  FileAreaList.FileAreaHdr.UseFileDatabase = false;
  fs::remove(area_ + "FILES.BBS");
  UpdateFileLists(area_, -1, false, false);
  EXPECT_FALSE(fs::exists(area_ + "FILES.BBS"));
}

TEST_F(FileListsTest, DescriptIon) {
  Cfg->WriteDescriptIon = true;
  // The literal is split because a \x escape takes in all hex digits that follow, and "de" would
  // become part of it. The control character is expected to come out as a space.
  CurTic->Desc = "A\x01" "desc";
  Install("NODEL124.ZIP");
  UpdateFileLists(area_, -1, false, false);
  // A name with a space is written in quotes, and both names are stored in lower case.
  InstFileName = "Two Words.ZIP";
  AppendDescriptIon();
  EXPECT_EQ(testing::ReadText(area_ + "DESCRIPT.ION"), "nodel124.zip A desc\r\n\"two words.zip\" A desc\r\n");
  EXPECT_EQ(GetFileAttr(area_ + "DESCRIPT.ION"), 0x22);  // hidden and archive, kept beside the file
}

TEST_F(FileListsTest, DescriptionCleanUp) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    bool ansi, join, collapse;
    const char* strip;
    std::string in, want;
  };
  // Carriage return is the line separator in these texts and line feed is dropped. The filter case
  // takes out "(AREA:X)" only, so the spaces on both sides remain and "File  here" has two.
  const std::vector<Case> cases = {
      {"LF removed by default", 0, false, false, false, "", "a\nb\rc", "ab\rc"},
      {"ANSI sequences", 0, true, false, false, "", "\x1b[1;33mHi\x1b[0m there", "Hi there"},
      {"mode 1: control and high characters", 1, false, false, false, "", "a\x07" "b\xE9" "c\rd", "a b c\rd"},
      {"mode 2: all lines joined", 2, false, false, false, "", "one\rtwo", "one two"},
      {"joined lines", 0, false, true, false, "", "one\rtwo", "one two"},
      {"empty lines dropped", 0, false, false, true, "", "one\r\r\r\rtwo", "one\rtwo"},
      {"a filter pattern", 0, false, false, false, "(AREA:*)", "File (AREA:X) here", "File  here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg->DescCleanMode = c.mode;
    Cfg->StripAnsiDesc = c.ansi;
    Cfg->DescJoinLines = c.join;
    Cfg->DescCollapseLines = c.collapse;
    Cfg->DescStrip1 = c.strip;
    // A fresh record for each case keeps text of the previous one out of the result.
    StringRecord d{};
    TextSet(d, c.in);
    CleanListDescription(d);
    EXPECT_EQ(std::string(TextView(d)), c.want);
  }
}

}  // namespace
}  // namespace tvx
