#include "msgbase/posting.h"

#include <algorithm>
#include <cerrno>

#include "common/containers.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/serialfile.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"

namespace tvx {

MessageStateRec MessageState;

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The bytes of a text open for input that are ready to be read (a file's buffer is
// filled first when it is used up); empty at the end.
std::string_view Ready(MessageText& t) {
  if (t.InMemory) return std::string_view(t.Memory).substr(std::min(t.MemoryAt, t.Memory.size()));
  TextFile& f = t.File;
  if (TextEof(f)) return {};
  return {reinterpret_cast<const char*>(f.buffer.data() + f.bufPos), f.bufEnd - f.bufPos};
}

// Takes n of the bytes Ready gave.
void Take(MessageText& t, std::size_t n) {
  if (t.InMemory)
    t.MemoryAt += n;
  else
    t.File.bufPos += n;
}

// The next byte of a text open for input, without taking it; false at the end.
bool Peek(MessageText& t, char& b) {
  const std::string_view r = Ready(t);
  if (r.empty()) return false;
  b = r.front();
  return true;
}

// Reads the characters of the current line, leaving its line end.
void ReadLineChars(MessageText& t, std::string& line) {
  line.clear();
  for (;;) {
    const std::string_view r = Ready(t);
    if (r.empty()) return;
    const std::size_t stop =
        static_cast<std::size_t>(std::find_if(r.begin(), r.end(), [](char c) { return c == kCR || c == kLF; }) - r.begin());
    line.append(r.substr(0, stop));
    Take(t, stop);
    if (stop != r.size()) return;
  }
}

// Takes one line end: CR, LF or CR LF.
void SkipLineEnd(MessageText& t) {
  char b = 0;
  if (!Peek(t, b)) return;
  Take(t, 1);
  if (b == kCR && Peek(t, b) && b == kLF) Take(t, 1);
}

void DefaultPktNameWait() { WaitSeconds(1); }

}  // namespace

netaddress OrigAddress(const PacketRecord& h) {
  netaddress a{};
  a.zone = h.OrigZone;
  a.net = h.OrigNet;
  a.node = h.OrigNode;
  a.point = h.OrigPoint;
  return a;
}

netaddress DestAddress(const PacketRecord& h) {
  netaddress a{};
  a.zone = h.DestZone;
  a.net = h.DestNet;
  a.node = h.DestNode;
  a.point = h.DestPoint;
  return a;
}

MessageWriter SetMessageWriter(MsgWriterSlot slot, MessageWriter writer) {
  MessageWriter old = MessageState.Writers[slot];
  MessageState.Writers[slot] = writer;
  return old;
}

std::uint32_t ExchangeIdStamp() {
  // Never the same value twice in one installation: two messages posted in one second
  // would otherwise share Id1 and mix in the receiver's assembly.
  const auto now = static_cast<std::uint32_t>(PackedNow());
  std::uint32_t stamp = now;
  if (TakeSavedSerial(SetupDir + "exchstmp.tvx", now, stamp) != 0) stamp = now;
  return stamp;
}

std::string UniquePktName(const std::string& dir) {
  auto& st = MessageState;
  for (;;) {
    std::string name = dir + HexLong(static_cast<std::uint32_t>(PackedNow())) + ".pkt";
    if (!st.PktNamesGiven.contains(name) && !CanOpenFile(name)) {
      st.PktNamesGiven.insert(name);
      return name;
    }
    (st.PktNameWait ? st.PktNameWait : &DefaultPktNameWait)();
  }
}

void InitMessageHeader(PacketRecord& h, const netaddress& origin, const netaddress& destination,
                       std::string_view subject, std::string_view toName, std::string_view fromName) {
  h = PacketRecord{};
  h.OrigZone = origin.zone;
  h.OrigNet = origin.net;
  h.OrigNode = origin.node;
  h.OrigPoint = origin.point;
  h.DestZone = destination.zone;
  h.DestNet = destination.net;
  h.DestNode = destination.node;
  h.DestPoint = destination.point;
  h.Subject = subject;
  h.ToName = toName;
  h.FromName = fromName;
  h.UseEchoPoint = true;
  std::string dir;
  if (Cfg) dir = Cfg->OutboundPath.empty() ? Cfg->InboundPath.str() : Cfg->OutboundPath.str();
  h.TargetPath = UniquePktName(dir);
}

namespace {

// Creates the text's temporary file, open for output; a failure is kept in text.Failure.
void CreateTextFile(MessageText& text) {
  std::string dir = Cfg && !Cfg->WorkPath.empty() ? Cfg->WorkPath.str() : SetupDir;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  std::string name, tried;
  const int fd = CreateTempFile(dir, name, {.mode = 0600, .lastTried = &tried});
  TextFile& f = text.File;
  if (fd < 0) {
    text.Failure = IoResultFromErrno(errno, tried);
    f.name = tried;
    return;
  }
  f.name = name;
  f.handle = fd;
  f.mode = TextMode::Output;
  f.bufPos = f.bufEnd = 0;
  f.shareMode = kOpenReadWrite | kShareDenyNone;  // created read/write, no lock
}

}  // namespace

// Adds bytes to the text: to its memory, which goes to a file once it outgrows the
// limit, or through the file's buffer.
IoResult AppendMessageBytes(MessageText& text, std::string_view bytes) {
  if (text.InMemory) {
    if (text.Memory.size() + bytes.size() <= kMemoryTextLimit) {
      text.Memory += bytes;
      return kIoOk;
    }
    text.InMemory = false;
    text.File.mode = TextMode::Closed;
    CreateTextFile(text);
    if (text.Failure != kIoOk) return text.Failure;
    const IoResult code = TextWrite(text.File, text.Memory);
    text.Memory.clear();
    text.Memory.shrink_to_fit();
    if (code != kIoOk) return code;
  }
  return TextWrite(text.File, bytes);
}

void OpenMessageText(MessageText& text) {
  const bool memory = PostingSessionOpen();
  // In a session a text still open goes first.
  if (memory && text.File.mode != TextMode::Closed) CloseMessageText(text);
  text.Failure = kIoOk;
  text.AtMarker = false;
  MessageState.MsgTextSize = 0;
  text.Memory.clear();
  text.MemoryAt = 0;
  text.InMemory = false;
  if (memory) {
    text.File.name.clear();
    text.InMemory = true;
    // Open for output as a file text is, without a handle.
    text.File.handle = -1;
    text.File.bufPos = text.File.bufEnd = 0;
    text.File.mode = TextMode::Output;
    return;
  }
  CreateTextFile(text);
}

namespace {

// Writes what the text's buffer holds; a failure is kept as the text's.
void FlushMessageText(MessageText& text) {
  TextFile& f = text.File;
  if (f.mode != TextMode::Output || f.handle < 0) return;
  const std::uint8_t code = TextFlush(f);
  if (code != kIoOk && text.Failure == kIoOk) text.Failure = code;
}

}  // namespace

// The pieces go through the text's buffer: it is written when full, at the end of
// each part and before the text is read.
void AddMessageLine(MessageText& text, std::string& piece) {
  auto& st = MessageState;
  std::erase(piece, '\x1a');
  bool written = false;
  if (text.Failure == kIoOk) {
    const IoResult code = AppendMessageBytes(text, piece);
    if (code != kIoOk) text.Failure = code;
    written = code == kIoOk;
  }
  const std::uint8_t maxKb = Cfg ? Cfg->MaxMsgKb : 0;
  if (written && maxKb != 0) {
    st.MsgTextSize += static_cast<std::int32_t>(piece.size());
    const std::int32_t maxBytes = std::int32_t{maxKb} * 1024;
    bool ends = st.TemplateForceBreak;
    if (!ends && !piece.empty() && piece.back() == kCR)
      ends = maxBytes < st.MsgTextSize + (st.TemplateAllowBreak ? 800 : 600);
    if (ends) {
      IoResult code = AppendMessageBytes(text, PartMarker);
      if (code == kIoOk) code = AppendMessageBytes(text, "\r\n");
      if (code == kIoOk && !text.InMemory) code = TextFlush(text.File);
      CheckIo(code, text.File.name);
      st.MsgTextSize = 0;
      st.TemplateAllowBreak = false;
      st.TemplateForceBreak = false;
    }
  }
  piece.clear();
}

void AddMessageText(MessageText& text, std::string_view piece) {
  std::string copy(piece);
  AddMessageLine(text, copy);
}

void RewindMessageText(MessageText& text) {
  text.AtMarker = false;
  if (text.InMemory) {
    text.MemoryAt = 0;
    text.File.mode = TextMode::Input;
    return;
  }
  TextFile& f = text.File;
  if (f.mode == TextMode::Output && f.handle >= 0 && (f.shareMode & 0x07) == kOpenReadWrite) {
    // The text was created for reading and writing: read it back through the same handle.
    FlushMessageText(text);
    f.mode = TextMode::Input;
    f.bufPos = f.bufEnd = 0;
  } else if (f.mode != TextMode::Input) {
    if (f.mode != TextMode::Closed) CheckIo(TextClose(f), f.name);
    CheckIo(TextOpenRead(f), f.name);
  }
  TextSeek(f, 0);
  text.AtMarker = false;
}

void CloseMessageText(MessageText& text) {
  if (text.InMemory) {
    // The memory is kept for the text's next use.
    text.Memory.clear();
    text.MemoryAt = 0;
    text.InMemory = false;
    text.File.mode = TextMode::Closed;
    return;
  }
  TextFile& f = text.File;
  if (f.mode != TextMode::Closed) IgnoreResult(TextClose(f));
  if (!f.name.empty()) IgnoreResult(EraseFile(f.name));
}

void DiscardMessageText(MessageText& text) {
  for (std::size_t n = Ready(text).size(); n > 0; n = Ready(text).size()) Take(text, n);
}

bool MessageTextEnded(MessageText& text) { return Ready(text).empty(); }

bool ReadPartLine(MessageText& text, std::string& line) {
  line.clear();
  text.AtMarker = false;
  if (MessageTextEnded(text)) return false;
  ReadLineChars(text, line);
  if (line == PartMarker) {
    line.clear();
    text.AtMarker = true;
    return false;
  }
  SkipLineEnd(text);
  return true;
}

bool WriteMessagePart(MessageText& text, bool echo, MsgBaseType kind, bool tearLine, std::int8_t originChoice,
                      int& partNo, PacketRecord header, int parts) {
  const netaddress origin = OrigAddress(header);
  MessagePart part;
  if (originChoice != -2) {
    part.Kludges = MakeKludges(origin, DestAddress(header), echo, header.Flavours, header.ReplyId.view());
    part.OriginLines = MakeOriginLine(tearLine, originChoice, origin);
  }
  const bool attachByMail = kind == _Internet && header.Flavours.has(Attach);
  if (!attachByMail) {
    ++partNo;
    if (partNo >= 2) header.Subject = header.Subject.str() + " (part " + std::to_string(partNo) + ")";
  } else if (partNo == 0) {
    partNo = 1;
  }
  if (partNo >= 2 && kind != _Internet) header.Flavours.exclude(Attach);
  if (header.SpareFlag) {
    // Mail received from another system keeps no local bits.
    header.Flavours.exclude(Lcl);
    header.Flavours.exclude(Attach);
    header.Flavours.exclude(KillSent);
  }
  if (partNo >= 2) part.ContinuedFrom = std::string(1, kCR) + "*** Continued from previous page ***" + kCR + kCR;
  part.ContinuedOn = std::string(" ") + kCR + "*** Continued on next page ***" + kCR;

  MsgWriterSlot slot = wsCount;
  if (!echo && kind != Pkt && kind != _Internet) {
    slot = wsNetmail;
  } else {
    switch (kind) {
      case Hudson: slot = wsHudson; break;
      case Pkt: slot = wsPkt; break;
      case Msg: slot = wsMsgArea; break;
      case EzyCom: slot = wsEzyCom; break;
      case Squish: slot = wsSquish; break;
      case Jam: slot = wsJam; break;
      case PCBoard: slot = wsPCBoard; break;
      case GoldBase: slot = wsGoldBase; break;
      case _Internet: slot = wsTransport; break;
      case Null: DiscardMessageText(text); return true;
      default: break;
    }
  }
  if (slot == wsTransport) {
    part.Kludges.clear();
    part.OriginLines.clear();
    part.ContinuedFrom.clear();
    part.ContinuedOn.clear();
    part.PartText = std::to_string(partNo) + "/" + std::to_string(parts);
  }
  const MessageWriter writer = slot == wsCount ? nullptr : MessageState.Writers[slot];
  if (!writer) {
    Log(0, Main, '!', "Unsupported message base!");
    DiscardMessageText(text);
    return false;
  }
  return writer(header, text, part);
}

bool PostMessage(PacketRecord& header, MessageText& text, bool echo, MsgBaseType kind, bool tearLine,
                 std::int8_t originChoice, bool closeText, std::uint8_t /*unused*/) {
  if (kind == _Netmail && !header.EmailAddress.empty()) kind = _Internet;
  FlushMessageText(text);
  if (text.Failure != kIoOk || (!text.InMemory && text.File.name.empty())) {
    // A text that could not be written whole is never posted.
    Log(0, Main, '!', "Unable to write message text " + text.File.name + "; IO error " +
                          std::to_string(text.Failure));
    if (closeText) CloseMessageText(text);
    return false;
  }
  RewindMessageText(text);
  int parts = 1;
  std::string line;
  while (!MessageTextEnded(text)) {
    ReadLineChars(text, line);
    if (line == PartMarker) ++parts;
    SkipLineEnd(text);
  }
  RewindMessageText(text);
  // The exchange id is the transport's alone.
  if (kind == _Internet) header.ExchangeId = ExchangeIdStamp();
  int partNo = 0;
  bool result = true;
  for (int i = 0; i < parts; ++i) {
    result = WriteMessagePart(text, echo, kind, tearLine, originChoice, partNo, header, parts);
    if (!result || MessageTextEnded(text)) break;
  }
  if (closeText) CloseMessageText(text);
  return result;
}

bool MsgBaseConfigured(MsgBaseType kind, std::string_view packetPath, std::string_view path,
                       std::uint16_t board) {
  switch (kind) {
    case Hudson:
    case EzyCom:
    case GoldBase: return board != 0;
    case Pkt: return !packetPath.empty();
    case Msg:
    case Squish:
    case Jam:
    case PCBoard:
    case _Internet: return !path.empty();
    case WildCat:
    case Null: return true;
    default: return false;
  }
}

void ResetMessageState() {
  auto& st = MessageState;
  st.HighMsgScanned = false;
  st.MsgIdSeedTaken = false;
  st.LastMsgName.clear();
  st.NameNumberCount = 0;
  st.MsgAreaDirs.clear();
  st.PktAppendEnds.clear();
}

}  // namespace tvx
