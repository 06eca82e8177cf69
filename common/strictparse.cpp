/*
 * Checks text byte by byte and turns it into integers, reals or addresses, or judges it as a name.
 * The decimal and address readers share ReadDigits, which compares the value with a ceiling after
 * each digit; the real and hexadecimal readers scan for themselves. Results grow in locals and
 * reach the caller in the last step, so a refusal halfway through leaves nothing half written.
 */
#include "common/strictparse.h"

#include <string>

namespace tvx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits read into a value no larger than max; false for an
// empty run, any other character or a larger value.
bool ReadDigits(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return false;
  }
  out = v;
  return true;
}

}  // namespace

bool ParseDecimalInRange(std::string_view s, std::int64_t min, std::int64_t max, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && s.front() == '-' && min < 0) {
    negative = true;
    s.remove_prefix(1);
  }
  // The magnitude is bounded before it can overflow: one more than the larger bound.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                       : static_cast<std::uint64_t>(max < 0 ? 0 : max);
  // limit is the largest magnitude for the sign at hand: min -10 gives -(-9) + 1 = 10. Adding 1
  // before negating matters for the smallest int64, whose negative does not fit the type.
  std::uint64_t v = 0;
  if (!ReadDigits(s, limit, v)) return false;
  // A magnitude of 2^63 does not fit a signed 64-bit value, so v - 1 is negated and 1 taken off
  // afterwards: 5 becomes -4 - 1.
  const std::int64_t value = negative ? (v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1)
                                      : static_cast<std::int64_t>(v);
  // The ceiling covers one side only: "3" for the range 5..10 passes ReadDigits and is refused
  // here.
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseStrictReal(std::string_view s, bool allowMinus, double limit, double& out) {
  bool negative = false;
  if (allowMinus && !s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 64) return false;
  int digits = 0, dots = 0;
  for (char c : s) {
    if (IsDigit(c)) ++digits;
    else if (c == '.') ++dots;
    else return false;
  }
  if (digits == 0 || dots > 1) return false;
  // Exact decimal reading of the digits: integer part and fraction apart, so that
  // a long fraction cannot overflow anything.
  double value = 0;
  double scale = 1;
  bool fraction = false;
  for (char c : s) {
    if (c == '.') {
      fraction = true;
      continue;
    }
    const int d = c - '0';
    if (fraction) {
      scale /= 10;
      value += d * scale;
    } else {
      value = value * 10 + d;
      if (value >= limit) return false;
    }
  }
  // Digits after the point are not tested in the loop: ".7" with a limit of 0.5 is refused only
  // here.
  if (value >= limit) return false;
  out = negative ? -value : value;
  return true;
}

bool ParseHexDigits(std::string_view s, std::size_t minLen, std::size_t maxLen, std::uint32_t& out) {
  // Eight digits of four bits fill the 32-bit result, so a larger maxLen has no effect, and a
  // minLen of 0 still refuses empty text.
  if (s.size() < minLen || s.size() > maxLen || s.size() > 8 || s.empty()) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    std::uint32_t d;
    if (IsDigit(c)) d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else return false;
    v = (v << 4) | d;
  }
  out = v;
  return true;
}

bool IsPlainFileName(std::string_view s, bool allowWildcards) {
  if (s.empty() || s.size() > 255 || s == "." || s == ".." || s.front() == '-') return false;
  for (char ch : s) {
    // Unsigned, since a signed char would put bytes from 128 up below 32 and refuse them; here
    // they are accepted.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || ch == '/' || ch == '\\' || ch == ':') return false;
    if (!allowWildcards && (ch == '*' || ch == '?')) return false;
  }
  return true;
}

bool IsPlainTag(std::string_view s, std::size_t maxLen) {
  if (s.empty() || s.size() > maxLen || s.front() == '%' || s.front() == '-') return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126 || ch == '/' || ch == '\\' || ch == ':') return false;
  }
  return true;
}

// Each number read is cut off the front of s: "1:2/3.4" becomes "2/3.4", then "3.4", which is
// split at the dot.
bool ParseFidoAddress(std::string_view s, const netaddress& def, netaddress& out) {
  if (const auto at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
  netaddress a = def;
  a.point = 0;
  std::uint64_t v = 0;
  if (const auto colon = s.find(':'); colon != std::string_view::npos) {
    // A zone needs its net and node: "2:280/1".
    if (!ReadDigits(s.substr(0, colon), 65535, v)) return false;
    a.zone = static_cast<std::uint16_t>(v);
    s.remove_prefix(colon + 1);
    // Without this, "2:280" would go on with 280 as the node and the net of def.
    if (s.find('/') == std::string_view::npos) return false;
  }
  if (const auto slash = s.find('/'); slash != std::string_view::npos) {
    if (!ReadDigits(s.substr(0, slash), 65535, v)) return false;
    a.net = static_cast<std::uint16_t>(v);
    s.remove_prefix(slash + 1);
    if (s.empty() || s.front() == '.') return false;  // a net needs its node
  }
  std::string_view node = s, point;
  if (const auto dot = s.find('.'); dot != std::string_view::npos) {
    node = s.substr(0, dot);
    point = s.substr(dot + 1);
    // A second "." stays in point and is refused as a non-digit, as in "1:2/3.4.5".
    if (!ReadDigits(point, 65535, v)) return false;
    a.point = static_cast<std::uint16_t>(v);
  } else if (node.empty()) {
    return false;
  }
  // An empty node gets here only with a point: ".1" keeps the node of def.
  if (!node.empty()) {
    if (!ReadDigits(node, 65535, v)) return false;
    a.node = static_cast<std::uint16_t>(v);
  }
  out = a;
  return true;
}

}  // namespace tvx
