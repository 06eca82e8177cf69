// The long text buffers of records: descriptions and message bodies held as
// NUL-terminated text in a fixed number of bytes. StringRecord holds at most
// 2,000 characters (2,001 bytes), lStringRecord at most 32,000 (32,001 bytes).
// The bytes after the NUL are kept as read and written back unchanged.
#pragma once

#include <cstddef>
#include <span>

#include "common/base/record_fields.h"

namespace tvx {

// N bytes of NUL-terminated text; the operations of common/longtext.h take it
// as a span of its whole capacity.
template <std::size_t N>
struct NulText {
  static constexpr std::size_t capacity = N;
  char chars[N];

  std::span<char> span() { return chars; }
  std::span<const char> span() const { return chars; }
  operator std::span<char>() { return chars; }              // NOLINT: the buffer with its capacity
  operator std::span<const char>() const { return chars; }  // NOLINT
};

using StringRecord = NulText<2001>;
using lStringRecord = NulText<32001>;
TVX_RECORD_SIZE(StringRecord, 2001);
TVX_RECORD_SIZE(lStringRecord, 32001);

}  // namespace tvx
