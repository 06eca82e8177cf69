#include "config/statfile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

void Le32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A pair of `count` entries of one 76-byte record and `addresses` addresses each,
// written byte by byte; record k has its tag length byte k and FileSize k.
void WritePair(const TempDir& dir, int count, int addresses, const std::string& dataName = "STATFILE.TVX") {
  Bytes data, index;
  for (int k = 0; k < count; ++k) {
    Le32(index, 0x01020304);
    Le32(index, static_cast<std::uint32_t>(data.size()));
    Bytes rec(76, 0);
    rec[58] = static_cast<std::uint8_t>(k);
    rec[59] = static_cast<std::uint8_t>(k >> 8);
    rec[74] = static_cast<std::uint8_t>(addresses);
    data.insert(data.end(), rec.begin(), rec.end());
    for (int a = 0; a < addresses; ++a) {
      Bytes addr(8, 0);
      addr[0] = static_cast<std::uint8_t>(a + 1);
      data.insert(data.end(), addr.begin(), addr.end());
    }
  }
  WriteAll(dir.file(dataName), data);
  WriteAll(dir.file("STATFILE.IDX"), index);
}

TEST(StatFileTest, AppendWritesRecordAddressesAndIndexEntry) {
  TempDir dir;
  TStatFile f;
  ASSERT_TRUE(f.CreateNew(dir.dir()));
  StatisticRecord rec{};
  rec.AreaTag = "AB";
  rec.FileSize = 0x01020304u;
  rec.AddressCount = 1;
  netaddress to{};
  to.zone = 2;
  ASSERT_TRUE(f.Append(rec, {to}, 0));
  rec.AddressCount = 0;
  ASSERT_TRUE(f.Append(rec, {}, -1));
  EXPECT_EQ(f.Count(), 2u);
  f.Close();
  Bytes want(76, 0);
  want[0] = 2, want[1] = 'A', want[2] = 'B';
  want[58] = 4, want[59] = 3, want[60] = 2, want[61] = 1;
  want[74] = 1;
  Bytes second = want;
  second[74] = 0;
  want.insert(want.end(), {2, 0, 0, 0, 0, 0, 0, 0});
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(ReadAll(dir.file("STATFILE.TVX")), want);
  // CRC-32 of "AB" is 0x30694C07.
  EXPECT_EQ(ReadAll(dir.file("STATFILE.IDX")),
            (Bytes{0x07, 0x4C, 0x69, 0x30, 0, 0, 0, 0, 0x07, 0x4C, 0x69, 0x30, 84, 0, 0, 0}));

  ASSERT_TRUE(f.Open(dir.dir()));
  TStatEntry e;
  ASSERT_TRUE(f.Read(1, e));  // the last entry reaches to the end of the data
  EXPECT_TRUE(e.Addresses.empty());
  ASSERT_TRUE(f.Read(0, e));
  ASSERT_EQ(e.Addresses.size(), 1u);
  EXPECT_EQ(e.Addresses[0].zone, 2);
  EXPECT_FALSE(f.Read(2, e));
}

TEST(StatFileTest, OpenFindsAnyCaseAndCreateNewRefusesAnExistingPair) {
  TempDir dir;
  WritePair(dir, 2, 1, "statfile.tvx");
  const Bytes before = ReadAll(dir.file("statfile.tvx"));
  std::string d = dir.dir();
  d.pop_back();  // without the final "/"
  TStatFile f;
  EXPECT_FALSE(f.CreateNew(d));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadAll(dir.file("statfile.tvx")), before);
  EXPECT_FALSE(std::filesystem::exists(dir.file("STATFILE.TVX")));
  ASSERT_TRUE(f.Open(d));
  EXPECT_EQ(f.Count(), 2u);
  std::filesystem::remove(dir.file("STATFILE.IDX"));
  TStatFile g;
  EXPECT_FALSE(g.Open(d));
  EXPECT_FALSE(g.CreateNew(d)) << "the data file alone still stands";
}

TEST(StatFileTest, ReadNeverCountsBelowZero) {
  TempDir dir;
  WritePair(dir, 2, 0);
  // Entry 1 points back inside entry 0's record.
  Bytes index = ReadAll(dir.file("STATFILE.IDX"));
  index[12] = 10;
  WriteAll(dir.file("STATFILE.IDX"), index);
  TStatFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  TStatEntry e;
  ASSERT_TRUE(f.Read(0, e));
  EXPECT_TRUE(e.Addresses.empty());
  EXPECT_EQ(e.Record.AddressCount, 0);
}

TEST(StatFileTest, PackKeepsTheNewestEntries) {
  struct Case {
    int count;
    int addresses;
    std::uint16_t maxKB;
    std::uint32_t kept;
  };
  // 9,500 bytes under 10 KB: untouched; 300 × 100 bytes keeps 112 (11,200 bytes);
  // entries of 1,116 bytes, every one a kilobyte or more from the end: both emptied.
  const Case cases[] = {{95, 3, 10, 95}, {300, 3, 10, 112}, {10, 130, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TempDir dir;
    WritePair(dir, c.count, c.addresses);
    if (c.count == 95) {  // 95 × 100 = 9,500 bytes
      ASSERT_EQ(ReadAll(dir.file("STATFILE.TVX")).size(), 9500u);
    }
    TStatFile f;
    ASSERT_TRUE(f.Open(dir.dir()));
    ASSERT_TRUE(f.Pack(c.maxKB));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Count(), c.kept);
    const Bytes index = ReadAll(dir.file("STATFILE.IDX"));
    ASSERT_EQ(index.size(), 8u * c.kept);
    EXPECT_EQ(ReadAll(dir.file("STATFILE.TVX")).size(), 100u * c.kept);
    for (std::uint32_t k = 0; k < c.kept; ++k) {
      const auto off = static_cast<std::uint32_t>(index[8 * k + 4] | (index[8 * k + 5] << 8));
      EXPECT_EQ(off, 100 * k);
    }
    if (c.kept) {
      TStatEntry e;
      ASSERT_TRUE(f.Read(0, e));
      EXPECT_EQ(e.Record.FileSize, static_cast<std::uint32_t>(c.count) - c.kept);
      EXPECT_EQ(e.Addresses.size(), 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("STATFILE.TV$")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("STATFILE.ID$")));
  }
}

TEST(StatFileTest, PackCopiesUpToTheNextEntryWhateverTheCountSays) {
  TempDir dir;
  WritePair(dir, 30, 3);  // 3,000 bytes
  Bytes data = ReadAll(dir.file("STATFILE.TVX"));
  data[2900 + 74] = 200;  // the last entry claims 200 addresses
  data[2800 + 74] = 0xFF;
  WriteAll(dir.file("STATFILE.TVX"), data);
  TStatFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  ASSERT_TRUE(f.Pack(1));
  EXPECT_EQ(f.Count(), 20u);  // the entries from offset 1,000: under 2 KB to the end
  EXPECT_EQ(ReadAll(dir.file("STATFILE.TVX")), Bytes(data.begin() + 1000, data.end()));
}

// Index entries naming offsets outside the records (past the end, inside the record
// before, negative) are skipped; the pack keeps the good ones and later packs run too.
TEST(StatFileTest, PackSkipsDamagedIndexEntries) {
  {
    // 2,100 zero bytes of data and one entry at offset 2,112.
    TempDir dir;
    WriteAll(dir.file("STATFILE.TVX"), Bytes(2100, 0));
    WriteAll(dir.file("STATFILE.IDX"), Bytes{0, 0, 0, 0, 0x40, 0x08, 0, 0});
    TStatFile f;
    ASSERT_TRUE(f.Open(dir.dir()));
    ASSERT_TRUE(f.Pack(1));
    EXPECT_EQ(f.Count(), 0u);
    EXPECT_TRUE(ReadAll(dir.file("STATFILE.TVX")).empty());
    EXPECT_TRUE(ReadAll(dir.file("STATFILE.IDX")).empty());
  }
  TempDir dir;
  WritePair(dir, 30, 3);  // 3,000 bytes, entries at 0, 100, ... 2,900
  Bytes index = ReadAll(dir.file("STATFILE.IDX"));
  const auto setOffset = [&index](std::size_t k, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) index[8 * k + 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  setOffset(25, 0x7FFFFFF0);  // far past the end
  setOffset(27, 2650);        // inside the record of entry 26
  setOffset(29, 0xFFFFFF00);  // negative
  WriteAll(dir.file("STATFILE.IDX"), index);
  const Bytes data = ReadAll(dir.file("STATFILE.TVX"));
  TStatFile f;
  ASSERT_TRUE(f.Open(dir.dir()));
  ASSERT_TRUE(f.Pack(1));
  // Entries 10 to 28 but the two damaged: 24 takes the bytes up to 26, 28 up to the end.
  EXPECT_EQ(f.Count(), 17u);
  Bytes want(data.begin() + 1000, data.end());
  EXPECT_EQ(ReadAll(dir.file("STATFILE.TVX")), want);
  TStatEntry e;
  ASSERT_TRUE(f.Read(14, e));
  EXPECT_EQ(e.Record.FileSize, 24u);
  EXPECT_EQ(e.Addresses.size(), 15u);  // its own three and the left-out record's bytes
  // The index is sound again: the next pack runs as any other.
  ASSERT_TRUE(f.Pack(0));
  EXPECT_EQ(f.Count(), 7u);
}

TEST(StatFileTest, FailedDataWriteLeavesNoIndexEntry) {
  TempDir dir;
  WritePair(dir, 1, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {80, 80};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    TStatFile f;
    if (!f.Open(dir.dir())) ::_exit(2);
    StatisticRecord rec{};
    ::_exit(f.Append(rec, {}, -1) ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(dir.file("STATFILE.TVX")).size(), 76u);
  EXPECT_EQ(ReadAll(dir.file("STATFILE.IDX")).size(), 8u);
}

}  // namespace
}  // namespace tvx
