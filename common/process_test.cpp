/*
 * Runs small shell scripts and system programs through RunProcess and checks the result, the
 * captured text and the files they leave behind. Each test builds its scripts in temporary
 * directories, fills a ProcessSpec and compares the ProcessResult with what the script was written
 * to do. The current directory belongs to the whole process, so the tests that change it put it
 * back before they end.
 */
#include "common/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::PathScope;
using testing::Script;

TEST(ProcessTest, NamesAreLookedUpAlongAbsolutePathEntriesOnly) {
  testing::TempDir bin, cwd;
  Script(bin, "tvxprobe", "exit 4\n");
  Script(cwd, "tvxlocal", "exit 4\n");
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(cwd.path());
  {
    // The empty entry, "." and "relative" are not absolute, so the lookup skips them and only the
    // last entry counts. Were the first two honoured, tvxlocal would be found in the current
    // directory.
    PathScope path(":.:relative:" + bin.path().string());
    int error = 0;
    EXPECT_EQ(FindProgram("tvxprobe", error), bin.file("tvxprobe"));
    EXPECT_EQ(FindProgram("tvxlocal", error), "");  // never the current directory
    EXPECT_EQ(error, ENOENT);
    ProcessSpec spec;
    spec.program = "tvxprobe";
    EXPECT_EQ(RunProcess(spec).status(), 4);
    spec.program = "tvxlocal";
    const ProcessResult r = RunProcess(spec);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.status(), 255);
    spec.program = "./tvxlocal";  // a name with "/" is used as it is
    EXPECT_EQ(RunProcess(spec).status(), 4);
  }
  std::filesystem::current_path(here);
}

TEST(ProcessTest, PipesCarryEverythingAndFilesRedirect) {
  testing::TempDir dir;
  ProcessSpec spec;
  // 1 MiB is more than a pipe normally holds, so the script finishes only if its output is read
  // while it runs. The read meets end of file and fails, which skips exit 1; a line of input would
  // give status 1.
  spec.program = Script(dir, "big", "head -c 1048576 /dev/zero\necho oops >&2\nread x && exit 1\nexit 0\n");
  spec.in.kind = spec.out.kind = spec.err.kind = StreamKind::Pipe;
  std::string out, err;
  spec.outText = &out;
  spec.errText = &err;
  const ProcessResult r = RunProcess(spec);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(out.size(), 1048576u);
  EXPECT_EQ(err, "oops\n");

  testing::WriteAll(dir.file("in"), "hello\n");
  ProcessSpec cat;
  cat.program = "cat";
  cat.in = ChildStream{StreamKind::File, dir.file("in"), false};
  cat.out = ChildStream{StreamKind::File, dir.file("out"), false};
  ASSERT_EQ(RunProcess(cat).status(), 0);
  // The first run replaced the file and this one adds to it, hence two lines.
  cat.out.append = true;
  ASSERT_EQ(RunProcess(cat).status(), 0);
  EXPECT_EQ(testing::ReadText(dir.file("out")), "hello\nhello\n");
}

TEST(ProcessTest, OnlyTheChildChangesIntoItsWorkingDirectory) {
  testing::TempDir bin, work;
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(bin.path());
  testing::Script(bin, "where", "pwd > \"$1\"\n");
  ProcessSpec spec;
  spec.program = "./where";  // relative to this program's directory, not the child's
  spec.args = {work.file("seen")};
  spec.workDir = work.path().string();
  const ProcessResult r = RunProcess(spec);
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(std::filesystem::current_path().string(), bin.path().string());
  std::filesystem::current_path(here);
  EXPECT_EQ(testing::ReadText(work.file("seen")), work.path().string() + "\n");

  spec.workDir = work.file("missing");
  const ProcessResult none = RunProcess(spec);
  EXPECT_FALSE(none.started);
  EXPECT_EQ(none.error, ENOENT);
}

TEST(ProcessTest, TheWatchEndsTheChildByItsPid) {
  testing::TempDir dir;
  int asked = 0;
  for (bool piped : {false, true}) {
    ProcessSpec spec;
    spec.program = Script(dir, "slow", "while :; do echo tick > \"$1\"; sleep 0.01; done\n");
    spec.args = {dir.file("tick")};
    if (piped) spec.out.kind = StreamKind::Pipe;
    spec.watchMillis = 5;
    // The count makes sure the watch is asked repeatedly, and the file proves the script is
    // running before it is killed.
    spec.stopWhen = [&]() { return ++asked >= 3 && std::filesystem::exists(dir.file("tick")); };
    const ProcessResult r = RunProcess(spec);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_NE(r.status(), 0);
    // A leftover file would let the second round stop before its own script had written anything.
    std::filesystem::remove(dir.file("tick"));
    asked = 0;
  }
  ProcessSpec quick;
  quick.program = "true";
  quick.stopWhen = [] { return false; };
  const ProcessResult r = RunProcess(quick);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.status(), 0);
}

TEST(ProcessTest, ChildGetsNoneOfOurDescriptorsAndDefaultSignals) {
  testing::TempDir dir;
  // A descriptor opened without close-on-exec, on a number the shell does not use.
  const int fd = ::open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The copy dup2 makes has close-on-exec off, so 47 would reach the child unless the runner keeps
  // it back.
  ASSERT_EQ(::dup2(fd, 47), 47);
  ::close(fd);
  ProcessSpec spec;
  // An ignored signal stays ignored across exec: had the child inherited that, it would survive
  // its own SIGINT and exit 0. With the default action it dies of signal 2, giving status 130.
  spec.program = Script(dir, "fds", "[ -e /proc/$$/fd/47 ] && exit 1\nkill -INT $$\nexit 0\n");
  spec.ignoreInterrupts = true;  // this program ignores SIGINT meanwhile, the child does not
  const ProcessResult r = RunProcess(spec);
  ::close(47);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.status(), 128 + SIGINT);
}

}  // namespace
}  // namespace tvx
