/*
 * Checks the record converters byte by byte. The conversion tests build an older record image in a
 * zeroed buffer, run it through a kind's convertRecords and compare the result with a second image
 * or with bytes picked from it. The small Put helpers set the bytes on both sides, so the expected
 * offsets are written out by hand and do not come from the code under test. Convert hands over an
 * output buffer full of 0xEE, which makes a byte left unset show up against the zeros expected.
 * The last test calls the validity functions directly and converts nothing.
 */
#include "update/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-built record images: bytes placed at literal offsets.
void Put(Bytes& b, std::size_t off, std::initializer_list<std::uint8_t> v) {
  for (auto x : v) b.at(off++) = x;
}
void PutText(Bytes& b, std::size_t off, const std::string& s) {
  // The length byte comes first and the characters follow with no terminator, so "ABC" at 93 fills
  // bytes 93 to 96. What lies beyond the text is left as it was.
  b.at(off) = static_cast<std::uint8_t>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b.at(off + 1 + i) = static_cast<std::uint8_t>(s[i]);
}
void Fill(Bytes& b, std::size_t off, std::size_t n, std::uint8_t v) {
  for (std::size_t i = 0; i < n; ++i) b.at(off + i) = v;
}
// A recognisable pattern for the 2,295-byte link arrays.
void PutPattern(Bytes& b, std::size_t off, std::size_t n, std::uint8_t seed) {
  // The step of 7 is odd, so 256 different bytes pass before the pattern repeats, and links copied
  // from a few bytes off do not match. Seed 3 gives 3, 10, 17.
  for (std::size_t i = 0; i < n; ++i) b.at(off + i) = static_cast<std::uint8_t>(seed + i * 7);
}

Bytes Convert(const DataFileKind& k, const Bytes& old) {
  EXPECT_EQ(old.size() % k.oldSize, 0u);
  Bytes out(old.size() / k.oldSize * k.newSize, 0xEE);
  k.convertRecords(old.data(), out.data(), old.size() / k.oldSize);
  return out;
}

// Expect the 8 bytes at off to be the little-endian IEEE image `bits`.
void ExpectDouble(const Bytes& b, std::size_t off, std::uint64_t bits) {
  // Byte i holds bits 8i to 8i + 7: for 1.0, 0x3FF0000000000000, that means 0xF0 at off + 6 and
  // 0x3F at off + 7.
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(b.at(off + i), static_cast<std::uint8_t>(bits >> (8 * i))) << "byte " << off + i;
}

// 6-byte reals and their exact IEEE images.
struct RealCase {
  // Byte 0 is the exponent plus 129, bytes 1 to 5 are the fraction from its lowest byte up, and
  // the top bit of byte 5 is the sign. For 100.0 the 0x87 gives 135 - 129 = 6, and 0x48 adds 1/2 +
  // 1/16 to the implied 1: 64 * 1.5625 = 100.
  std::uint8_t real48[6];
  std::uint64_t ieee;
};
// A double has 52 fraction bits against 39 here, so the results are compared without tolerance.
// The lowest of the 39 bits lands 13 places up, as 0x2000.
const RealCase kReals[] = {
    {{0x00, 0x12, 0x34, 0x56, 0x78, 0x7F}, 0x0000000000000000},  // exponent 0: zero, fraction ignored
    {{0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x3FF0000000000000},  // 1.0
    {{0x81, 0x00, 0x00, 0x00, 0x00, 0xC0}, 0xBFF8000000000000},  // -1.5
    {{0x7F, 0x00, 0x00, 0x00, 0x00, 0x40}, 0x3FD8000000000000},  // 0.375
    {{0x82, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x4000000000002000},  // 2 + 2^-38: lowest fraction bit
    {{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}, 0x4059000000000000},  // 100.0
};

// Old and new offsets agree up to Credit at 175. From there each of the five reals grows from 6 to
// 8 bytes and pushes on what follows: BillPeriod moves by 6, from 193 to 199, the text at 270 by
// 10, and the record grows from 388 to 398 bytes.
TEST(ConvertNode, EveryFieldMovesToItsNewPlace) {
  Bytes old(388, 0);
  Put(old, 0, {0x02, 0x00, 0x18, 0x01, 0xE8, 0x03, 0x05, 0x00});  // 2:280/1000.5
  PutText(old, 8, "Jan Jansen");
  Put(old, 19, {'X', 'Y'});                                    // garbage after the text
  PutText(old, 44, "SECRET");
  Fill(old, 65, 32, 0x00);
  // The groups are a bit set, low bit first: byte 8 covers 64 to 71, so 0x06 sets 65 and 66. In
  // the same way 0x80 in byte 31 is 31 * 8 + 7 = 255.
  Put(old, 65 + 8, {0x06});                                     // groups 65 and 66 ('A', 'B')
  Put(old, 97, {2, 1, 0, 1, 0, 1, 2, 2, 0xFF, 1, 0, 3, 1, 1});   // NodeLevel .. AutoAdd
  PutText(old, 111, "AREAPW");
  Put(old, 132, {1, 3});                                        // RemoteMaint, PackMode
  Put(old, 134, {0x02, 0x00, 0x18, 0x01, 0x01, 0x00, 0x00, 0x00});
  Put(old, 142, {1});
  Put(old, 143 + 31, {0x80});                                   // bill group 255
  Put(old, 175, {0x87, 0, 0, 0, 0, 0x48});                      // Credit 100.0
  Put(old, 181, {0x81, 0, 0, 0, 0, 0xC0});                      // WarnLevel -1.5
  Put(old, 187, {0x00, 1, 2, 3, 4, 5});                         // StopLevel 0.0
  Put(old, 193, {2, 28});                                       // BillPeriod, BillDay
  Put(old, 195, {0x7F, 0, 0, 0, 0, 0x40});                      // AddPercent 0.375
  Put(old, 201, {0x6D, 0x01});                                  // LastBillDay 365
  PutText(old, 203, "/var/spool/hold/");
  Put(old, 264, {0x82, 0x01, 0, 0, 0, 0});                      // MembershipFee 2 + 2^-38
  PutText(old, 270, "PKTPW");
  PutText(old, 279, "jan@example.org");
  Put(old, 340, {3, 1, 1, 3, 0});                               // InetSend .. CompressArcMail
  Fill(old, 345, 43, 0xAA);                                     // not carried over

  // Whatever is not set below must come out as zero: the text tails, StopLevel at 191 and the last
  // 43 bytes, which are 0xAA in the old record.
  Bytes want(398, 0);
  Put(want, 0, {0x02, 0x00, 0x18, 0x01, 0xE8, 0x03, 0x05, 0x00});
  PutText(want, 8, "Jan Jansen");
  PutText(want, 44, "SECRET");
  Put(want, 65 + 8, {0x06});
  Put(want, 97, {2, 1, 0, 1, 0, 1, 2, 2, 0xFF, 1, 0, 3, 1, 1});
  PutText(want, 111, "AREAPW");
  Put(want, 132, {1, 3});
  Put(want, 134, {0x02, 0x00, 0x18, 0x01, 0x01, 0x00, 0x00, 0x00});
  Put(want, 142, {1});
  Put(want, 143 + 31, {0x80});
  Put(want, 175, {0, 0, 0, 0, 0, 0, 0x59, 0x40});
  Put(want, 183, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF});
  Put(want, 199, {2, 28});
  Put(want, 201, {0, 0, 0, 0, 0, 0, 0xD8, 0x3F});
  Put(want, 209, {0x6D, 0x01});
  PutText(want, 211, "/var/spool/hold/");
  Put(want, 272, {0, 0x20, 0, 0, 0, 0, 0, 0x40});
  PutText(want, 280, "PKTPW");
  PutText(want, 289, "jan@example.org");
  Put(want, 350, {3, 1, 1, 3, 0});

  EXPECT_EQ(Convert(kNodeFileKind, old), want);
}

TEST(ConvertReal, SixByteRealsBecomeExactDoubles) {
  // Through the node's Credit field: old offset 175, new offset 175.
  for (const auto& c : kReals) {
    Bytes old(388, 0);
    for (int i = 0; i < 6; ++i) old[175 + std::size_t(i)] = c.real48[i];
    Bytes out = Convert(kNodeFileKind, old);
    ExpectDouble(out, 175, c.ieee);
  }
}

// The first text grows from 12 to 40 characters, so the fields behind it move by 28 bytes and the
// record goes from 214 to 242.
TEST(ConvertHatch, TextsCutToOldCapacityAndTailsZero) {
  Bytes old(214, 0);
  PutText(old, 0, "ABCDEFGHIJKL");                   // a full 12-character tag stays whole
  // Taken at its word, a length of 200 would run into the fields behind this one. The converter
  // has to cut it to 79 and keep those characters.
  old[13] = 200;                                     // damaged length byte of HatchFiles (79)
  for (int i = 0; i < 79; ++i) old[14 + std::size_t(i)] = static_cast<std::uint8_t>('a' + i % 26);
  PutText(old, 93, "ABC");
  Fill(old, 97, 9, 'Z');                             // garbage after "ABC"
  PutText(old, 106, "NODELIST");
  PutText(old, 127, "Weekly nodelist");
  Put(old, 208, {0x80, 1});                          // HatchDays, HatchDupes
  Fill(old, 210, 4, 0xFF);                           // not carried over

  Bytes want(242, 0);
  PutText(want, 0, "ABCDEFGHIJKL");
  want[41] = 79;
  for (int i = 0; i < 79; ++i) want[42 + std::size_t(i)] = static_cast<std::uint8_t>('a' + i % 26);
  PutText(want, 121, "ABC");
  PutText(want, 134, "NODELIST");
  PutText(want, 155, "Weekly nodelist");
  Put(want, 236, {0x80, 1});

  EXPECT_EQ(Convert(kHatchFileKind, old), want);
}

// Two texts grow from 12 to 40 characters: the one at 27 moves by 28 bytes to 55, and what follows
// it by 56. The links thus go from 205 to 261, and 261 + 2,295 is the new record size, 2,556.
TEST(ConvertMagic, FieldsMoveAndLinksCarryOver) {
  Bytes old(2500, 0);
  Put(old, 0, {9});
  PutText(old, 1, "NODELIST.*");
  PutText(old, 14, "FIDONODE");
  old[27] = 13;                                      // damaged: 13 > 12
  Fill(old, 28, 12, 'T');
  PutText(old, 40, "/srv/files/");
  PutText(old, 101, "unzip -o @file");
  Put(old, 162, {0xFF, 0x81, 0x07});                 // KeepCount -1, MagicDays, MagicSpare
  Fill(old, 165, 40, 0xAA);
  PutPattern(old, 205, 2295, 3);

  Bytes want(2556, 0);
  Put(want, 0, {9});
  PutText(want, 1, "NODELIST.*");
  PutText(want, 14, "FIDONODE");
  PutText(want, 55, std::string(12, 'T'));           // cut to the old 12, nothing from MagicPath
  PutText(want, 96, "/srv/files/");
  PutText(want, 157, "unzip -o @file");
  Put(want, 218, {0xFF, 0x81, 0x07});
  PutPattern(want, 261, 2295, 3);

  EXPECT_EQ(Convert(kMagicFileKind, old), want);
}

// The shared part of an older file-area and group record, and its 6.01 image.
void PutOldArea(Bytes& b) {
  PutText(b, 0, "NET-TOOLS");
  PutText(b, 41, "ANNOUNCE.TPL");
  PutText(b, 54, "Network tools");
  Put(b, 110, {'N', 0x11, 0x40, 0xFE, 3, 2});        // Group .. Uplink
  PutText(b, 116, "/srv/files/nettools/");
  Put(b, 177, {0x10, 0x27, 0x00, 0x01, 26, 12, 1, 0, 0xFF, 4});  // StatFiles .. DescSource
  PutText(b, 187, "BANNER");
  Put(b, 196, {0x81, 0, 0, 0, 0, 0xC0});             // UnitCost -1.5
  Put(b, 202, {1, 2});                               // UnitSize, CostSplit
  Put(b, 204, {0x87, 0, 0, 0, 0, 0x48});             // CostPercent 100.0
  Put(b, 210, {1, 0x24, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 0x2C, 0x01, 1, 1, 1});
  Fill(b, 226, 14, 0xAA);
  PutPattern(b, 240, 2295, 5);
}
// Leaves the reals at 196 and 206 at zero, so the file-area test uses the image as it is and the
// group test adds its costs. Their growth moves the links from 240 to 244.
void PutNewArea(Bytes& b) {
  PutText(b, 0, "NET-TOOLS");
  PutText(b, 41, "ANNOUNCE.TPL");
  PutText(b, 54, "Network tools");
  Put(b, 110, {'N', 0x11, 0x40, 0xFE, 3, 2});
  PutText(b, 116, "/srv/files/nettools/");
  Put(b, 177, {0x10, 0x27, 0x00, 0x01, 26, 12, 1, 0, 0xFF, 4});
  PutText(b, 187, "BANNER");
  Put(b, 204, {1, 2});
  Put(b, 214, {1, 0x24, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 0x2C, 0x01, 1, 1, 1});
  PutPattern(b, 244, 2295, 5);
}

TEST(ConvertAreas, FileAreasDropCostsGroupsConvertThem) {
  // The old image holds costs of -1.5 and 100.0, so a converter that carried them over for file
  // areas would fail the comparison.
  Bytes oldArea(2535, 0);
  PutOldArea(oldArea);
  Bytes wantArea(2539, 0);
  PutNewArea(wantArea);  // UnitCost and CostPercent stay 0.0
  EXPECT_EQ(Convert(kFileAreasKind, oldArea), wantArea);

  Bytes oldGroup(2561, 0);
  PutOldArea(oldGroup);
  PutText(oldGroup, 2535, "Network utilities");
  Bytes wantGroup(2565, 0);
  PutNewArea(wantGroup);
  Put(wantGroup, 196, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF});
  Put(wantGroup, 206, {0, 0, 0, 0, 0, 0, 0x59, 0x40});
  PutText(wantGroup, 2539, "Network utilities");
  EXPECT_EQ(Convert(kGroupFileKind, oldGroup), wantGroup);
}

TEST(ConvertRecords, CountAndOrderKept) {
  Bytes old(3 * 214, 0);
  for (int i = 0; i < 3; ++i) PutText(old, std::size_t(i) * 214, "AREA" + std::to_string(i));
  Bytes out = Convert(kHatchFileKind, old);
  ASSERT_EQ(out.size(), 3u * 242);
  for (int i = 0; i < 3; ++i) {
    // The texts are AREA0 to AREA2, so the length is 5 and the digit is in byte 5. A wrong stride
    // in either layout would spoil the second and third record.
    EXPECT_EQ(out[std::size_t(i) * 242], 5);
    EXPECT_EQ(out[std::size_t(i) * 242 + 5], '0' + i);
  }
}

TEST(RecordValidity, LengthBytesAboveCapacityAreInvalid) {
  struct Case {
    const DataFileKind* kind;
    bool old;            // which reading
    std::size_t offset;  // a text's length byte
    std::uint8_t length;
    bool valid;
  };
  // The lengths are at a text's capacity or one above it, except the 13 at new offset 55: it is
  // too long for the older 12 characters but fits the 40 of the 6.01 field.
  const Case cases[] = {
      {&kHatchFileKind, true, 0, 12, true},   {&kHatchFileKind, true, 0, 13, false},
      {&kHatchFileKind, false, 0, 40, true},  {&kHatchFileKind, false, 0, 41, false},
      {&kHatchFileKind, false, 155, 81, false},
      {&kNodeFileKind, true, 270, 9, false},  {&kNodeFileKind, false, 280, 9, false},
      {&kNodeFileKind, false, 289, 60, true},
      {&kMagicFileKind, true, 27, 13, false}, {&kMagicFileKind, false, 55, 13, true},
      {&kFileAreasKind, true, 187, 9, false}, {&kGroupFileKind, true, 2535, 26, false},
      {&kGroupFileKind, false, 2539, 26, false}, {&kGroupFileKind, false, 2539, 25, true},
  };
  for (const auto& c : cases) {
    Bytes rec(c.old ? c.kind->oldSize : c.kind->newSize, 0);
    rec[c.offset] = c.length;
    auto valid = c.old ? c.kind->oldRecordValid : c.kind->newRecordValid;
    EXPECT_EQ(valid(rec.data()), c.valid) << c.kind->fileName << " old=" << c.old << " at " << c.offset;
  }
}

}  // namespace
}  // namespace tvx
