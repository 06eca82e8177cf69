/*
 * Checks case-blind lookup and the choice of free names against real files in a temporary
 * directory. Each test clears the shared indexes at its start and end, so no cached directory
 * carries over to another test. The spellings that differ only in case need a case-sensitive file
 * system.
 */
#include "fileecho/ticdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

TEST(TicDir, CaseBlindRegularFilesExactFirst) {
  ForgetDirectoryIndexes();
  TempDir dir;
  WriteAll(dir.file("foo.zip"), "a");
  WriteAll(dir.file("FOO.ZIP"), "b");
  std::filesystem::create_symlink(dir.file("foo.zip"), dir.file("Foo.Zip"));
  std::filesystem::create_directory(dir.file("fOO.zip"));
  EXPECT_EQ(FindRegularFilesCaseBlind(dir.dir(), "FOO.ZIP"), (std::vector<std::string>{"FOO.ZIP", "foo.zip"}));
  EXPECT_EQ(FindRegularFileCaseBlind(dir.dir(), "Foo.zip"), "FOO.ZIP");
  EXPECT_EQ(FindRegularFileCaseBlind(dir.dir(), "../x"), "");
  // A file that came after the index was made is found on the miss.
  WriteAll(dir.file("late.TXT"), "c");
  EXPECT_EQ(FindRegularFileCaseBlind(dir.dir(), "LATE.txt"), "late.TXT");
  ForgetDirectoryIndexes();
}

TEST(TicDir, FreeNames) {
  ForgetDirectoryIndexes();
  TempDir dir;
  EXPECT_EQ(FreeNameIn(dir.dir(), "A.TIC"), "A.TIC");
  WriteAll(dir.file("a.tic"), "");
  WriteAll(dir.file("A.TIC.1"), "");
  // a.tic blocks A.TIC through the index and A.TIC.1 blocks the first suffix, so the second is
  // returned.
  EXPECT_EQ(FreeNameIn(dir.dir(), "A.TIC"), "A.TIC.2");
  ForgetDirectoryIndexes();
}

}  // namespace
}  // namespace tvx
