// The in-memory form of one TIC file: the record every step of a received file's
// road reads and changes, and that the writer turns into the TIC of each link.
//
// The record is a plain byte image of 10,891 bytes (strings a length byte and their
// full capacity, integers little-endian, the cost an IEEE double), so that it can
// be zeroed, copied and compared as a whole. The data-file cache holds the one
// buffer of a run (CurTic) while the file areas are open.
#pragma once

#include <cstdint>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/base/longtext_types.h"
#include "config/records/datarecords.h"

namespace tvx {

inline constexpr std::uint8_t kTicMaxPathLines = 35;
inline constexpr std::uint16_t kTicMaxSeenBy = 512;
inline constexpr std::uint8_t kTicMaxExtraLines = 10;

struct TICrec {
  FileEchoTagStr Area;                          // 0     AREA, upper-cased
  netaddress Origin;                            // 41    ORIGIN
  netaddress ToAddr;                            // 49    TO; zone 0: none given
  netaddress From;                              // 57    FROM
  PString<255> FileName;                        // 65    FILE, the name part
  PString<255> Desc;                            // 321   DESC lines joined by blanks
  StringRecord LDesc;                           // 577   LDESC lines joined by CR
  PString<8> Crc;                               // 2578  CRC, eight hex digits
  PString<80> PathLines[kTicMaxPathLines];      // 2587  PATH lines as received
  std::uint8_t PathCount;                       // 5422  used PathLines
  netaddress SeenBy[kTicMaxSeenBy];             // 5423  SEENBY, no duplicates
  Word16 SeenByCount;                           // 9519  used SeenBy
  PString<20> Pw;                               // 9521  PW, upper-cased
  Bool8 Hatch;                                  // 9542  HATCH
  PString<55> Pth;                              // 9543  PTH
  Word32 FileTime;                              // 9599  DOS bit-packed time of the file
  Int32 Size;                                   // 9603  SIZE
  PString<255> Replaces;                        // 9607  REPLACES, the name part (a mask)
  PString<20> Magic;                            // 9863  MAGIC, upper-cased
  PString<120> Created;                         // 9884  CREATED
  Int32 Release;                                // 10005 RELEASE, Unix seconds; 0 none
  PString<55> AreaDesc;                         // 10009 AREADESC
  PString<80> ExtraLines[kTicMaxExtraLines];    // 10065 written verbatim
  std::uint8_t ExtraCount;                      // 10875 used ExtraLines
  Bool8 AutoAdded;                              // 10876 the area was auto-added for it
  Bool8 RunFlag;                                // 10877 cleared before the directories are scanned
  Real64 Cost;                                  // 10878 COST / 100
  Word32 HatchSec;                              // 10886 HATCHSEC, the local hatch proof
  Bool8 CopyFileOnly;                           // 10890 COPYFILEONLY (after HATCH)
};
TVX_RECORD_SIZE(TICrec, 10891);
TVX_FIELD_AT(TICrec, Area, 0);
TVX_FIELD_AT(TICrec, Origin, 41);
TVX_FIELD_AT(TICrec, ToAddr, 49);
TVX_FIELD_AT(TICrec, From, 57);
TVX_FIELD_AT(TICrec, FileName, 65);
TVX_FIELD_AT(TICrec, Desc, 321);
TVX_FIELD_AT(TICrec, LDesc, 577);
TVX_FIELD_AT(TICrec, Crc, 2578);
TVX_FIELD_AT(TICrec, PathLines, 2587);
TVX_FIELD_AT(TICrec, PathCount, 5422);
TVX_FIELD_AT(TICrec, SeenBy, 5423);
TVX_FIELD_AT(TICrec, SeenByCount, 9519);
TVX_FIELD_AT(TICrec, Pw, 9521);
TVX_FIELD_AT(TICrec, Hatch, 9542);
TVX_FIELD_AT(TICrec, Pth, 9543);
TVX_FIELD_AT(TICrec, FileTime, 9599);
TVX_FIELD_AT(TICrec, Size, 9603);
TVX_FIELD_AT(TICrec, Replaces, 9607);
TVX_FIELD_AT(TICrec, Magic, 9863);
TVX_FIELD_AT(TICrec, Created, 9884);
TVX_FIELD_AT(TICrec, Release, 10005);
TVX_FIELD_AT(TICrec, AreaDesc, 10009);
TVX_FIELD_AT(TICrec, ExtraLines, 10065);
TVX_FIELD_AT(TICrec, ExtraCount, 10875);
TVX_FIELD_AT(TICrec, AutoAdded, 10876);
TVX_FIELD_AT(TICrec, RunFlag, 10877);
TVX_FIELD_AT(TICrec, Cost, 10878);
TVX_FIELD_AT(TICrec, HatchSec, 10886);
TVX_FIELD_AT(TICrec, CopyFileOnly, 10890);

}  // namespace tvx
