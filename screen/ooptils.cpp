/*
 * Orders index keys built from typed parts and turns record fields into text. KeyCompare takes the
 * parts by number and stops at the first one that differs, leaving the order within a part to
 * ComparePart. FieldToText reads a field by its kind and does not depend on the key code.
 */
#include "screen/ooptils.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/address.h"
#include "common/base/record_fields.h"
#include "common/strings.h"
#include "config/indexedfile.h"

namespace tvx {

namespace {

// Goes by the Number field, not the array position; if two parts share a number, the first one is
// used.
const KeyPartRec* PartNumbered(const IndexArray& parts, int count, int number) {
  for (int i = 0; i < std::min(count, kMaxKeyParts); ++i)
    if (parts[static_cast<std::size_t>(i)].Number == number) return &parts[static_cast<std::size_t>(i)];
  return nullptr;
}

// The text of a Str part, its bytes after the text zeroed.
std::string_view ClearStrPart(DataArray& key, const KeyPartRec& part) {
  std::size_t o = part.KeyOffset, cap = part.Length > 0 ? part.Length - 1u : 0u;
  if (o >= key.size() || cap == 0) return {};
  // Keeps the text inside the key: at offset 70 a Length of 21 allows 80 - 70 - 1 = 9 characters,
  // not 20.
  cap = std::min(cap, key.size() - o - 1);
  std::size_t len = std::min<std::size_t>(key[o], cap);
  std::fill(key.begin() + static_cast<std::ptrdiff_t>(o + 1 + len),
            key.begin() + static_cast<std::ptrdiff_t>(o + 1 + cap), std::uint8_t{0});
  return {reinterpret_cast<const char*>(key.data() + o + 1), len};
}

int ComparePart(DataArray& a, DataArray& b, const KeyPartRec& part) {
  if (part.Kind == Str) return IndexTextCompare(ClearStrPart(a, part), ClearStrPart(b, part));
  std::size_t end = std::min<std::size_t>(part.KeyOffset + part.Length, a.size());
  bool words = part.Kind == Aka || part.Kind == Wrd || part.Kind == Long;
  for (std::size_t j = part.KeyOffset; j < end; ++j) {
    if (a[j] == b[j]) continue;
    // The high byte decides first: 02 01 (258) against 01 02 (513) gives -1 although its low byte
    // is larger. For a Long the low word still leads, so 65536 sorts before 1.
    if (words && j % 2 == 0 && j + 1 < end && a[j + 1] != b[j + 1]) return a[j + 1] > b[j + 1] ? 1 : -1;
    return a[j] > b[j] ? 1 : -1;
  }
  return 0;
}

}  // namespace

std::int8_t KeyCompare(DataArray& a, DataArray& b, const IndexArray& parts, int count, int start) {
  for (int d = start;; ++d) {
    const KeyPartRec* part = PartNumbered(parts, count, d);
    // A gap in the numbering also ends here with -1, even when the parts before it were equal.
    if (!part) return -1;
    int r = ComparePart(a, b, *part);
    if (r != 0) return static_cast<std::int8_t>(r);
    if (d >= count) return 0;
  }
}

std::string FieldToText(const std::uint8_t* record, std::uint8_t length, SortType kind,
                        std::uint16_t offset) {
  const std::uint8_t* p = record + offset;
  switch (kind) {
    case Str:
    case Path: {
      // The length byte is not part of the text, and a stored length beyond the field is cut to
      // it.
      std::size_t cap = length > 0 ? length - 1u : 0u;
      return std::string(reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], cap));
    }
    case Int:
      return IntToStr(p[0]);
    case Aka: {
      netaddress a;
      DecodeRecord(p, a);
      return AkaToText(a);
    }
    case Bol:
      // The blank after "No" makes both answers three characters wide.
      return p[0] == 0 ? "No " : "Yes";
    case Wrd: {
      Word16 w;
      DecodeRecord(p, w);
      return IntToStr(w);
    }
    case Rel: {
      Real64 r;
      DecodeRecord(p, r);
      return RealToStr(r);
    }
    case Long: {
      Int32 l;
      DecodeRecord(p, l);
      return IntToStr(l);
    }
    default:
      return {};
  }
}

std::string AkaToText(const netaddress& address) { return AddrToStr(address); }

bool IsZero(const std::uint8_t* buffer, std::size_t n) {
  return std::all_of(buffer, buffer + n, [](std::uint8_t b) { return b == 0; });
}

}  // namespace tvx
