#include "common/btree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/runerror.h"
#include "common/logger.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

constexpr std::size_t kPage = 2048;

// Hand-built file images: little-endian 32-bit numbers at byte offsets.
std::int32_t GetLE(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::int32_t>(testing::LittleEndianAt(bytes, at));
}

void PutLE(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}
// Entry i (1-based) of page p.
void PutEntry(std::vector<std::uint8_t>& bytes, std::size_t p, int i, std::int32_t child, std::int32_t key) {
  const std::size_t at = p * kPage + 8 * static_cast<std::size_t>(i - 1);
  PutLE(bytes, at, child);
  PutLE(bytes, at + 4, key);
}

// Instant waits, counted.
int g_waits = 0;
void CountWait(std::int16_t) { ++g_waits; }

std::string g_console;
void Capture(std::string_view t) { g_console += t; }
bool AtColumn1() { return true; }
void NoAttr(std::uint8_t) {}
void NoClear() {}

class BtreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldWait_ = SetDataBaseWait(&CountWait);
    g_waits = 0;
    g_console.clear();
    SetLogConsole({&Capture, &AtColumn1, &NoAttr, &NoClear});
  }
  void TearDown() override {
    SetDataBaseWait(oldWait_);
    ResetLogConsole();
  }
  std::string File(const std::string& name = "FILEDUPE.TVX") const { return dir_.file(name); }

  testing::TempDir dir_;
  DataBaseWait oldWait_ = nullptr;
};

// Counts page reads and writes, and fails the failAt-th write as a crash would.
class CountingDb : public tvDataBase {
 public:
  int reads = 0;
  int writes = 0;
  int failAt = 0;
  void ReadPage(BtreePage& page, std::int32_t& count) override {
    ++reads;
    tvDataBase::ReadPage(page, count);
  }
  void WritePage(const BtreePage& page, std::int32_t& count) override {
    if (++writes == failAt) throw RunError(101, "injected");
    tvDataBase::WritePage(page, count);
  }
};

TEST_F(BtreeTest, NewFileAndTheFirstRootSplitAsBytes) {
  tvDataBase db;
  ASSERT_TRUE(db.Open(File()));
  db.Close();
  std::vector<std::uint8_t> want(2 * kPage, 0);
  PutLE(want, 0, 1);
  EXPECT_EQ(testing::ReadAll(File()), want);

  ASSERT_TRUE(db.Open(File()));
  for (std::int32_t k = 254; k >= 1; --k) ASSERT_EQ(db.Add(k), AddResult::Stored);
  for (int i = 1; i <= 254; ++i) PutEntry(want, 1, i, 0, i);
  db.Close();
  EXPECT_EQ(testing::ReadAll(File()), want);

  CountingDb counted;
  ASSERT_TRUE(counted.Open(File()));
  EXPECT_EQ(counted.Add(77), AddResult::AlreadyStored);
  EXPECT_EQ(counted.writes, 0);
  EXPECT_EQ(counted.Add(255), AddResult::Stored);
  EXPECT_EQ(counted.writes, 4);  // right page, new root, header, left page
  counted.Close();
  want.assign(4 * kPage, 0);
  PutLE(want, 0, 3);
  for (int i = 1; i <= 127; ++i) {
    PutEntry(want, 1, i, 0, i);
    PutEntry(want, 2, i, 0, 128 + i);
  }
  PutEntry(want, 3, 1, 1, 128);
  PutEntry(want, 3, 2, 2, 0);
  EXPECT_EQ(testing::ReadAll(File()), want);
}

TEST_F(BtreeTest, SignedOrderAndKeyZero) {
  tvDataBase db;
  ASSERT_TRUE(db.Open(File()));
  const auto crc = static_cast<std::int32_t>(0xDEADBEEFu);
  for (std::int32_t k : {1, -1, INT_MAX, crc, INT_MIN}) ASSERT_EQ(db.Add(k), AddResult::Stored);
  EXPECT_EQ(db.Add(0), AddResult::Refused);
  EXPECT_FALSE(db.Find(0));
  EXPECT_TRUE(db.Find(crc));
  EXPECT_FALSE(db.Find(2));
  db.Close();
  std::vector<std::uint8_t> want(2 * kPage, 0);
  PutLE(want, 0, 1);
  int i = 1;
  for (std::int32_t k : {INT_MIN, crc, -1, 1, INT_MAX}) PutEntry(want, 1, i++, 0, k);
  EXPECT_EQ(testing::ReadAll(File()), want);
}

TEST_F(BtreeTest, RandomKeysAgainstASet) {
  std::mt19937 rng(1234);
  std::set<std::int32_t> keys;
  tvDataBase db;
  for (int batch = 0; batch < 6; ++batch) {
    ASSERT_TRUE(db.Open(File()));
    for (int n = 0; n < 5000; ++n) {
      auto k = static_cast<std::int32_t>(rng());
      if (k == 0) continue;
      const bool fresh = keys.insert(k).second;
      ASSERT_EQ(db.Add(k), fresh ? AddResult::Stored : AddResult::AlreadyStored);
    }
    db.Close();
  }
  ASSERT_TRUE(db.Open(File()));
  for (std::int32_t k : keys) ASSERT_TRUE(db.Find(k)) << k;
  for (int n = 0; n < 5000; ++n) {
    auto k = static_cast<std::int32_t>(rng());
    EXPECT_EQ(db.Find(k), k != 0 && keys.count(k) == 1) << k;
  }
  EXPECT_GE(db.PageCount(), 30000 / 254);
}

TEST_F(BtreeTest, DamagedFilesAreKeptAndStartedAnew) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool backup;
  };
  std::vector<std::uint8_t> rootAtCount(2 * kPage, 0), rootZero(2 * kPage, 0), shortHeader(100, 7);
  PutLE(rootAtCount, 0, 2);
  PutEntry(rootAtCount, 1, 1, 0, 42);
  PutEntry(rootZero, 1, 1, 0, 42);
  const Case cases[] = {{"empty", {}, false},
                        {"root = page count", rootAtCount, true},
                        {"root 0", rootZero, true},
                        {"part header", shortHeader, true}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string name = dir.file("FILES.TVX");
    testing::WriteAll(name, c.bytes);
    g_console.clear();
    tvDataBase db;
    ASSERT_TRUE(db.Open(name)) << c.what;
    EXPECT_FALSE(db.Find(42)) << c.what;
    EXPECT_EQ(db.Add(5), AddResult::Stored);
    db.Close();
    EXPECT_EQ(testing::ReadAll(name).size(), 2 * kPage) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir.file("FILES.BAK")), c.backup) << c.what;
    if (!c.backup) continue;
    EXPECT_EQ(testing::ReadAll(dir.file("FILES.BAK")), c.bytes) << c.what;
    EXPECT_NE(g_console.find("FILES.BAK"), std::string::npos) << c.what;
    // A second damage never replaces the first backup.
    testing::WriteAll(name, c.bytes);
    ASSERT_TRUE(db.Open(name));
    db.Close();
    EXPECT_TRUE(std::filesystem::exists(dir.file("FILES.BA1"))) << c.what;
  }
}

TEST_F(BtreeTest, DamagedChildrenAreNeverFollowed) {
  // Root page 2 over leaf 1; the leaf's rightmost child points back at the root,
  // and the root's right child lies outside the file.
  std::vector<std::uint8_t> bytes(3 * kPage, 0);
  PutLE(bytes, 0, 2);
  PutEntry(bytes, 2, 1, 1, 50);
  PutEntry(bytes, 2, 2, 99, 0);
  PutEntry(bytes, 1, 1, 0, 10);
  PutEntry(bytes, 1, 2, 2, 0);
  testing::WriteAll(File(), bytes);
  tvDataBase db;
  ASSERT_TRUE(db.Open(File()));
  EXPECT_TRUE(db.Find(10));
  EXPECT_TRUE(db.Find(50));
  EXPECT_FALSE(db.Find(20));   // through the loop
  EXPECT_FALSE(db.Find(60));   // through page 99
  EXPECT_EQ(db.Add(20), AddResult::Refused);
  EXPECT_EQ(db.Add(60), AddResult::Refused);
  db.Close();
  EXPECT_EQ(testing::ReadAll(File()), bytes);
}

TEST_F(BtreeTest, PartPageAtTheEndIsNotCounted) {
  {
    tvDataBase db;
    ASSERT_TRUE(db.Open(File()));
    for (std::int32_t k = 1; k <= 254; ++k) ASSERT_EQ(db.Add(k), AddResult::Stored);
  }
  auto bytes = testing::ReadAll(File());
  bytes.resize(bytes.size() + 100, 0xEE);  // a crash while appending
  testing::WriteAll(File(), bytes);
  tvDataBase db;
  ASSERT_TRUE(db.Open(File()));
  EXPECT_EQ(db.PageCount(), 2);
  EXPECT_EQ(db.Add(255), AddResult::Stored);  // the right page goes where the part page was
  for (std::int32_t k = 1; k <= 255; ++k) ASSERT_TRUE(db.Find(k)) << k;
  db.Close();
  EXPECT_EQ(testing::ReadAll(File()).size(), 4 * kPage);
}

// A crash at any write of a split leaves every key stored before it findable.
TEST_F(BtreeTest, CrashAtEachWriteOfASplitLosesNoKey) {
  // A two-level split: sequential keys fill the root, found by a dry run.
  std::int32_t twoLevelKey = 0;
  {
    CountingDb dry;
    ASSERT_TRUE(dry.Open(File("dry.tvx")));
    for (std::int32_t k = 1; twoLevelKey == 0 && k < 100000; ++k) {
      dry.writes = 0;
      ASSERT_EQ(dry.Add(k), AddResult::Stored);
      if (dry.writes == 6) twoLevelKey = k;  // two right pages, root, header, two left halves
    }
  }
  ASSERT_GT(twoLevelKey, 0);
  struct Split {
    std::int32_t keys;  // stored before the Add that splits
    int writes;
  };
  for (const Split s : {Split{254, 4}, Split{twoLevelKey - 1, 6}}) {
    const std::string base = File("base.tvx");
    {
      tvDataBase db;
      ASSERT_TRUE(db.Open(base));
      for (std::int32_t k = 1; k <= s.keys; ++k) ASSERT_EQ(db.Add(k), AddResult::Stored);
    }
    for (int failAt = 1; failAt <= s.writes; ++failAt) {
      const std::string name = File("crash.tvx");
      std::filesystem::copy_file(base, name, std::filesystem::copy_options::overwrite_existing);
      {
        CountingDb db;
        db.failAt = failAt;
        ASSERT_TRUE(db.Open(name));
        EXPECT_THROW(db.Add(s.keys + 1), RunError);
      }
      tvDataBase db;
      ASSERT_TRUE(db.Open(name)) << failAt;
      EXPECT_TRUE(g_console.empty()) << g_console;  // never taken for damage
      for (std::int32_t k = 1; k <= s.keys; ++k) ASSERT_TRUE(db.Find(k)) << "write " << failAt << " key " << k;
      // The file goes on working.
      EXPECT_NE(db.Add(s.keys + 1), AddResult::Refused);
      EXPECT_TRUE(db.Find(s.keys + 1));
    }
    std::filesystem::remove(base);
  }
}

// The order of a split's writes against its syncs, for the crash of a whole
// machine, whose disk may keep any write not synced yet.
TEST_F(BtreeTest, SplitsSyncBeforeAndAfterTheirLink) {
  class OrderDb : public tvDataBase {
   public:
    std::string events;
    void WritePage(const BtreePage& page, std::int32_t& count) override {
      events += 'W';
      tvDataBase::WritePage(page, count);
    }
    void SyncPages() override { events += 'S'; }
  } db;
  ASSERT_TRUE(db.Open(File()));
  std::set<std::string> seen;
  for (std::int32_t k = 1; k < 100000 && !seen.contains("WWWSWSWW"); ++k) {
    db.events.clear();
    ASSERT_EQ(db.Add(k), AddResult::Stored);
    seen.insert(db.events);
  }
  // A plain add; a leaf split (right page, sync, parent, sync, left half); the
  // first root split (right page and new root, sync, header, sync, left half);
  // the root split under a leaf split (two right pages and the new root, sync,
  // header, sync, both left halves).
  EXPECT_EQ(seen, (std::set<std::string>{"W", "WSWSW", "WWSWSW", "WWWSWSWW"}));
}

// Pages read are kept while the file is held: a page is read once; every write is
// in the file at once. After a failed write the object answers as the file does.
TEST_F(BtreeTest, PagesKeptInMemoryStayWhatTheFileHolds) {
  {
    CountingDb db;
    ASSERT_TRUE(db.Open(File()));
    for (std::int32_t k = 1; k <= 254; ++k) ASSERT_EQ(db.Add(k), AddResult::Stored);
    EXPECT_EQ(db.reads, 1);                     // the leaf, once
    EXPECT_EQ(db.Add(300), AddResult::Stored);  // the root split
    const auto bytes = testing::ReadAll(File());
    ASSERT_EQ(bytes.size(), 4 * kPage);
    EXPECT_EQ(GetLE(bytes, 0), 3);
    EXPECT_EQ(GetLE(bytes, 2 * kPage + 126 * 8 + 4), 300);  // the right page's entry 127
  }
  CountingDb db;
  ASSERT_TRUE(db.Open(File()));
  for (int pass = 0; pass < 2; ++pass)
    for (std::int32_t k : {1, 254, 300, 999}) EXPECT_EQ(db.Find(k), k != 999) << k;
  EXPECT_EQ(db.reads, 4);  // the header at Open, the root and both leaves, once each
  db.Close();

  for (int failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE(failAt);
    const std::string name = File("crash.tvx");
    std::filesystem::remove(name);
    std::vector<bool> seen, again;
    {
      CountingDb crashed;
      ASSERT_TRUE(crashed.Open(name));
      for (std::int32_t k = 1; k <= 254; ++k) ASSERT_EQ(crashed.Add(2 * k), AddResult::Stored);
      crashed.failAt = crashed.writes + failAt;
      EXPECT_THROW(crashed.Add(509), RunError);
      crashed.failAt = 0;
      for (std::int32_t k = 1; k <= 510; ++k) seen.push_back(crashed.Find(k));
    }
    tvDataBase reopened;
    ASSERT_TRUE(reopened.Open(name));
    for (std::int32_t k = 1; k <= 510; ++k) again.push_back(reopened.Find(k));
    EXPECT_EQ(seen, again);
  }
}

TEST_F(BtreeTest, AnotherProgramHoldingTheFile) {
  {
    tvDataBase db;
    ASSERT_TRUE(db.Open(File()));
    db.Add(9);
  }
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(File().c_str(), O_RDWR);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    if (::read(go[0], &c, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  tvDataBase db;
  EXPECT_FALSE(db.Open(File()));
  EXPECT_EQ(g_waits, 30);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(db.Open(File()));
  EXPECT_TRUE(db.Find(9));
}

}  // namespace
}  // namespace tvx
