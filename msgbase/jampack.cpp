// Index rebuild and packing of a JAM base. Both walk the header file through a
// buffer, build their new files beside the base and put them in place only when
// whole, under the update lock.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/filehelpers.h"
#include "common/base/runerror.h"
#include "msgbase/jam_internal.h"
#include "msgbase/jambase.h"

namespace tvx {

using namespace jam;

namespace {

// Translation of old message numbers to new ones, 8 bytes a kept message.
class NumberMap {
 public:
  void Add(std::int32_t from, std::int32_t to) { pairs_.emplace_back(from, to); }
  void Seal() {
    if (!std::is_sorted(pairs_.begin(), pairs_.end())) std::sort(pairs_.begin(), pairs_.end());
  }
  // The new number of `from`; 0 for a message not kept (and for 0, no link).
  std::int32_t Lookup(std::int32_t from) const {
    if (from == 0) return 0;
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(from, INT32_MIN));
    return it != pairs_.end() && it->first == from ? it->second : 0;
  }

 private:
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_;
};

// A header's number and its three links, at the header's position.
struct HeaderLinks {
  std::int64_t pos = 0;
  std::int32_t number = 0, replyTo = 0, reply1st = 0, replyNext = 0;
  bool SameAs(const HeaderLinks& o) const {
    return number == o.number && replyTo == o.replyTo && reply1st == o.reply1st && replyNext == o.replyNext;
  }
};

// Writes a header back at its position with the number and links of l.
void PutLinks(RecordFile& hdr, const HeaderLinks& l) {
  JamHdr h{};
  std::size_t got = 0;
  ReadAt(hdr, l.pos, RecordBytes(h).data(), sizeof h, got);
  if (got != sizeof h) RunTimeError(kErrDiskRead, hdr.Name());
  h.MessageNumber = l.number;
  h.ReplyTo = l.replyTo;
  h.Reply1st = l.reply1st;
  h.ReplyNext = l.replyNext;
  WriteAt(hdr, l.pos, &h, sizeof h);
}

// The first pass of a pack: which live messages stay, in header order (the age
// limits need only the header; the count limit keeps the last maxMsgs live ones),
// their new numbers when renumbering, and where the walk of the headers ended.
struct KeptMessages {
  std::vector<bool> keep;
  NumberMap map;
  std::int64_t walkEnd = kHdrInfoSize;
};

KeptMessages SelectKept(RecordFile& hdr, std::int64_t hdrSize, std::int32_t now, std::uint16_t maxAge,
                        std::uint16_t maxRcvdAge, std::uint16_t maxMsgs, bool renumber) {
  KeptMessages kept;
  Reader r(hdr, kHdrInfoSize, hdrSize);
  JamHdr h{};
  std::int64_t at = 0;
  std::vector<std::int32_t> liveNumbers;
  while (NextHeader(r, h, at)) {
    r.Skip(h.SubfieldLen);
    kept.walkEnd = r.pos();
    if (TJamBase::HasFlag(h.Attribute, kJamDeleted)) continue;
    const std::int64_t written = std::int64_t{now} - h.DateWritten;
    const std::int64_t received = std::int64_t{now} - h.DateReceived;
    const bool old = (maxAge > 0 && written / 86400 > maxAge) ||
                     (maxRcvdAge > 0 && h.DateReceived > 0 && received / 86400 > maxRcvdAge);
    kept.keep.push_back(!old);
    liveNumbers.push_back(h.MessageNumber);
  }
  const std::int64_t live = static_cast<std::int64_t>(kept.keep.size());
  std::int32_t next = 1;
  for (std::int64_t k = 0; k < live; ++k) {
    if (maxMsgs > 0 && live - k > maxMsgs) kept.keep[static_cast<std::size_t>(k)] = false;
    if (renumber && kept.keep[static_cast<std::size_t>(k)]) kept.map.Add(liveNumbers[static_cast<std::size_t>(k)], next++);
  }
  kept.map.Seal();
  return kept;
}

// Copies the text of a kept message into the new text file, as far as the old one
// holds it, and gives the header its new offset and the length really copied.
void CopyText(RecordFile& txt, JamHdr& h, Writer& txtOut, std::vector<std::uint8_t>& piece) {
  const std::int64_t oldOffset = h.Offset;
  std::int64_t copied = 0;
  if (h.TxtLen > 0 && oldOffset >= 0) {
    std::int64_t left = h.TxtLen;
    while (left > 0) {
      std::size_t got = 0;
      ReadAt(txt, oldOffset + copied, piece.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 16)),
             got);
      if (got == 0) break;
      if (copied == 0) h.Offset = static_cast<std::int32_t>(txtOut.size());
      txtOut.Write(piece.data(), got);
      copied += static_cast<std::int64_t>(got);
      left -= static_cast<std::int64_t>(got);
    }
  }
  if (copied == 0) h.Offset = static_cast<std::int32_t>(txtOut.size());
  h.TxtLen = static_cast<std::int32_t>(copied);
}

// Copies the subfields of a kept message behind its header as they are, what a
// short read lacks as zero bytes; `recipient` gets the recipient for the index.
void CopySubfields(Reader& r, const JamHdr& h, Writer& hdrOut, std::string& recipient,
                   std::vector<std::uint8_t>& piece) {
  const std::int64_t subStart = hdrOut.size();
  std::int64_t consumed = 0;
  ReadKeptSubfields(r, h.SubfieldLen, recipient, consumed, &hdrOut);
  while (hdrOut.size() - subStart < h.SubfieldLen) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(h.SubfieldLen - (hdrOut.size() - subStart), 1 << 16));
    std::size_t got = r.Read(piece.data(), want);
    if (got < want)
      std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got), piece.begin() + static_cast<std::ptrdiff_t>(want), 0);
    hdrOut.Write(piece.data(), want);
  }
}

}  // namespace

TJamReIndexStats TJamBase::ReIndex(bool Renumber) {
  TJamReIndexStats stats;
  if (!IsOpen || ReadOnly) return stats;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, hdr_, {&hdr_, &txt_, &idx_}, [this] { return OpenMode(false); }))
    return stats;
  ReadInfo();
  // A header file without its base header holds no messages to index.
  if (!HdrInfoValid) return stats;

  const JamHdrInfo oldInfo = HdrInfo;
  RecordFile work;
  // Headers changed in place: position and old number and links, to undo on a failure.
  std::vector<HeaderLinks> renumbered;
  try {
    CheckIo(CreateWork(work, idx_.Name()), work.Name());
    Writer out(work);
    if (Renumber) HdrInfo.BaseMsgNum = 1;
    HdrInfo.ActiveMsgs = 0;
    IndexPlacer index(out, HdrInfo.BaseMsgNum);
    // With Renumber: every live header's position, old number and links, translated
    // once the walk has given every old number its new one.
    std::vector<HeaderLinks> live;
    NumberMap map;
    Reader r(hdr_, kHdrInfoSize, FileSize(hdr_));
    JamHdr h{};
    std::int64_t at = 0;
    std::int32_t n = 0;
    std::string recipient;
    while (NextHeader(r, h, at)) {
      ++stats.headers;
      if (HasFlag(h.Attribute, kJamDeleted)) {
        ++stats.deleted;
        r.Skip(h.SubfieldLen);
        if (!Renumber) index.Place(h.MessageNumber, DeletedEntry());
        continue;
      }
      std::int32_t number = h.MessageNumber;
      if (Renumber) {
        number = HdrInfo.BaseMsgNum + n;
        map.Add(h.MessageNumber, number);
        live.push_back({at, h.MessageNumber, h.ReplyTo, h.Reply1st, h.ReplyNext});
      }
      ++n;
      std::int64_t consumed = 0;
      ReadKeptSubfields(r, h.SubfieldLen, recipient, consumed, nullptr);
      r.Skip(h.SubfieldLen - consumed);
      JamIdxRec rec{};
      rec.UserCRC = JamCrc(recipient);
      rec.HdrOffset = static_cast<std::int32_t>(at);
      if (Renumber)
        index.Append(rec);
      else
        index.Place(number, rec);
      HdrInfo.ActiveMsgs += 1;
      ++stats.indexed;
    }
    out.Flush();
    SyncFile(work);
    IncModCounter();
    WriteInfo();
    // The new numbers and the links translated to them: a link to a message that is
    // gone (deleted, or never there) becomes 0.
    map.Seal();
    for (std::size_t i = 0; i < live.size(); ++i) {
      const HeaderLinks& was = live[i];
      const HeaderLinks now{was.pos, HdrInfo.BaseMsgNum + static_cast<std::int32_t>(i), map.Lookup(was.replyTo),
                            map.Lookup(was.reply1st), map.Lookup(was.replyNext)};
      if (now.SameAs(was)) continue;
      renumbered.push_back(was);
      PutLinks(hdr_, now);
    }
    SyncFile(hdr_);
    CheckIo(work.Close(), work.Name());
    CheckIo(RenameReplacing(work.Name(), idx_.Name()), idx_.Name());
  } catch (const RunError&) {
    // Put back what was changed in place; the new index never took the old one's place.
    try {
      for (const HeaderLinks& was : renumbered) PutLinks(hdr_, was);
      HdrInfo = oldInfo;
      WriteInfo();
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    HdrInfo = oldInfo;
    DropWork(work);
    throw;
  }
  // The open index is the old file: open the new one in its place. Reopening it keeps
  // the lock, which sits on the header file.
  IgnoreResult(SyncDirectoryOf(idx_.Name()));
  try {
    ReopenForUpdate(idx_);
  } catch (const RunError&) {
    lock->Release();
    Close();
    throw;
  }
  return stats;
}

void TJamBase::Pack(TJamPackStats& stats, std::int32_t now, std::uint16_t MaxAge,
                    std::uint16_t MaxRcvdAge, std::uint16_t MaxMsgs, bool Renumber,
                    bool KeepBackup) {
  stats = TJamPackStats{};
  if (!IsOpen || ReadOnly) return;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, hdr_, {&hdr_, &txt_, &idx_}, [this] { return OpenMode(false); }))
    return;
  ReadInfo();
  const std::int64_t hdrSize = FileSize(hdr_), txtSize = FileSize(txt_),
                     idxSize = FileSize(idx_);
  stats.bytesBefore = hdrSize + txtSize + idxSize;
  // A header file without its base header is left as it is.
  if (!HdrInfoValid) {
    lock->Release();
    Close();
    return;
  }

  const KeptMessages kept = SelectKept(hdr_, hdrSize, now, MaxAge, MaxRcvdAge, MaxMsgs, Renumber);
  const std::vector<bool>& keep = kept.keep;
  const NumberMap& map = kept.map;

  const std::string names[] = {hdr_.Name(), txt_.Name(), idx_.Name()};
  RecordFile work[3];
  const JamHdrInfo oldInfo = HdrInfo;
  try {
    for (int i = 0; i < 3; ++i) CheckIo(CreateWork(work[i], names[i]), work[i].Name());
    Writer hdrOut(work[0]), txtOut(work[1]), idxOut(work[2]);
    hdrOut.Write(&HdrInfo, sizeof HdrInfo);
    if (Renumber) HdrInfo.BaseMsgNum = 1;
    HdrInfo.ActiveMsgs = 0;
    std::int32_t firstKept = 0;
    bool anyKept = false;
    IndexPlacer index(idxOut, HdrInfo.BaseMsgNum);
    std::vector<std::uint8_t> piece(1 << 16);

    // Second pass: copy what stays.
    Reader r(hdr_, kHdrInfoSize, kept.walkEnd);
    JamHdr h{};
    std::int64_t at = 0;
    std::size_t k = 0;
    std::string recipient;
    std::int32_t renumbered = 0;
    while (NextHeader(r, h, at)) {
      ++stats.headers;
      if (HasFlag(h.Attribute, kJamDeleted)) {
        ++stats.deleted;
        r.Skip(h.SubfieldLen);
        continue;
      }
      if (k >= keep.size() || !keep[k++]) {
        ++stats.purged;
        r.Skip(h.SubfieldLen);
        continue;
      }
      ++stats.kept;
      if (Renumber) {
        h.MessageNumber = ++renumbered;
        h.ReplyTo = map.Lookup(h.ReplyTo);
        h.Reply1st = map.Lookup(h.Reply1st);
        h.ReplyNext = map.Lookup(h.ReplyNext);
      } else if (!anyKept) {
        // Entry 0 of the new index is the first message kept.
        firstKept = h.MessageNumber;
        index.SetBase(firstKept);
      }
      anyKept = true;
      // The text first, so that the header tells the length really copied.
      CopyText(txt_, h, txtOut, piece);
      // Subfields that run past the end of the old file are kept as far as they go.
      if (h.SubfieldLen > r.left()) h.SubfieldLen = static_cast<std::int32_t>(r.left());
      const std::int64_t newAt = hdrOut.size();
      if (newAt + kHdrSize + std::max<std::int32_t>(h.SubfieldLen, 0) > kMaxFileSize ||
          txtOut.size() > kMaxFileSize)
        RunTimeError(kErrDiskWrite, work[0].Name());
      hdrOut.Write(&h, sizeof h);
      CopySubfields(r, h, hdrOut, recipient, piece);
      JamIdxRec rec{};
      rec.UserCRC = JamCrc(recipient);
      rec.HdrOffset = static_cast<std::int32_t>(newAt);
      if (Renumber)
        index.Append(rec);
      else
        index.Place(h.MessageNumber, rec);
      HdrInfo.ActiveMsgs += 1;
    }
    if (!Renumber)
      // With nothing kept the numbering goes on after the last message there was.
      HdrInfo.BaseMsgNum = anyKept ? firstKept
                                   : static_cast<std::int32_t>(oldInfo.BaseMsgNum + idxSize / kIdxSize);
    IncModCounter();
    hdrOut.Flush();
    txtOut.Flush();
    idxOut.Flush();
    WriteAt(work[0], 0, &HdrInfo, sizeof HdrInfo);
    for (RecordFile& f : work) {
      SyncFile(f);
      stats.bytesAfter += FileSize(f);
    }
    for (RecordFile& f : work) CheckIo(f.Close(), f.Name());
  } catch (const RunError&) {
    for (RecordFile& f : work) DropWork(f);
    HdrInfo = oldInfo;
    lock->Release();
    Close();
    stats.bytesAfter = 0;
    throw;
  }

  // The switch: the old files keep their backup names, the new ones take their places.
  const std::string backups[] = {BasePath + ".BHR", BasePath + ".BDT", BasePath + ".BDX"};
  try {
    SwitchFiles({{names[0], work[0].Name(), backups[0]},
                 {names[1], work[1].Name(), backups[1]},
                 {names[2], work[2].Name(), KeepBackup ? backups[2] : std::string()}});
  } catch (const RunError&) {
    lock->Release();
    Close();
    throw;
  }
  lock->Release();
  Close();
  if (!KeepBackup)
    for (const std::string& b : backups) IgnoreResult(EraseFile(b));
  if (!Open()) return;
}

}  // namespace tvx
