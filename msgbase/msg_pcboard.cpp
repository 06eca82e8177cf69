/*
 * Reads, extends, reindexes and packs a message base held in a block file and an index beside it.
 * The index turns an entry number into a byte offset, the offset leads to a header block, and the
 * header's block count says how much text follows; ReadMessage joins these steps. The adding,
 * reindexing and packing paths need a base open for writing, take the update lock first and rely
 * on file sizes only once they hold it. ReIndex and Pack walk the message file itself, so the
 * offsets they write come from the headers and not from the old index. The index layout is settled
 * by the index's extension at every open.
 */
#include "msgbase/msg_pcboard.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/base/runerror.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "msgbase/basefiles.h"

namespace tvx {

using namespace basefiles;

namespace {

constexpr std::uint8_t kActive = 225, kInactive = 226;
constexpr std::uint8_t kLineEnd = 0xE3;
constexpr std::int64_t kIdxSize = sizeof(PCBIdxRec);
constexpr std::int64_t kOldIdxSize = sizeof(PCBOldIdxRec);

// The path with its extension (or none) replaced by `ext`, given in capitals and
// written in lower case when `lower`.
std::string WithExtension(const std::string& path, std::string_view ext, bool lower) {
  // SplitPath leaves the separator on the directory and the dot on the extension, so the parts
  // join up again by plain concatenation.
  std::string dir, name, old;
  SplitPath(path, dir, name, old);
  return dir + name + (lower ? LowStr(ext) : std::string(ext));
}

// One small letter is enough: ".Idx" counts as lower case, while a path without an extension
// counts as capitals. Pack uses this to give its new and backup files the case of the file they
// stand beside.
bool LowerExtension(const std::string& path) {
  std::string dir, name, ext;
  SplitPath(path, dir, name, ext);
  return !ext.empty() && ext != UpStr(ext);
}

// The current local time as a TDateTime.
TDateTime NowDateTime() {
  datetime t{};
  GetNow(t);
  TDateTime d = 0;
  if (!EncodeMsgDate(t.Year, t.Month, t.Day, d)) return 0;
  // The time of day is the fraction of a day: 18:00:00 is 64800 / 86400 = 0.75.
  return d + (t.Hour * 3600 + t.Min * 60 + t.Sec) / 86400.0;
}

// Tells a header block from text or damage when ReIndex scans the file. Blank names pass, since a
// blank is 32, but NUL-filled ones do not. Demanding at least one block also guarantees that the
// scan moves on after an accepted header.
bool IsHeader(const PCBMsgRec& h) {
  return (h.ActiveFlag == kActive || h.ActiveFlag == kInactive) && h.ToField[0] >= 32 && h.FromField[0] >= 32 &&
         h.NumBlocks >= 1;
}

// The index entry of a header at `offset` (negative for an inactive message).
PCBIdxRec IndexEntry(const PCBMsgRec& h, std::int64_t offset) {
  PCBIdxRec e{};
  std::memset(&e, ' ', sizeof e);
  // A header at 256 is entered as 256 when active and as -256 when inactive. ReadIdx drops the
  // sign, so inactive messages can still be reached by entry number.
  e.Offset = static_cast<std::int32_t>(h.ActiveFlag == kInactive ? -offset : offset);
  e.Number = TPCBoardBase::BasicToLong(h.MsgNumber);
  e.To = h.ToField;
  e.From = h.FromField;
  e.Status = h.Status;
  e.Date = TPCBoardBase::PcbIndexDate(TPCBoardBase::PcbToDateTime(
      std::string_view(reinterpret_cast<const char*>(h.Date.data()), h.Date.size()),
      std::string_view(reinterpret_cast<const char*>(h.Time.data()), h.Time.size())));
  e.Reserved = {0, 0, 0};
  return e;
}

// The old layout's entry: the header's block number + 1, negative when inactive.
PCBOldIdxRec OldIndexEntry(std::int64_t offset, bool inactive) {
  // A header at offset 384 is block 3 and is entered as 4, or -4 when inactive; ReadIdx reverses
  // this with (4 - 1) * 128.
  const auto n = static_cast<std::int32_t>(offset / TPCBoardBase::kBlock + 1);
  return PCBOldIdxRec{TPCBoardBase::LongToBasic(inactive ? -n : n)};
}

// Precise to the minute, and 0 when the stored text is no date, which Pack takes as "age unknown".
TDateTime HeaderDate(const PCBMsgRec& h) {
  return TPCBoardBase::PcbToDateTime(std::string_view(reinterpret_cast<const char*>(h.Date.data()), h.Date.size()),
                                     std::string_view(reinterpret_cast<const char*>(h.Time.data()), h.Time.size()));
}

// Old message number to new, for the references of a renumbered base.
class NumberMap {
 public:
  void Add(std::int32_t from, std::int32_t to) { pairs_.emplace_back(from, to); }
  // Must run after the last Add and before the first Lookup, which searches by halving. The sort
  // is stable so that messages sharing an old number stay in file order and the search meets the
  // first of them.
  void Seal() {
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The new number of `from`: the first message that had it; 0 for none.
  std::int32_t Lookup(std::int32_t from) const {
    // A reference of 0 means no reference, so it stays 0 even if some message carries the number
    // 0.
    if (from == 0) return 0;
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), from,
                               [](const auto& p, std::int32_t v) { return p.first < v; });
    // With 5 -> 1 and 9 -> 2 stored, looking up 7 stops at 9, which does not match, and gives 0; a
    // reference to a dropped message is cleared this way.
    return it != pairs_.end() && it->first == from ? it->second : 0;
  }

 private:
  // Old number first, new number second; ordered by the old number once sealed.
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_;
};

}  // namespace

TPCBoardBase::TPCBoardBase(std::string msgPath) : MsgPath(std::move(msgPath)) {
  // Cut before the index name is derived, so that both paths come from the same text.
  if (MsgPath.size() > 255) MsgPath.resize(255);
  IdxPath = IndexNameFor(MsgPath);
}

TPCBoardBase::~TPCBoardBase() { Close(); }

std::string TPCBoardBase::ResolveName(const std::string& path) { return ResolvedFileName(path); }

std::string TPCBoardBase::IndexNameFor(const std::string& msgPath) {
  // The name goes back with its extension in capitals even when the file found is spelled
  // otherwise; OpenMode resolves the spelling again when it opens the file.
  const std::string idx = WithExtension(msgPath, ".IDX", false);
  if (IsRegularFile(ResolveName(idx))) return idx;
  const std::string ndx = WithExtension(msgPath, ".NDX", false);
  if (IsRegularFile(ResolveName(ndx))) return ndx;
  return idx;
}

// Goes by the extension of IdxPath alone, not by the file's contents. OpenMode asks again at every
// open, so a changed IdxPath takes effect with the next one.
TPCBIndexFormat TPCBoardBase::DetectIndexFormat() const {
  std::string dir, name, ext;
  SplitPath(IdxPath, dir, name, ext);
  return UpStr(ext) == ".NDX" ? pcbIdxOld : pcbIdxNew;
}

bool TPCBoardBase::OpenReadOnly() { return OpenMode(true); }

bool TPCBoardBase::Open() { return OpenMode(false); }

bool TPCBoardBase::OpenMode(bool readOnly) {
  // Makes a second open a full reopen; the update paths pass OpenMode as their callback for
  // getting hold of the current files.
  if (IsOpen) Close();
  ReadOnly = readOnly;
  IndexFormat = DetectIndexFormat();
  return AnswerAtEdge(
      '!', kOpenFailed,
      [&] {
        // The two files count as open only together: if the pair cannot be had, Close shuts
        // whichever one did open and IsOpen stays false.
        if (!OpenBaseFiles({{&MsgFile, ResolveName(MsgPath)}, {&IdxFile, ResolveName(IdxPath)}}, readOnly)) {
          Close();
          return false;
        }
        IsOpen = true;
        return true;
      },
      [&] { Close(); });
}

// May be called repeatedly and on a half-opened pair, as the destructor and the failure paths do;
// errors on closing are dropped for that reason.
void TPCBoardBase::Close() {
  for (RecordFile* f : {&MsgFile, &IdxFile})
    if (f->IsOpen()) IgnoreResult(f->Close());
  IsOpen = false;
  // The stamp vouches for the pair just closed, so the next add has to look at the names again.
  namesStamp_ = {};
}

bool TPCBoardBase::ReadInfo(PCBBaseRec& info) { return ReadRecordAt(MsgFile, 0, info); }

void TPCBoardBase::WriteInfo(const PCBBaseRec& info) {
  if (!MsgFile.IsOpen() || ReadOnly) return;
  WriteAt(MsgFile, 0, &info, sizeof info);
}

// Reads block 0 afresh at each call, so numbers added through another handle are seen. A result of
// 0 stands both for an unreadable block 0 and for a base without a highest number.
std::int32_t TPCBoardBase::HighMsgNum() {
  PCBBaseRec info{};
  return ReadInfo(info) ? BasicToLong(info.HighMsgNum) : 0;
}

std::int32_t TPCBoardBase::LowMsgNum() {
  PCBBaseRec info{};
  return ReadInfo(info) ? BasicToLong(info.LowMsgNum) : 0;
}

std::int32_t TPCBoardBase::Count() const {
  if (!IdxFile.IsOpen()) return 0;
  const std::int64_t entry = IndexFormat == pcbIdxOld ? kOldIdxSize : kIdxSize;
  // The division leaves out a partial entry at the end: 200 bytes of 64-byte entries count as 3.
  // AddMessage later writes over such a remainder.
  return static_cast<std::int32_t>(std::min<std::int64_t>(FileSize(IdxFile) / entry, INT32_MAX));
}

// Entries count from 0. Offset 0 can serve as "none" because block 0 is the base header and never
// a message; a closed file, a negative index, a read past the end and an empty entry all give it.
std::int64_t TPCBoardBase::ReadIdx(std::int32_t i) {
  if (!IdxFile.IsOpen() || i < 0) return 0;
  if (IndexFormat == pcbIdxOld) {
    PCBOldIdxRec e{};
    if (!ReadRecordAt(IdxFile, std::int64_t{i} * kOldIdxSize, e)) return 0;
    const std::int64_t n = BasicToLong(e.Block);
    return n == 0 ? 0 : (std::abs(n) - 1) * kBlock;
  }
  PCBIdxRec e{};
  if (!ReadRecordAt(IdxFile, std::int64_t{i} * kIdxSize, e)) return 0;
  // Widened to 64 bits before the sign is dropped, as the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  return std::abs(std::int64_t{e.Offset});
}

// Inactive messages are delivered as well, so a caller that wants live ones must look at
// ActiveFlag.
bool TPCBoardBase::ReadHdr(std::int32_t i, PCBMsgRec& hdr) {
  hdr = PCBMsgRec{};
  if (!MsgFile.IsOpen() || !IdxFile.IsOpen()) return false;
  const std::int64_t at = ReadIdx(i);
  return at != 0 && ReadHdrAt(at, hdr);
}

bool TPCBoardBase::ReadHdrAt(std::int64_t offset, PCBMsgRec& hdr) { return ReadRecordAt(MsgFile, offset, hdr); }

// Overwrites one block in place and leaves the index alone. After a change to the number, names,
// status, date or active flag, the entry keeps its former values until the index is rebuilt.
void TPCBoardBase::WriteHdrAt(std::int64_t offset, const PCBMsgRec& hdr) {
  if (!MsgFile.IsOpen() || ReadOnly || offset < 0) return;
  WriteAt(MsgFile, offset, &hdr, sizeof hdr);
}

void TPCBoardBase::ReadText(std::string& text, const PCBMsgRec& hdr, std::int64_t offset) {
  text.clear();
  // A block count of 1 is a header without text, and 0 is treated alike.
  if (!MsgFile.IsOpen() || hdr.NumBlocks < 2 || offset < 0) return;
  const std::int64_t start = offset + kBlock;
  // A count of 3 asks for 256 bytes starting one block after the header. The limit at the file's
  // end keeps a cut-off last message readable as far as it goes.
  const std::int64_t length = std::min<std::int64_t>((hdr.NumBlocks - 1) * kBlock, FileSize(MsgFile) - start);
  if (length <= 0) return;
  text.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  ReadAt(MsgFile, start, text.data(), text.size(), got);
  text.resize(got);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::replace(text.begin(), text.end(), static_cast<char>(kLineEnd), '\r');
}

// The fixed header fields are filled in first, then extended lines found in the text replace the
// names and subject. The search does not depend on ExtStatus and covers the whole text; if a line
// occurs twice, the later one wins.
bool TPCBoardBase::ReadMessage(std::int32_t i, TPCBoardMessage& msg) {
  msg = TPCBoardMessage{};
  if (!MsgFile.IsOpen() || !IdxFile.IsOpen()) return false;
  const std::int64_t at = ReadIdx(i);
  PCBMsgRec h{};
  if (at == 0 || !ReadHdrAt(at, h)) return false;
  msg.Number = BasicToLong(h.MsgNumber);
  msg.RefNumber = BasicToLong(h.RefNumber);
  msg.From = TrimField(h.FromField);
  msg.To = TrimField(h.ToField);
  msg.Subject = TrimField(h.SubjField);
  msg.DateTime = HeaderDate(h);
  msg.Status = h.Status;
  msg.ActiveFlag = h.ActiveFlag;
  msg.EchoFlag = h.EchoFlag;
  msg.NetTag = h.NetTag;
  msg.ExtStatus = h.ExtStatus;
  msg.ReplyDate = BasicToLong(h.ReplyDate);
  msg.Password = TrimField(h.Password);
  std::string text;
  ReadText(text, h, at);

  // Extended header lines: $FF "@" name ":" value, up to the line end.
  auto has = [&](std::size_t at2, std::string_view what) {
    return at2 + what.size() <= text.size() && text.compare(at2, what.size(), what) == 0;
  };
  // Looks for CR and not $E3, because ReadText has already converted the line ends. A last line
  // without one runs to the end of the text.
  auto lineEnd = [&](std::size_t from) {
    const std::size_t cr = text.find('\r', from);
    return cr == std::string::npos ? text.size() : cr;
  };
  // The 60-character description of a padded line, trailing blanks removed.
  auto padded = [&](std::size_t p) {
    // The value starts 10 bytes after $FF, like Description in PCBExtHdrRec, and the limit of 60
    // keeps the status byte behind it out. A match of the nine-character tag guarantees that p +
    // 10 is within the text.
    std::string d = text.substr(p + 10, std::min<std::size_t>(60, lineEnd(p + 10) - (p + 10)));
    while (!d.empty() && d.back() == ' ') d.pop_back();
    return d;
  };
  std::size_t p = 0;
  while (p + 1 < text.size()) {
    if (static_cast<std::uint8_t>(text[p]) != 0xFF || text[p + 1] != '@') {
      ++p;
      continue;
    }
    bool recognised = true;
    std::size_t valueAt = 0;
    if (has(p + 1, "@SUBJECT:")) {
      msg.Subject = padded(p);
      valueAt = p + 10;
    } else if (has(p + 1, "@TO     :")) {
      msg.To = padded(p);
      valueAt = p + 10;
    } else if (has(p + 1, "@FROM   :")) {
      msg.From = padded(p);
      valueAt = p + 10;
    } else if (has(p + 2, "TO:")) {
      // The short form is not padded: its value starts right after the colon, is taken at most 65
      // characters long and keeps its trailing blanks.
      msg.To = text.substr(p + 5, std::min<std::size_t>(65, lineEnd(p + 5) - (p + 5)));
      valueAt = p + 5;
    } else if (has(p + 2, "FROM:")) {
      msg.From = text.substr(p + 7, std::min<std::size_t>(65, lineEnd(p + 7) - (p + 7)));
      valueAt = p + 7;
    } else {
      recognised = false;
    }
    if (!recognised) {
      // Moves on a single byte, so an unknown $FF "@" sequence stays in the text.
      ++p;
      continue;
    }
    const std::size_t end = lineEnd(valueAt);
    // Removes the whole line with its CR, even what lay beyond the length taken. p stays where it
    // is, since the following text has moved down to it and may start with another extended line.
    // A 72-byte subject record at 0 has its CR at 71, so 72 characters go.
    text.erase(p, (end < text.size() ? end + 1 : end) - p);
  }
  msg.Text = std::move(text);
  return true;
}

bool TPCBoardBase::AddMessage(TPCBoardMessage& msg) {
  if (!IsOpen || ReadOnly || !MsgFile.IsOpen() || !IdxFile.IsOpen()) return false;

  // The stored text: the extended subject line of a long subject, then the text
  // with its line ends as $E3, filled with blanks to whole blocks.
  std::string stored;
  // 25 is the width of the header's subject field; a longer subject goes to the header cut short
  // and to the extended line with up to 60 characters.
  const bool longSubject = msg.Subject.size() > 25;
  if (longSubject) {
    PCBExtHdrRec x{};
    std::memset(&x, ' ', sizeof x);
    x.Ident = {0xFF, '@'};
    std::memcpy(x.Function.data(), "SUBJECT", 7);
    x.Colon = ':';
    PadField(std::string_view(msg.Subject).substr(0, 60), x.Description);
    x.Status = 'N';
    x.LineEnd = kLineEnd;
    stored.assign(reinterpret_cast<const char*>(&x), sizeof x);
  }
  stored += msg.Text;
  std::replace(stored.begin(), stored.end(), '\r', static_cast<char>(kLineEnd));
  // Rounds up: 300 bytes of text behind a 72-byte subject line make 372 bytes, hence 3 blocks. An
  // empty text with a short subject needs none.
  const std::size_t blocks = (stored.size() + kBlock - 1) / kBlock;
  // NumBlocks is one byte and counts the header too, so 254 text blocks fill it at 255. Checked
  // before the lock is taken, as the result does not depend on the files.
  if (blocks > kMaxTextBlocks) return false;
  stored.resize(blocks * kBlock, ' ');

  std::optional<UpdateLock> lock;
  // Sizes and block 0 as they are under the lock. The sizes come with the look
  // that finds both files current; their names are looked at again only when
  // their directory changed since the last add found them current.
  std::int64_t sizes[2] = {0, 0};
  if (!LockWhileCurrent(
          lock, MsgFile, [&] { return StillCurrent(namesStamp_, {&MsgFile, &IdxFile}, sizes); },
          [this] { return OpenMode(false); }))
    return false;
  const std::int64_t msgSize = sizes[0], idxSize = sizes[1];
  // Block 0 as it is, also kept to be put back should the add fail.
  PCBBaseRec info{};
  // May be shorter than a block when the file is; whatever was there is what the rollback writes
  // back.
  std::vector<std::uint8_t> oldFront(static_cast<std::size_t>(std::min<std::int64_t>(msgSize, kBlock)));
  std::size_t frontGot = 0;
  if (!oldFront.empty()) ReadAt(MsgFile, 0, oldFront.data(), oldFront.size(), frontGot);
  const bool hasInfo = frontGot == sizeof info;
  if (hasInfo) DecodeRecord(oldFront.data(), info);
  std::int32_t number = 1;
  // Numbering starts at 1 when there is no whole block 0 or its highest number is zero, which is
  // also what Pack writes when it keeps no message.
  const bool fresh = !hasInfo || (info.HighMsgNum[0] == 0 && info.HighMsgNum[1] == 0 && info.HighMsgNum[2] == 0 &&
                                  info.HighMsgNum[3] == 0);
  if (fresh) {
    // An existing block 0 keeps its carried bytes; only a missing one starts from zeros.
    if (!hasInfo) info = PCBBaseRec{};
    info.HighMsgNum = info.LowMsgNum = info.ActiveMsgs = LongToBasic(1);
  } else {
    const std::int32_t high = BasicToLong(info.HighMsgNum);
    // A highest number of 16777215 still yields 16777216, the last one given out; beyond that a
    // BASIC real could no longer tell neighbours apart.
    if (high < 0 || high >= (1 << 24)) return false;  // no exact number left
    number = high + 1;
    info.HighMsgNum = LongToBasic(number);
    info.ActiveMsgs = LongToBasic(BasicToLong(info.ActiveMsgs) + 1);
  }
  // The message starts on a whole block after block 0.
  const std::int64_t at = std::max<std::int64_t>(kBlock, (msgSize + kBlock - 1) / kBlock * kBlock);
  if (at > INT32_MAX - static_cast<std::int64_t>(kBlock * 255)) return false;  // beyond the index's offsets
  // Names are stored in capitals and cut to the field's 25 characters. Unlike the subject they get
  // no extended line, and the caller's msg keeps its own spelling.
  const std::string to = UpStr(std::string_view(msg.To).substr(0, 25));
  const std::string from = UpStr(std::string_view(msg.From).substr(0, 25));
  const TDateTime when = msg.DateTime != 0 ? msg.DateTime : NowDateTime();

  PCBMsgRec h{};
  std::memset(&h, ' ', sizeof h);
  h.Reserved122 = {0, 0, 0, 0};
  h.MsgNumber = LongToBasic(number);
  h.RefNumber = LongToBasic(msg.RefNumber);
  h.NumBlocks = static_cast<std::uint8_t>(blocks + 1);
  DateTimeToPcb(when, h.Date, h.Time);
  PadField(to, h.ToField);
  h.ReplyDate = LongToBasic(msg.ReplyDate);
  PadField(from, h.FromField);
  PadField(std::string_view(msg.Subject).substr(0, 25), h.SubjField);
  // Filled with NULs where the other text fields get blanks; TrimField strips both on reading.
  h.Password.fill(0);
  std::memcpy(h.Password.data(), msg.Password.data(), std::min<std::size_t>(msg.Password.size(), 12));
  h.ActiveFlag = kActive;
  h.EchoFlag = msg.EchoFlag != 0 ? msg.EchoFlag : static_cast<std::uint8_t>('E');
  h.ExtStatus = longSubject ? 4 : 0;
  h.NetTag = msg.NetTag;

  // Blanks up to the block boundary where damage left a partial block.
  const std::int64_t writeAt = std::max(msgSize, kBlock);
  std::string blocksOut(static_cast<std::size_t>(at - writeAt), ' ');
  blocksOut.append(reinterpret_cast<const char*>(&h), sizeof h);
  blocksOut += stored;

  const std::int64_t entrySize = IndexFormat == pcbIdxOld ? kOldIdxSize : kIdxSize;
  // A partial entry at the end is overwritten, so that the new one falls on an entry boundary:
  // with 200 bytes and 64-byte entries it goes to 192. The 8 bytes there are saved for the
  // rollback.
  const std::int64_t entryAt = idxSize / entrySize * entrySize;
  std::vector<std::uint8_t> idxTail(static_cast<std::size_t>(idxSize - entryAt));
  std::size_t tailGot = 0;
  if (!idxTail.empty()) ReadAt(IdxFile, entryAt, idxTail.data(), idxTail.size(), tailGot);
  try {
    // The message and its entry first: block 0 never counts what is not there.
    WriteAt(MsgFile, writeAt, blocksOut.data(), blocksOut.size());
    if (IndexFormat == pcbIdxOld) {
      const PCBOldIdxRec e = OldIndexEntry(at, false);
      WriteAt(IdxFile, entryAt, &e, sizeof e);
    } else {
      PCBIdxRec e = IndexEntry(h, at);
      // IndexEntry took the date from the header's two-digit year, which reads back as 1980 to
      // 2079; setting it from the full moment keeps the century.
      e.Date = PcbIndexDate(when);
      WriteAt(IdxFile, entryAt, &e, sizeof e);
    }
    WriteAt(MsgFile, 0, &info, sizeof info);
  } catch (const RunError&) {
    // Leave no debris: every file back to its size, block 0 as it was.
    try {
      // Cut first, then restore the old front; the front is never longer than the old size, so
      // writing it cannot lengthen the file again.
      CutTo(MsgFile, msgSize);
      if (frontGot > 0) WriteAt(MsgFile, 0, oldFront.data(), frontGot);
      CutTo(IdxFile, entryAt);
      if (tailGot > 0) WriteAt(IdxFile, entryAt, idxTail.data(), tailGot);
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    // The inner handler has ended by now, so this raises the write failure that started the
    // rollback.
    throw;
  }
  msg.Number = number;
  return true;
}

// Scans from block 1 for headers and writes an entry for each one found, inactive ones included,
// to a work file that then takes the index's place.
bool TPCBoardBase::ReIndex() {
  if (!IsOpen || ReadOnly || !MsgFile.IsOpen() || !IdxFile.IsOpen()) return false;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, MsgFile, {&MsgFile, &IdxFile}, [this] { return OpenMode(false); })) return false;
  const std::int64_t msgSize = FileSize(MsgFile);
  const std::string idxName = IdxFile.Name();
  RecordFile work;
  try {
    CheckIo(CreateWork(work, idxName), work.Name());
    Writer out(work);
    Reader r(MsgFile, 0, msgSize);
    for (std::int64_t p = kBlock; p + kBlock <= msgSize;) {
      r.Seek(p);
      PCBMsgRec h{};
      if (r.Read(&h, sizeof h) != sizeof h) break;
      // In a damaged stretch the scan goes on block by block until something looks like a header
      // again.
      if (!IsHeader(h)) {
        p += kBlock;
        continue;
      }
      if (IndexFormat == pcbIdxOld) {
        const PCBOldIdxRec e = OldIndexEntry(p, h.ActiveFlag == kInactive);
        out.Write(&e, sizeof e);
      } else {
        const PCBIdxRec e = IndexEntry(h, p);
        out.Write(&e, sizeof e);
      }
      // Jumps over the message's text, so a text block that resembles a header is not entered.
      p += h.NumBlocks * kBlock;
    }
    out.Flush();
    // The new index is flushed, synced and closed before the switch, so the name never leads to
    // entries still waiting in a buffer.
    SyncFile(work);
    CheckIo(work.Close(), work.Name());
    SwitchFiles({{idxName, work.Name(), std::string()}});
  } catch (const RunError&) {
    DropWork(work);
    throw;
  }
  // The handle still belongs to the replaced file. The message file was not replaced, so the lock
  // taken on it needs no renewal.
  ReopenForUpdate(IdxFile);
  return true;
}

// Works in two passes: the first decides which messages stay and collects their new numbers, the
// second copies them. A reference may point to a message further on in the file, so the map has to
// be complete before any header is written.
TPCBoardPackStats TPCBoardBase::Pack(std::uint16_t MaxAge, std::uint16_t MaxMsgs, bool KeepBackup,
                                     std::int32_t RenumberFrom) {
  TPCBoardPackStats stats;
  if (!IsOpen || ReadOnly) return stats;
  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, MsgFile, {&MsgFile, &IdxFile}, [this] { return OpenMode(false); })) return stats;
  stats.Total = Count();
  const std::int64_t msgSize = FileSize(MsgFile);
  // A file without a whole block 0 is no base to rebuild.
  if (msgSize < kBlock) return stats;
  const std::string m = MsgFile.Name(), i = IdxFile.Name();
  const std::string bmg = WithExtension(m, ".BMG", LowerExtension(m));
  const std::string bix = WithExtension(i, ".BIX", LowerExtension(i));
  const std::string newIdx = WithExtension(m, ".IDX", LowerExtension(i));
  const TDateTime now = NowDateTime();

  // Which headers stay, and the new numbers of the kept ones.
  std::vector<bool> keep;
  NumberMap map;
  {
    Reader r(MsgFile, 0, msgSize);
    // Starts from the index's entry count and falls by one with every header, dropped ones too.
    // With 100 entries and MaxMsgs 30, the first 70 headers go while it runs from 100 down to 31.
    // Inactive messages among the last 30 use up places.
    std::int64_t remaining = stats.Total;
    std::int32_t next = RenumberFrom;
    for (std::int64_t p = kBlock; p + kBlock <= msgSize;) {
      r.Seek(p);
      PCBMsgRec h{};
      if (r.Read(&h, sizeof h) != sizeof h) break;
      // A block count of 0 still moves on one block, or the loop would stand still. The copying
      // pass must use the same step, because keep is matched to headers by their position in the
      // walk.
      const std::int64_t step = h.NumBlocks == 0 ? kBlock : h.NumBlocks * kBlock;
      bool drop = h.ActiveFlag == kInactive;
      if (!drop && MaxAge > 0) {
        const TDateTime d = HeaderDate(h);
        // With MaxAge 30 a message 30.9 days old stays and one of 31.0 goes. A message without a
        // readable date is never dropped for its age.
        drop = d > 0 && std::trunc(now - d) > MaxAge;
      }
      if (!drop && MaxMsgs > 0 && remaining > MaxMsgs) drop = true;
      --remaining;
      keep.push_back(!drop);
      // Hands out numbers in file order exactly as the copying pass does; the two counters must
      // stay in step or references would lead to the wrong messages.
      if (!drop && RenumberFrom > 0) map.Add(BasicToLong(h.MsgNumber), next++);
      p += step;
    }
    map.Seal();
  }

  RecordFile work[2];
  try {
    CheckIo(CreateWork(work[0], m), work[0].Name());
    CheckIo(CreateWork(work[1], newIdx), work[1].Name());
    Writer msgOut(work[0]), idxOut(work[1]);
    PCBBaseRec info{};
    std::size_t got = 0;
    ReadAt(MsgFile, 0, &info, sizeof info, got);
    // Holds the place of block 0, so that the first kept message lands at 128; its counters are
    // filled in after the copying.
    msgOut.Write(&info, sizeof info);
    Reader r(MsgFile, 0, msgSize);
    std::vector<std::uint8_t> piece(4096);
    std::int32_t first = 0, last = 0, next = RenumberFrom;
    std::size_t k = 0;
    for (std::int64_t p = kBlock; p + kBlock <= msgSize && k < keep.size(); ++k) {
      r.Seek(p);
      PCBMsgRec h{};
      if (r.Read(&h, sizeof h) != sizeof h) break;
      const std::int64_t step = h.NumBlocks == 0 ? kBlock : h.NumBlocks * kBlock;
      if (!keep[k]) {
        ++stats.Dropped;
        p += step;
        continue;
      }
      ++stats.Kept;
      if (RenumberFrom > 0) {
        h.MsgNumber = LongToBasic(next);
        h.RefNumber = LongToBasic(map.Lookup(BasicToLong(h.RefNumber)));
        // 0 marks that no kept message has been seen yet.
        if (first == 0) first = next;
        last = next++;
        ++stats.Renumbered;
      } else {
        if (first == 0) first = BasicToLong(h.MsgNumber);
        last = BasicToLong(h.MsgNumber);
      }
      // Taken before the header is written, while the output's size is still the header's new
      // offset. Entries are in the new layout whatever the old index used.
      const PCBIdxRec e = IndexEntry(h, msgOut.size());
      idxOut.Write(&e, sizeof e);
      msgOut.Write(&h, sizeof h);
      // Text blocks are copied unchanged. The reader stands right behind the header, and a file
      // that ends early ends the copying of that message.
      std::int64_t left = step - kBlock;
      while (left > 0) {
        const std::size_t n = r.Read(piece.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 4096)));
        if (n == 0) break;
        msgOut.Write(piece.data(), n);
        left -= static_cast<std::int64_t>(n);
      }
      p += step;
    }
    // Buffered output has to be in the files before block 0 is rewritten directly, past the
    // writer.
    msgOut.Flush();
    idxOut.Flush();
    info.ActiveMsgs = LongToBasic(stats.Kept);
    info.HighMsgNum = LongToBasic(stats.Kept > 0 ? last : 0);
    info.LowMsgNum = LongToBasic(stats.Kept > 0 ? first : 0);
    WriteAt(work[0], 0, &info, sizeof info);
    for (RecordFile& w : work) SyncFile(w);
    for (RecordFile& w : work) CheckIo(w.Close(), w.Name());
    // The index keeps its name, so message file and index are switched together, each with its
    // backup.
    if (newIdx == i) {
      SwitchFiles({{m, work[0].Name(), bmg}, {i, work[1].Name(), bix}});
    } else {
      // An old ".NDX" index: the new ".IDX" one takes its place beside it, and the
      // old one moves to its backup name (a base finds ".IDX" first meanwhile).
      SwitchFiles({{m, work[0].Name(), bmg}, {newIdx, work[1].Name(), std::string()}});
      IgnoreResult(EraseFile(bix));
      if (RenameReplacing(i, bix) != kIoOk) IgnoreResult(EraseFile(i));
    }
  } catch (const RunError&) {
    for (RecordFile& w : work) DropWork(w);
    lock->Release();
    Close();
    throw;
  }
  // The lock lies on the message file's handle, so it is given up before Close shuts that handle.
  lock->Release();
  Close();
  // The switch leaves backups either way; they are removed only now that both new files are in
  // place.
  if (!KeepBackup) {
    IgnoreResult(EraseFile(bmg));
    IgnoreResult(EraseFile(bix));
  }
  // Set before the reopening, which reads the index layout from this path. Whether the reopening
  // worked shows in IsOpen, not in the returned counts.
  IdxPath = newIdx;
  static_cast<void>(Open());
  return stats;
}

// Bytes 00 00 20 84 (hex) have exponent 132 - 129 = 3 and mantissa 0x200000 / 0x800000 = 0.25,
// which makes 1.25 * 8 = 10.
std::int32_t TPCBoardBase::BasicToLong(const PCBReal& b) {
  if (b[3] == 0) return 0;
  const std::uint32_t mantissa = (std::uint32_t{b[2] & 0x7Fu} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
  double v = std::ldexp(1.0 + mantissa / 8388608.0, b[3] - 129);
  if (b[2] & 0x80) v = -v;
  v = std::nearbyint(v);
  // Checked before the cast, since converting a double outside the integer's range is undefined.
  // The negated form would also turn away a NaN.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return 0;
  return static_cast<std::int32_t>(v);
}

PCBReal TPCBoardBase::LongToBasic(std::int32_t n) {
  PCBReal b{0, 0, 0, 0};
  if (n == 0) return b;
  // Negated as an unsigned value, so that the lowest 32-bit number does not overflow.
  const std::uint32_t u = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  const int k = static_cast<int>(std::bit_width(u)) - 1;
  // Brings the leading 1 to bit 23, where the mask below removes it as implied. For 10, k is 3 and
  // the shifted value 0xA00000 leaves 0x200000. Above 24 bits the low ones fall off: 16777217
  // becomes 16777216.
  std::uint32_t m = k < 23 ? u << (23 - k) : u >> (k - 23);
  m &= 0x7FFFFFu;
  b[0] = static_cast<std::uint8_t>(m & 0xFF);
  b[1] = static_cast<std::uint8_t>((m >> 8) & 0xFF);
  b[2] = static_cast<std::uint8_t>((m >> 16) | (n < 0 ? 0x80u : 0u));
  b[3] = static_cast<std::uint8_t>(129 + k);
  return b;
}

std::string TPCBoardBase::TrimField(const std::uint8_t* field, std::size_t width) {
  std::size_t n = std::min<std::size_t>(width, 255);
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// A longer string is cut to the width without a terminator, and a shorter one keeps the blanks
// behind it.
void TPCBoardBase::PadField(std::string_view s, std::uint8_t* field, std::size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, s.data(), std::min(width, s.size()));
}

TDateTime TPCBoardBase::PcbToDateTime(std::string_view date, std::string_view time) {
  // Guards the fixed positions read below. The separators are skipped unchecked, so "07/04/95"
  // reads like "07-04-95".
  if (date.size() < 8 || time.size() < 5) return 0;
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  if (!ReadDateNumber(date.substr(0, 2), month) || !ReadDateNumber(date.substr(3, 2), day) ||
      !ReadDateNumber(date.substr(6, 2), year) || !ReadDateNumber(time.substr(0, 2), hour) ||
      !ReadDateNumber(time.substr(3, 2), minute))
    return 0;
  year += year >= 80 ? 1900 : 2000;
  TDateTime d = 0;
  if (hour > 23 || minute > 59 || !EncodeMsgDate(year, month, day, d)) return 0;
  // 13:30 is 810 minutes, and 810 / 1440 = 0.5625 of a day.
  return d + (hour * 60 + minute) / 1440.0;
}

// Seconds are dropped, not rounded: 13:30:59 is stored as 13:30.
void TPCBoardBase::DateTimeToPcb(TDateTime t, ByteArray<8>& date, ByteArray<5>& time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  DecodeMsgDate(t, year, month, day);
  DecodeMsgTime(t, hour, minute, second);
  char buf[32];
  // The second remainder keeps the two year digits positive for a negative year: -5 gives 95.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", month % 100, day % 100, ((year % 100) + 100) % 100);
  std::memcpy(date.data(), buf, 8);
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  std::memcpy(time.data(), buf, 5);
}

// Counts in hundredths of a day, at 365.25 days a year. For 1996-03-01, 1996 * 36525 - 69397500 =
// 3506400 gives 35064 days, and with 59 days before March and day 1 the result is 35124.
std::uint16_t TPCBoardBase::PcbIndexDate(TDateTime t) {
  static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int year = 0, month = 0, day = 0;
  DecodeMsgDate(t, year, month, day);
  std::int64_t j = std::int64_t{year} * 36525;
  // Only years divisible by 4 give a multiple of 100. Taking off one hundredth in January and
  // February makes the division come out a day lower, so the leap day counts from March on:
  // 1996-02-01 gives 35063 + 31 + 1 = 35095.
  if (j % 100 == 0 && month < 3) --j;
  j = (j - 69397500) / 100;
  return static_cast<std::uint16_t>(day + j + kDaysBefore[month - 1]);
}

}  // namespace tvx
