#include "msgbase/jam_internal.h"

#include <algorithm>
#include <cstring>

#include "common/containers.h"
#include "common/base/runerror.h"

namespace tvx {

namespace {

JamState DefaultJamState() { return JamState{WaitSeconds, 31, 0}; }

JamState g_jamState = DefaultJamState();

// Deleted entries put in for a gap of numbers at most; a larger jump is damage.
constexpr std::int64_t kMaxNumberGap = std::int64_t{1} << 24;

}  // namespace

JamState& JamModuleState() { return g_jamState; }

void ResetJamState() { g_jamState = DefaultJamState(); }

namespace jam {

std::int64_t FileSize(const RecordFile& f) {
  std::int64_t size = 0;
  CheckIo(f.Size(size), f.Name());
  return size;
}

void ReadAt(RecordFile& f, std::int64_t pos, void* buf, std::size_t n, std::size_t& got) {
  got = 0;
  CheckIo(f.Seek(pos), f.Name());
  std::uint32_t done = 0;
  CheckIo(f.Read(buf, static_cast<std::uint32_t>(n), done), f.Name());
  got = done;
}

void WriteAt(RecordFile& f, std::int64_t pos, const void* buf, std::size_t n) {
  JamState& st = g_jamState;
  if (st.failWriteAt > 0 && --st.failWriteAt == 0) RunTimeError(kErrDiskWrite, f.Name());
  CheckIo(f.Seek(pos), f.Name());
  std::uint32_t done = 0;
  CheckIo(f.Write(buf, static_cast<std::uint32_t>(n), done), f.Name());
  if (done != n) RunTimeError(kErrDiskWrite, f.Name());
}

void CutTo(RecordFile& f, std::int64_t size) {
  CheckIo(f.Seek(size), f.Name());
  CheckIo(f.Truncate(), f.Name());
}

void SyncFile(RecordFile& f) { CheckIo(f.Sync(), f.Name()); }

UpdateLock::UpdateLock(const RecordFile& hdr) : fd_(hdr.Handle()) {
  const JamState& st = g_jamState;
  for (int attempt = 0; attempt < std::max(st.lockTries, 1); ++attempt) {
    if (attempt > 0 && st.wait) st.wait(1);
    std::uint8_t code = LockRecordRange(fd_, 0, 1);
    if (code == kIoOk) {
      held_ = true;
      return;
    }
    if (code != kIoShareViolation) return;
  }
}

UpdateLock::~UpdateLock() { Release(); }

void UpdateLock::Release() {
  if (held_) IgnoreResult(UnlockRecordRange(fd_, 0, 1));
  held_ = false;
}

Reader::Reader(RecordFile& f, std::int64_t start, std::int64_t limit)
    : f_(f), buf_(1 << 16), pos_(start), limit_(limit) {}

std::size_t Reader::Read(void* out, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t total = 0;
  while (total < n && pos_ < limit_) {
    if (pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
      bufStart_ = pos_;
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(buf_.size()), limit_ - pos_));
      ReadAt(f_, pos_, buf_.data(), want, bufLen_);
      if (bufLen_ == 0) break;
    }
    std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
    std::size_t take = std::min({n - total, bufLen_ - at,
                                 static_cast<std::size_t>(limit_ - pos_)});
    std::memcpy(dst + total, buf_.data() + at, take);
    total += take;
    pos_ += static_cast<std::int64_t>(take);
  }
  return total;
}

void Reader::Skip(std::int64_t n) {
  if (n > 0) pos_ = std::min(limit_, pos_ + n);
}

void Writer::Write(const void* data, std::size_t n) {
  const auto* src = static_cast<const std::uint8_t*>(data);
  if (buf_.size() + n > kCapacity) Flush();
  if (n >= kCapacity) {
    WriteAt(f_, flushed_, src, n);
    flushed_ += static_cast<std::int64_t>(n);
    return;
  }
  buf_.insert(buf_.end(), src, src + n);
}

void Writer::Flush() {
  if (buf_.empty()) return;
  WriteAt(f_, flushed_, buf_.data(), buf_.size());
  flushed_ += static_cast<std::int64_t>(buf_.size());
  buf_.clear();
}

bool NextHeader(Reader& r, JamHdr& hdr, std::int64_t& at) {
  if (r.left() < kHdrSize) return false;
  at = r.pos();
  return r.Read(RecordBytes(hdr).data(), sizeof hdr) == sizeof hdr;
}

void ReadKeptSubfields(Reader& r, std::int32_t subfieldLen, std::string& recipient,
                       std::int64_t& consumed, Writer* out) {
  recipient.clear();
  consumed = 0;
  std::string data;
  while (consumed + kSubHeadSize <= subfieldLen) {
    JamSubField head{};
    if (r.Read(RecordBytes(head).data(), sizeof head) != sizeof head) break;
    if (out) out->Write(&head, sizeof head);
    consumed += kSubHeadSize;
    std::int32_t len = head.DatLen;
    if (len <= 0) continue;
    if (consumed + len > subfieldLen) break;
    // Never more room than the file still holds: a damaged length ends the loop.
    data.resize(static_cast<std::size_t>(std::min<std::int64_t>(len, r.left())));
    std::size_t got = r.Read(data.data(), data.size());
    if (out) out->Write(data.data(), got);
    if (got != static_cast<std::size_t>(len)) break;
    consumed += len;
    if (head.LoID == kJamReceiverName) recipient = data;
  }
}

JamIdxRec DeletedEntry() {
  JamIdxRec rec{};
  rec.UserCRC = 0xFFFFFFFFu;
  rec.HdrOffset = -1;
  return rec;
}

void IndexPlacer::Append(const JamIdxRec& rec) {
  out_.Write(&rec, sizeof rec);
  ++entries_;
}

void IndexPlacer::Place(std::int32_t number, const JamIdxRec& rec) {
  std::int64_t slot = std::int64_t{number} - base_;
  if (slot > entries_ && slot - entries_ <= kMaxNumberGap) {
    const JamIdxRec gap = DeletedEntry();
    while (entries_ < slot) Append(gap);
  }
  Append(rec);
}

}  // namespace jam
}  // namespace tvx
