/*
 * Carries a received file through its installation: conversion, unpacking, virus scan, repacking,
 * the move into the area, and then the lists, the downlinks and the records. InstallFile runs the
 * numbered steps in order and keeps two descriptions of the file in globals: the InstFile set
 * names what is installed, the TicFile set what the downlinks are sent. They start equal and stay
 * together unless an untouched copy was queued first, in which case later changes reach only the
 * installed one. Unpacked contents live in a work directory that is cleared before the file is
 * moved. PlaceFile and MoveFile return True on failure, the reverse of InstallFile.
 */
#include "fileecho/install.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bbs/descclean.h"
#include "common/btree.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/longtext.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/arealists.h"
#include "config/filearea.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "config/records/statrecords.h"
#include "config/records/ticrec.h"
#include "config/statfile.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "fileecho/banner.h"
#include "fileecho/diz.h"
#include "fileecho/filelists.h"
#include "fileecho/forward.h"
#include "fileecho/forwardlinks.h"
#include "fileecho/ticside.h"
#include "mailtransport/mailindex.h"
#include "requests/freqindex.h"

namespace tvx {

namespace {

// The ConvertTo value that asks for the external converter instead of an archiver. Step 7 replaces
// it with 0, so it is not taken for an archiver number later.
constexpr std::uint8_t kExternalConverter = 11;

// An empty path stays empty instead of becoming "/", so the queue.empty() test in InstallFile
// still recognises a queue that is not set.
std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// lstat does not follow links, so a symbolic link, even a dangling one, exists but is not regular.
// When the result is False, regular is left as the caller set it.
bool Exists(const std::string& path, bool& regular) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  regular = S_ISREG(st.st_mode);
  return true;
}

std::string CrcText(const std::string& path) { return HexLong(FileCRC32(path)); }

// The TIC follows the installed file: CRC always, size and time with `all`.
void TicFollowsFile(const std::string& path, bool all) {
  if (!CurTic) return;
  CurTic->Crc = CrcText(path);
  if (all) {
    // Size and time come from the InstFile globals, not from path, so RefreshInstFileInfo must
    // have run after the last change to the file.
    CurTic->Size = static_cast<std::int32_t>(InstFileSize);
    CurTic->FileTime = InstFileTime;
  }
}

// Name and CRC of a file that took the received file's place.
void ReceivedFollows(const std::string& dir, const std::string& name) {
  // Step 23 forwards TicFileDir + TicFileName, so this is what makes the downlinks get the
  // converted file. Call it only when no queue copy is to be sent, and after RefreshInstFileInfo.
  TicFileDir = dir;
  TicFileName = name;
  TicFileSize = InstFileSize;
  TicFileTime = InstFileTime;
  if (CurTic) {
    CurTic->FileName = name;
    TicFollowsFile(dir + name, true);
  }
}

// The first regular file of dir whose name matches the mask, case-blind.
std::string FindMatching(const std::string& dir, const std::string& mask) {
  // Both sides are raised to upper case, so foo.* finds FOO.LZH. The first match in listing order
  // wins, and an empty result means there is none.
  for (const DirEntry& e : ListDirectory(dir))
    if (e.file && MatchWildcard(UpStr(mask), UpStr(e.name))) return e.name;
  return {};
}

// Whether a full pack into the destination may write `name` there: nothing of that
// name, or a regular file (then a new version, logged).
bool MayWriteInto(const std::string& dir, const std::string& name, const std::string& current) {
  bool regular = false;
  if (!Exists(dir + name, regular)) return true;
  if (!regular) return false;
  // Repacking a file under its own name in its own directory is an update, so it is not logged as
  // a replacement.
  if (dir + name != current) Log(4, Main, '#', "Msg  Replacing " + name);
  return true;
}

bool HasProgramFile(const std::string& dir, int depth) {
  // Bounds the recursion: the starting directory is depth 0, and directories down to depth 64 are
  // listed.
  if (depth > 64) return false;
  for (const DirEntry& e : ListDirectory(dir)) {
    if (e.dir && HasProgramFile(dir + "/" + e.name, depth + 1)) return true;
    // The length test keeps size() - 4 from going below zero on short names such as "A.C".
    if (!e.file || e.name.size() < 4) continue;
    const std::string ext = UpStr(e.name.substr(e.name.size() - 4));
    if (ext == ".EXE" || ext == ".COM" || ext == ".OVR" || ext == ".DLL") return true;
  }
  return false;
}

}  // namespace

void RefreshInstFileInfo(const std::string& path) {
  struct stat st {};
  // A missing or non-regular file leaves the old size and time standing, so callers need no check
  // of their own.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  InstFileSize = static_cast<std::uint32_t>(st.st_size);
  InstFileTime = DosPackedTime(st.st_mtime);
}

// The slash is removed because HasProgramFile adds one before each name.
bool ContainsExecutables(const std::string& directory) { return HasProgramFile(WithoutSlash(directory), 0); }

// A free name goes straight to MoveFile. A taken name is either the very file (same directory,
// nothing to do), an entry that must not be replaced (refused), or an older version, which is
// replaced through a copy. Each failure path of the replacement sets LastMoveError, because
// callers turn it into their message.
bool PlaceFile(const std::string& from, const std::string& to, const std::string& name, bool copy) {
  bool regular = false;
  if (!Exists(to + name, regular)) return MoveFile(from, to, name, copy);
  if (SameDirectory(from, to)) return false;  // it is already there
  if (!regular) {
    LastMoveError = FileAccessDenied;
    return true;
  }
  const std::string source = from + name;
  // O_NOFOLLOW refuses a link as the source, and the type and size are read from the open
  // descriptor, so they belong to the same file that is copied below.
  const int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (src < 0 || ::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (src >= 0) ::close(src);
    LastMoveError = FileNotFound;
    return true;
  }
  const bool ok = ReplaceThroughCopy(to + name, false, [&](const std::string& staged) {
    return CopyIntoPlace(src, st.st_size, staged, false, true) == kIoOk;
  });
  ::close(src);
  if (!ok) {
    LastMoveError = UnknownError;
    return true;
  }
  Log(4, Main, '#', "Msg  Replacing " + name);
  // The source goes only after the new version is in place. If erasing fails, the installation has
  // still succeeded, so the result is ignored.
  if (!copy) IgnoreResult(EraseFile(source));
  LastMoveError = SuccesMove;
  return false;
}

void UpdateStatistics(const TicRunContext& ctx) {
  if (!Cfg || Cfg->StatisticsOn.get() == 0) return;
  auto stats = std::make_unique<TStatFile>();
  if (!stats->Open(SetupDir) && !stats->CreateNew(SetupDir)) return;
  StatisticRecord rec{};
  rec.AreaTag = CurFArea.Tag.str();
  rec.Made = PackedNow();
  // Twelve characters hold a full 8.3 name (8 + 1 + 3); longer names are cut.
  rec.FileName = TicFileName.substr(0, 12);
  rec.FileSize = TicFileSize;
  rec.FileTime = TicFileTime;
  rec.OwnAddress = ctx.Sender;
  std::vector<netaddress> addresses;
  if (ctx.Links) {
    for (const ForwardLink& l : ctx.Links->Links) {
      // Entries with zone 0 carry no address, and links with both the hold and the crash flag set
      // are left out of the record too.
      if (l.Address.zone == 0) continue;
      if ((l.Flags & kLinkFlavourHold) && (l.Flags & kLinkFlavourCrash)) continue;
      addresses.push_back(l.Address);
    }
  }
  rec.AddressCount = static_cast<std::uint16_t>(addresses.size());
  // Append takes the index of the last address, not the count: three addresses give 2, none gives
  // -1. Its outcome is ignored, so statistics cannot fail an installation.
  IgnoreResult(stats->Append(rec, addresses, static_cast<std::int32_t>(addresses.size()) - 1) ? kIoOk : kIoOk);
  stats->Close();
}

// Works on CurTic, CurFArea and the TicFile globals, which must describe the file before the call.
// A failed move or a possible virus returns False before the counters, lists, downlinks and
// statistics are touched. On True the InstFile globals hold the final directory, name, size and
// time.
bool InstallFile(TicRunContext& ctx, const std::string& destinationDir, bool passThrough, bool forward,
                 bool copyOnly, bool updateLists, std::int8_t keep, bool scan, bool release, bool clearAttributes) {
  if (!CurTic || !Cfg) return false;
  TICrec& tic = *CurTic;
  const FileMGRrec& area = CurFArea;
  const std::uint16_t flags = area.AreaFlags.get();
  const std::uint16_t flags2 = area.AreaFlags2.get();
  const std::string dest = WithSlash(destinationDir);
  const std::string queue = WithSlash(Cfg->QueuePath.str());
  // 1. Who gets the file.
  bool anybody = false;
  if (forward) anybody = PrepareForwardLinks(ctx, false, release);
  // Sending the file as received needs a real area, the area's flag, a queue directory and at
  // least one recipient. Otherwise the downlinks get the file as installed.
  bool forwardFirst = !passThrough && (flags & kAreaQueueForward) && !queue.empty() && anybody;
  // 3. Picture sizes.
  if (flags & kAreaPictureSize) {
    std::string desc;
    const std::string file = TicFileDir + TicFileName;
    if (TicFileName.find(".GIF") != std::string::npos || UpStr(TicFileName).find(".GIF") != std::string::npos) {
      AddGifSize(desc, file, tic.Desc.view());
      tic.Desc = desc.substr(0, 255);
    } else if (UpStr(TicFileName).find(".JPG") != std::string::npos) {
      AddJpegSize(desc, file, tic.Desc.view());
      tic.Desc = desc.substr(0, 255);
    }
  }
  // 4. The installed file starts as the received one.
  InstFileName = TicFileName;
  InstFileTime = TicFileTime;
  InstFileSize = TicFileSize;
  InstFileDir = TicFileDir;
  // 5. Forward-first: the downlinks get the received file from the queue.
  if (forwardFirst) {
    // Copied, not moved, because the installation still needs the original. On failure
    // forwardFirst is dropped and the file is forwarded from its installed place instead.
    if (PlaceFile(TicFileDir, queue, TicFileName, true)) {
      std::string why;
      MoveErrorText(why);
      Log(1, Main, '?', "Msg  Error moving file to destination: " + why);
      forwardFirst = false;
    } else {
      // Only the TicFile side turns to the queue; InstFileDir keeps pointing at the received file,
      // which is the one converted from here on.
      TicFileDir = queue;
    }
  }
  // 6.
  bool moveNeeded = true, virus = false;
  std::uint8_t target = area.ConvertTo;
  // 7. The external converter.
  if (target == kExternalConverter) {
    target = 0;
    const std::string work = MakeWorkDir();
    if (!work.empty()) {
      const std::string workDir = work + "/";
      // The converter works on a copy, so the received file is still whole if the conversion
      // fails.
      if (MoveFile(TicFileDir, workDir, TicFileName, true)) {
        std::string why;
        MoveErrorText(why);
        Log(4, Main, '?', "Msg  Error moving file to Tmp directory: " + why);
      } else {
        Log(4, Main, '#', "Msg  Converting " + TicFileName);
        const std::uint8_t r = ConvertArchive(InstFileName, work);
        // The two levels split the non-zero results, and either may be the lower. With v = 10 and
        // e = 20, result 5 skips the move, 15 means a virus and 25 lets the original be installed.
        // With v = 20 and e = 10, 5 skips the move, 15 installs the original and 25 means a virus.
        const std::uint8_t v = Cfg->EacLevel1, e = Cfg->EacLevel2;
        if (r == 0) {
          const auto dot = TicFileName.find('.');
          // The converter may change the extension, so only the part up to the first dot must
          // agree: FOO.ZIP looks for FOO.*, and a name without a dot accepts any file.
          const std::string mask = dot == std::string::npos ? std::string("*") : TicFileName.substr(0, dot + 1) + "*";
          const std::string found = FindMatching(work, mask);
          if (found.empty() || PlaceFile(workDir, dest, found, true)) {
            Log(4, Main, '?', "Msg  Unable to find converted file");
          } else {
            moveNeeded = false;
            Log(4, Main, '#', "Msg  Found converted file " + found);
            // The old file is erased unless it is the one just written, that is, the same
            // directory and name. This has to come before the InstFile globals are changed.
            if (!copyOnly && (dest != InstFileDir || found != InstFileName))
              IgnoreResult(EraseFile(InstFileDir + InstFileName));
            InstFileName = found;
            InstFileDir = dest;
            RefreshInstFileInfo(dest + found);
            if (!forwardFirst) ReceivedFollows(dest, found);
          }
        } else if (v < e) {
          if (r < v) moveNeeded = false;
          else if (r < e) virus = true;
        } else {
          if (r < e) moveNeeded = false;
          if (r >= v) virus = true;
        }
      }
      ClearWorkDir(work);
    }
  }
  // 8. What the file is.
  std::uint16_t type = virus ? 0 : GetArchiveType(InstFileDir + InstFileName);
  const bool protectedArc = IsProtectedArchive(type);
  // A file already in the wanted format is not repacked unless the area asks for that. A target of
  // 0 is not final: steps 15 and 16 raise it again when the contents change.
  if (ArchiverOf(type) == target && target != 0 && !(flags & kAreaRepackSame) && type < 255) target = 0;
  if (protectedArc && ArchiverOf(type) == target && !(flags & kAreaRepackSame)) target = 0;
  // 9. FILE_ID.DIZ wanted.
  const bool dizWanted = area.DescSource == 1 || area.DescSource == 3 ||
                         (area.DescSource == 4 && TextLength(tic.LDesc) == 0);
  const std::string unwanted = Cfg->UnwantedFilesList.str();
  const std::string extra = Cfg->AddFilesList.str();
  const bool scanAll = Cfg->UnpackAll == 1;
  // 10. Unpacking.
  const bool unpack = (type > 0 || (flags2 & kArea2PackNonArchive)) &&
                      (target != 0 || scan || !unwanted.empty() || !extra.empty() || dizWanted);
  // An empty name means that nothing needs unpacking or that no directory could be made; either
  // way the file goes on to step 19 as it is.
  std::string work = unpack ? MakeWorkDir() : std::string();
  if (!work.empty()) {
    const std::string installed = InstFileDir + InstFileName;
    // The mode records how much of the archive is in the work directory. Only kFull has all of it
    // and may be packed as a new archive; the other modes hold a few members, so packing them must
    // update the existing archive or the rest would be lost.
    enum { kFull, kExeDiz, kExe, kDiz } mode;
    bool unpacked = false, notArchive = false;
    if (target != 0 || (scan && scanAll) || !unwanted.empty() || !extra.empty()) {
      mode = kFull;
      Log(4, Main, '#', "Msg  Unpacking " + InstFileName);
      unpacked = type > 0 && UnpackArchive(type, installed, "*.*", work, true, false);
    } else if (type > 0 && scan) {
      if (dizWanted && !(flags2 & kArea2NoDizImport)) {
        mode = kExeDiz;
        Log(4, Main, '#', "Msg  Unpacking *.EXE *.COM *.OVR *.DLL and FILE_ID.DIZ files from " + InstFileName);
        unpacked = UnpackArchive(type, installed, "*.EXE *.COM *.OVR *.DLL FILE_ID.DIZ", work, false, false);
      } else {
        mode = kExe;
        Log(4, Main, '#', "Msg  Unpacking *.EXE *.COM *.OVR *.DLL files from " + InstFileName);
        unpacked = UnpackArchive(type, installed, "*.EXE *.COM *.OVR *.DLL", work, false, false);
      }
    } else {
      mode = kDiz;
      if (!(flags2 & kArea2NoDizImport)) {
        Log(4, Main, '#', "Msg  Unpacking FILE_ID.DIZ from " + InstFileName);
        unpacked = type > 0 && UnpackArchive(type, installed, "FILE_ID.DIZ", work, false, false);
      } else {
        unpacked = true;
      }
    }
    // A partial unpack that produced nothing counts as no unpack. This also catches the kDiz
    // branch that sets True without unpacking: its work directory is empty, so the code goes on to
    // steps 12 and 13.
    if (unpacked && mode != kFull && RegularFilesUnder(work).empty()) unpacked = false;
    // 12. Nothing unpacked.
    if (!unpacked) {
      Log(4, Main, '#', "Msg  No files unpacked");
      if (area.ConvertTo != 0 && (type == 0 || type == kArcFallback) && (flags2 & kArea2PackNonArchive)) {
        // A plain file is copied into the work directory to become the content of a new archive.
        // MoveFile returns True on failure, hence the negation.
        unpacked = !MoveFile(InstFileDir, work + "/", InstFileName, true);
        notArchive = unpacked;
      }
    }
    bool done = false;
    // 13. Still nothing: FILE_ID.DIZ may be added to the archive as it is.
    if (!unpacked) {
      done = true;
      if ((mode == kDiz || mode == kExeDiz) && type != kArcFallback && (flags & kAreaAddFileIdDiz)) {
        if (protectedArc && !(flags & kAreaConvertProtected)) {
          Log(1, Main, '#', "Msg  Not adding FILE_ID.DIZ to AV protected archive");
        } else if (WriteFileIdDiz(work) && PackArchive(installed, work, ArchiverOf(type), true)) {
          Log(1, Main, '#', "Msg  New FILE_ID.DIZ file created");
          // InstFileTime still holds the time from before the repacking. Refreshing first would
          // overwrite it with the new one, so the order of these two lines matters.
          if (Cfg->KeepDateOnRepack) RestoreFileTime(installed, InstFileTime);
          RefreshInstFileInfo(installed);
          if (!forwardFirst) TicFollowsFile(installed, true);
        }
      }
    }
    if (!done) {
      // 14. The virus scan.
      if (type == kArcFallback) type = 0;
      // Without scanAll the scanner runs only when the unpacked tree holds a program file.
      if (scan && (scanAll || ContainsExecutables(work))) {
        // Result 1 marks a virus; 254 and 255 are logged as not scanned, and the installation goes
        // on.
        const std::uint8_t r = RunVirusScan(work);
        if (r == 1) virus = true;
        else if (r == 254 || r == 255)
          Log(1, Main, '?', "Msg  " + InstFileName + " not scanned: " +
                                (r == 254 ? "the unpacked files are missing" : "no virus scanner to run"));
      }
    }
    if (!done && !virus) {
      // 15. FILE_ID.DIZ.
      if (dizWanted && ((flags2 & kArea2NoDizImport) || !ReadFileIdDiz(work)) && !protectedArc &&
          (flags & kAreaAddFileIdDiz) && (type != 0 || target != 0) && WriteFileIdDiz(work)) {
        Log(1, Main, '#', "Msg  New FILE_ID.DIZ file created");
        // The new member exists only in the work directory so far. Setting the archive's own
        // format as target makes step 17 write it into the archive.
        if (target == 0) target = ArchiverOf(type);
      }
      // 16. Unwanted and extra files.
      if (type != 0 || target != 0) {
        // The calls stand first in their conditions so that they run even when a target is already
        // set; only the choice of the archive's own format depends on target being 0.
        if (RemoveUnwantedFiles(work) && target == 0) target = ArchiverOf(type);
        if (AddExtraFiles(work) && target == 0) target = ArchiverOf(type);
      }
      // 17. Repacking.
      if (target != 0 && (!protectedArc || (flags & kAreaConvertProtected))) {
        std::string newName;
        if (notArchive) {
          // The new name keeps the part up to the first dot and takes the archiver's extension:
          // README.TXT becomes README. plus that extension. The bound of 10 guards the index into
          // ArchiverExts.
          const auto dot = InstFileName.find('.');
          newName = (dot == std::string::npos ? InstFileName + "." : InstFileName.substr(0, dot + 1)) +
                    (target <= 10 ? SetupState.ArchiverExts[target] : std::string());
        } else {
          newName = ConvertedArchiveName(InstFileName, ArchiverOf(type), target);
        }
        std::string text = newName == InstFileName ? "Updating " + newName
                           : notArchive            ? "Making new archive " + newName
                                                   : "Converting " + InstFileName + " to " + newName;
        if (protectedArc) text += " (losing AV protection)";
        Log(4, Main, '#', "Msg  " + text.substr(0, 80));
        // Inner archives are converted while they lie unpacked, so this must come before the
        // packing below.
        if (flags2 & kArea2ConvertInner)
          ConvertNestedArchives(work, target, (flags & kAreaRepackSame) != 0, (flags & kAreaConvertProtected) != 0);
        if (mode == kFull) {
          const std::string packed = dest + newName;
          // If the name is refused or packing fails, moveNeeded stays True and step 19 installs
          // the unconverted file.
          if (MayWriteInto(dest, newName, InstFileDir + InstFileName) && PackArchive(packed, work, target, false)) {
            // The banner step goes by type, which must now describe the new archive and not the
            // received file.
            type = target;
            if (Cfg->KeepDateOnRepack) RestoreFileTime(packed, InstFileTime);
            RefreshInstFileInfo(packed);
            if (packed != InstFileDir + InstFileName) {
              // Erased only once the new archive is complete, and only when it has another path;
              // copyOnly leaves the source to the caller.
              if (!copyOnly) IgnoreResult(EraseFile(InstFileDir + InstFileName));
              InstFileName = newName;
              InstFileDir = dest;
            }
            if (!forwardFirst) ReceivedFollows(dest, newName);
            moveNeeded = false;
          }
        } else if (PackArchive(installed, work, target, true)) {
          // The archive was updated where it lies, not in the destination, so moveNeeded stays
          // True and step 19 still moves it.
          if (Cfg->KeepDateOnRepack) RestoreFileTime(installed, InstFileTime);
          RefreshInstFileInfo(installed);
          if (!forwardFirst) TicFollowsFile(installed, true);
        }
      } else if (target != 0) {
        Log(1, Main, '#', "Msg  Not converting/updating AV protected archive");
      }
    }
    // 18.
    ClearWorkDir(work);
  }
  // 19. Into the destination.
  if (moveNeeded && !virus) {
    if (!SameDirectory(InstFileDir, dest)) {
      // copyOnly and release both leave the source file in place.
      if (PlaceFile(InstFileDir, dest, InstFileName, copyOnly || release)) {
        std::string why;
        MoveErrorText(why);
        ctx.ErrorText = ("Error moving file to destination: " + why).substr(0, 80);
        return false;
      }
    } else if (clearAttributes) {
      ClearFileAttr(dest, InstFileName);
    }
    InstFileDir = dest;
    // Without a queue copy the downlinks are served from the destination, since the file may no
    // longer be in the inbound directory.
    if (!forwardFirst) TicFileDir = dest;
  }
  // 20. A possible virus: the file stays where it is.
  if (virus) {
    Log(1, Main, '!', "Msg  Possible virus detected in " + TicFileName);
    ctx.ErrorText = "Possible virus detected";
    return false;
  }
  // Counted after both failure exits, so a file that was not installed never adds to either
  // counter.
  if (tic.Hatch) ++RunCounters.RunHatched;
  else ++RunCounters.RunImported;
  // 21. The banner.
  if (!area.Banner.empty() && type > 0 && type != kArcFallback) {
    // Size and CRC are handed over as local copies. They reach the TIC only when the installed
    // file is the one forwarded; a queued copy has no banner, and its TIC must keep matching it.
    std::int32_t size = static_cast<std::int32_t>(InstFileSize);
    std::string crc = tic.Crc.str();
    if (AddArchiveBanner(type, InstFileDir, InstFileName, size, InstFileTime, crc, area.Banner.str()) ==
            kBannerAdded) {
      RefreshInstFileInfo(InstFileDir + InstFileName);
      if (!forwardFirst) {
        tic.Crc = crc;
        tic.Size = static_cast<std::int32_t>(InstFileSize);
        tic.FileTime = InstFileTime;
        TicFileSize = InstFileSize;
        TicFileTime = InstFileTime;
      }
    }
  }
  // 22. The lists.
  if (!passThrough) {
    if (updateLists)
      UpdateFileLists(dest, keep, (flags & kAreaHonourReplaces) != 0, !(flags & kAreaNoFilesBbs));
    if (ListBbsType() == 5) LogUpload(WithSlash(FileAreaList.FileAreaHdr.BbsPath.str()), InstFileName);
    // Neither list is made here: a new FILES.TVX of one name would let the new-file
    // scan take the rest of the area for new.
    const std::string index = ResolvedFileName(WithSlash(SetupDir) + "REQUEST.IDX");
    bool regular = false;
    // Uses InstFileName, the name after conversion, so the lists and indexes must follow step 17.
    if (Exists(index, regular) && regular && CanOpenFile(index)) AddRequestIdx(InstFileName);
    if (flags & kAreaRecordNewFiles) {
      const std::string known = ResolvedFileName(dest + "FILES.TVX");
      if (Exists(known, regular) && regular) {
        tvDataBase db;
        db.Init();
        if (db.Open(known)) {
          (void)db.Add(static_cast<std::int32_t>(StrCRC32(InstFileName)));
          db.Close();
        }
      }
    }
  }
  // 23. The downlinks.
  if (forward && ctx.Links)
    ForwardFile(*ctx.Links, false, area.AnnounceTemplate.str(), tic.Release.get() != 0 ? kForwardReleased : kForwardAll,
                (flags & kAreaAlwaysSeenby) != 0, TicFileDir, TicFileName);
  // 24. The reports.
  if (flags & kAreaRecordNewFiles) RecordNewFile(true);
  // 25.
  UpdateStatistics(ctx);
  // By now the file is in place, so trouble with the lists, the downlinks or the records does not
  // change the result.
  return true;
}

}  // namespace tvx
