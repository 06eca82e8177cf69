/*
 * Keeps scratch text in fixed-length records of a temporary file. CreateWorkFile hands the new
 * descriptor to f.File and sets Owner; reads and writes then seek to their record number first, so
 * they may come in any order. CloseWorkFile erases the file by name, after a good close and with
 * Owner set.
 */
#include "common/workfile.h"

#include <cerrno>

#include <fcntl.h>

#include "common/filehelpers.h"
#include "common/platform.h"

namespace tvx {

IoResult CreateWorkFile(const std::string& dir, WorkFile& f, std::string& tried) {
  if (f.IsOpen()) return kIoAccessDenied;
  std::string name;
  // Private to this user, and never created through a symbolic link.
  const int fd = CreateTempFile(dir, name, {.mode = 0600, .extraFlags = O_NOFOLLOW, .lastTried = &tried});
  if (fd < 0) return IoResultFromErrno(errno, tried);
  f.File = RecordFile::Adopt(fd, name, kWorkRecSize);
  f.Name = std::move(name);
  f.Owner = true;
  return kIoOk;
}

void CloseWorkFile(WorkFile& f) {
  if (!f.IsOpen()) return;
  const bool owner = f.Owner;
  f.Owner = false;
  if (f.File.Close() != kIoOk || !owner) return;  // not closed, or a copy: nothing erased
  CheckIo(EraseFile(f.Name), f.Name);
}

bool WriteWorkRecord(WorkFile& f, std::uint32_t n, std::string_view text) {
  WorkRec rec{};
  rec.Text = text;
  std::uint32_t done = 0;
  // done is tested beside the result code, so a transfer that moved no record counts as a failure.
  return f.File.Seek(n) == kIoOk && f.File.Write(&rec, 1, done) == kIoOk && done == 1;
}

std::string ReadWorkRecord(WorkFile& f, std::uint32_t n) {
  WorkRec rec{};
  std::uint32_t done = 0;
  if (f.File.Seek(n) != kIoOk || f.File.Read(&rec, 1, done) != kIoOk || done != 1) return {};
  return rec.Text.str();
}

std::uint32_t WorkRecordCount(const WorkFile& f) {
  std::int64_t records = 0;
  if (f.File.Size(records) != kIoOk) return 0;
  return static_cast<std::uint32_t>(records);
}

bool TruncateWorkFile(WorkFile& f, std::uint32_t n) {
  // The cut falls at the file position, so the seek must come first; n = 0 empties the file.
  return f.File.Seek(n) == kIoOk && f.File.Truncate() == kIoOk;
}

}  // namespace tvx
