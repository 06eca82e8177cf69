/*
 * Carries out the commands of an area-manager request for the node in NodeCache.CurNode, which the
 * caller must have made current. Option commands change that node's record, save it and then add
 * the answer to the request. Area changes go by tag: the area becomes current in the file-echo or
 * conference cache, as request.FileRobot says, then its link list is changed and saved. A tag not
 * found may be queued for an uplink instead; ApplyAreaChanges sends what was queued at the end.
 * Resending finds files in an area's directory and forwards them to the requesting node alone.
 */
#include "robots/areamgrcommands.h"

#include <cmath>
#include <vector>

#include "bbs/bbsobj.h"
#include "common/address.h"
#include "common/base/state.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/arealists.h"
#include "config/dbase.h"
#include "config/exports.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "fileecho/forward.h"
#include "requests/notify.h"
#include "robots/uplinkrequests.h"

namespace tvx {

// Lets a caller replace the forwarding ResendFiles uses; while ForwardFile is unset,
// ForwardToLinks does the work.
AreaMgrForwardingHooks AreaMgrForwarding;

namespace {

// The file installation's forwarding; true when a link took the file (the exported
// count grew).
bool ForwardToLinks(ForwardLinkArray& links, std::uint16_t, bool fileOnly, const std::string& announceTemplate,
                    std::uint8_t mode, bool seenByFromLinks, const std::string& dir, const std::string& name) {
  // Success is read from the run's export counter, so it is noted before the call and compared
  // after it.
  const auto before = RunCounters.RunExported;
  ForwardFile(links, fileOnly, announceTemplate, mode, seenByFromLinks, dir, name);
  return RunCounters.RunExported != before;
}

// The variable exists only for its initializer, which registers the reset at program start.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { AreaMgrForwarding = AreaMgrForwardingHooks{}; });

// Uplinks are numbered 1 to 20 here, while Cfg->Uplinks counts from 0.
constexpr std::uint8_t kUplinkCount = 20;

// Without a configuration no command is allowed.
bool Allowed(std::uint16_t bit) { return Cfg && (Cfg->AreaMgrCommands & bit) != 0; }

// This refers to the cache itself, not to a copy: after FindNode moves the cache, it denotes
// another node.
NodeMGRrec& Node() { return NodeCache.CurNode; }

// Writes the node back and answers; a failed write is logged and not answered.
void SaveAndAnswer(AreaMgrRequest& request, std::initializer_list<std::string> lines) {
  if (!SaveNode()) {
    RobotLog("Unable to save node " + AddrToStr(Node().Address), '!');
    return;
  }
  for (const std::string& l : lines) AddReplyLine(request, l);
  AddReplyLine(request, "");
}

// One option command: switch, log text, the change, the reply.
template <typename Change>
void OptionCommand(AreaMgrRequest& request, std::uint16_t bit, const char* name, const std::string& logText,
                   Change change, std::initializer_list<std::string> reply) {
  // A disabled command is answered before anything is logged or changed. Otherwise the change is
  // made in the cached record, which SaveAndAnswer then writes.
  if (!Allowed(bit)) {
    ReplyCommandDisabled(request, name);
    return;
  }
  RobotLog(logText);
  change(Node());
  SaveAndAnswer(request, reply);
}

}  // namespace

void DoPasswordCommand(AreaMgrRequest& request) {
  // The log text is the bare command name, so the new password does not appear in the log; the two
  // password commands below do the same.
  OptionCommand(request, kCmdPassword, "%PASSWORD", "%PASSWORD",
                [&](NodeMGRrec& n) { n.MgrPassword = request.NewMgrPassword; },
                {"AreaMgr password successfully changed."});
}

void DoEchoPasswordCommand(AreaMgrRequest& request) {
  OptionCommand(request, kCmdEchoPassword, "%ECHOPASSWORD", "%ECHOPASSWORD",
                [&](NodeMGRrec& n) { n.FilePassword = request.NewEchoPassword; },
                {"Fileecho password successfully changed."});
}

void DoPktPasswordCommand(AreaMgrRequest& request) {
  OptionCommand(request, kCmdPktPassword, "%PKTPASSWORD", "%PKTPASSWORD",
                [&](NodeMGRrec& n) { n.PktPassword = request.NewPktPassword; },
                {"PKT password successfully changed."});
}

void DoMessageCommand(AreaMgrRequest& request) {
  // 1 means On and anything else Off, so this may only be called when the request really holds the
  // command; DoNotifyCommand reads its code the same way.
  const bool on = request.Message == 1;
  OptionCommand(request, kCmdMessage, "%MESSAGE", on ? "%MESSAGE=On" : "%MESSAGE=Off",
                [on](NodeMGRrec& n) { n.IncludeTemplate = on; },
                {on ? "You will now receive netmail new file announcements."
                    : "You will no longer receive netmail new file announcements."});
}

void DoNotifyCommand(AreaMgrRequest& request) {
  const bool on = request.Notify == 1;
  OptionCommand(request, kCmdNotify, "%NOTIFY", on ? "%NOTIFY=On" : "%NOTIFY=Off",
                [on](NodeMGRrec& n) { n.InNotifyList = on; },
                {on ? "You are now capable of receiving notify messages."
                    : "You will not receive any more notify messages."});
}

void DoTickCommand(AreaMgrRequest& request) {
  // The request's codes 1 NORMAL, 2 NONE, 3 ADVANCED; the node's 1, 0, 2.
  struct Mode {
    std::uint8_t stored;
    const char* log;
    const char* reply;
  };
  // The rows stand in the order of the request's codes: code 2 picks kModes[1], which stores 0,
  // and code 3 picks kModes[2], which stores 2.
  static constexpr Mode kModes[] = {{1, "%TICK=Normal", "You will receive normal .TIC files."},
                                    {0, "%TICK=None", "You will no longer receive .TIC files."},
                                    {2, "%TICK=Advanced", "You will receive advanced .TIC files."}};
  // A code out of range, such as 0, changes nothing and gets no reply; it must be caught before it
  // is used as an index.
  if (request.Tick < 1 || request.Tick > 3) return;
  const Mode& m = kModes[request.Tick - 1];
  OptionCommand(request, kCmdTick, "%TICK", m.log, [&m](NodeMGRrec& n) { n.TicMode = m.stored; }, {m.reply});
}

void DoPackCommand(AreaMgrRequest& request) {
  // The request's codes 1 TIC, 2 NONE, 3 ALL; the node's 1, 0, 2.
  struct Mode {
    std::uint8_t stored;
    const char* log;
    const char* reply;
  };
  static constexpr Mode kModes[] = {{1, "%PACK=TIC", "From now on, all .TIC files will be compressed."},
                                    {0, "%PACK=None", "You will no longer receive TIC archives."},
                                    {2, "%PACK=ALL", "From now on, all files will be compressed."}};
  // The same check as for %TICK: the code less 1 is the row in the table.
  if (request.Pack < 1 || request.Pack > 3) return;
  const Mode& m = kModes[request.Pack - 1];
  OptionCommand(request, kCmdPack, "%PACK", m.log, [&m](NodeMGRrec& n) { n.PackMode = m.stored; }, {m.reply});
}

void DoCompressionCommand(AreaMgrRequest& request) {
  // Codes 1 to 10 stand for Arc[0] to Arc[9]. The node keeps the code itself, so Archiver counts
  // from 1.
  if (request.Compression < 1 || request.Compression > 10 || !Archivers) return;
  const std::string name = Archivers->Arc[request.Compression - 1u].Extension.str();
  const std::uint8_t n = request.Compression;
  OptionCommand(request, kCmdCompression, "%COMPRESSION", "%COMPRESSION=" + name,
                [n](NodeMGRrec& node) { node.Archiver = n; }, {"Compression type changed to " + name});
}

// Does not use OptionCommand, because the answer is a report of its own instead of reply lines; it
// is sent only once the node has been saved.
void DoPauseResume(AreaMgrRequest& request, bool resume) {
  if (!Allowed(kCmdPause)) {
    ReplyCommandDisabled(request, "%PAUSE/%RESUME");
    return;
  }
  RobotLog(resume ? "%RESUME" : "%PAUSE");
  Node().Inactive = !resume;
  if (!SaveNode()) {
    RobotLog("Unable to save node " + AddrToStr(Node().Address), '!');
    return;
  }
  SendAreaMgrReport(request, resume ? kNotifyResume : kNotifyPause);
}

// ---- %RESEND ----

namespace {

// A group is open to the node when it is among its own groups or among the public ones.
bool NodeMayHaveGroup(std::uint8_t group) {
  return Node().Groups.has(group) || (Cfg && Cfg->PublicGroups.has(group));
}

// File names are appended directly to the result, hence the closing slash. An empty path stays
// empty, as adding a slash would turn it into the root directory.
std::string AreaDir(const FileMGRrec& area) {
  std::string dir = area.AreaPath.str();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Fills the TIC buffer and the installed-file globals for one found file; false
// when the file has no description in the area's list.
bool FillResendTic(const FileMGRrec& area, const std::string& dir, const SearchRec& s) {
  // The whole record is cleared first, so that no cost or description of the file before is
  // carried over. CurTic must not be null; ResendFiles checks it.
  TICrec& tic = *CurTic;
  tic = TICrec{};
  if (!GetFileDescription(tic.LDesc, dir, s.Name, false, (area.AreaFlags & kAreaUseFileDatabase) != 0))
    return false;
  const netaddress main = Cfg ? Cfg->Akas[0] : netaddress{};
  tic.Area = area.Tag.view();
  tic.FileName = s.Name;
  tic.Size = static_cast<std::int32_t>(s.Size);
  tic.FileTime = s.Time;
  tic.Crc = HexLong(FileCRC32(dir + s.Name));
  // The file goes out as our own: the main address is its origin, its sender and the first to have
  // seen it.
  tic.Origin = main;
  tic.From = main;
  tic.SeenBy[0] = main;
  InstFileDir = dir;
  InstFileName = s.Name;
  InstFileSize = static_cast<std::uint32_t>(s.Size);
  InstFileTime = s.Time;
  // The short description: the long one up to its first CR, at most 255 characters.
  std::string longText = TextToStr(tic.LDesc);
  // "Game\rMore" gives the short text "Game" and keeps the long one. With "Game" alone both are
  // equal, and the long text is emptied so that it is not sent twice. A single line of 300
  // characters is cut to 255 and keeps its long text.
  std::string shortText = longText.substr(0, 255);
  CutAtChar(shortText, '\r');
  tic.Desc = shortText;
  if (shortText == longText) TextSet(tic.LDesc, "");
  return true;
}

}  // namespace

std::uint16_t PayingLinks(const FileMGRrec& area) {
  // FindNode below moves the node cache, so the address of the node being served is kept to bring
  // it back at the end.
  const netaddress actedFor = Node().Address;
  std::uint16_t count = 0;
  for (const ExportEntry& e : area.Links.Entries) {
    // Zone 0 marks the first free entry; the links stand together at the front of the array.
    if (e.Address.zone == 0) break;
    if ((e.Status & kExportSend) == 0) continue;
    // Split 1 counts each link that is sent files. Split 2 counts none, so the cost is not
    // divided. Other values count only links whose node is found and has billing mode 1.
    if (area.CostSplit == 1) {
      ++count;
    } else if (area.CostSplit != 2) {
      FindNode(e.Address);
      if (NodeCache.NodeFound && NodeCache.CurNode.Billing == 1) ++count;
    }
  }
  // Only the branch that looks up nodes has moved the cache. Without this, the caller would charge
  // and serve the last link instead of the requester.
  if (area.CostSplit != 1 && area.CostSplit != 2) FindNode(actedFor);
  return count;
}

// UnitSize 0 charges per 100 KB, 1 per MB and 2 per file; other values cost nothing. With 512,000
// bytes at 2.00 per 100 KB, 500 KB make 5 units and cost 10.00; shared by 4 paying links that is
// 2.50.
double ResendCost(const FileMGRrec& area, std::int64_t size, std::uint16_t payingLinks) {
  const double amount = area.UnitCost.get();
  const double bytes = static_cast<double>(size);
  double cost = 0;
  switch (area.UnitSize) {
    case 0: cost = bytes / 1024.0 / 100.0 * amount; break;
    case 1: cost = bytes / 1024.0 / 1024.0 * amount; break;
    case 2: cost = amount; break;
    default: break;
  }
  if (payingLinks != 0) cost /= payingLinks;
  // A cost under one cent is raised to 0.01, so 0.004 does not round away to nothing.
  if (cost != 0 && cost < 0.01) return 0.01;
  // Rounds to whole cents; in the default rounding mode an exact half goes to the even cent, so
  // 0.125 becomes 0.12 and 0.375 becomes 0.38.
  return std::nearbyint(cost * 100.0) / 100.0;
}

void ResendFiles(AreaMgrRequest& request) {
  if (!Allowed(kCmdResend)) {
    ReplyCommandDisabled(request, "%RESEND");
    return;
  }
  for (ResendEntry& entry : request.Resends) {
    // An entry passed over here or by the checks below keeps its file name, so the closing loop
    // answers it as not found.
    if (!FindFAreaByTag(entry.AreaTag) || !CurTic) continue;
    // A copy, so that the area's values hold for all its files even if CurFArea changes meanwhile.
    const FileMGRrec area = CurFArea;
    std::uint8_t status = 0;
    // An existing link to the area is enough, even when its group is not open to the node.
    const bool allowed = NodeMayHaveGroup(area.Group) || ExportFind(area.Links, Node().Address, status);
    if (!allowed || (area.AreaFlags & kAreaPassThrough) != 0) continue;
    // The name comes from the request and is joined to the area's directory, so anything but a
    // plain file name is passed over.
    if (!IsPlainFileName(entry.FileName, true)) continue;
    const std::string dir = AreaDir(area);
    SearchRec s;
    bool first = true, found = false;
    std::uint16_t paying = 0;
    for (IoResult rc = FindFirst(dir + entry.FileName, kAttrArchive, s, true); rc == kIoOk; rc = FindNext(s)) {
      // The number of paying links is the same for all matches, so it is worked out once, and only
      // when a file matched, as it can take a node lookup per link.
      if (first) paying = PayingLinks(area);
      first = false;
      if (!FillResendTic(area, dir, s)) continue;
      const NodeMGRrec& n = Node();
      // Only a node with billing mode 1 pays, and only in its billed groups; otherwise the cost
      // stays as the cleared record has it.
      if (n.Billing == 1 && n.BillGroups.has(area.Group))
        CurTic->Cost = ResendCost(area, s.Size, paying);
      // The list holds the requesting node alone, so the area's other links do not get the file
      // again. It is built anew for each file because forwarding may change it.
      auto links = std::make_unique<ForwardLinkArray>();
      links->Links[0].Address = n.Address;
      links->Links[0].Flags = kExportSend;
      const std::string what = area.Tag.str() + ":" + s.Name;
      const ForwardFileFn forward = AreaMgrForwarding.ForwardFile ? AreaMgrForwarding.ForwardFile : &ForwardToLinks;
      if (!forward(*links, 1, false, area.AnnounceTemplate.str(), 0, (area.AreaFlags & kAreaAlwaysSeenby) != 0, dir,
                   s.Name)) {
        RobotLog("Unable to resend " + what, '!');
        continue;
      }
      found = true;
      AddReplyLine(request, "Resent    : " + what);
      RobotLog("%RESEND " + what);
    }
    CloseSearch(s);
    // An emptied name marks the entry as done. One file sent is enough: if a mask matched three
    // files and one failed, the entry is not reported as not found.
    if (found) entry.FileName.clear();
  }
  for (const ResendEntry& entry : request.Resends) {
    if (entry.FileName.empty()) continue;
    const std::string line = entry.FileName + " not found in fileecho " + entry.AreaTag;
    AddReplyLine(request, line);
    RobotLog("%RESEND " + line);
  }
  // Emptied so that a second call on the same request does not send the files again.
  request.Resends.clear();
}

// ---- area changes ----

namespace {

// The counts of one ApplyAreaChanges call.
struct AreaTotals {
  int added = 0;
  int removed = 0;
};
// Kept outside the functions because ConnectArea and DisconnectArea add to it without having it as
// a parameter.
AreaTotals g_totals;
[[maybe_unused]] const bool kTotalsRegistered = RegisterStateReset([] { g_totals = AreaTotals{}; });

// This and the helpers below work on the area that is current for the robot's kind, so FindArea or
// a walk must have succeeded first. The result is a reference: changes to it are changes to the
// cached area.
ExportArray& Links(const AreaMgrRequest& r) { return r.FileRobot ? CurFArea.Links : CurMArea.Links; }
std::string Tag(const AreaMgrRequest& r) { return r.FileRobot ? CurFArea.Tag.str() : CurMArea.Tag.str(); }
std::string Description(const AreaMgrRequest& r) {
  return r.FileRobot ? CurFArea.Description.str() : CurMArea.Description.str();
}
std::uint8_t Group(const AreaMgrRequest& r) { return r.FileRobot ? CurFArea.Group : CurMArea.Group; }
bool PassThrough(const AreaMgrRequest& r) {
  return r.FileRobot ? (CurFArea.AreaFlags & kAreaPassThrough) != 0 : (CurMArea.EchoFlags & kEchoPassThrough) != 0;
}
bool SaveArea(const AreaMgrRequest& r) {
  if (r.FileRobot ? SaveFArea() : SaveMArea()) return true;
  RobotLog("Unable to save area " + Tag(r), '!');
  return false;
}
bool FindArea(const AreaMgrRequest& r, const std::string& tag) {
  return r.FileRobot ? FindFAreaByTag(tag) : FindMAreaByTag(tag);
}

// The drop of a pass-through area nobody receives any more; false when the area
// could not be deleted (it stays, logged).
bool DropPassThrough(AreaMgrRequest& request) {
  const char* kind = request.FileRobot ? "fileecho" : "conference";
  // The tag and the first link are copied before the deletion, since afterwards the current area
  // can no longer be relied on for them.
  const std::string tag = Tag(request);
  RobotLog("No systems receiving files for passthru " + std::string(kind) + ": " + tag);
  const ExportEntry uplink = Links(request).Entries[0];
  if (!(request.FileRobot ? DeleteFArea() : DeleteMArea())) {
    RobotLog("Unable to delete " + std::string(kind) + " " + tag, '!');
    return false;
  }
  // The first link is taken as the uplink. Without a zone and a node there is nobody to ask for
  // removal, and the drop is only logged.
  if (uplink.Address.zone != 0 && uplink.Address.node != 0) {
    if (QueueUplinkRemoval(request, tag, uplink.Address))
      RobotLog("Removing " + std::string(kind) + " by uplink");
    else
      RobotLog("Unable to remove " + std::string(kind) + " by uplink, system not defined in uplink menu");
  } else {
    RobotLog("Removing " + std::string(kind));
  }
  // By now the area is deleted, so a failure to record this is logged but does not change the
  // result.
  RemovedEchoDbaseRec removed{};
  removed.AreaTag = tag;
  GetNow(removed.Removed);
  if (!AddDbaseRec(__RemovedEcho, sizeof(removed), &removed))
    RobotLog("Unable to record the removal of " + tag + " in " + DbaseFileName(), '!');
  return true;
}

void ConnectUnknown(AreaMgrRequest& request, const std::string& tag) {
  if (Node().ForwardRequests) {
    for (std::uint8_t n = 1; n <= kUplinkCount; ++n) {
      std::string description;
      // The kind and group check comes first, so area lists are searched only for uplinks that may
      // be asked. The first uplink that carries the area ends the search, so at most one is asked.
      if (!UplinkMayBeAsked(request, n) || !UplinkCarriesArea(tag, n, description)) continue;
      if (QueueUplinkRequest(request, tag, description, n) == 0) {
        AddReplyLine(request, "Not available: " + tag + " requested from uplink");
        RobotLog("Not available: " + tag + " requested from " + AddrToStr(Cfg->Uplinks[n - 1u].Address));
      }
      return;
    }
  }
  AddReplyLine(request, "Unknown: " + tag);
  RobotLog("Unknown: " + tag);
}

void ChangeTag(AreaMgrRequest& request, const AreaMgrTag& t) {
  // A successful find also makes the area current, which the calls below depend on. A request to
  // leave an unknown area passes without an answer.
  if (!FindArea(request, t.Tag)) {
    if (t.Connect) ConnectUnknown(request, t.Tag);
    return;
  }
  const bool linked = FindNodeInArea(request);
  if (t.Connect) {
    if (linked) {
      AddReplyLine(request, "Already connected: " + t.Tag);
      RobotLog("Already connected: " + t.Tag);
    } else if (NodeMayLinkArea(request)) {
      ConnectArea(request);
    } else {
      AddReplyLine(request, "Unauthorized area: " + t.Tag);
    }
  } else if (linked) {
    DisconnectArea(request);
  } else {
    AddReplyLine(request, "Already disconnected: " + t.Tag);
    RobotLog("Already disconnected: " + t.Tag);
  }
}

// Every area of the robot's kind: connected (%+ALL) or disconnected (%-ALL).
void ChangeAllAreas(AreaMgrRequest& request) {
  const bool connect = request.AllAreas == 1;
  RobotLog(connect ? "%+ALL" : "%-ALL");
  std::vector<std::string> tags;
  const bool files = request.FileRobot;
  for (bool ok = files ? FindFArea(SearchType::First, -1) : FindMArea(SearchType::First, -1); ok;
       ok = files ? FindFArea(SearchType::Next, -1) : FindMArea(SearchType::Next, -1)) {
    const bool linked = FindNodeInArea(request);
    // Only areas where something would change are collected, so %+ALL gives no "Already connected"
    // lines and no refusals for closed groups.
    if (connect ? (!linked && NodeMayLinkArea(request)) : linked) tags.push_back(Tag(request));
  }
  // Acted on by tag: a dropped pass-through area moves the walk's position.
  for (const std::string& tag : tags) {
    // Makes the area current again for the call below; one that is no longer found is passed over.
    if (!FindArea(request, tag)) continue;
    if (connect)
      ConnectArea(request);
    else
      DisconnectArea(request);
  }
}

}  // namespace

bool FindNodeInArea(AreaMgrRequest& request) {
  std::uint8_t status = 0;
  return ExportFind(Links(request), Node().Address, status);
}

bool NodeMayLinkArea(AreaMgrRequest& request) { return NodeMayHaveGroup(Group(request)); }

bool AddNodeToArea(AreaMgrRequest& request) {
  // A conference link gets status 3. For file echoes MgrSend 1 adds 2 and a clear MgrNoReceive
  // adds 1: both give 3, MgrSend 0 without MgrNoReceive gives 1.
  std::uint8_t status = 3;
  if (request.FileRobot) status = static_cast<std::uint8_t>((CurFArea.MgrSend == 1 ? 2 : 0) + (CurFArea.MgrNoReceive ? 0 : 1));
  // A MaxExports of 0 means no limit was set, and the size of the link array applies.
  const std::uint16_t capacity = Cfg && Cfg->MaxExports != 0 ? Cfg->MaxExports : kMaxExportEntries;
  return ExportAdd(Links(request), Node().Address, status, capacity);
}

void ConnectArea(AreaMgrRequest& request) {
  const std::string tag = Tag(request);
  if (!AddNodeToArea(request)) {
    AddReplyLine(request, "Area full: " + tag);
    RobotLog("Area full: " + tag);
    return;
  }
  // The answer and the count follow the save, so an area that could not be written is not reported
  // as added.
  if (!SaveArea(request)) return;
  RobotLog("Adding: " + tag);
  AddReplyLine(request, "Added  : " + tag + ", " + Description(request));
  ++g_totals.added;
}

// Changes the cached area only; the caller must save it. A mandatory link stays, which is answered
// here, and the false result makes DisconnectArea stop.
bool RemoveNodeFromArea(AreaMgrRequest& request) {
  std::uint8_t status = 0;
  if (ExportFind(Links(request), Node().Address, status) && (status & kExportMandatory) != 0) {
    AddReplyLine(request, PadRight(Tag(request), 40, ' ') + " not removed (mandatory area)");
    return false;
  }
  return ExportRemove(Links(request), Node().Address);
}

void DisconnectArea(AreaMgrRequest& request) {
  if (!RemoveNodeFromArea(request)) return;
  const std::string tag = Tag(request);
  // Tested after the removal, so the leaving node is no longer counted: the area is dropped when
  // it is pass-through, no link is sent files any more and the UnlinkPassthru option is on.
  const bool drop = PassThrough(request) && ExportCount(Links(request), kExportSend) == 0 && Cfg &&
                    Cfg->UplinkOptions.UnlinkPassthru;
  // Taken now because a dropped area no longer has a description when the answer is written.
  const std::string description = Description(request);
  // After a successful drop there is no area left to save, so SaveArea runs only when the drop
  // failed.
  if (drop) {
    RobotLog("Removing: " + tag);
    // An area that could not be dropped stays: the node's removal is written to it.
    if (!DropPassThrough(request) && !SaveArea(request)) return;
  } else {
    if (!SaveArea(request)) return;
    RobotLog("Removing: " + tag);
  }
  AddReplyLine(request, "Removed: " + tag + ", " + description);
  ++g_totals.removed;
}

bool UplinkMayBeAsked(AreaMgrRequest& request, std::uint8_t n) {
  if (!Cfg || n < 1 || n > kUplinkCount) return false;
  const UplinkRec& u = Cfg->Uplinks[n - 1u];
  if (u.Address.zone == 0) return false;
  // Conference uplinks serve only the conference robot and the others only the file robot: if both
  // sides are true or both false, the kinds do not fit.
  if (((u.Options & kUplinkConferences) != 0) == request.FileRobot) return false;
  // One group in common is enough; the two sets are compared a piece at a time.
  for (std::size_t i = 0; i < u.Groups.bits.size(); ++i)
    if ((u.Groups.bits[i] & Node().Groups.bits[i]) != 0) return true;
  return false;
}

bool UplinkCarriesArea(const std::string& tag, std::uint8_t n, std::string& description) {
  description.clear();
  if (!Cfg || n < 1 || n > kUplinkCount) return false;
  const UplinkRec& u = Cfg->Uplinks[n - 1u];
  const bool anyArea = (u.Options & kUplinkAnyArea) != 0;
  // Without a list there is nothing to look up, and only the any-area option decides. The same
  // option lets a tag through that is missing from the list.
  if (u.AreaListFile.empty()) return anyArea;
  // Lists are looked for in UplinkListPath, or in SetupDir when that is not set.
  std::string dir = Cfg->UplinkListPath.empty() ? SetupDir : Cfg->UplinkListPath.str();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (FindInAreaList(dir + u.AreaListFile.str(), tag, (u.Options & kUplinkListMode) != 0 ? 1 : 0, description))
    return true;
  return anyArea;
}

void ApplyAreaChanges(AreaMgrRequest& request) {
  g_totals = AreaTotals{};
  // Only %+ALL depends on the command switch; %-ALL is carried out even when kCmdAll is off.
  if (request.AllAreas == 2 || (request.AllAreas == 1 && Allowed(kCmdAll)))
    ChangeAllAreas(request);
  else if (request.AllAreas == 1)
    ReplyCommandDisabled(request, "%+ALL");
  // Single tags come after the all-areas change, so %-ALL with +FILES leaves the node linked to
  // FILES.
  for (const AreaMgrTag& t : request.Tags) ChangeTag(request, t);
  const char* kind = request.FileRobot ? " fileecho(s)" : " conference(s)";
  AddReplyLine(request, "");
  AddReplyLine(request, std::to_string(g_totals.added) + kind + " added");
  AddReplyLine(request, std::to_string(g_totals.removed) + kind + " removed");
  AddReplyLine(request, "");
  // Sent once, after the tags have queued their requests and the dropped areas their removals.
  SendUplinkRequests(request);
  request.Query = true;
}

}  // namespace tvx
