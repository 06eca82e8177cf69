#include "msgbase/post_bases.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/base/state.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "msgbase/basefiles.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/jambase.h"
#include "msgbase/kludges.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgfile.h"
#include "msgbase/squish.h"

namespace tvx {

namespace {

constexpr char kCR = '\r';
constexpr char kCtrlA = '\x01';

// Hudson bases take no message once either count comes near its 16-bit limit.
constexpr std::int64_t kHudsonLimit = 65499;

// The message date: MsgDate, or the time of writing when it is 0.
std::int32_t MessageDate(const PacketRecord& h) { return h.MsgDate != 0 ? h.MsgDate.get() : PackedNow(); }

// "continued from" + part + "continued on" (at a marker) + origin lines.
std::string BodyText(const MessagePart& part, std::string_view body, bool atMarker) {
  std::string text = part.ContinuedFrom;
  text += body;
  if (atMarker) text += part.ContinuedOn;
  text += part.OriginLines;
  return text;
}

// The common text of the bases that keep the kludges in the text.
std::string ComposedText(MessageText& text, const MessagePart& part) {
  std::string partText;
  bool atMarker = false;
  ReadTextPart(partText, text, atMarker);
  return part.Kludges + BodyText(part, partText, atMarker);
}

std::string MsgPathDir() {
  std::string dir = Cfg ? Cfg->MsgPath.str() : std::string();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

void LogFailure(char marker, const std::string& text) { Log(0, Main, marker, text); }

// Zone:net/node.point, the point always written.
std::string JamAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
         std::to_string(point);
}

// Whether line begins with keyword.
bool Begins(std::string_view line, std::string_view keyword) { return line.substr(0, keyword.size()) == keyword; }

// A kludge line: ^A first, or a SEEN-BY line.
bool IsControlLine(std::string_view line) {
  return (!line.empty() && line[0] == kCtrlA) || (line.size() >= 8 && Begins(line, "SEEN-BY:"));
}

// Calls fn(line, ended) for each line of text cut at CR; ended tells whether a CR followed.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t cr = text.find(kCR, at);
    const bool ended = cr != std::string_view::npos;
    fn(text.substr(at, ended ? cr - at : std::string_view::npos), ended);
    at = ended ? cr + 1 : text.size();
  }
}

// The kludge lines of a JAM message as subfields: every SEEN-BY line its own 2001,
// every PATH line its own 2002, in order; every other kludge but those kept in the
// header's own fields a 2000 without its ^A.
void JamKludgeSubfields(std::string_view kludges, TJamSubFields& fields) {
  constexpr std::uint16_t kJamFtsKludge = 2000;
  ForEachLine(kludges, [&](std::string_view line, bool) {
    const bool ctrl = !line.empty() && line[0] == kCtrlA;
    if (ctrl) line.remove_prefix(1);
    if (Begins(line, "SEEN-BY:")) {
      fields.push_back({kJamSeenBy2D, TrimBlanksStr(line.substr(8))});
    } else if (!ctrl || line.empty()) {
      // not a kludge
    } else if (Begins(line, "PATH:")) {
      fields.push_back({kJamPath2D, TrimBlanksStr(line.substr(5))});
    } else if (!Begins(line, "MSGID:") && !Begins(line, "REPLY:") && !Begins(line, "PID:") &&
               !Begins(line, "FLAGS")) {
      fields.push_back({kJamFtsKludge, std::string(line)});
    }
  });
}

// A part read for a base that keeps its kludge lines apart.
struct SplitPart {
  std::string text;  // the whole part
  std::string body;  // its lines that are not kludges
  bool atMarker = false;
};
SplitPart ReadSplitPart(MessageText& text) {
  SplitPart p;
  std::string control;
  ReadTextPart(p.text, text, p.atMarker);
  SplitKludges(p.text, p.body, control);
  return p;
}

// The Hudson and GoldBase header fields a writer sets alike.
template <typename M>
void FillHudsonView(M& m, const PacketRecord& h) {
  m.From = h.FromName.str();
  m.To = h.ToName.str();
  m.Subject = h.Subject.str();
  const std::int32_t when = MessageDate(h);
  m.Time = ExpandPackedTime("%hh%:%mm%", when);
  m.Date = ExpandPackedDate("%mm%-%dd%-%yy%", when);
  m.OrigZone = static_cast<std::uint8_t>(h.OrigZone.get() & 0xFF);
  m.DestZone = static_cast<std::uint8_t>(h.DestZone.get() & 0xFF);
  m.OrigNet = h.OrigNet;
  m.OrigNode = h.OrigNode;
  m.DestNet = h.DestNet;
  m.DestNode = h.DestNode;
}

// ---- the posting session ----

// The base of the last post, while a session keeps it open.
struct KeptBase {
  MsgBaseType kind = Null;
  std::string key;             // the base's directory or path (and EzyCom's area)
  std::shared_ptr<void> base;  // the open base; the last owner's release closes it
  bool ezyOwed = false;        // EzyCom: MSGCOUNT and MSGEXPRT not brought up to date yet
  std::uint16_t ezyNumber = 0;  // the number of the last message added
  std::vector<EzyOwedFastEntry> ezyFast;  // EzyCom: MSGFAST entries not written yet
};

// The MSGFAST entries a session holds before it writes them.
constexpr std::size_t kEzyFastHeld = 256;

struct PostSessionState {
  int depth = 0;
  KeptBase kept;
  bool fileAreaLooked = false;       // FILEAREA.TVX looked for in this session
  std::unique_ptr<TextFile> echoToss;  // the echo-toss file, kept open for appending
};
PostSessionState g_session;
[[maybe_unused]] const bool kSessionRegistered = RegisterStateReset([] { g_session = PostSessionState{}; });

// Brings what the kept base owes its shared files up to date and closes it.
void SettleKeptBase() {
  KeptBase kept = std::move(g_session.kept);
  g_session.kept = KeptBase{};
  if (!kept.base || !kept.ezyOwed) return;
  auto* ezy = static_cast<TEzyComBase*>(kept.base.get());
  // The count of the area's header file as it is now: what the last add made it,
  // unless another program added or packed since (while another program holds the
  // area, the number of the last add, as a single post writes it).
  std::int32_t count = 0;
  const std::uint16_t number =
      ezy->CurrentCount(count) ? static_cast<std::uint16_t>(std::min(count, 65535)) : kept.ezyNumber;
  ezy->SetMsgCount(number);
  ezy->SetExportFlag(true);
  ezy->AddFastEntries(kept.ezyFast);
}

// Appends one line (ended by LF) to the configured echo-toss file, in one write. In
// a session the file stays open while its name still names it. A failure is logged
// and does not undo the message already added.
void AppendEchoToss(const std::string& line) {
  if (!Cfg || Cfg->EchoTossLog.empty()) return;
  const std::string name = Cfg->EchoTossLog.str();
  std::unique_ptr<TextFile>& kept = g_session.echoToss;
  if (kept && (g_session.depth == 0 || kept->name != name || !HandleIsNamedFile(kept->handle, name))) {
    IgnoreResult(TextClose(*kept));
    kept.reset();
  }
  std::unique_ptr<TextFile> f = std::move(kept);
  IoResult code = kIoOk;
  if (!f) {
    f = std::make_unique<TextFile>(name);
    code = AppendText(*f);
  }
  if (code == kIoOk) code = TextWrite(*f, line + "\n");
  if (code == kIoOk) code = TextFlush(*f);
  if (code == kIoOk && g_session.depth > 0) {
    kept = std::move(f);
    return;
  }
  if (f->mode != TextMode::Closed) {
    const IoResult closed = TextClose(*f);
    if (code == kIoOk) code = closed;
  }
  if (code != kIoOk)
    LogFailure('?', "Unable to write echo-toss file " + f->name + "; IO error " +
                        std::to_string(static_cast<int>(std::uint8_t{code})));
}

// The base a post adds to.
template <typename B>
struct BaseUse {
  B* base = nullptr;       // null when it could not be opened (logged)
  bool reused = false;     // the one the session kept open
  std::unique_ptr<B> own;  // the base of a post outside a session, closed when it goes
};

// The open base for a post of `kind` into `key`: the one the session keeps when it
// is that base, else one `make` makes, opened now and kept while a session is open.
// When it cannot be opened, `failure` is logged with `marker`.
template <typename B, typename Make>
BaseUse<B> BaseForPost(MsgBaseType kind, const std::string& key, Make make, char marker,
                       const std::string& failure) {
  BaseUse<B> use;
  KeptBase& kept = g_session.kept;
  if (g_session.depth > 0 && kept.base && kept.kind == kind && kept.key == key) {
    auto* b = static_cast<B*>(kept.base.get());
    if (b->IsOpen) {
      use.base = b;
      use.reused = true;
      return use;
    }
  }
  if (g_session.depth > 0) SettleKeptBase();
  std::unique_ptr<B> b = make();
  if (!b->Open()) {
    LogFailure(marker, failure);
    return use;
  }
  if (g_session.depth == 0) {
    use.own = std::move(b);
    use.base = use.own.get();
    return use;
  }
  kept.kind = kind;
  kept.key = key;
  kept.base = std::shared_ptr<B>(std::move(b));
  use.base = static_cast<B*>(kept.base.get());
  return use;
}

// Ends a post's use of the session's base: unless the post succeeded, the base is
// let go (its shared files brought up to date first), so that the next post opens
// it afresh. Also on a throw.
class PostOutcome {
 public:
  PostOutcome() = default;
  ~PostOutcome() {
    if (!ok_ && g_session.depth > 0) SettleKeptBase();
  }
  PostOutcome(const PostOutcome&) = delete;
  PostOutcome& operator=(const PostOutcome&) = delete;
  bool Succeeded() {
    ok_ = true;
    return true;
  }

 private:
  bool ok_ = false;
};

}  // namespace

void BeginPostingSession() {
  if (g_session.depth++ == 0) g_session.fileAreaLooked = false;
}

void EndPostingSession() {
  if (g_session.depth == 0) return;
  if (--g_session.depth > 0) return;
  SettleKeptBase();
  g_session.fileAreaLooked = false;
  if (g_session.echoToss) IgnoreResult(TextClose(*g_session.echoToss));
  g_session.echoToss.reset();
}

bool PostingSessionOpen() { return g_session.depth > 0; }

void ReadTextPart(std::string& partText, MessageText& text, bool& markerReached) {
  partText.clear();
  std::string line;
  while (ReadPartLine(text, line)) {
    partText += line;
    partText += kCR;
  }
  markerReached = text.AtMarker;
}

void SplitKludges(std::string_view text, std::string& body, std::string& control) {
  body.clear();
  control.clear();
  ForEachLine(text, [&](std::string_view line, bool ended) {
    if (IsControlLine(line)) {
      control += line;
    } else {
      body += line;
      if (ended) body += kCR;
    }
  });
}

void FindKludgeValue(std::string_view keyword, std::string_view text, std::string& value) {
  const std::size_t at = text.find(keyword);
  if (at == std::string_view::npos) return;
  std::size_t from = at + keyword.size();
  while (from < text.size() && text[from] == ' ') ++from;
  std::size_t to = from;
  while (to < text.size() && text[to] != kCR && text[to] != '\0' && text[to] != kCtrlA) ++to;
  value.assign(text.substr(from, to - from));
}

std::uint32_t SquishStampNow() {
  const std::uint32_t dos = DosPackedTime(ReadClock().seconds);
  return (dos >> 16) | (dos << 16);
}

bool WriteHudsonMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const char* openFailure = "Error opening HMB";
  PostOutcome outcome;
  const std::string dir = MsgPathDir();
  auto use = BaseForPost<THudsonBase>(Hudson, dir, [&] { return THudsonBase::Create(dir); }, '!', openFailure);
  THudsonBase* base = use.base;
  if (!base) return false;
  // 1: too many messages, 2: too much text, 0: room for more.
  auto full = [&] {
    const std::int64_t blocks = basefiles::FileSize(base->TxtFile) / 256;
    const std::int64_t count = base->Count();
    const std::int64_t high = base->InfoValid ? std::int64_t{base->Info.HighMsg.get()} : 0;
    if (count > kHudsonLimit || high > kHudsonLimit) return 1;
    return blocks > kHudsonLimit ? 2 : 0;
  };
  int limit = full();
  // A base kept open tells what it held at the last add: another program may have
  // packed it since, so a full one is looked at afresh.
  if (limit != 0 && use.reused) {
    if (!base->Open()) {
      LogFailure('!', openFailure);
      return false;
    }
    limit = full();
  }
  if (limit != 0) {
    LogFailure('!', limit == 1 ? "Message count approaching maximum. Pack your message base"
                               : "MSGTXT.BBS approaching maximum of 16Mb. Pack your message base");
    DiscardMessageText(text);
    return false;
  }
  THudsonMessage m;
  const std::uint8_t board = static_cast<std::uint8_t>(h.Board.get() & 0xFF);
  m.Board = board == 0 ? 1 : board;
  FillHudsonView(m, h);
  m.MsgAttr = h.Flavours.has(Lcl) ? 96 : 32;
  m.Text = ComposedText(text, part);
  if (!base->AddMessage(m)) {
    LogFailure('!', openFailure);
    return false;
  }
  return outcome.Succeeded();
}

bool WriteGoldBaseMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const char* openFailure = "Error opening GoldBase";
  PostOutcome outcome;
  const std::string dir = MsgPathDir();
  auto use = BaseForPost<TGoldBase>(GoldBase, dir, [&] { return TGoldBase::Create(dir); }, '!', openFailure);
  TGoldBase* base = use.base;
  if (!base) return false;
  TGoldBaseMessage m;
  m.Board = h.Board == 0 ? std::uint16_t{1} : h.Board.get();
  FillHudsonView(m, h);
  // Bit 6 marks a message written here; one received from another system is not local.
  m.MsgAttr = h.SpareFlag ? 32 : 96;
  m.Text = ComposedText(text, part);
  if (!base->AddMessage(m)) {
    LogFailure('!', openFailure);
    return false;
  }
  return outcome.Succeeded();
}

bool WriteEzyComMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const std::string failure = "Unable to update EzyCom message board : " + std::to_string(h.Board.get());
  // The area files are named by the BBS listed in the compiled file-area list.
  if (!FileAreaList.headerRead && !(g_session.depth > 0 && g_session.fileAreaLooked) && !ReadFileAreaHeader())
    FileAreaList.FileAreaHdr = FileAreaHeader{};
  if (g_session.depth > 0) g_session.fileAreaLooked = true;
  PostOutcome outcome;
  const std::string dir = MsgPathDir();
  const std::uint8_t format = FileAreaList.FileAreaHdr.BbsType;
  auto use = BaseForPost<TEzyComBase>(
      EzyCom, dir + '\n' + std::to_string(h.Board.get()) + '\n' + std::to_string(format),
      [&] {
        auto b = std::make_unique<TEzyComBase>(dir, h.Board, format);
        b->KeepSharedOpen = g_session.depth > 0;
        return b;
      },
      '?', failure);
  if (!use.base) return false;
  TEzyComBase& base = *use.base;
  TEzyComMessage m;
  m.Area = h.Board;
  m.From = h.FromName.str();
  m.To = h.ToName.str();
  m.Subject = h.Subject.str();
  // Bit 6 marks a message written here; one received from another system is not local.
  m.MsgAttr = h.SpareFlag ? 0x20 : 0x60;
  m.OrigZone = h.OrigZone;
  m.OrigNet = h.OrigNet;
  m.OrigNode = h.OrigNode;
  m.OrigPoint = h.OrigPoint;
  m.DestZone = h.DestZone;
  m.DestNet = h.DestNet;
  m.DestNode = h.DestNode;
  m.DestPoint = h.DestPoint;
  m.PostDate = static_cast<std::int32_t>(DosPackedTime(MessageDate(h)));
  m.Text = ComposedText(text, part);
  EzyOwedFastEntry owed;
  if (!base.AddMessage(m, &owed.header)) {
    LogFailure('?', failure);
    return false;
  }
  if (g_session.depth == 0) {
    base.SetMsgCount(m.Number);
    base.SetExportFlag(true);
    base.AddFastEntry(h.ToName.view(), m.Number);
    return outcome.Succeeded();
  }
  // In a session the shared files are brought up to date when it ends or leaves
  // the area; MSGFAST entries also once a few hundred are held.
  KeptBase& kept = g_session.kept;
  kept.ezyOwed = true;
  kept.ezyNumber = m.Number;
  owed.entry = base.FastEntry(h.ToName.view(), m.Number);
  kept.ezyFast.push_back(owed);
  if (kept.ezyFast.size() >= kEzyFastHeld) {
    base.AddFastEntries(kept.ezyFast);
    kept.ezyFast.clear();
  }
  return outcome.Succeeded();
}

bool WritePCBoardMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const std::string failure = "Unable to update PCBoard message base: " + h.TargetPath.str();
  PostOutcome outcome;
  const std::string path = h.TargetPath.str();
  auto use = BaseForPost<TPCBoardBase>(PCBoard, path, [&] { return std::make_unique<TPCBoardBase>(path); }, '!',
                                       failure);
  if (!use.base) return false;
  TPCBoardBase& base = *use.base;
  TPCBoardMessage m;
  m.From = h.FromName.str();
  m.To = h.ToName.str();
  m.Subject = h.Subject.str();
  // The local date of the message, at midnight.
  datetime when;
  UnpackFileTime(MessageDate(h), when);
  EncodeMsgDate(when.Year, when.Month, when.Day, m.DateTime);
  m.ActiveFlag = 225;
  m.EchoFlag = 'E';
  m.NetTag = h.MsgDate != 0 ? 64 : 0;
  m.Text = ComposedText(text, part);
  // A text too long for the format's blocks is refused like any failed add.
  if (!base.AddMessage(m)) {
    LogFailure('!', failure);
    return false;
  }
  return outcome.Succeeded();
}

bool WriteMsgAreaMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  // Each area's directory is scanned once a run; a number taken meanwhile by another
  // program is stepped over when the message is put in place.
  auto& dirs = MessageState.MsgAreaDirs;
  auto it = dirs.find(h.TargetPath.str());
  if (it == dirs.end()) {
    it = dirs.emplace(h.TargetPath.str(), TMsgDir(h.TargetPath.view())).first;
    it->second.FindHighest();
  }
  TMsgMessage m;
  m.From = h.FromName.str();
  m.To = h.ToName.str();
  m.Subject = h.Subject.str();
  m.Date = FtsDateStr(MessageDate(h));
  m.Attribute = static_cast<std::uint16_t>((h.Flavours.has(Pvt) ? 1 : 0) + (h.Flavours.has(Lcl) ? 256 : 0));
  m.Text = ComposedText(text, part);
  if (it->second.AddMessage(m) == 0) {
    LogFailure('!', "Unable to create .MSG file");
    return false;
  }
  return true;
}

bool WriteSquishMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const std::string failure = "Unable to update Squish message base : " + h.TargetPath.str();
  PostOutcome outcome;
  const std::string path = h.TargetPath.str();
  auto use = BaseForPost<TSquishBase>(Squish, path, [&] { return TSquishBase::Create(path); }, '?', failure);
  TSquishBase* base = use.base;
  if (!base) return false;
  TSquishMessage m;
  m.From = h.FromName.str().substr(0, 35);
  m.To = h.ToName.str().substr(0, 35);
  m.Subject = h.Subject.str().substr(0, 71);
  m.DateText = FtsDateStr(MessageDate(h));
  m.Attr = (h.Flavours.has(Pvt) ? 1u : 0u) + (h.Flavours.has(Lcl) ? 256u : 0u);
  m.Orig = {h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint};
  m.Dest = {h.DestZone, h.DestNet, h.DestNode, h.DestPoint};
  m.DateWritten = m.DateArrived = SquishStampNow();
  const SplitPart p = ReadSplitPart(text);
  // Control information is a run of ^A lines; a SEEN-BY line taken into it gets its
  // ^A, so that no kludge runs into the one before.
  m.Control = part.Kludges;
  std::erase(m.Control, kCR);
  ForEachLine(p.text, [&](std::string_view line, bool) {
    if (!IsControlLine(line)) return;
    if (line[0] != kCtrlA) m.Control += kCtrlA;
    m.Control += line;
  });
  m.Text = BodyText(part, p.body, p.atMarker);
  if (!base->AddMessage(m)) {
    LogFailure('?', failure);
    return false;
  }
  outcome.Succeeded();
  if (!h.AreaTag.empty()) AppendEchoToss(h.AreaTag.str());
  return true;
}

bool WriteJamMsg(PacketRecord& h, MessageText& text, const MessagePart& part) {
  const std::string failure = "Unable to update JAM message base: " + h.TargetPath.str();
  PostOutcome outcome;
  const std::string path = h.TargetPath.str();
  auto use = BaseForPost<TJamBase>(Jam, path, [&] { return TJamBase::Create(path); }, '!', failure);
  TJamBase* base = use.base;
  if (!base) return false;
  const SplitPart p = ReadSplitPart(text);
  // The control lines of the text come first, each ended by a CR, then the kludge block.
  std::string kludges;
  ForEachLine(p.text, [&](std::string_view line, bool) {
    if (!IsControlLine(line)) return;
    kludges += line;
    kludges += kCR;
  });
  kludges += part.Kludges;

  TJamMessage m;
  m.Attribute = 0x01000000u + (h.Flavours.has(Pvt) ? 4u : 0u) + (h.Flavours.has(Lcl) ? 1u : 0u);
  // JAM times count seconds since 1970 in local time.
  m.DateWritten = PackedToUnix(MessageDate(h), 0);
  m.DateReceived = h.MsgDate != 0 ? PackedToUnix(PackedNow(), 0) : 0;
  m.PasswordCRC = kJamNoPassword;
  m.From = h.FromName.str();
  m.To = h.ToName.str();
  m.Subject = h.Subject.str();
  m.OrigAddr = JamAddress(h.OrigZone, h.OrigNet, h.OrigNode, h.OrigPoint);
  m.DestAddr = JamAddress(h.DestZone, h.DestNet, h.DestNode, h.DestPoint);
  FindKludgeValue("\x01MSGID:", kludges, m.MsgId);
  FindKludgeValue("\x01REPLY:", kludges, m.ReplyId);
  FindKludgeValue("\x01PID:", kludges, m.Pid);
  FindKludgeValue("\x01""FLAGS", kludges, m.Flags);
  m.MSGIDcrc = TJamBase::JamCrcRaw(m.MsgId);
  m.REPLYcrc = TJamBase::JamCrcRaw(m.ReplyId);
  JamKludgeSubfields(kludges, m.SubFields);
  m.Text = BodyText(part, p.body, p.atMarker);
  if (!base->AddMessage(m)) {
    LogFailure('!', failure);
    return false;
  }
  outcome.Succeeded();
  AppendEchoToss(h.TargetPath.str() + " " + std::to_string(m.MessageNumber));
  return true;
}

}  // namespace tvx
