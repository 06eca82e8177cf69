#include "common/longtext.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/strings.h"

namespace tvx {

namespace {

constexpr char kBlank = ' ';
constexpr char kTab = '\t';
constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The limit a text and its NUL must stay below: the caller's, at most the buffer.
std::size_t EffectiveLimit(std::span<const char> text, std::size_t limit) {
  return std::min(limit, text.size());
}

// ---- Patterns ----

struct PatternToken {
  enum Kind : std::uint8_t { Literal, Any, Class, ClassRun, Star } kind;
  char c = 0;
  CharSet set{};
};

bool InSet(const CharSet& set, char c) { return set.has(static_cast<std::uint8_t>(c)); }

// The class list between "[" and "]" (without them) as a set.
CharSet ParseClass(std::string_view list) {
  CharSet set{};
  bool negate = !list.empty() && list[0] == '^';
  if (negate) list.remove_prefix(1);
  for (std::size_t i = 0; i < list.size();) {
    auto first = static_cast<std::uint8_t>(list[i]);
    if (i + 3 < list.size() && list[i + 1] == '.' && list[i + 2] == '.') {
      auto last = static_cast<std::uint8_t>(list[i + 3]);
      for (unsigned ch = first; ch <= last; ++ch) set.include(static_cast<std::uint8_t>(ch));
      i += 4;
    } else {
      set.include(first);
      ++i;
    }
  }
  if (negate)
    for (auto& byte : set.bits) byte = static_cast<std::uint8_t>(~byte);
  return set;
}

std::vector<PatternToken> CompilePattern(std::string_view p) {
  std::vector<PatternToken> tokens;
  for (std::size_t i = 0; i < p.size();) {
    PatternToken t{};
    if (p[i] == '?') {
      t.kind = PatternToken::Any;
      ++i;
    } else if (p[i] == '*') {
      t.kind = PatternToken::Star;
      ++i;
    } else if (p[i] == '[') {
      std::size_t close = p.find(']', i + 1);
      std::size_t end = close == std::string_view::npos ? p.size() : close;
      t.kind = PatternToken::Class;
      t.set = ParseClass(p.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? p.size() : close + 1;
      if (i < p.size() && p[i] == '*') {
        t.kind = PatternToken::ClassRun;
        ++i;
      }
    } else {
      t.kind = PatternToken::Literal;
      t.c = p[i++];
    }
    tokens.push_back(t);
  }
  return tokens;
}

// Matches a compiled pattern at positions of one fixed text. The result of a run
// token at a position depends only on the text after it, so it is remembered:
// every start position and every give-back costs the text's length once per run
// token, not once per try.
class PatternMatcher {
 public:
  PatternMatcher(std::string_view pattern, std::string_view text)
      : tokens_(CompilePattern(pattern)), text_(text), memo_(tokens_.size()) {}

  // End of the match that starts at ti, or -1.
  std::int32_t MatchAt(std::size_t ti) { return Match(0, ti); }

 private:
  static constexpr std::int32_t kUnknown = -2;
  static constexpr std::int32_t kFail = -1;

  struct RunMemo {
    std::vector<std::int32_t> result;   // a star's result by position
    std::vector<std::int32_t> runEnd;   // a class run's end by position
    std::vector<std::int32_t> best;     // by run end: the largest end found to let the rest match
    std::vector<std::int32_t> scanned;  // by run end: the lowest end tried so far
  };

  std::int32_t Match(std::size_t pi, std::size_t ti) {
    for (; pi < tokens_.size(); ++pi, ++ti) {
      const PatternToken& t = tokens_[pi];
      if (t.kind == PatternToken::Star) return MatchStar(pi, ti);
      if (t.kind == PatternToken::ClassRun) return MatchClassRun(pi, ti);
      if (ti >= text_.size()) return kFail;
      const char c = text_[ti];
      if ((t.kind == PatternToken::Literal && c != t.c) || (t.kind == PatternToken::Class && !InSet(t.set, c)))
        return kFail;
    }
    return static_cast<std::int32_t>(ti);
  }

  RunMemo& MemoOf(std::size_t pi) {
    RunMemo& m = memo_[pi];
    if (m.result.empty()) {
      const std::size_t n = text_.size() + 1;
      m.result.assign(n, kUnknown);
      if (tokens_[pi].kind == PatternToken::ClassRun) {
        m.runEnd.assign(n, kUnknown);
        m.best.assign(n, kFail);
        m.scanned.assign(n, kUnknown);
      }
    }
    return m;
  }

  // "*": the first end from ti on where the rest matches; the end of the text
  // when there is none.
  std::int32_t MatchStar(std::size_t pi, std::size_t ti) {
    RunMemo& m = MemoOf(pi);
    const std::size_t n = text_.size();
    std::size_t pos = ti;
    std::int32_t found = static_cast<std::int32_t>(n);
    for (; pos <= n; ++pos) {
      if (m.result[pos] != kUnknown) {
        found = m.result[pos];
        break;
      }
      std::int32_t r = Match(pi + 1, pos);
      if (r >= 0) {
        found = r;
        break;
      }
    }
    for (std::size_t j = ti; j <= std::min(pos, n); ++j) m.result[j] = found;
    return found;
  }

  // Class run: one or more class characters, as many as there are, given back
  // until the rest matches; a run that reaches the end of the text matches it all.
  std::int32_t MatchClassRun(std::size_t pi, std::size_t ti) {
    RunMemo& m = MemoOf(pi);
    const std::size_t n = text_.size();
    if (m.result[ti] != kUnknown) return m.result[ti];
    if (m.runEnd[ti] == kUnknown) {
      // Scan forward until the run ends or meets a part already scanned.
      std::size_t e = ti;
      while (e < n && InSet(tokens_[pi].set, text_[e])) {
        if (m.runEnd[e] != kUnknown) {
          e = static_cast<std::size_t>(m.runEnd[e]);
          break;
        }
        ++e;
      }
      for (std::size_t j = ti; j <= e && m.runEnd[j] == kUnknown; ++j) m.runEnd[j] = static_cast<std::int32_t>(e);
    }
    const auto e = static_cast<std::size_t>(m.runEnd[ti]);
    std::int32_t r = kFail;
    if (e == ti) {
      r = kFail;
    } else if (e == n) {
      r = static_cast<std::int32_t>(n);
    } else {
      // Ends after ti that were tried for this run and failed need no second try.
      if (m.best[e] == kFail) {
        std::size_t q = m.scanned[e] == kUnknown ? e : static_cast<std::size_t>(m.scanned[e]) - 1;
        for (; q > ti; --q) {
          m.scanned[e] = static_cast<std::int32_t>(q);
          if (Match(pi + 1, q) >= 0) {
            m.best[e] = static_cast<std::int32_t>(q);
            break;
          }
        }
      }
      if (m.best[e] != kFail && static_cast<std::size_t>(m.best[e]) > ti)
        r = Match(pi + 1, static_cast<std::size_t>(m.best[e]));
    }
    m.result[ti] = r;
    return r;
  }

  std::vector<PatternToken> tokens_;
  std::string_view text_;
  std::vector<RunMemo> memo_;
};

// The first match at or after `from` whose length is not 0 (when `nonEmpty`).
bool FindMatch(PatternMatcher& m, std::size_t n, std::size_t from, bool nonEmpty, std::size_t& start,
               std::size_t& end) {
  for (std::size_t s = from; s <= n; ++s) {
    std::int32_t r = m.MatchAt(s);
    if (r < 0 || (nonEmpty && static_cast<std::size_t>(r) == s)) continue;
    start = s;
    end = static_cast<std::size_t>(r);
    return true;
  }
  return false;
}

// Deletes every non-empty match, or replaces it by *r while the text stays below
// limit. The search after a match goes on at its end in the original text: what
// follows a deleted or replaced match is unchanged, and a match never looks back.
void EditPatternMatches(std::span<char> text, std::string_view pattern, const std::string_view* r,
                        std::size_t limit) {
  const std::string_view t = TextView(text);
  PatternMatcher m(pattern, t);
  std::string out;
  std::size_t p = 0, start = 0, end = 0;
  bool changed = false;
  while (p <= t.size() && FindMatch(m, t.size(), p, true, start, end)) {
    out.append(t.substr(p, start - p));
    const std::size_t lengthAfter = out.size() + (r ? r->size() : 0) + (t.size() - end);
    if (!r) {
      changed = true;
    } else if (lengthAfter < limit) {
      out.append(*r);
      changed = true;
    } else {
      out.append(t.substr(start, end - start));
    }
    p = end;
  }
  if (!changed) return;
  out.append(t.substr(std::min(p, t.size())));
  TextSet(text, out);
}

}  // namespace

std::size_t TextLength(std::span<const char> text) {
  if (text.empty()) return 0;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size() - 1;
}

std::string_view TextView(std::span<const char> text) { return {text.data(), TextLength(text)}; }

void TextSet(std::span<char> text, std::string_view s) {
  if (text.empty()) return;
  const std::size_t n = std::min(s.size(), text.size() - 1);
  if (n) std::memmove(text.data(), s.data(), n);
  text[n] = '\0';
}

bool TextAppend(std::span<char> text, std::string_view s, std::size_t limit) {
  return TextInsert(text, s, TextLength(text), limit);
}

bool TextInsert(std::span<char> text, std::string_view s, std::size_t offset, std::size_t limit) {
  const std::size_t len = TextLength(text);
  if (len + s.size() >= EffectiveLimit(text, limit)) return false;
  offset = std::min(offset, len);
  std::memmove(text.data() + offset + s.size(), text.data() + offset, len - offset);
  if (!s.empty()) std::memcpy(text.data() + offset, s.data(), s.size());
  text[len + s.size()] = '\0';
  return true;
}

void TextDelete(std::span<char> text, std::size_t offset, std::size_t count) {
  const std::size_t len = TextLength(text);
  if (offset >= len || count == 0) return;
  count = std::min(count, len - offset);
  std::memmove(text.data() + offset, text.data() + offset + count, len - offset - count);
  text[len - count] = '\0';
}

void TextTrim(std::span<char> text) {
  std::string_view t = TextView(text);
  std::size_t end = t.size();
  while (end > 0 && t[end - 1] == kBlank) --end;
  std::size_t begin = 0;
  while (begin < end && t[begin] == kBlank) ++begin;
  if (begin == 0 && end == t.size()) return;
  TextSet(text, t.substr(begin, end - begin));
}

std::string TextToStr(std::span<const char> text) {
  std::string_view t = TextView(text);
  return std::string(t.substr(0, std::min(t.size(), kMaxStr)));
}

std::int32_t TextPos(std::span<const char> text, std::string_view s) {
  if (s.empty()) return -1;
  std::size_t p = TextView(text).find(s);
  return p == std::string_view::npos ? -1 : static_cast<std::int32_t>(p);
}

void TextReplaceChar(std::span<char> text, char a, char b) {
  if (a == b || a == '\0') return;
  const std::size_t len = TextLength(text);
  bool changed = false;
  for (std::size_t i = 0; i < len; ++i)
    if (text[i] == a) {
      text[i] = b;
      changed = true;
    }
  if (changed) text[len] = '\0';
}

void TextUnwrap(std::span<char> text, const CharSet& set) {
  const std::string_view t = TextView(text);
  std::string out;
  bool seen = false, join = false;
  for (char c : t) {
    if (InSet(set, c) || ((c == kBlank || c == kTab) && join)) {
      while (out.size() >= 2 && out[out.size() - 1] == kBlank && out[out.size() - 2] == kBlank) out.pop_back();
      join = c != kLF;
    } else if (c == kCR && !seen) {
      // A CR that is not a line break before any kept text is dropped.
    } else {
      if (seen && join && (out.empty() || out.back() != kBlank)) out.push_back(kBlank);
      out.push_back(c);
      seen = true;
      join = false;
    }
  }
  if (out != t) TextSet(text, out);
}

std::string TextNextLine(std::span<char> text, int width) {
  if (width < 1) width = 1;
  const auto w = static_cast<std::size_t>(width);
  const std::string_view t = TextView(text);
  std::string line;
  std::size_t taken = t.size();  // characters removed from the text
  std::size_t lastBlank = std::string_view::npos;
  std::size_t i = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == kCR) {
      line = t.substr(0, i);
      taken = i + 1;
      break;
    }
    if (i == w) {
      if (lastBlank != std::string_view::npos) {
        line = t.substr(0, lastBlank);
        taken = lastBlank + 1;
      } else {
        line = t.substr(0, w);
        taken = w;
      }
      break;
    }
    if (i == kMaxStr) {
      // Only for a width above 255: the line ends after the last blank, kept in it.
      taken = lastBlank != std::string_view::npos ? lastBlank + 1 : kMaxStr;
      line = t.substr(0, taken);
      break;
    }
    if (c == kBlank) lastBlank = i;
  }
  if (i == t.size()) line = t;
  if (taken > 0) TextDelete(text, 0, taken);
  return line;
}

bool TextFindPattern(std::span<const char> text, std::string_view pattern, std::int32_t& offset,
                     std::int32_t& length) {
  const std::string_view t = TextView(text);
  if (offset < 0) offset = 0;
  if (static_cast<std::size_t>(offset) > t.size()) return false;
  PatternMatcher m(pattern, t);
  std::size_t start = 0, end = 0;
  if (!FindMatch(m, t.size(), static_cast<std::size_t>(offset), false, start, end)) return false;
  offset = static_cast<std::int32_t>(start);
  length = static_cast<std::int32_t>(end - start);
  return true;
}

void TextDeletePattern(std::span<char> text, std::string_view pattern) {
  EditPatternMatches(text, pattern, nullptr, text.size());
}

void TextReplacePattern(std::span<char> text, std::string_view pattern, std::string_view r,
                        std::size_t limit) {
  EditPatternMatches(text, pattern, &r, EffectiveLimit(text, limit));
}

void TextDeleteWords(std::span<char> text, std::string_view s) {
  if (s.empty()) return;
  const std::string_view t = TextView(text);
  std::string out;
  std::size_t p = 0;
  bool changed = false;
  for (std::size_t at; (at = t.find(s, p)) != std::string_view::npos;) {
    out.append(t.substr(p, at - p));
    std::size_t end = at + s.size();
    while (end < t.size() && t[end] != kBlank && t[end] != kCR) ++end;
    p = end;
    changed = true;
  }
  if (!changed) return;
  out.append(t.substr(p));
  TextSet(text, out);
}

}  // namespace tvx
