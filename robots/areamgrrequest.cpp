/*
 * Builds, fills and posts the replies to one area-manager request and sends reports about it.
 * InitAreaMgrReply opens a reply, AddReplyLine gathers its text and PostOne closes it. The Posted
 * flag carries that state, so a line added before opening or after posting is dropped without
 * notice. The replies belong to the request, while the current node, the default flavours and the
 * notify pattern are shared state; the functions here that change the last two put them back on
 * return and on an exception.
 */
#include "robots/areamgrrequest.h"

#include "common/address.h"
#include "common/logger.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/notify.h"

namespace tvx {

void RobotLog(std::string_view text, char marker) { Log(16, AreaMgr, marker, text); }

void NoteRequestSurplus(AreaMgrRequest& request, std::string_view what) {
  // The flag belongs to the request, not to `what`: once one kind of surplus is logged, another
  // kind stays silent.
  if (request.SurplusLogged) return;
  request.SurplusLogged = true;
  RobotLog("Too many " + std::string(what) + " in request from " + AddrToStr(request.Origin) +
                 ", the rest dropped",
             '!');
}

void InitAreaMgrReply(AreaMgrReply& reply, const NodeMGRrec& node, std::string_view subject,
                      std::string_view msgId) {
  if (!reply.Posted) return;
  const std::uint8_t aka = AkaForAddress(node.Address, static_cast<std::uint8_t>(node.UseAka));
  // An AKA index outside the table falls back to entry 0; without a setup a default address is
  // used.
  const netaddress own = Cfg ? Cfg->Akas[aka < Cfg->Akas.size() ? aka : 0] : netaddress{};
  reply.Header = PacketRecord{};
  InitMessageHeader(reply.Header, own, node.Address, subject, node.Sysop.view(), "TORVEX" + ProgramVariant);
  reply.Header.ReplyId = msgId;
  FlavourTypeSet& f = reply.Header.Flavours;
  f = FlavourTypeSet{};
  f.include(Pvt);
  f.include(Lcl);
  switch (node.MailStatus) {
    case 1: f.include(Hold); break;
    case 2: f.include(Crash); break;
    case 3: f.include(Direct); break;
    case 4: f.include(Hold); f.include(Direct); break;
    case 5: f.include(Crash); f.include(Direct); break;
    default: break;
  }
  OpenMessageText(reply.Text);
  // Cleared last, so that a reply whose header or text could not be prepared because of an
  // exception still counts as closed.
  reply.Posted = false;
}

void OpenAreaMgrReply(AreaMgrRequest& request, bool withFirst) {
  // The first reply goes to whatever node is current, so the caller must select the node acted for
  // beforehand.
  if (withFirst)
    InitAreaMgrReply(request.First, NodeCache.CurNode, request.RobotName + " receipt", request.MsgId);
  if (request.Second)
    InitAreaMgrReply(*request.Second, request.SenderNode,
                     request.RobotName + " receipt (Remote Maintenance for " + AddrToStr(request.ActedFor) + ")",
                     request.MsgId);
}

void AddReplyLine(AreaMgrRequest& request, std::string_view text) {
  const std::string line = std::string(text) + "\r";
  if (!request.First.Posted) AddMessageText(request.First.Text, line);
  if (request.Second && !request.Second->Posted) AddMessageText(request.Second->Text, line);
}

namespace {

// Posts one open reply; the reply is closed whatever the result.
bool PostOne(AreaMgrReply& reply) {
  // A closed reply counts as success, so a second call neither sends the message again nor reports
  // a failure.
  if (reply.Posted) return true;
  // The run's flavours (KillSent unless sent netmail is kept) join the reply's own.
  reply.Header.Flavours.bits = reply.Header.Flavours.bits.get() | DefaultFlavour.bits.get();
  const bool ok = PostMessage(reply.Header, reply.Text, false, _Netmail, true, -1, true,
                              Cfg && Cfg->PostOption ? 1 : 0);
  // Set before the result is looked at: a refused reply is not tried again, and its failure
  // survives in ReplyFailed.
  reply.Posted = true;
  if (!ok)
    RobotLog("Unable to post the AreaMgr reply to " +
                   AddrToStr(DestAddress(reply.Header)),
               '!');
  return ok;
}

}  // namespace

bool PostAreaMgrReply(AreaMgrRequest& request) {
  const FlavourTypeSet saved = DefaultFlavour;
  // This must happen before PostOne, which merges DefaultFlavour into each header.
  if (Cfg && Cfg->KeepAreaMgrReplies) DefaultFlavour.exclude(KillSent);
  bool ok = true;
  try {
    ok = PostOne(request.First);
    if (request.Second && !PostOne(*request.Second)) ok = false;
  } catch (...) {
    DefaultFlavour = saved;
    throw;
  }
  DefaultFlavour = saved;
  if (!ok) request.ReplyFailed = true;
  return ok;
}

void ReplyCommandDisabled(AreaMgrRequest& request, std::string_view command) {
  AddReplyLine(request, "The " + std::string(command) + " has been disabled by the SysOp.");
  AddReplyLine(request, "");
  RobotLog(request.RobotName + " command " + std::string(command) + " disabled");
}

namespace {

void ReportTo(std::uint8_t kind, const netaddress& to, const netaddress& about, const std::string& msgId) {
  // The pattern's parts are signed 16-bit values, so net 40000 is stored as -25536.
  NotifyNodePattern = netaddressspec{static_cast<std::int16_t>(to.zone.get()),
                                     static_cast<std::int16_t>(to.net.get()),
                                     static_cast<std::int16_t>(to.node.get()),
                                     static_cast<std::int16_t>(to.point.get())};
  // One node, never the pattern walk: a part above 32,767 would read as a wildcard.
  SendNotify(kind, about, msgId, false, _Netmail);
}

}  // namespace

void SendAreaMgrReport(AreaMgrRequest& request, std::uint8_t kind) {
  const netaddressspec saved = NotifyNodePattern;
  const netaddress current = NodeCache.CurNode.Address;
  try {
    ReportTo(kind, current, current, request.MsgId);
    // An origin with zone 0 gets no report of its own.
    if (!SameAddress(request.Origin, current) && request.Origin.zone != 0)
      ReportTo(kind, request.Origin, current, request.MsgId);
  } catch (...) {
    NotifyNodePattern = saved;
    throw;
  }
  NotifyNodePattern = saved;
}

void FreeRequestTags(AreaMgrRequest& request) {
  // Clearing alone would keep the vector's capacity; shrink_to_fit asks for its release.
  request.Tags.clear();
  request.Tags.shrink_to_fit();
}

}  // namespace tvx
