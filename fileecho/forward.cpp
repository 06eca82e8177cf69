/*
 * Passes a file on to the links of its area. ForwardFile walks the link array, leaves out links
 * that should not get the file, charges those that are billed and builds one LinkJob per remaining
 * link. ForwardToNode writes the TIC, applies routing and chooses between a holding directory, a
 * package, a single archive and plain sending; except for the holding directory, QueueForNode then
 * hands the paths to the mailer or falls back on netmail. The helpers read the node that FindNode
 * loaded last into NodeCache.CurNode, so the order of lookups decides whose settings apply.
 */
#include "fileecho/forward.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "common/address.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/dbase.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "fileecho/outpack.h"
#include "fileecho/ticfile.h"
#include "msgbase/netmail.h"
#include "outbound/filequeue.h"
#include "outbound/flowfile.h"
#include "outbound/queuefile.h"
#include "requests/notify.h"

namespace tvx {

namespace {

// An empty path stays empty instead of becoming "/", so callers can still test for a directory
// that is not set.
std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

std::string TicDir() { return WithSlash(Cfg ? Cfg->TicPath.str() : std::string()); }
std::string MailerOutbound() { return WithSlash(Cfg ? Cfg->MailerOutboundPath.str() : std::string()); }

std::string NamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
// Keeps the slash, so DirPart and NamePart joined give the path again: "a/b.tic" splits into "a/"
// and "b.tic". Without a slash the directory is empty.
std::string DirPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Holds for 0 to 99 only; 7 gives "07".
std::string TwoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// The number of the netmail written last ("123.MSG" gives 123); -1 when none.
std::int32_t LastNetmailNumber() {
  const std::string& name = LastMsgName;
  std::int32_t n = 0;
  std::size_t i = 0;
  // The bound on n ends the loop before the number can overflow: at most 65535 is multiplied by
  // ten.
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && n < 65536; ++i) n = n * 10 + (name[i] - '0');
  // The digits must be followed directly by a dot. "12X.MSG" and a name without an extension give
  // -1, and so does "70000.MSG", being above 65535.
  return i == 0 || i >= name.size() || name[i] != '.' || n > 65535 ? -1 : n;
}

// What one link's forwarding works with.
struct LinkJob {
  // A reference, so the array has to outlive the job. ForwardFile fills this struct by position,
  // which means a field added or moved here needs the same change in its initialiser.
  const ForwardLinkArray& links;
  std::uint16_t index;         // 1-based
  std::string announceTemplate;
  std::uint8_t aka = 0;
  bool seenByFromLinks = false;
  std::string directory, fileName;
  netaddress destination{};
  std::uint8_t flags = 0;
  std::string filePath, ticPath, note, addressText;
  FlavourTypeSet flavours{};
};

void LogSent(const LinkJob& j, const std::string& what, bool withTic) {
  std::string text = "Msg  " + what + j.addressText;
  if (withTic) text += " (" + (CurTic ? CurTic->FileName.str() : std::string()) + ")";
  Log(2, Main, '$', text + j.note);
}

// Yields exactly one flavour. Flags on the link come first, in the order normal, hold, crash;
// without them the current node's FileStatus decides, so status 4 gives hold. An unknown node gets
// normal.
FlavourTypeSet ChooseFlavours(const LinkJob& j) {
  FlavourTypeSet f{};
  if (j.flags & kLinkFlavourNormal) f.include(Normal);
  else if (j.flags & kLinkFlavourHold) f.include(Hold);
  else if (j.flags & kLinkFlavourCrash) f.include(Crash);
  else if (NodeCache.NodeFound) {
    switch (NodeCache.CurNode.FileStatus) {
      case 1: case 4: f.include(Hold); break;
      case 2: case 5: f.include(Crash); break;
      default: f.include(Normal); break;
    }
  } else {
    f.include(Normal);
  }
  return f;
}

// Hands the file and the TIC (either may be empty) to the mailer, or sends them by
// file-attach netmail; an announcement follows when a template is left.
void QueueForNode(LinkJob& j, const std::string& filePath, const std::string& ticPath, bool log, bool hold) {
  const NodeMGRrec& node = NodeCache.CurNode;
  // The announcement goes only to nodes that have IncludeTemplate set.
  std::string templ = j.announceTemplate;
  if (!node.IncludeTemplate) templ.clear();
  j.addressText = AddrToStr(j.destination).substr(0, 25);
  j.flavours = ChooseFlavours(j);
  const bool hasMail = !node.EmailAddress.empty();
  bool byMail = false;
  if (hasMail) {
    // Without an e-mail address this is skipped and byMail stays false. Setting 1 mails only
    // messages without files, 2 only those with a file or TIC, 3 and 4 both. Going by mail
    // bypasses all the mailer queues below.
    switch (node.InetSend) {
      case 1: byMail = filePath.empty() && ticPath.empty(); break;
      case 2: byMail = !filePath.empty() || !ticPath.empty(); break;
      case 3: case 4: byMail = true; break;
      default: break;
    }
  }
  const MailerModeType mode = Cfg ? static_cast<MailerModeType>(Cfg->MailerMode) : FrontDoorMode;
  const std::string outbound = MailerOutbound();
  // Stays false until a mailer queue has taken the work; false at the end leads to the netmail
  // fallback.
  bool handed = false;
  if (!byMail && (mode == BinkleyMode || mode == PortalOfPower || mode == McMailMode)) {
    handed = true;
    if (!filePath.empty()) {
      // The file's entry gets Standard and the TIC's entry Zapp, each on its own copy, so that
      // j.flavours keeps only the link's choice.
      FlavourTypeSet f = j.flavours;
      f.include(Standard);
      handed = AddToFlowFile(j.destination, filePath, f);
      if (log) LogSent(j, "Updating flo file for ", true);
    }
    if (!ticPath.empty()) {
      FlavourTypeSet f = j.flavours;
      f.include(Zapp);
      handed = AddToFlowFile(j.destination, ticPath, f);
    }
  } else if (!byMail && mode == DBridgeMode && !outbound.empty()) {
    if (!filePath.empty()) {
      IgnoreResult(AddToQueueFile(j.destination, filePath, j.flavours, false) ? kIoOk : kIoOk);
      if (log) LogSent(j, "Updating queue file for ", true);
    }
    if (!ticPath.empty()) IgnoreResult(AddToQueueFile(j.destination, ticPath, j.flavours, true) ? kIoOk : kIoOk);
    handed = true;
  } else if (!byMail && mode == TMailMode && !outbound.empty()) {
    if (!filePath.empty()) {
      if (AddToFilebox(j.destination, j.flavours.has(Hold), outbound, filePath, false)) {
        if (log) LogSent(j, "Updating filebox for ", true);
        handed = true;
      } else {
        Log(2, Main, '!', "Msg  Unable to add file to filebox for " + j.addressText);
      }
    }
    // The TIC follows only a file that was accepted. When there is no file, handed is still false
    // here, so a lone TIC or archive goes by netmail.
    if (!ticPath.empty() && handed) handed = AddToFilebox(j.destination, j.flavours.has(Hold), outbound, ticPath, true);
  } else if (!byMail && mode == FrontDoorSTQ) {
    if (hold) {
      handed = true;  // the package's entry is added when it is packed
    } else {
      const std::int8_t tz = static_cast<std::int8_t>(Cfg ? Cfg->TimeZone.get() : 0);
      if (!filePath.empty()) {
        if (AddToFileQueue(j.destination, j.flavours, outbound, filePath, false, tz)) {
          if (log) {
            if (!ticPath.empty()) LogSent(j, "Updating STQ for ", true);
            else Log(2, Main, '$', "Msg  Updating STQ for " + j.addressText + " " + j.note);
          }
          handed = true;
        } else {
          Log(2, Main, '!', "Msg  Unable to add file to STQ for " + j.addressText);
        }
      }
      // As with the filebox, a TIC is queued only behind its file, and one without a file is left
      // to the netmail fallback.
      if (!ticPath.empty() && handed) handed = AddToFileQueue(j.destination, j.flavours, outbound, ticPath, true, tz);
    }
  }
  if (!handed) {
    const std::string ticName = CurTic ? CurTic->FileName.str() : std::string();
    // A file-attach message names its files in the subject field, which has 72 bytes including the
    // closing zero. Two paths of 70 characters together plus the space between them just fit;
    // longer ones need two messages.
    if (filePath.size() + ticPath.size() > 70) {
      if (SendFileNetmail(filePath, templ, j.aka, hold, byMail, j.flavours) && log)
        Log(2, Main, '$', "Msg  Echoing to " + j.addressText + " (" + LastMsgName + ") [1]" + j.note);
      // The template is left empty here because the first message already carried the
      // announcement.
      if (!ticPath.empty() && SendFileNetmail(ticPath, "", j.aka, hold, byMail, j.flavours) && log)
        Log(2, Main, '$', "Msg  Echoing to " + j.addressText + " (" + LastMsgName + ", " + ticName + ") [2]");
    } else if (SendFileNetmail(filePath + " " + ticPath, templ, j.aka, hold, byMail, j.flavours) && log) {
      Log(2, Main, '$',
          "Msg  Echoing to " + j.addressText + " (" + LastMsgName + ", " +
              (ticPath.empty() ? std::string("<no TIC file>") : ticName) + ")" + j.note);
    }
  } else if (!templ.empty() && !filePath.empty()) {
    // The queues carry files but no text, so the announcement travels as a netmail without
    // attachments. Packages arrive with an empty filePath and are not announced.
    if (SendFileNetmail("", templ, j.aka, hold, byMail, j.flavours))
      Log(2, Main, '$', "Msg  Sending netmail announcement to " + j.addressText);
  }
}

// Moves the TIC and copies the file into the node's holding directory.
bool CopyToHoldingDir(LinkJob& j) {
  const NodeMGRrec& node = NodeCache.CurNode;
  const std::string hold = WithSlash(node.HoldDir.str());
  const std::string address = AddrToStr(node.Address);
  if (!DirExists(WithoutSlash(hold)) && ForceDirectoryPath(WithoutSlash(hold)))
    Log(2, Main, '#', "Msg  Created new holding directory for " + address);
  bool failed = false;
  // MoveFile returns true on failure. The TIC was written for this link and can be moved, while
  // the file is copied because later links still need it.
  if (!j.ticPath.empty()) failed = MoveFile(DirPart(j.ticPath), hold, NamePart(j.ticPath), false);
  if (!failed) failed = MoveFile(j.directory, hold, j.fileName, true);
  if (!failed) {
    Log(2, Main, '#', "Msg  Copying files to holding dir for " + address + " (" + hold + ")" + j.note);
    return true;
  }
  std::string why;
  MoveErrorText(why);
  Log(2, Main, '?', "Msg  Error copying files to holding dir for " + address + "(" + hold + ") : " + why);
  return false;
}

// Packs the TIC and the file into TIC directory + TIC name with ".ZIC"; the path of
// the archive, or "" when it was not made.
std::string CreateTicArchive(const std::string& ticPath, const std::string& filePath, std::uint8_t archiver) {
  const std::string work = MakeWorkDir();
  if (work.empty()) return {};
  const std::string ticName = NamePart(ticPath);
  // The TIC goes first, and the file is tried only if that worked, so at most one of the two error
  // lines below is logged.
  const bool ticFailed = MoveFile(DirPart(ticPath), work + "/", ticName, false);
  const bool fileFailed = !ticFailed && MoveFile(DirPart(filePath), work + "/", NamePart(filePath), true);
  std::string archive;
  if (!ticFailed && !fileFailed) {
    const auto dot = ticName.rfind('.');
    // "AB12.TIC" becomes "AB12.ZIC" in the TIC directory, outside the work directory that is
    // cleared at the end.
    const std::string path = TicDir() + (dot == std::string::npos ? ticName : ticName.substr(0, dot)) + ".ZIC";
    if (PackArchive(path, work, archiver == 0 ? 5 : archiver, false)) archive = path;
  } else if (ticFailed) {
    Log(2, Main, '?', "Msg  Error moving TIC file to temporary directory");
  } else {
    Log(2, Main, '?', "Msg  Error moving file to temporary directory");
    // When no archive comes back the caller goes on with the TIC's old path, so it has to be there
    // again.
    IgnoreResult(MoveFile(work + "/", DirPart(ticPath), ticName, false) ? kIoOk : kIoOk);  // the TIC goes back
  }
  ClearWorkDir(work);
  return archive;
}

// The package names of the destination: (archive name, list name), empty when the
// file is not packed.
bool GetPackageNames(LinkJob& j, std::uint8_t archiver, bool& isNew, std::uint8_t packing,
                     TicArchiveSlot*& slot, std::string& archiveName, std::string& listName) {
  archiveName.clear();
  listName.clear();
  const std::uint32_t maxKb = Cfg ? Cfg->MaxPackageKb.get() : 0;
  // Matters only when the file itself goes into the package, and a limit of 0 means none. The
  // division rounds down: with a limit of 100, a file of 102,399 bytes counts as 99 and is packed,
  // one of 102,400 is not.
  if (packing == 2 && maxKb != 0 && TicFileSize / 1024 >= maxKb) return false;
  const std::uint32_t key = AddressDistance(j.destination);
  // A negative number means no slot was available. The caller then sends the file unpacked.
  const int n = AllocTicArchiveSlot(j.destination, key, archiver, packing == 2, j.flavours, isNew, slot);
  if (n < 0) return false;
  // The list and the archive share the key and the number and differ in the extension: slot 7
  // gives "._07" and ".C07".
  listName = HexLong(key) + "._" + TwoDigits(n);
  archiveName = HexLong(key) + ".C" + TwoDigits(n);
  return true;
}

// Packing 1 collects only the TICs in a package and sends each file on its own, 2 collects both,
// and 3 makes one archive per TIC and file. Other values, and the packing methods that fail, end
// in plain queueing.
void ForwardToNode(LinkJob& j, std::uint8_t ticMode, std::uint8_t packing, std::uint8_t archiver, bool unlisted) {
  const ForwardLink& link = j.links.Links[j.index - 1];
  j.note = unlisted ? " (unlisted system)" : "";
  j.destination = link.Address;
  j.flags = link.Flags;
  j.filePath = j.directory + j.fileName;
  // Written before routing is applied, while the link's own node is still the current one. Mode 0
  // means no TIC, and the empty path tells the later steps so.
  j.ticPath = ticMode > 0 ? WriteTicFile(j.links, j.index, j.aka, j.seenByFromLinks) : std::string();
  const NodeMGRrec& node = NodeCache.CurNode;
  if (node.RouteVia.zone != 0 && node.TicMode == 2) {
    // Copied because node refers to NodeCache.CurNode, which the next FindNode replaces. From then
    // on node describes the routing system as well.
    const netaddress via = node.RouteVia;
    FindNode(via);
    j.note = " (routed for " + AddrToStr(link.Address) + ")";
    // The package is made for the system that receives it, so its packing settings replace those
    // of the final link.
    packing = NodeCache.CurNode.PackMode;
    archiver = NodeCache.CurNode.Archiver;
    j.destination = via;
  }
  if (archiver == 0) archiver = 5;
  // A successful copy completes the delivery, so nothing is queued after it.
  if (!NodeCache.CurNode.HoldDir.empty() && !(CurFArea.AreaFlags2.get() & kArea2NoHoldDirCopy) &&
      CopyToHoldingDir(j))
    return;
  const std::string tics = TicDir();
  if (packing == 1 || packing == 2) {
    // With no TIC there is nothing to collect, as the file travels separately in this mode.
    if (ticMode == 0 && packing == 1) {
      QueueForNode(j, j.filePath, j.ticPath, true, false);
      return;
    }
    // The slot is chosen by flavour among other things, so the flavours must be known before
    // QueueForNode would set them.
    j.flavours = ChooseFlavours(j);
    bool isNew = false;
    TicArchiveSlot* slot = nullptr;
    std::string archiveName, listName;
    if (!GetPackageNames(j, archiver, isNew, packing, slot, archiveName, listName)) {
      QueueForNode(j, j.filePath, j.ticPath, true, false);
      return;
    }
    const std::string archivePath = tics + archiveName;
    if (AddToPackageList(tics + listName, j.ticPath, packing == 2 ? j.filePath : std::string())) {
      // The archive is announced to the mailer once, with its first entry, although at this point
      // only the list exists. Later files just lengthen the list.
      if (isNew) {
        Log(2, Main, '#', "Msg  Creating list file for " + AddrToStr(j.destination));
        // Cleared so that an older netmail's name cannot be taken for this package's. If no
        // message is written, LastNetmailNumber finds an empty name and gives -1.
        LastMsgName.clear();
        QueueForNode(j, "", archivePath, false, true);
        const MailerModeType mode = Cfg ? static_cast<MailerModeType>(Cfg->MailerMode) : FrontDoorMode;
        // These are the modes in which the package needs no netmail. In the others a held message
        // carries it, and the slot keeps that message's number.
        const bool flow = mode == BinkleyMode || mode == PortalOfPower || mode == McMailMode || mode == FrontDoorSTQ ||
                          (mode == DBridgeMode && !MailerOutbound().empty());
        if (slot) {
          if (!flow) slot->HeldNetmail = LastNetmailNumber();
          // In this mode the queue entry is made only when the package is packed, so the flavours
          // have to be stored until then.
          if (mode == FrontDoorSTQ) slot->Flavours = j.flavours;
          SaveTicArchiveSlot(*slot);
        }
      } else {
        Log(2, Main, '#', "Msg  Updating list file for " + AddrToStr(j.destination));
        if (slot) SaveTicArchiveSlot(*slot);
      }
      // Only the TIC went into the package, so the file is still to be sent.
      if (packing == 1) QueueForNode(j, j.filePath, "", true, false);
    } else {
      Log(2, Main, '?', "Msg  Error adding files to package list");
      QueueForNode(j, j.filePath, j.ticPath, true, false);
      IgnoreResult(EraseFile(tics + listName));
    }
    return;
  }
  // Both parts are needed here. A link that gets no TIC falls through to plain sending.
  if (packing == 3 && !j.ticPath.empty() && !j.filePath.empty()) {
    const std::string archive = CreateTicArchive(j.ticPath, j.filePath, archiver);
    if (!archive.empty()) {
      Log(2, Main, '#', "Msg  Created TIC+File archive for " + AddrToStr(j.destination));
      QueueForNode(j, "", archive, true, false);
      return;
    }
    Log(2, Main, '?', "Msg  Error creating TIC+File archive for " + AddrToStr(j.destination));
  }
  QueueForNode(j, j.filePath, j.ticPath, true, false);
}

// Folds all negative settings into 255. A bare cast would do that for -1 only and turn -2 into
// 254.
std::uint8_t Preferred(std::int8_t aka) { return aka < 0 ? 255 : static_cast<std::uint8_t>(aka); }

}  // namespace

bool AddToPackageList(const std::string& path, const std::string& line1, const std::string& line2) {
  TextFile f(path);
  if (TextOpenAppend(f, true) != kIoOk) return false;
  bool ok = true;
  // Empty lines are skipped, so a caller can pass just one path. The write stands before "&& ok"
  // and therefore runs even after an earlier failure.
  for (const std::string* l : {&line1, &line2})
    if (!l->empty()) ok = TextWriteLn(f, *l) == kIoOk && ok;
  // The close comes first in the expression, so the file is closed whatever happened before, and a
  // failing close makes the result false.
  ok = TextClose(f) == kIoOk && ok;
  return ok;
}

void SaveTicArchiveSlot(const TicArchiveSlot& slot) {
  std::array<std::uint8_t, sizeof(TicArchiveSlot)> data{};
  std::uint16_t length = 0;
  for (bool found = FindFirstDbaseRec(__TicArchive, data, length); found; found = FindNextDbaseRec(data, length)) {
    TicArchiveSlot rec{};
    std::memcpy(&rec, data.data(), sizeof rec);
    // Key, number and downlink together identify a slot. Records of another length are passed
    // over.
    if (length == sizeof rec && rec.NameKey.get() == slot.NameKey.get() && rec.Number == slot.Number &&
        SameAddress(rec.Downlink, slot.Downlink)) {
      // The update is given no key, so it has to happen here, while the search stands on the
      // matching record.
      IgnoreResult(UpdateDbaseRec(&slot) ? kIoOk : kIoOk);
      return;
    }
  }
  // Reached only when no stored record matched, so the slot is new.
  IgnoreResult(AddDbaseRec(__TicArchive, sizeof slot, &slot) ? kIoOk : kIoOk);
}

void ForwardFile(const ForwardLinkArray& links, bool fileOnly, const std::string& announceTemplate,
                 std::uint8_t mode, bool seenByFromLinks, const std::string& directory,
                 const std::string& fileName) {
  if (!CurTic) return;
  TICrec& tic = *CurTic;
  // Borrows the first line of the long description, up to 255 characters: "New list\rDetails"
  // gives "New list". The change is made in CurTic and so holds for all links.
  if (tic.Desc.empty() && TextLength(tic.LDesc) > 0) {
    std::string first(TextView(tic.LDesc));
    first = first.substr(0, first.find('\r')).substr(0, 255);
    tic.Desc = first;
  }
  for (std::uint16_t i = 1; i <= kMaxForwardLinks; ++i) {
    const ForwardLink& link = links.Links[i - 1];
    // Zone 0 marks an unused entry. The walk goes on past it, so gaps in the array do no harm.
    if (link.Address.zone == 0) continue;
    const std::string address = AddrToStr(link.Address);
    if (link.Inactive) {
      Log(1, Main, '#', "Msg  Skipping " + address + ", inactive system");
      continue;
    }
    if (link.Seen) {
      Log(1, Main, '#', "Msg  Skipping " + address + ", already in seenby list");
      continue;
    }
    // Everything below up to the notification reads the node loaded here. A system that is not
    // found still gets the file and is logged as unlisted.
    FindNode(link.Address);
    NodeMGRrec& node = NodeCache.CurNode;
    const bool known = NodeCache.NodeFound;
    const double cost = tic.Cost.get();
    const bool billed = known && node.Billing != 0 && node.BillGroups.has(CurFArea.Group) && cost > 0;
    // Credit equal to the stop level already counts as too low: with both at 5 the link is
    // skipped.
    if (billed && !(node.Credit.get() > node.StopLevel.get())) {
      Log(1, Main, '#', "Msg  Skipping " + address + ", credit low");
      continue;
    }
    const bool pre = (link.Flags & kLinkPreRelease) != 0;
    // Checked before any charge is made, so a link pays only for a file it is sent. In other modes
    // both kinds of link pass.
    if ((mode == kForwardPreRelease && !pre) || (mode == kForwardReleased && pre)) continue;
    // Billing 2 is held to the credit check above but is not charged.
    if (billed && node.Billing != 2) {
      RecordNewFile(false);
      const double old = node.Credit.get();
      // Rounds to two decimals, so fractions do not build up over many files: 10 less 0.333 is
      // stored as 9.67.
      const double now = std::nearbyint((old - cost) * 100.0) / 100.0;
      node.Credit = now;
      RunCounters.RunOutCost += cost;
      std::uint8_t notice = 0;
      // The stop notice goes first, and the warning is given only when the level is crossed. With
      // warning level 5, stop level 0 and a cost of 2, going from 6 to 4 warns, 4 to 2 is silent
      // and 2 to 0 stops.
      if (!(now > node.StopLevel.get())) notice = kNotifyStop;
      else if (old > node.WarnLevel.get() && !(now > node.WarnLevel.get())) notice = kNotifyWarning;
      const netaddress a = node.Address;
      IgnoreResult(SaveNode() ? kIoOk : kIoOk);
      if (notice != 0) {
        NotifyNodePattern = netaddressspec{static_cast<std::int16_t>(a.zone), static_cast<std::int16_t>(a.net),
                                           static_cast<std::int16_t>(a.node), static_cast<std::int16_t>(a.point)};
        SendNotify(notice, netaddress{}, "", false, _Netmail);
        // Sending the notice may have loaded another node, so the link's own is looked up again
        // before its settings are used.
        FindNode(link.Address);
      }
    }
    ++RunCounters.RunExported;
    const NodeMGRrec& n = NodeCache.CurNode;
    std::uint8_t aka = 0;
    // The node's own AKA setting wins. The area's is used only when the node has none and a TIC
    // goes along.
    if (fileOnly || n.UseAka >= 0) aka = AkaForAddress(link.Address, Preferred(n.UseAka));
    else aka = AkaForAddress(link.Address, Preferred(CurFArea.AreaAka));
    // A hatched file, or one without an origin, takes the address used towards this link. An AKA
    // index beyond the table falls back to the first entry.
    if (Cfg && (tic.Hatch || tic.Origin.zone == 0)) tic.Origin = Cfg->Akas[aka < Cfg->Akas.size() ? aka : 0];
    LinkJob job{links, i, announceTemplate, aka, seenByFromLinks, directory, fileName, {}, 0, {}, {}, {}, {}, {}};
    // Mode 0 suppresses the TIC when only the file is wanted. The packing values are the link's
    // own and may be replaced during routing.
    ForwardToNode(job, fileOnly ? 0 : n.TicMode, n.PackMode, n.Archiver, !known);
  }
}

}  // namespace tvx
