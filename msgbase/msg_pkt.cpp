/*
 * Encodes, decodes, reads and appends FidoNet mail packets, and posts messages into them. Posting
 * goes from PostToPacket or WritePktMsg through FillPackedWords, OpenPacketFor and
 * ComposePacketText to AppendPackedMessage, which writes the message and its end marker and steps
 * back onto that marker. Reading starts with OpenReadOnly, which decodes the header and leaves the
 * stream behind it, and goes on with ReadMessage until that returns false. The methods share one
 * stream position, so they must be called in file order or after a seek.
 * MessageState.PktAppendEnds outlives the packet objects and lets a later OpenAppend skip the walk
 * over the messages.
 */
#include "msgbase/msg_pkt.h"

#include <algorithm>

#include "common/base/runerror.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"

namespace tvx {

namespace {

constexpr char kCR = '\r';

// substr clamps the count to the length, so a shorter string comes back whole.
std::string Cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// The open failure of a packet as the error's text: the file and the reason.
[[noreturn]] void OpenFailed(const std::string& name, IoResult code) {
  throw FileStreamError(name + ": " + RunErrorText(code) + " (" + std::to_string(int{code}) + ")");
}

// Fills the date fields of a 2+ header from info, or from now when info has none.
void PutDate(PktHeader& h, const TPktHeaderInfo& info) {
  // Year 0 means that no date was given. A given Month is copied unchanged because info already
  // counts from 0.
  if (info.Year != 0) {
    h.Year = info.Year;
    h.Month = info.Month;
    h.Day = info.Day;
    h.Hour = info.Hour;
    h.Minute = info.Minute;
    h.Second = info.Second;
    return;
  }
  datetime now;
  GetNow(now);
  h.Year = now.Year;
  // The header counts months from 0 and the clock from 1: March is 3 in now and 2 in the packet.
  h.Month = static_cast<std::uint16_t>(now.Month - 1);
  h.Day = now.Day;
  h.Hour = now.Hour;
  h.Minute = now.Min;
  h.Second = now.Sec;
}

// The 2+ header fields that both header writers share.
PktHeader Header2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode, std::uint16_t origPoint,
                      std::uint16_t destZone, std::uint16_t destNet, std::uint16_t destNode,
                      std::uint16_t destPoint, std::string_view password) {
  // The zero start matters for the fields not set below. Baud lies at offset 16, where a 2.2
  // header has its subversion 2; left at 0, it keeps DetectType from taking this header for a 2.2
  // one. AuxNet stays 0 unless EncodeHeader fills it for a point.
  PktHeader h{};
  h.OrigNode = origNode;
  h.DestNode = destNode;
  h.PktVer = 2;
  h.OrigNet = origNet;
  h.DestNet = destNet;
  h.ProductCodeLow = kPktProductCode;
  h.RevisionMajor = VersionMajor;
  TPktFile::StrToArray(h.Password, password);
  // The zones are stored twice. DecodeHeader takes this pair for a plain type 2 header and the
  // later OrigZone and DestZone for a 2+ one, so both pairs must agree.
  h.QOrigZone = origZone;
  h.QDestZone = destZone;
  // The capability word 1 is stored low byte first as 1, 0 at bytes 44 and 45, and its swapped
  // copy as 0, 1 at bytes 40 and 41. CapWordValid compares them crosswise, so a change to CapWord
  // needs the matching change here.
  h.CapValidCopy = {0, 1};
  h.ProductCodeHigh = 0;
  h.RevisionMinor = VersionMinor;
  h.CapWord = 1;
  h.OrigZone = origZone;
  h.DestZone = destZone;
  h.OrigPoint = origPoint;
  h.DestPoint = destPoint;
  return h;
}

}  // namespace

// ---- header info ----

void TPktFile::MakeHeader2Plus(TPktHeaderInfo& info, std::uint16_t origZone, std::uint16_t origNet,
                               std::uint16_t origNode, std::uint16_t origPoint, std::uint16_t destZone,
                               std::uint16_t destNet, std::uint16_t destNode, std::uint16_t destPoint,
                               std::string_view password) {
  // The reset drops whatever info held before. It also leaves Year at 0, which makes EncodeHeader
  // stamp the time of writing.
  info = TPktHeaderInfo{};
  info.PktType = ptType2Plus;
  info.OrigZone = origZone;
  info.OrigNet = origNet;
  info.OrigNode = origNode;
  info.OrigPoint = origPoint;
  info.DestZone = destZone;
  info.DestNet = destNet;
  info.DestNode = destNode;
  info.DestPoint = destPoint;
  // Eight characters is the size of the header field, so the password kept in memory equals the
  // one that a reader decodes.
  info.Password = Cut(password, 8);
  info.CapWord = 1;
}

void TPktFile::MakeHeader22(TPktHeaderInfo& info, std::uint16_t origZone, std::uint16_t origNet,
                            std::uint16_t origNode, std::uint16_t origPoint, std::uint16_t destZone,
                            std::uint16_t destNet, std::uint16_t destNode, std::uint16_t destPoint,
                            std::string_view password, std::string_view origDomain, std::string_view destDomain) {
  // Takes over the addresses and the cut password, then changes what differs in type 2.2. This
  // call must come first, since it resets info and would wipe the domains.
  MakeHeader2Plus(info, origZone, origNet, origNode, origPoint, destZone, destNet, destNode, destPoint, password);
  info.PktType = ptType22;
  info.CapWord = 0;
  info.OrigDomain = Cut(origDomain, 8);
  info.DestDomain = Cut(destDomain, 8);
}

// Tells the type from the raw bytes alone, with the narrowest test first. A header that fails all
// three tests, such as one of 58 zero bytes, is ptUnknown; DecodeHeader still reads it by the type
// 2 layout.
TPktType TPktFile::DetectType(RawHeader raw) {
  auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(raw[at] | (raw[at + 1] << 8)); };
  if (word(16) == 2 && word(18) == 2) return ptType22;
  // A matching copy is not enough: four zero bytes match as well. Bit 0 of the word must also be
  // set for type 2+.
  if (CapWordValid(raw) && (word(44) & 1)) return ptType2Plus;
  if (word(18) == 2) return ptType2;
  return ptUnknown;
}

bool TPktFile::CapWordValid(RawHeader raw) { return raw[40] == raw[45] && raw[41] == raw[44]; }

std::string TPktFile::ArrayToStr(std::span<const std::uint8_t> field) {
  // A field filled to its last byte has no NUL; find then returns the end and the whole field is
  // taken.
  const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), nul);
}

void TPktFile::StrToArray(std::span<std::uint8_t> field, std::string_view s) {
  // Clearing first pads a short string with NULs, so no old bytes stay behind it. A string as long
  // as the field or longer fills it without a NUL, which ArrayToStr can read back.
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  std::copy_n(s.begin(), std::min(s.size(), field.size()), field.begin());
}

void TPktFile::Decode22(TPktHeaderInfo& info, RawHeader raw) {
  Pkt22Header h;
  DecodeRecord(raw.data(), h);
  info = TPktHeaderInfo{};
  info.PktType = ptType22;
  info.OrigNode = h.OrigNode;
  info.DestNode = h.DestNode;
  info.OrigPoint = h.OrigPoint;
  info.DestPoint = h.DestPoint;
  info.OrigNet = h.OrigNet;
  info.DestNet = h.DestNet;
  info.OrigZone = h.OrigZone;
  info.DestZone = h.DestZone;
  info.ProductCode = h.ProductCode;
  info.Revision = h.Revision;
  info.Password = ArrayToStr(h.Password);
  info.OrigDomain = ArrayToStr(h.OrigDomain);
  info.DestDomain = ArrayToStr(h.DestDomain);
}

void TPktFile::DecodeHeader(TPktHeaderInfo& info, RawHeader raw) {
  const TPktType type = DetectType(raw);
  if (type == ptType22) {
    Decode22(info, raw);
    return;
  }
  PktHeader h;
  DecodeRecord(raw.data(), h);
  info = TPktHeaderInfo{};
  info.PktType = type;
  info.OrigNode = h.OrigNode;
  info.DestNode = h.DestNode;
  info.Year = h.Year;
  info.Month = h.Month;
  info.Day = h.Day;
  info.Hour = h.Hour;
  info.Minute = h.Minute;
  info.Second = h.Second;
  // The code is split over two bytes that are not neighbours: high 1 and low 254 give 1 * 256 +
  // 254 = 510. The revision is joined the same way, with the minor number as the high byte.
  info.ProductCode = static_cast<std::uint16_t>(h.ProductCodeHigh * 256 + h.ProductCodeLow);
  info.Revision = static_cast<std::uint16_t>(h.RevisionMinor * 256 + h.RevisionMajor);
  info.CapWord = h.CapWord;
  info.Password = ArrayToStr(h.Password);
  info.DestNet = h.DestNet;
  if (type == ptType2Plus) {
    info.OrigZone = h.OrigZone;
    info.DestZone = h.DestZone;
    info.OrigPoint = h.OrigPoint;
    info.DestPoint = h.DestPoint;
    // A point's header has 0xFFFF as its net and the real one in AuxNet. Without a point number
    // the field is taken as it stands, even when it is 0xFFFF.
    info.OrigNet = h.OrigNet == 0xFFFF && info.OrigPoint != 0 ? h.AuxNet.get() : h.OrigNet.get();
  } else {
    // Type 2 and unknown headers give no points: the fields behind the capability word are not
    // trusted, and OrigPoint and DestPoint stay 0.
    info.OrigZone = h.QOrigZone;
    info.DestZone = h.QDestZone;
    info.OrigNet = h.OrigNet;
  }
}

// Any type other than ptType22 is written in the 2+ layout. Product code, revision and capability
// word are this program's own; the values in info are not used, so decoding a header and encoding
// it again does not give the same bytes.
std::array<std::uint8_t, 58> TPktFile::EncodeHeader(const TPktHeaderInfo& info) {
  std::array<std::uint8_t, 58> raw{};
  if (info.PktType == ptType22) {
    Pkt22Header h{};
    h.OrigNode = info.OrigNode;
    h.DestNode = info.DestNode;
    h.OrigPoint = info.OrigPoint;
    h.DestPoint = info.DestPoint;
    h.SubVersion = 2;
    h.PktVer = 2;
    h.OrigNet = info.OrigNet;
    h.DestNet = info.DestNet;
    h.ProductCode = kPktProductCode;
    h.Revision = VersionMinor;
    StrToArray(h.Password, info.Password);
    h.OrigZone = info.OrigZone;
    h.DestZone = info.DestZone;
    StrToArray(h.OrigDomain, info.OrigDomain);
    StrToArray(h.DestDomain, info.DestDomain);
    EncodeRecord(h, raw.data());
    return raw;
  }
  PktHeader h = Header2Plus(info.OrigZone, info.OrigNet, info.OrigNode, info.OrigPoint, info.DestZone,
                            info.DestNet, info.DestNode, info.DestPoint, info.Password);
  PutDate(h, info);
  if (info.OrigPoint != 0) {
    // Reverses the AuxNet rule of DecodeHeader: net 5020 with point 3 is stored as OrigNet 0xFFFF
    // and AuxNet 5020, and decodes to 5020 again.
    h.OrigNet = 0xFFFF;
    h.AuxNet = info.OrigNet;
  }
  EncodeRecord(h, raw.data());
  return raw;
}

// ---- the file ----

TPktFile::TPktFile(const std::string& name) : stream_(name) {}

// The stream closes itself without raising (a destructor that raised would end the
// program); a caller that needs the close reported calls Destroy first.
TPktFile::~TPktFile() = default;

void TPktFile::Destroy() {
  // The test makes a second call harmless, also after AppendPackedMessage has closed the stream
  // itself on a failure.
  if (stream_.IsOpen()) stream_.Close();
}

std::unique_ptr<TPktFile> TPktFile::Create(const std::string& name, const TPktHeaderInfo& info) {
  std::unique_ptr<TPktFile> f(new TPktFile(name));
  if (IoResult code = f->stream_.Create(); !code.ok()) OpenFailed(name, code);
  f->writable_ = true;
  f->WriteHeader(info);
  // Set only once the header is written. From here until the first successful append, a failed
  // append erases the file instead of cutting it back.
  f->created_ = true;
  return f;
}

void TPktFile::ReadHeaderIfWhole() {
  std::array<std::uint8_t, 58> raw{};
  // With fewer than 58 bytes header_ keeps its defaults, so a short file shows as ptType2 with
  // zero addresses and not as ptUnknown.
  if (stream_.Read(raw.data(), raw.size()) == raw.size()) DecodeHeader(header_, raw);
}

std::unique_ptr<TPktFile> TPktFile::OpenReadOnly(const std::string& name) {
  std::unique_ptr<TPktFile> f(new TPktFile(name));
  if (IoResult code = f->stream_.Open(kModeReadShared); !code.ok()) OpenFailed(name, code);
  f->ReadHeaderIfWhole();
  return f;
}

std::unique_ptr<TPktFile> TPktFile::OpenAppend(const std::string& name) {
  std::unique_ptr<TPktFile> f(new TPktFile(name));
  // One writer at a time: the lock stays until Destroy.
  if (IoResult code = f->stream_.Open(kOpenReadWrite | kShareDenyAll); !code.ok()) OpenFailed(name, code);
  f->writable_ = true;
  // Keeps HeaderWritten true for a packet that already exists; nothing is written here.
  f->headerWritten_ = true;
  f->ReadHeaderIfWhole();
  const std::int64_t size = f->stream_.Size();
  std::int64_t pos = size;
  // 60 is the 58-byte header plus the two-byte marker. A smaller file has no room for a marker, so
  // the append goes to its end.
  if (size >= 60) {
    // The end this run wrote holds while the packet is exactly that end and a marker;
    // any other packet is walked once.
    const auto known = MessageState.PktAppendEnds.find(name);
    std::uint8_t end[2] = {1, 1};
    f->stream_.Seek(size - 2);
    const bool zeros = f->stream_.Read(end, 2) == 2 && end[0] == 0 && end[1] == 0;
    // All three must hold. With a remembered end of 998 and a size of 1000 ending in two zeros,
    // writing resumes at 998 without a walk. If another program has added a message, the size no
    // longer fits and the packet is walked.
    if (known != MessageState.PktAppendEnds.end() && known->second == size - 2 && zeros) {
      pos = size - 2;
    } else {
      const PacketEnd walked = f->WalkMessages();
      // Without a marker pos stays at the size, so nothing already in the file is overwritten.
      if (walked.marker) pos = walked.messagesEnd;
    }
  }
  f->stream_.Seek(pos);
  return f;
}

// Moves the stream position and does not restore it; the caller has to seek before it reads or
// writes again.
TPktFile::PacketEnd TPktFile::WalkMessages() {
  PacketEnd e;
  e.size = stream_.Size();
  if (e.size < 58) {
    e.messagesEnd = e.size;
    return e;
  }
  stream_.Seek(58);
  TPktMessage msg;
  std::int64_t at = 58;
  while (ReadMessage(msg)) at = stream_.Pos();
  // at is the position after the last successful read. The failing read has already consumed
  // bytes, so the stream position itself can't be used. In a packet of header and marker only, at
  // stays 58 and the two bytes left are the marker.
  e.messagesEnd = at;
  if (e.size - at >= 2) {
    std::uint8_t end[2] = {1, 1};
    stream_.Seek(at);
    e.marker = stream_.Read(end, 2) == 2 && end[0] == 0 && end[1] == 0;
  }
  return e;
}

void TPktFile::WriteHeader(const TPktHeaderInfo& info) {
  const auto raw = EncodeHeader(info);
  stream_.Write(raw.data(), raw.size());
  headerWritten_ = true;
  // Keeps info as it was given: when its Year is 0, Header() shows 0 although the bytes written
  // carry the current time.
  header_ = info;
}

void TPktFile::WriteHeader2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                                std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                                std::uint16_t destNode, std::uint16_t destPoint, std::string_view password) {
  TPktHeaderInfo info;
  MakeHeader2Plus(info, origZone, origNet, origNode, origPoint, destZone, destNet, destNode, destPoint, password);
  WriteHeader(info);
}

bool TPktFile::ReadMessage(TPktMessage& msg) {
  // The fields are emptied in place: a reader of many messages keeps their capacity.
  msg.OrigNode = msg.DestNode = msg.OrigNet = msg.DestNet = msg.Attribute = msg.Cost = 0;
  msg.DateTime.clear();
  msg.ToName.clear();
  msg.FromName.clear();
  msg.Subject.clear();
  msg.Text.clear();
  PktRecord r;
  // The end marker fails here either way: at the end of the file the fixed part is short, and with
  // bytes behind it the type word is 0. On false msg is already emptied and the stream has moved.
  if (stream_.Read(RecordBytes(r).data(), sizeof r) != sizeof r || r.MsgType != 2) return false;
  msg.OrigNode = r.OrigNode;
  msg.DestNode = r.DestNode;
  msg.OrigNet = r.OrigNet;
  msg.DestNet = r.DestNet;
  msg.Attribute = r.Attribute;
  msg.Cost = r.Cost;
  // The whole 20-byte field is copied, NUL bytes included, so the string is not trimmed to the
  // visible date.
  msg.DateTime.assign(r.DateTime.begin(), r.DateTime.end());
  // The four strings have no length fields; only this order, the same as in WriteMessage, tells
  // them apart.
  stream_.ReadToNul(msg.ToName, kPktNameChars);
  stream_.ReadToNul(msg.FromName, kPktNameChars);
  stream_.ReadToNul(msg.Subject, kPktSubjectChars);
  stream_.ReadToNul(msg.Text);
  return true;
}

// Tells the physical end of the file, not the end of the messages: a reader standing on the end
// marker is not at Eof yet.
bool TPktFile::Eof() { return stream_.Pos() >= stream_.Size(); }

namespace {

// The characters of s before any NUL, at most `keep` of them.
std::string_view PktString(std::string_view s, std::size_t keep) { return s.substr(0, std::min(s.find('\0'), keep)); }

}  // namespace

void TPktFile::WriteMessage(const TPktMessage& msg) {
  PktRecord r{};
  r.MsgType = 2;
  r.OrigNode = msg.OrigNode;
  r.DestNode = msg.DestNode;
  r.OrigNet = msg.OrigNet;
  r.DestNet = msg.DestNet;
  r.Attribute = msg.Attribute;
  r.Cost = msg.Cost;
  // The date text with or without its NUL: the last byte of the field stays 0.
  std::copy_n(msg.DateTime.begin(), std::min(msg.DateTime.size(), r.DateTime.size() - 1), r.DateTime.begin());
  stream_.Write(RecordBytes(r).data(), sizeof r);
  // Readers refuse a packet whose names pass 36 bytes or whose subject passes 72, NUL
  // included: the three are cut here for every caller. A NUL inside a text would end
  // it early for a reader and shift every string after it, so the text ends there.
  WriteNulString(PktString(msg.ToName, kPktNameChars));
  WriteNulString(PktString(msg.FromName, kPktNameChars));
  WriteNulString(PktString(msg.Subject, kPktSubjectChars));
  // npos sets no length limit, so only a NUL can shorten the text.
  WriteNulString(PktString(msg.Text, std::string_view::npos));
}

// Takes the addresses, cost and date from the Pkt fields, so FillPackedWords must have run on the
// header. The attribute is worked out from Flavours again, and PktAttribute is not read.
void TPktFile::WritePacketRecord(const PacketRecord& header, std::string_view text) {
  TPktMessage m;
  m.OrigNode = header.PktOrigNode;
  m.DestNode = header.PktDestNode;
  m.OrigNet = header.PktOrigNet;
  m.DestNet = header.PktDestNet;
  m.Attribute = FlavoursToAttr(header.Flavours);
  m.Cost = header.PktCost;
  m.DateTime.assign(header.PktDateTime.begin(), header.PktDateTime.end());
  m.ToName = header.ToName.str();
  m.FromName = header.FromName.str();
  m.Subject = header.Subject.str();
  m.Text = std::string(text);
  WriteMessage(m);
}

void TPktFile::WriteEnd() {
  // Leaves the position behind the marker. A message written there would lie beyond the end that
  // readers see, so AppendPackedMessage seeks back.
  const std::uint8_t end[2] = {0, 0};
  stream_.Write(end, 2);
}

void TPktFile::AppendPackedMessage(const PacketRecord& header, std::string_view text) {
  // The point to which a failure cuts back. For a start of 500 and a message of 200 bytes, the
  // marker goes to 700, the file ends at 702 and the position returns to 700 for the next message.
  const std::int64_t start = stream_.Pos();
  try {
    WritePacketRecord(header, text);
    const std::int64_t end = stream_.Pos();
    WriteEnd();
    // The position goes back over the marker; the seek writes what is pending, so a
    // full disk shows here and not when the packet is closed.
    stream_.Seek(end);
    // Recorded only after the seek has succeeded, so that OpenAppend does not find an end whose
    // bytes failed to reach the file.
    MessageState.PktAppendEnds[FileName()] = end;
    created_ = false;
  } catch (...) {
    try {
      if (created_) {
        try {
          stream_.Close();
        } catch (...) {
          // Closing the stream can fail for the same reason as the write did. The file below it is
          // then closed directly, so that the erase does not meet an open handle.
          IgnoreResult(stream_.File().Close());
        }
        IgnoreResult(EraseFile(FileName()));
      } else {
        stream_.Seek(start);
        // Cuts off the partial message before the marker is written, else its remains would follow
        // the marker.
        stream_.Truncate();
        WriteEnd();
        stream_.Seek(start);
        // The remembered end must follow the cut, or it would describe a message that is gone.
        MessageState.PktAppendEnds[FileName()] = start;
      }
    } catch (...) {
      // The packet stays as far as it could be restored; the first error goes on.
    }
    // The inner handlers have ended by now, so this raises the original write error and not one
    // from the clean-up.
    throw;
  }
}

std::string TPktFile::ReadNulString(std::size_t keep) { return stream_.ReadToNul(keep); }
std::string TPktFile::ReadNulText() { return stream_.ReadToNul(); }

void TPktFile::WriteNulString(std::string_view s) {
  stream_.Write(s);
  WriteNul();
}

// The length is given because a view made from the bare literal would stop at the NUL and be
// empty.
void TPktFile::WriteNul() { stream_.Write(std::string_view("\0", 1)); }

void WritePktHeader(RecordFile& file, std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                    std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                    std::uint16_t destNode, std::uint16_t destPoint, std::string_view password) {
  PktHeader h = Header2Plus(origZone, origNet, origNode, origPoint, destZone, destNet, destNode, destPoint, password);
  // An info with Year 0 makes PutDate use the current time.
  PutDate(h, TPktHeaderInfo{});
  std::array<std::uint8_t, 58> raw{};
  EncodeRecord(h, raw.data());
  std::uint32_t done = 0;
  // A file of any record size: write the bytes through a one-byte view of its handle.
  RecordFile bytes = RecordFile::View(file.Handle(), file.Name());
  CheckIo(bytes.Write(raw.data(), static_cast<std::uint32_t>(raw.size()), done), file.Name());
}

// ---- posting into packets ----

std::unique_ptr<TPktFile> OpenPacketFor(const PacketRecord& h) {
  const std::string target = h.TargetPath.str();
  try {
    // One test covers a missing and an empty file, since both need a header first.
    if (GetFileSize(target) < 1) {
      TPktHeaderInfo info;
      TPktFile::MakeHeader2Plus(info, h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint, h.DestZone, h.DestNet,
                                h.DestNode, h.DestPoint, h.PktPassword.view());
      return TPktFile::Create(target, info);
    }
    return TPktFile::OpenAppend(target);
  } catch (const FileStreamError& e) {
    Log(0, Main, '!', std::string("Unable to open .PKT file: ") + e.what());
  }
  return nullptr;
}

void FillPackedWords(PacketRecord& h) {
  // 0 means not set. Values that the caller has put in stay, so the packed message can name other
  // systems than the message's own origin and destination.
  if (h.PktOrigNet == 0) h.PktOrigNet = h.OrigNet;
  if (h.PktOrigNode == 0) h.PktOrigNode = h.OrigNode;
  if (h.PktDestNet == 0) h.PktDestNet = h.DestNet;
  if (h.PktDestNode == 0) h.PktDestNode = h.DestNode;
  h.PktMsgType = 2;
  const std::string date = FtsDateStr(h.MsgDate != 0 ? h.MsgDate.get() : PackedNow());
  // At most 19 characters go into the 20-byte field, and its last byte is left for the NUL.
  std::copy_n(date.begin(), std::min<std::size_t>(date.size(), 19), h.PktDateTime.begin());
  h.PktAttribute = FlavoursToAttr(h.Flavours);
}

std::string ComposePacketText(MessageText& text, std::string_view block, bool wholeText) {
  std::string body, line;
  bool placed = false, lastEmpty = false;
  for (;;) {
    if (!ReadPartLine(text, line)) {
      // A failed read means either the end of the text or a part marker. Only a marker with
      // wholeText set lets the loop go on.
      if (!wholeText || !text.AtMarker) break;
      // The marker is a line of this text: it is copied, and the empty rest the
      // next read gives (the marker's line end) is taken with it.
      std::string rest;
      static_cast<void>(ReadPartLine(text, rest));
      line = PartMarker;
    }
    if (!placed) {
      const bool empty = line.empty();
      const bool leading = !empty && (line[0] == '\x01' || line.starts_with("AREA:"));
      // Lines are looked at until the block is placed. For a kludge, an empty line and "Hello", it
      // goes in before "Hello"; for a kludge and two empty lines, before the second empty one.
      if ((!empty && !leading) || (empty && lastEmpty)) {
        body += block;
        placed = true;
      }
      lastEmpty = empty;
    }
    body += line;
    body += kCR;
  }
  // A text of kludges alone, or an empty one, reaches the end without a place for the block, which
  // must still not be lost.
  if (!placed) body += block;
  return body;
}

bool WritePktMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const bool echo = !h.AreaTag.empty();
  // Must come before OpenPacketFor, which copies OrigPoint into the header of a new packet. The
  // change stays in the caller's header.
  if (h.UseEchoPoint && echo) h.OrigPoint = Cfg ? Cfg->PointNet.get() : std::uint16_t{0};
  FillPackedWords(h);
  std::unique_ptr<TPktFile> pkt = OpenPacketFor(h);
  // Returning before the text is read leaves its position unchanged. Write errors later on are
  // raised and not reported as false.
  if (!pkt) return false;

  // The text: AREA, leading kludge lines, ours and "continued from", the part.
  std::string body;
  if (echo) body += "AREA:" + h.AreaTag.str() + kCR;
  body += ComposePacketText(text, part.Kludges + part.ContinuedFrom);
  // AtMarker is read after ComposePacketText, which stops at the marker when more parts follow;
  // before that call it would not describe this part.
  if (text.AtMarker) body += part.ContinuedOn;
  // The origin lines go in only together with the path lines. For net 5020 and node 12 these read
  // SEEN-BY: 5020/12 and PATH: 5020/12, the latter behind a 0x01 byte.
  if (echo && !h.NoSeenBy) {
    const std::string netNode = std::to_string(h.OrigNet) + "/" + std::to_string(h.OrigNode);
    body += part.OriginLines + "SEEN-BY: " + netNode + kCR + "\x01PATH: " + netNode + kCR;
  }
  pkt->AppendPackedMessage(h, body);
  // Closes explicitly so that a failing close raises here; the destructor would keep it silent.
  pkt->Destroy();
  return true;
}

bool PostToPacket(PacketRecord& header, MessageText& text, std::string_view kludges) {
  // ComposePacketText reads from the current position, so a text that was read before would
  // otherwise lose its beginning.
  RewindMessageText(text);
  MessagePart part;
  // The other strings of part stay empty. An echo message still gets its AREA line, and its
  // SEEN-BY and PATH lines unless NoSeenBy is set.
  part.Kludges = std::string(kludges);
  return WritePktMsg(header, text, part);
}

}  // namespace tvx
