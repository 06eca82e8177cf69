#include "update/dataconvert.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir.path()))
    files[e.path().filename().string()] = e.is_regular_file() ? ReadAll(e.path().string()) : Bytes{};
  return files;
}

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

TEST(ConvertDataFile, TooManyBackupsLeavesEverythingAsItWas) {
  TempDir dir;
  WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));
  WriteAll(dir.file("hatch.bak"), std::string("0"));
  for (char d = '1'; d <= '9'; ++d) WriteAll(dir.file(std::string("hatch.ba") + d), std::string(1, d));
  auto before = Snapshot(dir);
  EXPECT_EQ(ConvertDataFile(kHatchFileKind, dir.dir()).outcome, ConvertOutcome::TooManyBackups);
  EXPECT_EQ(Snapshot(dir), before);
}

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
    std::size_t both = std::lcm(k->oldSize, k->newSize);
    const Bytes oldFile = RepeatRecords(DemoOldFile(*k), k->oldSize, both / k->oldSize);
    const Bytes newFile = NewImage(*k, RepeatRecords(DemoOldFile(*k), k->oldSize, both / k->newSize));
    struct Case {
      const char* what;
      Bytes bytes;
      ConvertOutcome outcome;
    };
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
  WriteAll(ConvertTempName(dir.file("grpfile.tvx")), std::string("half a file from a killed run"));
  ASSERT_EQ(ConvertDataFile(kGroupFileKind, dir.dir()).outcome, ConvertOutcome::Completed);
  EXPECT_EQ(ReadAll(dir.file("grpfile.tvx")), NewImage(kGroupFileKind, old));
  EXPECT_FALSE(fs::exists(ConvertTempName(dir.file("grpfile.tvx"))));
}

TEST(ConvertDataFile, FileHeldByAnotherProgramIsAShareViolation) {
  TempDir dir;
  WriteAll(dir.file("fareas.tvx"), DemoOldFile(kFileAreasKind));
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
  const Bytes old = BigOldNodeFile();
  WriteAll(dir.file("nodefile.tvx"), old);
  auto before = Snapshot(dir);
  int status = InChild([&] {
    // The file-size limit makes the writes of the new file fail as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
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
    int status = InChild([&] {
      ConvertDataFile(kNodeFileKind, dir.dir(), [&](ConvertStep s) {
        if (s == killAt) ::raise(SIGKILL);
      });
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "step " << int(killAt);
    Bytes now = ReadAll(dir.file("nodefile.tvx"));
    EXPECT_TRUE(now == old || now == converted) << "step " << int(killAt);

    ConvertResult again = ConvertDataFile(kNodeFileKind, dir.dir());
    EXPECT_EQ(again.outcome, now == old ? ConvertOutcome::Completed : ConvertOutcome::AlreadyUpdated);
    EXPECT_EQ(ReadAll(dir.file("nodefile.tvx")), converted);
    EXPECT_FALSE(fs::exists(ConvertTempName(dir.file("nodefile.tvx"))));
    EXPECT_EQ(ReadAll(dir.file("nodefile.bak")), old);
  }
}

TEST(ConvertDataFile, UnwritableDirectoryFailsWithoutLoss) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  WriteAll(dir.file("hatch.tvx"), DemoOldFile(kHatchFileKind));
  auto before = Snapshot(dir);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_THROW(ConvertDataFile(kHatchFileKind, dir.dir()), RunError);
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(Snapshot(dir), before);
}

}  // namespace
}  // namespace tvx
