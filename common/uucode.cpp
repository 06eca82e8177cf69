/*
 * Turns bytes into one uuencoded line of text and back. UUEncodeLine writes the count character
 * and has UUSplitBits regroup the bytes into six-bit values; UUDecodeLine reads the count and has
 * UUJoinBits regroup the values into bytes. Both limit the count to kUULineBytes, which keeps
 * decoding inside its 60-byte array. The conversions use only their arguments and the constant
 * tables, not the two global buffers.
 */
#include "common/uucode.h"

#include "common/base/state.h"

namespace tvx {

std::array<std::uint8_t, 60> uu_inbuffer {};
std::array<std::uint8_t, 120> uu_outbuffer {};

namespace {
// The constant exists for its initialiser, which registers the lambda that clears both buffers.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] {
  uu_inbuffer = {};
  uu_outbuffer = {};
});
}  // namespace

// A namespace-scope const is internal to its source file by default; the extern declaration in the
// header is what lets other files link to this table.
const char kUUEncodeTable[64] = {
    '`', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    '0', '1', '2', '3', '4', '5', '6', '7',  '8', '9', ':', ';', '<', '=', '>', '?',
    '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G',  'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W',  'X', 'Y', 'Z', '[', '\\', ']', '^', '_'};

namespace {

// Built at compile time, so it is complete before any code runs: every character
// not in the alphabet reads as 0.
constexpr std::array<std::uint8_t, 256> BuildDecodeTable() {
  std::array<std::uint8_t, 256> t {};
  t['`'] = 0;
  for (int c = '!'; c <= '_'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 32);
  return t;
}

// Encoding step: the six-bit groups of `count` bytes, most significant bit first.
void UUSplitBits(const std::uint8_t* bytes, int count, std::string& out) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    // Bits already written stay in acc and drift off the top; the 0x3F mask picks out the six
    // wanted.
    acc = (acc << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kUUEncodeTable[(acc >> bits) & 0x3F]);
    }
  }
  // One byte leaves 2 bits over and two bytes leave 4; the shift puts zeros below them to fill a
  // last character.
  if (bits > 0) out.push_back(kUUEncodeTable[(acc << (6 - bits)) & 0x3F]);
}

// Decoding step: joins the six-bit values of `chars` into `count` bytes.
void UUJoinBits(std::string_view chars, int count, std::array<std::uint8_t, 60>& out) {
  std::uint32_t acc = 0;
  int bits = 0, n = 0;
  std::size_t i = 0;
  // The count drives the loop, not the text: 60 bytes take 80 characters and anything after those
  // is ignored.
  while (n < count) {
    std::uint8_t v = i < chars.size() ? kUUDecodeTable[static_cast<unsigned char>(chars[i])] : 0;
    ++i;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
}

}  // namespace

constexpr std::array<std::uint8_t, 256> kUUDecodeTable = BuildDecodeTable();

std::string UUEncodeLine(const std::uint8_t* buffer, int count) {
  if (count < 0) count = 0;
  if (count > kUULineBytes) count = kUULineBytes;
  std::string line(1, kUUEncodeTable[count]);
  UUSplitBits(buffer, count, line);
  return line;
}

void UUDecodeLine(std::string_view line, std::array<std::uint8_t, 60>& buffer, std::uint8_t& count) {
  // Set first so that an empty line reports no bytes. Decoding writes only the first count bytes,
  // so the rest of buffer keeps its earlier content.
  count = 0;
  if (line.empty()) return;
  std::uint8_t n = kUUDecodeTable[static_cast<unsigned char>(line[0])];
  if (n > kUULineBytes) n = kUULineBytes;
  UUJoinBits(line.substr(1), n, buffer);
  count = n;
}

}  // namespace tvx
