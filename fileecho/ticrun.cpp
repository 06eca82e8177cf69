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

namespace tvx {

namespace {

constexpr const char* kTicArchiveMasks[] = {"*.C##", "*.##C", "*.PTF", "ALLTICS.*", "*.ZIC",
                                            "*.JIC", "*.RIC", "*.AIC", "*.SIC",     "*.LIC"};

bool Matches(std::string_view mask, const std::string& name) { return MatchWildcard(UpStr(mask), UpStr(name)); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsTicName(const std::string& name) {
  return name.size() > 4 && UpStr(name.substr(name.size() - 4)) == ".TIC";
}

}  // namespace

void UnpackTicArchives(const TicRunContext& ctx, const std::string& dir) {
  for (const DirEntry& e : ListDirectory(dir)) {
    if (!e.file || !IsTicArchiveName(ctx, e.name)) continue;
    Log(1, Main, '#', "Unpacking TIC archive file: " + dir + ShownName(e.name));
    const std::uint16_t type = GetArchiveType(dir + e.name);
    WorkDir work;
    if (type == 0 || !work.ok() || !UnpackArchive(type, dir + e.name, "*.*", work.path(), false, false)) {
      Log(1, Main, '?', "Msg  TIC archive left in place, it could not be unpacked: " + ShownName(e.name));
      continue;
    }
    std::vector<std::string> moved;
    bool failed = false;
    for (const std::string& rel : RegularFilesUnder(work.path())) {
      if (rel.find('/') != std::string::npos || !IsTicName(rel)) {
        Log(1, Main, '#', "Msg  Left out of " + ShownName(e.name) + ": " + ShownName(rel));
        continue;
      }
      std::string name = rel;
      if (Exists(dir + name) || !FindRegularFileCaseBlind(dir, name).empty()) {
        name = NewTicName(dir);
        if (::rename((work.path() + "/" + rel).c_str(), (work.path() + "/" + name).c_str()) != 0) {
          failed = true;
          break;
        }
      }
      if (MoveFile(work.path() + "/", dir, name, false)) {
        failed = true;
        break;
      }
      moved.push_back(name);
    }
    if (failed) {
      for (const std::string& name : moved) IgnoreResult(MoveFile(dir, work.path() + "/", name, false) ? kIoOk : kIoOk);
      Log(1, Main, '?', "Msg  TIC archive left in place, a TIC could not be moved: " + ShownName(e.name));
      continue;
    }
    IgnoreResult(EraseFile(dir + e.name));
    ForgetDirectoryIndexes();
  }
}

void ProcessTicDirectory(TicRunContext& ctx, const std::string& dir) {
  std::vector<std::string> tics;
  for (const DirEntry& e : ListDirectory(dir))
    if (e.file && IsTicName(e.name)) tics.push_back(e.name);
  for (std::string name : tics) {
    if (!ReadTicFile(ctx, dir + name) || !CurTic) continue;
    TICrec& tic = *CurTic;
    const std::uint8_t result = CheckTicFile(ctx, dir, false, false, true);
    if (result == kTicAccepted) {
      LogTicDetails(dir + name, ctx.InfoText, ctx.Duplicate);
      if (tic.Release.get() == 0 || ReleaseTimeReached(tic.Release.get())) {
        tic.Release = 0;
        if (ImportTicFile(ctx, true, false, true)) {
          IgnoreResult(EraseFile(dir + name));
          AddTicDupe(TicDupeName, TicDupeArea, TicDupeCrc);
        } else {
          HandleBadTic(dir, name, kTicRefused, ctx.ErrorText);
        }
        continue;
      }
      // A future release: parked first; only a parked file is recorded and sent.
      if (name.size() > 12) {
        const std::string shorter = NewTicName(dir);
        if (::rename((dir + name).c_str(), (dir + shorter).c_str()) == 0) name = shorter;
      }
      const std::string queue = Cfg ? Cfg->QueuePath.str() : std::string();
      if (name.size() > 12 || !AddPreRelease(TicFileDir, TicFileName, dir, name, tic.Release.get())) {
        Log(1, Main, '?', "Msg  Unable to park " + ShownName(TicFileName) + " for its release, it waits here");
        continue;
      }
      AddTicDupe(TicDupeName, TicDupeArea, TicDupeCrc);
      (void)PrepareForwardLinks(ctx, true, false);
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

bool MatchesTicArchiveMasks(const std::string& name) {
  if (!Cfg) return false;
  const std::string list = Cfg->TicArchiveMasks.str();
  const char separator = list.find(',') != std::string::npos ? ',' : ';';
  std::size_t from = 0;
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
  const std::string crc = computeCrc ? HexLong(FileCRC32(TicFileDir + TicFileName)) : CurTic->Crc.str();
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
