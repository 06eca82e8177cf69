/*
 * Decides what becomes of the TIC in CurTic by running one check after another; the first that
 * fails settles the result code. The steps pass on their findings through globals: FindNode leaves
 * the sender in NodeCache, the area lookup fills CurFArea, and LocateTicFile sets the TicFile
 * globals, so a step moved ahead of its lookup would work on older data. CheckTicFile also
 * corrects the TIC as it goes, taking over the name, size, time and CRC of the file on disk. A
 * local hatch proves itself with a secret from the setup directory and then skips the sender
 * checks.
 */
#include "fileecho/ticcheck.h"

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/address.h"
#include "common/base/state.h"
#include "common/crc32.h"
#include "common/dosattr.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/exports.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "fileecho/autoadd.h"
#include "fileecho/ticdir.h"
#include "fileecho/ticfile.h"
#include "fileecho/ticlog.h"

namespace tvx {

TicCheckHooksRec TicCheckHooks;

namespace {

[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { TicCheckHooks.Reset(); });

constexpr const char* kHatchSecretFile = "HATCHSEC.TVX";
constexpr std::size_t kMaxText = 80;

// Archive extensions whose numbered copies (last letter 1..9) a mailer leaves.
bool HasArchiveExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // The extensions listed have three letters, so LocateTicFile can turn the last one into a digit:
  // FOO.ZIP becomes FOO.ZI1.
  const std::string ext = UpStr(name.substr(dot + 1));
  for (const char* e : {"ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ", "RAR"})
    if (ext == e) return true;
  return false;
}

bool IsOwnAddress(const netaddress& a) {
  for (const netaddress& own : Cfg->Akas)
    if (SameAddress(own, a)) return true;
  return false;
}

// Compares without regard to case, in time independent of where they differ.
bool SamePasswordText(std::string_view a, std::string_view b) {
  // A length difference is noted here and the loop still runs over the longer text, reading 0 past
  // the shorter one: AB against ABC starts at 1 and also picks up the C. Two empty texts are
  // equal, so a node without a password matches a TIC without one.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.size() ? UpCase(a[i]) : 0;
    const char y = i < b.size() ? UpCase(b[i]) : 0;
    diff |= static_cast<unsigned>(static_cast<unsigned char>(x) ^ static_cast<unsigned char>(y));
  }
  return diff == 0;
}

bool SameSecret(std::uint32_t a, std::uint32_t b) {
  volatile std::uint32_t diff = a ^ b;
  return diff == 0;
}

struct StatOf {
  std::uint32_t size = 0, time = 0;
  std::uint8_t attr = 0;
};

bool StatFile(const std::string& path, StatOf& out) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link fails the regular-file test and is not taken
  // for the file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.size = static_cast<std::uint32_t>(st.st_size);
  out.time = DosPackedTime(st.st_mtime);
  // The kept bits of this one file; a directory search for its name would read the
  // whole directory for every TIC of a large inbound.
  out.attr = static_cast<std::uint8_t>(GetFileAttr(path) | ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly));
  return true;
}

// One check step's refusal: the text (cut to its field) and, when counted, the
// refused-TIC counter.
std::uint8_t Refuse(TicRunContext& ctx, const std::string& text, bool counted = true) {
  ctx.ErrorText = text.substr(0, kMaxText);
  if (counted) ++RunCounters.RunBadTics;
  return kTicRefused;
}

void AddInfo(TicRunContext& ctx, const std::string& text) {
  ctx.InfoText = (ctx.InfoText.empty() ? text : ctx.InfoText + "|" + text).substr(0, kMaxText);
}

}  // namespace

bool LocalHatchSecret(std::uint32_t& secret) {
  const std::string name = SetupDir + kHatchSecretFile;
  // The second round reads what the first one made. The number generated below is not returned
  // directly, so a run that lost the race to link its file still gets the secret that is in place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint8_t b[4] = {};
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::size_t done = 0;
      const int err = ReadAllBytes(fd, b, sizeof b, done);
      ::close(fd);
      // A file that opens but is short, or holds zero, gives false and is not replaced.
      if (err != 0 || done != sizeof b) return false;
      secret = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
      return secret != 0;
    }
    // Made once: written whole under a temporary name, then linked in place, so a
    // reader never sees half a secret and two runs never make two.
    std::uint32_t v = 0;
    while (v == 0)
      if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) return false;
    // Lowest byte first, as the read above puts them together: 0x12345678 is stored as 78 56 34
    // 12.
    const std::uint8_t out[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    const std::string temp = name + "." + std::to_string(::getpid()) + ".tmp";
    const int tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (tfd < 0) return false;
    std::size_t done = 0;
    // Synced before it is linked, so the final name does not appear before its contents are on
    // disk.
    const bool written = WriteAllBytes(tfd, out, sizeof out, done) == 0 && ::fsync(tfd) == 0;
    ::close(tfd);
    int err = 0;
    // The result does not matter here: if another run linked its file first, the next round reads
    // that one.
    if (written) IgnoreResult(LinkFileAs(temp, name, err));
    ::unlink(temp.c_str());
    if (!written) return false;
    IgnoreResult(SyncDirectoryOf(name));
  }
  return false;
}

bool IsFromUplink() {
  if (!CurTic || !Cfg) return false;
  // Unset entries have zone 0 and are skipped, so a TIC without a From address cannot match one of
  // them.
  for (const UplinkRec& u : Cfg->Uplinks)
    if (u.Address.zone != 0 && SameAddress(u.Address, CurTic->From)) return true;
  return false;
}

bool MayNodeSend(const netaddress& address, ExportArray& links, bool checkOnly) {
  std::uint8_t status = 0;
  const bool linked = ExportFind(links, address, status);
  if (linked && (status & kExportReceive) != 0) return true;
  if (checkOnly) return false;
  if (linked) {
    (void)ExportSetStatus(links, address, static_cast<std::uint8_t>(status | kExportReceive));
  } else {
    const std::uint8_t fresh = static_cast<std::uint8_t>(kExportReceive | (CurFArea.MgrNoReceive ? 0 : kExportSend));
    if (!ExportAdd(links, address, fresh, EffectiveMaxExports(Cfg->MaxExports))) return false;
  }
  // SaveFArea writes CurFArea, so links has to be CurFArea.Links for the change to last. A failed
  // write also counts as no right to send.
  return SaveFArea();
}

bool DirUsable(const std::string& directory) {
  std::string dir = directory;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  if (dir.empty()) return true;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), X_OK) == 0;
}

bool LocateTicFile(TicRunContext& ctx, const std::string& path, bool archiveOnly, bool clearArchive) {
  std::string dir, name;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    char buf[4096];
    dir = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
    AddSlash(dir, '/');
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
  std::string located;
  StatOf st;
  for (const std::string& candidate : FindRegularFilesCaseBlind(dir, name)) {
    StatOf s;
    if (!StatFile(dir + candidate, s)) continue;
    // Find also enters a name it does not have, so a second search with the same context passes
    // this file over. The key is the upper-case name without its directory, and it is entered
    // before the archive test, even for a file that test then rejects.
    if (ctx.SkipList->Find(StrCRC32(UpStr(candidate)))) {
      if (clearArchive && (s.attr & kAttrArchive) != 0) ClearFileAttr(dir, candidate);
      continue;
    }
    if (archiveOnly && (s.attr & kAttrArchive) == 0) continue;
    located = candidate;
    st = s;
    break;
  }
  if (located.empty()) return false;
  if (!archiveOnly && !clearArchive && HasArchiveExtension(located)) {
    // The newest of the numbered copies takes the name the TIC refers to.
    std::string newest;
    StatOf newestStat;
    // The search ends at the first gap: with ZI1, ZI2 and ZI4 present, ZI2 is taken as the newest.
    for (char digit = '1'; digit <= '9'; ++digit) {
      std::string copy = located;
      copy.back() = digit;
      const std::string found = FindRegularFileCaseBlind(dir, copy);
      StatOf s;
      if (found.empty() || !StatFile(dir + found, s)) break;
      newest = found;
      newestStat = s;
    }
    // After the swap the TIC's name holds the copy's contents, so the copy's size and time are
    // reported, and the older contents lie under the numbered name. If the swap fails, the plain
    // file is used with its own values.
    if (!newest.empty() && SwapFileNames(dir + located, dir + newest)) {
      st = newestStat;
      ForgetDirectoryIndexes();
    }
  }
  TicFileDir = dir;
  TicFileName = located;
  TicFileSize = st.size;
  TicFileTime = st.time;
  TicFileAttr = st.attr;
  return true;
}

std::uint8_t CheckTicFile(TicRunContext& ctx, const std::string& ticDir, bool released, bool trusted,
                          bool searchElsewhere) {
  ctx.ErrorText.clear();
  ctx.InfoText.clear();
  ctx.Duplicate = false;
  TICrec& tic = *CurTic;
  // A value the reader refused: nothing else is looked at.
  if (!ctx.ReadRefusal.empty()) return Refuse(ctx, ctx.ReadRefusal);
  // Local hatch keywords only with the installation's secret.
  bool hatch = false;
  if (ctx.LocalHatchKeyword || tic.Hatch) {
    std::uint32_t secret = 0;
    if (!LocalHatchSecret(secret) || !SameSecret(secret, tic.HatchSec))
      return Refuse(ctx, "File not hatched by local system: '" + tic.FileName.str() + "'");
    // PTH or HATCHSEC without HATCH, even with the right secret, leaves this false, and the TIC
    // goes through the sender checks like a received one.
    hatch = tic.Hatch;
  }
  if (tic.ToAddr.zone != 0 && !IsOwnAddress(tic.ToAddr)) return kTicNotForUs;
  if (!hatch && !trusted) {
    FindNode(tic.From);
    if (!NodeCache.NodeFound) return Refuse(ctx, "Undefined node : " + AddrToStr(tic.From));
    if (NodeCache.CurNode.Inactive) return Refuse(ctx, "System is inactive, not accepting files", false);
  }
  // Compares with the node FindNode loaded above. With trusted set that lookup did not run, so a
  // caller that sets trusted without released needs the sender in NodeCache already.
  if (!released && !hatch && !SamePasswordText(tic.Pw.view(), NodeCache.CurNode.FilePassword.view()))
    return Refuse(ctx, "Invalid password from : " + AddrToStr(tic.From));
  // The file echo, auto-added for a sender with the right.
  bool found = FindFAreaByTag(tic.Area.view());
  const bool mayAutoAdd = NodeCache.CurNode.AutoAdd || IsFromUplink();
  if (!found && !hatch && !tic.Area.empty() && mayAutoAdd) found = AutoAddArea(ctx, tic);
  if (!found) {
    std::string text = "Undefined area: '" + tic.Area.str() + "'";
    if (!hatch && !mayAutoAdd) text += ", " + AddrToStr(tic.From) + " not allowed to auto-add fileechos";
    // Counted as undefined and not as a bad TIC, so this does not go through Refuse.
    ++RunCounters.RunUndefined;
    ctx.ErrorText = text.substr(0, kMaxText);
    return kTicRefused;
  }
  if (!hatch && !trusted) {
    // Only MgrSend 1 in an area that is not secure gives a sender the right on the spot; otherwise
    // the sender must have it already.
    const bool checkOnly = (CurFArea.AreaFlags & kAreaSecure) != 0 || CurFArea.MgrSend != 1;
    if (!MayNodeSend(tic.From, CurFArea.Links, checkOnly))
      return Refuse(ctx, AddrToStr(tic.From) + " is not allowed to send files in: " + CurFArea.Tag.str());
  }
  // The file.
  bool located = false;
  std::string pth;
  if (hatch) {
    pth = tic.Pth.str();
    AddSlash(pth, '/');
    located = LocateTicFile(ctx, pth + tic.FileName.str(), false, false);
  } else {
    located = LocateTicFile(ctx, ticDir + tic.FileName.str(), false, false);
    if (!located && searchElsewhere) {
      for (const PString<60>* d : {&Cfg->InboundPath, &Cfg->SecondInboundPath, &Cfg->RcvdPath}) {
        if (d->empty()) continue;
        std::string dir = d->str();
        AddSlash(dir, '/');
        if ((located = LocateTicFile(ctx, dir + tic.FileName.str(), false, false))) break;
      }
    }
  }
  if (!located) return Refuse(ctx, "File missing: '" + pth + tic.FileName.str() + "'");
  // The name as it lies on disk, so the TICs written later name the file as it is sent.
  tic.FileName = TicFileName;
  // Size and time; a file still arriving waits.
  if (tic.Size == 0) tic.Size = static_cast<std::int32_t>(TicFileSize);
  tic.FileTime = TicFileTime;
  // Both sizes are widened to 64 bits, as one is signed and the other unsigned. A stated size of 6
  // for a 5-byte file means still arriving; a stated 2 passes and is corrected below.
  if (SizeCheck && ((Cfg->MailerMode == TMailMode && (TicFileAttr & kAttrHidden) != 0) ||
                    static_cast<std::int64_t>(tic.Size) > static_cast<std::int64_t>(TicFileSize)))
    return kTicIncomplete;
  tic.Size = static_cast<std::int32_t>(TicFileSize);
  // CRC.
  const std::string crc = HexLong(FileCRC32(TicFileDir + TicFileName));
  // With the check on, a stated CRC that differs is refused. An empty one is filled in below, as
  // is a wrong one when the check is off.
  if (CrcCheck && !tic.Crc.empty() && tic.Crc.view() != crc)
    return Refuse(ctx, "CRC check failed: '" + tic.FileName.str() + "'");
  if (tic.Crc.view() != crc) {
    AddInfo(ctx, "Crc recalculated");
    tic.Crc = crc;
    TicDupeCrc = crc;
  }
  // Destination directory, drive and space.
  const bool passThrough = (CurFArea.AreaFlags & kAreaPassThrough) != 0;
  if (passThrough && Cfg->QueuePath.empty())
    return Refuse(ctx, "No Queue directory defined for pass through areas", false);
  std::string dest = passThrough ? Cfg->QueuePath.str() : CurFArea.AreaPath.str();
  // An unset path, or one that begins with a backslash, stands for the current directory. dest is
  // not empty after this, which the front() calls below rely on.
  if (dest.empty() || dest.front() == '\\') {
    char buf[4096];
    dest = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
    AddSlash(dest, '/');
  }
  if (!DirUsable(dest) && ForceDirectoryPath(dest)) AddInfo(ctx, "Created missing destination directory");
  const std::int64_t freeBytes = TicCheckHooks.DiskFree ? TicCheckHooks.DiskFree(dest) : DirDiskFree(dest);
  if (freeBytes == -1)
    return Refuse(ctx, std::string("Invalid destination drive : '") + dest.front() + ":'", false);
  if (!DirUsable(dest)) return Refuse(ctx, "Invalid destination directory : '" + dest + "'", false);
  // Two limits apply: MinFreeKb left over after the file, and 100 KB beyond it. With MinFreeKb 0 a
  // 5-byte file needs 102405 free bytes, so 102404 is refused. A reported 0 skips the test.
  if (!NoSpaceCheck && freeBytes > 0) {
    const std::int64_t size = TicFileSize;
    if (freeBytes < std::int64_t{Cfg->MinFreeKb} * 1024 + size || freeBytes < size + 102400)
      return Refuse(ctx, std::string("Insufficient disk space on destination drive: '") + dest.front() + "'", false);
  }
  // Duplicate.
  ctx.Duplicate = !released && IsTicDupe(tic.FileName.str(), tic.Area.str(), tic.Crc.str());
  // ctx.Duplicate stays set even when the TIC is let through because a check is off or the file
  // replaces one of its own name.
  if (ctx.Duplicate && DupeCheck && (CurFArea.AreaFlags & kAreaDupeCheck) != 0 &&
      !EqualNoCase(tic.Replaces.view(), tic.FileName.view())) {
    ctx.ErrorText = ("Duplicate file: '" + tic.FileName.str() + "'").substr(0, kMaxText);
    ++RunCounters.RunDupes;
    return kTicDuplicate;
  }
  return kTicAccepted;
}

}  // namespace tvx
