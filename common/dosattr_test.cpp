#include "common/dosattr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

class DosAttrTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ForceDosAttrStateFile(GetParam()); }
  void TearDown() override { ForceDosAttrStateFile(false); }
  // Whether the file system of dir keeps user extended attributes.
  static bool HaveXattrs(const TempDir& dir) {
    WriteAll(dir.file("probe"), "");
    const std::uint8_t b = 0;
    return ::setxattr(dir.file("probe").c_str(), "user.tvx.probe", &b, 1, 0) == 0;
  }
};

TEST_P(DosAttrTest, SetClearAndReadBack) {
  TempDir dir;
  if (!GetParam() && !HaveXattrs(dir)) GTEST_SKIP() << "no user extended attributes on " << dir.dir();
  WriteAll(dir.file("NEW.ZIP"), "x");
  EXPECT_EQ(GetFileAttr(dir.file("NEW.ZIP")), kAttrArchive);  // a new file counts as archive set
  ASSERT_TRUE(SetFileAttr(dir.file("NEW.ZIP"), kAttrHidden | kAttrArchive | kAttrReadOnly));
  EXPECT_EQ(GetFileAttr(dir.file("NEW.ZIP")), kAttrHidden | kAttrArchive);
  ClearFileAttr(dir.dir(), "NEW.ZIP");
  EXPECT_EQ(GetFileAttr(dir.file("NEW.ZIP")), 0);
  // The directory search reports the kept bits and never the state file.
  SearchRec s;
  std::vector<std::string> names;
  for (IoResult r = FindFirst(dir.dir() + "*", kAttrAnyFile, s); r == kIoOk; r = FindNext(s)) {
    names.push_back(s.Name);
    if (s.Name == "NEW.ZIP") {
      EXPECT_EQ(s.Attr & kKeptDosAttrBits, 0);
    }
  }
  CloseSearch(s);
  for (const auto& n : names) EXPECT_NE(n.rfind(".tvxattr", 0), 0u) << n;
  // A file made anew under that name is a new file: archive set.
  ASSERT_EQ(::unlink(dir.file("NEW.ZIP").c_str()), 0);
  WriteAll(dir.file("other"), "keeps the old inode busy");
  WriteAll(dir.file("NEW.ZIP"), "y");
  // Made an hour later (a file system's clock tick may hold both writes).
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("NEW.ZIP").c_str(), later, 0), 0);
  EXPECT_EQ(GetFileAttr(dir.file("NEW.ZIP")), kAttrArchive);
  EXPECT_FALSE(SetFileAttr(dir.file("missing"), 0));
}

TEST(DosAttrStateFile, ProcessesClearingAtOnceLoseNothing) {
  TempDir dir;
  ForceDosAttrStateFile(true);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) WriteAll(dir.file("F" + std::to_string(i)), "x");
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ForceDosAttrStateFile(true);
      // Each child clears the archive bit of every other file, the two interleaved.
      for (int i = c; i < kFiles; i += 2)
        if (!SetFileAttr(dir.file("F" + std::to_string(i)), kAttrHidden)) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(GetFileAttr(dir.file("F" + std::to_string(i))), kAttrHidden) << i;
  ForceDosAttrStateFile(false);
}

INSTANTIATE_TEST_SUITE_P(XattrOrStateFile, DosAttrTest, ::testing::Bool());

}  // namespace
}  // namespace tvx
