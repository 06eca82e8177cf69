// PCBoard message bases. The message file is a row of 128-byte blocks: block 0 the
// base header, then each message as a header block and NumBlocks - 1 text blocks
// (line ends stored as $E3, the last block filled with blanks; an extended header
// line, $FF "@" name ":" ..., may lead the text). The index beside it is either the
// new ".IDX" (64-byte entries with the header's offset, negative when inactive) or
// the old ".NDX" (4-byte entries: the header's block number + 1 as a BASIC real).
// Numbers are BASIC reals: byte 3 the exponent (bias 129, 0 for zero), bit 7 of
// byte 2 the sign, 23 mantissa bits below it with an implied leading 1.
//
// Updates hold the update lock, a write record lock on byte 0 of the message file,
// and read the sizes and block 0 again under it. An add writes the message blocks
// and the index entry before block 0 counts it, and cuts every file back when a
// write fails. ReIndex and Pack build new files beside the base and switch them in
// by renames (Pack keeping ".BMG" and ".BIX" backups); an old ".NDX" index keeps
// its layout through adds and rebuilds, and Pack turns it into ".IDX". Pack with
// RenumberFrom numbers the kept messages anew and translates their references; the
// BBS's lastread pointers, in its user files, are not touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "msgbase/basefiles.h"
#include "msgbase/msgfile.h"

namespace tvx {

using PCBReal = ByteArray<4>;  // BASIC real

struct PCBBaseRec {
  PCBReal HighMsgNum;
  PCBReal LowMsgNum;
  PCBReal ActiveMsgs;
  ByteArray<4> Carried12;  // the rest is carried as it is
  ByteArray<6> Carried16;
  ByteArray<106> Carried22;
};
TVX_RECORD_SIZE(PCBBaseRec, 128);
TVX_FIELD_AT(PCBBaseRec, LowMsgNum, 4);
TVX_FIELD_AT(PCBBaseRec, ActiveMsgs, 8);
TVX_FIELD_AT(PCBBaseRec, Carried16, 16);
TVX_FIELD_AT(PCBBaseRec, Carried22, 22);

struct PCBMsgRec {
  std::uint8_t Status;
  PCBReal MsgNumber;
  PCBReal RefNumber;
  std::uint8_t NumBlocks;  // this header block included
  ByteArray<8> Date;       // "MM-DD-YY"
  ByteArray<5> Time;       // "HH:MM"
  ByteArray<25> ToField;
  PCBReal ReplyDate;
  ByteArray<5> Reserved52;
  std::uint8_t Reserved57;
  ByteArray<25> FromField;
  ByteArray<25> SubjField;
  ByteArray<12> Password;
  std::uint8_t ActiveFlag;  // 225 active, 226 inactive
  std::uint8_t EchoFlag;
  ByteArray<4> Reserved122;
  std::uint8_t ExtStatus;  // 4: an extended subject line leads the text
  std::uint8_t NetTag;
};
TVX_RECORD_SIZE(PCBMsgRec, 128);
TVX_FIELD_AT(PCBMsgRec, MsgNumber, 1);
TVX_FIELD_AT(PCBMsgRec, RefNumber, 5);
TVX_FIELD_AT(PCBMsgRec, NumBlocks, 9);
TVX_FIELD_AT(PCBMsgRec, Date, 10);
TVX_FIELD_AT(PCBMsgRec, Time, 18);
TVX_FIELD_AT(PCBMsgRec, ToField, 23);
TVX_FIELD_AT(PCBMsgRec, ReplyDate, 48);
TVX_FIELD_AT(PCBMsgRec, FromField, 58);
TVX_FIELD_AT(PCBMsgRec, SubjField, 83);
TVX_FIELD_AT(PCBMsgRec, Password, 108);
TVX_FIELD_AT(PCBMsgRec, ActiveFlag, 120);
TVX_FIELD_AT(PCBMsgRec, EchoFlag, 121);
TVX_FIELD_AT(PCBMsgRec, ExtStatus, 126);
TVX_FIELD_AT(PCBMsgRec, NetTag, 127);

// The extended subject line written before a long subject's text.
struct PCBExtHdrRec {
  ByteArray<2> Ident;     // $FF "@"
  ByteArray<7> Function;  // "SUBJECT"
  std::uint8_t Colon;
  ByteArray<60> Description;
  std::uint8_t Status;   // "N"
  std::uint8_t LineEnd;  // $E3
};
TVX_RECORD_SIZE(PCBExtHdrRec, 72);
TVX_FIELD_AT(PCBExtHdrRec, Description, 10);
TVX_FIELD_AT(PCBExtHdrRec, Status, 70);

struct PCBIdxRec {
  Int32 Offset;  // of the header block; negative when inactive, 0 for none
  Int32 Number;
  ByteArray<25> To;
  ByteArray<25> From;
  std::uint8_t Status;
  Word16 Date;  // days from 1899-12-31
  ByteArray<3> Reserved;
};
TVX_RECORD_SIZE(PCBIdxRec, 64);
TVX_FIELD_AT(PCBIdxRec, To, 8);
TVX_FIELD_AT(PCBIdxRec, From, 33);
TVX_FIELD_AT(PCBIdxRec, Status, 58);
TVX_FIELD_AT(PCBIdxRec, Date, 59);

struct PCBOldIdxRec {
  PCBReal Block;  // header block number + 1, 0 for none
};
TVX_RECORD_SIZE(PCBOldIdxRec, 4);

enum TPCBIndexFormat : std::uint8_t { pcbIdxNew = 0, pcbIdxOld = 1 };

// A message as ReadMessage fills it and AddMessage takes it.
struct TPCBoardMessage {
  std::int32_t Number = 0, RefNumber = 0;
  std::string From, To;  // at most 65 characters
  std::string Subject;   // at most 72
  TDateTime DateTime = 0;
  std::uint8_t Status = 0, ActiveFlag = 0;
  std::uint8_t EchoFlag = 0, NetTag = 0;
  std::string Password;  // at most 12
  std::int32_t ReplyDate = 0;
  std::uint8_t ExtStatus = 0;
  std::string Text;
};

struct TPCBoardPackStats {
  std::int32_t Total = 0, Kept = 0, Dropped = 0, Renumbered = 0;
};

class TPCBoardBase {
 public:
  static constexpr std::int64_t kBlock = 128;
  static constexpr int kMaxTextBlocks = 254;

  // Keeps the message file's path and finds its index name; touches no file. The
  // base starts closed and read-only.
  explicit TPCBoardBase(std::string msgPath);
  ~TPCBoardBase();
  TPCBoardBase(const TPCBoardBase&) = delete;
  TPCBoardBase& operator=(const TPCBoardBase&) = delete;
  void Destroy() { Close(); }

  std::string MsgPath, IdxPath;
  RecordFile MsgFile, IdxFile;
  bool ReadOnly = true;
  bool IsOpen = false;
  TPCBIndexFormat IndexFormat = pcbIdxNew;

  // The path itself when it exists, else its file part in capitals, in lower case,
  // in any case, or the path unchanged.
  static std::string ResolveName(const std::string& path);
  // The path with the extension ".IDX" when that index exists (in any case), else
  // with ".NDX" when that one does, else with ".IDX".
  static std::string IndexNameFor(const std::string& msgPath);
  TPCBIndexFormat DetectIndexFormat() const;

  // Both files read-only, deny-none, or read/write, deny-write; nothing is created.
  [[nodiscard]] bool OpenReadOnly();
  [[nodiscard]] bool Open();
  void Close();

  // Block 0 (zeroed first); false when the file holds no whole block 0.
  [[nodiscard]] bool ReadInfo(PCBBaseRec& info);
  void WriteInfo(const PCBBaseRec& info);
  std::int32_t HighMsgNum();
  std::int32_t LowMsgNum();
  // Index entries; 0 while closed.
  std::int32_t Count() const;
  // The offset of entry i's header block; 0 for none.
  std::int64_t ReadIdx(std::int32_t i);
  [[nodiscard]] bool ReadHdr(std::int32_t i, PCBMsgRec& hdr);
  [[nodiscard]] bool ReadHdrAt(std::int64_t offset, PCBMsgRec& hdr);
  // Rewrites the header at offset; nothing on a read-only base.
  void WriteHdrAt(std::int64_t offset, const PCBMsgRec& hdr);
  // The text blocks of the header at offset, trailing blanks removed, $E3 as CR.
  void ReadText(std::string& text, const PCBMsgRec& hdr, std::int64_t offset);
  // The message of entry i, its extended TO, FROM and SUBJECT lines taken out of the text.
  [[nodiscard]] bool ReadMessage(std::int32_t i, TPCBoardMessage& msg);

  // Appends the message and its index entry under the update lock, then counts it in
  // block 0, and sets its Number. False, nothing written, on a closed or read-only
  // base, without the lock, or for a text beyond 254 blocks; a failing write cuts
  // every file back and is raised.
  [[nodiscard]] bool AddMessage(TPCBoardMessage& msg);
  // Rebuilds the index, in its layout, from the header blocks; false (nothing
  // changed) on a closed or read-only base or without the lock.
  bool ReIndex();
  // Rewrites the base without inactive messages, those more than MaxAge whole days
  // old and all but the last MaxMsgs (0: no limit); RenumberFrom > 0 numbers the
  // kept messages from it, translating their references. Ends with the base open on
  // the new files with an ".IDX" index. Nothing changes without the lock or for a
  // message file under 128 bytes; a failure raised leaves the files as they were
  // and the base closed.
  TPCBoardPackStats Pack(std::uint16_t MaxAge, std::uint16_t MaxMsgs, bool KeepBackup, std::int32_t RenumberFrom);

  // A BASIC real rounded to the nearest integer (halves to even); 0 outside 32 bits.
  static std::int32_t BasicToLong(const PCBReal& b);
  // The BASIC real of n; exact up to 2^24, lower bits dropped above.
  static PCBReal LongToBasic(std::int32_t n);
  // The field without trailing blanks and NULs.
  static std::string TrimField(const std::uint8_t* field, std::size_t width);
  template <std::size_t N>
  static std::string TrimField(const ByteArray<N>& field) {
    return TrimField(field.data(), N);
  }
  // Blanks, then the first width characters of s.
  static void PadField(std::string_view s, std::uint8_t* field, std::size_t width);
  template <std::size_t N>
  static void PadField(std::string_view s, ByteArray<N>& field) {
    PadField(s, field.data(), N);
  }
  // "MM-DD-YY" and "HH:MM" as a moment (years 80-99 in 19xx, else 20xx); 0 when unreadable.
  static TDateTime PcbToDateTime(std::string_view date, std::string_view time);
  static void DateTimeToPcb(TDateTime t, ByteArray<8>& date, ByteArray<5>& time);
  // The index day number of a date (1900-01-01 is day 1).
  static std::uint16_t PcbIndexDate(TDateTime t);

  static bool IsActive(std::uint8_t b) { return b == 225; }
  static bool IsInactive(std::uint8_t b) { return b == 226; }
  static bool IsKilled(std::uint8_t b) { return b == 226; }
  static bool IsPrivate(std::uint8_t c) { return c == '*' || c == '+'; }
  static bool IsToSysop(std::uint8_t c) { return c == '~' || c == '`'; }
  static bool IsSenderPassword(std::uint8_t c) { return c == '%' || c == '^'; }
  static bool IsGroupPassword(std::uint8_t c) { return c == '!' || c == '#' || c == '$'; }
  static bool IsPublicRead(std::uint8_t c) { return c == '-'; }
  static bool IsRead(std::uint8_t c) { return c == '+' || c == '`' || c == '^' || c == '#' || c == '-'; }
  static bool IsEcho(std::uint8_t c) { return c == 'E'; }
  static bool HasTagBit6(std::uint8_t b) { return (b & 0x40) != 0; }

 private:
  bool OpenMode(bool readOnly);

  // The stamp of the open files' directory, which spares an add the look at their names.
  basefiles::NamesStamp namesStamp_;
};

}  // namespace tvx
