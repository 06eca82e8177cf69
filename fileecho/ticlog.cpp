/*
 * Logs one TIC, keeps the keys by which a repeated file is recognised and puts refused TICs out of
 * the way. The parts share the global records CurTic, CurFArea and Cfg, so CurTic must hold the
 * TIC in hand before LogTicDetails or HandleBadTic runs. TicDupeKey makes the keys both for
 * storing and for looking up, and each of those calls opens and closes the database itself.
 * HandleBadTic moves the TIC first, logs it under the name it got and then moves its file, so a
 * TIC that cannot be moved keeps its file beside it.
 */
#include "fileecho/ticlog.h"

#include <string>
#include <string_view>

#include "common/address.h"
#include "common/btree.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/records/config.h"
#include "fileecho/ticdir.h"

namespace tvx {

namespace {

constexpr const char* kDupeFileName = "FILEDUPE.TVX";

// Cuts at the first dot: "A.B.ZIP" gives "A", and a name that begins with a dot gives an empty
// base.
std::string BaseName(const std::string& name) {
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Opens the duplicate database; logs the failure.
bool OpenDupes(tvDataBase& db) {
  db.Init();
  // SetupDir is joined without a separator, so it must already end in one.
  const std::string name = SetupDir + kDupeFileName;
  if (db.Open(name)) return true;
  Log(4, Main, '?', "Msg  Error opening '" + name + "'");
  return false;
}

// Moves dir + name to target under a name no entry of target has (name itself
// when free, movedAs); false with the reason in LastMoveError.
bool MoveToFreeName(const std::string& dir, const std::string& name, const std::string& target,
                    std::string& movedAs) {
  const std::string free = FreeNameIn(target, name);
  movedAs = free;
  // MoveFile has not run at this point, so the reason must be set here for the caller's error
  // text.
  if (free.empty()) {
    LastMoveError = UnknownError;
    return false;
  }
  // MoveFile returns true on failure, hence the negation.
  if (free == name) return !MoveFile(dir, target, name);
  // Take the free name in the source first (where it must be free too), then move.
  const std::string there = FreeNameIn(dir, free) == free ? free : std::string();
  // MoveFile takes one name for both directories, so the file gets its new name before it moves:
  // with A1.TIC taken in target it first becomes A1.TIC.1 in dir. If dir has that name too,
  // nothing is moved.
  if (there.empty() || RenameNoReplace(dir + name, dir + there) != kIoOk) {
    LastMoveError = UnknownError;
    return false;
  }
  if (!MoveFile(dir, target, there)) return true;
  // The move failed after the rename, so the old name is put back; the result stays false whether
  // or not that works.
  IgnoreResult(RenameNoReplace(dir + there, dir + name));
  return false;
}

// The log of refused (or duplicate) TICs: the configured full name, else
// "BADTICS.LOG" in the target directory.
void LogBadTic(const std::string& target, const std::string& ticName, bool duplicate,
               const std::string& errorText) {
  const std::string configured = duplicate ? Cfg->DupeTicLog.str() : Cfg->BadTicLog.str();
  TextFile f(configured.empty() ? target + "BADTICS.LOG" : configured);
  if (AppendText(f) != kIoOk) return;
  std::int64_t size = 0;
  {
    // The log is already open for appending and so exists by now; size 0 is what marks a new one,
    // which gets the heading.
    RecordFile probe(f.name);
    if (probe.Open(1, kOpenRead | kShareDenyNone) == kIoOk) {
      IgnoreResult(probe.Size(size));
      IgnoreResult(probe.Close());
    }
  }
  IoResult rc = kIoOk;
  if (size == 0) {
    rc = TextWriteLn(f, "Date     Fileecho             TIC file     File         Error");
    if (rc == kIoOk) rc = TextWriteLn(f, std::string(95, '-'));
  }
  const TICrec& tic = *CurTic;
  if (rc == kIoOk)
    rc = TextWriteLn(f, PackedDateText(Cfg->DateFormat.raw(), PackedNow()) + " " + PadRight(tic.Area.view(), 20, ' ') +
                            " " + PadRight(ticName, 12, ' ') + " " + PadRight(tic.FileName.view(), 12, ' ') + " " +
                            errorText);
  // The log is closed even after a failed write, and the result of closing counts as well.
  const IoResult crc = TextClose(f);
  if (rc != kIoOk || crc != kIoOk) Log(128, Main, '?', "Msg  Error writing '" + f.name + "'");
}

}  // namespace

void LogTicDetails(const std::string& ticPath, std::string& info, bool duplicate) {
  const TICrec& tic = *CurTic;
  if (LogScreenEcho) LogConsoleWrite("\n");
  Log(1, Main, '#', "");
  if (tic.Hatch) {
    Log(1, Main, '#', "Hatching new file");
  } else {
    Log(1, Main, '#',
        "Processing " + ticPath + " from " + AddrToStr(tic.From) + " \xFA (" +
            (tic.Created.empty() ? std::string("Unknown") : tic.Created.str()) + ")");
  }
  Log(1, Main, '#', "Area " + tic.Area.str());
  Log(1, Main, '#', "File " + tic.FileName.str() + (tic.CopyFileOnly ? " (only copying file)" : ""));
  // The long description is used only where the area asks for it and the TIC has one; otherwise
  // the short one serves.
  std::string desc = CurFArea.DescSource > 1 && TextLength(tic.LDesc) > 0 ? TextToStr(tic.LDesc) : tic.Desc.str();
  // 74 characters stay whole, 75 or more are cut to 73. The cut at the CR then leaves only the
  // first line of a long description.
  if (desc.size() > 74) desc.resize(73);
  CutAtChar(desc, '\r');
  Log(1, Main, '#', "Desc " + desc);
  if (!tic.Replaces.empty() && (CurFArea.AreaFlags & kAreaHonourReplaces) != 0)
    Log(1, Main, '#', "Rplc " + tic.Replaces.str());
  Log(1, Main, '#', "Crc  " + tic.Crc.str());
  // Works on a copy; "A|B" gives two Warn lines, an empty text none.
  std::string rest = info;
  while (!rest.empty()) Log(1, Main, '!', "Warn " + TakeToken(rest, '|'));
  info.clear();
  if (tic.Release != 0) {
    datetime t{};
    // The release day is shown in the configured time zone, so near midnight it can differ from
    // the UTC day.
    UnixToDateTime(tic.Release, t, static_cast<std::int8_t>(Cfg->TimeZone.get()));
    std::string month = t.Month >= 1 && t.Month <= 12 ? kMonthNames[t.Month] : "";
    if (month.size() > 1) month = month.substr(0, 1) + LowStr(month.substr(1));
    Log(1, Main, '#', "Rel  Release on " + LeadingZero(t.Day) + "-" + month + "-" +
                          LeadingZero(static_cast<std::uint16_t>(t.Year % 100)));
  }
  // The second bound keeps the loop inside PathLines if PathCount is larger than the array.
  for (std::uint8_t i = 0; i < tic.PathCount && i < kTicMaxPathLines; ++i)
    Log(8192, Main, '#', "Path " + tic.PathLines[i].str());
  if (duplicate) Log(1, Main, '#', "Msg  Warning handling duplicate file");
  if (!tic.Hatch && tic.Cost.get() != 0) Log(1, Main, '#', "Cost Incoming: " + RealToStr(tic.Cost));
}

std::uint32_t TicDupeKey(const std::string& fileName, const std::string& area, const std::string& crc) {
  const std::uint32_t name = StrCRC32(UpStr(fileName));
  const std::uint32_t base = StrCRC32(UpStr(BaseName(fileName)));
  const std::uint32_t tag = StrCRC32(UpStr(area));
  const std::uint32_t sum = HexToLong(crc);
  // The key does not tell its mode, so after a change of mode keys stored earlier generally no
  // longer match. Modes 6 and 7 leave out the extension and the CRC: FILE.ZIP and FILE.ARJ count
  // as the same file there.
  switch (Cfg ? Cfg->DupeCheckMode : 0) {
    case 1: return name + tag;
    case 2: return sum;
    case 3: return sum + tag;
    case 4: return sum + name;
    case 5: return sum + name + tag;
    case 6: return base;
    case 7: return base + tag;
    case 8: return sum + base;
    case 9: return sum + base + tag;
    default: return name;
  }
}

void AddTicDupe(const std::string& fileName, const std::string& area, const std::string& crc) {
  const std::uint32_t key = TicDupeKey(fileName, area, crc);
  if (key == 0) return;
  tvDataBase db;
  if (!OpenDupes(db)) return;
  (void)db.Add(static_cast<std::int32_t>(key));
  db.Close();
}

bool IsTicDupe(const std::string& fileName, const std::string& area, const std::string& crc) {
  const std::uint32_t key = TicDupeKey(fileName, area, crc);
  if (key == 0) return false;
  tvDataBase db;
  if (!OpenDupes(db)) return false;
  // The cast must be the same as in AddTicDupe: key 0xD8DCEF54 is stored and sought as -656609452,
  // with the same bits.
  const bool found = db.Find(static_cast<std::int32_t>(key));
  db.Close();
  return found;
}

void HandleBadTic(const std::string& ticDir, const std::string& ticName, std::uint8_t result,
                  const std::string& errorText) {
  if (!errorText.empty()) Log(8, Main, '!', "Msg  " + errorText);
  const bool duplicate = result == 3;
  // A duplicate falls back to the bad TIC directory when it has no directory of its own.
  std::string target = duplicate && !Cfg->DupeTicPath.empty() ? Cfg->DupeTicPath.str() : Cfg->BadTicPath.str();
  if (target.empty()) {
    const auto dot = ticName.find('.');
    // With no directory set, the TIC is only renamed in place, cut at its first dot: A1.TIC
    // becomes A1.BAD, or A1.BAD.1 if that is taken. Its file stays and BADTICS.LOG gets no entry.
    const std::string bad = FreeNameIn(ticDir, (dot == std::string::npos ? ticName + "." : ticName.substr(0, dot + 1)) + "BAD");
    if (bad.empty() || RenameNoReplace(ticDir + ticName, ticDir + bad) != kIoOk)
      Log(128, Main, '?', "Msg  Error renaming '" + ticName + "' to " + bad);
    return;
  }
  AddSlash(target, '/');
  // A TIC that already lies in the target stays as it is; a move would find its own name taken and
  // renumber it.
  if (SameDirectory(ticDir.empty() ? "." : ticDir, target)) return;
  std::string why, movedAs;
  if (!MoveToFreeName(ticDir, ticName, target, movedAs)) {
    MoveErrorText(why);
    Log(128, Main, '?', "Msg  Error moving bad TIC file: " + why);
    return;
  }
  Log(128, Main, '#', "Msg  Moving bad TIC file to '" + target + "'");
  // Logs movedAs, not ticName, so that the entry names the file as it now lies in the target.
  LogBadTic(target, movedAs, duplicate, errorText);
  const TICrec& tic = *CurTic;
  // A hatch's file is left where it is, and a TIC without a file name has nothing to look for.
  if (tic.Hatch || tic.FileName.empty()) return;
  // Returns the name as it stands on disk, which the move needs: FOO.ZIP in the TIC may be foo.zip
  // here.
  const std::string file = FindRegularFileCaseBlind(ticDir, tic.FileName.str());
  if (file.empty()) return;
  if (MoveToFreeName(ticDir, file, target, movedAs)) {
    Log(128, Main, '#', "Msg  Moving orphaned file '" + file + "' to '" + target + "'");
  } else {
    MoveErrorText(why);
    Log(128, Main, '?', "Msg  Error moving orphaned file '" + file + "': " + why);
  }
}

}  // namespace tvx
