/*
 * Runs the pre-release list against real files in a temporary directory. The fixture points the
 * globals SetupDir, Cfg, CurFArea and PreRelease at that directory and at known values, pins the
 * clock to one afternoon and swaps the one-second wait for a counter. The tests put records into
 * RELEASE.TVX directly or through AddPreRelease, call the load or the save, and read the file, the
 * queue directory and the log back from disk. What they compare is therefore what another program
 * would find there.
 */
#include "config/prerelease.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::ReadText;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// Counted in place of sleeping, so the test of a held file takes no 30 seconds. SetUp sets it back
// to 0 for each test.
int waits = 0;
void CountWait() { ++waits; }

// 2026-12-20 14:03:07 local time, and the next day at 00:00:01.
ClockReading Pinned() { return {testing::LocalSeconds(2026, 12, 20, 14, 3, 7), 0}; }
// One second into the next day is enough, because release times are compared with midnight and not
// with the time of day.
ClockReading NextDay() { return {testing::LocalSeconds(2026, 12, 21, 0, 0, 1), 0}; }

// A cost of 1.5 must show up as 150.00 in the TIC, which proves the factor of 100.
TicHatchCost HatchOf150() { return {true, 1.5}; }

// Unix seconds of a day of December 2026 at the configured offset 0.
std::int32_t Dec2026(std::uint16_t day, std::uint16_t hour = 0) {
  return DateTimeToUnix(MakeDateTime(2026, 12, day, hour, 0, 0), 0);
}

// The record starts zeroed, so the bytes behind the strings are the same in every run. The area
// tag is fixed, so a test that adds to the same area has to set CurFArea.Tag to "AREA" first.
PreReleaseRecord Entry(const std::string& file, std::int32_t time, bool released = false) {
  PreReleaseRecord r{};
  r.FileName = file;
  r.AreaTag = "AREA";
  r.TicName = file + ".TIC";
  r.ReleaseTime = time;
  r.Released = released;
  return r;
}

// All tests share the process-wide globals, so whatever SetUp changes is put back or cleared by
// TearDown; a global added to one needs its line in the other.
class PreReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetupDir;
    SetupDir = dir.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    cfg_->QueuePath = dir.dir() + "queue/";
    // All bits set, so the level mask holds back none of the lines that the tests look for in the
    // log.
    cfg_->LogLevelMask = -1;
    Cfg = cfg_.get();
    std::filesystem::create_directories(dir.file("queue"));
    std::filesystem::create_directories(dir.file("in"));
    // The state is global: without this a list left by an earlier test would be carried in. The
    // counting wait is set after the reset, so that the reset cannot undo it.
    PreRelease.Reset();
    PreRelease.Wait = CountWait;
    waits = 0;
    CurFArea = FileMGRrec{};
    CurFArea.Tag = "NODELIST";
    oldClock_ = SetClockSource(&Pinned);
    echo_ = LogEcho;
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
    ASSERT_TRUE(MainLogOpen);
  }
  void TearDown() override {
    CloseLog(MainLog, MainLogOpen);
    MainLogOpen = false;
    LogEcho = echo_;
    SetClockSource(oldClock_);
    // Cfg is a bare pointer to what cfg_ owns. The fixture frees that configuration when it is
    // destroyed, so the pointer is cleared before then.
    Cfg = nullptr;
    SetupDir = saved_;
    CurFArea = FileMGRrec{};
    PreRelease.Reset();
  }
  // Builds the file without the code under test: the records lie back to back with no header, and
  // an existing file is replaced.
  void WriteRelease(const std::vector<PreReleaseRecord>& recs) {
    Bytes b;
    for (const auto& r : recs) b.insert(b.end(), RecordBytes(r).begin(), RecordBytes(r).end());
    WriteAll(dir.file("RELEASE.TVX"), b);
  }
  std::vector<PreReleaseRecord> Stored() {
    Bytes b = ReadAll(dir.file("RELEASE.TVX"));
    // Whole records only: 700 bytes would give 2 records of 315, and the 70 bytes left over would
    // not show. A test that cares about the exact length compares the bytes instead.
    std::vector<PreReleaseRecord> recs(b.size() / sizeof(PreReleaseRecord));
    for (std::size_t i = 0; i < recs.size(); ++i)
      std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(i * sizeof(PreReleaseRecord)), sizeof(PreReleaseRecord),
                  RecordBytes(recs[i]).begin());
    return recs;
  }
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (const auto& r : Stored()) names.push_back(r.FileName.str());
    return names;
  }
  // The content carries the name, so a moved file can be told from others. It ends in a line
  // break, so a cost line appended later starts on a line of its own.
  void Inbound(const std::string& name) { WriteAll(dir.file("in/" + name), "data of " + name + "\r\n"); }
  std::string LogText() { return ReadText(dir.file("main.log")); }
  // True when a log line with the marker holds the text.
  bool Logged(char marker, const std::string& text) {
    // The log is read from disk while it is still open, so a line must have reached the file by
    // the time of the check. The marker counts only as the first character of a line.
    std::istringstream in(LogText());
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] == marker && line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  std::unique_ptr<TORVEXcfg> cfg_;

 private:
  std::string saved_;
  ClockSource oldClock_ = nullptr;
  bool echo_ = true;
};

TEST_F(PreReleaseTest, AddWritesTheEntryAndQueuesBothFiles) {
  Inbound("NODELIST.Z01");
  Inbound("TV000001.TIC");
  // The four bytes of the time all differ, so a wrong byte order would show: the lowest, 04, has
  // to lie at offset 310.
  ASSERT_TRUE(AddPreRelease(dir.file("in/"), "NODELIST.Z01", dir.file("in/"), "TV000001.TIC", 0x01020304));
  EXPECT_TRUE(std::filesystem::exists(dir.file("queue/NODELIST.Z01")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("queue/TV000001.TIC")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("in/NODELIST.Z01")));
  EXPECT_EQ(ReadText(dir.file("queue/TV000001.TIC")), "data of TV000001.TIC\r\n") << "no hatch: no cost line";

  // The whole record is compared, not just its fields. Zeros are expected behind each string and
  // in Released, so leftover bytes in the string tails fail the test too.
  Bytes want(315, 0);
  const std::string file = "NODELIST.Z01", tag = "NODELIST", tic = "TV000001.TIC";
  want[0] = static_cast<std::uint8_t>(file.size());
  std::copy(file.begin(), file.end(), want.begin() + 1);
  want[256] = static_cast<std::uint8_t>(tag.size());
  std::copy(tag.begin(), tag.end(), want.begin() + 257);
  want[297] = static_cast<std::uint8_t>(tic.size());
  std::copy(tic.begin(), tic.end(), want.begin() + 298);
  want[310] = 0x04;
  want[311] = 0x03;
  want[312] = 0x02;
  want[313] = 0x01;
  EXPECT_EQ(ReadAll(dir.file("RELEASE.TVX")), want);
}

// The cost line is written only for a TIC that reached the queue, and a missing TIC does not undo
// an entry whose file was moved.
TEST_F(PreReleaseTest, AHatchWithACostGetsItsCostLine) {
  PreRelease.TicSource = HatchOf150;
  Inbound("F.ZIP");
  Inbound("F.TIC");
  ASSERT_TRUE(AddPreRelease(dir.file("in/"), "F.ZIP", dir.file("in/"), "F.TIC", 5));
  EXPECT_EQ(ReadText(dir.file("queue/F.TIC")), "data of F.TIC\r\nCost 150.00\r\n");
  // The TIC cannot be moved: the entry stands, no cost line anywhere.
  Inbound("G.ZIP");
  ASSERT_TRUE(AddPreRelease(dir.file("in/"), "G.ZIP", dir.file("in/"), "G.TIC", 5));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"F.ZIP", "G.ZIP"}));
  EXPECT_TRUE(Logged('?', "G.TIC"));
}

// The list already holds one entry, so the test also shows that only the new entry is taken back
// and the old one stays.
TEST_F(PreReleaseTest, AFailedMoveTakesTheEntryBack) {
  WriteRelease({Entry("OLD.ZIP", 7)});
  Inbound("X.TIC");
  EXPECT_FALSE(AddPreRelease(dir.file("in/"), "MISSING.ZIP", dir.file("in/"), "X.TIC", 9));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"OLD.ZIP"}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("in/X.TIC"))) << "the TIC stays with its file";
  EXPECT_TRUE(Logged('?', "MISSING.ZIP"));
}

TEST_F(PreReleaseTest, TheFileHoldsAtMost1024Entries) {
  // Equal entries each count towards the limit. With 1,023 in the file one more fits, and the next
  // is refused before either of its files leaves the inbound directory.
  std::vector<PreReleaseRecord> recs(1023, Entry("A.ZIP", 1));
  WriteRelease(recs);
  Inbound("B.ZIP");
  Inbound("B.TIC");
  ASSERT_TRUE(AddPreRelease(dir.file("in/"), "B.ZIP", dir.file("in/"), "B.TIC", 1));
  EXPECT_EQ(Stored().size(), 1024u);
  Inbound("C.ZIP");
  Inbound("C.TIC");
  EXPECT_FALSE(AddPreRelease(dir.file("in/"), "C.ZIP", dir.file("in/"), "C.TIC", 1));
  EXPECT_EQ(Stored().size(), 1024u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("in/C.ZIP")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("in/C.TIC")));
  EXPECT_TRUE(Logged('?', " Msg  PreRelease database full")) << LogText();
  LoadPreReleaseFile();
  EXPECT_EQ(PreRelease.PreReleaseCount, 1024);
}

// The yardstick is 00:00 of the pinned day, not 14:03. 23:00 on the 19th lies before it and counts
// as reached; 18:00 on the 20th lies after it and is reached once the clock shows the 21st.
TEST_F(PreReleaseTest, ReleaseTimeComesWithItsDay) {
  EXPECT_EQ(NowUnixTime(), Dec2026(20));
  EXPECT_TRUE(ReleaseTimeReached(Dec2026(20)));
  EXPECT_TRUE(ReleaseTimeReached(Dec2026(19, 23)));
  EXPECT_FALSE(ReleaseTimeReached(Dec2026(20, 18))) << "later today";
  SetClockSource(&NextDay);
  EXPECT_TRUE(ReleaseTimeReached(Dec2026(20, 18)));
}

TEST_F(PreReleaseTest, SaveDropsOldAndReleasedEntriesAndKeepsLaterAdds) {
  // Today is the 20th, so the limit is 00:00 on the 18th. TWODAYS lies exactly on it and stays;
  // THREEDAYS, an hour earlier, goes.
  WriteRelease({Entry("THREEDAYS.ZIP", Dec2026(17, 23)), Entry("TWODAYS.ZIP", Dec2026(18)),
                Entry("YESTERDAY.ZIP", Dec2026(19)), Entry("SENT.ZIP", Dec2026(20), true),
                Entry("FUTURE.ZIP", Dec2026(25))});
  LoadPreReleaseFile();
  ASSERT_EQ(PreRelease.PreReleaseCount, 5);
  // Set in memory only, while the file still says false. The save has to go by the list here, and
  // it drops the entry although its day is yet to come.
  PreRelease.PreReleaseArray[4].Released = true;  // sent on in this run

  // Another call adds an entry meanwhile, and one the list already has.
  CurFArea.Tag = "AREA";
  Inbound("NEW.ZIP");
  Inbound("NEW.ZIP.TIC");
  // This entry reaches the file after the load, so the save must take it over from there; writing
  // back just the loaded list would lose it.
  ASSERT_TRUE(AddPreRelease(dir.file("in/"), "NEW.ZIP", dir.file("in/"), "NEW.ZIP.TIC", Dec2026(24)));

  ASSERT_TRUE(SavePreReleaseFile());
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"TWODAYS.ZIP", "YESTERDAY.ZIP", "NEW.ZIP"}));
  EXPECT_EQ(PreRelease.PreReleaseCount, 0);
  // RELEASE.TV$ is the temporary name; after the rename nothing may be left under it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("RELEASE.TV$")));

  // Saved twice from one load: nothing is written twice.
  LoadPreReleaseFile();
  // The save frees the list, so the state is copied to play the same load twice. At the second
  // save the three entries stand both in the list and in the file and must still come out once.
  PreReleaseState copy = PreRelease;
  ASSERT_TRUE(SavePreReleaseFile());
  PreRelease = copy;
  ASSERT_TRUE(SavePreReleaseFile());
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"TWODAYS.ZIP", "YESTERDAY.ZIP", "NEW.ZIP"}));
}

TEST_F(PreReleaseTest, AFailedSaveKeepsFileAndList) {
  WriteRelease({Entry("A.ZIP", Dec2026(20)), Entry("B.ZIP", Dec2026(20), true)});
  const Bytes before = ReadAll(dir.file("RELEASE.TVX"));
  LoadPreReleaseFile();
  // A directory with something in it blocks the name: it can neither be opened as a file nor be
  // removed like an empty one.
  std::filesystem::create_directories(dir.file("RELEASE.TV$/x"));  // the temporary name cannot be made
  EXPECT_FALSE(SavePreReleaseFile());
  EXPECT_EQ(ReadAll(dir.file("RELEASE.TVX")), before);
  // Both entries are still there, the released one too, so a later save can start from the same
  // list.
  EXPECT_EQ(PreRelease.PreReleaseCount, 2);
  EXPECT_TRUE(Logged('?', "RELEASE.TV$"));
}

TEST_F(PreReleaseTest, AHeldFileIsWaitedForThenLeftAlone) {
  WriteRelease({Entry("A.ZIP", 1)});
  RecordFile holder(dir.file("RELEASE.TVX"));
  ASSERT_EQ(holder.Open(315, kOpenReadWrite | kShareDenyAll), kIoOk);
  Inbound("B.ZIP");
  Inbound("B.TIC");
  EXPECT_FALSE(AddPreRelease(dir.file("in/"), "B.ZIP", dir.file("in/"), "B.TIC", 1));
  // Checked before the load and the save below, which meet the same held file and may add waits of
  // their own.
  EXPECT_EQ(waits, 30);
  EXPECT_TRUE(std::filesystem::exists(dir.file("in/B.ZIP")));
  LoadPreReleaseFile();
  EXPECT_EQ(PreRelease.PreReleaseCount, 0);
  EXPECT_FALSE(SavePreReleaseFile());
  (void)holder.Close();
  EXPECT_TRUE(Logged('?', dir.file("RELEASE.TVX") + " is held by another program")) << LogText();
  // Read after the holder has closed the file; the one old entry shows that none of the three
  // calls changed it.
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"A.ZIP"}));
}

}  // namespace
}  // namespace tvx
