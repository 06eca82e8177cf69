// Posting to the mail transport: one message part becomes one internet mail, sent
// through the local mail client by the mail-transport exchange, which plugs itself in
// at start-up behind MailTransportPort (the posting layer lies below it).
//
// Exchange format (ExchangeFormat set): the body is keyword lines, each ended by CR:
//   TORVEX_MSG_ID: <id1>-<id2>, TORVEX_MSG_ORIG_ADDRS:, TORVEX_MSG_DEST_ADDRS: (z:n/f.p),
//   TORVEX_MSG_FROM:, TORVEX_MSG_TO:, TORVEX_MSG_SUBJ:, TORVEX_MSG_DATE: (FTS-0001),
//   TORVEX_MSG_FLAGS: (attribute word, decimal); then either the text part
//   TORVEX_MSG_PART_CRC: (CRC-32, 8 hex digits), TORVEX_MSG_PART_BEGIN: n/parts,
//   uuencoded lines of 60 bytes, TORVEX_MSG_PART_END
//   or one part of an attached file
//   TORVEX_FILE_NAME:, TORVEX_FILE_SIZE:, TORVEX_FILE_TIME: (DOS packed, decimal),
//   TORVEX_FILE_PART_CRC:, TORVEX_FILE_PART_BEGIN: n/parts, data lines, TORVEX_FILE_PART_END.
// The text part leaves out every line holding ^A; the CRC covers exactly the text sent.
// Plain format: the text without kludge lines, each attached file a mail of its own.
//
// id1 is the header's ExchangeId (one value for every mail of a message), id2 a new
// NextExchangeSeq for every mail. Files go after the last text part. A mail that would
// not fit the body is never sent cut: the part fails instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/records/cfgrecords.h"
#include "msgbase/posting.h"

namespace tvx {

// One internet mail being made: its header fields and its body.
class TransportMail {
 public:
  virtual ~TransportMail() = default;
  virtual void SetToAddr(std::string_view s) = 0;
  virtual void SetToName(std::string_view s) = 0;
  virtual void SetFromAddr(std::string_view s) = 0;
  virtual void SetFromName(std::string_view s) = 0;
  virtual void SetDateText(std::string_view s) = 0;
  virtual void SetOrganization(std::string_view s) = 0;
  virtual void SetSubject(std::string_view s) = 0;
  virtual void SetMessageId(std::string_view s) = 0;
  virtual void SetAttachFile(std::string_view s) = 0;
  virtual void SetId1(std::uint32_t id) = 0;
  virtual void SetId2(std::uint32_t id) = 0;
  // Appends text to the body (no line end added): taken whole, or not at all (false)
  // when the body cannot hold it.
  [[nodiscard]] virtual bool AddLine(std::string_view text) = 0;
  // Characters in the body.
  virtual std::size_t BodySize() const = 0;
  // Characters the body holds at most.
  virtual std::size_t BodyCapacity() const { return 32000; }
};

// What posting needs of the mail-transport exchange.
class MailTransportPort {
 public:
  virtual ~MailTransportPort() = default;
  // A new mail with an empty body in the client's directory and files; null when it
  // cannot be made. Destroying it frees it.
  virtual std::unique_ptr<TransportMail> NewMail(const std::string& directory, const std::string& mailboxFile,
                                                 const std::string& indexFile, const std::string& code) = 0;
  // Sends the mail through the configured client; with log a copy and a send-log record
  // are kept for the acknowledgement. True when sent.
  [[nodiscard]] virtual bool SendAndLogMail(TransportMail& mail, bool log) = 0;
  // The next second half of an exchange id (counted up and saved with the setup).
  virtual std::uint32_t NextExchangeSeq() = 0;
  // id1 and id2 as eight hexadecimal digits each, joined by "-".
  virtual std::string FormatExchangeId(std::uint32_t id1, std::uint32_t id2) = 0;
  // The Date header value of now.
  virtual std::string Rfc822DateStr(std::int16_t zoneHours, pop_style style) = 0;
  // The Message-ID header value.
  virtual std::string MakeMailMessageId(const std::string& ownAddress, std::uint32_t id2) = 0;
};

// Installs the port (null: none; an _Internet part is then unsupported); returns the old one.
MailTransportPort* SetMailTransportPort(MailTransportPort* port);
MailTransportPort* CurrentMailTransportPort();

// Posting's writer for _Internet, WriteTransportMessage (declared with posting's table,
// posting.h), sends the part as one mail, then, after the last part of a file-attach
// message, the files named in the subject: true when every mail was sent; an empty
// part sends nothing and counts as sent.

// A mail with the header's fields set (LastMsgName "UUCP" or "SMTP"); the exchange one
// also holds the message lines. Null, logged, when the mail cannot be made.
std::unique_ptr<TransportMail> NewExchangeMail(const PacketRecord& header);
std::unique_ptr<TransportMail> NewPlainMail(const PacketRecord& header);

// The outcome of adding to a body.
enum class BodyAdd : std::uint8_t { Added, Empty, TooLarge };
// Adds the rest of the current part as the exchange text part.
BodyAdd AddTextPart(TransportMail& mail, MessageText& text, std::string_view partNumber);
// Adds the rest of the current part as plain text, kludge lines left out.
BodyAdd AddPlainText(TransportMail& mail, MessageText& text);
// Sends the files named in the subject (blank-separated; two blanks end the list);
// true when every named file was sent.
bool SendAttachedFilesByMail(const PacketRecord& header);

// Data bytes of one exchange file part for the configured maximum mail size.
std::uint32_t FilePartSize(std::uint8_t maxMailKb);

}  // namespace tvx
