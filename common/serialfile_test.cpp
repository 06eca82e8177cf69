#include "common/serialfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::ReadAll;
using testing::WriteAll;

TEST(SerialFileTest, TakesTheLargerOfSavedPlusOneAndTheCandidate) {
  testing::TempDir d;
  const std::string name = d.file("serial");
  std::uint32_t serial = 0;
  struct Step { std::uint32_t candidate, want; };
  for (const Step& s : {Step{100, 100}, Step{50, 101}, Step{500, 500}, Step{0, 501}}) {
    ASSERT_EQ(TakeSavedSerial(name, s.candidate, serial), 0);
    EXPECT_EQ(serial, s.want);
  }
  EXPECT_EQ(ReadAll(name), (std::vector<std::uint8_t>{0xF5, 0x01, 0, 0}));

  // A short file counts as 0; a file put under the name meanwhile is the one read.
  WriteAll(name + ".new", std::vector<std::uint8_t>{0x07, 0x00});
  std::filesystem::rename(name + ".new", name);
  ASSERT_EQ(TakeSavedSerial(name, 3, serial), 0);
  EXPECT_EQ(serial, 3u);
  WriteAll(name + ".new", std::vector<std::uint8_t>{0x00, 0x10, 0, 0});
  std::filesystem::rename(name + ".new", name);
  ASSERT_EQ(TakeSavedSerial(name, 3, serial), 0);
  EXPECT_EQ(serial, 0x1001u);

  // A name that cannot be a counter file gives its code and the candidate.
  EXPECT_NE(TakeSavedSerial(d.dir(), 9, serial), 0);
  EXPECT_EQ(serial, 9u);
}

}  // namespace
}  // namespace tvx
