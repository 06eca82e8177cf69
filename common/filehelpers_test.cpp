/*
 * Runs the helpers on real files in temporary directories and checks both the returned code and
 * what is left on the disk. A failed call must leave the old files and their contents as they
 * were, so many checks read a file again after a refusal. Tests that need root, an ordinary user
 * or a second file system skip themselves where the machine does not offer it. Those that change
 * the current directory put it back before checking results, since it is shared by the whole
 * process.
 */
#include "common/filehelpers.h"
#include "common/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Gives the raw bytes, so line ends show up in comparisons exactly as written.
std::string Text(const std::string& name) {
  auto b = ReadAll(name);
  return {b.begin(), b.end()};
}

// Both kinds of file are first opened without create, which must fail and make nothing, and then
// with it.
TEST(FileHelpers, ResetCreatesMissingPathOnlyWhenAsked) {
  TempDir t;
  RecordFile f(t.file("a/b/c.dat"));
  EXPECT_EQ(ResetFile(f, 16, false), kIoPathNotFound);
  // Not even the first level of the path may appear.
  EXPECT_FALSE(fs::exists(t.file("a")));
  EXPECT_EQ(ResetFile(f, 16, true), kIoOk);
  EXPECT_TRUE(f.IsOpen());
  // The file was created, closed and opened again inside ResetFile; the record size must survive
  // that.
  EXPECT_EQ(f.RecSize(), 16);
  EXPECT_EQ(fs::file_size(t.file("a/b/c.dat")), 0u);
  EXPECT_EQ(f.Close(), kIoOk);

  TextFile text(t.file("x/y.txt"));
  EXPECT_EQ(ResetText(text, false), kIoPathNotFound);
  EXPECT_EQ(ResetText(text, true), kIoOk);
  EXPECT_EQ(text.mode, TextMode::Input);
  // The new file is empty and open for reading, so it is at its end at once.
  EXPECT_TRUE(TextEof(text));
  EXPECT_EQ(TextClose(text), kIoOk);

  // An existing file opened with create keeps its contents.
  WriteAll(t.file("keep.dat"), std::string("12345678"));
  RecordFile keep(t.file("keep.dat"));
  ASSERT_EQ(ResetFile(keep, 4, true), kIoOk);
  std::int64_t n = 0;
  ASSERT_EQ(keep.Size(n), kIoOk);
  // Size counts records, not bytes: 8 bytes in records of 4 are 2.
  EXPECT_EQ(n, 2);
}

// The same TextFile is opened again and again, which works because it is closed in between.
TEST(FileHelpers, RewriteAndAppendText) {
  TempDir t;
  TextFile f(t.file("logs/new.log"));
  ASSERT_EQ(AppendText(f), kIoOk);  // missing file and path are created
  ASSERT_EQ(TextWriteLn(f, "one"), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  // The file exists now, so this open must go to its end and leave "one" in place.
  ASSERT_EQ(AppendText(f), kIoOk);
  ASSERT_EQ(TextWriteLn(f, "two"), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  // TextWriteLn ends a line with CR LF, which the raw comparison makes visible.
  EXPECT_EQ(Text(t.file("logs/new.log")), "one\r\ntwo\r\n");
  ASSERT_EQ(RewriteText(f), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  EXPECT_EQ(Text(t.file("logs/new.log")), "");
  // Two levels are missing here, so the path has to be made recursively.
  RecordFile r(t.file("deep/er/r.dat"));
  EXPECT_EQ(RewriteFile(r, 8), kIoOk);
}

TEST(FileHelpers, EraseAndEmpty) {
  TempDir t;
  EXPECT_EQ(EraseFile(t.file("none")), kIoFileNotFound);
  // unlink reports ENOENT here as for the missing file above; the different code comes from
  // looking at the name.
  EXPECT_EQ(EraseFile(t.file("nodir/none")), kIoPathNotFound);
  ::mkdir(t.file("dir").c_str(), 0755);
  EXPECT_EQ(EraseFile(t.file("dir")), kIoAccessDenied);  // a directory is not erased as a file
  WriteAll(t.file("gone"), std::string("x"));
  EXPECT_EQ(EraseFile(t.file("gone")), kIoOk);
  EXPECT_FALSE(fs::exists(t.file("gone")));
  TextFile text(t.file("t.txt"));
  WriteAll(t.file("t.txt"), std::string("x"));
  EXPECT_EQ(EraseText(text), kIoOk);

  WriteAll(t.file("full"), std::string("contents"));
  ::chmod(t.file("full").c_str(), 0640);
  // The mode 0640 differs from the 0644 that a new file gets under the common umask 022, so
  // finding it below shows that the empty replacement took over the old mode.
  EXPECT_EQ(EmptyFile(t.file("full")), kIoOk);
  EXPECT_EQ(fs::file_size(t.file("full")), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(t.file("full").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Emptying must not create: the code is that of the failed open, and the next check looks for a
  // stray file.
  EXPECT_EQ(EmptyFile(t.file("missing")), kIoFileNotFound);
  EXPECT_FALSE(fs::exists(t.file("missing")));
  // Only "dir" and "full" are left; a third entry would be a leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

// EmptyFile puts a new file in place of the old one, so the owner has to be carried over
// explicitly.
TEST(FileHelpers, EmptyingAndCuttingKeepTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  TempDir t;
  WriteAll(t.file("owned"), std::string("contents"));
  // Both ids differ from root's 0, so a replacement left in root's ownership would show.
  ASSERT_EQ(::chown(t.file("owned").c_str(), 4321, 8765), 0);
  EXPECT_EQ(EmptyFile(t.file("owned")), kIoOk);
  struct stat st {};
  ASSERT_EQ(::stat(t.file("owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
}

TEST(FileHelpers, EraseInReadOnlyDirectoryIsAccessDenied) {
  TempDir t;
  ::mkdir(t.file("ro").c_str(), 0755);
  // Written before the directory loses its write permission. The temporary directory itself gets
  // 0755 so that the ordinary user can reach the file.
  WriteAll(t.file("ro/f"), std::string("x"));
  ::chmod(t.file("ro").c_str(), 0555);
  ::chmod(t.path().c_str(), 0755);
  // A read-only directory does not stop root: the erase runs as an ordinary user.
  std::string why;
  // Erasing needs write permission on the directory, not on the file, so clearing the attributes
  // does not help and the second try fails alike. The function returns 0 for the expected code; a
  // negative rc means it could not be run as such a user, with the reason in why.
  const int rc = testing::RunAsOrdinaryUser([&] { return EraseFile(t.file("ro/f")) == kIoAccessDenied ? 0 : 1; }, why);
  if (rc < 0) GTEST_SKIP() << why;
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::exists(t.file("ro/f")));
}

TEST(FileHelpers, RenameNeverReplaces) {
  TempDir t;
  WriteAll(t.file("a"), std::string("A"));
  WriteAll(t.file("b"), std::string("B"));
  // The occupied name arrives as access denied because RenameFileTo folds the two codes together.
  EXPECT_EQ(RenameFileTo(t.file("a"), t.file("b")), kIoAccessDenied);
  EXPECT_EQ(Text(t.file("a")), "A");
  EXPECT_EQ(Text(t.file("b")), "B");
  EXPECT_EQ(RenameFileTo(t.file("a"), t.file("c")), kIoOk);
  EXPECT_EQ(Text(t.file("c")), "A");
  EXPECT_FALSE(fs::exists(t.file("a")));
  // "a" went to "c" just before, so now the source is missing.
  EXPECT_EQ(RenameFileTo(t.file("a"), t.file("d")), kIoFileNotFound);
}

TEST(FileHelpers, ReplaceFileKeepsTheNameAtEveryStep) {
  TempDir t;
  WriteAll(t.file("data.dat"), std::string("old!"));
  RecordFile oldFile(t.file("data.dat")), newFile(t.file("data.$$$"));
  ASSERT_EQ(ResetFile(oldFile, 2, false), kIoOk);
  ASSERT_EQ(RewriteFile(newFile, 2), kIoOk);
  std::uint32_t done = 0;
  // The count is in records: 4 of 2 bytes are the 8 characters of "new data".
  ASSERT_EQ(newFile.Write("new data", 4, done), kIoOk);
  EXPECT_TRUE(ReplaceFile(oldFile, newFile));
  EXPECT_TRUE(oldFile.IsOpen());
  // The two objects end differently: the first is open on the new contents, the second stays
  // closed and its name is gone.
  EXPECT_FALSE(newFile.IsOpen());
  EXPECT_EQ(oldFile.RecSize(), 2);
  EXPECT_FALSE(fs::exists(t.file("data.$$$")));
  char buf[8];
  // Reading starts at the first record, as after any fresh open.
  ASSERT_EQ(oldFile.Read(buf, 4, done), kIoOk);
  // buf has no ending zero, so the length is given.
  EXPECT_EQ(std::string(buf, 8), "new data");
  // With the new file gone the old one stays where it is.
  RecordFile ghost(t.file("ghost.$$$"));
  // The file is created and then unlinked while open, so it has a handle but no name, and the
  // rename is the step that fails.
  ASSERT_EQ(RewriteFile(ghost, 2), kIoOk);
  ::unlink(t.file("ghost.$$$").c_str());
  EXPECT_FALSE(ReplaceFile(oldFile, ghost));
  // Both objects were closed before the rename failed, which is what the next call runs into.
  EXPECT_EQ(Text(t.file("data.dat")), "new data");
  // Closing a file that is not open is a fatal error.
  EXPECT_THROW(ReplaceFile(oldFile, ghost), RunError);
}

TEST(FileHelpers, SwapFileNames) {
  TempDir t;
  WriteAll(t.file("one"), std::string("1"));
  WriteAll(t.file("two"), std::string("2"));
  EXPECT_TRUE(SwapFileNames(t.file("one"), t.file("two")));
  EXPECT_EQ(Text(t.file("one")), "2");
  EXPECT_EQ(Text(t.file("two")), "1");
  // The first rename has already happened when the missing file is noticed, so "one" has to be put
  // back from the temporary name.
  EXPECT_FALSE(SwapFileNames(t.file("one"), t.file("missing")));
  EXPECT_EQ(Text(t.file("one")), "2");
  EXPECT_FALSE(fs::exists(t.file("EXC$$$.TMP")));
  // A file that happens to carry the temporary name is not overwritten.
  WriteAll(t.file("EXC$$$.TMP"), std::string("precious"));
  EXPECT_FALSE(SwapFileNames(t.file("one"), t.file("two")));
  EXPECT_EQ(Text(t.file("EXC$$$.TMP")), "precious");
  // The swap stopped at its first rename, so neither file has moved.
  EXPECT_EQ(Text(t.file("one")), "2");
}

// One row of the table: how the directories are set up, how MoveFile is called, and the expected
// return value, LastMoveError and message.
struct MoveCase {
  const char* what;
  std::string name;
  bool targetExists, targetDirMissing, copy;
  // The value MoveFile returns, where true means failure.
  bool failed;
  MoveErrorType error;
  const char* text;
};

// Runs each row in its own directory and checks the return value, the kept error, its text and
// every file involved.
TEST(FileHelpers, MoveFileOutcomes) {
  const MoveCase cases[] = {
      {"plain move", "f.zip", false, false, false, false, SuccesMove, "before"},
      {"copy keeps source", "f.zip", false, false, true, false, SuccesMove, "before"},
      {"missing source", "none.zip", false, false, false, true, FileNotFound, "File not found"},
      {"target exists", "f.zip", true, false, false, true, FileAccessDenied, "File access denied"},
      {"copy onto existing", "f.zip", true, false, true, true, FileAccessDenied, "File access denied"},
      {"no target dir", "f.zip", false, true, false, true, PathNotFound, "Path not found"},
      {"slash in name", "../f.zip", false, false, false, true, FileAccessDenied, "File access denied"},
      {"dots in name", "..", false, false, false, true, FileAccessDenied, "File access denied"},
  };
  for (const auto& c : cases) {
    TempDir t;
    ::mkdir(t.file("in").c_str(), 0755);
    if (!c.targetDirMissing) ::mkdir(t.file("out").c_str(), 0755);
    WriteAll(t.file("in/f.zip"), std::string("payload"));
    // "../f.zip" taken from "in" would reach this file; its contents are checked at the end of
    // each row.
    WriteAll(t.file("f.zip"), std::string("outside"));
    if (c.targetExists) WriteAll(t.file("out/f.zip"), std::string("other"));
    // One directory is given without a final slash and one with it; both forms must work.
    bool failed = MoveFile(t.dir() + "in", t.dir() + "out/", c.name, c.copy);
    EXPECT_EQ(failed, c.failed) << c.what;
    EXPECT_EQ(LastMoveError, c.error) << c.what;
    // MoveErrorText leaves the string alone after a success, so "before" is the expected text
    // there.
    std::string text = "before";
    MoveErrorText(text);
    EXPECT_EQ(text, c.text) << c.what;
    bool moved = !c.failed;
    // The source disappears only after a successful move; a failure or a copy leaves it.
    EXPECT_EQ(fs::exists(t.file("in/f.zip")), !moved || c.copy) << c.what;
    if (moved) {
      EXPECT_EQ(Text(t.file("out/f.zip")), "payload") << c.what;
    }
    if (c.targetExists) {
      EXPECT_EQ(Text(t.file("out/f.zip")), "other") << c.what;
    }
    EXPECT_EQ(Text(t.file("f.zip")), "outside") << c.what;
  }
}

TEST(FileHelpers, MoveFileSameDirectoryAndCurrentDirectory) {
  TempDir t;
  WriteAll(t.file("f"), std::string("x"));
  // The same directory with and without its final slash: nothing is done and success is reported.
  EXPECT_FALSE(MoveFile(t.dir(), t.path().string(), "f"));
  EXPECT_EQ(LastMoveError, SuccesMove);
  EXPECT_TRUE(fs::exists(t.file("f")));
  // Another spelling of the same directory is the same directory.
  EXPECT_FALSE(MoveFile(t.dir(), t.dir() + "./", "f", true));
  // Without the comparison of the directories, the copy would meet its own source as an existing
  // target and fail.
  EXPECT_EQ(LastMoveError, SuccesMove);
  EXPECT_TRUE(fs::exists(t.file("f")));
  ::mkdir(t.file("out").c_str(), 0755);
  std::string old = fs::current_path().string();
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  // An empty source directory stands for the current one, set just above.
  bool failed = MoveFile("", t.dir() + "out", "f");
  // Restored before the results are checked, so that later tests do not run inside a directory
  // about to be removed.
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(fs::exists(t.file("out/f")));
}

TEST(FileHelpers, MoveFileLeavesAFileStillBeingWritten) {
  TempDir t;
  ::mkdir(t.file("out").c_str(), 0755);
  RecordFile writer(t.file("busy"));
  // The writer stays open during the move, and its lock makes MoveOrCopy's shared open fail before
  // any rename.
  ASSERT_EQ(RewriteFile(writer, 1), kIoOk);
  EXPECT_TRUE(MoveFile(t.dir(), t.dir() + "out", "busy"));
  EXPECT_EQ(LastMoveError, ShareViolation);
  EXPECT_TRUE(fs::exists(t.file("busy")));
  EXPECT_FALSE(fs::exists(t.file("out/busy")));
}

// Takes the copying route of MoveOrCopy, which a rename within one file system would not reach.
TEST(FileHelpers, MoveFileAcrossFileSystems) {
  TempDir t;
  struct stat a {}, b {};
  // Different device numbers are what makes the rename fail, so without them the test would prove
  // nothing.
  if (::stat("/dev/shm", &b) != 0 || ::stat(t.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << t.path();
  char tmpl[] = "/dev/shm/tvx-move-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string other = std::string(tmpl) + "/";
  WriteAll(t.file("a.tic"), std::string(100000, 'z'));
  WriteAll(t.file("b.tic"), std::string("copy me"));
  // A time far in the past, so that st_mtime below shows whether the copy took over the source's
  // time.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, t.file("a.tic").c_str(), old, 0);
  bool failedMove = MoveFile(t.dir(), other, "a.tic");
  bool failedCopy = MoveFile(t.dir(), other, "b.tic", true);
  WriteAll(other + "c.tic", std::string("exists"));
  WriteAll(t.file("c.tic"), std::string("mine"));
  // The target is refused before any copying, so both versions of c.tic must keep their own
  // contents.
  bool failedOnto = MoveFile(t.dir(), other, "c.tic");
  // Everything is collected first, then the directory in /dev/shm is removed, and only then do the
  // checks run; TempDir does not clean that place.
  auto moved = ReadAll(other + "a.tic");
  struct stat st {};
  ::stat((other + "a.tic").c_str(), &st);
  std::string copied = Text(other + "b.tic"), onto = Text(other + "c.tic");
  const auto leftovers = static_cast<std::size_t>(std::distance(fs::directory_iterator(other), fs::directory_iterator()));
  fs::remove_all(tmpl);
  EXPECT_FALSE(failedMove);
  EXPECT_EQ(moved.size(), 100000u);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_FALSE(fs::exists(t.file("a.tic")));
  EXPECT_FALSE(failedCopy);
  EXPECT_EQ(copied, "copy me");
  EXPECT_TRUE(fs::exists(t.file("b.tic")));
  EXPECT_TRUE(failedOnto);
  EXPECT_EQ(onto, "exists");
  EXPECT_EQ(Text(t.file("c.tic")), "mine");
  // The three are a.tic, b.tic and c.tic.
  EXPECT_EQ(leftovers, 3u);  // no temporary file left behind
}

TEST(FileHelpers, Directories) {
  TempDir t;
  EXPECT_FALSE(ForceDirectoryPath(""));
  EXPECT_TRUE(ForceDirectoryPath(t.dir() + "x/y/z/"));
  EXPECT_TRUE(DirExists(t.dir() + "x/y/z/"));
  EXPECT_TRUE(DirExists(t.dir() + "x/y"));
  EXPECT_TRUE(DirExists(""));
  EXPECT_FALSE(DirExists(t.dir() + "nope"));
  WriteAll(t.file("plain"), std::string("x"));
  EXPECT_FALSE(DirExists(t.file("plain")));
  // The parent is an ordinary file, so the recursion stops there with False.
  EXPECT_FALSE(ForceDirectoryPath(t.file("plain/sub")));
  EXPECT_GT(DirDiskFree(t.dir()), 0);
  EXPECT_EQ(DirDiskFree(t.dir() + "nope"), -1);
  std::string old = fs::current_path().string();
  // Both kinds of slash in one name, with a final one as well.
  std::string backslashed = t.dir() + "x\\y\\";
  EXPECT_FALSE(ChangeDir(t.dir() + "nope"));
  bool changed = ChangeDir(backslashed);
  std::string now = fs::current_path().string();
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_TRUE(changed);
  // The system reports the current directory with links resolved, so the temporary path is
  // resolved before comparing.
  EXPECT_EQ(fs::path(now), fs::canonical(t.path()) / "x" / "y");
}

TEST(FileHelpers, LookUps) {
  TempDir t;
  WriteAll(t.file("five.bin"), std::string("12345"));
  ::mkdir(t.file("sub").c_str(), 0755);
  EXPECT_EQ(GetFileSize(t.file("five.bin")), 5);
  // A mask works too, since the size comes from a directory search.
  EXPECT_EQ(GetFileSize(t.file("*.bin")), 5);
  EXPECT_EQ(GetFileSize(t.file("sub")), 0);  // directories are not files
  EXPECT_EQ(GetFileSize(t.file("none")), 0);
  // The value is exact: a directory carries no archive attribute, and ForOldFiles with days 0
  // relies on that.
  EXPECT_EQ(GetFileAttrByName(t.file("sub")), kAttrDirectory);
  EXPECT_EQ(GetFileAttrByName(t.file("five.bin")) & kAttrArchive, kAttrArchive);
  EXPECT_EQ(GetFileAttrByName(t.file("none")), 0);
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, t.file("five.bin").c_str(), times, 0);
  // The seconds set above must come back unchanged.
  EXPECT_EQ(FileTimeByName(t.file("five.bin")), 1700000000);
  EXPECT_EQ(FileTimeByName(t.file("none")), 0);
  EXPECT_TRUE(SetFileTimeByName(t.file("five.bin"), 0));
  EXPECT_FALSE(SetFileTimeByName(t.file("none"), 0));
  EXPECT_EQ(MemAvail(), 2147483647);
  EXPECT_EQ(MaxAvail(), 2147483647);
}

TEST(FileHelpers, FindInPathLikeThePlatform) {
  TempDir t;
  ::mkdir(t.file("a").c_str(), 0755);
  ::mkdir(t.file("b").c_str(), 0755);
  WriteAll(t.file("a/tool.sh"), std::string("#!/bin/sh\n"));
  WriteAll(t.file("a/plain"), std::string("not a program"));
  WriteAll(t.file("b/plain"), std::string("#!/bin/sh\n"));
  ::chmod(t.file("b/plain").c_str(), 0755);
  WriteAll(t.file("a/ZIP.BAT"), std::string(""));
  // ".COM" lies in the second directory and ".BAT" in the first, so the result shows that the
  // extension counts before the directory.
  WriteAll(t.file("b/ZIP.COM"), std::string(""));
  WriteAll(t.file("b/ZIP.BTM"), std::string(""));
  testing::PathScope guard(t.dir() + "a:" + t.dir() + "b");
  ::testing::internal::CaptureStdout();
  std::string plain = FindInPath("plain");
  std::string dotted = FindInPath("tool.sh");
  std::string ext = FindInPath("ZIP");
  std::string none = FindInPath("nothing");
  // The file is not executable, but a path that exists is returned without asking for that.
  std::string given = FindInPath(t.file("a/plain"));
  // The search must print nothing, even for a name it does not find.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // POSIX lets access grant X_OK to a privileged user without an executable bit, so the result is
  // fixed only for others.
  if (::geteuid() != 0) {
    EXPECT_EQ(plain, t.dir() + "b/plain");  // the one without the executable bit is passed over
  }
  EXPECT_EQ(dotted, t.dir() + "a/tool.sh");
  EXPECT_EQ(ext, t.dir() + "b/ZIP.COM");  // ".COM" comes before ".BAT"
  EXPECT_EQ(none, "");
  EXPECT_EQ(given, t.file("a/plain"));
}

TEST(FileHelpers, FindInPathNeverTakesABareNameFromTheCurrentDirectory) {
  TempDir t;
  ::mkdir(t.file("bin").c_str(), 0755);
  // An executable "zip" in the current directory is the bait: it must not be found by its bare
  // name.
  WriteAll(t.file("zip"), std::string("#!/bin/sh\n"));
  ::chmod(t.file("zip").c_str(), 0755);
  WriteAll(t.file("bin/unzip"), std::string("#!/bin/sh\n"));
  ::chmod(t.file("bin/unzip").c_str(), 0755);
  const std::string here = CurrentDir();
  ASSERT_TRUE(ChangeDir(t.path().string()));
  std::string bare, emptyEntry, relative, pathed;
  {
    // The first three entries (empty, "." and "bin") would all lead to the current directory; only
    // the last one is absolute.
    testing::PathScope guard(":.:bin:" + t.dir() + "bin");
    bare = FindInPath("zip");
    emptyEntry = FindInPath("unzip");
    // This path exists from the current directory, so PATH plays no part and the directory is put
    // in front.
    relative = FindInPath("bin/unzip");
    pathed = FindInPath("/nowhere/unzip");
  }
  ASSERT_TRUE(ChangeDir(here));
  EXPECT_EQ(bare, "");                        // ./zip is never taken
  EXPECT_EQ(emptyEntry, t.dir() + "bin/unzip");  // only the absolute entry counts
  EXPECT_EQ(relative, t.dir() + "bin/unzip");    // a path with "/" comes back absolute
  EXPECT_EQ(pathed, t.dir() + "bin/unzip");      // a missing directory: its name along PATH
}

TEST(FileHelpers, ExpandEnvVarsUsesThePlatformLookUp) {
  ::unsetenv("X");
  std::string s = "LOG%x%.TXT";
  ExpandEnvVars(s, '%');
  EXPECT_EQ(s, "LOG.TXT");  // an unset variable gives nothing
  ASSERT_EQ(::setenv("TVX_EXPAND_TEST", "day1", 1), 0);
  // The text has the name in small letters and the environment has it in capitals.
  s = "LOG%tvx_expand_test%.TXT";
  ExpandEnvVars(s, '%');
  EXPECT_EQ(s, "LOGday1.TXT");  // the name is looked up in capitals
  ::unsetenv("TVX_EXPAND_TEST");
  // A single delimiter has no partner, so nothing is replaced.
  s = "100%.TXT";
  ExpandEnvVars(s, '%');
  EXPECT_EQ(s, "100%.TXT");
  s = "a%B%c%D%e";
  ExpandEnvVars(s, '%');
  // With B unset the first pair vanishes; the second waits for another call.
  EXPECT_EQ(s, "ac%D%e");
}

TEST(FileHelpers, UniqueShortNameNeverNamesAnExistingFile) {
  TempDir t;
  // ".Text" is too long, which leads to the shortening branch, and "My_File" has 7 characters,
  // over the 5 allowed there without a number. So four are kept: "My_F", "~00", ".Tex".
  EXPECT_EQ(UniqueShortName(t.dir(), "My File.Text"), "My_F~00.Tex");
  EXPECT_EQ(UniqueShortName(t.dir(), "READ ME.TXT"), "READ_ME.TXT");
  // The last dot starts the extension and the earlier ones become "_"; "a_b_c" has just 5
  // characters and needs no number.
  EXPECT_EQ(UniqueShortName(t.dir(), "a.b.c.long"), "a_b_c.lon");
  EXPECT_EQ(UniqueShortName(t.dir(), "short.extension"), "short.ext");
  WriteAll(t.file("My_F~00.Tex"), std::string(""));
  EXPECT_EQ(UniqueShortName(t.dir(), "My File.Text"), "My_F~01.Tex");
  WriteAll(t.file("READ_ME.TXT"), std::string(""));
  // The plain short name is taken now, so even a name that fits gets a number.
  EXPECT_EQ(UniqueShortName(t.dir(), "READ ME.TXT"), "READ~00.TXT");
  // Takes all hundred two-digit forms, LONG~00 to LONG~99.
  for (int i = 0; i < 100; ++i) WriteAll(t.file("LONG~" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ZIP"), std::string(""));
  // Eight characters fit and the name is free, so the numbered forms are not looked at.
  EXPECT_EQ(UniqueShortName(t.dir(), "LONGNAME.ZIP"), "LONGNAME.ZIP");
  // Nine characters need a number; with 00 to 99 taken, three letters and 100 follow.
  EXPECT_EQ(UniqueShortName(t.dir(), "LONGNAMES.ZIP"), "LON~100.ZIP");
}

TEST(FileHelpers, ForOldFilesStaysInsideItsTree) {
  TempDir t, outside;
  ::mkdir(t.file("sub").c_str(), 0755);
  WriteAll(t.file("a.tmp"), std::string("x"));
  WriteAll(t.file("sub/b.tmp"), std::string("x"));
  WriteAll(outside.file("c.tmp"), std::string("x"));
  ::symlink(outside.path().c_str(), t.file("link").c_str());
  // Days 0 erases a.tmp, then descends into "sub", erases b.tmp and removes the empty directory.
  // "link" is not a real directory to lstat, so it is passed over.
  EXPECT_TRUE(ForOldFiles(t.dir(), "*", 0));
  EXPECT_FALSE(fs::exists(t.file("a.tmp")));
  EXPECT_FALSE(fs::exists(t.file("sub")));
  EXPECT_TRUE(fs::exists(outside.file("c.tmp")));
  // By age: a file dated a year back goes, today's stays.
  WriteAll(t.file("old.tmp"), std::string("x"));
  WriteAll(t.file("new.tmp"), std::string("x"));
  // 86,400 seconds are a day, so the file is dated 400 days back, well past the limit of 30.
  struct timespec times[2] = {{::time(nullptr) - 400 * 86400, 0}, {::time(nullptr) - 400 * 86400, 0}};
  ::utimensat(AT_FDCWD, t.file("old.tmp").c_str(), times, 0);
  ForOldFiles(t.dir(), "*.tmp", 30);
  EXPECT_FALSE(fs::exists(t.file("old.tmp")));
  // Its age is 0 days, below 30, although it matches the mask.
  EXPECT_TRUE(fs::exists(t.file("new.tmp")));
}

}  // namespace
}  // namespace tvx
