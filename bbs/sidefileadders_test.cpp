/*
 * Runs the Concord, TriBBS and ShotGun adders on small area files whose bytes are known, and
 * mostly compares whole files afterwards, so that a byte changed in the wrong place fails as well
 * as a missing one. A case writes the BBS files, adds an area whose second NewArea argument picks
 * the template, then reads back the area file, its side file and the entry registered in the area
 * list. The expected record usually starts as a copy of the template with the replaced fields laid
 * over it. Refused adds are checked from the other side: the files keep their old contents or size
 * and nothing is registered.
 */
#include "bbs/sidefileadders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bbs/adder_testing.h"
#include "bbs/adderrules.h"

namespace tvx {
namespace {

using testing::AdderTest;
using testing::Bytes;
using testing::Concat;
using testing::Filled;
using testing::kPath;
using testing::PutBytes;
using testing::PutLong;
using testing::PutPString;
using testing::PutWord;
using testing::ReadAll;
using testing::Slice;
using testing::WriteAll;

// Concord takes its record size from the FILEAREA.TVX header, so its cases patch that list and
// read the header before the adder is created.
class SideFileAdders : public AdderTest {
 protected:
  // FILEAREA.TVX for Concord with the record size and BBS directory 3.
  void ConcordList(std::uint16_t recSize) {
    WriteFileAreaList(23, 3);
    Bytes list = fileAreaList;
    PutWord(list, 253, recSize);
    PutPString(list, 123, "/bbs/files/");
    // The fixture's copy is kept equal to the file, as other checks compare the file with it.
    fileAreaList = list;
    WriteAll(setup.file("FILEAREA.TVX"), list);
  }
  void AddConcord(std::uint16_t recSize, const FileMGRrec& area) {
    ConcordList(recSize);
    RegisterAutoAdders();
    // ASSERT leaves just this helper on failure; the calling case goes on and fails at its own
    // checks.
    ASSERT_TRUE(ReadFileAreaHeader());
    CreateAutoAdder(23)->AddArea(area);
  }
};

// ---- Concord ----

TEST_F(SideFileAdders, ConcordFileBaseNameFromTheTag) {
  EXPECT_EQ(ConcordFileBaseName("ABC"), "5C7CFCB7");  // complement of CRC-32 A3830348
  EXPECT_EQ(ConcordFileBaseName("abc"), "5C7CFCB7");
}

TEST_F(SideFileAdders, ConcordRecordAndAreaCount) {
  Bytes templ = Filled(391, 4);
  // Mask 2 in byte 5 is bit 9 of a little-endian word at offset 4. With it clear the registered
  // reference is the file-base directory plus the name from the tag; the next case sets it and
  // expects an empty reference.
  templ[5] &= static_cast<std::uint8_t>(~2);  // area flags bit 9 clear
  WriteAll(bbs.file("FAREAS.DAT"), templ);
  Bytes config = Filled(64, 9);
  // The count is the long at offset 34 and goes from 17 to 18; the comparison of the whole file
  // shows that the other 60 bytes stay as they were.
  PutLong(config, 34, 17);
  WriteAll(bbs.file("CONFIG.DAT"), config);
  AddConcord(391, NewArea(kPath, 1, "ABC", "A description"));
  Bytes want = templ;
  PutPString(want, 8, "ABC");
  PutPString(want, 160, kPath);
  PutPString(want, 228, "5C7CFCB7");
  PutPString(want, 311, kPath + "FILES.BBS");
  EXPECT_EQ(ReadAll(bbs.file("FAREAS.DAT")), Concat({templ, want}));
  Bytes counted = config;
  PutLong(counted, 34, 18);
  EXPECT_EQ(ReadAll(bbs.file("CONFIG.DAT")), counted);
  EXPECT_EQ(RegisteredReference(), "/bbs/files/5C7CFCB7");
}

TEST_F(SideFileAdders, ConcordAreaWithoutFileBaseHasNoReference) {
  Bytes templ = Filled(391, 4);
  templ[5] |= 2;  // area flags bit 9
  WriteAll(bbs.file("FAREAS.DAT"), templ);
  AddConcord(391, NewArea(kPath, 1, "ABC"));
  // 782 is two records of 391: the area is added although no CONFIG.DAT was written for this case.
  EXPECT_EQ(ReadAll(bbs.file("FAREAS.DAT")).size(), 782u);
  // An entry must exist first, or the empty reference below would prove nothing.
  ASSERT_FALSE(Registered().empty());
  EXPECT_EQ(RegisteredReference(), "");
}

TEST_F(SideFileAdders, ConcordRecordSizeOfTheList) {
  // One size below the 391 bytes of the record structure and one above it.
  for (int s : {300, 500}) {
    const auto size = static_cast<std::uint16_t>(s);
    SCOPED_TRACE(size);
    Bytes templ = Filled(size, 6);
    templ[5] &= static_cast<std::uint8_t>(~2);
    WriteAll(bbs.file("FAREAS.DAT"), templ);
    AddConcord(size, NewArea(kPath, 1, "ABC"));
    Bytes whole = templ;
    // The 300-byte record is first stretched to 391 so that the fields at 228 and 311 have a
    // place, then cut back to 300: the name at 228 survives and the path at 311 is lost. The
    // 500-byte record keeps its length, and its bytes from 391 on come from the template.
    whole.resize(std::max<std::size_t>(size, 391), 0);
    PutPString(whole, 8, "ABC");
    PutPString(whole, 160, kPath);
    PutPString(whole, 228, "5C7CFCB7");
    PutPString(whole, 311, kPath + "FILES.BBS");
    whole.resize(size);  // a smaller record keeps its first bytes; a larger its tail
    EXPECT_EQ(ReadAll(bbs.file("FAREAS.DAT")), Concat({templ, whole}));
  }
  // Without a record size the file cannot be read.
  WriteAll(bbs.file("FAREAS.DAT"), Bytes());
  AddConcord(0, NewArea());
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to open " + bbs.dir() + "FAREAS.DAT");
  EXPECT_TRUE(ReadAll(bbs.file("FAREAS.DAT")).empty());
}

// ---- TriBBS ----

TEST_F(SideFileAdders, TriBBSWidensEveryUserByAByte) {
  std::vector<Bytes> areas;
  // Every record has its own seed, so copying the wrong template would show.
  for (int i = 0; i < 4; ++i) areas.push_back(Filled(4096, static_cast<std::uint8_t>(i)));
  WriteAll(bbs.file("FAREA.DAT"), Concat(areas));
  // Four areas make a user record four bytes wide, so these 12 bytes are three users. Each gets a
  // zero after its fourth byte, which gives 15 bytes.
  WriteAll(bbs.file("USERS.SPF"), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  WriteAll(bbs.file("USERS.TV"), std::string("left over"));
  Add(20, NewArea(kPath, 2, "NEWECHO", "Desc"));
  EXPECT_EQ(ReadAll(bbs.file("USERS.SPF")), Bytes({1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 9, 10, 11, 12, 0}));
  EXPECT_EQ(testing::ReadText(bbs.file("USERS.TV")), "left over") << "never used, never erased";
  // Templates are counted from 1 here, so template 2 is areas[1].
  Bytes want = areas[1];
  // The text fields are filled with zeros to their full width, 4 + 37 = 41 bytes here and 81 for
  // the two paths, so no end of a longer template text stays behind.
  PutBytes(want, 0, std::string("Desc") + std::string(37, '\0'));
  PutBytes(want, 41, kPath + std::string(81 - kPath.size(), '\0'));
  PutBytes(want, 203, kPath + "FILES.LST" + std::string(81 - kPath.size() - 9, '\0'));
  areas.push_back(want);
  EXPECT_EQ(ReadAll(bbs.file("FAREA.DAT")), Concat(areas));
  EXPECT_EQ(RegisteredReference(), kPath + "FILES.LST");
  // The three are FAREA.DAT, USERS.SPF and the USERS.TV written above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bbs.path()), {}), 3) << "no temporary left";
}

TEST_F(SideFileAdders, TriBBSWideUsersAndUsersThatDoNotFit) {
  // 3,000 areas: records of 3,000 bytes become 3,001.
  WriteAll(bbs.file("FAREA.DAT"), Bytes(3000 * 4096, 0));
  Bytes users;
  // The values run from 1 to 13 and are never zero, so an added zero byte cannot be mistaken for
  // user data.
  for (int u = 0; u < 3; ++u)
    for (int i = 0; i < 3000; ++i) users.push_back(static_cast<std::uint8_t>(u * 3 + i % 7 + 1));
  WriteAll(bbs.file("USERS.SPF"), users);
  Add(20, NewArea());
  Bytes want;
  for (int u = 0; u < 3; ++u) {
    const Bytes one = Slice(users, static_cast<std::size_t>(u) * 3000, 3000);
    want.insert(want.end(), one.begin(), one.end());
    want.push_back(0);
  }
  EXPECT_EQ(ReadAll(bbs.file("USERS.SPF")), want);

  // A size that is not whole records: nothing is added, the users stay as they are.
  WriteAll(bbs.file("FAREA.DAT"), Bytes(4 * 4096, 0));
  // With four areas 13 bytes are three users and one byte over. The copy is made before the area
  // is written, so the refusal comes while FAREA.DAT still has its four records.
  WriteAll(bbs.file("USERS.SPF"), Bytes(13, 7));
  Add(20, NewArea());
  EXPECT_EQ(ReadAll(bbs.file("USERS.SPF")), Bytes(13, 7));
  EXPECT_EQ(ReadAll(bbs.file("FAREA.DAT")).size(), 4u * 4096);
  const auto lines = LogLines();
  // Guards the indexing from the end below, which would wrap round on a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "? Warn Unable to rename " + bbs.dir() + "USERS.SPF file. IO error 31");
  EXPECT_EQ(lines[lines.size() - 2], "! Warn USERS.SPF file not updated.");
  EXPECT_EQ(lines.back(), "? Msg  Unable to add new area to BBS");
  EXPECT_TRUE(Registered().empty());

  // No user file: the area is added all the same.
  std::filesystem::remove(bbs.file("USERS.SPF"));
  Add(20, NewArea());
  EXPECT_EQ(ReadAll(bbs.file("FAREA.DAT")).size(), 5u * 4096);
  EXPECT_EQ(LogLines().back(), "? Msg  New area added to BBS");
}

TEST_F(SideFileAdders, TriBBSKilledWhileWideningLeavesAWholeUserFile) {
  const std::size_t width = 500, count = 4000;  // 2 MB of users
  Bytes users(width * count);
  // 251 does not divide the width of 500, so neighbouring users differ: user 0 starts with 0, user
  // 1 with 500 % 251 = 249. A dropped or doubled record would show.
  for (std::size_t i = 0; i < users.size(); ++i) users[i] = static_cast<std::uint8_t>(i % 251);
  Bytes widened;
  for (std::size_t u = 0; u < count; ++u) {
    widened.insert(widened.end(), users.begin() + static_cast<std::ptrdiff_t>(u * width),
                   users.begin() + static_cast<std::ptrdiff_t>((u + 1) * width));
    widened.push_back(0);
  }
  // Microseconds between the fork and the signal, spread so that it can fall before, during or
  // after the widening.
  for (int delay : {0, 200, 1000, 3000, 10000, 30000}) {
    SCOPED_TRACE(delay);
    WriteAll(bbs.file("FAREA.DAT"), Bytes(width * 4096, 0));
    WriteAll(bbs.file("USERS.SPF"), users);
    // The child calls the adder directly, so the list that Add would have prepared is written
    // here.
    WriteFileAreaList(20, 3);
    const pid_t pid = ::fork();
    if (pid == 0) {
      RegisterAutoAdders();
      CreateAutoAdder(20)->AddArea(NewArea());
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay));
    // An end signal, as the operator's Ctrl-C or a shutdown sends: the adder holds it
    // back between the area's append and the user file's rename. (A crash between
    // those two steps cannot be guarded against: two files never change in one step.)
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const Bytes now = ReadAll(bbs.file("USERS.SPF"));
    const std::size_t areas = ReadAll(bbs.file("FAREA.DAT")).size() / 4096;
    // Both files must be old or both new: 2,000,000 user bytes with 500 areas, or 2,004,000 with
    // 501. How the child ended does not matter, so its status is not looked at.
    EXPECT_TRUE((now == users && areas == width) || (now == widened && areas == width + 1))
        << "users " << now.size() << " bytes, " << areas << " areas";
  }
}

// Has the signature of rename and fails as a disk error would, without touching either file.
int FailingRename(const char*, const char*) {
  errno = EIO;
  return -1;
}

TEST_F(SideFileAdders, TriBBSCopyNotPutInPlaceTakesTheAreaBack) {
  WriteAll(bbs.file("FAREA.DAT"), Bytes(2 * 4096, 0));
  WriteAll(bbs.file("USERS.SPF"), Bytes{1, 2, 3, 4});
  SetAdderRenameCall(FailingRename);
  Add(20, NewArea());
  // Reset before the checks, so that the failing call does not outlast this one add.
  SetAdderRenameCall(nullptr);
  EXPECT_EQ(ReadAll(bbs.file("USERS.SPF")), Bytes({1, 2, 3, 4}));
  // The rename comes after the area's append, so two records here mean that the third was written
  // and removed again.
  EXPECT_EQ(ReadAll(bbs.file("FAREA.DAT")).size(), 2u * 4096) << "the area is taken back";
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to add new area to BBS");
  EXPECT_TRUE(Registered().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bbs.path()), {}), 2) << "no temporary left";
}

// ---- ShotGun ----

Bytes ShotGunRecord(std::uint16_t number, const std::string& path, std::uint16_t group, std::uint8_t seed) {
  // The seed fills the bytes outside the three fields, which tells the records apart after a copy.
  Bytes r = Filled(304, seed);
  PutWord(r, 171, number);
  PutPString(r, 111, path);
  PutWord(r, 41, group);
  return r;
}

TEST_F(SideFileAdders, ShotGunNumbersTheAreaAndFillsTheGroupFile) {
  // The numbers are out of order on purpose: the highest, 9, is not in the last record. The new
  // area must become 10, and template 9 must be found by number in the second record.
  const Bytes a = ShotGunRecord(1, "C:\\A", 0, 1), b = ShotGunRecord(9, "C:\\B", 3, 2),
              c = ShotGunRecord(2, "C:\\C", 0, 3);
  WriteAll(bbs.file("FA000000.DAT"), Concat({a, b, c}));
  Add(25, NewArea(kPath, 9, "MY.ECHO", "Desc"));
  Bytes want = b;  // the template: the area numbered 9
  PutPString(want, 0, "Desc");
  // The dot of the tag becomes an underscore in the path, while the tag field at 152 keeps it.
  PutPString(want, 43, kPath + "MY_ECHO");
  PutPString(want, 111, kPath);
  PutPString(want, 152, "MY.ECHO");
  PutWord(want, 165, 0);
  PutLong(want, 167, 0);
  PutWord(want, 171, 10);
  EXPECT_EQ(ReadAll(bbs.file("FA000000.DAT")), Concat({a, b, c, want}));
  // The group 3 comes with the template's word at 41. FA000003.DAT did not exist, so it holds just
  // the new record, at place 0.
  EXPECT_EQ(ReadAll(bbs.file("FA000003.DAT")), want);
  EXPECT_EQ(RegisteredNumber(), 10);
  EXPECT_EQ(RegisteredReference(), kPath + "MY_ECHO");
  EXPECT_EQ(RegisteredLong(221), 3);  // its place in FA000000.DAT, from 0
  EXPECT_EQ(RegisteredLong(225), 0);  // and in FA000003.DAT
  EXPECT_EQ(ShotGunGroupFileName(3), "FA000003.DAT");
}

TEST_F(SideFileAdders, ShotGunWithoutTemplateWritesOnce) {
  const Bytes a = ShotGunRecord(4, "C:\\A", 3, 1);
  WriteAll(bbs.file("FA000000.DAT"), a);
  Add(25, NewArea(kPath, 0));
  EXPECT_EQ(ReadAll(bbs.file("FA000000.DAT")).size(), 2u * 304);
  EXPECT_FALSE(std::filesystem::exists(bbs.file("FA000003.DAT")));
  // The highest number, 4, plus one. The existing record's group 3 plays no part without a
  // template, and both registered places are then 1.
  EXPECT_EQ(RegisteredNumber(), 5);
  EXPECT_EQ(RegisteredLong(221), 1);
  EXPECT_EQ(RegisteredLong(225), 1);
}

}  // namespace
}  // namespace tvx
