// The area records of the BBS packages whose file areas the record-file
// auto-adders append to. Each struct is the exact byte image of one record of the
// BBS's area file; bytes not named here are carried over from the template area
// (or zero). Texts are a length byte and their full capacity; character arrays
// (ByteArray) hold the characters of a text padded with NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/record_fields.h"

namespace tvx {

// RemoteAccess "FILES.RA" (168 bytes).
struct RAFileArea {
  Word16 AreaNumber;
  ByteArray<2> Kept2;
  PString<40> Name;
  std::uint8_t Kept45;
  PString<40> DownloadPath;
  ByteArray<81> Kept87;
};
TVX_RECORD_SIZE(RAFileArea, 168);
TVX_FIELD_AT(RAFileArea, Name, 4);
TVX_FIELD_AT(RAFileArea, DownloadPath, 46);
TVX_FIELD_AT(RAFileArea, Kept87, 87);

// Renegade "FBASES.DAT" (242 bytes).
struct RenegadeFileArea {
  PString<40> Name;
  PString<12> ListingFile;
  PString<40> DownloadPath;
  PString<40> UploadPath;
  ByteArray<106> Kept136;
};
TVX_RECORD_SIZE(RenegadeFileArea, 242);
TVX_FIELD_AT(RenegadeFileArea, ListingFile, 41);
TVX_FIELD_AT(RenegadeFileArea, DownloadPath, 54);
TVX_FIELD_AT(RenegadeFileArea, UploadPath, 95);
TVX_FIELD_AT(RenegadeFileArea, Kept136, 136);

// ProBoard "FILECFG.PRO" (266 bytes).
struct ProBoardFileArea {
  ByteArray<80> Name;
  ByteArray<80> ListingFile;
  ByteArray<80> DownloadPath;
  ByteArray<26> Kept240;
};
TVX_RECORD_SIZE(ProBoardFileArea, 266);
TVX_FIELD_AT(ProBoardFileArea, ListingFile, 80);
TVX_FIELD_AT(ProBoardFileArea, DownloadPath, 160);
TVX_FIELD_AT(ProBoardFileArea, Kept240, 240);

// SpitFire "SFFAREA.DAT" (268 bytes).
struct SpitFireFileArea {
  ByteArray<4> Kept0;
  PString<40> Name;
  PString<60> DownloadPath;  // the path test reads it up to a NUL it may hold
  PString<60> UploadPath;
  ByteArray<101> Kept167;
};
TVX_RECORD_SIZE(SpitFireFileArea, 268);
TVX_FIELD_AT(SpitFireFileArea, Name, 4);
TVX_FIELD_AT(SpitFireFileArea, DownloadPath, 45);
TVX_FIELD_AT(SpitFireFileArea, UploadPath, 106);
TVX_FIELD_AT(SpitFireFileArea, Kept167, 167);

// TAG "FBOARDS.DAT" (135 bytes).
struct TAGFileArea {
  PString<39> Name;
  PString<8> ListingBase;
  PString<30> DownloadPath;
  PString<30> UploadPath;
  ByteArray<24> Kept111;
};
TVX_RECORD_SIZE(TAGFileArea, 135);
TVX_FIELD_AT(TAGFileArea, ListingBase, 40);
TVX_FIELD_AT(TAGFileArea, DownloadPath, 49);
TVX_FIELD_AT(TAGFileArea, UploadPath, 80);
TVX_FIELD_AT(TAGFileArea, Kept111, 111);

// QuickBBS "FILECFG.DAT" (234 bytes).
struct QuickBBSFileArea {
  PString<66> Name;
  PString<66> DownloadPath;
  ByteArray<100> Kept134;
};
TVX_RECORD_SIZE(QuickBBSFileArea, 234);
TVX_FIELD_AT(QuickBBSFileArea, DownloadPath, 67);
TVX_FIELD_AT(QuickBBSFileArea, Kept134, 134);

// Concord "FAREAS.DAT" area record (391 bytes; the file's record size is kept in
// the FILEAREA.TVX header).
struct ConcordFileArea {
  ByteArray<4> Kept0;
  Word32 AreaFlags;             // bit 9: the area keeps no file database
  PString<60> Name;             // the tag
  ByteArray<91> Kept69;
  PString<67> DownloadPath;
  PString<8> FileBaseName;      // eight hexadecimal digits made from the tag
  ByteArray<74> Kept237;
  PString<79> ListingFile;
};
TVX_RECORD_SIZE(ConcordFileArea, 391);
TVX_FIELD_AT(ConcordFileArea, AreaFlags, 4);
TVX_FIELD_AT(ConcordFileArea, Name, 8);
TVX_FIELD_AT(ConcordFileArea, Kept69, 69);
TVX_FIELD_AT(ConcordFileArea, DownloadPath, 160);
TVX_FIELD_AT(ConcordFileArea, FileBaseName, 228);
TVX_FIELD_AT(ConcordFileArea, Kept237, 237);
TVX_FIELD_AT(ConcordFileArea, ListingFile, 311);
inline constexpr std::uint32_t kConcordNoFileBase = 1u << 9;
// Concord "CONFIG.DAT": the 32-bit count of file areas at this byte offset.
inline constexpr std::int64_t kConcordAreaCountAt = 34;

// TriBBS "FAREA.DAT" (4,096 bytes).
struct TriBBSFileArea {
  ByteArray<41> Name;
  ByteArray<81> DownloadPath;
  ByteArray<81> Kept122;
  ByteArray<81> ListingFile;
  ByteArray<3812> Kept284;
};
TVX_RECORD_SIZE(TriBBSFileArea, 4096);
TVX_FIELD_AT(TriBBSFileArea, DownloadPath, 41);
TVX_FIELD_AT(TriBBSFileArea, Kept122, 122);
TVX_FIELD_AT(TriBBSFileArea, ListingFile, 203);
TVX_FIELD_AT(TriBBSFileArea, Kept284, 284);

// ShotGun "FA000000.DAT" and its group files (304 bytes).
struct ShotGunFileArea {
  PString<40> Name;
  Word16 GroupFile;           // names the group file "FAnnnnnn.DAT"
  PString<50> ListingBase;
  ByteArray<17> Kept94;
  PString<40> DownloadPath;
  PString<12> Tag;
  Word16 Zero165;
  Word32 Zero167;
  Word16 AreaNumber;
  ByteArray<131> Kept173;
};
TVX_RECORD_SIZE(ShotGunFileArea, 304);
TVX_FIELD_AT(ShotGunFileArea, GroupFile, 41);
TVX_FIELD_AT(ShotGunFileArea, ListingBase, 43);
TVX_FIELD_AT(ShotGunFileArea, Kept94, 94);
TVX_FIELD_AT(ShotGunFileArea, DownloadPath, 111);
TVX_FIELD_AT(ShotGunFileArea, Tag, 152);
TVX_FIELD_AT(ShotGunFileArea, Zero165, 165);
TVX_FIELD_AT(ShotGunFileArea, Zero167, 167);
TVX_FIELD_AT(ShotGunFileArea, AreaNumber, 171);
TVX_FIELD_AT(ShotGunFileArea, Kept173, 173);

// PCBoard: the fields of a conference record of "CNAMES.@@@" the adder reads.
inline constexpr std::size_t kPcbDirListNameAt = 488, kPcbPathListNameAt = 521, kPcbListNameSize = 32;
// The conference record size the adder needs to read both fields.
inline constexpr std::size_t kPcbConferenceMin = kPcbPathListNameAt + kPcbListNameSize;
// The usual conference record size.
inline constexpr std::size_t kPcbConferenceSize = 554;

// PCBoard DIR list record (96 bytes), blank-filled.
struct DIRListRecord {
  ByteArray<30> ListingFile;
  ByteArray<30> DownloadPath;
  ByteArray<30> Description;
  ByteArray<5> Blanks;
  std::uint8_t Flag;  // 0 when the area keeps every file (KeepFiles -1), else 1
};
TVX_RECORD_SIZE(DIRListRecord, 96);
TVX_FIELD_AT(DIRListRecord, DownloadPath, 30);
TVX_FIELD_AT(DIRListRecord, Description, 60);
TVX_FIELD_AT(DIRListRecord, Blanks, 90);
TVX_FIELD_AT(DIRListRecord, Flag, 95);

}  // namespace tvx
