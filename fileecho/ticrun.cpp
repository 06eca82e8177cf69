/*
 * Carries one TIC run from start to end. ProcessTicsBody sets up the shared context, handles the
 * magic entries, unpacks TIC archives into the inbounds, then sends the TICs of each directory
 * through check, import or parking, and finishes with local hatches and due releases. The steps
 * hand their data on through globals: CurTic holds the TIC at work, the TicFile* variables name
 * its file, and CurFArea and CurMagic are whatever was selected last. Because of that the file
 * must be located before MakeHatchTic runs, and the import comes after both. The skip list in the
 * context keeps a file name from being hatched again within the same run.
 */
#include "fileecho/ticrun.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/crc32.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "config/loadsetup.h"
#include "config/prerelease.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "fileecho/forward.h"
#include "fileecho/forwardlinks.h"
#include "fileecho/import.h"
#include "fileecho/ticcheck.h"
#include "fileecho/ticdir.h"
#include "fileecho/ticfile.h"
#include "fileecho/ticlog.h"
#include "outbound/netmailfile.h"
#include "requests/tichelpers.h"

#include <sys/stat.h>
#include <vector>

#include "common/btree.h"
#include "common/byteset.h"
#include "common/dosattr.h"
#include "common/exitproc.h"
#include "common/platform.h"
#include "common/strictparse.h"
#include "config/dbase.h"
#include "config/datacache.h"
#include "config/listcache.h"
#include "fileecho/ticside.h"
#include "requests/newfiles.h"
#include "bbs/bbsobj.h"

namespace tvx {

namespace {

// Tried before the configured masks, so these names count as TIC archives even while no
// configuration is loaded.
constexpr const char* kTicArchiveMasks[] = {"*.C##", "*.##C", "*.PTF", "ALLTICS.*", "*.ZIC",
                                            "*.JIC", "*.RIC", "*.AIC", "*.SIC",     "*.LIC"};

bool Matches(std::string_view mask, const std::string& name) { return MatchWildcard(UpStr(mask), UpStr(name)); }

// lstat does not follow links, so a symbolic link counts as taking its name even when its target
// is gone. A stat here would report a dangling link as a free name.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The length must exceed four, so a bare ".TIC" with nothing before the dot is not a TIC name.
bool IsTicName(const std::string& name) {
  return name.size() > 4 && UpStr(name.substr(name.size() - 4)) == ".TIC";
}

}  // namespace

void UnpackTicArchives(const TicRunContext& ctx, const std::string& dir) {
  for (const DirEntry& e : ListDirectory(dir)) {
    if (!e.file || !IsTicArchiveName(ctx, e.name)) continue;
    Log(1, Main, '#', "Unpacking TIC archive file: " + dir + ShownName(e.name));
    const std::uint16_t type = GetArchiveType(dir + e.name);
    // Declared inside the loop, so members of one archive cannot mix with those of the next.
    WorkDir work;
    if (type == 0 || !work.ok() || !UnpackArchive(type, dir + e.name, "*.*", work.path(), false, false)) {
      Log(1, Main, '?', "Msg  TIC archive left in place, it could not be unpacked: " + ShownName(e.name));
      continue;
    }
    std::vector<std::string> moved;
    bool failed = false;
    for (const std::string& rel : RegularFilesUnder(work.path())) {
      // RegularFilesUnder gives paths relative to the work directory, so a "/" means the member
      // sat in a subdirectory. Leaving a member out does not count as a failure: the archive is
      // still erased afterwards.
      if (rel.find('/') != std::string::npos || !IsTicName(rel)) {
        Log(1, Main, '#', "Msg  Left out of " + ShownName(e.name) + ": " + ShownName(rel));
        continue;
      }
      std::string name = rel;
      // Two tests, because the name may be taken in two ways: by an entry of exactly this
      // spelling, links and directories included, or by a regular file differing only in case, as
      // "wait.tic" does from "WAIT.TIC".
      if (Exists(dir + name) || !FindRegularFileCaseBlind(dir, name).empty()) {
        name = NewTicName(dir);
        // MoveFile takes one name for both directories, so the member gets its new name inside the
        // work directory before it is moved.
        if (::rename((work.path() + "/" + rel).c_str(), (work.path() + "/" + name).c_str()) != 0) {
          failed = true;
          break;
        }
      }
      // A true result from MoveFile means that the move failed.
      if (MoveFile(work.path() + "/", dir, name, false)) {
        failed = true;
        break;
      }
      moved.push_back(name);
    }
    if (failed) {
      // The archive stays and will be unpacked again by a later run. A TIC left behind in the
      // inbound would then arrive twice, the second time under a fresh name.
      for (const std::string& name : moved) IgnoreResult(MoveFile(dir, work.path() + "/", name, false) ? kIoOk : kIoOk);
      Log(1, Main, '?', "Msg  TIC archive left in place, a TIC could not be moved: " + ShownName(e.name));
      continue;
    }
    IgnoreResult(EraseFile(dir + e.name));
    ForgetDirectoryIndexes();
  }
}

void ProcessTicDirectory(TicRunContext& ctx, const std::string& dir) {
  // The names are gathered before the work starts, since handling a TIC erases, renames or moves
  // files in this same directory.
  std::vector<std::string> tics;
  for (const DirEntry& e : ListDirectory(dir))
    if (e.file && IsTicName(e.name)) tics.push_back(e.name);
  for (std::string name : tics) {
    // Fills CurTic, which the rest of the round works on. A TIC that cannot be read is skipped and
    // stays where it is.
    if (!ReadTicFile(ctx, dir + name) || !CurTic) continue;
    TICrec& tic = *CurTic;
    const std::uint8_t result = CheckTicFile(ctx, dir, false, false, true);
    if (result == kTicAccepted) {
      LogTicDetails(dir + name, ctx.InfoText, ctx.Duplicate);
      // A release time of 0 means none was set. A time already reached is reset to 0, so that the
      // import sees an ordinary TIC.
      if (tic.Release.get() == 0 || ReleaseTimeReached(tic.Release.get())) {
        tic.Release = 0;
        if (ImportTicFile(ctx, true, false, true)) {
          IgnoreResult(EraseFile(dir + name));
          // Recorded only after a successful import, so a file whose import failed leaves no
          // duplicate key behind.
          AddTicDupe(TicDupeName, TicDupeArea, TicDupeCrc);
        } else {
          // The check had accepted this TIC, so its result cannot tell the reason; the failed
          // import is passed on as a refusal.
          HandleBadTic(dir, name, kTicRefused, ctx.ErrorText);
        }
        continue;
      }
      // A future release: parked first; only a parked file is recorded and sent.
      if (name.size() > 12) {
        // The queue takes TIC names of at most 12 characters: "A.TIC" stays as it is, while
        // "0123456789.TIC" with its 14 gets a fresh name. When the rename fails, the long name
        // remains and the length test below leaves the TIC here without calling AddPreRelease.
        const std::string shorter = NewTicName(dir);
        if (::rename((dir + name).c_str(), (dir + shorter).c_str()) == 0) name = shorter;
      }
      const std::string queue = Cfg ? Cfg->QueuePath.str() : std::string();
      if (name.size() > 12 || !AddPreRelease(TicFileDir, TicFileName, dir, name, tic.Release.get())) {
        Log(1, Main, '?', "Msg  Unable to park " + ShownName(TicFileName) + " for its release, it waits here");
        continue;
      }
      // The key goes in as soon as the file is parked, not when it is released, so a second copy
      // arriving in the meantime finds it.
      AddTicDupe(TicDupeName, TicDupeArea, TicDupeCrc);
      (void)PrepareForwardLinks(ctx, true, false);
      // Parking moved the file into the queue, so the forwarding below has to take it from there
      // and no longer from the inbound.
      TicFileDir = queue.empty() || queue.back() == '/' ? queue : queue + "/";
      Log(1, Main, '#', "Msg  Sending to pre-release nodes only");
      if (ctx.Links)
        ForwardFile(*ctx.Links, false, CurFArea.AnnounceTemplate.str(), kForwardPreRelease, false, TicFileDir,
                    TicFileName);
    } else if (result == kTicNotForUs) {
      AddKnownInboundFile(tic.FileName.str());
      Log(1, Main, '#', "Msg  Skipping " + name + " not for us (" + AddrToStr(tic.ToAddr) + ")");
    } else if (result == kTicIncomplete) {
      AddKnownInboundFile(tic.FileName.str());
      Log(1, Main, '#', "Msg  Skipping " + name + " file (" + tic.FileName.str() + ") is not complete");
    } else {
      LogTicDetails(dir + name, ctx.InfoText, ctx.Duplicate);
      HandleBadTic(dir, name, result, ctx.ErrorText);
    }
  }
}

namespace {

// An empty path stays empty. Adding the slash would turn an unset directory into "/", the root,
// and the callers' tests for an empty path would no longer catch it.
std::string Slashed(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// HatchNew: the files of the area directory that FILES.TVX does not know.
void HatchNewFiles(TicRunContext& ctx) {
  // FindFAreaByTag also makes the area the current one; the reads of CurFArea below depend on
  // that.
  if (!IsTodayInDaySet(CurMagic.MagicDays) || !FindFAreaByTag(CurMagic.AreaTag.view())) return;
  const std::string areaDir = Slashed(CurFArea.AreaPath.str());
  const std::string mask = CurMagic.FileMask.str();
  // Opening FILES.TVX makes one: it is looked for first, so that an area without
  // one is recorded whole and none of its files is hatched.
  std::string known = FindRegularFileCaseBlind(areaDir, "FILES.TVX");
  // Becomes true only when there was no FILES.TVX and RunBuildDataBase did not produce one either.
  // A database it did build is used like one that was there before.
  bool fresh = false;
  if (known.empty()) {
    (void)RunBuildDataBase(areaDir);
    known = FindRegularFileCaseBlind(areaDir, "FILES.TVX");
    fresh = known.empty();
  }
  tvDataBase db;
  db.Init();
  if (!db.Open(areaDir + (known.empty() ? std::string("FILES.TVX") : known))) return;
  std::vector<std::string> names;
  // The skip list is keyed by the CRC of the upper-case name, the database by the CRC of the name
  // as spelled. "new.zip" and "NEW.ZIP" therefore share one skip entry but have two database keys.
  for (const DirEntry& e : ListDirectory(areaDir))
    if (e.file && IsAcceptableMemberName(e.name) && !ctx.SkipList->Find(StrCRC32(UpStr(e.name))))
      names.push_back(e.name);
  if (fresh) {
    // Database keys are signed, so the unsigned CRC is reinterpreted: FFFFFFFF is stored as -1.
    // Find and Add must use the same cast to meet.
    for (const std::string& n : names) (void)db.Add(static_cast<std::int32_t>(StrCRC32(n)));
    db.Close();
    Log(1, Main, '#', "Msg  Recorded " + std::to_string(names.size()) + " files of " + CurFArea.Tag.str() +
                          " in a new FILES.TVX, none hatched");
    return;
  }
  // Taken out of CurFArea before the loop because the import may select another area; each
  // imported round ends by selecting this tag again.
  const std::string tag = CurFArea.Tag.str();
  const bool lists = CurFArea.DescSource != 0;
  for (const std::string& n : names) {
    if (!MatchWildcard(UpStr(mask), UpStr(n)) || db.Find(static_cast<std::int32_t>(StrCRC32(n)))) continue;
    struct stat st {};
    // Looked at afresh, since the entry may have gone or changed since the listing. The same call
    // supplies the size and time for the TIC.
    if (::lstat((areaDir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++RunCounters.RunMagic;
    TicFileDir = areaDir;
    TicFileName = n;
    TicFileSize = static_cast<std::uint32_t>(st.st_size);
    TicFileTime = DosPackedTime(st.st_mtime);
    (void)GetFileDescription(ctx.Description, areaDir, n, false, false);
    MakeHatchTic(tag, ctx.Description, "", "", true);
    // Set after MakeHatchTic, which wipes the whole record; a value stored in Created before the
    // call would be lost.
    CurTic->Hatch = true;
    CurTic->Created = "MAGIC:HatchNew";
    std::string info;
    LogTicDetails("", info, false);
    // The loop in ProcessTicsBody continues its search from the current magic position, so the
    // position is kept across the import.
    const std::uint16_t pos = SaveMagicPos();
    // On the skip list, the name is passed over by later HatchNew entries and by the mask walk of
    // the hatch manager.
    if (ImportTicFile(ctx, lists, false, false)) (void)ctx.SkipList->AddStr(UpStr(n));
    RestoreMagicPos();
    (void)pos;
    (void)db.Add(static_cast<std::int32_t>(StrCRC32(n)));  // recorded whether or not it was imported
    (void)FindFAreaByTag(tag);
  }
  db.Close();
}

// PickUpFile: files of the entry's directory with the archive attribute go to its
// systems without a TIC; the attribute is cleared once they were handed on.
void PickUpFiles(TicRunContext& ctx) {
  const std::string from = Slashed(CurMagic.MagicPath.str());
  const std::string mask = CurMagic.FileMask.str();
  for (const DirEntry& e : ListDirectory(from)) {
    if (!e.file || !IsAcceptableMemberName(e.name) || !MatchWildcard(UpStr(mask), UpStr(e.name))) continue;
    if (!(GetFileAttr(from + e.name) & 0x20)) continue;
    ++RunCounters.RunMagic;
    LogConsoleWrite("\r\n");
    Log(1, Main, '#', "MAGIC:PickUpFile");
    Log(1, Main, '#', "File " + from + ShownName(e.name));
    TicFileDir = from;
    TicFileName = e.name;
    if (!ctx.Links) continue;
    // Loaded again for each file because ForwardFile is handed the shared array itself, not a
    // copy.
    ctx.LinkCount = LoadLinkArray(CurMagic.MagicLinks, *ctx.Links);
    const std::uint16_t pos = SaveMagicPos();
    ForwardFile(*ctx.Links, true, "", kForwardAll, true, from, e.name);
    RestoreMagicPos();
    (void)pos;
    ClearFileAttr(from, e.name);
  }
}

// The next file a hatch entry's path names: as LocateTicFile for a plain name;
// for a mask the first regular, plain-named file with the archive attribute that
// is not on the skip list (it is entered there, so the walk moves on).
bool LocateHatchFile(TicRunContext& ctx, const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
  if (mask.find_first_of("*?") == std::string::npos) return LocateTicFile(ctx, path, true, true);
  const std::string dir = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  for (const DirEntry& e : ListDirectory(dir)) {
    if (!e.file || !IsAcceptableMemberName(e.name) || !MatchWildcard(UpStr(mask), UpStr(e.name))) continue;
    if (ctx.SkipList->Find(StrCRC32(UpStr(e.name))) || !(GetFileAttr(dir + e.name) & 0x20)) continue;
    struct stat st {};
    if (::lstat((dir + e.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)ctx.SkipList->AddStr(UpStr(e.name));
    // These globals are the real result of the call; MakeHatchTic and the import read them.
    TicFileDir = dir;
    TicFileName = e.name;
    TicFileSize = static_cast<std::uint32_t>(st.st_size);
    TicFileTime = DosPackedTime(st.st_mtime);
    TicFileAttr = GetFileAttr(dir + e.name);
    return true;
  }
  return false;
}

}  // namespace

void ProcessHatchManager(TicRunContext& ctx) {
  LoadHatchFile();
  for (std::uint16_t i = 1; i <= HatchCount; ++i) {
    if (!SelectHatch(i)) break;
    // A copy, because CurHatch is shared and because the replaces name is changed below and
    // written back.
    HatchMGRrec entry = CurHatch;
    if (entry.HatchDisabled || !IsTodayInDaySet(entry.HatchDays)) continue;
    bool areaChecked = false;
    // A mask walk ends because LocateHatchFile enters each file it returns on the skip list and
    // passes over the names already there.
    while (LocateHatchFile(ctx, entry.HatchFiles.str())) {
      const std::string tag = entry.HatchArea.str();
      // The area is looked up only once a file was found, so an entry with an unknown area logs
      // nothing while there is nothing to hatch. The break ends this entry; the next one still
      // runs.
      if (!areaChecked && !FindFAreaByTag(tag)) {
        Log(1, Main, '!', "Msg  Undefined fileecho in Hatch manager");
        break;
      }
      areaChecked = true;
      std::string text = entry.HatchDesc.str();
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      const bool get = EqualNoCase(text, "/GET"), remove = EqualNoCase(text, "/REMOVE");
      const std::string areaDir = Slashed(CurFArea.AreaPath.str());
      bool updateLists = true;
      if (get || remove) {
        (void)GetFileDescription(ctx.Description, TicFileDir, TicFileName, remove, false);
        // The file lists are left alone for /REMOVE, and for /GET when the file already lies in
        // its area, where the description was just read from. /GET from another directory and a
        // plain description do update them.
        updateLists = !remove && !(get && SameDirectory(TicFileDir, areaDir));
      } else {
        TextSet(ctx.Description, text);
      }
      ExpandHatchMacros(ctx.Description);
      MakeHatchTic(tag, ctx.Description, entry.HatchReplaces.str(), entry.HatchMagic.str(), true);
      CurTic->Hatch = true;
      CurTic->Created = "Internal Hatch";
      CurTic->CopyFileOnly = entry.HatchFlag;
      // Needs the CRC that MakeHatchTic just computed. A duplicate is held back only if checking
      // is on both for the run and for the area and the entry does not allow duplicates.
      ctx.Duplicate = IsTicDupe(TicFileName, tag, CurTic->Crc.str());
      if (ctx.Duplicate && DupeCheck && (CurFArea.AreaFlags.get() & kAreaDupeCheck) && !entry.HatchDupes) {
        Log(1, Main, '?', "Msg  Not hatching duplicate file : " + TicFileDir + TicFileName);
        (void)ctx.SkipList->AddStr(UpStr(TicFileName));
        ClearFileAttr(TicFileDir, TicFileName);
        continue;
      }
      AddTicDupe(TicFileName, tag, CurTic->Crc.str());
      std::string info;
      LogTicDetails("", info, false);
      // Kept because TicFileName is shared and the import may change it, while the skip list and
      // the replaces name need the hatched name.
      const std::string name = TicFileName;
      if (!ImportTicFile(ctx, updateLists, false, true)) {
        (void)ctx.SkipList->AddStr(UpStr(name));
        continue;
      }
      const std::string replaces = entry.HatchReplaces.str();
      if (!replaces.empty() && replaces.find_first_of("*?") == std::string::npos) {
        // The change also holds for the rest of this walk. With "OLD.ZIP" as the replaces name and
        // A.ZIP and B.ZIP found in turn, A.ZIP replaces OLD.ZIP and B.ZIP then replaces A.ZIP. A
        // name with wildcards is never rewritten.
        entry.HatchReplaces = name.substr(0, 12);
        THatchFile file;
        std::string missing;
        if (OpenDataPair(file, ListCache.Wait, missing) == PairOpen::Opened) {
          (void)file.Update(static_cast<std::uint16_t>(i - 1), entry);
          (void)file.Close();
        }
      }
      // When the file was installed into the directory of its own area, the archive attribute is
      // cleared there, so that a hatch entry or pick-up looking at that directory does not take it
      // as new.
      if (SameDirectory(InstFileDir, areaDir)) ClearFileAttr(InstFileDir, InstFileName);
    }
  }
  FreeHatchRecords();
}

void ReleasePreReleased(TicRunContext& ctx) {
  if (!Cfg) return;
  const std::string queue = Slashed(Cfg->QueuePath.str());
  LoadPreReleaseFile();
  bool handled = false;
  for (PreReleaseRecord& r : PreRelease.PreReleaseArray) {
    // Entries released earlier stay in the array with their flag set and are passed over here.
    if (r.Released || !ReleaseTimeReached(r.ReleaseTime.get())) continue;
    const std::string tic = r.TicName.str();
    // An unreadable TIC leaves its entry unreleased, so a later run tries it again.
    if (!ReadTicFile(ctx, queue + tic) || !CurTic) continue;
    // Must come before the next line, which clears the flag being tested.
    if (CurTic->Hatch) CurTic->Origin.zone = 0;
    CurTic->Hatch = false;
    CurTic->Release = 0;
    LogTicDetails(queue + tic, ctx.InfoText, ctx.Duplicate);
    Log(1, Main, '#', "Msg  Skipping pre-release nodes");
    const std::uint8_t result = CheckTicFile(ctx, queue, true, true, false);
    if (result == kTicAccepted && ImportTicFile(ctx, true, true, true)) IgnoreResult(EraseFile(queue + tic));
    else HandleBadTic(queue, tic, result, ctx.ErrorText);
    // Set for refused TICs too, since HandleBadTic has dealt with them; the entry is not tried a
    // second time.
    r.Released = true;
    handled = true;
  }
  // Written once after the loop, and not at all when nothing was due.
  if (handled) (void)SavePreReleaseFile();
}

void ProcessTicsBody(TicRunContext& ctx) {
  if (!Cfg) return;
  // The steps below use CurTic without a test, RunFlag among them, so a record must exist even
  // before the first TIC is read.
  if (!CurTic) CurTic = std::make_unique<TICrec>();
  ctx.Duplicate = false;
  ctx.Sender = Cfg->Akas[0];
  LogConsoleWrite("Scanning for Magic files\r\n");
  if (!NoMagic) {
    OpenMagicFile();
    ByteSet kinds{};
    ByteSetInclude(kinds, HatchNew);
    ByteSetInclude(kinds, PickUpFile);
    // The first call starts the search, the later ones with 1 carry on from the current position,
    // and 0 ends it. Both kinds are searched together, so entries are handled in the order they
    // are found.
    for (std::uint8_t kind = FindMagicOfKind(kinds, 0); kind != 0; kind = FindMagicOfKind(kinds, 1)) {
      if (kind == HatchNew) HatchNewFiles(ctx);
      else PickUpFiles(ctx);
    }
  }
  if (NewFileScan) ScanFileAreas();
  LogConsoleWrite("Processing TIC files\r\n");
  const std::string inbound = Slashed(Cfg->InboundPath.str()), second = Slashed(Cfg->SecondInboundPath.str());
  // Comes before the directory pass so that TICs out of an archive are processed in the same run.
  for (const std::string& d : {inbound, second})
    if (!d.empty()) UnpackTicArchives(ctx, d);
  CurTic->RunFlag = false;
  std::vector<std::string> dirs;
  // The duplicate and bad directories go first, so what the inbounds add to them during this run
  // is not read again in it.
  if (TossBad) {
    dirs.push_back(Slashed(Cfg->DupeTicPath.str()));
    dirs.push_back(Slashed(Cfg->BadTicPath.str()));
  }
  dirs.push_back(inbound);
  dirs.push_back(second);
  std::string last;
  for (const std::string& d : dirs) {
    // Compares with the directory before it only, which is enough for a second inbound set to the
    // same path as the first.
    if (d.empty() || d == last) continue;
    last = d;
    ctx.Directory = d;
    ProcessTicDirectory(ctx, d);
  }
  // The directory pass may have left another system as sender; local hatches and releases go out
  // under the first own address.
  ctx.Sender = Cfg->Akas[0];
  ProcessHatchManager(ctx);
  ReleasePreReleased(ctx);
  if (!NoMagic) CloseMagicFile();
  PackDbase();
}

void ProcessTics() {
  TicRunContext ctx;
  ProcessTicsBody(ctx);
}

bool MatchesTicArchiveMasks(const std::string& name) {
  if (!Cfg) return false;
  const std::string list = Cfg->TicArchiveMasks.str();
  // One separator serves for the whole list: in "*.T1, *.T2" it is the comma, and any ";" there
  // would be part of a mask.
  const char separator = list.find(',') != std::string::npos ? ',' : ';';
  std::size_t from = 0;
  // The last mask has no separator after it, so its end becomes the list size and the next start
  // lies one past that, which ends the loop. An empty list gives one round with an empty mask,
  // which matches nothing.
  while (from <= list.size()) {
    std::size_t end = list.find(separator, from);
    if (end == std::string::npos) end = list.size();
    std::string mask = list.substr(from, end - from);
    while (!mask.empty() && mask.front() == ' ') mask.erase(0, 1);
    while (!mask.empty() && mask.back() == ' ') mask.pop_back();
    if (!mask.empty() && Matches(mask, name)) return true;
    from = end + 1;
  }
  return false;
}

bool IsTicArchiveName(const TicRunContext&, const std::string& name) {
  for (const char* mask : kTicArchiveMasks)
    if (Matches(mask, name)) return true;
  return MatchesTicArchiveMasks(name);
}

void MakeHatchTic(const std::string& areaTag, const StringRecord& description, const std::string& replaces,
                  const std::string& magic, bool computeCrc) {
  if (!CurTic) CurTic = std::make_unique<TICrec>();
  // Read before the wipe below, because without computeCrc the value comes out of the old record.
  const std::string crc = computeCrc ? HexLong(FileCRC32(TicFileDir + TicFileName)) : CurTic->Crc.str();
  // Clears what the previous TIC left in the record. Fields not filled below, such as Created and
  // CopyFileOnly, are for the caller to set afterwards.
  std::memset(static_cast<void*>(CurTic.get()), 0, sizeof(TICrec));
  TICrec& t = *CurTic;
  t.Area = UpStr(areaTag);
  t.Hatch = true;
  t.Pth = TicFileDir.substr(0, 55);
  if (Cfg) t.Origin = Cfg->Akas[0];
  t.From = t.Origin;
  t.FileName = TicFileName.substr(0, 255);
  const std::string text(TextView(description));
  const std::string first = text.substr(0, text.find('\r'));
  t.Desc = first.substr(0, 255);
  if (text.size() > t.Desc.str().size()) TextSet(t.LDesc, text);
  t.Crc = crc;
  t.PathCount = 0;
  t.FileTime = TicFileTime;
  t.Size = static_cast<std::int32_t>(TicFileSize);
  t.Replaces = replaces.substr(0, 255);
  t.Magic = magic.substr(0, 20);
}

}  // namespace tvx
