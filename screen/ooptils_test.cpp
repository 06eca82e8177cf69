/*
 * Pins down how keys are compared, how record fields turn into text and how zero bytes are
 * detected, using records built byte by byte. Parts and Key build the part list and the padded key
 * buffer that the KeyCompare tests pass in, so a case is just bytes plus an expected sign.
 * KeyCompare may change both keys, which is why each case gets its own copies. Multi-byte values
 * are laid out low byte first throughout.
 */
#include "screen/ooptils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvx {
namespace {

// Lays the parts back to back, each offset being the sum of the lengths before it: {Str, 4}, {Int,
// 1} gives offsets 0 and 4, numbers 1 and 2. The list must fit in IndexArray, as nothing here
// checks it.
IndexArray Parts(std::vector<std::pair<SortType, std::uint8_t>> kinds) {
  IndexArray parts{};
  std::uint8_t at = 0, n = 0;
  for (auto [kind, len] : kinds) {
    KeyPartRec& p = parts[n];
    p.Kind = kind;
    p.Length = len;
    p.KeyOffset = at;
    p.Number = ++n;
    p.First = n == 1;
    at = static_cast<std::uint8_t>(at + len);
  }
  return parts;
}

// Bytes not given stay zero, so two keys differ just where a case says so. The list must not be
// longer than DataArray.
DataArray Key(std::vector<std::uint8_t> bytes) {
  DataArray k{};
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

// Parts count from 1 and start picks the first one compared. In "start at part 2" the texts 'Z'
// and 'A' alone would give 1, but 5 against 6 decides and gives -1. A start beyond the last part
// gives -1 even for equal keys.
TEST(KeyCompareTest, OrdersEachKindAsTheIndexNeeds) {
  struct Case {
    const char* what;
    std::vector<std::pair<SortType, std::uint8_t>> parts;
    std::vector<std::uint8_t> a, b;
    int start;
    int expected;
  };
  const std::vector<Case> cases = {
      {"prefix first", {{Str, 13}}, {2, 'A', 'B'}, {3, 'A', 'B', 'C'}, 1, -1},
      // Garbage after the text inside the part does not count.
      {"garbage ignored", {{Str, 13}}, {2, 'A', 'B', 'Z', 'Z'}, {2, 'A', 'B', 'A'}, 1, 0},
      {"case folded", {{Str, 13}}, {3, 'a', 'b', 'c'}, {3, 'A', 'B', 'D'}, 1, -1},
      {"case only", {{Str, 13}}, {3, 'a', 'b', 'c'}, {3, 'A', 'B', 'C'}, 1, 0},
      // 1:9999/1 against 2:5020/100: the zone decides.
      {"aka zone", {{Aka, 8}}, {1, 0, 0x0F, 0x27, 1, 0, 0, 0}, {2, 0, 0x9C, 0x13, 100, 0, 0, 0}, 1, -1},
      // Net 256 against net 1: the high byte of the word decides.
      {"aka high byte", {{Aka, 8}}, {2, 0, 0, 1, 0, 0, 0, 0}, {2, 0, 1, 0, 0, 0, 0, 0}, 1, 1},
      // 65,536 (low word 0) sorts before 1.
      {"long low word", {{Long, 4}}, {0, 0, 1, 0}, {1, 0, 0, 0}, 1, -1},
      {"int bytes", {{Int, 1}}, {200}, {7}, 1, 1},
      {"second part", {{Str, 4}, {Int, 1}}, {1, 'A', 0, 0, 5}, {1, 'A', 0, 0, 6}, 1, -1},
      {"start at part 2", {{Str, 4}, {Int, 1}}, {1, 'Z', 0, 0, 5}, {1, 'A', 0, 0, 6}, 2, -1},
      {"no such part", {{Int, 1}}, {1}, {1}, 3, -1},
      {"equal", {{Str, 4}, {Wrd, 2}}, {1, 'A', 0, 0, 5, 1}, {1, 'A', 0, 0, 5, 1}, 1, 0},
  };
  for (const Case& c : cases) {
    IndexArray parts = Parts(c.parts);
    DataArray a = Key(c.a), b = Key(c.b);
    EXPECT_EQ(KeyCompare(a, b, parts, static_cast<int>(c.parts.size()), c.start), c.expected) << c.what;
  }
}

// The first part already decides the order, yet both keys are cleaned up to the end of that part.
// Byte 6 belongs to the next part and keeps its 9.
TEST(KeyCompareTest, ZeroesTheBytesAfterAStringInBothKeys) {
  IndexArray parts = Parts({{Str, 6}, {Int, 1}});
  DataArray a = Key({1, 'A', 'x', 'y', 'z', 'w', 9}), b = Key({2, 'A', 'B', 'q', 0, 0, 9});
  EXPECT_EQ(KeyCompare(a, b, parts, 2, 1), -1);
  EXPECT_EQ(Key({1, 'A', 0, 0, 0, 0, 9}), a);
  EXPECT_EQ(Key({2, 'A', 'B', 0, 0, 0, 9}), b);
}

TEST(FieldToTextTest, TextOfEachKind) {
  // Str at 0 (length 6), Int at 6, Aka at 7, Bol at 15, Wrd at 16, Rel at 18, Long at 26.
  std::vector<std::uint8_t> rec(40, 0);
  const std::uint8_t str[] = {3, 'a', 'b', 'c', 'Q'};
  std::copy(std::begin(str), std::end(str), rec.begin());
  rec[6] = 254;
  // Four words, low byte first: 2, 0x1394 = 5020, 100 and 1.
  const std::uint8_t aka[] = {2, 0, 0x9C, 0x13, 100, 0, 1, 0};
  std::copy(std::begin(aka), std::end(aka), rec.begin() + 7);
  rec[15] = 1;
  rec[16] = 0x10;
  rec[17] = 0x27;  // 10000
  // 12.5 as a little-endian IEEE double: 40 29 00 .. 00.
  rec[24] = 0x29;
  rec[25] = 0x40;
  const std::uint8_t lng[] = {0xFF, 0xFF, 0xFF, 0xFF};  // -1
  std::copy(std::begin(lng), std::end(lng), rec.begin() + 26);
  EXPECT_EQ(FieldToText(rec.data(), 6, Str, 0), "abc");
  EXPECT_EQ(FieldToText(rec.data(), 6, Path, 0), "abc");
  EXPECT_EQ(FieldToText(rec.data(), 3, Str, 0), "ab");  // the length byte never reaches past the field
  EXPECT_EQ(FieldToText(rec.data(), 1, Int, 6), "254");
  EXPECT_EQ(FieldToText(rec.data(), 8, Aka, 7), "2:5020/100.1");
  EXPECT_EQ(FieldToText(rec.data(), 1, Bol, 15), "Yes");
  // Offset 14 is the zero high byte of the last Aka word, so it reads as false. The trailing blank
  // makes the text as wide as "Yes".
  EXPECT_EQ(FieldToText(rec.data(), 1, Bol, 14), "No ");
  EXPECT_EQ(FieldToText(rec.data(), 2, Wrd, 16), "10000");
  EXPECT_EQ(FieldToText(rec.data(), 8, Rel, 18), "12.50");
  EXPECT_EQ(FieldToText(rec.data(), 4, Long, 26), "-1");
  // The bytes at offset 1 are not zero, so the empty text comes from the kind and not from the
  // data.
  EXPECT_EQ(FieldToText(rec.data(), 1, Chrs, 1), "");
  EXPECT_EQ(FieldToText(rec.data(), 4, Ext, 1), "");
}

TEST(IsZeroTest, AllZeroBytesOnly) {
  DataArray k{};
  EXPECT_TRUE(IsZero(k.data(), k.size()));
  EXPECT_TRUE(IsZero(nullptr, 0));
  k[79] = 1;
  EXPECT_FALSE(IsZero(k.data(), k.size()));
  // The 1 sits at index 79, just past the 79 bytes asked for, so the length must be an exact
  // bound.
  EXPECT_TRUE(IsZero(k.data(), 79));
}

}  // namespace
}  // namespace tvx
