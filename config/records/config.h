// The configuration record: the whole content of "setup.tvx", 17,884 bytes.
//
// TORVEXcfg is the exact, packed, little-endian byte image of the file. It is read
// and written only as a whole; every field that no operation uses, and the bytes
// after the length of every text, are kept as read, so an image read and written
// back is unchanged. Fields named Extra... and Spare... keep their layout names;
// most have no meaning here and exist only to be carried through. Arrays are 0-based in code; the system numbers
// origin lines, uplinks and similar entries from 1 (entry n is element n - 1),
// except Akas, whose element 0 is the main address.
//
// One heap copy of the record is made when the configuration is loaded and
// reached through Cfg for the rest of the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "common/base/date_types.h"
#include "common/base/record_fields.h"
#include "config/records/cfgrecords.h"

namespace tvx {

// The mailer whose outbound the system feeds.
enum MailerModeType : std::uint8_t {
  FrontDoorMode = 0,
  BinkleyMode = 1,
  DBridgeMode = 2,
  PortalOfPower = 3,
  McMailMode = 4,
  TMailMode = 5,
  MainDoorMode = 6,
  FrontDoorSTQ = 7,
};

// Values the current layout is stamped with when it is written.
inline constexpr std::uint8_t kCfgVersion = 18;
inline constexpr std::uint16_t kCfgProgVersion = 0x0106;  // shown "6.01"
inline constexpr std::uint8_t kCfgFormatLevel = 7;
inline constexpr std::size_t kCfgSize = 17884;
// Number of own addresses: the main address and 40 AKAs.
inline constexpr std::size_t kAkaCount = 41;

// Bits of TORVEXcfg::AreaMgrCommands: a command whose bit is clear is refused.
inline constexpr std::uint16_t kCmdAll = 1u << 0;           // "%+ALL" and "%-ALL"
inline constexpr std::uint16_t kCmdNotify = 1u << 1;        // "%NOTIFY"
inline constexpr std::uint16_t kCmdPassword = 1u << 2;      // "%PASSWORD"
inline constexpr std::uint16_t kCmdMessage = 1u << 3;       // "%MESSAGE"
inline constexpr std::uint16_t kCmdCompression = 1u << 4;   // "%COMPRESSION"
inline constexpr std::uint16_t kCmdTick = 1u << 5;          // "%TICK"
inline constexpr std::uint16_t kCmdPause = 1u << 6;         // "%PAUSE" and "%RESUME"
inline constexpr std::uint16_t kCmdEchoPassword = 1u << 7;  // "%ECHOPASSWORD"
inline constexpr std::uint16_t kCmdPack = 1u << 8;          // "%PACK"
inline constexpr std::uint16_t kCmdResend = 1u << 9;        // "%RESEND"
inline constexpr std::uint16_t kCmdPktPassword = 1u << 11;  // "%PKTPASSWORD"
// AreaMgrCommands of a new record: bits 0..6.
inline constexpr std::uint16_t kDefaultAreaMgrCommands = 127;
// LogLevelMask of a new record.
inline constexpr std::int32_t kDefaultLogLevelMask = 8191;

struct TORVEXcfg {
  std::uint8_t Version;                        // record version, 18
  PString<60> ExtraPath1;                      // a path, not read
  PString<60> NetmailPath;                     // netmail folder scanned for robot mail and mail to pack
  PString<60> MsgPath;                         // directory of the Hudson, EzyCom and GoldBase bases
  PString<60> InboundPath;                     // inbound: received files, TIC files, mail bundles
  PString<60> LogFile;                         // log-file path (not opened by this system)
  PString<60> ExtraPath6;                      // a path, not read
  PString<60> OutboundPath;                    // outbound mail: packets and ArcMail bundles
  PString<60> QueuePath;                       // pass-through and pre-released files
  PString<60> TicPath;                         // outgoing TIC files and TIC packages
  PString<60> AliasFile;                       // alias (magic name) file of the file requests
  PString<60> ReportSemaphore;                 // created after a run that wrote reports or FileFind replies
  PString<60> RcvdPath;                        // unclaimed received files; searched for TIC files' files
  PString<60> UtilLogFile;                     // log file of the maintenance utility TVXUTIL
  PString<60> BadTicPath;                      // refused TIC files and their files
  PString<60> AreaMgrLogFile;                  // AreaMgr log; empty: AreaMgr lines go to the main log
  PString<60> MailerOutboundPath;              // hand-off to the mailer, by MailerMode
  PString<60> NetmailOutPath;                  // netmail folder new netmail is written to
  PString<60> SecondInboundPath;               // second inbound, processed like InboundPath when set
  PString<30> SysopName;                       // sysop name (macro SYSOPNAME)
  PString<24> Extra20;                         // not read
  PString<60> ExtraPath21;                     // a path, not read
  PString<30> SystemName;                      // system name (macro SYSTEMNAME; exchange sender)
  PString<5> Baud;                             // baud rate text (macro BAUD)
  PString<30> NodelistFlags;                   // nodelist flags (macro FLAGS)
  PString<30> Location;                        // location (macro LOCATION)
  PString<60> Extra26;                         // not read
  PString<30> Phone1;                          // phone line 1 (macro PHONELINE1)
  PString<30> Phone2;                          // phone line 2 (macro PHONELINE2)
  PString<30> Phone3;                          // phone line 3 (macro PHONELINE3)
  std::uint8_t Extra30;                        // not read
  PString<24> Extra31;                         // not read
  PString<24> Extra32;                         // not read
  Int32 Extra33;                               // not read
  ExternalProgramRec ExtPrograms;              // archivers and external programs; Archivers points here
  ExternalProgramRec AltExtPrograms;           // a second set (OS/2 defaults), never read
  MailTransportRec MailTransport;              // settings of the mail-transport exchange
  ByteArray<1078> Extra37;                     // not read
  Word16 Extra38;                              // not read
  MsgBaseDef SentMailBase;                     // copy of handled netmail as sent mail
  MsgBaseDef RcvdMailBase;                     // copy of netmail for this system as received mail
  Word16 ProgVersion;                          // version of the program that wrote the file, 0x0106
  std::uint8_t FormatLevel;                    // format number, 7
  PString<24> Extra43;                         // not read
  netaddress PointNetAddress;                  // main address with the point part PointNet (set on load)
  PString<60> BadTicLog;                       // log of refused TIC files; empty: "BADTICS.LOG" in BadTicPath
  PString<60> DupeTicLog;                      // log of duplicate TIC files; empty: "BADTICS.LOG" there
  PString<40> TicArchiveMasks;                 // further TIC-archive masks, separated by "," or ";"
  std::uint8_t BlanksAfterContinuation;        // blanks after the continuation character
  Word16 PointNet;                             // point net (fakenet) number; 0 = none
  Bool8 FlagNpd;                               // netmail carries " NPD" in its FLAGS kludge
  Bool8 FlagPgm;                               // netmail carries " PGM" in its FLAGS kludge
  std::array<PString<60>, 20> OriginLines;     // origin lines 1..20 for echomail
  std::array<PString<20>, 7> DayNames;         // Sunday..Saturday (macro DAY)
  std::array<PString<20>, 12> MonthNames;      // January..December (macro MONTH)
  std::array<ZoneDomainRec, 40> ZoneDomains;   // domain of each zone (first match wins)
  ByteArray<580> Extra56;                      // not read
  UplinkOptionsRec UplinkOptions;              // options of the uplink requests
  std::array<UplinkRec, 20> Uplinks;           // the uplinks of the area manager
  Bool8 KeepDateOnRepack;                      // a repacked archive gets the received archive's time
  std::uint8_t Extra60;                        // not read
  Bool8 KeepSentNetmail;                       // False: KillSent is added to written netmail
  Bool8 KeepAreaMgrReplies;                    // KillSent is cleared for AreaMgr replies
  std::uint8_t ExecMode;                       // byte handed to every external-program call
  std::array<PString<12>, 20> ReportExcludes;  // file masks left out of the new-file reports
  PString<8> DescPrefix;                       // description prefix
  std::int8_t Extra66;                         // not read
  Bool8 StripAnsiDesc;                         // remove ANSI sequences from descriptions in file lists
  NodeDefaultsRec NodeDefaults;                // defaults for systems added to the node file
  std::uint8_t LogStyle;                       // log style 0..6
  Bool8 FileFindLocal;                         // FileFind also answers messages marked local
  Int32 LogLevelMask;                          // log level mask; default 8,191
  std::array<AkaMatchRec, 20> AkaMatch;        // own address to use towards a zone:net
  Bool8 FileFindAnyExt;                        // FileFind replaces a term's extension by ".*"
  Bool8 KeepAreaMgrRequests;                   // keep handled AreaMgr requests (marked received)
  Word16 AreaMgrCommands;                      // kCmd... bits of the allowed AreaMgr commands
  Bool8 AutoAddNodes;                          // AreaMgr adds unknown requesters to the node file
  GroupArray PublicGroups;                     // groups every node may use besides its own
  Bool8 Extra78;                               // not read
  Enum8<MailerModeType> MailerMode;            // the mailer whose outbound is fed
  std::uint8_t Extra80;                        // not read
  std::uint8_t Extra81;                        // not read
  std::uint8_t MaxExports;                     // export entries per area record, 1..255 (0 = 255)
  char ContinuationChar;                       // continuation character, "+" by default
  std::uint8_t DescCleanMode;                  // characters removed from descriptions for file lists
  Bool8 DescJoinLines;                         // also remove the CRs of a description
  Word16 AttachMaxAge;                         // days before an old file-attach is removed (low byte; 0 never)
  Enum8<DateType> DateFormat;                  // order of day, month and year in short dates
  Word16 StatisticsOn;                         // non-zero: installed files go to STATFILE.TVX
  Bool8 WriteDescriptIon;                      // also update DESCRIPT.ION files
  std::array<PString<20>, 5> AreaMgrNames;     // names the AreaMgr robot answers to
  MsgBaseDef BadMailBase;                      // tossed messages that no area takes
  Bool8 BundleLetters;                         // bundle names run on from "9" through "A".."Z"
  std::uint8_t Extra93;                        // not read
  PString<17> Extra94;                         // not read
  PString<60> UplinkListPath;                  // directory of the uplinks' area lists; empty: SetupDir
  Bool8 ReportMissingAttaches;                 // report file-attaches whose file is gone
  Bool8 MAreasByGroup;                         // open MAREAS.TVX in group-first order
  PString<24> Extra98;                         // not read
  ByteArray<5> Extra99;                        // not read
  Bool8 ExecHidden;                            // run external programs on pipes, not the console
  std::uint8_t VirusMaxClean;                  // highest scanner exit code that counts as clean
  std::uint8_t UnpackAll;                      // 1: unpack scanned archives whole
  std::uint8_t DizMaxLines;                    // FILE_ID.DIZ lines imported (0 = all)
  std::uint8_t ContinuationIndent;             // continuation indent
  Int32 InstallDate;                           // DOS packed date-time of the installation
  PString<60> EchoTossLog;                     // a line for each echomail written to Squish or JAM
  Word16 MaxPackageKb;                         // largest TIC package in kilobytes (0 = no limit)
  std::uint8_t FileFindMaxAge;                 // FileFind skips older messages (days; 0 = all)
  PString<60> WorkPath;                        // directory for temporary files
  std::array<PString<20>, 5> FileFindNames;    // names the FileFind robot answers to
  ByteArray<36> Extra111;                      // not read
  std::uint8_t FromNameStyle;                  // system name of the file databases: 0 program, 1 sysop, else tag
  std::uint8_t AreaTagMode;                    // mode of the "(AREA:" tag
  PString<60> TemplatePath;                    // directory of the ".apl" templates
  Int16 TimeZone;                              // offset in whole hours; set on load from TZUTC or TZ
  std::uint8_t EacLevel1;                      // first exit-code limit of the archive converter
  std::uint8_t EacLevel2;                      // second exit-code limit of the archive converter
  Word16 MinFreeKb;                            // kilobytes left free after storing a file; default 100
  PString<40> Colours;                         // colour string of the screen programs
  PString<60> OldFileboxPath;                  // obsolete (moved into MailerOutboundPath)
  ByteArray<61> Extra121;                      // not read
  PString<60> ExtraPath122;                    // a path, not read
  PString<20> DescStrip1;                      // pattern deleted from descriptions (first)
  PString<20> DescStrip2;                      // pattern deleted from descriptions (second)
  PString<20> DescStrip3;                      // pattern deleted from descriptions (third)
  std::uint8_t Extra126;                       // not read
  PString<3> ExtraFlowExt;                     // extension of a further kind of flow file
  char Extra128;                               // not read
  Bool8 DescCollapseLines;                     // two CRs in a description become one
  Bool8 PackLocalNetmail;                      // Binkley/McMail: pack unhandled local netmail
  Bool8 PostOption;                            // handed to the message-base writers, not acted on
  std::uint8_t Extra132;                       // not read
  std::uint8_t DupeCheckMode;                  // key of the duplicate check of received files, 0..9
  Word16 MaxPackFileKb;                        // larger files are not packed into TIC packages (0 = no limit)
  std::uint8_t MsgHeaderStyle;                 // bytes 176..179 of a new *.MSG header: 0 zones, 1 date
  PString<60> BillPath;                        // pending bill files, one per node
  PString<60> DupeTicPath;                     // duplicate TIC files; empty: BadTicPath
  ByteArray<492> Extra138;                     // not read
  PString<60> UnwantedFilesList;               // masks removed from archives before repacking
  std::uint8_t MaxMsgKb;                       // netmail is split above this many kilobytes (0 = no limit)
  PString<60> BillTextPath;                    // copies of bills, "<invoice>.TXT"
  Int32 InvoiceNumber;                         // number of the next bill
  PString<60> AddFilesList;                    // files added into every repacked archive
  PString<60> NetmailSemaphore;                // created after a run that wrote netmail
  std::uint8_t DescWrapWidth;                  // wrap width of long descriptions; 0: 45
  ByteArray<142> Extra146;                     // not read
  Bool8 Extra147;                              // not read
  Bool8 Extra148;                              // not read
  std::array<netaddress, kAkaCount> Akas;      // own addresses: 0 the main one, 1..40 the AKAs
  FileRequestRec FileRequest;                  // settings of the file-request processor
};
TVX_RECORD_SIZE(TORVEXcfg, 17884);
TVX_FIELD_AT(TORVEXcfg, Version, 0);
TVX_FIELD_AT(TORVEXcfg, ExtraPath1, 1);
TVX_FIELD_AT(TORVEXcfg, NetmailPath, 62);
TVX_FIELD_AT(TORVEXcfg, MsgPath, 123);
TVX_FIELD_AT(TORVEXcfg, InboundPath, 184);
TVX_FIELD_AT(TORVEXcfg, LogFile, 245);
TVX_FIELD_AT(TORVEXcfg, ExtraPath6, 306);
TVX_FIELD_AT(TORVEXcfg, OutboundPath, 367);
TVX_FIELD_AT(TORVEXcfg, QueuePath, 428);
TVX_FIELD_AT(TORVEXcfg, TicPath, 489);
TVX_FIELD_AT(TORVEXcfg, AliasFile, 550);
TVX_FIELD_AT(TORVEXcfg, ReportSemaphore, 611);
TVX_FIELD_AT(TORVEXcfg, RcvdPath, 672);
TVX_FIELD_AT(TORVEXcfg, UtilLogFile, 733);
TVX_FIELD_AT(TORVEXcfg, BadTicPath, 794);
TVX_FIELD_AT(TORVEXcfg, AreaMgrLogFile, 855);
TVX_FIELD_AT(TORVEXcfg, MailerOutboundPath, 916);
TVX_FIELD_AT(TORVEXcfg, NetmailOutPath, 977);
TVX_FIELD_AT(TORVEXcfg, SecondInboundPath, 1038);
TVX_FIELD_AT(TORVEXcfg, SysopName, 1099);
TVX_FIELD_AT(TORVEXcfg, Extra20, 1130);
TVX_FIELD_AT(TORVEXcfg, ExtraPath21, 1155);
TVX_FIELD_AT(TORVEXcfg, SystemName, 1216);
TVX_FIELD_AT(TORVEXcfg, Baud, 1247);
TVX_FIELD_AT(TORVEXcfg, NodelistFlags, 1253);
TVX_FIELD_AT(TORVEXcfg, Location, 1284);
TVX_FIELD_AT(TORVEXcfg, Extra26, 1315);
TVX_FIELD_AT(TORVEXcfg, Phone1, 1376);
TVX_FIELD_AT(TORVEXcfg, Phone2, 1407);
TVX_FIELD_AT(TORVEXcfg, Phone3, 1438);
TVX_FIELD_AT(TORVEXcfg, Extra30, 1469);
TVX_FIELD_AT(TORVEXcfg, Extra31, 1470);
TVX_FIELD_AT(TORVEXcfg, Extra32, 1495);
TVX_FIELD_AT(TORVEXcfg, Extra33, 1520);
TVX_FIELD_AT(TORVEXcfg, ExtPrograms, 1524);
TVX_FIELD_AT(TORVEXcfg, AltExtPrograms, 4660);
TVX_FIELD_AT(TORVEXcfg, MailTransport, 7796);
TVX_FIELD_AT(TORVEXcfg, Extra37, 8151);
TVX_FIELD_AT(TORVEXcfg, Extra38, 9229);
TVX_FIELD_AT(TORVEXcfg, SentMailBase, 9231);
TVX_FIELD_AT(TORVEXcfg, RcvdMailBase, 9336);
TVX_FIELD_AT(TORVEXcfg, ProgVersion, 9441);
TVX_FIELD_AT(TORVEXcfg, FormatLevel, 9443);
TVX_FIELD_AT(TORVEXcfg, Extra43, 9444);
TVX_FIELD_AT(TORVEXcfg, PointNetAddress, 9469);
TVX_FIELD_AT(TORVEXcfg, BadTicLog, 9477);
TVX_FIELD_AT(TORVEXcfg, DupeTicLog, 9538);
TVX_FIELD_AT(TORVEXcfg, TicArchiveMasks, 9599);
TVX_FIELD_AT(TORVEXcfg, BlanksAfterContinuation, 9640);
TVX_FIELD_AT(TORVEXcfg, PointNet, 9641);
TVX_FIELD_AT(TORVEXcfg, FlagNpd, 9643);
TVX_FIELD_AT(TORVEXcfg, FlagPgm, 9644);
TVX_FIELD_AT(TORVEXcfg, OriginLines, 9645);
TVX_FIELD_AT(TORVEXcfg, DayNames, 10865);
TVX_FIELD_AT(TORVEXcfg, MonthNames, 11012);
TVX_FIELD_AT(TORVEXcfg, ZoneDomains, 11264);
TVX_FIELD_AT(TORVEXcfg, Extra56, 12384);
TVX_FIELD_AT(TORVEXcfg, UplinkOptions, 12964);
TVX_FIELD_AT(TORVEXcfg, Uplinks, 12968);
TVX_FIELD_AT(TORVEXcfg, KeepDateOnRepack, 14608);
TVX_FIELD_AT(TORVEXcfg, Extra60, 14609);
TVX_FIELD_AT(TORVEXcfg, KeepSentNetmail, 14610);
TVX_FIELD_AT(TORVEXcfg, KeepAreaMgrReplies, 14611);
TVX_FIELD_AT(TORVEXcfg, ExecMode, 14612);
TVX_FIELD_AT(TORVEXcfg, ReportExcludes, 14613);
TVX_FIELD_AT(TORVEXcfg, DescPrefix, 14873);
TVX_FIELD_AT(TORVEXcfg, Extra66, 14882);
TVX_FIELD_AT(TORVEXcfg, StripAnsiDesc, 14883);
TVX_FIELD_AT(TORVEXcfg, NodeDefaults, 14884);
TVX_FIELD_AT(TORVEXcfg, LogStyle, 14971);
TVX_FIELD_AT(TORVEXcfg, FileFindLocal, 14972);
TVX_FIELD_AT(TORVEXcfg, LogLevelMask, 14973);
TVX_FIELD_AT(TORVEXcfg, AkaMatch, 14977);
TVX_FIELD_AT(TORVEXcfg, FileFindAnyExt, 15077);
TVX_FIELD_AT(TORVEXcfg, KeepAreaMgrRequests, 15078);
TVX_FIELD_AT(TORVEXcfg, AreaMgrCommands, 15079);
TVX_FIELD_AT(TORVEXcfg, AutoAddNodes, 15081);
TVX_FIELD_AT(TORVEXcfg, PublicGroups, 15082);
TVX_FIELD_AT(TORVEXcfg, Extra78, 15114);
TVX_FIELD_AT(TORVEXcfg, MailerMode, 15115);
TVX_FIELD_AT(TORVEXcfg, Extra80, 15116);
TVX_FIELD_AT(TORVEXcfg, Extra81, 15117);
TVX_FIELD_AT(TORVEXcfg, MaxExports, 15118);
TVX_FIELD_AT(TORVEXcfg, ContinuationChar, 15119);
TVX_FIELD_AT(TORVEXcfg, DescCleanMode, 15120);
TVX_FIELD_AT(TORVEXcfg, DescJoinLines, 15121);
TVX_FIELD_AT(TORVEXcfg, AttachMaxAge, 15122);
TVX_FIELD_AT(TORVEXcfg, DateFormat, 15124);
TVX_FIELD_AT(TORVEXcfg, StatisticsOn, 15125);
TVX_FIELD_AT(TORVEXcfg, WriteDescriptIon, 15127);
TVX_FIELD_AT(TORVEXcfg, AreaMgrNames, 15128);
TVX_FIELD_AT(TORVEXcfg, BadMailBase, 15233);
TVX_FIELD_AT(TORVEXcfg, BundleLetters, 15338);
TVX_FIELD_AT(TORVEXcfg, Extra93, 15339);
TVX_FIELD_AT(TORVEXcfg, Extra94, 15340);
TVX_FIELD_AT(TORVEXcfg, UplinkListPath, 15358);
TVX_FIELD_AT(TORVEXcfg, ReportMissingAttaches, 15419);
TVX_FIELD_AT(TORVEXcfg, MAreasByGroup, 15420);
TVX_FIELD_AT(TORVEXcfg, Extra98, 15421);
TVX_FIELD_AT(TORVEXcfg, Extra99, 15446);
TVX_FIELD_AT(TORVEXcfg, ExecHidden, 15451);
TVX_FIELD_AT(TORVEXcfg, VirusMaxClean, 15452);
TVX_FIELD_AT(TORVEXcfg, UnpackAll, 15453);
TVX_FIELD_AT(TORVEXcfg, DizMaxLines, 15454);
TVX_FIELD_AT(TORVEXcfg, ContinuationIndent, 15455);
TVX_FIELD_AT(TORVEXcfg, InstallDate, 15456);
TVX_FIELD_AT(TORVEXcfg, EchoTossLog, 15460);
TVX_FIELD_AT(TORVEXcfg, MaxPackageKb, 15521);
TVX_FIELD_AT(TORVEXcfg, FileFindMaxAge, 15523);
TVX_FIELD_AT(TORVEXcfg, WorkPath, 15524);
TVX_FIELD_AT(TORVEXcfg, FileFindNames, 15585);
TVX_FIELD_AT(TORVEXcfg, Extra111, 15690);
TVX_FIELD_AT(TORVEXcfg, FromNameStyle, 15726);
TVX_FIELD_AT(TORVEXcfg, AreaTagMode, 15727);
TVX_FIELD_AT(TORVEXcfg, TemplatePath, 15728);
TVX_FIELD_AT(TORVEXcfg, TimeZone, 15789);
TVX_FIELD_AT(TORVEXcfg, EacLevel1, 15791);
TVX_FIELD_AT(TORVEXcfg, EacLevel2, 15792);
TVX_FIELD_AT(TORVEXcfg, MinFreeKb, 15793);
TVX_FIELD_AT(TORVEXcfg, Colours, 15795);
TVX_FIELD_AT(TORVEXcfg, OldFileboxPath, 15836);
TVX_FIELD_AT(TORVEXcfg, Extra121, 15897);
TVX_FIELD_AT(TORVEXcfg, ExtraPath122, 15958);
TVX_FIELD_AT(TORVEXcfg, DescStrip1, 16019);
TVX_FIELD_AT(TORVEXcfg, DescStrip2, 16040);
TVX_FIELD_AT(TORVEXcfg, DescStrip3, 16061);
TVX_FIELD_AT(TORVEXcfg, Extra126, 16082);
TVX_FIELD_AT(TORVEXcfg, ExtraFlowExt, 16083);
TVX_FIELD_AT(TORVEXcfg, Extra128, 16087);
TVX_FIELD_AT(TORVEXcfg, DescCollapseLines, 16088);
TVX_FIELD_AT(TORVEXcfg, PackLocalNetmail, 16089);
TVX_FIELD_AT(TORVEXcfg, PostOption, 16090);
TVX_FIELD_AT(TORVEXcfg, Extra132, 16091);
TVX_FIELD_AT(TORVEXcfg, DupeCheckMode, 16092);
TVX_FIELD_AT(TORVEXcfg, MaxPackFileKb, 16093);
TVX_FIELD_AT(TORVEXcfg, MsgHeaderStyle, 16095);
TVX_FIELD_AT(TORVEXcfg, BillPath, 16096);
TVX_FIELD_AT(TORVEXcfg, DupeTicPath, 16157);
TVX_FIELD_AT(TORVEXcfg, Extra138, 16218);
TVX_FIELD_AT(TORVEXcfg, UnwantedFilesList, 16710);
TVX_FIELD_AT(TORVEXcfg, MaxMsgKb, 16771);
TVX_FIELD_AT(TORVEXcfg, BillTextPath, 16772);
TVX_FIELD_AT(TORVEXcfg, InvoiceNumber, 16833);
TVX_FIELD_AT(TORVEXcfg, AddFilesList, 16837);
TVX_FIELD_AT(TORVEXcfg, NetmailSemaphore, 16898);
TVX_FIELD_AT(TORVEXcfg, DescWrapWidth, 16959);
TVX_FIELD_AT(TORVEXcfg, Extra146, 16960);
TVX_FIELD_AT(TORVEXcfg, Extra147, 17102);
TVX_FIELD_AT(TORVEXcfg, Extra148, 17103);
TVX_FIELD_AT(TORVEXcfg, Akas, 17104);
TVX_FIELD_AT(TORVEXcfg, FileRequest, 17432);

// The values below are one state with a reset (see common/base/state.h).
// The heap copy of the configuration; set by a successful load, valid to the end
// of the run. Null before.
extern TORVEXcfg*& Cfg;
// The archiver table of the loaded configuration (&Cfg->ExtPrograms); null before.
extern ExternalProgramRec*& Archivers;
// Record size of FAREAS.TVX for the loaded MaxExports.
extern std::uint16_t& FAreaRecSize;
// Record size of MAREAS.TVX for the loaded MaxExports.
extern std::uint16_t& MAreaRecSize;

// Bytes of one export entry of an area record: a netaddress and a status byte.
inline constexpr std::uint16_t kExportEntrySize = 9;

// MaxExports as it is used: a stored 0 means 255.
constexpr std::uint8_t EffectiveMaxExports(std::uint8_t stored) {
  return stored == 0 ? 255 : stored;
}
// Record size of FAREAS.TVX for maxExports entries (0 read as 255).
constexpr std::uint16_t FAreaRecSizeFor(std::uint8_t maxExports) {
  return static_cast<std::uint16_t>(EffectiveMaxExports(maxExports) * kExportEntrySize + 244);
}
// Record size of MAREAS.TVX for maxExports entries (0 read as 255).
constexpr std::uint16_t MAreaRecSizeFor(std::uint8_t maxExports) {
  return static_cast<std::uint16_t>(EffectiveMaxExports(maxExports) * kExportEntrySize + 472);
}

// Makes cfg the loaded configuration: stores 255 for a MaxExports of 0, points
// Cfg and Archivers at it and sets FAreaRecSize and MAreaRecSize.
// REQUIRES: cfg lives to the end of the run (the loaders' heap block).
void SetDerivedValues(TORVEXcfg& cfg);

// Stamps the current layout's Version, ProgVersion and FormatLevel.
void StampCurrentLayout(TORVEXcfg& cfg);

// Gives every AKA 1..40 with zone 0 a copy of the main address (the heap copy of
// the processing programs).
void FillUnsetAkas(TORVEXcfg& cfg);
// Zeroes every AKA 1..40 equal to the main address, so the file keeps unset AKAs as 0.
void ClearDefaultAkas(TORVEXcfg& cfg);

// Calls fn for each of the 37 path fields that are normalised on load.
template <typename Fn>
void ForEachLoadPath(TORVEXcfg& c, Fn&& fn) {
  for (auto* p : {&c.ExtraPath1, &c.NetmailPath, &c.MsgPath, &c.InboundPath, &c.LogFile,
                  &c.ExtraPath6, &c.OutboundPath, &c.QueuePath, &c.TicPath, &c.AliasFile,
                  &c.ReportSemaphore, &c.RcvdPath, &c.UtilLogFile, &c.BadTicPath,
                  &c.AreaMgrLogFile, &c.MailerOutboundPath, &c.NetmailOutPath,
                  &c.SecondInboundPath, &c.ExtraPath21, &c.MailTransport.InPath,
                  &c.MailTransport.OutPath, &c.MailTransport.LogPath, &c.BadMailBase.Path,
                  &c.SentMailBase.Path, &c.RcvdMailBase.Path, &c.DupeTicLog, &c.UplinkListPath,
                  &c.EchoTossLog, &c.WorkPath, &c.TemplatePath, &c.ExtraPath122, &c.BillPath,
                  &c.DupeTicPath, &c.UnwantedFilesList, &c.BillTextPath, &c.AddFilesList,
                  &c.NetmailSemaphore})
    fn(*p);
}
// Turns every "\" into "/" in the text of the 37 load paths; tail bytes stay.
void NormaliseLoadPaths(TORVEXcfg& cfg);

// The group sets the file-request processor searches for a requester: a node of
// the node file gets its own groups and PublicGroups; another system gets
// UnknownGroups, plus ListedGroups when listed, plus SecureGroups when also
// password-protected.
std::vector<GroupArray> RequestGroupSets(const TORVEXcfg& cfg, bool inNodeFile,
                                         const GroupArray& nodeGroups, bool listed,
                                         bool passworded);

}  // namespace tvx
