/*
 * Tests the line codec against texts worked out by hand, by a round trip of each length from 0 to
 * 60, with damaged lines, and against Python's decoder. A mistake made alike in encoding and
 * decoding would survive the round trip, but not the fixed texts or Python. The random generators
 * have fixed seeds, so a failure can be repeated with the same bytes.
 */
#include "common/uucode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

#include "common/testing/test_support.h"

namespace tvx {
namespace {

using testing::TempDir;
using testing::WriteAll;

std::string Encode(const std::vector<std::uint8_t>& bytes) {
  return UUEncodeLine(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(UUCode, EncodesByHand) {
  // The bytes 43 61 74 (hex) regroup into 16, 54, 5 and 52, which are the characters 0, V, % and
  // T; "#" is the count 3.
  EXPECT_EQ(Encode({'C', 'a', 't'}), "#0V%T");
  EXPECT_EQ(Encode({}), "`");
  EXPECT_EQ(Encode({0}), "!``");
  // 0xFF 0xFF: 111111 111111 1111(00) -> 63 63 60, count 2.
  EXPECT_EQ(Encode({0xFF, 0xFF}), "\"__\\");
  std::vector<std::uint8_t> sixty(60, 0x41);
  std::string line = Encode(sixty);
  // One count character and 60 * 8 / 6 = 80 data characters.
  EXPECT_EQ(line.size(), 81u);
  EXPECT_EQ(line[0], '\\');  // 60 is character 92
  // Counts beyond one line are cut to 60.
  std::vector<std::uint8_t> more(70, 0x41);
  EXPECT_EQ(UUEncodeLine(more.data(), 70), line);
}

TEST(UUCode, DecodeRoundTripAndDamagedLines) {
  std::mt19937 rng(77);
  std::array<std::uint8_t, 60> out {};
  std::uint8_t count = 0;
  for (int n = 0; n <= 60; ++n) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    UUDecodeLine(Encode(bytes), out, count);
    ASSERT_EQ(count, n);
    // The buffer is reused for all lengths, so only the first n bytes belong to this line.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin())) << n;
  }
  // A count character above 60 ("_" is 63) reads as 60 and nothing is written
  // past the buffer, even with the characters for 63 bytes present.
  UUDecodeLine("_" + std::string(84, '!'), out, count);
  EXPECT_EQ(count, 60);
  // Each "!" is the value 1. Three bytes repeat as a group and 57 = 19 * 3, so byte 57 opens the
  // last one.
  EXPECT_EQ(out[57], 0x04);  // 000001 000001 ... gives 04 10 41 repeating
  EXPECT_EQ(out[59], 0x41);
  // Missing characters count as 0 and blanks read as 0.
  UUDecodeLine("#0V", out, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out[0], 'C');
  // V is 54, or 110110: its top two bits finish the C, and its low four with four zero bits for
  // the missing character give 0110 0000.
  EXPECT_EQ(out[1], 0x60);
  EXPECT_EQ(out[2], 0x00);
  UUDecodeLine("!  ", out, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0], 0);
  UUDecodeLine("", out, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(kUUDecodeTable['`'], 0);
  EXPECT_EQ(kUUDecodeTable['a'], 0);
  EXPECT_EQ(kUUDecodeTable['_'], 63);
}

// An independent decoder: Python's binascii.a2b_uu reads every line we write.
TEST(UUCode, PythonDecodesOurLines) {
  // The shell returns 0 only if python3 starts and the import succeeds.
  if (std::system("python3 -c 'import binascii' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with binascii is not installed; the independent decoder check is skipped";
  TempDir t;
  std::mt19937 rng(4242);
  std::ostringstream lines, expected;
  for (int n = 0; n <= 60; ++n) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    lines << Encode(bytes) << "\n";
    // Two hex digits and the terminating zero that snprintf adds.
    char hex[3];
    for (auto b : bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      expected << hex;
    }
    // Written for n = 0 as well, where Python prints a blank line for the empty result.
    expected << "\n";
  }
  WriteAll(t.file("lines.uu"), lines.str());
  // The \n becomes a real line break inside the shell's single quotes; Python does not accept a
  // for statement after a semicolon on the import line.
  std::string cmd = "python3 -c 'import binascii,sys\nfor l in open(sys.argv[1],\"rb\"): "
                    "print(binascii.a2b_uu(l).hex())' " + t.file("lines.uu");
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) got.append(buf, n);
  // pclose waits for Python and returns its exit status, so an exception while decoding fails
  // here.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(got, expected.str());
}

}  // namespace
}  // namespace tvx
