// Squish message bases.
//
// ".SQD" holds a 256-byte base header and one frame a message (frame header,
// message header, control information, text), the frames chained both ways from
// FirstFrame; ".SQI" holds one 12-byte entry a message (frame offset, UMsgId, hash of
// the recipient). New frames always go to the end; no free-frame list is used.
// Every message keeps its UMsgId: AddMessage stores it also in the message header
// (offset 214, the format's UMSGID field), and rebuilds give each entry the UMsgId
// it had. Updates hold the update lock (byte 0 of ".SQD") and read the base header
// again under it; a failed add leaves the files as they were; rebuilds make new
// files beside the base and put them in place when whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "msgbase/basefiles.h"

namespace tvx {

// The base header at offset 0 of ".SQD".
struct SqBaseHdr {
  Word16 HeaderLength;  // 256
  Word16 Reserved1;
  Int32 MsgCount;
  Int32 HighMsg;
  ByteArray<8> Reserved2;
  Int32 Uid;  // the last UMsgId given
  ByteArray<80> Reserved3;
  Int32 FirstFrame;
  Int32 LastFrame;
  Int32 FirstFreeFrame;
  Int32 LastFreeFrame;
  Int32 EndFrame;  // size of ".SQD" after the last write
  ByteArray<6> Reserved4;
  Word16 FrameHdrSize;  // 28
  ByteArray<124> Reserved5;
};
TVX_RECORD_SIZE(SqBaseHdr, 256);
TVX_FIELD_AT(SqBaseHdr, MsgCount, 4);
TVX_FIELD_AT(SqBaseHdr, HighMsg, 8);
TVX_FIELD_AT(SqBaseHdr, Uid, 20);
TVX_FIELD_AT(SqBaseHdr, FirstFrame, 104);
TVX_FIELD_AT(SqBaseHdr, LastFrame, 108);
TVX_FIELD_AT(SqBaseHdr, FirstFreeFrame, 112);
TVX_FIELD_AT(SqBaseHdr, LastFreeFrame, 116);
TVX_FIELD_AT(SqBaseHdr, EndFrame, 120);
TVX_FIELD_AT(SqBaseHdr, FrameHdrSize, 130);

constexpr std::uint32_t kSquishFrameId = 0xAFAE4453u;

// The head of a frame.
struct SqFrameHdr {
  Word32 Id;  // kSquishFrameId
  Int32 NextFrame;
  Int32 PrevFrame;
  Int32 FrameLength;  // bytes after this header
  Int32 MsgLength;    // 238 + control + text
  Int32 CtrlLength;
  Word16 FrameType;  // 0 a message
  Word16 Reserved;
};
TVX_RECORD_SIZE(SqFrameHdr, 28);
TVX_FIELD_AT(SqFrameHdr, NextFrame, 4);
TVX_FIELD_AT(SqFrameHdr, PrevFrame, 8);
TVX_FIELD_AT(SqFrameHdr, FrameLength, 12);
TVX_FIELD_AT(SqFrameHdr, MsgLength, 16);
TVX_FIELD_AT(SqFrameHdr, CtrlLength, 20);
TVX_FIELD_AT(SqFrameHdr, FrameType, 24);

struct SqAddress {
  Word16 Zone, Net, Node, Point;
};
TVX_RECORD_SIZE(SqAddress, 8);

// The message header after a frame header.
struct SqMsgHdr {
  Word32 Attr;
  ByteArray<36> From;
  ByteArray<36> To;
  ByteArray<72> Subject;
  SqAddress Orig;
  SqAddress Dest;
  Word32 DateWritten;
  Word32 DateArrived;
  Word16 UtcOffset;
  Word32 ReplyTo;
  std::array<Word32, 10> Replies;  // the last one is the message's UMsgId
  ByteArray<20> DateText;          // "DD Mon YY  HH:MM:SS"
};
TVX_RECORD_SIZE(SqMsgHdr, 238);
TVX_FIELD_AT(SqMsgHdr, From, 4);
TVX_FIELD_AT(SqMsgHdr, To, 40);
TVX_FIELD_AT(SqMsgHdr, Subject, 76);
TVX_FIELD_AT(SqMsgHdr, Orig, 148);
TVX_FIELD_AT(SqMsgHdr, Dest, 156);
TVX_FIELD_AT(SqMsgHdr, DateWritten, 164);
TVX_FIELD_AT(SqMsgHdr, DateArrived, 168);
TVX_FIELD_AT(SqMsgHdr, UtcOffset, 172);
TVX_FIELD_AT(SqMsgHdr, ReplyTo, 174);
TVX_FIELD_AT(SqMsgHdr, Replies, 178);
TVX_FIELD_AT(SqMsgHdr, DateText, 218);
constexpr std::size_t kSqUmsgIdAt = 214;  // Replies[9]

// One index entry.
struct SqIdxRec {
  Int32 Offset;  // of the frame
  Word32 UMsgId;
  Word32 Hash;  // SquishHash of the To field
};
TVX_RECORD_SIZE(SqIdxRec, 12);
TVX_FIELD_AT(SqIdxRec, UMsgId, 4);
TVX_FIELD_AT(SqIdxRec, Hash, 8);

// One message in memory.
struct TSquishMessage {
  std::string From, To, Subject, DateText;  // at most 35, 35, 71, 19 characters
  std::uint32_t Attr = 0;
  SqAddress Orig{}, Dest{};
  std::uint32_t DateWritten = 0, DateArrived = 0;
  std::uint16_t UtcOffset = 0;
  std::uint32_t ReplyTo = 0;
  std::array<std::uint32_t, 10> Replies{};
  std::uint32_t UMsgId = 0;
  std::string Control, Text;
};

struct TSquishReIndexStats {
  std::int32_t Total = 0;    // frames walked
  std::int32_t Indexed = 0;  // entries written
};

struct TSquishPackStats {
  std::int32_t Total = 0;  // MsgCount before
  std::int32_t Kept = 0;
  std::int32_t Purged = 0;  // for age or count
  std::int64_t BytesBefore = 0, BytesAfter = 0;
};

// A Squish base. Construction keeps the path only (closed, read-only).
class TSquishBase {
 public:
  explicit TSquishBase(std::string basePath);
  static std::unique_ptr<TSquishBase> Create(std::string basePath) {
    return std::make_unique<TSquishBase>(std::move(basePath));
  }
  virtual ~TSquishBase();
  TSquishBase(const TSquishBase&) = delete;
  TSquishBase& operator=(const TSquishBase&) = delete;
  void Destroy() { Close(); }

  std::string BasePath;
  RecordFile DataFile, IndexFile;
  SqBaseHdr Info{};
  bool InfoValid = false;
  bool ReadOnly = true;
  bool IsOpen = false;

  // Base path + ext in capitals, in lower case, in any case, or as given: the first
  // that exists.
  std::string ResolveName(std::string_view ext) const;
  [[nodiscard]] bool OpenReadOnly();
  [[nodiscard]] bool Open();
  void Close();
  // Reads the base header (zero, not valid, when ".SQD" is under 256 bytes).
  void ReadInfo();
  // Writes the base header; nothing on a closed or read-only base.
  void WriteInfo();
  // Index entries: size of ".SQI" / 12.
  std::int32_t Count() const;
  [[nodiscard]] bool ReadIdx(std::int32_t i, SqIdxRec& rec);
  // Sets the attribute word of entry i's message (nothing for a bad frame).
  void WriteAttr(std::int32_t i, std::uint32_t attr);
  // The message of entry i, cut at its frame's end and the file's.
  [[nodiscard]] bool ReadMessage(std::int32_t i, TSquishMessage& msg);
  // Appends a frame under the update lock; sets msg.UMsgId. False, nothing written,
  // on a closed or read-only base, without the lock, or past the format's limits.
  [[nodiscard]] bool AddMessage(TSquishMessage& msg);
  // Rebuilds ".SQI" from the frame chain, every entry with the UMsgId it had.
  TSquishReIndexStats ReIndex();
  // Copies the base without messages older than MaxAge days (by DateText) and all
  // but the last MaxMsgs (0: no limit); backups ".BQD", ".BQI" with KeepBackup.
  void Pack(TSquishPackStats& stats, std::int32_t Now, std::uint16_t MaxAge, std::uint16_t MaxMsgs,
            bool KeepBackup);

  // The Squish hash of at most `limit` characters of name, stopping at a NUL.
  static std::uint32_t SquishHash(std::string_view name, std::size_t limit = 36);

 private:
  bool OpenMode(bool readOnly);

  // The stamp of the open files' directory, which spares an add the look at their names.
  basefiles::NamesStamp namesStamp_;
};

// The date (a TDateTime, midnight) of a Squish DateText "DD Mon YY..."; 0 when it
// cannot be read.
double SquishDateTextDate(std::string_view dateText);

}  // namespace tvx
