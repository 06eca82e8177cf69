/*
 * Writes posted message parts as numbered files in the netmail folder and gives held files their
 * final name later. WriteNetmailMsg calls CreateMsgFile, which builds header and text in a new
 * file and only then places it under a free number. The highest number and the folder's spelling
 * live in MessageState; they are scanned on first use and then carried forward without another
 * search.
 */
#include "msgbase/netmail.h"

#include <cerrno>

#include <unistd.h>

#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/base/runerror.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"

namespace tvx {

namespace {

std::string NetmailDir() {
  std::string dir = Cfg ? Cfg->NetmailOutPath.str() : std::string();
  // An empty path stays empty: adding a slash would turn it into the root directory.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

std::string MsgExt() { return MessageState.NetmailLowerCase ? ".msg" : ".MSG"; }
std::string HeldExt() { return MessageState.NetmailLowerCase ? ".tv" : ".TV"; }

void ScanIfNeeded() {
  if (!MessageState.HighMsgScanned) ScanHighestMsgNumber();
}

}  // namespace

void ScanHighestMsgNumber() {
  auto& st = MessageState;
  st.HighMsgNo = 0;
  st.NetmailLowerCase = false;
  bool any = false;
  ForEachNumberedMsg(NetmailDir(), [&](const MsgDirEntry& e) {
    // The flag is needed for 0.MSG: its number is not above the starting 0, yet its spelling must
    // count when it is the only message.
    if (!any || e.Number > st.HighMsgNo) {
      any = true;
      st.HighMsgNo = e.Number;
      st.NetmailLowerCase = e.Name.substr(e.Name.size() - 3) == "msg";
    }
  });
  st.HighMsgScanned = true;
}

NetMail NetmailHeader(const PacketRecord& h) {
  NetMail m{};
  TMsgFile::StrToChars(m.FromUserName, h.FromName.view());
  TMsgFile::StrToChars(m.ToUserName, h.ToName.view());
  TMsgFile::StrToChars(m.Subject, h.Subject.view());
  // A header without a date gets the current time.
  const std::int32_t when = h.MsgDate != 0 ? h.MsgDate.get() : PackedNow();
  TMsgFile::StrToChars(m.DateTime, FtsDateStr(when));
  m.DestNode = h.DestNode;
  m.OrigNode = h.OrigNode;
  m.OrigNet = h.OrigNet;
  m.DestNet = h.DestNet;
  const std::uint8_t style = Cfg ? Cfg->MsgHeaderStyle : 0;
  if (style == 0) {
    m.DestZone = h.DestZone;
    m.OrigZone = h.OrigZone;
  } else if (style == 1) {
    // The date half goes into the first word and the time half into the second: 0x5C2170A4 gives
    // 0x5C21 and 0x70A4. Styles above 1 leave both at 0.
    const std::uint32_t stamp = DosPackedTime(when);
    m.DestZone = static_cast<std::uint16_t>(stamp >> 16);
    m.OrigZone = static_cast<std::uint16_t>(stamp & 0xFFFF);
  }
  m.DestPoint = h.DestPoint;
  m.OrigPoint = h.OrigPoint;
  m.Attribute = FlavoursToAttr(h.Flavours);
  return m;
}

IoResult WriteMsgText(TextFile& out, MessageText& text, const MessagePart& part) {
  IoResult code = TextWrite(out, part.Kludges);
  if (code == kIoOk) code = TextWrite(out, part.ContinuedFrom);
  std::string line;
  while (code == kIoOk && ReadPartLine(text, line)) {
    line += '\r';
    code = TextWrite(out, line);
  }
  // Tested after the loop, as reading the lines is what brings the text to a marker.
  if (code == kIoOk && text.AtMarker) code = TextWrite(out, part.ContinuedOn);
  if (code == kIoOk) code = TextWrite(out, part.OriginLines);
  // The length is given because a plain "\0" would make an empty view and write nothing.
  if (code == kIoOk) code = TextWrite(out, std::string_view("\0", 1));
  return code;
}

IoResult CreateMsgFile(const PacketRecord& header, MessageText& text, const MessagePart& part) {
  ScanIfNeeded();
  const std::string dir = NetmailDir();
  NewMsgFile file(dir);
  if (file.Handle() < 0) return file.Failure();
  {
    // Written through the file's handle, which stays the file's.
    TextFile out(file.Name(), 16384);
    out.handle = file.Handle();
    out.mode = TextMode::Output;
    // Runs before out is destroyed, however the block is left, so out no longer holds a handle
    // that belongs to file.
    struct LetGo {
      TextFile& f;
      ~LetGo() {
        f.handle = -1;
        f.mode = TextMode::Closed;
      }
    } letGo{out};
    const NetMail m = NetmailHeader(header);
    const auto bytes = RecordBytes(m);
    IoResult code = TextWrite(out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (code == kIoOk) code = WriteMsgText(out, text, part);
    // Buffered text must reach the file before Place makes it visible.
    if (code == kIoOk) code = TextFlush(out);
    CheckIo(code, file.Name());
  }
  const std::uint8_t code =
      file.Place(MessageState.HighMsgNo, header.HoldMsg ? HeldExt() : MsgExt(), false);
  if (code != kIoOk) return code;
  MessageState.LastMsgName = std::to_string(MessageState.HighMsgNo) + ".MSG";
  return kIoOk;
}

bool WriteNetmailMsg(PacketRecord& header, MessageText& text, const MessagePart& part) {
  const IoResult code = CreateMsgFile(header, text, part);
  if (code != kIoOk) {
    Log(0, Main, '?', "Unable to create .MSG file; IO error " + std::to_string(code));
    return false;
  }
  ++RunCounters.RunNetmail;
  return true;
}

void ReleaseHeldMsg(std::uint16_t n) {
  ScanIfNeeded();
  auto& st = MessageState;
  const std::string dir = NetmailDir();
  // Asked for as .TV, but a held file spelled .tv is found too.
  const std::string held = ResolvedFileName(dir + std::to_string(n) + ".TV");
  for (std::uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
    const IoResult code = RenameNoReplace(held, dir + std::to_string(n) + MsgExt());
    if (code != kIoFileExists && code != kIoShareViolation) break;
    // A taken number is replaced by the one after the highest, not by n + 1: with 8 taken and 9
    // the highest, the message becomes 10.
    n = ++st.HighMsgNo;
  }
  st.LastMsgName = std::to_string(n) + ".MSG";
}

}  // namespace tvx
