// The older record layouts of the five data files that the update utility converts
// (magic 2,500, hatch 214, file area 2,535, group 2,561 and node 388 bytes); the
// 6.01 layouts they become (2,556, 242, 2,539, 2,565, 398) are those of the data
// files (config/records/datarecords.h).
//
// All are fixed-size records without header, little-endian, texts stored as a
// length byte and their full capacity. The older layouts keep costs and credits
// in the 6-byte real, the 6.01 layouts in 8-byte IEEE reals. Field names are
// those of the 6.01 records; an older field that has a 6.01 counterpart carries
// the same name, bytes that are not carried over are called OldSpare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "common/base/record_fields.h"
#include "config/records/datarecords.h"

namespace tvx {

// ---- magic file names (MGICFILE.TVX) ----

struct OldMagicFileRec {
  std::uint8_t MagicKind;         // 0
  PString<12> FileMask;           // 1
  PString<12> AreaTag;            // 14
  PString<12> TargetArea;         // 27
  PString<60> MagicPath;          // 40
  PString<60> MagicCommand;       // 101
  std::int8_t KeepCount;          // 162
  std::uint8_t MagicDays;         // 163
  std::uint8_t MagicSpare;        // 164
  ByteArray<40> OldSpare;         // 165, not carried over
  ExportArray MagicLinks;    // 205
};
TVX_RECORD_SIZE(OldMagicFileRec, 2500);
TVX_FIELD_AT(OldMagicFileRec, AreaTag, 14);
TVX_FIELD_AT(OldMagicFileRec, TargetArea, 27);
TVX_FIELD_AT(OldMagicFileRec, MagicPath, 40);
TVX_FIELD_AT(OldMagicFileRec, MagicCommand, 101);
TVX_FIELD_AT(OldMagicFileRec, KeepCount, 162);
TVX_FIELD_AT(OldMagicFileRec, OldSpare, 165);
TVX_FIELD_AT(OldMagicFileRec, MagicLinks, 205);

// ---- hatch entries (HATCH.TVX) ----

struct OldHatchRec {
  PString<12> HatchArea;          // 0
  PString<79> HatchFiles;         // 13
  PString<12> HatchReplaces;      // 93
  PString<20> HatchMagic;         // 106
  PString<80> HatchDesc;          // 127
  std::uint8_t HatchDays;         // 208
  std::uint8_t HatchDupes;        // 209
  ByteArray<4> OldSpare;          // 210, not carried over
};
TVX_RECORD_SIZE(OldHatchRec, 214);
TVX_FIELD_AT(OldHatchRec, HatchFiles, 13);
TVX_FIELD_AT(OldHatchRec, HatchReplaces, 93);
TVX_FIELD_AT(OldHatchRec, HatchMagic, 106);
TVX_FIELD_AT(OldHatchRec, HatchDesc, 127);
TVX_FIELD_AT(OldHatchRec, HatchDays, 208);
TVX_FIELD_AT(OldHatchRec, OldSpare, 210);

// ---- file-echo areas (FAREAS.TVX) and groups (GRPFILE.TVX) ----

struct OldFileAreaRec {
  FileEchoTagStr Tag;             // 0
  PString<12> AnnounceTemplate;   // 41
  PString<55> Description;        // 54
  std::uint8_t Group;             // 110
  Word16 AreaFlags;               // 111
  std::int8_t KeepFiles;          // 113
  std::uint8_t ConvertTo;         // 114
  std::uint8_t Uplink;            // 115
  PString<60> AreaPath;           // 116
  Word16 StatFiles;               // 177
  Word16 StatKb;                  // 179
  std::uint8_t StatYear;          // 181
  std::uint8_t StatMonth;         // 182
  Word16 OldFdbFlag;              // 183
  std::int8_t AreaAka;            // 185
  std::uint8_t DescSource;        // 186
  PString<8> Banner;              // 187
  Real48 UnitCost;                // 196
  std::uint8_t UnitSize;          // 202
  std::uint8_t CostSplit;         // 203
  Real48 CostPercent;             // 204
  std::uint8_t KeepTicCost;       // 210
  Word16 AreaFlags2;              // 211
  Word16 AreaWords[4];            // 213
  Word16 MgrLevel;                // 221
  std::uint8_t MgrMark;           // 223
  std::uint8_t MgrSend;           // 224
  std::uint8_t MgrNoReceive;      // 225
  ByteArray<14> OldSpare;         // 226, not carried over
  ExportArray Links;         // 240
};
TVX_RECORD_SIZE(OldFileAreaRec, 2535);
TVX_FIELD_AT(OldFileAreaRec, Group, 110);
TVX_FIELD_AT(OldFileAreaRec, AreaPath, 116);
TVX_FIELD_AT(OldFileAreaRec, OldFdbFlag, 183);
TVX_FIELD_AT(OldFileAreaRec, Banner, 187);
TVX_FIELD_AT(OldFileAreaRec, UnitCost, 196);
TVX_FIELD_AT(OldFileAreaRec, UnitSize, 202);
TVX_FIELD_AT(OldFileAreaRec, CostPercent, 204);
TVX_FIELD_AT(OldFileAreaRec, KeepTicCost, 210);
TVX_FIELD_AT(OldFileAreaRec, AreaWords, 213);
TVX_FIELD_AT(OldFileAreaRec, MgrLevel, 221);
TVX_FIELD_AT(OldFileAreaRec, MgrNoReceive, 225);
TVX_FIELD_AT(OldFileAreaRec, OldSpare, 226);
TVX_FIELD_AT(OldFileAreaRec, Links, 240);

struct OldGroupRec {
  OldFileAreaRec Template;        // 0, the template for new areas of the group
  PString<25> GroupDesc;          // 2535
};
TVX_RECORD_SIZE(OldGroupRec, 2561);
TVX_FIELD_AT(OldGroupRec, GroupDesc, 2535);

// ---- nodes (NODEFILE.TVX) ----

struct OldNodeRec {
  netaddress Address;             // 0
  PString<35> Sysop;              // 8
  PString<20> FilePassword;       // 44
  GroupArray Groups;              // 65
  std::uint8_t NodeLevel;         // 97
  std::uint8_t Inactive;          // 98
  std::uint8_t NotifyNewEchoes;   // 99
  std::uint8_t CopyOtherFiles;    // 100
  std::uint8_t TicWithFreq;       // 101
  std::uint8_t FileStatus;        // 102
  std::uint8_t MailStatus;        // 103
  std::uint8_t TicMode;           // 104
  std::int8_t UseAka;             // 105
  std::uint8_t IncludeTemplate;   // 106
  std::uint8_t InNotifyList;      // 107
  std::uint8_t Archiver;          // 108
  std::uint8_t ForwardRequests;   // 109
  std::uint8_t AutoAdd;           // 110
  PString<20> MgrPassword;        // 111
  std::uint8_t RemoteMaint;       // 132
  std::uint8_t PackMode;          // 133
  netaddress RouteVia;            // 134
  std::uint8_t Billing;           // 142
  GroupArray BillGroups;          // 143
  Real48 Credit;                  // 175
  Real48 WarnLevel;               // 181
  Real48 StopLevel;               // 187
  std::uint8_t BillPeriod;        // 193
  std::uint8_t BillDay;           // 194
  Real48 AddPercent;              // 195
  Word16 LastBillDay;             // 201
  PString<60> HoldDir;            // 203
  Real48 MembershipFee;           // 264
  PString<8> PktPassword;         // 270
  PString<60> EmailAddress;       // 279
  std::uint8_t InetSend;          // 340
  std::uint8_t InetGateway;       // 341
  std::uint8_t EncodeFreqs;       // 342
  std::uint8_t InetReroute;       // 343
  std::uint8_t CompressArcMail;   // 344
  ByteArray<43> OldSpare;         // 345, not carried over
};
TVX_RECORD_SIZE(OldNodeRec, 388);
TVX_FIELD_AT(OldNodeRec, Sysop, 8);
TVX_FIELD_AT(OldNodeRec, Groups, 65);
TVX_FIELD_AT(OldNodeRec, NodeLevel, 97);
TVX_FIELD_AT(OldNodeRec, AutoAdd, 110);
TVX_FIELD_AT(OldNodeRec, MgrPassword, 111);
TVX_FIELD_AT(OldNodeRec, RouteVia, 134);
TVX_FIELD_AT(OldNodeRec, BillGroups, 143);
TVX_FIELD_AT(OldNodeRec, Credit, 175);
TVX_FIELD_AT(OldNodeRec, WarnLevel, 181);
TVX_FIELD_AT(OldNodeRec, StopLevel, 187);
TVX_FIELD_AT(OldNodeRec, BillPeriod, 193);
TVX_FIELD_AT(OldNodeRec, AddPercent, 195);
TVX_FIELD_AT(OldNodeRec, LastBillDay, 201);
TVX_FIELD_AT(OldNodeRec, HoldDir, 203);
TVX_FIELD_AT(OldNodeRec, MembershipFee, 264);
TVX_FIELD_AT(OldNodeRec, PktPassword, 270);
TVX_FIELD_AT(OldNodeRec, EmailAddress, 279);
TVX_FIELD_AT(OldNodeRec, InetSend, 340);
TVX_FIELD_AT(OldNodeRec, OldSpare, 345);

}  // namespace tvx
