// "FILEAREA.TVX": the compiled list of the BBS's file areas. A 512-byte header
// that names the BBS and the state of the file it was compiled from, then one
// 230-byte record per file area (record n at 512 + (n - 1) * 230). Little-endian,
// packed, texts as a length byte and their full capacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/record_fields.h"

namespace tvx {

// The header (512 bytes).
struct FileAreaHeader {
  std::uint8_t BbsType;      // the BBS package listed (selects the auto-adder)
  PString<60> CompilePath;   // path handed to ZCOMP when the list is recompiled
  PString<60> BbsPath;       // the BBS's system directory: its configuration files
  PString<60> BbsPath2;      // a second BBS path
  PString<60> WatchFile;     // the BBS file whose size is recorded; empty: no check
  Bool8 UseFileDatabase;     // areas use the BBS's own file database
  Int32 WatchSize;           // size of WatchFile when compiled or last extended
  std::uint8_t CompileType;  // BBS type number handed to ZCOMP
  Word16 HighestArea;        // highest file-area number of the BBS
  Word16 BbsRecSize;         // record size of the BBS's area file (Concord)
  Word16 Extra255;           // not read
  ByteArray<255> Extra257;   // not read
};
TVX_RECORD_SIZE(FileAreaHeader, 512);
TVX_FIELD_AT(FileAreaHeader, CompilePath, 1);
TVX_FIELD_AT(FileAreaHeader, BbsPath, 62);
TVX_FIELD_AT(FileAreaHeader, BbsPath2, 123);
TVX_FIELD_AT(FileAreaHeader, WatchFile, 184);
TVX_FIELD_AT(FileAreaHeader, UseFileDatabase, 245);
TVX_FIELD_AT(FileAreaHeader, WatchSize, 246);
TVX_FIELD_AT(FileAreaHeader, CompileType, 250);
TVX_FIELD_AT(FileAreaHeader, HighestArea, 251);
TVX_FIELD_AT(FileAreaHeader, BbsRecSize, 253);
TVX_FIELD_AT(FileAreaHeader, Extra255, 255);
TVX_FIELD_AT(FileAreaHeader, Extra257, 257);

// One file area (230 bytes).
struct FileAreaRecord {
  PString<60> Path;       // directory of the area
  PString<80> Name;       // name (description) of the area; empty for a place holder
  PString<60> AreaRef;    // the BBS's own reference of the area
  PString<9> Extra203;    // not read
  Word16 Number;          // file-area number in the BBS
  Word16 BbsNumber;       // the BBS's own number of the area
  Int32 PathCrc;          // StrCRC32 of Path as stored
  Int32 Extra1;           // first extra number, from the auto-adder
  Int32 Extra2;           // second extra number
  std::uint8_t Flags;     // kAreaNoBbsStorage and other bits
};
TVX_RECORD_SIZE(FileAreaRecord, 230);
TVX_FIELD_AT(FileAreaRecord, Name, 61);
TVX_FIELD_AT(FileAreaRecord, AreaRef, 142);
TVX_FIELD_AT(FileAreaRecord, Extra203, 203);
TVX_FIELD_AT(FileAreaRecord, Number, 213);
TVX_FIELD_AT(FileAreaRecord, BbsNumber, 215);
TVX_FIELD_AT(FileAreaRecord, PathCrc, 217);
TVX_FIELD_AT(FileAreaRecord, Extra1, 221);
TVX_FIELD_AT(FileAreaRecord, Extra2, 225);
TVX_FIELD_AT(FileAreaRecord, Flags, 229);

// Flags bit: the area keeps its descriptions in FILES.BBS, not in the BBS's storage.
inline constexpr std::uint8_t kAreaNoBbsStorage = 2;

inline constexpr std::size_t kFileAreaHeaderSize = sizeof(FileAreaHeader);
inline constexpr std::size_t kFileAreaRecordSize = sizeof(FileAreaRecord);

}  // namespace tvx
