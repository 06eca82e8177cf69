/*
 * Takes inbound mail from packets and ArcMail bundles into the message bases and on to the links.
 * ProcessInboundMail tosses the loose packets first; then each bundle is unpacked into a work
 * directory, its packets are moved to the inbound and the tossing runs again. TossPacket checks
 * header, sender and password, has each message stored, exports echomail, and then erases the
 * packet or renames it with an extension that tells the reason. The results are counted in
 * PackerState.Counters, and nested posting sessions let the packets of a run share open message
 * bases.
 */
#include "robots/tosser.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "common/address.h"
#include "common/base/runerror.h"
#include "common/base/state.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "robots/packer.h"

namespace tvx {

// Holds the TossMessage hook: when it is set, TossPacket calls it for each message in place of
// TossPackedMessage.
TosserStateRec TosserState;

void TosserStateRec::Reset() { *this = TosserStateRec{}; }

namespace {

// The constant exists for its initialiser, which registers the reset at program start; its value
// is not read.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { TosserState.Reset(); });

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The slash at the end matters: the code below joins paths as dir + name.
std::string Dir(std::string_view configured) {
  std::string d(configured);
  AddSlash(d, '/');
  return d;
}

bool EndsWithCaseBlind(const std::string& s, std::string_view tail) {
  // The size test must stay first, since the subtraction is unsigned and would wrap for a name
  // shorter than the tail.
  return s.size() >= tail.size() && UpStr(s.substr(s.size() - tail.size())) == UpStr(std::string(tail));
}

// The sorted names of the plain files of dir that `want` accepts.
std::vector<std::string> FilesOf(const std::string& dir, bool (*want)(const std::string&)) {
  // The names are collected in full and the search closed before the caller touches a file,
  // because tossing renames, erases and adds files in this same directory. Sorting makes the order
  // independent of the file system.
  std::vector<std::string> names;
  SearchRec s;
  for (IoResult r = FindFirst(dir + "*", kAttrAnyFile, s, true); r.ok(); r = FindNext(s)) {
    if ((s.Attr & kAttrDirectory) == 0 && want(s.Name) && IsPlainFile(dir + s.Name)) names.push_back(s.Name);
  }
  CloseSearch(s);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPacketName(const std::string& name) { return EndsWithCaseBlind(name, "pkt"); }

bool IsBundleName(const std::string& name) {
  static constexpr const char* kMasks[] = {"*.MO?", "*.TU?", "*.WE?", "*.TH?", "*.FR?", "*.SA?", "*.SU?"};
  const std::string upper = UpStr(name);
  return std::any_of(std::begin(kMasks), std::end(kMasks), [&](const char* m) { return MatchDosMask(m, upper); });
}

// Renames dir + name to its name up to the last "." + ext, or the next free
// "-n" form of it; never over a file.
void RenameWithReason(const std::string& dir, const std::string& name, const std::string& ext) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string target = stem + "." + ext;
  // "0A1B.pkt" with "bad" becomes "0A1B.bad", then "0A1B-1.bad", "0A1B-2.bad" and so on while the
  // name is taken. Any other error ends the tries at once, and the file keeps its old name with a
  // line in the log.
  for (int n = 1; n < 1000; ++n) {
    const IoResult r = RenameNoReplace(dir + name, dir + target);
    if (r.ok()) return;
    if (r != kIoFileExists) break;
    target = stem + "-" + std::to_string(n) + "." + ext;
  }
  Log(4, Main, '!', "Msg  Unable to rename " + dir + name + " to " + target);
}

std::string TwoDigits(std::uint16_t n) { return LeadingZero(n); }

bool SamePassword(std::string_view a, std::string_view b) { return UpStr(std::string(a)) == UpStr(std::string(b)); }

std::string Trimmed(std::string s) {
  TrimBlanks(s);
  return s;
}

}  // namespace

std::string ProductName(std::uint16_t code) {
  std::string name;
  ResolveFileName(name, SetupDir + "FTSCPROD.TVX");
  BufferedStream f(name, 512);
  if (!f.Open(kOpenRead | kShareDenyNone).ok()) return "Unknown";
  std::string line;
  try {
    // The file is a table of 31-byte records indexed by product code, so code 2 starts at byte 62.
    // A code beyond the table yields no bytes and ends as "Unknown", like each other failure here.
    f.Seek(std::int64_t{31} * code);
    char buf[31];
    const std::size_t n = f.Read(buf, sizeof buf);
    line.assign(buf, n);
  } catch (const RunError&) {
    return "Unknown";
  }
  const std::size_t eol = line.find_first_of("\r\n");
  if (eol != std::string::npos) line.resize(eol);
  if (line.empty()) return "Unknown";
  line.erase(0, 1);
  const std::size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return line.empty() ? "Unknown" : line;
}

// `second` marks a packet from the second inbound directory: sender, destination and password
// don't hold it back, and the flag is passed on to the toss of each message.
void TossPacket(const std::string& dir, const std::string& name, bool second) {
  const std::string path = dir + name;
  std::unique_ptr<TPktFile> pkt;
  try {
    pkt = TPktFile::OpenReadOnly(path);
  } catch (const FileStreamError&) {
    return;
  }
  BufferedStream& s = pkt->Stream();
  std::array<std::uint8_t, 58> raw{};
  const std::int64_t size = s.Size();
  s.Seek(0);
  if (s.Read(raw.data(), raw.size()) != raw.size()) {
    // The file is closed before it is renamed, as some platforms refuse to rename an open file.
    // The later exits keep this order.
    pkt.reset();
    Log(4, Main, '!', "Pkt file corrupt");
    RenameWithReason(dir, name, "bad");
    return;
  }
  TPktHeaderInfo info;
  TPktFile::DecodeHeader(info, raw);
  // A plain type 2 header is taken to give no zone or point, so both addresses get the zone of our
  // first AKA and point 0: 280/5 becomes 2:280/5.0 when that AKA is in zone 2.
  if (info.PktType == ptType2) {
    info.OrigZone = info.DestZone = Cfg->Akas[0].zone;
    info.OrigPoint = info.DestPoint = 0;
  }
  const std::string password = LowStr(Trimmed(info.Password));
  const netaddress origin{info.OrigZone, info.OrigNet, info.OrigNode, info.OrigPoint};
  const netaddress dest{info.DestZone, info.DestNet, info.DestNode, info.DestPoint};

  Log(4, Main, '#', "Tossing " + name + " from " + AddrToStr(origin) + " to " + AddrToStr(dest));
  std::string second2 = std::string(" \xEF\xBF\xBD\xEF\xBF\xBD(") + ProductName(info.ProductCode & 0xFF);
  if (info.PktType == ptType2Plus)
    second2 += " " + std::to_string(info.Revision & 0xFF) + "." + std::to_string(info.Revision >> 8);
  // Month counts from 0. The remainder keeps a damaged header inside the table: 14 shows as "Mar".
  second2 += std::string(") ") + (info.PktType == ptType2Plus ? "(type 2+) (" : "(type 2) (") +
             std::to_string(size / 1024) + "kb, " + std::to_string(info.Day) + "-" + kMonths[info.Month % 12] + "-" +
             std::to_string(info.Year) + " " + TwoDigits(info.Hour) + ":" + TwoDigits(info.Minute) + ":" +
             TwoDigits(info.Second) + ")";
  Log(4, Main, '#', second2);

  if (info.PktType == ptUnknown) {
    pkt.reset();
    Log(4, Main, '!', "Msg  Pkt file corrupt");
    RenameWithReason(dir, name, "bad");
    return;
  }

  // The answer is left in NodeCache, which has one current node, so it is copied out before
  // another lookup can replace it.
  FindNode(origin);
  const bool known = NodeCache.NodeFound;
  const std::string nodePassword = Trimmed(NodeCache.CurNode.PktPassword.str());
  const bool toUs = AddressInList(dest, Cfg->Akas, static_cast<std::uint8_t>(kAkaCount));
  const bool passwordOk = nodePassword.empty() || SamePassword(password, nodePassword);
  // One reason is given, in a fixed order: unknown sender first, then a wrong password, then a
  // wrong destination. A packet that fails on both password and destination is therefore renamed
  // to .pwd. A node without a password on file accepts any, with a log line below.
  if (!second && !(known && toUs && passwordOk)) {
    pkt.reset();
    if (!known) {
      Log(4, Main, '!', "Msg  Unknown system, not processing packet file");
      RenameWithReason(dir, name, "ukn");
    } else if (passwordOk) {
      Log(4, Main, '!', "Msg  Packet not for us, but for " + AddrToStr(dest));
      RenameWithReason(dir, name, "dst");
    } else {
      Log(4, Main, '!', "Msg  Incorrect packet password from " + AddrToStr(origin));
      RenameWithReason(dir, name, "pwd");
    }
    return;
  }
  if (!password.empty() && known && nodePassword.empty())
    Log(4, Main, '?', "Msg  Unexpected packet password from " + AddrToStr(origin));
  std::cout << "  " << std::flush;
  // The posts share one posting session (the run's, when TossPackets holds one): the
  // last area's base stays open from one message to the next, and the texts below
  // are kept in memory.
  const PostingSession session;
  // The links' queue packets stay open while this packet is tossed, and are closed
  // before it is erased (and on any way out, with the texts below).
  HoldExportPackets();
  // Declared after the session and so destroyed before it: the texts close first, then the queue
  // packets, and the posting session ends last.
  struct Release {
    MessageText local, exportText;
    ~Release() {
      // A closed text was erased when it was closed.
      for (MessageText* t : {&local, &exportText})
        if (t->File.mode != TextMode::Closed) CloseMessageText(*t);
      CloseExportPackets();
    }
  } held;

  // The messages that could not be stored, bytes as read, for the retry packet.
  std::string retry;
  bool corrupt = false;
  std::string lastTag;
  // Counts consecutive messages of one area for the console: the tags A, A, B, A show 1, 2, 1, 1.
  std::uint16_t tagCount = 0;
  auto& counters = PackerState.Counters;
  // The texts of the local copy and of the copy for the links: one of each for the
  // whole packet, written again for each message.
  MessageText& local = held.local;
  MessageText& exportText = held.exportText;
  s.Seek(58);
  while (s.Pos() < s.Size()) {
    // Kept so that the message can be read again as raw bytes if it can't be stored.
    const std::int64_t start = s.Pos();
    std::string tag;
    PacketRecord header{};
    SeenBySet seenBy;
    // The previous message may have left the local text closed; each toss starts with an open one.
    if (local.File.mode == TextMode::Closed) OpenMessageText(local);
    int r = kTossNotStored;
    try {
      r = TosserState.TossMessage
              ? TosserState.TossMessage(*pkt, origin, tag, header, local, exportText, seenBy, second)
              : TossPackedMessage(*pkt, origin, tag, header, local, exportText, seenBy, second);
    } catch (const RunError& e) {
      Log(4, Main, '!', "Msg  " + std::string(e.what()));
      // After a throw the start of the next message is unknown. This code falls to the default
      // case, which marks the packet corrupt and ends the loop.
      r = kTossReadError;
    }
    if (r == kTossEnd) break;
    const std::string shown = ConsoleSafeText(tag);
    if (tag != lastTag) {
      lastTag = tag;
      tagCount = 0;
    }
    switch (r) {
      case kTossStored:
      case kTossPassThrough:
        ++counters.Tossed;
        ++tagCount;
        std::cout << "\r  " << shown << " (" << tagCount << ")" << std::flush;
        // Netmail arrives with an empty tag or "NETMAIL" and is not passed to links. A failed
        // export does not change what happens to the packet.
        if (!tag.empty() && tag != "NETMAIL") IgnoreResult(ExportEchomail(header, exportText, seenBy, origin));
        break;
      case kTossUnknownArea:
        ++counters.Bad;
        std::cout << "\r  " << shown << "  Unknown echomail area" << std::flush;
        {
          // The console already has its own line for this, so the log's echo is off for one entry
          // and then put back as it was.
          const bool echo = LogEcho;
          LogEcho = false;
          Log(4, Main, '!', "Msg  Unknown echomail conf '" + shown + "'" + " from " + AddrToStr(origin));
          LogEcho = echo;
        }
        break;
      case kTossDuplicate:
        ++counters.Duplicates;
        std::cout << "\r  " << shown << "  Duplicate" << std::flush;
        break;
      case kTossViolation:
        ++counters.Violations;
        std::cout << "\r  " << shown << "  Security violation" << std::flush;
        break;
      case kTossNotStored: {
        // With start 58 and end 400, the 342 bytes from 58 on are read again. The stream then goes
        // back to 400, or the loop would not continue at the next message.
        const std::int64_t end = s.Pos();
        std::string bytes(static_cast<std::size_t>(end - start), '\0');
        s.Seek(start);
        const std::size_t got = s.Read(bytes.data(), bytes.size());
        s.Seek(end);
        if (got != bytes.size()) {
          corrupt = true;
        } else {
          retry += bytes;
        }
        break;
      }
      default:
        ++counters.Bad;
        std::cout << "\r  " << shown << "  Unknown error : " << r << "  " << std::flush;
        corrupt = true;
        break;
    }
    if (corrupt) break;
  }
  CloseExportPackets();
  pkt.reset();
  std::cout << "\n";

  // A corrupt packet is kept whole, so no retry packet is written: the messages gathered in
  // `retry` are still inside it.
  if (corrupt) {
    Log(4, Main, '!', "Msg  Pkt file corrupt");
    RenameWithReason(dir, name, "bad");
    return;
  }
  if (!retry.empty()) {
    const std::string retryName = UniquePktName(dir);
    // The retry packet is the original 58-byte header, the unstored messages and two zero bytes as
    // the end mark: 342 bytes of messages make a file of 402. With the same header it meets the
    // same checks next time.
    std::string bytes(raw.begin(), raw.end());
    bytes += retry;
    bytes += std::string(2, '\0');
    // The retry packet must be in place before the original is erased. If it can't be written, the
    // original stays as .bad and nothing is lost.
    if (!WriteIntoPlace(retryName, bytes.data(), bytes.size()).ok()) {
      Log(4, Main, '!', "Msg  Unable to keep the unstored messages of " + path + " in " + retryName);
      RenameWithReason(dir, name, "bad");
      return;
    }
    Log(4, Main, '!', "Msg  Messages not stored kept in " + retryName);
  }
  if (!EraseFile(path).ok()) Log(4, Main, '!', "Msg  Unable to erase " + path);
}

void TossPackets() {
  std::cout << "Processing PKT files\n";
  // One posting session for the whole run, ended at its end or on a throw (nothing
  // in the run packs or rebuilds a message base).
  const PostingSession session;
  for (int i = 0; i < 2; ++i) {
    const std::string configured = i == 0 ? Cfg->InboundPath.str() : Cfg->SecondInboundPath.str();
    if (configured.empty()) continue;
    const std::string dir = Dir(configured);
    // The list is made before the first toss, so a retry packet written meanwhile waits for the
    // next call instead of being tried again in this loop.
    for (const std::string& name : FilesOf(dir, &IsPacketName)) TossPacket(dir, name, i == 1);
  }
  CloseExportPackets();
  CloseMessageDupes();
}

namespace {

// Moves the plain-named packets of the work directory into dir; True when every
// member was moved.
bool MovePacketsIn(const std::string& work, const std::string& dir) {
  // Only a failed rename or move clears this. A skipped member is logged and leaves it set, so the
  // caller still erases the bundle.
  bool all = true;
  for (const std::string& member : RegularFilesUnder(work)) {
    if (member.find('/') != std::string::npos || !IsAcceptableMemberName(member) ||
        !EndsWithCaseBlind(member, ".pkt")) {
      Log(4, Main, '!', "Msg  Skipping member " + ConsoleSafeText(member) + " of the ArcMail package");
      continue;
    }
    std::string target = member;
    // A packet of that name is already waiting in the inbound. The member is renamed inside the
    // work directory first, because MoveFile takes one name for both sides.
    if (CanOpenFile(dir + target) || IsRegularFile(dir + target)) {
      const std::string fresh = UniquePktName(dir);
      target = fresh.substr(dir.size());
      if (!RenameNoReplace(work + "/" + member, work + "/" + target).ok()) {
        all = false;
        continue;
      }
    }
    // MoveFile returns true on failure.
    if (MoveFile(work + "/", dir, target)) {
      Log(4, Main, '!', "Msg  Unable to move " + target + " into " + dir);
      all = false;
    }
  }
  return all;
}

}  // namespace

void UnpackArcMail() {
  std::cout << "Processing ArcMail packages\n";
  for (int i = 0; i < 2; ++i) {
    const std::string configured = i == 0 ? Cfg->InboundPath.str() : Cfg->SecondInboundPath.str();
    if (configured.empty()) continue;
    const std::string dir = Dir(configured);
    for (const std::string& name : FilesOf(dir, &IsBundleName)) {
      const std::string bundle = dir + name;
      Log(1, Main, '#', "Unpacking ArcMail package: " + bundle);
      const std::string work = MakeWorkDir();
      if (work.empty()) {
        Log(4, Main, '!', "Msg  Unable to make a work directory for " + bundle);
        continue;
      }
      const bool unpacked = UnpackArchive(GetArchiveType(bundle), bundle, "*.*", work, true, true);
      const bool moved = unpacked && MovePacketsIn(work, dir);
      IgnoreResult(ClearWorkDir(work));
      // When unpacking fails the bundle stays in the inbound, and whatever did come out went with
      // the work directory.
      if (!unpacked) continue;
      if (moved) {
        if (!EraseFile(bundle).ok()) Log(4, Main, '!', "Msg  Unable to erase " + bundle);
      } else {
        Log(4, Main, '!', "Msg  ArcMail package " + bundle + " kept: not every packet could be moved");
      }
      // Runs even when some packets could not be moved, so those that did arrive are tossed before
      // the next bundle is unpacked.
      TossPackets();
    }
  }
}

void ProcessInboundMail() {
  // The packets and the ArcMail packages of one run share one posting session.
  const PostingSession session;
  // Loose packets go first. UnpackArcMail tosses after each bundle it unpacks, so no further call
  // is needed after it.
  TossPackets();
  UnpackArcMail();
}

}  // namespace tvx
