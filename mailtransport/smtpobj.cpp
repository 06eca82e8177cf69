/*
 * Reads one mail at a time from a mail file or from a mailbox holding many, splits it into header
 * fields and body, and removes it once handled. Init prepares the object, ReadMail fills it,
 * RemoveMail acts on the range, index entry or file that was read, and Done frees the buffers.
 * ReadMail leaves the place of the following mail in NextMailPos, or NextIndexPos for Outlook, for
 * the caller to move on with. Shared mailboxes are reached through locks, taken per call or
 * borrowed from an open walk, and cutting mails out of them is recorded first and committed later.
 */
#include "mailtransport/smtpobj.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/mailindex.h"
#include "mailtransport/mailtext.h"
#include "mailtransport/outlook.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kBodyLimit = 32000;
constexpr std::size_t kHeaderLimit = 2000;
constexpr std::size_t kReadBlock = 4096;  // about a mail: a walk reads each byte about once

// Lines of a file from a start position up to a limit, each with the exact bytes it
// took: CR, LF, CR LF and LF CR end a line; characters past 255 are dropped.
class LineReader {
 public:
  LineReader(RecordFile& f, std::int64_t start, std::int64_t limit) : f_(f), pos_(start), limit_(limit) {}

  struct Line {
    std::string text;
    std::int64_t start = 0;
  };

  // False at the limit (nothing left to read).
  bool Next(Line& line) {
    line.text.clear();
    line.start = pos_;
    std::uint8_t c = 0;
    if (!Get(c)) return false;
    for (;;) {
      if (c == '\r' || c == '\n') {
        // Only the opposite character is taken as the second half, so CR LF is one line end while
        // LF LF is two and keeps the empty line between headers and body.
        const std::uint8_t partner = c == '\r' ? '\n' : '\r';
        std::uint8_t d = 0;
        if (Peek(d) && d == partner) Get(d);
        return true;
      }
      if (line.text.size() < kMaxLine) line.text.push_back(c == 0 ? ' ' : static_cast<char>(c));
      if (!Get(c)) return true;
    }
  }
  std::int64_t Pos() const { return pos_; }
  void Seek(std::int64_t pos) { pos_ = pos; }
  bool failed() const { return failed_; }

 private:
  // Loads the block starting at pos_, cut at the limit: at 8192 with a limit of 10000 it asks for
  // 1808 bytes. A failed read that brings no bytes looks to Next like the end of the text, so
  // failed() must be checked after the last line.
  bool Fill() {
    if (pos_ >= limit_) return false;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(limit_ - pos_, kReadBlock));
    buf_.resize(n);
    std::uint32_t done = 0;
    if (f_.ReadAt(pos_, buf_.data(), n, done) != kIoOk) failed_ = true;
    buf_.resize(done);
    bufStart_ = pos_;
    if (done == 0) limit_ = pos_;  // the file ends before its limit
    return done > 0;
  }
  bool Peek(std::uint8_t& c) {
    if (pos_ >= limit_) return false;
    if (pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(buf_.size()))
      if (!Fill()) return false;
    c = buf_[static_cast<std::size_t>(pos_ - bufStart_)];
    return true;
  }
  bool Get(std::uint8_t& c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  RecordFile& f_;
  std::int64_t pos_;
  std::int64_t limit_;
  std::vector<std::uint8_t> buf_;
  std::int64_t bufStart_ = 0;
  bool failed_ = false;
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Blanks and tabs off both ends.
std::string Trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// Name and address of a From or To value: "Name <addr>" or a bare address.
void SplitAddress(std::string_view value, PString<255>& name, PString<255>& addr) {
  const std::size_t lt = value.find('<');
  if (lt == std::string_view::npos) {
    name = "";
    addr = Trimmed(value);
    return;
  }
  name = Trimmed(value.substr(0, lt));
  const std::size_t gt = value.find('>', lt + 1);
  addr = Trimmed(value.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1));
}

bool MailboxStyle(pop_style s) {
  return s == pop_nettamer || s == pop_eudora || s == pop_soup || s == pop_outlook;
}

// Where a continuation line goes.
enum class Last { None, Received, Other, MailerDrop, Field };

void AppendBuffer(StringRecord& buf, std::string_view s) {
  IgnoreResult(TextAppend(buf, s, kHeaderLimit + 1));  // a full buffer drops further lines
}

void WarnBad(const std::string& file, std::int64_t offset, const std::string& what) {
  Log(0, Main, '?', "Mailbox " + file + ": " + what + " at offset " + IntToStr(static_cast<std::int32_t>(offset)) +
                        "; the rest of it is left");
}

}  // namespace

// Accepts printable ASCII without blanks, the listed separators or a leading hyphen, and at most
// one @, so a local name without @ passes. The NUL byte must be refused before strchr, which would
// match it against the end of its list.
bool PlainMailAddress(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  int ats = 0;
  for (char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("\"<>(),;", ch) != nullptr) return false;
    if (ch == '@') ++ats;
  }
  return ats <= 1;
}

// Has to run before ReadMail, which writes through ReceivedLines and OtherHeaders without testing
// them. ReadMail adds to these buffers and to the body without emptying them, so each mail needs a
// fresh Init. Body stays null until the first body line is read.
void SMTPobj::Init(std::string_view directory, std::string_view mailFile, std::string_view indexFile,
                   std::string_view extension) {
  *this = SMTPobj{};
  MailDir = directory;
  MailFile = mailFile;
  IndexFile = indexFile;
  Extension = extension;
  ReceivedLines = std::make_unique<StringRecord>();
  OtherHeaders = std::make_unique<StringRecord>();
  std::memset(ReceivedLines.get(), 0, sizeof(StringRecord));
  std::memset(OtherHeaders.get(), 0, sizeof(StringRecord));
}

void SMTPobj::Done() {
  Body.reset();
  ReceivedLines.reset();
  OtherHeaders.reset();
  // Inside a walk the removals wait, because cutting bytes out of a mailbox would shift the
  // positions of the mails still to be read.
  if (!MailboxWalkOpen()) IgnoreResult(CommitMailboxRemovals());  // a failure is logged; the mails stay
}

bool SMTPobj::ReadMail() {
  // An early return leaves these values behind: no next mail, and an empty range, for which
  // RemoveMail records no removal.
  NextMailPos = -1;
  MailEnd = MailPos;
  const std::string path = ResolvedFileName(MailDir.str() + MailFile.str());
  // A shared mailbox is read under its lock (held for the whole walk in a walk), and
  // only through the lock's handle: closing another one would drop the lock.
  RecordFile own(path);
  MailboxLock local;
  RecordFile* file = &own;
  if (Style == pop_nettamer || Style == pop_eudora || Style == pop_soup) {
    if (!IsPlainFile(path)) return false;
    MailboxLock* lock = MailboxWalkOpen() ? WalkLock(path) : (local.Acquire(path, false) ? &local : nullptr);
    if (!lock) return false;
    file = &lock->file();
  } else if (own.Open(1, kModeReadShared) != kIoOk) {
    return false;
  }
  RecordFile& f = *file;
  std::int64_t size = 0;
  if (f.Size(size) != kIoOk) return false;

  std::int64_t start = MailPos, limit = size, soupLen = 0, recordLen = 0;
  switch (Style) {
    case pop_soup: {
      std::uint8_t len[4];
      std::uint32_t done = 0;
      if (MailPos < 0 || MailPos + 4 > size) return false;
      if (f.ReadAt(MailPos, len, 4, done) != kIoOk || done != 4) return false;
      // The four bytes are a big-endian length: 00 00 01 2C is 300, so for a mail at 1000 the text
      // runs from 1004 to 1304. A set top bit turns negative through the cast and is refused
      // below.
      soupLen = static_cast<std::int32_t>(std::uint32_t{len[0]} << 24 | std::uint32_t{len[1]} << 16 |
                                          std::uint32_t{len[2]} << 8 | std::uint32_t{len[3]});
      if (soupLen < 0 || MailPos + 4 + soupLen > size) {
        WarnBad(path, MailPos, "message length " + IntToStr(static_cast<std::int32_t>(soupLen)));
        return false;
      }
      start = MailPos + 4;
      limit = start + soupLen;
      break;
    }
    case pop_outlook: {
      const std::string idxPath = ResolvedFileName(MailDir.str() + IndexFile.str());
      if (!IsPlainFile(idxPath)) return false;
      MailboxLock idxLocal;
      MailboxLock* idxLock = MailboxWalkOpen() ? WalkLock(idxPath) : (idxLocal.Acquire(idxPath, false) ? &idxLocal : nullptr);
      if (!idxLock) return false;
      RecordFile& idx = idxLock->file();
      // The search starts at IndexPos but not before the first entry. Entries with bit 0 of Flags
      // set are passed over; RemoveMail sets that bit. With none left, NextIndexPos is moved
      // behind the last entry and the read returns false.
      std::int64_t idxSize = 0, pos = std::max<std::int64_t>(IndexPos, kOlFirstEntry);
      if (idx.Size(idxSize) != kIoOk) return false;
      ol_indexrecord e{};
      bool found = false;
      while (!found && pos < idxSize) {
        if (idx.Seek(pos) != kIoOk || !ReadIndexEntry(idx, e)) {
          WarnBad(idxPath, pos, "bad index entry");
          return false;
        }
        std::int64_t after = 0;
        if (idx.Pos(after) != kIoOk) return false;
        if ((e.Flags & 1) == 0) {
          found = true;
          IndexPos = static_cast<std::int32_t>(pos);
          NextIndexPos = static_cast<std::int32_t>(after);
        }
        pos = after;
      }
      if (!found) {
        NextIndexPos = static_cast<std::int32_t>(pos);
        return false;
      }
      const std::int64_t at = e.MessagePos;
      ol_msgrecheader rec{};
      std::uint32_t done = 0;
      // The order matters: the offset is tested before the read, and the lengths only after the
      // header has come in whole. With RecordLen 600 at offset 1000, the text starts at 1016,
      // MessageLen may be up to 584, and the record ends at 1600.
      if (at < kOlFirstMessage || at + 16 > size || f.ReadAt(at, &rec, sizeof rec, done) != kIoOk || done != sizeof rec ||
          rec.RecordLen < 16 || at + rec.RecordLen > size || rec.MessageLen < 0 || rec.MessageLen > rec.RecordLen - 16) {
        WarnBad(idxPath, IndexPos, "index entry pointing outside " + path);
        return false;
      }
      MailPos = static_cast<std::int32_t>(at);
      recordLen = rec.RecordLen;
      start = at + 16;
      limit = start + rec.MessageLen;
      break;
    }
    default:
      if (MailPos < 0 || MailPos >= size) return false;
      break;
  }

  LineReader r(f, start, limit);
  LineReader::Line cur, next;
  if (Style == pop_nettamer) {
    // These are the line before "+OK " and the "+OK " line itself; the loop below ends the
    // previous mail at the first of them.
    for (int i = 0; i < 2; ++i) r.Next(cur);
  } else if (Style == pop_eudora) {
    // The separator "From ???@???", after an empty line left by the mail before.
    const std::int64_t first = r.Pos();
    bool read = r.Next(cur);
    if (read && cur.text.empty()) read = r.Next(cur);
    // The separator has to be skipped, because the loop would take it as the end of this mail.
    // Without one, reading goes back so that no header line is lost.
    if (!read || !StartsWith(cur.text, "From ???@???")) r.Seek(first);
  }

  const bool oneFile = !MailboxStyle(Style);
  bool inHeaders = true, bodyFull = false, stopped = false;
  Last last = Last::None;
  PString<255>* lastField = nullptr;
  bool have = r.Next(cur);
  std::int64_t end = -1;  // where the mail ends when a marker ends it
  while (have) {
    // One line is read ahead, as the end of a pop_nettamer mail shows only in the line after it.
    // With a line at 500 and "+OK " at 520, both MailEnd and NextMailPos become 500.
    const bool haveNext = r.Next(next);
    if (Style == pop_nettamer && haveNext && StartsWith(next.text, "+OK ")) {
      end = cur.start;  // the line before "+OK " begins the next mail
      break;
    }
    if (Style == pop_eudora && StartsWith(cur.text, "From ???@???")) {
      end = cur.start;
      break;
    }
    if (Style == pop_nettamer && !haveNext && cur.text == "\x7f") {
      MailEnd = static_cast<std::int32_t>(cur.start);  // the end mark of the mailbox stays
      stopped = true;
      break;
    }
    const std::string& t = cur.text;
    if (inHeaders) {
      if (t.empty()) {
        inHeaders = false;
      } else if (t[0] == ' ' || t[0] == '\t') {
        const std::string part = Trimmed(t);
        switch (last) {
          case Last::Field:
            // Folded lines are joined with one blank: "Subject: monthly" followed by a tab and
            // "report" gives "monthly report".
            lastField->set(lastField->str() + " " + part);
            break;
          case Last::Received:
            AppendBuffer(*ReceivedLines, "\r     " + part);
            break;
          case Last::Other:
            AppendBuffer(*OtherHeaders, "\r     " + part);
            break;
          case Last::MailerDrop:
          case Last::None:
            break;
        }
      } else {
        // The upper-case copy serves the name tests alone; values are cut from t, so their case
        // survives. A repeated Subject or Date overwrites the earlier one, while Received and
        // unknown lines are collected, parted by CR.
        const std::string up = UpStr(t);
        struct Key {
          const char* name;
          PString<255>* field;
        };
        const Key keys[] = {{"MESSAGE-ID:", &MessageId}, {"X-UIDL:", &Uidl},  {"ORGANIZATION:", &Organization},
                            {"DATE:", &DateText},        {"SUBJECT:", &Subject}};
        if (StartsWith(up, "RECEIVED:")) {
          if (TextView(*ReceivedLines).size() > 0) AppendBuffer(*ReceivedLines, "\r");
          AppendBuffer(*ReceivedLines, t);
          last = Last::Received;
        } else {
          last = Last::None;
          for (const Key& k : keys)
            if (StartsWith(up, k.name)) {
              std::string v = Trimmed(std::string_view(t).substr(std::strlen(k.name)));
              if (k.field == &MessageId && v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
              k.field->set(v);
              lastField = k.field;
              last = Last::Field;
              break;
            }
          if (last == Last::None) {
            if (StartsWith(up, "FROM:")) {
              SplitAddress(std::string_view(t).substr(5), FromName, FromAddr);
              lastField = &FromAddr;
              last = Last::Field;
            } else if (StartsWith(up, "TO:")) {
              SplitAddress(std::string_view(t).substr(3), ToName, ToAddr);
              lastField = &ToAddr;
              last = Last::Field;
            } else if (StartsWith(up, "X-MAILER:")) {
              XMailer = Trimmed(std::string_view(t).substr(9));
              last = Last::MailerDrop;
            } else {
              if (TextView(*OtherHeaders).size() > 0) AppendBuffer(*OtherHeaders, "\r");
              AppendBuffer(*OtherHeaders, t);
              last = Last::Other;
            }
          }
        }
      }
    } else if (!bodyFull) {
      if (!Body) {
        Body = std::make_unique<lStringRecord>();
        Body->chars[0] = '\0';
      }
      if (!TextAppend(*Body, t + "\r", kBodyLimit + 1)) {
        bodyFull = true;
        // For a one-mail file a full body ends the work, but in a mailbox reading goes on without
        // storing, since the marker that ends the mail may still lie ahead.
        if (oneFile) {
          stopped = true;
          break;
        }
      }
    }
    cur = std::move(next);
    have = haveNext;
  }
  // A read error ends the loop just like the end of the file, so without this test a cut-off mail
  // would pass as whole.
  if (r.failed()) {
    Log(0, Main, '!', "Cannot read " + path);
    return false;
  }

  // For pop_soup and pop_outlook the end comes from the stored lengths, whatever lines were read;
  // the marker styles use the offset the loop found, or the file size when no marker came.
  if (Style == pop_soup) {
    MailEnd = static_cast<std::int32_t>(MailPos + 4 + soupLen);
    NextMailPos = MailEnd < size ? MailEnd : -1;
  } else if (Style == pop_outlook) {
    MailEnd = static_cast<std::int32_t>(MailPos + recordLen);
    NextMailPos = MailEnd < size ? MailEnd : -1;
  } else if (end >= 0) {
    MailEnd = static_cast<std::int32_t>(end);
    NextMailPos = MailEnd;
  } else {
    if (!stopped) MailEnd = static_cast<std::int32_t>(size);
    NextMailPos = -1;
  }
  return true;
}

// Needs the positions of a preceding ReadMail on the same object. Mailbox styles only record the
// byte range from MailPos to MailEnd, and Outlook marks its index entry; the other styles erase
// the mail's own file.
void SMTPobj::RemoveMail() {
  const std::string dir = MailDir.str();
  const std::string path = ResolvedFileName(dir + MailFile.str());
  switch (Style) {
    case pop_nettamer:
    case pop_eudora:
    case pop_soup:
      if (MailEnd > MailPos) RecordMailboxRemoval(path, dir, Style, MailPos, MailEnd);
      if (!MailboxWalkOpen()) IgnoreResult(CommitMailboxRemovals());  // logged; the mail stays
      return;
    case pop_outlook: {
      // The entry is marked handled; the message stays in the ".MBX".
      const std::string idxPath = ResolvedFileName(dir + IndexFile.str());
      MailboxLock local;
      MailboxLock* lock = MailboxWalkOpen() ? WalkLock(idxPath) : (local.Acquire(idxPath, false) ? &local : nullptr);
      if (!lock) return;
      std::uint8_t flags[4];
      std::uint32_t done = 0;
      RecordFile& f = lock->file();
      if (f.ReadAt(IndexPos, flags, 4, done) != kIoOk || done != 4) return;
      std::uint32_t v = std::uint32_t{flags[0]} | std::uint32_t{flags[1]} << 8 | std::uint32_t{flags[2]} << 16 |
                        std::uint32_t{flags[3]} << 24;
      if (v & 1) return;
      // Bit 0 is known to be clear here, so adding one sets it without a carry: 4 becomes 5.
      ++v;
      for (int i = 0; i < 4; ++i) flags[i] = static_cast<std::uint8_t>(v >> (8 * i));
      // In a walk the index is synced once, when the walk ends.
      if (f.WriteAt(IndexPos, flags, 4, done) != kIoOk || done != 4 || (!MailboxWalkOpen() && f.Sync() != kIoOk))
        Log(0, Main, '!', "Cannot mark the entry at " + IntToStr(IndexPos) + " of " + idxPath);
      return;
    }
    case pop_uucp: {
      IgnoreResult(EraseFile(path));
      IgnoreResult(EraseFile(ResolvedFileName(dir + BaseWithDot(MailFile.str()) + "X")));
      return;
    }
    default:
      break;
  }
  // The erase comes before the client's own lists are changed, so a file that cannot be erased
  // keeps its entries.
  if (EraseFile(path) != kIoOk) {
    Log(0, Main, '!', "Cannot erase " + path);
    return;
  }
  if (Style == pop_pmmail) PMMailRemoveFolderBag(dir, MailFile.str());
  if (Style == pop_ka9q) IgnoreResult(EraseFile(ResolvedFileName(dir + BaseWithDot(MailFile.str()) + "WRK")));
  if (Style == pop_mr2ice) MR2ICERemoveOut(dir, MailFile.str());
}

}  // namespace tvx
