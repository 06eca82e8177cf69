/*
 * Runs one pass over the stored netmail messages and decides for each whether it is answered,
 * routed, copied to an area, packed for its destination or left alone. ScanNetmail sets up the
 * shared NetmailScan state, then ScanFolder hands the messages one by one to
 * ProcessNetmailMessage. The routing and copying steps there post through RepostNetmail and record
 * the outcome in the message's Delete and MarkSent, which FinishNetmail finally applies to the
 * file on disk. Attachments named in subjects are checked against the outbound candidates in
 * NetmailScan, so cleaning comes after the scans, and robot requests are only queued until then.
 * The node rules read the shared NodeCache, which has to hold the message's destination.
 */
#include "robots/netmailscan.h"

#include <cstdio>

#include "common/address.h"
#include "common/base/state.h"
#include "common/containers.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/prerelease.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/netmail.h"
#include "msgbase/posting.h"
#include "outbound/flowfile.h"
#include "outbound/netmailfile.h"
#include "outbound/packroutes.h"
#include "robots/filefindcollect.h"
#include "robots/msgtoss.h"
#include "robots/packer.h"

namespace tvx {

// Holds what one pass shares between messages: today's date, the pack routes, the outbound
// candidates and the queued robot mail. It has meaning only while ScanNetmail runs, which resets
// it at both ends.
NetmailScanState NetmailScan;

void NetmailScanState::Reset() {
  RobotQueue.clear();
  Outbound = OutboundPass{};
  Routes = RouteTable{};
  RoutesRead = false;
  TodayYear = TodayMonth = TodayDay = 0;
}

namespace {

[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { NetmailScan.Reset(); });

// Attribute bits carried into a re-posted message: Private, Crash, File attached
// and the high bits; Kill/sent, Local, Hold and the rest are not.
constexpr std::uint16_t kRepostAttrMask = 0xFC13;
// Counts the waits, not the attempts: a file that stays locked is tried 31 times with 30 waits
// between.
constexpr int kLockedWaits = 30;

void ScanLog(std::string_view text, char marker = '#') { Log(0, Main, marker, text); }

std::string WithSlash(std::string dir) {
  AddSlash(dir, '/');
  return dir;
}

// True when `dir` names the configured folder (case not regarded, either slash).
bool DirIs(const std::string& dir, const PString<60>& configured) {
  // An unset folder matches nothing, so an unconfigured path cannot turn a directory into one of
  // ours.
  if (configured.empty()) return false;
  std::string a = WithSlash(dir), b = WithSlash(configured.str());
  for (auto* s : {&a, &b})
    for (auto& c : *s)
      if (c == '\\') c = '/';
  // Both sides end in a slash and use forward slashes by now, so "C:\IN" equals "c:/in/".
  return EqualNoCase(a, b);
}

// The blank-separated words of a text.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // The last word has no blank behind it; find then gives npos, which min turns into the end of
    // the text.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// The lines of a message text (CR, LF or CR LF end a line).
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // Empty lines are kept, but a terminator at the very end adds none: "a\r\n\r\nb\r" gives "a",
    // "" and "b".
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
    // Skips the LF of a CR LF pair, which would otherwise count as an extra empty line.
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

// The text after a kludge keyword, cut at CR and trimmed.
std::string KludgeText(std::string_view line, std::size_t keyword) {
  // The offset is clamped because substr throws when it starts past the end of the line.
  std::string_view rest = line.substr(std::min(keyword, line.size()));
  rest = rest.substr(0, rest.find('\r'));
  return TrimBlanksStr(rest);
}

bool OneOfNames(std::string_view name, const std::array<PString<20>, 5>& names) {
  if (name.empty()) return false;
  for (const auto& n : names)
    if (!n.empty() && EqualNoCase(TrimBlanksStr(n.view()), name)) return true;
  return false;
}

// The node settings of the current node (FindNode of the destination).
bool NodeWantsReroute(bool crash, bool hold) {
  // Reads whatever node was looked up last, so FindNode must have run for the message's
  // destination before this call.
  const NodeMGRrec& n = NodeCache.CurNode;
  if (!NodeCache.NodeFound || n.EmailAddress.empty() || n.InetSend != 4) return false;
  // Each urgent kind needs its own permission bit. With InetReroute 1 a crash message qualifies,
  // but one marked both crash and hold fails the next test.
  if (crash && (n.InetReroute & 1) == 0) return false;
  if (hold && (n.InetReroute & 2) == 0) return false;
  return true;
}

bool NodeHolds() {
  // Depends on the last FindNode in the same way as NodeWantsReroute.
  const NodeMGRrec& n = NodeCache.CurNode;
  return NodeCache.NodeFound && !n.HoldDir.empty() && n.CopyOtherFiles;
}

bool OurAddress(const netaddress& a) {
  return Cfg && AddressInList(a, Cfg->Akas, static_cast<std::uint8_t>(kAkaCount));
}

// A name field: up to its first NUL, upper-cased, trimmed, one trailing "+" removed.
std::string RobotStyleName(const std::string& field) {
  // Cutting to 35 characters comes first, then the blanks go, so that a plus before padding is
  // still the last character: "AreaMgr+  " becomes "AREAMGR". The robot comparisons in
  // ProcessNetmailMessage rely on the upper case.
  std::string s = TrimBlanksStr(UpStr(field.substr(0, 35)));
  if (!s.empty() && s.back() == '+') s.pop_back();
  return s;
}

// Opens the message file, waiting while another program holds it. Null when it is
// gone or stayed locked (then nothing is cleaned in this pass).
std::unique_ptr<TMsgFile> OpenNetmailFile(const std::string& path) {
  for (int waits = 0;; ++waits) {
    try {
      return TMsgFile::Open(path);
    } catch (const RunError&) {
    }
    // An error on a file that no longer exists means it was removed meanwhile, so there is nothing
    // to wait for.
    if (!IsRegularFile(path)) return nullptr;
    if (waits == kLockedWaits) {
      ScanLog("System is busy, Netmail folder will not be scanned", '!');
      // The attachments of this message stay unknown, so no outbound file can be judged unneeded
      // any more.
      NetmailScan.Outbound.DropCandidates();
      return nullptr;
    }
    ScanLog(path + " locked, retrying for 30 seconds", '!');
    RetryWait(1);
  }
}

// Erases the message or writes its header back marked sent.
void FinishNetmail(NetmailMessage& msg) {
  // The message file is let go before it is erased or opened a second time below.
  if (msg.File) msg.File->Destroy();
  msg.File.reset();
  // Delete outranks MarkSent: a message with both set is erased and its header is not written.
  if (msg.Delete) {
    if (!EraseFile(msg.Path).ok()) ScanLog("Unable to erase " + msg.Path, '!');
    return;
  }
  if (!msg.MarkSent) return;
  // The header in memory is the one handed back for writing, including a subject that
  // RewriteAttachSubject changed on the way.
  MarkHeaderSent(msg.Header);
  try {
    auto file = TMsgFile::Open(msg.Path);
    if (file && file->Valid()) file->WriteHdr(msg.Header);
  } catch (const RunError&) {
    ScanLog("Unable to mark " + msg.Path + " sent", '!');
  }
}

// Only logs. Callers leave Delete and MarkSent unset on this path, so the failed step itself
// changes nothing on disk.
void KeptAfterFailure(const NetmailMessage& msg, std::string_view what) {
  ScanLog("Unable to " + std::string(what) + " " + msg.Path + ": message kept", '!');
}

// Routing step: internet, holding directory or pack route. True when a rule applied
// (whether or not its post succeeded).
bool RouteNetmail(NetmailMessage& msg) {
  // Taken before RewriteAttachSubject can clear the file-attached bit in the header, so the tests
  // below see the message as it was stored.
  const std::uint16_t attr = msg.Header.Attribute;
  const bool attach = (attr & kMsgAttrFileAttached) != 0;
  const bool crash = (attr & kMsgAttrCrash) != 0, hold = (attr & kMsgAttrHold) != 0;
  const bool killSent = (attr & kMsgAttrKillSent) != 0;
  const bool tfs = msg.Flags.find("TFS") != std::string::npos;
  const bool kfs = msg.Flags.find("KFS") != std::string::npos;

  const bool nodeQualifies = NodeWantsReroute(crash, hold);
  // Routing by name needs a local message with an "@" in the recipient name, besides the setting.
  const bool byName = Cfg->MailTransport.AtSignRouting && msg.ToName.find('@') != std::string::npos && msg.Local();
  if ((nodeQualifies || byName) && !Cfg->MailTransport.EmailAddress.empty()) {
    ++RunCounters.RunRerouted;
    ScanLog("Re-routing netmail via internet for " + AddrToStr(msg.Destination));
    // The subject is rewritten before the post, because the posted header is built from it; the
    // files themselves are left alone until the post has succeeded.
    AttachPlan plan;
    if (attach)
      plan = RewriteAttachSubject(msg.Header,
                                  tfs ? kAttachInternetTruncate : kfs ? kAttachInternetKill : kAttachInternet,
                                  msg.Destination);
    // When both rules apply the node wins, and the mail goes to the address in the node settings
    // instead of the recipient name.
    const std::uint8_t kind = nodeQualifies ? kRepostInternetByNode : kRepostInternetByName;
    if (!RepostNetmail(msg, msg.Origin, msg.Destination, kind, _Internet)) {
      KeptAfterFailure(msg, "re-route");
      return true;
    }
    // Reached only after a successful post, so a failure leaves the files in place for another
    // try. The plan's result is ignored because the message is already out. Kill/sent then decides
    // between erasing the message and marking it sent.
    if (attach) (void)RunAttachPlan(plan);
    (killSent ? msg.Delete : msg.MarkSent) = true;
    return true;
  }
  if (NodeHolds() && (attr & kMsgAttrReceived) == 0) {
    ScanLog("Moving netmail to holding directory for " + AddrToStr(msg.Destination));
    AttachPlan plan;
    if (attach)
      plan = RewriteAttachSubject(msg.Header, tfs ? kAttachHoldTruncate : kfs ? kAttachHoldKill : kAttachHold,
                                  msg.Destination);
    // The Pkt type makes this a packet. The by-name kind keeps both addresses and merely fills the
    // e-mail address from the recipient name.
    if (!RepostNetmail(msg, msg.Origin, msg.Destination, kRepostInternetByName, Pkt)) {
      KeptAfterFailure(msg, "move");
      return true;
    }
    if (attach) (void)RunAttachPlan(plan);
    // A move leaves no original behind, whether or not Kill/sent is set.
    msg.Delete = true;
    return true;
  }
  // Pack routes take plain mail only: messages with a file, crash or hold, and those for our own
  // addresses, fall through to the caller.
  netaddress route{};
  if (NetmailScan.RoutesRead && !attach && !hold && !crash && !OurAddress(msg.Destination) &&
      FindPackRoute(NetmailScan.Routes, msg.Destination, route)) {
    ScanLog("Packing mail for " + AddrToStr(msg.Destination) + " --> " + AddrToStr(route));
    // The route node is passed as destination; BuildRepostHeader puts the message's real ends into
    // the header again.
    if (!RepostNetmail(msg, msg.Origin, route, kRepostPackRoute, Pkt)) {
      KeptAfterFailure(msg, "pack");
      return true;
    }
    (killSent ? msg.Delete : msg.MarkSent) = true;
    return true;
  }
  // No rule applied, which lets ProcessNetmailMessage pack the message directly for its
  // destination.
  return false;
}

// The sent or received copy into its area.
void CopyToArea(NetmailMessage& msg, const MsgBaseDef& area, std::uint8_t kind, std::string_view what) {
  const auto type = static_cast<MsgBaseType>(area.Kind);
  // Without a configured area the message simply stays in the netmail folder.
  if (type == Null || !MsgBaseConfigured(type, area.Path.view(), area.Path.view(), area.Board)) return;
  if (!RepostNetmail(msg, msg.Origin, msg.Destination, kind, type)) return;  // tried again next run
  ScanLog(std::string(what) + AddrToStr(msg.Destination) + " (" + msg.FileName + ")");
  // The copy replaces the original. Setting this also keeps the later steps from handling the
  // message again.
  msg.Delete = true;
}

void ScanFolder(const std::string& folder, bool numbering) {
  if (folder.empty()) return;
  const std::string dir = WithSlash(folder);
  // The names are gathered before any message is processed, because processing erases files in
  // this same folder.
  std::vector<MsgDirEntry> entries;
  ForEachNumberedMsg(dir, [&](const MsgDirEntry& e) { entries.push_back(e); });
  std::uint16_t highest = 0;
  for (const auto& e : entries) {
    // Files too short to be processed still count, since their number is taken.
    if (numbering && e.Number > highest) highest = e.Number;
    // A stored message header is 190 bytes long; anything shorter cannot be read as a message.
    if (e.Size > 189) ProcessNetmailMessage(dir, e.Name);
  }
  if (numbering) {
    // The mark is only ever raised here, so a higher number already known survives.
    if (highest > HighMsgNo) HighMsgNo = highest;
    HighMsgScanned = true;
  }
}

}  // namespace

bool IsFileRobotName(std::string_view name) { return Cfg && OneOfNames(name, Cfg->AreaMgrNames); }
bool IsConfRobotName(std::string_view name) { return Cfg && OneOfNames(name, Cfg->FileFindNames); }

void ReadNetmailAddresses(const NetMail& header, std::string_view text, netaddress& destination,
                          netaddress& origin, std::string& flags) {
  AreaMgrRequest kludges;
  // The stored header supplies just net and node here; zone and point stay 0 until a kludge line
  // fills them.
  kludges.Destination = netaddress{0, header.DestNet, header.DestNode, 0};
  kludges.Origin = netaddress{0, header.OrigNet, header.OrigNode, 0};
  flags.clear();
  // The leading kludge lines only, each taken where it stands (CR, LF or CR LF ends
  // a line): the rest of the text is not split.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    // The last line of the text is never read as a kludge.
    if (line.find('\x01') == std::string_view::npos || at >= text.size()) break;
    // An MSGID line is used only while the origin zone is unknown, so it never replaces one found
    // earlier. For FLAGS the offset 6 skips the control character and the five letters: "\x01FLAGS
    // KFS" yields "KFS".
    if (line.starts_with("\x01INTL"))
      ParseIntlKludge(kludges, line);
    else if (line.starts_with("\x01TOPT"))
      ParseToptKludge(kludges, line);
    else if (line.starts_with("\x01" "FMPT"))
      ParseFmptKludge(kludges, line);
    else if (line.starts_with("\x01" "FLAGS"))
      flags = KludgeText(line, 6);
    else if (line.starts_with("\x01MSGID:") && kludges.Origin.zone == 0)
      ParseMsgIdKludge(kludges, line);
  }
  destination = kludges.Destination;
  origin = kludges.Origin;
  // The order matters, as the destination borrows the zone the origin has just received. With a
  // first AKA in zone 2 and no zone in the kludges, mail from 280/5 to 280/7 becomes 2:280/5 to
  // 2:280/7.
  if (origin.zone == 0 && Cfg) origin.zone = Cfg->Akas[0].zone;
  if (destination.zone == 0) destination.zone = origin.zone;
}

bool IsForFileFindPoint(const NetmailMessage& msg) {
  if (!Cfg) return false;
  for (std::size_t i = 0; i < kAkaCount; ++i) {
    netaddress a = Cfg->Akas[i];
    // A zone of 0 marks an unused address slot, which must not match anything.
    if (a.zone == 0) continue;
    // The point number replaces the one in the AKA: with PointNet 5, address 2:280/1 gives
    // 2:280/1.5.
    a.point = Cfg->PointNet;
    const netaddress& d = msg.Destination;
    if (d.zone == a.zone && d.net == a.net && d.node == a.node && d.point == a.point) return true;
  }
  return false;
}

void ProcessFileAttaches(NetmailMessage& msg, const std::string& directory, const std::string& name,
                         const std::string& extension) {
  const std::string file = name + extension;
  const bool received = (msg.Header.Attribute & kMsgAttrReceived) != 0;
  // A bare file name is treated like one in the inbound. Such files are at most noted as known,
  // and the message goes on to the routing step.
  if (directory.empty() || DirIs(directory, Cfg->InboundPath) || DirIs(directory, Cfg->SecondInboundPath)) {
    if (CmdFile && !Cfg->RcvdPath.empty()) AddKnownInboundFile(file);
    return;
  }
  const bool fromUs = msg.FromName == "TORVEX";
  // Only a message this system made may name a packet to scan or a file to keep.
  if (DirIs(directory, Cfg->OutboundPath) && !fromUs && msg.Local() && CmdFileFind && FileFindPacketScan &&
      IsPlainFileName(file) && IsForFileFindPoint(msg)) {
    // The path is put together from the configured folder and the plain file name, not from the
    // directory text in the subject.
    ScanPacketsForFileFind(WithSlash(Cfg->OutboundPath.str()) + file);
    msg.Delete = true;
    return;
  }
  if (!fromUs || !msg.Local() || received) {
    if (!received && (DirIs(directory, Cfg->OutboundPath) || DirIs(directory, Cfg->TicPath) ||
                      DirIs(directory, Cfg->QueuePath)))
      (void)MarkFileInUse(NetmailScan.Outbound, file);
    return;
  }
  // Only the low byte of the setting counts, and 0 turns the age check off.
  const auto maxDays = static_cast<std::uint8_t>(Cfg->AttachMaxAge & 0xFF);
  if (maxDays != 0 && ParseMessageDate(NetmailScan.TodayYear, NetmailScan.TodayMonth, NetmailScan.TodayDay,
                                       msg.File ? msg.File->Date() : std::string(), maxDays)) {
    ScanLog("Removing old file attach to : " + ConsoleSafeText(msg.ToName) + " (" + msg.FileName + ")");
    msg.Delete = true;
    return;
  }
  // A file found among the outbound candidates exists, so the slower look at the disk is needed
  // only for the rest, and only if missing files are to be reported.
  if (MarkFileInUse(NetmailScan.Outbound, file) || !Cfg->ReportMissingAttaches) return;
  std::string found;
  ResolveFileName(found, directory + file);
  // Both the resolved and the literal name must fail before the message is given up as having lost
  // its file.
  if (IsRegularFile(found) || IsRegularFile(directory + file)) return;
  ScanLog("Msg (" + msg.FileName + ") is missing file-attachment");
  msg.Delete = true;
}

AttachPlan RewriteAttachSubject(NetMail& header, std::uint8_t action, const netaddress& destination) {
  AttachPlan plan;
  plan.Action = action;
  plan.Local = (header.Attribute & kMsgAttrLocal) != 0;
  std::string joined;
  for (const std::string& word : Words(TrimBlanksStr(TMsgFile::CharsToStr(header.Subject)))) {
    // Paths in a local message are taken as written. Those in a foreign one go through
    // ForeignAttachPath, where an empty answer means the file may not be used.
    std::string path = plan.Local ? word : ForeignAttachPath(word);
    if (path.empty()) {
      ScanLog("Dropped attached file '" + ConsoleSafeText(word) + "' of a foreign message for " +
                  AddrToStr(destination),
              '!');
      continue;
    }
    if (!joined.empty()) joined += ' ';
    joined += path;
    plan.Paths.push_back(std::move(path));
  }
  // The subject now names exactly the accepted files, so the reposted message and the plan agree.
  TMsgFile::StrToChars(header.Subject, TrimBlanksStr(joined));
  // A foreign message left without any file travels on as ordinary mail instead of announcing an
  // attachment with an empty subject.
  if (!plan.Local && plan.Paths.empty())
    header.Attribute = static_cast<std::uint16_t>(header.Attribute & ~kMsgAttrFileAttached);
  return plan;
}

bool RunAttachPlan(const AttachPlan& plan) {
  // One failing file does not stop the others, and an empty plan counts as success.
  bool all = true;
  for (const std::string& path : plan.Paths)
    if (!HandleAttachedFile(path, plan.Action, plan.Local)) all = false;
  return all;
}

void BuildRepostHeader(const NetmailMessage& msg, const netaddress& origin, const netaddress& destination,
                       std::uint8_t kind, PacketRecord& header, MsgBaseType& baseType) {
  const NetMail& h = msg.Header;
  netaddress from = origin, to = destination;
  if (kind == kRepostPackRoute) {
    // This replaces the current node in NodeCache with the route node, whose settings choose our
    // address. RepostNetmail looks up the message's destination again afterwards.
    FindNode(destination);
    const std::uint8_t aka = AkaForAddress(destination, static_cast<std::uint8_t>(NodeCache.CurNode.UseAka));
    // An index outside the AKA table falls back to the first address.
    from = Cfg->Akas[aka < kAkaCount ? aka : 0];
  }
  // Net and node come from the node record that was found; zone and point remain those of the
  // destination.
  if (kind == kRepostLocal && NodeCache.NodeFound) {
    to.net = NodeCache.CurNode.Address.net;
    to.node = NodeCache.CurNode.Address.node;
  }
  InitMessageHeader(header, from, to, "", "", "");
  header.ToName = TMsgFile::CharsToStr(h.ToUserName).substr(0, 35);
  header.FromName = TMsgFile::CharsToStr(h.FromUserName).substr(0, 35);
  header.Subject = TMsgFile::CharsToStr(h.Subject).substr(0, 71);
  switch (kind) {
    case kRepostInternetByName:
      header.EmailAddress = header.ToName.view();
      break;
    case kRepostInternetByNode:
      header.EmailAddress = NodeCache.CurNode.EmailAddress.view();
      header.ExchangeFormat = NodeCache.NodeFound &&
                              (NodeCache.CurNode.InetGateway == 2 || NodeCache.CurNode.InetGateway == 3);
      break;
    case kRepostPackRoute:
      // The packed message keeps its own ends; the packet goes to the route node.
      header.PktOrigNode = msg.Origin.node;
      header.PktOrigNet = msg.Origin.net;
      header.PktDestNode = msg.Destination.node;
      header.PktDestNet = msg.Destination.net;
      break;
    case kRepostSentArea:
    case kRepostRcvdArea: {
      // The area also dictates the base type, which is handed back through the reference before
      // RepostNetmail chooses how to post.
      const MsgBaseDef& area = kind == kRepostSentArea ? Cfg->SentMailBase : Cfg->RcvdMailBase;
      header.Board = area.Board;
      header.TargetPath = area.Path.view();
      header.AreaTag = area.EchoTag.view();
      baseType = static_cast<MsgBaseType>(area.Kind);
      break;
    }
    default:
      break;
  }
  // For example 0x0183 (Private, Crash, Kill/sent, Local) leaves 0x0003, Private and Crash.
  header.Flavours = AttrToFlavours(static_cast<std::uint16_t>(h.Attribute & kRepostAttrMask));
  // The mask removes the received bit, so the copy in the received area gets it back here.
  if (kind == kRepostRcvdArea) header.Flavours.include(Rcvd);
  header.MsgDate = PackedMessageDate(TMsgFile::CharsToStr(h.DateTime));
}

bool RepostNetmail(NetmailMessage& msg, const netaddress& origin, const netaddress& destination,
                   std::uint8_t kind, MsgBaseType baseType) {
  PacketRecord header{};
  // Has to come first, as it may change baseType, and the packet name below is derived from the
  // finished header.
  BuildRepostHeader(msg, origin, destination, kind, header, baseType);
  MessageText text;
  OpenMessageText(text);
  const std::string body = msg.File ? msg.File->Text() : std::string();
  for (std::string line : Lines(body)) {
    // The flag found here is read by QueueAttachedFiles at the end of this method, so the text
    // must be gone through before the files are queued.
    if (line.find("\x01" "FLAGS") != std::string::npos && line.find("TFS") != std::string::npos)
      msg.TruncateAfterSending = true;
    // Embedded NULs are dropped and each line gets a single CR, however it ended in the stored
    // message.
    std::erase(line, '\0');
    line += '\r';
    AddMessageLine(text, line);
  }
  bool posted = false;
  if (baseType == Pkt) {
    header.TargetPath = QueuePacketName(DestAddress(header));
    posted = PostToPacket(header, text, MakeTidKludge());
    CloseMessageText(text);
  } else {
    posted = PostMessage(header, text, kind == kRepostSentArea || kind == kRepostRcvdArea, baseType, false, -2,
                         true, Cfg->PostOption ? 1 : 0);
  }
  // Later steps for this message read the node settings again and would otherwise see those of the
  // route node.
  if (kind == kRepostPackRoute) FindNode(msg.Destination);
  // A file that could not be queued keeps the message for the next run.
  if (posted && kind == kRepostLocal && !QueueAttachedFiles(msg, destination)) return false;
  return posted;
}

bool QueueAttachedFiles(const NetmailMessage& msg, const netaddress& destination) {
  const std::uint16_t attr = msg.Header.Attribute;
  // Having nothing to queue is a success; a false here would make RepostNetmail report a failed
  // post.
  if ((attr & kMsgAttrFileAttached) == 0 || !msg.Local()) return true;
  FlavourTypeSet flavours{};
  // Crash wins when both crash and hold are set, so exactly one of the three delivery flavours is
  // chosen. Zapp and Truncate are added independently.
  flavours.include((attr & kMsgAttrCrash) != 0 ? Crash : (attr & kMsgAttrHold) != 0 ? Hold : Normal);
  if ((attr & kMsgAttrKillSent) != 0) flavours.include(Zapp);
  if (msg.TruncateAfterSending) flavours.include(Truncate);
  bool all = true;
  for (const std::string& word : Words(TrimBlanksStr(TMsgFile::CharsToStr(msg.Header.Subject)))) {
    // The remaining files are still tried after a failure, and the false result keeps the message.
    if (!AddToFlowFile(destination, word, flavours)) {
      all = false;  // the writer logged why
      continue;
    }
    const std::size_t slash = word.find_last_of("\\/");
    Log(2, Main, '$', "Attachment for " + AddrToStr(destination) + " (" +
                          (slash == std::string::npos ? word : word.substr(slash + 1)) + ")");
  }
  return all;
}

void ProcessNetmailMessage(const std::string& directory, const std::string& fileName) {
  if (!Cfg) return;
  NetmailMessage msg;
  msg.FileName = fileName;
  msg.Path = WithSlash(directory) + fileName;
  msg.File = OpenNetmailFile(msg.Path);
  if (!msg.File || !msg.File->Valid()) return;
  TMsgFile::MsgToHdr(msg.File->Message(), msg.Header);
  msg.ToName = RobotStyleName(msg.File->To());
  msg.FromName = RobotStyleName(msg.File->From());
  ReadNetmailAddresses(msg.Header, msg.File->Text(), msg.Destination, msg.Origin, msg.Flags);
  // Loads the destination's settings into NodeCache for RouteNetmail and BuildRepostHeader.
  FindNode(msg.Destination);

  const std::uint16_t attr = msg.Header.Attribute;
  bool robot = false;
  if ((attr & kMsgAttrFileAttached) != 0) {
    // Words keep their case: they are paths.
    std::vector<std::string> words = Words(TrimBlanksStr(msg.File->Subject()));
    // Stops as soon as one word has condemned the message, so later files are not looked at.
    for (std::size_t i = 0; i < words.size() && !msg.Delete; ++i) {
      std::string dir, name, ext;
      SplitPath(words[i], dir, name, ext);
      // A lone dot is no extension; removing it lets the name match the file without it.
      if (ext == ".") ext.clear();
      ProcessFileAttaches(msg, dir, name, ext);
    }
  } else if (CmdMgr && (attr & (kMsgAttrReceived | kMsgAttrFileRequest)) == 0) {
    // The value is passed on as the queue item's Robot, and -1 means the recipient is not a robot.
    int which = -1;
    if (msg.ToName == "TORVEX" || IsFileRobotName(msg.ToName))
      which = 1;
    else if (msg.ToName == "AREAMGR" || IsConfRobotName(msg.ToName))
      which = 0;
    // Robot mail in transit is routed like any netmail.
    if (which >= 0 && OurAddress(msg.Destination)) {
      // Set even when the queue is full: the request is then neither routed nor packed and stays
      // in the folder for a later pass.
      robot = true;
      if (NetmailScan.RobotQueue.size() < kNetmailRobotQueue)
        NetmailScan.RobotQueue.push_back(AreaMgrQueueItem{msg.Path, static_cast<std::uint8_t>(which)});
    }
  }
  // True also when a rule applied but its post failed, which keeps the message from leaving by the
  // direct way below.
  const bool routed = !msg.Delete && !robot && (attr & kMsgAttrSent) == 0 && RouteNetmail(msg);
  // Covers messages sent in an earlier pass as well as those RouteNetmail has just marked. A
  // successful copy sets Delete, so a message both sent and received ends up in the sent area
  // alone.
  if (!msg.Delete && ((msg.Header.Attribute & kMsgAttrSent) != 0 || msg.MarkSent))
    CopyToArea(msg, Cfg->SentMailBase, kRepostSentArea, "Sent mail ");
  if (!msg.Delete && (attr & kMsgAttrReceived) != 0)
    CopyToArea(msg, Cfg->RcvdMailBase, kRepostRcvdArea, "Rcvd mail ");
  // Mail routed above, already sent, or waiting for a robot is not handed out again.
  if (!msg.Delete && !routed && !robot && !msg.MarkSent && (attr & kMsgAttrSent) == 0 && msg.Local() &&
      Cfg->PackLocalNetmail &&
      (Cfg->MailerMode == BinkleyMode || Cfg->MailerMode == McMailMode)) {
    ScanLog("Netmail for " + AddrToStr(msg.Destination) + " (" + msg.FileName + ")");
    // Success erases the message even without Kill/sent, since the packet now carries it.
    if (RepostNetmail(msg, msg.Origin, msg.Destination, kRepostLocal, Pkt))
      msg.Delete = true;
    else
      KeptAfterFailure(msg, "pack");
  }
  FinishNetmail(msg);
}

void ScanNetmail() {
  std::fputs("Scanning Netmail\n", stdout);
  std::fflush(stdout);
  NetmailScan.Reset();
  HighMsgNo = 0;
  FreeKnownInboundFiles();
  std::uint16_t dow = 0;
  // The date must be known before the folders are scanned, because the age check on old file
  // attaches uses it.
  GetLocalDate(NetmailScan.TodayYear, NetmailScan.TodayMonth, NetmailScan.TodayDay, dow);
  // The candidates are collected ahead of the messages, which then mark the ones still in use.
  CollectOutboundCandidates(NetmailScan.Outbound);
  std::string routes;
  ResolveFileName(routes, SetupDir + "PACKFILE.TVX");
  // If the route file cannot be loaded, pack routing is off for the pass and such mail takes the
  // ordinary way.
  NetmailScan.RoutesRead = LoadPackRoutes(routes, NetmailScan.Routes);

  if (Cfg) {
    // Only this folder supplies the highest message number; the second scan passes false and
    // leaves it alone.
    ScanFolder(Cfg->NetmailOutPath.str(), true);
    // Equal paths would have the same messages processed twice.
    if (Cfg->NetmailPath.str() != Cfg->NetmailOutPath.str()) ScanFolder(Cfg->NetmailPath.str(), false);
    const MailerModeType mode = Cfg->MailerMode;
    const bool outbound = !Cfg->MailerOutboundPath.empty();
    if (mode == DBridgeMode && outbound)
      ScanQueueFiles(NetmailScan.Outbound);
    else if (mode == BinkleyMode || mode == PortalOfPower || mode == McMailMode)
      ScanFlowFiles(NetmailScan.Outbound);
    else if (mode == FrontDoorSTQ && outbound)
      ScanFileQueue(NetmailScan.Outbound);
  }
  LoadPreReleaseFile();
  // Comes after the folders and the mailer's queues, because each of them may still show that an
  // outbound file is needed.
  CleanOutbound(NetmailScan.Outbound);
  // Robot mail is answered after the whole pass, in the order it was found.
  std::vector<AreaMgrQueueItem> queue = std::move(NetmailScan.RobotQueue);
  {
    // The inner block ends the session before the state is reset.
    const PostingSession session;  // the replies share one
    for (const AreaMgrQueueItem& item : queue) RunAreaMgrRequest(item, item.Robot == 1, false);
  }
  NetmailScan.Reset();
}

}  // namespace tvx
