#include "requests/toberep.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/records/config.h"

namespace tvx {
namespace {

ToBeRepState g_state;

std::string ListFile(const char* name) { return ResolvedFileName(SetupDir + name); }

// The characters of the long description before its NUL, at most 2,000.
std::size_t DescChars(const ToBeRepRec& rec) {
  const char* text = rec.LongDesc.chars;
  const void* nul = std::memchr(text, 0, kMaxToBeRepDescLength - 1);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : kMaxToBeRepDescLength - 1;
}

// The size of the open data file in bytes.
std::int64_t DataSize() {
  std::int64_t size = 0;
  return g_state.data.Size(size) == kIoOk ? size : -1;
}

// Entries are read through a window of the data file this large at least.
constexpr std::size_t kWindowBytes = 64 * 1024;

void ForgetWindow() {
  g_state.window.clear();
  g_state.windowAt = 0;
}

// The bytes [position, position + count) of the open data file, read through the
// window; null when the file holds fewer.
const std::uint8_t* DataAt(std::int64_t position, std::size_t count) {
  auto& w = g_state.window;
  if (position < g_state.windowAt || position - g_state.windowAt + static_cast<std::int64_t>(count) >
                                         static_cast<std::int64_t>(w.size())) {
    ForgetWindow();
    w.resize(std::max(count, kWindowBytes));
    std::uint32_t done = 0;
    if (g_state.data.ReadAt(position, w.data(), static_cast<std::uint32_t>(w.size()), done) != kIoOk) done = 0;
    w.resize(done);
    g_state.windowAt = position;
    if (done < count) return nullptr;
  }
  return w.data() + (position - g_state.windowAt);
}

}  // namespace

ToBeRepState& ToBeRep() { return g_state; }

void ResetToBeRep() {
  ForgetWindow();
  if (g_state.data.IsOpen()) IgnoreResult(g_state.data.Close());
  if (g_state.index.IsOpen()) IgnoreResult(g_state.index.Close());
  g_state.lock.Release();
  g_state.entries.clear();
}

bool OpenToBeRep() {
  if (g_state.data.IsOpen()) return true;
  ForgetWindow();
  const std::string lockName = SetupDir + "toberep.lck";
  if (!AcquireLockFile(lockName, kToBeRepLockSeconds, g_state.lock)) {
    Log(0, Main, '?', "Unable to lock " + lockName + ": the file list is busy");
    return false;
  }
  g_state.data.Assign(ListFile("toberep.tvx"));
  g_state.index.Assign(ListFile("toberep.idx"));
  IoResult dataRc = ResetFile(g_state.data, 1, false);
  const IoResult indexRc = ResetFile(g_state.index, sizeof(ToBeRepIDX), true);
  std::int64_t indexed = 0;
  if (indexRc == kIoOk && g_state.index.Size(indexed) == kIoOk && indexed == 0 &&
      (dataRc == kIoOk || dataRc == kIoFileNotFound)) {
    // Data without an index entry is dropped.
    if (g_state.data.IsOpen()) IgnoreResult(g_state.data.Close());
    dataRc = RewriteFile(g_state.data, 1);
  }
  if (dataRc != kIoOk || indexRc != kIoOk) {
    ResetToBeRep();
    return false;
  }
  return true;
}

void CloseToBeRep() {
  ForgetWindow();
  const bool empty = g_state.data.IsOpen() && DataSize() == 0;
  const std::string dataName = g_state.data.Name(), indexName = g_state.index.Name();
  if (g_state.data.IsOpen()) CheckIo(g_state.data.Close(), dataName);
  if (g_state.index.IsOpen()) CheckIo(g_state.index.Close(), indexName);
  if (empty) {
    IgnoreResult(EraseFile(dataName));  // both go; a missing one is gone already
    IgnoreResult(EraseFile(indexName));
  }
  g_state.lock.Release();
}

void EraseToBeRep() {
  const bool ownLock = !g_state.lock.held();
  if (ownLock && !AcquireLockFile(SetupDir + "toberep.lck", kToBeRepLockSeconds, g_state.lock)) {
    Log(0, Main, '?', "Unable to lock " + SetupDir + "toberep.lck: the file list is not erased");
    return;
  }
  IgnoreResult(EraseFile(ListFile("toberep.tvx")));
  IgnoreResult(EraseFile(ListFile("toberep.idx")));
  if (ownLock) g_state.lock.Release();
}

bool IsReportableFile(const std::string& fileName) {
  if (!Cfg) return true;
  const std::string name = UpStr(fileName);
  for (const auto& mask : Cfg->ReportExcludes)
    if (!mask.empty() && MatchWildcard(UpStr(mask.str()), name)) return false;
  return true;
}

bool IsReportableFile(const ToBeRepRec& rec) { return IsReportableFile(rec.FileName.str()); }

bool AddToBeReported(ToBeRepRec& rec) {
  if (!OpenToBeRep()) return false;
  std::int64_t indexed = 0;
  bool added = false;
  if (IsReportableFile(rec) && g_state.index.Size(indexed) == kIoOk &&
      indexed < static_cast<std::int64_t>(kMaxToBeRep)) {
    const std::size_t chars = DescChars(rec);
    rec.LongDesc.chars[chars] = 0;
    rec.DescLength = static_cast<std::uint16_t>(chars + 1);
    const std::int64_t position = DataSize();
    ToBeRepIDX entry{};
    entry.SortByte = rec.Group;
    entry.Position = static_cast<std::int32_t>(position);
    const auto bytes = RecordBytes(rec);
    std::uint32_t done = 0;
    // The entry first, its index entry last: a run killed between the two leaves
    // data that no index entry points at.
    added = position >= 0 && position <= INT32_MAX && g_state.data.Seek(position) == kIoOk &&
            g_state.data.Write(bytes.data(), kToBeRepHeadSize, done) == kIoOk &&
            g_state.data.Write(rec.LongDesc.chars, rec.DescLength, done) == kIoOk &&
            g_state.index.Seek(indexed) == kIoOk && g_state.index.Write(&entry, 1, done) == kIoOk && done == 1;
    if (!added) {
      // Whatever of this entry was written is cut off again.
      IgnoreResult(g_state.index.Seek(indexed));
      IgnoreResult(g_state.index.Truncate());
      if (position >= 0 && g_state.data.Seek(position) == kIoOk) IgnoreResult(g_state.data.Truncate());
    }
  }
  CloseToBeRep();
  return added;
}

bool ReadToBeRepEntry(std::int32_t position, ToBeRepRec& rec) {
  constexpr std::size_t kDescAt = offsetof(ToBeRepRec, LongDesc);
  auto bytes = RecordBytes(rec);
  const std::uint8_t* head = position < 0 ? nullptr : DataAt(position, kToBeRepHeadSize);
  if (!head) {
    rec = ToBeRepRec{};
    return false;
  }
  // The head up to the description (the description's place in it is not used).
  std::memcpy(bytes.data(), head, kDescAt);
  const std::uint16_t length = rec.DescLength;
  const std::uint8_t* desc = nullptr;
  if (length > 0 && length <= kMaxToBeRepDescLength)
    desc = DataAt(position + static_cast<std::int64_t>(kToBeRepHeadSize), length);
  if (length > kMaxToBeRepDescLength || (length > 0 && !desc)) {
    rec = ToBeRepRec{};
    return false;
  }
  if (desc) std::memcpy(rec.LongDesc.chars, desc, length);
  std::memset(rec.LongDesc.chars + length, 0, sizeof(rec.LongDesc.chars) - length);
  rec.LongDesc.chars[length > 0 ? length - 1 : 0] = 0;
  return true;
}

void LoadToBeRepIndex() {
  g_state.entries.clear();
  g_state.indexCount = 0;
  const std::int32_t bytes = GetFileSize(ListFile("toberep.idx"));
  if (bytes / static_cast<std::int32_t>(sizeof(ToBeRepIDX)) <= 0 || !OpenToBeRep()) return;
  // A torn last entry is not a whole record: the record reads leave it out.
  std::vector<ToBeRepIDX> read(kMaxToBeRep);
  std::uint32_t done = 0;
  if (g_state.index.Seek(0) == kIoOk && g_state.index.Read(read.data(), kMaxToBeRep, done) == kIoOk) {
    g_state.indexCount = done;
    const std::int64_t size = DataSize();
    for (std::uint32_t i = 0; i < done; ++i) {
      const std::int64_t position = read[i].Position;
      if (position >= 0 && position + static_cast<std::int64_t>(kToBeRepHeadSize) <= size)
        g_state.entries.push_back(read[i]);
    }
  }
  CloseToBeRep();
}

bool TrimToBeRep(std::size_t taken) {
  if (!OpenToBeRep()) return false;
  std::int64_t count = 0;
  std::vector<ToBeRepIDX> rest;
  bool ok = g_state.index.Size(count) == kIoOk;
  if (ok && count > static_cast<std::int64_t>(taken)) {
    rest.resize(static_cast<std::size_t>(count) - taken);
    std::uint32_t done = 0;
    ok = g_state.index.Seek(static_cast<std::int64_t>(taken)) == kIoOk &&
         g_state.index.Read(rest.data(), static_cast<std::uint32_t>(rest.size()), done) == kIoOk;
    rest.resize(ok ? done : 0);
  }
  const std::string dataName = g_state.data.Name(), indexName = g_state.index.Name();
  if (ok && rest.empty()) {
    IgnoreResult(g_state.data.Close());
    IgnoreResult(g_state.index.Close());
    // The index goes first: data without an index entry is dropped by the next open.
    ok = EraseFile(indexName) == kIoOk;
    IgnoreResult(EraseFile(dataName));
  } else if (ok) {
    // The entries queued since stay where they are in the data file.
    ok = WriteIntoPlace(indexName, rest.data(), rest.size() * sizeof(ToBeRepIDX)) == kIoOk;
  }
  if (!ok) Log(0, Main, '?', "Unable to update " + indexName);
  CloseToBeRep();
  return ok;
}

void FreeToBeRepIndex() {
  g_state.entries.clear();
  g_state.entries.shrink_to_fit();
}

void SortToBeRepIdx(std::size_t first, std::size_t last) {
  auto& e = g_state.entries;
  if (first >= e.size() || last < first) return;
  last = std::min(last, e.size() - 1);
  // A counting sort: one pass to count each sort byte, one to place the entries.
  std::array<std::size_t, 257> start{};
  for (std::size_t i = first; i <= last; ++i) ++start[e[i].SortByte + 1u];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  std::vector<ToBeRepIDX> sorted(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) sorted[start[e[i].SortByte]++] = e[i];
  std::copy(sorted.begin(), sorted.end(), e.begin() + static_cast<std::ptrdiff_t>(first));
}

bool AnyInGroups(const GroupArray& groups) {
  return std::any_of(g_state.entries.begin(), g_state.entries.end(),
                     [&](const ToBeRepIDX& e) { return groups.has(e.SortByte); });
}

}  // namespace tvx
