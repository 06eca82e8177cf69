/*
 * Writes and reads the records of Outlook Express folder files and their .IDX index files. A mail
 * already in the folder gets its record header from WriteMbxRecordHeader, which also updates the
 * folder header; OutlookAppendMessage then adds an index entry from the numbers kept in the mail
 * object. WriteIndexEntry appends at the end and raises the count in the index header, so a header
 * must exist before the first entry. Appending and removing hold a MailboxLock on the index, and
 * removal builds a new file that replaces the old one.
 */
#include "mailtransport/outlook.h"

#include <cstring>
#include <vector>

#include "common/backupfile.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/mailtext.h"

namespace tvx {

namespace {

constexpr std::uint8_t kMbxSignature[4] = {'J', 'M', 'F', '6'};
constexpr std::uint8_t kMbxVersion[4] = {3, 0, 1, 0};
constexpr std::uint8_t kIdxSignature[4] = {'J', 'M', 'F', '9'};
constexpr std::uint8_t kIdxVersion[4] = {4, 0, 1, 0};
constexpr std::uint8_t kIdxField20[4] = {0x10, 0, 1, 0};
constexpr std::uint8_t kRecordMarker[4] = {0, 0x7F, 0, 0x7F};
// The 255 characters a PString<255> can hold, plus the closing zero that is stored with each
// string.
constexpr std::uint32_t kMaxStoredString = 256;

// A short write counts as a failure, so callers need no check of their own on the number of bytes.
bool WriteAll(RecordFile& f, const void* data, std::size_t n) {
  std::uint32_t done = 0;
  return f.Write(data, static_cast<std::uint32_t>(n), done) == kIoOk && done == n;
}

bool ReadAll(RecordFile& f, void* data, std::size_t n) {
  std::uint32_t done = 0;
  return f.Read(data, static_cast<std::uint32_t>(n), done) == kIoOk && done == n;
}

void PutLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t LE32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::string Printable(std::string_view s) { return MailFieldText(s); }

bool SeekEnd(RecordFile& f, std::int64_t& size) { return f.Size(size) == kIoOk && f.Seek(size) == kIoOk; }

}  // namespace

// Replaces what follows the last dot: "Sent.mbx" and "Sent" both give "Sent.IDX". Pass the bare
// file name, since a dot in a directory part would count as well.
std::string OutlookIndexName(const std::string& mailbox) {
  const std::size_t dot = mailbox.rfind('.');
  return (dot == std::string::npos ? mailbox + "." : mailbox.substr(0, dot + 1)) + "IDX";
}

// Reader and writer both decide by this test, so they agree on the entry's layout. It needs the
// fixed part filled in; an entry that is all zeros counts as having the block.
bool HasOptionalBlock(const ol_indexrecord& entry) {
  return entry.BlockMark == 2 || (entry.Field34 != '(' && entry.Field34 != ' ');
}

bool CreateMbxHeader(RecordFile& f) {
  ol_msgfileheader h{};
  // Counters and file size start at zero; the first call of WriteMbxRecordHeader with a real
  // length fills them in.
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.Signature.data(), kMbxSignature, 4);
  std::memcpy(h.Version.data(), kMbxVersion, 4);
  std::uint32_t done = 0;
  return f.WriteAt(0, &h, sizeof h, done) == kIoOk && done == sizeof h;
}

// Expects the file positioned at the start of the record. Length -1 writes a placeholder; for a
// real length the mail must already be there as the last thing in the file, because padding goes
// to the end. Returns the new message number, or 0 with recordLen 0.
std::int32_t WriteMbxRecordHeader(RecordFile& f, std::int32_t length, std::int32_t& recordLen) {
  recordLen = 0;
  std::int64_t start = 0;
  if (f.Pos(start) != kIoOk) return 0;
  ol_msgrecheader rec{};
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.Marker.data(), kRecordMarker, 4);
  std::uint32_t done = 0;
  if (length == -1) {
    IgnoreResult(f.WriteAt(start, &rec, sizeof rec, done));  // a fresh placeholder: the caller checks the mail
    return 0;
  }
  // Records are filled up to a multiple of four, header included: 101 + 16 = 117 gets 3 zeros and
  // RecordLen 120, while MessageLen stays 101.
  const std::int64_t total = std::int64_t{length} + 16;
  const std::int64_t pad = total % 4 == 0 ? 0 : 4 - total % 4;
  std::int64_t size = 0;
  if (pad > 0) {
    const char zeros[4] = {0, 0, 0, 0};
    if (!SeekEnd(f, size) || !WriteAll(f, zeros, static_cast<std::size_t>(pad))) return 0;
  }
  ol_msgfileheader h{};
  // The size is taken after the padding went out, so the folder header counts those zeros too.
  if (f.ReadAt(0, &h, sizeof h, done) != kIoOk || done != sizeof h || f.Size(size) != kIoOk) return 0;
  h.MessageCount = h.MessageCount + 1;
  h.LastMessageNo = h.LastMessageNo + 1;
  h.FileSize = static_cast<std::int32_t>(size);
  rec.MessageNo = h.LastMessageNo;
  rec.RecordLen = static_cast<std::int32_t>(total + pad);
  rec.MessageLen = length;
  if (f.WriteAt(0, &h, sizeof h, done) != kIoOk || done != sizeof h) return 0;
  if (f.WriteAt(start, &rec, sizeof rec, done) != kIoOk || done != sizeof rec) return 0;
  recordLen = rec.RecordLen;
  return rec.MessageNo;
}

// Checks only that a whole header could be read; comparing the signature is left to the caller.
bool ReadIndexHeader(RecordFile& f, ol_indexheader& header) {
  std::uint32_t done = 0;
  return f.ReadAt(0, &header, sizeof header, done) == kIoOk && done == sizeof header;
}

bool WriteIndexHeader(RecordFile& f, ol_indexheader& header) {
  std::int64_t size = 0;
  if (f.Size(size) != kIoOk) return false;
  std::memcpy(header.Signature.data(), kIdxSignature, 4);
  std::memcpy(header.Version.data(), kIdxVersion, 4);
  header.One = 1;
  std::memcpy(header.Field20.data(), kIdxField20, 4);
  // In a new file the size is still 0 although the header is about to take 80 bytes, hence the
  // lower limit.
  header.FileSize = static_cast<std::int32_t>(std::max<std::int64_t>(size, sizeof header));
  std::uint32_t done = 0;
  return f.WriteAt(0, &header, sizeof header, done) == kIoOk && done == sizeof header;
}

// Reads one entry at the current position and leaves the file behind its padding, ready for the
// next. pos is carried along by hand to check each string length against the end of the file.
bool ReadIndexEntry(RecordFile& f, ol_indexrecord& entry) {
  std::memset(&entry, 0, sizeof entry);
  std::int64_t size = 0, pos = 0;
  if (f.Size(size) != kIoOk || f.Pos(pos) != kIoOk) return false;
  auto bytes = RecordBytes(entry);
  if (!ReadAll(f, bytes.data(), kOlFixedPart)) return false;
  const bool optional = HasOptionalBlock(entry);
  if (optional && !ReadAll(f, entry.Optional.data(), kOlOptional)) return false;
  if (!ReadAll(f, entry.Tail.data(), kOlTail)) return false;
  pos += kOlFixedPart + (optional ? kOlOptional : 0) + kOlTail;
  std::int64_t stringBytes = 0;
  std::vector<std::uint8_t> text(kMaxStoredString);
  for (PString<255>& s : entry.Strings) {
    std::uint8_t len[4];
    if (!ReadAll(f, len, 4)) return false;
    const std::uint32_t l = LE32(len);
    pos += 4;
    // A stored length includes the closing zero, so 0 cannot occur in a valid entry.
    if (l == 0 || l > size - pos) return false;
    if (l <= kMaxStoredString) {
      if (!ReadAll(f, text.data(), l)) return false;
      // A longer string is stepped over and s stays empty, but its stored size still enters the
      // padding sum below.
      s.set(std::string_view(reinterpret_cast<const char*>(text.data()), l - 1));
    } else if (f.Seek(pos + l) != kIoOk) {
      return false;
    }
    pos += l;
    stringBytes += 4 + std::int64_t{l};
  }
  // 166 and 46 add up to the 212 bytes outside strings and optional block. An entry of 260 with 45
  // bytes of strings leaves 3; a result outside 0 to 3 means that EntryLen contradicts the
  // content.
  const std::int64_t padding = std::int64_t{entry.EntryLen} - (166 + (optional ? kOlOptional : 0)) - stringBytes - 46;
  if (padding < 0 || padding > 3) return false;
  std::uint8_t pad[3];
  if (padding > 0 && !ReadAll(f, pad, static_cast<std::size_t>(padding))) return false;
  entry.Padding = static_cast<std::int32_t>(padding);
  return true;
}

// Appends the entry and sets its length fields in the caller's copy. EntryPos is not touched, so
// the caller has to set it beforehand.
bool WriteIndexEntry(RecordFile& f, ol_indexrecord& entry) {
  std::int64_t stringBytes = 0;
  for (const PString<255>& s : entry.Strings) stringBytes += 4 + static_cast<std::int64_t>(s.size()) + 1;
  const bool optional = HasOptionalBlock(entry);
  std::int64_t length = kOlFixedPart + kOlTail + stringBytes + (optional ? kOlOptional : 0);
  const std::int64_t padding = length % 4 == 0 ? 0 : 4 - length % 4;
  length += padding;
  entry.EntryLen = static_cast<std::int32_t>(length);
  // Set only when still zero, so an entry that was read from an index keeps its own value when
  // written again.
  if (entry.Field28 == 0) entry.Field28 = static_cast<std::int32_t>(length - 31 - padding);
  entry.StringBytes = static_cast<std::int32_t>(22 + stringBytes);
  entry.Padding = static_cast<std::int32_t>(padding);

  const auto bytes = RecordBytes(entry);
  std::string disk(reinterpret_cast<const char*>(bytes.data()), kOlFixedPart);
  if (optional) disk.append(reinterpret_cast<const char*>(entry.Optional.data()), kOlOptional);
  disk.append(reinterpret_cast<const char*>(entry.Tail.data()), kOlTail);
  for (const PString<255>& s : entry.Strings) {
    PutLE32(disk, static_cast<std::uint32_t>(s.size() + 1));
    disk.append(s.view());
    disk.push_back('\0');
  }
  disk.append(static_cast<std::size_t>(padding), '\0');

  std::int64_t size = 0;
  if (!SeekEnd(f, size) || !WriteAll(f, disk.data(), disk.size())) return false;
  // The count is raised in the header on disk, so a header copy held by the caller is out of date
  // after this call.
  ol_indexheader h{};
  if (!ReadIndexHeader(f, h)) return false;
  h.EntryCount = h.EntryCount + 1;
  return WriteIndexHeader(f, h) && SeekEnd(f, size);
}

bool OutlookAppendMessage(SMTPobj& mail) {
  const std::string path = ResolvedFileName(mail.MailDir.str() + OutlookIndexName(mail.MailFile.str()));
  MailboxLock lock;
  if (!lock.Acquire(path, true)) return false;
  RecordFile& f = lock.file();
  std::int64_t size = 0;
  ol_indexheader h{};
  std::memset(&h, 0, sizeof h);
  if (f.Size(size) != kIoOk) return false;
  // Where to cut back to on failure, as opposed to size, where the entry goes. For a new index
  // they are 0 and 80.
  const std::int64_t before = size;
  if (size == 0) {
    if (!WriteIndexHeader(f, h)) {
      Log(0, Main, '!', "Cannot write the index " + path);
      return false;
    }
    size = sizeof h;
  } else if (!ReadIndexHeader(f, h) || std::memcmp(h.Signature.data(), kIdxSignature, 4) != 0) {
    Log(0, Main, '!', "The index " + path + " is no Outlook Express index; left as it is");
    return false;
  }
  // WriteIndexEntry may have raised the count on disk before a later step fails, so the old header
  // is kept for putting back.
  const ol_indexheader saved = h;

  ol_indexrecord e{};
  std::memset(&e, 0, sizeof e);
  e.Flags = 14;
  e.MessageNo = mail.MessageNo;
  e.EntryPos = static_cast<std::int32_t>(size);
  e.MessagePos = mail.MailPos;
  e.RecordLen = mail.RecordLen;
  e.Field32 = 1;
  // This value keeps the optional block out of the entry.
  e.Field34 = '(';
  e.Field35 = 16;
  e.Written42 = mail.WrittenLen;
  e.Field46 = 136;
  e.Field50 = 1;
  e.Written58 = mail.WrittenLen;
  e.Field66 = 1;
  e.HeaderLen = mail.HeaderLen;
  e.Written126 = mail.WrittenLen;
  e.Field138 = 1;
  e.Strings[0] = Printable(mail.Subject.view());
  e.Strings[1] = Printable(mail.ToAddr.view());
  e.Strings[2] = Printable(mail.FromName.view());
  if (Cfg) e.Strings[6] = Printable(Cfg->MailTransport.ClientAccount.view());

  if (WriteIndexEntry(f, e) && f.Sync() == kIoOk) return true;
  // Cut back to what was there, header included.
  std::uint32_t done = 0;
  // An index that was empty before is cut to nothing and has no header to restore.
  if (f.Seek(before) == kIoOk && f.Truncate() == kIoOk && before > 0) IgnoreResult(f.WriteAt(0, &saved, sizeof saved, done));
  Log(0, Main, '!', "Cannot write the index " + path + "; cut back");
  return false;
}

bool OutlookRemoveIndexEntry(const std::string& directory, const std::string& mailbox, std::int32_t messageNo) {
  const std::string path = ResolvedFileName(directory + OutlookIndexName(mailbox));
  MailboxLock lock;
  if (!lock.Acquire(path, false)) return false;
  RecordFile& f = lock.file();
  ol_indexheader h{};
  std::int64_t size = 0;
  if (!ReadIndexHeader(f, h) || std::memcmp(h.Signature.data(), kIdxSignature, 4) != 0 || f.Size(size) != kIoOk ||
      f.Seek(sizeof h) != kIoOk)
    return false;
  std::vector<ol_indexrecord> kept;
  bool dropped = false;
  std::int64_t pos = sizeof h;
  while (pos < size) {
    ol_indexrecord e{};
    // One unreadable entry stops the removal before anything is written, since the start of the
    // next entry is unknown.
    if (!ReadIndexEntry(f, e)) {
      Log(0, Main, '?', "Index " + path + ": bad entry at offset " + IntToStr(static_cast<std::int32_t>(pos)) +
                            "; left as it is");
      return false;
    }
    if (f.Pos(pos) != kIoOk) return false;
    // Only the first entry with this number is dropped; later ones with the same number are kept.
    if (!dropped && e.MessageNo == messageNo) dropped = true;
    else kept.push_back(e);
  }
  if (!dropped) return false;

  std::string temp;
  // The temporary lies beside the index, so the rename stays within one file system.
  const int fd = CreateTempFile(path + ".", temp, TempFileOptions{0600, 0, nullptr});
  if (fd < 0) return false;
  RecordFile out = RecordFile::Adopt(fd, temp, 1);
  ol_indexheader nh = h;
  // Starts at zero because WriteIndexEntry adds one for each kept entry.
  nh.EntryCount = 0;
  bool ok = CopyOwnerAndMode(f.Handle(), out.Handle()) == kIoOk && WriteIndexHeader(out, nh);
  for (ol_indexrecord& e : kept) {
    std::int64_t at = 0;
    ok = ok && out.Size(at) == kIoOk;
    // Entries behind the removed one move forward, so each gets its new offset. MessagePos stays,
    // as the folder is not changed.
    e.EntryPos = static_cast<std::int32_t>(at);
    ok = ok && WriteIndexEntry(out, e);
  }
  ok = ok && out.Sync() == kIoOk;
  if (out.Close() != kIoOk) ok = false;
  // The rename comes only after a successful sync and close, so the old index stays in place until
  // the new one is complete.
  if (!ok || RenameReplacing(temp, path) != kIoOk) {
    IgnoreResult(RemoveName(temp));
    return false;
  }
  // Makes the rename itself durable. Its result is ignored because the new index is already in
  // place.
  IgnoreResult(SyncDirectoryOf(path));
  return true;
}

}  // namespace tvx
