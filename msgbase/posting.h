// Message posting: every message the system sends is composed once and posted here.
//
// Calling order: InitMessageHeader fills a PacketRecord; OpenMessageText creates the
// temporary message text; AddMessageLine writes it piece by piece (callers end each
// line with one CR) and, when a maximum message size is configured, puts a PartMarker
// line wherever a part is full; PostMessage writes the text part by part to the
// target chosen by a MsgBaseType, each part with its kludge lines, continuation texts
// and tear and origin lines, through one table of writers (the netmail writer is
// built in; the higher layers register the others at start-up).
//
// Reading a part: line by line from the current position, every line end (CR, LF or
// CR LF) becomes one CR, up to the end of the text or a line equal to PartMarker,
// which is taken but whose line end is left, so every part after the first begins
// with an empty line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "common/base/flavour_types.h"
#include "config/records/cfgrecords.h"
#include "msgbase/msgfile.h"

namespace tvx {

// The FTS-0001 date text of a packed message: 19 characters and a NUL.
using DateTimeArray = ByteArray<20>;

// The header of one message (455 bytes); the first eight fields have the layout of
// the fixed part of a packed message. Passed to the writers by value, so that a
// writer's changes affect only the part it writes.
struct PacketRecord {
  Word16 PktMsgType;          // type word of a packed message (2)
  Word16 PktOrigNode;         // 0 = take OrigNode
  Word16 PktDestNode;         // 0 = take DestNode
  Word16 PktOrigNet;          // 0 = take OrigNet
  Word16 PktDestNet;          // 0 = take DestNet
  Word16 PktAttribute;        // FTS-0001 attribute word of a packed message
  Word16 PktCost;
  DateTimeArray PktDateTime;  // date text of a packed message
  PString<35> ToName;
  PString<35> FromName;
  PString<71> Subject;
  Word16 DestZone;
  Word16 OrigZone;
  Word16 DestPoint;
  Word16 OrigPoint;
  Word16 OrigNode;
  Word16 DestNode;
  Word16 OrigNet;
  Word16 DestNet;
  Word16 Board;               // board number in a Hudson, GoldBase or EzyCom base
  FlavourTypeSet Flavours;
  Bool8 SpareFlag;            // the received mark: the message came from another system
  PString<50> ReplyId;        // MSGID of the message answered; empty = no REPLY line
  PString<79> TargetPath;     // the packet file, or the area's path or base name
  PString<40> AreaTag;        // echomail area; empty = netmail
  PString<8> PktPassword;
  Bool8 NoSeenBy;             // packed echomail without tear, origin, SEEN-BY and PATH
  Bool8 HoldMsg;              // netmail is written held (".TV")
  Bool8 UseEchoPoint;         // packed echomail takes the configured echomail point
  Int32 MsgDate;              // packed file time of the message; 0 = the time of writing
  PString<60> EmailAddress;   // recipient e-mail address
  Word32 ExchangeId;          // first half of the exchange message id
  Bool8 ExchangeFormat;       // the transport sends the exchange keyword format
};
TVX_RECORD_SIZE(PacketRecord, 455);
TVX_FIELD_AT(PacketRecord, PktDestNode, 4);
TVX_FIELD_AT(PacketRecord, PktAttribute, 10);
TVX_FIELD_AT(PacketRecord, PktCost, 12);
TVX_FIELD_AT(PacketRecord, PktDateTime, 14);
TVX_FIELD_AT(PacketRecord, ToName, 34);
TVX_FIELD_AT(PacketRecord, FromName, 70);
TVX_FIELD_AT(PacketRecord, Subject, 106);
TVX_FIELD_AT(PacketRecord, DestZone, 178);
TVX_FIELD_AT(PacketRecord, OrigZone, 180);
TVX_FIELD_AT(PacketRecord, DestPoint, 182);
TVX_FIELD_AT(PacketRecord, OrigPoint, 184);
TVX_FIELD_AT(PacketRecord, OrigNode, 186);
TVX_FIELD_AT(PacketRecord, DestNode, 188);
TVX_FIELD_AT(PacketRecord, OrigNet, 190);
TVX_FIELD_AT(PacketRecord, DestNet, 192);
TVX_FIELD_AT(PacketRecord, Board, 194);
TVX_FIELD_AT(PacketRecord, Flavours, 196);
TVX_FIELD_AT(PacketRecord, SpareFlag, 200);
TVX_FIELD_AT(PacketRecord, ReplyId, 201);
TVX_FIELD_AT(PacketRecord, TargetPath, 252);
TVX_FIELD_AT(PacketRecord, AreaTag, 332);
TVX_FIELD_AT(PacketRecord, PktPassword, 373);
TVX_FIELD_AT(PacketRecord, NoSeenBy, 382);
TVX_FIELD_AT(PacketRecord, HoldMsg, 383);
TVX_FIELD_AT(PacketRecord, UseEchoPoint, 384);
TVX_FIELD_AT(PacketRecord, MsgDate, 385);
TVX_FIELD_AT(PacketRecord, EmailAddress, 389);
TVX_FIELD_AT(PacketRecord, ExchangeId, 450);
TVX_FIELD_AT(PacketRecord, ExchangeFormat, 454);

// The origin and destination addresses of a header.
netaddress OrigAddress(const PacketRecord& h);
netaddress DestAddress(const PacketRecord& h);

// The message text: a temporary file, or, for a text opened in a posting session,
// memory (until it outgrows kMemoryTextLimit and goes to a file). File.mode tells
// whether the text is open, and for what, in both kinds; a text in memory has no
// file name and no handle.
struct MessageText {
  MessageText() = default;
  ~MessageText() {
    if (InMemory) File.mode = TextMode::Closed;  // no handle to close
  }
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;

  TextFile File{4096};
  std::uint8_t Failure = 0;  // first failure to create or write it since it was opened
  bool AtMarker = false;     // the part read last ended at a PartMarker
  bool InMemory = false;     // the text is Memory, no file behind it
  std::string Memory;
  std::size_t MemoryAt = 0;  // the next byte to read of Memory
};
inline constexpr std::size_t kMemoryTextLimit = std::size_t{1} << 20;

// The texts WriteMessagePart hands a writer for one part.
struct MessagePart {
  std::string Kludges;        // the kludge block
  std::string OriginLines;    // tear and origin lines
  std::string ContinuedFrom;  // empty for part 1
  std::string ContinuedOn;    // added by the writer only when its part ended at a marker
  std::string PartText;       // "n/parts", for the mail transport
};

// A writer of one part: reads the part from the text, writes it, true when written.
using MessageWriter = bool (*)(PacketRecord& header, MessageText& text, const MessagePart& part);

// The slots of the writers' table.
enum MsgWriterSlot : std::uint8_t {
  wsNetmail = 0,   // netmail message files
  wsHudson,
  wsPkt,           // packets
  wsMsgArea,       // *.MSG areas
  wsEzyCom,
  wsSquish,
  wsJam,
  wsPCBoard,
  wsGoldBase,
  wsTransport,     // the mail transport
  wsCount,
};

// An entry in the table of names and numbers.
struct NameNumberEntry {
  std::uint32_t Crc = 0;
  std::uint16_t Number = 0;
};
inline constexpr std::size_t kNameNumberMax = 512;

bool WriteNetmailMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WritePktMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
// The writers into message-base areas (post_bases.h) and to the mail transport
// (post_transport.h).
bool WriteHudsonMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WriteMsgAreaMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WriteEzyComMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WriteSquishMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WriteJamMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WritePCBoardMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WriteGoldBaseMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool WriteTransportMessage(PacketRecord& header, MessageText& text, const MessagePart& part);

// The state of posting, kludges and netmail numbering for one run.
struct MessageStateRec {
  std::int32_t MsgTextSize = 0;  // characters written since the text was opened or the last marker
  bool TemplateAllowBreak = false;
  bool TemplateForceBreak = false;
  std::string ProgramVariant;    // at most 15 characters, set by the program at start
  std::uint32_t MsgIdSerial = 0;
  bool MsgIdSeedTaken = false;
  bool MsgIdFileWarned = false;  // "msgid.tvx" could not be written (said once a run)
  std::array<NameNumberEntry, kNameNumberMax> NameNumberTable{};
  std::uint16_t NameNumberCount = 0;
  std::uint16_t HighMsgNo = 0;
  bool HighMsgScanned = false;
  bool NetmailLowerCase = false;  // the netmail folder spells its messages ".msg"
  std::string LastMsgName;
  std::set<std::string> PktNamesGiven;  // packet names handed out this run
  // Where this run's last message into a packet ended (its end marker follows).
  std::map<std::string, std::int64_t> PktAppendEnds;
  void (*PktNameWait)() = nullptr;      // waits for the next second (null: the clock's)
  std::map<std::string, TMsgDir> MsgAreaDirs;  // *.MSG areas scanned this run, by path
  std::array<MessageWriter, wsCount> Writers{&WriteNetmailMsg, &WriteHudsonMsg, &WritePktMsg,
                                             &WriteMsgAreaMsg, &WriteEzyComMsg, &WriteSquishMsg,
                                             &WriteJamMsg,     &WritePCBoardMsg, &WriteGoldBaseMsg,
                                             &WriteTransportMessage};
};
extern MessageStateRec MessageState;
// The state under the names the callers use.
inline std::int32_t& MsgTextSize = MessageState.MsgTextSize;
inline bool& TemplateAllowBreak = MessageState.TemplateAllowBreak;
inline bool& TemplateForceBreak = MessageState.TemplateForceBreak;
inline std::string& ProgramVariant = MessageState.ProgramVariant;

// Installs the writer of a slot (null: the kind is unsupported); returns the old one.
MessageWriter SetMessageWriter(MsgWriterSlot slot, MessageWriter writer);

// The separator line of parts: 1, 2, 1, 2, 1 (never copied into a message).
inline constexpr std::string_view PartMarker = "\x01\x02\x01\x02\x01";

// Clears the header, stores both addresses, subject (71), names (35), UseEchoPoint and
// a new packet name in the outbound (else the inbound) directory as TargetPath.
void InitMessageHeader(PacketRecord& header, const netaddress& origin, const netaddress& destination,
                       std::string_view subject, std::string_view toName, std::string_view fromName);
// dir + eight hex digits of PackedNow + ".pkt" that does not exist and was not given
// out this run, waiting for the next second while it is taken.
std::string UniquePktName(const std::string& dir);
// The first half of an exchange message id: PackedNow, or one more than the last
// value given out when that is later (SetupDir + "exchstmp.tvx"), so no two
// messages of one installation share it.
std::uint32_t ExchangeIdStamp();

// Creates the message text in the work directory (else SetupDir), or in memory while
// a posting session is open. A failure is kept in text.Failure; PostMessage then
// posts nothing.
void OpenMessageText(MessageText& text);
// Writes the piece (Ctrl-Z removed) through the text's buffer, applies the part rule
// and empties the piece. A failure to write shows in text.Failure at the latest when
// the text is rewound or posted.
void AddMessageLine(MessageText& text, std::string& piece);
// AddMessageLine of a copy.
void AddMessageText(MessageText& text, std::string_view piece);
// Adds the bytes as they stand (no part rule, Ctrl-Z kept) to the text open for
// output, in memory or through the file's buffer; the result of the write.
[[nodiscard]] IoResult AppendMessageBytes(MessageText& text, std::string_view bytes);
// Closes the text and opens it for reading from its first byte.
void RewindMessageText(MessageText& text);
// Closes the text and erases it (the erase is not checked).
void CloseMessageText(MessageText& text);
// Moves the text to its end.
void DiscardMessageText(MessageText& text);
// Reads the next line of the current part without its line end; false at the end
// of the text or of the part (text.AtMarker tells which).
bool ReadPartLine(MessageText& text, std::string& line);
// Whether the text open for reading has been read to its end.
bool MessageTextEnded(MessageText& text);

// Posts the whole text (see above). originChoice: -2 no kludges, tear or origin lines;
// -1 kludges and the tear line when asked; 0 or more also the origin line of that
// origin text (0 at random). True when every part was written. The last argument,
// a configuration byte the callers pass, has no effect.
bool PostMessage(PacketRecord& header, MessageText& text, bool echo, MsgBaseType kind, bool tearLine,
                 std::int8_t originChoice, bool closeText, std::uint8_t unused);
// Writes one part on its own copy of the header; partNo is kept between calls.
bool WriteMessagePart(MessageText& text, bool echo, MsgBaseType kind, bool tearLine, std::int8_t originChoice,
                      int& partNo, PacketRecord header, int parts);
// Whether an area set up with these values can be posted to.
bool MsgBaseConfigured(MsgBaseType kind, std::string_view packetPath, std::string_view path,
                       std::uint16_t board);
// Clears HighMsgScanned, MsgIdSeedTaken, LastMsgName, the name-number count and the
// highest numbers kept of *.MSG areas.
void ResetMessageState();

// A posting session, for a program that posts many messages in a row (a tosser,
// the Announce). While one is open:
//  - the base of the last area posted to stays open from one post to the next, and
//    EzyCom's shared files with it; every add still takes the update lock and first
//    makes sure the names still name the open files, so a base another program
//    rebuilt meanwhile is opened again;
//  - EzyCom's "MSGCOUNT.BBS" and "MSGEXPRT.BBS" are brought up to date when the
//    area changes, when a post into it fails and when the session ends (each add
//    still appends its "MSGFAST.BBS" entry at once);
//  - the setup's FILEAREA.TVX is looked for once (its absence is remembered too);
//  - the echo-toss file stays open while its name still names it (each line is
//    written at once);
//  - message texts are kept in memory (MessageText).
// Without a session every post opens and closes its base. While a session lasts its
// base is in use by this program, as it is during any single post: another program
// that opens it for writing finds it taken. End the session before packing or
// rebuilding a base in the same program. Sessions nest; the outermost end ends it.
void BeginPostingSession();
// Brings the shared files up to date and closes the base kept open.
void EndPostingSession();
bool PostingSessionOpen();
// A posting session for a scope, ended also when the scope is left by a throw.
class PostingSession {
 public:
  PostingSession() { BeginPostingSession(); }
  ~PostingSession() { EndPostingSession(); }
  PostingSession(const PostingSession&) = delete;
  PostingSession& operator=(const PostingSession&) = delete;
};

}  // namespace tvx
