// Records of the indexed data files and their index entries.
//
// Each data file holds fixed-size records back to back from offset 0, no header;
// each index file holds entries of the record's key fields followed by the record
// number (unsigned 16-bit), sorted by key. Integers are little-endian, reals IEEE
// doubles, texts a length byte and their full capacity. The files:
//   MGICFILE  MagicFileMgrRec (2,556)   MagicMGRidx (16)
//   REPORTS   GroupMgrRec (2,637)       GroupMGRidx (35)
//   HATCH     HatchMGRrec (242)         HatchMgrIdx (43)
//   FAREAS    FileMGRrec (2,539)        FileMGRidx (44)
//   MAREAS    EchoMGRrec (2,767)        EchoMgrIdx (44)
//   NODEFILE  NodeMGRrec (398)          NodeMGRidx (10)
//   GRPFILE   GrpFileMgrRec (2,565)     GrpFileMgrIdx (71)
//   BBSAREAS  NewFileMgrRec (8,057)     NewFileMgrIdx (59)
//   AREAS     AreaMGRRec (8,400)        AreaMgrIdx (58)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "common/base/fields.h"
#include "config/records/exportarray.h"

namespace tvx {

// Tag of a file echo or mail echo: a text of at most 40 characters.
using FileEchoTagStr = PString<40>;

// ---- magic file names (MGICFILE.TVX) ----

// The magic kinds: the action a magic entry stands for.
enum MagicKindType : std::uint8_t {
  AdoptFile = 1,      // also install into TargetArea
  ExecCommand = 2,    // run MagicCommand for the installed file
  ForwardTo = 3,      // also send to MagicLinks
  MoveToArea = 4,     // TargetArea becomes the file's area
  NoForward = 5,      // install without forwarding
  OtherPath = 6,      // install into MagicPath
  UpdateAlias = 7,    // point the request alias FileMask at the file
  CopyFile = 8,       // copy the installed file to MagicPath
  KeepNum = 9,        // the area keeps KeepCount versions
  HatchNew = 10,      // hatch new files of AreaTag on MagicDays
  PickUpFile = 11,    // pick up files of MagicPath, send to MagicLinks
  UnpackFile = 12,    // unpack the installed file into MagicPath
  PassThruFile = 13,  // not kept in the area
  DeletingFile = 14,  // erase the received file
  ServiceRequest = 15 // a file request for AreaTag with password FileMask
};

// When the processing applies an entry of a kind.
enum class MagicStage : std::uint8_t { None, BeforeInstall, AfterInstall, Scan, FileRequest };

// The stage of a kind; None for a value outside 1..15.
constexpr MagicStage MagicKindStage(std::uint8_t kind) {
  switch (kind) {
    case MoveToArea: case NoForward: case OtherPath: case KeepNum: case PassThruFile:
    case DeletingFile: return MagicStage::BeforeInstall;
    case AdoptFile: case ExecCommand: case ForwardTo: case UpdateAlias: case CopyFile:
    case UnpackFile: return MagicStage::AfterInstall;
    case HatchNew: case PickUpFile: return MagicStage::Scan;
    case ServiceRequest: return MagicStage::FileRequest;
    default: return MagicStage::None;
  }
}

// The word of the processing log for a kind ("MAGIC:" and this); empty for kind 15
// and values outside 1..14.
constexpr std::string_view MagicKindName(std::uint8_t kind) {
  constexpr std::string_view kNames[] = {
      "",         "AdoptFile",  "ExecCommand", "ForwardTo",  "MoveToArea",
      "NoForward", "OtherPath", "UpdateAlias", "CopyFile",   "KeepNum",
      "HatchNew", "PickUpFile", "UnpackFile",  "PassThruFile", "DeletingFile"};
  return kind < std::size(kNames) ? kNames[kind] : std::string_view{};
}

struct MagicFileMgrRec {
  std::uint8_t MagicKind;         // 0, MagicKindType
  PString<12> FileMask;           // 1, the key (kind 15: the service's password)
  FileEchoTagStr AreaTag;         // 14, empty or "*** ALL ***": every area
  FileEchoTagStr TargetArea;      // 55
  PString<60> MagicPath;          // 96
  PString<60> MagicCommand;       // 157
  std::int8_t KeepCount;          // 218
  std::uint8_t MagicDays;         // 219, bit n day n (0 Sunday), bit 7 every day
  std::uint8_t MagicSpare;        // 220
  ByteArray<40> Spare;            // 221, zeros
  ExportArray MagicLinks;         // 261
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

struct MagicMGRidx {
  PString<12> FileMask;    // 0
  std::uint8_t MagicKind;  // 13
  Word16 RecNo;            // 14
};
TVX_RECORD_SIZE(MagicMGRidx, 16);
TVX_FIELD_AT(MagicMGRidx, MagicKind, 13);
TVX_FIELD_AT(MagicMGRidx, RecNo, 14);

// ---- hatch entries (HATCH.TVX) ----

struct HatchMGRrec {
  FileEchoTagStr HatchArea;       // 0, the key
  PString<79> HatchFiles;         // 41
  PString<12> HatchReplaces;      // 121
  PString<20> HatchMagic;         // 134
  PString<80> HatchDesc;          // 155
  std::uint8_t HatchDays;         // 236, as MagicDays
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

struct HatchMgrIdx {
  FileEchoTagStr HatchArea;  // 0
  Word16 RecNo;              // 41
};
TVX_RECORD_SIZE(HatchMgrIdx, 43);
TVX_FIELD_AT(HatchMgrIdx, RecNo, 41);

// ---- file-echo areas (FAREAS.TVX) and groups (GRPFILE.TVX) ----

// AreaFlags bits.
inline constexpr std::uint16_t kAreaRecordNewFiles = 0x0001;    // report and FILES.TVX
inline constexpr std::uint16_t kAreaHonourReplaces = 0x0002;    // TIC "Replaces" line
inline constexpr std::uint16_t kAreaRepackSame = 0x0004;        // repack archives of ConvertTo too
inline constexpr std::uint16_t kAreaPassThrough = 0x0008;       // files kept in the queue only
inline constexpr std::uint16_t kAreaDupeCheck = 0x0010;         // duplicate check
inline constexpr std::uint16_t kAreaAddFileIdDiz = 0x0020;      // add FILE_ID.DIZ to archives
inline constexpr std::uint16_t kAreaAlwaysSeenby = 0x0080;      // own and sender Seenby lines always
inline constexpr std::uint16_t kAreaSecure = 0x0100;            // only linked senders with send right
inline constexpr std::uint16_t kAreaNoFilesBbs = 0x0200;        // FILES.BBS not updated
inline constexpr std::uint16_t kAreaQueueForward = 0x0400;      // forwarded files via the queue
inline constexpr std::uint16_t kAreaPictureSize = 0x0800;       // GIF/JPEG size before description
inline constexpr std::uint16_t kAreaVirusScan = 0x1000;         // unpack and scan archives
inline constexpr std::uint16_t kAreaHonourMagic = 0x2000;       // TIC "Magic" line
inline constexpr std::uint16_t kAreaUseFileDatabase = 0x4000;   // descriptions in the BBS database
inline constexpr std::uint16_t kAreaConvertProtected = 0x8000;  // also change protected archives

// AreaFlags2 bits.
inline constexpr std::uint16_t kArea2DirFromTag = 0x0001;       // a new area's directory named after the tag
inline constexpr std::uint16_t kArea2AutoAdded = 0x0002;        // added automatically
inline constexpr std::uint16_t kArea2ConvertInner = 0x0004;     // convert archives inside archives
inline constexpr std::uint16_t kArea2PackNonArchive = 0x0008;   // pack files that are no archive
inline constexpr std::uint16_t kArea2AddToBbs = 0x0010;         // a new area is added to the BBS's file areas
inline constexpr std::uint16_t kArea2NoDizImport = 0x0020;      // FILE_ID.DIZ not imported
inline constexpr std::uint16_t kArea2FilesBbsToo = 0x0040;      // FILES.BBS beside the database
inline constexpr std::uint16_t kArea2NoHoldDirCopy = 0x0080;    // not copied to holding directories

// Area-manager settings of an area: how it shows in area lists and how systems connect.
struct AreaMgrSettings {
  Word16 MgrLevel;        // 0
  std::uint8_t MgrMark;   // 2, 0 "!", 1 ".", other no mark
  std::uint8_t MgrSend;   // 3, 1: connecting systems get the send right
  Bool8 MgrNoReceive;     // 4, connecting systems receive no files
};
TVX_RECORD_SIZE(AreaMgrSettings, 5);

struct FileMGRrec {
  FileEchoTagStr Tag;             // 0, the key (group record: the tag masks)
  PString<12> AnnounceTemplate;   // 41
  PString<55> Description;        // 54
  std::uint8_t Group;             // 110
  Word16 AreaFlags;               // 111, kArea* bits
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
  Word16 AreaFlags2;              // 215, kArea2* bits
  Word16 AreaWords[4];            // 217
  Word16 MgrLevel;                // 225
  std::uint8_t MgrMark;           // 227
  std::uint8_t MgrSend;           // 228
  Bool8 MgrNoReceive;             // 229
  ByteArray<14> Spare;            // 230, zeros
  ExportArray Links;              // 244
};
TVX_RECORD_SIZE(FileMGRrec, 2539);
TVX_FIELD_AT(FileMGRrec, AnnounceTemplate, 41);
TVX_FIELD_AT(FileMGRrec, Description, 54);
TVX_FIELD_AT(FileMGRrec, Group, 110);
TVX_FIELD_AT(FileMGRrec, AreaFlags, 111);
TVX_FIELD_AT(FileMGRrec, KeepFiles, 113);
TVX_FIELD_AT(FileMGRrec, ConvertTo, 114);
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

struct FileMGRidx {
  FileEchoTagStr Tag;   // 0
  std::uint8_t Group;   // 41
  Word16 RecNo;         // 42
};
TVX_RECORD_SIZE(FileMGRidx, 44);
TVX_FIELD_AT(FileMGRidx, Group, 41);
TVX_FIELD_AT(FileMGRidx, RecNo, 42);

struct GrpFileMgrRec {
  FileMGRrec Template;            // 0, the template for new areas of the group
  PString<25> GroupDesc;          // 2539
};
TVX_RECORD_SIZE(GrpFileMgrRec, 2565);
TVX_FIELD_AT(GrpFileMgrRec, GroupDesc, 2539);

struct GrpFileMgrIdx {
  std::uint8_t Group;        // 0, from record offset 110
  FileEchoTagStr Tag;        // 1, the tag masks, from record offset 0
  PString<25> GroupDesc;     // 42
  std::uint8_t Uplink;       // 68, from record offset 115
  Word16 RecNo;              // 69
};
TVX_RECORD_SIZE(GrpFileMgrIdx, 71);
TVX_FIELD_AT(GrpFileMgrIdx, Tag, 1);
TVX_FIELD_AT(GrpFileMgrIdx, GroupDesc, 42);
TVX_FIELD_AT(GrpFileMgrIdx, Uplink, 68);
TVX_FIELD_AT(GrpFileMgrIdx, RecNo, 69);

// ---- nodes (NODEFILE.TVX) ----

struct NodeMGRrec {
  netaddress Address;             // 0, the key
  PString<35> Sysop;              // 8
  PString<20> FilePassword;       // 44
  GroupArray Groups;              // 65 (level 0: a text of group letters)
  std::uint8_t NodeLevel;         // 97, 2 in the current form
  Bool8 Inactive;                 // 98
  Bool8 NotifyNewEchoes;          // 99
  Bool8 CopyOtherFiles;           // 100
  Bool8 TicWithFreq;              // 101
  std::uint8_t FileStatus;        // 102, 0 None 1 Hold 2 Crash 3 Direct 4 Hold Direct 5 Crash Direct
  std::uint8_t MailStatus;        // 103, same values
  std::uint8_t TicMode;           // 104
  std::int8_t UseAka;             // 105, 0..40, -1 by AKA matching
  Bool8 IncludeTemplate;          // 106
  Bool8 InNotifyList;             // 107
  std::uint8_t Archiver;          // 108
  Bool8 ForwardRequests;          // 109
  Bool8 AutoAdd;                  // 110
  PString<20> MgrPassword;        // 111
  Bool8 RemoteMaint;              // 132
  std::uint8_t PackMode;          // 133
  netaddress RouteVia;            // 134
  std::uint8_t Billing;           // 142, 0 no 1 yes 2 membership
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
TVX_FIELD_AT(NodeMGRrec, NotifyNewEchoes, 99);
TVX_FIELD_AT(NodeMGRrec, CopyOtherFiles, 100);
TVX_FIELD_AT(NodeMGRrec, TicWithFreq, 101);
TVX_FIELD_AT(NodeMGRrec, FileStatus, 102);
TVX_FIELD_AT(NodeMGRrec, MailStatus, 103);
TVX_FIELD_AT(NodeMGRrec, TicMode, 104);
TVX_FIELD_AT(NodeMGRrec, UseAka, 105);
TVX_FIELD_AT(NodeMGRrec, IncludeTemplate, 106);
TVX_FIELD_AT(NodeMGRrec, InNotifyList, 107);
TVX_FIELD_AT(NodeMGRrec, Archiver, 108);
TVX_FIELD_AT(NodeMGRrec, ForwardRequests, 109);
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

struct NodeMGRidx {
  netaddress Address;  // 0
  Word16 RecNo;        // 8
};
TVX_RECORD_SIZE(NodeMGRidx, 10);
TVX_FIELD_AT(NodeMGRidx, RecNo, 8);

// ---- report definitions (REPORTS.TVX) ----

struct GroupMgrRec {
  GroupArray ReportGroups;        // 0, the key (level not 1: a text of group letters)
  std::uint8_t ReportLevel;       // 32, 1 in the current form
  Bool8 ReportInactive;           // 33
  ByteArray<3> ReportSpare;       // 34
  std::uint8_t ReportAka;         // 37
  std::int8_t ReportOrigin;       // 38, -1 none, -2 no kludges and no origin
  PString<8> ReportTemplate;      // 39, empty: the definition is skipped
  PString<35> ReportFrom;         // 48
  PString<35> ReportTo;           // 84
  PString<72> ReportSubject;      // 120
  std::uint8_t ReportBaseType;    // 193, MsgBaseType
  Word16 ReportBoard;             // 194
  FileEchoTagStr ReportEchoTag;   // 196
  PString<60> ReportPath;         // 237
  ExportArray ReportLinks;        // 298
  ByteArray<44> Spare;            // 2593, zeros
};
TVX_RECORD_SIZE(GroupMgrRec, 2637);
TVX_FIELD_AT(GroupMgrRec, ReportLevel, 32);
TVX_FIELD_AT(GroupMgrRec, ReportInactive, 33);
TVX_FIELD_AT(GroupMgrRec, ReportSpare, 34);
TVX_FIELD_AT(GroupMgrRec, ReportAka, 37);
TVX_FIELD_AT(GroupMgrRec, ReportOrigin, 38);
TVX_FIELD_AT(GroupMgrRec, ReportTemplate, 39);
TVX_FIELD_AT(GroupMgrRec, ReportFrom, 48);
TVX_FIELD_AT(GroupMgrRec, ReportTo, 84);
TVX_FIELD_AT(GroupMgrRec, ReportSubject, 120);
TVX_FIELD_AT(GroupMgrRec, ReportBaseType, 193);
TVX_FIELD_AT(GroupMgrRec, ReportBoard, 194);
TVX_FIELD_AT(GroupMgrRec, ReportEchoTag, 196);
TVX_FIELD_AT(GroupMgrRec, ReportPath, 237);
TVX_FIELD_AT(GroupMgrRec, ReportLinks, 298);
TVX_FIELD_AT(GroupMgrRec, Spare, 2593);

struct GroupMGRidx {
  GroupArray ReportGroups;  // 0
  Bool8 ReportInactive;     // 32
  Word16 RecNo;             // 33
};
TVX_RECORD_SIZE(GroupMGRidx, 35);
TVX_FIELD_AT(GroupMGRidx, ReportInactive, 32);
TVX_FIELD_AT(GroupMGRidx, RecNo, 33);

// ---- mail echoes (MAREAS.TVX) ----

// EchoFlags bits.
inline constexpr std::uint16_t kEchoDupeCheck = 0x0002;       // duplicate check always
inline constexpr std::uint16_t kEchoSeenByUnmarked = 0x0004;  // links with status 04 not in SEEN-BY
inline constexpr std::uint16_t kEchoKeepSeenBy = 0x0008;      // SEEN-BY kept in the local copy
inline constexpr std::uint16_t kEchoSecure = 0x0010;          // only linked senders with send right
inline constexpr std::uint16_t kEchoPassThrough = 0x0020;     // pass-through: forwarded, not stored

// Purge settings of a conference's message base, carried unchanged.
struct EchoPurgeRec {
  Word16 Settings[3];
};
TVX_RECORD_SIZE(EchoPurgeRec, 6);

// Area-manager settings of a conference, laid out as those of a file echo.
using EchoMgrSettings = AreaMgrSettings;

// The own address numbers 0..40 added to SEEN-BY lines (bit n mod 8 of byte n div 8).
struct SeenByList {
  ByteArray<6> bits;

  bool has(std::uint8_t n) const { return n < 48 && ((bits[n >> 3] >> (n & 7)) & 1); }
  void include(std::uint8_t n) {
    if (n < 48) bits[n >> 3] = static_cast<std::uint8_t>(bits[n >> 3] | (1u << (n & 7)));
  }
};
TVX_RECORD_SIZE(SeenByList, 6);

struct EchoMGRrec {
  FileEchoTagStr Tag;             // 0, the key
  PString<55> Description;        // 41
  std::uint8_t Group;             // 97
  std::uint8_t EchoReserved;      // 98
  std::int8_t EchoAka;            // 99
  EchoPurgeRec EchoPurge;         // 100
  std::uint8_t EchoBaseType;      // 106, MsgBaseType
  Word16 EchoBoard;               // 107
  PString<60> EchoPath;           // 109
  PString<40> EchoBaseTag;        // 170
  EchoMgrSettings EchoMgr;        // 211
  Word16 EchoFlags;               // 216, kEcho* bits
  SeenByList SeenBy;              // 218
  ByteArray<248> Spare;           // 224, zeros
  ExportArray Links;              // 472
};
TVX_RECORD_SIZE(EchoMGRrec, 2767);
TVX_FIELD_AT(EchoMGRrec, Description, 41);
TVX_FIELD_AT(EchoMGRrec, Group, 97);
TVX_FIELD_AT(EchoMGRrec, EchoReserved, 98);
TVX_FIELD_AT(EchoMGRrec, EchoAka, 99);
TVX_FIELD_AT(EchoMGRrec, EchoPurge, 100);
TVX_FIELD_AT(EchoMGRrec, EchoBaseType, 106);
TVX_FIELD_AT(EchoMGRrec, EchoBoard, 107);
TVX_FIELD_AT(EchoMGRrec, EchoPath, 109);
TVX_FIELD_AT(EchoMGRrec, EchoBaseTag, 170);
TVX_FIELD_AT(EchoMGRrec, EchoMgr, 211);
TVX_FIELD_AT(EchoMGRrec, EchoFlags, 216);
TVX_FIELD_AT(EchoMGRrec, SeenBy, 218);
TVX_FIELD_AT(EchoMGRrec, Spare, 224);
TVX_FIELD_AT(EchoMGRrec, Links, 472);

struct EchoMgrIdx {
  FileEchoTagStr Tag;   // 0
  std::uint8_t Group;   // 41
  Word16 RecNo;         // 42
};
TVX_RECORD_SIZE(EchoMgrIdx, 44);
TVX_FIELD_AT(EchoMgrIdx, Group, 41);
TVX_FIELD_AT(EchoMgrIdx, RecNo, 42);

// ---- BBS areas (BBSAREAS.TVX) and FileFind areas (AREAS.TVX) ----

// A set of the compiled file-area numbers 1..64,000: bit n - 1 for area n, least
// significant bit of each byte first.
struct FileAreasArray {
  ByteArray<8000> bits;

  bool has(std::uint16_t area) const {
    return area >= 1 && area <= 64000 && ((bits[(area - 1u) >> 3] >> ((area - 1u) & 7)) & 1);
  }
  void include(std::uint16_t area) {
    if (area >= 1 && area <= 64000)
      bits[(area - 1u) >> 3] = static_cast<std::uint8_t>(bits[(area - 1u) >> 3] | (1u << ((area - 1u) & 7)));
  }
};
TVX_RECORD_SIZE(FileAreasArray, 8000);

struct NewFileMgrRec {
  PString<55> Name;        // 0, the key
  std::uint8_t Group;      // 56, report group of the new files found
  FileAreasArray Areas;    // 57
};
TVX_RECORD_SIZE(NewFileMgrRec, 8057);
TVX_FIELD_AT(NewFileMgrRec, Group, 56);
TVX_FIELD_AT(NewFileMgrRec, Areas, 57);

struct NewFileMgrIdx {
  std::uint8_t Group;  // 0
  PString<55> Name;    // 1
  Word16 RecNo;        // 57
};
TVX_RECORD_SIZE(NewFileMgrIdx, 59);
TVX_FIELD_AT(NewFileMgrIdx, Name, 1);
TVX_FIELD_AT(NewFileMgrIdx, RecNo, 57);

// A FileFind area. The fields named Extra carry bytes whose meaning belongs to the
// FileFind robot and the programs that keep the list.
struct AreaMGRRec {
  PString<55> Name;          // 0, the key
  FileEchoTagStr EchoTag;    // 56, tag of a scanned packet echo
  PString<40> ReplyTag;      // 97, reply echo tag or reply area name
  std::uint8_t OriginLine;   // 138, 255 none, 254 neither kludges nor origin
  Word16 Board;              // 139
  Word16 ReplyBoard;         // 141, board of the replies
  std::uint8_t Aka;          // 143
  PString<60> BasePath;      // 144
  PString<60> ReplyPath;     // 205, reply base path, or the internet address of the replies
  std::uint8_t BaseType;     // 266, MsgBaseType of the scanned base
  std::uint8_t ReplyType;    // 267, MsgBaseType of the replies (_Netmail: netmail)
  PString<8> Extra268;       // 268
  PString<8> Extra277;       // 277
  PString<8> ReplyTemplate;  // 286, empty: "FILEFIND"
  Bool8 Disabled;            // 295
  std::uint8_t Limit;        // 296, 0 taken as 15
  FileAreasArray Areas;      // 297
  ByteArray<103> Reserved;   // 8297, zeros
};
TVX_RECORD_SIZE(AreaMGRRec, 8400);
TVX_FIELD_AT(AreaMGRRec, EchoTag, 56);
TVX_FIELD_AT(AreaMGRRec, ReplyTag, 97);
TVX_FIELD_AT(AreaMGRRec, OriginLine, 138);
TVX_FIELD_AT(AreaMGRRec, Board, 139);
TVX_FIELD_AT(AreaMGRRec, ReplyBoard, 141);
TVX_FIELD_AT(AreaMGRRec, Aka, 143);
TVX_FIELD_AT(AreaMGRRec, BasePath, 144);
TVX_FIELD_AT(AreaMGRRec, ReplyPath, 205);
TVX_FIELD_AT(AreaMGRRec, BaseType, 266);
TVX_FIELD_AT(AreaMGRRec, ReplyType, 267);
TVX_FIELD_AT(AreaMGRRec, Extra268, 268);
TVX_FIELD_AT(AreaMGRRec, Extra277, 277);
TVX_FIELD_AT(AreaMGRRec, ReplyTemplate, 286);
TVX_FIELD_AT(AreaMGRRec, Disabled, 295);
TVX_FIELD_AT(AreaMGRRec, Limit, 296);
TVX_FIELD_AT(AreaMGRRec, Areas, 297);
TVX_FIELD_AT(AreaMGRRec, Reserved, 8297);

struct AreaMgrIdx {
  PString<55> Name;  // 0
  Word16 RecNo;      // 56
};
TVX_RECORD_SIZE(AreaMgrIdx, 58);
TVX_FIELD_AT(AreaMgrIdx, RecNo, 56);

}  // namespace tvx
