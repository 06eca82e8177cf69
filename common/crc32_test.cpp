#include "common/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#if TVX_HAVE_ZLIB
#include <zlib.h>
#endif

#include "common/fileio.h"
#include "common/test_support.h"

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

}  // namespace
}  // namespace tvx
