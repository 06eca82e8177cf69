/*
 * Works on strings byte by byte: case, padding, number and hexadecimal text, token cutting, search
 * and replace, and the fixed character fields of records. Results that could grow are mostly held
 * to kMaxStr, by ClampWidth before building or by CutToMax afterwards. The local search helpers
 * count positions from 0 and report npos, while the functions returning an int position count from
 * 1. Functions that take a std::string reference change the caller's string, and the Take
 * functions return what they removed from it. Nothing is kept between calls.
 */
#include "common/strings.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tvx {

namespace {

// A negative width becomes 0 here; cast to size_t unclamped, -1 would ask for an enormous string.
int ClampWidth(int width) { return std::clamp(width, 0, static_cast<int>(kMaxStr)); }

void CutToMax(std::string& s) {
  if (s.size() > kMaxStr) s.resize(kMaxStr);
}

// Position (0-based) of t in s at or after from, ignoring the case of ASCII letters.
std::size_t FindNoCase(std::string_view s, std::string_view t, std::size_t from = 0) {
  // An empty t counts as not found. The loops of ReplaceStr and ExtractWords end on npos and would
  // never end if an empty text matched everywhere.
  if (t.empty() || t.size() > s.size()) return std::string_view::npos;
  for (std::size_t i = from; i + t.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < t.size() && UpCase(s[i + k]) == UpCase(t[k])) ++k;
    if (k == t.size()) return i;
  }
  return std::string_view::npos;
}

// Position from the start of the n-th c counted from the end; npos when there are fewer.
std::size_t NthFromEnd(std::string_view s, char c, int n) {
  // A count below 1 is reported like a missing character, so TailAfterNth and HeadToNth then
  // return the whole text.
  if (n < 1) return std::string_view::npos;
  int seen = 0;
  for (std::size_t i = s.size(); i-- > 0;)
    if (s[i] == c && ++seen == n) return i;
  return std::string_view::npos;
}

// Fills from the right, four bits a digit, so bits beyond the given digits are dropped: 0x1A2 in 4
// digits is "01A2".
std::string HexDigits(std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    v >>= 4;
  }
  return out;
}

// Reads PadLeft(s, digits, '0') as hexadecimal, two digits a byte, with byte arithmetic.
std::uint32_t HexValue(std::string_view s, int digits) {
  // PadLeft also cuts, keeping the front: for 4 digits "5" is read as "0005" and "12345" as
  // "1234".
  std::string p = PadLeft(s, digits, '0');
  std::uint32_t v = 0;
  // Reads p[i + 1] as well, so digits must be even; the callers pass 2, 4 and 8.
  for (std::size_t i = 0; i < p.size(); i += 2) {
    auto byte = static_cast<std::uint8_t>(HexDigitValue(p[i]) * 16 + HexDigitValue(p[i + 1]));
    v = (v << 8) | byte;
  }
  return v;
}

// Only spaces and tabs are skipped. A line break stays in front and makes the number readers
// return 0.
std::string_view SkipLeadingBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

// ---- Case and width ----

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

std::string UpStr(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCase(c);
  return out;
}

std::string LowStr(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LoCase(c);
  return out;
}

// Bytes outside A..Z, those above 127 included, come back unchanged.
char LoCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::uint8_t UpCaseByte(std::uint8_t c) { return static_cast<std::uint8_t>(UpCase(static_cast<char>(c))); }
bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiLetter(char c) { return IsUpperAscii(c) || IsLowerAscii(c); }
char LowCaseChar(char c) { return LoCase(c); }

std::string PadLeft(std::string_view s, int width, char c) {
  auto w = static_cast<std::size_t>(ClampWidth(width));
  // Text that is too long keeps its front: "12345" in width 3 is "123".
  if (s.size() >= w) return std::string(s.substr(0, w));
  return std::string(w - s.size(), c) + std::string(s);
}

std::string PadRight(std::string_view s, int width, char c) {
  auto w = static_cast<std::size_t>(ClampWidth(width));
  if (s.size() >= w) return std::string(s.substr(0, w));
  return std::string(s) + std::string(w - s.size(), c);
}

std::string PadLeftBlanks(std::string_view s, int width) {
  auto w = static_cast<std::size_t>(ClampWidth(width));
  std::string out(s);
  // Unlike PadLeft, a text longer than width is not cut to it; only kMaxStr limits it.
  if (out.size() < w) out.insert(0, w - out.size(), ' ');
  CutToMax(out);
  return out;
}

std::string CharStr(char c, int n) { return std::string(static_cast<std::size_t>(ClampWidth(n)), c); }

std::string LeadingZero(std::uint16_t n) { return PadLeft(std::to_string(n), 2, '0'); }

void AddSlash(std::string& s, char c) {
  // An empty path stays empty, since a slash added to it would name the root directory.
  if (s.empty()) return;
  if (c == '/' || c == '\\') {
    // Either slash at the end counts as present, and the one added is "/" even when c is a
    // backslash.
    if (s.back() != '/' && s.back() != '\\') s += '/';
  } else if (s.back() != c) {
    s += c;
  }
  CutToMax(s);
}

void AddCharIfMissing(std::string& s, char c) {
  if (s.empty() || s.back() != c) s += c;
  CutToMax(s);
}

void TrimBlanks(std::string& s) {
  // NUL counts as blank because the text may come from a padded record field; tabs are not
  // trimmed.
  auto blank = [](char c) { return c == ' ' || c == '\0'; };
  std::size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  std::size_t e = s.size();
  while (e > b && blank(s[e - 1])) --e;
  // For a text of blanks only, b has reached the end and e stops at b, which gives an empty
  // string.
  s = s.substr(b, e - b);
}

std::string TrimBlanksStr(std::string_view s) {
  std::string out(s);
  TrimBlanks(out);
  return out;
}

void DoubleChar(std::string& s, char c) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char x : s) {
    out += x;
    if (x == c) out += x;
  }
  s = std::move(out);
  CutToMax(s);
}

// ---- Numbers ----

std::string IntToStr(std::int32_t n) { return std::to_string(n); }

std::int32_t StrToLong(std::string_view s) {
  s = SkipLeadingBlanks(s);
  // One "+" may lead; a second sign after it ("+-5") makes the text not a number.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return 0;
  }
  if (s.empty()) return 0;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // The whole text must be used up, so "12k" gives 0, as does a value outside 32 bits such as
  // "2147483648". A caller cannot tell these from a real 0.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

std::string IntToStrSep(std::int32_t n) {
  // The groups are formed over the digits only, so a sign never stands alone
  // before a separator ("-123,456", not "-,123,456").
  std::string digits = std::to_string(n);
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  int count = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    out.insert(out.begin(), digits[i]);
    // With 123456 the comma goes in after 6, 5 and 4 are placed; i > 0 prevents another one in
    // front of the 1.
    if (++count % 3 == 0 && i > 0) out.insert(out.begin(), ',');
  }
  return sign + out;
}

std::string RealToStr(double x) {
  // The largest double has 309 digits before the point; with sign, point and two decimals that is
  // 313 characters, so every value fits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  std::string out(buf, end);
  CutToMax(out);
  return out;
}

double StrToReal(std::string_view s) {
  s = SkipLeadingBlanks(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0.0;
  double v = 0.0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // As in StrToLong, anything left after the number gives 0. Exponents are accepted here, unlike
  // in ParseStrictReal.
  if (ec != std::errc() || end != s.data() + s.size()) return 0.0;
  return v;
}

std::string HexByte(std::uint8_t b) { return HexDigits(b, 2); }
std::string HexWord(std::uint16_t w) { return HexDigits(w, 4); }
std::string HexLong(std::uint32_t l) { return HexDigits(l, 8); }

std::uint8_t HexDigitValue(char c) {
  auto u = static_cast<unsigned char>(UpCase(c));
  // "A" is 65 and gives 10, "0" is 48 and gives 0. Other characters are not refused; IsHexStr can
  // test a text beforehand.
  return static_cast<std::uint8_t>(u > '9' ? u - 55 : u - 48);
}

std::uint8_t HexToByte(std::string_view s) { return static_cast<std::uint8_t>(HexValue(s, 2)); }
std::uint16_t HexToWord(std::string_view s) { return static_cast<std::uint16_t>(HexValue(s, 4)); }
std::uint32_t HexToLong(std::string_view s) { return HexValue(s, 8); }

bool IsHexStr(std::string_view s) {
  // An empty text passes, as no character fails the test.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string Base32Str(std::uint32_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  // Six digits of five bits hold the low 30 bits of n; the top two are dropped. 33 gives "000011".
  std::string out(6, '0');
  for (int i = 5; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[n & 31];
    n >>= 5;
  }
  return out;
}

// ---- Searching and cutting ----

int LastCharPos(std::string_view s, char c) {
  std::size_t p = s.rfind(c);
  // Positions count from 1, and a missing c gives one past the end: "." is at 2 in "a.b", and "ab"
  // gives 3.
  return static_cast<int>(p == std::string_view::npos ? s.size() + 1 : p + 1);
}

void CutAtChar(std::string& s, char c) {
  std::size_t p = s.find(c);
  if (p != std::string::npos) s.resize(p);
}

std::string TailAfterNth(std::string_view s, char c, int n) {
  // For "a/b/c" and "/", n = 1 gives "c" and n = 2 gives "b/c". HeadToNth returns the other half
  // with the separator kept, "a/b/" for n = 1.
  std::size_t p = NthFromEnd(s, c, n);
  return std::string(p == std::string_view::npos ? s : s.substr(p + 1));
}

std::string HeadToNth(std::string_view s, char c, int n) {
  std::size_t p = NthFromEnd(s, c, n);
  return std::string(p == std::string_view::npos ? s : s.substr(0, p + 1));
}

std::string TakeToken(std::string& s, char c) {
  std::size_t p = s.find(c);
  std::string out;
  if (p == std::string::npos) {
    // Without a separator the rest is the last token and s becomes empty, which can end a caller's
    // loop. "a," also leaves s empty, so an empty token at the end is not seen.
    out.swap(s);
  } else {
    out = s.substr(0, p);
    s.erase(0, p + 1);
  }
  return out;
}

std::string TakeLastToken(std::string& s, char c) {
  std::size_t p = s.rfind(c);
  std::string out;
  if (p == std::string::npos) {
    out.swap(s);
  } else {
    out = s.substr(p + 1);
    s.resize(p);
  }
  return out;
}

std::string TakeLine(std::string& s, int width) {
  std::string out;
  std::size_t w = width < 0 ? 0 : static_cast<std::size_t>(width);
  if (s.size() <= w) {
    out.swap(s);
    return out;
  }
  std::size_t take = w;
  // Only the first w bytes are searched for a blank. "hello world" in width 7 finds it at index 5
  // and takes "hello ", blank included, so the pieces joined give the text again. With w = 0, w -
  // 1 would wrap, and nothing is taken.
  std::size_t blank = w == 0 ? std::string::npos : s.rfind(' ', w - 1);
  if (blank != std::string::npos) take = blank + 1;
  out = s.substr(0, take);
  s.erase(0, take);
  return out;
}

int PosLoneChar(std::string_view s, char c, const CharSet& set) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != c) continue;
    // Pairs are formed from the left: with "&" as c and in the set, "&&&x" skips the first two and
    // returns 3. A c at the very end has no partner and counts as lone.
    if (i + 1 < s.size() && set.has(static_cast<unsigned char>(s[i + 1]))) {
      ++i;  // skip the pair
      continue;
    }
    return static_cast<int>(i + 1);
  }
  return 0;
}

int PosWild(std::string_view s, std::string_view t) {
  if (t.empty()) return 0;
  // Without a "?" a plain search gives the same result. Both ways respect case, unlike FindNoCase.
  if (t.find('?') == std::string_view::npos) {
    std::size_t p = s.find(t);
    return p == std::string_view::npos ? 0 : static_cast<int>(p + 1);
  }
  for (std::size_t i = 0; i + t.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < t.size() && (t[k] == '?' || t[k] == s[i + k])) ++k;
    if (k == t.size()) return static_cast<int>(i + 1);
  }
  return 0;
}

std::string StripChar(std::string& s, char c) {
  std::erase(s, c);
  return s;
}

void ReplaceChars(std::string& s, const CharSet& set, char c) {
  for (char& x : s)
    if (set.has(static_cast<unsigned char>(x))) x = c;
}

void ReplaceStr(std::string& s, std::string_view t, std::string r, bool keepCase) {
  // The search starts again from the beginning after each replacement, so that a
  // replacement joined to its surroundings is treated too. A replacement that holds
  // the searched text itself would then be found without end: in that case the
  // search goes on after the inserted text instead.
  const bool selfRepeating = FindNoCase(r, t) != std::string_view::npos;
  std::size_t from = 0;
  for (;;) {
    std::size_t p = FindNoCase(s, t, from);
    if (p == std::string::npos) break;
    if (keepCase) {
      std::size_t k = 0;
      // Hands the case of the matched letters to r in order, passing over other characters: "Foo"
      // turns "bar" into "Bar". Characters of r beyond the number of matched letters keep the case
      // they have.
      for (std::size_t i = p; i < p + t.size() && k < r.size(); ++i) {
        char m = s[i];
        if (!IsAsciiLetter(m)) continue;
        r[k] = IsLowerAscii(m) ? LoCase(r[k]) : UpCase(r[k]);
        ++k;
      }
    }
    s = s.substr(0, p) + r + s.substr(p + t.size());
    CutToMax(s);
    // Going back to 0 catches a match formed by the joining: deleting "ab" from "aabb" leaves
    // "ab", which is then deleted too.
    from = selfRepeating ? p + r.size() : 0;
    if (from >= s.size()) break;
  }
}

void DeleteStr(std::string& s, std::string_view t) { ReplaceStr(s, t, std::string(), false); }

std::string ExtractWords(std::string& s, std::string_view t) {
  std::string out;
  for (;;) {
    std::size_t p = FindNoCase(s, t);
    if (p == std::string::npos) break;
    // Searching from p + 1 matters when t begins with a blank: from p the end would be that same
    // blank, nothing would be erased and the loop would not end.
    std::size_t e = s.find(' ', p + 1);
    if (e == std::string::npos) e = s.size();
    // The pieces are joined without a separator, and the blanks around them stay in s: taking "@"
    // words from "a @x b" leaves two blanks between a and b.
    out += s.substr(p, e - p);
    s.erase(p, e - p);
  }
  CutToMax(out);
  return out;
}

// ---- Fixed character fields of records ----

std::string NulPaddedToStr(std::span<const std::uint8_t> field) {
  // Bytes after the first NUL are ignored; a field without one is read to its end.
  std::string s(field.begin(), std::find(field.begin(), field.end(), std::uint8_t{0}));
  TrimBlanks(s);
  return s;
}

std::string NulPaddedToStr(std::string_view field) {
  std::string s(field.substr(0, field.find('\0')));
  TrimBlanks(s);
  return s;
}

void StrToNulPadded(std::string_view s, std::span<std::uint8_t> field) {
  // Clearing first removes what a longer earlier text left behind. A text that fills the field
  // gets no NUL after it, which NulPaddedToStr accepts.
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  StrToChars(field, s);
}

void StrToChars(std::span<std::uint8_t> field, std::string_view s) {
  std::size_t n = std::min(field.size(), s.size());
  // Bytes of the field beyond s stay as they were. A length of 0 is skipped because memcpy must
  // not be given null pointers, which empty views may hold.
  if (n) std::memcpy(field.data(), s.data(), n);
}

}  // namespace tvx
