// TORVEX.DAT: small lists of typed records of varying length in SetupDir.
//
// Each record is a 2-byte little-endian data length L, a type byte (RecTypes) and L
// bytes of data, one after another from offset 0. Records are found by type with a
// first/next walk, changed in place, marked deleted, and dropped for good by
// PackDbase through "TORVEX.XXX". Offsets are 32-bit. Every call opens and closes
// the file itself: changes hold it exclusively, reads shared; a file another
// program holds is tried again once a second for 30 seconds, then the call gives up
// with a "?" line naming the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/dates.h"
#include "common/fileio.h"
#include "config/records/datarecords.h"

namespace tvx {

enum RecTypes : std::uint8_t {
  __Deleted = 0,      // removed; keeps its place until PackDbase
  __Uplink = 1,       // UplinkDbaseRec
  __TicArchive = 2,   // 27 bytes of the file-echo processing
  __RemovedEcho = 3,  // RemovedEchoDbaseRec
};

// A pending request for an area to an uplink.
struct UplinkDbaseRec {
  FileEchoTagStr AreaTag;   // 0
  netaddress Uplink;        // 41, the uplink asked
  netaddress RequestedBy;   // 49, the node that asked
  Int32 RequestDate;        // 57, packed time
  PString<55> Text;         // 61
  Word16 Word;              // 117
  std::uint8_t Byte;        // 119
};
TVX_RECORD_SIZE(UplinkDbaseRec, 120);
TVX_FIELD_AT(UplinkDbaseRec, Uplink, 41);
TVX_FIELD_AT(UplinkDbaseRec, RequestedBy, 49);
TVX_FIELD_AT(UplinkDbaseRec, RequestDate, 57);
TVX_FIELD_AT(UplinkDbaseRec, Text, 61);
TVX_FIELD_AT(UplinkDbaseRec, Word, 117);
TVX_FIELD_AT(UplinkDbaseRec, Byte, 119);

// An echo removed from the configuration.
struct RemovedEchoDbaseRec {
  FileEchoTagStr AreaTag;  // 0
  TVDateTime Removed;      // 41
};
TVX_RECORD_SIZE(RemovedEchoDbaseRec, 53);
TVX_FIELD_AT(RemovedEchoDbaseRec, Removed, 41);

// The walk kept between calls (one for the program).
struct DbaseSearchState {
  RecTypes Type = __Deleted;    // the type searched for
  std::uint32_t Offset = 0;     // just after the data of the record found last
  std::uint16_t Length = 0;     // that record's data length
  bool Found = false;           // the last find returned True: Delete/Update may act
  bool Walking = false;         // FindNext may go on
  std::uint8_t FoundType = 0;   // the type byte the record found last has now
  std::vector<std::uint8_t> Data;  // its data as found (or as updated)
  // The wait between tries on a file another program holds (one second).
  void (*Wait)() = nullptr;
  void Reset();
};
extern DbaseSearchState DbaseSearch;

// The file's name in SetupDir, in the case it has on disk.
std::string DbaseFileName();

// Opens one of the small databases of SetupDir (this file, RELEASE.TVX) with
// `recSize`-byte records under `mode`, trying a file another program holds again
// after wait() (nullptr: one second), 30 times; a missing file (and its directory)
// is created when `create`. False when it did not open: silent for a missing file,
// logged with "?" naming the file otherwise.
[[nodiscard]] bool OpenSharedDatabase(RecordFile& f, const std::string& name, std::uint16_t recSize,
                                      std::uint8_t mode, bool create, void (*wait)());

// Finds the first record of `type`: its data is copied into `data`, the rest of
// `data` is zeroed and `length` is its length. A record of the type longer than
// `data` is passed over (logged). False at the end of the file, when the file cannot
// be opened, or for a record of the type without data.
[[nodiscard]] bool FindFirstDbaseRec(RecTypes type, std::span<std::uint8_t> data, std::uint16_t& length);
// The next record of the type of the walk, after the record found last; False (and
// the walk ends, logged) when that record no longer stands where it was found.
[[nodiscard]] bool FindNextDbaseRec(std::span<std::uint8_t> data, std::uint16_t& length);
// Appends a record, creating the file when missing; false when nothing was written.
bool AddDbaseRec(RecTypes type, std::uint16_t length, const void* data);
// Marks the record found last deleted; only after a find that returned True and
// while that record still stands as found. False when nothing changed.
bool DeleteDbaseRec();
// Writes Length bytes of `data` over the record found last, on the same terms.
bool UpdateDbaseRec(const void* data);
// Rewrites the file without its deleted records (and without bad ones, logged); a
// file left without records is removed.
void PackDbase();

}  // namespace tvx
