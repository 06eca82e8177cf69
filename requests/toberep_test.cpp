/*
 * Runs the to-be-reported list against real files in a scratch directory. Cases queue entries
 * through AddToBeReported, then compare the raw bytes of the two files or read them back with
 * ReadBack, which loads the index and fetches each entry at its stored position. The list's state,
 * SetupDir, Cfg and the lock wait are process-wide, so the fixture replaces them before a case and
 * puts them back after it. Some cases write damaged or full files directly, and one forks two
 * writers that compete for the lock.
 */
#include "requests/toberep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Sleeps 20 ms (20,000 microseconds) whatever wait is asked for; the argument is ignored.
void ShortWait(std::int16_t) { ::usleep(20000); }

// Every case has its own setup directory and configuration, and waits only briefly
// for the list's lock.
class ToBeRepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list's state is one per process, so files or an index left from an earlier case are let
    // go before SetupDir changes.
    ResetToBeRep();
    savedDir_ = SetupDir;
    savedCfg_ = Cfg;
    SetupDir = dir.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    // The record starts as all zero bytes, so a case sees only the settings it makes itself.
    std::memset(static_cast<void*>(cfg_.get()), 0, sizeof(TORVEXcfg));
    Cfg = cfg_.get();
    SetLockFileWait(ShortWait);
  }
  void TearDown() override {
    ResetToBeRep();
    SetLockFileWait(nullptr);
    SetupDir = savedDir_;
    // Cfg must stop pointing at cfg_ here, because the fixture frees that record when it is
    // destroyed.
    Cfg = savedCfg_;
  }
  // DescLength stays 0 for AddToBeReported to set. Only the characters are copied; the closing NUL
  // comes from the zeroed record, so desc must be shorter than the description buffer.
  static ToBeRepRec Entry(const std::string& name, std::uint8_t group, const std::string& desc) {
    ToBeRepRec rec{};
    rec.FileName = name;
    rec.FileSize = 5;
    rec.Group = group;
    std::memcpy(rec.LongDesc.chars, desc.data(), desc.size());
    return rec;
  }
  std::string Data() const { return dir.file("toberep.tvx"); }
  std::string Index() const { return dir.file("toberep.idx"); }
  // The entries of the list as read back through the index.
  std::vector<ToBeRepRec> ReadBack() {
    // The index is loaded first and the list then opened, since ReadToBeRepEntry reads only from
    // an open list. An entry that cannot be read is left out, so a case sees it as a lower count.
    LoadToBeRepIndex();
    std::vector<ToBeRepRec> out;
    if (ToBeRep().entries.empty() || !OpenToBeRep()) return out;
    for (const auto& e : ToBeRep().entries) {
      ToBeRepRec rec;
      if (ReadToBeRepEntry(e.Position, rec)) out.push_back(rec);
    }
    CloseToBeRep();
    return out;
  }

  TempDir dir;

 private:
  std::string savedDir_;
  TORVEXcfg* savedCfg_ = nullptr;
  std::unique_ptr<TORVEXcfg> cfg_;
};

// The stored bytes, computed by hand: the 749-byte head (whose last byte is the
// description's first character), the description with its NUL, and the index
// entry of group byte and position.
TEST_F(ToBeRepTest, AnEntryIsItsHeadAndItsDescription) {
  ToBeRepRec first = Entry("A.ZIP", 3, "Hi");
  ASSERT_TRUE(AddToBeReported(first));
  EXPECT_EQ(first.DescLength, 3);
  ToBeRepRec second = Entry("B", 7, "");
  ASSERT_TRUE(AddToBeReported(second));

  // The first entry takes 749 + 3 = 752 bytes and the second 749 + 1 = 750, together 1,502.
  Bytes data(749 + 3 + 749 + 1, 0);
  // Names are stored with their length in front: 5, then the five characters of "A.ZIP".
  const std::uint8_t name1[] = {5, 'A', '.', 'Z', 'I', 'P'};
  std::memcpy(&data[0], name1, sizeof name1);
  data[256] = 5;    // size
  data[280] = 3;    // group
  data[711] = 3;    // description length + 1
  data[748] = 'H';  // the head's last byte
  data[749] = 'H';
  data[750] = 'i';
  data[751] = 0;
  // The second entry begins at 752 = 0x02F0, which the index below holds low byte first as F0 02
  // 00 00.
  const std::size_t b = 752;
  data[b + 0] = 1;
  data[b + 1] = 'B';
  data[b + 256] = 5;
  data[b + 280] = 7;
  // An empty description still counts its NUL, so the length is 1 and one zero byte follows the
  // head.
  data[b + 711] = 1;
  EXPECT_EQ(ReadAll(Data()), data);
  EXPECT_EQ(ReadAll(Index()), Bytes({3, 0, 0, 0, 0, 7, 0xF0, 0x02, 0, 0}));

  const auto back = ReadBack();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].FileName.str(), "A.ZIP");
  EXPECT_STREQ(back[0].LongDesc.chars, "Hi");
  EXPECT_STREQ(back[1].LongDesc.chars, "");
}

TEST_F(ToBeRepTest, AFullDescriptionIsReadBackWhole) {
  // 2,000 characters and the NUL make 2,001, the largest length the reader accepts.
  const std::string desc(2000, 'd');
  ToBeRepRec rec = Entry("LONG.TXT", 1, desc);
  ASSERT_TRUE(AddToBeReported(rec));
  EXPECT_EQ(rec.DescLength, 2001);
  EXPECT_EQ(fs::file_size(Data()), 749u + 2001u);
  const auto back = ReadBack();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(std::string(back[0].LongDesc.chars), desc);
}

TEST_F(ToBeRepTest, ExclusionMasksMatchWithoutRegardToCase) {
  // Slots 1 to 3 stay unset, so the mask in slot 4 is only found when the search goes on past
  // unused slots.
  Cfg->ReportExcludes[0] = "*.TXT";
  Cfg->ReportExcludes[4] = "FILES.BBS";
  struct Case {
    const char* name;
    bool reportable;
  } cases[] = {{"readme.txt", false}, {"README.TXT", false}, {"files.bbs", false},
               {"FILES.BBX", true},   {"NODELIST.Z12", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsReportableFile(std::string(c.name)), c.reportable) << c.name;
    ToBeRepRec rec = Entry(c.name, 1, "");
    // AddToBeReported applies the masks itself, so three of the five names are refused and two
    // arrive in the list.
    EXPECT_EQ(AddToBeReported(rec), c.reportable) << c.name;
  }
  EXPECT_EQ(ReadBack().size(), 2u);
}

TEST_F(ToBeRepTest, TheEightThousandFirstFileIsRefused) {
  // A list of 7,999 entries, made directly: 7,999 index entries over one entry's data.
  ToBeRepRec rec = Entry("F", 2, "");
  ASSERT_TRUE(AddToBeReported(rec));
  Bytes index = ReadAll(Index());
  // Adds 7,998 index entries of group 2 and position 0 to the one already there; all 7,999 point
  // at the same data.
  for (int i = 1; i < 7999; ++i) index.insert(index.end(), {2, 0, 0, 0, 0});
  WriteAll(Index(), index);
  EXPECT_TRUE(AddToBeReported(rec)) << "the 8,000th";
  EXPECT_FALSE(AddToBeReported(rec)) << "the 8,001st";
  // The file stays at 40,000 bytes: the refused addition left no index entry.
  EXPECT_EQ(fs::file_size(Index()), 8000u * 5);
  LoadToBeRepIndex();
  EXPECT_EQ(ToBeRep().entries.size(), 8000u);
}

TEST_F(ToBeRepTest, LeftOverDataIsEmptiedAndAnEmptyListErased) {
  WriteAll(Data(), Bytes(1000, 'x'));  // data of a killed run, no index entry
  ASSERT_TRUE(OpenToBeRep());
  EXPECT_EQ(fs::file_size(Data()), 0u);
  CloseToBeRep();
  EXPECT_FALSE(fs::exists(Data()));
  EXPECT_FALSE(fs::exists(Index()));

  ToBeRepRec rec = Entry("X", 1, "y");
  ASSERT_TRUE(AddToBeReported(rec));
  EraseToBeRep();
  EXPECT_FALSE(fs::exists(Data()));
  EXPECT_FALSE(fs::exists(Index()));
}

// A killed addition leaves a torn index tail; an index entry can point past the
// data. Readers skip both.
TEST_F(ToBeRepTest, TornAndDanglingIndexEntriesAreSkipped) {
  for (const char* name : {"ONE", "TWO"}) {
    ToBeRepRec rec = Entry(name, 4, name);
    ASSERT_TRUE(AddToBeReported(rec));
  }
  Bytes index = ReadAll(Index());
  // Position 0xFFFF is 65,535, while the data ends at 2 x (749 + 4) = 1,506.
  index.insert(index.end(), {4, 0xFF, 0xFF, 0, 0});  // past the data
  index.insert(index.end(), {4, 0, 0});              // torn
  WriteAll(Index(), index);
  const auto back = ReadBack();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].FileName.str(), "TWO");
  // A stored length field above 2,001 is not read.
  Bytes data = ReadAll(Data());
  // Offset 711 is the length field of the first entry, low byte first: D2 07 is 0x07D2. "TWO" must
  // still be read although "ONE" before it is refused.
  data[711] = 0xD2;
  data[712] = 0x07;  // 2,002
  WriteAll(Data(), data);
  EXPECT_EQ(ReadBack().size(), 1u);
}

TEST_F(ToBeRepTest, ABusyListIsNotChanged) {
  HeldLock other;
  // The lock is held through a second handle of the same process, which must shut the list out
  // just as another program would.
  ASSERT_TRUE(AcquireLockFile(dir.file("toberep.lck"), 0, other));
  ToBeRepRec rec = Entry("X", 1, "");
  EXPECT_FALSE(AddToBeReported(rec));
  EXPECT_FALSE(fs::exists(Data()));
  other.Release();
  EXPECT_TRUE(AddToBeReported(rec));
}

// Two programs queueing at once: every entry arrives and reads back whole.
TEST_F(ToBeRepTest, TwoProcessesAppendingTogetherLoseNothing) {
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    // The child leaves through _exit; returning from the body would run the fixture's teardown and
    // the remaining cases a second time in the child.
    if (pids[p] == 0) {
      int added = 0;
      for (int i = 0; i < 500; ++i) {
        // Descriptions run from 0 to 49 characters of 'a' or 'b', so entries differ in length and
        // one written over another would show when read back.
        ToBeRepRec rec = Entry("P" + std::to_string(p) + "_" + std::to_string(i), static_cast<std::uint8_t>(p),
                               std::string(static_cast<std::size_t>(i % 50), 'a' + static_cast<char>(p)));
        added += AddToBeReported(rec) ? 1 : 0;
      }
      ::_exit(added == 500 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto back = ReadBack();
  ASSERT_EQ(back.size(), 1000u);
  int seen[2] = {0, 0};
  for (const auto& rec : back) {
    const std::string name = rec.FileName.str();
    // In "P1_37" character 1 is the process and the text from character 3 the running number, from
    // which the expected description is rebuilt.
    const int p = name[1] - '0';
    const int i = std::stoi(name.substr(3));
    ASSERT_TRUE(p == 0 || p == 1) << name;
    EXPECT_EQ(rec.Group, p);
    EXPECT_EQ(std::string(rec.LongDesc.chars), std::string(static_cast<std::size_t>(i % 50), 'a' + static_cast<char>(p)));
    ++seen[p];
  }
  EXPECT_EQ(seen[0], 500);
  EXPECT_EQ(seen[1], 500);
}

TEST_F(ToBeRepTest, SortAndGroups) {
  for (int v : {5, 1, 9, 1, 3}) {
    const auto g = static_cast<std::uint8_t>(v);
    ToBeRepRec rec = Entry("G" + std::to_string(g), g, "");
    ASSERT_TRUE(AddToBeReported(rec));
  }
  LoadToBeRepIndex();
  // The last index is inclusive, so size() - 1 needs a list that is not empty.
  SortToBeRepIdx(0, ToBeRep().entries.size() - 1);
  std::vector<int> order;
  for (const auto& e : ToBeRep().entries) order.push_back(e.SortByte);
  EXPECT_EQ(order, (std::vector<int>{1, 1, 3, 5, 9}));
  GroupArray groups{};
  // No queued file has group 4, so this set must not match until 9 is added.
  groups.include(4);
  EXPECT_FALSE(AnyInGroups(groups));
  groups.include(9);
  EXPECT_TRUE(AnyInGroups(groups));
  // Group 9 is still in the set, but with the index freed there is no entry left to match it.
  FreeToBeRepIndex();
  EXPECT_FALSE(AnyInGroups(groups));
}

}  // namespace
}  // namespace tvx
