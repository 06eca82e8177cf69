#include "common/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#if TVX_HAVE_ZLIB
#include <zlib.h>
#endif

#include "common/fileio.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

TEST(Crc32, KnownValues) {
  EXPECT_EQ(StrCRC32(""), 0u);
  EXPECT_EQ(StrCRC32("123456789"), 0xCBF43926u);
  EXPECT_EQ(StrCRC32("a"), 0xE8B7BE43u);
  EXPECT_EQ(StrCRC32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // The register can be fed in pieces.
  std::uint32_t reg = CRC32Update(0xFFFFFFFFu, "12345", 5);
  EXPECT_EQ(~CRC32Update(reg, "6789", 4), 0xCBF43926u);
}

#if TVX_HAVE_ZLIB
TEST(Crc32, AgreesWithZlibOnOddLengthsAndOffsets) {
  std::mt19937 rng(20240601);
  std::vector<std::uint8_t> data(70016);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t len : {1u, 3u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u,
                          255u, 4097u, 65537u, 69999u}) {
    for (std::size_t off : {0u, 1u, 7u}) {
      uLong z = crc32(0L, data.data() + off, static_cast<uInt>(len));
      EXPECT_EQ(BlockCRC32(data.data() + off, len), z) << "length " << len << " offset " << off;
    }
  }
  std::string text(reinterpret_cast<const char*>(data.data()), 1001);
  EXPECT_EQ(StrCRC32(text), crc32(0L, data.data(), 1001));
}
#endif

TEST(Crc32, FileCrcAndUnreadableFiles) {
  TempDir t;
  WriteAll(t.file("empty"), std::string());
  WriteAll(t.file("digits"), std::string("123456789"));
  std::string big(600000, 'q');
  big[12345] = 'x';
  WriteAll(t.file("big"), big);
  EXPECT_EQ(FileCRC32(t.file("empty")), 0u);
  EXPECT_EQ(FileCRC32(t.file("digits")), 0xCBF43926u);
  EXPECT_EQ(FileCRC32(t.file("big")), StrCRC32(big));
  EXPECT_EQ(FileCRC32(t.file("missing")), 0xFFFFFFFFu);
  // An unreadable file is told apart from a real CRC of all ones.
  std::uint32_t crc = 0;
  EXPECT_FALSE(TryFileCRC32(t.file("missing"), crc));
  EXPECT_EQ(crc, 0xFFFFFFFFu);
  EXPECT_FALSE(TryFileCRC32(t.path().string(), crc));  // a directory
  EXPECT_TRUE(TryFileCRC32(t.file("digits"), crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  // The open mode is what it was before.
  EXPECT_EQ(FileMode(), kModeReadWriteShared);
  SetFileMode(kOpenReadWrite | kShareDenyWrite);
  FileCRC32(t.file("digits"));
  EXPECT_EQ(FileMode(), kOpenReadWrite | kShareDenyWrite);
  SetFileMode(kModeReadWriteShared);
}

// A stand-in for the ten-second wait: counts the waits and lets go of the file
// held by "another program" at the wait numbered releaseAt.
struct HeldFile {
  static inline RecordFile* holder = nullptr;
  static inline int waits = 0, releaseAt = 0;
  static inline std::int16_t lastWait = 0;
  static void Wait(std::int16_t seconds) {
    lastWait = seconds;
    if (++waits == releaseAt && holder) IgnoreResult(holder->Close());
  }
};

TEST(Crc32, FileHeldByAnotherProgramIsRetriedTenTimes) {
  TempDir t;
  WriteAll(t.file("held"), std::string("123456789"));
  struct Case {
    int releaseAt;  // the wait after which the other program closes the file (0: never)
    bool read;
    int waits;
  } cases[] = {{1, true, 1}, {10, true, 10}, {0, false, 10}, {11, false, 10}};
  ShareRetryWait old = SetFileCRC32Wait(&HeldFile::Wait);
  for (const auto& c : cases) {
    RecordFile holder(t.file("held"));
    ASSERT_EQ(holder.Open(1, kOpenReadWrite | kShareDenyAll), kIoOk);
    HeldFile::holder = &holder;
    HeldFile::waits = 0;
    HeldFile::releaseAt = c.releaseAt;
    std::uint32_t crc = 0;
    EXPECT_EQ(TryFileCRC32(t.file("held"), crc), c.read) << "released at " << c.releaseAt;
    EXPECT_EQ(crc, c.read ? 0xCBF43926u : 0xFFFFFFFFu) << "released at " << c.releaseAt;
    EXPECT_EQ(HeldFile::waits, c.waits) << "released at " << c.releaseAt;
    EXPECT_EQ(HeldFile::lastWait, 10);
    EXPECT_EQ(FileMode(), kModeReadWriteShared);
    HeldFile::holder = nullptr;
  }
  // Only a share violation is waited for: a missing file fails at once.
  HeldFile::waits = 0;
  EXPECT_EQ(FileCRC32(t.file("missing")), 0xFFFFFFFFu);
  EXPECT_EQ(HeldFile::waits, 0);
  EXPECT_EQ(SetFileCRC32Wait(old), &HeldFile::Wait);
}

}  // namespace
}  // namespace tvx
