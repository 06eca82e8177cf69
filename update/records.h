// Record layouts of the five data files that the update utility converts: the
// older layouts (magic 2,500, hatch 214, file area 2,535, group 2,561 and node
// 388 bytes) and the 6.01 layouts they become (2,556, 242, 2,539, 2,565, 398).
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
#include "common/base/fields.h"

namespace tvx {

// The systems linked to an area or a magic entry: 255 entries of a netaddress and
// a status byte, carried over byte for byte by every conversion.
using ExportArrayImage = ByteArray<2295>;

// Tag of a file echo: a text of at most 40 characters.
using FileEchoTagStr = PString<40>;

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
  ExportArrayImage MagicLinks;    // 205
};
TVX_RECORD_SIZE(OldMagicFileRec, 2500);
TVX_FIELD_AT(OldMagicFileRec, AreaTag, 14);
TVX_FIELD_AT(OldMagicFileRec, TargetArea, 27);
TVX_FIELD_AT(OldMagicFileRec, MagicPath, 40);
TVX_FIELD_AT(OldMagicFileRec, MagicCommand, 101);
TVX_FIELD_AT(OldMagicFileRec, KeepCount, 162);
TVX_FIELD_AT(OldMagicFileRec, OldSpare, 165);
TVX_FIELD_AT(OldMagicFileRec, MagicLinks, 205);

struct MagicFileMgrRec {
  std::uint8_t MagicKind;         // 0
  PString<12> FileMask;           // 1
  FileEchoTagStr AreaTag;         // 14
  FileEchoTagStr TargetArea;      // 55
  PString<60> MagicPath;          // 96
  PString<60> MagicCommand;       // 157
  std::int8_t KeepCount;          // 218
  std::uint8_t MagicDays;         // 219
  std::uint8_t MagicSpare;        // 220
  ByteArray<40> Spare;            // 221, zeros
  ExportArrayImage MagicLinks;    // 261
};
TVX_RECORD_SIZE(MagicFileMgrRec, 2556);
TVX_FIELD_AT(MagicFileMgrRec, FileMask, 1);
TVX_FIELD_AT(MagicFileMgrRec, AreaTag, 14);
TVX_FIELD_AT(MagicFileMgrRec, TargetArea, 55);
TVX_FIELD_AT(MagicFileMgrRec, MagicPath, 96);
TVX_FIELD_AT(MagicFileMgrRec, MagicCommand, 157);
TVX_FIELD_AT(MagicFileMgrRec, KeepCount, 218);
TVX_FIELD_AT(MagicFileMgrRec, MagicDays, 219);
TVX_FIELD_AT(MagicFileMgrRec, MagicSpare, 220);
TVX_FIELD_AT(MagicFileMgrRec, Spare, 221);
TVX_FIELD_AT(MagicFileMgrRec, MagicLinks, 261);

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

struct HatchMGRrec {
  FileEchoTagStr HatchArea;       // 0
  PString<79> HatchFiles;         // 41
  PString<12> HatchReplaces;      // 121
  PString<20> HatchMagic;         // 134
  PString<80> HatchDesc;          // 155
  std::uint8_t HatchDays;         // 236
  Bool8 HatchDupes;               // 237
  Bool8 HatchFlag;                // 238
  Bool8 HatchDisabled;            // 239
  ByteArray<2> Spare;             // 240, zeros
};
TVX_RECORD_SIZE(HatchMGRrec, 242);
TVX_FIELD_AT(HatchMGRrec, HatchFiles, 41);
TVX_FIELD_AT(HatchMGRrec, HatchReplaces, 121);
TVX_FIELD_AT(HatchMGRrec, HatchMagic, 134);
TVX_FIELD_AT(HatchMGRrec, HatchDesc, 155);
TVX_FIELD_AT(HatchMGRrec, HatchDays, 236);
TVX_FIELD_AT(HatchMGRrec, HatchDupes, 237);
TVX_FIELD_AT(HatchMGRrec, HatchFlag, 238);
TVX_FIELD_AT(HatchMGRrec, HatchDisabled, 239);
TVX_FIELD_AT(HatchMGRrec, Spare, 240);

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
  ExportArrayImage Links;         // 240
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

struct FileMGRrec {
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
  Real64 UnitCost;                // 196
  std::uint8_t UnitSize;          // 204
  std::uint8_t CostSplit;         // 205
  Real64 CostPercent;             // 206
  Bool8 KeepTicCost;              // 214
  Word16 AreaFlags2;              // 215
  Word16 AreaWords[4];            // 217
  Word16 MgrLevel;                // 225
  std::uint8_t MgrMark;           // 227
  std::uint8_t MgrSend;           // 228
  Bool8 MgrNoReceive;             // 229
  ByteArray<14> Spare;            // 230, zeros
  ExportArrayImage Links;         // 244
};
TVX_RECORD_SIZE(FileMGRrec, 2539);
TVX_FIELD_AT(FileMGRrec, AnnounceTemplate, 41);
TVX_FIELD_AT(FileMGRrec, Description, 54);
TVX_FIELD_AT(FileMGRrec, Group, 110);
TVX_FIELD_AT(FileMGRrec, AreaFlags, 111);
TVX_FIELD_AT(FileMGRrec, KeepFiles, 113);
TVX_FIELD_AT(FileMGRrec, Uplink, 115);
TVX_FIELD_AT(FileMGRrec, AreaPath, 116);
TVX_FIELD_AT(FileMGRrec, StatFiles, 177);
TVX_FIELD_AT(FileMGRrec, StatKb, 179);
TVX_FIELD_AT(FileMGRrec, StatYear, 181);
TVX_FIELD_AT(FileMGRrec, StatMonth, 182);
TVX_FIELD_AT(FileMGRrec, OldFdbFlag, 183);
TVX_FIELD_AT(FileMGRrec, AreaAka, 185);
TVX_FIELD_AT(FileMGRrec, DescSource, 186);
TVX_FIELD_AT(FileMGRrec, Banner, 187);
TVX_FIELD_AT(FileMGRrec, UnitCost, 196);
TVX_FIELD_AT(FileMGRrec, UnitSize, 204);
TVX_FIELD_AT(FileMGRrec, CostSplit, 205);
TVX_FIELD_AT(FileMGRrec, CostPercent, 206);
TVX_FIELD_AT(FileMGRrec, KeepTicCost, 214);
TVX_FIELD_AT(FileMGRrec, AreaFlags2, 215);
TVX_FIELD_AT(FileMGRrec, AreaWords, 217);
TVX_FIELD_AT(FileMGRrec, MgrLevel, 225);
TVX_FIELD_AT(FileMGRrec, MgrMark, 227);
TVX_FIELD_AT(FileMGRrec, MgrSend, 228);
TVX_FIELD_AT(FileMGRrec, MgrNoReceive, 229);
TVX_FIELD_AT(FileMGRrec, Spare, 230);
TVX_FIELD_AT(FileMGRrec, Links, 244);

struct GrpFileMgrRec {
  FileMGRrec Template;            // 0, the template for new areas of the group
  PString<25> GroupDesc;          // 2539
};
TVX_RECORD_SIZE(GrpFileMgrRec, 2565);
TVX_FIELD_AT(GrpFileMgrRec, GroupDesc, 2539);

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

struct NodeMGRrec {
  netaddress Address;             // 0
  PString<35> Sysop;              // 8
  PString<20> FilePassword;       // 44
  GroupArray Groups;              // 65
  std::uint8_t NodeLevel;         // 97
  Bool8 Inactive;                 // 98
  Bool8 NotifyNewEchoes;          // 99
  Bool8 CopyOtherFiles;           // 100
  Bool8 TicWithFreq;              // 101
  std::uint8_t FileStatus;        // 102
  std::uint8_t MailStatus;        // 103
  std::uint8_t TicMode;           // 104
  std::int8_t UseAka;             // 105
  Bool8 IncludeTemplate;          // 106
  Bool8 InNotifyList;             // 107
  std::uint8_t Archiver;          // 108
  Bool8 ForwardRequests;          // 109
  Bool8 AutoAdd;                  // 110
  PString<20> MgrPassword;        // 111
  Bool8 RemoteMaint;              // 132
  std::uint8_t PackMode;          // 133
  netaddress RouteVia;            // 134
  std::uint8_t Billing;           // 142
  GroupArray BillGroups;          // 143
  Real64 Credit;                  // 175
  Real64 WarnLevel;               // 183
  Real64 StopLevel;               // 191
  std::uint8_t BillPeriod;        // 199
  std::uint8_t BillDay;           // 200
  Real64 AddPercent;              // 201
  Word16 LastBillDay;             // 209
  PString<60> HoldDir;            // 211
  Real64 MembershipFee;           // 272
  PString<8> PktPassword;         // 280
  PString<60> EmailAddress;       // 289
  std::uint8_t InetSend;          // 350
  std::uint8_t InetGateway;       // 351
  Bool8 EncodeFreqs;              // 352
  std::uint8_t InetReroute;       // 353
  Bool8 CompressArcMail;          // 354
  ByteArray<43> Spare;            // 355, zeros
};
TVX_RECORD_SIZE(NodeMGRrec, 398);
TVX_FIELD_AT(NodeMGRrec, Sysop, 8);
TVX_FIELD_AT(NodeMGRrec, FilePassword, 44);
TVX_FIELD_AT(NodeMGRrec, Groups, 65);
TVX_FIELD_AT(NodeMGRrec, NodeLevel, 97);
TVX_FIELD_AT(NodeMGRrec, Inactive, 98);
TVX_FIELD_AT(NodeMGRrec, FileStatus, 102);
TVX_FIELD_AT(NodeMGRrec, UseAka, 105);
TVX_FIELD_AT(NodeMGRrec, Archiver, 108);
TVX_FIELD_AT(NodeMGRrec, AutoAdd, 110);
TVX_FIELD_AT(NodeMGRrec, MgrPassword, 111);
TVX_FIELD_AT(NodeMGRrec, RemoteMaint, 132);
TVX_FIELD_AT(NodeMGRrec, PackMode, 133);
TVX_FIELD_AT(NodeMGRrec, RouteVia, 134);
TVX_FIELD_AT(NodeMGRrec, Billing, 142);
TVX_FIELD_AT(NodeMGRrec, BillGroups, 143);
TVX_FIELD_AT(NodeMGRrec, Credit, 175);
TVX_FIELD_AT(NodeMGRrec, WarnLevel, 183);
TVX_FIELD_AT(NodeMGRrec, StopLevel, 191);
TVX_FIELD_AT(NodeMGRrec, BillPeriod, 199);
TVX_FIELD_AT(NodeMGRrec, BillDay, 200);
TVX_FIELD_AT(NodeMGRrec, AddPercent, 201);
TVX_FIELD_AT(NodeMGRrec, LastBillDay, 209);
TVX_FIELD_AT(NodeMGRrec, HoldDir, 211);
TVX_FIELD_AT(NodeMGRrec, MembershipFee, 272);
TVX_FIELD_AT(NodeMGRrec, PktPassword, 280);
TVX_FIELD_AT(NodeMGRrec, EmailAddress, 289);
TVX_FIELD_AT(NodeMGRrec, InetSend, 350);
TVX_FIELD_AT(NodeMGRrec, InetGateway, 351);
TVX_FIELD_AT(NodeMGRrec, EncodeFreqs, 352);
TVX_FIELD_AT(NodeMGRrec, InetReroute, 353);
TVX_FIELD_AT(NodeMGRrec, CompressArcMail, 354);
TVX_FIELD_AT(NodeMGRrec, Spare, 355);

}  // namespace tvx
