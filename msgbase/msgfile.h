// *.MSG message files and directories.
//
// A *.MSG area is a directory holding one file per message, named by its number in
// decimal with the extension ".MSG" (any case on disk; a new file takes the spelling
// the directory uses). Each file is the stored-message layout of FTS-0001: the
// 190-byte NetMail header, the text, one NUL byte. Message numbers are unsigned
// 16-bit; a name whose number does not fit is read modulo 65,536.
//
// File operations that fail raise RunError with the input/output result code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "msgbase/bufstream.h"

namespace tvx {

// A date and time as days since 1899-12-30, the time of day the fraction.
using TDateTime = double;

// The 190-byte header of a *.MSG file. Character fields are taken up to their first
// NUL (or whole). Bytes 176..183 hold either the four zone and point words or, in
// the date-stamp form, the written stamp at 176 and the arrival stamp at 180 (each a
// DOS date word followed by its time word).
struct NetMail {
  ByteArray<36> FromUserName;
  ByteArray<36> ToUserName;
  ByteArray<72> Subject;
  ByteArray<20> DateTime;  // "01 Jan 26  14:05:09"
  Word16 TimesRead;
  Word16 DestNode;
  Word16 OrigNode;
  Word16 Cost;
  Word16 OrigNet;
  Word16 DestNet;
  Word16 DestZone;   // or date word of the written stamp
  Word16 OrigZone;   // or time word of the written stamp
  Word16 DestPoint;  // or date word of the arrival stamp
  Word16 OrigPoint;  // or time word of the arrival stamp
  Word16 ReplyTo;
  Word16 Attribute;
  Word16 NextReply;
};
TVX_RECORD_SIZE(NetMail, 190);
TVX_FIELD_AT(NetMail, ToUserName, 36);
TVX_FIELD_AT(NetMail, Subject, 72);
TVX_FIELD_AT(NetMail, DateTime, 144);
TVX_FIELD_AT(NetMail, TimesRead, 164);
TVX_FIELD_AT(NetMail, DestNode, 166);
TVX_FIELD_AT(NetMail, OrigNode, 168);
TVX_FIELD_AT(NetMail, Cost, 170);
TVX_FIELD_AT(NetMail, OrigNet, 172);
TVX_FIELD_AT(NetMail, DestNet, 174);
TVX_FIELD_AT(NetMail, DestZone, 176);
TVX_FIELD_AT(NetMail, OrigZone, 178);
TVX_FIELD_AT(NetMail, DestPoint, 180);
TVX_FIELD_AT(NetMail, OrigPoint, 182);
TVX_FIELD_AT(NetMail, ReplyTo, 184);
TVX_FIELD_AT(NetMail, Attribute, 186);
TVX_FIELD_AT(NetMail, NextReply, 188);

// Bits of the attribute word (FTS-0001).
inline constexpr std::uint16_t kMsgAttrPrivate = 1;
inline constexpr std::uint16_t kMsgAttrCrash = 2;
inline constexpr std::uint16_t kMsgAttrReceived = 4;
inline constexpr std::uint16_t kMsgAttrSent = 8;
inline constexpr std::uint16_t kMsgAttrFileAttached = 16;
inline constexpr std::uint16_t kMsgAttrKillSent = 128;
inline constexpr std::uint16_t kMsgAttrLocal = 256;
inline constexpr std::uint16_t kMsgAttrHold = 512;
inline constexpr std::uint16_t kMsgAttrFileRequest = 2048;

// The date-arrived stamp of the date-stamp form: the DOS date word at 180 and its
// time word at 182 (`dosPacked` holds the date in its high word).
inline void SetDateArrived(NetMail& hdr, std::uint32_t dosPacked) {
  hdr.DestPoint = static_cast<std::uint16_t>(dosPacked >> 16);
  hdr.OrigPoint = static_cast<std::uint16_t>(dosPacked & 0xFFFF);
}

// One message as the program works with it.
struct TMsgMessage {
  std::string From;     // at most 35 characters
  std::string To;       // at most 35 characters
  std::string Subject;  // at most 71 characters
  std::string Date;     // at most 19 characters
  std::uint16_t TimesRead = 0, DestNode = 0, OrigNode = 0, Cost = 0, OrigNet = 0, DestNet = 0,
                DestZone = 0, OrigZone = 0, DestPoint = 0, OrigPoint = 0, ReplyTo = 0,
                Attribute = 0, NextReply = 0;
  std::string Text;  // the body without its closing NUL
};

// One open *.MSG file and its message.
class TMsgFile {
 public:
  // Opens read-only (deny-none sharing) and reads the message; Valid tells whether
  // the header was read whole. A file that cannot be opened raises RunError.
  [[nodiscard]] static std::unique_ptr<TMsgFile> OpenReadOnly(const std::string& name);
  // The same, read/write with deny-write sharing.
  [[nodiscard]] static std::unique_ptr<TMsgFile> Open(const std::string& name);
  // Creates the file or empties an existing one; the message is all zero, not valid.
  [[nodiscard]] static std::unique_ptr<TMsgFile> CreateNew(const std::string& name);
  virtual ~TMsgFile();
  TMsgFile(const TMsgFile&) = delete;
  TMsgFile& operator=(const TMsgFile&) = delete;

  // Closes the file (also done by the destructor).
  void Destroy();
  const std::string& Name() const { return stream_.Name(); }
  bool ReadOnly() const { return readOnly_; }
  bool Valid() const { return valid_; }
  const TMsgMessage& Message() const { return msg_; }

  // Properties over the object's own message; text setters keep 35/35/71/19 characters.
  const std::string& From() const { return msg_.From; }
  const std::string& To() const { return msg_.To; }
  const std::string& Subject() const { return msg_.Subject; }
  const std::string& Date() const { return msg_.Date; }
  const std::string& Text() const { return msg_.Text; }
  void SetFrom(std::string_view s) { msg_.From = s.substr(0, 35); }
  void SetTo(std::string_view s) { msg_.To = s.substr(0, 35); }
  void SetSubject(std::string_view s) { msg_.Subject = s.substr(0, 71); }
  void SetDate(std::string_view s) { msg_.Date = s.substr(0, 19); }
  void SetText(std::string s) { msg_.Text = std::move(s); }
#define TVX_MSG_WORD(Field)                                   \
  std::uint16_t Field() const { return msg_.Field; }         \
  void Set##Field(std::uint16_t v) { msg_.Field = v; }
  TVX_MSG_WORD(TimesRead)
  TVX_MSG_WORD(DestNode)
  TVX_MSG_WORD(OrigNode)
  TVX_MSG_WORD(Cost)
  TVX_MSG_WORD(OrigNet)
  TVX_MSG_WORD(DestNet)
  TVX_MSG_WORD(DestZone)
  TVX_MSG_WORD(OrigZone)
  TVX_MSG_WORD(DestPoint)
  TVX_MSG_WORD(OrigPoint)
  TVX_MSG_WORD(ReplyTo)
  TVX_MSG_WORD(Attribute)
  TVX_MSG_WORD(NextReply)
#undef TVX_MSG_WORD

  // True when any bit of mask is set in Attribute; SetAttr and ClearAttr change the
  // bits in memory only.
  bool HasAttr(std::uint16_t mask) const { return (msg_.Attribute & mask) != 0; }
  void SetAttr(std::uint16_t mask) { msg_.Attribute = static_cast<std::uint16_t>(msg_.Attribute | mask); }
  void ClearAttr(std::uint16_t mask) { msg_.Attribute = static_cast<std::uint16_t>(msg_.Attribute & ~mask); }

  // Zero-fills hdr and reads 190 bytes at the current position; true when all were read.
  bool ReadHdr(NetMail& hdr);
  // Reads from the current position up to a NUL byte or the end of the file.
  void ReadText(std::string& text);
  // Reads one line (CR, LF or CR LF ends it; characters past the 255th are dropped).
  // False when already at the end, or when a NUL ended the line.
  bool ReadLine(std::string& line);
  // Positions the file at the start of the text (offset 190).
  void SeekText();
  // ReadHdr, HdrToMsg, ReadText; true when the header was read whole (else msg unchanged).
  bool ReadMessage(TMsgMessage& msg);
  // Writes the 190 header bytes at offset 0.
  void WriteHdr(const NetMail& hdr);
  // Writes the object's own header at offset 0; the text is not touched.
  void UpdateHdr();
  // Writes the object's own message from offset 0 and cuts the file behind its NUL.
  void Rewrite();
  // Writes header, text and NUL at the current position (the file is not cut).
  void WriteMessage(const TMsgMessage& msg);
  void WriteRaw(const NetMail& hdr, std::string_view text);

  // Field conversions; no open file needed.
  static void HdrToMsg(const NetMail& hdr, TMsgMessage& msg);
  static void MsgToHdr(const TMsgMessage& msg, NetMail& hdr);
  // The characters of field up to its first NUL (or all of them).
  static std::string CharsToStr(std::span<const std::uint8_t> field);
  // Zero-fills field and copies at most field.size() - 1 characters of s into it, so
  // that at least one NUL ends every field written.
  static void StrToChars(std::span<std::uint8_t> field, std::string_view s);

 protected:
  TMsgFile(std::string name, bool readOnly);

 private:
  void OpenExisting(std::uint8_t mode);

  BufferedStream stream_;
  bool readOnly_ = false;
  bool valid_ = false;
  TMsgMessage msg_;
};

// The result of packing a directory.
struct TMsgPackStats {
  std::uint16_t Total = 0;    // *.MSG files with a numeric name found
  std::uint16_t Kept = 0;     // messages left after purging
  std::uint16_t Deleted = 0;  // messages erased
  std::int64_t BytesBefore = 0;
  std::int64_t BytesAfter = 0;
};

// One message found while packing: its number, size and the name it was found under.
struct TMsgEntry {
  std::uint16_t Number = 0;
  std::int64_t Size = 0;
  std::string Name;
};

// A directory of numbered *.MSG files.
class TMsgDir {
 public:
  // Keeps path with "/" appended unless it ends in "/" or "\" (empty gives "/").
  explicit TMsgDir(std::string_view path);
  static TMsgDir Create(std::string_view path) { return TMsgDir(path); }

  const std::string& Path() const { return path_; }
  std::uint16_t Highest() const { return highest_; }
  bool Scanned() const { return scanned_; }

  // Scans for the highest message number and the spelling of its extension.
  void FindHighest();
  // Path + n + the extension in the directory's spelling (".MSG" unless ".msg").
  std::string MsgFileName(std::uint16_t n) const;
  // Stores msg under the next free number (written whole under a temporary name,
  // then moved there without replacing anything); the number, or 0 when not stored.
  std::uint16_t AddMessage(const TMsgMessage& msg);
  // Takes the next free number (created exclusively) and returns its empty file.
  [[nodiscard]] std::unique_ptr<TMsgFile> NewMessage();
  // The file of message n, found in any case; null when there is none.
  [[nodiscard]] std::unique_ptr<TMsgFile> OpenMessage(std::uint16_t n, bool readOnly);
  // Purges by count and age (0 = no limit; now in seconds since 1970) and with
  // renumber numbers the rest from 1; arrivalStamps: words 180/182 hold arrival stamps.
  void Pack(TMsgPackStats& stats, std::int32_t now, std::uint16_t maxAge, std::uint16_t maxRcvdAge,
            std::uint16_t maxMsgs, bool renumber, bool arrivalStamps);

 private:
  std::string path_;
  std::uint16_t highest_ = 0;
  bool scanned_ = false;
  bool lowerCase_ = false;  // the highest-numbered message is spelled ".msg"
};

// ---- Numbered message names, shared with the netmail writer ----

// The number of a message file name: the part before the first "." read as an
// unsigned decimal (leading blanks allowed) modulo 65,536; false when it is not one.
bool MsgNumberOfName(std::string_view name, std::uint16_t& number);
// True when name's extension (after its last ".") equals ext in any case.
bool HasExtension(std::string_view name, std::string_view ext);
// Calls fn(entry) for every entry of dir whose name ends in ".MSG" (any case) and
// reads as a message number.
struct MsgDirEntry {
  std::string Name;
  std::uint16_t Number;
  std::int64_t Size;
};
void ForEachNumberedMsg(const std::string& dir, const std::function<void(const MsgDirEntry&)>& fn);
// Moves the finished file temp to dir + n + ext for the first n after `number`
// whose name is free (an existing name or a share violation steps on, at most once
// round the 16-bit numbers; skipZero passes over 0). `number` ends as the last
// number tried. Returns 0 or the result code of the last try.
IoResult PlaceNumberedFile(const std::string& temp, const std::string& dir, std::uint16_t& number,
                               std::string_view ext, bool skipZero);

// A new message file being written in a directory, seen by no program before it is
// whole: made without a name where the file system allows (no name to make and
// remove again), else under a temporary name beside the messages.
class NewMsgFile {
 public:
  // Makes the file (mode 0644 before the umask); Handle() is -1 when it cannot.
  explicit NewMsgFile(const std::string& dir);
  // A file not placed goes.
  ~NewMsgFile();
  NewMsgFile(const NewMsgFile&) = delete;
  NewMsgFile& operator=(const NewMsgFile&) = delete;
  // The handle to write the file through, open until Place.
  int Handle() const { return fd_; }
  // Why the file could not be made.
  IoResult Failure() const { return failure_; }
  // The name for messages: the temporary name, or the directory.
  const std::string& Name() const { return temp_.empty() ? dir_ : temp_; }
  // Names the written file dir + n + ext for the first free n after `number`, as
  // PlaceNumberedFile does, and closes it.
  [[nodiscard]] IoResult Place(std::uint16_t& number, std::string_view ext, bool skipZero);

 private:
  std::string dir_, temp_;  // temp_ empty for a file without a name
  int fd_ = -1;
  IoResult failure_{0};
};
// Whether NewMsgFile makes files without a name where it can (true at start; a test
// turns it off to take the way of file systems that make none).
void SetUnnamedMsgFiles(bool allowed);

// ---- Dates ----

// 1..12 for the first three characters "JAN".."DEC" (any case), else 0.
std::uint8_t MsgMonthNumber(std::string_view text);
// The date (midnight) of a header date text "dd Mmm yy...", or 0.
TDateTime ParseMsgDate(std::string_view text);
// The date (midnight) of the date part of a DOS packed date-time, or 0.
TDateTime DosDateToDateTime(std::int32_t stamp);
// Seconds since 1970-01-01 as a TDateTime.
TDateTime UnixSecsToDateTime(std::int64_t seconds);
// The TDateTime of a calendar date (Gregorian rule); false for an impossible date.
bool EncodeMsgDate(int year, int month, int day, TDateTime& result);
// The calendar date of a TDateTime (its day part).
void DecodeMsgDate(TDateTime date, int& year, int& month, int& day);
// The time of day of a TDateTime to the nearest second (23:59:59 at most).
void DecodeMsgTime(TDateTime date, int& hour, int& minute, int& second);
// Two characters of a date text read as a number, leading blanks allowed.
bool ReadDateNumber(std::string_view s, int& value);

}  // namespace tvx
