// JAM message bases.
//
// A base is three files sharing one base path: ".JHR" the 1,024-byte base header
// followed by the message headers (each a JamHdr and its subfields), ".JDT" the
// texts back to back, ".JDX" one JamIdxRec per message number. All integers are
// little-endian. Index entry i always belongs to message BaseMsgNum + i; a deleted
// or missing number has the entry UserCRC 0xFFFFFFFF, HdrOffset -1.
//
// Updates (AddMessage, ReIndex, Pack) hold the JAM update lock, a write record lock
// on byte 0 of ".JHR", as the other JAM tools do while they add, and read the base
// header again under it. A failed add cuts the three files back to their sizes
// before it; ReIndex and Pack build new files beside the base and put them in place
// when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

// The base header at offset 0 of ".JHR".
struct JamHdrInfo {
  ByteArray<4> Signature;   // "JAM" NUL
  Int32 DateCreated;        // seconds since 1970
  Int32 ModCounter;         // counted up by every change
  Int32 ActiveMsgs;         // live messages
  Word32 PasswordCRC;       // 0xFFFFFFFF: no password
  Int32 BaseMsgNum;         // number of the message of index entry 0
  ByteArray<1000> Reserved;
};
TVX_RECORD_SIZE(JamHdrInfo, 1024);
TVX_FIELD_AT(JamHdrInfo, DateCreated, 4);
TVX_FIELD_AT(JamHdrInfo, ModCounter, 8);
TVX_FIELD_AT(JamHdrInfo, ActiveMsgs, 12);
TVX_FIELD_AT(JamHdrInfo, PasswordCRC, 16);
TVX_FIELD_AT(JamHdrInfo, BaseMsgNum, 20);
TVX_FIELD_AT(JamHdrInfo, Reserved, 24);

// One message header in ".JHR", followed by SubfieldLen bytes of subfields.
struct JamHdr {
  ByteArray<4> Signature;  // "JAM" NUL
  Word16 Revision;         // 1
  Word16 ReservedWord;
  Int32 SubfieldLen;
  Int32 TimesRead;
  Word32 MSGIDcrc;
  Word32 REPLYcrc;
  Int32 ReplyTo;
  Int32 Reply1st;
  Int32 ReplyNext;
  Int32 DateWritten;    // seconds since 1970
  Int32 DateReceived;   // seconds since 1970; 0 when not received
  Int32 DateProcessed;  // seconds since 1970
  Int32 MessageNumber;
  Word32 Attribute;  // kJamDeleted marks a deleted message
  Word32 Attribute2;
  Int32 Offset;  // of the text in ".JDT"
  Int32 TxtLen;
  Word32 PasswordCRC;
  Int32 Cost;
};
TVX_RECORD_SIZE(JamHdr, 76);
TVX_FIELD_AT(JamHdr, Revision, 4);
TVX_FIELD_AT(JamHdr, ReservedWord, 6);
TVX_FIELD_AT(JamHdr, SubfieldLen, 8);
TVX_FIELD_AT(JamHdr, TimesRead, 12);
TVX_FIELD_AT(JamHdr, MSGIDcrc, 16);
TVX_FIELD_AT(JamHdr, REPLYcrc, 20);
TVX_FIELD_AT(JamHdr, ReplyTo, 24);
TVX_FIELD_AT(JamHdr, Reply1st, 28);
TVX_FIELD_AT(JamHdr, ReplyNext, 32);
TVX_FIELD_AT(JamHdr, DateWritten, 36);
TVX_FIELD_AT(JamHdr, DateReceived, 40);
TVX_FIELD_AT(JamHdr, DateProcessed, 44);
TVX_FIELD_AT(JamHdr, MessageNumber, 48);
TVX_FIELD_AT(JamHdr, Attribute, 52);
TVX_FIELD_AT(JamHdr, Attribute2, 56);
TVX_FIELD_AT(JamHdr, Offset, 60);
TVX_FIELD_AT(JamHdr, TxtLen, 64);
TVX_FIELD_AT(JamHdr, PasswordCRC, 68);
TVX_FIELD_AT(JamHdr, Cost, 72);

// The head of one subfield; DatLen data bytes follow it.
struct JamSubField {
  Word16 LoID;  // the subfield id
  Word16 HiID;  // written 0, ignored on reading
  Int32 DatLen;
};
TVX_RECORD_SIZE(JamSubField, 8);
TVX_FIELD_AT(JamSubField, HiID, 2);
TVX_FIELD_AT(JamSubField, DatLen, 4);

// One index entry.
struct JamIdxRec {
  Word32 UserCRC;    // JamCrc of the recipient's name
  Int32 HdrOffset;   // of the header in ".JHR"; -1 for a deleted number
};
TVX_RECORD_SIZE(JamIdxRec, 8);
TVX_FIELD_AT(JamIdxRec, HdrOffset, 4);

constexpr std::uint32_t kJamDeleted = 0x80000000u;  // Attribute bit of a deleted message
constexpr std::uint32_t kJamNoPassword = 0xFFFFFFFFu;  // the checksum of the empty text

// Subfield ids with a field of their own in TJamMessage.
enum JamSubfieldId : std::uint16_t {
  kJamOAddress = 0,
  kJamDAddress = 1,
  kJamSenderName = 2,
  kJamReceiverName = 3,
  kJamMsgId = 4,
  kJamReplyId = 5,
  kJamSubject = 6,
  kJamPid = 7,
  kJamSeenBy2D = 2001,
  kJamPath2D = 2002,
  kJamFlags = 2003,
};

// One subfield in memory: its id and its data (any bytes).
struct TJamSubFieldItem {
  std::uint16_t Id = 0;
  std::string Data;
  friend bool operator==(const TJamSubFieldItem&, const TJamSubFieldItem&) = default;
};
using TJamSubFields = std::vector<TJamSubFieldItem>;

// One message in memory.
struct TJamMessage {
  std::int32_t MessageNumber = 0;
  std::uint32_t Attribute = 0;
  std::uint32_t Attribute2 = 0;
  std::int32_t TimesRead = 0;
  std::int32_t DateWritten = 0, DateReceived = 0, DateProcessed = 0;
  std::uint32_t MSGIDcrc = 0, REPLYcrc = 0;
  std::int32_t ReplyTo = 0, Reply1st = 0, ReplyNext = 0;
  std::int32_t Cost = 0;
  std::uint32_t PasswordCRC = 0;
  std::string From, To, Subject, OrigAddr, DestAddr, MsgId, ReplyId, Pid, Flags;
  TJamSubFields SubFields;  // read: every subfield; written: the extra ones
  std::string Text;
  std::int32_t TextOffset = 0;
  std::int32_t TextLen = 0;
  std::int32_t HdrOffset = 0;
};

// The result of TJamBase::ReIndex.
struct TJamReIndexStats {
  std::int32_t headers = 0;  // headers read
  std::int32_t indexed = 0;  // live headers given an index entry
  std::int32_t deleted = 0;  // headers marked deleted
};

// The result of TJamBase::Pack.
struct TJamPackStats {
  std::int32_t headers = 0;  // headers read from the old header file
  std::int32_t kept = 0;
  std::int32_t purged = 0;   // left out by age or count
  std::int32_t deleted = 0;  // left out as marked deleted
  std::int64_t bytesBefore = 0;  // ".JHR" + ".JDT" + ".JDX" before
  std::int64_t bytesAfter = 0;   // the same after
};

// A JAM base. Construction keeps the path only (closed, read-only); the destructor
// closes. Reading operations give False for what they cannot read whole; a failing
// read or write of an open file raises RunError.
class TJamBase {
 public:
  explicit TJamBase(std::string basePath);
  // The same on the heap, for callers that hold bases by pointer.
  static std::unique_ptr<TJamBase> Create(std::string basePath) {
    return std::make_unique<TJamBase>(std::move(basePath));
  }
  virtual ~TJamBase();
  // Closes the base (also done by the destructor).
  void Destroy() { Close(); }
  TJamBase(const TJamBase&) = delete;
  TJamBase& operator=(const TJamBase&) = delete;

  std::string BasePath;  // path and base name, no extension
  JamHdrInfo HdrInfo{};
  bool HdrInfoValid = false;
  bool ReadOnly = true;
  bool IsOpen = false;

  // Base path + ext, with ext in capitals when that file exists, else in lower case
  // when that exists, else as given.
  std::string ResolveName(std::string_view ext) const;
  // Open the three files read-only (deny none) or read/write (deny write) and read
  // the base header; False, closed, when any is missing or refused.
  [[nodiscard]] bool OpenReadOnly();
  [[nodiscard]] bool Open();
  void Close();

  // Reads the base header (all zero, not valid, when ".JHR" is under 1,024 bytes).
  void ReadInfo();
  // Writes the base header; nothing on a closed or read-only base.
  void WriteInfo();
  void UpdateInfo() { WriteInfo(); }
  void IncModCounter() { HdrInfo.ModCounter += 1; }
  // Index entries: size of ".JDX" / 8; 0 when closed.
  std::int32_t Count() const;

  // Index entry i (zero-filled first); False for a negative or missing entry.
  [[nodiscard]] bool ReadIdx(std::int32_t i, JamIdxRec& rec);
  // The header at a ".JHR" offset (zero-filled first); False for a negative offset or
  // one without 76 bytes. Its subfields are then read by ReadSubfields.
  [[nodiscard]] bool ReadHdrAt(std::int32_t offset, JamHdr& hdr);
  // Writes a header at an offset; nothing on a closed or read-only base.
  void WriteHdrAt(std::int32_t offset, const JamHdr& hdr);
  // Reads `count` bytes of subfields after the header read last; False when a head
  // or data ends early (the items read so far stay).
  bool ReadSubfields(std::int32_t count, TJamSubFields& list);
  // The text at a ".JDT" offset, cut at the end of the file; empty when none.
  void ReadText(std::string& text, std::int32_t offset, std::int32_t length);

  // The message whose header is at `offset`; False (message cleared) when the header
  // cannot be read or has no signature.
  [[nodiscard]] bool ReadMessageAt(std::int32_t offset, TJamMessage& msg);
  // The message of index entry i; False, message untouched, for an entry that cannot
  // be read or marks a deleted number.
  [[nodiscard]] bool ReadMessage(std::int32_t i, TJamMessage& msg);
  // Appends the message under the update lock; sets its MessageNumber, TextOffset,
  // TextLen and HdrOffset. False, nothing written, on a closed or read-only base or
  // when the lock cannot be had.
  [[nodiscard]] bool AddMessage(TJamMessage& msg);
  // Sets `bits` in the attribute of the header at `offset` under the update lock,
  // the header and the base header read again under it (so another writer's change
  // meanwhile is kept), and counts the change in the modification counter. False,
  // nothing written, on a closed or read-only base, without the lock, or when the
  // header there is no longer a live message.
  [[nodiscard]] bool MarkAttribute(std::int32_t offset, std::uint32_t bits);

  // Rebuilds ".JDX" from the headers; with `Renumber` the live messages are numbered
  // 1, 2, ... and deleted ones lose their entry, without it every number keeps its
  // entry. All zero on a closed or read-only base or without the lock.
  TJamReIndexStats ReIndex(bool Renumber);
  // Copies the base into new files without deleted messages, messages older than
  // MaxAge days (written) or MaxRcvdAge days (received), and all but the last MaxMsgs
  // (0: no limit). The old files stay as ".BHR", ".BDT", ".BDX" with KeepBackup.
  // The base is closed afterwards unless the new files were put in place.
  void Pack(TJamPackStats& stats, std::int32_t now, std::uint16_t MaxAge,
            std::uint16_t MaxRcvdAge, std::uint16_t MaxMsgs, bool Renumber, bool KeepBackup);

  // Sets the nine named strings of msg from its SubFields (a later item wins).
  static void SplitSubfields(TJamMessage& msg);
  // The subfields to write: the named non-empty strings, then the extra items
  // (no named id, no repeated id and data).
  static void BuildSubfields(TJamSubFields& list, const TJamMessage& msg);
  // The bytes of a subfield list as they follow a header.
  static void PackSubfields(std::string& bytes, const TJamSubFields& list);
  static std::string GetSubfield(const TJamSubFields& list, std::uint16_t id);
  static void SetSubfield(TJamSubFields& list, std::uint16_t id, std::string_view data);
  static bool HasFlag(std::uint32_t value, std::uint32_t mask) { return (value & mask) != 0; }
  // CRC-32 from all ones without the final complement.
  static std::uint32_t JamCrcRaw(std::string_view s);
  // JamCrcRaw of s with A-Z lowered: the index key of a recipient.
  static std::uint32_t JamCrc(std::string_view s);

 private:
  bool OpenMode(bool readOnly);

  RecordFile hdr_, txt_, idx_;
  std::int64_t hdrPos_ = 0;  // where ReadSubfields continues
};

}  // namespace tvx
