/*
 * Reads exchange mails strictly and supplies what posting needs to write them. Receive loads a
 * mail and ParseBody walks a copy of its body line by line, passing values through the strict
 * parsers and the part's lines to DecodePart; a bad value sets Refused, which callers must check
 * before they use a field. Outgoing mails take their number from NextExchangeSeq, which leaves the
 * following number waiting for SaveExchangeSeq to put into the setup, so a run should end with a
 * forced save. Posting reaches all this through a port object once InstallMailTransport has been
 * called.
 */
#include "mailtransport/exchange.h"

#include <cstring>

#include "common/base/state.h"
#include "common/dates.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/serialfile.h"
#include "common/strings.h"
#include "common/uucode.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "mailtransport/sendlog.h"

namespace tvx {

namespace {

// Counts characters of body text, while kMaxPartBytes counts decoded bytes. AddLine passes one
// more, which leaves room for the closing NUL.
constexpr std::size_t kBodyLimit = 32000;

// The ranges are spelled out, so the answer does not depend on the locale and a negative char is
// simply no digit.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Exactly eight hexadecimal digits.
bool StrictHex8(std::string_view s, std::uint32_t& v) {
  // Eight digits are exactly 32 bits, so the value cannot overflow; `v` keeps its old value on
  // failure.
  if (s.size() != 8) return false;
  for (char c : s)
    if (!IsHexDigit(c)) return false;
  v = HexToLong(s);
  return true;
}

// Decimal digits only, at most `max`.
bool StrictDecimal(std::string_view s, std::uint64_t max, std::uint64_t& v) {
  // Ten digits suffice for 4294967295, the largest limit used here, and keep the sum far from
  // overflowing 64 bits before it is compared with `max`. Leading zeros count as digits: eleven
  // characters fail whatever their value. On failure `v` may already hold a partial sum.
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v <= max;
}

// zone:net/node.point (the point optional), every part decimal within 16 bits, zone > 0.
bool StrictAddress(std::string_view s, netaddress& a) {
  // For "2:280/5.0" the colon is at 1, the slash at 5 and the dot at 7, which cuts out "2", "280",
  // "5" and "0". Anything else in between, such as a second colon or a domain, fails as a
  // non-digit. `a` is assigned at the very end, so a bad address leaves it untouched.
  const std::size_t colon = s.find(':'), slash = s.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  std::size_t dot = s.find('.', slash);
  std::uint64_t z = 0, n = 0, f = 0, p = 0;
  if (!StrictDecimal(s.substr(0, colon), 65535, z) || z == 0 || !StrictDecimal(s.substr(colon + 1, slash - colon - 1), 65535, n))
    return false;
  // Without a point the dot is placed at the end of the text, so the node part below runs up to
  // there and p stays 0.
  if (dot == std::string_view::npos) dot = s.size();
  else if (!StrictDecimal(s.substr(dot + 1), 65535, p)) return false;
  if (!StrictDecimal(s.substr(slash + 1, dot - slash - 1), 65535, f)) return false;
  a = netaddress{static_cast<std::uint16_t>(z), static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(f),
                 static_cast<std::uint16_t>(p)};
  return true;
}

// n/m with 1 <= n <= m <= 999.
bool StrictPart(std::string_view s, std::uint16_t& n, std::uint16_t& m) {
  // "0/2" fails on a < 1, "3/2" on a > b and "1/1000" on the limit; since b is at least a, the
  // part count is never 0.
  const std::size_t slash = s.find('/');
  std::uint64_t a = 0, b = 0;
  if (slash == std::string_view::npos || !StrictDecimal(s.substr(0, slash), 999, a) ||
      !StrictDecimal(s.substr(slash + 1), 999, b) || a < 1 || a > b)
    return false;
  n = static_cast<std::uint16_t>(a);
  m = static_cast<std::uint16_t>(b);
  return true;
}

}  // namespace

bool ParseExchangeId(std::string_view s, std::uint32_t& id1, std::uint32_t& id2) {
  std::uint32_t a = 0, b = 0;
  // The length is tested first, so s[8] and substr(9) lie inside the text. Both halves are read
  // into locals: a bad second half does not leave a new id1 beside an old id2.
  if (s.size() != 17 || s[8] != '-' || !StrictHex8(s.substr(0, 8), a) || !StrictHex8(s.substr(9), b)) return false;
  id1 = a;
  id2 = b;
  return true;
}

bool IsPlainReceivedName(std::string_view name) {
  // A leading "-" could pass for an option on a command line; a leading "." covers ".", ".." and
  // hidden names.
  if (name.empty() || name.size() > 255 || name.front() == '-' || name.front() == '.') return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // The unsigned value makes bytes from 128 up fail as well. strchr would also find the closing
    // NUL of its list, but a NUL in the name has already failed as c <= 32.
    if (c <= 32 || c >= 127 || std::strchr("/\\:|<>*?\"';`", ch) != nullptr) return false;
  }
  return true;
}

// An object may be used for one mail after another, so each exchange field is cleared here; a
// field added to the struct needs its line here too, or it carries over into the next mail.
// MailKind starts as normal and changes when a file, acknowledgement or error keyword is read.
void tvSMTPobj::Init(std::string_view directory, std::string_view mailFile, std::string_view indexFile,
                     std::string_view extension) {
  SMTPobj::Init(directory, mailFile, indexFile, extension);
  MailKind = imt_Normal;
  PartData.reset();
  PartCrc = 0;
  PartLen = 0;
  FileName = "";
  FileSize = 0;
  FileTime = 0;
  FileCrc = 0;
  PartNo = 0;
  PartCount = 0;
  OrigAddr = netaddress{};
  DestAddr = netaddress{};
  MsgSubj = "";
  MsgTo = "";
  MsgFrom = "";
  MsgDate = "";
  MsgFlags = 0;
  Id1 = 0;
  Id2 = 0;
  HasExchangeId = false;
  Refused = false;
  RefusedKeyword.clear();
  XMailer = "TORVEX " + VersionText();
}

// PartLen and the other fields keep their values, so PartData must not be read by them afterwards.
void tvSMTPobj::Done() {
  SMTPobj::Done();
  PartData.reset();
}

// True means that a mail was read, not that it is good: a refused mail and one that is no exchange
// mail also give true, and Refused and HasExchangeId tell them apart.
bool tvSMTPobj::Receive() {
  if (!ReadMail()) return false;
  static_cast<void>(ParseBody());  // a mail without body is no exchange mail: the fields stay empty
  return true;
}

bool tvSMTPobj::Send() {
  // A full encoded line has 81 characters. Wrapped, it would hold fewer than its count claims and
  // DecodePart on the other side would refuse it.
  NoWrap = true;
  return WriteMail();
}

bool tvSMTPobj::AddLine(std::string_view text) {
  if (!Body) {
    Body = std::make_unique<lStringRecord>();
    // The text functions work up to the NUL, so a new body has to be ended before anything is
    // appended.
    Body->chars[0] = '\0';
  }
  return TextAppend(*Body, text, kBodyLimit + 1);
}

std::size_t tvSMTPobj::BodySize() const { return Body ? TextView(*Body).size() : 0; }

void tvSMTPobj::Refuse(std::string_view keyword) {
  // The first keyword is kept, so the report names what went wrong first and not what followed
  // from it.
  if (!Refused) RefusedKeyword = std::string(keyword);
  Refused = true;
}

// Needs PartData to exist, which ParseBody sees to. Lines are taken off the caller's work text, so
// ParseBody continues behind the end keyword; that keyword must match in capitals, unlike those
// ParseBody compares.
bool tvSMTPobj::DecodePart(std::span<char> work, std::string_view endKeyword) {
  // Set to the real length after the last line, so a part that fails midway has length 0 although
  // PartData may hold the lines before it.
  PartLen = 0;
  PartData->clear();
  std::array<std::uint8_t, 60> bytes{};
  while (!TextView(work).empty()) {
    const std::string line = TextNextLine(work, 255);
    if (line == endKeyword) break;
    if (line.empty()) continue;
    // The cast keeps a character above 127 from indexing below the table. The count is held
    // against the 60 bytes of the buffer, and the characters needed are rounded up: 1 byte needs
    // 13 / 6 = 2 and 60 bytes need 485 / 6 = 80, each plus the count character.
    const auto count = static_cast<std::size_t>(kUUDecodeTable[static_cast<unsigned char>(line[0])]);
    // The line must hold the characters its count needs: 4 for every 3 bytes.
    if (count > 60 || line.size() < 1 + (count * 8 + 5) / 6) return false;
    std::uint8_t got = 0;
    UUDecodeLine(line, bytes, got);
    // Tested before the insert, so PartData never grows beyond the limit.
    if (PartData->size() + got > kMaxPartBytes) return false;
    PartData->insert(PartData->end(), bytes.begin(), bytes.begin() + got);
  }
  PartLen = static_cast<std::uint32_t>(PartData->size());
  return true;
}

bool tvSMTPobj::ParseBody() {
  if (!Body) return false;
  // TextNextLine uses up the text it reads, so the loop works on a copy and Body stays whole.
  auto work = std::make_unique<lStringRecord>(*Body);
  bool partSeen = false;
  while (!TextView(*work).empty()) {
    std::string line = TextNextLine(*work, 255);
    const std::size_t colon = line.find(':');
    // Only the keyword is put in capitals: "torvex_msg_subj:  Hello world  " gives the head
    // "TORVEX_MSG_SUBJ:" and the value "Hello world". A line without a colon matches no keyword
    // and is passed over.
    const std::string head = UpStr(line.substr(0, colon == std::string::npos ? line.size() : colon + 1));
    // Keeps the text behind the colon untrimmed, because the two reply keywords are compared with
    // their blank.
    const std::string keyed = head + (colon == std::string::npos ? "" : line.substr(colon + 1));
    const std::string value = colon == std::string::npos ? std::string() : TrimBlanksStr(line.substr(colon + 1));
    auto starts = [&keyed](std::string_view k) { return keyed.compare(0, k.size(), k) == 0; };
    std::uint64_t number = 0;
    std::uint32_t hex = 0;
    if (starts("TORVEX_MSG_ID:") || starts("TORVEX_ERR: ") || starts("TORVEX_ACK: ")) {
      const char* k = starts("TORVEX_MSG_ID:") ? "TORVEX_MSG_ID:" : starts("TORVEX_ERR: ") ? "TORVEX_ERR:" : "TORVEX_ACK:";
      // A bad id refuses the mail but the reading goes on, unlike a bad part, where the next lines
      // may be encoded data and must not be taken for keywords.
      if (!ParseExchangeId(value, Id1, Id2)) {
        Refuse(k);
        continue;
      }
      HasExchangeId = true;
      // "TORVEX_" has seven characters, so k[7] is the first letter after it: M, E or A. An M
      // leaves the kind as it is.
      if (k[7] == 'E') MailKind = imt_Err;
      else if (k[7] == 'A') MailKind = imt_Ack;
    } else if (starts("TORVEX_MSG_FROM:")) {
      MsgFrom = value;
    } else if (starts("TORVEX_MSG_TO:")) {
      MsgTo = value;
    } else if (starts("TORVEX_MSG_SUBJ:")) {
      MsgSubj = value;
    } else if (starts("TORVEX_MSG_DATE:")) {
      MsgDate = value;
    } else if (starts("TORVEX_MSG_FLAGS:")) {
      if (StrictDecimal(value, 65535, number)) MsgFlags = static_cast<std::uint16_t>(number);
      else Refuse("TORVEX_MSG_FLAGS:");
    } else if (starts("TORVEX_MSG_ORIG_ADDRS:")) {
      if (!StrictAddress(value, OrigAddr)) Refuse("TORVEX_MSG_ORIG_ADDRS:");
    } else if (starts("TORVEX_MSG_DEST_ADDRS:")) {
      if (!StrictAddress(value, DestAddr)) Refuse("TORVEX_MSG_DEST_ADDRS:");
    } else if (starts("TORVEX_MSG_PART_CRC:") || starts("TORVEX_FILE_PART_CRC:")) {
      if (StrictHex8(value, hex)) PartCrc = hex;
      else Refuse(starts("TORVEX_MSG_PART_CRC:") ? "TORVEX_MSG_PART_CRC:" : "TORVEX_FILE_PART_CRC:");
    } else if (starts("TORVEX_MSG_PART_BEGIN:") || starts("TORVEX_FILE_PART_BEGIN:")) {
      const bool file = starts("TORVEX_FILE_PART_BEGIN:");
      const char* k = file ? "TORVEX_FILE_PART_BEGIN:" : "TORVEX_MSG_PART_BEGIN:";
      // A second part would replace the bytes of the first, so it refuses the mail.
      if (partSeen || !StrictPart(value, PartNo, PartCount)) {
        Refuse(k);
        break;
      }
      partSeen = true;
      if (file) MailKind = imt_File;
      PartData = std::make_unique<std::vector<std::uint8_t>>();
      if (!DecodePart(*work, file ? "TORVEX_FILE_PART_END" : "TORVEX_MSG_PART_END")) {
        Refuse(k);
        break;
      }
    } else if (starts("TORVEX_FILE_NAME:")) {
      if (IsPlainReceivedName(value)) FileName = value;
      else Refuse("TORVEX_FILE_NAME:");
    } else if (starts("TORVEX_FILE_SIZE:")) {
      // The limit is the largest 32-bit signed value, so the cast cannot make a size negative.
      if (StrictDecimal(value, 0x7FFFFFFF, number)) FileSize = static_cast<std::int32_t>(number);
      else Refuse("TORVEX_FILE_SIZE:");
    } else if (starts("TORVEX_FILE_CRC:")) {
      if (StrictHex8(value, hex)) FileCrc = hex;
      else Refuse("TORVEX_FILE_CRC:");
    } else if (starts("TORVEX_FILE_TIME:")) {
      // The full 32 bits are allowed and pass through the unsigned type, which keeps the bit
      // pattern: packed DOS dates from 2044 on have the top bit set and become negative here.
      if (StrictDecimal(value, 0xFFFFFFFF, number)) FileTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
      else Refuse("TORVEX_FILE_TIME:");
    }
  }
  // Done after the loop, because a value behind a well-decoded part can still refuse the mail.
  if (Refused) PartLen = 0;
  return true;
}

namespace {

// When the counter was last mirrored into setup.tvx, and whether a newer value waits.
struct SeqMirror {
  // Lies before any clock second, so the first save is not held back.
  std::int64_t savedAt = -1;
  bool pending = false;
  void Reset() { *this = SeqMirror{}; }
};
SeqMirror mirror;
// The constant exists for its initializer, which registers the reset at program start.
const bool mirrorRegistered = RegisterStateReset([] { mirror.Reset(); });

}  // namespace

// Three mails in one second with the serials 5, 6 and 7 save 6 at once; 7 and then 8 wait in the
// setup record until a call in a later second or a forced one writes 8.
void SaveExchangeSeq(bool force) {
  if (!Cfg || !mirror.pending) return;
  const std::int64_t now = ReadClock().seconds;
  if (!force && mirror.savedAt == now) return;
  mirror.savedAt = now;
  // Cleared before the save, so a failed one is logged and not tried again until the next serial
  // is taken.
  mirror.pending = false;
  if (!SaveSetup()) Log(0, Main, '?', "Cannot save the exchange counter in the setup");
}

std::uint32_t NextExchangeSeq() {
  const std::uint32_t candidate = Cfg ? static_cast<std::uint32_t>(Cfg->MailTransport.ExchangeSeq.get()) : 0;
  // Starts as the candidate, so there is a number to return if the serial file cannot be used.
  std::uint32_t serial = candidate;
  if (TakeSavedSerial(SetupDir + "exchseq.tvx", candidate, serial) != 0)
    Log(0, Main, '!', "Cannot take the exchange counter from " + SetupDir + "exchseq.tvx");
  if (Cfg) {
    // The sum is unsigned and wraps: after 0xFFFFFFFF the setup gets 0. The setup field is signed,
    // hence the casts in both directions.
    Cfg->MailTransport.ExchangeSeq = static_cast<std::int32_t>(serial + 1);
    mirror.pending = true;
    SaveExchangeSeq(false);
  }
  return serial;
}

std::string FormatExchangeId(std::uint32_t id1, std::uint32_t id2) { return HexLong(id1) + "-" + HexLong(id2); }

std::string Rfc822DateStr(std::int16_t zoneHours, pop_style style) {
  datetime now{};
  GetNow(now);
  const std::string time = ExpandTimeMacros("%hh%:%mm%:%ss%", now.Hour, now.Min, now.Sec);
  std::string s;
  if (style == pop_eudora)
    s = ExpandDateMacros("%Ddd% %Mmm% %dd%", now.Year, now.Month, now.Day) + " " + time + " " +
        ExpandDateMacros("%yyyy%", now.Year, now.Month, now.Day) + " ";
  else
    s = ExpandDateMacros("%Ddd%, %dd% %Mmm% %yyyy%", now.Year, now.Month, now.Day) + " " + time + " ";
  // The zone is only written behind the time; the clock's hour is not shifted by it. For -5 the
  // sign is "-" and the positive 5 becomes "05", giving "-0500".
  s += zoneHours > 0 ? "+" : "-";
  s += LeadingZero(static_cast<std::uint16_t>(zoneHours < 0 ? -zoneHours : zoneHours)) + "00";
  return s;
}

// The time goes down to the minute only; mails of one minute differ by id2.
std::string MakeMailMessageId(const std::string& ownAddress, std::uint32_t id2) {
  datetime now{};
  GetNow(now);
  const std::size_t at = ownAddress.find('@');
  return ExpandDateMacros("%yyyy%%mm%%dd%", now.Year, now.Month, now.Day) +
         ExpandTimeMacros("%hh%%mm%", now.Hour, now.Min, now.Sec) + "." + HexLong(id2) +
         (at == std::string::npos ? ownAddress : ownAddress.substr(at));
}

namespace {

// The exchange behind posting's port.
class ExchangePort final : public MailTransportPort {
 public:
  std::unique_ptr<TransportMail> NewMail(const std::string& directory, const std::string& mailboxFile,
                                         const std::string& indexFile, const std::string& code) override {
    auto mail = std::make_unique<tvSMTPobj>();
    mail->Init(directory, mailboxFile, indexFile, code);
    return mail;
  }
  bool SendAndLogMail(TransportMail& mail, bool log) override {
    auto* m = dynamic_cast<tvSMTPobj*>(&mail);
    // A mail of another class gives a null pointer and false instead of being sent.
    return m != nullptr && tvx::SendAndLogMail(*m, log);
  }
  // The tvx:: is needed here and below: the member hides the free function of the same name, and
  // the bare call would call itself without end.
  std::uint32_t NextExchangeSeq() override { return tvx::NextExchangeSeq(); }
  std::string FormatExchangeId(std::uint32_t id1, std::uint32_t id2) override { return tvx::FormatExchangeId(id1, id2); }
  std::string Rfc822DateStr(std::int16_t zoneHours, pop_style style) override { return tvx::Rfc822DateStr(zoneHours, style); }
  std::string MakeMailMessageId(const std::string& ownAddress, std::uint32_t id2) override {
    return tvx::MakeMailMessageId(ownAddress, id2);
  }
};

ExchangePort thePort;

}  // namespace

void InstallMailTransport() {
  // The port is a static object, so the pointer handed over stays valid for the whole run. A
  // different port already in place is replaced.
  if (CurrentMailTransportPort() == &thePort) return;
  SetMailTransportPort(&thePort);
}

}  // namespace tvx
