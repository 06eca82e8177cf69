/*
 * Runs the archive work functions on real files in a scratch directory and checks return values,
 * remaining files and log lines. Shell scripts stand in for the scanner and the converter: they
 * write down their arguments and exit with a chosen code, so a test can tell whether and how they
 * were called. The clamscan and nested archive tests use installed programs and are skipped where
 * these are missing. Within a test the steps build on each other, since cfg_ and the files on disk
 * carry over from one call to the next.
 */
#include "fileecho/archivework.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "fileecho/archive.h"
#include "fileecho/archive_testing.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::Member;

class ArchiveWorkTest : public testing::ArchiveFixture {
 protected:
  // Joins the relative paths of the regular files with blanks, in the order RegularFilesUnder
  // gives them, so one comparison checks a whole tree. Directories do not show up by themselves.
  std::string Names(const std::string& dir) {
    std::string out;
    for (const std::string& f : RegularFilesUnder(dir)) out += (out.empty() ? "" : " ") + f;
    return out;
  }
};

TEST_F(ArchiveWorkTest, WorkDirectoriesArePrivateAndGoOnEveryPath) {
  // Declared outside the try block so that the path can still be checked after w has been
  // destroyed.
  std::string seen;
  try {
    WorkDir w;
    ASSERT_TRUE(w.ok());
    seen = w.path();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(seen.rfind(dir_.dir() + "tmp/", 0), 0u) << seen;
    struct stat st {};
    ASSERT_EQ(::stat(seen.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(seen + "/a/b");
    testing::WriteAll(seen + "/a/b/f", std::string("x"));
    // Thrown while the directory holds a nested file, so the destructor has to clear a filled tree
    // during unwinding.
    throw std::runtime_error("on the way out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(seen));

  // No object owns this directory, so it must be cleared by hand; the trailing "/" checks that
  // both spellings of the path work.
  const std::string made = MakeWorkDir();
  ASSERT_FALSE(made.empty());
  fs::create_directories(made + "/x/y");
  EXPECT_TRUE(ClearWorkDir(made + "/"));
  EXPECT_FALSE(fs::exists(made));

  // mkdtemp does not create missing parents, so a WorkPath that does not exist makes both ways of
  // creating a directory fail.
  cfg_->WorkPath = dir_.dir() + "missing/";
  WorkDir none;
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(MakeWorkDir(), "");
}

TEST_F(ArchiveWorkTest, VirusScanByScriptedScanner) {
  const std::string bin = Make("bin");
  // The script writes one argument per line to "scanargs" and takes its exit code from the file
  // "code", so the test can change the result without rewriting the script. Whether "scanargs"
  // exists shows if it ran.
  testing::Script(dir_, "bin/scan", "printf '%s\\n' \"$@\" > " + dir_.file("scanargs") + "\nexit $(cat " +
                                        dir_.file("code") + ")\n");
  // Written as a plain file and not through Script, because the execute check has to fail on it.
  testing::WriteAll(dir_.file("notexec"), std::string("#!/bin/sh\nexit 0\n"));
  // The script directory comes first so that "scan" is found there; the system directories stay
  // because the script calls cat.
  testing::PathScope path(bin + ":/usr/bin:/bin");
  const std::string d = Make("unpacked");
  testing::WriteAll(d + "/readme.txt", std::string("text"));
  cfg_->ExtPrograms.VirusScanner.Program = "scan";
  cfg_->ExtPrograms.VirusScanner.Parameters = "-r @1";
  cfg_->VirusMaxClean = 3;
  // 9 is above the limit of 3, so a scanner that ran would give 1; the 0 below can only come from
  // skipping it.
  testing::WriteAll(dir_.file("code"), std::string("9"));
  EXPECT_EQ(RunVirusScan(d), 0);  // scan mode 0 and no program file: not run
  EXPECT_FALSE(fs::exists(dir_.file("scanargs")));
  fs::create_directories(d + "/lib");
  testing::WriteAll(d + "/lib/x.Dll", std::string("MZ"));
  EXPECT_EQ(RunVirusScan(d), 1);  // found two levels down, any case
  EXPECT_EQ(testing::ReadText(dir_.file("scanargs")), "-r\n" + d + "\n");
  testing::WriteAll(dir_.file("code"), std::string("3"));
  EXPECT_EQ(RunVirusScan(d), 0);  // the limit itself is clean
  testing::WriteAll(dir_.file("code"), std::string("4"));
  EXPECT_EQ(RunVirusScan(d), 1);
  // Only readme.txt is left, which mode 0 would pass with 0 unscanned. The script still exits with
  // 4, so the 1 below proves that mode 2 runs the scanner.
  fs::remove_all(d + "/lib");
  cfg_->UnpackAll = 2;  // any mode but 0: always scanned
  EXPECT_EQ(RunVirusScan(d), 1);
  EXPECT_EQ(RunVirusScan(dir_.file("nowhere")), 254);
  // Three ways to have no usable scanner follow: a file that is not executable, a name not found
  // on PATH and an empty setting.
  cfg_->ExtPrograms.VirusScanner.Program = dir_.file("notexec");
  EXPECT_EQ(RunVirusScan(d), 255);
  cfg_->ExtPrograms.VirusScanner.Program = "noscanner";
  EXPECT_EQ(RunVirusScan(d), 255);
  cfg_->ExtPrograms.VirusScanner.Program = "";
  EXPECT_EQ(RunVirusScan(d), 255);
}

TEST_F(ArchiveWorkTest, ClamscanWithASignatureOfOurOwn) {
  if (!Have("clamscan")) GTEST_SKIP() << "clamscan is not installed";
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  std::string hex;
  for (char ch : eicar) {
    const auto c = static_cast<unsigned char>(ch);
    static const char* kHex = "0123456789abcdef";
    // The high half of the byte comes first: "X" is 0x58 and becomes "58".
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  // With a database of just this one signature, the result does not depend on the virus databases
  // installed on the system.
  testing::WriteAll(dir_.file("test.ndb"), "Tvx-Test-Signature:0:*:" + hex + "\n");
  cfg_->ExtPrograms.VirusScanner.Program = "clamscan";
  cfg_->ExtPrograms.VirusScanner.Parameters = "--no-summary --quiet -r -d " + dir_.file("test.ndb") + " @1";
  // clamscan exits with 0 when nothing is found and 1 on a match, so the limit has to be 0.
  cfg_->VirusMaxClean = 0;
  const std::string a = Make("a"), b = Make("b"), c = Make("c");
  testing::WriteAll(a + "/x.exe", eicar);
  fs::create_directories(b + "/lib");
  testing::WriteAll(b + "/lib/x.dll", eicar);
  // The .exe name matters: in scan mode 0 a tree without a program file would give 0 without the
  // scanner having run.
  testing::WriteAll(c + "/clean.exe", std::string("nothing to see"));
  EXPECT_EQ(RunVirusScan(a), 1);
  EXPECT_EQ(RunVirusScan(b), 1);
  EXPECT_EQ(RunVirusScan(c), 0);
}

TEST_F(ArchiveWorkTest, UnwantedAndExtraFileLists) {
  const std::string work = Make("work");
  for (const char* n : {"READ.NFO", "x.Nfo", "keep.txt", "Junk.Bak"}) testing::WriteAll(work + "/" + n, std::string(n));
  // A directory whose name fits the mask *.nfo; it must survive, since only files are erased.
  fs::create_directories(work + "/sub.nfo");
  EXPECT_FALSE(RemoveUnwantedFiles(work));  // no list configured
  // Covers CRLF line ends, an empty line, a mask with blanks around it and a mask with a "/",
  // which is ignored.
  testing::WriteAll(dir_.file("unwanted.lst"), std::string("*.nfo\r\n\r\n  JUNK.BAK  \r\n../keep.txt\r\n"));
  cfg_->UnwantedFilesList = dir_.file("unwanted.lst");
  EXPECT_TRUE(RemoveUnwantedFiles(work));
  EXPECT_EQ(Names(work), "keep.txt");
  EXPECT_TRUE(fs::is_directory(work + "/sub.nfo"));
  EXPECT_TRUE(Logged("#|Msg  Removing unwanted file : READ.NFO"));
  EXPECT_TRUE(Logged("#|Msg  Removing unwanted file : Junk.Bak"));
  // Nothing matches any more, so the second run reports false although the list is still set.
  EXPECT_FALSE(RemoveUnwantedFiles(work));

  const std::string extra = Make("extra");
  testing::WriteAll(extra + "/AD.TXT", std::string("advert"));
  testing::WriteAll(extra + "/Keep.TXT", std::string("operator's"));
  testing::WriteAll(extra + "/other.doc", std::string("no"));
  // The lower-case mask has to find AD.TXT and Keep.TXT but not other.doc.
  testing::WriteAll(dir_.file("extra.lst"), extra + "/*.txt\n");
  cfg_->AddFilesList = dir_.file("extra.lst");
  // The second round finds the extra files again only if the first one copied them instead of
  // moving them.
  for (int install = 0; install < 2; ++install) {
    const std::string w = Make("install" + std::to_string(install));
    // Differs from the operator's Keep.TXT in case only, so the member must win and keep its
    // contents.
    testing::WriteAll(w + "/keep.txt", std::string("member"));
    EXPECT_TRUE(AddExtraFiles(w));
    EXPECT_EQ(Names(w), "AD.TXT keep.txt");
    EXPECT_EQ(testing::ReadText(w + "/keep.txt"), "member");
  }
  EXPECT_EQ(Names(extra), "AD.TXT Keep.TXT other.doc");  // the operator's files stay
  EXPECT_TRUE(Logged("#|Msg  Added file to archive : AD.TXT"));
  // A list that is configured but does not exist counts as an empty one.
  cfg_->AddFilesList = dir_.file("none.lst");
  EXPECT_FALSE(AddExtraFiles(work));
}

TEST_F(ArchiveWorkTest, ExternalConverterGetsItsArgumentsInTheWorkDirectory) {
  const std::string bin = Make("bin");
  // Prints each argument and then the current directory on lines of their own, so argument borders
  // and working directory can be checked together.
  testing::Script(dir_, "bin/eac", "printf '%s\\n' \"$@\" \"$(pwd)\" > " + dir_.file("args") + "\nexit 261\n");
  testing::PathScope path(bin + ":/usr/bin:/bin");
  const std::string w = Make("w");
  EXPECT_EQ(ConvertArchive(w + "/a b.zip", w), 255);  // none configured
  cfg_->ExtPrograms.Converter.Program = "eac";
  cfg_->ExtPrograms.Converter.Parameters = "@1 -to=@2";
  EXPECT_EQ(ConvertArchive(w + "/a b.zip", w + "/"), 5);  // the low byte of 261
  // The blank in "a b.zip" does not split the argument, @2 is replaced inside a longer word, and
  // the trailing "/" of the work directory is gone.
  EXPECT_EQ(testing::ReadText(dir_.file("args")), w + "/a b.zip\n-to=" + w + "\n" + w + "\n");
  EXPECT_EQ(ConvertArchive(w + "/a b.zip", dir_.file("missing")), 255);
}

class NestedTest : public ArchiveWorkTest {
 protected:
  void SetUp() override {
    // The base SetUp must come before the skip: googletest calls TearDown for a skipped test too,
    // and that closes the log and restores Cfg from saved_.
    ArchiveWorkTest::SetUp();
    if (!Have("zip") || !Have("unzip") || !Have("arj")) GTEST_SKIP() << "zip, unzip or arj is not installed";
  }
  // Packs the files into dir/name with archiver n.
  void Pack(const std::string& dir, const std::string& name, std::uint16_t n,
            const std::map<std::string, std::string>& files) {
    WorkDir w;
    for (const auto& [f, bytes] : files) testing::WriteAll(w.path() + "/" + f, bytes);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(PackArchive(dir + "/" + name, w.path(), n, false));
  }
};

TEST_F(NestedTest, InnerArchivesAreConvertedFirst) {
  const std::string d = Make("d");
  const std::string stage = Make("stage");
  // Built from the inside out, as the bytes of each finished ZIP become a member of the next.
  // Number 5 is the ZIP archiver and 2 the ARJ one.
  Pack(stage, "inner.zip", 5, {{"deep.txt", "deep\n"}});
  Pack(stage, "middle.zip", 5, {{"inner.zip", testing::ReadText(stage + "/inner.zip")}, {"m.txt", "m\n"}});
  fs::create_directories(d + "/sub");
  Pack(d + "/sub", "outer.zip", 5, {{"middle.zip", testing::ReadText(stage + "/middle.zip")}});
  testing::WriteAll(d + "/plain.txt", std::string("not an archive"));
  ConvertNestedArchives(d, 2, false, false);
  // The exact list also shows that neither outer.zip nor the held $$$.$$$ is left.
  EXPECT_EQ(Names(d), "plain.txt sub/outer.arj");
  EXPECT_EQ(GetArchiveType(d + "/sub/outer.arj"), 2);
  const std::string o = Make("o"), m = Make("m"), i = Make("i");
  ASSERT_TRUE(UnpackArchive(2, d + "/sub/outer.arj", "*.*", o, true, false));
  EXPECT_EQ(Names(o), "middle.arj");
  ASSERT_TRUE(UnpackArchive(2, o + "/middle.arj", "*.*", m, true, false));
  EXPECT_EQ(Names(m), "inner.arj m.txt");
  ASSERT_TRUE(UnpackArchive(2, m + "/inner.arj", "*.*", i, true, false));
  EXPECT_EQ(testing::ReadText(i + "/deep.txt"), "deep\n");
  EXPECT_TRUE(Logged("#|Msg  Converting nested archive outer.zip to outer.arj"));
  EXPECT_TRUE(Logged("#|Msg  Converting nested archive inner.zip to inner.arj"));
  // Inner first: the line of the inner archive comes before the outer one's end.
  const auto lines = Lines();
  std::size_t inner = 0, outer = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find("inner.zip to") != std::string::npos) inner = k;
    // Later matches overwrite earlier ones, so outer ends at the last call naming outer.arj. If
    // there were none it would stay 0 and the comparison below would fail.
    if (lines[k].find("Call") != std::string::npos && lines[k].find("outer.arj") != std::string::npos) outer = k;
  }
  EXPECT_LT(inner, outer);
  // No work directory is left behind.
  EXPECT_TRUE(fs::is_empty(dir_.dir() + "tmp"));
}

TEST_F(NestedTest, ProtectedAndSameFormatArchives) {
  const std::string d = Make("d");
  // Made by hand because its extra field is what gets the archive recognised as AV protected;
  // same.zip is an ordinary ZIP.
  testing::WriteAll(d + "/av.zip", testing::MakeZip({{"a.txt", "a\n", 0100644, {0x07, 0x00, 0x02, 0x00, 0xAA, 0xBB}}}));
  Pack(d, "same.zip", 5, {{"s.txt", "s\n"}});
  const std::string avBefore = testing::ReadText(d + "/av.zip");
  const std::string sameBefore = testing::ReadText(d + "/same.zip");
  // Target 5 is the format both files already have: av.zip is left for its protection, same.zip
  // because force is off.
  ConvertNestedArchives(d, 5, false, false);
  EXPECT_EQ(testing::ReadText(d + "/av.zip"), avBefore);
  EXPECT_EQ(testing::ReadText(d + "/same.zip"), sameBefore);
  EXPECT_TRUE(Logged("#|Msg  Not converting AV protected, nested archive av.zip"));

  ConvertNestedArchives(d, 5, true, true);  // forced, AV allowed: both repacked under their names
  EXPECT_EQ(Names(d), "av.zip same.zip");
  EXPECT_NE(testing::ReadText(d + "/av.zip"), avBefore);
  EXPECT_TRUE(Logged("#|Msg  Converting nested archive same.zip to same.zip"));  // (same bytes again)
  EXPECT_EQ(GetArchiveType(d + "/av.zip"), 5);  // the protection is gone

  // A repack that fails keeps the archive as it was.
  const std::string keep = testing::ReadText(d + "/same.zip");
  // An unknown switch makes the packing fail after the original has been renamed to $$$.$$$, so
  // this run takes the path that renames it back.
  Arc(5).AddSwitches = "--no-such-switch";
  ConvertNestedArchives(d, 5, true, false);
  EXPECT_EQ(testing::ReadText(d + "/same.zip"), keep);
  // Also shows that no held file stays behind after the failed repacks.
  EXPECT_EQ(Names(d), "av.zip same.zip");
}

}  // namespace
}  // namespace tvx
