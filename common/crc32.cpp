#include "common/crc32.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TVX_CRC_CLMUL 1
#endif

#include "common/containers.h"
#include "common/filehelpers.h"
#include "common/fileio.h"

namespace tvx {

namespace {

// Slicing-by-16: table k maps a byte that lies k bytes before the end of a 16-byte
// group to its contribution, so one step folds 16 bytes with 16 look-ups.
constexpr std::size_t kSlices = 16;
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
  Tables t {};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < kSlices; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t Load32LE(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Restores the process-wide open mode when the file read ends, however it ends.
class FileModeScope {
 public:
  explicit FileModeScope(std::uint8_t mode) : saved_(FileMode()) { SetFileMode(mode); }
  ~FileModeScope() { SetFileMode(saved_); }
  FileModeScope(const FileModeScope&) = delete;
  FileModeScope& operator=(const FileModeScope&) = delete;

 private:
  std::uint8_t saved_;
};

constexpr int kShareRetries = 10;
constexpr std::int16_t kShareRetryWait = 10;
ShareRetryWait g_shareRetryWait = WaitSeconds;

// The table method: any length, any processor.
std::uint32_t TableUpdate(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  const auto& t = kTables;
  while (n >= 16) {
    std::uint32_t a = Load32LE(p) ^ reg, b = Load32LE(p + 4), c = Load32LE(p + 8), d = Load32LE(p + 12);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  while (n--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

#if TVX_CRC_CLMUL
// Carry-less multiplication folding (x86-64 with PCLMULQDQ): four 128-bit lanes are
// folded forward 512 bits at a time with the constants x^(512+-32) mod P, then into
// one lane (x^(128+-32) mod P), down to 64 bits (x^64 mod P) and reduced to 32 bits
// by Barrett reduction with P and floor(x^64 / P), all bit-reflected. Takes the
// multiple of 16 bytes at the front of a block of at least 64 bytes; returns the
// bytes used.
#define TVX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

TVX_CLMUL_TARGET inline __m128i load(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x carried 128 bits forward (its halves times the two constants of k), plus next.
TVX_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TVX_CLMUL_TARGET std::size_t ClmulUpdate(std::uint32_t& reg, const std::uint8_t* p,
                                                                std::size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  const std::uint8_t* start = p;
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  while (n >= 16) {
    x1 = fold(x1, k3k4, load(p));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  __m128i hi = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), hi);
  // Barrett reduction to 32 bits.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  reg = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
  return static_cast<std::size_t>(p - start);
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

}  // namespace

std::uint32_t CRC32Update(std::uint32_t reg, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if TVX_CRC_CLMUL
  if (n >= 64 && kHaveClmul) {
    std::size_t used = ClmulUpdate(reg, p, n);
    p += used;
    n -= used;
  }
#endif
  return TableUpdate(reg, p, n);
}

std::uint32_t BlockCRC32(const void* data, std::size_t n) { return ~CRC32Update(0xFFFFFFFFu, data, n); }

std::uint32_t StrCRC32(std::string_view s) { return BlockCRC32(s.data(), s.size()); }

ShareRetryWait SetFileCRC32Wait(ShareRetryWait wait) {
  ShareRetryWait old = g_shareRetryWait;
  g_shareRetryWait = wait ? wait : WaitSeconds;
  return old;
}

bool TryFileCRC32(const std::string& name, std::uint32_t& crc) {
  crc = 0xFFFFFFFFu;
  FileModeScope readOnly(kModeReadShared);
  RecordFile f(name);
  IoResult r = ResetFile(f, 1, false);
  for (int i = 0; r == kIoShareViolation && i < kShareRetries; ++i) {
    g_shareRetryWait(kShareRetryWait);
    r = ResetFile(f, 1, false);
  }
  if (r != kIoOk) return false;
  std::vector<std::uint8_t> block(256 * 1024);
  std::uint32_t reg = 0xFFFFFFFFu, done = 0;
  bool ok = true;
  do {
    if (f.Read(block.data(), static_cast<std::uint32_t>(block.size()), done) != kIoOk) ok = false;
    reg = CRC32Update(reg, block.data(), done);
  } while (ok && done == block.size());
  if (f.Close() != kIoOk) ok = false;
  if (ok) crc = ~reg;
  return ok;
}

std::uint32_t FileCRC32(const std::string& name) {
  std::uint32_t crc;
  TryFileCRC32(name, crc);
  return crc;
}

}  // namespace tvx
