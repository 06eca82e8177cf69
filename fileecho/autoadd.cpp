/*
 * Turns a TIC for an unknown tag into a new area record and adds it to the area list. AutoAddArea
 * builds the record from the group template, the uplink's list and the TIC, then tests the
 * sender's right and the removal records before it touches the disk. Pending uplink requests serve
 * twice: they give links, and they can stand in for the sender's own right. Once AddFArea
 * succeeds, the later steps read CurFArea rather than the local record. The announcements share
 * the NodeCache cursor with AutoAddArea, so each FindNode changes what later code sees there.
 */
#include "fileecho/autoadd.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bbs/autoadder.h"
#include "common/address.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/arealists.h"
#include "config/datacache.h"
#include "config/dbase.h"
#include "config/exports.h"
#include "config/filearea.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "requests/notify.h"

namespace tvx {

namespace {

constexpr std::uint16_t kMaxFileEchoes = 32000;
constexpr std::uint16_t kMaxNodes = 255;

// The pending uplink requests for tag: each record's data as found.
std::vector<UplinkDbaseRec> PendingRequests(const std::string& tag) {
  std::vector<UplinkDbaseRec> found;
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> data{};
  std::uint16_t length = 0;
  // The find calls share one cursor, so the walk is finished and its records are copied out before
  // the caller does anything with them.
  for (bool ok = FindFirstDbaseRec(__Uplink, data, length); ok; ok = FindNextDbaseRec(data, length)) {
    UplinkDbaseRec r{};
    DecodeRecord(data.data(), r);
    // The tag is compared without regard to case, and a record whose Byte is not 0 is passed over.
    // DeletePendingRequests uses the same test, so both functions pick the same records.
    if (r.Byte == 0 && EqualNoCase(r.AreaTag.view(), tag)) found.push_back(r);
  }
  return found;
}

// Deletes the pending uplink requests for tag (they are answered now).
void DeletePendingRequests(const std::string& tag) {
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> data{};
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbaseRec(__Uplink, data, length); ok; ok = FindNextDbaseRec(data, length)) {
    UplinkDbaseRec r{};
    DecodeRecord(data.data(), r);
    // DeleteDbaseRec takes no argument: it acts on the record the walk has just found, so it has
    // to be called before the next find.
    if (r.Byte == 0 && EqualNoCase(r.AreaTag.view(), tag) && !DeleteDbaseRec())
      Log(1, Main, '?', "Msg  Unable to remove the uplink request for " + tag);
  }
}

// The links of the announcement: up to MaxExports entries, up to the first unused one.
template <typename Visit>
void ForEachAnnouncedLink(const FileMGRrec& area, Visit visit) {
  const std::uint16_t n = EffectiveMaxExports(Cfg->MaxExports);
  // Both limits are needed: n comes from the configuration, while kMaxExportEntries keeps the
  // index inside the fixed array.
  for (std::uint16_t i = 0; i < n && i < kMaxExportEntries; ++i) {
    const ExportEntry& e = area.Links.Entries[i];
    if (e.Address.zone == 0) break;
    visit(e.Address);
  }
}

bool IsOwnAddress(const netaddress& a) {
  for (const netaddress& own : Cfg->Akas)
    if (SameAddress(own, a)) return true;
  return false;
}

}  // namespace

std::uint8_t UplinkIndexOf(const netaddress& address) {
  if (!Cfg) return 0;
  for (std::size_t i = 0; i < Cfg->Uplinks.size(); ++i) {
    const UplinkRec& u = Cfg->Uplinks[i];
    // An unused slot (zone 0) is skipped. The result is one-based so that 0 can mean "no uplink";
    // a match in Uplinks[0] gives 1.
    if (u.Address.zone != 0 && SameAddress(u.Address, address) && (u.Options & kUplinkConferences) == 0)
      return static_cast<std::uint8_t>(i + 1);
  }
  return 0;
}

bool WasAutoRemoved() {
  const std::string tag = CurTic ? CurTic->Area.str() : std::string();
  // Without a configuration the limit is 0, and a record removed today (age 0) no longer counts as
  // younger.
  const std::uint8_t limit = Cfg ? Cfg->UplinkOptions.AutoAddBlockDays : 0;
  datetime today{};
  GetNow(today);
  bool recent = false;
  std::array<std::uint8_t, sizeof(RemovedEchoDbaseRec)> data{};
  std::uint16_t length = 0;
  // The walk does not stop at the first young record, because later records for the same tag may
  // have expired and are deleted on the way.
  for (bool ok = FindFirstDbaseRec(__RemovedEcho, data, length); ok; ok = FindNextDbaseRec(data, length)) {
    RemovedEchoDbaseRec r{};
    DecodeRecord(data.data(), r);
    if (!EqualNoCase(r.AreaTag.view(), tag)) continue;
    const std::int32_t age = DaysBetween(today.Year, today.Month, today.Day, r.Removed.Year, r.Removed.Month,
                                         r.Removed.Day);
    // With a limit of 10, an age of 3 sets recent and keeps the record, while ages of 10 and 12
    // delete it.
    if (age < limit) recent = true;                                // younger: refuses, stays
    else if (!DeleteDbaseRec()) Log(1, Main, '?', "Msg  Unable to remove the removal record of " + tag);
  }
  return recent;
}

void AnnounceAutoAdd(const netaddress& address, bool withSystems) {
  FindNode(address);
  const NodeMGRrec& node = NodeCache.CurNode;
  // The switch counts only for a system that has a node record; an address without one still gets
  // the announcement. The operator's address is subject to it as well.
  if (NodeCache.NodeFound && !node.NotifyNewEchoes) return;
  Log(1, Main, '#', "Msg  Sending announcement to : " + AddrToStr(address));
  // UseAka can be negative but the parameter is an unsigned byte, so every negative value is
  // passed as 255.
  const std::uint8_t aka = AkaForAddress(address, static_cast<std::uint8_t>(node.UseAka < 0 ? 255 : node.UseAka));
  const bool toOperator = SameAddress(address, Cfg->Akas[0]);
  PacketRecord header{};
  NotifyMessage m;
  MakeNotifyHeader(header, aka, m);
  // The operator's name for the operator's own copy, in the header only.
  header.ToName = toOperator ? Cfg->SysopName.view() : node.Sysop.view();
  header.Subject = "New file echo auto-added";
  header.FromName = "TORVEX" + ProgramVariant;
  // The default flavours are joined to the bits already in the header, so none that
  // MakeNotifyHeader set is lost.
  header.Flavours.bits = header.Flavours.bits.get() | DefaultFlavour.bits.get();
  const FileMGRrec& area = CurFArea;
  std::string text = "The following file echo has been automatically added:\r\r";
  text += "Name    " + area.Tag.str() + "\r";
  text += "Comment " + area.Description.str() + "\r";
  // The local directory goes into the operator's copy and is left out of what other systems
  // receive.
  if (toOperator) text += "Dest    " + area.AreaPath.str() + "\r";
  text += "Group   " + GroupDescription(area.Group) + "\r";
  if (withSystems) {
    text += "Systems:\r";
    ForEachAnnouncedLink(area, [&text](const netaddress& a) { text += AddrToStr(a) + "\r"; });
  }
  MessageText body;
  OpenMessageText(body);
  AddMessageLine(body, text);
  if (!PostMessage(header, body, false, _Netmail, false, -1, true, 0))
    Log(1, Main, '?', "Msg  Unable to send the announcement to " + AddrToStr(address));
}

void AnnounceAutoAddAll() {
  const netaddress from = CurTic ? CurTic->From : netaddress{};
  AnnounceAutoAdd(Cfg->Akas[0], true);
  // The loop walks a copy of the area, so its list of links does not depend on what happens to
  // CurFArea while messages are being posted.
  const FileMGRrec area = CurFArea;
  ForEachAnnouncedLink(area, [&](const netaddress& a) {
    // The operator already has a copy under the first AKA, and the sender knows the area because
    // its TIC named it.
    if (!IsOwnAddress(a) && !SameAddress(a, from)) AnnounceAutoAdd(a, false);
  });
  // AnnounceAutoAdd moves the node cache to each addressee; this puts it back on the sender for
  // the code that follows.
  FindNode(from);
}

bool AutoAddArea(TicRunContext& ctx, TICrec& tic) {
  (void)ctx;
  const std::string tag = tic.Area.str();
  const std::string from = AddrToStr(tic.From);
  Log(1, Main, '!', "Msg  Unknown fileecho: " + tag);
  if (FAreaCount >= kMaxFileEchoes) {
    Log(1, Main, '!', "Msg  Already " + IntToStr(kMaxFileEchoes) + " file echos defined, can not auto-add: " + tag);
    return false;
  }
  auto rec = std::make_unique<FileMGRrec>();
  // A sender that is not an active uplink gives 0 here, which can still find a template: the group
  // search receives the number and decides.
  const std::uint8_t uplink = UplinkIndexOf(tic.From);
  if (!FillFromGroupTemplate(tag, *rec, uplink)) {
    Log(1, Main, '!', "Msg  Can not auto-add new fileecho");
    Log(1, Main, '!', "     No matching mask/uplink combination found in Group manager");
    return false;
  }
  const bool passThrough = (rec->AreaFlags & kAreaPassThrough) != 0;
  // A pass-through area needs no directory; any other area needs the template's path as the base
  // for its own.
  if (!passThrough && rec->AreaPath.empty()) {
    Log(1, Main, '!', "Msg  Can not auto-add new fileecho: no default directory defined");
    return false;
  }
  // The description: the uplink's area list, else the TIC's, else the template's.
  std::string listed;
  // rec->Uplink is one-based, so 0 skips the list and 1 reads Uplinks[0].
  if (rec->Uplink >= 1 && rec->Uplink <= Cfg->Uplinks.size()) {
    const UplinkRec& u = Cfg->Uplinks[rec->Uplink - 1u];
    std::string dir = Cfg->UplinkListPath.str();
    AddSlash(dir, '/');
    if (!u.AreaListFile.empty() &&
        FindInAreaList(dir + u.AreaListFile.str(), tag, (u.Options & kUplinkListMode) != 0 ? 1 : 0, listed))
      rec->Description = listed;
  }
  // A text found in the list wins over the TIC's. When both are empty the template's description
  // stays, and a fixed text is filled in further down if that is empty too.
  if (listed.empty() && !tic.AreaDesc.empty()) rec->Description = tic.AreaDesc.view();
  rec->AreaFlags2 = static_cast<std::uint16_t>(rec->AreaFlags2 | kArea2AutoAdded);
  (void)ExportAdd(rec->Links, tic.From, kExportReceive, EffectiveMaxExports(Cfg->MaxExports));
  // Systems that asked for the area through an uplink request are linked; the
  // requests are deleted once the area stands.
  const std::vector<UplinkDbaseRec> pending = PendingRequests(tag);
  for (const UplinkDbaseRec& r : pending) {
    FindNode(r.RequestedBy);
    // A requester without a node record gets no link.
    if (!NodeCache.NodeFound) continue;
    std::uint8_t status = 0;
    // The two rights are independent: MgrSend 1 with MgrNoReceive off gives kExportReceive and
    // kExportSend together.
    if (rec->MgrSend == 1) status |= kExportReceive;
    if (!rec->MgrNoReceive) status |= kExportSend;
    (void)ExportAdd(rec->Links, r.RequestedBy, status, EffectiveMaxExports(Cfg->MaxExports));
  }
  // The loop above left the cache on the last requester, so the sender must be looked up again
  // before its AutoAdd right is read.
  FindNode(tic.From);
  // One pending request for the tag is enough to let a sender without the right add the area.
  if (!NodeCache.CurNode.AutoAdd && pending.empty()) {
    Log(1, Main, '!', "Msg  Node " + from + " not allowed to auto-add fileechos");
    return false;
  }
  // This comes after the test of the sender's right because the call also deletes expired removal
  // records; a sender refused above leaves them untouched.
  if (WasAutoRemoved()) {
    Log(1, Main, '!', "Msg  Not auto-adding fileecho because it was");
    Log(1, Main, '!', "     auto-removed less than " + IntToStr(Cfg->UplinkOptions.AutoAddBlockDays) + " days ago");
    return false;
  }
  std::string dir;
  if (!passThrough) {
    dir = MakeAreaDirName(rec->AreaPath.str(), *rec, (rec->AreaFlags2 & kArea2DirFromTag) != 0);
    AddSlash(dir, '/');
    // The length is tested with the trailing slash included, so 60 characters pass and 61 do not.
    // It comes first in the condition, so a path that is too long or empty is never created on
    // disk.
    if (dir.size() > PString<60>::capacity || dir.empty() || !ForceDirectoryPath(dir)) {
      Log(1, Main, '!', "Msg  Unable to create directory: " + dir);
      Log(1, Main, '!', "     for new area: " + tag);
      return false;
    }
    rec->AreaPath = dir;
  }
  if (rec->Description.empty()) rec->Description = "Automatically added area";
  ++RunCounters.RunAutoAdded;
  Log(1, Main, '!', "Msg  Auto-adding   : " + tag);
  Log(1, Main, '#', "Msg  Using Comment : " + rec->Description.str());
  Log(1, Main, '#', "Msg  Using Group   : " + IntToStr(rec->Group) + " defaults");
  Log(1, Main, '#', "Msg  Uplink        : " + from);
  Log(1, Main, '#', passThrough ? std::string("Msg  Pass through area") : "Msg  Destdir       : " + dir);
  if (!AddFArea(*rec)) {
    Log(1, Main, '?', "Msg  Unable to add the file echo " + tag);
    return false;
  }
  // The requests are deleted after AddFArea has succeeded; a failure before this point keeps them
  // for a later TIC.
  DeletePendingRequests(tag);
  if (!NodeCache.NodeFound) {
    // Not reached from the validation (unknown senders are refused before); kept
    // behind the operator's switch for other callers.
    if (!Cfg->AutoAddNodes) {
      Log(1, Main, '!', "Msg  Not adding unknown system " + from + ": adding systems is switched off");
    } else if (NodeCache.NodeCount < kMaxNodes) {
      Log(1, Main, '!', "Msg  Auto-adding new System: " + from);
      NodeMGRrec node{};
      DefaultNode(node, tic.From);
      AddNode(node);
    } else {
      Log(1, Main, '!', "Msg  Already " + IntToStr(kMaxNodes) + " systems defined, can not auto-add: " + from);
    }
  }
  tic.AutoAdded = true;
  AnnounceAutoAddAll();
  if (!passThrough && (CurFArea.AreaFlags2 & kArea2AddToBbs) != 0) {
    // BbsType is read from the file area header, so the header must be loaded before an adder is
    // chosen. No adder for the type means the step is skipped.
    if (!FileAreaList.headerRead) (void)ReadFileAreaHeader();
    if (std::unique_ptr<TBBSAutoAdder> adder = CreateAutoAdder(FileAreaList.FileAreaHdr.BbsType)) adder->AddArea(CurFArea);
  }
  return true;
}

}  // namespace tvx
