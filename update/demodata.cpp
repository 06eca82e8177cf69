/*
 * Builds the five older-layout data files of a small demo system in memory and writes them into a
 * folder. Each builder walks a fixed table, fills one value-initialised record per row and appends
 * its raw bytes, with reals going through EncodeReal48, so the output does not change between
 * runs. DemoOldFile picks the builder for a kind; WriteDemoFiles first has FirstDataFileIn look
 * for existing data files, then writes the five one by one. The tables depend on one another with
 * no check in code: link lists repeat node addresses, and hatch and magic rows name area tags.
 */
#include "update/demodata.h"

#include <cmath>
#include <cstring>

#include "common/fileio.h"
#include "common/backupfile.h"
#include "common/strings.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sets one entry of a link list: the system's address and its status bits
// (1 send to it, 2 accept from it).
void SetLink(ExportArray& links, std::size_t entry, std::uint16_t zone, std::uint16_t net,
             std::uint16_t node, std::uint16_t point, std::uint8_t status) {
  links.Entries[entry].Address = netaddress{zone, net, node, point};
  links.Entries[entry].Status = status;
}

void SetReal(Real48& r, double v) {
  auto b = EncodeReal48(v);
  std::memcpy(r.bytes(), b.data(), b.size());
}

// Records are laid end to end with no header or separator, so a file's size stays a multiple of
// its record size.
template <typename R>
void Append(Bytes& out, const R& rec) {
  auto b = RecordBytes(rec);
  out.insert(out.end(), b.begin(), b.end());
}

// Group letters are set members by character code, so "AB" includes 65 and 66; an empty string
// leaves the set as it was.
void SetGroups(GroupArray& g, const char* letters) {
  for (const char* p = letters; *p; ++p) g.include(static_cast<std::uint8_t>(*p));
}

Bytes DemoNodes() {
  struct Node {
    std::uint16_t zone, net, node, point;
    const char* sysop;
    const char* filePw;
    const char* groups;
    const char* mgrPw;
    std::uint8_t billing;
    double credit, warn, stop, addPercent, fee;
    const char* holdDir;
    const char* pktPw;
    const char* email;
  };
  // The first three addresses are the ones DemoLinks puts in its link lists, so change them
  // together. The last row's negative credit makes the data cover the sign bit of the real format.
  const Node nodes[] = {
      {2, 280, 1000, 0, "Jan Jansen", "TICPASS1", "ABN", "MGRPW1", 1, 25.5, 5.0, 0.0, 19.0, 0.0,
       "", "PKT1000", "jan@example.nl"},
      {2, 280, 1001, 0, "Piet Pietersen", "TICPASS2", "AB", "MGRPW2", 2, 100.0, 10.0, 2.5, 0.0,
       12.5, "/var/spool/fido/hold/2.280.1001/", "PKT1001", ""},
      {2, 280, 1001, 1, "Klaas Vaak", "POINTPW", "A", "MGRPW3", 0, 0.0, 0.0, 0.0, 0.0, 0.0,
       "/var/spool/fido/hold/2.280.1001.1/", "", "klaas@example.nl"},
      {1, 250, 0, 0, "Joe Sysop", "ZONE1", "ABN", "Z1MGR", 0, -3.75, 0.0, 0.0, 0.0, 0.0, "",
       "Z1PKT", ""},
  };
  Bytes out;
  for (const auto& n : nodes) {
    // Value-initialising gives the fields not assigned below a fixed content; the demo directory
    // is compared byte for byte, so stray memory must not reach the output.
    OldNodeRec r{};
    r.Address = netaddress{n.zone, n.net, n.node, n.point};
    r.Sysop = n.sysop;
    r.FilePassword = n.filePw;
    SetGroups(r.Groups, n.groups);
    r.NodeLevel = 2;
    r.NotifyNewEchoes = 1;
    r.FileStatus = n.point ? 1 : 0;  // points get their files on hold
    r.MailStatus = n.point ? 1 : 0;
    r.TicMode = 1;
    r.UseAka = -1;
    r.InNotifyList = 1;
    r.Archiver = 1;
    r.AutoAdd = n.point ? 0 : 1;
    r.MgrPassword = n.mgrPw;
    r.PackMode = 1;
    r.Billing = n.billing;
    if (n.billing) SetGroups(r.BillGroups, "A");
    SetReal(r.Credit, n.credit);
    SetReal(r.WarnLevel, n.warn);
    SetReal(r.StopLevel, n.stop);
    r.BillDay = 1;
    SetReal(r.AddPercent, n.addPercent);
    r.LastBillDay = 335;
    r.HoldDir = n.holdDir;
    SetReal(r.MembershipFee, n.fee);
    r.PktPassword = n.pktPw;
    r.EmailAddress = n.email;
    // Tests the first character, so an empty address gives 0 and a filled one gives 3.
    r.InetSend = *n.email ? 3 : 0;
    r.CompressArcMail = 1;
    Append(out, r);
  }
  return out;
}

// The link list every demo area and magic entry uses: uplink, downlink and point.
ExportArray DemoLinks() {
  ExportArray links{};
  SetLink(links, 0, 2, 280, 1000, 0, 3);
  SetLink(links, 1, 2, 280, 1001, 0, 1);
  SetLink(links, 2, 2, 280, 1001, 1, 1);
  return links;
}

// One demo area; files and kb are 16 bits wide, so neither may pass 65535.
struct Area {
  const char* tag;
  const char* desc;
  char group;
  const char* path;
  std::uint16_t files, kb;
};
// DemoHatch and DemoMagic refer to these tags by spelling, so a renamed tag has to be changed
// there as well.
const Area kAreas[] = {
    {"NODEDIFF", "FidoNet weekly nodelist difference", 'N', "/srv/fido/files/nodediff/", 52, 1840},
    {"NODELIST", "FidoNet weekly nodelist", 'N', "/srv/fido/files/nodelist/", 52, 28400},
    {"FIDONEWS", "The FidoNews weekly newsletter", 'A', "/srv/fido/files/fidonews/", 51, 960},
    {"NET-TOOLS", "Utilities for FidoNet systems", 'B', "/srv/fido/files/nettools/", 14, 7350},
    {"PDN-UTIL", "Public domain utilities", 'B', "/srv/fido/files/pdnutil/", 8, 2210},
};

// Fills what real areas and group templates have in common. Costs and statistics are left to the
// caller, which must pass a freshly initialised record. The group letter is stored as its
// character code, 'N' as 78.
void FillArea(OldFileAreaRec& r, const char* tag, const char* desc, char group, const char* path) {
  r.Tag = tag;
  r.AnnounceTemplate = "NEWFILES.TPL";
  r.Description = desc;
  r.Group = static_cast<std::uint8_t>(group);
  r.AreaFlags = 0x0013;  // reports, Replaces lines, duplicate check
  r.KeepFiles = 10;
  r.Uplink = 1;
  r.AreaPath = path;
  r.AreaAka = -1;
  r.DescSource = 1;
  r.MgrLevel = 10;
  r.MgrSend = 0;
  r.Links = DemoLinks();
}

Bytes DemoAreas() {
  Bytes out;
  for (const auto& a : kAreas) {
    OldFileAreaRec r{};
    FillArea(r, a.tag, a.desc, a.group, a.path);
    r.StatFiles = a.files;
    r.StatKb = a.kb;
    r.StatYear = 99;
    r.StatMonth = 1;
    // Picks NET-TOOLS and PDN-UTIL; the other areas keep the costs of the initialised record.
    if (a.group == 'B') {
      // Costs of older releases: dropped by the file-area conversion.
      SetReal(r.UnitCost, 0.25);
      SetReal(r.CostPercent, 5.0);
    }
    Append(out, r);
  }
  return out;
}

Bytes DemoGroups() {
  struct Group {
    char group;
    const char* masks;
    const char* desc;
    double unitCost, costPercent;
  };
  // The mask lists separate their masks with ';' in one row and ',' in another, so the data holds
  // both forms.
  const Group groups[] = {
      {'N', "NODE*", "Nodelist distribution", 0.0, 0.0},
      {'A', "FIDO*;*NEWS", "FidoNet general", 0.0, 0.0},
      {'B', "*-UTIL,*-TOOLS", "Utilities (billed)", 0.5, 10.0},
  };
  Bytes out;
  for (const auto& g : groups) {
    OldGroupRec r{};
    // A group's template is a whole area record whose Tag holds the masks instead of a single area
    // name.
    FillArea(r.Template, g.masks, "Automatically added area", g.group, "/srv/fido/files/new/");
    SetReal(r.Template.UnitCost, g.unitCost);
    r.Template.UnitSize = 1;
    SetReal(r.Template.CostPercent, g.costPercent);
    r.GroupDesc = g.desc;
    Append(out, r);
  }
  return out;
}

Bytes DemoHatch() {
  struct Hatch {
    const char* area;
    const char* files;
    const char* replaces;
    const char* magic;
    const char* desc;
    std::uint8_t days;
  };
  const Hatch entries[] = {
      {"NODEDIFF", "/var/spool/fido/nodelist/NODEDIFF.A*", "NODEDIFF.A*", "NODEDIFF",
       "FidoNet nodelist difference file", 0x20},
      {"FIDONEWS", "/var/spool/fido/fnews/FNEWS*.ZIP", "FNEWS*.ZIP", "FIDONEWS",
       "/GET", 0x02},
      {"NET-TOOLS", "/home/sysop/release/TVX601.ZIP", "TVX600.ZIP", "TORVEX",
       "TORVEX 6.01, a file-echo processor for FidoNet systems", 0x80},
  };
  Bytes out;
  for (const auto& h : entries) {
    OldHatchRec r{};
    r.HatchArea = h.area;
    r.HatchFiles = h.files;
    r.HatchReplaces = h.replaces;
    r.HatchMagic = h.magic;
    r.HatchDesc = h.desc;
    r.HatchDays = h.days;
    r.HatchDupes = 0;
    Append(out, r);
  }
  return out;
}

Bytes DemoMagic() {
  struct Magic {
    std::uint8_t kind;
    const char* mask;
    const char* area;
    const char* target;
    const char* path;
    const char* command;
    std::int8_t keep;
    std::uint8_t days;
  };
  // Which columns are filled depends on the kind: only the kind 4 row names a target area, for
  // example. "*** ALL ***" and "FILES" are not tags from kAreas.
  const Magic entries[] = {
      {6, "NODELIST.*", "NODELIST", "", "/var/lib/fido/nodelist/", "", 0, 0},
      {9, "NODEDIFF.*", "NODEDIFF", "", "", "", 4, 0},
      {2, "FNEWS*.ZIP", "FIDONEWS", "", "", "/usr/local/bin/postnews @F", 0, 0},
      {3, "*.ZIP", "*** ALL ***", "", "", "", 0, 0},
      {4, "PDN*.ZIP", "NET-TOOLS", "PDN-UTIL", "", "", 0, 0},
      {15, "SECRET", "FILES", "", "/srv/fido/files/FILES.ZIP", "/usr/local/bin/mkfilelist", 0, 0},
  };
  Bytes out;
  for (const auto& m : entries) {
    OldMagicFileRec r{};
    r.MagicKind = m.kind;
    r.FileMask = m.mask;
    r.AreaTag = m.area;
    r.TargetArea = m.target;
    r.MagicPath = m.path;
    r.MagicCommand = m.command;
    r.KeepCount = m.keep;
    r.MagicDays = m.days;
    // Only the "*.ZIP" row has this kind; the other rows keep the link list of the initialised
    // record.
    if (m.kind == 3) r.MagicLinks = DemoLinks();
    Append(out, r);
  }
  return out;
}

// Both the search for existing files and the writing loop run over this list. A kind added here
// also needs a branch in DemoOldFile, or it would be given node records.
constexpr const DataFileKind* kKinds[] = {&kMagicFileKind, &kHatchFileKind, &kFileAreasKind, &kGroupFileKind,
                                          &kNodeFileKind};

// Writes the file whole under a temporary name beside it, then renames it into
// place, never over a file of that name.
bool WriteFile(const std::string& name, const Bytes& bytes, std::string& error) {
  // Appending to the full name keeps the temporary file in the same folder, so the rename does not
  // have to cross file systems.
  const std::string temp = name + ".tmp";
  RecordFile f(temp);
  IoResult rc = f.Create(1);
  std::uint32_t done = 0;
  if (rc == kIoOk) rc = f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done);
  // Syncing comes before the rename so that the final name does not appear ahead of the data it
  // stands for.
  if (rc == kIoOk) rc = f.Sync();
  // The file is closed even after a failed write, but a close error counts only when nothing
  // failed earlier, so the first error is the one reported.
  IoResult closed = f.IsOpen() ? f.Close() : kIoOk;
  if (rc == kIoOk) rc = closed;
  if (rc == kIoOk) rc = RenameNoReplace(temp, name);
  if (rc != kIoOk) {
    IgnoreResult(RemoveName(temp));  // the write already failed; its error is the one reported
    error = name + ": cannot write (result code " + std::to_string(rc) + ")";
  }
  return rc == kIoOk;
}

}  // namespace

std::array<std::uint8_t, 6> EncodeReal48(double v) {
  std::array<std::uint8_t, 6> b{};
  // Zero has no leading 1 bit to leave implied, so it is the all-zero image; -0.0 compares equal
  // and loses its sign here.
  if (v == 0.0) return b;
  int e = 0;
  double m = std::frexp(std::fabs(v), &e);  // |v| = m * 2^e, m in [0.5, 1)
  auto frac = static_cast<std::uint64_t>(std::llround((2.0 * m - 1.0) * 549755813888.0));  // 2^39
  // For v = 2 - 2^-45 the fraction rounds to exactly 2^39, one bit too many; clearing it and
  // raising e from 1 to 2 encodes 2.0.
  if (frac >> 39) {  // rounded up to the next power of two
    frac = 0;
    ++e;
  }
  b[0] = static_cast<std::uint8_t>(e + 128);
  for (int i = 1; i <= 5; ++i) {
    b[std::size_t(i)] = static_cast<std::uint8_t>(frac & 0xFF);
    frac >>= 8;
  }
  // The 39-bit fraction leaves the top bit of byte 5 clear, so the sign can be added without
  // disturbing it.
  if (v < 0) b[5] = static_cast<std::uint8_t>(b[5] | 0x80);
  return b;
}

// Kinds are told apart by address, not content, so pass the global objects themselves; a copy of
// one would fall through to the node records.
std::vector<std::uint8_t> DemoOldFile(const DataFileKind& kind) {
  if (&kind == &kMagicFileKind) return DemoMagic();
  if (&kind == &kHatchFileKind) return DemoHatch();
  if (&kind == &kFileAreasKind) return DemoAreas();
  if (&kind == &kGroupFileKind) return DemoGroups();
  return DemoNodes();
}

std::vector<std::uint8_t> RepeatRecords(const std::vector<std::uint8_t>& records, std::size_t recSize,
                                        std::size_t count) {
  // Integer division drops a partial record at the end. With 3 records and a count of 7, the
  // copies run 0, 1, 2, 0, 1, 2, 0.
  const std::size_t have = records.size() / recSize;
  std::vector<std::uint8_t> out(count * recSize);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out.data() + i * recSize, records.data() + (i % have) * recSize, recSize);
  return out;
}

std::string FirstDataFileIn(const std::string& dir) {
  SearchRec s;
  std::string found;
  // The pattern is dir with "*" appended, so dir must end in a separator. After a hit, FindNext
  // still runs once before the loop stops, which is why the name is kept in found and not read
  // from s afterwards.
  for (IoResult r = FindFirst(dir + "*", kAttrAnyFile, s); r == kIoOk && found.empty(); r = FindNext(s))
    for (const DataFileKind* k : kKinds)
      if (EqualNoCase(s.Name, k->fileName)) found = s.Name;
  CloseSearch(s);
  return found;
}

bool WriteDemoFiles(const std::string& dir, std::string& error) {
  if (const std::string there = FirstDataFileIn(dir); !there.empty()) {
    error = dir + there + " exists: the demo files go into a folder without data files";
    return false;
  }
  // Stops at the first failure and leaves the files already written in place; a second call on
  // that folder is then refused by the check above.
  for (const DataFileKind* k : kKinds)
    if (!WriteFile(dir + k->displayName, DemoOldFile(*k), error)) return false;
  return true;
}

}  // namespace tvx
