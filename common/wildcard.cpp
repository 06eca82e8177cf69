/*
 * Matches file names against patterns in two independent ways and orders names for sorting.
 * MatchWildcard splits both sides, lets WildcardTo83 replace stars with "?", pads the name with
 * blanks and compares position by position. MatchStar instead cuts both sides at a dot, gives the
 * front parts to MatchStarPart, which searches piece by piece, and calls itself for what follows
 * the dot. FileNameGreater shares nothing with either matcher.
 */
#include "common/wildcard.h"

#include <algorithm>
#include <tuple>

#include "common/platform.h"
#include "common/strings.h"

namespace tvx {

namespace {

bool HasWildcard(std::string_view s) { return s.find_first_of("*?@#") != std::string_view::npos; }

// Removes one dot at most, so "FILE.." still differs from "FILE".
std::string_view DropTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

void PadTo(std::string& s, std::size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
}

}  // namespace

std::string WildcardTo83(std::string_view name, std::string_view ext, std::size_t w, std::size_t x) {
  std::string n(name);
  if (std::size_t star = n.find('*'); star != std::string::npos) {
    n.erase(star);
    // With w = 9, "A*" becomes A and seven "?", eight characters in all. A star at index 8 or
    // later is only removed, along with what follows it.
    if (star + 1 < w && n.size() < w - 1) n.append(w - 1 - n.size(), '?');
  }
  std::string e = ext.empty() ? std::string(".*") : std::string(ext);
  if (x == 0) {
    e.clear();
  } else if (std::size_t star = e.find('*'); star != std::string::npos) {
    if (star + 1 <= x) {  // counted with the "." as position 1, the "*" stands within x
      e.erase(star);
      if (e.size() < x + 1) e.append(x + 1 - e.size(), '?');
    } else {
      // The loop below cuts only "?" from the end, so ".ABCD*" with x = 3 becomes ".ABCD?" and
      // then ".ABCD", still wider than x.
      e[star] = '?';
    }
  }
  while (e.size() > x + 1 && e.back() == '?') e.pop_back();
  return n + e;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool IsLetterChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (pattern == name) return true;
  if (!HasWildcard(pattern)) return DropTrailingDot(pattern) == DropTrailingDot(name);

  std::string pDir, pName, pExt, nDir, nName, nExt;
  SplitPath(pattern, pDir, pName, pExt);
  SplitPath(name, nDir, nName, nExt);
  // The dot goes because x counts only the characters after it; it is put back when s is joined.
  if (!nExt.empty()) nExt.erase(0, 1);
  // The fixed form is 8.3, widened to the name's own part lengths.
  const std::size_t w = std::max<std::size_t>(9, nName.size() + 1);
  const std::size_t x = std::max<std::size_t>(3, nExt.size());
  const std::string p = LowStr(WildcardTo83(pName, pExt, w, x));
  // The widened name part alone (no extension) tells where the extension's "." stands.
  const std::size_t nameWidth = WildcardTo83(pName, "", w, 0).size();
  // The 1 is the dot. x is at least 3 here, so WildcardTo83 never drops the extension and the
  // unsigned subtraction cannot wrap.
  const std::size_t extWidth = p.size() - nameWidth - 1;

  PadTo(nName, nameWidth);
  PadTo(nExt, extWidth);
  const std::string s = LowStr(nName + "." + nExt);
  // Padding never shortens, so equal sizes mean that both parts have the pattern's widths and the
  // dots line up. "*.HTM" gives 12 characters, but INDEX.HTML padded gives 13.
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char pc = p[i], sc = s[i];
    if (pc == sc || pc == '?' || (pc == '@' && IsLetterChar(sc)) || (pc == '#' && IsDigitChar(sc))) continue;
    return false;
  }
  return true;
}

bool MatchStarPart(std::string_view pattern, std::string_view name) {
  // The next piece of the pattern, up to its next "*" (which is taken too).
  auto takePiece = [&pattern]() {
    std::size_t star = pattern.find('*');
    std::string_view piece = pattern.substr(0, star);
    pattern = star == std::string_view::npos ? std::string_view{} : pattern.substr(star + 1);
    return piece;
  };
  std::string_view t = takePiece();
  const bool lead = t.empty();
  if (lead) t = takePiece();
  if (lead && t.empty() && pattern.empty()) return true;
  // k is used as a position counted from 1, with 0 for not found. Without a leading star the piece
  // must stand at position 1.
  const int k = PosWild(name, t);
  if ((lead && k == 0) || (!lead && k != 1)) return false;
  name.remove_prefix(static_cast<std::size_t>(k) + t.size() - 1);
  if (name.empty() && (pattern == "*" || pattern.empty())) return true;
  // Restoring the star lets the next piece start anywhere in the remaining name. Once the pattern
  // is used up, a lone "*" is passed, which accepts any leftover; that is why FILE matches FILES.
  return MatchStarPart("*" + std::string(pattern), name);
}

bool MatchStar(std::string_view patternIn, std::string_view nameIn, bool caseSensitive) {
  const std::string pattern = caseSensitive ? std::string(patternIn) : UpStr(patternIn);
  const std::string name = caseSensitive ? std::string(nameIn) : UpStr(nameIn);
  const std::size_t pDot = pattern.find('.');
  const bool hadDot = pDot != std::string::npos;
  const std::string pn = pattern.substr(0, pDot);
  const std::string pe = hadDot ? pattern.substr(pDot + 1) : std::string();

  std::string nn = name, ne;
  if (name.find('.') != std::string::npos) {
    const bool starAtEdge = !pn.empty() && (pn.front() == '*' || pn.back() == '*');
    // "*.GZ" cuts ARCHIVE.TAR.GZ at its last dot, so GZ meets GZ and not TAR.GZ. If the pattern
    // has a further dot, the first dot is used and the sections pair up from the left.
    const std::size_t nDot = starAtEdge && pe.find('.') == std::string::npos ? name.rfind('.') : name.find('.');
    nn = name.substr(0, nDot);
    ne = name.substr(nDot + 1);
  }
  // Stands before the empty-extension test below, so "*." also accepts names with an extension.
  if (pn == "*" && (pe.empty() || pe == ".*")) return true;
  if (!hadDot) return MatchStarPart(pn, nn);
  if (pe.empty() && !ne.empty()) return false;
  // Each call uses up one dot of the pattern, which ends the recursion.
  return MatchStarPart(pn, nn) && MatchStar(pe, ne, caseSensitive);
}

bool FileNameGreater(std::string_view first, std::string_view second) {
  auto key = [](std::string_view s) {
    const std::size_t dot = s.find('.');
    const bool hasDot = dot != std::string_view::npos;
    // false sorts before true, so hasDot puts "A" before "A." although both have an empty rest.
    return std::make_tuple(s.substr(0, dot), hasDot, hasDot ? s.substr(dot + 1) : std::string_view{});
  };
  return key(first) > key(second);
}

}  // namespace tvx
