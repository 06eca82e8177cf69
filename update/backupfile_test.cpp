/*
 * Checks on real files that making a backup name leaves an existing file alone, and that a copy
 * which fails midway leaves nothing behind.
 */
#include "update/backupfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Three times the file size limit set below, so that the copy breaks off partway.
const std::vector<std::uint8_t> kData(300000, 0x5A);

struct OpenFile {
  explicit OpenFile(const std::string& name) : fd(::open(name.c_str(), O_RDONLY)) {}
  ~OpenFile() { ::close(fd); }
  int fd;
};

TEST(Backup, NamesAreNeverReplaced) {
  TempDir dir;
  WriteAll(dir.file("data"), kData);
  WriteAll(dir.file("taken"), std::string("keep me"));
  OpenFile f(dir.file("data"));
  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("taken")), kIoFileExists);
  EXPECT_EQ(CopyToNewName(f.fd, dir.file("taken")), kIoFileExists);
  EXPECT_EQ(ReadAll(dir.file("taken")), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("linked")), kIoOk);
  EXPECT_EQ(CopyToNewName(f.fd, dir.file("copied")), kIoOk);
  EXPECT_EQ(ReadAll(dir.file("linked")), kData);
  EXPECT_EQ(ReadAll(dir.file("copied")), kData);
}

TEST(Backup, FailedCopyLeavesNoHalfFile) {
  TempDir dir;
  WriteAll(dir.file("data"), kData);
  // The limit is set in a child process, since an ordinary process cannot raise a lowered hard
  // limit again and later tests would suffer. Ignoring SIGXFSZ makes the write fail with an error
  // instead of killing the child, and _exit skips the exit handlers inherited from the test
  // program.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100000, 100000};  // the copy cannot grow past this: as a full disk
    ::setrlimit(RLIMIT_FSIZE, &lim);
    OpenFile f(dir.file("data"));
    ::_exit(CopyToNewName(f.fd, dir.file("copy")) == kIoDiskWrite ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy")));
  // The one entry is the source file; counting also catches a leftover under a name the test does
  // not know.
  auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  EXPECT_EQ(entries, 1) << "no temporary file of the copy left";
}

}  // namespace
}  // namespace tvx
