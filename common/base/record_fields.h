// On-disk field types.
//
// Every record of the system is declared once as a struct of these types, so that
// the struct is the exact byte image of its file record: each type is an array of
// bytes with alignment 1 (no padding, no packing pragmas), integers are stored
// least-significant byte first, reals as 8-byte IEEE doubles, Booleans as one byte,
// and strings as a length byte followed by their full capacity of text bytes.
// The bytes after a string's text are kept as read and written back unchanged.
//
// Records move to and from raw bytes only through DecodeRecord / EncodeRecord /
// RecordBytes below; nothing else in the tree reinterprets file bytes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tvx {

// Little-endian integer of sizeof(T) bytes.
template <typename T>
class LEInt {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;

 public:
  LEInt() = default;
  constexpr LEInt(T v) { set(v); }  // NOLINT: implicit by design, fields read like numbers

  constexpr T get() const {
    U u = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | b_[i]);
    return static_cast<T>(u);
  }
  constexpr void set(T v) {
    U u = static_cast<U>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      b_[i] = static_cast<std::uint8_t>(u & 0xFF);
      u = static_cast<U>(u >> 8);
    }
  }
  constexpr operator T() const { return get(); }  // NOLINT
  constexpr LEInt& operator=(T v) { set(v); return *this; }
  constexpr LEInt& operator+=(T v) { set(static_cast<T>(get() + v)); return *this; }
  constexpr LEInt& operator-=(T v) { set(static_cast<T>(get() - v)); return *this; }
  constexpr LEInt& operator++() { return *this += 1; }
  constexpr LEInt& operator--() { return *this -= 1; }

 private:
  std::uint8_t b_[sizeof(T)];
};

using Word16 = LEInt<std::uint16_t>;  // unsigned 16-bit ("word")
using Int16 = LEInt<std::int16_t>;    // signed 16-bit ("integer")
using Word32 = LEInt<std::uint32_t>;  // unsigned 32-bit
using Int32 = LEInt<std::int32_t>;    // signed 32-bit ("longint")

// Big-endian unsigned 16-bit integer, as foreign formats (JPEG segments) store it.
class BEWord16 {
 public:
  BEWord16() = default;
  constexpr BEWord16(std::uint16_t v) { set(v); }  // NOLINT: implicit by design
  constexpr std::uint16_t get() const { return static_cast<std::uint16_t>((b_[0] << 8) | b_[1]); }
  constexpr void set(std::uint16_t v) {
    b_[0] = static_cast<std::uint8_t>(v >> 8);
    b_[1] = static_cast<std::uint8_t>(v & 0xFF);
  }
  constexpr operator std::uint16_t() const { return get(); }  // NOLINT

 private:
  std::uint8_t b_[2];
};

// 8-byte IEEE real, little-endian.
class Real64 {
 public:
  Real64() = default;
  Real64(double v) { set(v); }  // NOLINT
  double get() const {
    std::uint64_t u = 0;
    for (std::size_t i = 8; i-- > 0;) u = (u << 8) | b_[i];
    return std::bit_cast<double>(u);
  }
  void set(double v) {
    auto u = std::bit_cast<std::uint64_t>(v);
    for (auto& byte : b_) { byte = static_cast<std::uint8_t>(u & 0xFF); u >>= 8; }
  }
  operator double() const { return get(); }  // NOLINT
  Real64& operator=(double v) { set(v); return *this; }

 private:
  std::uint8_t b_[8];
};

// The 6-byte real of older record layouts: byte 0 the exponent with bias 129
// (0 means zero), bytes 1..4 and bits 0..6 of byte 5 a 39-bit fraction with an
// implicit leading 1 (least significant byte first), bit 7 of byte 5 the sign.
class Real48 {
 public:
  // Exact conversion to an IEEE double (every 6-byte real is representable).
  double get() const {
    if (b_[0] == 0) return 0.0;
    std::uint64_t frac = 0;
    for (int i = 5; i >= 1; --i) frac = (frac << 8) | b_[i];
    frac &= (std::uint64_t{1} << 39) - 1;
    std::uint64_t sign = (b_[5] & 0x80) ? 1 : 0;
    std::uint64_t exp = std::uint64_t{b_[0]} + 894;  // 1023 - 129
    return std::bit_cast<double>((sign << 63) | (exp << 52) | (frac << 13));
  }
  operator double() const { return get(); }  // NOLINT
  const std::uint8_t* bytes() const { return b_; }
  std::uint8_t* bytes() { return b_; }

 private:
  std::uint8_t b_[6];
};

// Boolean stored as one byte (0 false, anything else true; written as 0 or 1).
class Bool8 {
 public:
  Bool8() = default;
  constexpr Bool8(bool v) : b_(v ? 1 : 0) {}  // NOLINT
  constexpr operator bool() const { return b_ != 0; }  // NOLINT
  constexpr Bool8& operator=(bool v) { b_ = v ? 1 : 0; return *this; }
  constexpr std::uint8_t raw() const { return b_; }

 private:
  std::uint8_t b_;
};

// Length-prefixed string of at most N characters stored in N + 1 bytes.
// A length byte above N (a damaged record) reads as N characters: nothing is
// ever read from the neighbouring field.
template <std::size_t N>
class PString {
  static_assert(N >= 1 && N <= 255);

 public:
  static constexpr std::size_t capacity = N;

  std::size_t size() const { return len_ > N ? N : len_; }
  bool empty() const { return size() == 0; }
  std::string str() const { return std::string(reinterpret_cast<const char*>(text_), size()); }
  operator std::string() const { return str(); }  // NOLINT
  std::string_view view() const { return {reinterpret_cast<const char*>(text_), size()}; }

  // Stores s cut to N characters; the bytes after the new text keep what they held.
  void set(std::string_view s) {
    std::size_t n = s.size() > N ? N : s.size();
    len_ = static_cast<std::uint8_t>(n);
    if (n) std::memcpy(text_, s.data(), n);
  }
  PString& operator=(std::string_view s) { set(s); return *this; }
  PString& operator=(const std::string& s) { set(s); return *this; }
  PString& operator=(const char* s) { set(s); return *this; }

  // The length byte exactly as stored, which may exceed N in a damaged record.
  std::uint8_t rawLength() const { return len_; }
  bool lengthValid() const { return len_ <= N; }
  const std::uint8_t* text() const { return text_; }
  std::uint8_t* text() { return text_; }

  friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }

 private:
  std::uint8_t len_;
  std::uint8_t text_[N];
};

// Fixed array of N raw bytes.
template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

// A type that may be a file record: a plain byte image.
template <typename R>
concept FileRecord = std::is_trivially_copyable_v<R> && alignof(R) == 1;

// Fills rec from sizeof(R) bytes at src.
template <FileRecord R>
void DecodeRecord(const void* src, R& rec) { std::memcpy(&rec, src, sizeof(R)); }

// Writes the sizeof(R) bytes of rec to dst.
template <FileRecord R>
void EncodeRecord(const R& rec, void* dst) { std::memcpy(dst, &rec, sizeof(R)); }

// The record's bytes, for block reads and writes.
template <FileRecord R>
std::span<std::uint8_t, sizeof(R)> RecordBytes(R& rec) {
  return std::span<std::uint8_t, sizeof(R)>(reinterpret_cast<std::uint8_t*>(&rec), sizeof(R));
}
template <FileRecord R>
std::span<const std::uint8_t, sizeof(R)> RecordBytes(const R& rec) {
  return std::span<const std::uint8_t, sizeof(R)>(reinterpret_cast<const std::uint8_t*>(&rec),
                                                  sizeof(R));
}

}  // namespace tvx

// Compile-time layout checks beside each record declaration.
#define TVX_RECORD_SIZE(T, n) \
  static_assert(sizeof(T) == (n) && alignof(T) == 1 && ::tvx::FileRecord<T>, #T " is not " #n " bytes")
#define TVX_FIELD_AT(T, field, off) \
  static_assert(offsetof(T, field) == (off), #T "." #field " is not at offset " #off)
