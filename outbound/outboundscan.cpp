/*
 * Decides which sent or orphaned files may be erased, and on the way moves or mails the files of
 * nodes that are held or served by internet mail. CollectOutboundCandidates fills an OutboundPass,
 * the scans blank the name of candidates that a list still mentions, and CleanOutbound erases
 * those that kept their name, so it has to run after the scans. The hold and re-route helpers take
 * no node argument: they read NodeCache.CurNode, so FindNode must have run for the address at
 * hand. A Busy raised deep in the folder scans is acted on at the end of ScanFlowFiles, which then
 * drops the candidates. MoveInboundOrphans stands apart and works on the inbound directories.
 */
#include "outbound/outboundscan.h"

#include <cstdio>

#include "common/address.h"
#include "common/base/state.h"
#include "common/containers.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/prerelease.h"
#include "config/records/config.h"
#include "mailtransport/mailfiles.h"
#include "msgbase/bufstream.h"
#include "msgbase/posting.h"
#include "outbound/flowfile.h"
#include "outbound/handofffiles.h"
#include "outbound/netmailfile.h"
#include "outbound/queuefile.h"

namespace tvx {

OutboundMailHooks OutboundMail;

namespace {

// Initialised for its side effect: it registers a reset that puts the hooks back to null, so a
// mail function set by one user does not outlive a state reset.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { OutboundMail = OutboundMailHooks{}; });

// Sunday first, to match the 1-based day number that TodayArcMailDay turns into an index.
constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr int kLockedWaits = 30;

// Maps a candidate's kind to its configured directory. Callers append the bare file name directly,
// so the path relies on the setting ending in a separator.
std::string KindDir(char kind) {
  switch (kind) {
    case 'T': return Cfg->TicPath.str();
    case 'A': return Cfg->OutboundPath.str();
    default: return Cfg->QueuePath.str();
  }
}

// "\" read as "/", a leading drive dropped.
std::string NormalPath(std::string p) {
  // Example: "C:\queue\a.zip" becomes "/queue/a.zip". DirPart looks for "/" alone, so list lines
  // have to pass through here before their directory is taken.
  for (auto& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && p[1] == ':' && IsAsciiLetter(p[0])) p.erase(0, 2);
  return p;
}

// Accepts both separators, so it also works on paths that did not go through NormalPath.
std::string NamePart(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing "/", the form in which MarkListedFile compares it with a configured
// directory; a bare name gives an empty string.
std::string DirPart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The names matching dir + mask (any case), files or directories.
std::vector<SearchRec> Find(const std::string& dir, const std::string& mask, bool directories) {
  std::vector<SearchRec> found;
  SearchRec s;
  for (IoResult r = FindFirst(dir + mask, directories ? kAttrDirectory : kAttrArchive, s, true); r.ok();
       r = FindNext(s)) {
    // The attribute passed to FindFirst is not relied on alone: each hit is checked again, so a
    // directory search returns no plain files and a file search no directories.
    if (directories && !(s.Attr & kAttrDirectory)) continue;
    if (!directories && (s.Attr & kAttrDirectory)) continue;
    // Only the result fields are copied out, since s itself goes on through FindNext to
    // CloseSearch.
    SearchRec copy;
    copy.Name = s.Name;
    copy.Attr = s.Attr;
    copy.Size = s.Size;
    copy.Time = s.Time;
    found.push_back(std::move(copy));
  }
  CloseSearch(s);
  return found;
}

// One folder read once: its entries, for several masks.
struct Entry {
  std::string name;
  // Upper-cased once here, so that Matching can test several masks against the entry without
  // regard to case while name keeps the spelling on disk.
  std::string upper;
  bool directory = false;
  std::int64_t size = 0;
};
using Listing = std::vector<Entry>;

// A snapshot: files created, renamed or erased after this call do not show in it, so the scans
// working from it must cope with a name that is gone.
Listing ListFolder(const std::string& dir) {
  Listing all;
  SearchRec s;
  for (IoResult r = FindFirst(dir + "*", kAttrDirectory | kAttrArchive, s); r.ok(); r = FindNext(s))
    all.push_back({s.Name, UpStr(s.Name), (s.Attr & kAttrDirectory) != 0, s.Size});
  CloseSearch(s);
  return all;
}

// The names of the listing matching mask (any case), files or directories.
std::vector<std::string> Matching(const Listing& all, const std::string& mask, bool directories) {
  const std::string upper = UpStr(mask);
  std::vector<std::string> names;
  for (const auto& e : all)
    if (e.directory == directories && e.name != "." && e.name != ".." && MatchDosMask(upper, e.upper))
      names.push_back(e.name);
  return names;
}

// Adds one file unless the list is full. The caller's full flag is shared by its whole collection,
// so the limit is logged for the first refused file and not again for later ones.
bool AddCandidate(OutboundPass& pass, const std::string& name, char kind, bool emptyBundle, bool& full) {
  if (pass.Candidates.size() >= kMaxCleaningCandidates) {
    if (!full)
      Log(0, Main, '?', "Outbound cleaning takes the first " + std::to_string(kMaxCleaningCandidates) +
                            " files; " + KindDir(kind) + name + " and later files are kept");
    full = true;
    return false;
  }
  // The index is the size before the push below, so this line must come first. ByName stores
  // positions and not pointers because Candidates may reallocate as it grows.
  pass.ByName[UpStr(name)].push_back(pass.Candidates.size());
  pass.Candidates.push_back({name, kind, emptyBundle});
  return true;
}

bool EndsInTwoDigits(const std::string& name) {
  return name.size() >= 2 && name[name.size() - 1] >= '0' && name[name.size() - 1] <= '9' &&
         name[name.size() - 2] >= '0' && name[name.size() - 2] <= '9';
}

// Marks the candidates a list line names: the same name (any case) in the same
// directory (any spelling); a line without a directory marks by name.
bool MarkListedFile(OutboundPass& pass, const std::string& line) {
  // Example: "C:\queue\A.ZIP" gives the name "A.ZIP" and the directory "/queue/". The name finds
  // the possible candidates through ByName, then the directory decides which of them is meant.
  const std::string path = NormalPath(line);
  const std::string name = NamePart(path);
  const auto it = pass.ByName.find(UpStr(name));
  if (it == pass.ByName.end()) return false;
  const std::string dir = DirPart(path);
  bool marked = false;
  for (const std::size_t i : it->second) {
    CleaningCandidate& c = pass.Candidates[i];
    // A marked candidate keeps its place in Candidates and ByName, and only its name is blanked;
    // erasing the element would shift the positions stored for the others.
    if (c.Name.empty()) continue;
    const std::string candDir = KindDir(c.Kind);
    // The plain text comparison comes first, and SameDirectory is asked only when the spellings
    // differ.
    if (dir.empty() || EqualNoCase(dir, candDir) || SameDirectory(dir, candDir)) {
      c.Name.clear();
      marked = true;
    }
  }
  return marked;
}

// Node settings of the current node.
bool ToHold() {
  const auto& n = NodeCache.CurNode;
  return NodeCache.NodeFound && !n.HoldDir.empty() && n.CopyOtherFiles;
}

// Bit 1 of InetReroute admits crash files and bit 2 hold files; other flavours need neither. With
// InetReroute 2, a hold file is mailed, a crash file stays for the mailer, and a file that is
// neither is mailed.
bool ToReroute(bool crash, bool hold) {
  const auto& n = NodeCache.CurNode;
  if (!NodeCache.NodeFound || n.EmailAddress.empty() || n.InetSend != 4) return false;
  if (crash && !(n.InetReroute & 1)) return false;
  if (hold && !(n.InetReroute & 2)) return false;
  return true;
}

bool ExchangeFormat() { return NodeCache.CurNode.InetGateway == 2 || NodeCache.CurNode.InetGateway == 3; }

// Sends one file by mail; True when the mail transport took it.
bool MailFile(const std::string& path) {
  const auto send = OutboundMail.mailFileToNode ? OutboundMail.mailFileToNode : &MailFileToNode;
  if (!send(NodeCache.CurNode, path, ExchangeFormat())) {
    Log(0, Main, '!', "Unable to send " + path + " by mail: left in place");
    return false;
  }
  ++RunCounters.RunRerouted;
  return true;
}

bool HasFlag(const Listing& all) {
  return !Matching(all, "*.BSY", false).empty() || !Matching(all, "*.CSY", false).empty();
}

// The letter after the name's last "." (upper-cased); 0 when none.
char FlavourLetter(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot + 1 >= name.size() ? 0 : UpCase(name[dot + 1]);
}

// Opens a list file for reading, waiting up to 30 seconds while another program
// holds it; False (and busy) when it stayed locked or vanished.
bool OpenLocked(BufferedStream& s, OutboundPass& pass) {
  // Counts waits, not attempts: with kLockedWaits at 30 there are up to 31 tries to open and 30
  // calls of RetryWait(1) between them.
  for (int wait = 0;; ++wait) {
    const IoResult r = s.Open(kModeReadShared);
    if (r.ok()) return true;
    // A file that vanished has no lines left to read, so the wait ends without raising Busy, and
    // the cleaning may still go ahead.
    if (!EntryExists(s.Name())) return false;
    if (wait == kLockedWaits) {
      // The lines of a locked list stay unread and the files they name unmarked, so Busy must stop
      // the cleaning.
      pass.Busy = true;
      return false;
    }
    Log(0, Main, '!', s.Name() + " locked, retrying for 30 seconds");
    RetryWait(1);
  }
}

}  // namespace

void OutboundPass::DropCandidates() {
  Candidates.clear();
  ByName.clear();
  Dropped = true;
}

std::string TodayArcMailDay() {
  // A day number outside 1 to 7 falls back to 1, which keeps the index inside kDays. Example: 3
  // picks kDays[2] and gives ".TU".
  const std::uint8_t d = TodayDayOfWeek();
  return std::string(".") + kDays[(d >= 1 && d <= 7 ? d : 1) - 1];
}

void CollectOutboundCandidates(OutboundPass& pass) {
  bool full = false;
  const std::string tic = Cfg->TicPath.str(), queue = Cfg->QueuePath.str(), out = Cfg->OutboundPath.str();
  if (!tic.empty()) {
    // The two TIC masks do not overlap once the digits are checked: "X.TIC" and "X.C1C" end in C
    // and come from the first, "X.C05" ends in two digits and comes from the second.
    for (const auto& f : Find(tic, "*.??C", false)) AddCandidate(pass, f.Name, 'T', false, full);
    for (const auto& f : Find(tic, "*.C??", false))
      if (EndsInTwoDigits(f.Name)) AddCandidate(pass, f.Name, 'T', false, full);
  }
  if (!queue.empty())
    for (const auto& f : Find(queue, "*.*", false)) AddCandidate(pass, f.Name, 'Q', false, full);
  if ((CmdEcho || CmdScan) && !out.empty()) {
    const std::string today = UpStr(TodayArcMailDay());
    for (const auto& f : Find(out, "*.*", false)) {
      // A bundle has its day extension at position 8, so "0000FFFF.MO1" yields ".MO". Bundles of
      // today are left out and so can never be erased in this pass.
      if (!IsArcMailBundleName(f.Name) || UpStr(f.Name.substr(8, 3)) == today) continue;
      AddCandidate(pass, f.Name, 'A', f.Size == 0, full);
    }
  }
  if (tic.empty()) return;
  // Must follow the collection above, as marking works only on candidates already in the list.
  for (const auto& f : Find(tic, "????????._??", false)) {
    BufferedStream s(tic + f.Name);
    if (!s.Open(kModeReadShared).ok()) continue;
    std::string line;
    while (ReadStreamLine(s, line)) MarkListedFile(pass, line);
    s.Close();
  }
}

bool MarkFileInUse(OutboundPass& pass, const std::string& path) {
  const auto it = pass.ByName.find(UpStr(NamePart(path)));
  if (it == pass.ByName.end()) return false;
  bool marked = false;
  // Unlike MarkListedFile this ignores the directory, so files of the same name in the queue and
  // TIC directories are both kept. In doubt a file survives.
  for (const std::size_t i : it->second) {
    // The result tells whether a name was still set, so naming the same file a second time returns
    // false.
    marked = marked || !pass.Candidates[i].Name.empty();
    pass.Candidates[i].Name.clear();
  }
  return marked;
}

void CleanOutbound(OutboundPass& pass) {
  // Pre-release entries are marked last of all, just before erasing; both the TIC and the file it
  // announces are kept.
  for (const auto& e : PreRelease.PreReleaseArray) {
    MarkFileInUse(pass, e.TicName.str());
    MarkFileInUse(pass, e.FileName.str());
  }
  if (!pass.Dropped) {
    for (const auto& c : pass.Candidates) {
      if (c.Name.empty()) continue;
      const std::string path = KindDir(c.Kind) + c.Name;
      // The size is read again because the file may have grown since it was collected; a bundle
      // that is no longer empty is kept.
      if (c.EmptyBundle) {
        if (GetFileSize(path) == 0) IgnoreResult(EraseFile(path));  // a sent bundle, whatever NoKill says
        continue;
      }
      if (NoKill) continue;
      const char* prefix = c.Kind == 'A' ? "orphan " : "sent ";
      const std::string text = c.Kind == 'A' ? "ArcMail"
                               : c.Kind == 'T' ? (UpStr(c.Name).find(".TIC") != std::string::npos ? "TIC" : "TIC archive")
                                               : "pass through";
      const IoResult r = EraseFile(path);
      if (r.ok()) {
        Log(0, Main, '#', std::string("Deleting ") + prefix + text + " file '" + path + "'");
      } else {
        Log(0, Main, '?', "Unable to delete " + path + ": " + RunErrorText(r));
      }
    }
  }
  // Freed after use, so a second call with the same pass finds nothing to erase.
  pass.Candidates.clear();
  pass.ByName.clear();
}

bool HoldFileQueueEntry(OutboundPass& pass, const stq_record& entry, const netaddress& address) {
  (void)pass;
  // Makes the addressee the current node, which ToHold, ToReroute and MailFile below all read.
  FindNode(address);
  const std::uint32_t flags = entry.hdr.flags;
  const std::string addr = StqAddress(entry), path = StqPath(entry);
  bool done = false;
  if (ToHold()) {
    Log(0, Main, '#', "Moving file to holding directory for " + addr);
    done = HandleAttachedFile(path, kAttachHoldKill, true);
  } else if (ToReroute((flags & kStqCrash) != 0, (flags & kStqHold) != 0)) {
    Log(0, Main, '#', "Re-routing files via internet for " + addr);
    done = MailFile(path);
    if (done) IgnoreResult(EraseFile(path));
  } else {
    return false;
  }
  // The entry is closed only after the move or mail succeeded, so a failed one remains in the
  // queue for the mailer.
  return done && MarkFileQueueEntryDone(entry);
}

void ScanFileQueue(OutboundPass& pass) {
  const std::string dir = Cfg->MailerOutboundPath.str();
  if (dir.empty() || !EntryExists(dir + kFileQueueName)) return;
  if (!OpenFileQueue(dir, static_cast<std::int8_t>(Cfg->TimeZone.get()))) return;
  stq_record e{};
  while (ReadFileQueueEntry(e)) {
    netaddress a{};
    ParseAddress(a, StqAddress(e), Cfg->Akas[0]);
    if (e.hdr.flags.get() & kStqOurs) {
      // The walk reads on from its own position; a hold moves the reader nowhere.
      HoldFileQueueEntry(pass, e, a);
    }
    // Runs for every entry read, whatever the hold returned, so a file whose move or mail failed
    // is still protected from the cleaning.
    MarkListedFile(pass, StqPath(e));
  }
  CloseFileQueue();
}

void ScanQueueFiles(OutboundPass& pass) {
  const std::string dir = Cfg->MailerOutboundPath.str();
  if (dir.empty()) return;
  for (const auto& f : Find(dir, "Q-*.*", false)) {
    BufferedStream s(dir + f.Name);
    if (!s.Open(kModeReadShared).ok()) continue;
    std::string line;
    // Leading fields of one character and a space are stripped, then the line is cut at the next
    // space: "A B /queue/x.zip 1" comes down to "/queue/x.zip".
    while (ReadStreamLine(s, line)) {
      while (line.size() > 1 && line[1] == ' ') line.erase(0, 2);
      CutAtChar(line, ' ');
      // The directory must equal QueuePath or TicPath apart from case; lines pointing elsewhere
      // cannot name a queue or TIC candidate and are passed over.
      const std::string lineDir = DirPart(NormalPath(line));
      if (EqualNoCase(lineDir, Cfg->QueuePath.str()) || EqualNoCase(lineDir, Cfg->TicPath.str()))
        MarkListedFile(pass, line);
    }
    s.Close();
  }
}

namespace {

// Handles the listed files matching mask in one of three ways: the named files are moved to the
// holding directory, mailed, or just marked as in use. With merge, lines of the third way are also
// carried over into the node's flow file.
void HoldFlowFiles(OutboundPass& pass, const std::string& directory, const Listing& all, const std::string& mask,
                   bool merge) {
  // The configured extra extension need not start with a flavour letter, so its files skip the
  // letter test below.
  const bool extraMask = !Cfg->ExtraFlowExt.empty() && EqualNoCase(mask, "*." + Cfg->ExtraFlowExt.str());
  for (const auto& fileName : Matching(all, mask, false)) {
    const char letter = FlavourLetter(fileName);
    if (!extraMask && letter != 'C' && letter != 'H' && letter != 'F' && letter != 'D' && letter != 'I') continue;
    const std::string name = directory + fileName;
    netaddress a{};
    if (ParseOutboundName(directory, fileName, a)) {
      FindNode(a);
    } else {
      // CurNode may still hold the node of the previous file; without this, a name that is no
      // address would be held or mailed under that node's settings.
      NodeCache.NodeFound = false;
    }
    const bool crash = letter == 'C', hold = letter == 'H';
    const bool toHold = ToHold(), toReroute = !toHold && ToReroute(crash, hold);
    const std::string addr = AddrToStr(a);
    // A file this scan changes is worked on under our busy flag of the node, so the
    // mailer never reads it half done; a node that became busy is left for now.
    const std::string base = fileName.substr(0, fileName.rfind('.'));
    BusyFlag flag;
    // A plain marking run changes nothing and takes no flag. If the flag is refused, the file's
    // lines stay unread, so Busy is raised to stop the cleaning.
    if ((toHold || toReroute || merge) && flag.Take(directory, base) == BusyFlag::Result::Busy) {
      pass.Busy = true;
      continue;
    }
    BufferedStream s(name, 4096);
    if (!OpenLocked(s, pass)) continue;
    std::string merged, kept;  // lines for the flow file; lines that could not be handled
    std::string line;
    while (ReadStreamLine(s, line)) {
      if (line.empty()) continue;
      std::string path = line;
      // The prefix says what happens to the file after sending: '#' empties it, '^' erases it, and
      // without one it stays. Example: "^/queue/a.zip" splits into '^' and "/queue/a.zip".
      const char prefix = path[0] == '#' || path[0] == '^' ? path[0] : 0;
      if (prefix) path.erase(0, 1);
      if (toHold) {
        Log(0, Main, '#', "Moving files to holding directory for " + addr);
        const std::uint8_t action = prefix == '#' ? kAttachHoldTruncate : prefix == '^' ? kAttachHoldKill : kAttachHold;
        if (!HandleAttachedFile(path, action, true)) kept += line + "\n";
      } else if (toReroute) {
        Log(0, Main, '#', "Re-routing files via internet for " + addr);
        if (!MailFile(path)) {
          // The whole line is kept, prefix included, so a later run treats the file in the same
          // way.
          kept += line + "\n";
        } else if (prefix == '#') {
          IgnoreResult(EmptyFile(path));
        } else if (prefix == '^') {
          IgnoreResult(EraseFile(path));
        }
      } else {
        MarkListedFile(pass, path);
        if (merge) merged += line + "\n";
      }
    }
    // The stream has to be closed before the list file is erased or replaced below.
    s.Close();
    if (toHold || toReroute) {
      // What could not be handled stays listed for the mailer.
      const IoResult r = kept.empty() ? EraseFile(name) : WriteIntoPlace(name, kept.data(), kept.size());
      if (!r.ok()) Log(0, Main, '?', "Unable to rewrite " + name + ": " + RunErrorText(r));
    } else if (merge) {
      // Example: "139C0001.CTV" goes to "139c0001.clo", or to the spelling of that name already on
      // disk, so no second flow file differing only in case appears.
      const std::string flow = directory + SpellingOnDisk(directory, LowStr(base) + "." + LoCase(letter) + "lo");
      const IoResult r = merged.empty() ? IoResult(kIoOk) : AppendCreating(flow, merged);
      // The side file goes only after its lines are in the flow file; a failed append leaves it
      // for the next run. With no lines to carry over, it is simply erased.
      if (r.ok()) {
        IgnoreResult(EraseFile(name));
      } else {
        Log(0, Main, '!', "Unable to merge " + name + " into " + flow + ": " + RunErrorText(r));
      }
    }
  }
}

// Moves or mails the packets of held and re-routed nodes. It needs no pass, because a packet
// skipped here names no other files that the cleaning would have to spare.
void HoldPackets(const std::string& directory, const Listing& all, const std::string& mask) {
  for (const auto& fileName : Matching(all, mask, false)) {
    netaddress a{};
    if (!ParseOutboundName(directory, fileName, a)) continue;
    FindNode(a);
    const char letter = FlavourLetter(fileName);
    const bool toHold = ToHold(), toReroute = !toHold && ToReroute(letter == 'C', letter == 'H');
    if (!toHold && !toReroute) continue;
    BusyFlag flag;  // binkd may be sending it: only while the node is not busy
    if (flag.Take(directory, fileName.substr(0, fileName.rfind('.'))) == BusyFlag::Result::Busy) continue;
    const std::string old = directory + fileName;
    // The packet gets a unique packet name before it is handed over, so it leaves the outbound
    // under that name and not under the one made from the node address.
    const std::string renamed = UniquePktName(directory);
    if (!RenameFileTo(old, renamed).ok()) continue;
    const std::string addr = AddrToStr(a);
    bool done;
    if (toHold) {
      Log(0, Main, '#', "Moving netmails to holding directory for " + addr);
      done = HandleAttachedFile(renamed, kAttachHoldKill, true);
    } else {
      Log(0, Main, '#', "Re-routing netmails via internet for " + addr);
      done = MailFile(renamed) && EraseFile(renamed).ok();
    }
    // A packet that could not be handled goes back to the mailer under its name.
    if (!done && !RenameFileTo(renamed, old).ok())
      Log(0, Main, '!', "Netmail packet " + old + " left as " + renamed);
  }
}

// The four scans of one outbound or point folder.
void ScanFolder(OutboundPass& pass, const std::string& folder, const Listing& all) {
  // Returning here leaves every list of the folder unread, so Busy must be raised or the files
  // they name would be erased.
  if (HasFlag(all)) {
    pass.Busy = true;
    return;
  }
  HoldFlowFiles(pass, folder, all, "*.?LO", false);
  // Side files come after the flow files, since merging adds lines to flow files; those lines are
  // marked during the merge and need no second reading.
  HoldFlowFiles(pass, folder, all, "*.?TV", true);
  if (!Cfg->ExtraFlowExt.empty()) HoldFlowFiles(pass, folder, all, "*." + Cfg->ExtraFlowExt.str(), false);
  HoldPackets(folder, all, "*.?UT");
}

}  // namespace

// Reads the folder itself and does not look for busy flags of the whole folder; ScanFolder does
// that check and shares one listing among its masks.
void HoldFlowFile(OutboundPass& pass, const std::string& directory, const std::string& mask, bool merge) {
  HoldFlowFiles(pass, directory, ListFolder(directory), mask, merge);
}

void HoldNetmailPackets(OutboundPass& pass, const std::string& directory, const std::string& mask) {
  (void)pass;
  HoldPackets(directory, ListFolder(directory), mask);
}

void ScanOutboundDirectory(OutboundPass& pass, const std::string& directory, const std::string& mask) {
  std::vector<std::string> outbounds;
  if (mask.empty()) {
    if (DirExists(directory)) outbounds.push_back(directory + "/");
  } else {
    // Example: "/fido/out" with ".*" searches "/fido/" for "out.*". Of the hits, "out" and
    // "out.002" are taken, while "out.bak" is not, as "k" is no hex digit.
    const auto slash = directory.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
    const std::string last = directory.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const auto& d : Find(parent, last + mask, true)) {
      // The root itself and its zone folders (an extension of three or four hex digits).
      const std::string ext = d.Name.size() > last.size() ? d.Name.substr(last.size()) : std::string();
      if (!ext.empty() && !(ext[0] == '.' && (ext.size() == 4 || ext.size() == 5) && IsHexStr(ext.substr(1))))
        continue;
      outbounds.push_back(parent + d.Name + "/");
    }
  }
  for (const auto& out : outbounds) {
    const Listing all = ListFolder(out);
    if (HasFlag(all)) {  // the whole outbound, its points too
      pass.Busy = true;
      continue;
    }
    ScanFolder(pass, out, all);
    // Each point folder is listed just before its scan. A busy flag inside one skips that folder
    // alone, though it still sets Busy for the pass.
    for (const auto& p : Matching(all, "*.PNT", true)) {
      const std::string folder = out + p + "/";
      ScanFolder(pass, folder, ListFolder(folder));
    }
  }
}

void ScanFlowFiles(OutboundPass& pass) {
  std::fputs("Scanning ?lo files\n", stdout);
  std::fflush(stdout);
  pass.Busy = false;
  const std::string root = OutboundRoot();
  if (root.empty()) {
    Log(0, Main, '!', "No mailer outbound directory set: flow files not scanned, outbound not cleaned");
    // Without an outbound there are no flow files to mark anything, so every candidate would look
    // unused; the cleaning is given up instead.
    pass.DropCandidates();
    return;
  }
  ScanOutboundDirectory(pass, root, ".*");
  for (std::uint8_t i = 1; i <= Cfg->ZoneDomains.size(); ++i) {
    const std::string dir = DomainOutboundDir(i);
    if (dir.empty()) continue;
    // Only the last part of the path is matched to its spelling on disk; the parent is used as
    // configured. The empty mask then scans just this folder and its points.
    const auto slash = dir.rfind('/');
    const std::string parent = dir.substr(0, slash + 1);
    ScanOutboundDirectory(pass, parent + SpellingOnDisk(parent, dir.substr(slash + 1)), "");
  }
  // Checked once after all outbounds: a single busy one drops every candidate, because its unread
  // lists could name any of them.
  if (pass.Busy) {
    Log(0, Main, '!', "System is busy, .?LO files will not be scanned");
    pass.DropCandidates();
  }
}

void MoveInboundOrphans() {
  // With no configuration or no received-files directory nothing is moved, but the list of known
  // files is still freed at the end.
  const std::string rcvd = Cfg ? Cfg->RcvdPath.str() : std::string();
  if (!rcvd.empty()) {
    for (const auto* dirField : {&Cfg->InboundPath, &Cfg->SecondInboundPath}) {
      const std::string dir = dirField->str();
      if (dir.empty()) continue;
      for (const auto& f : Find(dir, "*.*", false)) {
        if (!IsUnknownInboundFile(f.Name)) continue;
        const auto dot = f.Name.find('.');
        if (f.Name == ")(.ID") continue;
        if (dot != std::string::npos) {
          // The type is taken from the first dot and from the last: "a.b.dt" gives ".B.D" and
          // ".DT", and is kept because of the latter. The day test uses two letters, so ".MO1"
          // counts as ".MO".
          const std::string ext4 = UpStr(f.Name.substr(dot, 4)), ext3 = ext4.substr(0, 3);
          const std::string last = UpStr(f.Name.substr(f.Name.rfind('.')));
          bool keep = ext4 == ".PKT" || ext4 == ".TIC" || ext4 == ".PTF" || ext4 == ".REQ" || last == ".DT" ||
                      last == ".HR";
          for (const char* d : kDays) keep = keep || ext3 == std::string(".") + d;
          // Keeps ".C00" to ".C99", the numbered extensions that CollectOutboundCandidates also
          // looks for in the TIC directory.
          if (ext4.size() == 4 && ext4[1] == 'C' && ext4[2] >= '0' && ext4[2] <= '9' && ext4[3] >= '0' && ext4[3] <= '9')
            keep = true;
          if (keep) continue;
        }
        // MoveFile returns false on success, so the negated branch is the one that counts and logs
        // the move.
        if (!MoveFile(dir, rcvd, f.Name, false)) {
          ++RunCounters.RunMovedAside;
          Log(64, Main, '#', "Moved Orphan '" + dir + f.Name + "' to Rcvd '" + f.Name + "'");
        } else {
          std::string why;
          MoveErrorText(why);
          Log(64, Main, '!', "Error moving '" + dir + f.Name + "' to Rcvd: " + why);
        }
      }
    }
  }
  FreeKnownInboundFiles();
}

}  // namespace tvx
