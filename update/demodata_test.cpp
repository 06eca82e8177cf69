/*
 * Checks the real encoder against hand-worked bytes and against Real48's own decoding, then
 * regenerates the demo files in a temporary folder and compares them with the copies in the source
 * tree.
 */
#include "update/demodata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

TEST(EncodeReal48, HandBytesAndExactRoundTrip) {
  EXPECT_EQ(EncodeReal48(0.0), (std::array<std::uint8_t, 6>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(EncodeReal48(1.0), (std::array<std::uint8_t, 6>{0x81, 0, 0, 0, 0, 0}));
  // 100 is 1.5625 * 2^6, so e is 7 and byte 0 is 0x87; 0.5625 * 128 = 72 gives 0x48.
  EXPECT_EQ(EncodeReal48(100.0), (std::array<std::uint8_t, 6>{0x87, 0, 0, 0, 0, 0x48}));
  EXPECT_EQ(EncodeReal48(-1.5), (std::array<std::uint8_t, 6>{0x81, 0, 0, 0, 0, 0xC0}));
  // Exact equality holds because each of these values fits in 39 fraction bits; one needing more,
  // such as 0.1, would come back rounded.
  for (double v : {25.5, -3.75, 0.375, 12.5, 19.0, 0x1p-100, 65535.0, 0x1.23456789p+10}) {
    auto b = EncodeReal48(v);
    Real48 r;
    std::memcpy(r.bytes(), b.data(), 6);
    EXPECT_EQ(r.get(), v);
  }
}

// The committed demo directory is exactly what the generator writes.
TEST(DemoFiles, CommittedFilesMatchTheGenerator) {
  const char* src = std::getenv("TVX_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "TVX_SOURCE_DIR not set";
  testing::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteDemoFiles(dir.dir(), error)) << error;
  for (const DataFileKind* k : {&kMagicFileKind, &kHatchFileKind, &kFileAreasKind, &kGroupFileKind,
                                &kNodeFileKind}) {
    auto made = testing::ReadAll(dir.file(k->displayName));
    EXPECT_EQ(made.size() % k->oldSize, 0u);
    EXPECT_EQ(testing::ReadAll(std::string(src) + "/demo/" + k->displayName), made)
        << k->displayName << ": run tvmkdemo demo/ to refresh the demo directory";
  }
}

}  // namespace
}  // namespace tvx
