// The sub-records embedded in the configuration record (the image of "setup.tvx").
//
// Every struct here is the exact byte image of its part of the file: packed,
// little-endian, texts as a length byte plus their full capacity. Fields this
// system does not read ("Spare...") are kept as read. Arrays are 0-based in code;
// the system numbers archivers, uplinks and similar entries from 1, so entry n
// of the system is element n - 1 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "common/base/record_fields.h"

namespace tvx {

// An enumeration stored as one byte. Any stored value is kept; values outside the
// enumeration read back as the same number cast to E.
template <typename E>
class Enum8 {
 public:
  Enum8() = default;
  constexpr Enum8(E v) : b_(static_cast<std::uint8_t>(v)) {}  // NOLINT: reads like the enum
  constexpr operator E() const { return static_cast<E>(b_); }  // NOLINT
  constexpr Enum8& operator=(E v) { b_ = static_cast<std::uint8_t>(v); return *this; }
  constexpr std::uint8_t raw() const { return b_; }
  constexpr void setRaw(std::uint8_t v) { b_ = v; }

 private:
  std::uint8_t b_;
};

// The kind of a message base; posting dispatches on it.
enum MsgBaseType : std::uint8_t {
  Hudson = 0,
  Pkt = 1,        // a mail packet
  Msg = 2,        // a *.MSG folder
  EzyCom = 3,
  Squish = 4,
  Jam = 5,
  PCBoard = 6,
  GoldBase = 7,
  WildCat = 8,
  _Internet = 9,  // mail through the mail-transport exchange
  Null = 10,
  _Netmail = 11,  // the netmail folder
};

// The mail client the mail-transport exchange talks to.
enum pop_style : std::uint8_t {
  pop_normal = 0,
  pop_postroad = 1,
  pop_nettamer = 2,
  pop_pmmail = 3,
  pop_uucp = 4,
  pop_soup = 5,
  pop_eudora = 6,
  pop_ka9q = 7,
  pop_mr2ice = 8,
  pop_pegasus = 9,
  pop_outlook = 10,
};

// One external program with its parameters (190 bytes).
struct ProgramRec {
  PString<60> Program;      // program file; looked up in the search path without a directory
  PString<128> Parameters;  // "@1" and "@2" stand for the operands of the call
};
TVX_RECORD_SIZE(ProgramRec, 190);
TVX_FIELD_AT(ProgramRec, Program, 0);
TVX_FIELD_AT(ProgramRec, Parameters, 61);

// Archive heads are compared within this many leading bytes of a file.
inline constexpr std::size_t kArcHeadBytes = 2048;

// One archiver (240 bytes).
struct ArcRecord {
  PString<60> AddProgram;          // packs files into an archive; empty: cannot be chosen
  PString<60> ExtractProgram;      // extracts files from an archive
  PString<20> AddSwitches;         // switches of the add command
  PString<20> ExtractSwitches;     // switches of the extract command
  PString<20> CommentSwitches;     // adds a banner: "@1" archive, "@2" comment file
  Word16 SigOffset;                // file offset of Signature; above 2,048 counts as 0
  PString<18> ExtractAllSwitches;  // for inbound TIC archives and bundles; empty: ExtractSwitches
  PString<3> Extension;            // e.g. "ZIP"; empty for an unused entry
  PString<29> Signature;           // hex bytes one every three characters, blank = any byte
};
TVX_RECORD_SIZE(ArcRecord, 240);
TVX_FIELD_AT(ArcRecord, AddProgram, 0);
TVX_FIELD_AT(ArcRecord, ExtractProgram, 61);
TVX_FIELD_AT(ArcRecord, AddSwitches, 122);
TVX_FIELD_AT(ArcRecord, ExtractSwitches, 143);
TVX_FIELD_AT(ArcRecord, CommentSwitches, 164);
TVX_FIELD_AT(ArcRecord, SigOffset, 185);
TVX_FIELD_AT(ArcRecord, ExtractAllSwitches, 187);
TVX_FIELD_AT(ArcRecord, Extension, 206);
TVX_FIELD_AT(ArcRecord, Signature, 210);

// Archiver number of the extra unpacker.
inline constexpr std::uint8_t kUnpackerArchiver = 255;

// The external programs (3,136 bytes): ten archivers, unpacker, scanner, converter.
struct ExternalProgramRec {
  std::array<ArcRecord, 10> Arc;  // archivers 1..10 (element n - 1)
  ProgramRec Unpacker;            // archiver 255, tried when no signature matches
  ProgramRec VirusScanner;        // run over unpacked files
  ProgramRec Converter;           // the external archive converter ("EAC")
  PString<60> EditorCommand;      // external text editor of the screen programs
  ByteArray<105> Spare;           // not read
};
TVX_RECORD_SIZE(ExternalProgramRec, 3136);
TVX_FIELD_AT(ExternalProgramRec, Arc, 0);
TVX_FIELD_AT(ExternalProgramRec, Unpacker, 2400);
TVX_FIELD_AT(ExternalProgramRec, VirusScanner, 2590);
TVX_FIELD_AT(ExternalProgramRec, Converter, 2780);
TVX_FIELD_AT(ExternalProgramRec, EditorCommand, 2970);
TVX_FIELD_AT(ExternalProgramRec, Spare, 3031);

// Settings of the mail-transport exchange (355 bytes).
struct MailTransportRec {
  PString<60> EmailAddress;     // own e-mail address; empty: nothing is re-routed
  PString<60> InPath;           // mail client's directory or mailbox of received mail
  PString<60> OutPath;          // directory or folder of outgoing mail
  PString<60> LogPath;          // send-log directory (copies kept for resends)
  Enum8<pop_style> ClientStyle; // kind of mail client
  PString<3> InExt;             // extension of received mail files
  Int32 ExchangeSeq;            // sequence counter of exchange message ids
  std::uint8_t MaxMailKb;       // largest exchange mail in kilobytes (see MailPartBytes)
  std::uint8_t ResendDays;      // resend an unacknowledged mail after this many days
  std::uint8_t MaxResends;      // resends before a mail is given up
  PString<30> ClientName1;      // own UUCP site name (pop_uucp)
  PString<30> ClientName2;      // second UUCP name (pop_uucp)
  std::uint8_t SpoolKeepDays;   // receive-spool records older than this are dropped
  PString<3> OutExt;            // extension of written mail files
  Bool8 AtSignRouting;          // local netmail to a name with "@" goes through the exchange
  PString<30> ClientAccount;    // text stored with every message (pop_outlook)
};
TVX_RECORD_SIZE(MailTransportRec, 355);
TVX_FIELD_AT(MailTransportRec, EmailAddress, 0);
TVX_FIELD_AT(MailTransportRec, InPath, 61);
TVX_FIELD_AT(MailTransportRec, OutPath, 122);
TVX_FIELD_AT(MailTransportRec, LogPath, 183);
TVX_FIELD_AT(MailTransportRec, ClientStyle, 244);
TVX_FIELD_AT(MailTransportRec, InExt, 245);
TVX_FIELD_AT(MailTransportRec, ExchangeSeq, 249);
TVX_FIELD_AT(MailTransportRec, MaxMailKb, 253);
TVX_FIELD_AT(MailTransportRec, ResendDays, 254);
TVX_FIELD_AT(MailTransportRec, MaxResends, 255);
TVX_FIELD_AT(MailTransportRec, ClientName1, 256);
TVX_FIELD_AT(MailTransportRec, ClientName2, 287);
TVX_FIELD_AT(MailTransportRec, SpoolKeepDays, 318);
TVX_FIELD_AT(MailTransportRec, OutExt, 319);
TVX_FIELD_AT(MailTransportRec, AtSignRouting, 323);
TVX_FIELD_AT(MailTransportRec, ClientAccount, 324);

// Where messages of one kind are stored (105 bytes).
struct MsgBaseDef {
  Enum8<MsgBaseType> Kind;  // kind of the base
  Word16 Board;             // board number (Hudson, EzyCom, GoldBase)
  PString<60> Path;         // *.MSG directory, base path without extension, or list-server address
  PString<40> EchoTag;      // area tag for the packet kind
};
TVX_RECORD_SIZE(MsgBaseDef, 105);
TVX_FIELD_AT(MsgBaseDef, Kind, 0);
TVX_FIELD_AT(MsgBaseDef, Board, 1);
TVX_FIELD_AT(MsgBaseDef, Path, 3);
TVX_FIELD_AT(MsgBaseDef, EchoTag, 64);

// One zone-to-domain entry (28 bytes).
struct ZoneDomainRec {
  Word16 Zone;         // 0 = unused entry
  PString<25> Domain;  // domain name of that zone
};
TVX_RECORD_SIZE(ZoneDomainRec, 28);
TVX_FIELD_AT(ZoneDomainRec, Zone, 0);
TVX_FIELD_AT(ZoneDomainRec, Domain, 2);

// Options of the uplink requests (4 bytes).
struct UplinkOptionsRec {
  std::uint8_t ResendDays;        // resend an unanswered request after this many days
  std::uint8_t MaxResends;        // resends before a pending request is dropped
  Bool8 UnlinkPassthru;           // drop a pass-through echo from its uplink with its last downlink
  std::uint8_t AutoAddBlockDays;  // an echo auto-removed within these days is not auto-added
};
TVX_RECORD_SIZE(UplinkOptionsRec, 4);
TVX_FIELD_AT(UplinkOptionsRec, ResendDays, 0);
TVX_FIELD_AT(UplinkOptionsRec, MaxResends, 1);
TVX_FIELD_AT(UplinkOptionsRec, UnlinkPassthru, 2);
TVX_FIELD_AT(UplinkOptionsRec, AutoAddBlockDays, 3);

// Bits of UplinkRec::Options.
inline constexpr std::uint16_t kUplinkPlusPrefix = 1u << 0;   // link request written "+TAG"
inline constexpr std::uint16_t kUplinkAnyArea = 1u << 1;      // any area may be requested
inline constexpr std::uint16_t kUplinkDirect = 1u << 2;       // requests sent Direct
inline constexpr std::uint16_t kUplinkListMode = 1u << 3;     // mode of the area-list search
inline constexpr std::uint16_t kUplinkConferences = 1u << 4;  // asked for echomail, not file echoes

// One uplink of the area manager (82 bytes).
struct UplinkRec {
  netaddress Address;        // zone 0 = unused entry
  PString<8> RobotName;      // to-name of request netmail
  PString<16> Password;      // subject of request netmail (stored as the format has it)
  Word16 Options;            // kUplink... bits
  GroupArray Groups;         // groups for which this uplink is asked
  PString<12> AreaListFile;  // the uplink's area list, in UplinkListPath
  std::uint8_t Aka;          // index 0..40 of the own address used towards it
};
TVX_RECORD_SIZE(UplinkRec, 82);
TVX_FIELD_AT(UplinkRec, Address, 0);
TVX_FIELD_AT(UplinkRec, RobotName, 8);
TVX_FIELD_AT(UplinkRec, Password, 17);
TVX_FIELD_AT(UplinkRec, Options, 34);
TVX_FIELD_AT(UplinkRec, Groups, 36);
TVX_FIELD_AT(UplinkRec, AreaListFile, 68);
TVX_FIELD_AT(UplinkRec, Aka, 81);

// Defaults for systems added to the node file (87 bytes).
struct NodeDefaultsRec {
  std::uint8_t Spare0;         // not read
  std::uint8_t AttachFlavour;  // 0 None, 1 Hold, 2 Crash, 3 Direct, 4 Hold Direct, 5 Crash Direct
  std::uint8_t MailFlavour;    // status of all other messages, same values
  std::uint8_t TicMode;        // 0 None, 1 Normal TIC file, 2 Advanced TIC file
  Bool8 IncludeTemplate;       // include the template file when files are forwarded
  Bool8 InNotifyList;          // send the notify list
  std::uint8_t Archiver;       // archiver for TIC packages and ArcMail
  Bool8 ForwardRequests;       // forward requests for new areas to an uplink
  Bool8 AllowAutoAdd;          // auto-add new areas received from the system
  std::uint8_t PackMode;       // 0 none, 1 TIC files, 2 all files, 3 TIC + file
  Bool8 RemoteMaintenance;     // may maintain other nodes (%FROM)
  GroupArray Groups;           // groups the system may receive
  ByteArray<44> Spare;         // not read
};
TVX_RECORD_SIZE(NodeDefaultsRec, 87);
TVX_FIELD_AT(NodeDefaultsRec, Spare0, 0);
TVX_FIELD_AT(NodeDefaultsRec, AttachFlavour, 1);
TVX_FIELD_AT(NodeDefaultsRec, MailFlavour, 2);
TVX_FIELD_AT(NodeDefaultsRec, TicMode, 3);
TVX_FIELD_AT(NodeDefaultsRec, IncludeTemplate, 4);
TVX_FIELD_AT(NodeDefaultsRec, InNotifyList, 5);
TVX_FIELD_AT(NodeDefaultsRec, Archiver, 6);
TVX_FIELD_AT(NodeDefaultsRec, ForwardRequests, 7);
TVX_FIELD_AT(NodeDefaultsRec, AllowAutoAdd, 8);
TVX_FIELD_AT(NodeDefaultsRec, PackMode, 9);
TVX_FIELD_AT(NodeDefaultsRec, RemoteMaintenance, 10);
TVX_FIELD_AT(NodeDefaultsRec, Groups, 11);
TVX_FIELD_AT(NodeDefaultsRec, Spare, 43);

// One entry choosing the own address towards a zone:net (5 bytes).
struct AkaMatchRec {
  zonenet ZoneNet;   // net 0 matches the whole zone; zone 0 = unused entry
  std::uint8_t Aka;  // index 0..40 of the own address to use
};
TVX_RECORD_SIZE(AkaMatchRec, 5);
TVX_FIELD_AT(AkaMatchRec, ZoneNet, 0);
TVX_FIELD_AT(AkaMatchRec, Aka, 4);

// Settings of the file-request processor (452 bytes). Limits: 0 = no limit.
struct FileRequestRec {
  GroupArray ListedGroups;          // listed systems not in the node file
  GroupArray SecureGroups;          // listed, password-protected systems not in the node file
  PString<8> MailReportTemplate;    // report template for requests that came by mail
  PString<8> ReportTemplate;        // report template; empty: no report
  Word16 ListedMaxFiles;            // file count, listed without password
  Word16 ListedMaxSize;             // kilobytes, listed without password
  PString<60> ListedDirList;        // directory list for listed systems
  PString<60> SecureDirList;        // directory list for password-protected systems
  Bool8 PlainAliasFormat;           // keep the alias file in the general format
  PString<60> DirList;              // directory list searched for every request
  GroupArray UnknownGroups;         // systems not in the node file
  Word16 SecureMaxFiles;            // file count, password-protected
  Word16 SecureMaxSize;             // kilobytes, password-protected
  Word16 UnlistedMaxFiles;          // file count, unlisted
  Word16 UnlistedMaxSize;           // kilobytes, unlisted
  PString<60> ListedAliasList;      // alias list for listed systems
  PString<60> SecureAliasList;      // alias list for password-protected systems
  std::uint8_t ResponseStyle;       // form of response-file lines (see ResponseLine)
  std::uint8_t ListedMaxTime;       // minutes, listed without password
  std::uint8_t UnlistedMaxTime;     // minutes, unlisted
  std::uint8_t SecureMaxTime;       // minutes, password-protected
  std::uint8_t ReportCopy;          // report copy: 1 always, 2 on a miss or refusal, else never
  Word16 MailMaxFiles;              // file count of a request that came by mail
  Word16 MailMaxSize;               // kilobytes of a request that came by mail
  ByteArray<11> Spare;              // not read
};
TVX_RECORD_SIZE(FileRequestRec, 452);
TVX_FIELD_AT(FileRequestRec, ListedGroups, 0);
TVX_FIELD_AT(FileRequestRec, SecureGroups, 32);
TVX_FIELD_AT(FileRequestRec, MailReportTemplate, 64);
TVX_FIELD_AT(FileRequestRec, ReportTemplate, 73);
TVX_FIELD_AT(FileRequestRec, ListedMaxFiles, 82);
TVX_FIELD_AT(FileRequestRec, ListedMaxSize, 84);
TVX_FIELD_AT(FileRequestRec, ListedDirList, 86);
TVX_FIELD_AT(FileRequestRec, SecureDirList, 147);
TVX_FIELD_AT(FileRequestRec, PlainAliasFormat, 208);
TVX_FIELD_AT(FileRequestRec, DirList, 209);
TVX_FIELD_AT(FileRequestRec, UnknownGroups, 270);
TVX_FIELD_AT(FileRequestRec, SecureMaxFiles, 302);
TVX_FIELD_AT(FileRequestRec, SecureMaxSize, 304);
TVX_FIELD_AT(FileRequestRec, UnlistedMaxFiles, 306);
TVX_FIELD_AT(FileRequestRec, UnlistedMaxSize, 308);
TVX_FIELD_AT(FileRequestRec, ListedAliasList, 310);
TVX_FIELD_AT(FileRequestRec, SecureAliasList, 371);
TVX_FIELD_AT(FileRequestRec, ResponseStyle, 432);
TVX_FIELD_AT(FileRequestRec, ListedMaxTime, 433);
TVX_FIELD_AT(FileRequestRec, UnlistedMaxTime, 434);
TVX_FIELD_AT(FileRequestRec, SecureMaxTime, 435);
TVX_FIELD_AT(FileRequestRec, ReportCopy, 436);
TVX_FIELD_AT(FileRequestRec, MailMaxFiles, 437);
TVX_FIELD_AT(FileRequestRec, MailMaxSize, 439);
TVX_FIELD_AT(FileRequestRec, Spare, 441);

// --- Rules that belong to the sub-records ---

// One place of an archive signature: a byte value, or any byte.
struct SigPlace {
  bool any;           // the place is blank and matches every byte
  std::uint8_t value; // the byte compared when any is false
  friend bool operator==(const SigPlace&, const SigPlace&) = default;
};

// Reads a signature text: places of two characters, one every three characters;
// a blank place matches any byte, another holds one or two hexadecimal digits.
// Trailing blanks are not places. Returns nullopt when a place is not hexadecimal.
std::optional<std::vector<SigPlace>> ParseSignature(std::string_view text);
// The text of a signature: upper-case hex places joined by one blank, "  " for any.
std::string SignatureText(const std::vector<SigPlace>& places);
// True when the archiver's Signature holds no byte value (empty or blanks only).
bool SignatureBlank(const ArcRecord& arc);
// True when the file head matches the archiver's Signature at its SigOffset (an
// offset above 2,048 counts as 0). Only the first 2,048 bytes of head count; a
// place beyond them or beyond the end of head does not match, nor does a blank or
// unreadable Signature.
bool ArcMatches(const ArcRecord& arc, std::span<const std::uint8_t> head);
// Number 1..10 of the first archiver whose signature matches head; 0 for none.
std::uint8_t FindArchiver(const ExternalProgramRec& programs, std::span<const std::uint8_t> head);
// True when the archiver can be chosen for packing (its AddProgram is set).
bool ArcSelectable(const ArcRecord& arc);

// True when the definition has what its kind needs: a board for Hudson, EzyCom and
// GoldBase, the echo tag for Pkt, the path for Msg, Squish, Jam, PCBoard and
// _Internet; WildCat and Null always, _Netmail and unknown kinds never.
bool MsgBaseUsable(const MsgBaseDef& base);

// Default data bytes of one exchange file part (MaxMailKb 0).
inline constexpr std::uint32_t kDefaultMailPartBytes = 10752;
// Data bytes of one exchange file part for a mail of at most maxMailKb kilobytes:
// (n - 2) * 768, the uuencoded part plus two kilobytes of headers filling n kilobytes.
// 0 gives the default; 1 and 2, which leave no room for data, give the smallest
// part, 768 bytes.
std::uint32_t MailPartBytes(std::uint8_t maxMailKb);

// A line of the mailer's response file naming path, in ResponseStyle style: style 1
// "^" or no prefix, 2 "-" or no prefix, 3 like 0 with every "\" as "/", 0 and
// others "-" for a file erased after sending and "+" for one kept.
std::string ResponseLine(std::uint8_t style, bool eraseAfterSending, std::string_view path);

// The limits of one class of file requester; 0 means no limit.
struct RequestLimits {
  std::uint16_t maxFiles;    // files
  std::uint16_t maxSizeKb;   // kilobytes
  std::uint8_t maxMinutes;   // transfer minutes
  friend bool operator==(const RequestLimits&, const RequestLimits&) = default;
};
// The limits of a requester: the mail pair (no time limit) for a request that came
// by mail, else those of an unlisted, listed, or listed and password-protected system.
RequestLimits RequestLimitsFor(const FileRequestRec& req, bool listed, bool passworded,
                               bool byMail);

}  // namespace tvx
