/*
 * Runs ConvertDataFile on real files in temporary directories and judges it by what is on disk
 * afterwards. The usual course is to write an older file, keep its bytes or a Snapshot, convert,
 * and compare with that state or with NewImage. NewImage calls the same record converters, so what
 * is tested here is the handling of files, not the layout of fields. The observer is the way into
 * the middle of a run: from it tests throw, stop, kill or change the data file at a chosen step.
 * Tests that set resource limits, mount a file system or kill the run do so in a child process,
 * because the effect would outlast the test.
 */
#include "update/dataconvert.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/backupfile.h"
#include "common/fileio.h"
#include "common/base/runerror.h"
#include "common/testing/test_support.h"
#include "update/demodata.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

const DataFileKind* const kKinds[] = {&kMagicFileKind, &kHatchFileKind, &kFileAreasKind,
                                      &kGroupFileKind, &kNodeFileKind};

// Every file of the directory with its bytes: the whole visible state.
std::map<std::string, Bytes> Snapshot(const TempDir& dir) {
  // The map sorts by name, so two snapshots compare equal whatever order the directory is listed
  // in. Owner and mode are not in it; tests that care about these call stat.
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir.path()))
    files[e.path().filename().string()] = e.is_regular_file() ? ReadAll(e.path().string()) : Bytes{};
  return files;
}

// The expected file, converted in a single call. ConvertDataFile works in blocks of about 1 MB, so
// equal bytes also show that the borders between blocks leave no trace.
Bytes NewImage(const DataFileKind& k, const Bytes& old) {
  Bytes out(old.size() / k.oldSize * k.newSize);
  k.convertRecords(old.data(), out.data(), old.size() / k.oldSize);
  return out;
}

TEST(ConvertDataFile, ChecksLeaveTheFileUntouched) {
  struct Case {
    const char* what;
    const DataFileKind* kind;
    const char* name;       // file to create ("" for none)
    std::size_t size;       // its size in zero bytes
    bool directory;         // create a directory of that name instead
    ConvertOutcome outcome;
  };
  // The sizes decide here. 2 * 242 = 484 leaves 56 when divided by 214, so it fits the 6.01 layout
  // alone; 389 is one byte more than a node record; 2535 is one file-area record, but no multiple
  // of the group sizes 2561 and 2565. An empty file fits both layouts and counts as up to date.
  const Case cases[] = {
      {"missing", &kHatchFileKind, "", 0, false, ConvertOutcome::NotFound},
      {"directory", &kHatchFileKind, "hatch.tvx", 0, true, ConvertOutcome::NotFound},
      {"empty", &kNodeFileKind, "nodefile.tvx", 0, false, ConvertOutcome::AlreadyUpdated},
      {"new size", &kHatchFileKind, "hatch.tvx", 2 * 242, false, ConvertOutcome::AlreadyUpdated},
      {"new size", &kMagicFileKind, "MGICFILE.TVX", 3 * 2556, false, ConvertOutcome::AlreadyUpdated},
      {"corrupt", &kNodeFileKind, "nodefile.tvx", 389, false, ConvertOutcome::Corrupt},
      {"corrupt", &kGroupFileKind, "grpfile.tvx", 2535, false, ConvertOutcome::Corrupt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.directory) fs::create_directory(dir.file(c.name));
    else if (*c.name) WriteAll(dir.file(c.name), Bytes(c.size, 0));
    auto before = Snapshot(dir);
    ConvertResult r = ConvertDataFile(*c.kind, dir.dir());
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    EXPECT_EQ(Snapshot(dir), before) << c.what;
  }
}

TEST(ConvertDataFile, ConvertsEveryKindKeepingTheOldBytesAsBackup) {
  for (const DataFileKind* k : kKinds) {
    TempDir dir;
    const Bytes old = DemoOldFile(*k);
    WriteAll(dir.file(k->fileName), old);
    std::vector<ConvertStep> steps;
    ConvertResult r = ConvertDataFile(*k, dir.dir(), [&](ConvertStep s) { steps.push_back(s); });
    ASSERT_EQ(r.outcome, ConvertOutcome::Completed) << k->fileName;
    EXPECT_EQ(r.records, old.size() / k->oldSize);
    EXPECT_EQ(r.backupName, dir.file(k->backupName));
    EXPECT_EQ(ReadAll(dir.file(k->fileName)), NewImage(*k, old));
    EXPECT_EQ(ReadAll(dir.file(k->backupName)), old);
    EXPECT_EQ(Snapshot(dir).size(), 2u) << "no temporary file left";
    EXPECT_EQ(steps.front(), ConvertStep::Started);
    EXPECT_EQ(steps.back(), ConvertStep::Replaced);

    // A second run finds the 6.01 size and keeps the backup of the first.
    auto after = Snapshot(dir);
    EXPECT_EQ(ConvertDataFile(*k, dir.dir()).outcome, ConvertOutcome::AlreadyUpdated);
    EXPECT_EQ(Snapshot(dir), after);
  }
}

TEST(ConvertDataFile, FindsTheFileInAnyCaseAndNamesBackupsAlike) {
  struct Case {
    const DataFileKind* kind;
    const char* onDisk;
    std::vector<const char*> taken;  // backup names that already exist
    const char* backup;
  };
  // A backup keeps the stem as it is on disk and takes an extension in matching case, so
  // NodeFile.TVX gives NodeFile.BAK. When that is taken the names go on from .BA1 to .BA9; the
  // last row leaves just .ba9 free.
  const Case cases[] = {
      {&kHatchFileKind, "HATCH.TVX", {}, "HATCH.BAK"},
      {&kHatchFileKind, "hatch.tvx", {"hatch.bak"}, "hatch.ba1"},
      {&kHatchFileKind, "HATCH.TVX", {"HATCH.BAK", "HATCH.BA1", "HATCH.BA2"}, "HATCH.BA3"},
      {&kMagicFileKind, "mgicfile.tvx", {}, "mgicfile.bak"},
      {&kNodeFileKind, "NodeFile.TVX", {}, "NodeFile.BAK"},
      {&kFileAreasKind, "fareas.tvx", {"fareas.bak", "fareas.ba1", "fareas.ba2", "fareas.ba3",
                                       "fareas.ba4", "fareas.ba5", "fareas.ba6", "fareas.ba7",
                                       "fareas.ba8"}, "fareas.ba9"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Bytes old = DemoOldFile(*c.kind);
    WriteAll(dir.file(c.onDisk), old);
    for (const char* t : c.taken) WriteAll(dir.file(t), std::string("older backup"));
    ConvertResult r = ConvertDataFile(*c.kind, dir.dir());
    ASSERT_EQ(r.outcome, ConvertOutcome::Completed) << c.onDisk;
    EXPECT_EQ(r.dataName, dir.file(c.onDisk));
    EXPECT_EQ(r.backupName, dir.file(c.backup));
    EXPECT_EQ(ReadAll(dir.file(c.onDisk)), NewImage(*c.kind, old));
    EXPECT_EQ(ReadAll(dir.file(c.backup)), old);
    for (const char* t : c.taken) EXPECT_EQ(ReadAll(dir.file(t)), Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
    EXPECT_EQ(Snapshot(dir).size(), c.taken.size() + 2) << c.onDisk;
  }
}

// When the ten names are found taken, the new file has already been written and synced, so the run
// has to remove it again. Each backup holds a different digit, so one overwritten or swapped would
// show in the snapshot.
TEST(ConvertDataFile, TooManyBackupsLeavesEverythingAsItWas) {
  TempDir dir;
  WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));
  WriteAll(dir.file("hatch.bak"), std::string("0"));
  for (char d = '1'; d <= '9'; ++d) WriteAll(dir.file(std::string("hatch.ba") + d), std::string(1, d));
  auto before = Snapshot(dir);
  EXPECT_EQ(ConvertDataFile(kHatchFileKind, dir.dir()).outcome, ConvertOutcome::TooManyBackups);
  EXPECT_EQ(Snapshot(dir), before);
}

// The data file is opened for reading only, and the rename needs permission on the directory, not
// on the file. The result is 0444 because the old mode is copied to the new file, whose handle is
// already open for writing by then.
TEST(ConvertDataFile, ReadOnlyDataFileConvertsAndStaysReadOnly) {
  TempDir dir;
  const Bytes old = DemoOldFile(kNodeFileKind);
  WriteAll(dir.file("nodefile.tvx"), old);
  ASSERT_EQ(::chmod(dir.file("nodefile.tvx").c_str(), 0444), 0);
  ASSERT_EQ(ConvertDataFile(kNodeFileKind, dir.dir()).outcome, ConvertOutcome::Completed);
  EXPECT_EQ(ReadAll(dir.file("nodefile.tvx")), NewImage(kNodeFileKind, old));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("nodefile.tvx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// The path "data" plus "hatch.tvx" names datahatch.tvx beside the directory, not a file in it. A
// caller that means the directory has to end homeDir with a slash.
TEST(ConvertDataFile, HomeDirIsJoinedAsGiven) {
  TempDir dir;
  fs::create_directory(dir.file("data"));
  WriteAll(dir.file("datahatch.tvx"), DemoOldFile(kHatchFileKind));
  ConvertResult r = ConvertDataFile(kHatchFileKind, dir.file("data"));
  EXPECT_EQ(r.outcome, ConvertOutcome::Completed);
  EXPECT_EQ(r.backupName, dir.file("datahatch.bak"));
}

// Sizes that fit both layouts are decided by the records.
TEST(ConvertDataFile, AmbiguousSizesAreDecidedByTheRecords) {
  for (const DataFileKind* k : kKinds) {
    // The smallest size that both layouts divide. For hatch records lcm(214, 242) is 25,894 bytes,
    // which is 121 older records or 107 new ones.
    std::size_t both = std::lcm(k->oldSize, k->newSize);
    const Bytes oldFile = RepeatRecords(DemoOldFile(*k), k->oldSize, both / k->oldSize);
    const Bytes newFile = NewImage(*k, RepeatRecords(DemoOldFile(*k), k->oldSize, both / k->newSize));
    struct Case {
      const char* what;
      Bytes bytes;
      ConvertOutcome outcome;
    };
    // A file of such a size counts as old when the text lengths are all valid in the older reading
    // and at least one is too long in the 6.01 reading. Zero bytes are empty texts in both, so the
    // third file is left alone.
    const Case cases[] = {
        {"older records", oldFile, ConvertOutcome::Completed},
        {"6.01 records", newFile, ConvertOutcome::AlreadyUpdated},
        {"zero records, valid in both", Bytes(both, 0), ConvertOutcome::AlreadyUpdated},
    };
    for (const auto& c : cases) {
      ASSERT_EQ(c.bytes.size(), both);
      TempDir dir;
      WriteAll(dir.file(k->fileName), c.bytes);
      EXPECT_EQ(ConvertDataFile(*k, dir.dir()).outcome, c.outcome) << k->fileName << ": " << c.what;
    }
  }
  // One older record with a damaged text in a file of the ambiguous size: not an
  // older file, so it is left alone.
  TempDir dir;
  // 121 records make the ambiguous 25,894 bytes. The damage goes into the sixth record, so a check
  // of the first one alone would miss it and convert the file.
  Bytes bad = RepeatRecords(DemoOldFile(kHatchFileKind), 214, 121);
  bad[5 * 214] = 13;  // HatchArea holds at most 12
  WriteAll(dir.file("hatch.tvx"), bad);
  EXPECT_EQ(ConvertDataFile(kHatchFileKind, dir.dir()).outcome, ConvertOutcome::AlreadyUpdated);
  EXPECT_EQ(ReadAll(dir.file("hatch.tvx")), bad);
}

TEST(ConvertDataFile, StrayTemporaryFileIsReplaced) {
  TempDir dir;
  const Bytes old = DemoOldFile(kGroupFileKind);
  WriteAll(dir.file("grpfile.tvx"), old);
  // The new file is made with CreateNew, which refuses a name that exists. If the stray were not
  // removed first, the run would end as a share violation.
  WriteAll(ConvertTempName(dir.file("grpfile.tvx")), std::string("half a file from a killed run"));
  ASSERT_EQ(ConvertDataFile(kGroupFileKind, dir.dir()).outcome, ConvertOutcome::Completed);
  EXPECT_EQ(ReadAll(dir.file("grpfile.tvx")), NewImage(kGroupFileKind, old));
  EXPECT_FALSE(fs::exists(ConvertTempName(dir.file("grpfile.tvx"))));
}

TEST(ConvertDataFile, FileHeldByAnotherProgramIsAShareViolation) {
  TempDir dir;
  WriteAll(dir.file("fareas.tvx"), DemoOldFile(kFileAreasKind));
  // Holder and converter are in one process, so the lock has to work between two opens of a file.
  // The converter tries four more times, waiting 5 to 44 ms before each.
  RecordFile holder(dir.file("fareas.tvx"));
  ASSERT_EQ(holder.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
  auto before = Snapshot(dir);
  EXPECT_EQ(ConvertDataFile(kFileAreasKind, dir.dir()).outcome, ConvertOutcome::ShareViolation);
  EXPECT_EQ(Snapshot(dir), before);
}

// Runs body in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // With _exit the child does not run on into the remaining tests or the exit handlers it got
    // from the parent. A body that returns gives exit code 0; to report anything else it calls
    // _exit itself or dies by a signal.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Many records, so that the new file takes several blocks.
Bytes BigOldNodeFile() { return RepeatRecords(DemoOldFile(kNodeFileKind), 388, 8000); }

TEST(ConvertDataFile, FailedWriteLeavesTheDataFileAsItWas) {
  TempDir dir;
  // 8,000 records of 388 bytes are 3,104,000 bytes. A block holds 1,048,576 / 388 = 2,702 whole
  // records, so the file takes at least three, and writing the first already goes over the limit
  // of 100,000 bytes.
  const Bytes old = BigOldNodeFile();
  WriteAll(dir.file("nodefile.tvx"), old);
  auto before = Snapshot(dir);
  int status = InChild([&] {
    // The file-size limit makes the writes of the new file fail as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // 42 is the expected error, 43 another run-time error, and 0 comes from InChild when nothing
    // was thrown. This needs SIGXFSZ ignored: its default action would kill the child before the
    // write could return an error.
    try {
      ConvertDataFile(kNodeFileKind, dir.dir());
    } catch (const RunError& e) {
      ::_exit(e.code() == kErrDiskWrite ? 42 : 43);
    }
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(Snapshot(dir), before);
}

TEST(ConvertDataFile, FailureAtAnyStepRemovesWhatTheRunMade) {
  // Replaced is left out: it is reported after the rename, outside the part of the conversion that
  // undoes its work on an exception.
  for (ConvertStep failAt : {ConvertStep::Started, ConvertStep::BlockWritten, ConvertStep::TempSynced,
                             ConvertStep::BackupMade}) {
    TempDir dir;
    WriteAll(dir.file("nodefile.tvx"), BigOldNodeFile());
    auto before = Snapshot(dir);
    EXPECT_THROW(ConvertDataFile(kNodeFileKind, dir.dir(),
                                 [&](ConvertStep s) {
                                   if (s == failAt) RunTimeError(kErrDiskWrite, "injected");
                                 }),
                 RunError);
    EXPECT_EQ(Snapshot(dir), before) << "step " << int(failAt);
  }
}

TEST(ConvertDataFile, KilledRunLeavesAWholeFileAndTheNextRunFinishes) {
  for (ConvertStep killAt : {ConvertStep::Started, ConvertStep::BlockWritten, ConvertStep::TempSynced,
                             ConvertStep::BackupMade, ConvertStep::Replaced}) {
    TempDir dir;
    const Bytes old = BigOldNodeFile();
    const Bytes converted = NewImage(kNodeFileKind, old);
    WriteAll(dir.file("nodefile.tvx"), old);
    // SIGKILL allows no cleanup, so this tests the order of the steps on disk and not the error
    // handling.
    int status = InChild([&] {
      ConvertDataFile(kNodeFileKind, dir.dir(), [&](ConvertStep s) {
        if (s == killAt) ::raise(SIGKILL);
      });
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "step " << int(killAt);
    Bytes now = ReadAll(dir.file("nodefile.tvx"));
    EXPECT_TRUE(now == old || now == converted) << "step " << int(killAt);

    ConvertResult again = ConvertDataFile(kNodeFileKind, dir.dir());
    // Only the kill at Replaced comes after the rename and finds the new bytes under the name. The
    // earlier ones leave the old file, which the next run converts from its first record.
    EXPECT_EQ(again.outcome, now == old ? ConvertOutcome::Completed : ConvertOutcome::AlreadyUpdated);
    EXPECT_EQ(ReadAll(dir.file("nodefile.tvx")), converted);
    EXPECT_FALSE(fs::exists(ConvertTempName(dir.file("nodefile.tvx"))));
    EXPECT_EQ(ReadAll(dir.file("nodefile.bak")), old);
  }
}

TEST(ConvertDataFile, UnwritableDirectoryFailsWithoutLoss) {
  TempDir dir;
  WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));
  auto before = Snapshot(dir);
  // With 0555 the data file can still be found and opened; what the directory refuses is a new
  // name beside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Root writes into read-only directories: the run is made as an ordinary user.
  std::string why;
  const int rc = testing::RunAsOrdinaryUser(
      [&] {
        try {
          ConvertDataFile(kHatchFileKind, dir.dir());
        } catch (const RunError&) {
          return 0;
        }
        return 1;
      },
      why);
  ::chmod(dir.path().c_str(), 0755);
  if (rc < 0) GTEST_SKIP() << why;
  EXPECT_EQ(rc, 0) << "a run-time error expected";
  EXPECT_EQ(Snapshot(dir), before);
}

// Two runs on one folder: exactly one converts, and the data name always holds a
// whole old or a whole new file.
TEST(ConvertDataFile, ASecondRunFindsTheFileInUseAndTouchesNothing) {
  TempDir dir;
  const Bytes old = BigOldNodeFile();
  WriteAll(dir.file("nodefile.tvx"), old);
  // The first run stops while it writes its temporary file.
  const pid_t first = ::fork();
  if (first == 0) {
    // BlockWritten comes once for each block, so the flag limits the stop to the first. At a
    // second SIGSTOP the parent would wait for an exit that does not come.
    bool stopped = false;
    ConvertResult r = ConvertDataFile(kNodeFileKind, dir.dir(), [&](ConvertStep s) {
      if (s == ConvertStep::BlockWritten && !stopped) {
        stopped = true;
        ::raise(SIGSTOP);
      }
    });
    ::_exit(r.outcome == ConvertOutcome::Completed ? 0 : 1);
  }
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child too. Until SIGCONT the first run stands
  // still with its lock held and its temporary file unfinished, so the checks in between do not
  // depend on timing.
  ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::string temp = ConvertTempName(dir.file("nodefile.tvx"));
  const auto halfWritten = ReadAll(temp);
  EXPECT_FALSE(halfWritten.empty());

  ConvertResult second = ConvertDataFile(kNodeFileKind, dir.dir());
  EXPECT_EQ(second.outcome, ConvertOutcome::ShareViolation);
  EXPECT_EQ(ReadAll(temp), halfWritten) << "the first run's temporary file is left alone";
  EXPECT_EQ(ReadAll(dir.file("nodefile.tvx")), old);
  EXPECT_FALSE(fs::exists(dir.file("nodefile.bak")));

  ::kill(first, SIGCONT);
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(dir.file("nodefile.tvx")), NewImage(kNodeFileKind, old));
  EXPECT_EQ(ReadAll(dir.file("nodefile.bak")), old);
  EXPECT_EQ(Snapshot(dir).size(), 2u);
}

TEST(ConvertDataFile, TwoRunsStartedTogetherConvertOnce) {
  const Bytes old = RepeatRecords(DemoOldFile(kFileAreasKind), kFileAreasKind.oldSize, 1200);  // about 3 MB
  const Bytes converted = NewImage(kFileAreasKind, old);
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    WriteAll(dir.file("fareas.tvx"), old);
    // The pipe is a starting gate: nothing is written to it, and the read in each child returns 0
    // once the last write end is closed. So each child has to close its own copy of go[1]; one
    // left open would hold both at the gate.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t runs[2];
    for (pid_t& pid : runs) {
      pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        char c;
        while (::read(go[0], &c, 1) < 0) {
        }
        ConvertResult r = ConvertDataFile(kFileAreasKind, dir.dir());
        ::_exit(static_cast<int>(r.outcome));
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // both start at once
    std::map<ConvertOutcome, int> outcomes;
    for (pid_t pid : runs) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ++outcomes[static_cast<ConvertOutcome>(WEXITSTATUS(status))];
    }
    EXPECT_EQ(outcomes[ConvertOutcome::Completed], 1) << "round " << round << " share " << outcomes[ConvertOutcome::ShareViolation] << " updated " << outcomes[ConvertOutcome::AlreadyUpdated] << " notfound " << outcomes[ConvertOutcome::NotFound];
    // The other run is a share violation if it meets the lock, or if it gets the lock on the old
    // file after the name has passed to the new one. If it starts after the rename, it sees the
    // 6.01 size.
    EXPECT_EQ(outcomes[ConvertOutcome::ShareViolation] + outcomes[ConvertOutcome::AlreadyUpdated], 1);
    EXPECT_EQ(ReadAll(dir.file("fareas.tvx")), converted);
    EXPECT_EQ(ReadAll(dir.file("fareas.bak")), old);
    EXPECT_EQ(Snapshot(dir).size(), 2u) << "one backup, no temporary file";
  }
}

// Root converting a sysop's file: the new file keeps the old one's owner, group and mode.
TEST(ConvertDataFile, TheNewFileKeepsTheOwnerOfTheOld) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const Bytes old = DemoOldFile(kGroupFileKind);
  WriteAll(dir.file("grpfile.tvx"), old);
  // A file newly made by root would belong to root, so a different owner and group show that both
  // were copied.
  ASSERT_EQ(::chown(dir.file("grpfile.tvx").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.file("grpfile.tvx").c_str(), 0640), 0);
  ASSERT_EQ(ConvertDataFile(kGroupFileKind, dir.dir()).outcome, ConvertOutcome::Completed);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("grpfile.tvx").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(dir.file("grpfile.tvx")), NewImage(kGroupFileKind, old));
}

int g_linkErrno = 0;
// Takes the place of the link call: it makes nothing and fails with g_linkErrno, a global because
// a plain function cannot carry a value of its own. After EPERM the backup is made as a copy
// instead; after ENOSPC or EDQUOT the run ends in a write error.
int FailingLink(const char*, const char*) {
  errno = g_linkErrno;
  return -1;
}

// A backup that cannot be made for lack of space is a disk write error, never "too
// many backup files": the data file whole, the temporary file gone.
TEST(ConvertDataFile, NoSpaceForTheBackupIsADiskWriteError) {
  for (int err : {ENOSPC, EDQUOT}) {
    TempDir dir;
    WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));
    WriteAll(dir.file("hatch.bak"), std::string("older backup"));
    auto before = Snapshot(dir);
    g_linkErrno = err;
    SetBackupLinkCall(FailingLink);
    int code = 0;
    try {
      ConvertDataFile(kHatchFileKind, dir.dir());
    } catch (const RunError& e) {
      code = e.code();
    }
    SetBackupLinkCall(nullptr);
    EXPECT_EQ(code, kErrDiskWrite) << err;
    EXPECT_EQ(Snapshot(dir), before) << err;
  }
}

// The same on a real full file system: a small tmpfs, where the hard link of the
// backup fails for want of inodes, or (without links) the backup copy for want of
// space after the new file was written.
TEST(ConvertDataFile, NoSpaceForTheBackupOnAFullFileSystem) {
  const Bytes old = RepeatRecords(DemoOldFile(kNodeFileKind), kNodeFileKind.oldSize, 100);  // 38,800 bytes
  // Three inodes are used up by the directory, the data file and the new file, and tmpfs counts a
  // further hard link as one more. In the second case 80k is 81,920 bytes: 38,800 old and 39,800
  // new bytes take ten 4 KB pages each, 40,960 twice, which leaves none for the copy.
  struct Case {
    const char* what;
    const char* options;
    bool links;
  } cases[] = {
      {"no inode for the link", "size=1m,nr_inodes=3", true},
      {"no room for the copy", "size=80k", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    int status = InChild([&] {
      // The child gets a mount table of its own and makes it private, so the tmpfs is not seen
      // outside and goes away with the child. Where this is not permitted, 77 tells the parent to
      // skip.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, c.options) != 0)
        ::_exit(77);
      WriteAll(dir.file("nodefile.tvx"), old);
      if (!c.links) {
        g_linkErrno = EPERM;
        SetBackupLinkCall(FailingLink);
      }
      int code = 0;
      try {
        ConvertDataFile(kNodeFileKind, dir.dir());
      } catch (const RunError& e) {
        code = e.code();
      }
      // This has to be checked in the child, as the parent does not see the tmpfs. A single entry
      // means that only the data file is left.
      const bool whole = ReadAll(dir.file("nodefile.tvx")) == old && Snapshot(dir).size() == 1;
      ::_exit(code == kErrDiskWrite && whole ? 0 : code == kErrDiskWrite ? 2 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a small tmpfs here (needs a mount namespace)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << ": 1 no disk write error, 2 not left as it was";
  }
}

// Records appended or cut while the file is converted: a read error, the data file
// left to what the other writer made of it, nothing of this run left.
TEST(ConvertDataFile, AChangeDuringTheConversionIsAReadError) {
  const Bytes old = BigOldNodeFile();
  const Bytes record = DemoOldFile(kNodeFileKind);
  struct Case {
    const char* what;
    ConvertStep at;
    bool append;
  } cases[] = {
      {"appended after the sync", ConvertStep::TempSynced, true},
      {"appended after the backup", ConvertStep::BackupMade, true},
      {"cut during the read", ConvertStep::BlockWritten, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string data = dir.file("nodefile.tvx");
    WriteAll(data, old);
    bool done = false;
    int code = 0;
    try {
      ConvertDataFile(kNodeFileKind, dir.dir(), [&](ConvertStep s) {
        if (s != c.at || done) return;
        done = true;
        if (c.append) {
          // A plain stream does not ask for the lock, so the write goes through although the
          // conversion holds the file. It is left to the check before the rename to notice it.
          std::ofstream(data, std::ios::binary | std::ios::app)
              .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(kNodeFileKind.oldSize));
        } else {
          // The cut is one whole record, so the reads still end at a record border. The difference
          // shows when the size and the bytes read are compared with the first measurement.
          fs::resize_file(data, old.size() - kNodeFileKind.oldSize);
        }
      });
    } catch (const RunError& e) {
      code = e.code();
    }
    EXPECT_EQ(code, kErrDiskRead) << c.what;
    EXPECT_EQ(ReadAll(data).size(), c.append ? old.size() + kNodeFileKind.oldSize : old.size() - kNodeFileKind.oldSize)
        << c.what;
    EXPECT_EQ(Snapshot(dir).size(), 1u) << c.what << ": no temporary file, no backup";
  }
}

// A symbolic link as data file: the file it points to is converted where it lives,
// and the link stays a link. A dangling link is not found.
TEST(ConvertDataFile, ALinkIsFollowedToItsFile) {
  TempDir dir;
  fs::create_directory(dir.file("home"));
  fs::create_directory(dir.file("elsewhere"));
  const Bytes old = DemoOldFile(kHatchFileKind);
  WriteAll(dir.file("elsewhere/HATCH.TVX"), old);
  // The link is in lower case and its target in capitals. The backup follows the target in both
  // directory and case, hence HATCH.BAK in elsewhere.
  fs::create_symlink(dir.file("elsewhere/HATCH.TVX"), dir.file("home/hatch.tvx"));
  ConvertResult r = ConvertDataFile(kHatchFileKind, dir.file("home/"));
  ASSERT_EQ(r.outcome, ConvertOutcome::Completed);
  EXPECT_TRUE(fs::is_symlink(dir.file("home/hatch.tvx")));
  EXPECT_EQ(ReadAll(dir.file("elsewhere/HATCH.TVX")), NewImage(kHatchFileKind, old));
  // The path is made canonical because the target is reported with its links resolved, and the
  // temporary directory may itself be reached through one.
  EXPECT_EQ(r.backupName, fs::canonical(dir.file("elsewhere")).string() + "/HATCH.BAK");
  EXPECT_EQ(ReadAll(r.backupName), old);
  EXPECT_FALSE(fs::is_symlink(r.backupName));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("home")), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("elsewhere")), {}), 2);

  fs::remove(dir.file("elsewhere/HATCH.TVX"));
  EXPECT_EQ(ConvertDataFile(kHatchFileKind, dir.file("home/")).outcome, ConvertOutcome::NotFound);
}

// What a killed run leaves (its temporary file, the part copy of a backup where
// there are no hard links) is removed by the next run; one a live run holds is not.
TEST(ConvertDataFile, LeftOversOfAKilledRunAreRemovedUnlessHeld) {
  for (const auto& leftOver : {ConvertTempName, BackupCopyTempName}) {
    TempDir dir;
    const Bytes old = DemoOldFile(kGroupFileKind);
    const std::string data = dir.file("grpfile.tvx");
    WriteAll(data, old);
    WriteAll(leftOver(data), std::string("half a file from a run"));
    // Stands for a live run: while the lock is held, RemoveLeftOver reports a share violation and
    // the conversion ends before it makes a file of its own. Once the holder is closed, the same
    // file counts as left over.
    RecordFile holder(leftOver(data));
    ASSERT_EQ(holder.Open(1, kOpenRead | kShareDenyAll), kIoOk);
    auto before = Snapshot(dir);
    EXPECT_EQ(ConvertDataFile(kGroupFileKind, dir.dir()).outcome, ConvertOutcome::ShareViolation);
    EXPECT_EQ(Snapshot(dir), before);
    ASSERT_EQ(holder.Close(), kIoOk);

    ASSERT_EQ(ConvertDataFile(kGroupFileKind, dir.dir()).outcome, ConvertOutcome::Completed);
    EXPECT_EQ(ReadAll(data), NewImage(kGroupFileKind, old));
    EXPECT_FALSE(fs::exists(leftOver(data)));
    EXPECT_EQ(Snapshot(dir).size(), 2u);
  }
}

// Where the file system keeps no hard links, a run killed while it copies the
// backup leaves only a part copy under its known name, which the next run removes.
TEST(ConvertDataFile, KilledBackupCopyIsRemovedByTheNextRun) {
  TempDir dir;
  const Bytes old = BigOldNodeFile();
  const std::string data = dir.file("nodefile.tvx");
  WriteAll(data, old);
  int status = InChild([&] {
    // These settings change only the child's copy of memory, so the second run, in the parent,
    // makes its backup in the usual way.
    g_linkErrno = EPERM;
    SetBackupLinkCall(FailingLink);
    // Once the new file is complete, a file-size limit kills the run (SIGXFSZ) in
    // the middle of the backup copy.
    ConvertDataFile(kNodeFileKind, dir.dir(), [&](ConvertStep s) {
      // An earlier limit would hit the new file instead of the backup. At this step the new file
      // is complete, and the copy of 3,104,000 bytes is stopped at 100,000.
      if (s != ConvertStep::TempSynced) return;
      ::signal(SIGXFSZ, SIG_DFL);
      struct rlimit lim{100000, 100000};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    });
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  ASSERT_TRUE(fs::exists(BackupCopyTempName(data))) << "the part copy is there";
  EXPECT_EQ(ReadAll(data), old);
  ConvertResult again = ConvertDataFile(kNodeFileKind, dir.dir());
  EXPECT_EQ(again.outcome, ConvertOutcome::Completed);
  EXPECT_FALSE(fs::exists(BackupCopyTempName(data)));
  EXPECT_FALSE(fs::exists(ConvertTempName(data)));
  EXPECT_EQ(ReadAll(dir.file("nodefile.bak")), old);
}

// A FIFO of the exact name does not hide a regular file in capitals; of two regular
// files that differ in case one is converted and the other named and left alone.
TEST(ConvertDataFile, OnlyRegularFilesAreDataFiles) {
  const Bytes old = DemoOldFile(kFileAreasKind);
  {
    TempDir dir;
    // The FIFO has the exact name looked for, so a search that went by name alone would choose it.
    ASSERT_EQ(::mkfifo(dir.file("fareas.tvx").c_str(), 0644), 0);
    WriteAll(dir.file("FAREAS.TVX"), old);
    ConvertResult r = ConvertDataFile(kFileAreasKind, dir.dir());
    ASSERT_EQ(r.outcome, ConvertOutcome::Completed);
    EXPECT_EQ(r.dataName, dir.file("FAREAS.TVX"));
    EXPECT_TRUE(r.leftAlone.empty());
    EXPECT_EQ(ReadAll(dir.file("FAREAS.TVX")), NewImage(kFileAreasKind, old));
    EXPECT_TRUE(fs::is_fifo(dir.file("fareas.tvx")));
  }
  {
    TempDir dir;
    WriteAll(dir.file("fareas.tvx"), old);
    WriteAll(dir.file("Fareas.TVX"), old);
    ConvertResult r = ConvertDataFile(kFileAreasKind, dir.dir());
    ASSERT_EQ(r.outcome, ConvertOutcome::Completed);
    // Of two regular files, the one spelled as in kind.fileName is converted, and the other is
    // only named in leftAlone.
    EXPECT_EQ(r.dataName, dir.file("fareas.tvx"));
    EXPECT_EQ(r.leftAlone, std::vector<std::string>{dir.file("Fareas.TVX")});
    EXPECT_EQ(ReadAll(dir.file("Fareas.TVX")), old);
  }
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fareas.tvx").c_str(), 0644), 0);
  EXPECT_EQ(ConvertDataFile(kFileAreasKind, dir.dir()).outcome, ConvertOutcome::NotFound);
}

}  // namespace
}  // namespace tvx
