#include "msgbase/jam_internal.h"

#include <algorithm>
#include <cstring>

#include "common/base/runerror.h"

namespace tvx {

namespace {

// Deleted entries put in for a gap of numbers at most; a larger jump is damage.
constexpr std::int64_t kMaxNumberGap = std::int64_t{1} << 24;

}  // namespace

namespace jam {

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
