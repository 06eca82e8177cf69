#include "update/dataconvert.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "common/backupfile.h"
#include "common/fileio.h"
#include "common/resolve.h"
#include "common/base/runerror.h"

namespace tvx {
namespace {

// Tries again of an open that found the data file in use.
constexpr int kShareRetries = 4;

// Conversions read and write about this many bytes per system call.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// One conversion's hold on its data file: the file open under an exclusive lock,
// and what it was when the checks measured it.
struct HeldFile {
  RecordFile file;     // opened with one-byte records; read in whole records
  std::string target;  // where the data lives: the name found, or the end of its links
  FileStamp stamp;
};

// Reads the whole held file from its start in blocks of whole `recSize`-byte
// records; visit(records, count) sees each block. Returns the number of records.
// A file that ends inside a record has changed since it was measured: a read error.
template <typename Visit>
std::uint64_t ReadBlocks(HeldFile& held, const std::string& dataName, std::size_t recSize, Visit visit) {
  const std::size_t perBlock = kBlockBytes / recSize ? kBlockBytes / recSize : 1;
  std::vector<std::uint8_t> buf(perBlock * recSize);
  CheckIo(held.file.Seek(0), dataName);
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t done = 0;
    CheckIo(held.file.Read(buf.data(), static_cast<std::uint32_t>(buf.size()), done), dataName);
    if (done == 0) break;
    if (done % recSize != 0) RunTimeError(kErrDiskRead, dataName);
    const auto count = static_cast<std::uint32_t>(done / recSize);
    visit(buf.data(), count);
    total += count;
  }
  return total;
}

// For a size that fits both layouts: true when the records read as older records
// and not as 6.01 records (every older text length valid, some 6.01 length not).
bool LooksOld(const DataFileKind& kind, HeldFile& held, const std::string& dataName) {
  bool allOldValid = true;
  bool someNewInvalid = false;
  ReadBlocks(held, dataName, kind.oldSize, [&](const std::uint8_t* recs, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && allOldValid; ++i)
      allOldValid = kind.oldRecordValid(recs + std::size_t{i} * kind.oldSize);
  });
  if (!allOldValid) return false;
  ReadBlocks(held, dataName, kind.newSize, [&](const std::uint8_t* recs, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && !someNewInvalid; ++i)
      someNewInvalid = !kind.newRecordValid(recs + std::size_t{i} * kind.newSize);
  });
  return someNewInvalid;
}

void Notify(const ConvertObserver& observer, ConvertStep step) {
  if (observer) observer(step);
}

// Takes the exclusive hold on the data file res.dataName names; sets the outcome
// and returns false when there is nothing to hold (not found, in use).
bool HoldDataFile(ConvertResult& res, HeldFile& held) {
  const std::string& dataName = res.dataName;
  if (!IsRegularFile(dataName) || LinkTarget(dataName, held.target) != kIoOk) {
    res.outcome = ConvertOutcome::NotFound;
    return false;
  }
  held.file.Assign(held.target);
  // Two opens that deny all and race can both find the other and both give up;
  // tried again after a short wait of its own, one of them takes the file.
  IoResult rc = held.file.Open(1, kOpenRead | kShareDenyAll);
  std::minstd_rand jitter(std::random_device{}());
  for (int retry = 0; retry < kShareRetries && rc == kIoShareViolation; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + jitter() % 40));
    rc = held.file.Open(1, kOpenRead | kShareDenyAll);
  }
  if (rc == kIoShareViolation || rc == kIoFileNotFound) {
    res.outcome = rc == kIoShareViolation ? ConvertOutcome::ShareViolation : ConvertOutcome::NotFound;
    return false;
  }
  CheckIo(rc, dataName);
  CheckIo(StampOf(held.file.Handle(), held.stamp), dataName);
  // Locked, but is it still the file of that name? Another run may have put its
  // new file in place between our open and our lock: that run has the file.
  FileStamp named;
  if (StampOfName(held.target, named) != kIoOk || !named.SameFile(held.stamp)) {
    res.outcome = ConvertOutcome::ShareViolation;
    return false;
  }
  return true;
}

// The data file must be as it was measured, and still under its name: a record
// appended or cut meanwhile would be lost from the new file.
void CheckUnchanged(const HeldFile& held, const std::string& dataName, std::uint64_t bytesRead) {
  FileStamp now, named;
  if (StampOf(held.file.Handle(), now) != kIoOk || now != held.stamp ||
      bytesRead != static_cast<std::uint64_t>(held.stamp.size) || StampOfName(held.target, named) != kIoOk ||
      !named.SameFile(held.stamp))
    RunTimeError(kErrDiskRead, dataName);
}

// Writes the 6.01 file beside the data file and puts it in place (see the header).
// Errors name the data file, the name the operator knows.
void Rewrite(const DataFileKind& kind, ConvertResult& res, HeldFile& held, const ConvertObserver& observer) {
  const std::string& dataName = res.dataName;
  const std::string temp = ConvertTempName(held.target);
  // Left behind by a killed run, unless a live run still writes them.
  for (const std::string& left : {temp, BackupCopyTempName(held.target)}) {
    const IoResult rc = RemoveLeftOver(left);
    if (rc == kIoShareViolation) {
      res.outcome = ConvertOutcome::ShareViolation;
      return;
    }
    CheckIo(rc, dataName);
  }
  RecordFile out(temp);
  IoResult rc = out.CreateNew(static_cast<std::uint16_t>(kind.newSize));
  if (rc == kIoFileExists) {  // made meanwhile: another run is converting
    res.outcome = ConvertOutcome::ShareViolation;
    return;
  }
  CheckIo(rc, dataName);

  std::string backup;
  try {
    Notify(observer, ConvertStep::Started);
    // The new file is the old one's: its owner (root converting a sysop's files)
    // and its mode, set before any data goes in.
    CheckIo(CopyOwnerAndMode(held.file.Handle(), out.Handle()), dataName);
    std::vector<std::uint8_t> converted;
    res.records = ReadBlocks(held, dataName, kind.oldSize, [&](const std::uint8_t* recs, std::uint32_t count) {
      converted.resize(std::size_t{count} * kind.newSize);
      kind.convertRecords(recs, converted.data(), count);
      std::uint32_t written = 0;
      CheckIo(out.Write(converted.data(), count, written), dataName);
      if (written != count) RunTimeError(kErrDiskWrite, dataName);
      Notify(observer, ConvertStep::BlockWritten);
    });
    CheckIo(out.Sync(), dataName);
    Notify(observer, ConvertStep::TempSynced);

    // The backup beside the file the data lives in, in the case style of its name.
    const std::size_t slash = held.target.rfind('/');
    const std::string prefix = held.target == dataName
                                   ? dataName.substr(0, dataName.size() - std::string_view(kind.fileName).size())
                                   : held.target.substr(0, slash + 1);
    rc = BackUpUnderFreeName(held.target, held.file.Handle(),
                             NumberedBackupNames(prefix, held.target.substr(prefix.size()), kind.backupName,
                                                 kind.backupStem),
                             backup);
    if (rc == kIoFileExists) {
      res.outcome = ConvertOutcome::TooManyBackups;
      CheckIo(out.Close(), dataName);
      CheckIo(RemoveName(temp), dataName);
      CheckIo(held.file.Close(), dataName);
      return;
    }
    // Only taken names move on; a backup that cannot be made (a full disk, a
    // denied directory) is a write error.
    if (rc != kIoOk) RunTimeError(kErrDiskWrite, dataName);
    Notify(observer, ConvertStep::BackupMade);
    CheckUnchanged(held, dataName, res.records * kind.oldSize);
    CheckIo(RenameReplacing(temp, held.target), dataName);
  } catch (...) {
    // Leave the directory as it was: the data file untouched, no temporary file,
    // no backup name of this run. The error on the way is the one reported.
    if (out.IsOpen()) IgnoreResult(out.Close());
    IgnoreResult(RemoveName(temp));
    if (!backup.empty()) IgnoreResult(RemoveName(backup));
    throw;
  }
  res.outcome = ConvertOutcome::Completed;
  res.backupName = backup;
  Notify(observer, ConvertStep::Replaced);
  CheckIo(SyncDirectoryOf(held.target), dataName);
  CheckIo(out.Close(), dataName);
  CheckIo(held.file.Close(), dataName);
}

}  // namespace

std::string ConvertTempName(const std::string& dataName) { return dataName + ".upd$"; }

ConvertResult ConvertDataFile(const DataFileKind& kind, const std::string& homeDir,
                              const ConvertObserver& observer) {
  ConvertResult res;
  ResolveDataFileName(res.dataName, homeDir + kind.fileName, res.leftAlone);
  // The hold lasts from the size check to the final rename: a second run finds the
  // file in use, and no other run's files are touched.
  HeldFile held;
  if (!HoldDataFile(res, held)) return res;
  const auto bytes = static_cast<std::uint64_t>(held.stamp.size);
  if (bytes % kind.newSize == 0) {
    // An empty file, or one that only fits the 6.01 layout, is up to date; a size
    // that fits both layouts is decided by what the records hold.
    if (bytes == 0 || bytes % kind.oldSize != 0 || !LooksOld(kind, held, res.dataName)) {
      res.outcome = ConvertOutcome::AlreadyUpdated;
      return res;
    }
  } else if (bytes % kind.oldSize != 0) {
    res.outcome = ConvertOutcome::Corrupt;
    return res;
  }
  Rewrite(kind, res, held, observer);
  return res;
}

}  // namespace tvx
