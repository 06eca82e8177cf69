#include "update/dataconvert.h"

#include <vector>

#include "common/backupfile.h"
#include "common/fileio.h"
#include "common/resolve.h"
#include "common/base/runerror.h"

namespace tvx {
namespace {

// Conversions read and write about this many bytes per system call.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Size of the ordinary file `name`, as the directory search reports it.
bool FindDataFile(const std::string& name, std::int64_t& size) {
  SearchRec s;
  bool found = FindFirst(name, 0, s) == kIoOk;
  if (found) size = s.Size;
  CloseSearch(s);
  return found;
}

// Reads the whole of the open file f in blocks of whole records of its record size;
// visit(records, count) sees each block. Returns the number of records read.
template <typename Visit>
std::uint64_t ReadBlocks(RecordFile& f, Visit visit) {
  const std::size_t recSize = f.RecSize();
  const auto perBlock = static_cast<std::uint32_t>(kBlockBytes / recSize ? kBlockBytes / recSize : 1);
  std::vector<std::uint8_t> buf(perBlock * recSize);
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t done = 0;
    CheckIo(f.Read(buf.data(), perBlock, done), f.Name());
    if (done == 0) break;
    visit(buf.data(), done);
    total += done;
  }
  return total;
}

// For a size that fits both layouts: true when the records read as older records
// and not as 6.01 records (every older text length valid, some 6.01 length not).
// A share violation is reported in `shared`.
bool LooksOld(const DataFileKind& kind, const std::string& name, bool& shared) {
  shared = false;
  bool allOldValid = true;
  bool someNewInvalid = false;
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t size = pass == 0 ? kind.oldSize : kind.newSize;
    RecordFile f(name);
    std::uint8_t rc = f.Open(static_cast<std::uint16_t>(size), kModeReadShared);
    if (rc == kIoShareViolation) {
      shared = true;
      return false;
    }
    CheckIo(rc, name);
    ReadBlocks(f, [&](const std::uint8_t* recs, std::uint32_t count) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* rec = recs + std::size_t{i} * size;
        if (pass == 0 && !kind.oldRecordValid(rec)) allOldValid = false;
        if (pass == 1 && !kind.newRecordValid(rec)) someNewInvalid = true;
      }
    });
    CheckIo(f.Close(), name);
    if (!allOldValid) return false;
  }
  return someNewInvalid;
}

void Notify(const ConvertObserver& observer, ConvertStep step) {
  if (observer) observer(step);
}

// Writes the 6.01 file beside the data file and puts it in place (see the header).
void Rewrite(const DataFileKind& kind, ConvertResult& res, const ConvertObserver& observer) {
  const std::string& dataName = res.dataName;
  const std::string temp = ConvertTempName(dataName);
  CheckIo(RemoveName(temp), temp);  // left behind by a killed run

  RecordFile data(dataName);
  std::uint8_t rc = data.Open(static_cast<std::uint16_t>(kind.oldSize), kModeReadShared);
  if (rc == kIoShareViolation) {
    res.outcome = ConvertOutcome::ShareViolation;
    return;
  }
  CheckIo(rc, dataName);
  Notify(observer, ConvertStep::Started);

  RecordFile out(temp);
  std::string backup;
  try {
    CheckIo(out.Create(static_cast<std::uint16_t>(kind.newSize)), temp);
    std::vector<std::uint8_t> converted;
    res.records = ReadBlocks(data, [&](const std::uint8_t* recs, std::uint32_t count) {
      converted.resize(std::size_t{count} * kind.newSize);
      kind.convertRecords(recs, converted.data(), count);
      std::uint32_t written = 0;
      CheckIo(out.Write(converted.data(), count, written), temp);
      if (written != count) RunTimeError(kErrDiskWrite, temp);
      Notify(observer, ConvertStep::BlockWritten);
    });
    // The file must not have changed since it was measured: a short tail would be lost.
    std::int64_t bytes = 0;
    if (!FindDataFile(dataName, bytes) || static_cast<std::uint64_t>(bytes) != res.records * kind.oldSize)
      RunTimeError(kErrDiskRead, dataName);
    CheckIo(CopyOwnerAndMode(data.Handle(), out.Handle()), temp);
    CheckIo(out.Sync(), temp);
    CheckIo(out.Close(), temp);
    Notify(observer, ConvertStep::TempSynced);

    // Only taken names move on to the next one; a backup that cannot be made (a
    // full disk, a denied directory) is a write error.
    const std::string prefix = dataName.substr(0, dataName.size() - std::string_view(kind.fileName).size());
    rc = BackUpUnderFreeName(dataName, data.Handle(),
                             NumberedBackupNames(prefix, dataName.substr(prefix.size()), kind.backupName, kind.backupStem), backup);
    if (rc == kIoFileExists) {
      res.outcome = ConvertOutcome::TooManyBackups;
      CheckIo(RemoveName(temp), temp);
      CheckIo(data.Close(), dataName);
      return;
    }
    if (rc != kIoOk) RunTimeError(kErrDiskWrite, dataName);
    Notify(observer, ConvertStep::BackupMade);
    CheckIo(RenameOver(temp, dataName), dataName);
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
  CheckIo(SyncDirectoryOf(dataName), dataName);
  CheckIo(data.Close(), dataName);
}

}  // namespace

std::string ConvertTempName(const std::string& dataName) { return dataName + ".upd$"; }

ConvertResult ConvertDataFile(const DataFileKind& kind, const std::string& homeDir,
                              const ConvertObserver& observer) {
  ConvertResult res;
  res.dataName = ResolvedFileName(homeDir + kind.fileName);
  std::int64_t size = 0;
  if (!FindDataFile(res.dataName, size)) {
    res.outcome = ConvertOutcome::NotFound;
    return res;
  }
  const auto bytes = static_cast<std::uint64_t>(size);
  if (bytes % kind.newSize == 0) {
    // An empty file, or one that only fits the 6.01 layout, is up to date; a size
    // that fits both layouts is decided by what the records hold.
    bool shared = false;
    if (bytes == 0 || bytes % kind.oldSize != 0 || !LooksOld(kind, res.dataName, shared)) {
      res.outcome = shared ? ConvertOutcome::ShareViolation : ConvertOutcome::AlreadyUpdated;
      return res;
    }
  } else if (bytes % kind.oldSize != 0) {
    res.outcome = ConvertOutcome::Corrupt;
    return res;
  }
  Rewrite(kind, res, observer);
  return res;
}

}  // namespace tvx
