// Helpers of the JAM tests: empty bases on disk, messages, little-endian byte images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "msgbase/basefiles.h"
#include "msgbase/jambase.h"

namespace tvx::testing {

// Makes the empty files of a base (with the lastread file the JAM tools expect) and
// returns its base path.
inline std::string MakeEmptyJamBase(const TempDir& dir, const std::string& name,
                                    bool lowerCase = true) {
  const std::string base = dir.file(name);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::string e = ext;
    if (!lowerCase)
      for (char& c : e) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    WriteAll(base + e, std::string());
  }
  return base;
}

// A message with the usual fields set.
inline TJamMessage JamMsg(const std::string& from, const std::string& to, const std::string& subject,
                          const std::string& text, std::int32_t written = 0) {
  TJamMessage m;
  m.From = from;
  m.To = to;
  m.Subject = subject;
  m.Text = text;
  m.DateWritten = written;
  return m;
}

// Little-endian byte images written out by hand in the tests.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& u8(std::uint8_t v) { b.push_back(v); return *this; }
  Bytes& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// Sets the deleted bit of the message of index entry i.
inline void MarkJamDeleted(TJamBase& base, std::int32_t i) {
  JamIdxRec rec{};
  JamHdr hdr{};
  if (!base.ReadIdx(i, rec) || !base.ReadHdrAt(rec.HdrOffset, hdr)) return;
  hdr.Attribute = hdr.Attribute | kJamDeleted;
  base.WriteHdrAt(rec.HdrOffset, hdr);
}

}  // namespace tvx::testing
