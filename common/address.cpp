#include "common/address.h"

#include <algorithm>
#include <array>

#include "common/base/runerror.h"
#include "common/strings.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using Fields = std::array<int, 4>;  // zone, net, node, point

Fields FieldsOf(const netaddress& a) { return {a.zone, a.net, a.node, a.point}; }
Fields FieldsOf(const netaddressspec& s) { return {s.zone, s.net, s.node, s.point}; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads text made only of decimal digits (at least one, optionally after a sign when
// `sign` is set) into a value in [lo, hi]; false for anything else.
bool ReadDecimal(std::string_view text, bool sign, long lo, long hi, long& out) {
  bool negative = false;
  if (sign && !text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  long v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > 100000) return false;  // beyond every 16-bit value: no need to read on
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// An unsigned 16-bit address part, or fallback when text is not one.
std::uint16_t ReadWordOr(std::string_view text, std::uint16_t fallback) {
  long v = 0;
  return ReadDecimal(text, false, 0, 65535, v) ? static_cast<std::uint16_t>(v) : fallback;
}

// The text of one pattern field: "*" for any, "n*" for a prefix, else the number.
std::string PatternFieldText(int v) {
  if (v == -1) return "*";
  if (v <= -3) return std::to_string(-v) + "*";
  return std::to_string(v);
}

// Each part of a pattern text is held as at most five characters.
std::string PatternPart(std::string_view s) { return std::string(s.substr(0, 5)); }

// Converts one part text of a pattern to its field value: "n*" is the prefix -n.
bool ReadPatternPart(std::string text, int& out) {
  if (!text.empty() && text.back() == '*') {
    text.pop_back();
    text.insert(text.begin(), '-');
  }
  long v = 0;
  if (!ReadDecimal(text, true, -32768, 32767, v)) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

bool AddressInList(const netaddress& a, std::span<const netaddress> list, std::uint8_t count) {
  std::size_t n = std::min<std::size_t>(count, list.size());
  return std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n),
                     [&](const netaddress& e) { return SameAddress(a, e); });
}

bool MatchAddrField(std::uint16_t value, std::int16_t field) {
  if (field >= 0) return value == static_cast<std::uint16_t>(field);
  // A prefix: the leading digits of value must spell -field; a value with fewer
  // digits than the prefix never passes.
  return std::to_string(value).starts_with(std::to_string(-static_cast<int>(field)));
}

std::int8_t MatchAddrSpec(const netaddressspec& spec, const netaddress& address) {
  Fields s = FieldsOf(spec);
  Fields a = FieldsOf(address);
  int wildcards = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (s[i] == -1) {
      ++wildcards;
      continue;
    }
    if (!MatchAddrField(static_cast<std::uint16_t>(a[i]), static_cast<std::int16_t>(s[i]))) return -1;
  }
  if (wildcards == 4) return 0;
  return wildcards > 0 ? 1 : 2;
}

std::uint8_t StrToAddrSpec(std::string_view text, netaddressspec& spec) {
  text = text.substr(0, 255);
  if (text.empty() || !(IsDigit(text.front()) || text.front() == '*' || text.front() == '.')) return 0;
  constexpr auto npos = std::string_view::npos;
  std::array<std::string, 4> part;  // zone, net, node, point texts
  std::string_view s = text;

  // Zone: before the first ":"; without one, "*" for a leading "*", the whole text
  // when it holds a "*" elsewhere ("28*" is a zone and a net prefix), else left out.
  if (std::size_t p = s.find(':'); p != npos) {
    part[0] = PatternPart(s.substr(0, p));
    s.remove_prefix(p + 1);
  } else if (s.starts_with('*')) {
    part[0] = "-1";
  } else if (s.find('*') != npos) {
    part[0] = PatternPart(s);
  } else {
    part[0] = "-2";
  }

  // Net: before the first "/"; a text without "/" names a node, so its net is left out.
  if (std::size_t p = s.find('/'); p != npos) {
    part[1] = PatternPart(s.substr(0, p));
    s.remove_prefix(p + 1);
  } else if (s.starts_with('*')) {
    part[1] = "-1";
  } else if (s.find('*') != npos) {
    part[1] = PatternPart(s);
    s = {};
  } else {
    part[1] = "-2";
  }

  // Node and point.
  if (std::size_t p = s.find('.'); p != npos) {
    part[2] = p == 0 ? "-2" : PatternPart(s.substr(0, p));
    part[3] = PatternPart(s.substr(p + 1));
  } else if (s.find('*') == npos) {
    part[2] = s.empty() ? "-1" : PatternPart(s);
    part[3] = s.empty() ? "-1" : "0";
  } else {
    part[2] = s.starts_with('*') ? "-1" : PatternPart(s);
    part[3] = "-1";
  }

  // Convert in order. A lone "*" followed by an empty part makes every later field
  // "*"; later net and node texts still set their own fields, the point only while
  // nothing has set it yet.
  Fields f{0, 0, 0, 0};
  bool error = false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == 3 && f[3] != 0) break;
    if (part[i] == "*") {
      f[i] = -1;
      if (i < 3 && part[i + 1].empty()) std::fill(f.begin() + static_cast<std::ptrdiff_t>(i) + 1, f.end(), -1);
      continue;
    }
    if (!ReadPatternPart(part[i], f[i])) error = true;
  }
  spec.zone = static_cast<std::int16_t>(f[0]);
  spec.net = static_cast<std::int16_t>(f[1]);
  spec.node = static_cast<std::int16_t>(f[2]);
  spec.point = static_cast<std::int16_t>(f[3]);
  return error ? 2 : 1;
}

std::string AddrToStr(const netaddress& address) {
  if (address.zone == 0) return {};
  std::string text = std::to_string(address.zone) + ':' + std::to_string(address.net) + '/' +
                     std::to_string(address.node);
  if (address.point != 0) text += '.' + std::to_string(address.point);
  return text;
}

std::string AddrSpecToStr(const netaddressspec& spec, const netaddress& def) {
  Fields s = FieldsOf(spec);
  Fields d = FieldsOf(def);
  if (s[0] == 0 || std::all_of(s.begin(), s.end(), [](int v) { return v == -1; })) return {};
  auto field = [&](std::size_t i) { return s[i] == -2 ? std::to_string(d[i]) : PatternFieldText(s[i]); };
  std::string text = field(0) + ':' + field(1);
  if (s[1] == -1 && s[2] == -1 && s[3] == -1) return text;  // 2:*
  text += '/';
  if (s[2] == -1 && s[3] == -1) return text + '*';
  text += field(2);
  // The point is written whenever reading the text back would not restore it: an
  // exact point above 0, "*" or a prefix; and point 0 behind a node "*", which
  // would otherwise read back as any point.
  if (s[3] > 0 || s[3] == -1 || s[3] <= -3 || (s[3] == 0 && s[2] == -1)) text += '.' + PatternFieldText(s[3]);
  return text;
}

std::string AddrToShortStr(const netaddress& address, const netaddress& previous) {
  if (address.zone == 0) return {};
  std::string text;
  if (address.zone != previous.zone)
    text = AddrToStr({address.zone, address.net, address.node, 0});
  else if (address.net != previous.net)
    text = std::to_string(address.net) + '/' + std::to_string(address.node);
  else if (address.node != previous.node)
    text = std::to_string(address.node);
  if (address.point != 0) text += '.' + std::to_string(address.point);
  return text;
}

std::string AddrSpecToShortStr(const netaddressspec& spec, const netaddressspec& previous) {
  Fields s = FieldsOf(spec);
  Fields p = FieldsOf(previous);
  if (s[0] == 0) return {};
  std::string netPart = PatternFieldText(s[1]);
  if (s[2] == -1 && s[1] != -1)
    netPart += "/*";
  else if (s[2] != -1)
    netPart += '/' + PatternFieldText(s[2]);
  std::string text;
  if (s[0] != p[0])
    text = PatternFieldText(s[0]) + ':' + netPart;
  else if (s[1] != p[1])
    text = netPart;
  else if (s[2] != p[2])
    text = PatternFieldText(s[2]);
  if (s[3] > 0 || s[3] <= -3)
    text += '.' + PatternFieldText(s[3]);
  else if (s[3] == -1 && s[0] != -1 && s[2] != -1)
    text += ".*";
  return text;
}

void ParseAddress(netaddress& address, std::string_view text, const netaddress& def) {
  constexpr auto npos = std::string_view::npos;
  netaddress a = def;
  std::size_t p = text.find(':');
  if (p != npos) {
    a.zone = ReadWordOr(text.substr(0, p), def.zone);
    text.remove_prefix(p + 1);
  }
  p = text.find('/');
  if (p != npos) {
    a.net = ReadWordOr(text.substr(0, p), def.net);
    text.remove_prefix(p + 1);
  }
  p = text.find('.');
  if (p == npos) {
    a.node = ReadWordOr(text, def.node);
    a.point = 0;
  } else {
    a.node = ReadWordOr(text.substr(0, p), def.node);
    a.point = ReadWordOr(text.substr(p + 1), def.point);
  }
  address = a;
}

// The loaded configuration; without one there are no own addresses to choose from.
static const TORVEXcfg& LoadedConfig() {
  if (Cfg == nullptr) RunTimeError(kErrInvalidPointer, "configuration not loaded");
  return *Cfg;
}

std::uint8_t AkaForAddress(const netaddress& address, std::uint8_t preferred) {
  const TORVEXcfg& cfg = LoadedConfig();
  constexpr std::uint8_t kLastAka = kAkaCount - 1;
  // A preferred number beyond the table (a damaged record) counts as none.
  if (preferred <= kLastAka && cfg.Akas[preferred].zone != 0) return preferred;
  // Table entries with zone 0 are unused; an entry naming an AKA beyond the table is
  // damaged and never chosen.
  auto usable = [&](const AkaMatchRec& e) { return e.ZoneNet.zone != 0 && e.Aka <= kLastAka; };
  for (const AkaMatchRec& e : cfg.AkaMatch)
    if (usable(e) && e.ZoneNet.zone == address.zone && e.ZoneNet.net == address.net) return e.Aka;
  for (const AkaMatchRec& e : cfg.AkaMatch)
    if (usable(e) && e.ZoneNet.zone == address.zone && e.ZoneNet.net == 0) return e.Aka;
  // An unset AKA (zone 0) is never chosen for an address without a zone.
  for (std::uint8_t i = 0; i <= kLastAka; ++i)
    if (cfg.Akas[i].zone != 0 && cfg.Akas[i].zone == address.zone) return i;
  return 0;
}

std::uint32_t AddressDistance(const netaddress& address) {
  const netaddress& main = LoadedConfig().Akas[0];
  auto diff = [](std::uint16_t x, std::uint16_t y) -> std::uint32_t { return x > y ? x - y : y - x; };
  // The field pairs below are the ones every stored bill, queue and bundle name was
  // made from; they must stay exactly so, odd as the zone-with-net pairing looks.
  if (address.point == 0 && (main.net == address.net || main.node == address.node))
    return diff(main.zone, address.net) * 65536u + diff(main.net, address.node);
  if (address.point == 0) return diff(main.net, address.net) * 65536u + diff(main.node, address.node);
  return diff(main.node, address.node) * 65536u + diff(address.point, main.net);
}

std::string NodeFileStem(const netaddress& address) {
  return HexWord(address.zone) + HexWord(address.net) + HexWord(address.node) + HexWord(address.point);
}

}  // namespace tvx
