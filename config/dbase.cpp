/*
 * Finds, adds, changes and packs length-prefixed records in one flat file, opening and closing it
 * within each operation. A find runs through Scan, which leaves the place, type and a copy of the
 * data in DbaseSearch. Delete, update and the next find start from that state and first compare it
 * with the bytes on disk, because the file is not held between calls and the record may have
 * moved. A change therefore needs a successful find before it, and PackDbase makes earlier offsets
 * stale whenever it drops something in front of them.
 */
#include "config/dbase.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "common/containers.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"

namespace tvx {

DbaseSearchState DbaseSearch;

void DbaseSearchState::Reset() {
  // Wait is a setting of the caller and not part of the walk, so it outlives the reset.
  auto wait = Wait;
  *this = DbaseSearchState{};
  Wait = wait;
}

namespace {

constexpr char kDbaseName[] = "TORVEX.DAT";
constexpr char kPackTempName[] = "TORVEX.XXX";
constexpr std::uint16_t kLongestPacked = 512;  // longer records are damage
constexpr std::uint8_t kShared = kOpenRead | kShareDenyWrite;
constexpr std::uint8_t kExclusive = kOpenReadWrite | kShareDenyAll;
// DbaseSearchState::Offset has 32 bits, so no record may end beyond 4294967295.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

void Warn(const std::string& text) { Log(1, Main, '?', text); }

// A record size of 1 makes file positions and sizes plain byte counts.
bool OpenDbase(RecordFile& f, std::uint8_t mode, bool create) {
  return OpenSharedDatabase(f, DbaseFileName(), 1, mode, create, DbaseSearch.Wait);
}

void ReadAt(RecordFile& f, std::uint64_t at, void* buf, std::uint32_t n, std::uint32_t& done) {
  CheckIo(f.ReadAt(static_cast<std::int64_t>(at), buf, n, done), f.Name());
}

// Low byte first: the bytes 2C 01 give 0x2C + 256 = 300.
std::uint16_t LengthOf(const std::uint8_t* header) {
  return static_cast<std::uint16_t>(header[0] | (header[1] << 8));
}

void EndWalk() {
  DbaseSearch.Found = false;
  DbaseSearch.Walking = false;
}

// True when the record found last still stands at its place with the length,
// type and data it was found with; else the walk ends, logged.
bool FoundStillStands(RecordFile& f) {
  const DbaseSearchState& s = DbaseSearch;
  // Offset points just past the data, so the header lies Length + 3 bytes before it. A record with
  // 5 data bytes at offset 7 ends at 15, and 15 - 5 - 3 leads back to 7.
  const std::uint64_t start = std::uint64_t{s.Offset} - s.Length - 3;
  std::vector<std::uint8_t> now(std::size_t{s.Length} + 3);
  std::uint32_t done = 0;
  ReadAt(f, start, now.data(), static_cast<std::uint32_t>(now.size()), done);
  // The type is compared with FoundType, not with the type searched for: after DeleteDbaseRec the
  // byte on disk is __Deleted, and the walk must still be able to go on from there.
  if (done == now.size() && LengthOf(now.data()) == s.Length && now[2] == s.FoundType &&
      std::equal(s.Data.begin(), s.Data.end(), now.begin() + 3))
    return true;
  Warn(f.Name() + ": the record found at offset " + std::to_string(start) +
       " has changed meanwhile; the walk ends");
  EndWalk();
  return false;
}

// Scans from `from` for a record of the searched type that fits `data`.
bool Scan(RecordFile& f, std::uint64_t from, std::span<std::uint8_t> data, std::uint16_t& length) {
  DbaseSearchState& s = DbaseSearch;
  length = 0;
  // Cleared before the first read, so each early return below leaves nothing that a delete or
  // update could act on.
  EndWalk();
  for (std::uint64_t pos = from;;) {
    std::uint8_t header[3];
    std::uint32_t done = 0;
    ReadAt(f, pos, header, 3, done);
    // Covers both the regular end of the file and a tail too short to be a header.
    if (done < 3) return false;
    const std::uint16_t len = LengthOf(header);
    const std::uint64_t next = pos + 3 + len;
    if (next > kMaxOffset) return false;
    if (header[2] != s.Type) {
      pos = next;
      continue;
    }
    if (len > data.size()) {
      Warn(f.Name() + ": record at offset " + std::to_string(pos) + " holds " + std::to_string(len) +
           " bytes, more than the " + std::to_string(data.size()) + " asked for; passed over");
      pos = next;
      continue;
    }
    ReadAt(f, pos + 3, data.data(), len, done);
    if (done < len) return false;  // cut short by the end of the file
    std::fill(data.begin() + len, data.end(), std::uint8_t{0});
    length = len;
    s.Offset = static_cast<std::uint32_t>(next);
    s.Length = len;
    s.FoundType = header[2];
    s.Data.assign(data.begin(), data.begin() + len);
    // A record of the type without data ends the walk with false, even if further records of the
    // type follow it.
    s.Found = s.Walking = len > 0;
    return s.Found;
  }
}

// The record found last, in an exclusively opened file, for a change.
bool OpenFoundForChange(RecordFile& f) {
  if (!DbaseSearch.Found) return false;
  // The exclusive open comes before the comparison and lasts until the write, so no other program
  // can change the record between the two.
  if (!OpenDbase(f, kExclusive, false)) return false;
  return FoundStillStands(f);
}

}  // namespace

bool OpenSharedDatabase(RecordFile& f, const std::string& name, std::uint16_t recSize, std::uint8_t mode,
                        bool create, void (*wait)()) {
  constexpr int kShareTries = 30;  // one a second
  f.Assign(name);
  IoResult r = kIoOk;
  for (int tries = 0;; ++tries) {
    r = f.Open(recSize, mode);
    if (create && (r == kIoFileNotFound || r == kIoPathNotFound)) {
      if (r == kIoPathNotFound) {
        std::string dir, file, ext;
        SplitPath(name, dir, file, ext);
        (void)ForceDirectoryPath(dir);
      }
      r = f.CreateNew(recSize, kSharedFilePerms);
      // Goes straight back to Open without waiting, since the file now exists and only has to be
      // opened.
      if (r == kIoFileExists) continue;  // another program created it meanwhile
    }
    // Tries run from 0 to 30, so a file that stays held costs 31 opens with 30 waits between them.
    if (r != kIoShareViolation || tries >= kShareTries) break;
    if (wait) wait();
    else WaitSeconds(1);
  }
  if (r == kIoOk) return true;
  // A missing file is the one failure that stays silent here, as callers treat it as an empty
  // list.
  if (r == kIoShareViolation) Warn(name + " is held by another program; left unchanged");
  else if (r != kIoFileNotFound) Warn(name + " cannot be opened (error " + std::to_string(r) + ")");
  return false;
}

std::string DbaseFileName() { return ResolvedFileName(SetupDir + kDbaseName); }

bool FindFirstDbaseRec(RecTypes type, std::span<std::uint8_t> data, std::uint16_t& length) {
  length = 0;
  RecordFile f;
  if (!OpenDbase(f, kShared, false)) return false;
  DbaseSearch.Type = type;
  const bool found = Scan(f, 0, data, length);
  (void)f.Close();
  return found;
}

bool FindNextDbaseRec(std::span<std::uint8_t> data, std::uint16_t& length) {
  length = 0;
  if (!DbaseSearch.Walking) return false;
  RecordFile f;
  if (!OpenDbase(f, kShared, false)) return false;
  // The order matters: the old record is checked first, and the scan starts behind it only if it
  // still stands. Scan gets the offset by value, before it overwrites the search state.
  const bool found = FoundStillStands(f) && Scan(f, DbaseSearch.Offset, data, length);
  (void)f.Close();
  return found;
}

bool AddDbaseRec(RecTypes type, std::uint16_t length, const void* data) {
  RecordFile f;
  if (!OpenDbase(f, kExclusive, true)) return false;
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  // Header and data are put together in memory and go out in a single write. With a length of 300
  // the record starts 2C 01, followed by the type.
  std::vector<std::uint8_t> record(std::size_t{length} + 3);
  record[0] = static_cast<std::uint8_t>(length & 0xFF);
  record[1] = static_cast<std::uint8_t>(length >> 8);
  record[2] = type;
  // Without data the pointer is not touched, so it may then be null.
  if (length) std::memcpy(record.data() + 3, data, length);
  // A record that would end past the offset limit is not written at all; it is reported as a disk
  // write error and takes the same path as a failed write.
  bool ok = static_cast<std::uint64_t>(size) + record.size() <= kMaxOffset;
  std::uint32_t done = 0;
  IoResult r = ok ? f.WriteAt(size, record.data(), static_cast<std::uint32_t>(record.size()), done)
                  : kIoDiskWrite;
  if (r != kIoOk) {
    ok = false;
    // Cut a partly written record off again, so the file still ends on a record.
    if (f.Seek(size) != kIoOk || f.Truncate() != kIoOk)
      Warn(f.Name() + ": a partly written record could not be cut off at offset " + std::to_string(size));
    Warn(f.Name() + ": record not added (error " + std::to_string(r) + ")");
  }
  (void)f.Close();
  return ok;
}

bool DeleteDbaseRec() {
  RecordFile f;
  if (!OpenFoundForChange(f)) return false;
  DbaseSearchState& s = DbaseSearch;
  const std::uint8_t deleted = __Deleted;
  std::uint32_t done = 0;
  // The type byte is the last one of the header, directly before the data: with Offset 15 and
  // Length 5 it is at 9. Length and data stay, so scans can still step over the record.
  CheckIo(f.WriteAt(std::int64_t{s.Offset} - s.Length - 1, &deleted, 1, done), f.Name());
  CheckIo(f.Close(), f.Name());
  // The walk goes on after it; the record itself can no longer be changed.
  s.FoundType = __Deleted;
  // Walking stays true, which lets FindNextDbaseRec continue while a second delete or an update is
  // refused.
  s.Found = false;
  return true;
}

bool UpdateDbaseRec(const void* data) {
  RecordFile f;
  if (!OpenFoundForChange(f)) return false;
  DbaseSearchState& s = DbaseSearch;
  std::uint32_t done = 0;
  // The length on disk does not change, so data must supply at least Length bytes.
  CheckIo(f.WriteAt(std::int64_t{s.Offset} - s.Length, data, s.Length, done), f.Name());
  CheckIo(f.Close(), f.Name());
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The stored copy must follow the disk, or the next call would take this update for a foreign
  // change and end the walk.
  s.Data.assign(bytes, bytes + s.Length);
  return true;
}

void PackDbase() {
  RecordFile dat;
  if (!OpenDbase(dat, kExclusive, false)) return;
  const std::string name = dat.Name();
  std::int64_t size = 0;
  CheckIo(dat.Size(size), name);
  if (static_cast<std::uint64_t>(size) > kMaxOffset) size = static_cast<std::int64_t>(kMaxOffset);
  std::vector<std::uint8_t> in(static_cast<std::size_t>(size));
  std::uint32_t done = 0;
  ReadAt(dat, 0, in.data(), static_cast<std::uint32_t>(in.size()), done);
  in.resize(done);

  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (in.size() - pos < 3) {
      Warn(name + ": " + std::to_string(in.size() - pos) + " stray bytes at offset " + std::to_string(pos) +
           " dropped");
      break;
    }
    const std::uint16_t len = LengthOf(&in[pos]);
    const std::size_t next = pos + 3 + len;
    if (next > in.size()) {
      Warn(name + ": record at offset " + std::to_string(pos) + " runs past the end of the file; dropped");
      break;
    }
    // The length is unusable as content but still tells where the next record starts, so the
    // records behind a bad one are kept.
    if (len == 0 || len > kLongestPacked) {
      Warn(name + ": bad record at offset " + std::to_string(pos) + " (" + std::to_string(len) +
           " bytes of data) skipped");
    } else if (in[pos + 2] != __Deleted) {
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                 in.begin() + static_cast<std::ptrdiff_t>(next));
    }
    pos = next;
  }
  // The output consists of whole records taken from the input, so equal sizes mean that nothing
  // was dropped and the file need not be rewritten.
  if (out.size() == static_cast<std::uint64_t>(size)) {  // nothing to leave out
    (void)dat.Close();
    return;
  }

  if (out.empty()) {
    if (::unlink(name.c_str()) != 0) Warn(name + " could not be removed after packing");
    (void)dat.Close();
    (void)SyncDirectoryOf(name);
    return;
  }
  // The packed copy goes under its temporary name, synced, and is renamed over
  // the file while that is still held: a crash leaves one of the two whole.
  const std::string temp = SetupDir + kPackTempName;
  (void)::unlink(temp.c_str());  // a leftover of a run that broke off
  RecordFile xxx(temp);
  IoResult r = xxx.CreateNew(1, kSharedFilePerms);
  if (r == kIoOk) r = xxx.WriteAt(0, out.data(), static_cast<std::uint32_t>(out.size()), done);
  if (r == kIoOk) r = xxx.Sync();
  // The new file replaces the old one under its name, so it takes over owner and mode first;
  // failing to do so does not stop the packing.
  if (r == kIoOk) (void)CopyOwnerAndMode(dat.Handle(), xxx.Handle());
  if (r == kIoOk) r = xxx.Close();
  if (r == kIoOk) r = RenameReplacing(temp, name);
  if (r == kIoOk) {
    (void)SyncDirectoryOf(name);
  } else {
    (void)xxx.Close();
    (void)::unlink(temp.c_str());
    Warn(name + " could not be packed through " + temp + " (error " + std::to_string(r) + "); left as it was");
  }
  (void)dat.Close();
}

}  // namespace tvx
