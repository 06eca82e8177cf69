/*
 * Opens, reads and extends one JAM base through its header, text and index files. A read goes from
 * an index entry to the header offset it holds, then to the subfields right behind that header and
 * to the text the header points to. ReadHdrAt leaves in hdrPos_ the place where ReadSubfields goes
 * on, so the two belong in that order. AddMessage and MarkAttribute take the update lock and then
 * read HdrInfo again, because the copy in memory may be out of date. The static helpers turn the
 * named strings of a message into subfields and back.
 */
#include "msgbase/jambase.h"

#include <algorithm>
#include <optional>
#include <cstring>

#include "common/crc32.h"
#include "common/logger.h"
#include "common/strings.h"
#include "common/base/runerror.h"
#include "msgbase/jam_internal.h"

namespace tvx {

using namespace jam;

namespace {

constexpr ByteArray<4> kSignature{'J', 'A', 'M', 0};

}  // namespace

TJamBase::TJamBase(std::string basePath) : BasePath(std::move(basePath)) {}

TJamBase::~TJamBase() { Close(); }

std::string TJamBase::ResolveName(std::string_view ext) const { return ResolveBaseName(BasePath, ext, false); }

bool TJamBase::OpenReadOnly() { return OpenMode(true); }

bool TJamBase::Open() { return OpenMode(false); }

// Also serves as the reopen step of LockCurrentFiles, which is why it starts by closing whatever
// is still open.
bool TJamBase::OpenMode(bool readOnly) {
  if (IsOpen) Close();
  ReadOnly = readOnly;
  return AnswerAtEdge(
      '!', kOpenFailed,
      [&] {
        if (!OpenBaseFiles({{&hdr_, ResolveName(".JHR")}, {&txt_, ResolveName(".JDT")}, {&idx_, ResolveName(".JDX")}},
                           readOnly)) {
          // Some of the three may be open already when a later one is refused; Close skips those
          // that are not.
          Close();
          return false;
        }
        IsOpen = true;
        // The result is not checked: a base with an empty header file opens with HdrInfoValid
        // false, and the first AddMessage writes its base header.
        ReadInfo();
        return true;
      },
      [&] { Close(); });
}

// Can be called repeatedly and on a half-opened base. ReadOnly and HdrInfo keep their last values;
// HdrInfoValid tells that the latter no longer counts.
void TJamBase::Close() {
  for (RecordFile* f : {&hdr_, &txt_, &idx_})
    if (f->IsOpen()) IgnoreResult(f->Close());
  IsOpen = false;
  HdrInfoValid = false;
}

void TJamBase::ReadInfo() {
  HdrInfoValid = ReadRecordAt(hdr_, 0, HdrInfo);
}

void TJamBase::WriteInfo() {
  if (!hdr_.IsOpen() || ReadOnly) return;
  WriteAt(hdr_, 0, &HdrInfo, sizeof HdrInfo);
}

std::int32_t TJamBase::Count() const {
  if (!idx_.IsOpen()) return 0;
  // Whole entries count: 20 bytes give 2. The cap keeps the cast within 32 bits.
  return static_cast<std::int32_t>(std::min(FileSize(idx_) / kIdxSize, kMaxFileSize));
}

bool TJamBase::ReadIdx(std::int32_t i, JamIdxRec& rec) {
  // Widened before multiplying, since entry 300,000,000 lies at byte 2,400,000,000, past the
  // 32-bit range.
  return ReadRecordAt(idx_, std::int64_t{i} * kIdxSize, rec);
}

bool TJamBase::ReadHdrAt(std::int32_t offset, JamHdr& hdr) {
  const bool read = ReadRecordAt(hdr_, offset, hdr);
  // A header at 1024 leaves the position at 1100, its first subfield byte. A failed read leaves
  // the position where it was.
  if (read) hdrPos_ = std::int64_t{offset} + kHdrSize;
  return read;
}

// Takes no lock and counts no modification; MarkAttribute wraps it with both.
void TJamBase::WriteHdrAt(std::int32_t offset, const JamHdr& hdr) {
  if (!hdr_.IsOpen() || ReadOnly || offset < 0) return;
  WriteAt(hdr_, offset, &hdr, sizeof hdr);
}

bool TJamBase::ReadSubfields(std::int32_t count, TJamSubFields& list) {
  list.clear();
  if (!hdr_.IsOpen()) return false;
  if (count <= 0) return true;
  // One read of the whole subfield block; what the file lacks ends the list early.
  const std::int64_t present = std::max<std::int64_t>(0, FileSize(hdr_) - hdrPos_);
  std::string block(static_cast<std::size_t>(std::min<std::int64_t>(count, present)), '\0');
  std::size_t got = 0;
  ReadAt(hdr_, hdrPos_, block.data(), block.size(), got);
  hdrPos_ += static_cast<std::int64_t>(got);
  // Two limits run side by side: `remaining` is what the header claims, `got - at` what the file
  // delivered. With 129 bytes claimed and 29 present, the items in those 29 are kept, then 100
  // remain claimed with 0 left to read, and the answer is false.
  std::size_t at = 0, remaining = static_cast<std::size_t>(count);
  // Fewer than 8 claimed bytes at the end cannot hold a head and are passed over without failing.
  while (remaining >= sizeof(JamSubField)) {
    if (got - at < sizeof(JamSubField)) return false;
    JamSubField head{};
    DecodeRecord(block.data() + at, head);
    at += sizeof head;
    remaining -= sizeof head;
    // A negative length counts as no data. One that runs past the claimed block is cut to it: with
    // 12 bytes remaining, a DatLen of 50 takes 12.
    std::size_t k = head.DatLen > 0 ? static_cast<std::size_t>(head.DatLen) : 0;
    k = std::min(k, remaining);
    TJamSubFieldItem item{head.LoID, {}};
    if (k > 0) {
      if (got - at < k) return false;
      item.Data.assign(block, at, k);
      at += k;
      remaining -= k;
    }
    list.push_back(std::move(item));
  }
  return true;
}

void TJamBase::ReadText(std::string& text, std::int32_t offset, std::int32_t length) {
  text.clear();
  if (!txt_.IsOpen() || length <= 0 || offset < 0) return;
  const std::int64_t size = FileSize(txt_);
  if (offset >= size) return;
  // In a text file of 13 bytes, offset 6 and length 1000 give 7 bytes, so a damaged length cannot
  // ask for a huge buffer.
  const std::int64_t n = std::min<std::int64_t>(length, size - offset);
  text.resize(static_cast<std::size_t>(n));
  std::size_t got = 0;
  ReadAt(txt_, offset, text.data(), text.size(), got);
  text.resize(got);
}

bool TJamBase::ReadMessageAt(std::int32_t offset, TJamMessage& msg) {
  // Cleared before the checks, so a failure leaves no fields of an earlier message behind.
  msg = TJamMessage{};
  JamHdr h{};
  if (!ReadHdrAt(offset, h) || h.Signature != kSignature) return false;
  msg.MessageNumber = h.MessageNumber;
  msg.Attribute = h.Attribute;
  msg.Attribute2 = h.Attribute2;
  msg.TimesRead = h.TimesRead;
  msg.DateWritten = h.DateWritten;
  msg.DateReceived = h.DateReceived;
  msg.DateProcessed = h.DateProcessed;
  msg.MSGIDcrc = h.MSGIDcrc;
  msg.REPLYcrc = h.REPLYcrc;
  msg.ReplyTo = h.ReplyTo;
  msg.Reply1st = h.Reply1st;
  msg.ReplyNext = h.ReplyNext;
  msg.Cost = h.Cost;
  msg.PasswordCRC = h.PasswordCRC;
  msg.TextOffset = h.Offset;
  msg.TextLen = h.TxtLen;
  msg.HdrOffset = offset;
  (void)ReadSubfields(h.SubfieldLen, msg.SubFields);
  // Needs SubFields filled. Items read before a damaged spot still give their named strings, as
  // the result of ReadSubfields is ignored.
  SplitSubfields(msg);
  ReadText(msg.Text, msg.TextOffset, msg.TextLen);
  return true;
}

bool TJamBase::ReadMessage(std::int32_t i, TJamMessage& msg) {
  JamIdxRec rec{};
  // Both refusals come before ReadMessageAt, which would clear msg.
  if (!ReadIdx(i, rec) || rec.HdrOffset < 0) return false;
  return ReadMessageAt(rec.HdrOffset, msg);
}

bool TJamBase::MarkAttribute(std::int32_t offset, std::uint32_t bits) {
  if (!IsOpen || ReadOnly || !hdr_.IsOpen()) return false;
  std::optional<UpdateLock> lock;
  // The callback lets the lock step open the base anew, so the update goes to the files that now
  // bear the names.
  if (!LockCurrentFiles(lock, hdr_, {&hdr_, &txt_, &idx_}, [this] { return OpenMode(false); }))
    return false;
  ReadInfo();
  JamHdr h{};
  // The offset was learned before the lock was held. The header there may have been deleted or
  // moved since, so signature and deleted bit are checked again.
  if (!HdrInfoValid || !ReadHdrAt(offset, h) || h.Signature != kSignature ||
      HasFlag(h.Attribute, kJamDeleted))
    return false;
  h.Attribute = h.Attribute | bits;
  WriteHdrAt(offset, h);
  IncModCounter();
  WriteInfo();
  return true;
}

bool TJamBase::AddMessage(TJamMessage& msg) {
  if (!IsOpen || ReadOnly || !hdr_.IsOpen() || !txt_.IsOpen() || !idx_.IsOpen()) return false;
  TJamSubFields list;
  // Depends on msg alone, so it is done before the lock is taken.
  BuildSubfields(list, msg);
  std::string record(sizeof(JamHdr), '\0');
  std::string subfields;
  PackSubfields(subfields, list);

  std::optional<UpdateLock> lock;
  if (!LockCurrentFiles(lock, hdr_, {&hdr_, &txt_, &idx_}, [this] { return OpenMode(false); }))
    return false;
  // Another program may have added since we looked: the header and sizes as they are now.
  ReadInfo();
  // Measured under the lock: these sizes are both the append positions and the lengths a failed
  // add is cut back to.
  const std::int64_t txtSize = FileSize(txt_), hdrSize = FileSize(hdr_),
                     idxSize = FileSize(idx_);
  const std::int64_t entries = idxSize / kIdxSize;
  const JamHdrInfo oldInfo = HdrInfo;
  const bool oldValid = HdrInfoValid;
  std::string oldFront(static_cast<std::size_t>(std::min(hdrSize, kHdrInfoSize)), '\0');
  std::size_t got = 0;
  // The bytes rewritten in place, kept to put back: the base header just read.
  if (HdrInfoValid) {
    oldFront.assign(reinterpret_cast<const char*>(&HdrInfo), sizeof HdrInfo);
  } else {
    ReadAt(hdr_, 0, oldFront.data(), oldFront.size(), got);
    oldFront.resize(got);
  }

  // The first 1,024 bytes belong to the base header, so the first message header goes to 1024 even
  // in an empty file.
  std::int64_t hdrPos = std::max(hdrSize, kHdrInfoSize);
  // Checked before the first write, because offsets are stored as signed 32-bit values and a
  // refusal must leave nothing to undo.
  if (txtSize + static_cast<std::int64_t>(msg.Text.size()) > kMaxFileSize ||
      hdrPos + kHdrSize + static_cast<std::int64_t>(subfields.size()) > kMaxFileSize ||
      (entries + 1) * kIdxSize > kMaxFileSize)
    return false;

  try {
    if (hdrSize < kHdrInfoSize) {
      HdrInfo = JamHdrInfo{};
      HdrInfo.Signature = kSignature;
      HdrInfo.BaseMsgNum = 1;
      HdrInfo.PasswordCRC = kJamNoPassword;
      WriteInfo();
      HdrInfoValid = true;
    }
    // Text, then header, then index entry: whoever follows the index meets an entry only after the
    // data it leads to has been written.
    if (!msg.Text.empty()) WriteAt(txt_, txtSize, msg.Text.data(), msg.Text.size());

    JamHdr h{};
    h.Signature = kSignature;
    h.Revision = 1;
    h.SubfieldLen = static_cast<std::int32_t>(subfields.size());
    h.TimesRead = msg.TimesRead;
    h.MSGIDcrc = msg.MSGIDcrc;
    h.REPLYcrc = msg.REPLYcrc;
    h.ReplyTo = msg.ReplyTo;
    h.Reply1st = msg.Reply1st;
    h.ReplyNext = msg.ReplyNext;
    h.DateWritten = msg.DateWritten;
    h.DateReceived = msg.DateReceived;
    h.DateProcessed = msg.DateProcessed;
    h.Attribute = msg.Attribute;
    h.Attribute2 = msg.Attribute2;
    h.PasswordCRC = msg.PasswordCRC;
    h.Cost = msg.Cost;
    // Entry i is message BaseMsgNum + i: with 1 entry present and base number 1, the new message
    // is number 2.
    h.MessageNumber = static_cast<std::int32_t>(entries + HdrInfo.BaseMsgNum);
    h.Offset = static_cast<std::int32_t>(txtSize);
    h.TxtLen = static_cast<std::int32_t>(msg.Text.size());
    EncodeRecord(h, record.data());
    record += subfields;
    WriteAt(hdr_, hdrPos, record.data(), record.size());

    JamIdxRec idx{};
    // An empty recipient gives 0xFFFFFFFF, the same key as a deleted entry; HdrOffset tells the
    // two apart.
    idx.UserCRC = JamCrc(msg.To);
    idx.HdrOffset = static_cast<std::int32_t>(hdrPos);
    WriteAt(idx_, entries * kIdxSize, &idx, sizeof idx);

    HdrInfo.ActiveMsgs += 1;
    IncModCounter();
    WriteInfo();

    // Set after the last write, so a failed add leaves the caller's message unchanged.
    msg.MessageNumber = h.MessageNumber;
    msg.TextOffset = h.Offset;
    msg.TextLen = h.TxtLen;
    msg.HdrOffset = idx.HdrOffset;
  } catch (const RunError&) {
    // Leave no debris: every file back to its size and its header before the add.
    try {
      // Cutting removes what was appended; the front of the header file was overwritten in place
      // and has to be written back.
      CutTo(txt_, txtSize);
      CutTo(idx_, idxSize);
      CutTo(hdr_, hdrSize);
      if (!oldFront.empty()) WriteAt(hdr_, 0, oldFront.data(), oldFront.size());
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    HdrInfo = oldInfo;
    HdrInfoValid = oldValid;
    // Passes on the failure of the add itself, not one met while cutting back.
    throw;
  }
  return true;
}

void TJamBase::SplitSubfields(TJamMessage& msg) {
  // Indexed by subfield id, so the order must follow ids 0 (kJamOAddress) to 7 (kJamPid).
  // kJamFlags is 2003 and is handled apart.
  std::string* fields[] = {&msg.OrigAddr, &msg.DestAddr, &msg.From, &msg.To,
                           &msg.MsgId,    &msg.ReplyId,  &msg.Subject, &msg.Pid};
  for (std::string* f : fields) f->clear();
  msg.Flags.clear();
  for (const TJamSubFieldItem& item : msg.SubFields) {
    if (item.Id <= kJamPid)
      *fields[item.Id] = item.Data;
    else if (item.Id == kJamFlags)
      msg.Flags = item.Data;
  }
}

void TJamBase::BuildSubfields(TJamSubFields& list, const TJamMessage& msg) {
  list.clear();
  const std::pair<std::uint16_t, const std::string*> named[] = {
      {kJamSenderName, &msg.From}, {kJamReceiverName, &msg.To}, {kJamSubject, &msg.Subject},
      {kJamOAddress, &msg.OrigAddr}, {kJamDAddress, &msg.DestAddr}, {kJamMsgId, &msg.MsgId},
      {kJamReplyId, &msg.ReplyId}, {kJamPid, &msg.Pid}, {kJamFlags, &msg.Flags}};
  for (const auto& [id, text] : named)
    if (!text->empty()) list.push_back({id, *text});
  const std::size_t extrasFrom = list.size();
  for (const TJamSubFieldItem& item : msg.SubFields) {
    // The named strings are the source for these ids. Without this skip, a message read and added
    // again would carry its sender twice.
    if (item.Id <= kJamPid || item.Id == kJamFlags) continue;
    // Both id and data must match, so two kJamSeenBy2D items with different data both stay.
    const bool repeated = std::find(list.begin() + static_cast<std::ptrdiff_t>(extrasFrom),
                                    list.end(), item) != list.end();
    if (!repeated) list.push_back(item);
  }
}

// Each item takes 8 bytes plus its data: "Joe", "B" and "Hi" make 11 + 9 + 10 = 30, the
// SubfieldLen of their header.
void TJamBase::PackSubfields(std::string& bytes, const TJamSubFields& list) {
  bytes.clear();
  for (const TJamSubFieldItem& item : list) {
    JamSubField head{};
    head.LoID = item.Id;
    head.DatLen = static_cast<std::int32_t>(item.Data.size());
    const auto raw = RecordBytes(head);
    bytes.append(raw.begin(), raw.end());
    bytes += item.Data;
  }
}

// The first match wins, unlike in SplitSubfields. An absent item and an empty one both give an
// empty string.
std::string TJamBase::GetSubfield(const TJamSubFields& list, std::uint16_t id) {
  for (const TJamSubFieldItem& item : list)
    if (item.Id == id) return item.Data;
  return {};
}

// Replaces the first item with this id; further ones with the same id stay as they are.
void TJamBase::SetSubfield(TJamSubFields& list, std::uint16_t id, std::string_view data) {
  for (TJamSubFieldItem& item : list)
    if (item.Id == id) {
      item.Data = data;
      return;
    }
  list.push_back({id, std::string(data)});
}

std::uint32_t TJamBase::JamCrcRaw(std::string_view s) {
  return CRC32Update(0xFFFFFFFFu, s.data(), s.size());
}

std::uint32_t TJamBase::JamCrc(std::string_view s) { return JamCrcRaw(LowStr(s)); }

}  // namespace tvx
