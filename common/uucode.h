// Line-by-line uuencoding. The alphabet gives the values 0..63 the characters
// "`" (96) for 0 and "!" (33) to "_" (95) for 1..63. A line is the character of
// its byte count (0..60) followed by the bytes read as one bit stream, most
// significant bit first, six bits a character; the last group is completed with
// zero bits and the line is not padded to a multiple of four characters, so 60
// bytes give 80 characters after the count. "Cat" gives #0V%T.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// Most bytes one line holds.
constexpr int kUULineBytes = 60;

// The raw bytes of one line: input of encoding, output of decoding.
extern std::array<std::uint8_t, 60> uu_inbuffer;
// Declared beside uu_inbuffer; not used.
extern std::array<std::uint8_t, 120> uu_outbuffer;

// The alphabet character of each value 0..63.
extern const char kUUEncodeTable[64];
// The value of each character: the alphabet's values, 0 for every other character.
extern const std::array<std::uint8_t, 256> kUUDecodeTable;

// One encoded line of the first `count` bytes of buffer (count cut to 0..60).
std::string UUEncodeLine(const std::uint8_t* buffer, int count);
// The bytes of one encoded line and their number. The count is the value of the
// first character, at most 60; characters missing at the end count as 0.
void UUDecodeLine(std::string_view line, std::array<std::uint8_t, 60>& buffer, std::uint8_t& count);

}  // namespace tvx
