// File entries as the BBS storages hand them on, and the helpers the storages share.
//
// `filerecord` is one file entry, passed by value between the subsystems; its byte
// image (2,525 bytes, little-endian) is the one the other programs of the suite
// exchange. `Date` is a packed file time (common/dates.h: seconds since 1970 UTC,
// shown in local time); 0 means the storage keeps none, as for `Size`.
//
// The remove-name list holds the names (at most 100) whose entries the next write
// of a storage removes; names compare without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/record_fields.h"
#include "common/base/longtext_types.h"

namespace tvx {

// The values of a file database's FindStatus: the last FindFirst or FindNext found an
// entry, or none.
inline constexpr std::uint8_t kFindFound = 0;
inline constexpr std::uint8_t kFindNone = 255;

struct filerecord {
  PString<255> Name;       // file name as the storage spells it
  Int32 Size;              // size in bytes
  Int32 Date;              // packed file time
  Word32 Crc;              // CRC-32 of the file
  StringRecord Desc;       // description, lines separated by CR
  PString<255> ShortDesc;  // one-line description carried for the callers
};
TVX_RECORD_SIZE(filerecord, 2525);
TVX_FIELD_AT(filerecord, Name, 0);
TVX_FIELD_AT(filerecord, Size, 256);
TVX_FIELD_AT(filerecord, Date, 260);
TVX_FIELD_AT(filerecord, Crc, 264);
TVX_FIELD_AT(filerecord, Desc, 268);
TVX_FIELD_AT(filerecord, ShortDesc, 2269);

// The local date of a packed time as MM-DD-YY, `separator` between the parts.
std::string FormatListDate(std::int32_t date, char separator);
// Reads a listing date: month from characters 1-2, day from 4-5, year from 7 on (up
// to 4 digits; one or two digits below 80 are 20xx, else 19xx; three or more the
// year itself); `date` := its packed time at 00:00:00. False, `date` unchanged, when
// a part is no number or the three are no calendar date a packed time can hold.
[[nodiscard]] bool ParseListDate(std::string_view text, std::int32_t& date);
// A date a listing can show and read back: `date` when its MM-DD-YY reads back as
// the same year, else the time of `file` (found in any case, as ResolveFileName
// finds it), else now (a listing line of 01-01-70 would read as 2070, which no
// packed time holds).
std::int32_t ListableDate(std::int32_t date, const std::string& file);
// Whole days from 1985-01-01 to the local date of a packed time (0 before it).
std::uint16_t DaysSince1985(std::int32_t date);

// The names whose entries the next write of a storage removes.
class RemoveNameList {
 public:
  static constexpr std::size_t kMaxNames = 100;
  static constexpr std::size_t kMaxName = 255;  // the characters of a name that count

  // Appends the name (its first 255 characters); False, nothing changed, when 100
  // names are held.
  bool AddRemoveName(std::string_view name);
  // Forgets every name.
  void ClearRemoveNames() { names_.clear(); }
  // True when `name` is not in the list (case ignored).
  bool KeepName(std::string_view name) const;
  // Takes back the name added last (an entry's own name once it is written).
  void DropLast() {
    if (!names_.empty()) names_.pop_back();
  }
  std::size_t RemoveCount() const { return names_.size(); }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace tvx
