// Converting one data file to its 6.01 layout, safely.
//
// The data file is found without regard to case (regular files only: a symbolic
// link is followed, and the file it points to is converted where it lives, so the
// link stays a link) and held under an exclusive lock from its size check to the
// end, so that a second run finds it in use and touches nothing. It is rewritten
// without a moment at which its name holds anything but the whole old or the
// whole new file: the 6.01 records are written to a temporary file beside it
// (created new, with the old file's owner and mode), the temporary file is synced,
// the old data gets its backup name (a hard link or a synced copy, never replacing
// an existing file), the data file is checked to be as it was measured, and the
// temporary file is renamed over it. A failure on the way removes the temporary
// file and the backup name just made and raises the run-time error; a killed run
// leaves at most a stray temporary file or part copy, which the next conversion of
// that file removes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/convert.h"

namespace tvx {

// How a conversion ended (the fatal failures end it with a RunError instead).
enum class ConvertOutcome : std::uint8_t {
  NotFound,        // no such file
  AlreadyUpdated,  // the size (and, where ambiguous, the records) say 6.01 layout
  Corrupt,         // the size fits neither layout
  ShareViolation,  // another program or run holds the file
  TooManyBackups,  // the backup name and all nine numbered names are taken
  Completed,       // converted; the old data is under backupName
};

struct ConvertResult {
  ConvertOutcome outcome = ConvertOutcome::NotFound;
  std::string dataName;    // the data file as found on disk
  std::string backupName;  // with Completed: where the old data is kept
  std::vector<std::string> leftAlone;  // regular files of the same name in another case, not touched
  std::uint64_t records = 0;
};

// Points inside a conversion, for the status line and for tests.
enum class ConvertStep : std::uint8_t {
  Started,       // the checks passed; the records are about to be converted
  BlockWritten,  // one block of 6.01 records went to the temporary file
  TempSynced,    // the temporary file is complete and on disk
  BackupMade,    // the old data has its backup name
  Replaced,      // the temporary file has become the data file
};
using ConvertObserver = std::function<void(ConvertStep)>;

// The temporary name used beside a data file while it is rewritten.
std::string ConvertTempName(const std::string& dataName);

// Converts homeDir + kind.fileName (homeDir used as given, no separator added).
// REQUIRES: homeDir + names fit the platform's path limits.
ConvertResult ConvertDataFile(const DataFileKind& kind, const std::string& homeDir,
                              const ConvertObserver& observer = {});

}  // namespace tvx
