/*
 * Runs single adds against small configuration files built byte by byte, then compares the whole
 * resulting file. The expected record usually starts as a copy of the template and has only the
 * changed fields patched in, so a kept byte that gets altered fails the test as well. The
 * registered reference or number and the last log line are checked where they matter.
 */
#include "bbs/recordadders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/adder_testing.h"

namespace tvx {
namespace {

using testing::AdderTest;
using testing::Bytes;
using testing::Concat;
using testing::PutBytes;
using testing::PutPString;
using testing::PutWord;
using testing::ReadAll;
using testing::Slice;
using testing::WriteAll;

using testing::kPath;

using RecordAdders = AdderTest;
using testing::Filled;

// ---- RemoteAccess ----

Bytes RaRecord(std::uint16_t number, const std::string& path, std::uint8_t seed = 1) {
  // Different seeds give the records different filler, so the copied bytes show which record
  // served as the template. The number goes to byte 0 and the path to byte 46.
  Bytes r = Filled(168, seed);
  PutWord(r, 0, number);
  PutPString(r, 46, path);
  return r;
}
Bytes Words(std::initializer_list<std::uint16_t> words) {
  Bytes b;
  for (std::uint16_t w : words) {
    // The index holds its words low byte first: 3 is stored as 03 00.
    b.push_back(static_cast<std::uint8_t>(w & 0xFF));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return b;
}

// The records are numbered 1 to 5 without a gap, yet the index has a hole at 2. Getting 2 shows
// that the index decides and not the records. The new record is the sixth, so the hole is filled
// with 6.
TEST_F(RecordAdders, RemoteAccessTakesTheFirstFreeNumberOfItsIndex) {
  std::vector<Bytes> recs;
  for (std::uint16_t i = 1; i <= 5; ++i) recs.push_back(RaRecord(i, "C:\\A" + std::to_string(i), static_cast<std::uint8_t>(i)));
  WriteAll(bbs.file("FILES.RA"), Concat(recs));
  WriteAll(bbs.file("FILES.RDX"), Words({3, 0, 5}));
  Add(6, NewArea(kPath, 0, "NEWECHO", "New echo"));
  Bytes want(168, 0);  // no template: every kept byte zero
  PutWord(want, 0, 2);
  PutPString(want, 4, "New echo");
  PutPString(want, 46, kPath);
  EXPECT_EQ(ReadAll(bbs.file("FILES.RA")), Concat({Concat(recs), want}));
  EXPECT_EQ(ReadAll(bbs.file("FILES.RDX")), Words({3, 6, 5}));
  EXPECT_EQ(RegisteredNumber(), 2);
  EXPECT_EQ(RegisteredReference(), "4");
  EXPECT_EQ(LogLines().back(), "? Msg  New area added to BBS");
}

// The records carry 9 and 7, but the index is full at two words, so the new number is 3. Template
// 7 lies beyond the last position and can only be found as an area number. The lower-case index
// name has to be found too.
TEST_F(RecordAdders, RemoteAccessIndexGrowsAndTemplateIsFoundByNumber) {
  const Bytes a = RaRecord(9, "C:\\A", 1), b = RaRecord(7, "C:\\B", 2);
  WriteAll(bbs.file("FILES.RA"), Concat({a, b}));
  WriteAll(bbs.file("files.rdx"), Words({1, 2}));
  Add(15, NewArea(kPath, 7));
  Bytes want = b;  // the template: the area numbered 7, at position 2
  PutWord(want, 0, 3);
  PutPString(want, 4, "New echo");
  PutPString(want, 46, kPath);
  EXPECT_EQ(ReadAll(bbs.file("FILES.RA")), Concat({a, b, want}));
  EXPECT_EQ(ReadAll(bbs.file("files.rdx")), Words({1, 2, 3}));
}

// No record is numbered 3, so the filler of c proves the choice by position. The highest number
// stands in the middle record, so 10 also shows that the scan does not just take the last one.
TEST_F(RecordAdders, RemoteAccessWithoutIndexNumbersPastTheHighest) {
  const Bytes a = RaRecord(4, "C:\\A", 1), b = RaRecord(9, "C:\\B", 2), c = RaRecord(2, "C:\\C", 3);
  WriteAll(bbs.file("FILES.RA"), Concat({a, b, c}));
  Add(34, NewArea(kPath, 3));  // by position without the index
  Bytes want = c;
  PutWord(want, 0, 10);
  PutPString(want, 4, "New echo");
  PutPString(want, 46, kPath);
  EXPECT_EQ(ReadAll(bbs.file("FILES.RA")), Concat({a, b, c, want}));
  EXPECT_EQ(RegisteredNumber(), 10);
}

TEST_F(RecordAdders, StoredPathsMatchAsTheSameDirectory) {
  struct Case {
    const char* stored;
    bool rule;  // with the rule C:\FILES\ -> /srv/files/
    bool exists;
  };
  const Case cases[] = {
      {"/srv/files/NEWECHO/", false, true},
      {"\\srv\\files\\NEWECHO", false, true},  // backslashes, no trailing separator
      {"/SRV/Files/newecho", false, true},      // another letter case
      {"C:\\FILES\\NEWECHO", true, true},       // a DOS path through the rules
      {"C:\\FILES\\NEWECHO", false, false},
      {"/srv/files/NEWECHO2/", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Rules loaded for one row would otherwise still apply to the next, which expects the same DOS
    // path not to match.
    Ftrans.Reset();
    if (c.rule) {
      WriteAll(setup.file("ftrans.cfg"), std::string("C:\\FILES\\ /srv/files/\n"));
      LoadFtransRules(setup.dir());
    }
    const Bytes old = RaRecord(1, c.stored);
    WriteAll(bbs.file("FILES.RA"), old);
    Add(6, NewArea());
    // A match leaves the single 168-byte record alone; an added area makes it two, or 336 bytes.
    EXPECT_EQ(ReadAll(bbs.file("FILES.RA")).size(), c.exists ? 168u : 336u);
    EXPECT_EQ(LogLines().back(), c.exists ? "? Msg  Not adding new area to BBS, area with same path already exists"
                                          : "? Msg  New area added to BBS");
  }
}

TEST_F(RecordAdders, MissingConfigurationIsLogged) {
  Add(6, NewArea());
  // Both names are logged, although a missing index alone does not stop the add.
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to open " + bbs.dir() + "FILES.RA,FILES.RDX");
  Add(7, NewArea());
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to open " + bbs.dir() + "FBASES.DAT");
  // A failed open must not leave a new, empty configuration file behind.
  EXPECT_FALSE(std::filesystem::exists(bbs.file("FBASES.DAT")));
  EXPECT_EQ(FileAreaBytes(), fileAreaList);
}

// ---- Renegade ----

Bytes RenegadeRecord(const std::string& download, const std::string& upload, std::uint8_t seed) {
  // The offsets are written out instead of taken from the struct, so a field that shifts there
  // makes the comparisons fail.
  Bytes r = Filled(242, seed);
  PutPString(r, 54, download);
  PutPString(r, 95, upload);
  return r;
}

// The first row is cut to eight characters as well as translated. The last two rows differ in the
// template's download path: an empty upload path follows only when that is empty too.
TEST_F(RecordAdders, RenegadeListingNameAndUploadPath) {
  struct Case {
    const char* tag;
    const char* listing;
    std::string templDownload, templUpload;
    bool uploadFollows;
  };
  const Case cases[] = {
      {"MY.ECHO+X", "MY_ECHO_", "C:\\T", "C:\\T", true},
      {"../x", "___x", "C:\\T", "c:\\t", true},  // compared without regard to case
      {"a/b", "a_b", "C:\\T", "C:\\U", false},
      {"X", "X", "", "", true},
      {"Y", "Y", "C:\\T", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Bytes templ = RenegadeRecord(c.templDownload, c.templUpload, 3);
    WriteAll(bbs.file("FBASES.DAT"), templ);
    Add(7, NewArea(kPath, 1, c.tag, "Desc\r\nwith a line end"));
    Bytes want = templ;
    // The carriage return and the line feed each become one space, hence two in a row.
    PutPString(want, 0, "Desc  with a line end");
    PutPString(want, 41, c.listing);
    PutPString(want, 54, kPath);
    // Otherwise the template's own upload path has to survive in the copy.
    if (c.uploadFollows) PutPString(want, 95, kPath);
    EXPECT_EQ(ReadAll(bbs.file("FBASES.DAT")), Concat({templ, want}));
    EXPECT_EQ(RegisteredReference(), bbs.dir() + c.listing + ".DIR");
  }
}

TEST_F(RecordAdders, PathThatDoesNotFitRefusesTheArea) {
  const std::string longPath = "/srv/files/" + std::string(35, 'L') + "/";  // 47 characters
  // An existing empty file opens normally, so only the path length can be the cause of the
  // refusal.
  WriteAll(bbs.file("FBASES.DAT"), Bytes());
  Add(7, NewArea(longPath));
  EXPECT_TRUE(ReadAll(bbs.file("FBASES.DAT")).empty());
  const auto lines = LogLines();
  // The reason is logged first and the general failure after it, so the last two lines are
  // examined.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "? Msg  Path too long for the BBS's FBASES.DAT download path: " + longPath);
  EXPECT_EQ(lines.back(), "? Msg  Unable to add new area to BBS");
  EXPECT_EQ(FileAreaBytes(), fileAreaList);

  // 11 + 19 + 1 gives 31 characters, one more than the TAG record accepts but well within
  // Renegade's 40.
  const std::string path31 = "/srv/files/" + std::string(19, 'T') + "/";
  ASSERT_EQ(path31.size(), 31u);
  WriteAll(bbs.file("FBOARDS.DAT"), Bytes());
  Add(13, NewArea(path31));
  EXPECT_TRUE(ReadAll(bbs.file("FBOARDS.DAT")).empty());
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to add new area to BBS");
}

// ---- ProBoard ----

TEST_F(RecordAdders, ProBoardArraysComparedUpToTheirNul) {
  // The array is 80 bytes long and the path fills only its start. Comparing it with the zero bytes
  // included would miss the match and append a second record.
  Bytes stored(266, 0);
  PutBytes(stored, 160, kPath);  // NUL bytes after the text
  WriteAll(bbs.file("FILECFG.PRO"), stored);
  Add(5, NewArea());
  EXPECT_EQ(ReadAll(bbs.file("FILECFG.PRO")), stored);
  EXPECT_EQ(LogLines().back(), "? Msg  Not adding new area to BBS, area with same path already exists");

  // This template has filler in the whole of each array, so the test shows that the bytes after
  // the new text are cleared and not kept.
  const Bytes other = Filled(266, 9);
  WriteAll(bbs.file("FILECFG.PRO"), other);
  Add(5, NewArea(kPath, 1));
  Bytes want = other;
  // 8 characters and 72 NULs make up the full 80-byte name.
  PutBytes(want, 0, std::string("New echo") + std::string(72, '\0'));
  // The 9 taken off is the length of "FILES.BBS".
  PutBytes(want, 80, kPath + "FILES.BBS" + std::string(80 - kPath.size() - 9, '\0'));
  PutBytes(want, 160, kPath + std::string(80 - kPath.size(), '\0'));
  EXPECT_EQ(ReadAll(bbs.file("FILECFG.PRO")), Concat({other, want}));
  EXPECT_EQ(RegisteredReference(), kPath + "FILES.BBS");
}

// ---- SpitFire and TAG ----

TEST_F(RecordAdders, UploadPathFollowsAnEmptyOrEqualTemplate) {
  // The numbers after the file name are the record size and the offsets of the name, download and
  // upload fields. One loop can so check both record layouts.
  struct Case {
    std::uint8_t type;
    const char* file;
    std::size_t size, name, download, upload;
    std::string upTempl;
    bool follows;
  };
  const Case cases[] = {
      {9, "SFFAREA.DAT", 268, 4, 45, 106, "", true},
      {9, "SFFAREA.DAT", 268, 4, 45, 106, "C:\\T\\", true},
      {9, "SFFAREA.DAT", 268, 4, 45, 106, "C:\\UP\\", false},
      {13, "FBOARDS.DAT", 135, 0, 49, 80, "", true},
      {13, "FBOARDS.DAT", 135, 0, 49, 80, "C:\\UP\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " upload " + c.upTempl);
    Bytes templ = Filled(c.size, 5);
    // The download path is the same in each case, so an upload template of "C:\T\" is the equal
    // one.
    PutPString(templ, c.download, "C:\\T\\");
    PutPString(templ, c.upload, c.upTempl);
    WriteAll(bbs.file(c.file), templ);
    Add(c.type, NewArea(kPath, 1));
    Bytes want = templ;
    PutPString(want, c.name, "New echo");
    // Only the TAG record gets a listing base, at byte 40.
    if (c.type == 13) PutPString(want, 40, "FILES");
    PutPString(want, c.download, kPath);
    if (c.follows) PutPString(want, c.upload, kPath);
    EXPECT_EQ(ReadAll(bbs.file(c.file)), Concat({templ, want}));
    EXPECT_EQ(RegisteredReference(), kPath + (c.type == 9 ? "SFFILES.BBS" : "FILES"));
  }
}

TEST_F(RecordAdders, SpitFirePathReadUpToANul) {
  Bytes stored(268, 0);
  // The length prefix covers the NUL and the junk after it. Compared in full, the path would
  // differ and the area would be added again.
  PutPString(stored, 45, kPath + std::string(1, '\0') + "junk");
  WriteAll(bbs.file("SFFAREA.DAT"), stored);
  Add(9, NewArea());
  EXPECT_EQ(ReadAll(bbs.file("SFFAREA.DAT")), stored);
}

// ---- QuickBBS, and the template choice of all ----

TEST_F(RecordAdders, TemplateZeroOrBeyondTheEndKeepsNothing) {
  const Bytes first = Filled(234, 1), second = Filled(234, 2);
  // With two records, 0 means no template, 3 is just past the end and 1000 far past it. Each must
  // give a record that is zero outside the name and path.
  for (int t : {0, 3, 1000}) {
    const auto templ = static_cast<std::uint16_t>(t);
    SCOPED_TRACE(templ);
    // Written again in each pass, because the pass before has appended a record.
    WriteAll(bbs.file("FILECFG.DAT"), Concat({first, second}));
    Add(24, NewArea(kPath, templ));
    Bytes want(234, 0);
    PutPString(want, 0, "New echo");
    PutPString(want, 67, kPath);
    EXPECT_EQ(ReadAll(bbs.file("FILECFG.DAT")), Concat({first, second, want}));
    EXPECT_EQ(RegisteredReference(), kPath + "FILES.BBS");
  }
  // An empty configuration: the new record is the first.
  WriteAll(bbs.file("FILECFG.DAT"), Bytes());
  // Template 1 does not exist while the file is being scanned, so the add has to work without it
  // and leave exactly one record.
  Add(24, NewArea(kPath, 1));
  EXPECT_EQ(ReadAll(bbs.file("FILECFG.DAT")).size(), 234u);
}

}  // namespace
}  // namespace tvx
