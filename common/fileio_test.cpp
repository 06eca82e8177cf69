#include "common/fileio.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::TempDir;
using testing::WriteAll;

TEST(FileIo, ResultCodesTellMissingFileFromMissingPath) {
  TempDir t;
  RecordFile missing(t.file("none.dat"));
  EXPECT_EQ(missing.Open(1), kIoFileNotFound);
  RecordFile noDir(t.file("nodir/none.dat"));
  EXPECT_EQ(noDir.Open(1), kIoPathNotFound);
  EXPECT_EQ(noDir.Create(1), kIoPathNotFound);
  // A plain file used as a directory is a missing path as well.
  WriteAll(t.file("plain"), std::string("x"));
  RecordFile under(t.file("plain/x.dat"));
  EXPECT_EQ(under.Open(1), kIoPathNotFound);
}

TEST(FileIo, AccessDenied) {
  TempDir t;
  // Opening a directory as a file is refused for every user, root included.
  RecordFile dir(t.path().string());
  EXPECT_EQ(dir.Open(1), kIoAccessDenied);
  TextFile text(t.path().string());
  EXPECT_EQ(TextOpenRead(text), kIoAccessDenied);
  // Permission bits do not stop root: that part runs as an ordinary user.
  WriteAll(t.file("ro.dat"), std::string("abc"));
  ::chmod(t.file("ro.dat").c_str(), 0444);
  ::chmod(t.path().c_str(), 0755);
  std::string why;
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        RecordFile ro(t.file("ro.dat"));
        if (ro.Open(1, kModeReadWriteShared) != kIoAccessDenied) return 1;
        return ro.Open(1, kModeReadShared) == kIoOk ? 0 : 2;
      },
      why);
  if (rc < 0) GTEST_SKIP() << why;
  EXPECT_EQ(rc, 0) << "1: opened for writing; 2: not opened for reading";
}

TEST(FileIo, ShareModesConflictBetweenTwoOpens) {
  TempDir t;
  std::string name = t.file("shared.dat");
  WriteAll(name, std::string("data"));
  struct Case {
    std::uint8_t first, second;
    std::uint8_t expect;
  } cases[] = {
      {kModeReadWriteShared, kModeReadWriteShared, kIoOk},
      {kModeReadShared, kOpenReadWrite | kShareDenyWrite, kIoOk},
      {kOpenReadWrite | kShareDenyAll, kModeReadShared, kIoShareViolation},
      {kModeReadShared, kOpenReadWrite | kShareDenyAll, kIoShareViolation},
      {kOpenRead | kShareDenyRead, kModeReadShared, kIoShareViolation},
  };
  for (const auto& c : cases) {
    RecordFile a(name), b(name);
    ASSERT_EQ(a.Open(1, c.first), kIoOk);
    EXPECT_EQ(b.Open(1, c.second), c.expect) << int(c.first) << " then " << int(c.second);
  }
  // A file being created is held exclusively and keeps readers out...
  RecordFile writer(name), reader(name);
  ASSERT_EQ(writer.Create(1), kIoOk);
  EXPECT_EQ(reader.Open(1), kIoShareViolation);
  EXPECT_EQ(writer.Close(), kIoOk);
  EXPECT_EQ(reader.Open(1), kIoOk);
  // ...and a create that conflicts leaves the other program's data alone.
  WriteAll(t.file("keep.dat"), std::string("keep"));
  RecordFile holder(t.file("keep.dat")), creator(t.file("keep.dat"));
  ASSERT_EQ(holder.Open(1), kIoOk);
  ASSERT_EQ(holder.Close(), kIoOk);
  ASSERT_EQ(holder.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
  EXPECT_EQ(creator.Create(1), kIoShareViolation);
  EXPECT_EQ(ReadAll(t.file("keep.dat")).size(), 4u);
}

// The DOS sharing table, compatibility mode counting as deny-all: the first open is
// held by another process, the second is tried here. Rows and columns run over the
// share modes compatibility, deny all, deny write, deny read, deny none, each with
// read, write and read/write access.
TEST(FileIo, ShareModesFollowTheDosTableBetweenProcesses) {
  const char* const kTable[15] = {
      "NNNNNNNNNNNNNNN", "NNNNNNNNNNNNNNN", "NNNNNNNNNNNNNNN",  // compatibility
      "NNNNNNNNNNNNNNN", "NNNNNNNNNNNNNNN", "NNNNNNNNNNNNNNN",  // deny all
      "NNNNNNYNNNNNYNN", "NNNNNNNNNYNNYNN", "NNNNNNNNNNNNYNN",  // deny write
      "NNNNNNNYNNNNNYN", "NNNNNNNNNNYNNYN", "NNNNNNNNNNNNNYN",  // deny read
      "NNNNNNYYYNNNYYY", "NNNNNNNNNYYYYYY", "NNNNNNNNNNNNYYY",  // deny none
  };
  const std::uint8_t shares[] = {kShareCompat, kShareDenyAll, kShareDenyWrite, kShareDenyRead, kShareDenyNone};
  const std::uint8_t accesses[] = {kOpenRead, kOpenWrite, kOpenReadWrite};
  auto modeAt = [&](int i) { return static_cast<std::uint8_t>(shares[i / 3] | accesses[i % 3]); };
  TempDir t;
  std::string name = t.file("table.dat");
  WriteAll(name, std::string("data"));
  for (int row = 0; row < 15; ++row) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RecordFile first(name);
      char c = first.Open(1, modeAt(row)) == kIoOk ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1) ::_exit(2);
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y') << "row " << row;
    std::string got;
    for (int col = 0; col < 15; ++col) {
      RecordFile second(name);
      IoResult r = second.Open(1, modeAt(col));
      EXPECT_TRUE(r == kIoOk || r == kIoShareViolation) << int(r);
      got += r == kIoOk ? 'Y' : 'N';
    }
    EXPECT_EQ(got, kTable[row]) << "first open " << int(modeAt(row));
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  }
  // Released with the last close: every mode opens again.
  RecordFile again(name);
  EXPECT_EQ(again.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
}

// Two opens that deny each other, started at the same moment: one of them always
// gets the file (neither may refuse the other while both let go).
TEST(FileIo, RacingExclusiveOpensLetOneThrough) {
  TempDir t;
  const std::string name = t.file("race.dat");
  WriteAll(name, std::string("data"));
  for (int round = 0; round < 40; ++round) {
    int go[2], results[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t runs[2];
    for (pid_t& pid : runs) {
      pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        char c;
        ::close(go[1]);
        ::close(done[1]);
        if (::read(go[0], &c, 1) != 0) ::_exit(2);  // both start when the pipe closes
        RecordFile f(name);
        c = f.Open(1, kOpenReadWrite | kShareDenyAll) == kIoOk ? 'y' : 'n';
        if (::write(results[1], &c, 1) != 1) ::_exit(2);
        // Held until both have tried, however late a loaded machine starts the other.
        if (::read(done[0], &c, 1) != 0) ::_exit(2);
        ::_exit(0);
      }
    }
    ::close(go[0]);
    ::close(go[1]);
    std::string got;
    for (int i = 0; i < 2; ++i) {
      char c = 0;
      ASSERT_EQ(::read(results[0], &c, 1), 1);
      got += c;
    }
    ::close(done[0]);
    ::close(done[1]);  // both let go now
    for (pid_t pid : runs) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    ::close(results[0]);
    ::close(results[1]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, "ny") << "round " << round;
  }
}

// A write-only open cannot read, as on DOS, though its handle may be read/write.
TEST(FileIo, WriteOnlyOpenRefusesReads) {
  TempDir t;
  std::string name = t.file("w.dat");
  WriteAll(name, std::string("data"));
  RecordFile f(name);
  ASSERT_EQ(f.Open(1, kOpenWrite | kShareDenyNone), kIoOk);
  char buf[4];
  std::uint32_t done = 0;
  EXPECT_NE(f.Read(buf, 4, done), kIoOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f.Write("DATA", 4, done), kIoOk);
}

TEST(FileIo, RecordTransfersCountWholeRecords) {
  TempDir t;
  RecordFile f(t.file("rec.dat"));
  ASSERT_EQ(f.Create(4), kIoOk);
  std::uint32_t done = 0;
  ASSERT_EQ(f.Write("AAAABBBBCC", 2, done), kIoOk);
  EXPECT_EQ(done, 2u);
  ASSERT_EQ(f.Close(), kIoOk);
  std::vector<std::uint8_t> bytes = ReadAll(t.file("rec.dat"));
  bytes.push_back('C');  // a partial third record
  WriteAll(t.file("rec.dat"), bytes);
  ASSERT_EQ(f.Open(4), kIoOk);
  std::int64_t n = 0;
  ASSERT_EQ(f.Size(n), kIoOk);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(f.Seek(1), kIoOk);
  char buf[12] = {};
  ASSERT_EQ(f.Read(buf, 3, done), kIoOk);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(std::string(buf, 4), "BBBB");
  std::int64_t pos = 0;
  ASSERT_EQ(f.Pos(pos), kIoOk);
  EXPECT_EQ(pos, 2);
  ASSERT_EQ(f.Seek(1), kIoOk);
  ASSERT_EQ(f.Truncate(), kIoOk);
  ASSERT_EQ(f.Size(n), kIoOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(f.Close(), kIoOk);
  EXPECT_EQ(f.Close(), kIoFileNotOpen);
}

// The size and identity looks of an open handle: its size as it changes, and
// whether its name still names it after the file was renamed away or replaced.
TEST(FileIo, HandleSizeAndNamedFile) {
  TempDir t;
  const std::string name = t.file("base.dat");
  WriteAll(name, std::string(10, 'a'));
  RecordFile f(name);
  ASSERT_EQ(f.Open(1, kOpenReadWrite), kIoOk);
  std::int64_t bytes = -1;
  ASSERT_EQ(HandleSize(f.Handle(), bytes), kIoOk);
  EXPECT_EQ(bytes, 10);
  std::uint32_t done = 0;
  ASSERT_EQ(f.WriteAt(20, "z", 1, done), kIoOk);
  ASSERT_EQ(HandleSize(f.Handle(), bytes), kIoOk);
  EXPECT_EQ(bytes, 21);
  std::int64_t size = 0;
  EXPECT_TRUE(HandleIsNamedFile(f.Handle(), name, size));
  EXPECT_EQ(size, 21);
  ASSERT_EQ(::symlink(name.c_str(), t.file("link.dat").c_str()), 0);
  EXPECT_TRUE(HandleIsNamedFile(f.Handle(), t.file("link.dat")));  // by what the link points to
  std::filesystem::rename(name, t.file("away.dat"));
  EXPECT_FALSE(HandleIsNamedFile(f.Handle(), name, size));  // no file of the name
  EXPECT_EQ(size, 21);
  WriteAll(name, std::string(21, 'b'));
  EXPECT_FALSE(HandleIsNamedFile(f.Handle(), name));  // another file of the name
  EXPECT_TRUE(HandleIsNamedFile(f.Handle(), t.file("away.dat")));
  const int fd = f.Handle();
  ASSERT_EQ(f.Close(), kIoOk);
  EXPECT_NE(HandleSize(fd, bytes), kIoOk);
  EXPECT_EQ(bytes, 0);
}

// A new file gets 0666 minus the umask, a private one 0600 whatever the umask, and a
// file written in place of an existing one keeps that one's mode.
TEST(FileIo, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  enum class Make { WriteIntoPlace, CreateRecordFile, RewriteText };
  struct Case {
    const char* what;
    Make make;
    unsigned perms;     // asked for a new file
    unsigned existing;  // mode of the file that is there already, 0 for none
    unsigned under022, under077;
  } cases[] = {
      {"new, written into place", Make::WriteIntoPlace, kSharedFilePerms, 0, 0644, 0600},
      {"new private, written into place", Make::WriteIntoPlace, kPrivateFilePerms, 0, 0600, 0600},
      {"replaced, written into place", Make::WriteIntoPlace, kPrivateFilePerms, 0664, 0664, 0664},
      {"new record file", Make::CreateRecordFile, kSharedFilePerms, 0, 0644, 0600},
      {"new private record file", Make::CreateRecordFile, kPrivateFilePerms, 0, 0600, 0600},
      {"emptied record file", Make::CreateRecordFile, kSharedFilePerms, 0604, 0604, 0604},
      {"new text file", Make::RewriteText, kSharedFilePerms, 0, 0644, 0600},
  };
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    testing::UmaskScope umask(mask);
    EXPECT_EQ(NewFilePerms(kSharedFilePerms), mask == 022 ? 0644u : 0600u);
    for (const auto& c : cases) {
      TempDir t;
      const std::string name = t.file("DEMO.IDX");
      if (c.existing) {
        WriteAll(name, std::string("old"));
        ASSERT_EQ(::chmod(name.c_str(), c.existing), 0);
      }
      if (c.make == Make::WriteIntoPlace) {
        ASSERT_EQ(WriteIntoPlace(name, "new", 3, c.perms), kIoOk) << c.what;
      } else if (c.make == Make::CreateRecordFile) {
        RecordFile f(name);
        ASSERT_EQ(f.Create(1, c.perms), kIoOk) << c.what;
        ASSERT_EQ(f.Close(), kIoOk);
      } else {
        TextFile f(name, 16);
        ASSERT_EQ(TextOpenWrite(f), kIoOk) << c.what;
        ASSERT_EQ(TextClose(f), kIoOk);
      }
      EXPECT_EQ(testing::ModeOf(name), mask == 022 ? c.under022 : c.under077) << c.what << " under umask 0" << std::oct << mask;
    }
  }
}

TEST(FileIo, TextOutputIsBufferedAndFlushedOnClose) {
  TempDir t;
  TextFile f(t.file("out.txt"), 4);
  ASSERT_EQ(TextOpenWrite(f), kIoOk);
  ASSERT_EQ(TextWriteLn(f, "hello"), kIoOk);
  ASSERT_EQ(TextWrite(f, "x"), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  ASSERT_EQ(TextOpenAppend(f), kIoOk);
  ASSERT_EQ(TextWrite(f, "yz"), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  auto bytes = ReadAll(t.file("out.txt"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello\r\nxyz");
  EXPECT_EQ(TextClose(f), kIoFileNotOpen);
  EXPECT_EQ(TextWrite(f, "a"), kIoFileNotOpen);
}

TEST(FileIo, AppendWithCreateNeverEmptiesAFile) {
  TempDir t;
  TextFile f(t.file("a.log"));
  EXPECT_EQ(TextOpenAppend(f), kIoFileNotFound);
  ASSERT_EQ(TextOpenAppend(f, true), kIoOk);  // a missing file is made
  ASSERT_EQ(TextWrite(f, "one"), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  ASSERT_EQ(TextOpenAppend(f, true), kIoOk);  // an existing one is written behind its end
  ASSERT_EQ(TextWrite(f, "two"), kIoOk);
  ASSERT_EQ(TextClose(f), kIoOk);
  auto bytes = ReadAll(t.file("a.log"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "onetwo");
  TextFile noDir(t.file("nodir/a.log"));
  EXPECT_EQ(TextOpenAppend(noDir, true), kIoPathNotFound);
}

TEST(FileIo, TwoAppendersNeverOverwriteEachOther) {
  TempDir t;
  TextFile a(t.file("shared.log")), b(t.file("shared.log"));
  WriteAll(t.file("shared.log"), std::string("start\r\n"));
  ASSERT_EQ(TextOpenAppend(a), kIoOk);
  ASSERT_EQ(TextOpenAppend(b), kIoOk);
  for (const char* line : {"a1", "a2"}) {
    ASSERT_EQ(TextWriteLn(a, line), kIoOk);
    ASSERT_EQ(TextFlush(a), kIoOk);
    ASSERT_EQ(TextWriteLn(b, std::string("b") + line[1]), kIoOk);
    ASSERT_EQ(TextFlush(b), kIoOk);
  }
  ASSERT_EQ(TextClose(a), kIoOk);
  ASSERT_EQ(TextClose(b), kIoOk);
  auto bytes = ReadAll(t.file("shared.log"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "start\r\na1\r\nb1\r\na2\r\nb2\r\n");
}

TEST(FileIo, DirectorySearchWithMasksAndAttributes) {
  TempDir t;
  WriteAll(t.file("A.TIC"), std::string("12345"));
  WriteAll(t.file("b.tic"), std::string(""));
  WriteAll(t.file("README"), std::string(""));
  ::mkdir(t.file("SUB.TIC").c_str(), 0755);
  auto names = [&](const std::string& mask, std::uint8_t attr) {
    std::set<std::string> found;
    SearchRec s;
    for (auto r = FindFirst(t.dir() + mask, attr, s); r == kIoOk; r = FindNext(s)) found.insert(s.Name);
    CloseSearch(s);
    return found;
  };
  EXPECT_EQ(names("*.TIC", kAttrArchive), (std::set<std::string>{"A.TIC"}));
  EXPECT_EQ(names("*.TIC", kAttrArchive | kAttrDirectory), (std::set<std::string>{"A.TIC", "SUB.TIC"}));
  EXPECT_EQ(names("?.t?c", kAttrArchive), (std::set<std::string>{"b.tic"}));
  EXPECT_EQ(names("*.", kAttrArchive), (std::set<std::string>{"README"}));
  EXPECT_EQ(names("README.*", kAttrArchive), (std::set<std::string>{"README"}));
  EXPECT_EQ(names("*.*", kAttrArchive).size(), 3u);

  SearchRec s;
  ASSERT_EQ(FindFirst(t.file("A.TIC"), kAttrArchive, s), kIoOk);
  EXPECT_EQ(s.Size, 5);
  EXPECT_EQ(s.Attr, kAttrArchive);
  EXPECT_NE(s.Time, 0u);
  EXPECT_EQ(FindNext(s), kIoNoMoreFiles);
  CloseSearch(s);
  CloseSearch(s);
  EXPECT_EQ(FindFirst(t.file("nodir/*"), kAttrAnyFile, s), kIoPathNotFound);
}

TEST(FileIo, AppendToFileAddsAtTheEndOnly) {
  TempDir t;
  EXPECT_EQ(AppendToFile(t.file("none.lst"), "x"), kIoFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(t.file("none.lst")));
  WriteAll(t.file("some.lst"), std::string("one\n"));
  EXPECT_EQ(AppendToFile(t.file("some.lst"), "two\nthree\n"), kIoOk);
  EXPECT_EQ(AppendToFile(t.file("some.lst"), ""), kIoOk);
  EXPECT_EQ(ReadText(t.file("some.lst")), "one\ntwo\nthree\n");
}

TEST(FileIo, DirectorySearchWithoutRegardToCase) {
  TempDir t;
  WriteAll(t.file("A.TIC"), std::string(""));
  WriteAll(t.file("b.tic"), std::string(""));
  WriteAll(t.file("Mixed.Zip"), std::string(""));
  auto names = [&](const std::string& mask) {
    std::set<std::string> found;
    SearchRec s;
    for (auto r = FindFirst(t.dir() + mask, kAttrArchive, s, true); r == kIoOk; r = FindNext(s)) found.insert(s.Name);
    return found;
  };
  EXPECT_EQ(names("*.tic"), (std::set<std::string>{"A.TIC", "b.tic"}));
  EXPECT_EQ(names("MIXED.ZIP"), (std::set<std::string>{"Mixed.Zip"}));
  EXPECT_EQ(names("m?xed.*"), (std::set<std::string>{"Mixed.Zip"}));
  EXPECT_TRUE(names("MIXED.ZI").empty());
}

TEST(FileIo, DosPackedTimeFields) {
  std::tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 15;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 31;
  tm.tm_isdst = -1;
  std::time_t when = std::mktime(&tm);
  // 2024-03-15: (44 << 9) | (3 << 5) | 15; 13:45:31: (13 << 11) | (45 << 5) | 15.
  EXPECT_EQ(DosPackedTime(when), (0x586Fu << 16) | 0x6DAFu);
  // Back again: the DOS form keeps even seconds only.
  EXPECT_EQ(DosPackedToUnix((0x586Fu << 16) | 0x6DAFu), static_cast<std::int64_t>(when) - 1);
  EXPECT_EQ(DosPackedTime(DosPackedToUnix(DosPackedTime(when))), DosPackedTime(when));
  // 1980-01-01 00:00, the first DOS date.
  EXPECT_EQ(DosPackedTime(DosPackedToUnix((0x21u << 16) | 0)), (0x21u << 16) | 0u);
}

TEST(FileIo, AFullDiskIsReportedNotSwallowed) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  RecordFile f("/dev/full");
  ASSERT_EQ(f.Open(8, kModeReadWriteShared), kIoOk);
  std::uint32_t done = 99;
  EXPECT_EQ(f.Write("12345678", 1, done), kIoDiskWrite);
  EXPECT_EQ(done, 0u);
  TextFile text("/dev/full", 4);
  ASSERT_EQ(TextOpenAppend(text), kIoOk);
  EXPECT_EQ(TextWrite(text, "abc"), kIoOk);     // still in the buffer
  EXPECT_EQ(TextWrite(text, "defg"), kIoDiskWrite);  // the full buffer cannot be written
  EXPECT_EQ(TextClose(text), kIoDiskWrite);
  EXPECT_EQ(text.mode, TextMode::Closed);
}

TEST(FileIo, CheckIoRaisesTheRunTimeError) {
  EXPECT_NO_THROW(CheckIo(kIoOk, "x"));
  try {
    CheckIo(kIoDiskWrite, "log");
    FAIL();
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), 101);
    EXPECT_EQ(e.detail(), "log");
  }
}

TEST(FileIo, DirectorySyncReportsAMissingDirectory) {
  TempDir t;
  WriteAll(t.file("plain"), std::string("x"));
  const struct {
    std::string path;
    std::uint8_t code;
  } cases[] = {
      {t.file("new.dat"), kIoOk},               // the name need not exist yet
      {"bare.dat", kIoOk},                      // the current directory
      {"/bare.dat", kIoOk},                     // the root directory
      {t.file("nodir/x.dat"), kIoPathNotFound},
      {t.file("plain/x.dat"), kIoPathNotFound},  // a plain file is no directory
  };
  for (const auto& c : cases) EXPECT_EQ(SyncDirectoryOf(c.path), c.code) << c.path;
}

TEST(FileIo, OnlyMissingLinkSupportCountsAsNoHardLinks) {
  for (int err : {EPERM, EMLINK, ENOSYS, EOPNOTSUPP, ENOTSUP}) EXPECT_TRUE(LinksUnsupported(err)) << err;
  // A taken name, a missing file or a refused directory must be reported, not worked around.
  for (int err : {EEXIST, ENOENT, EACCES, EXDEV, ENOSPC, EROFS}) EXPECT_FALSE(LinksUnsupported(err)) << err;
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(FileIo, AnUnnamedFileIsSeenOnlyOnceNamedAndNeverReplacesOne) {
  TempDir d;
  const int fd = CreateUnnamedFile(d.dir(), 0644);
  if (fd < 0) GTEST_SKIP() << "the file system makes no unnamed files here";
  const std::string bytes = "whole message";
  std::size_t done = 0;
  ASSERT_EQ(WriteAllBytes(fd, bytes.data(), bytes.size(), done), 0);
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));
  // A name that is taken stays as it is.
  WriteAll(d.file("1.MSG"), std::string("theirs"));
  EXPECT_EQ(LinkUnnamedFile(fd, d.file("1.MSG")), kIoFileExists);
  EXPECT_EQ(ReadText(d.file("1.MSG")), "theirs");
  ASSERT_EQ(LinkUnnamedFile(fd, d.file("2.MSG")), kIoOk);
  ::close(fd);
  EXPECT_EQ(ReadText(d.file("2.MSG")), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(d.file("2.MSG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, NewFilePerms(0644));
  // A missing directory, and one unnamed file closed unnamed leaves nothing.
  EXPECT_LT(CreateUnnamedFile(d.file("absent"), 0644), 0);
  const int gone = CreateUnnamedFile(d.dir(), 0644);
  ASSERT_GE(gone, 0);
  ::close(gone);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

}  // namespace
}  // namespace tvx
