/*
 * Collects requests to uplinks in one pending list and turns it into a netmail for each uplink
 * that has entries. Entries come from three sources: the robot's queue functions, stored
 * "__Uplink" records that are due again, and the links of the open areas. All three go through
 * SendPendingBatch, which leaves the list alone; its callers empty it afterwards.
 * ResendUplinkRequests and RelinkFileechos also empty the list at their start, so requests queued
 * by the robot must be sent with SendUplinkRequests before either of them runs.
 */
#include "robots/uplinkrequests.h"

#include <algorithm>

#include "common/address.h"
#include "common/base/state.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"

namespace tvx {

UplinkRequestState UplinkRequests;

namespace {

// Only the registration done by the initializer matters; the constant itself is not read, hence
// maybe_unused.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { UplinkRequests.Reset(); });

// Uplink numbers run from 1 to this count and 0 means none, so index 0 of Cfg->Uplinks is uplink
// 1.
constexpr std::uint8_t kUplinkCount = 20;

bool ConferenceUplink(const UplinkRec& u) { return (u.Options & kUplinkConferences) != 0; }

const UplinkRec* Uplink(std::uint8_t n) {
  // Without a setup each number gives null, so UplinkFor finds nothing and SendPendingBatch sends
  // nothing.
  if (!Cfg || n < 1 || n > kUplinkCount) return nullptr;
  return &Cfg->Uplinks[n - 1u];
}

// The first uplink with this address that serves conferences (or file echoes); 0 for none.
std::uint8_t UplinkFor(const netaddress& address, bool conferences) {
  for (std::uint8_t n = 1; n <= kUplinkCount; ++n) {
    const UplinkRec* u = Uplink(n);
    // Zone 0 marks an unused slot; without this test an all-zero address would match the first
    // empty one. The kind is compared too, because the same address may be entered once for
    // conferences and once for file echoes.
    if (u && u->Address.zone != 0 && SameAddress(u->Address, address) && ConferenceUplink(*u) == conferences)
      return n;
  }
  return 0;
}

bool HasPending(std::uint8_t n) {
  return std::any_of(UplinkRequests.Pending.begin(), UplinkRequests.Pending.end(),
                     [n](const PendingUplinkRequest& p) { return p.Uplink == n; });
}

UplinkDbaseRec ReadUplinkRec(std::span<const std::uint8_t> data) {
  UplinkDbaseRec r{};
  auto bytes = RecordBytes(r);
  // A record shorter than the structure leaves the remaining fields zero, and a longer one is cut
  // to fit.
  std::copy_n(data.begin(), std::min(data.size(), bytes.size()), bytes.begin());
  return r;
}

bool AddUplinkRec(const UplinkDbaseRec& r) {
  if (AddDbaseRec(__Uplink, sizeof(UplinkDbaseRec), &r)) return true;
  // The failure is logged here, which is why callers can ignore the result.
  RobotLog("Unable to record the uplink request for " + r.AreaTag.str() + " in " + DbaseFileName(), '!');
  return false;
}

// Writes the netmail of every uplink with pending requests; with logUplink the
// line naming the uplink first (the maintenance runs).
void SendPendingBatch(const char* logText) {
  for (std::uint8_t n = 1; n <= kUplinkCount; ++n) {
    const UplinkRec* u = Uplink(n);
    // Without the check for pending entries each configured uplink would get a netmail with no
    // request in it.
    if (!u || !HasPending(n)) continue;
    // The robot's own sending passes null and so neither counts as maintenance work nor logs the
    // uplink.
    if (logText) {
      ++RunCounters.RunAreaMgrWork;
      RobotLog(logText + AddrToStr(u->Address));
    }
    if (!WriteUplinkRequestMessage(*u, n))
      RobotLog("Unable to post the request netmail to uplink " + AddrToStr(u->Address), '!');
  }
}

}  // namespace

bool IsRequestTag(std::string_view tag) {
  // The signs are refused because they are the prefixes of a request line: a tag "+ABC" could not
  // be told from a connect of "ABC". The length test in IsPlainTag has to come first, as front()
  // needs a non-empty tag.
  return IsPlainTag(tag, 40) && tag.front() != '+' && tag.front() != '=';
}

std::uint8_t QueueUplinkRequest(AreaMgrRequest& request, std::string_view tag, std::string_view description,
                                std::uint8_t n) {
  (void)request;
  const netaddress asker = NodeCache.CurNode.Address;
  const UplinkRec* u = Uplink(n);
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> data{};
  std::uint16_t length = 0;
  bool found = false, named = false;
  UplinkDbaseRec first{};
  // The whole search runs to its end before anything is added: the first match serves as the model
  // for a new record, and a later one may already name the asking system.
  for (bool ok = FindFirstDbaseRec(__Uplink, data, length); ok; ok = FindNextDbaseRec(data, length)) {
    const UplinkDbaseRec r = ReadUplinkRec(data);
    if (!EqualNoCase(r.AreaTag.view(), tag)) continue;
    if (!found) first = r;
    found = true;
    if (SameAddress(r.RequestedBy, asker)) named = true;
  }
  if (found) {
    // The uplink was asked already: only this system's interest is recorded, once.
    if (named) return 0;
    // The copy keeps the uplink address and resend count of the first record; the asking system,
    // tag, description, date and kind are set anew.
    UplinkDbaseRec r = first;
    r.RequestedBy = asker;
    r.AreaTag = tag;
    r.Text = description;
    r.RequestDate = PackedNow();
    r.Byte = u && ConferenceUplink(*u) ? 1 : 0;
    IgnoreResult(AddUplinkRec(r));
    return 0;
  }
  auto& pending = UplinkRequests.Pending;
  // The asking system is part of the comparison, so two systems wanting the same tag get an entry
  // each, and SendUplinkRequests later writes a record for each of them.
  const bool queued = std::any_of(pending.begin(), pending.end(), [&](const PendingUplinkRequest& p) {
    return p.Connect && p.Uplink == n && EqualNoCase(p.Tag, tag) && SameAddress(p.RequestedBy, asker);
  });
  // Tested before the size, so repeating a queued request still returns 0 when the list holds 255
  // entries.
  if (queued) return 0;
  if (pending.size() >= kMaxPendingUplinkRequests) return kUplinkQueueFull;
  pending.push_back({std::string(tag.substr(0, 40)), n, std::string(description.substr(0, 55)), true, asker});
  return 0;
}

bool QueueUplinkRemoval(AreaMgrRequest& request, std::string_view tag, const netaddress& address) {
  auto& pending = UplinkRequests.Pending;
  if (pending.size() >= kMaxPendingUplinkRequests) return false;
  // A file robot's removal needs a file echo uplink and any other robot's a conference uplink,
  // hence the negation.
  const std::uint8_t n = UplinkFor(address, !request.FileRobot);
  if (n == 0) return false;
  pending.push_back({std::string(tag.substr(0, 40)), n, "", false, NodeCache.CurNode.Address});
  return true;
}

void SendUplinkRequests(AreaMgrRequest& request) {
  (void)request;
  // The netmails go first, because the loop below and the request lines both need the list, which
  // is emptied only at the end.
  SendPendingBatch(nullptr);
  for (const PendingUplinkRequest& p : UplinkRequests.Pending) {
    const UplinkRec* u = Uplink(p.Uplink);
    // Removals leave no record. A tag that AddRequestLine refuses must not leave one either, or it
    // would be taken up again at each resend although it can never be sent.
    if (!p.Connect || !u || !IsRequestTag(p.Tag)) continue;
    UplinkDbaseRec r{};
    r.AreaTag = p.Tag;
    r.Uplink = u->Address;
    r.RequestedBy = p.RequestedBy;
    r.RequestDate = PackedNow();
    r.Text = p.Description;
    // The resend count starts at 0; the first sending is not counted.
    r.Word = 0;
    r.Byte = ConferenceUplink(*u) ? 1 : 0;
    IgnoreResult(AddUplinkRec(r));
  }
  UplinkRequests.Pending.clear();
}

bool AddRequestLine(MessageText& text, std::string_view line) {
  // Only one sign is taken off. "+ABC" is checked as "ABC" and accepted, while "++ABC" is checked
  // as "+ABC" and dropped.
  const std::string_view tag = !line.empty() && (line[0] == '+' || line[0] == '-') ? line.substr(1) : line;
  if (!IsRequestTag(tag)) {
    // The refused text is left out of the log line, since it failed the check for printable
    // characters or length.
    RobotLog("Request line to an uplink dropped, not a plain area tag", '!');
    return false;
  }
  AddMessageText(text, std::string(line) + "\r");
  return true;
}

bool WriteUplinkRequestMessage(const UplinkRec& uplink, std::uint8_t n) {
  if (!Cfg) return false;
  // An address index outside the configured list falls back to the first address instead of
  // reading past the end.
  const std::uint8_t aka = uplink.Aka < Cfg->Akas.size() ? uplink.Aka : 0;
  PacketRecord header{};
  InitMessageHeader(header, Cfg->Akas[aka], uplink.Address, uplink.Password.view(), uplink.RobotName.view(),
                    Cfg->SysopName.view());
  header.Flavours = DefaultFlavour;
  header.Flavours.include(Pvt);
  header.Flavours.include(Lcl);
  header.Flavours.include(KillSent);
  if ((uplink.Options & kUplinkDirect) != 0) header.Flavours.include(Direct);
  MessageText text;
  OpenMessageText(text);
  for (const PendingUplinkRequest& p : UplinkRequests.Pending) {
    // Entries of other uplinks stay in the list for their own netmail.
    if (p.Uplink != n) continue;
    if (!p.Connect)
      IgnoreResult(AddRequestLine(text, "-" + p.Tag));
    else if ((uplink.Options & kUplinkPlusPrefix) != 0)
      IgnoreResult(AddRequestLine(text, "+" + p.Tag));
    else
      IgnoreResult(AddRequestLine(text, p.Tag));
  }
  return PostMessage(header, text, false, _Netmail, true, -1, true, Cfg->PostOption ? 1 : 0);
}

bool AddPendingReRequest(const UplinkDbaseRec& record, std::uint8_t n) {
  auto& pending = UplinkRequests.Pending;
  // Only the tag is compared, so several records of one tag, one for each asking system, lead to a
  // single request line in a batch.
  if (std::any_of(pending.begin(), pending.end(),
                  [&](const PendingUplinkRequest& p) { return EqualNoCase(p.Tag, record.AreaTag.view()); }))
    return false;
  // A full list is sent and emptied to make room, so one run may write more than one netmail to
  // the same uplink.
  if (pending.size() >= kMaxPendingUplinkRequests) SendReRequests();
  pending.push_back({record.AreaTag.str(), n, record.Text.str(), true, record.RequestedBy});
  return true;
}

void SendReRequests() {
  SendPendingBatch("Re-sending uplink request to ");
  UplinkRequests.Pending.clear();
}

void SendRelinkRequests() {
  SendPendingBatch("Re-linking fileechos with ");
  UplinkRequests.Pending.clear();
}

void ResendUplinkRequests(bool forced) {
  UplinkRequests.Pending.clear();
  datetime today{};
  GetNow(today);
  // Without a setup both values are 0, but then no uplink is found either, so no record is queued
  // or deleted in this loop.
  const std::uint8_t days = Cfg ? Cfg->UplinkOptions.ResendDays : 0;
  const std::uint8_t limit = Cfg ? Cfg->UplinkOptions.MaxResends : 0;
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> data{};
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbaseRec(__Uplink, data, length); ok; ok = FindNextDbaseRec(data, length)) {
    UplinkDbaseRec r = ReadUplinkRec(data);
    datetime sent{};
    UnpackFileTime(r.RequestDate.get(), sent);
    const bool due = forced || DaysBetweenRecs(today, sent) >= days;
    // Tested before the limit, so unless forced, a record that has used up its resends still waits
    // out the full interval before it is deleted.
    if (!due) continue;
    // A limit of 0 switches the deletion off and the request is repeated without end.
    if (limit != 0 && r.Word.get() > limit) {
      if (!DeleteDbaseRec()) RobotLog("Unable to delete the uplink request for " + r.AreaTag.str(), '!');
      continue;
    }
    const std::uint8_t n = UplinkFor(r.Uplink, r.Byte == 1);
    // A record whose uplink has left the setup, or whose tag is already pending, keeps its date
    // and count.
    if (n == 0 || !AddPendingReRequest(r, n)) continue;
    r.RequestDate = PackedNow();
    r.Word = static_cast<std::uint16_t>(r.Word.get() + 1);
    // The call names no record; it writes to the one the search stands on, so it must come before
    // the next FindNextDbaseRec.
    if (!UpdateDbaseRec(&r)) RobotLog("Unable to update the uplink request for " + r.AreaTag.str(), '!');
  }
  // Starts a search of its own, so it has to wait until the loop above has finished.
  PurgeRemovedEchoes();
  SendReRequests();
}

void PurgeRemovedEchoes() {
  datetime today{};
  GetNow(today);
  const std::uint8_t keep = Cfg ? Cfg->UplinkOptions.AutoAddBlockDays : 0;
  std::array<std::uint8_t, sizeof(RemovedEchoDbaseRec)> data{};
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbaseRec(__RemovedEcho, data, length); ok; ok = FindNextDbaseRec(data, length)) {
    RemovedEchoDbaseRec r{};
    auto bytes = RecordBytes(r);
    std::copy(data.begin(), data.end(), bytes.begin());
    // The limit day counts as expired: with 30 days to keep, a record 29 days old stays and one 30
    // days old is deleted.
    if (DaysBetweenRecs(today, r.Removed) >= keep && !DeleteDbaseRec())
      RobotLog("Unable to delete the removed-echo record of " + r.AreaTag.str(), '!');
  }
}

bool AddRelinkRequest(std::uint8_t n, bool fileEcho) {
  // Sending early keeps the list within its limit, so this function has no failing case and
  // returns true.
  if (UplinkRequests.Pending.size() >= kMaxPendingUplinkRequests) SendRelinkRequests();
  const std::string tag = fileEcho ? CurFArea.Tag.str() : CurMArea.Tag.str();
  // A relink is made for no particular system, so the asking address stays zero;
  // SendRelinkRequests writes no "__Uplink" record for it.
  UplinkRequests.Pending.push_back({tag, n, "", true, netaddress{}});
  return true;
}

void RelinkFileechos() {
  UplinkRequests.Pending.clear();
  // The first pass takes the file echoes, the second the conferences; a kind whose area base is
  // not open is skipped.
  for (int kind = 0; kind < 2; ++kind) {
    const bool fileEcho = kind == 0;
    if (!(fileEcho ? FAreasOpen : MAreasOpen)) continue;
    for (bool ok = fileEcho ? FindFArea(SearchType::First, -1) : FindMArea(SearchType::First, -1); ok;
         ok = fileEcho ? FindFArea(SearchType::Next, -1) : FindMArea(SearchType::Next, -1)) {
      const ExportArray& links = fileEcho ? CurFArea.Links : CurMArea.Links;
      for (const ExportEntry& e : links.Entries) {
        // The first entry with zone 0 ends the list of links.
        if (e.Address.zone == 0) break;
        // Only links we receive the area from can be asked to feed it again; those we merely send
        // to are passed over.
        if ((e.Status & kExportReceive) == 0) continue;
        const std::uint8_t n = UplinkFor(e.Address, !fileEcho);
        if (n != 0) IgnoreResult(AddRelinkRequest(n, fileEcho));
      }
    }
  }
  SendRelinkRequests();
}

}  // namespace tvx
