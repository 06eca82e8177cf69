/*
 * Turns one part of a posted message into an internet mail, hands it to the installed port, and
 * mails the attached files once the text has ended. WriteTransportMessage picks the exchange or
 * the plain format; NewMailFor fills the header fields for both, and the exchange format puts
 * keyword lines ahead of the encoded data. Bodies are built as complete strings and added through
 * AddWhole, so one that does not fit leaves no fragment behind. The port is shared state and must
 * be installed before a mail can be made.
 */
#include "msgbase/post_transport.h"

#include <algorithm>
#include <vector>

#include "common/base/state.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/uucode.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"
#include "msgbase/netmail.h"

namespace tvx {

namespace {

constexpr char kCR = '\r';
constexpr std::size_t kDataLineBytes = 60;
// An encoded line of 60 bytes: the length character, 80 characters, CR.
constexpr std::size_t kFullLineChars = 82;

// The port is borrowed: whoever installs it keeps it alive until another one, or null, takes its
// place.
struct TransportState {
  MailTransportPort* Port = nullptr;
};
TransportState transportState;
void ResetTransportState() { transportState = TransportState{}; }
// Initialising this constant does the registration; its value is not read.
[[maybe_unused]] const bool transportStateRegistered = RegisterStateReset(&ResetTransportState);

// Header texts go into single lines: a control character becomes a blank.
std::string OneLine(std::string_view s) {
  std::string out(s);
  // The cast matters where char is signed: bytes from 128 up would be negative, count as below 32
  // and turn into blanks. The length of the text does not change.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return out;
}

// The point is written even when it is 0, as in 2:280/100.0.
std::string Address(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
         std::to_string(point);
}

void Fail(char marker, const std::string& text) { Log(0, Main, marker, text); }

// The characters of the encoded lines of n bytes, every line ended by CR.
std::size_t EncodedChars(std::size_t n) {
  const std::size_t rest = n % kDataLineBytes;
  // A short last line takes a length character and CR, plus four characters for each started group
  // of three bytes. For n = 100 the full line counts 82 and the other 40 bytes 2 + 14 * 4 = 58,
  // together 140.
  return n / kDataLineBytes * kFullLineChars + (rest ? 2 + (rest + 2) / 3 * 4 : 0);
}

// The data lines of the bytes, each ended by CR.
std::string DataLines(const std::uint8_t* data, std::size_t n) {
  std::string out;
  out.reserve(EncodedChars(n));
  // The last step takes what is left, 40 bytes when n is 100. With n = 0 the result is empty.
  for (std::size_t at = 0; at < n; at += kDataLineBytes) {
    out += UUEncodeLine(data + at, static_cast<int>(std::min(kDataLineBytes, n - at)));
    out += kCR;
  }
  return out;
}

std::string Hex8(std::uint32_t v) { return HexLong(v); }

// The keyword lines that open every exchange mail.
std::string MessageLines(MailTransportPort& port, const PacketRecord& h, std::uint32_t id2) {
  // Works on a copy, so Direct and Hold stay set in the header itself.
  FlavourTypeSet flags = h.Flavours;
  flags.exclude(Direct);
  flags.exclude(Hold);
  const std::int32_t when = h.MsgDate != 0 ? h.MsgDate.get() : PackedNow();
  std::string s;
  s += "TORVEX_MSG_ID: " + port.FormatExchangeId(h.ExchangeId, id2) + kCR;
  s += "TORVEX_MSG_ORIG_ADDRS: " + Address(h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint) + kCR;
  s += "TORVEX_MSG_DEST_ADDRS: " + Address(h.DestZone, h.DestNet, h.DestNode, h.DestPoint) + kCR;
  s += "TORVEX_MSG_FROM: " + OneLine(h.FromName.view()) + kCR;
  s += "TORVEX_MSG_TO: " + OneLine(h.ToName.view()) + kCR;
  s += "TORVEX_MSG_SUBJ: " + OneLine(h.Subject.view()) + kCR;
  s += "TORVEX_MSG_DATE: " + FtsDateStr(when) + kCR;
  s += "TORVEX_MSG_FLAGS: " + std::to_string(FlavoursToAttr(flags)) + kCR;
  return s;
}

// The lines of one file part around its data lines.
struct FilePartLines {
  std::string head, end;
};
// Head and end are kept apart so that SendFileByExchange can measure them without data and later
// put the data lines between them.
FilePartLines FileLines(const std::string& bareName, std::int64_t size, std::uint32_t time, std::uint32_t crc,
                        std::uint32_t partNo, std::uint32_t parts) {
  FilePartLines l;
  l.head = "TORVEX_FILE_NAME: " + OneLine(bareName) + kCR;
  l.head += "TORVEX_FILE_SIZE: " + std::to_string(size) + kCR;
  l.head += "TORVEX_FILE_TIME: " + std::to_string(time) + kCR;
  l.head += "TORVEX_FILE_PART_CRC: " + Hex8(crc) + kCR;
  l.head += "TORVEX_FILE_PART_BEGIN: " + std::to_string(partNo) + "/" + std::to_string(parts) + kCR;
  l.end = std::string("TORVEX_FILE_PART_END") + kCR;
  return l;
}

// Makes a mail with the header's fields; null, logged, when it cannot be made.
std::unique_ptr<TransportMail> NewMailFor(const PacketRecord& h, std::uint32_t& id2) {
  MailTransportPort* port = transportState.Port;
  if (!port || !Cfg) return nullptr;
  const MailTransportRec& mt = Cfg->MailTransport;
  const pop_style style = mt.ClientStyle;
  std::string dir = mt.OutPath.str(), mailbox, index;
  if (style == pop_outlook) {
    // The setting names a mail folder: its directory, and the folder's two files.
    const std::size_t cut = dir.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? dir : dir.substr(cut + 1);
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    mailbox = folder + ".MBX";
    index = folder + ".IDX";
  }
  MessageState.LastMsgName = style == pop_uucp ? "UUCP" : "SMTP";
  auto mail = port->NewMail(dir, mailbox, index, mt.OutExt.str());
  if (!mail) {
    Fail('!', "Unable to create mail to " + OneLine(h.EmailAddress.view()));
    return nullptr;
  }
  const std::string own = mt.EmailAddress.str();
  // Drawn after the mail exists, so a failed creation uses up no number. The Message-ID, the
  // mail's second id and the caller's message lines must all carry this same value.
  id2 = port->NextExchangeSeq();
  mail->SetToAddr(OneLine(h.EmailAddress.view()));
  mail->SetToName(OneLine(h.ToName.view()));
  mail->SetFromAddr(OneLine(own));
  mail->SetFromName(OneLine(h.FromName.view()));
  mail->SetDateText(port->Rfc822DateStr(Cfg->TimeZone, style));
  mail->SetOrganization(OneLine(Cfg->SystemName.view()));
  mail->SetSubject(OneLine(h.Subject.view()));
  mail->SetMessageId(port->MakeMailMessageId(own, id2));
  mail->SetId1(h.ExchangeId);
  mail->SetId2(id2);
  return mail;
}

// Adds the whole text or nothing.
BodyAdd AddWhole(TransportMail& mail, std::string_view s) {
  // Counts what the body already holds: in an exchange mail the message lines have taken their
  // share of the capacity by now.
  if (mail.BodySize() + s.size() > mail.BodyCapacity()) return BodyAdd::TooLarge;
  return mail.AddLine(s) ? BodyAdd::Added : BodyAdd::TooLarge;
}

// Sends one file in exchange parts; true when every part went.
bool SendFileByExchange(MailTransportPort& port, const PacketRecord& h, const std::string& name) {
  RecordFile f(name);
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  std::int64_t size = 0;
  if (f.Size(size) != kIoOk) {
    IgnoreResult(f.Close());
    return false;
  }
  std::int32_t packed = 0;
  GetFileTime(f.Handle(), packed);
  const std::uint32_t time = DosPackedTime(packed);
  const std::string bare = TailAfterNth(name, '/', 1);

  // The part size, made smaller when a mail of it would not fit the body.
  std::size_t partSize = FilePartSize(Cfg ? Cfg->MailTransport.MaxMailKb : 0);
  // The highest id stands in for measuring, as no id has been drawn yet. These lines count because
  // NewExchangeMail puts them into the same body as the file part.
  const std::size_t fixedMsg = MessageLines(port, h, 0xFFFFFFFFu).size();
  const std::size_t capacity = 32000;
  // Smaller parts mean more of them, and a count with more digits lengthens the head, so the fit
  // is tested again after a change. With fixed = 500, (32000 - 500) / 82 gives 384 lines, and the
  // new part size is 384 * 60 = 23040 bytes.
  for (int round = 0; round < 3; ++round) {
    // Rounds up; the floor of 1 gives an empty file one part without data lines.
    const std::uint32_t parts =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>((size + static_cast<std::int64_t>(partSize) - 1) /
                                                              static_cast<std::int64_t>(partSize)));
    // The part count also serves as the part number, since no part number is longer.
    const FilePartLines l = FileLines(bare, size, time, 0, parts, parts);
    const std::size_t fixed = fixedMsg + l.head.size() + l.end.size();
    if (fixed + EncodedChars(partSize) <= capacity) break;
    // Not even one full data line fits beside the fixed lines: the file fails before a mail is
    // made for it.
    if (fixed + kFullLineChars > capacity) {
      IgnoreResult(f.Close());
      return false;
    }
    partSize = (capacity - fixed) / kFullLineChars * kDataLineBytes;
  }
  // Counted anew, because the loop may have changed the part size. 25000 bytes in parts of 10752
  // make 3 parts, the last of 3496 bytes.
  const std::uint32_t parts = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>((size + static_cast<std::int64_t>(partSize) - 1) / static_cast<std::int64_t>(partSize)));

  std::vector<std::uint8_t> buffer(partSize);
  bool sent = true;
  for (std::uint32_t partNo = 1; partNo <= parts && sent; ++partNo) {
    std::uint32_t got = 0;
    CheckIo(f.Read(buffer.data(), static_cast<std::uint32_t>(partSize), got), name);
    // A new mail for each part brings its own id2 and the message lines. A failure ends the loop,
    // but the parts before it have already gone.
    auto mail = NewExchangeMail(h);
    if (!mail) {
      sent = false;
      break;
    }
    // The CRC covers the bytes just read, before they are encoded; got is less than the buffer
    // size for a short last part.
    const FilePartLines l = FileLines(bare, size, time, BlockCRC32(buffer.data(), got), partNo, parts);
    const std::string body = l.head + DataLines(buffer.data(), got) + l.end;
    if (AddWhole(*mail, body) != BodyAdd::Added) {
      Fail('!', "Message too large for a mail to " + OneLine(h.EmailAddress.view()));
      sent = false;
    } else if (!port.SendAndLogMail(*mail, true)) {
      Fail('!', "Unable to send mail to " + OneLine(h.EmailAddress.view()));
      sent = false;
    }
  }
  // Closed before returning, since the caller may erase or empty the file next.
  CheckIo(f.Close(), name);
  return sent;
}

// The rest of the current part without the lines holding ^A, each line ended by CR.
std::string PartWithoutKludges(MessageText& text) {
  std::string part, line;
  // Reading moves text on to the end of the part, so a part can be fetched just once. A ^A at any
  // place in a line drops that line.
  while (ReadPartLine(text, line)) {
    if (line.find('\x01') != std::string::npos) continue;
    part += line;
    part += kCR;
  }
  return part;
}

// After a file was sent whole: erased with Zapp, else emptied with Truncate.
void AfterFileSent(const PacketRecord& h, const std::string& name) {
  if (h.Flavours.has(Zapp))
    IgnoreResult(EraseFile(name));
  else if (h.Flavours.has(Truncate))
    IgnoreResult(EmptyFile(name));
}

}  // namespace

// Neither port is freed here; the returned one lets the caller put it back later.
MailTransportPort* SetMailTransportPort(MailTransportPort* port) {
  MailTransportPort* old = transportState.Port;
  transportState.Port = port;
  return old;
}

MailTransportPort* CurrentMailTransportPort() { return transportState.Port; }

std::uint32_t FilePartSize(std::uint8_t maxMailKb) {
  // 1 and 2 kilobytes leave no room for data: the default size serves.
  return maxMailKb < 3 ? kDefaultMailPartBytes : MailPartBytes(maxMailKb);
}

std::unique_ptr<TransportMail> NewPlainMail(const PacketRecord& header) {
  std::uint32_t id2 = 0;
  return NewMailFor(header, id2);
}

std::unique_ptr<TransportMail> NewExchangeMail(const PacketRecord& header) {
  std::uint32_t id2 = 0;
  auto mail = NewMailFor(header, id2);
  if (!mail) return nullptr;
  if (AddWhole(*mail, MessageLines(*transportState.Port, header, id2)) != BodyAdd::Added) {
    Fail('!', "Message too large for a mail to " + OneLine(header.EmailAddress.view()));
    return nullptr;
  }
  return mail;
}

BodyAdd AddTextPart(TransportMail& mail, MessageText& text, std::string_view partNumber) {
  // The text is collected first because the CRC line stands before the data it covers.
  const std::string partText = PartWithoutKludges(text);
  if (partText.empty()) return BodyAdd::Empty;
  const auto* data = reinterpret_cast<const std::uint8_t*>(partText.data());
  std::string body = "TORVEX_MSG_PART_CRC: " + Hex8(BlockCRC32(data, partText.size())) + kCR;
  body += "TORVEX_MSG_PART_BEGIN: " + std::string(partNumber) + kCR;
  body += DataLines(data, partText.size());
  body += std::string("TORVEX_MSG_PART_END") + kCR;
  return AddWhole(mail, body);
}

BodyAdd AddPlainText(TransportMail& mail, MessageText& text) {
  const std::string body = PartWithoutKludges(text);
  if (body.empty()) return BodyAdd::Empty;
  return AddWhole(mail, body);
}

bool SendAttachedFilesByMail(const PacketRecord& h) {
  MailTransportPort* port = transportState.Port;
  if (!port) return false;
  bool all = true;
  // A copy, as TakeToken removes names from the front while the mails made in the loop still need
  // the whole subject.
  std::string names = h.Subject.str();
  for (;;) {
    const std::string given = TakeToken(names, ' ');
    if (given.empty()) break;
    const std::string name = ResolvedFileName(given);
    if (!IsRegularFile(name) || !CanOpenFile(name)) {
      Fail('?', "Unable to send file " + given);
      // A file that cannot be read does not hold up those after it; it only makes the final result
      // false.
      all = false;
      continue;
    }
    bool sent = false;
    if (h.ExchangeFormat) {
      sent = SendFileByExchange(*port, h, name);
    } else if (auto mail = NewPlainMail(h)) {
      // Replaces the subject set by NewPlainMail, which is the full list of names.
      mail->SetSubject(OneLine(TailAfterNth(name, '/', 1)));
      mail->SetAttachFile(name);
      sent = port->SendAndLogMail(*mail, false);
      if (!sent) Fail('!', "Unable to send mail to " + OneLine(h.EmailAddress.view()));
    }
    if (sent) {
      AfterFileSent(h, name);
    } else {
      Fail('?', "Unable to send file " + given);
      all = false;
    }
  }
  return all;
}

bool WriteTransportMessage(PacketRecord& header, MessageText& text, const MessagePart& part) {
  MailTransportPort* port = transportState.Port;
  if (!port) {
    Log(0, Main, '!', "Unsupported message base!");
    DiscardMessageText(text);
    return false;
  }
  const bool exchange = header.ExchangeFormat;
  auto mail = exchange ? NewExchangeMail(header) : NewPlainMail(header);
  if (!mail) return false;
  const BodyAdd added = exchange ? AddTextPart(*mail, text, part.PartText) : AddPlainText(*mail, text);
  const std::string to = OneLine(header.EmailAddress.view());
  // An Empty part takes neither branch below: no mail goes out, ok stays true and attached files
  // can still follow.
  bool ok = true;
  if (added == BodyAdd::TooLarge) {
    Fail('!', "Message too large for a mail to " + to);
    ok = false;
  } else if (added == BodyAdd::Added && !port->SendAndLogMail(*mail, exchange)) {
    Fail('!', "Unable to send mail to " + to);
    ok = false;
  }
  mail.reset();
  // Waiting for the end of the text keeps a message of several parts from sending its files more
  // than once. When this part's mail failed, the files are neither sent nor erased or emptied.
  if (ok && MessageTextEnded(text) && header.Flavours.has(Attach)) ok = SendAttachedFilesByMail(header);
  return ok;
}

}  // namespace tvx
