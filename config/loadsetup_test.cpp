/*
 * Checks LoadSetup and SaveSetup against a setup.tvx in a temporary directory: the values the load
 * leaves in the heap copy, the lines and exit code of a refused file, and the bytes a save puts
 * back. Refused files are loaded in a forked child, because the failure ends the process.
 * StoredConfig supplies a record whose fields give the derivations something to do. The save tests
 * load first, change the heap copy, sometimes replace the file behind the program's back, and then
 * compare the file.
 */
#include "config/loadsetup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/testing/test_support.h"
#include "config/ftrans.h"
#include "config/setupfile.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes, so the result stays a snapshot when the record changes later.
Bytes ImageBytes(const TORVEXcfg& c) {
  const auto s = RecordBytes(c);
  return {s.begin(), s.end()};
}

// A stored version-18 configuration as the setup program writes it: DOS paths,
// unset AKAs 0, derived settings empty.
TORVEXcfg StoredConfig() {
  TSetupFile f;
  f.SetDefaults();
  TORVEXcfg c = f.Image;
  int n = 0;
  ForEachLoadPath(c, [&](auto& path) { path = "C:\\P" + std::to_string(++n) + "\\"; });
  // This path and the next are blank so that the load has to fill them, from NetmailPath and
  // SetupDir.
  c.NetmailOutPath = "";
  c.UplinkListPath = "";
  c.KeepSentNetmail = false;
  c.DescWrapWidth = 60;
  c.MaxExports = 0;
  c.Akas[0] = netaddress{2, 280, 1, 0};
  // An AKA of its own, which the filling of unset AKAs must leave alone.
  c.Akas[3] = netaddress{2, 280, 2, 0};
  c.PointNet = 3333;
  c.ExtPrograms.Arc[2].Extension = "LZH";
  c.ExtPrograms.Arc[9].Extension = "UC2";
  // Below the minimum of 5, so the load turns it into 14.
  c.MailTransport.SpoolKeepDays = 3;
  // One of the client styles for which the load replaces OutPath by InPath, even though OutPath is
  // set.
  c.MailTransport.ClientStyle = pop_soup;
  c.MailTransport.InExt = "MSG";
  c.MailTransport.ResendDays = 0;
  c.MailTransport.MaxResends = 0;
  c.FileRequest.ReportTemplate = "REPORT";
  // Survives the load only when neither TZUTC nor TZ gives an offset.
  c.TimeZone = 9;
  c.InvoiceNumber = 41;
  return c;
}

// Keeps the globals the load sets and gives them back after each test.
class LoadSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = SetupDir;
    SetupDir = dir.dir();
    // Both variables are saved before they are unset, so a test starts without a zone from the
    // user's environment.
    SaveEnv("TZUTC", tzutc_);
    SaveEnv("TZ", tz_);
    ::unsetenv("TZUTC");
    ::unsetenv("TZ");
    SetupState.Reset();
    Ftrans.Reset();
  }
  void TearDown() override {
    SetupDir = savedDir_;
    // The variables go back before tzset, which makes the C library take up the restored zone.
    RestoreEnv("TZUTC", tzutc_);
    RestoreEnv("TZ", tz_);
    ::tzset();
    // Cfg and Archivers point into the heap record that SetupState owns, so they are cleared
    // before the reset frees it.
    Cfg = nullptr;
    Archivers = nullptr;
    SetupState.Reset();
    Ftrans.Reset();
  }
  // Writes the raw record without TSetupFile::Save, so the file holds exactly the bytes of c.
  void WriteConfig(const TORVEXcfg& c) { WriteAll(dir.file("setup.tvx"), ImageBytes(c)); }

  TempDir dir;

 private:
  // An unset variable leaves keep without a value, which RestoreEnv tells apart from an empty one.
  // The text is copied because a later setenv may invalidate the pointer from getenv.
  static void SaveEnv(const char* name, std::optional<std::string>& keep) {
    if (const char* v = std::getenv(name)) keep = v;
  }
  static void RestoreEnv(const char* name, const std::optional<std::string>& keep) {
    if (keep) ::setenv(name, keep->c_str(), 1);
    else ::unsetenv(name);
  }
  std::string savedDir_;
  std::optional<std::string> tzutc_, tz_;
};

// ---- the failures end the program ----

struct ChildResult {
  // Stays -1 when the child did not exit normally, for instance when a signal ended it.
  int exitCode = -1;
  std::string output;
};

// The 0 is reached only after a good load, since LoadSetup halts with 254 otherwise.
int LoadSetupBody(int, char**) {
  LoadSetup();
  return 0;
}

// Runs LoadSetup as a whole program in a child, standard output to a file.
ChildResult RunLoadSetupChild(const std::string& outFile) {
  // What this program has buffered for its standard output must not reach the
  // child's file through the copy of the buffer the child gets.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it does not go on with the test runner's code or run the
  // exit handlers it inherited.
  if (pid == 0) {
    // O_TRUNC drops the output of the previous case, which used the same file.
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    char name[] = "child";
    char* argv[] = {name, nullptr};
    ::_exit(RunProgram(1, argv, LoadSetupBody));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.output = ReadText(outFile);
  return r;
}

TEST_F(LoadSetupTest, EveryRefusedFileEndsWith254AndItsLines) {
  const std::string name = dir.dir() + "setup.tvx";
  const std::string versionLines =
      "setup.tvx contains incorrect version identifier.\nPlease run VSETUP to correct the problem.\n";
  TORVEXcfg c = StoredConfig();
  struct Case {
    const char* what;
    std::optional<Bytes> content;  // none: no file
    bool locked;
    std::string lines;
  };
  const Bytes current = ImageBytes(c);
  // The first byte carries the version, 18 in the stored record, so these are its two neighbours.
  // Both are refused with the same lines, the older one because the load never converts a record.
  Bytes newer = current, older = current;
  newer[0] = 19;
  older[0] = 17;
  // The short file is filled with 18, so its first byte looks right and only the length gives it
  // away.
  const Case cases[] = {
      {"missing", std::nullopt, false, "File not found : '" + name + "'\n"},
      {"locked", current, true, "Unable to open : '" + name + "'\n"},
      {"short", Bytes(100, 18), false, "SETUP file is corrupt, or incorrect version\n"},
      {"newer", newer, false, versionLines},
      {"older", older, false, versionLines},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove(name);
    if (k.content) WriteAll(name, *k.content);
    int holder = -1;
    if (k.locked) {
      // An flock lock belongs to the open file, not to the process. The child opens setup.tvx anew
      // and so meets the lock, although it also inherits this descriptor.
      holder = ::open(name.c_str(), O_RDWR);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    const ChildResult r = RunLoadSetupChild(dir.file("out.txt"));
    // Closing gives up the lock, so it has to wait until the child has ended.
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(r.exitCode, 254);
    EXPECT_EQ(r.output, k.lines);
  }
}

TEST_F(LoadSetupTest, GoodFileLoadsInAChildToo) {
  WriteConfig(StoredConfig());
  const ChildResult r = RunLoadSetupChild(dir.file("out.txt"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
}

// ---- the heap copy ----

TEST_F(LoadSetupTest, HeapCopyHasEveryDerivedValue) {
  // The rule is written with backslashes, yet it has to match the path after the load has turned
  // it to "/".
  WriteAll(dir.file("ftrans.cfg"), std::string("C:\\P1\\ /srv/p1/\n"));
  ::setenv("TZUTC", "-0130", 1);
  const TORVEXcfg stored = StoredConfig();
  WriteConfig(stored);
  LoadSetup();
  ASSERT_NE(Cfg, nullptr);
  const TORVEXcfg& c = *Cfg;
  EXPECT_EQ(Archivers, &Cfg->ExtPrograms);

  int n = 0;
  ForEachLoadPath(*Cfg, [&](auto& path) {
    // Counted before the skip below, so the numbers stay in step with those StoredConfig gave out.
    ++n;
    // The load fills these three from other settings, so they do not hold their own number; they
    // are checked further down.
    if (&path == &Cfg->NetmailOutPath || &path == &Cfg->UplinkListPath || &path == &Cfg->MailTransport.OutPath)
      return;
    EXPECT_EQ(path.str(), "C:/P" + std::to_string(n) + "/");
  });
  EXPECT_EQ(n, 37);
  EXPECT_TRUE(FtransRulesLoaded());
  // The heap copy still says C:/P1/; the ftrans rule applies only when a path is translated.
  EXPECT_EQ(TranslatePath(c.ExtraPath1.str() + "x"), "/srv/p1/x");

  EXPECT_TRUE(SetupState.DefaultFlavour.has(KillSent));
  // Bit 11 alone: KillSent is in the set and nothing else came with it.
  EXPECT_EQ(SetupState.DefaultFlavour.bits.get(), 1u << 11);
  EXPECT_EQ(c.NetmailOutPath.str(), c.NetmailPath.str());
  EXPECT_EQ(SetupState.DescWrap, 60);
  // ArchiverExts counts from 1 and Arc from 0, so Arc[2] appears at 3 and Arc[9] at 10, while slot
  // 0 stays empty.
  EXPECT_EQ(SetupState.ArchiverExts[0], "");
  EXPECT_EQ(SetupState.ArchiverExts[1], "ARC");
  EXPECT_EQ(SetupState.ArchiverExts[3], "LZH");
  EXPECT_EQ(SetupState.ArchiverExts[8], "J");
  EXPECT_EQ(SetupState.ArchiverExts[9], "7Z");
  EXPECT_EQ(SetupState.ArchiverExts[10], "UC2");
  EXPECT_EQ(SetupState.AltLhaExt, "LHA");
  EXPECT_EQ(c.MaxExports, 255);
  // The sizes follow from MaxExports, now 255: 255 * 9 + 244 = 2539, and 255 * 9 + 472 = 2767.
  EXPECT_EQ(FAreaRecSize, 2539);
  EXPECT_EQ(MAreaRecSize, 2767);
  for (std::size_t i = 1; i < kAkaCount; ++i) {
    const netaddress want = i == 3 ? netaddress{2, 280, 2, 0} : netaddress{2, 280, 1, 0};
    EXPECT_EQ(c.Akas[i].net, want.net);
    EXPECT_EQ(c.Akas[i].node, want.node) << "AKA " << i;
  }
  EXPECT_EQ(c.MailTransport.SpoolKeepDays, 14);
  EXPECT_EQ(c.MailTransport.OutPath.str(), c.MailTransport.InPath.str());
  EXPECT_EQ(c.MailTransport.OutExt.str(), "MSG");
  EXPECT_EQ(c.FileRequest.MailReportTemplate.str(), "REPORT");
  EXPECT_EQ(c.MailTransport.ResendDays, 2);
  EXPECT_EQ(c.MailTransport.MaxResends, 3);
  // The field holds at most 60 characters, so a longer temporary directory name arrives cut off.
  EXPECT_EQ(c.UplinkListPath.str(), SetupDir.substr(0, 60));
  // TZUTC -0130 is -130, and -130 / 100 truncates toward zero to -1.
  EXPECT_EQ(c.TimeZone, -1);
  EXPECT_EQ(c.PointNetAddress.zone, 2);
  EXPECT_EQ(c.PointNetAddress.net, 280);
  EXPECT_EQ(c.PointNetAddress.node, 1);
  EXPECT_EQ(c.PointNetAddress.point, 3333);
}

// The counterpart of the test above: settings that are already filled must come through the load
// unchanged, apart from the slashes in paths.
TEST_F(LoadSetupTest, SettingsThatNeedNoFilling) {
  TORVEXcfg stored = StoredConfig();
  stored.KeepSentNetmail = true;
  // Width 0 means not set, so DescWrap keeps its start value of 45.
  stored.DescWrapWidth = 0;
  stored.MaxExports = 100;
  // In lower case, to show that the extension is compared without regard to case; its other form
  // is LZH.
  stored.ExtPrograms.Arc[2].Extension = "lha";
  // The lowest value that the load does not replace.
  stored.MailTransport.SpoolKeepDays = 5;
  // Not one of the styles that take InPath, so OutPath keeps its own value.
  stored.MailTransport.ClientStyle = pop_pmmail;
  stored.MailTransport.OutPath = "C:\\OUT\\";
  stored.MailTransport.OutExt = "TXT";
  stored.MailTransport.ResendDays = 9;
  stored.MailTransport.MaxResends = 8;
  stored.FileRequest.MailReportTemplate = "MAILREP";
  stored.UplinkListPath = "C:\\LISTS\\";
  WriteConfig(stored);
  LoadSetup();
  const TORVEXcfg& c = *Cfg;
  EXPECT_TRUE(SetupState.DefaultFlavour.empty());
  EXPECT_EQ(SetupState.DescWrap, 45);
  EXPECT_EQ(SetupState.AltLhaExt, "LZH");
  EXPECT_EQ(c.MaxExports, 100);
  EXPECT_EQ(FAreaRecSize, 100 * 9 + 244);
  EXPECT_EQ(MAreaRecSize, 100 * 9 + 472);
  EXPECT_EQ(c.MailTransport.SpoolKeepDays, 5);
  EXPECT_EQ(c.MailTransport.OutPath.str(), "C:/OUT/");
  EXPECT_EQ(c.MailTransport.OutExt.str(), "TXT");
  EXPECT_EQ(c.MailTransport.ResendDays, 9);
  EXPECT_EQ(c.MailTransport.MaxResends, 8);
  EXPECT_EQ(c.FileRequest.MailReportTemplate.str(), "MAILREP");
  EXPECT_EQ(c.UplinkListPath.str(), "C:/LISTS/");
  EXPECT_EQ(c.TimeZone, 9) << "no TZUTC and no TZ: the stored value";
}

// ---- time zone ----

std::int64_t pinnedSeconds = 0;
ClockReading PinnedClock() { return {pinnedSeconds, 0}; }

TEST_F(LoadSetupTest, TimeZoneFromTheEnvironment) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
    GTEST_SKIP() << "no time zone data (tzdata) installed";
  constexpr std::int64_t kJanuary = 1705320000;  // 2024-01-15 12:00 UTC
  constexpr std::int64_t kJuly = 1721044800;     // 2024-07-15 12:00 UTC
  struct Case {
    const char* tzutc;  // null: not set
    const char* tz;
    std::int64_t when;
    std::int16_t want;
  };
  // TZUTC wins over TZ when it is not empty: "200" gives 2 although Berlin is at 1 in January.
  // Text that is not a number counts as 0 and does not fall through to TZ, while an empty TZUTC
  // does. With neither variable usable, the stored 7 comes back.
  const Case cases[] = {
      {"-0130", nullptr, kJanuary, -1},
      {"200", "Europe/Berlin", kJanuary, 2},
      {"abc", nullptr, kJanuary, 0},
      {"+-100", nullptr, kJanuary, 0},
      {"", "EST5EDT", kJanuary, -5},
      {nullptr, "EST5EDT", kJuly, -4},
      {nullptr, "Europe/Berlin", kJanuary, 1},
      {nullptr, "Europe/Berlin", kJuly, 2},
      {nullptr, ":Europe/Berlin", kJuly, 2},
      {nullptr, "CET-1CEST", kJanuary, 1},
      {nullptr, "Asia/Kolkata", kJanuary, 5},  // +5:30 truncated to whole hours
      {nullptr, "", kJanuary, 7},
      {nullptr, nullptr, kJanuary, 7},
  };
  const ClockSource old = SetClockSource(PinnedClock);
  for (const Case& c : cases) {
    if (c.tzutc) ::setenv("TZUTC", c.tzutc, 1);
    else ::unsetenv("TZUTC");
    if (c.tz) ::setenv("TZ", c.tz, 1);
    else ::unsetenv("TZ");
    pinnedSeconds = c.when;
    EXPECT_EQ(TimeZoneFromEnvironment(7), c.want)
        << "TZUTC " << (c.tzutc ? c.tzutc : "unset") << ", TZ " << (c.tz ? c.tz : "unset");
  }
  // The clock source is shared by the whole process, so the old one has to go back.
  SetClockSource(old);
}

// ---- SaveSetup ----

// Where InvoiceNumber lies in the file.
constexpr std::size_t kInvoiceNumberAt = 16833;

// The load changes many fields here, for example TimeZone from 9 to 5 and MaxExports from 0 to
// 255. The heap copy and derivedImage agree on those, so the save must leave the file's own bytes
// in place.
TEST_F(LoadSetupTest, SaveWritesOnlyWhatTheProgramChanged) {
  ::setenv("TZUTC", "500", 1);
  const TORVEXcfg stored = StoredConfig();
  WriteConfig(stored);
  const Bytes original = ReadAll(dir.file("setup.tvx"));
  LoadSetup();
  Cfg->InvoiceNumber = Cfg->InvoiceNumber + 1;
  ASSERT_TRUE(SaveSetup());
  const Bytes saved = ReadAll(dir.file("setup.tvx"));
  ASSERT_EQ(saved.size(), original.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // Going from 41 to 42 changes a single byte, the low one of InvoiceNumber.
    if (i == kInvoiceNumberAt) EXPECT_EQ(saved[i], 42);
    else EXPECT_EQ(saved[i], original[i]) << "offset " << i;
  }
}

TEST_F(LoadSetupTest, SaveKeepsWhatAnotherProgramSavedMeanwhile) {
  WriteConfig(StoredConfig());
  LoadSetup();
  // The setup program saves a new sysop name while this program runs.
  TORVEXcfg edited = StoredConfig();
  edited.SysopName = "New Sysop";
  WriteConfig(edited);
  Cfg->InvoiceNumber = 100;
  // This differs from the image taken at the load, so the save copies it to the record, and
  // ClearDefaultAkas then clears it there.
  Cfg->Akas[3] = Cfg->Akas[0];  // set equal to the main address: saved as unset
  ASSERT_TRUE(SaveSetup());
  TSetupFile f;
  ASSERT_EQ(f.Load(dir.file("setup.tvx")), slOK);
  EXPECT_EQ(f.Image.SysopName.str(), "New Sysop");
  EXPECT_EQ(f.Image.InvoiceNumber, 100);
  EXPECT_EQ(f.Image.Akas[3].zone, 0);
  // The load filled this one with the main address, but the file still has it unset.
  EXPECT_EQ(f.Image.Akas[5].zone, 0);
  // The file keeps its backslashes, since the "/" form was part of the load and not a change by
  // the program.
  EXPECT_EQ(f.Image.NetmailPath.str(), "C:\\P2\\");

  // A second save starts from the first: the other program's later change stays.
  edited = f.Image;
  edited.SysopName = "Third";
  WriteConfig(edited);
  // After the first save derivedImage holds the heap copy of that moment, so this is the only
  // difference the second save finds.
  Cfg->MaxExports = 200;
  ASSERT_TRUE(SaveSetup());
  ASSERT_EQ(f.Load(dir.file("setup.tvx")), slOK);
  EXPECT_EQ(f.Image.SysopName.str(), "Third");
  EXPECT_EQ(f.Image.MaxExports, 200);
  EXPECT_EQ(f.Image.InvoiceNumber, 100);
}

TEST_F(LoadSetupTest, SaveOverADamagedFileStartsFromTheBytesReadAtLoad) {
  const TORVEXcfg stored = StoredConfig();
  WriteConfig(stored);
  const Bytes original = ReadAll(dir.file("setup.tvx"));
  LoadSetup();
  // Ten bytes do not load as a record, so SaveSetup falls back to fileBytes from the load.
  WriteAll(dir.file("setup.tvx"), Bytes(10, 0));
  Cfg->InvoiceNumber = 42;
  ASSERT_TRUE(SaveSetup());
  // The stored bytes with one changed; the values derived by the load must not show up.
  Bytes want = original;
  want[kInvoiceNumberAt] = 42;
  EXPECT_EQ(ReadAll(dir.file("setup.tvx")), want);
}

TEST_F(LoadSetupTest, FailedSaveIsReportedAndLogged) {
  WriteConfig(StoredConfig());
  LoadSetup();
  const Bytes heapBefore = ImageBytes(*Cfg);
  // Something that cannot be replaced now stands where the file was.
  std::filesystem::remove(dir.file("setup.tvx"));
  // With a directory under that name, neither the reload nor the write can succeed.
  std::filesystem::create_directory(dir.file("setup.tvx"));
  // SaveSetup reports the failure through the main log, so that has to be open before the call.
  OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
  ASSERT_TRUE(MainLogOpen);
  const bool echo = LogEcho;
  LogEcho = false;
  EXPECT_FALSE(SaveSetup());
  LogEcho = echo;
  // Closed before it is read below, so that the whole line is in the file.
  CloseLog(MainLog, MainLogOpen);
  MainLogOpen = false;
  // A failed save must leave the heap copy as it was.
  EXPECT_EQ(ImageBytes(*Cfg), heapBefore);
  const std::string log = ReadText(dir.file("main.log"));
  EXPECT_NE(log.find("? "), std::string::npos) << log;
  EXPECT_NE(log.find(dir.dir() + "setup.tvx"), std::string::npos) << log;
}

}  // namespace
}  // namespace tvx
