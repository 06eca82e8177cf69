// Helpers of the JAM tests: empty bases on disk, messages, little-endian byte images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "msgbase/base_test_support.h"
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

// Sets the deleted bit of the message of index entry i.
inline void MarkJamDeleted(TJamBase& base, std::int32_t i) {
  JamIdxRec rec{};
  JamHdr hdr{};
  if (!base.ReadIdx(i, rec) || !base.ReadHdrAt(rec.HdrOffset, hdr)) return;
  hdr.Attribute = hdr.Attribute | kJamDeleted;
  base.WriteHdrAt(rec.HdrOffset, hdr);
}

}  // namespace tvx::testing
