// The record of a file to be reported, of a bill entry and of the template
// engine's work record: ToBeRepRec, 2,749 bytes, little-endian; and ToBeRepIDX, the
// 5-byte entry of the new-file queue's index.
//
// In the queue file "toberep.tvx" an entry is stored as the first 749 bytes of the
// record (through offset 748, so the first character of the long description is
// there too) followed by the long description with its NUL: DescLength bytes. A
// bill file holds whole 2,749-byte records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/base/longtext_types.h"

namespace tvx {

struct ToBeRepRec {
  PString<255> FileName;       // the file's name
  Int32 FileSize;              // its size in bytes
  Word32 FileDate;             // its date and time, DOS packed
  netaddress FromAddress;      // the system the file came from
  netaddress OriginAddress;    // the system the file started at
  std::uint8_t Group;          // the group of the area (the index's sort key)
  PString<80> AreaTag;         // the area's tag
  PString<50> AreaDesc;        // the area's description
  PString<255> Replaces;       // the name of the file this one replaces
  PString<20> MagicName;       // its magic name
  Word32 FileCrc;              // the CRC-32 of the file
  Real64 FileCost;             // the cost of the file
  Real64 UnitCost;             // the unit cost of the area
  std::uint8_t UnitSize;       // 0 per 100 KB, 1 per 1,024 KB, other per file
  Word16 DescLength;           // characters of the long description + 1, set when queued
  Bool8 PassThrough;           // the area is a pass-through area
  Real64 DownloadTime;         // download time (file-request reports)
  ByteArray<26> Reserved;      // zero
  StringRecord LongDesc;       // the long description, lines separated by CR
};
TVX_RECORD_SIZE(ToBeRepRec, 2749);
TVX_FIELD_AT(ToBeRepRec, FileName, 0);
TVX_FIELD_AT(ToBeRepRec, FileSize, 256);
TVX_FIELD_AT(ToBeRepRec, FileDate, 260);
TVX_FIELD_AT(ToBeRepRec, FromAddress, 264);
TVX_FIELD_AT(ToBeRepRec, OriginAddress, 272);
TVX_FIELD_AT(ToBeRepRec, Group, 280);
TVX_FIELD_AT(ToBeRepRec, AreaTag, 281);
TVX_FIELD_AT(ToBeRepRec, AreaDesc, 362);
TVX_FIELD_AT(ToBeRepRec, Replaces, 413);
TVX_FIELD_AT(ToBeRepRec, MagicName, 669);
TVX_FIELD_AT(ToBeRepRec, FileCrc, 690);
TVX_FIELD_AT(ToBeRepRec, FileCost, 694);
TVX_FIELD_AT(ToBeRepRec, UnitCost, 702);
TVX_FIELD_AT(ToBeRepRec, UnitSize, 710);
TVX_FIELD_AT(ToBeRepRec, DescLength, 711);
TVX_FIELD_AT(ToBeRepRec, PassThrough, 713);
TVX_FIELD_AT(ToBeRepRec, DownloadTime, 714);
TVX_FIELD_AT(ToBeRepRec, Reserved, 722);
TVX_FIELD_AT(ToBeRepRec, LongDesc, 748);

// The bytes of an entry's head in "toberep.tvx": offsets 0 to 748.
inline constexpr std::size_t kToBeRepHeadSize = 749;

struct ToBeRepIDX {
  std::uint8_t SortByte;  // the entry's group (its offset 280)
  Int32 Position;         // the byte position of the entry in "toberep.tvx"
};
TVX_RECORD_SIZE(ToBeRepIDX, 5);
TVX_FIELD_AT(ToBeRepIDX, SortByte, 0);
TVX_FIELD_AT(ToBeRepIDX, Position, 1);

}  // namespace tvx
