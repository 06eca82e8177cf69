#include "robots/msgtoss.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/address.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/btree.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/exports.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"


namespace tvx {

std::uint64_t SeenBySet::KeyOf(const netaddress& a) {
  return (std::uint64_t{a.zone.get()} << 48) | (std::uint64_t{a.net.get()} << 32) |
         (std::uint64_t{a.node.get()} << 16) | std::uint64_t{a.point.get()};
}

netaddress SeenBySet::AddressOf(std::uint64_t key) {
  netaddress a{};
  a.zone = static_cast<std::uint16_t>(key >> 48);
  a.net = static_cast<std::uint16_t>(key >> 32);
  a.node = static_cast<std::uint16_t>(key >> 16);
  a.point = static_cast<std::uint16_t>(key);
  return a;
}

void SeenBySet::Add(const netaddress& address, std::uint8_t status) {
  auto [it, fresh] = entries_.try_emplace(KeyOf(address), status);
  if (!fresh) it->second = static_cast<std::uint8_t>(it->second | status);
}

bool SeenBySet::Find(const netaddress& address, std::uint8_t& status) const {
  const auto it = entries_.find(KeyOf(address));
  if (it == entries_.end()) return false;
  status = it->second;
  return true;
}

bool SeenBySet::Marked(const netaddress& address) const {
  std::uint8_t status = 0;
  return Find(address, status) && (status & kSeenByMark) != 0;
}

}  // namespace tvx

namespace tvx {

namespace {

constexpr char kCR = '\r';
// The attributes a message from another system keeps: Private, Crash, Hold.
constexpr std::uint16_t kRemoteAttributes = 0x0001 | 0x0002 | 0x0200;
constexpr std::size_t kSeenByWidth = 77;

struct MsgTossStateRec {
  std::unique_ptr<tvDataBase> Dupes;
  bool DupesTried = false;
  void Reset() {
    if (Dupes) Dupes->Close();
    Dupes.reset();
    DupesTried = false;
  }
};
MsgTossStateRec MsgToss;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { MsgToss.Reset(); });

tvDataBase* DupeBase() {
  if (MsgToss.Dupes) return MsgToss.Dupes.get();
  auto db = std::make_unique<tvDataBase>();
  if (!db->Open(SetupDir + "msgdupe.tvx")) {
    if (!MsgToss.DupesTried) Log(4, Main, '?', "Err  Error opening '" + SetupDir + "msgdupe.tvx'");
    MsgToss.DupesTried = true;
    return nullptr;
  }
  MsgToss.Dupes = std::move(db);
  return MsgToss.Dupes.get();
}

std::int32_t DupeKey(const std::string& text) { return static_cast<std::int32_t>(StrCRC32(text)); }

// "280/5": an address without zone and point, relative to the previous one on the
// line (the node alone when the net repeats).
std::string NetNodeText(const netaddress& a, const netaddress* previous) {
  netaddress plain = a;
  plain.point = 0;
  netaddress before{};
  if (previous) {
    before = *previous;
    before.point = 0;
  }
  std::string text = AddrToShortStr(plain, before);
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) text.erase(0, colon + 1);
  return text;
}

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }


// The lines of a message text: split at CR, a linefeed after it dropped.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t cr = text.find(kCR, at);
    const std::size_t end = cr == std::string::npos ? text.size() : cr;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] == '\n') line.erase(0, 1);
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The value of a "^AKEY " kludge among the lines, empty when absent.
std::string KludgeValue(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& l : lines) {
    if (l.size() > key.size() + 1 && l[0] == '\x01' && std::string_view(l).substr(1, key.size()) == key)
      return l.substr(1 + key.size());
  }
  return "";
}

// A strict number of 1..5 digits in 0..65535.
bool StrictWord(std::string_view s, std::uint16_t& out) {
  if (s.empty() || s.size() > 5) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

// "zone:net/node" strictly (a point part refused).
bool StrictAddress(std::string_view s, netaddress& a) {
  const std::size_t colon = s.find(':'), slash = s.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  std::uint16_t z = 0, n = 0, f = 0;
  if (!StrictWord(s.substr(0, colon), z) || !StrictWord(s.substr(colon + 1, slash - colon - 1), n) ||
      !StrictWord(s.substr(slash + 1), f))
    return false;
  a = netaddress{z, n, f, 0};
  return true;
}

// Netmail addresses: INTL, FMPT and TOPT when present; else the packet origin's
// zone, the origin's point for the origin and point 0 for the destination.
void NetmailAddresses(const std::vector<std::string>& lines, const netaddress& pktOrigin, netaddress& orig,
                      netaddress& dest) {
  orig.zone = dest.zone = pktOrigin.zone;
  orig.point = pktOrigin.point;
  dest.point = 0;
  const std::string intl = KludgeValue(lines, "INTL ");
  const std::size_t blank = intl.find(' ');
  netaddress to{}, from{};
  if (blank != std::string::npos && StrictAddress(intl.substr(0, blank), to) &&
      StrictAddress(intl.substr(blank + 1), from)) {
    dest.zone = to.zone;
    dest.net = to.net;
    dest.node = to.node;
    orig.zone = from.zone;
    orig.net = from.net;
    orig.node = from.node;
  }
  std::uint16_t p = 0;
  if (StrictWord(KludgeValue(lines, "FMPT "), p)) orig.point = p;
  if (StrictWord(KludgeValue(lines, "TOPT "), p)) dest.point = p;
}

std::string Trim(std::string s) {
  TrimBlanks(s);
  return s;
}

// Puts the text of a message, lines each ended by CR, into `text`. With `parts` and a
// maximum message size configured (the local copy), the lines go through the
// posting's part rule one by one, so that a part can end behind any line; the last
// line goes in as it stands, as a part ended behind it would leave an empty last
// part. Without, the text goes in as it stands (the copy for the links goes out
// whole: a packet has no size limit). Ctrl-Z is left out in both.
void PutText(MessageText& text, std::string_view body, bool parts) {
  if (parts && Cfg && Cfg->MaxMsgKb != 0) {
    std::size_t at = 0;
    for (std::size_t cr = body.find(kCR); cr != std::string_view::npos && cr + 1 < body.size();
         cr = body.find(kCR, at)) {
      AddMessageText(text, body.substr(at, cr + 1 - at));
      at = cr + 1;
    }
    body.remove_prefix(at);
  }
  if (text.Failure != kIoOk) return;
  std::string piece(body);
  std::erase(piece, '\x1a');
  const IoResult code = AppendMessageBytes(text, piece);
  if (code != kIoOk) text.Failure = code;
}

// Writes the whole text of a message into `text`; True when it was written whole
// (everything is on disk: a full disk shows here; a text in memory is whole unless
// it outgrew memory and its file could not be written). A file text still open from
// the message before (a caller may keep its texts for many messages) is written
// again from its start and cut behind the new end: a temporary file made and erased
// for every message costs more than the rest of the message's toss. A closed text,
// a text in memory (opened again in memory while a posting session lasts, its
// storage kept) or one that cannot be used again, is made anew.
bool WriteMessageText(MessageText& text, std::string_view body, bool parts) {
  TextFile& f = text.File;
  const bool reusable = f.mode != TextMode::Closed && !text.InMemory && f.handle >= 0 && text.Failure == kIoOk &&
                        (f.shareMode & 0x07) == kOpenReadWrite;
  if (reusable && ::lseek(f.handle, 0, SEEK_SET) == 0) {
    f.mode = TextMode::Output;
    f.bufPos = f.bufEnd = 0;
    text.AtMarker = false;
    MessageState.MsgTextSize = 0;
    PutText(text, body, parts);
    if (text.Failure == kIoOk && TextFlush(f) == kIoOk) {
      const off_t end = ::lseek(f.handle, 0, SEEK_CUR);
      if (end >= 0 && ::ftruncate(f.handle, end) == 0) return true;
    }
  }
  if (f.mode != TextMode::Closed) CloseMessageText(text);
  OpenMessageText(text);
  PutText(text, body, parts);
  if (text.Failure == kIoOk && f.mode == TextMode::Output && !text.InMemory) {
    const IoResult code = TextFlush(f);
    if (code != kIoOk) text.Failure = code;
  }
  return text.Failure == kIoOk;
}

}  // namespace

bool IsDuplicateMessage(const std::string& text, bool report) {
  tvDataBase* db = DupeBase();
  if (!db) return false;
  return db->Find(DupeKey(text)) && report;
}

void RememberMessage(const std::string& text) {
  if (tvDataBase* db = DupeBase()) static_cast<void>(db->Add(DupeKey(text)));
}

void CloseMessageDupes() { MsgToss.Reset(); }

bool IsLinkedSender(const netaddress& address, const ExportArray& links, bool secure) {
  if (!secure) return true;
  std::uint8_t status = 0;
  return ExportFind(links, address, status) && (status & kExportReceive) != 0;
}

bool InSeenBy(const SeenBySet& list, const netaddress& address) { return list.Marked(address); }

void ParseSeenBy(SeenBySet& list, std::string_view line, const netaddress& def) {
  if (StartsWith(line, "SEEN-BY:")) line.remove_prefix(8);
  netaddress previous = def;
  previous.point = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) {
      const std::string_view word = line.substr(at, end - at);
      // Only numbers with "/" between: a word of other characters names nobody.
      if (word.find_first_not_of("0123456789/") == std::string_view::npos && word.front() != '/' &&
          word.back() != '/' && std::count(word.begin(), word.end(), '/') <= 1) {
        netaddress a{};
        ParseAddress(a, word, previous);
        a.point = 0;
        list.Add(a, kSeenByMark);
        previous = a;
      }
    }
    at = end;
  }
}

std::string WriteSeenBy(SeenBySet& list, const SeenByList& akas, std::uint8_t aka, bool withoutIncoming) {
  if (aka < kAkaCount && Cfg->Akas[aka].zone != 0) list.Add(Cfg->Akas[aka], 0);
  for (std::uint8_t n = 0; n < kAkaCount; ++n)
    if (akas.has(n) && Cfg->Akas[n].zone != 0) list.Add(Cfg->Akas[n], 0);
  std::string out, line = "SEEN-BY:";
  netaddress previous{};
  bool any = false, havePrevious = false;
  list.ForEach([&](const netaddress& a, std::uint8_t status) {
    if (a.point != 0 || (withoutIncoming && (status & kSeenByMark) != 0)) return;
    // A 2D address already written (the same net/node of another zone) is not repeated.
    if (havePrevious && a.net == previous.net && a.node == previous.node) return;
    std::string text = NetNodeText(a, havePrevious ? &previous : nullptr);
    if (line.size() + 1 + text.size() > kSeenByWidth && any) {
      out += line + kCR;
      line = "SEEN-BY:";
      text = NetNodeText(a, nullptr);
    }
    line += " " + text;
    any = true;
    previous = a;
    havePrevious = true;
  });
  if (any) out += line + kCR;
  return out;
}

std::string ExtendPath(const std::vector<std::string>& pathLines, const netaddress& aka) {
  std::vector<std::string> lines = pathLines;
  if (lines.empty()) lines.push_back("\x01PATH:");
  std::string& last = lines.back();
  // The net of the last address on the line decides the short form.
  std::uint16_t lastNet = 0;
  bool haveNet = false;
  {
    std::string_view rest = std::string_view(last).substr(6);
    std::size_t at = 0;
    while (at < rest.size()) {
      while (at < rest.size() && rest[at] == ' ') ++at;
      std::size_t end = rest.find(' ', at);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view word = rest.substr(at, end - at);
      const std::size_t slash = word.find('/');
      std::uint16_t net = 0;
      if (slash != std::string_view::npos && StrictWord(word.substr(0, slash), net)) {
        lastNet = net;
        haveNet = true;
      }
      at = end;
    }
  }
  const std::string full = std::to_string(aka.net.get()) + "/" + std::to_string(aka.node.get());
  const std::string shortForm = haveNet && lastNet == aka.net ? std::to_string(aka.node.get()) : full;
  if (last.size() + 1 + shortForm.size() > kSeenByWidth) {
    lines.push_back("\x01PATH: " + full);
  } else {
    last += " " + shortForm;
  }
  std::string out;
  for (const std::string& l : lines) out += l + kCR;
  return out;
}

int TossPackedMessage(TPktFile& packet, const netaddress& origin, std::string& tag, PacketRecord& header,
                      MessageText& localText, MessageText& exportText, SeenBySet& seenBy, bool second) {
  BufferedStream& s = packet.Stream();
  PktRecord r{};
  const std::size_t got = s.Read(RecordBytes(r).data(), sizeof r);
  if (got == 2 || (got == sizeof r && r.MsgType != 2)) return kTossEnd;
  if (got < sizeof r) return kTossReadError;
  std::string to, from, subject, text;
  s.ReadToNul(to, kPktNameChars);
  s.ReadToNul(from, kPktNameChars);
  s.ReadToNul(subject, kPktSubjectChars);
  s.ReadToNul(text);
  std::vector<std::string> lines = TextLines(text);
  const std::string date(r.DateTime.begin(), std::find(r.DateTime.begin(), r.DateTime.end(), std::uint8_t{0}));

  int result = kTossStored;
  bool echo = false;
  std::size_t first = 0;
  netaddress orig{origin.zone, r.OrigNet, r.OrigNode, origin.point};
  netaddress dest{origin.zone, r.DestNet, r.DestNode, origin.point};
  std::string dupeText;
  if (!lines.empty() && StartsWith(lines[0], "AREA:")) {
    echo = true;
    tag = UpStr(Trim(lines[0].substr(5)));
    first = 1;
    if (!FindMAreaByTag(tag)) {
      result = kTossUnknownArea;
    } else if (!second) {
      const std::uint16_t flags = CurMArea.EchoFlags;
      if (!IsLinkedSender(origin, CurMArea.Links, (flags & kEchoSecure) != 0)) {
        result = kTossViolation;
      } else {
        dupeText = (to + from + subject + Trim(date.substr(0, 19))).substr(0, 255);
        if (IsDuplicateMessage(dupeText, DupeCheck || (flags & kEchoDupeCheck) != 0)) result = kTossDuplicate;
      }
    }
    if (result == kTossStored && (CurMArea.EchoFlags & kEchoPassThrough) != 0) result = kTossPassThrough;
  } else {
    tag = "NETMAIL";
    NetmailAddresses(lines, origin, orig, dest);
  }

  const bool bad = result == kTossUnknownArea || result == kTossViolation;
  MsgBaseType kind = _Netmail;
  // The header is filled here, not by InitMessageHeader: no packet name is wanted,
  // and taking one costs a second per message once this second's name is given.
  header = PacketRecord{};
  header.OrigZone = orig.zone;
  header.OrigNet = orig.net;
  header.OrigNode = orig.node;
  header.OrigPoint = orig.point;
  header.DestZone = dest.zone;
  header.DestNet = dest.net;
  header.DestNode = dest.node;
  header.DestPoint = dest.point;
  header.Subject = subject;
  header.ToName = to;
  header.FromName = from;
  if (bad) {
    kind = Cfg->BadMailBase.Kind;
    header.Board = Cfg->BadMailBase.Board;
    header.TargetPath = Cfg->BadMailBase.Path.view();
    header.AreaTag = Cfg->BadMailBase.EchoTag.view();
  } else if (echo) {
    kind = static_cast<MsgBaseType>(CurMArea.EchoBaseType);
    header.Board = CurMArea.EchoBoard;
    header.TargetPath = CurMArea.EchoPath.view();
    header.AreaTag = CurMArea.EchoBaseTag.empty() ? std::string_view(tag) : CurMArea.EchoBaseTag.view();
  }
  header.Flavours = AttrToFlavours(static_cast<std::uint16_t>(r.Attribute & kRemoteAttributes));
  header.SpareFlag = true;
  header.UseEchoPoint = false;
  header.MsgDate = PackedMessageDate(date);
  if (result == kTossDuplicate || kind == Null) return result;

  const bool exporting = echo && (result == kTossStored || result == kTossPassThrough);
  const std::uint16_t flags = echo && !bad ? CurMArea.EchoFlags.get() : std::uint16_t{0};
  const std::int8_t akaIndex = echo && !bad ? CurMArea.EchoAka : std::int8_t{0};
  const std::uint8_t aka = akaIndex >= 0 && akaIndex < static_cast<int>(kAkaCount) ? static_cast<std::uint8_t>(akaIndex) : 0;
  seenBy.Clear();
  if (exporting) {
    for (std::size_t i = 0; i < EffectiveMaxExports(Cfg->MaxExports) && i < kMaxExportEntries; ++i) {
      const ExportEntry& e = CurMArea.Links.Entries[i];
      if (e.Address.zone == 0) break;
      if ((e.Status & kExportSend) != 0 && (e.Status & kExportPaused) == 0) seenBy.Add(e.Address, 0);
    }
  }

  auto notStored = [&] {
    Log(4, Main, '!', "Msg  Message from " + AddrToStr(orig) + " in " + ConsoleSafeText(tag) + " not stored");
    return kTossNotStored;
  };
  std::string local, exported, seenLines;
  std::vector<std::string> pathLines;
  std::size_t seenByAt = std::string::npos;
  bool badLinesPlaced = !bad;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A final empty piece after the last CR is no line.
    if (i + 1 == lines.size() && line.empty() && !text.empty() && text.back() == kCR) break;
    if (!badLinesPlaced && (line.empty() || line[0] != '\x01')) {
      local += "AREA: " + tag + kCR + "FROM: " + AddrToStr(origin) + kCR + "TYPE: " +
               (result == kTossUnknownArea ? "Unknown area" : "Security violation") + kCR + kCR;
      badLinesPlaced = true;
    }
    const bool seenLine = StartsWith(line, "SEEN-BY:");
    if (result != kTossPassThrough) {
      if (seenLine) {
        if ((flags & kEchoKeepSeenBy) != 0) local += "\x01" + line + kCR;
      } else if (line != PartMarker) {
        // A line like the posting's part separator would split the local copy where
        // the sender put it; it is never stored, so it is left out here.
        local += line + kCR;
      }
    }
    if (!exporting) continue;
    if (seenLine) {
      ParseSeenBy(seenBy, line, Cfg->Akas[aka]);
      if (seenByAt == std::string::npos) seenByAt = exported.size();
    } else if (StartsWith(line, "\x01PATH:")) {
      pathLines.push_back(line);
    } else if (!StartsWith(line, "\x01TID:")) {
      exported += line + kCR;
    }
  }
  if (!badLinesPlaced) {
    local += "AREA: " + tag + kCR + "FROM: " + AddrToStr(origin) + kCR + "TYPE: " +
             (result == kTossUnknownArea ? "Unknown area" : "Security violation") + kCR + kCR;
  }

  if (exporting) {
    const std::string seen = WriteSeenBy(seenBy, CurMArea.SeenBy, aka, (flags & kEchoSeenByUnmarked) != 0);
    if (seenByAt == std::string::npos) seenByAt = exported.size();
    exported.insert(seenByAt, seen);
    exported += ExtendPath(pathLines, Cfg->Akas[aka]);
    // The copy is written before the local post: a copy that cannot be written whole
    // (a full disk) makes the message one not stored, kept for the next toss, and it
    // is not posted here either, so that the next toss stores it once.
    if (!WriteMessageText(exportText, "AREA:" + tag + kCR + exported, false)) {
      Log(4, Main, '!', "Msg  Unable to write the text for the links " + exportText.File.name + " (IO error " +
                            std::to_string(exportText.Failure) + ")");
      CloseMessageText(exportText);
      return notStored();
    }
  }

  if (result != kTossPassThrough) {
    // A text passed open is the caller's, used again for its next message.
    const bool callerText = localText.File.mode != TextMode::Closed;
    // A failure shows in the text; the post refuses such a text.
    static_cast<void>(WriteMessageText(localText, local, true));
    bool posted = false;
    try {
      posted = PostMessage(header, localText, kind != _Netmail, kind, false, -2, !callerText, Cfg->PostOption);
    } catch (const RunError& e) {
      Log(4, Main, '!', std::string("Msg  Unable to store the message: ") + e.what());
      CloseMessageText(localText);
    }
    if (!posted) {
      if (exporting) CloseMessageText(exportText);
      return notStored();
    }
  }
  if (exporting && !second && !dupeText.empty()) RememberMessage(dupeText);
  return result;
}

std::int32_t PackedMessageDate(const std::string& text) {
  if (text.size() < 19) return 0;
  auto num = [&](std::size_t at) -> int {
    if (at + 1 >= text.size()) return -1;
    const char a = text[at] == ' ' ? '0' : text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
  };
  const int day = num(0), yy = num(7), hour = num(11), minute = num(14), second = num(17);
  const int month = MonthNumber(std::string_view(text).substr(3, 3));
  if (day < 1 || day > 31 || yy < 0 || month == 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return 0;
  datetime t{};
  t.Year = static_cast<std::uint16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
  t.Month = static_cast<std::uint16_t>(month);
  t.Day = static_cast<std::uint16_t>(day);
  t.Hour = static_cast<std::uint16_t>(hour);
  t.Min = static_cast<std::uint16_t>(minute);
  t.Sec = static_cast<std::uint16_t>(second);
  std::int32_t packed = 0;
  PackFileTime(t, packed);
  return packed;
}

}  // namespace tvx
