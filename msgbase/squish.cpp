/*
 * Reads, extends, re-indexes and packs a Squish message base: a data file whose frames form a
 * linked chain behind a 256-byte header, and an index of 12-byte entries. Reading by number goes
 * through the index to a frame, while the rebuilds follow the chain and write new files that
 * replace the old ones. Adding and rebuilding first take an update lock and reread the header into
 * Info, since offsets and message numbers are worked out from it. Info counts only while InfoValid
 * is true, and a failed change puts its old value back.
 */
#include "msgbase/squish.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/base/runerror.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "msgbase/basefiles.h"
#include "msgbase/msgfile.h"

namespace tvx {

using namespace basefiles;

namespace {

// Sizes of the records on disk, kept as 64-bit values so that sums of offsets and lengths cannot
// overflow before they are checked.
constexpr std::int64_t kBaseHdrSize = 256;
constexpr std::int64_t kFrameHdrSize = 28;
constexpr std::int64_t kMsgHdrSize = 238;
constexpr std::int64_t kIdxSize = 12;
// Frame offsets are stored as signed 32-bit numbers, so no frame may lie beyond this.
constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

// The cut holds a text to the length its caller allows, even where the field is filled to its last
// byte.
std::string FieldText(std::span<const std::uint8_t> field, std::size_t capacity) {
  std::string s = TMsgFile::CharsToStr(field);
  if (s.size() > capacity) s.resize(capacity);
  return s;
}

// Starts from an empty header, so fields not set here are zero. AddMessage afterwards replaces
// Replies[9] with the message's own number.
void ToHeader(const TSquishMessage& m, SqMsgHdr& h) {
  h = SqMsgHdr{};
  h.Attr = m.Attr;
  TMsgFile::StrToChars(h.From, m.From);
  TMsgFile::StrToChars(h.To, m.To);
  TMsgFile::StrToChars(h.Subject, m.Subject);
  h.Orig = m.Orig;
  h.Dest = m.Dest;
  h.DateWritten = m.DateWritten;
  h.DateArrived = m.DateArrived;
  h.UtcOffset = m.UtcOffset;
  h.ReplyTo = m.ReplyTo;
  for (std::size_t i = 0; i < 10; ++i) h.Replies[i] = m.Replies[i];
  TMsgFile::StrToChars(h.DateText, m.DateText);
}

// Leaves UMsgId, Control and Text alone; ReadMessage takes them from the index entry and the frame
// body.
void FromHeader(const SqMsgHdr& h, TSquishMessage& m) {
  m.Attr = h.Attr;
  m.From = FieldText(h.From, 35);
  m.To = FieldText(h.To, 35);
  m.Subject = FieldText(h.Subject, 71);
  m.DateText = FieldText(h.DateText, 19);
  m.Orig = h.Orig;
  m.Dest = h.Dest;
  m.DateWritten = h.DateWritten;
  m.DateArrived = h.DateArrived;
  m.UtcOffset = h.UtcOffset;
  m.ReplyTo = h.ReplyTo;
  for (std::size_t i = 0; i < 10; ++i) m.Replies[i] = h.Replies[i];
}

// Hashes the field as stored rather than the caller's string, so that adding, re-indexing and
// packing give one message the same hash.
std::uint32_t HashOf(const SqMsgHdr& h) {
  return TSquishBase::SquishHash(
      std::string_view(reinterpret_cast<const char*>(h.To.data()), h.To.size()), h.To.size());
}

// The UMsgIds of the index entries by frame offset, for rebuilds.
class UidByOffset {
 public:
  explicit UidByOffset(RecordFile& index) {
    // Whole division drops an incomplete entry at the end of the index.
    const std::int64_t n = FileSize(index) / kIdxSize;
    Reader r(index, 0, n * kIdxSize);
    SqIdxRec rec{};
    for (std::int64_t i = 0; i < n && r.Read(&rec, sizeof rec) == sizeof rec; ++i)
      pairs_.emplace_back(rec.Offset, rec.UMsgId);
    // Stable, so if two entries name the same offset the one earlier in the index is the one a
    // search finds.
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The entry's UMsgId, else the one the header keeps, else the next of the base's counter.
  // A walk in file order asks for the entry after the one found last: that is
  // looked at before any search.
  std::uint32_t For(std::int32_t offset, const SqMsgHdr& h, SqBaseHdr& info) {
    auto it = next_ < pairs_.size() && pairs_[next_].first == offset
                  ? pairs_.begin() + static_cast<std::ptrdiff_t>(next_)
                  : std::lower_bound(pairs_.begin(), pairs_.end(), offset,
                                     [](const auto& p, std::int32_t o) { return p.first < o; });
    const bool found = it != pairs_.end() && it->first == offset;
    // With entries at 256 and 700, finding 256 moves next_ to 700. Asking for 500 then finds
    // nothing and leaves next_ at 700, so the following frame is still met without a search.
    next_ = static_cast<std::size_t>(it - pairs_.begin()) + (found ? 1 : 0);
    // A number of 0 counts as none, in the index as in the header.
    if (found && it->second != 0) return it->second;
    if (h.Replies[9] != 0) return h.Replies[9];
    // Only the copy in memory is raised. The caller has to write that header out, or the same
    // number would be given again.
    info.Uid += 1;
    return static_cast<std::uint32_t>(info.Uid.get());
  }

 private:
  std::vector<std::pair<std::int32_t, std::uint32_t>> pairs_;
  std::size_t next_ = 0;
};

// Walks a frame chain from FirstFrame through a buffer. The walk ends at an offset
// below the base header or without a whole frame head and message header, at a frame
// already walked, and at lengths passing the file.
class ChainWalk {
 public:
  ChainWalk(RecordFile& data, std::int32_t first, bool checkId)
      : r_(data, 0, FileSize(data)), size_(FileSize(data)), next_(first), checkId_(checkId) {}
  bool Next(std::int32_t& at, SqFrameHdr& f, SqMsgHdr& h) {
    const std::int64_t off = next_;
    // This is also the normal end of a chain: the last frame's link is 0, which is below 256.
    if (off < kBaseHdrSize || off + kFrameHdrSize + kMsgHdrSize > size_) return false;
    if (Walked(static_cast<std::int32_t>(off))) return false;
    r_.Seek(off);
    if (r_.Read(&f, sizeof f) != sizeof f || (checkId_ && f.Id != kSquishFrameId)) return false;
    if (r_.Read(&h, sizeof h) != sizeof h) return false;
    // MsgLength takes in the 238-byte message header; what remains is control data and text.
    // Checking it here lets Pack copy a body without testing the lengths again.
    const std::int64_t body = std::int64_t{f.MsgLength} - kMsgHdrSize;
    if (body < 0 || f.CtrlLength < 0 || f.CtrlLength > body || off + kFrameHdrSize + f.MsgLength > size_)
      return false;
    at = static_cast<std::int32_t>(off);
    next_ = f.NextFrame;
    return true;
  }
  // The reader, standing after the message header of the frame given last.
  Reader& reader() { return r_; }

 private:
  // Whether the frame at `off` was walked already; notes it walked. While the
  // chain only goes forward, as writers append, the frames walked are a list in
  // file order and the last tells; the first step back moves them into a set.
  bool Walked(std::int32_t off) {
    // With frames at 256, 700 and then 400, the step back to 400 moves 256 and 700 into the set; a
    // later link to 256 is then recognised and ends the walk instead of looping.
    if (!backward_) {
      if (ascending_.empty() || off > ascending_.back()) {
        ascending_.push_back(off);
        return false;
      }
      backward_ = true;
      seen_.insert(ascending_.begin(), ascending_.end());
      ascending_.clear();
    }
    return !seen_.insert(off).second;
  }

  Reader r_;
  std::int64_t size_;
  std::int64_t next_;
  bool checkId_;
  bool backward_ = false;
  std::vector<std::int32_t> ascending_;
  std::unordered_set<std::int32_t> seen_;
};

}  // namespace

double SquishDateTextDate(std::string_view dateText) {
  // Cuts at the first NUL of the fixed-size field; without one the whole field is parsed.
  return ParseMsgDate(dateText.substr(0, dateText.find('\0')));
}

TSquishBase::TSquishBase(std::string basePath) : BasePath(std::move(basePath)) {}

TSquishBase::~TSquishBase() { Close(); }

std::string TSquishBase::ResolveName(std::string_view ext) const { return ResolveBaseName(BasePath, ext, true); }

bool TSquishBase::OpenReadOnly() { return OpenMode(true); }

bool TSquishBase::Open() { return OpenMode(false); }

// Shared by both ways of opening and used again to reopen when the files on disk are no longer the
// ones held. ReadOnly is set first because the writing methods go by it.
bool TSquishBase::OpenMode(bool readOnly) {
  if (IsOpen) Close();
  ReadOnly = readOnly;
  return AnswerAtEdge(
      '!', kOpenFailed,
      [&] {
        if (!OpenBaseFiles({{&DataFile, ResolveName(".SQD")}, {&IndexFile, ResolveName(".SQI")}}, readOnly)) {
          Close();
          return false;
        }
        IsOpen = true;
        // The base counts as open even if no whole header can be read; InfoValid is then false.
        // That lets AddMessage start a base in an empty data file.
        ReadInfo();
        return true;
      },
      [&] { Close(); });
}

// Can be called again at any time. Dropping namesStamp_ makes the next add look at the file names
// anew, as the stamp belonged to the files just closed.
void TSquishBase::Close() {
  for (RecordFile* f : {&DataFile, &IndexFile})
    if (f->IsOpen()) IgnoreResult(f->Close());
  IsOpen = false;
  InfoValid = false;
  namesStamp_ = {};
}

void TSquishBase::ReadInfo() {
  InfoValid = ReadRecordAt(DataFile, 0, Info);
}

void TSquishBase::WriteInfo() {
  if (!DataFile.IsOpen() || ReadOnly) return;
  WriteAt(DataFile, 0, &Info, sizeof Info);
}

// Goes by the size of the index and not by Info.MsgCount, so it needs no valid header. An index of
// 30 bytes counts as 2 entries.
std::int32_t TSquishBase::Count() const {
  if (!IndexFile.IsOpen()) return 0;
  return static_cast<std::int32_t>(std::min(FileSize(IndexFile) / kIdxSize, kMaxOffset));
}

// Counts from 0: entry 3 is read at byte 36.
bool TSquishBase::ReadIdx(std::int32_t i, SqIdxRec& rec) {
  return ReadRecordAt(IndexFile, std::int64_t{i} * kIdxSize, rec);
}

// Rewrites just the first four bytes of the message header, where the attributes stand, and leaves
// the rest of the frame alone. It returns without a word when the base is read-only or the entry
// leads to no usable frame.
void TSquishBase::WriteAttr(std::int32_t i, std::uint32_t attr) {
  if (ReadOnly || !DataFile.IsOpen()) return;
  SqIdxRec rec{};
  if (!ReadIdx(i, rec) || rec.Offset < 0) return;
  if (FileSize(DataFile) < std::int64_t{rec.Offset} + kFrameHdrSize + 4) return;
  SqFrameHdr f{};
  std::size_t got = 0;
  ReadAt(DataFile, rec.Offset, &f, sizeof f, got);
  // An index entry that no longer points at a frame must not lead to a write into other data.
  if (got != sizeof f || f.Id != kSquishFrameId) return;
  const Word32 value = attr;
  WriteAt(DataFile, std::int64_t{rec.Offset} + kFrameHdrSize, &value, sizeof value);
}

// Clears msg first, so after a false result it holds nothing of an earlier message. A frame
// without a body still gives true, with the header fields filled in.
bool TSquishBase::ReadMessage(std::int32_t i, TSquishMessage& msg) {
  msg = TSquishMessage{};
  SqIdxRec rec{};
  if (!ReadIdx(i, rec) || !DataFile.IsOpen() || rec.Offset < 0) return false;
  const std::int64_t size = FileSize(DataFile);
  const std::int64_t off = rec.Offset;
  if (size < off + kFrameHdrSize + kMsgHdrSize) return false;
  struct {
    SqFrameHdr f;
    SqMsgHdr h;
  } head{};
  // One read fills both records, which works only if there is no padding between them: 28 + 238 =
  // 266 bytes.
  static_assert(sizeof head == kFrameHdrSize + kMsgHdrSize);
  std::size_t got = 0;
  ReadAt(DataFile, off, &head, sizeof head, got);
  if (got != sizeof head || head.f.Id != kSquishFrameId) return false;
  FromHeader(head.h, msg);
  msg.UMsgId = rec.UMsgId;
  // Control and text in one read, never past the frame or the file.
  const std::int64_t start = off + kFrameHdrSize + kMsgHdrSize;
  std::int64_t body = std::int64_t{head.f.MsgLength} - kMsgHdrSize;
  // The smallest of three limits holds. MsgLength 300 would give 62 bytes, but a FrameLength of
  // 290 allows only 52, and the end of the file may allow fewer.
  body = std::min({body, std::int64_t{head.f.FrameLength} - kMsgHdrSize, size - start});
  if (body <= 0) return true;
  std::string bytes(static_cast<std::size_t>(body), '\0');
  ReadAt(DataFile, start, bytes.data(), bytes.size(), got);
  bytes.resize(got);
  const std::size_t ctrl =
      head.f.CtrlLength > 0 ? std::min(bytes.size(), static_cast<std::size_t>(head.f.CtrlLength)) : 0;
  msg.Control = bytes.substr(0, ctrl);
  msg.Text = bytes.substr(ctrl);
  // Takes off the one NUL that AddMessage puts after the text; further ones stay.
  if (!msg.Text.empty() && msg.Text.back() == '\0') msg.Text.pop_back();
  return true;
}

// Appends one message at the end of the data file, free frames being left unused. False means it
// was refused before anything was written; a failed write is undone as far as possible and then
// thrown on. msg.UMsgId is set only on success.
bool TSquishBase::AddMessage(TSquishMessage& msg) {
  if (!IsOpen || ReadOnly || !DataFile.IsOpen() || !IndexFile.IsOpen()) return false;
  // The sizes of both files come with the look that finds them current; their
  // names are looked at again only when their directory changed since the last
  // add found them current.
  std::int64_t sizes[2];
  std::optional<UpdateLock> lock;
  if (!LockWhileCurrent(
          lock, DataFile, [&] { return StillCurrent(namesStamp_, {&DataFile, &IndexFile}, sizes); },
          [this] { return OpenMode(false); }))
    return false;
  // Another program may have added since we looked.
  ReadInfo();
  const std::int64_t sqdSize = sizes[0], sqiSize = sizes[1];
  // Too short for a base header: the file is treated as a new base, numbering starts at 1 and the
  // header is written first.
  const bool start = sqdSize < kBaseHdrSize;
  const SqBaseHdr oldInfo = Info;
  const bool oldValid = InfoValid;
  std::string oldFront(static_cast<std::size_t>(std::min(sqdSize, kBaseHdrSize)), '\0');
  std::size_t got = 0;
  // The bytes rewritten in place, kept to put back: the base header just read.
  if (InfoValid) {
    oldFront.assign(reinterpret_cast<const char*>(&Info), sizeof Info);
  } else {
    ReadAt(DataFile, 0, oldFront.data(), oldFront.size(), got);
    oldFront.resize(got);
  }

  // The 1 is for the closing NUL. Control of 20 bytes and text of 100 give 238 + 20 + 100 + 1 =
  // 359, so the frame takes 387 bytes with its head; in a new base it runs from 256 to 643.
  const std::int64_t msgLength = kMsgHdrSize + static_cast<std::int64_t>(msg.Control.size()) +
                                 static_cast<std::int64_t>(msg.Text.size()) + 1;
  const std::int64_t offset = std::max(sqdSize, kBaseHdrSize);
  // Rounded down, so an incomplete entry at the end of the index is overwritten instead of
  // shifting the later ones.
  const std::int64_t entries = sqiSize / kIdxSize;
  if (offset + kFrameHdrSize + msgLength > kMaxOffset || (entries + 1) * kIdxSize > kMaxOffset ||
      (!start && (Info.MsgCount >= INT32_MAX || Info.Uid >= INT32_MAX)))
    return false;
  const std::int32_t uid = start ? 1 : Info.Uid + 1;

  // The previous last frame, linked to the new one.
  SqFrameHdr prev{};
  // An empty base has LastFrame 0, which fails the test against 256 below, so there is no earlier
  // frame to link.
  const std::int64_t prevAt = start ? 0 : Info.LastFrame.get();
  bool havePrev = false;
  if (prevAt >= kBaseHdrSize && prevAt + kFrameHdrSize <= sqdSize) {
    ReadAt(DataFile, prevAt, &prev, sizeof prev, got);
    havePrev = got == sizeof prev;
  }
  const SqFrameHdr oldPrev = prev;

  try {
    if (start) {
      Info = SqBaseHdr{};
      Info.HeaderLength = 256;
      Info.FrameHdrSize = 28;
      WriteInfo();
      InfoValid = true;
    }
    SqFrameHdr f{};
    f.Id = kSquishFrameId;
    // Has to be taken before Info.LastFrame moves on to the new frame. NextFrame stays 0 and so
    // ends the chain.
    f.PrevFrame = Info.LastFrame;
    f.FrameLength = static_cast<std::int32_t>(msgLength);
    f.MsgLength = static_cast<std::int32_t>(msgLength);
    f.CtrlLength = static_cast<std::int32_t>(msg.Control.size());
    SqMsgHdr h{};
    ToHeader(msg, h);
    // Keeps the number in the frame as well, so UidByOffset can give it back when the index entry
    // is lost.
    h.Replies[9] = static_cast<std::uint32_t>(uid);
    std::string frame(static_cast<std::size_t>(kFrameHdrSize + kMsgHdrSize), '\0');
    EncodeRecord(f, frame.data());
    EncodeRecord(h, frame.data() + kFrameHdrSize);
    frame += msg.Control;
    frame += msg.Text;
    frame += '\0';
    // The frame is written whole before the link, the header or the index point to it.
    WriteAt(DataFile, offset, frame.data(), frame.size());
    if (havePrev) {
      prev.NextFrame = static_cast<std::int32_t>(offset);
      WriteAt(DataFile, prevAt, &prev, sizeof prev);
    }
    Info.MsgCount += 1;
    Info.Uid = uid;
    Info.HighMsg = Info.MsgCount;
    if (Info.MsgCount == 1) Info.FirstFrame = static_cast<std::int32_t>(offset);
    Info.LastFrame = static_cast<std::int32_t>(offset);
    Info.EndFrame = static_cast<std::int32_t>(offset + static_cast<std::int64_t>(frame.size()));
    WriteInfo();
    SqIdxRec rec{};
    rec.Offset = static_cast<std::int32_t>(offset);
    rec.UMsgId = static_cast<std::uint32_t>(uid);
    rec.Hash = HashOf(h);
    // Comes last because Count and ReadMessage go by the index: the entry appears when the frame
    // it names is in place.
    WriteAt(IndexFile, entries * kIdxSize, &rec, sizeof rec);
  } catch (const RunError&) {
    // Leave no debris: every file back to its size and the bytes rewritten in place.
    try {
      // Cutting removes the appended bytes; the old header and the old link of the previous frame
      // then have to be written back, as they were changed in place.
      CutTo(DataFile, sqdSize);
      CutTo(IndexFile, sqiSize);
      if (!oldFront.empty()) WriteAt(DataFile, 0, oldFront.data(), oldFront.size());
      if (havePrev) WriteAt(DataFile, prevAt, &oldPrev, sizeof oldPrev);
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    Info = oldInfo;
    InfoValid = oldValid;
    throw;
  }
  msg.UMsgId = static_cast<std::uint32_t>(uid);
  return true;
}

// Builds a new index by walking the chain and puts it in place of the old one in a single rename.
// Total counts the frames walked, Indexed those that got an entry.
TSquishReIndexStats TSquishBase::ReIndex() {
  TSquishReIndexStats stats;
  if (!IsOpen || ReadOnly) return stats;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, DataFile, {&DataFile, &IndexFile}, [this] { return OpenMode(false); }))
    return stats;
  ReadInfo();
  // Without a base header there is no chain: the index stays as it is.
  if (!InfoValid) return stats;
  const SqBaseHdr oldInfo = Info;
  RecordFile work;
  const std::string idxName = IndexFile.Name();
  try {
    // Reads the old numbers before the index is replaced, so that messages keep the UMsgId they
    // had.
    UidByOffset uids(IndexFile);
    CheckIo(CreateWork(work, idxName), work.Name());
    Writer out(work);
    ChainWalk walk(DataFile, Info.FirstFrame, true);
    std::int32_t at = 0;
    SqFrameHdr f{};
    SqMsgHdr h{};
    while (walk.Next(at, f, h)) {
      ++stats.Total;
      // Counted in Total but given no entry.
      if (f.FrameType != 0) continue;
      SqIdxRec rec{};
      rec.Offset = at;
      rec.UMsgId = uids.For(at, h, Info);
      rec.Hash = HashOf(h);
      out.Write(&rec, sizeof rec);
      ++stats.Indexed;
    }
    out.Flush();
    // The new content has to be on disk before it takes over the name, or a crash could leave an
    // incomplete index under it.
    SyncFile(work);
    CheckIo(work.Close(), work.Name());
    CheckIo(RenameReplacing(work.Name(), idxName), idxName);
  } catch (const RunError&) {
    // UidByOffset::For may have raised the counter for entries that were never put in place.
    Info = oldInfo;
    DropWork(work);
    throw;
  }
  IgnoreResult(SyncDirectoryOf(idxName));
  try {
    // The open handle still belongs to the file that was replaced.
    ReopenForUpdate(IndexFile);
  } catch (const RunError&) {
    // Released before Close, which closes the data file the lock was taken on.
    lock->Release();
    Close();
    throw;
  }
  // New UMsgIds came from the base's counter.
  if (Info.Uid != oldInfo.Uid) WriteInfo();
  return stats;
}

// Copies the messages to be kept into two new files and then switches them with the old ones. A
// MaxAge or MaxMsgs of 0 turns that limit off. The base is closed on the way and opened again at
// the end; without a valid header, or after an error, it stays closed.
void TSquishBase::Pack(TSquishPackStats& stats, std::int32_t Now, std::uint16_t MaxAge,
                       std::uint16_t MaxMsgs, bool KeepBackup) {
  stats = TSquishPackStats{};
  if (!IsOpen || ReadOnly) return;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, DataFile, {&DataFile, &IndexFile}, [this] { return OpenMode(false); }))
    return;
  ReadInfo();
  stats.BytesBefore = FileSize(DataFile) + FileSize(IndexFile);
  if (!InfoValid) {
    lock->Release();
    Close();
    return;
  }
  const std::string names[] = {DataFile.Name(), IndexFile.Name()};
  const SqBaseHdr oldInfo = Info;
  stats.Total = Info.MsgCount;
  std::int64_t remaining = Info.MsgCount;
  // Seconds become a day number that a parsed date can be subtracted from: 129600 gives 25569 +
  // 1.5 = 25570.5.
  const double now = 25569.0 + Now / 86400.0;
  RecordFile work[2];
  try {
    UidByOffset uids(IndexFile);
    for (int i = 0; i < 2; ++i) CheckIo(CreateWork(work[i], names[i]), work[i].Name());
    Writer dat(work[0]), idx(work[1]);
    // Holds the place of the header so that the first frame falls at 256; the final one is written
    // over it when the counts are known.
    dat.Write(&Info, sizeof Info);
    SqBaseHdr info = Info;
    info.MsgCount = 0;
    info.FirstFreeFrame = 0;
    info.LastFreeFrame = 0;
    info.FirstFrame = 0;
    std::int64_t prevNew = 0;
    ChainWalk walk(DataFile, Info.FirstFrame, false);
    std::int32_t at = 0;
    SqFrameHdr f{};
    SqMsgHdr h{};
    std::vector<std::uint8_t> piece(1 << 16);
    while (walk.Next(at, f, h)) {
      // Now the number of messages after this one. With 10 messages and MaxMsgs 3, the seventh
      // still has 3 behind it and is purged, the eighth has 2 and is kept, so the last three
      // remain.
      --remaining;
      bool purged = false;
      if (MaxAge > 0) {
        const double written = SquishDateTextDate(
            std::string_view(reinterpret_cast<const char*>(h.DateText.data()), h.DateText.size()));
        // Only whole days count: with MaxAge 30 a message 30.9 days old stays and one of 31 days
        // goes. One whose date gives no positive value is never purged by age.
        purged = written > 0 && std::trunc(now - written) > MaxAge;
      }
      if (!purged && MaxMsgs > 0 && remaining >= MaxMsgs) purged = true;
      if (purged) {
        ++stats.Purged;
        continue;
      }
      const std::int64_t newAt = dat.size();
      info.MsgCount += 1;
      if (info.MsgCount == 1) info.FirstFrame = static_cast<std::int32_t>(newAt);
      // Frames go back to back: the next kept one starts where this one ends (the last
      // one's link is cut afterwards).
      f.PrevFrame = static_cast<std::int32_t>(prevNew);
      // Unused room at the end of the old frame is not copied, so the frame is now just as long as
      // its message.
      f.FrameLength = f.MsgLength;
      f.NextFrame = static_cast<std::int32_t>(newAt + kFrameHdrSize + f.MsgLength);
      if (f.NextFrame.get() > kMaxOffset - kFrameHdrSize) RunTimeError(kErrDiskWrite, work[0].Name());
      const std::uint32_t uid = uids.For(at, h, info);
      dat.Write(&f, sizeof f);
      dat.Write(&h, sizeof h);
      Reader& r = walk.reader();
      for (std::int64_t left = std::int64_t{f.MsgLength} - kMsgHdrSize; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 16));
        const std::size_t n = r.Read(piece.data(), want);
        // Without this a data file that ends early would keep the loop running for ever.
        if (n == 0) RunTimeError(kErrDiskRead, names[0]);
        dat.Write(piece.data(), n);
        left -= static_cast<std::int64_t>(n);
      }
      SqIdxRec rec{};
      rec.Offset = static_cast<std::int32_t>(newAt);
      rec.UMsgId = uid;
      rec.Hash = HashOf(h);
      idx.Write(&rec, sizeof rec);
      prevNew = newAt;
    }
    info.LastFrame = static_cast<std::int32_t>(prevNew);
    info.HighMsg = info.MsgCount;
    info.EndFrame = static_cast<std::int32_t>(dat.size());
    stats.Kept = info.MsgCount;
    dat.Flush();
    idx.Flush();
    if (prevNew > 0) {
      const Int32 end = 0;
      // NextFrame stands 4 bytes into the frame. The last kept frame was written with a link to
      // the place behind it, where nothing follows.
      WriteAt(work[0], prevNew + 4, &end, sizeof end);
    }
    WriteAt(work[0], 0, &info, sizeof info);
    for (RecordFile& w : work) {
      SyncFile(w);
      stats.BytesAfter += FileSize(w);
    }
    for (RecordFile& w : work) CheckIo(w.Close(), w.Name());
    Info = info;
  } catch (const RunError&) {
    for (RecordFile& w : work) DropWork(w);
    Info = oldInfo;
    lock->Release();
    Close();
    throw;
  }
  // The old files go to these names. If the header claims 10 messages and the chain ended after 7,
  // remaining is 3 and they are kept even when KeepBackup is false.
  const std::string backups[] = {BasePath + ".BQD", BasePath + ".BQI"};
  try {
    SwitchFiles({{names[0], work[0].Name(), backups[0]}, {names[1], work[1].Name(), backups[1]}});
  } catch (const RunError&) {
    Info = oldInfo;
    lock->Release();
    Close();
    throw;
  }
  // The handles still belong to the old files, so the base is closed here and opened under the
  // same names below.
  lock->Release();
  Close();
  // A chain shorter than the count it claims may have lost messages: keep the old files.
  if (!KeepBackup && remaining <= 0)
    for (const std::string& b : backups) IgnoreResult(EraseFile(b));
  // If this fails the base stays closed, which the caller can tell only from IsOpen.
  if (!Open()) return;
}

// Shifts by four bits and adds each character, stopping at a NUL or at limit. A to Z count as
// small letters, so "AB" and "ab" both give 97 * 16 + 98 = 1650.
std::uint32_t TSquishBase::SquishHash(std::string_view name, std::size_t limit) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < name.size() && i < limit; ++i) {
    auto c = static_cast<std::uint8_t>(name[i]);
    if (c == 0) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
    h = (h << 4) + c;
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h |= g >> 24;
      h |= g;
    }
  }
  // The top bit is cleared, so a hash is at most 0x7FFFFFFF.
  return h & 0x7FFFFFFFu;
}

}  // namespace tvx
