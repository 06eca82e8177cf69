// The mailer's alias (magic name) file: which file the mailer serves when a
// system requests a magic name.
//
// Two formats: records of 128 bytes (name string[20] at 1, path string[79] at 22)
// for a PortalOfPower mailer unless the plain-format switch is on, else text lines
// of a name, blanks and paths, with ";" comments and "*" lines that mark where a
// new alias goes. Binkley and McMail names carry a leading "@" unless the plain
// switch is on. The alias file is never created. It is rewritten through
// "TMPALIAS.$$$" beside it (synced, owner and mode kept) and renamed over it; a
// line or record that does not change is written back byte for byte.
//
// What arrives with a received file is checked first: an alias or a path holding
// a blank, ";" or a control byte, an alias beginning with "/", or a path too long
// for the record is refused with a "?" line, so no line gains items. Names compare
// without regard to case, directories as canonical paths. An alias that points
// into another directory than the new file's is left as it is (a "?" line).
#pragma once

#include <cstdint>
#include <string>

#include "common/base/record_fields.h"

namespace tvx {

// One alias of the record format (128 bytes).
struct AliasRecord {
  std::uint8_t Unused;   // 0
  PString<20> Name;      // 1
  PString<79> Path;      // 22
  ByteArray<26> Rest;    // 102
};
TVX_RECORD_SIZE(AliasRecord, 128);
TVX_FIELD_AT(AliasRecord, Name, 1);
TVX_FIELD_AT(AliasRecord, Path, 22);
TVX_FIELD_AT(AliasRecord, Rest, 102);

// Points the alias at directory + file name; in the text format a missing alias is
// added (before the first "*" line, else at the end).
void UpdateAliasByName(const std::string& directory, const std::string& fileName, const std::string& alias);
// Points every alias path in the directory whose file name matches the mask at
// directory + file name.
void UpdateAliasByMask(const std::string& directory, const std::string& fileName, const std::string& mask);

}  // namespace tvx
