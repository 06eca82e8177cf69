// Hudson message bases: "MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS" and
// "MSGTOIDX.BBS" in one directory, up to 200 boards, 16-bit message numbers and text
// block numbers (at most 65,536 blocks of 256 bytes). Pack keeps "MSGHDR.BAK" and
// "MSGTXT.BAK". The design is shared with GoldBase (hudsonfamily.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base/record_fields.h"
#include "msgbase/hudsonfamily.h"

namespace tvx {

struct HudsonInfoRec {
  Word16 LowMsg;       // lowest active number, 0 while none is known
  Word16 HighMsg;      // highest number given out
  Word16 TotalActive;
  std::array<Word16, 200> BoardActive;  // boards 1..200
};
TVX_RECORD_SIZE(HudsonInfoRec, 406);
TVX_FIELD_AT(HudsonInfoRec, TotalActive, 4);
TVX_FIELD_AT(HudsonInfoRec, BoardActive, 6);

struct HudsonIdxRec {
  Word16 MessageNumber;
  std::uint8_t Board;
};
TVX_RECORD_SIZE(HudsonIdxRec, 3);
TVX_FIELD_AT(HudsonIdxRec, Board, 2);

struct HudsonHdrRec {
  Word16 MessageNumber;
  Word16 ReplyTo;
  Word16 NextReply;
  Word16 TimesRead;
  Word16 StartBlock;  // block n starts at byte n * 256 of "MSGTXT.BBS"
  Word16 BlockCount;
  Word16 DestNet;
  Word16 DestNode;
  Word16 OrigNet;
  Word16 OrigNode;
  std::uint8_t DestZone;
  std::uint8_t OrigZone;
  Word16 Cost;
  std::uint8_t MsgAttr;  // bit 0 deleted, 4 received, 6 local
  std::uint8_t NetAttr;
  std::uint8_t Board;
  PString<5> Time;  // HH:MM
  PString<8> Date;  // MM-DD-YY
  PString<35> To;
  PString<35> From;
  PString<72> Subject;
};
TVX_RECORD_SIZE(HudsonHdrRec, 187);
TVX_FIELD_AT(HudsonHdrRec, StartBlock, 8);
TVX_FIELD_AT(HudsonHdrRec, BlockCount, 10);
TVX_FIELD_AT(HudsonHdrRec, DestZone, 20);
TVX_FIELD_AT(HudsonHdrRec, Cost, 22);
TVX_FIELD_AT(HudsonHdrRec, MsgAttr, 24);
TVX_FIELD_AT(HudsonHdrRec, Board, 26);
TVX_FIELD_AT(HudsonHdrRec, Time, 27);
TVX_FIELD_AT(HudsonHdrRec, Date, 33);
TVX_FIELD_AT(HudsonHdrRec, To, 42);
TVX_FIELD_AT(HudsonHdrRec, From, 78);
TVX_FIELD_AT(HudsonHdrRec, Subject, 114);

struct HudsonToIdxRec {
  PString<35> To;
};
TVX_RECORD_SIZE(HudsonToIdxRec, 36);

// One text block of the text file (Hudson and GoldBase).
struct HudsonTextBlock {
  std::uint8_t Length;  // characters used, 0..255
  ByteArray<255> Text;
};
TVX_RECORD_SIZE(HudsonTextBlock, 256);

struct THudsonMessage {
  std::uint16_t MessageNumber = 0;
  std::uint8_t Board = 0;
  std::string From, To, Subject, Time, Date;
  std::uint8_t MsgAttr = 0, NetAttr = 0;
  std::uint8_t OrigZone = 0;
  std::uint16_t OrigNet = 0, OrigNode = 0;
  std::uint8_t DestZone = 0;
  std::uint16_t DestNet = 0, DestNode = 0;
  std::uint16_t Cost = 0;
  std::uint16_t ReplyTo = 0, NextReply = 0;
  std::uint16_t TimesRead = 0;
  std::string Text;
};

struct HudsonTraits {
  using InfoRec = HudsonInfoRec;
  using IdxRec = HudsonIdxRec;
  using HdrRec = HudsonHdrRec;
  using ToIdxRec = HudsonToIdxRec;
  using Message = THudsonMessage;
  using Number = std::uint16_t;
  using Block = std::uint16_t;
  using Attr = std::uint8_t;
  using BoardNumber = std::uint8_t;
  static constexpr int kBoards = 200;
  static constexpr std::int64_t kMaxNumber = 65535;
  static constexpr std::int64_t kMaxBlock = 65535;
  static constexpr const char* kInfoName = "MSGINFO.BBS";
  static constexpr const char* kIdxName = "MSGIDX.BBS";
  static constexpr const char* kHdrName = "MSGHDR.BBS";
  static constexpr const char* kTxtName = "MSGTXT.BBS";
  static constexpr const char* kToIdxName = "MSGTOIDX.BBS";
  static constexpr const char* kHdrBackup = "MSGHDR.BAK";
  static constexpr const char* kTxtBackup = "MSGTXT.BAK";
};

extern template class HudsonFamily<HudsonTraits>;

class THudsonBase : public HudsonFamily<HudsonTraits> {
 public:
  using HudsonFamily::HudsonFamily;
  static std::unique_ptr<THudsonBase> Create(std::string directory) {
    return std::make_unique<THudsonBase>(std::move(directory));
  }
  // Index entry i (zeroed first); False unless read whole.
  [[nodiscard]] bool ReadIdx(std::int32_t i, HudsonIdxRec& rec) { return ReadIdxRec(i, rec); }
};

}  // namespace tvx
