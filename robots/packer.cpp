/*
 * Turns queued mail packets into archived bundles for other systems and writes the echomail copies
 * that fill that queue. ExportEchomail appends one copy per linked system to a ".QQQ" packet;
 * later PackOutboundMail closes each such packet, has an archiver add it to the destination's
 * bundle and passes a new bundle to the mailer. PackerState carries the bundle stems already
 * owned, the open export packets and the counters. The bundle steps read NodeCache.CurNode, so
 * FindNode for the destination has to run before them. A packet that cannot be archived is renamed
 * back into the queue.
 */
#include "robots/packer.h"

#include <algorithm>
#include <vector>

#include "common/address.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/strictparse.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "fileecho/archive.h"
#include "fileecho/outpack.h"
#include "msgbase/kludges.h"
#include "msgbase/msg_pkt.h"
#include "outbound/filequeue.h"
#include "outbound/flowfile.h"
#include "outbound/queuefile.h"

namespace tvx {

PackerStateRec PackerState;

// Closing comes first so that each held packet gets its Destroy call and a failure is logged; the
// assignment then drops the stem owners, the counters and the netmail hook as well.
void PackerStateRec::Reset() {
  CloseExportPackets();
  *this = PackerStateRec{};
}

namespace {

// The initializer does the work: it registers the reset at start-up, and the constant itself is
// not read.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { PackerState.Reset(); });

std::string Dir(std::string_view configured) {
  std::string d(configured);
  AddSlash(d, '/');
  return d;
}

// Gives an empty string while no configuration is loaded, so callers build relative names then;
// PackOutboundMail returns before that can happen.
std::string OutboundMailDir() { return Cfg ? Dir(Cfg->OutboundPath.view()) : std::string(); }

// Packs the four 16-bit parts side by side, zone highest, so two keys are equal only for the same
// address: 2:280/1.0 gives 0x0002011800010000. The domain takes no part.
std::uint64_t AddressKey(const netaddress& a) {
  return (std::uint64_t{a.zone.get()} << 48) | (std::uint64_t{a.net.get()} << 32) |
         (std::uint64_t{a.node.get()} << 16) | std::uint64_t{a.point.get()};
}

// "2:280/1.0", and "@domain" when the zone-to-domain table names the zone.
std::string FullAddressText(const netaddress& a) {
  // This text is the input of the bundle stem's CRC, so any change to its form, even an omitted
  // ".0", gives every node new bundle names.
  std::string text = std::to_string(a.zone.get()) + ":" + std::to_string(a.net.get()) + "/" +
                     std::to_string(a.node.get()) + "." + std::to_string(a.point.get());
  for (const ZoneDomainRec& z : Cfg->ZoneDomains) {
    // The first entry with the address's zone ends the search even when its domain is empty; the
    // text then stays without one.
    if (z.Zone != 0 && z.Zone == a.zone) {
      if (!z.Domain.empty()) text += "@" + LowStr(z.Domain.str());
      break;
    }
  }
  return text;
}

// The name after the last "/" or "\\" (the whole text when it has none).
std::string NamePart(const std::string& path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The modes in which bundles are listed in flow files. It decides whether stems are read from
// them, whether a busy flag is taken and how a new bundle is handed over.
bool FlowMode() {
  const MailerModeType m = static_cast<MailerModeType>(Cfg->MailerMode);
  return m == BinkleyMode || m == PortalOfPower || m == McMailMode;
}

// The owners of the bundle stems the flow files of the mailer outbound name.
void ReadFlowFileStems() {
  auto& st = PackerState;
  if (st.FlowFilesRead) return;
  // Set before the scan, so the directories are read at most once until Reset, even when the mode
  // uses no flow files or some cannot be read.
  st.FlowFilesRead = true;
  if (!FlowMode()) return;
  std::vector<std::string> dirs;
  for (const ZoneDomainRec& z : Cfg->ZoneDomains) {
    if (z.Zone == 0) continue;
    const std::string d = ZoneOutboundDir(z.Zone);
    // Zones may share a directory; the list keeps each one once so its flow files are not read
    // twice.
    if (!d.empty() && std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  }
  // The main address's zone is added even when the zone table does not list it.
  const std::string root = ZoneOutboundDir(Cfg->Akas[0].zone);
  if (!root.empty() && std::find(dirs.begin(), dirs.end(), root) == dirs.end()) dirs.push_back(root);
  for (const std::string& d : dirs) {
    SearchRec s;
    for (IoResult r = FindFirst(d + "/*.?lo", kAttrAnyFile, s, true); r.ok(); r = FindNext(s)) {
      netaddress owner{};
      if (!ParseOutboundName(d, s.Name, owner)) continue;
      try {
        TextFile f;
        AssignText(f, d + "/" + s.Name);
        if (!TextOpenRead(f).ok()) continue;
        std::string line;
        while (!TextEof(f)) {
          TextReadLine(f, line);
          // A line may carry marks before the path and a directory in it: "^/out/0123abcd.mo0" is
          // cut down to "0123abcd.mo0", whose stem is 0x0123abcd.
          std::string name = line;
          while (!name.empty() && (name[0] == '#' || name[0] == '^' || name[0] == '~' || name[0] == '-')) name.erase(0, 1);
          name = NamePart(name);
          if (!IsArcMailBundleName(name)) continue;
          std::uint32_t stem = 0;
          if (!ParseHexDigits(name.substr(0, 8), 8, 8, stem)) continue;
          // The first owner found for a stem keeps it; a later flow file naming the same stem
          // changes nothing.
          st.StemOwners.try_emplace(stem, AddressKey(owner));
        }
        IgnoreResult(TextClose(f));
      } catch (const RunError&) {
        // An unreadable flow file names no stem.
      }
    }
    CloseSearch(s);
  }
}

// The eight digits of a node's bundles: its own, or the next free one.
std::uint32_t BundleStem(const netaddress& a) {
  ReadFlowFileStems();
  auto& owners = PackerState.StemOwners;
  const std::uint64_t key = AddressKey(a);
  const std::uint32_t first = StrCRC32(FullAddressText(a));
  std::uint32_t stem = first;
  for (;;) {
    const auto it = owners.find(stem);
    if (it == owners.end()) {
      owners.emplace(stem, key);
      break;
    }
    if (it->second == key) break;
    ++stem;
  }
  if (stem != first) {
    Log(1, Main, '#', "Msg  Bundle name " + HexLong(first) + " is taken by another system, " + AddrToStr(a) +
                          " uses " + HexLong(stem));
  }
  return stem;
}

// Renames `from` back to a queue name: `wanted`, else the next free "<stem>-n.QQQ".
void RequeuePacket(const std::string& from, const std::string& wanted) {
  std::string target = wanted;
  // Cuts off the four characters of ".QQQ", so `wanted` must end with it. For "00010002.QQQ" the
  // next names are "00010002-1.QQQ", "00010002-2.QQQ" and so on.
  const std::string stem = wanted.substr(0, wanted.size() - 4);
  for (int n = 1; n < 1000; ++n) {
    const IoResult r = RenameNoReplace(from, target);
    if (r.ok()) return;
    // Only a name already in use is worth another try; any other error would meet the next name
    // too.
    if (r != kIoFileExists) break;
    target = stem + "-" + std::to_string(n) + ".QQQ";
  }
  Log(4, Main, '!', "Msg  Unable to queue " + from + " again as " + target);
}

// Four flavours are included for everyone. Mail status 1 or 4 adds Hold and 2 or 5 adds Crash; a
// node that was not found gets neither.
FlavourTypeSet BundleFlavours() {
  FlavourTypeSet f{};
  for (FlavourType t : {Normal, Truncate, Pvt, Lcl}) f.include(t);
  if (NodeCache.NodeFound) {
    const std::uint8_t s = NodeCache.CurNode.MailStatus;
    if (s == 1 || s == 4) f.include(Hold);
    if (s == 2 || s == 5) f.include(Crash);
  }
  return f;
}

// Hands a new bundle to the mailer; the file netmail when no writer took it.
void HandOffBundle(const netaddress& dest, const std::string& bundle, std::uint8_t aka) {
  const NodeMGRrec& node = NodeCache.CurNode;
  const FlavourTypeSet flavours = BundleFlavours();
  const std::string addr = AddrToStr(dest);
  const std::string mailerOut = Cfg->MailerOutboundPath.str();
  const MailerModeType mode = static_cast<MailerModeType>(Cfg->MailerMode);
  // An internet node skips all the mailer-specific writers and goes straight to the file netmail.
  const bool internet = node.InetSend > 1;
  if (!internet) {
    // Each branch returns only when its writer succeeded. A failed writer, or a mode without a
    // branch, falls through to the netmail below, so the bundle still gets a second way out.
    if (mode == FrontDoorSTQ) {
      if (AddToFileQueue(dest, flavours, mailerOut, bundle, true, static_cast<std::int8_t>(Cfg->TimeZone.get()))) {
        Log(2, Main, '$', "Msg  Updating STQ for " + addr + " (" + bundle + ")");
        return;
      }
    } else if (mode == TMailMode && !mailerOut.empty()) {
      if (AddToFilebox(dest, flavours.has(Hold), OutboundMailDir(), bundle, true)) {
        Log(2, Main, '$', "Msg  Updating filebox for " + addr + " (" + bundle + ")");
        return;
      }
    } else if (FlowMode()) {
      FlavourTypeSet f = flavours;
      f.include(Standard);
      if (AddToFlowFile(dest, bundle, f)) {
        Log(2, Main, '$', "Msg  Updating flo file for " + addr + " (" + bundle + ")");
        return;
      }
    } else if (mode == DBridgeMode && !mailerOut.empty()) {
      if (AddToQueueFile(dest, bundle, flavours, false)) {
        Log(2, Main, '$', "Msg  Updating queue file for " + addr + " (" + bundle + ")");
        return;
      }
    }
  }
  std::string netmail;
  bool sent = false;
  if (PackerState.SendFileNetmail) {
    sent = PackerState.SendFileNetmail(bundle, aka, internet, flavours, netmail);
  } else {
    sent = SendFileNetmail(bundle, "", aka, false, internet, flavours);
    // The built-in sender does not return the name it wrote, so it is taken from MessageState
    // right after the call.
    netmail = MessageState.LastMsgName;
  }
  if (sent) {
    Log(2, Main, '$', "Msg  Echoing to " + addr + " (" + netmail + ") (" + bundle + ")");
    return;
  }
  Log(4, Main, '!', "Msg  Unable to hand " + bundle + " to the mailer for " + addr + ", it stays in the outbound");
}

// The AKA index of the origin: the first own address equal to it, 0 when none is.
std::uint8_t AkaIndexOf(const netaddress& origin) {
  for (std::size_t i = 0; i < kAkaCount; ++i) {
    // An own address with zone 0 counts as unset and maps to index 0 instead of its own position.
    if (SameAddress(Cfg->Akas[i], origin)) return Cfg->Akas[i].zone == 0 ? 0 : static_cast<std::uint8_t>(i);
  }
  return 0;
}

struct QueuedPacket {
  netaddress origin{}, dest{};
};

// Step 1 and 2: the header's two systems; the end marker added when the walk of the
// messages finds none. False for a packet that cannot be opened or is short.
bool CloseQueuePacket(const std::string& name, QueuedPacket& q) {
  try {
    std::unique_ptr<TPktFile> pkt = TPktFile::OpenAppend(name);
    BufferedStream& s = pkt->Stream();
    // The position left by OpenAppend is the only sign of whether an end marker exists, so it is
    // saved before the header is read from offset 0.
    const std::int64_t pos = s.Pos();
    const std::int64_t size = s.Size();
    if (size < 58) return false;
    std::array<std::uint8_t, 58> raw{};
    s.Seek(0);
    if (s.Read(raw.data(), raw.size()) != raw.size()) return false;
    TPktHeaderInfo info;
    TPktFile::DecodeHeader(info, raw);
    // For this packet type the zones and points are not taken from the header: both ends get the
    // main address's zone and point 0.
    if (info.PktType == ptType2) {
      info.OrigZone = info.DestZone = Cfg->Akas[0].zone;
      info.OrigPoint = info.DestPoint = 0;
    }
    q.origin = netaddress{info.OrigZone, info.OrigNet, info.OrigNode, info.OrigPoint};
    q.dest = netaddress{info.DestZone, info.DestNet, info.DestNode, info.DestPoint};
    // OpenAppend stands over a marker when there is one, else at the end.
    if (pos == size) {
      s.Seek(pos);
      pkt->WriteEnd();
    }
    pkt->Destroy();
    return true;
  } catch (const FileStreamError& e) {
    Log(4, Main, '!', std::string("Msg  Unable to open queue packet: ") + e.what());
  } catch (const RunError& e) {
    Log(4, Main, '!', "Msg  Unable to close queue packet " + name + ": " + e.what());
  }
  return false;
}

bool IsLocalPoint(const netaddress& a) { return Cfg->PointNet != 0 && SameAddress(a, Cfg->PointNetAddress); }

// Takes one queue packet through all its steps. Up to the rename an early return leaves it under
// its queue name; after that, a failed move or pack goes through RequeuePacket so that a later run
// finds it again.
void PackOne(const std::string& outDir, const std::string& queueName) {
  const std::string queuePath = outDir + queueName;
  QueuedPacket q;
  if (!CloseQueuePacket(queuePath, q)) return;

  const bool local = IsLocalPoint(q.dest);
  BusyFlag busy;
  if (!local) {
    // Loads the node record that the holding directory, archiver, flavours and internet setting
    // are read from further down. A local packet needs none of these.
    FindNode(q.dest);
    NodeOutbound where;
    // The busy flag concerns only nodes served through flow files. With a holding directory of its
    // own the bundle is not handed to the mailer, so no flag is taken.
    if (FlowMode() && NodeCache.CurNode.HoldDir.empty() && LocateNodeOutbound(q.dest, where) &&
        EnsureDirectory(where.zoneDir)) {
      // A directory below the zone's own is made first, since the flag is taken inside it; the
      // trailing slash is cut off for the call.
      if (!where.dir.empty() && where.dir != where.zoneDir + "/") IgnoreResult(EnsureDirectory(where.dir.substr(0, where.dir.size() - 1)));
      if (busy.Take(where.dir, where.base) == BusyFlag::Result::Busy) {
        Log(1, Main, '#', "Msg  " + AddrToStr(q.dest) + " is busy, " + queueName + " waits for the next run");
        return;
      }
    }
  }

  // The packet leaves its ".QQQ" name before anything is packed, so the name placed in the bundle
  // is this unique one and the queue name is free for new mail.
  const std::string pktPath = UniquePktName(outDir);
  if (!RenameNoReplace(queuePath, pktPath).ok()) {
    Log(4, Main, '!', "Msg  Unable to rename " + queuePath + " to " + pktPath);
    return;
  }
  const std::string pktName = NamePart(pktPath);
  const std::uint8_t aka = AkaIndexOf(q.origin);

  // A packet for the local point network is not bundled: it moves to the second inbound directory,
  // or the main one when no second is set. MoveFile returning True is the failure case here.
  if (local) {
    std::string in = Cfg->SecondInboundPath.empty() ? Cfg->InboundPath.str() : Cfg->SecondInboundPath.str();
    AddSlash(in, '/');
    if (MoveFile(outDir, in, pktName)) {
      Log(4, Main, '!', "Msg  Unable to move " + pktPath + " to " + in);
      RequeuePacket(pktPath, queuePath);
    }
    return;
  }

  std::string bundle;
  const bool fresh = ArcMailBundleName(q.dest, bundle);
  Log(1, Main, '#', "Msg  Packing files for " + AddrToStr(q.dest) + " (" + NamePart(bundle) + ")");
  // The bare name is enough because RunPacker starts the archiver in the outbound-mail directory.
  if (RunPacker(bundle, pktName) != 0) {
    RequeuePacket(pktPath, queuePath);
    return;
  }
  // Erased only after the archiver succeeded and the bundle was replaced, so the mail exists in at
  // least one place throughout.
  if (!EraseFile(pktPath).ok()) Log(4, Main, '!', "Msg  Unable to erase " + pktPath);
  busy.Release();
  // Only a new bundle is announced; adding to one that already holds data causes no second entry.
  // Bundles in a holding directory are not announced at all.
  if (fresh && NodeCache.CurNode.HoldDir.empty()) HandOffBundle(q.dest, bundle, aka);
}

}  // namespace

std::string BundleDayLetters() {
  static constexpr const char* kDays[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  return kDays[TodayDayOfWeek0To6() % 7];
}

// The same path is the key in PackerState.ExportPackets, so one destination maps to one held
// packet.
std::string QueuePacketName(const netaddress& address) { return OutboundMailDir() + NodeFileStem(address) + ".QQQ"; }

bool ArcMailBundleName(const netaddress& address, std::string& path) {
  const std::string dir = NodeCache.CurNode.HoldDir.empty() ? OutboundMailDir() : Dir(NodeCache.CurNode.HoldDir.view());
  const std::string base = HexLong(BundleStem(address)) + "." + BundleDayLetters();
  const bool letters = static_cast<bool>(Cfg->BundleLetters);
  // The bundles of the day by their last character ("0".."9", "A".."Z"), in any case.
  std::map<char, std::pair<std::string, std::int64_t>> found;
  SearchRec s;
  for (IoResult r = FindFirst(dir + base + "?", kAttrAnyFile, s, true); r.ok(); r = FindNext(s)) {
    if ((s.Attr & kAttrDirectory) != 0 || s.Name.size() != base.size() + 1) continue;
    const char c = UpCase(s.Name.back());
    // Keyed by the upper-case last character, the map sorts digits before letters, which makes its
    // last entry the newest bundle of the day. Letters count only when the configuration allows
    // them.
    if ((c >= '0' && c <= '9') || (letters && c >= 'A' && c <= 'Z')) found[c] = {s.Name, s.Size};
  }
  CloseSearch(s);
  if (found.empty()) {
    path = dir + base + "0";
    return true;
  }
  const auto& [high, entry] = *found.rbegin();
  // With ".MO0" empty and ".MO1" holding 500 bytes, ".MO1" is used again and False is returned.
  // With both empty, the next name is ".MO2" and the result is True.
  if (entry.second != 0) {
    path = dir + entry.first;
    return false;
  }
  // The series ends at "9" without letters and at "Z" with them; "9" is followed by "A" when
  // letters are allowed.
  const bool last = high == 'Z' || (high == '9' && !letters);
  if (!last) {
    path = dir + base + (high == '9' ? 'A' : static_cast<char>(high + 1));
    return true;
  }
  // Every character of the day is used: the first empty bundle is taken again.
  for (const auto& [c, e] : found) {
    if (e.second == 0) {
      path = dir + e.first;
      return true;
    }
  }
  path = dir + entry.first;
  return true;
}

std::uint16_t RunPacker(const std::string& bundle, const std::string& packet) {
  std::uint8_t n = NodeCache.NodeFound ? NodeCache.CurNode.Archiver : kDefaultMailArchiver;
  if (n == 0) n = kDefaultMailArchiver;
  // Archiver numbers start at 1 and the table at 0, hence n - 1. A number outside the range leaves
  // `arc` null, which ends in the 255 return below.
  const ArcRecord* arc = Archivers && n >= kArcFirst && n <= kArcLast ? &Archivers->Arc[n - 1] : nullptr;
  const std::string program = arc && !arc->AddProgram.empty() ? ResolveProgram(arc->AddProgram.view()) : "";
  if (program.empty()) {
    Log(4, Main, '!',
        "Err: Archiver not found in path: " + (arc ? arc->AddProgram.str() : "archiver " + std::to_string(n)));
    return 255;
  }
  // Stays 255 when the copy cannot be prepared and the archiver is never started, so the caller
  // still sees a failure.
  std::uint16_t code = 255;
  const bool replaced = ReplaceThroughCopy(bundle, true, [&](const std::string& staged) {
    CommandLine command;
    // `arc` cannot be null here, because a program was found only through it. The words go in the
    // order switches, bundle copy, packet.
    command.words = SplitCommandLine(arc->AddSwitches.view());
    command.words.push_back(staged);
    command.words.push_back(packet);
    command.workDir = OutboundMailDir();
    const bool capture = static_cast<bool>(Cfg->ExecHidden);
    // Without capture the archiver reads from the null device, so a prompt gets end of file
    // instead of waiting for a key.
    if (!capture) command.input = "/dev/null";
    code = ExecProgramArgs(program, command, Cfg->ExecMode, capture, false, true);
    return code == 0;
  });
  // The archiver succeeded but its copy did not take the bundle's place: 254 tells this from an
  // archiver that could not run, and the packet is queued again.
  if (code == 0 && !replaced) {
    Log(4, Main, '!', "Msg  Unable to replace " + bundle);
    return 254;
  }
  return code;
}

void PackOutboundMail() {
  if (!Cfg || Cfg->OutboundPath.empty()) return;
  const std::string outDir = OutboundMailDir();
  // The names are collected before any packing, because PackOne renames, erases and may requeue
  // files in this same directory while it works.
  std::vector<std::string> names;
  SearchRec s;
  for (IoResult r = FindFirst(outDir + "*.QQQ", kAttrAnyFile, s, true); r.ok(); r = FindNext(s)) {
    if ((s.Attr & kAttrDirectory) == 0) names.push_back(s.Name);
  }
  CloseSearch(s);
  for (const std::string& name : names) PackOne(outDir, name);
}

namespace {

// Appends one exported copy to the queue packet h.TargetPath (made with h's ends
// and password when empty or missing), through the packet held open for it when
// there is one. A failed write leaves the packet as it was before it and raises;
// False when the packet could not be opened.
bool WriteExportCopy(PacketRecord& h, const std::string& body) {
  FillPackedWords(h);
  const std::string target = h.TargetPath.str();
  auto& held = PackerState.ExportPackets;
  auto found = held.find(target);
  std::unique_ptr<TPktFile> opened;
  if (found == held.end()) {
    opened = OpenPacketFor(h);
    if (!opened) return false;
  }
  TPktFile& pkt = opened ? *opened : *found->second;
  try {
    pkt.AppendPackedMessage(h, body);
  } catch (...) {
    // The packet was cut back (or erased when new); it is not held any longer.
    if (!opened) held.erase(found);
    throw;
  }
  // Without holding, the packet is closed after every message. With holding, a newly opened one
  // moves into the map, and one found there simply stays.
  if (!PackerState.HoldExports) {
    pkt.Destroy();
  } else if (opened) {
    held.emplace(target, std::move(opened));
  }
  return true;
}

}  // namespace

void HoldExportPackets() { PackerState.HoldExports = true; }

void CloseExportPackets() {
  PackerState.HoldExports = false;
  // The map is moved out first, so the state is already empty while the packets are closed. One
  // that fails to close is logged and the rest are still closed.
  auto held = std::move(PackerState.ExportPackets);
  PackerState.ExportPackets.clear();
  for (auto& [path, pkt] : held) {
    try {
      pkt->Destroy();
    } catch (const RunError& e) {
      Log(4, Main, '!', "Msg  Unable to close " + path + ": " + e.what());
    }
  }
}

bool ExportEchomail(PacketRecord& header, MessageText& text, const SeenBySet& seenBy, const netaddress& sender) {
  // The text carries its AREA, SEEN-BY and PATH lines: it is written as it is.
  header.UseEchoPoint = false;
  header.NoSeenBy = true;
  header.AreaTag = "";
  const std::int8_t akaIndex = CurMArea.EchoAka;
  // An index that is negative or past the table falls back to the main address.
  const netaddress aka = Cfg->Akas[akaIndex >= 0 && akaIndex < static_cast<int>(kAkaCount) ? static_cast<std::size_t>(akaIndex) : 0];
  const std::size_t links = EffectiveMaxExports(Cfg->MaxExports);
  const std::string tid = MakeTidKludge();
  // The copy's text is the same for every link: read once, whole (a packet has no
  // size limit: the copy carries the message as it was received).
  std::string body;
  bool haveBody = false;
  bool allWritten = true;
  for (std::size_t i = 0; i < links && i < kMaxExportEntries; ++i) {
    const ExportEntry& e = CurMArea.Links.Entries[i];
    // The link list ends at its first entry with zone 0; anything after it is not looked at.
    if (e.Address.zone == 0) break;
    const std::string addr = AddrToStr(e.Address);
    if (SameAddress(e.Address, sender) || (e.Status & kExportSend) == 0) continue;
    if ((e.Status & kExportPaused) != 0) {
      Log(1, Main, '#', "Msg  Skipping " + addr + ", inactive system");
      continue;
    }
    if (seenBy.Marked(e.Address)) {
      Log(1, Main, '#', "Msg  Skipping " + addr + ", already in seenby list");
      continue;
    }
    // The node's packet password goes into a new packet's header: a packet held
    // open has its header already.
    header.TargetPath = QueuePacketName(e.Address);
    // A held packet needs no new header, so the node lookup and the password are skipped for it;
    // this saves one lookup per link for each further message.
    const bool held = PackerState.ExportPackets.count(header.TargetPath.str()) != 0;
    if (!held) FindNode(e.Address);
    // One header record serves every link, so the addresses are set again on each pass.
    header.OrigZone = aka.zone;
    header.OrigNet = aka.net;
    header.OrigNode = aka.node;
    header.OrigPoint = aka.point;
    header.DestZone = e.Address.zone;
    header.DestNet = e.Address.net;
    header.DestNode = e.Address.node;
    header.DestPoint = e.Address.point;
    header.PktOrigNet = header.PktOrigNode = header.PktDestNet = header.PktDestNode = 0;
    if (!held) header.PktPassword = NodeCache.CurNode.PktPassword.view();
    // The text is read at the first link that really takes a copy, and not at all when every link
    // is skipped. A failure here therefore returns before any link has been written to.
    if (!haveBody) {
      // A text that could not be written whole goes to no link: a short copy would
      // go out as if it were the message.
      try {
        RewindMessageText(text);
        if (text.Failure == kIoOk) body = ComposePacketText(text, tid, true);
      } catch (const RunError& err) {
        Log(4, Main, '!', "Msg  Unable to read the text to export: " + std::string(err.what()));
        return false;
      }
      if (text.Failure != kIoOk) {
        Log(4, Main, '!', "Msg  Unable to export, the text " + text.File.name + " could not be written (IO error " +
                              std::to_string(text.Failure) + ")");
        return false;
      }
      haveBody = true;
    }
    bool ok = false;
    try {
      ok = WriteExportCopy(header, body);
    } catch (const RunError& err) {
      // One link's failure does not stop the others; it only turns the final result to False.
      Log(4, Main, '!', "Msg  Unable to export to " + addr + ": " + err.what());
      allWritten = false;
      continue;
    }
    if (!ok) {
      Log(4, Main, '!', "Msg  Unable to export to " + addr);
      allWritten = false;
      continue;
    }
    // Counts copies, not messages: one message written to three links adds 3.
    ++PackerState.Counters.Exported;
  }
  return allWritten;
}

}  // namespace tvx
