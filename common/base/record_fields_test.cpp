/*
 * Pins the byte image of the field types against bytes written by hand, so that a change of layout
 * or byte order shows as a failure. SampleRec and kSampleBytes describe the same record: one test
 * decodes the bytes into fields, another builds the fields and expects the same bytes back. The
 * remaining tests cover big-endian words, string tails with damaged lengths, and 6-byte reals.
 */
#include "common/base/record_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tvx {
namespace {

// A small record of every field kind, laid out as a file image.
struct SampleRec {
  std::uint8_t Version;    // 0
  Word16 Count;            // 1
  Int16 Delta;             // 3
  Word32 Size;             // 5
  Int32 Offset;            // 9
  PString<5> Name;         // 13, 6 bytes
  Bool8 Active;            // 19
  Real64 Cost;             // 20
  ByteArray<3> Extra;      // 28
};
// The sizes add up without padding: 1 + 2 + 2 + 4 + 4 + 6 + 1 + 8 + 3 = 31.
TVX_RECORD_SIZE(SampleRec, 31);
TVX_FIELD_AT(SampleRec, Count, 1);
TVX_FIELD_AT(SampleRec, Name, 13);
TVX_FIELD_AT(SampleRec, Cost, 20);
TVX_FIELD_AT(SampleRec, Extra, 28);

const std::vector<std::uint8_t> kSampleBytes = {
    0x12,                                            // Version 18
    0x34, 0x12,                                      // Count 0x1234
    0xFE, 0xFF,                                      // Delta -2
    0x78, 0x56, 0x34, 0x12,                          // Size 0x12345678
    0x00, 0x00, 0x00, 0x80,                          // Offset INT32_MIN
    0x03, 'a', 'b', 'c', 'x', 'y',                   // Name "abc", tail "xy"
    0x01,                                            // Active
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // Cost 1.5
    0xAA, 0xBB, 0xCC,                                // Extra
};

TEST(Fields, DecodeReadsHandWrittenBytes) {
  SampleRec r;
  DecodeRecord(kSampleBytes.data(), r);
  EXPECT_EQ(r.Version, 18);
  EXPECT_EQ(r.Count, 0x1234);
  EXPECT_EQ(r.Delta, -2);
  EXPECT_EQ(r.Size, 0x12345678u);
  EXPECT_EQ(r.Offset, INT32_MIN);
  EXPECT_EQ(r.Name.str(), "abc");
  EXPECT_TRUE(r.Active);
  EXPECT_EQ(r.Cost, 1.5);
  EXPECT_EQ(r.Extra[2], 0xCC);
}

TEST(Fields, EncodeGivesHandWrittenBytes) {
  SampleRec r{};
  r.Version = 18;
  r.Count = 0x1234;
  r.Delta = -2;
  r.Size = 0x12345678u;
  r.Offset = INT32_MIN;
  r.Name = "abcxy";  // leaves "xy" in the tail once cut back to "abc"
  r.Name = "abc";
  r.Active = true;
  r.Cost = 1.5;
  r.Extra = {0xAA, 0xBB, 0xCC};
  std::vector<std::uint8_t> out(sizeof r);
  EncodeRecord(r, out.data());
  EXPECT_EQ(out, kSampleBytes);
}

TEST(Fields, BigEndianWordAsHandWrittenBytes) {
  // High byte first: 0x02 * 256 + 0x80 = 512 + 128 = 640.
  const std::uint8_t bytes[2] = {0x02, 0x80};
  BEWord16 w;
  DecodeRecord(bytes, w);
  EXPECT_EQ(w.get(), 640);
  w = 0xFFD8;
  std::uint8_t out[2];
  EncodeRecord(w, out);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
}

TEST(Fields, StringTailAndDamagedLengthAreKept) {
  SampleRec r;
  DecodeRecord(kSampleBytes.data(), r);
  r.Name = "q";
  auto bytes = RecordBytes(r);
  EXPECT_EQ(bytes[13], 1);
  EXPECT_EQ(bytes[14], 'q');
  EXPECT_EQ(bytes[15], 'b');  // tail as it was
  r.Name = "toolongname";     // cut to capacity
  EXPECT_EQ(r.Name.str(), "toolo");

  std::vector<std::uint8_t> damaged = kSampleBytes;
  // Byte 13 is the length byte of Name. With 200 stored there, size() answers the capacity 5, so
  // str() also takes in the tail "xy", while the stored 200 itself stays untouched for the encode
  // below.
  damaged[13] = 200;  // length above capacity
  DecodeRecord(damaged.data(), r);
  EXPECT_EQ(r.Name.str(), "abcxy");
  EXPECT_FALSE(r.Name.lengthValid());
  std::vector<std::uint8_t> out(sizeof r);
  EncodeRecord(r, out.data());
  EXPECT_EQ(out, damaged);  // written back exactly as read
}

TEST(Fields, Real48ConvertsExactly) {
  struct Case { std::vector<std::uint8_t> bytes; double value; };
  // Worked through for 10.0: exponent byte 0x84 is 132, and 132 - 129 = 3 gives the factor 8; 0x20
  // in the last byte is the fraction 0.25, so 1.25 * 8 = 10. The last case sets only the lowest of
  // the 39 fraction bits.
  const Case cases[] = {
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0.0},  // exponent 0 is zero whatever follows
      {{0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, 1.0},
      {{0x81, 0x00, 0x00, 0x00, 0x00, 0x80}, -1.0},
      {{0x82, 0x00, 0x00, 0x00, 0x00, 0x40}, 3.0},   // 1.1b * 2
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, 0.5},
      {{0x84, 0x00, 0x00, 0x00, 0x00, 0x20}, 10.0},  // 1.01b * 8
      {{0x81, 0x01, 0x00, 0x00, 0x00, 0x00}, 1.0 + std::ldexp(1.0, -39)},
  };
  for (const auto& c : cases) {
    Real48 r;
    std::memcpy(r.bytes(), c.bytes.data(), 6);
    // Exact comparison is right here, since 39 fraction bits fit in the 52 of a double and nothing
    // is rounded.
    EXPECT_EQ(r.get(), c.value) << c.value;
  }
}

}  // namespace
}  // namespace tvx
