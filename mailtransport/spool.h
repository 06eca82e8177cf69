// The receive spool: the parts of received exchange mails kept until the files and
// messages they make are complete.
//
// "INTSPOOL.TVX" holds the decoded bytes of every spooled part one after the other;
// "INTSPOOL.IDX" one 1,340-byte record a part, in arrival order. Both lie in the
// directory the caller names and are held under the lock file "INTSPOOL.LCK" beside
// them for adding, assembling and purging. A part is added data first, then its
// record, both synced (a failed append is cut back), so an acknowledged part is on
// the disk. The purge writes both new files whole and synced, then the marker
// "INTSPOOL.NEW", renames "SDATA.TMP" and "SIDX.TMP" over the spool and removes the
// marker; opening the spool with the marker present finishes the renames first, so
// a new index is never paired with old data.
//
// Assembly groups the records per sender and message: the fellows of a first part
// share its origin address, Id1, kind and file name. A file is assembled into a
// fresh temporary file in the target directory, synced, given its time and renamed
// into place without replacing a file; its records are marked done only after the
// rename. A netmail is posted without file-action bits and without kludge lines.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "common/lockfile.h"
#include "mailtransport/exchange.h"

namespace tvx {

// One spooled part.
struct InternetFileRecord {
  Bool8 Done;              // used by an assembly
  Int32 SpoolDate;         // packed file time of the add
  PString<255> FileName;   // empty for message parts
  Int32 FileSize;
  Int32 FileTime;          // DOS packed date and time
  Word32 FileCrc;
  netaddress OrigAddr;
  netaddress DestAddr;
  PString<255> MsgSubj;
  PString<255> MsgTo;
  PString<255> MsgFrom;
  PString<255> MsgDate;
  Word16 MsgFlags;         // FTS-0001 attribute word
  Word16 PartNo;
  Word16 PartCount;
  Int32 Reserved;
  std::uint8_t Kind;       // imt_File or imt_Normal
  Word32 Id1;
  Word32 Id2;
  Int32 DataPos;           // of the part's bytes in "INTSPOOL.TVX"
  Int32 PartLen;
};
TVX_RECORD_SIZE(InternetFileRecord, 1340);
TVX_FIELD_AT(InternetFileRecord, SpoolDate, 1);
TVX_FIELD_AT(InternetFileRecord, FileName, 5);
TVX_FIELD_AT(InternetFileRecord, FileSize, 261);
TVX_FIELD_AT(InternetFileRecord, FileTime, 265);
TVX_FIELD_AT(InternetFileRecord, FileCrc, 269);
TVX_FIELD_AT(InternetFileRecord, OrigAddr, 273);
TVX_FIELD_AT(InternetFileRecord, DestAddr, 281);
TVX_FIELD_AT(InternetFileRecord, MsgSubj, 289);
TVX_FIELD_AT(InternetFileRecord, MsgTo, 545);
TVX_FIELD_AT(InternetFileRecord, MsgFrom, 801);
TVX_FIELD_AT(InternetFileRecord, MsgDate, 1057);
TVX_FIELD_AT(InternetFileRecord, MsgFlags, 1313);
TVX_FIELD_AT(InternetFileRecord, PartNo, 1315);
TVX_FIELD_AT(InternetFileRecord, PartCount, 1317);
TVX_FIELD_AT(InternetFileRecord, Reserved, 1319);
TVX_FIELD_AT(InternetFileRecord, Kind, 1323);
TVX_FIELD_AT(InternetFileRecord, Id1, 1324);
TVX_FIELD_AT(InternetFileRecord, Id2, 1328);
TVX_FIELD_AT(InternetFileRecord, DataPos, 1332);
TVX_FIELD_AT(InternetFileRecord, PartLen, 1336);

// One entry of an assembly's part table (1,000 entries, entry n - 1 for part n).
struct SpoolPartEntry {
  bool Present = false;
  std::int32_t Record = 0;
  std::int32_t DataPos = 0;
  std::int32_t Length = 0;
};
inline constexpr std::size_t kSpoolParts = 1000;

// The open spool: both files and the lock.
struct InternetSpool {
  std::string Directory;
  RecordFile Data;
  RecordFile Index;
  HeldLock Lock;
};

// Takes the spool's lock, finishes a purge left half done, and opens both files
// (created empty when missing). False, with a "!" line, when it cannot.
[[nodiscard]] bool OpenInternetSpool(InternetSpool& spool, const std::string& directory);
void CloseInternetSpool(InternetSpool& spool);
// Appends the part's bytes and its record, both synced; false (nothing added) when
// the spool cannot be written.
[[nodiscard]] bool AddToInternetSpool(const tvSMTPobj& mail, InternetMessageType kind, const std::string& directory);
// Assembles every complete file (into `target`) and message of the spool.
void ScanInternetSpool(const std::string& spoolDirectory, const std::string& target);
// True when the entries 1 to count of the table are present.
bool AllPartsPresent(const std::vector<SpoolPartEntry>& table, std::uint16_t count);
// Sets the done flag of the record `number` in place.
[[nodiscard]] bool MarkSpoolRecordDone(InternetSpool& spool, std::int32_t number);
// Drops used records and records as old as the keeping days.
void PurgeInternetSpool(const std::string& spoolDirectory);

}  // namespace tvx
