// What the parts of the data-file cache share: the numbers that name the data
// files in the fatal messages, the fatal ends, the walk directions and the
// directory name of a new file echo. The files lie in SetupDir.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/indexedfile.h"
#include "config/records/datarecords.h"

namespace tvx {

// The data files by number, as the fatal messages name them.
enum DataFileNumber : std::uint8_t {
  kHatchFile = 1,
  kFAreasFile = 2,
  kMagicFile = 3,
  kNodeFile = 4,
  kReportsFile = 5,
  kGroupFile = 6,
  kMAreasFile = 7,
};
// "HATCH", "FAREAS", ..., "<error>" for another number.
std::string_view DataFileName(std::uint8_t number);

enum class SearchType : std::uint8_t { First = 0, Next = 1, Last = 2 };

// Logs "File missing NAME.tvx" ("!", Main) and ends the run with exit code 254.
[[noreturn]] void FatalFileMissing(std::uint8_t number);
// Logs that NAME.idx is broken and how to rebuild it ("!", Main); exit code 254.
[[noreturn]] void FatalIndexError(std::uint8_t number);

enum class PairOpen : std::uint8_t { Opened, Missing, OneMissing };
// Opens the pair of file in SetupDir. While both files exist but the pair cannot
// be opened (another program holds it), tries again after wait (nullptr: one
// second), 30 times, then logs "File locked PATH" ("!", Main) and ends the run
// with exit code 254. Missing: neither file exists; OneMissing: missing receives
// the name of the absent one.
[[nodiscard]] PairOpen OpenDataPair(IndexedDataFile& file, void (*wait)(), std::string& missing);

// The directory of a new file echo, ending in "/": base itself, or with fromTag
// base and a name made from the area's tag in 8.3 form, only of A-Z, a-z, 0-9,
// ".", "_" and "-", never beginning with "." or "-". A name that an entry of the
// directory already has (case-blind) takes the extension 000, 001, ... 999; when
// every counter is taken the result is empty (logged with "!") and the area must
// not be created.
[[nodiscard]] std::string MakeAreaDirName(const std::string& base, const FileMGRrec& area, bool fromTag);
// The 8.3 name made from a tag, before any counter.
std::string AreaDirNameFromTag(std::string_view tag);

}  // namespace tvx
