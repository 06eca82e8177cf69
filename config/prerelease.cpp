/*
 * Holds files and their TICs in a queue directory until a release time, with one fixed-size record
 * for each in a shared database. AddPreRelease appends the record, moves both files to the queue
 * and takes the record back if the data file cannot be moved. LoadPreReleaseFile copies the
 * database into the global PreRelease for a caller to edit. SavePreReleaseFile merges that list
 * with entries added since the load and replaces the database through a temporary file. Adding and
 * saving open the database exclusively, while loading shuts out writers only.
 */
#include "config/prerelease.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/base/state.h"
#include "common/containers.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "config/areacache.h"
#include "config/dbase.h"
#include "config/records/config.h"

namespace tvx {

PreReleaseState PreRelease;

void PreReleaseState::Reset() { *this = PreReleaseState{}; }

namespace {

// The constant exists for its initializer, which registers the reset at program start; its value
// is not used.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { PreRelease.Reset(); });

constexpr char kTempName[] = "RELEASE.TV$";
constexpr std::uint16_t kRecSize = sizeof(PreReleaseRecord);
constexpr std::uint8_t kShared = kOpenRead | kShareDenyWrite;
constexpr std::uint8_t kExclusive = kOpenReadWrite | kShareDenyAll;
constexpr std::int32_t kKeepSeconds = 2 * kSecsPerDay;

void Warn(const std::string& text) { Log(1, Main, '?', text); }

bool OpenRelease(RecordFile& f, std::uint8_t mode, bool create) {
  return OpenSharedDatabase(f, PreReleaseFileName(), kRecSize, mode, create, PreRelease.Wait);
}

// Every whole record of the open file, at most `limit`.
std::vector<PreReleaseRecord> ReadRecords(RecordFile& f, std::size_t limit) {
  std::int64_t count = 0;
  CheckIo(f.Size(count), f.Name());
  // The limit is applied before the buffer is allocated, so a large file cannot make the list
  // longer than the caller asked for.
  std::vector<PreReleaseRecord> recs(std::min<std::size_t>(static_cast<std::size_t>(count), limit));
  std::uint32_t done = 0;
  if (!recs.empty()) CheckIo(f.ReadAt(0, recs.data(), static_cast<std::uint32_t>(recs.size()), done), f.Name());
  // A short read leaves only the records that really arrived.
  recs.resize(done);
  return recs;
}

// The same file, the same area, the same TIC and the same release time.
bool SameEntry(const PreReleaseRecord& a, const PreReleaseRecord& b) {
  return a.FileName.view() == b.FileName.view() && a.AreaTag.view() == b.AreaTag.view() &&
         a.TicName.view() == b.TicName.view() && a.ReleaseTime == b.ReleaseTime;
}

// Puts `recs` in place of the file held open as `held`: a new file under the
// temporary name, synced and renamed over it while it is still held, so a crash
// leaves one of the two whole. On failure the temporary file goes and the file
// stays as it was (logged).
bool ReplaceRelease(RecordFile& held, const std::vector<PreReleaseRecord>& recs) {
  const std::string name = held.Name();
  std::string dir, file, ext;
  SplitPath(name, dir, file, ext);
  const std::string temp = dir + kTempName;
  (void)EraseFile(temp);  // a leftover of a run that broke off
  RecordFile out(temp);
  std::uint32_t done = 0;
  IoResult r = out.CreateNew(kRecSize, kSharedFilePerms);
  if (r == kIoOk && !recs.empty()) r = out.WriteAt(0, recs.data(), static_cast<std::uint32_t>(recs.size()), done);
  // Synced before the rename, so that the real name does not come to stand for data still missing
  // on disk.
  if (r == kIoOk) r = out.Sync();
  // Done while both handles are open. Its result is ignored: a failure to copy owner or mode does
  // not stop the rewrite.
  if (r == kIoOk) (void)CopyOwnerAndMode(held.Handle(), out.Handle());
  // The close has to succeed too, since a write error may show up only here.
  if (r == kIoOk) r = out.Close();
  if (r == kIoOk) r = RenameReplacing(temp, name);
  if (r == kIoOk) {
    (void)SyncDirectoryOf(name);
    return true;
  }
  (void)out.Close();
  (void)EraseFile(temp);
  Warn(name + " could not be rewritten through " + temp + " (error " + std::to_string(r) + "); left as it was");
  return false;
}

// Takes back the last entry equal to `entry`; false (logged) when it could not.
bool TakeBack(const PreReleaseRecord& entry) {
  RecordFile f;
  if (!OpenRelease(f, kExclusive, false)) return false;
  std::vector<PreReleaseRecord> recs = ReadRecords(f, SIZE_MAX);
  auto it = std::find_if(recs.rbegin(), recs.rend(), [&](const PreReleaseRecord& r) {
    return std::equal(RecordBytes(r).begin(), RecordBytes(r).end(), RecordBytes(entry).begin());
  });
  bool ok = false;
  if (it == recs.rend()) {
    Warn(f.Name() + ": the entry of " + entry.FileName.str() + " is gone already");
  } else {
    // Turns the reverse iterator into a forward one for the same element: for a match at index 1,
    // it.base() points at index 2 and next(it).base() at index 1.
    recs.erase(std::next(it).base());
    ok = ReplaceRelease(f, recs);
  }
  (void)f.Close();
  return ok;
}

std::string QueueDir() { return Cfg ? Cfg->QueuePath.str() : std::string(); }

}  // namespace

// A TicSource that is set goes before CurTic. With neither, the result is the default value.
TicHatchCost CurTicHatchCost() {
  if (PreRelease.TicSource) return PreRelease.TicSource();
  if (CurTic) return TicHatchCost{static_cast<bool>(CurTic->Hatch), CurTic->Cost.get()};
  return TicHatchCost{};
}

std::string PreReleaseFileName() { return ResolvedFileName(SetupDir + kPreReleaseFileName); }

// The entry is written before the files move, so a break in between leaves an entry without its
// file and not a queued file that no entry names. True means that the entry stands and the data
// file is in the queue, even if the TIC could not follow.
bool AddPreRelease(const std::string& fileDir, const std::string& fileName, const std::string& ticDir,
                   const std::string& ticName, std::int32_t releaseTime) {
  RecordFile f;
  if (!OpenRelease(f, kExclusive, true)) return false;
  std::int64_t count = 0;
  CheckIo(f.Size(count), f.Name());
  if (count >= kMaxPreReleases) {
    Warn("Msg  PreRelease database full");
    (void)f.Close();
    return false;
  }
  PreReleaseRecord entry{};
  entry.FileName = fileName;
  entry.AreaTag = CurFArea.Tag.view();
  entry.TicName = ticName;
  entry.ReleaseTime = releaseTime;
  entry.Released = false;
  std::uint32_t done = 0;
  // The count is also the record number just past the end, so this appends; the exclusive open
  // keeps another program from taking the same place.
  const IoResult r = f.WriteAt(count, &entry, 1, done);
  if (r != kIoOk) {
    // A part of a record would shift every later one: cut it off again.
    if (f.Seek(count) != kIoOk || f.Truncate() != kIoOk)
      Warn(f.Name() + ": a partly written entry could not be cut off");
    Warn(f.Name() + ": entry of " + fileName + " not added (error " + std::to_string(r) + ")");
    (void)f.Close();
    return false;
  }
  // Closed before the moves, because TakeBack needs to open the database exclusively itself.
  CheckIo(f.Close(), f.Name());

  const std::string queue = QueueDir();
  // MoveFile returns true on failure.
  if (MoveFile(fileDir, queue, fileName)) {
    std::string why = "unknown error";
    MoveErrorText(why);
    Warn("Err  Cannot move " + fileDir + fileName + " to " + queue + " (" + why + "); not held for release");
    (void)TakeBack(entry);
    return false;
  }
  if (MoveFile(ticDir, queue, ticName)) {
    std::string why = "unknown error";
    MoveErrorText(why);
    Warn("Err  Cannot move " + ticDir + ticName + " to " + queue + " (" + why + ")");
    // The data file is already in the queue, so the entry is kept and the add counts as done.
    return true;
  }
  const TicHatchCost tic = CurTicHatchCost();
  if (tic.Hatch && tic.Cost != 0) {
    TextFile t(queue + ticName);
    if (TextOpenAppend(t, false) == kIoOk) {
      char line[64];
      // The cost is written times 100: 0.25 becomes "Cost 25.00".
      std::snprintf(line, sizeof line, "Cost %.2f", tic.Cost * 100);
      IoResult w = TextWriteLn(t, line);
      const IoResult c = TextClose(t);
      // The close runs even after a failed write, and the first error is the one reported.
      if (w == kIoOk) w = c;
      if (w != kIoOk) Warn(queue + ticName + ": the cost line could not be added (error " + std::to_string(w) + ")");
    }
  }
  return true;
}

void LoadPreReleaseFile() {
  PreReleaseState& s = PreRelease;
  // Emptied before the open, so a database that cannot be opened leaves an empty list and not the
  // previous one.
  s.PreReleaseArray.clear();
  s.asLoaded.clear();
  s.PreReleaseCount = 0;
  RecordFile f;
  if (!OpenRelease(f, kShared, false)) return;
  s.PreReleaseArray = ReadRecords(f, kMaxPreReleases);
  (void)f.Close();
  // The unedited copy lets the save tell entries added by others from those the caller has changed
  // or removed.
  s.asLoaded = s.PreReleaseArray;
  s.PreReleaseCount = static_cast<std::uint16_t>(s.PreReleaseArray.size());
}

bool SavePreReleaseFile() {
  PreReleaseState& s = PreRelease;
  RecordFile f;
  // Held from here until the replacement is done, so no other program can add an entry between the
  // merge and the rename.
  if (!OpenRelease(f, kExclusive, true)) return false;
  const std::int32_t cutoff = NowUnixTime() - kKeepSeconds;
  // Drops released entries and those due before the cutoff, two days before today's midnight. An
  // entry due exactly at the cutoff is kept.
  auto keep = [cutoff](const PreReleaseRecord& r) { return !r.Released && r.ReleaseTime >= cutoff; };
  std::vector<PreReleaseRecord> out;
  // Both limits apply, so a caller may shorten the list through the count alone.
  for (std::size_t i = 0; i < s.PreReleaseCount && i < s.PreReleaseArray.size(); ++i)
    if (keep(s.PreReleaseArray[i])) out.push_back(s.PreReleaseArray[i]);
  // The entries added since the load: those of the file now beyond the ones it held
  // then, each matched once.
  std::vector<PreReleaseRecord> before = s.asLoaded;
  for (const PreReleaseRecord& r : ReadRecords(f, SIZE_MAX)) {
    auto known = std::find_if(before.begin(), before.end(), [&](const PreReleaseRecord& b) { return SameEntry(b, r); });
    // An entry known from the load is left to the caller's list. Adding it here would bring back
    // one that the caller removed.
    if (known != before.end()) {
      before.erase(known);
      continue;
    }
    const bool written = std::any_of(out.begin(), out.end(), [&](const PreReleaseRecord& o) { return SameEntry(o, r); });
    // New entries are added only while there is room, after those of the caller's list.
    if (!written && keep(r) && out.size() < kMaxPreReleases) out.push_back(r);
  }
  const bool ok = ReplaceRelease(f, out);
  (void)f.Close();
  // The list is dropped only once it is on disk; after a failure it stays in memory and can be
  // saved again.
  if (ok) {
    s.PreReleaseArray.clear();
    s.asLoaded.clear();
    s.PreReleaseCount = 0;
  }
  return ok;
}

// Gives the start of the current day, not the current second: the clock part is zeroed before the
// conversion with the configured time zone, or 0 without a configuration.
std::int32_t NowUnixTime() {
  datetime today{};
  GetNow(today);
  today.Hour = 0;
  today.Min = 0;
  today.Sec = 0;
  return DateTimeToUnix(today, Cfg ? static_cast<std::int8_t>(Cfg->TimeZone.get()) : std::int8_t{0});
}

// Works in whole days because of that: a time at midnight is reached from the start of its day,
// one at 15:00 only when the next day begins.
bool ReleaseTimeReached(std::int32_t t) { return NowUnixTime() >= t; }

}  // namespace tvx
