/*
 * Queues files for a node by adding lines to a flow file in the mailer's outbound directory.
 * AddToFlowFile works out folder and base name from the address and the configuration, makes the
 * folders, then tries to take the node's busy flag. If the node is busy the line goes to a side
 * file; otherwise it is appended to the flow file after any waiting side lines. ParseOutboundName
 * goes the other way, from folder and file name to an address, so a change to the naming must be
 * made on both sides.
 */
#include "outbound/flowfile.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include "common/address.h"
#include "common/base/state.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "outbound/handofffiles.h"

namespace tvx {

FlowFileHooks FlowHooks;

namespace {

// Registered during start-up, so a state reset also removes the hooks a test has set.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { FlowHooks = FlowFileHooks{}; });

// One trailing "/" removed.
std::string WithoutSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The directory part (with its "/") and the last name of a path without trailing "/".
void SplitLast(const std::string& path, std::string& parent, std::string& last) {
  // "/fd/out" gives "/fd/" and "out"; a name without a slash gives an empty parent, so parent +
  // last is the input again in both cases.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    parent.clear();
    last = path;
  } else {
    parent = path.substr(0, slash + 1);
    last = path.substr(slash + 1);
  }
}

// 0 stands for no known zone, which ParseOutboundName refuses.
std::uint16_t MainZone() { return Cfg ? Cfg->Akas[0].zone.get() : 0; }

// The lines of a side file, empty ones dropped (CR, LF or CR LF end a line).
std::vector<std::string> SplitLines(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string cur;
  for (const auto b : bytes) {
    if (b == '\r' || b == '\n') {
      // With CR LF the LF finds cur already empty, so the pair ends one line and adds no empty
      // one.
      if (!cur.empty()) lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(b));
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// The whole file; False when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>& bytes) {
  RecordFile f(name);
  if (!f.Open(1, kOpenRead | kShareDenyNone).ok()) return false;
  std::int64_t size = 0;
  bool ok = f.Size(size).ok();
  if (ok) {
    bytes.assign(static_cast<std::size_t>(size), 0);
    std::uint32_t done = 0;
    // Fewer bytes than the size count as a failure, so the caller does not merge part of a side
    // file and then erase it.
    ok = f.Read(bytes.data(), static_cast<std::uint32_t>(size), done).ok() && done == size;
  }
  IgnoreResult(f.Close());
  return ok;
}

struct FlavourNames {
  FlavourType flavour;
  const char* flow;
  const char* side;
};
// The order is the priority: FirstFlavour returns the first row whose flavour is in the set, so
// Hold and Crash together give "clo".
constexpr FlavourNames kFlavourNames[] = {
    {Crash, "clo", "ctv"}, {Hold, "hlo", "htv"}, {Direct, "dlo", "dtv"},
    {Normal, "flo", "ftv"}, {Immediate, "ilo", "itv"},
};

// The result points into the constant table and is null when the set holds none of the five
// flavours.
const FlavourNames* FirstFlavour(const FlavourTypeSet& flavours) {
  for (const auto& f : kFlavourNames)
    if (flavours.has(f.flavour)) return &f;
  return nullptr;
}

// Appends the waiting side lines and the new line to the flow file, keeping its
// time; the side file goes only once all of it was written and closed. False,
// with the flow file cut back to its old size, when any step failed.
bool WriteFlowFile(const std::string& flowName, const std::string& sideName, const std::string& line) {
  RecordFile f(flowName);
  IoResult r = f.Open(1, kOpenWrite | kShareDenyNone);
  if (r == kIoFileNotFound) {
    r = f.CreateNew(1, 0644);
    // Another program may make the file between the failed open and the exclusive create; then
    // that file is opened.
    if (r == kIoFileExists) r = f.Open(1, kOpenWrite | kShareDenyNone);
  }
  if (!r.ok()) {
    Log(0, Main, '!', "Unable to open flow file " + flowName + ": " + RunErrorText(r));
    return false;
  }
  std::int64_t seconds = 0, oldSize = 0;
  std::int32_t nanos = 0;
  // Time and size are taken before the write, since the write changes both; the size is also where
  // the new text starts.
  r = HandleModTime(f.Handle(), seconds, nanos);
  if (r.ok()) r = f.Size(oldSize);

  std::string text;
  const bool haveSide = EntryExists(sideName);
  if (r.ok() && haveSide) {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(sideName, bytes)) {
      for (const auto& l : SplitLines(bytes)) text += l + "\n";
    } else {
      // An unreadable side file stops the write, as its waiting lines would otherwise be lost or
      // come out of order.
      r = kIoDiskRead;
    }
  }
  // The new line comes last, so files keep the order in which they were queued.
  text += line;
  std::uint32_t done = 0;
  if (r.ok()) r = f.Seek(oldSize);
  if (r.ok()) r = f.Write(text.data(), static_cast<std::uint32_t>(text.size()), done);
  // Set after the write, which would otherwise leave its own time on the file.
  if (r.ok()) r = SetHandleModTime(f.Handle(), seconds, nanos);
  if (!r.ok()) {
    if (f.Seek(oldSize).ok()) IgnoreResult(f.Truncate());
    IgnoreResult(f.Close());
  } else {
    // The result of the close counts too, as a write error may only be reported there; the side
    // file is still in place at this point.
    r = f.Close();
  }
  if (!r.ok()) {
    Log(0, Main, '!', "Unable to write flow file " + flowName + ": " + RunErrorText(r));
    return false;
  }
  if (haveSide) {
    // A side file that cannot be erased gives only a warning, since the new line is already in the
    // flow file.
    const IoResult erased = EraseFile(sideName);
    if (!erased.ok())
      Log(0, Main, '?', "Unable to erase side file " + sideName + " merged into " + flowName);
  }
  return true;
}

}  // namespace

// stat follows symbolic links, so a link to a directory counts as one. A missing parent gives
// False, since mkdir makes one level.
bool EnsureDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // EEXIST means that something took the name after the first look; it is accepted only if it is a
  // directory.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint8_t ZoneOutboundIndex(std::uint16_t zone) {
  if (Cfg && (Cfg->MailerMode == PortalOfPower || Cfg->MailerMode == McMailMode)) return 41;
  const std::uint8_t i = DomainIndex(zone);
  // Table entries count from 1 and 0 means not found; 41 lies beyond the table's 40 entries and
  // tells callers to use root.zzz.
  return i == 0 ? 41 : i;
}

std::string OutboundRoot() { return Cfg ? WithoutSlash(Cfg->MailerOutboundPath.str()) : std::string(); }

std::string ZoneExtension(std::uint16_t zone) {
  char buf[8];
  // Three digits are the minimum, not the limit: zone 65535 gives ".ffff", which still fits the
  // buffer with its end mark.
  std::snprintf(buf, sizeof buf, ".%03x", zone);
  return buf;
}

std::string DomainOutboundDir(std::uint8_t entry) {
  if (!Cfg || entry < 1 || entry > Cfg->ZoneDomains.size()) return {};
  // Entries count from 1, the array from 0. Unlike ZoneOutboundDir, this gives the configured
  // spelling without looking on disk.
  const auto& d = Cfg->ZoneDomains[entry - 1];
  const std::string root = OutboundRoot();
  if (d.Zone == 0 || d.Domain.empty() || root.empty()) return {};
  std::string parent, last;
  SplitLast(root, parent, last);
  return parent + d.Domain.str() + ZoneExtension(d.Zone);
}

std::string ZoneOutboundDir(std::uint16_t zone) {
  const std::string root = OutboundRoot();
  // The main zone's folder is used exactly as configured, with no search for another spelling.
  if (root.empty() || zone == MainZone()) return root;
  const std::uint8_t i = ZoneOutboundIndex(zone);
  std::string parent, last;
  if (i == 41) {
    // Split after the extension is added, so only the last name is looked up in upper case: for
    // "/fd/out" and zone 2, "out.002" and then "OUT.002" in "/fd/".
    SplitLast(root + ZoneExtension(zone), parent, last);
  } else {
    SplitLast(root, parent, last);
    // A root that is not empty implies that Cfg is set, so it can be used here without a check.
    last = Cfg->ZoneDomains[i - 1].Domain.str() + ZoneExtension(zone);
  }
  return parent + SpellingOnDisk(parent, last);
}

std::string NodeHexName(std::uint16_t net, std::uint16_t node) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%04x%04x", net, node);
  return buf;
}

// For 2:5020/1042 the base is "139c0412" in the zone folder. Point 7 of that node gets the folder
// "139c0412.pnt" and the base "00000007", so net and node are then found only in the folder name.
bool LocateNodeOutbound(const netaddress& address, NodeOutbound& where) {
  const std::string zoneDir = ZoneOutboundDir(address.zone);
  if (zoneDir.empty()) return false;
  where.dir = zoneDir + "/";
  const std::string hex = NodeHexName(address.net, address.node);
  // The base name is binkd's; each file of it is looked for in both spellings.
  if (address.point == 0) {
    where.base = hex;
    return true;
  }
  where.dir += SpellingOnDisk(where.dir, hex + ".pnt") + "/";
  char buf[12];
  std::snprintf(buf, sizeof buf, "0000%04x", address.point.get());
  where.base = buf;
  return true;
}

std::string FlowExtension(const FlavourTypeSet& flavours) {
  const auto* f = FirstFlavour(flavours);
  return f ? f->flow : "";
}

std::string SideExtension(const FlavourTypeSet& flavours) {
  const auto* f = FirstFlavour(flavours);
  return f ? f->side : "";
}

std::string SpellingOnDisk(const std::string& dir, const std::string& name) {
  // The given spelling wins when both exist. Mixed-case names are not tried.
  if (EntryExists(dir + name)) return name;
  const std::string upper = UpStr(name);
  if (upper != name && EntryExists(dir + upper)) return upper;
  return name;
}

bool NodeBusy(const std::string& dir, const std::string& base) {
  // Two spellings of the base and four extensions make eight names to look for, whatever case the
  // caller passes.
  const std::string bases[2] = {LowStr(base), UpStr(base)};
  for (const char* ext : {".bsy", ".BSY", ".csy", ".CSY"})
    for (const auto& b : bases)
      if (EntryExists(dir + b + ext)) return true;
  return false;
}

BusyFlag::Result BusyFlag::Take(const std::string& dir, const std::string& base) {
  // An object holds at most one flag, so an earlier one is erased before a new one is tried.
  Release();
  if (NodeBusy(dir, base)) return Result::Busy;
  const std::string name = dir + LowStr(base) + ".bsy";
  if (FlowHooks.beforeFlagCreate) FlowHooks.beforeFlagCreate(name);
  RecordFile f(name);
  const IoResult r = f.CreateNew(1, 0644);
  // The look above and the create are separate steps; a flag made between them is caught here
  // because the create is exclusive.
  if (r == kIoFileExists) return Result::Busy;
  if (!r.ok()) return Result::Failed;
  // Stored only once the file was created, so Release cannot erase a flag that another program
  // made.
  name_ = name;
  IgnoreResult(f.Close());
  return Result::Taken;
}

void BusyFlag::Release() {
  if (name_.empty()) return;
  IgnoreResult(EraseFile(name_));  // a flag that cannot be erased is left to the sysop
  name_.clear();
}

bool AddToFlowFile(const netaddress& address, const std::string& path, const FlavourTypeSet& flavours) {
  const std::string addr = AddrToStr(address);
  // The flow file holds one name per line, so a line break in a path would turn it into two
  // entries.
  if (HoldsLineBreak(path)) {
    Log(0, Main, '!', "Refused to queue a file name holding a line break for " + addr);
    return false;
  }
  const auto* flavour = FirstFlavour(flavours);
  if (!flavour) {
    Log(0, Main, '!', "No flow-file flavour given for " + addr + ": " + path + " not queued");
    return false;
  }
  const std::string root = OutboundRoot();
  if (root.empty()) {
    Log(0, Main, '!', "No mailer outbound directory set: " + path + " not queued for " + addr);
    return false;
  }
  NodeOutbound where;
  if (!LocateNodeOutbound(address, where)) return false;
  const std::string zoneDir = WithoutSlash(ZoneOutboundDir(address.zone));
  // The zone folder comes first, because EnsureDirectory makes one level and the point folder lies
  // inside it.
  if (!EnsureDirectory(zoneDir) || (address.point != 0 && !EnsureDirectory(WithoutSlash(where.dir)))) {
    Log(0, Main, '#', "Unable to create holding directory for " + addr);
    return false;
  }
  std::string line;
  // A line has one mark at most, and Truncate goes before Zapp when both are set.
  if (flavours.has(Truncate)) {
    line = "#";
  } else if (flavours.has(Zapp)) {
    line = "^";
  }
  line += path + "\n";

  // Looked up with the extension, so an existing "139C0412.CLO" is added to instead of a second
  // file being made beside it.
  const std::string flowName = where.dir + SpellingOnDisk(where.dir, where.base + "." + flavour->flow);
  const std::string sideName = where.dir + SpellingOnDisk(where.dir, where.base + "." + flavour->side);
  BusyFlag flag;
  // Only Busy leads to the side file; after Failed the flow file is written without a flag. Side
  // lines wait until a later call for the same node and flavour finds it free.
  if (flag.Take(where.dir, where.base) == BusyFlag::Result::Busy) {
    const IoResult r = AppendCreating(sideName, line);
    if (!r.ok()) Log(0, Main, '!', "Unable to write side file " + sideName + ": " + RunErrorText(r));
    return r.ok();
  }
  if (flag.held() && FlowHooks.whileFlagHeld) FlowHooks.whileFlagHeld(where.dir + where.base + ".bsy");
  // The flag is a local object, so it is erased only after the write has finished.
  return WriteFlowFile(flowName, sideName, line);
}

// Example: "00000007.clo" in "/fd/out.002/139c0412.pnt" gives zone 2, net 5020, node 1042, point
// 7. The address is cleared first and filled only at the end, so it stays all zero when the result
// is False.
bool ParseOutboundName(const std::string& directory, const std::string& fileName, netaddress& address) {
  address = netaddress{};
  const auto hexPart = [](const std::string& s, std::size_t at, std::size_t n, std::uint16_t& v) {
    if (s.size() < at + n) return false;
    const std::string part = s.substr(at, n);
    if (!IsHexStr(part)) return false;
    v = HexToWord(part);
    return true;
  };
  const auto extOf = [](const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
  };
  const std::string base = fileName.substr(0, fileName.find('.'));
  if (base.size() != 8 || !IsHexStr(base)) return false;
  std::string parent, last;
  SplitLast(WithoutSlash(directory), parent, last);
  std::string zoneFolder = WithoutSlash(directory);
  std::uint16_t net = 0, node = 0, point = 0;
  if (EqualNoCase(extOf(last), ".pnt")) {
    const std::string hex = last.substr(0, last.size() - 4);
    if (hex.size() != 8 || !hexPart(hex, 0, 4, net) || !hexPart(hex, 4, 4, node)) return false;
    // Only the last four digits of the base are read as the point; the first four are not compared
    // with anything.
    if (!hexPart(base, 4, 4, point)) return false;
    zoneFolder = WithoutSlash(parent);
    // Split again one level up, so that last is now the zone folder, as it is for a node's own
    // file.
    SplitLast(zoneFolder, parent, last);
  } else if (!hexPart(base, 0, 4, net) || !hexPart(base, 4, 4, node)) {
    return false;
  }
  std::uint16_t zone = 0;
  const std::string ext = extOf(last);
  // The root is compared first, so it counts as the main zone even when its own name has an
  // extension.
  if (zoneFolder == OutboundRoot() || ext.empty()) {
    zone = MainZone();
  } else if ((ext.size() == 4 || ext.size() == 5) && hexPart(ext, 1, ext.size() - 1, zone)) {
    // zone read from the folder's extension
  } else {
    zone = 0;
  }
  if (zone == 0) return false;
  address.zone = zone;
  address.net = net;
  address.node = node;
  address.point = point;
  return true;
}

}  // namespace tvx
