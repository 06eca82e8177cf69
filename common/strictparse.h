// Strict readers of values that come from outside (a received TIC, a command
// line): each accepts exactly the stated form and nothing else, and reports a
// refusal instead of guessing, cutting or wrapping. Out is written only on
// success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base/address_types.h"

namespace tvx {

// Decimal digits only (a leading "-" only when min < 0; no "+", blank or
// other character), the value within min..max.
[[nodiscard]] bool ParseDecimalInRange(std::string_view s, std::int64_t min, std::int64_t max,
                                       std::int64_t& out);
// Decimal digits with at most one "." and at least one digit (a leading "-" only
// with allowMinus); no sign otherwise, exponent, INF, NAN or hexadecimal form.
// The magnitude must stay below `limit`.
[[nodiscard]] bool ParseStrictReal(std::string_view s, bool allowMinus, double limit, double& out);
// minLen..maxLen hexadecimal digits of either case, nothing else.
[[nodiscard]] bool ParseHexDigits(std::string_view s, std::size_t minLen, std::size_t maxLen,
                                  std::uint32_t& out);
// A plain file name: 1..255 bytes, no "/", "\", ":", NUL or control byte (below
// 32, or 127), not "." or "..", no leading "-"; "*" and "?" only with
// allowWildcards.
[[nodiscard]] bool IsPlainFileName(std::string_view s, bool allowWildcards);
// An area tag or similar name: 1..maxLen printable characters (33..126), no "/",
// "\" or ":", not beginning with "%" or "-".
[[nodiscard]] bool IsPlainTag(std::string_view s, std::size_t maxLen);
// A FidoNet address in its text forms: [zone:net/]node[.point], [net/]node[.point]
// or .point, an "@domain" part dropped; only digits and the three separators, each
// number 0..65535. Parts not given come from def (the point is 0 unless given).
[[nodiscard]] bool ParseFidoAddress(std::string_view s, const netaddress& def, netaddress& out);

}  // namespace tvx
