// GoldBase message bases: the Hudson design (hudsonfamily.h) with 32-bit message
// numbers and text positions and 500 boards, in "MSGINFO.DAT", "MSGIDX.DAT",
// "MSGHDR.DAT", "MSGTXT.DAT" and "MSGTOIDX.DAT"; Pack keeps "MSGHDR.HBK" and
// "MSGTXT.TBK". There is no ReadIdx.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base/record_fields.h"
#include "msgbase/hudson.h"
#include "msgbase/hudsonfamily.h"

namespace tvx {

// Lays out the fixed-size GoldBase records and binds them, with the limits and file names, into a
// traits struct that the shared HudsonFamily template is built on. A message travels as a
// TGoldBaseMessage of plain strings and integers, and is stored as a header, an index entry and a
// to-index entry plus its text blocks. The header finds its text by start block and block count.
// The layouts are the file format itself, so a changed field order, width or offset makes existing
// bases unreadable.
struct GoldBaseInfoRec {
  Int32 LowMsg;
  Int32 HighMsg;
  Int32 TotalActive;
  std::array<Word16, 500> BoardActive;  // boards 1..500
};
TVX_RECORD_SIZE(GoldBaseInfoRec, 1012);
TVX_FIELD_AT(GoldBaseInfoRec, BoardActive, 12);

// An entry is 6 bytes, so entry i starts at byte 6 * i and a file of 13 bytes holds two whole
// entries.
struct GoldBaseIdxRec {
  Int32 MessageNumber;
  Word16 Board;
};
TVX_RECORD_SIZE(GoldBaseIdxRec, 6);

struct GoldBaseHdrRec {
  Int32 MessageNumber;
  Int32 ReplyTo;
  Int32 NextReply;
  Word16 TimesRead;
  // Counted in 256-byte blocks: a text that follows 65,536 full blocks starts at block 65,536,
  // which Hudson's 16-bit field could not hold.
  Int32 StartBlock;
  Word16 BlockCount;
  Word16 DestNet;
  Word16 DestNode;
  Word16 OrigNet;
  Word16 OrigNode;
  std::uint8_t DestZone;
  std::uint8_t OrigZone;
  Word16 Cost;
  Word16 MsgAttr;
  Word16 NetAttr;
  Word16 Board;
  PString<5> Time;
  PString<8> Date;
  PString<35> To;
  PString<35> From;
  PString<72> Subject;
};
TVX_RECORD_SIZE(GoldBaseHdrRec, 198);
TVX_FIELD_AT(GoldBaseHdrRec, TimesRead, 12);
TVX_FIELD_AT(GoldBaseHdrRec, StartBlock, 14);
TVX_FIELD_AT(GoldBaseHdrRec, BlockCount, 18);
TVX_FIELD_AT(GoldBaseHdrRec, DestZone, 28);
TVX_FIELD_AT(GoldBaseHdrRec, Cost, 30);
TVX_FIELD_AT(GoldBaseHdrRec, MsgAttr, 32);
TVX_FIELD_AT(GoldBaseHdrRec, Board, 36);
TVX_FIELD_AT(GoldBaseHdrRec, Time, 38);
TVX_FIELD_AT(GoldBaseHdrRec, Date, 44);
TVX_FIELD_AT(GoldBaseHdrRec, To, 53);
TVX_FIELD_AT(GoldBaseHdrRec, From, 89);
TVX_FIELD_AT(GoldBaseHdrRec, Subject, 125);

using GoldBaseToIdxRec = HudsonToIdxRec;

struct TGoldBaseMessage {
  // Written by AddMessage: a message object used for a second add comes back with the new number.
  std::int32_t MessageNumber = 0;
  std::uint16_t Board = 0;
  std::string From, To, Subject, Time, Date;
  std::uint16_t MsgAttr = 0, NetAttr = 0;
  std::uint8_t OrigZone = 0;
  std::uint16_t OrigNet = 0, OrigNode = 0;
  std::uint8_t DestZone = 0;
  std::uint16_t DestNet = 0, DestNode = 0;
  std::uint16_t Cost = 0;
  std::int32_t ReplyTo = 0, NextReply = 0;
  std::uint16_t TimesRead = 0;
  std::string Text;
};

using TGoldBaseReIndexStats = THudsonReIndexStats;
using TGoldBasePackStats = THudsonPackStats;

// The template takes its types, ranges and names from here, so Number, Block and BoardNumber must
// fit the width of the record fields they are stored in.
struct GoldBaseTraits {
  using InfoRec = GoldBaseInfoRec;
  using IdxRec = GoldBaseIdxRec;
  using HdrRec = GoldBaseHdrRec;
  using ToIdxRec = GoldBaseToIdxRec;
  using Message = TGoldBaseMessage;
  using Number = std::int32_t;
  using Block = std::int32_t;
  using Attr = std::uint16_t;
  using BoardNumber = std::uint16_t;
  static constexpr int kBoards = 500;
  static constexpr std::int64_t kMaxNumber = 0x7FFFFFFF;
  static constexpr std::int64_t kMaxBlock = 0x7FFFFFFF;
  static constexpr const char* kInfoName = "MSGINFO.DAT";
  static constexpr const char* kIdxName = "MSGIDX.DAT";
  static constexpr const char* kHdrName = "MSGHDR.DAT";
  static constexpr const char* kTxtName = "MSGTXT.DAT";
  static constexpr const char* kToIdxName = "MSGTOIDX.DAT";
  static constexpr const char* kHdrBackup = "MSGHDR.HBK";
  static constexpr const char* kTxtBackup = "MSGTXT.TBK";
};

extern template class HudsonFamily<GoldBaseTraits>;

class TGoldBase : public HudsonFamily<GoldBaseTraits> {
 public:
  using HudsonFamily::HudsonFamily;
  static std::unique_ptr<TGoldBase> Create(std::string directory) {
    return std::make_unique<TGoldBase>(std::move(directory));
  }
};

}  // namespace tvx
