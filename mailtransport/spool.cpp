/*
 * Collects files and messages that arrive by mail in parts, until an item is complete and can be
 * made. One spool file holds the bytes of the parts, the other fixed-size records that say what
 * each part is and where its bytes lie. Adding appends to both, scanning groups the open records
 * by item, builds the complete items and marks their records done, and purging writes both files
 * anew without done or outdated records. All three work under the spool's lock, and opening first
 * finishes an interrupted purge.
 */
#include "mailtransport/spool.h"

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "common/address.h"
#include "common/backupfile.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "msgbase/kludges.h"
#include "msgbase/posting.h"

namespace tvx {

namespace {

constexpr int kLockSeconds = 30;
constexpr std::size_t kRec = sizeof(InternetFileRecord);

std::string DataName(const std::string& dir) { return dir + "INTSPOOL.TVX"; }
std::string IndexName(const std::string& dir) { return dir + "INTSPOOL.IDX"; }
std::string MarkerName(const std::string& dir) { return dir + "INTSPOOL.NEW"; }

// A purge that stopped between its renames: its temporaries are whole (the marker is
// made only after both were synced), so the renames are finished now.
bool FinishPurge(const std::string& dir) {
  // Without the marker the temporaries may be half written, so they are left alone and the old
  // spool counts.
  if (!IsPlainFile(MarkerName(dir))) return true;
  // A temporary that is gone was already renamed by the run that stopped, so the loop can be
  // repeated from wherever it broke off.
  for (const auto& [temp, name] : {std::pair{dir + "SDATA.TMP", DataName(dir)}, std::pair{dir + "SIDX.TMP", IndexName(dir)}})
    if (IsPlainFile(temp) && RenameReplacing(temp, name) != kIoOk) return false;
  IgnoreResult(SyncDirectoryOf(DataName(dir)));
  // The marker goes last: while it exists, the next opening runs the renames again.
  return RemoveName(MarkerName(dir)) == kIoOk;
}

// The index is opened with the record size, so Size and ReadAt count whole records. An empty index
// is a success, a short read is not.
bool ReadIndex(InternetSpool& s, std::vector<InternetFileRecord>& records) {
  std::int64_t count = 0;
  if (s.Index.Size(count) != kIoOk) return false;
  records.resize(static_cast<std::size_t>(count));
  std::uint32_t done = 0;
  return count == 0 || (s.Index.ReadAt(0, records.data(), static_cast<std::uint32_t>(count), done) == kIoOk && done == count);
}

// True when the record's bytes lie inside the data file.
bool DataInside(const InternetFileRecord& r, std::int64_t dataSize) {
  // The sum is made in 64 bits, since 2,147,483,000 + 1,000 would overflow a 32-bit number.
  return r.DataPos >= 0 && r.PartLen >= 0 && r.PartLen <= static_cast<std::int32_t>(kMaxPartBytes) &&
         std::int64_t{r.DataPos} + r.PartLen <= dataSize;
}

// Which item a record belongs to: sender, Id1, kind, file name.
using ItemKey = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t, std::uint8_t, std::string>;
// File names are compared in capitals. Id2 and the part count are left out, so records that differ
// in them still belong to one item.
ItemKey KeyOf(const InternetFileRecord& r) {
  return {r.OrigAddr.zone, r.OrigAddr.net, r.OrigAddr.node, r.OrigAddr.point, r.Id1, r.Kind, UpStr(r.FileName.view())};
}

std::string ItemName(const InternetFileRecord& r) {
  return (r.Kind == imt_File ? "file " + r.FileName.str() : "message from " + r.MsgFrom.str()) + " (" +
         FormatExchangeId(r.Id1, r.Id2) + ", " + AddrToStr(r.OrigAddr) + ")";
}

// The entry must have passed DataInside, as a negative length would ask for an enormous string. A
// part of no bytes succeeds without a read.
bool ReadPart(InternetSpool& s, const SpoolPartEntry& e, std::string& bytes) {
  bytes.assign(static_cast<std::size_t>(e.Length), '\0');
  std::uint32_t done = 0;
  return e.Length == 0 ||
         (s.Data.ReadAt(e.DataPos, bytes.data(), static_cast<std::uint32_t>(e.Length), done) == kIoOk && done == static_cast<std::uint32_t>(e.Length));
}

// Keeps the run's default flavour and empties it while a received netmail is posted.
struct DefaultFlavourScope {
  FlavourTypeSet saved = SetupState.DefaultFlavour;
  DefaultFlavourScope() { SetupState.DefaultFlavour = FlavourTypeSet{}; }
  ~DefaultFlavourScope() { SetupState.DefaultFlavour = saved; }
};

// Joins the parts in a temporary file in the target directory and renames it when it is whole. On
// false the caller leaves the records open, so a later scan tries again.
bool AssembleFile(InternetSpool& s, const std::vector<SpoolPartEntry>& table, const InternetFileRecord& start,
                  const std::string& target) {
  const std::string name = target + start.FileName.str();
  Log(0, Main, '#', "  Creating file " + start.FileName.str());
  // This early look saves copying the parts; RenameNoReplace decides in the end, in case the name
  // is taken meanwhile.
  if (IsPlainFile(ResolvedFileName(name))) {
    Log(0, Main, '?', "  " + name + " exists; the file stays in the spool");
    return false;
  }
  std::string temp;
  const int fd = CreateTempFile(target + "tvxspool", temp, TempFileOptions{0644, 0, nullptr});
  if (fd < 0) {
    Log(0, Main, '!', "  Cannot create a file in " + target);
    return false;
  }
  RecordFile out = RecordFile::Adopt(fd, temp, 1);
  bool ok = true;
  std::int64_t total = 0;
  std::string bytes;
  for (std::uint16_t n = 0; ok && n < start.PartCount; ++n) {
    std::uint32_t done = 0;
    ok = ReadPart(s, table[n], bytes) && out.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) == kIoOk &&
         done == bytes.size();
    total += static_cast<std::int64_t>(bytes.size());
  }
  // Even a full set of parts can add up wrongly, so the total is compared with the size given in
  // the record of part 1.
  if (ok && total != start.FileSize) {
    IgnoreResult(out.Close());
    IgnoreResult(RemoveName(temp));
    Log(0, Main, '!', "  " + start.FileName.str() + " came to " + std::to_string(total) + " bytes, not " +
                          std::to_string(start.FileSize.get()) + "; not delivered");
    return false;
  }
  // Synced before the rename, so that the final name does not appear ahead of its contents on
  // disk.
  ok = ok && out.Sync() == kIoOk;
  // Set after the last write, which would otherwise put the present time back. A failure here does
  // not stop delivery.
  if (ok) IgnoreResult(SetHandleModTime(out.Handle(), DosPackedToUnix(static_cast<std::uint32_t>(start.FileTime.get())), 0));
  if (out.Close() != kIoOk) ok = false;
  const IoResult placed = ok ? RenameNoReplace(temp, name) : IoResult{kIoDiskWrite};
  if (placed != kIoOk) {
    IgnoreResult(RemoveName(temp));
    if (placed == kIoFileExists) Log(0, Main, '?', "  " + name + " exists; the file stays in the spool");
    else Log(0, Main, '!', "  Cannot write " + name + "; the file stays in the spool");
    return false;
  }
  return true;
}

// Posting is the last step, so a part that cannot be read leaves nothing posted and the records
// open.
bool AssembleMessage(InternetSpool& s, const std::vector<SpoolPartEntry>& table, const InternetFileRecord& start) {
  Log(0, Main, '#', "  Creating message from " + start.MsgFrom.str());
  DefaultFlavourScope keep;
  PacketRecord h;
  InitMessageHeader(h, start.OrigAddr, start.DestAddr, start.MsgSubj.view(), start.MsgTo.view(), start.MsgFrom.view());
  FlavourTypeSet flavours = AttrToFlavours(start.MsgFlags);
  for (FlavourType f : {Lcl, Attach, KillSent, Truncate, Zapp}) flavours.exclude(f);  // no file action from a mail
  h.Flavours = flavours;
  MessageText t;
  OpenMessageText(t);
  std::string bytes;
  for (std::uint16_t n = 0; n < start.PartCount; ++n) {
    if (!ReadPart(s, table[n], bytes)) return false;
    auto buf = std::make_unique<lStringRecord>();
    for (char& c : bytes)
      if (c == '\0') c = ' ';
    TextSet(*buf, bytes.substr(0, kMaxPartBytes));
    while (!TextView(*buf).empty()) {
      const std::string line = TextNextLine(*buf, 255);
      if (line.find('\x01') != std::string::npos) continue;  // no kludge line comes from a mail
      AddMessageText(t, line + "\r");
    }
  }
  return PostMessage(h, t, false, _Netmail, false, -1, true, Cfg && Cfg->PostOption ? 1 : 0);
}

}  // namespace

// The lock comes first, then the unfinished purge, and only then are the files opened, because
// finishing it replaces them. On false the lock is not held; on true the caller must close the
// spool.
bool OpenInternetSpool(InternetSpool& spool, const std::string& directory) {
  spool.Directory = directory;
  if (!directory.empty() && !DirExists(directory)) ForceDirectoryPath(directory);
  if (!AcquireLockFile(directory + "INTSPOOL.LCK", kLockSeconds, spool.Lock)) {
    Log(0, Main, '!', "The spool in " + directory + " stays locked by another run");
    return false;
  }
  if (!FinishPurge(directory)) {
    Log(0, Main, '!', "Cannot finish the purge of the spool in " + directory);
    spool.Lock.Release();
    return false;
  }
  spool.Data.Assign(ResolvedFileName(DataName(directory)));
  spool.Index.Assign(ResolvedFileName(IndexName(directory)));
  if (ResetFile(spool.Data, 1, true) != kIoOk || ResetFile(spool.Index, kRec, true) != kIoOk) {
    Log(0, Main, '!', "Cannot open the spool in " + directory);
    CloseInternetSpool(spool);
    return false;
  }
  return true;
}

void CloseInternetSpool(InternetSpool& spool) {
  if (spool.Data.IsOpen()) IgnoreResult(spool.Data.Close());    // every write was synced
  if (spool.Index.IsOpen()) IgnoreResult(spool.Index.Close());
  spool.Lock.Release();
}

bool AddToInternetSpool(const tvSMTPobj& mail, InternetMessageType kind, const std::string& directory) {
  InternetSpool s;
  if (!OpenInternetSpool(s, directory)) return false;
  std::int64_t dataSize = 0, records = 0;
  bool ok = s.Data.Size(dataSize) == kIoOk && s.Index.Size(records) == kIoOk;
  InternetFileRecord r{};
  // The whole struct is written to disk, so the unused ends of its strings and any padding are
  // zeroed too.
  std::memset(&r, 0, sizeof r);
  r.Done = false;
  r.SpoolDate = PackedNow();
  r.FileName = mail.FileName.view();
  r.FileSize = mail.FileSize;
  r.FileTime = mail.FileTime;
  r.FileCrc = mail.FileCrc;
  r.OrigAddr = mail.OrigAddr;
  r.DestAddr = mail.DestAddr;
  r.MsgSubj = mail.MsgSubj.view();
  r.MsgTo = mail.MsgTo.view();
  r.MsgFrom = mail.MsgFrom.view();
  r.MsgDate = mail.MsgDate.view();
  r.MsgFlags = mail.MsgFlags;
  r.PartNo = mail.PartNo;
  r.PartCount = mail.PartCount;
  r.Kind = kind;
  r.Id1 = mail.Id1;
  r.Id2 = mail.Id2;
  r.DataPos = static_cast<std::int32_t>(dataSize);
  r.PartLen = static_cast<std::int32_t>(mail.PartLen);
  std::uint32_t done = 0;
  if (ok && mail.PartLen > 0)
    ok = s.Data.WriteAt(dataSize, mail.PartData->data(), mail.PartLen, done) == kIoOk && done == mail.PartLen;
  // The bytes are synced before the record that points at them. If the run stops in between, the
  // data file only has unused bytes at its end, which the next purge leaves out.
  ok = ok && s.Data.Sync() == kIoOk && s.Index.WriteAt(records, &r, 1, done) == kIoOk && done == 1 && s.Index.Sync() == kIoOk;
  if (!ok) {
    // Cut back what was appended, so the spool stays as it was.
    if (s.Data.Seek(dataSize) == kIoOk) IgnoreResult(s.Data.Truncate());
    if (s.Index.Seek(records) == kIoOk) IgnoreResult(s.Index.Truncate());
    Log(0, Main, '!', "Cannot write the spool in " + directory);
  }
  CloseInternetSpool(s);
  return ok;
}

// A count of 0 or beyond the table is refused. With a count of 3 and only parts 1 and 3 there,
// table[1] is not present and the answer is false.
bool AllPartsPresent(const std::vector<SpoolPartEntry>& table, std::uint16_t count) {
  if (count == 0 || count > table.size()) return false;
  for (std::uint16_t n = 0; n < count; ++n)
    if (!table[n].Present) return false;
  return true;
}

// Changes one record in place, by its number in the index. It does not sync; the scan does that
// once for all records of an item.
bool MarkSpoolRecordDone(InternetSpool& spool, std::int32_t number) {
  InternetFileRecord r{};
  std::uint32_t done = 0;
  if (spool.Index.ReadAt(number, &r, 1, done) != kIoOk || done != 1) return false;
  r.Done = true;
  return spool.Index.WriteAt(number, &r, 1, done) == kIoOk && done == 1;
}

void ScanInternetSpool(const std::string& spoolDirectory, const std::string& target) {
  Log(0, Main, '#', "Scanning Internet spool file");
  InternetSpool s;
  if (!OpenInternetSpool(s, spoolDirectory)) return;
  std::vector<InternetFileRecord> records;
  std::int64_t dataSize = 0;
  if (!ReadIndex(s, records) || s.Data.Size(dataSize) != kIoOk) {
    Log(0, Main, '!', "Cannot read the spool in " + spoolDirectory);
    CloseInternetSpool(s);
    return;
  }
  // The index read once, grouped per item.
  std::map<ItemKey, std::vector<std::int32_t>> items;
  // The map sorts by key, so this list keeps the order in which the items first appear in the
  // spool.
  std::vector<ItemKey> order;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const InternetFileRecord& r = records[i];
    if (r.Done) continue;
    if (!DataInside(r, dataSize)) {
      Log(0, Main, '?', "Spool record " + std::to_string(i) + " points outside " + DataName(spoolDirectory) + "; skipped");
      continue;
    }
    // PartNo - 1 indexes the table later, so a number outside its range must not get through. Such
    // a record stays in the spool until it is old enough to be purged.
    if (r.PartNo < 1 || r.PartNo >= kSpoolParts) continue;
    auto [it, fresh] = items.try_emplace(KeyOf(r));
    if (fresh) order.push_back(it->first);
    it->second.push_back(static_cast<std::int32_t>(i));
  }
  for (const ItemKey& key : order) {
    const std::vector<std::int32_t>& members = items[key];
    std::vector<SpoolPartEntry> table(kSpoolParts);
    const InternetFileRecord* start = nullptr;
    for (std::int32_t i : members) {
      const InternetFileRecord& r = records[static_cast<std::size_t>(i)];
      table[r.PartNo - 1u] = {true, i, r.DataPos, r.PartLen};  // a later copy of a part replaces an earlier one
      // The latest copy of part 1 speaks for the item: its name, part count, size and addresses
      // are used.
      if (r.PartNo == 1) start = &r;
    }
    if (!start || !AllPartsPresent(table, start->PartCount)) continue;
    const bool made = start->Kind == imt_File ? AssembleFile(s, table, *start, target) : AssembleMessage(s, table, *start);
    if (!made) continue;
    // The records are used only now that the file or message is in place.
    bool marked = true;
    // The call stands before "&& marked", so the remaining records are still marked after one has
    // failed. Replaced copies of a part are members too and are marked with the rest.
    for (std::int32_t i : members) marked = MarkSpoolRecordDone(s, i) && marked;
    if (!marked || s.Index.Sync() != kIoOk) Log(0, Main, '!', "Cannot mark the spool records of " + ItemName(*start));
  }
  CloseInternetSpool(s);
}

void PurgeInternetSpool(const std::string& spoolDirectory) {
  InternetSpool s;
  if (!OpenInternetSpool(s, spoolDirectory)) return;
  std::vector<InternetFileRecord> records;
  std::int64_t dataSize = 0;
  if (!ReadIndex(s, records) || s.Data.Size(dataSize) != kIoOk) {
    Log(0, Main, '!', "Cannot read the spool in " + spoolDirectory);
    CloseInternetSpool(s);
    return;
  }
  Log(0, Main, '#', "Purging Internet spool file");
  const std::uint8_t keepDays = Cfg ? Cfg->MailTransport.SpoolKeepDays : 14;
  const std::int32_t now = PackedNow();
  std::string data;
  std::vector<InternetFileRecord> kept;
  std::set<ItemKey> dropped;
  bool ok = true;
  for (std::size_t i = 0; i < records.size() && ok; ++i) {
    InternetFileRecord r = records[i];
    if (r.Done) continue;
    if (!DataInside(r, dataSize)) {
      Log(0, Main, '?', "Spool record " + std::to_string(i) + " points outside " + DataName(spoolDirectory) + "; dropped");
      continue;
    }
    // With 14 days a part spooled 14 days ago goes and one of 13 days stays. The age is each
    // part's own, so an item can lose its older parts first.
    if (DaysBetweenPacked(now, r.SpoolDate) >= keepDays) {
      if (dropped.insert(KeyOf(r)).second) Log(0, Main, '?', "Purged before it was complete: " + ItemName(r));
      continue;
    }
    std::string bytes;
    ok = ReadPart(s, SpoolPartEntry{true, 0, r.DataPos, r.PartLen}, bytes);
    // The new position is the length gathered so far, so it is taken before the bytes are added:
    // kept parts of 100 and 50 bytes get 0 and 100.
    r.DataPos = static_cast<std::int32_t>(data.size());
    data += bytes;
    kept.push_back(r);
  }
  const std::string dir = spoolDirectory;
  // The files are closed for the renames; the lock stays held until the end.
  IgnoreResult(s.Data.Close());   // read only here
  IgnoreResult(s.Index.Close());
  if (!ok) {
    Log(0, Main, '!', "Cannot read the spool in " + dir + "; left as it is");
    s.Lock.Release();
    return;
  }
  if (kept.empty()) {
    IgnoreResult(EraseFile(DataName(dir)));
    IgnoreResult(EraseFile(IndexName(dir)));
    s.Lock.Release();
    return;
  }
  // With no bytes it still creates and syncs the file, which is how the marker is made. A failed
  // close counts as a failed write.
  auto writeWhole = [](const std::string& name, const void* bytes, std::size_t n) {
    RecordFile f(name);
    std::uint32_t done = 0;
    bool w = f.Create(1) == kIoOk && (n == 0 || (f.Write(bytes, static_cast<std::uint32_t>(n), done) == kIoOk && done == n)) &&
             f.Sync() == kIoOk;
    if (f.Close() != kIoOk) w = false;
    return w;
  };
  // The order of the three matters: && stops at the first failure, so the marker is made only when
  // both temporaries are whole and synced.
  const bool written = writeWhole(dir + "SDATA.TMP", data.data(), data.size()) &&
                       writeWhole(dir + "SIDX.TMP", kept.data(), kept.size() * kRec) && writeWhole(MarkerName(dir), "", 0);
  if (!written || !FinishPurge(dir)) {
    // While the marker exists the temporaries hold the new spool and the next opening needs them,
    // so they are removed only without it.
    if (!IsPlainFile(MarkerName(dir))) {
      IgnoreResult(RemoveName(dir + "SDATA.TMP"));
      IgnoreResult(RemoveName(dir + "SIDX.TMP"));
    }
    Log(0, Main, '!', "Cannot write the new spool in " + dir + "; left as it was");
  }
  s.Lock.Release();
}

}  // namespace tvx
