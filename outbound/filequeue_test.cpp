/*
 * Checks the file queue against real files in the test's outbound directory: exact bytes written,
 * the walk and its end at damaged entries, the lock, and the cut after a short write. Expected
 * contents are built by hand from small byte helpers rather than from the record types, so a
 * change of layout shows up. Times and waits come from a pinned clock and a counter, which lets
 * the lock tests set exact ages.
 */
#include "outbound/filequeue.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utime.h>

#include "outbound/outbound_test_support.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 2026-12-20 12:00:00 as seconds since 1970 at offset 0, little-endian.
const Bytes kPinnedTime = {0x40, 0xc3, 0x27, 0x6b};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A length byte and then the text, as an entry stores its strings; the cast limits it to 255
// characters.
Bytes PStr(const std::string& s) { return Cat({Bytes{static_cast<std::uint8_t>(s.size())}, Text(s)}); }

class FileQueueTest : public OutboundTest {
 protected:
  void TearDown() override {
    // The open queue is global state, so it is closed before the base class tears down and does
    // not reach into the next test.
    CloseFileQueue();
    OutboundTest::TearDown();
  }
  std::string queue() const { return out() + "/FILQUEUE.FD"; }
  std::string lock() const { return out() + "/FILQUEUE.LCK"; }
  // Ends in "/" because the queue functions join directory and file name without adding one.
  std::string outDir() const { return out() + "/"; }
  void SetMTime(const std::string& name, std::int64_t t) {
    utimbuf b{static_cast<time_t>(t), static_cast<time_t>(t)};
    ASSERT_EQ(::utime(name.c_str(), &b), 0);
  }
};

TEST_F(FileQueueTest, HeaderAndEntryBytes) {
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Crash, Hold}), outDir(), "/out/a.zip", true, 0));
  const Bytes header = Cat({Text("FrontDoor File Queue"), Bytes{0x1a, 0x00}, Bytes{0x00, 0x01}, kPinnedTime,
                            Bytes(12, 0), Bytes(984, 0)});
  // 35 is 12 + (1 + 11) + (1 + 10). The flag bytes read as 0x04300002: this writer's bit, Crash,
  // Hold and kill.
  const Bytes entry = Cat({Bytes{35, 0}, kPinnedTime, Bytes{0x02, 0x00, 0x30, 0x04}, Bytes(4, 0),
                           PStr("2:5020/1042"), PStr("/out/a.zip")});
  ASSERT_EQ(entry.size(), 37u);
  EXPECT_EQ(ReadAll(queue()), Cat({header, entry}));
  EXPECT_FALSE(fs::exists(lock()));

  // A second entry follows the first; flags of the other flavours.
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042, 7), Flavours({Immediate, Normal}), outDir(), "/b", false, 0));
  // The point makes the address 13 characters, so the length is 12 + 14 + 3 = 29. Normal adds no
  // bit, which leaves 0x04400000.
  const Bytes second = Cat({Bytes{29, 0}, kPinnedTime, Bytes{0x00, 0x00, 0x40, 0x04}, Bytes(4, 0),
                            PStr("2:5020/1042.7"), PStr("/b")});
  EXPECT_EQ(ReadAll(queue()), Cat({header, entry, second}));
}

TEST_F(FileQueueTest, WalkSkipsDoneEntriesAndMarksOnlyUnchangedOnes) {
  for (const char* p : {"/one", "/two", "/three"})
    ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), p, false, 0));
  ASSERT_TRUE(OpenFileQueue(outDir(), 0));
  stq_record e{};
  ASSERT_TRUE(ReadFileQueueEntry(e));
  EXPECT_EQ(e.pos, 1024);
  EXPECT_EQ(StqAddress(e), "2:5020/1042");
  EXPECT_EQ(StqPath(e), "/one");
  EXPECT_TRUE(MarkFileQueueEntryDone(e));
  // Marking must not move the walk: the next read has to give the second entry.
  ASSERT_TRUE(ReadFileQueueEntry(e));
  EXPECT_EQ(StqPath(e), "/two");
  // Another program changed the entry meanwhile: not marked.
  {
    Bytes all = ReadAll(queue());
    // Past the length word (2), the rest of the fixed part (12), the address string (12), the
    // path's length byte and its "/", this is the "t" of "/two". The lengths stay right, so only
    // the byte comparison can notice the change.
    all[static_cast<std::size_t>(e.pos) + 2 + 12 + 12 + 2] = 'T';
    WriteAll(queue(), all);
  }
  const Bytes before = ReadAll(queue());
  EXPECT_FALSE(MarkFileQueueEntryDone(e));
  EXPECT_EQ(ReadAll(queue()), before);
  // The walk had already passed the changed entry, so it goes on with the third one.
  ASSERT_TRUE(ReadFileQueueEntry(e));
  EXPECT_TRUE(MarkFileQueueEntryDone(e));
  EXPECT_FALSE(ReadFileQueueEntry(e));
  CloseFileQueue();
  EXPECT_FALSE(fs::exists(lock()));

  ASSERT_TRUE(OpenFileQueue(outDir(), 0));
  ASSERT_TRUE(ReadFileQueueEntry(e));
  EXPECT_EQ(StqPath(e), "/Two");
  EXPECT_TRUE(MarkFileQueueEntryDone(e));
  EXPECT_FALSE(ReadFileQueueEntry(e));  // every entry done
  // The flags start at byte 6 of the entry and their top byte is the fourth: 0x04 with the done
  // bit 0x80 added is 0x84.
  EXPECT_EQ(ReadAll(queue())[1024 + 6 + 3], 0x84);
}

TEST_F(FileQueueTest, WalkEndsAtDamagedEntries) {
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), "/one", false, 0));
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), "/two", false, 0));
  const Bytes good = ReadAll(queue());
  // The first entry takes 2 + 12 + 12 + 5 = 31 bytes, so the second starts at 1055. Its length
  // word is 29; the damage makes the strings add up to 34 or 44, or raises the word itself to 541.
  const std::size_t second = 1024 + 2 + 12 + 12 + 5;
  const struct {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"path length disagrees", second + 2 + 12 + 12, 9},
      {"address length disagrees", second + 2 + 12, 30},
      {"length word above 529", second + 1, 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.at] = c.value;
    WriteAll(queue(), bad);
    ASSERT_TRUE(OpenFileQueue(outDir(), 0));
    stq_record e{};
    ASSERT_TRUE(ReadFileQueueEntry(e));
    EXPECT_EQ(StqPath(e), "/one");
    EXPECT_FALSE(ReadFileQueueEntry(e));
    CloseFileQueue();
  }
}

TEST_F(FileQueueTest, StaleLockTakenOverOnceRenewedLockGivesFalse) {
  WriteAll(lock(), std::string());
  // One second beyond the limit of 30, so the lock is taken over, but only after all 30 waits.
  SetMTime(lock(), PinnedClock().seconds - 31);
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), "/a", false, 0));
  EXPECT_EQ(RetryWaits(), 30);
  EXPECT_NE(log().find("Taking over the stale lock " + lock()), std::string::npos);
  EXPECT_FALSE(fs::exists(lock()));

  RetryWaits() = 0;
  const auto size = fs::file_size(queue());
  WriteAll(lock(), std::string());
  SetMTime(lock(), PinnedClock().seconds - 5);
  EXPECT_FALSE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), "/b", false, 0));
  EXPECT_EQ(RetryWaits(), 30);
  EXPECT_TRUE(fs::exists(lock()));  // another program's lock stays
  EXPECT_EQ(fs::file_size(queue()), size);
  // The failed add left no lock name behind, so unlocking must not erase the other program's file.
  EXPECT_FALSE(UnlockFileQueue(outDir()));
  EXPECT_TRUE(fs::exists(lock()));
  stq_record e{};
  EXPECT_FALSE(ReadFileQueueEntry(e));  // the queue was closed again
}

TEST_F(FileQueueTest, RefusedPathsAndAShortWriteCutBack) {
  EXPECT_FALSE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), std::string(256, 'a'), false, 0));
  EXPECT_FALSE(fs::exists(queue()));
  // 255 characters, the longest path that is accepted.
  ASSERT_TRUE(AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), "/" + std::string(254, 'a'), false, 0));
  const Bytes before = ReadAll(queue());

  // A file-size limit lets only part of the next entry through.
  EXPECT_EQ(RunWithFileSizeLimit(before.size() + 10, [this] {
              return AddToFileQueue(Addr(2, 5020, 1042), Flavours({Normal}), outDir(), "/second.zip", false, 0) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(ReadAll(queue()), before);
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(FileQueueTest, NewQueueNeverReplacesOneMadeMeanwhile) {
  ASSERT_TRUE(OpenFileQueue(outDir(), 0));
  stq_record e{};
  // A new queue holds only its header, so the first read is already at the end.
  EXPECT_FALSE(ReadFileQueueEntry(e));
  CloseFileQueue();
  EXPECT_EQ(fs::file_size(queue()), 1024u);
  // Only the queue file is left: no temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(out())) names.push_back(f.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"FILQUEUE.FD"});
}

}  // namespace
}  // namespace tvx
