#include "common/backupfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

const std::vector<std::uint8_t> kData(300000, 0x5A);

struct OpenFile {
  explicit OpenFile(const std::string& name) : fd(::open(name.c_str(), O_RDONLY)) {}
  ~OpenFile() { ::close(fd); }
  int fd;
};

int g_linkErrno = 0;
int FailingLink(const char*, const char*) {
  errno = g_linkErrno;
  return -1;
}

// Every case starts with link(2) and leaves it so.
class Backup : public ::testing::Test {
 protected:
  void SetUp() override { SetBackupLinkCall(nullptr); }
  void TearDown() override { SetBackupLinkCall(nullptr); }
  // Makes every hard link fail with `err`.
  static void FailLinks(int err) {
    g_linkErrno = err;
    SetBackupLinkCall(FailingLink);
  }
  std::size_t Entries() const { return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {})); }
  TempDir dir;
};

TEST_F(Backup, NumberedNamesFollowTheCaseOfTheFile) {
  EXPECT_EQ(NumberedBackupNames("/d/", "setup.tvx", "setup.bak", "setup.ba"),
            (std::vector<std::string>{"/d/setup.bak", "/d/setup.ba1", "/d/setup.ba2", "/d/setup.ba3", "/d/setup.ba4",
                                      "/d/setup.ba5", "/d/setup.ba6", "/d/setup.ba7", "/d/setup.ba8", "/d/setup.ba9"}));
  const auto upper = NumberedBackupNames("/My.Dir/", "SETUP.TVX", "setup.bak", "setup.ba");
  EXPECT_EQ(upper.front(), "/My.Dir/SETUP.BAK");
  EXPECT_EQ(upper.back(), "/My.Dir/SETUP.BA9");
  EXPECT_EQ(NumberedBackupNames("", "NodeFile.TVX", "NODEFILE.BAK", "NODEFILE.BA")[1], "NodeFile.BA1");
}

TEST_F(Backup, InCaseOfFollowsTheModelLetterByLetter) {
  EXPECT_EQ(InCaseOf("hatch.bak", "HATCH.TVX"), "HATCH.BAK");
  EXPECT_EQ(InCaseOf("MGICFILE.BA1", "mgicfile.tvx"), "mgicfile.ba1");
  EXPECT_EQ(InCaseOf("nodefile.bak", "NodeFile.TVX"), "NodeFile.BAK");
  EXPECT_EQ(InCaseOf("abc.def9", "A1"), "Abc.def9");  // no letter in the model, or none left: kept
}

TEST_F(Backup, NamesAreNeverReplaced) {
  WriteAll(dir.file("data"), kData);
  WriteAll(dir.file("taken"), std::string("keep me"));
  OpenFile f(dir.file("data"));
  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("taken")), kIoFileExists);
  FailLinks(EPERM);  // the copy path sees the taken name as well
  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("taken")), kIoFileExists);
  EXPECT_EQ(testing::ReadText(dir.file("taken")), "keep me");

  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("copied")), kIoOk);
  SetBackupLinkCall(nullptr);
  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("linked")), kIoOk);
  EXPECT_EQ(ReadAll(dir.file("linked")), kData);
  EXPECT_EQ(ReadAll(dir.file("copied")), kData);
  EXPECT_EQ(std::filesystem::hard_link_count(dir.file("data")), 2u) << "linked, not copied";
  EXPECT_EQ(std::filesystem::hard_link_count(dir.file("copied")), 1u);
  EXPECT_EQ(Entries(), 4u) << "no temporary file of the copy left";
}

TEST_F(Backup, TakesTheFirstFreeNameOfTheSequence) {
  WriteAll(dir.file("SETUP.TVX"), kData);
  const auto names = NumberedBackupNames(dir.dir(), "SETUP.TVX", "setup.bak", "setup.ba");
  WriteAll(dir.file("SETUP.BAK"), std::string("old 1"));
  WriteAll(dir.file("SETUP.BA1"), std::string("old 2"));
  OpenFile f(dir.file("SETUP.TVX"));
  std::string taken;
  ASSERT_EQ(BackUpUnderFreeName(dir.file("SETUP.TVX"), f.fd, names, taken), kIoOk);
  EXPECT_EQ(taken, dir.file("SETUP.BA2"));
  EXPECT_EQ(ReadAll(taken), kData);
  EXPECT_EQ(testing::ReadText(dir.file("SETUP.BAK")), "old 1");

  for (std::size_t i = 3; i < names.size(); ++i) WriteAll(names[i], std::string("old"));
  taken.clear();
  EXPECT_EQ(BackUpUnderFreeName(dir.file("SETUP.TVX"), f.fd, names, taken), kIoFileExists);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(Entries(), 11u);
}

// Only a taken name moves on: a full disk or a denied directory ends the backup
// with its own code, and no later name of the sequence is made.
TEST_F(Backup, AFailedLinkIsNotATakenName) {
  WriteAll(dir.file("data"), kData);
  const auto names = NumberedBackupNames(dir.dir(), "data", "data.bak", "data.ba");
  OpenFile f(dir.file("data"));
  const struct {
    int err;
    std::uint8_t code;
  } cases[] = {{ENOSPC, kIoDiskWrite}, {EDQUOT, kIoDiskWrite}, {EACCES, kIoAccessDenied}, {EIO, kIoGeneralFailure}};
  for (const auto& c : cases) {
    FailLinks(c.err);
    std::string taken;
    EXPECT_EQ(BackUpUnderFreeName(dir.file("data"), f.fd, names, taken), c.code) << c.err;
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(Entries(), 1u) << c.err;
  }
}

// A copy that cannot be finished (the disk full) is a write error, not a taken name,
// and leaves neither the backup name nor its part copy.
TEST_F(Backup, AFailedCopyLeavesNoHalfFileAndEndsTheSequence) {
  WriteAll(dir.file("data"), kData);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100000, 100000};  // the copy cannot grow past this: as a full disk
    ::setrlimit(RLIMIT_FSIZE, &lim);
    FailLinks(EPERM);
    OpenFile f(dir.file("data"));
    std::string taken;
    const auto names = NumberedBackupNames(dir.dir(), "data", "data.bak", "data.ba");
    ::_exit(BackUpUnderFreeName(dir.file("data"), f.fd, names, taken) == kIoDiskWrite ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Entries(), 1u) << "no backup and no part copy left";
}

// The copy is made under a name the next run knows and removes; a part copy left
// there is never taken over as a backup.
TEST_F(Backup, TheCopyIsMadeUnderItsKnownName) {
  WriteAll(dir.file("data"), kData);
  OpenFile f(dir.file("data"));
  FailLinks(EPERM);
  WriteAll(BackupCopyTempName(dir.file("data")), std::string("left by a killed run"));
  EXPECT_NE(MakeBackupName(dir.file("data"), f.fd, dir.file("data.bak")), kIoOk)
      << "a part copy is never taken over";
  EXPECT_FALSE(std::filesystem::exists(dir.file("data.bak")));
  ASSERT_EQ(RemoveName(BackupCopyTempName(dir.file("data"))), kIoOk);
  EXPECT_EQ(MakeBackupName(dir.file("data"), f.fd, dir.file("data.bak")), kIoOk);
  EXPECT_EQ(ReadAll(dir.file("data.bak")), kData);
  EXPECT_EQ(BackupCopyTempName(dir.file("data")), dir.file("data") + ".bak$");
}

// A left-over file goes only when no live run holds its lock; a link or a FIFO of
// that name is removed without being followed or waited on.
TEST_F(Backup, LeftOversGoUnlessALiveRunHoldsThem) {
  WriteAll(dir.file("left"), std::string("part"));
  WriteAll(dir.file("held"), std::string("being written"));
  WriteAll(dir.file("target"), std::string("not ours"));
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  OpenFile holder(dir.file("held"));
  ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);

  EXPECT_EQ(RemoveLeftOver(dir.file("held")), kIoShareViolation);
  EXPECT_EQ(testing::ReadText(dir.file("held")), "being written");
  for (const char* name : {"left", "link", "fifo", "absent"}) {
    EXPECT_EQ(RemoveLeftOver(dir.file(name)), kIoOk) << name;
    EXPECT_EQ(std::filesystem::symlink_status(dir.file(name)).type(), std::filesystem::file_type::not_found) << name;
  }
  EXPECT_EQ(testing::ReadText(dir.file("target")), "not ours");
  ::flock(holder.fd, LOCK_UN);
  EXPECT_EQ(RemoveLeftOver(dir.file("held")), kIoOk);
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace tvx
