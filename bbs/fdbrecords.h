// The records of the BBS file databases, as exact byte images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/record_fields.h"

namespace tvx {

// ---- EzyCom (type 4) ----

// One file of an area's list file.
struct Ezyfilelistrecord {
  PString<12> Name;
  PString<50> Desc;
  Int32 Size;
  Word16 FileDate;  // BBS date word
  std::uint8_t Flags;
  std::uint8_t Reserved71;
  PString<35> Uploader;
  ByteArray<2> Reserved108;
};
TVX_RECORD_SIZE(Ezyfilelistrecord, 110);
TVX_FIELD_AT(Ezyfilelistrecord, Desc, 13);
TVX_FIELD_AT(Ezyfilelistrecord, Size, 64);
TVX_FIELD_AT(Ezyfilelistrecord, FileDate, 68);
TVX_FIELD_AT(Ezyfilelistrecord, Flags, 70);
TVX_FIELD_AT(Ezyfilelistrecord, Uploader, 72);
TVX_FIELD_AT(Ezyfilelistrecord, Reserved108, 108);

// One file of the global fast index "FFIDX.EZY".
struct Ezyfastindexrecord {
  PString<12> Name;  // column form
  Word16 Area;
  Bool8 Removed;
};
TVX_RECORD_SIZE(Ezyfastindexrecord, 16);
TVX_FIELD_AT(Ezyfastindexrecord, Area, 13);
TVX_FIELD_AT(Ezyfastindexrecord, Removed, 15);

// "SYSINFO.BBS" (types 4 and 12): only the file count is used.
struct Ezysysinforecord {
  Int32 Value0;
  PString<35> Text4;
  Int32 Value40;
  Word16 Word44;
  Word16 Files;
  Word16 Word48;
  PString<35> Text50;
  Word16 Word86;
  ByteArray<80> Reserved88;
};
TVX_RECORD_SIZE(Ezysysinforecord, 168);
TVX_FIELD_AT(Ezysysinforecord, Files, 46);
TVX_FIELD_AT(Ezysysinforecord, Text50, 50);
TVX_FIELD_AT(Ezysysinforecord, Reserved88, 88);

// List flags: removed (both EzyCom kinds); type 12 also passes over 4 and 16.
inline constexpr std::uint8_t kEzyRemoved = 32;
inline constexpr std::uint8_t kEzy110Hidden = 4 | 16 | 32;

// ---- EzyCom 1.10 (type 12) ----

struct Ezyfilelistrecord110 {
  Int32 TextPos;
  Word16 TextLen;  // with the NUL
  std::uint8_t Flags;
  PString<12> Name;
  Word16 BbsArea;
  Int32 Size;
  Word16 FileDate;    // BBS date word
  Word16 UploadDate;  // BBS date word
  ByteArray<5> Reserved30;
  PString<35> Uploader;
  ByteArray<57> Reserved71;
};
TVX_RECORD_SIZE(Ezyfilelistrecord110, 128);
TVX_FIELD_AT(Ezyfilelistrecord110, TextLen, 4);
TVX_FIELD_AT(Ezyfilelistrecord110, Flags, 6);
TVX_FIELD_AT(Ezyfilelistrecord110, Name, 7);
TVX_FIELD_AT(Ezyfilelistrecord110, BbsArea, 20);
TVX_FIELD_AT(Ezyfilelistrecord110, Size, 22);
TVX_FIELD_AT(Ezyfilelistrecord110, FileDate, 26);
TVX_FIELD_AT(Ezyfilelistrecord110, UploadDate, 28);
TVX_FIELD_AT(Ezyfilelistrecord110, Uploader, 35);
TVX_FIELD_AT(Ezyfilelistrecord110, Reserved71, 71);

// "FFIDX.BBS".
struct Ezyfastindexrecord110 {
  PString<12> Name;  // column form
  Word16 BbsArea;
  std::uint8_t Flags;  // 1 = removed
  Int32 Size;
};
TVX_RECORD_SIZE(Ezyfastindexrecord110, 20);
TVX_FIELD_AT(Ezyfastindexrecord110, BbsArea, 13);
TVX_FIELD_AT(Ezyfastindexrecord110, Flags, 15);
TVX_FIELD_AT(Ezyfastindexrecord110, Size, 16);

// ---- RemoteAccess 2 (type 6) ----

struct RAFILESHDRrecord {
  PString<12> Name;
  Int32 Size;
  Word32 Crc;
  PString<35> Uploader;
  Int32 UploadDate;  // packed
  Int32 FileDate;    // packed
  Int32 FileDate2;   // packed
  ByteArray<2> Reserved69;
  std::uint8_t Attr;
  PString<15> Reserved72;
  ByteArray<80> Reserved88;
  ByteArray<2> Reserved168;
  Int32 TextPos;
  ByteArray<20> Reserved174;
};
TVX_RECORD_SIZE(RAFILESHDRrecord, 194);
TVX_FIELD_AT(RAFILESHDRrecord, Size, 13);
TVX_FIELD_AT(RAFILESHDRrecord, Crc, 17);
TVX_FIELD_AT(RAFILESHDRrecord, Uploader, 21);
TVX_FIELD_AT(RAFILESHDRrecord, UploadDate, 57);
TVX_FIELD_AT(RAFILESHDRrecord, FileDate, 61);
TVX_FIELD_AT(RAFILESHDRrecord, FileDate2, 65);
TVX_FIELD_AT(RAFILESHDRrecord, Attr, 71);
TVX_FIELD_AT(RAFILESHDRrecord, Reserved72, 72);
TVX_FIELD_AT(RAFILESHDRrecord, Reserved88, 88);
TVX_FIELD_AT(RAFILESHDRrecord, TextPos, 170);

inline constexpr std::uint8_t kRaRemoved = 1;
inline constexpr std::uint8_t kRaHidden = 1 | 2 | 8 | 32;

struct RAFILESIDXrecord {
  PString<12> Name;
  Int32 UploadDate;  // packed
  ByteArray<20> Reserved17;
  Int32 TextPos;
};
TVX_RECORD_SIZE(RAFILESIDXrecord, 41);
TVX_FIELD_AT(RAFILESIDXrecord, UploadDate, 13);
TVX_FIELD_AT(RAFILESIDXrecord, Reserved17, 17);
TVX_FIELD_AT(RAFILESIDXrecord, TextPos, 37);

// ---- SynchroNet (type 21) ----

// A data record of ".DAT": text lines, unused bytes ETX.
struct SynchroDataRecord {
  ByteArray<7> Size;  // decimal; a first ETX: removed
  ByteArray<2> Crlf7;
  ByteArray<58> Line;  // the first description line
  ByteArray<2> Crlf67;
  ByteArray<30> Uploader;
  ByteArray<2> Crlf99;
  std::uint8_t Zero101;  // "0"
  ByteArray<4> Etx102;
  ByteArray<2> Crlf106;
  std::uint8_t Zero108;  // "0"
  ByteArray<2> Etx109;
  ByteArray<2> Crlf111;
  std::uint8_t More;  // "1" when the description has more lines, else a blank
  ByteArray<2> Zeros114;  // "00"
  ByteArray<2> Crlf116;
};
TVX_RECORD_SIZE(SynchroDataRecord, 118);
TVX_FIELD_AT(SynchroDataRecord, Crlf7, 7);
TVX_FIELD_AT(SynchroDataRecord, Line, 9);
TVX_FIELD_AT(SynchroDataRecord, Crlf67, 67);
TVX_FIELD_AT(SynchroDataRecord, Uploader, 69);
TVX_FIELD_AT(SynchroDataRecord, Crlf99, 99);
TVX_FIELD_AT(SynchroDataRecord, Zero101, 101);
TVX_FIELD_AT(SynchroDataRecord, Crlf106, 106);
TVX_FIELD_AT(SynchroDataRecord, Zero108, 108);
TVX_FIELD_AT(SynchroDataRecord, Crlf111, 111);
TVX_FIELD_AT(SynchroDataRecord, More, 113);
TVX_FIELD_AT(SynchroDataRecord, Zeros114, 114);
TVX_FIELD_AT(SynchroDataRecord, Crlf116, 116);

inline constexpr std::uint8_t kEtx = 3;

// An index record of ".IXB".
struct SynchroIndexRecord {
  ByteArray<11> Name;    // column form of 11
  ByteArray<3> Offset;   // of the data record: its number x 118
  Int32 Date;            // seconds since 1970
  ByteArray<4> Reserved18;
};
TVX_RECORD_SIZE(SynchroIndexRecord, 22);
TVX_FIELD_AT(SynchroIndexRecord, Offset, 11);
TVX_FIELD_AT(SynchroIndexRecord, Date, 14);
TVX_FIELD_AT(SynchroIndexRecord, Reserved18, 18);

// An extended record of ".EXB": the further lines, NUL-padded.
struct SynchroExtendedRecord {
  ByteArray<512> Text;
};
TVX_RECORD_SIZE(SynchroExtendedRecord, 512);

// ---- Renegade (types 7, 14) and Telegard 2.7 (type 10) ----

// One file; record 0 is a header (type 10: its word at 79 counts the records).
struct TelegardHDRrecord {
  PString<12> Name;  // column form
  PString<60> Desc;
  Word16 Points;
  ByteArray<2> Reserved76;
  std::uint8_t Extra;  // type 10: size mod 128
  Word16 Blocks;       // size div 128 + 1
  ByteArray<2> Reserved81;
  PString<36> Uploader;
  PString<8> Date;  // MM/DD/YY
  Word16 DayNumber;
  Int32 ExtBlock;  // -1: none
  Word32 Status;   // RenegadeFileStat
  ByteArray<10> Reserved139;
};
TVX_RECORD_SIZE(TelegardHDRrecord, 149);
TVX_FIELD_AT(TelegardHDRrecord, Desc, 13);
TVX_FIELD_AT(TelegardHDRrecord, Points, 74);
TVX_FIELD_AT(TelegardHDRrecord, Extra, 78);
TVX_FIELD_AT(TelegardHDRrecord, Blocks, 79);
TVX_FIELD_AT(TelegardHDRrecord, Uploader, 83);
TVX_FIELD_AT(TelegardHDRrecord, Date, 120);
TVX_FIELD_AT(TelegardHDRrecord, DayNumber, 129);
TVX_FIELD_AT(TelegardHDRrecord, ExtBlock, 131);
TVX_FIELD_AT(TelegardHDRrecord, Status, 135);
TVX_FIELD_AT(TelegardHDRrecord, Reserved139, 139);

// The status bits of a Renegade file.
enum RenegadeFileStat : std::uint8_t { rNotval = 0, rIsrequest = 1, rResumelater = 2, rHatched = 3 };

// One further description line of "EXTENDED.DAT" / "VERBOSE.DAT".
struct RenegadeTXTrecord {
  PString<50> Line;
};
TVX_RECORD_SIZE(RenegadeTXTrecord, 51);
using TelegardTXTrecord = RenegadeTXTrecord;

// ---- type 33 ----

// One file; record 0 is a header.
struct Type33Record {
  PString<12> Name;  // column form
  PString<50> Desc;
  ByteArray<6> Reserved64;
  Int32 Size;
  Word16 Reserved74;
  PString<36> Uploader;
  Int32 UploadDate;  // seconds since 1970
  Int32 ExtFirst;    // -1: none
  Word16 ExtCount;   // at most 99
  Word32 Status;
};
TVX_RECORD_SIZE(Type33Record, 127);
TVX_FIELD_AT(Type33Record, Reserved64, 64);
TVX_FIELD_AT(Type33Record, Size, 70);
TVX_FIELD_AT(Type33Record, Uploader, 76);
TVX_FIELD_AT(Type33Record, UploadDate, 113);
TVX_FIELD_AT(Type33Record, ExtFirst, 117);
TVX_FIELD_AT(Type33Record, ExtCount, 121);
TVX_FIELD_AT(Type33Record, Status, 123);

// ---- TAG (type 13) ----

// One file of ".DIR"; record 0 is a header whose word at 95 counts the records.
struct TagDirRecord {
  PString<12> Name;  // column form
  PString<78> Desc;
  ByteArray<3> Reserved92;
  Word16 Blocks;  // size div 128; in the header: the number of records
  PString<36> Uploader;
  PString<8> Date;  // MM/DD/YY
  Word16 DayNumber;
  std::uint8_t Flags;  // 1: not listed
  ByteArray<4> Reserved146;
};
TVX_RECORD_SIZE(TagDirRecord, 150);
TVX_FIELD_AT(TagDirRecord, Desc, 13);
TVX_FIELD_AT(TagDirRecord, Blocks, 95);
TVX_FIELD_AT(TagDirRecord, Uploader, 97);
TVX_FIELD_AT(TagDirRecord, Date, 134);
TVX_FIELD_AT(TagDirRecord, DayNumber, 143);
TVX_FIELD_AT(TagDirRecord, Flags, 145);
TVX_FIELD_AT(TagDirRecord, Reserved146, 146);

// ---- Telegard 3.0 (type 19) ----

// One file of ".FB".
struct Tg3FbRecord {
  PString<12> Name;  // column form
  PString<45> Line;  // the first description line
  Int32 ExtFirst;    // first ".FBE" record, -1: none
  Int32 Size;
  Int32 UploadDate;  // seconds since 1970
  Int32 FileDate;    // seconds since 1970
  ByteArray<4> Reserved75;
  std::uint8_t Value79;  // 44
  ByteArray<4> Reserved80;
  PString<36> Uploader;
  ByteArray<24> Reserved121;
};
TVX_RECORD_SIZE(Tg3FbRecord, 145);
TVX_FIELD_AT(Tg3FbRecord, Line, 13);
TVX_FIELD_AT(Tg3FbRecord, ExtFirst, 59);
TVX_FIELD_AT(Tg3FbRecord, Size, 63);
TVX_FIELD_AT(Tg3FbRecord, UploadDate, 67);
TVX_FIELD_AT(Tg3FbRecord, FileDate, 71);
TVX_FIELD_AT(Tg3FbRecord, Value79, 79);
TVX_FIELD_AT(Tg3FbRecord, Uploader, 84);
TVX_FIELD_AT(Tg3FbRecord, Reserved121, 121);

// Five further lines of ".FBE", chained.
struct Tg3FbeRecord {
  PString<12> Name;  // column form
  PString<45> Lines[5];
  Int32 Next;  // -1: the last
  ByteArray<10> Reserved247;
};
TVX_RECORD_SIZE(Tg3FbeRecord, 257);
TVX_FIELD_AT(Tg3FbeRecord, Lines, 13);
TVX_FIELD_AT(Tg3FbeRecord, Next, 243);
TVX_FIELD_AT(Tg3FbeRecord, Reserved247, 247);

// "FILES.IDX": every area's files.
struct Tg3IdxRecord {
  PString<12> Name;  // column form
  Int32 Area;        // -1: removed
  Int32 Record;      // of the entry in ".FB"
  ByteArray<4> Reserved21;
};
TVX_RECORD_SIZE(Tg3IdxRecord, 25);
TVX_FIELD_AT(Tg3IdxRecord, Area, 13);
TVX_FIELD_AT(Tg3IdxRecord, Record, 17);
TVX_FIELD_AT(Tg3IdxRecord, Reserved21, 21);

// ---- type 32 ----

// One file of ".FA".
struct Type32FaRecord {
  PString<12> Name;  // column form
  Int32 TextPos;     // in ".FAD"
  Word16 TextLen;
  Int32 Size;
  Int32 UploadDate;  // seconds since 1970
  Int32 FileDate;    // seconds since 1970
  ByteArray<4> Reserved31;
  Int32 Value35;  // 44
  ByteArray<4> Reserved39;
  PString<36> Uploader;
  ByteArray<16> Reserved80;
};
TVX_RECORD_SIZE(Type32FaRecord, 96);
TVX_FIELD_AT(Type32FaRecord, TextPos, 13);
TVX_FIELD_AT(Type32FaRecord, TextLen, 17);
TVX_FIELD_AT(Type32FaRecord, Size, 19);
TVX_FIELD_AT(Type32FaRecord, UploadDate, 23);
TVX_FIELD_AT(Type32FaRecord, FileDate, 27);
TVX_FIELD_AT(Type32FaRecord, Value35, 35);
TVX_FIELD_AT(Type32FaRecord, Uploader, 43);
TVX_FIELD_AT(Type32FaRecord, Reserved80, 80);

// "QFILES.IDX": every area's files.
struct Type32IdxRecord {
  PString<12> Name;  // column form
  Int32 Area;
  Int32 Removed;  // 1: removed
};
TVX_RECORD_SIZE(Type32IdxRecord, 21);
TVX_FIELD_AT(Type32IdxRecord, Area, 13);
TVX_FIELD_AT(Type32IdxRecord, Removed, 17);

// ---- ShotGun (type 25) ----
// The area records of "FA000000.DAT" and the group files are ShotGunFileArea
// (bbs/adderrecords.h): the sort order is byte 110, the file count the word at
// 165 and the total bytes the 32-bit value at 167.
inline constexpr std::size_t kShotGunSortAt = 110;

// One file of ".FIL".
struct ShotGunFilRecord {
  PString<12> Name;  // as given
  Int32 Size;
  Int32 Date;       // packed
  Int32 TextFirst;  // first ".TXT" record, counted from 1
  std::uint8_t TextCount;
  ByteArray<6> Reserved26;
  PString<30> Uploader;
  Int32 UploadDate;  // packed
  ByteArray<5> Reserved67;
};
TVX_RECORD_SIZE(ShotGunFilRecord, 72);
TVX_FIELD_AT(ShotGunFilRecord, Size, 13);
TVX_FIELD_AT(ShotGunFilRecord, Date, 17);
TVX_FIELD_AT(ShotGunFilRecord, TextFirst, 21);
TVX_FIELD_AT(ShotGunFilRecord, TextCount, 25);
TVX_FIELD_AT(ShotGunFilRecord, Uploader, 32);
TVX_FIELD_AT(ShotGunFilRecord, UploadDate, 63);
TVX_FIELD_AT(ShotGunFilRecord, Reserved67, 67);

// One description line of ".TXT".
struct ShotGunTxtRecord {
  PString<46> Line;
};
TVX_RECORD_SIZE(ShotGunTxtRecord, 47);

// ---- Concord (type 23) ----

struct ConcordHDRrecord {
  ByteArray<11> Name;  // column form of 11; a first blank: empty record
  Int32 Size;
  Int32 UploadDate;  // packed
  Word16 Reserved19;
  Word16 Flags;  // 1 = removed
  Int32 TextPos;
  Word16 TextLen;  // with the NUL
  std::uint8_t Marker;  // 7
};
TVX_RECORD_SIZE(ConcordHDRrecord, 30);
TVX_FIELD_AT(ConcordHDRrecord, Size, 11);
TVX_FIELD_AT(ConcordHDRrecord, UploadDate, 15);
TVX_FIELD_AT(ConcordHDRrecord, Flags, 21);
TVX_FIELD_AT(ConcordHDRrecord, TextPos, 23);
TVX_FIELD_AT(ConcordHDRrecord, TextLen, 27);
TVX_FIELD_AT(ConcordHDRrecord, Marker, 29);

}  // namespace tvx
