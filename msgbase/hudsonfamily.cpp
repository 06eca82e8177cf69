/*
 * Opens, reads, appends to, reindexes and packs a message base kept as five parallel files, with
 * the record layouts supplied by the trait T. Reading goes from a header to the text blocks it
 * points at. Changes to the set of messages run under an update lock on the base record file and
 * start by reading that record again. AddMessage appends in place and undoes its writes on
 * failure, while ReIndex and Pack build work files and then switch them in. The base must be open
 * for writing before any of these three does its work.
 */
#include "msgbase/hudsonfamily.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/base/runerror.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/strings.h"
#include "msgbase/basefiles.h"
#include "msgbase/goldbase.h"
#include "msgbase/hudson.h"
#include "msgbase/msgfile.h"

namespace tvx {

using namespace basefiles;

namespace {

// Size of a text block on disk: one length byte followed by up to kBlockText bytes of text.
constexpr std::int64_t kBlock = 256;
constexpr std::int64_t kBlockText = 255;

// Old message number to new, 8 bytes a kept message; 0 for a message not kept.
class NumberMap {
 public:
  // Pairs may come in any order; Seal must run after the last Add and before the first Lookup.
  void Add(std::int64_t from, std::int64_t to) {
    pairs_.emplace_back(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to));
  }
  void Seal() {
    // Numbers mostly ascending in the header file make the check cheap and the sort rare.
    if (!std::is_sorted(pairs_.begin(), pairs_.end())) std::sort(pairs_.begin(), pairs_.end());
  }
  std::int64_t Lookup(std::int64_t from) const {
    // Zero means no link in the reply fields, so it maps to itself without a search.
    if (from == 0) return 0;
    // Pairing the key with INT32_MIN lands on the first pair for that number. With the pairs
    // (5,1), (9,2), (9,3), Lookup(9) gives 2, the lowest new number, and Lookup(7) gives 0.
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(),
                               std::make_pair(static_cast<std::int32_t>(from), INT32_MIN));
    return it != pairs_.end() && it->first == from ? it->second : 0;
  }

 private:
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_;
};

}  // namespace

template <typename T>
HudsonFamily<T>::HudsonFamily(std::string directory) : BasePath(std::move(directory)) {
  if (!BasePath.empty() && BasePath.back() != '/') BasePath += '/';
}

template <typename T>
HudsonFamily<T>::~HudsonFamily() {
  Close();
}

template <typename T>
std::string HudsonFamily<T>::ResolveName(std::string_view name) const {
  return ResolveBaseName(BasePath, name, true);
}

template <typename T>
bool HudsonFamily<T>::OpenReadOnly() {
  return OpenMode(true);
}

template <typename T>
bool HudsonFamily<T>::Open() {
  return OpenMode(false);
}

template <typename T>
bool HudsonFamily<T>::OpenMode(bool readOnly) {
  // Opening again starts from closed files, so switching between read-only and update mode needs
  // no Close by the caller.
  if (IsOpen) Close();
  ReadOnly = readOnly;
  return AnswerAtEdge(
      '!', kOpenFailed,
      [&] {
        if (!OpenBaseFiles({{&InfoFile, ResolveName(T::kInfoName)}, {&IdxFile, ResolveName(T::kIdxName)},
                            {&HdrFile, ResolveName(T::kHdrName)}, {&TxtFile, ResolveName(T::kTxtName)},
                            {&ToIdxFile, ResolveName(T::kToIdxName)}},
                           readOnly)) {
          // Some of the five may already be open when another fails; Close checks them one by one.
          Close();
          return false;
        }
        IsOpen = true;
        // The result is not tested here: a base record that is too short leaves InfoValid false
        // and the base still opens, and AddMessage then starts a new record.
        ReadInfo();
        return true;
      },
      [&] { Close(); });
}

template <typename T>
void HudsonFamily<T>::Close() {
  // Each file is tested on its own, so this works after a partial open and may be called
  // repeatedly, as the destructor does after an explicit Close.
  for (RecordFile* f : {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile})
    if (f->IsOpen()) IgnoreResult(f->Close());
  IsOpen = false;
  InfoValid = false;
  // A stamp taken for the files just closed must not vouch for the ones opened next.
  namesStamp_ = {};
}

template <typename T>
void HudsonFamily<T>::ReadInfo() {
  InfoValid = ReadRecordAt(InfoFile, 0, Info);
}

template <typename T>
void HudsonFamily<T>::WriteInfo() {
  // Silently does nothing on a closed or read-only base; a failed write throws RunError, which
  // AddMessage and ReIndex catch to roll back.
  if (!InfoFile.IsOpen() || ReadOnly) return;
  WriteAt(InfoFile, 0, &Info, sizeof Info);
}

template <typename T>
std::int32_t HudsonFamily<T>::Count() const {
  if (!IdxFile.IsOpen()) return 0;
  // The division drops a partial last entry, and the cap keeps the result within 32 bits.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(FileSize(IdxFile) / static_cast<std::int64_t>(sizeof(IdxRec)), INT32_MAX));
}

template <typename T>
bool HudsonFamily<T>::ReadIdxRec(std::int32_t i, IdxRec& rec) {
  // The index is widened before the multiplication, so large files do not overflow 32-bit
  // arithmetic.
  return ReadRecordAt(IdxFile, std::int64_t{i} * static_cast<std::int64_t>(sizeof(IdxRec)), rec);
}

template <typename T>
bool HudsonFamily<T>::ReadHdr(std::int32_t i, HdrRec& hdr) {
  return ReadRecordAt(HdrFile, std::int64_t{i} * static_cast<std::int64_t>(sizeof(HdrRec)), hdr);
}

template <typename T>
void HudsonFamily<T>::WriteHdr(std::int32_t i, const HdrRec& hdr) {
  if (!HdrFile.IsOpen() || ReadOnly || i < 0) return;
  const std::int64_t at = std::int64_t{i} * static_cast<std::int64_t>(sizeof(HdrRec));
  // The header's end must lie within the file, so this call can change an existing header but not
  // append one, which would put the header file out of step with both indexes.
  if (FileSize(HdrFile) < at + static_cast<std::int64_t>(sizeof(HdrRec))) return;
  WriteAt(HdrFile, at, &hdr, sizeof hdr);
}

template <typename T>
void HudsonFamily<T>::ReadText(std::string& text, std::int64_t start, std::uint16_t count) {
  // Cleared first, so every early return below leaves an empty text rather than the caller's old
  // one.
  text.clear();
  if (!TxtFile.IsOpen() || count == 0 || start < 0) return;
  const std::int64_t size = FileSize(TxtFile);
  if (start * kBlock >= size) return;
  // The whole blocks there are, in one read.
  const std::int64_t blocks = std::min<std::int64_t>(count, (size - start * kBlock) / kBlock);
  // The block count is cut to what the file holds: in a file of 1000 bytes, start 2 and count 3
  // leave (1000 - 512) / 256 = 1 block.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blocks * kBlock));
  std::size_t got = 0;
  ReadAt(TxtFile, start * kBlock, bytes.data(), bytes.size(), got);
  // Goes by the bytes actually read, so a short read ends the text at the last whole block.
  for (std::size_t at = 0; at + kBlock <= got; at += kBlock) {
    // A length byte is at most 255, so the append cannot run past its own 256-byte block.
    const std::size_t n = bytes[at];
    text.append(reinterpret_cast<const char*>(bytes.data() + at + 1), n);
  }
}

// Copies the header fields only; the text has to be fetched separately through StartBlock and
// BlockCount, as ReadMessage does.
template <typename H, typename M>
void HeaderToMessage(const H& h, M& m) {
  m.MessageNumber = h.MessageNumber;
  m.Board = h.Board;
  m.From = h.From.str();
  m.To = h.To.str();
  m.Subject = h.Subject.str();
  m.Time = h.Time.str();
  m.Date = h.Date.str();
  m.MsgAttr = h.MsgAttr;
  m.NetAttr = h.NetAttr;
  m.OrigZone = h.OrigZone;
  m.OrigNet = h.OrigNet;
  m.OrigNode = h.OrigNode;
  m.DestZone = h.DestZone;
  m.DestNet = h.DestNet;
  m.DestNode = h.DestNode;
  m.Cost = h.Cost;
  m.ReplyTo = h.ReplyTo;
  m.NextReply = h.NextReply;
  m.TimesRead = h.TimesRead;
}

template <typename M, typename H>
void MessageToHeader(const M& m, H& h) {
  // The reset leaves StartBlock and BlockCount at their defaults; AddMessage fills them in
  // afterwards, together with the new number.
  h = H{};
  h.MessageNumber = m.MessageNumber;
  h.Board = m.Board;
  h.From = m.From;
  h.To = m.To;
  h.Subject = m.Subject;
  h.Time = m.Time;
  h.Date = m.Date;
  h.MsgAttr = m.MsgAttr;
  h.NetAttr = m.NetAttr;
  h.OrigZone = m.OrigZone;
  h.OrigNet = m.OrigNet;
  h.OrigNode = m.OrigNode;
  h.DestZone = m.DestZone;
  h.DestNet = m.DestNet;
  h.DestNode = m.DestNode;
  h.Cost = m.Cost;
  h.ReplyTo = m.ReplyTo;
  h.NextReply = m.NextReply;
  h.TimesRead = m.TimesRead;
}

template <typename T>
bool HudsonFamily<T>::ReadMessage(std::int32_t i, Message& msg) {
  // Reset before the read, so on failure the caller holds a default message and not a mix with an
  // earlier one.
  msg = Message{};
  HdrRec h{};
  if (!ReadHdr(i, h)) return false;
  HeaderToMessage(h, msg);
  // Missing or cut-off text does not make the read fail: the message comes back with as much text
  // as the file has. The cast brings the stored field to the format's own block type before it is
  // widened.
  ReadText(msg.Text, static_cast<typename T::Block>(h.StartBlock), h.BlockCount);
  return true;
}

// The base record counts a message: number range, total and board.
template <typename T>
void CountActive(typename T::InfoRec& info, std::int64_t number, std::int64_t board) {
  // Expects a record that started out as InfoRec{}, where a LowMsg of 0 means nothing counted yet.
  // Numbers 7, 3, 9 give LowMsg 7 then 3, HighMsg 7 then 9, and TotalActive 3.
  const std::int64_t low = static_cast<typename T::Number>(info.LowMsg);
  const std::int64_t high = static_cast<typename T::Number>(info.HighMsg);
  if (low == 0 || number < low) info.LowMsg = static_cast<typename T::Number>(number);
  if (number > high) info.HighMsg = static_cast<typename T::Number>(number);
  info.TotalActive = static_cast<typename T::Number>(info.TotalActive + 1);
  // A board outside 1..kBoards still counts in the total, but has no slot of its own; board 1 is
  // slot 0.
  if (board >= 1 && board <= T::kBoards) info.BoardActive[static_cast<std::size_t>(board - 1)] += 1;
}

template <typename T>
bool HudsonFamily<T>::AddMessage(Message& msg) {
  // Refusals return false before anything is written and leave msg untouched; a failed write
  // throws RunError instead, after the files are restored.
  if (!IsOpen || ReadOnly) return false;
  for (const RecordFile* f : {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile})
    if (!f->IsOpen()) return false;
  // The sizes of the five files come with the look that finds them current.
  std::int64_t sizes[5];
  // StillCurrent fills sizes in the order of its file list: base record, index, headers, text,
  // recipient index. The array files below uses the same order, and the rollback relies on the two
  // matching.
  std::optional<UpdateLock> lock;
  // The names are looked at again only when the base's directory changed since the
  // last add found them current.
  if (!LockWhileCurrent(
          lock, InfoFile,
          [&] {
            return StillCurrent(namesStamp_, BasePath, {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile},
                                sizes);
          },
          [this] { return OpenMode(false); }))
    return false;
  // Another program may have added since we looked: the base record again.
  Info = InfoRec{};
  InfoValid = false;
  if (sizes[0] >= static_cast<std::int64_t>(sizeof(InfoRec))) {
    std::size_t read = 0;
    ReadAt(InfoFile, 0, &Info, sizeof Info, read);
    InfoValid = read == sizeof Info;
  }
  RecordFile* files[] = {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile};
  // A file too short for a whole base record is treated as a new base, and numbering starts at 1.
  const bool init = sizes[0] < static_cast<std::int64_t>(sizeof(InfoRec));
  const InfoRec oldInfo = Info;
  const bool oldValid = InfoValid;
  // Holds whatever stood at the front of the base record file, even a fragment, so that the
  // rollback can restore those exact bytes.
  std::string oldFront(static_cast<std::size_t>(std::min<std::int64_t>(sizes[0], sizeof(InfoRec))), '\0');
  std::size_t got = 0;
  // The bytes rewritten in place, kept to put back: the base header just read.
  if (InfoValid) {
    oldFront.assign(reinterpret_cast<const char*>(&Info), sizeof Info);
  } else {
    ReadAt(InfoFile, 0, oldFront.data(), oldFront.size(), got);
    oldFront.resize(got);
  }

  // The format's limits: the number and the blocks must fit their fields. A partial
  // last block (damage) is filled up first, so the text lies where StartBlock says.
  const std::int64_t high = init ? 0 : static_cast<typename T::Number>(Info.HighMsg);
  // The next number is high + 1, so a base already at the limit is refused here, ahead of any
  // write.
  if (high >= T::kMaxNumber) return false;
  const std::int64_t number = high + 1;
  // Both divisions round up. A text file of 600 bytes gives start 3, and a message of 600 bytes
  // needs (600 + 254) / 255 = 3 blocks, holding 255, 255 and 90 bytes.
  const std::int64_t start = (sizes[3] + kBlock - 1) / kBlock;
  const std::int64_t blocks = (static_cast<std::int64_t>(msg.Text.size()) + kBlockText - 1) / kBlockText;
  // The start is checked even for an empty text because it is stored in the header anyway. The
  // last block used must also be addressable, and BlockCount has 16 bits.
  if (start > T::kMaxBlock || (blocks > 0 && start + blocks - 1 > T::kMaxBlock) || blocks > 0xFFFF)
    return false;

  // Begins with the zero bytes that complete a partial last block, 3 * 256 - 600 = 168 in the
  // example above, so padding and new blocks go out in one write at the old end.
  std::vector<std::uint8_t> text(static_cast<std::size_t>(start * kBlock - sizes[3]), 0);
  for (std::int64_t b = 0; b < blocks; ++b) {
    // A fresh block for each piece keeps bytes of the previous piece out of a short last one.
    HudsonTextBlock block{};
    const std::size_t from = static_cast<std::size_t>(b * kBlockText);
    const std::size_t n = std::min<std::size_t>(kBlockText, msg.Text.size() - from);
    block.Length = static_cast<std::uint8_t>(n);
    std::copy_n(msg.Text.data() + from, n, block.Text.begin());
    const auto raw = RecordBytes(block);
    text.insert(text.end(), raw.begin(), raw.end());
  }
  try {
    // Gives the file a whole, empty base record before any message data is appended.
    if (init) {
      Info = InfoRec{};
      WriteInfo();
      InfoValid = true;
    }
    // Text goes first, then the header pointing at it, then the index entries, and the base record
    // that counts the message goes last.
    if (!text.empty()) WriteAt(TxtFile, sizes[3], text.data(), text.size());
    HdrRec h{};
    MessageToHeader(msg, h);
    h.MessageNumber = static_cast<typename T::Number>(number);
    h.StartBlock = static_cast<typename T::Block>(start);
    h.BlockCount = static_cast<std::uint16_t>(blocks);
    // Rounds down to whole records, so a new entry overwrites a partial one at the end and entry i
    // stays at i times the record size. With records of 100 bytes, a file of 250 bytes is written
    // at 200.
    auto recordEnd = [](std::int64_t size, std::size_t rec) {
      return size / static_cast<std::int64_t>(rec) * static_cast<std::int64_t>(rec);
    };
    WriteAt(HdrFile, recordEnd(sizes[2], sizeof h), &h, sizeof h);
    IdxRec idx{};
    idx.MessageNumber = h.MessageNumber;
    idx.Board = h.Board;
    WriteAt(IdxFile, recordEnd(sizes[1], sizeof idx), &idx, sizeof idx);
    typename T::ToIdxRec to{};
    to.To = h.To.view();
    WriteAt(ToIdxFile, recordEnd(sizes[4], sizeof to), &to, sizeof to);
    Info.HighMsg = static_cast<typename T::Number>(number);
    // The new number lies above every number counted so far, so LowMsg changes only when the base
    // had none.
    if (static_cast<typename T::Number>(Info.LowMsg) == 0) Info.LowMsg = static_cast<typename T::Number>(number);
    Info.TotalActive = static_cast<typename T::Number>(Info.TotalActive + 1);
    const std::int64_t board = h.Board;
    if (board >= 1 && board <= T::kBoards) Info.BoardActive[static_cast<std::size_t>(board - 1)] += 1;
    WriteInfo();
  } catch (const RunError&) {
    // Leave no debris: every file back to its size, the base record as it was.
    try {
      // Cutting to the old sizes removes the appended records; the base record was overwritten in
      // place, so its old bytes are written back separately.
      for (int i = 0; i < 5; ++i) CutTo(*files[i], sizes[i]);
      if (!oldFront.empty()) WriteAt(InfoFile, 0, oldFront.data(), oldFront.size());
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    Info = oldInfo;
    InfoValid = oldValid;
    throw;
  }
  // Set only after every write succeeded; a failed add leaves the caller's number as it was.
  msg.MessageNumber = static_cast<typename T::Number>(number);
  return true;
}

template <typename T>
THudsonReIndexStats HudsonFamily<T>::ReIndex(bool Renumber) {
  THudsonReIndexStats stats;
  // A refused call returns all-zero statistics, the same as for a base that cannot be locked.
  if (!IsOpen || ReadOnly || !HdrFile.IsOpen()) return stats;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, InfoFile, {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile}, [this] { return OpenMode(false); }))
    return stats;
  ReadInfo();
  const std::int64_t hdrSize = FileSize(HdrFile);
  const std::int64_t headers = hdrSize / static_cast<std::int64_t>(sizeof(HdrRec));
  stats.Total = static_cast<std::int32_t>(std::min<std::int64_t>(headers, INT32_MAX));
  stats.RenumberFlag = Renumber;

  NumberMap map;
  // The whole map is needed before any header is rewritten, because a link may point to a message
  // further on. Active 10, deleted 12 and active 15 become 10 to 1 and 15 to 2, and a link to 12
  // becomes 0.
  if (Renumber) {
    Reader r(HdrFile, 0, headers * static_cast<std::int64_t>(sizeof(HdrRec)));
    HdrRec h{};
    std::int64_t next = 1;
    while (r.Read(&h, sizeof h) == sizeof h)
      if (!IsDeleted(static_cast<Attr>(h.MsgAttr))) map.Add(static_cast<typename T::Number>(h.MessageNumber), next++);
    map.Seal();
  }

  const InfoRec oldInfo = Info;
  // Headers come last so that a run without Renumber can leave them out by using the first two
  // entries; the third work file then stays unopened.
  RecordFile* targets[] = {&IdxFile, &ToIdxFile, &HdrFile};
  const int count = Renumber ? 3 : 2;
  RecordFile work[3];
  try {
    for (int i = 0; i < count; ++i) CheckIo(CreateWork(work[i], targets[i]->Name()), work[i].Name());
    Writer idxOut(work[0]), toOut(work[1]), hdrOut(work[2]);
    Info = InfoRec{};
    // Must count exactly as the map pass did, over active headers in file order, or the links
    // would point at the wrong messages.
    std::int64_t next = 1;
    Reader r(HdrFile, 0, hdrSize);
    HdrRec h{};
    while (r.Read(&h, sizeof h) == sizeof h) {
      // A deleted header keeps its number and is left out of the base record's counts, yet still
      // gets its index entries below: entry i of each index must belong to header i.
      if (IsDeleted(static_cast<Attr>(h.MsgAttr))) {
        ++stats.Deleted;
      } else {
        if (Renumber) {
          h.MessageNumber = static_cast<typename T::Number>(next++);
          h.ReplyTo = static_cast<typename T::Number>(map.Lookup(static_cast<typename T::Number>(h.ReplyTo)));
          h.NextReply = static_cast<typename T::Number>(map.Lookup(static_cast<typename T::Number>(h.NextReply)));
        }
        ++stats.Active;
        CountActive<T>(Info, static_cast<typename T::Number>(h.MessageNumber), h.Board);
      }
      IdxRec idx{};
      idx.MessageNumber = h.MessageNumber;
      idx.Board = h.Board;
      idxOut.Write(&idx, sizeof idx);
      typename T::ToIdxRec to{};
      to.To = h.To.view();
      toOut.Write(&to, sizeof to);
      if (Renumber) hdrOut.Write(&h, sizeof h);
    }
    if (Renumber) {
      // A partial last header stays as it was.
      std::vector<std::uint8_t> tail(static_cast<std::size_t>(r.left()));
      const std::size_t n = r.Read(tail.data(), tail.size());
      if (n > 0) hdrOut.Write(tail.data(), n);
    }
    for (int i = 0; i < count; ++i) {
      Writer* w = i == 0 ? &idxOut : i == 1 ? &toOut : &hdrOut;
      // The contents must be flushed, synced and closed before the rename, so that a base file
      // name does not come to stand for an incomplete file.
      w->Flush();
      SyncFile(work[i]);
      CheckIo(work[i].Close(), work[i].Name());
    }
  } catch (const RunError&) {
    // The base's own files have not been touched yet, so dropping the work files and restoring
    // Info undoes everything.
    for (RecordFile& w : work) DropWork(w);
    Info = oldInfo;
    throw;
  }
  // The new files take their places, the old ones keeping a second name until the
  // base record is written; a failure there puts the old files back.
  std::vector<Replacement> switched;
  for (int i = 0; i < count; ++i)
    switched.push_back({targets[i]->Name(), work[i].Name(), targets[i]->Name() + ".old"});
  // After the switch the open handles no longer match the names, so the replaced files are opened
  // anew. The lock sits on InfoFile and is therefore released before Close shuts that file.
  auto reopen = [&] {
    try {
      for (int i = 0; i < count; ++i) ReopenForUpdate(*targets[i]);
    } catch (const RunError&) {
      lock->Release();
      Close();
      throw;
    }
  };
  try {
    SwitchFiles(switched);
  } catch (const RunError&) {
    Info = oldInfo;
    throw;
  }
  try {
    InfoValid = true;
    // The base record is rewritten in place rather than replaced, so the lock stays on the file
    // that carries the name.
    WriteInfo();
  } catch (const RunError&) {
    // Puts the old files back under their names, then the old base record, so that indexes and
    // counts agree again before the handles are reopened.
    for (const Replacement& r : switched) IgnoreResult(RenameReplacing(r.backup, r.name));
    Info = oldInfo;
    try {
      WriteInfo();
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    reopen();
    throw;
  }
  // The backups go only now, since the rollback above needs them until the base record is written.
  for (const Replacement& r : switched) IgnoreResult(EraseFile(r.backup));
  reopen();
  return stats;
}

template <typename T>
void HudsonFamily<T>::Pack(THudsonPackStats& stats, std::uint16_t MaxAge, std::uint16_t MaxMsgs, bool Renumber,
                           bool KeepBackup, double Now) {
  stats = THudsonPackStats{};
  if (!IsOpen || ReadOnly) return;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, InfoFile, {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile}, [this] { return OpenMode(false); }))
    return;
  ReadInfo();
  RecordFile* files[] = {&InfoFile, &IdxFile, &HdrFile, &TxtFile, &ToIdxFile};
  for (RecordFile* f : files) stats.BytesBefore += FileSize(*f);
  const std::int64_t hdrSize = FileSize(HdrFile);
  const std::int64_t headers = hdrSize / static_cast<std::int64_t>(sizeof(HdrRec));
  stats.Total = static_cast<std::int32_t>(std::min<std::int64_t>(headers, INT32_MAX));

  // First pass: which active messages stay (the count limit keeps the last MaxMsgs of
  // them, the age limit needs only the header), and their new numbers.
  std::vector<bool> keep;
  // The vector keep has one entry per active message in header order and none for deleted ones;
  // the second pass depends on that.
  NumberMap map;
  {
    std::vector<std::int64_t> numbers;
    Reader r(HdrFile, 0, headers * static_cast<std::int64_t>(sizeof(HdrRec)));
    HdrRec h{};
    while (r.Read(&h, sizeof h) == sizeof h) {
      if (IsDeleted(static_cast<Attr>(h.MsgAttr))) continue;
      bool old = false;
      if (MaxAge > 0) {
        const double written = ParseDate(h.Date.view());
        // Whole days are compared: with MaxAge 30 a message 30.9 days old stays and one 31 days
        // old goes. An unreadable date parses as 0 and does not count as old.
        old = written > 0 && static_cast<std::int32_t>(std::trunc(Now - written)) > MaxAge;
      }
      keep.push_back(!old);
      numbers.push_back(static_cast<typename T::Number>(h.MessageNumber));
    }
    const std::int64_t active = static_cast<std::int64_t>(keep.size());
    std::int64_t next = 1;
    for (std::int64_t k = 0; k < active; ++k) {
      const auto ku = static_cast<std::size_t>(k);
      // The limit goes by position among all active messages, including those already dropped for
      // age. With 5 active and MaxMsgs 2, positions 0 to 2 go; if position 4 is too old, only
      // position 3 remains.
      if (keep[ku] && MaxMsgs > 0 && active - k > MaxMsgs) keep[ku] = false;
      if (Renumber && keep[ku]) map.Add(numbers[ku], next++);
    }
    map.Seal();
  }

  const InfoRec oldInfo = Info;
  std::string names[5];
  for (int i = 0; i < 5; ++i) names[i] = files[i]->Name();
  RecordFile work[5];
  // The new base record is gathered here and written to its work file; the member Info is loaded
  // again when the base is reopened at the end.
  InfoRec info{};
  try {
    for (int i = 0; i < 5; ++i) CheckIo(CreateWork(work[i], names[i]), work[i].Name());
    Writer idxOut(work[1]), hdrOut(work[2]), txtOut(work[3]), toOut(work[4]);
    Reader r(HdrFile, 0, headers * static_cast<std::int64_t>(sizeof(HdrRec)));
    const std::int64_t txtSize = FileSize(TxtFile);
    std::vector<std::uint8_t> blocks;
    HdrRec h{};
    std::size_t k = 0;
    std::int64_t next = 1;
    while (r.Read(&h, sizeof h) == sizeof h) {
      if (IsDeleted(static_cast<Attr>(h.MsgAttr))) {
        ++stats.Deleted;
        continue;
      }
      // k moves on for active headers only, in step with how keep was filled; advancing it for
      // deleted ones would apply decisions to the wrong messages.
      if (k >= keep.size() || !keep[k++]) {
        ++stats.Purged;
        continue;
      }
      ++stats.Kept;
      // The text's whole blocks in one read; the header tells the blocks copied.
      const std::int64_t oldStart = static_cast<typename T::Block>(h.StartBlock);
      std::int64_t copied = 0;
      if (h.BlockCount > 0 && oldStart >= 0 && oldStart * kBlock < txtSize) {
        // Cut to the whole blocks present: in a text file of 2560 bytes, start 8 with 4 blocks
        // yields (2560 - 2048) / 256 = 2.
        const std::int64_t n = std::min<std::int64_t>(h.BlockCount, (txtSize - oldStart * kBlock) / kBlock);
        blocks.resize(static_cast<std::size_t>(n * kBlock));
        std::size_t got = 0;
        ReadAt(TxtFile, oldStart * kBlock, blocks.data(), blocks.size(), got);
        copied = static_cast<std::int64_t>(got) / kBlock;
      }
      // Whole blocks are all that is written to the new text file, so its size divides evenly.
      // After a first message of 3 blocks the next one starts at block 3.
      const std::int64_t newStart = txtOut.size() / kBlock;
      if (copied > 0) txtOut.Write(blocks.data(), static_cast<std::size_t>(copied * kBlock));
      h.StartBlock = static_cast<typename T::Block>(newStart);
      // Stores what was really copied, so a header whose text lay beyond the file's end gets 0
      // blocks instead of claiming the next message's text.
      h.BlockCount = static_cast<std::uint16_t>(copied);
      if (Renumber) {
        h.MessageNumber = static_cast<typename T::Number>(next++);
        // Links to messages dropped in this run become 0. Without Renumber the links are copied
        // unchanged.
        h.ReplyTo = static_cast<typename T::Number>(map.Lookup(static_cast<typename T::Number>(h.ReplyTo)));
        h.NextReply = static_cast<typename T::Number>(map.Lookup(static_cast<typename T::Number>(h.NextReply)));
      }
      hdrOut.Write(&h, sizeof h);
      IdxRec idx{};
      idx.MessageNumber = h.MessageNumber;
      idx.Board = h.Board;
      idxOut.Write(&idx, sizeof idx);
      typename T::ToIdxRec to{};
      to.To = h.To.view();
      toOut.Write(&to, sizeof to);
      CountActive<T>(info, static_cast<typename T::Number>(h.MessageNumber), h.Board);
    }
    // Without renumbering the numbering goes on after the highest number given out.
    if (!Renumber && static_cast<typename T::Number>(oldInfo.HighMsg) > static_cast<typename T::Number>(info.HighMsg))
      info.HighMsg = oldInfo.HighMsg;
    for (Writer* w : {&idxOut, &hdrOut, &txtOut, &toOut}) w->Flush();
    WriteAt(work[0], 0, &info, sizeof info);
    for (RecordFile& w : work) {
      SyncFile(w);
      stats.BytesAfter += FileSize(w);
    }
    for (RecordFile& w : work) CheckIo(w.Close(), w.Name());
  } catch (const RunError&) {
    // The old files are still in place, but the base is left closed, unlike after a failed
    // ReIndex; a caller that catches the error has to open it again.
    for (RecordFile& w : work) DropWork(w);
    Info = oldInfo;
    lock->Release();
    Close();
    throw;
  }
  const std::string hdrBackup = BasePath + T::kHdrBackup, txtBackup = BasePath + T::kTxtBackup;
  try {
    // Headers and text are the two files that get backups; the base record and both indexes can be
    // rebuilt from the headers by ReIndex.
    SwitchFiles({{names[2], work[2].Name(), hdrBackup},
                 {names[3], work[3].Name(), txtBackup},
                 {names[0], work[0].Name(), std::string()},
                 {names[1], work[1].Name(), std::string()},
                 {names[4], work[4].Name(), std::string()}});
  } catch (const RunError&) {
    Info = oldInfo;
    lock->Release();
    Close();
    throw;
  }
  // All five names now stand for new files while the handles belong to the old ones, the locked
  // base record included, so everything is released and closed before Open.
  lock->Release();
  Close();
  if (!KeepBackup) {
    IgnoreResult(EraseFile(hdrBackup));
    IgnoreResult(EraseFile(txtBackup));
  }
  // If reopening fails, the pack itself is still done and stats are complete, but IsOpen is false.
  if (!Open()) return;
}

template <typename T>
double HudsonFamily<T>::ParseDate(std::string_view text) {
  // The separators at positions 2 and 5 are not checked, so 03/15/24 reads like 03-15-24, and
  // anything after the eighth character is ignored.
  if (text.size() < 8) return 0;
  int month = 0, day = 0, year = 0;
  if (!ReadDateNumber(text.substr(0, 2), month) || !ReadDateNumber(text.substr(3, 2), day) ||
      !ReadDateNumber(text.substr(6, 2), year))
    return 0;
  // Year 49 becomes 2049 and year 50 becomes 1950.
  year += year < 50 ? 2000 : 1900;
  TDateTime d = 0;
  return EncodeMsgDate(year, month, day, d) ? d : 0;
}

template <typename T>
std::string HudsonFamily<T>::FormatDate(double date) {
  int y = 0, m = 0, d = 0;
  DecodeMsgDate(date, y, m, d);
  char buf[16];
  // The remainders keep every field to two digits, which bounds the length for buf; the year's
  // extra step keeps it from going negative. 1999 prints as 99 and 2005 as 05.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", m % 100, d % 100, ((y % 100) + 100) % 100);
  return buf;
}

template <typename T>
std::string HudsonFamily<T>::FormatTime(double date) {
  const double frac = date - std::floor(date);
  // The small addition keeps a time stored a hair below a full minute, such as 753.99999999, from
  // printing one minute early. The remainder turns a value rounded up to 1440 into 00:00. Seconds
  // are dropped.
  const int minutes = static_cast<int>(std::floor(frac * 1440.0 + 1e-6)) % 1440;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

// The member definitions live in this source file, so a further format needs its own instantiation
// here or its users will not link.
template class HudsonFamily<HudsonTraits>;
template class HudsonFamily<GoldBaseTraits>;

}  // namespace tvx
