/*
 * Checks archive detection, name conversion, packing, unpacking and the clean-up of received files
 * against small archives built in memory or by the real packers. A test writes bytes into the
 * fixture's temporary directory, calls one of the public functions, and then compares the
 * resulting tree, file contents and log lines with what is expected. Tests change the configured
 * archiver rows, the fallback unpacker or the unpack bound to suit themselves, so within a test
 * the order of those changes matters. Rows whose external programs are not installed are reported
 * and skipped. Small shell scripts stand in for an extractor where the test needs to decide
 * exactly what it leaves behind or to see how it was called.
 */
#include "fileecho/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/filehelpers.h"
#include "common/fileio.h"
#include "fileecho/archive_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Member;

class ArchiveTest : public testing::ArchiveFixture {};

// The bytes of a file of `size` zeros with `head` at its start.
Bytes Padded(Bytes head, std::size_t size) {
  // Taking the larger size means a head longer than the requested size is kept whole and never
  // cut. Nine ARJ bytes padded to 40 get 31 zeros after them.
  head.resize(std::max(size, head.size()), 0);
  return head;
}

// Every name under a directory (links not followed) with the bytes of its files.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // With an error code in place of exceptions, a directory that is missing or cannot be read gives
  // an empty or shorter map and does not throw.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // is_regular_file() looks through a link, so the second test is needed to keep a link to a
    // file from being read as if it were that file. Whatever is not a plain file gets the marker
    // text in place of its bytes.
    out[rel] = it->is_regular_file() && !it->is_symlink() ? testing::ReadText(it->path().string()) : "<entry>";
  }
  return out;
}

TEST_F(ArchiveTest, TypeOfFileHeads) {
  Arc(10).Extension = "UC2";
  Arc(10).Signature = "55 43 32 1A";
  const Bytes zip = testing::MakeZip({{"a.txt", "hello"}});
  // The fifth value is the member's extra field: id 0x0007 and length 2, both little-endian, then
  // two data bytes. It must turn the plain ZIP result 5 into 256 + 5 = 261.
  const Bytes avZip = testing::MakeZip({{"a.txt", "hello", 0100644, {0x07, 0x00, 0x02, 0x00, 0xAA, 0xBB}}});
  // A data descriptor: the local header says size 0, the data follows unannounced and
  // only the central directory holds the AV field.
  Bytes described = testing::MakeZip({{"a.txt", "xyz"}});
  {
    // The extra field here is id 0x000F with length 0, four bytes in all. The steps below take it
    // out of the local header only, so detection has to find it through the central directory.
    Bytes central = testing::MakeZip({{"a.txt", "xyz", 0100644, {0x0F, 0x00, 0x00, 0x00}}});
    described = Bytes(central.begin(), central.end());
    described[6] = 0x08;                                   // bit 3: sizes in a descriptor
    for (int i = 18; i < 26; ++i) described[static_cast<std::size_t>(i)] = 0;  // sizes 0 in the local header
    described[28] = 0;                                     // no local extra field: the data moves up
    // The local header has 30 fixed bytes and the name "a.txt" takes 5, so the four bytes of the
    // extra field stand at 35 to 38. Removing them moves everything after them forward by 4.
    described.erase(described.begin() + 30 + 5, described.begin() + 30 + 5 + 4);
    // central offset field of the end record moves by 4
    const std::size_t end = described.size() - 22;
    // The end record is the last 22 bytes, as there is no archive comment, and its directory
    // offset begins at byte 16. Only the low byte is lowered, which is right as long as that byte
    // is at least 4; a larger test archive could need a borrow.
    described[end + 16] = static_cast<std::uint8_t>(described[end + 16] - 4);
  }
  // The two ARJ heads differ only in byte 8: 0x40 there must give 258, and 0x00 must give plain 2.
  Bytes arj = Padded({0x60, 0xEA, 0x1E, 0x00, 0x1E, 0x0B, 0x01, 0x02, 0x40}, 40);
  Bytes arjPlain = Padded({0x60, 0xEA, 0x1E, 0x00, 0x1E, 0x0B, 0x01, 0x02, 0x00}, 40);
  Bytes rar = Padded({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x20, 0x00}, 20);
  Bytes rarPlain = Padded({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x00, 0x00}, 20);
  // The RAR flag word sits at bytes 10 and 11. This head ends after byte 10, so although the 0x20
  // that marks the protected case is present, the incomplete word must not count and the result
  // stays 7.
  Bytes rarShort = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x20};  // one byte of the word
  Bytes uc2 = Padded({0x55, 0x43, 0x32, 0x1A}, 4000);
  const Bytes mark = {0xDB, 0x3A, 0x0F, 0x20, 0x02, 0x20, 0x13, 0x45};
  std::copy(mark.begin(), mark.end(), uc2.end() - 8);  // the last position of the block
  // The same mark at the end of a 1,023-byte file must not count as protection, so this one gives
  // 10 where the 4,000-byte file gives 266.
  Bytes uc2Short = Padded({0x55, 0x43, 0x32, 0x1A}, 1023);
  std::copy(mark.begin(), mark.end(), uc2Short.end() - 8);
  // The LHA method text has to start at byte 2. The variant cut before the closing dash and the
  // one with the text at byte 0 must both give 0.
  const Bytes lha = {0x20, 0x00, '-', 'l', 'h', '5', '-', 0x00};
  const Bytes lhaShort = {0x20, 0x00, '-', 'l', 'h', '5'};
  const Bytes lhaAtZero = {'-', 'l', 'h', '5', '-', 0, 0, 0};
  const Bytes sevenZip = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};

  struct Case {
    const char* name;
    Bytes bytes;
    bool fallback;
    std::uint16_t want;
  };
  // Expected values of 256 and more are 256 plus the row: 258 for ARJ, 261 for ZIP, 263 for RAR,
  // 266 for row 10. The last two cases show that the picture extensions suppress the fallback in
  // any case and anywhere in the path, not only at its end.
  const std::vector<Case> cases = {
      {"A.ZIP", zip, false, 5},
      {"AV.ZIP", avZip, false, 261},
      {"DESC.ZIP", described, false, 261},
      {"A.ARJ", arj, false, 258},
      {"PLAIN.ARJ", arjPlain, false, 2},
      {"A.RAR", rar, false, 263},
      {"PLAIN.RAR", rarPlain, false, 7},
      {"SHORT.RAR", rarShort, false, 7},
      {"A.UC2", uc2, false, 266},
      {"SHORT.UC2", uc2Short, false, 10},
      {"A.LZH", lha, false, 3},
      {"SHORT.LZH", lhaShort, false, 0},
      {"ZERO.LZH", lhaAtZero, false, 0},
      {"A.7Z", sevenZip, false, 9},
      {"PK3", {0x50, 0x4B, 0x03}, false, 0},  // shorter than the signature
      {"TEXT.TXT", {'h', 'i'}, true, 255},
      {"TEXT.TXT", {'h', 'i'}, false, 0},
      {"PICTURE.gif", {'h', 'i'}, true, 0},
      {"photo.Jpg.txt", {'h', 'i'}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_->ExtPrograms.Unpacker.Program = c.fallback ? "unar" : "";
    const std::string path = dir_.file(c.name);
    testing::WriteAll(path, c.bytes);
    EXPECT_EQ(GetArchiveType(path), c.want);
  }
  // The last case of the loop left the fallback unpacker configured, so 0 here and not 255 shows
  // that a file which cannot be opened is settled before the fallback is considered.
  EXPECT_EQ(GetArchiveType(dir_.file("missing.zip")), 0);

  // ARJ moved to row 4: the AV test follows the name, not the row.
  std::swap(Arc(2), Arc(4));
  testing::WriteAll(dir_.file("B.ARJ"), arj);
  EXPECT_EQ(GetArchiveType(dir_.file("B.ARJ")), 260);
  // Without this the final check below would get 255 from the fallback instead of 0.
  cfg_->ExtPrograms.Unpacker.Program = "";
  // An offset above 2,048 counts as 0.
  Arc(10).Signature = "AB CD";
  Arc(10).SigOffset = 3000;
  testing::WriteAll(dir_.file("OFF.BIN"), Bytes{0xAB, 0xCD, 0x00});
  EXPECT_EQ(GetArchiveType(dir_.file("OFF.BIN")), 10);
  // A 1,023-byte file with the byte at offset 1,022 as its last signature byte.
  Arc(10).Signature = "EE";
  Arc(10).SigOffset = 1022;
  Bytes edge(1023, 0);
  edge[1022] = 0xEE;
  testing::WriteAll(dir_.file("EDGE.BIN"), edge);
  EXPECT_EQ(GetArchiveType(dir_.file("EDGE.BIN")), 10);
  // Offset 1,023 is below the 2,048 limit, so it is used as it stands and points just past the
  // last byte of the file.
  Arc(10).SigOffset = 1023;
  EXPECT_EQ(GetArchiveType(dir_.file("EDGE.BIN")), 0);  // beyond the bytes read
}

TEST_F(ArchiveTest, ConvertedNames) {
  struct Case {
    const char* name;
    std::uint8_t from, to;
    const char* want;
  };
  // A matching extension is replaced by the target's, in lower case only when the old one was all
  // lower case: "file.zip" gives "file.7z" but "file.Zip" gives "file.ARJ". Numbered volumes keep
  // their digits and change the letter, so Z01 becomes J01 for ARJ and 701 for row 9. A missing or
  // empty extension is filled in, EXE counts as an archive, LHA and LZH both belong to row 3, and
  // a foreign extension such as TXT is left alone.
  const Case cases[] = {
      {"FILE.ZIP", 5, 2, "FILE.ARJ"}, {"FILE.Z01", 5, 2, "FILE.J01"}, {"NAME.A01", 2, 5, "NAME.Z01"},
      {"FILE.EXE", 5, 2, "FILE.ARJ"}, {"FILE.LHA", 3, 5, "FILE.ZIP"}, {"FILE.LZH", 3, 5, "FILE.ZIP"},
      {"FILE", 5, 2, "FILE.ARJ"},     {"FILE.", 5, 2, "FILE.ARJ"},    {"FILE.A01", 4, 5, "FILE.Z01"},
      {"FILE.J02", 2, 5, "FILE.Z02"}, {"file.zip", 5, 9, "file.7z"},  {"FILE.TXT", 5, 2, "FILE.TXT"},
      {"FILE.Z01", 5, 9, "FILE.701"}, {"A.B.ZIP", 5, 2, "A.B.ARJ"},   {"file.z01", 5, 2, "file.j01"},
      {"Same.zip", 5, 5, "Same.zip"}, {"file.Zip", 5, 2, "file.ARJ"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertedArchiveName(c.name, c.from, c.to), c.want) << c.name;
}

TEST_F(ArchiveTest, MemberNameRule) {
  // Blanks and shell characters are allowed because programs get argument lists, so such names are
  // never interpreted by a shell.
  for (const char* good : {"a", "FILE_ID.DIZ", "name with blanks", "x;y", "$(x)", "[a]"})
    EXPECT_TRUE(IsAcceptableMemberName(good)) << good;
  // The explicit length 3 keeps the NUL inside the string; without it the literal would end after
  // "a" and be an acceptable name. The 256-byte name is one past the limit, and the 255-byte one
  // below is just within it.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "-rf", "a/b", "a\\b", "c:x", "a*", "a?", std::string("a\x01"),
                                std::string("a\0b", 3), std::string(256, 'x')})
    EXPECT_FALSE(IsAcceptableMemberName(bad)) << bad;
  EXPECT_TRUE(IsAcceptableMemberName(std::string(255, 'x')));
}

// Each Linux row that has its programs: the member bytes come back, keep and no keep,
// and a failed pack leaves the old archive as it was.
TEST_F(ArchiveTest, RoundTripOfEachRowWithAPacker) {
  // All 256 byte values are in this member, so any text conversion on the way in or out would
  // show.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  for (std::size_t row : {2u, 5u, 9u}) {
    const std::string packer = Arc(row).AddProgram.str();
    if (!Have(packer) || !Have(Arc(row).ExtractProgram.str())) {
      std::cout << "skipped: " << packer << " is not installed\n";
      continue;
    }
    SCOPED_TRACE(packer);
    const std::string base = Make("row" + std::to_string(row));
    const std::string src = base + "/src", more = base + "/more", out = base + "/out", back = base + "/back";
    fs::create_directories(src + "/sub");
    fs::create_directories(more);
    fs::create_directories(out);
    fs::create_directories(back);
    testing::WriteAll(src + "/a b.txt", std::string("first file\n"));
    testing::WriteAll(src + "/sub/bin.dat", binary);
    testing::WriteAll(src + "/-dash.txt", std::string("dash\n"));
    testing::WriteAll(more + "/c.txt", std::string("third\n"));
    const std::string archive = base + "/test." + Arc(row).Extension.str();
    ASSERT_TRUE(PackArchive(archive, src, static_cast<std::uint16_t>(row), false));
    EXPECT_EQ(GetArchiveType(archive), row);
    ASSERT_TRUE(UnpackArchive(static_cast<std::uint16_t>(row), archive, "*.*", out, true, false));
    // Only row 5 is expected to recreate the subdirectory; the other rows put bin.dat directly
    // into the target.
    const bool keepsDirs = row == 5;
    EXPECT_EQ(testing::ReadText(out + "/a b.txt"), "first file\n");
    EXPECT_EQ(testing::ReadText(out + (keepsDirs ? "/sub/bin.dat" : "/bin.dat")), binary);
    EXPECT_FALSE(fs::exists(out + "/-dash.txt"));  // packed, but no received name may begin so
    EXPECT_TRUE(Logged("?|Warn Removed from unpacked archive: -dash.txt (name not allowed)"));

    // With keep set the pack starts from a copy of the old archive, so the unpack that follows
    // must find both the new c.txt and the earlier "a b.txt".
    ASSERT_TRUE(PackArchive(archive, more, static_cast<std::uint16_t>(row), true));  // added to
    ASSERT_TRUE(UnpackArchive(static_cast<std::uint16_t>(row), archive, "*.TXT", back, true, false));
    EXPECT_EQ(testing::ReadText(back + "/c.txt"), "third\n");
    EXPECT_EQ(testing::ReadText(back + "/a b.txt"), "first file\n");
    EXPECT_FALSE(fs::exists(back + "/bin.dat"));  // the masks, whatever their case
    EXPECT_FALSE(fs::exists(back + "/sub/bin.dat"));

    ASSERT_TRUE(PackArchive(archive, more, static_cast<std::uint16_t>(row), false));  // a new archive
    // The directory itself has to stay, as it is the target of the next unpack. It must be empty
    // because the exact comparison below would otherwise also see the files of the previous round.
    RemoveTree(back, false);
    ASSERT_TRUE(UnpackArchive(static_cast<std::uint16_t>(row), archive, "*.*", back, true, false));
    EXPECT_EQ(Snapshot(back), (std::map<std::string, std::string>{{"c.txt", "third\n"}}));

    const std::string before = testing::ReadText(archive);
    const std::string good = Arc(row).AddSwitches.str();
    // An unknown switch makes the pack program end with an error, so the staged file must be
    // dropped and the old archive keep every byte.
    Arc(row).AddSwitches = "--no-such-switch";
    EXPECT_FALSE(PackArchive(archive, src, static_cast<std::uint16_t>(row), false));
    EXPECT_EQ(testing::ReadText(archive), before);
    Arc(row).AddSwitches = good;
    EXPECT_EQ(Snapshot(base).count(".tvxstage"), 0u);
    // The count above looks for one exact name; this loop finds the staging text anywhere in a
    // relative path, so a leftover with a prefix or suffix is caught too.
    for (const auto& [name, bytes] : Snapshot(base)) EXPECT_EQ(name.find(".tvxstage"), std::string::npos) << name;

    // DOS packing stores the year from 1980 and the seconds halved: 44 is 2024, then month 3, day
    // 15, 13:45, and 15 stands for 30 seconds, giving 2024-03-15 13:45:30.
    const std::uint32_t dos = (44u << 25) | (3u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;
    ASSERT_TRUE(RestoreFileTime(archive, dos));
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, DosPackedToUnix(dos));
  }
}

// The unpack-only rows with archives made here (lhasa and unrar-free), and arj
// reading an archive made here.
TEST_F(ArchiveTest, UnpackOnlyRows) {
  struct Row {
    std::size_t row;
    Bytes bytes;
  };
  const std::vector<Member> members = {{"one.txt", "first\n"}, {"TWO.DAT", "second\n"}};
  if (!Have(Arc(1).ExtractProgram.str()))
    std::cout << "skipped: " << Arc(1).ExtractProgram.str() << " is not installed (ARC and PAK rows)\n";
  for (const Row& r : {Row{3, testing::MakeLha(members)}, Row{7, testing::MakeRar(members)},
                       Row{2, testing::MakeArj(members)}}) {
    const std::string program = Arc(r.row).ExtractProgram.str();
    if (!Have(program)) {
      std::cout << "skipped: " << program << " is not installed\n";
      continue;
    }
    SCOPED_TRACE(program);
    const std::string base = Make("row" + std::to_string(r.row));
    const std::string archive = base + "/test." + Arc(r.row).Extension.str();
    testing::WriteAll(archive, r.bytes);
    if (r.row != 3) {
      EXPECT_EQ(GetArchiveType(archive), r.row);  // the LHA signature names -lh5- only
    }
    const std::string out = Make("row" + std::to_string(r.row) + "/out");
    ASSERT_TRUE(UnpackArchive(static_cast<std::uint16_t>(r.row), archive, "*.TXT", out, true, false));
    EXPECT_EQ(Snapshot(out), (std::map<std::string, std::string>{{"one.txt", "first\n"}}));
    // Never overwriting: a second unpack leaves the file there as it is.
    testing::WriteAll(out + "/one.txt", std::string("mine\n"));
    // The result is ignored because programs may differ in how they report a file that already
    // exists. What counts is that the existing text survives.
    IgnoreResult(UnpackArchive(static_cast<std::uint16_t>(r.row), archive, "*.*", out, true, false));
    EXPECT_EQ(testing::ReadText(out + "/one.txt"), "mine\n");
    // Row 2 is left out because it has a pack program, which the round trip test uses. The other
    // two rows can only extract, so packing must fail.
    if (r.row != 2) {
      EXPECT_FALSE(PackArchive(archive, out, static_cast<std::uint16_t>(r.row), false));  // no packer
    }
  }
}

// Hostile archives: nothing lands outside the work directory, nothing but regular
// files and directories stays in it.
TEST_F(ArchiveTest, HostileArchivesStayInsideTheWorkDirectory) {
  const std::string canary = Make("canary");
  testing::WriteAll(canary + "/keep.txt", std::string("canary\n"));
  // Mode 0120777 makes a member a symbolic link whose contents are its target. In the fifth set
  // the link leads from h5-4/deep/work up three levels to the canary directory, and the next
  // member tries to write through it. The other sets try parent paths, an absolute path and a name
  // that looks like a switch.
  const std::vector<std::vector<Member>> sets = {
      {{"../x", "up\n"}},
      {{"/abs", "absolute\n"}},
      {{"a/../../x", "up again\n"}},
      {{"-n", "dash\n"}},
      {{"lnk", "../../../canary", 0120777}, {"lnk/evil", "through the link\n"}},
      {{"lnk", "/tmp", 0120777}},
  };
  struct Row {
    std::size_t row;
    Bytes (*make)(const std::vector<Member>&);
  };
  for (const Row& r : {Row{5, &testing::MakeZip}, Row{3, &testing::MakeLha}, Row{7, &testing::MakeRar},
                       Row{2, &testing::MakeArj}}) {
    const std::string program = Arc(r.row).ExtractProgram.str();
    if (!Have(program)) {
      std::cout << "skipped: " << program << " is not installed\n";
      continue;
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
      SCOPED_TRACE(program + " set " + std::to_string(i));
      std::vector<Member> members = sets[i];
      members.emplace_back("ok.txt", "fine\n");
      // Each row and set gets its own directories, so leftovers of one run cannot hide or imitate
      // those of another. The depth of deep/work is also what makes the link target of three
      // parent steps reach the canary.
      const std::string base = Make("h" + std::to_string(r.row) + "-" + std::to_string(i));
      const std::string work = Make("h" + std::to_string(r.row) + "-" + std::to_string(i) + "/deep/work");
      const std::string archive = base + "/hostile.bin";
      testing::WriteAll(archive, r.make(members));
      // Taken after the archive is written, so that the archive itself does not show up as a new
      // name later.
      const auto around = Snapshot(dir_.path().string());
      // An extractor may refuse the whole archive or skip the bad members, so success is not
      // required; the checks below must hold either way.
      IgnoreResult(UnpackArchive(static_cast<std::uint16_t>(r.row), archive, "*.*", work, true, false));
      EXPECT_EQ(Snapshot(canary), (std::map<std::string, std::string>{{"keep.txt", "canary\n"}}));
      // This path lies outside the temporary directory, where the snapshots would not see it, so
      // it needs a check of its own.
      EXPECT_FALSE(fs::exists("/abs"));
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        EXPECT_TRUE(it->is_regular_file() || (it->is_directory() && !it->is_symlink())) << it->path();
        EXPECT_TRUE(IsAcceptableMemberName(it->path().filename().string())) << it->path();
      }
      // Outside the work directory nothing changed.
      for (const auto& [name, bytes] : Snapshot(dir_.path().string())) {
        if (name.find("/deep/work") == std::string::npos && name != "main.log") {
          EXPECT_TRUE(around.count(name)) << name;
        }
      }
    }
  }
}

// An extractor that leaves a FIFO, a link and (as root) a device: the sweep removes them.
TEST_F(ArchiveTest, SweepRemovesWhatIsNoRegularFile) {
  const std::string bin = Make("bin");
  const std::string outside = Make("outside");
  testing::WriteAll(outside + "/mine.txt", std::string("mine\n"));
  // The script runs with the target as its working directory, so its relative names land there.
  // Making the device may fail without ending the script, and the marker file made-dev is written
  // outside the target only when it worked. The last name holds a control byte, which the log must
  // show as "?".
  testing::Script(dir_, "bin/tvxext",
                  "mkfifo fifo\nln -s " + outside + " link\nln -s " + outside + "/mine.txt filelink\n"
                  "mknod dev c 1 3 2>/dev/null && touch " + dir_.file("made-dev") +
                      "\nmkdir -p sub/deeper\nmkfifo sub/deeper/pipe\n"
                  "echo data > ok.txt\nprintf x > \"$(printf 'bad\\001name')\"\nexit 0\n");
  // The system directories have to stay in PATH, since the script itself calls mkfifo, ln, mknod
  // and others.
  testing::PathScope path(bin + ":/usr/bin:/bin");
  Arc(10).Extension = "TST";
  Arc(10).Signature = "54 53 54";
  Arc(10).ExtractProgram = "tvxext";
  const std::string work = Make("work");
  testing::WriteAll(dir_.file("a.tst"), std::string("TST"));
  // Removing entries in the sweep does not make an unpack fail; the program ended with 0 and
  // stayed within the bound.
  ASSERT_TRUE(UnpackArchive(10, dir_.file("a.tst"), "*.*", work, true, false));
  EXPECT_EQ(Snapshot(work), (std::map<std::string, std::string>{
                                {"ok.txt", "data\n"}, {"sub", "<entry>"}, {"sub/deeper", "<entry>"}}));
  EXPECT_EQ(testing::ReadText(outside + "/mine.txt"), "mine\n");
  EXPECT_TRUE(Logged("?|Warn Removed from unpacked archive: fifo (not a regular file)"));
  EXPECT_TRUE(Logged("?|Warn Removed from unpacked archive: link (a link)"));
  EXPECT_TRUE(Logged("?|Warn Removed from unpacked archive: sub/deeper/pipe (not a regular file)"));
  EXPECT_TRUE(Logged("?|Warn Removed from unpacked archive: bad?name (name not allowed)"));
  if (fs::exists(dir_.file("made-dev"))) {  // root with the right to make devices
    EXPECT_TRUE(Logged("Removed from unpacked archive: dev (not a regular file)"));
  } else {
    std::cout << "no device made: not root, or no right to make devices here\n";
  }
}

TEST_F(ArchiveTest, ArgumentsArriveWholeAndNoProgramRunsFromTheWorkDirectory) {
  const std::string bin = Make("bin");
  // Writes each argument on a line of its own, so a value that was split or joined on the way
  // shows up as a different number of lines. The working directory goes into a second file.
  testing::Script(dir_, "bin/tvxrec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir_.file("args") +
                                          "\"\npwd > \"" + dir_.file("cwd") + "\"\n");
  Arc(10).Extension = "TST";
  Arc(10).Signature = "54 53 54";
  Arc(10).ExtractProgram = "tvxrec";
  // The quotes group words and are dropped: these switches must arrive as two arguments, "-x" and
  // "two words".
  Arc(10).ExtractSwitches = "-x \"two words\"";
  const std::string work = Make("work");
  // A pack program of the same name inside the work directory, and PATH entries
  // that name the current directory.
  testing::Script(dir_, "work/tvxrec", "touch " + dir_.file("ran") + "\n");
  // A shell would split this name at the blank and act on the semicolon, the pipe and the $(x); it
  // must arrive as one unchanged argument.
  const std::string name = dir_.file("a b;|$(x)'\"-q.tst");
  testing::WriteAll(name, std::string("TST"));
  {
    testing::PathScope path(":.:work:" + bin + ":/usr/bin:/bin");
    const std::string here = CurrentDir();
    // An empty PATH entry and "." both mean the current directory, so being inside the work
    // directory makes them point at the script planted there.
    ASSERT_TRUE(ChangeDir(work));
    // An expectation that fails does not end the test, so the change back to the old directory
    // still runs.
    EXPECT_TRUE(UnpackArchive(10, name, "*.*", work, true, false));
    ASSERT_TRUE(ChangeDir(here));
  }
  EXPECT_EQ(testing::ReadText(dir_.file("args")), "-x\ntwo words\n" + name + "\n");
  EXPECT_EQ(testing::ReadText(dir_.file("cwd")), work + "\n");
  EXPECT_FALSE(fs::exists(dir_.file("ran")));

  // The fallback unpacker's template: the values go inside their words once.
  cfg_->ExtPrograms.Unpacker.Program = "tvxrec";
  // The first placeholder takes the archive and the second the masks. The template is split into
  // words before they are filled in, so the two masks with a blank between them stay in one
  // argument and the program gets three in all.
  cfg_->ExtPrograms.Unpacker.Parameters = "-e @1 --masks=@2";
  {
    testing::PathScope path(bin + ":/usr/bin:/bin");
    EXPECT_TRUE(UnpackArchive(255, name, "*.TIC *.ZIP", work, false, false));
  }
  EXPECT_EQ(testing::ReadText(dir_.file("args")), "-e\n" + name + "\n--masks=*.TIC *.ZIP\n");
  EXPECT_FALSE(UnpackArchive(11, name, "*.*", work, true, false));  // no such archiver
}

TEST_F(ArchiveTest, AnUnpackPastTheBoundIsStoppedAndTakesItsFilesBack) {
  if (!Have("zip") || !Have("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  const std::string src = Make("src");
  {
    // 40 MB of zeros pack into some 40 KB.
    const std::string big = src + "/zeros.bin";
    testing::WriteAll(big, std::string());
    // Truncating an empty file to a larger size extends it with zeros, giving 41,943,040 bytes
    // without writing them.
    ASSERT_EQ(::truncate(big.c_str(), 40 << 20), 0);
  }
  const std::string archive = dir_.file("bomb.zip");
  ASSERT_TRUE(PackArchive(archive, src, 5, false));
  // Ten times an archive of some 40 KB is about 400 KB, less than the minimum, so the bound is 1
  // MB and the 40 MB member passes it early. The short watch interval lets the running program be
  // caught in the act.
  UnpackBound.minimumBytes = 1 << 20;
  UnpackBound.factor = 10;
  UnpackBound.watchMillis = 5;
  const std::string work = Make("work");
  // A file that was there before the unpack must survive it: taking back a stopped unpack may only
  // remove what that unpack wrote.
  testing::WriteAll(work + "/there.before", std::string("x"));
  EXPECT_FALSE(UnpackArchive(5, archive, "*.*", work, true, false));
  EXPECT_TRUE(Logged("!|Msg  Unpacking of bomb.zip stopped: more than 1 MB unpacked")) << ::testing::PrintToString(Lines());
  EXPECT_EQ(Snapshot(work), (std::map<std::string, std::string>{{"there.before", "x"}}));
}

TEST_F(ArchiveTest, RemoveTreeUnlinksLinksAndNeverFollowsThem) {
  const std::string outside = Make("outside");
  testing::WriteAll(outside + "/precious.txt", std::string("keep\n"));
  const std::string work = Make("work");
  fs::create_directories(work + "/a/b/c");
  testing::WriteAll(work + "/a/b/c/f", std::string("x"));
  fs::create_directory_symlink(outside, work + "/a/dirlink");
  fs::create_symlink(outside + "/precious.txt", work + "/filelink");
  ::chmod((work + "/a/b").c_str(), 0500);  // closed as an archiver may leave it
  // Deeper than the levels held open at once.
  std::string deep = work + "/d";
  fs::create_directories(deep);
  {
    const std::string here = CurrentDir();
    ASSERT_TRUE(ChangeDir(deep));
    // The chain goes far past the 64 levels where the sweep and the file listing stop. Removal has
    // to reach the leaf at the bottom, because a directory that still holds something cannot be
    // removed.
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(::mkdir("n", 0755), 0);
      ASSERT_EQ(::chdir("n"), 0);
    }
    testing::WriteAll("leaf", std::string("x"));
    // The process must leave the tree before it is removed, or it would go on in a directory that
    // no longer exists.
    ASSERT_TRUE(ChangeDir(here));
  }
  // Success also requires dealing with the directory set to 0500: without write permission on it,
  // an ordinary user cannot remove the entry inside it.
  EXPECT_TRUE(RemoveTree(work, true));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(testing::ReadText(outside + "/precious.txt"), "keep\n");
  // A link given as the directory is unlinked, not followed.
  fs::create_directory_symlink(outside, dir_.file("dirlink"));
  EXPECT_TRUE(RemoveTree(dir_.file("dirlink"), true));
  // symlink_status looks at the link itself, while a plain existence test would follow it and
  // report on the directory outside.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file("dirlink"))));
  EXPECT_EQ(testing::ReadText(outside + "/precious.txt"), "keep\n");
}

}  // namespace
}  // namespace tvx
