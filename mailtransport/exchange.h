// The exchange object: one internet mail of the file-and-message exchange between
// two systems of the suite, on top of the mail-client object.
//
// An exchange mail's body is keyword lines ("TORVEX_MSG_ID: id1-id2", addresses,
// names, subject, date, flags), then one part: a message text or a piece of a file,
// uuencoded between "..._PART_BEGIN: n/m" and "..._PART_END". Replies carry one line,
// "TORVEX_ACK: id" or "TORVEX_ERR: id". The id text is Id1 and Id2 as eight upper-case
// hexadecimal digits each, joined by "-".
//
// A received body is outside input: ParseBody reads it strictly (ids 8 hex digits,
// "-", 8 hex digits; CRCs exactly 8 hex digits; numbers strict decimal in their
// field's range; a part n/m with 1 <= n <= m <= 999; FidoNet addresses only; a file
// name that is a plain name; at most one part of at most 32,000 decoded bytes, each
// encoded line holding the bytes its count claims). A value that fails marks the
// object refused and names the keyword; nothing of a refused mail is to be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "mailtransport/smtpobj.h"
#include "msgbase/post_transport.h"

namespace tvx {

// The kind of an exchange mail.
enum InternetMessageType : std::uint8_t { imt_None = 0, imt_File = 1, imt_Normal = 2, imt_Ack = 3, imt_Err = 4 };

// Most decoded bytes one part holds.
inline constexpr std::size_t kMaxPartBytes = 32000;

struct tvSMTPobj : SMTPobj, TransportMail {
  InternetMessageType MailKind = imt_Normal;
  std::unique_ptr<std::vector<std::uint8_t>> PartData;  // decoded bytes of the part; null until one begins
  std::uint32_t PartCrc = 0;
  std::uint32_t PartLen = 0;
  PString<255> FileName{};
  std::int32_t FileSize = 0;
  std::int32_t FileTime = 0;  // DOS packed date and time
  std::uint32_t FileCrc = 0;
  std::uint16_t PartNo = 0;
  std::uint16_t PartCount = 0;
  netaddress OrigAddr{};
  netaddress DestAddr{};
  PString<71> MsgSubj{};
  PString<35> MsgTo{};
  PString<35> MsgFrom{};
  PString<35> MsgDate{};
  std::uint16_t MsgFlags = 0;
  std::uint32_t Id1 = 0;
  std::uint32_t Id2 = 0;

  // ParseBody's findings beyond the fields: an id line with a well-formed id was
  // read (an exchange mail), and the keyword of the first value refused.
  bool HasExchangeId = false;
  bool Refused = false;
  std::string RefusedKeyword;

  // SMTPobj.Init, then the exchange fields cleared and X-Mailer "TORVEX " + version.
  void Init(std::string_view directory, std::string_view mailFile, std::string_view indexFile,
            std::string_view extension);
  // SMTPobj.Done and the part's bytes freed.
  void Done();
  // ReadMail, then ParseBody; false when no mail was read.
  virtual bool Receive();
  // WriteMail with the body's lines written whole.
  virtual bool Send();
  // Appends text to the body (made on first use) when it fits in 32,000 characters.
  bool AddLine(std::string_view text) override;
  // Reads the keyword lines of the body; false when there is no body.
  bool ParseBody();

  // TransportMail: posting fills the mail through these.
  void SetToAddr(std::string_view s) override { ToAddr = s; }
  void SetToName(std::string_view s) override { ToName = s; }
  void SetFromAddr(std::string_view s) override { FromAddr = s; }
  void SetFromName(std::string_view s) override { FromName = s; }
  void SetDateText(std::string_view s) override { DateText = s; }
  void SetOrganization(std::string_view s) override { Organization = s; }
  void SetSubject(std::string_view s) override { Subject = s; }
  void SetMessageId(std::string_view s) override { MessageId = s; }
  void SetAttachFile(std::string_view s) override { AttachFile = s; }
  void SetId1(std::uint32_t id) override { Id1 = id; }
  void SetId2(std::uint32_t id) override { Id2 = id; }
  std::size_t BodySize() const override;

 private:
  // Decodes the lines of one part up to `endKeyword` off the work text; false
  // (refused) when a line is malformed or the part holds more than kMaxPartBytes.
  bool DecodePart(std::span<char> work, std::string_view endKeyword);
  void Refuse(std::string_view keyword);
};

// The next second half of an exchange id, from the serial file SetupDir +
// "exchseq.tvx" with the setup's counter as the lowest value (so it never rewinds
// when an older setup is saved); the next value is mirrored into the setup
// (SaveExchangeSeq).
std::uint32_t NextExchangeSeq();
// Mirrors the counter into the setup: at most once a second while mails go out (the
// serial file is what counts), and with `force` whatever is waiting (a run's end).
void SaveExchangeSeq(bool force);
// "0000A1B2-0000002A".
std::string FormatExchangeId(std::uint32_t id1, std::uint32_t id2);
// The Date header of now: "Tue, 06 Jan 2026 14:05:09 +0100"; for Eudora
// "Tue Jan 06 14:05:09 2026 +0100". Zone 0 is written "-0000".
std::string Rfc822DateStr(std::int16_t zoneHours, pop_style style);
// "yyyymmddhhmm." + Id2 in eight hex digits + the own address from its "@" on
// (the whole address when it has none).
std::string MakeMailMessageId(const std::string& ownAddress, std::uint32_t id2);

// True when `s` is a strict id text (8 hex digits, "-", 8 hex digits).
bool ParseExchangeId(std::string_view s, std::uint32_t& id1, std::uint32_t& id2);
// True for a received file name that may be used as one: 1 to 255 printable
// characters without blank, "/", "\", ":", "|", "<", ">", "*", "?", quotes or ";",
// not beginning with "-" or ".".
bool IsPlainReceivedName(std::string_view name);

// Installs the exchange behind posting's MailTransportPort (once a run: processor
// start, the drivers); idempotent.
void InstallMailTransport();

}  // namespace tvx
