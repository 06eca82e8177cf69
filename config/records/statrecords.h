// Records of the statistics pair STATFILE.TVX / STATFILE.IDX.
#pragma once

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "config/records/datarecords.h"

namespace tvx {

// One installed file; followed in STATFILE.TVX by AddressCount netaddress entries.
struct StatisticRecord {
  FileEchoTagStr AreaTag;    // 0
  Int32 Made;                // 41, packed time the entry was made
  PString<12> FileName;      // 45
  Word32 FileSize;           // 58
  Word32 FileTime;           // 62, DOS packed local date (high word) and time
  netaddress OwnAddress;     // 66
  Word16 AddressCount;       // 74
};
TVX_RECORD_SIZE(StatisticRecord, 76);
TVX_FIELD_AT(StatisticRecord, Made, 41);
TVX_FIELD_AT(StatisticRecord, FileName, 45);
TVX_FIELD_AT(StatisticRecord, FileSize, 58);
TVX_FIELD_AT(StatisticRecord, FileTime, 62);
TVX_FIELD_AT(StatisticRecord, OwnAddress, 66);
TVX_FIELD_AT(StatisticRecord, AddressCount, 74);

// An entry of STATFILE.IDX, in the order the records were appended.
struct StatisticIndex {
  Word32 TagCrc;  // 0, StrCRC32 of AreaTag as stored
  Int32 Offset;   // 4, of the record in STATFILE.TVX
};
TVX_RECORD_SIZE(StatisticIndex, 8);
TVX_FIELD_AT(StatisticIndex, Offset, 4);

}  // namespace tvx
