/*
 * Takes one received file through installation and the magic commands configured for it. Commands
 * found before installation can change its area, directory, keep count or forwarding, or delete
 * it; those found afterwards work on the installed file. The received file is named by TicFileDir
 * and TicFileName, the installed one by InstFileDir and InstFileName, and the area by CurFArea,
 * all shared with InstallFile. A command's settings are read from CurMagic, which holds the latest
 * match, so they are used before the next search.
 */
#include "fileecho/import.h"

#include <string>

#include "common/crc32.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "fileecho/alias.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "fileecho/banner.h"
#include "fileecho/forward.h"
#include "fileecho/forwardlinks.h"
#include "fileecho/install.h"
#include "fileecho/ticcheck.h"

#include <sys/stat.h>

namespace tvx {

namespace {

// An empty path stays empty instead of becoming the root directory. An OtherPath without a path
// therefore falls back to the usual destination.
std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

bool ScannerConfigured() { return Archivers && !Archivers->VirusScanner.Program.empty(); }

// Counts the command as well as logging it, so it is called once for each command carried out.
void Applied(const std::string& text) {
  ++RunCounters.RunMagic;
  Log(1, Main, '#', "Msg  MAGIC:" + text);
}

// Unpacks the installed file into a work directory and moves each regular member
// to its place below `target`; a file already there is never replaced.
void UnpackInto(const std::string& target) {
  const std::uint16_t type = GetArchiveType(InstFileDir + InstFileName);
  WorkDir work;
  // The order matters: the archiver is started only when the type is known and the work directory
  // exists.
  if (type == 0 || !work.ok() || !UnpackArchive(type, InstFileDir + InstFileName, "*.*", work.path(), false, false)) {
    Log(1, Main, '?', "Msg  Unable to decompress file");
    return;
  }
  for (const std::string& rel : RegularFilesUnder(work.path())) {
    const auto slash = rel.rfind('/');
    // The member docs/a.txt gives the directory "docs/" and the name "a.txt"; one at the top gives
    // an empty directory and needs none made.
    const std::string sub = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
    const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string to = target + sub;
    if (!sub.empty() && !ForceDirectoryPath(WithoutSlash(to))) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as an
    // existing name.
    if (::lstat((to + name).c_str(), &st) == 0) {
      Log(1, Main, '?', "Msg  Not unpacked, a file of that name exists: " + ShownName(to + name));
      continue;
    }
    // A result other than 0 means failure; the loop then goes on with the next member.
    if (MoveFile(work.path() + "/" + sub, to, name, false))
      Log(1, Main, '?', "Msg  Not unpacked: " + ShownName(to + name));
  }
}

}  // namespace

// Counts the file in the current area's totals and saves the area. Both totals stop at 65535
// instead of starting again from 0.
void UpdateAreaStats() {
  FileMGRrec& a = CurFArea;
  a.StatFiles = static_cast<std::uint16_t>(a.StatFiles.get() < 65535 ? a.StatFiles.get() + 1 : 65535);
  std::uint32_t kb = TicFileSize / 1024;
  // A file below 1024 bytes counts as 1 KB, so no file is left out of the total.
  if (kb == 0) kb = 1;
  // Added in 32 bits so that the limit can be tested: 65530 + 10 is 65540 and is stored as 65535,
  // where 16 bits would have wrapped to 4.
  const std::uint32_t total = a.StatKb.get() + kb;
  a.StatKb = static_cast<std::uint16_t>(total < 65535 ? total : 65535);
  // Filled in only while unset, so the date stays that of the first file counted.
  if (a.StatYear == 0 || a.StatMonth == 0) {
    datetime now;
    GetNow(now);
    a.StatYear = static_cast<std::uint8_t>(now.Year % 100);
    a.StatMonth = static_cast<std::uint8_t>(now.Month);
  }
  IgnoreResult(SaveFArea() ? kIoOk : kIoOk);
}

// False means that the TIC or configuration is absent, that the installation failed, or that a
// file to be deleted could not be erased. Trouble in a command after installation is logged and
// leaves the result true.
bool ImportTicFile(TicRunContext& ctx, bool updateLists, bool release, bool clearAttributes) {
  if (!CurTic || !Cfg) return false;
  TICrec& tic = *CurTic;
  // 1. A CRC before anything looks at the file.
  if (tic.Crc.empty()) {
    Log(1, Main, '?', "Msg  Recalculating missing or invalid CRC: '" + tic.Crc.str() + "'");
    tic.Crc = HexLong(FileCRC32(TicFileDir + TicFileName));
  }
  bool passThrough = (CurFArea.AreaFlags.get() & kAreaPassThrough) != 0;
  bool forward = true;
  // Lies outside -1 to 99, so without a KeepNum the range check in step 3 takes the area's own
  // number. A KeepNum out of range ends the same way.
  int keep = 1000;  // unset
  std::string destination;
  // 2. Before installation.
  if (!NoMagic) {
    // The last argument 0 starts the search and 1 continues it. The tag is read anew each time, so
    // after MoveToArea further commands are sought for the new area.
    for (std::uint8_t kind = FindMagicForFile(TicFileName, tic.Area.view(), 0); kind != 0;
         kind = FindMagicForFile(TicFileName, tic.Area.view(), 1)) {
      switch (kind) {
        case MoveToArea: {
          const std::string target = CurMagic.TargetArea.str();
          // With an unknown target the command is passed over and not counted.
          if (!FindFAreaByTag(target)) break;
          tic.Area = CurFArea.Tag.str();
          Applied("MoveToArea: " + target);
          break;
        }
        case NoForward:
          forward = false;
          Applied("NoForward");
          break;
        case OtherPath:
          destination = WithSlash(CurMagic.MagicPath.str());
          Applied("OtherPath: " + CurMagic.MagicPath.str());
          break;
        case KeepNum:
          keep = CurMagic.KeepCount;
          Applied("KeepNum: " + std::to_string(int{CurMagic.KeepCount}));
          break;
        case PassThruFile:
          passThrough = true;
          Applied("PassThruFile");
          break;
        case DeletingFile:
          Applied("DeletingFile");
          // Ends the import here: nothing is installed, and neither statistics nor skip list are
          // touched.
          if (EraseFile(TicFileDir + TicFileName) != kIoOk) {
            ctx.ErrorText = "Unable to erase " + TicFileName.substr(0, 60);
            Log(1, Main, '!', "Msg  " + ctx.ErrorText);
            return false;
          }
          return true;
        default:
          break;
      }
    }
  }
  // 3.
  const FileMGRrec& area = CurFArea;
  // Read after the commands, so a MoveToArea sends the file to the new area's directory. An
  // OtherPath wins over both choices.
  if (destination.empty()) destination = passThrough ? WithSlash(Cfg->QueuePath.str()) : WithSlash(area.AreaPath.str());
  if (keep < -1 || keep > 99) keep = area.KeepFiles;
  const bool scan = ScannerConfigured() && (area.AreaFlags.get() & kAreaVirusScan);
  // 4.
  if (!InstallFile(ctx, destination, passThrough, forward, tic.CopyFileOnly, updateLists, static_cast<std::int8_t>(keep),
                   scan, release, clearAttributes))
    return false;
  // 5.
  UpdateAreaStats();
  if (!tic.Magic.empty() && (CurFArea.AreaFlags.get() & kAreaHonourMagic) && !passThrough)
    UpdateAliasByName(InstFileDir, InstFileName, tic.Magic.str());
  // 6. After installation.
  if (!NoMagic) {
    // A copy, because AdoptFile changes the TIC's area for a while and the search must go on with
    // the same tag.
    const std::string ownArea = tic.Area.str();
    for (std::uint8_t kind = FindMagicForFile(InstFileName, ownArea, 0); kind != 0;
         kind = FindMagicForFile(InstFileName, ownArea, 1)) {
      switch (kind) {
        case AdoptFile: {
          const std::string target = CurMagic.TargetArea.str();
          if (!FindFAreaByTag(target)) break;
          Applied("AdoptFile: " + target);
          // The names are kept because the second InstallFile can set the installed names anew,
          // and later commands need those of the first.
          const std::string instDir = InstFileDir, instName = InstFileName;
          const std::string ticDir = TicFileDir, ticName = TicFileName;
          const FileMGRrec& t = CurFArea;
          const bool targetPass = (t.AreaFlags.get() & kAreaPassThrough) != 0;
          tic.Area = t.Tag.str();
          const std::string to = targetPass ? WithSlash(Cfg->QueuePath.str()) : WithSlash(t.AreaPath.str());
          // The second installation takes the installed file as its received file.
          TicFileDir = instDir;
          TicFileName = instName;
          // Installs as a copy, so the first area keeps its file. It is scanned only if the first
          // installation did not scan it and the adopting area asks for it.
          if (InstallFile(ctx, to, targetPass, true, true, true, static_cast<std::int8_t>(keep),
                          !scan && ScannerConfigured() && (t.AreaFlags.get() & kAreaVirusScan), false,
                          clearAttributes))
            UpdateAreaStats();
          // Put back whether or not the adoption worked, and the own area is made current again
          // for the commands that follow.
          tic.Area = ownArea;
          (void)FindFAreaByTag(ownArea);
          if (InstFileDir != instDir) {
            InstFileDir = instDir;
            InstFileName = instName;
          }
          TicFileDir = ticDir;
          TicFileName = ticName;
          break;
        }
        case ExecCommand:
          Applied("ExecCommand");
          ExecMagicCommand(InstFileDir, InstFileName, CurMagic.MagicCommand.str(), CurFArea);
          break;
        case ForwardTo:
          Applied("ForwardTo");
          if (ctx.Links) {
            // The command's own systems replace the links in the run's array, so the area's links
            // are no longer there afterwards.
            ctx.LinkCount = LoadLinkArray(CurMagic.MagicLinks, *ctx.Links);
            ForwardFile(*ctx.Links, false, CurFArea.AnnounceTemplate.str(), kForwardAll, true, TicFileDir,
                        TicFileName);
          }
          break;
        case UpdateAlias:
          Applied("UpdateAlias");
          UpdateAliasByMask(InstFileDir, InstFileName, CurMagic.FileMask.str());
          break;
        case CopyFile: {
          const std::string to = WithSlash(CurMagic.MagicPath.str());
          // Counted here and not through Applied, because the log text depends on whether the copy
          // succeeds.
          ++RunCounters.RunMagic;
          // The final true asks for a copy, which leaves the installed file in place for the
          // commands after it.
          if (MoveFile(InstFileDir, to, InstFileName, true)) {
            std::string why;
            MoveErrorText(why);
            Log(1, Main, '?', "Msg  Error encountered copying file to " + to + ": " + why);
          } else {
            Log(1, Main, '#', "Msg  MAGIC:CopyFile: " + to);
          }
          break;
        }
        case UnpackFile: {
          const std::string to = WithSlash(CurMagic.MagicPath.str());
          Applied("UnpackFile: " + to);
          if (DirUsable(to)) UnpackInto(to);
          else Log(1, Main, '!', "Msg  Invalid directory");
          break;
        }
        default:
          break;
      }
    }
  }
  // 7.
  if (!tic.CopyFileOnly && ctx.SkipList) (void)ctx.SkipList->AddStr(UpStr(InstFileName));
  return true;
}

}  // namespace tvx
