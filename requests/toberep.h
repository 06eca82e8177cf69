// The list of files to be reported: "toberep.tvx" and "toberep.idx" in SetupDir.
//
// Every new file of a file echo or of a BBS area is queued here for the new-file
// reports; the Announce reads the list, writes the reports and erases it. An entry
// of "toberep.tvx" is the 749-byte head of its ToBeRepRec followed by the long
// description with its NUL (config/records/toberep_records.h); "toberep.idx" holds one
// ToBeRepIDX per entry in the order of addition, at most 8,000.
//
// The list is shared by TIC runs and the Announce: from its open to its close
// (and around an erase) a program holds the exclusive lock of "toberep.lck" in
// SetupDir, waiting for it up to 30 seconds. An addition writes the entry first
// and its index entry last, so a killed run leaves at most data without an index
// entry; readers skip a torn last index entry and one that points past the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/byteset_types.h"
#include "common/fileio.h"
#include "common/lockfile.h"
#include "config/records/toberep_records.h"

namespace tvx {

// Entries the list holds at most.
inline constexpr std::size_t kMaxToBeRep = 8000;
// The longest stored description length field: 2,000 characters and the NUL.
inline constexpr std::uint16_t kMaxToBeRepDescLength = 2001;
// Seconds a program waits for "toberep.lck".
inline constexpr int kToBeRepLockSeconds = 30;

// The list's state: its two files and their lock while open, and the index
// loaded by LoadToBeRepIndex.
struct ToBeRepState {
  RecordFile data;                  // "toberep.tvx", one-byte records
  RecordFile index;                 // "toberep.idx", 5-byte records
  HeldLock lock;                    // "toberep.lck" while the list is open
  std::vector<ToBeRepIDX> entries;  // the loaded index
  std::size_t indexCount = 0;       // index entries LoadToBeRepIndex found, torn or not
  // Bytes of "toberep.tvx" from byte windowAt, read while the list is open (entries
  // are only ever appended under the lock, so what was read stays what the file holds).
  std::vector<std::uint8_t> window;
  std::int64_t windowAt = 0;
};
ToBeRepState& ToBeRep();
// Closes what is open and forgets the loaded index (for tests).
void ResetToBeRep();

// Opens both files (creating the index when missing); an empty index empties the
// data file (data without an index entry is dropped). False when the lock or
// either file could not be had; nothing is then left open.
[[nodiscard]] bool OpenToBeRep();
// Closes both, and erases both when "toberep.tvx" is empty; lets go of the lock.
void CloseToBeRep();
// Erases both files.
void EraseToBeRep();
// False when the file name matches a report exclusion mask (case-blind).
[[nodiscard]] bool IsReportableFile(const ToBeRepRec& rec);
[[nodiscard]] bool IsReportableFile(const std::string& fileName);
// Queues one file; sets its DescLength. True when it was added.
[[nodiscard]] bool AddToBeReported(ToBeRepRec& rec);
// Reads the entry at byte `position` of the open list into rec (the description
// to offset 748, NUL-terminated). False when it cannot be read whole or its
// length field is above 2,001 (rec is then empty).
[[nodiscard]] bool ReadToBeRepEntry(std::int32_t position, ToBeRepRec& rec);
// Reads at most 8,000 entries of "toberep.idx" into ToBeRep().entries, leaving out
// a torn last entry and entries that point past the data.
void LoadToBeRepIndex();
void FreeToBeRepIndex();
// Drops the first `taken` index entries (those LoadToBeRepIndex found), keeping the
// entries queued since; erases both files when none is left. False when the list
// could not be locked or its index not rewritten (nothing changed then).
[[nodiscard]] bool TrimToBeRep(std::size_t taken);
// Sorts loaded entries first..last (0-based, inclusive) by sort byte, ascending;
// entries of one sort byte keep their order.
void SortToBeRepIdx(std::size_t first, std::size_t last);
// True when some loaded entry's sort byte is in the set.
[[nodiscard]] bool AnyInGroups(const GroupArray& groups);

}  // namespace tvx
