/*
 * Collects file search requests from message bases of seven kinds and queues them for answering.
 * CollectFileFindRequests empties the queue, fixes today's date and runs the scanner of each kind
 * that a loaded find area uses. A scanner rejects messages by their header, marks an accepted one
 * as received in its base and then passes sender, subject, origin and MSGID to AddFileFindRequest,
 * which cleans and stores them. The mark comes before the queue entry, so a message that could not
 * be marked is not answered again on every run. Queue, date and packet flag are shared through
 * FileFindState, and the age checks need the date set first.
 */
#include "robots/filefindcollect.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common/address.h"
#include "common/base/runerror.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/logger.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/filearea.h"
#include "config/records/cfgrecords.h"
#include "config/records/config.h"
#include "msgbase/basefiles.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/jambase.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgfile.h"
#include "msgbase/squish.h"

namespace tvx {

// These three are aliases, so a change through them changes FileFindState itself.
std::vector<std::unique_ptr<FileFindRequest>>& FileFindRequests = FileFindState.Requests;
FileFindDate& FileFindToday = FileFindState.Today;
bool& FileFindPacketScan = FileFindState.PacketScan;

namespace {

// ---- what every scanner shares ----

bool RoomForRequest() { return FileFindRequests.size() < kFileFindMaxRequests; }

// Without a configuration local messages are refused.
bool TakeLocal() { return Cfg && Cfg->FileFindLocal; }
// Zero, also the result without a configuration, switches the age check off.
std::uint8_t MaxAge() { return Cfg ? Cfg->FileFindMaxAge : 0; }

// Replies are sent under a name that contains this word, so a reply landing in a scanned base is
// not taken for a new request.
bool FromRobot(std::string_view from) { return from.find("TORVEX") != std::string_view::npos; }

// The console line of a scanner: its title and base, then each addressed number.
struct ScanLine {
  // The constructor starts the console line and the destructor ends it, so the line break is
  // written on early returns and exceptions as well. Copying is disabled because a copy would end
  // the line twice.
  explicit ScanLine(std::string_view title, std::string_view base) {
    LogConsoleWrite(std::string(title) + ConsoleSafeText(base));
  }
  ~ScanLine() { LogConsoleWrite("\n"); }
  ScanLine(const ScanLine&) = delete;
  ScanLine& operator=(const ScanLine&) = delete;
  static void Number(std::int64_t n) { LogConsoleWrite(" (" + std::to_string(n) + ")"); }
};

// What a scanner learnt of an accepted message.
struct Accepted {
  netaddress origin{};
  std::string from, subject, text;  // text: where the MSGID kludge is looked for
  std::string msgId;                // when the base gives it apart
  // One-based position in FileFindAreas; 0 stands for no area.
  std::uint16_t area = 0;
};

void AddRequest(const Accepted& a) {
  // An identifier the base delivers separately wins; otherwise the kludge is searched for in the
  // text.
  std::string msgId = a.msgId;
  if (msgId.empty()) MsgIdFromText(msgId, a.text);
  AddFileFindRequest(a.origin, a.area, a.from, a.subject, msgId);
}

// The loaded areas of one input kind with their positions.
std::vector<std::uint16_t> AreasOfKind(std::uint8_t kind) {
  std::vector<std::uint16_t> list;
  // Positions start at 1 so that 0 can mean "none": with areas of the kinds Msg, Jam, Msg the
  // result for Msg is 1 and 3.
  for (std::size_t i = 0; i < FileFindAreas.size(); ++i)
    if (FileFindAreas[i]->BaseType == kind) list.push_back(static_cast<std::uint16_t>(i + 1));
  return list;
}

// A base that fails while it is read is logged and left; the others are still read.
template <typename Fn>
void GuardBase(std::string_view base, Fn fn) {
  // Only RunError is handled here; other exceptions pass through to the caller.
  try {
    fn();
  } catch (const RunError& e) {
    Log(512, Main, '?', "FileFind: unable to read " + ConsoleSafeText(base) + ": " + e.what());
  }
}

// The number of the two characters at text[at]; false unless both are digits.
bool TwoDigits(std::string_view text, std::size_t at, std::uint16_t& value) {
  std::int64_t v = 0;
  // The length is tested first, because substr throws when the start lies beyond the end of the
  // text.
  if (text.size() < at + 2 || !ParseDecimalInRange(text.substr(at, 2), 0, 99, v)) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

// A number of one or two digits and nothing else.
bool SmallNumber(std::string_view s, std::uint16_t& value) {
  std::int64_t v = 0;
  // The length limit refuses a four-digit year such as "2025", which the callers would otherwise
  // have to tell from a two-digit one.
  if (s.size() > 2 || !ParseDecimalInRange(s, 0, 99, v)) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

// True when the date is a real date lying more than the maximum age before today.
bool DateTooOld(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint8_t maxDays) {
  TDateTime check = 0;
  // The encoded value itself is not used; the call only proves that the date exists. A date that
  // does not exist is not "too old", so the message is still taken.
  if (maxDays == 0 || !EncodeMsgDate(year, month, day, check)) return false;
  const auto& t = FileFindToday;
  // The limit itself still passes: with a maximum of 10, a message ten days old is accepted and
  // one of eleven days is refused.
  return DaysBetween(t.Year, t.Month, t.Day, year, month, day) > maxDays;
}

// Reads the digits at positions 0, 3 and 6 and ignores what separates them, so "12-24-25" and
// "12/24/25" both mean 24 December 2025. Text without digits in those places counts as not too
// old.
bool MmDdYyTooOld(std::string_view text) {
  std::uint16_t month = 0, day = 0, year = 0;
  if (!TwoDigits(text, 0, month) || !TwoDigits(text, 3, day) || !TwoDigits(text, 6, year)) return false;
  return DateTooOld(FileFindYear(year), month, day, MaxAge());
}

// ---- the Hudson family (Hudson and GoldBase share the header shape) ----

template <typename Base>
void ScanHudsonFamily(std::uint8_t kind, const char* title) {
  std::vector<std::uint16_t> areas = AreasOfKind(kind);
  if (areas.empty() || !Cfg) return;
  // All boards of this family share one base in the message path, so it is opened once and each
  // message is assigned to its area by board number.
  const std::string path = Cfg->MsgPath.str();
  ScanLine line(title, path);
  GuardBase(path, [&] {
    auto base = Base::Create(path);
    if (!base->Open()) return;
    // The first area of a board takes its messages.
    auto areaOfBoard = [&](std::uint16_t board) -> std::uint16_t {
      for (std::uint16_t a : areas) {
        const std::uint16_t own = FileFindArea(a)->Board;
        // A Hudson board number is a single byte, so the configured value is cut to its low byte
        // before comparing: 259 would be compared as 3. GoldBase compares the full number.
        if ((kind == Hudson ? static_cast<std::uint8_t>(own) : own) == board) return a;
      }
      return 0;
    };
    // The count is taken once, so messages appended during the scan wait for the next run. The
    // loop also stops as soon as the queue is full, leaving the rest unmarked.
    const std::int32_t count = base->Count();
    for (std::int32_t i = 0; i < count && RoomForRequest(); ++i) {
      typename Base::HdrRec hdr{};
      if (!base->ReadHdr(i, hdr)) continue;
      const std::uint16_t area = areaOfBoard(hdr.Board);
      const auto attr = hdr.MsgAttr;
      if (area == 0 || Base::IsReceived(attr) || Base::IsDeleted(attr) ||
          (Base::IsLocal(attr) && !TakeLocal()))
        continue;
      if (!IsFileFindAddressee(UpStr(TrimBlanksStr(hdr.To.view())), area) || FromRobot(hdr.From.view()) ||
          MmDdYyTooOld(hdr.Date.view()))
        continue;
      ScanLine::Number(hdr.MessageNumber);
      {
        // The header was read without a lock, so it is read again under one before it is changed.
        // A different message number means the record now holds another message, and one that was
        // received or deleted meanwhile is left alone. The lock ends with this block, before the
        // text is read.
        basefiles::UpdateLock lock(base->InfoFile);
        typename Base::HdrRec now{};
        if (!lock.held() || !base->ReadHdr(i, now) || now.MessageNumber != hdr.MessageNumber ||
            Base::IsReceived(now.MsgAttr) || Base::IsDeleted(now.MsgAttr))
          continue;
        // Adds the received bit and keeps the other attribute bits as they were just read.
        now.MsgAttr = static_cast<typename Base::Attr>(now.MsgAttr | 16);
        base->WriteHdr(i, now);
        hdr = now;
      }
      Accepted a;
      // No point number is taken from this header; it can still come from the MSGID in
      // AddFileFindRequest.
      a.origin.zone = hdr.OrigZone;
      a.origin.net = hdr.OrigNet;
      a.origin.node = hdr.OrigNode;
      a.from = hdr.From.str();
      a.subject = hdr.Subject.str();
      base->ReadText(a.text, hdr.StartBlock, hdr.BlockCount);
      a.area = area;
      AddRequest(a);
    }
  });
}

}  // namespace

// ---- dates and MSGIDs ----

std::uint16_t FileFindYear(std::uint16_t twoDigits) {
  // The pivot is 80: 79 becomes 2079 and 80 becomes 1980.
  return static_cast<std::uint16_t>(twoDigits < 80 ? 2000 + twoDigits : 1900 + twoDigits);
}

// Returns whether the message is too old, not whether the text could be parsed; an unreadable date
// gives false, so the message is taken. For today 31 December 2025 and "24 Dec 25 10:30:20" the
// distance is 7 days: true with a maximum of 5, false with 7. The time is not looked at.
bool ParseMessageDate(std::uint16_t todayYear, std::uint16_t todayMonth, std::uint16_t todayDay,
                      std::string_view dateText, std::uint8_t maxDays) {
  std::string text = UpStr(TrimBlanksStr(dateText));
  // Each call removes a word from `text`, so the calls must stay in the order day, month, year.
  // Trimming the rest keeps a run of blanks from producing empty words.
  auto word = [&text]() {
    std::string w = TakeToken(text, ' ');
    TrimBlanks(text);
    return w;
  };
  std::uint16_t day = 0, year = 0;
  if (!SmallNumber(word(), day)) return false;
  const std::uint8_t month = MsgMonthNumber(word());
  const std::string yearWord = word();
  if (month == 0 || !SmallNumber(yearWord, year)) return false;
  year = FileFindYear(year);
  TDateTime check = 0;
  if (maxDays == 0 || !EncodeMsgDate(year, month, day, check)) return false;
  return DaysBetween(todayYear, todayMonth, todayDay, year, month, day) > maxDays;
}

bool HudsonDateTooOld(std::string_view mmddyy) { return MmDdYyTooOld(mmddyy); }
bool GoldBaseDateTooOld(std::string_view mmddyy) { return MmDdYyTooOld(mmddyy); }
bool PCBoardDateTooOld(std::string_view mmddyy) { return MmDdYyTooOld(mmddyy); }

// The low 16 bits hold the day in bits 0-4, the month in bits 5-8 and the years since 1980 above
// them. 0x5B98 gives 45, 12 and 24, that is 24 December 2025. A zero stamp has month 0, which is
// no real date, so it does not count as too old.
bool SquishDateTooOld(std::uint32_t stamp) {
  const std::uint32_t date = stamp & 0xFFFF;  // the date word comes first
  return DateTooOld(static_cast<std::uint16_t>(1980 + (date >> 9)),
                    static_cast<std::uint16_t>((date >> 5) & 15), static_cast<std::uint16_t>(date & 31),
                    MaxAge());
}

void MsgIdFromText(std::string& value, std::string_view text) {
  // Cleared first, so the caller gets an empty value when there is no kludge.
  value.clear();
  constexpr std::string_view kKludge = "\x01MSGID:";
  const std::size_t at = text.find(kKludge);
  if (at == std::string_view::npos) return;
  std::string_view rest = text.substr(at + kKludge.size());
  // The length 4 must be given, because the zero byte would otherwise end the set of stop
  // characters early. When no stop character follows, the rest of the text is taken.
  const std::size_t end = rest.find_first_of(std::string_view("\r\n\x01\0", 4));
  value = TrimBlanksStr(rest.substr(0, end)).substr(0, 50);
}

// Reads the address at the front of a MSGID: "2:5020/99@fidonet 12345678" is cut at the "@" and
// "2:5020/99 12345678" at the blank, both leaving "2:5020/99". The outputs are written only on
// success, so the caller's values survive a failure.
bool AddressFromMsgId(std::uint16_t& zone, std::uint16_t& net, std::uint16_t& node, std::uint16_t& point,
                      std::string_view msgId) {
  std::string text(msgId);
  CutAtChar(text, '@');
  CutAtChar(text, ' ');
  TrimBlanks(text);
  // Our main address is handed over as the default for parts the text leaves out.
  const netaddress def = Cfg ? Cfg->Akas[0] : netaddress{};
  netaddress a{};
  // A MSGID of another form ("<id@host>" of a gateway) names no FidoNet system: read
  // leniently it would make our own main address the requester's.
  if (!ParseFidoAddress(text, def, a)) return false;
  zone = a.zone;
  net = a.net;
  node = a.node;
  point = a.point;
  return true;
}

namespace {

// Text of a received field fit for a reply header and the log: control characters
// (a CR or LF would start a line of their own in a mail header or kludge) as blanks.
std::string PlainFieldText(std::string_view s, std::size_t limit) {
  // The second trim is needed because replaced control characters, or the cut at the limit, can
  // leave new blanks at the ends.
  std::string t = TrimBlanksStr(s);
  for (char& c : t)
    if (IsControlChar(c)) c = ' ';
  return TrimBlanksStr(t.substr(0, limit));
}

}  // namespace

// Puts a request at the end of the queue. It does not check for room itself, so the scanners ask
// RoomForRequest before they take a message.
void AddFileFindRequest(const netaddress& origin, std::uint16_t area, std::string_view from,
                        std::string_view subject, std::string_view msgId) {
  auto r = std::make_unique<FileFindRequest>();
  r->Origin = origin;
  r->FromName = PlainFieldText(from, 35);
  r->Subject = PlainFieldText(subject, 72);
  r->AreaIndex = area;
  // A MSGID value ends at its first control character.
  std::size_t end = 0;
  while (end < msgId.size() && !IsControlChar(msgId[end])) ++end;
  r->MsgId = TrimBlanksStr(msgId.substr(0, end)).substr(0, 50);
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  // An address in the MSGID replaces the whole origin, point included, since headers may carry no
  // point or, as with Squish and PCBoard here, pass no address at all. If it cannot be read, the
  // origin handed in stays.
  if (!r->MsgId.empty() && AddressFromMsgId(zone, net, node, point, r->MsgId)) {
    r->Origin.zone = zone;
    r->Origin.net = net;
    r->Origin.node = node;
    r->Origin.point = point;
  }
  FileFindRequests.push_back(std::move(r));
  ++RunCounters.RunFileFindReqs;
}

// ---- the scanners ----

void ScanHudsonForFileFind() { ScanHudsonFamily<THudsonBase>(Hudson, "Scanning HMB msg number  : "); }

void ScanGoldBaseForFileFind() { ScanHudsonFamily<TGoldBase>(GoldBase, "Scanning GoldBase msg number : "); }

void ScanMsgFolderForFileFind() {
  for (std::uint16_t area : AreasOfKind(Msg)) {
    if (!RoomForRequest()) return;
    std::string dir = FileFindArea(area)->BasePath.str();
    // File names are appended directly to the directory.
    AddSlash(dir, '/');
    ScanLine line("Scanning .MSG directory  : ", dir);
    // The entries are collected before any file is changed and then sorted, so requests are queued
    // by message number and not in directory order.
    std::vector<MsgDirEntry> files;
    ForEachNumberedMsg(dir, [&](const MsgDirEntry& e) { files.push_back(e); });
    std::sort(files.begin(), files.end(),
              [](const MsgDirEntry& a, const MsgDirEntry& b) { return a.Number < b.Number; });
    for (const MsgDirEntry& e : files) {
      if (!RoomForRequest()) return;
      const std::string name = dir + e.Name;
      // Open raises for a file it cannot have; such a file is passed over.
      if (access(name.c_str(), R_OK | W_OK) != 0) continue;
      // The guard is set per file, so one damaged message does not end the scan of the folder.
      GuardBase(name, [&] {
        // Run twice, on the read-only look and again after the read/write open, so both decisions
        // follow the same rules. 0x0100 is the bit for local messages.
        auto wanted = [area](const TMsgFile& m) {
          const std::uint16_t attr = m.Attribute();
          return m.Valid() && !(attr & kMsgAttrReceived) && (!(attr & 0x0100) || TakeLocal()) &&
                 IsFileFindAddressee(UpStr(TrimBlanksStr(m.To())), area) && !FromRobot(UpStr(m.From())) &&
                 !ParseMessageDate(FileFindToday.Year, FileFindToday.Month, FileFindToday.Day, m.Date(),
                                   MaxAge());
        };
        // Unwanted messages are turned away without being opened for writing. The temporary ends
        // with this condition, so the read-only file is no longer held when the next line opens it
        // again.
        if (!wanted(*TMsgFile::OpenReadOnly(name))) return;
        // Read again read/write with deny-write sharing: no other writer until closed.
        std::unique_ptr<TMsgFile> f = TMsgFile::Open(name);
        // Another program may have received or changed the message between the two opens.
        if (!wanted(*f)) return;
        ScanLine::Number(e.Number);
        f->SetAttr(kMsgAttrReceived);
        f->UpdateHdr();
        Accepted a;
        a.origin.zone = f->OrigZone();
        a.origin.net = f->OrigNet();
        a.origin.node = f->OrigNode();
        a.from = f->From();
        a.subject = f->Subject();
        a.text = f->Text();
        a.area = area;
        // Everything the request needs has been copied into `a` by now; `f` is not used after
        // this.
        f->Destroy();
        AddRequest(a);
      });
    }
  }
}

void ScanEzyComForFileFind() {
  if (!Cfg) return;
  // Without the list the type is 0: the three-digit file names.
  const std::uint8_t bbsType =
      FileAreaList.headerRead || ReadFileAreaHeader() ? FileAreaList.FileAreaHdr.BbsType : std::uint8_t{0};
  for (std::uint16_t area : AreasOfKind(EzyCom)) {
    if (!RoomForRequest()) return;
    const std::uint16_t board = FileFindArea(area)->Board;
    const std::string path = Cfg->MsgPath.str();
    ScanLine line("Scanning EzyCom msg base : ", path + " " + std::to_string(board));
    GuardBase(path, [&] {
      TEzyComBase base(path, board, bbsType);
      if (!base.OpenReadOnly()) return;  // Open would make a missing area
      base.Close();
      if (!base.Open()) return;
      const std::int32_t count = base.Count();
      for (std::int32_t i = 0; i < count && RoomForRequest(); ++i) {
        EzyMsgHdrRecord hdr{};
        if (!base.ReadHdr(i, hdr)) continue;
        const std::uint8_t attr = hdr.MsgAttr;
        // Bit 16 marks a received message, bit 1 a deleted one and bit 64 a local one.
        if ((attr & 16) || (attr & 1) || ((attr & 64) && !TakeLocal())) continue;
        if (!IsFileFindAddressee(UpStr(TrimBlanksStr(hdr.ToName.view())), area) ||
            FromRobot(UpStr(hdr.FromName.view())))
          continue;
        ScanLine::Number(i + 1);
        {
          // The same second reading under a lock as for Hudson. 17 tests bits 16 and 1 together,
          // and the text position serves as the message's identity: if it moved, this record now
          // describes another message.
          basefiles::UpdateLock lock(base.HdrFile);
          EzyMsgHdrRecord now{};
          if (!lock.held() || !base.ReadHdr(i, now) || (now.MsgAttr & 17) || now.TextStart != hdr.TextStart)
            continue;
          now.MsgAttr = static_cast<std::uint8_t>(now.MsgAttr | 16);
          base.WriteHdr(i, now);
          hdr = now;
        }
        Accepted a;
        a.origin.zone = hdr.OrigAddr.Zone;
        a.origin.net = hdr.OrigAddr.Net;
        a.origin.node = hdr.OrigAddr.Node;
        // This header does carry the point, so the full origin is known even without a MSGID.
        a.origin.point = hdr.OrigAddr.Point;
        a.from = hdr.FromName.str();
        a.subject = hdr.Subject.str();
        a.text = base.ReadText(hdr.TextStart, hdr.TextLength);
        a.area = area;
        AddRequest(a);
      }
    });
  }
}

void ScanSquishForFileFind() {
  for (std::uint16_t area : AreasOfKind(Squish)) {
    if (!RoomForRequest()) return;
    const std::string path = FileFindArea(area)->BasePath.str();
    ScanLine line("Scanning Squish msg base : ", path);
    GuardBase(path, [&] {
      TSquishBase base(path);
      if (!base.Open()) return;
      // By the index: each entry names one frame, so a damaged chain cannot loop.
      const std::int32_t count = base.Count();
      for (std::int32_t i = 0; i < count && RoomForRequest(); ++i) {
        TSquishMessage m;
        if (!base.ReadMessage(i, m)) continue;
        // 0x0004 is the received bit and 0x0100 the local bit.
        if ((m.Attr & 0x0004) || ((m.Attr & 0x0100) && !TakeLocal())) continue;
        if (!IsFileFindAddressee(UpStr(TrimBlanksStr(m.To)), area) || FromRobot(UpStr(m.From)) ||
            SquishDateTooOld(m.DateWritten))
          continue;
        ScanLine::Number(i + 1);
        {
          // An index position can come to mean another frame when messages are removed, so the
          // unique id must still match before the attribute is written.
          basefiles::UpdateLock lock(base.DataFile);
          TSquishMessage now;
          if (!lock.held() || !base.ReadMessage(i, now) || now.UMsgId != m.UMsgId || (now.Attr & 0x0004))
            continue;
          base.WriteAttr(i, now.Attr | 0x0004);
          // Reads the message back to see that the mark was really stored. If it was not, the
          // request is dropped, as it would otherwise be found again on the next run.
          if (!base.ReadMessage(i, now) || !(now.Attr & 0x0004)) continue;
        }
        Accepted a;
        // The origin stays zero here, so the requester's address can come only from the MSGID,
        // which Squish keeps in the control text and not in the body.
        a.from = m.From;
        a.subject = m.Subject;
        a.text = m.Control;
        a.area = area;
        AddRequest(a);
      }
    });
  }
}

void ScanJamForFileFind() {
  constexpr std::uint32_t kJamLocal = 0x01, kJamRead = 0x08;
  for (std::uint16_t area : AreasOfKind(Jam)) {
    if (!RoomForRequest()) return;
    const AreaMGRRec& rec = *FileFindArea(area);
    const std::string path = rec.BasePath.str();
    ScanLine line("Scanning JAM msg base    : ", path);
    // The JAM index stores a checksum of the recipient's name, so most foreign messages can be
    // passed over without reading the name. With an address 2:5020/1042 the third key is that of
    // "torvex 2:5020/1042".
    std::vector<std::uint32_t> keys = {TJamBase::JamCrc("torvex"), TJamBase::JamCrc("autofind")};
    // The area's address number comes from its record, so it is checked against the list before it
    // is used as an index.
    if (Cfg && rec.Aka < Cfg->Akas.size())
      keys.push_back(TJamBase::JamCrc("torvex " + AddrToStr(Cfg->Akas[rec.Aka])));
    GuardBase(path, [&] {
      TJamBase base(path);
      if (!base.Open()) return;
      const std::int32_t count = base.Count();
      for (std::int32_t i = 0; i < count && RoomForRequest(); ++i) {
        JamIdxRec idx{};
        JamHdr h{};
        // A negative offset is an index entry without a header and must be refused before it is
        // used to read one.
        if (!base.ReadIdx(i, idx) || idx.HdrOffset < 0 || !base.ReadHdrAt(idx.HdrOffset, h) ||
            (h.Attribute & (kJamDeleted | kJamRead)) || ((h.Attribute & kJamLocal) && !TakeLocal()))
          continue;
        auto addressed = [&keys](std::uint32_t crc) {
          return std::find(keys.begin(), keys.end(), crc) != keys.end();
        };
        if (!addressed(idx.UserCRC)) {
          // Some tossers store an index key that is not the name's (crashmail 1.7 on
          // 64-bit systems): the recipient subfield decides.
          TJamMessage to;
          // Takes a length but no offset, so it relies on directly following ReadHdrAt, with no
          // other read in between.
          if (!base.ReadSubfields(h.SubfieldLen, to.SubFields)) continue;
          TJamBase::SplitSubfields(to);
          if (!addressed(TJamBase::JamCrc(to.To))) continue;
        }
        TJamMessage m;
        if (!base.ReadMessageAt(idx.HdrOffset, m)) continue;
        // The subject holds the search terms, so a message without that subfield asks for nothing.
        const bool hasSubject = std::any_of(m.SubFields.begin(), m.SubFields.end(),
                                            [](const auto& s) { return s.Id == kJamSubject; });
        // The attributes are tested again because this is a fresh reading of the message.
        if ((m.Attribute & kJamDeleted) || (m.Attribute & kJamRead) ||
            ((m.Attribute & kJamLocal) && !TakeLocal()) || !hasSubject || FromRobot(UpStr(m.From)))
          continue;
        // Message numbers continue from the base's first one: with a first number of 1, index 4 is
        // message 5. The sum is made in 64 bits so that it cannot wrap.
        ScanLine::Number(std::int64_t{base.HdrInfo.BaseMsgNum} + i);
        // A message that could not be marked is not queued.
        if (!base.MarkAttribute(idx.HdrOffset, kJamRead)) continue;
        Accepted a;
        netaddress def = Cfg ? Cfg->Akas[0] : netaddress{};
        // The address subfield gives a first origin; AddFileFindRequest replaces it when the MSGID
        // holds a readable address.
        ParseAddress(a.origin, TrimBlanksStr(m.OrigAddr.substr(0, 40)), def);
        a.from = m.From.substr(0, 35);
        a.subject = m.Subject.substr(0, 72);
        // JAM keeps the MSGID in a subfield of its own, so `text` stays empty and is not needed.
        a.msgId = m.MsgId.substr(0, 50);
        a.area = area;
        AddRequest(a);
      }
    });
  }
}

void ScanPCBoardForFileFind() {
  for (std::uint16_t area : AreasOfKind(PCBoard)) {
    if (!RoomForRequest()) return;
    const std::string path = FileFindArea(area)->BasePath.str();
    ScanLine line("Scanning PCBoard msg base : ", path);
    GuardBase(path, [&] {
      TPCBoardBase base(path);
      if (!base.Open()) return;
      const std::int32_t count = base.Count();
      for (std::int32_t i = 0; i < count && RoomForRequest(); ++i) {
        // An offset of zero or below points to no message.
        const std::int64_t offset = base.ReadIdx(i);
        PCBMsgRec hdr{};
        if (offset <= 0 || !base.ReadHdrAt(offset, hdr)) continue;
        if (TPCBoardBase::IsPublicRead(hdr.Status) || TPCBoardBase::IsInactive(hdr.ActiveFlag)) continue;
        const std::string from = UpStr(TPCBoardBase::TrimField(hdr.FromField));
        if (!IsFileFindAddressee(UpStr(TPCBoardBase::TrimField(hdr.ToField)), area) || FromRobot(from) ||
            PCBoardDateTooOld(TPCBoardBase::TrimField(hdr.Date)))
          continue;
        ScanLine::Number(TPCBoardBase::BasicToLong(hdr.MsgNumber));
        {
          // The header is read again at the same offset under the lock; a changed message number
          // or a read status means it is no longer the message examined above.
          basefiles::UpdateLock lock(base.MsgFile);
          PCBMsgRec now{};
          if (!lock.held() || !base.ReadHdrAt(offset, now) || now.MsgNumber != hdr.MsgNumber ||
              TPCBoardBase::IsPublicRead(now.Status))
            continue;
          // The status "-" is what marks a public message as read, so the test above skips it on
          // the next run.
          now.Status = '-';
          base.WriteHdrAt(offset, now);
        }
        TPCBoardMessage m;
        if (!base.ReadMessage(i, m)) continue;
        Accepted a;
        // This is the upper-case form of the name, which then appears in the reply. No address is
        // set, so the origin depends on a MSGID in the text.
        a.from = from;
        a.subject = m.Subject;
        a.text = m.Text;
        a.area = area;
        AddRequest(a);
      }
    });
  }
}

// ---- the pass ----

void CollectFileFindRequests() {
  // Destroys the requests of an earlier pass, so references to them must not be kept across this
  // call.
  FileFindRequests.clear();
  FileFindRequests.reserve(kFileFindMaxRequests);
  datetime now{};
  GetNow(now);
  // Fixed once for the whole pass, so a scan running past midnight still measures every age from
  // the same day.
  FileFindToday = {now.Year, now.Month, now.Day};
  struct Kind {
    std::uint8_t kind;
    void (*scan)();
  };
  // The order matters when the queue fills up: Hudson messages are taken first, and the kinds
  // further down wait for the next run.
  static constexpr Kind kKinds[] = {{Hudson, ScanHudsonForFileFind},    {Msg, ScanMsgFolderForFileFind},
                                    {EzyCom, ScanEzyComForFileFind},    {Squish, ScanSquishForFileFind},
                                    {Jam, ScanJamForFileFind},          {PCBoard, ScanPCBoardForFileFind},
                                    {GoldBase, ScanGoldBaseForFileFind}};
  for (const Kind& k : kKinds)
    if (HasFileFindAreaKind(k.kind) && RoomForRequest()) k.scan();
  const bool flowMailer = Cfg && (Cfg->MailerMode == BinkleyMode || Cfg->MailerMode == PortalOfPower ||
                                  Cfg->MailerMode == McMailMode);
  // Packets are not read here; the flag only records that they should be. It is set last because
  // it depends on the room the scanners left, and these mailer modes turn it on even without a
  // packet area.
  FileFindPacketScan = (HasFileFindAreaKind(Pkt) || flowMailer) && RoomForRequest();
}

}  // namespace tvx
