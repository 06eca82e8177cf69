/*
 * Checks the Maximus and PCBoard adders by comparing the complete text or bytes of their files
 * after an add. Expected Maximus files are put together from the original text and the result of
 * Block, expected PCBoard lists from DirRecord, while Cnames builds the conference file that leads
 * to those lists. Refused and failed adds must leave the files as they were and register nothing.
 */
#include "bbs/textadders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bbs/adder_testing.h"

namespace tvx {
namespace {

using testing::AdderTest;
using testing::Bytes;
using testing::kPath;
using testing::PutBytes;
using testing::PutWord;
using testing::ReadAll;
using testing::ReadText;
using testing::WriteAll;

using TextAdders = AdderTest;

// Area ONE has an ACS and an upload directory equal to its download directory but for the last
// separator; area TWO has neither line.
const std::string kTwoDivisions =
    "FileDivisionBegin First\r\n"
    "FileArea ONE\r\n"
    "  Desc One\r\n"
    "  Download C:\\FILES\\ONE\r\n"
    "  Upload C:\\FILES\\ONE\\\r\n"
    "  ACS Normal\r\n"
    "End FileArea\r\n"
    "FileDivisionEnd\r\n"
    "FileDivisionBegin Second\r\n"
    "FileArea TWO\r\n"
    "  Download C:\\FILES\\TWO\\\r\n"
    "End FileArea\r\n"
    "FileDivisionEnd\r\n";

std::string Block(const std::string& upload, const std::string& acs, const std::string& tag = "NEWECHO",
                  const std::string& desc = "New echo") {
  // With an empty acs the line is "ACS " with its trailing blank, as the adder writes it. The
  // block closes with an empty line.
  return "FileArea " + tag + "\r\nDesc " + desc + "\r\nDownload " + kPath + "\r\nUpload " + upload +
         "\r\nFileList " + kPath + "FILES.BBS\r\nACS " + acs + "\r\nEnd FileArea\r\n\r\n";
}

TEST_F(TextAdders, MaximusBlockEndsTheTemplatesDivision) {
  WriteAll(bbs.file("FILEAREA.CTL"), kTwoDivisions);
  Add(22, NewArea(kPath, 1));
  // Finds the first division's end. Template 1 lies in that division, so the block must go there
  // and not before the last FileDivisionEnd.
  const std::size_t end = kTwoDivisions.find("FileDivisionEnd");
  const std::string want = kTwoDivisions.substr(0, end) + Block(kPath, "Normal") + kTwoDivisions.substr(end);
  EXPECT_EQ(ReadText(bbs.file("FILEAREA.CTL")), want);
  EXPECT_EQ(RegisteredReference(), kPath + "FILES.BBS");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bbs.path()), {}), 1) << "no temporary left";
}

TEST_F(TextAdders, MaximusWithoutDivisionsOrTemplate) {
  const std::string plain = "FileArea A\nDownload /x/a\nUpload /x/up\nEnd FileArea";  // no last line end
  // The name differs in case from FILEAREA.CTL, so the add also shows that the file is found and
  // replaced under its own spelling.
  WriteAll(bbs.file("fileArea.ctl"), plain);
  Add(22, NewArea(kPath, 0));
  const std::string block = Block(kPath, "");
  std::string want = "FileArea A\nDownload /x/a\nUpload /x/up\nEnd FileArea\n" + block;
  // Block builds CR LF lines, but this file uses LF. Erasing the CR leaves the index on the LF,
  // from which the search goes on. The former last line must have gained an LF as well.
  for (std::size_t at = 0; (at = want.find("\r\n", at)) != std::string::npos;) want.erase(at, 1);
  EXPECT_EQ(ReadText(bbs.file("fileArea.ctl")), want);

  // Another upload directory in the template is kept; a 400-character line stays whole.
  const std::string longLine = "% " + std::string(398, 'x');
  // A FileDivisionEnd without a beginning still marks the insert place. The upload /x/up differs
  // from /x/a, so it is taken over along with the ACS.
  WriteAll(bbs.file("fileArea.ctl"), "FileArea A\r\nDownload /x/a\r\nUpload /x/up\r\nACS 5\r\nEnd FileArea\r\n" +
                                         longLine + "\r\nFileDivisionEnd\r\n");
  Add(22, NewArea(kPath, 1));
  EXPECT_EQ(ReadText(bbs.file("fileArea.ctl")),
            "FileArea A\r\nDownload /x/a\r\nUpload /x/up\r\nACS 5\r\nEnd FileArea\r\n" + longLine + "\r\n" +
                Block("/x/up", "5") + "FileDivisionEnd\r\n");
}

TEST_F(TextAdders, MaximusUploadFollowsAnEqualTemplateAndPathsMatchInAnyCase) {
  // The template's upload equals its download but for case and the separator.
  const std::string ctl = "FileArea A\r\nDownload c:\\files\\a\r\nUpload C:\\FILES\\A\\\r\nEnd FileArea\r\n";
  WriteAll(bbs.file("FILEAREA.CTL"), ctl);
  Add(22, NewArea(kPath, 1));
  EXPECT_EQ(ReadText(bbs.file("FILEAREA.CTL")), ctl + Block(kPath, ""));

  // One spelling differs in case and lacks the separator, the other has it; both must count as the
  // area's own path and leave the file untouched.
  for (const std::string stored : {"/SRV/FILES/NEWECHO", "/srv/files/newecho/"}) {
    SCOPED_TRACE(stored);
    const std::string existing = "FileArea B\r\n  Download " + stored + "\r\nEnd FileArea\r\n";
    WriteAll(bbs.file("FILEAREA.CTL"), existing);
    Add(22, NewArea(kPath, 0));
    EXPECT_EQ(ReadText(bbs.file("FILEAREA.CTL")), existing);
    EXPECT_EQ(LogLines().back(), "? Msg  Not adding new area to BBS, area with same path already exists");
  }
}

TEST_F(TextAdders, MaximusTagCannotInjectLines) {
  WriteAll(bbs.file("FILEAREA.CTL"), std::string());
  Add(22, NewArea(kPath, 0, "EVIL\r\nACS 0", "Desc\nUpload /etc/"));
  const std::string text = ReadText(bbs.file("FILEAREA.CTL"));
  // Each CR and each LF becomes one blank, so the tag has two blanks and the description one. The
  // empty file has no line ends to follow, which gives CR LF.
  EXPECT_EQ(text, Block(kPath, "", "EVIL  ACS 0", "Desc Upload /etc/"));
}

TEST_F(TextAdders, MaximusFailedWriteLeavesTheFileWhole) {
  WriteAll(bbs.file("FILEAREA.CTL"), kTwoDivisions);
  // Written by the parent, since the child calls the adder without Add and must not meet the size
  // limit while preparing the list.
  WriteFileAreaList(22, 3);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The new FILEAREA.CTL cannot grow past 100 bytes: as a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, hence the child. With SIGXFSZ ignored, a write past
    // 100 bytes returns an error instead of ending the process, and the rebuilt file is longer
    // than that.
    struct rlimit lim {100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    LogEcho = false;
    RegisterAutoAdders();
    CreateAutoAdder(22)->AddArea(NewArea(kPath, 1));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Tells a reported write error from a child that was killed, which would also leave the old file
  // in place.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the adder ran to its end";
  EXPECT_EQ(LogLines().back(), "? Msg  Unable to add new area to BBS");
  EXPECT_EQ(ReadText(bbs.file("FILEAREA.CTL")), kTwoDivisions);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bbs.path()), {}), 1) << "no temporary left";
  EXPECT_EQ(FileAreaBytes(), fileAreaList);
}

// ---- PCBoard ----

// CNAMES.@@@ of record size `l` with `conferences` records; conference k names
// the lists "DIRk.LST" and "PATHk.LST" in the BBS folder.
Bytes Cnames(std::uint16_t l, int conferences, const std::string& dir) {
  Bytes b;
  PutWord(b, 0, l);
  for (int k = 0; k < conferences; ++k) {
    // The filler is the letter A, so a name read from a wrong offset would not come out empty by
    // chance.
    Bytes rec(l, 0x41);
    // The two name fields span bytes 488 to 552, so a shorter record gets no names. The blank
    // before the first name and the one after the second must be trimmed by the adder.
    if (l >= 553) {
      std::fill(rec.begin() + 488, rec.begin() + 553, 0);
      PutBytes(rec, 488, " " + dir + "DIR" + std::to_string(k) + ".LST");
      PutBytes(rec, 521, dir + "PATH" + std::to_string(k) + ".LST ");
    }
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

Bytes DirRecord(const std::string& listing, const std::string& path, const std::string& desc, std::uint8_t flag) {
  // Three fields of 30 at 0, 30 and 60, five blanks, then the flag in byte 95.
  Bytes r(96, ' ');
  PutBytes(r, 0, listing.substr(0, 30));
  PutBytes(r, 30, path.substr(0, 30));
  PutBytes(r, 60, desc.substr(0, 30));
  r[95] = flag;
  return r;
}

TEST_F(TextAdders, PCBoardAppendsToTheTemplatesLists) {
  // Conferences count from 0, so template 1 is the second record and leads to DIR1.LST and
  // PATH1.LST.
  WriteAll(bbs.file("CNAMES.@@@"), Cnames(554, 3, bbs.dir()));
  const Bytes existing = DirRecord("X", "Y", "Z", 1);
  WriteAll(bbs.file("DIR1.LST"), existing);
  WriteAll(bbs.file("PATH1.LST"), std::string("/old/\r\n"));
  const std::string path = "/pcb/files1/";  // 12 characters
  // Longer than its field: the record must hold the first 30 characters.
  const std::string desc(40, 'D');
  FileMGRrec area = NewArea(path, 1, "NEWECHO", desc);
  area.KeepFiles = -1;
  Add(8, area);
  Bytes want = existing;
  const Bytes added = DirRecord(path + "DIR", path, desc, 0);
  want.insert(want.end(), added.begin(), added.end());
  EXPECT_EQ(ReadAll(bbs.file("DIR1.LST")), want);
  EXPECT_EQ(ReadText(bbs.file("PATH1.LST")), "/old/\r\n" + path + "\r\n");
  EXPECT_EQ(RegisteredReference(), path + "DIR");

  // Already listed or not, the area is added again; KeepFiles other than -1: flag 1.
  area.KeepFiles = 5;
  Add(8, area);
  EXPECT_EQ(ReadAll(bbs.file("DIR1.LST")).size(), 3u * 96);
  // Byte 95 of the third record, which is its flag.
  EXPECT_EQ(ReadAll(bbs.file("DIR1.LST"))[3 * 96 - 1], 1);
}

TEST_F(TextAdders, PCBoardListsNamedByDosPathsAndBadConferences) {
  // The list names are DOS paths of the BBS, translated by the rules.
  Bytes cnames;
  PutWord(cnames, 0, 554);
  Bytes rec(554, 0);
  PutBytes(rec, 488, "C:\\PCB\\DIR.LST");
  PutBytes(rec, 521, "C:\\PCB\\PATHS.LST");
  cnames.insert(cnames.end(), rec.begin(), rec.end());
  WriteAll(bbs.file("CNAMES.@@@"), cnames);
  WriteAll(setup.file("ftrans.cfg"), "C:\\PCB\\ " + bbs.dir() + "\n");
  LoadFtransRules(setup.dir());
  // The conference says DIR.LST, so the file must be found in spite of its case. PATHS.LST does
  // not exist yet and is created by the append.
  WriteAll(bbs.file("dir.lst"), Bytes());
  Add(8, NewArea("/f/", 0));
  EXPECT_EQ(ReadAll(bbs.file("dir.lst")), DirRecord("/f/DIR", "/f/", "New echo", 1));
  EXPECT_EQ(ReadText(bbs.file("PATHS.LST")), "/f/\r\n");

  struct Case {
    const char* what;
    std::uint16_t l;
    int conferences;
    std::uint16_t templ;
  };
  // Size 300 ends before the name fields. Template 4 would start at 2 + 4 * 554 = 2218, past the
  // 556 bytes of the file, and so reads as empty names.
  const Case cases[] = {
      {"record size 300", 300, 2, 0},
      {"conference beyond the end", 554, 1, 4},
      {"a path too long for the listing field", 554, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(bbs.file("CNAMES.@@@"), Cnames(c.l, c.conferences, bbs.dir()));
    // An existing empty list: a refusal cannot come from its absence, and a stray record would
    // show.
    WriteAll(bbs.file("DIR0.LST"), Bytes());
    // The long path has 5 + 24 + 1 = 30 characters and fits its own field, but with "DIR" it has
    // 33 and is refused.
    const std::string path = c.templ == 0 && c.l == 554 ? "/pcb/" + std::string(24, 'p') + "/" : "/f/";
    Add(8, NewArea(path, c.templ));
    EXPECT_EQ(LogLines().back(), "? Msg  Unable to add new area to BBS");
    EXPECT_TRUE(ReadAll(bbs.file("DIR0.LST")).empty());
    EXPECT_TRUE(Registered().empty());
  }
}

}  // namespace
}  // namespace tvx
