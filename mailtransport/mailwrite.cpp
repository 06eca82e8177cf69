// Writing one mail in the layout of its mail client: the header block of the
// style, the body, an uuencoded attachment, then the file (a new one-file mail or
// an append to a mailbox) and the job or list files the client needs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/backupfile.h"
#include "common/base/state.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/uucode.h"
#include "config/records/config.h"
#include "mailtransport/mailboxlock.h"
#include "mailtransport/mailindex.h"
#include "mailtransport/mailtext.h"
#include "mailtransport/outlook.h"
#include "mailtransport/smtpobj.h"

namespace tvx {

namespace {

// Wrap width for the body unless NoWrap is set; header buffers are split at kHeaderWidth instead.
constexpr int kBodyWidth = 78;
constexpr int kHeaderWidth = 255;
// Input bytes in one full uuencoded line: 45 * 8 / 6 = 60 characters, plus one in front for the
// length.
constexpr int kUuPiece = 45;
constexpr int kNameTries = 10000;

// Counters of the names chosen in this run, so that many mails of one run do not
// try every name taken before them again.
struct NameState {
  // The scan result holds for one directory only; netTamerDir tells which one, and another
  // directory causes a new scan.
  bool netTamerScanned = false;
  std::string netTamerDir;
  std::uint32_t netTamerHigh = 0;
  std::uint32_t uucpLast = 0;
  // The highest eight-digit hex name taken so far. It keeps the next name above it even when the
  // clock has not moved on.
  std::uint32_t packedLast = 0;
  void Reset() { *this = NameState{}; }
};
NameState names;
// The initializer registers the reset at start-up, so a state reset also forgets the counters and
// the scanned directory.
const bool registered = RegisterStateReset([] { names.Reset(); });

std::string Clean(std::string_view s) { return MailFieldText(s); }

// Without an "@" this gives an empty string, while BeforeAt gives the whole text.
std::string AfterAt(std::string_view a) {
  const std::size_t at = a.find('@');
  return at == std::string_view::npos ? std::string() : std::string(a.substr(at + 1));
}
std::string BeforeAt(std::string_view a) { return std::string(a.substr(0, a.find('@'))); }

// The lines of a header buffer (a copy: the object keeps its buffer).
std::vector<std::string> BufferLines(const std::unique_ptr<StringRecord>& buf) {
  std::vector<std::string> lines;
  if (!buf) return lines;
  // TextNextLine takes each line off the record it is given, which is also what ends the loop.
  auto copy = std::make_unique<StringRecord>(*buf);
  while (!TextView(*copy).empty()) lines.push_back(Clean(TextNextLine(*copy, kHeaderWidth)));
  return lines;
}

// A short write counts as a failure even when the call itself reports success.
bool AllWritten(RecordFile& f, std::string_view bytes) {
  std::uint32_t done = 0;
  return f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) == kIoOk && done == bytes.size();
}

// Appends `line` and LF to the list file `path` (created when missing); a failed
// append is cut back.
bool AppendListLine(const std::string& path, const std::string& line) {
  RecordFile f(ResolvedFileName(path));
  if (ResetFile(f, 1, true) != kIoOk) return false;
  std::int64_t size = 0;
  bool ok = f.Size(size) == kIoOk && f.Seek(size) == kIoOk && AllWritten(f, line + "\n") && f.Sync() == kIoOk;
  if (!ok && f.Seek(size) == kIoOk) IgnoreResult(f.Truncate());
  if (f.Close() != kIoOk) ok = false;
  return ok;
}

// Taken is kept apart from Failed because WriteMail can answer it by trying the next number, while
// Failed ends the attempt.
enum class SideResult { Ok, Taken, Failed };

// Makes the new file `path` with `text`; Taken when the name exists.
SideResult CreateJobFile(const std::string& path, const std::string& text) {
  RecordFile f(path);
  const IoResult r = f.CreateNew(1, 0600);
  // Returns before the erase below, so a job file that was already there is left alone.
  if (r == kIoFileExists) return SideResult::Taken;
  if (r != kIoOk) return SideResult::Failed;
  bool ok = AllWritten(f, text) && f.Sync() == kIoOk;
  if (f.Close() != kIoOk) ok = false;
  // A partly written job file must not stay for the client to pick up.
  if (!ok) IgnoreResult(EraseFile(path));
  return ok ? SideResult::Ok : SideResult::Failed;
}

// Notes the number of a name taken in this run.
void NoteName(pop_style style, const std::string& name) {
  // The number is read back from the name: "MAIL.$001A" gives 0x1A and "TM0005.DAT" gives 5. The
  // size is tested first because substr throws when its start lies past the end.
  if (style == pop_nettamer && name.size() == 10 && IsHexStr(name.substr(6)))
    names.netTamerHigh = std::max<std::uint32_t>(names.netTamerHigh, HexToWord(name.substr(6)));
  else if (style == pop_uucp && name.size() >= 6 && IsHexStr(name.substr(2, 4)))
    names.uucpLast = std::max<std::uint32_t>(names.uucpLast, HexToWord(name.substr(2, 4)));
  else if (name.size() >= 8 && IsHexStr(name.substr(0, 8)))
    names.packedLast = std::max(names.packedLast, HexToLong(name.substr(0, 8)));
}

}  // namespace

// Gives the highest number among the NetTamer names in `dir`, reading the directory once; after
// that NoteName raises the value as names are taken. With MAIL.$0003 and MAIL.$000A present the
// result is 10, so gaps are not filled.
std::uint32_t ScanNetTamerNames(const std::string& dir) {
  if (names.netTamerScanned && names.netTamerDir == dir) return names.netTamerHigh;
  names.netTamerScanned = true;
  names.netTamerDir = dir;
  names.netTamerHigh = 0;
  SearchRec s;
  for (IoResult r = FindFirst(dir + "MAIL.$????", kAttrArchive, s, true); r == kIoOk; r = FindNext(s)) {
    const std::string hex = s.Name.substr(6);
    if (s.Name.size() == 10 && IsHexStr(hex)) names.netTamerHigh = std::max<std::uint32_t>(names.netTamerHigh, HexToWord(hex));
  }
  CloseSearch(s);
  return names.netTamerHigh;
}

// Proposes a name without creating anything; the caller finds out whether it is free by renaming
// to it. Attempt 0 already adds 1, so the last number taken is not offered again. The four-digit
// styles wrap after FFFF because the sum is cut to 16 bits.
std::string MakeMailFileName(const std::string& dir, pop_style style, std::string_view extension, int attempt) {
  const auto step = static_cast<std::uint32_t>(attempt) + 1;
  if (style == pop_nettamer) return "MAIL.$" + HexWord(static_cast<std::uint16_t>(ScanNetTamerNames(dir) + step));
  if (style == pop_uucp) return "TM" + HexWord(static_cast<std::uint16_t>(names.uucpLast + step)) + ".DAT";
  // Starts from the clock or the last name taken, whichever is higher, and adds 1000 per attempt.
  // From 0x40000000 the first try is 0x400003E8; once that is noted, a second mail at the same
  // clock value gets 0x400007D0.
  const std::uint32_t base = std::max(static_cast<std::uint32_t>(PackedNow()), names.packedLast);
  return HexLong(base + 1000 * step) + "." + std::string(extension);
}

std::string_view SMTPobj::LineEnd() const { return Style == pop_soup || Style == pop_uucp ? "\n" : "\r\n"; }

// Only bytes that pass through here enter WrittenLen. The four length bytes of SOUP and the 16
// blanks of Outlook are appended to `out` directly and so are not counted.
void SMTPobj::WriteMailLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append(LineEnd());
  WrittenLen += static_cast<std::int32_t>(text.size() + LineEnd().size());
}

// Gives false only when reading fails midway, which makes WriteMail drop the mail before it has
// touched any file.
bool SMTPobj::WriteUuAttachment(std::string& out) {
  RecordFile f(AttachFile.str());
  if (f.Open(1, kModeReadShared) != kIoOk) return true;  // left out, the mail goes without it
  std::string dir, name, ext;
  SplitPath(AttachFile.view(), dir, name, ext);
  WriteMailLine(out, "");
  WriteMailLine(out, "begin 644 " + Clean(name + ext));
  // The block is a multiple of 45 (46080 bytes), so a short line can arise only at the end of the
  // data. A 100-byte file gives lines of 45, 45 and 10 bytes.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kUuPiece) * 1024);
  bool ok = true;
  for (;;) {
    std::uint32_t done = 0;
    if (f.Read(block.data(), static_cast<std::uint32_t>(block.size()), done) != kIoOk) {
      ok = false;
      break;
    }
    for (std::uint32_t at = 0; at < done; at += kUuPiece)
      WriteMailLine(out, UUEncodeLine(block.data() + at, static_cast<int>(std::min<std::uint32_t>(kUuPiece, done - at))));
    // A short read marks the end of the file. When the size is an exact multiple of the block, one
    // more read returns 0 bytes and stops the loop without writing a line.
    if (done < block.size()) break;
  }
  IgnoreResult(f.Close());  // read only
  // A lone backtick is the zero-length line that closes uuencoded data before "end".
  WriteMailLine(out, "`");
  WriteMailLine(out, "end");
  return ok;
}

// Works out the size of WriteUuAttachment's output without encoding, so the two must be changed
// together. For a 100-byte a.txt with CRLF: 2 + 15 + 2 for the opening, 2 * 63 + 17 for the data
// and 3 + 5 for the close, 170 in all. A file that cannot be opened counts 0, just as it is left
// out of the mail.
std::int32_t SMTPobj::UuAttachmentSize() const {
  RecordFile f(AttachFile.str());
  if (f.Open(1, kModeReadShared) != kIoOk) return 0;
  std::int64_t size = 0;
  const bool sized = f.Size(size) == kIoOk;
  IgnoreResult(f.Close());
  if (!sized) return 0;
  std::string dir, name, ext;
  SplitPath(AttachFile.view(), dir, name, ext);
  const auto eol = static_cast<std::int64_t>(LineEnd().size());
  const std::int64_t full = size / kUuPiece, rest = size % kUuPiece;
  // One length character, then the bits rounded up to groups of six, then the line end: 10 bytes
  // give 1 + 85 / 6 = 15 characters.
  auto line = [eol](std::int64_t bytes) { return 1 + (bytes * 8 + 5) / 6 + eol; };
  std::int64_t total = eol + static_cast<std::int64_t>(10 + name.size() + ext.size()) + eol;
  total += full * line(kUuPiece) + (rest > 0 ? line(rest) : 0);
  total += 1 + eol + 3 + eol;
  return static_cast<std::int32_t>(total);
}

// Builds the whole mail in memory first, so a refused address or an unreadable attachment leaves
// the client's files untouched. SOUP, Eudora and Outlook mails are then appended under a lock and
// cut back on failure; the other styles get a file of their own plus any job or list file. True
// means that all of these were written.
bool SMTPobj::WriteMail() {
  // Both addresses later go into job and list files without passing through Clean, so they are
  // checked before anything else.
  for (const PString<255>* a : {&ToAddr, &FromAddr})
    if (!PlainMailAddress(a->view())) {
      Log(0, Main, '!', "Mail not written: \"" + Clean(a->view()) + "\" is not one plain mail address");
      return false;
    }

  // 1. The name.
  const std::string dir = MailDir.str();
  // Outlook keeps the MailFile set by the caller. For the one-file styles an empty MailFile means
  // that a name is chosen further down.
  if (Style == pop_soup) {
    std::string reply;
    SoupReplyFile(reply);
    MailFile = reply.empty() ? std::string("MAIL.MSG") : reply;
  } else if (Style == pop_eudora) {
    MailFile = "OUT.MBX";
  }

  // 2. The bytes.
  std::string out;
  WrittenLen = 0;
  HeaderLen = 0;
  const std::string to = ToName.empty() ? Clean(ToAddr.view()) : Clean(ToName.view()) + " <" + Clean(ToAddr.view()) + ">";
  const std::string from = Clean(FromName.view()) + " <" + Clean(FromAddr.view()) + ">";
  // These header lines end in a bare LF, although LineEnd() is CRLF for the two styles that use
  // them.
  auto plain = [&out](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  auto rfcBlock = [&] {
    // HeaderLen holds the start of the header for now; after the blank line it is turned into the
    // length.
    HeaderLen = WrittenLen;
    for (const std::string& l : BufferLines(ReceivedLines)) WriteMailLine(out, l);
    WriteMailLine(out, "Message-ID: <" + Clean(MessageId.view()) + ">");
    WriteMailLine(out, "To: " + to);
    WriteMailLine(out, "Date: " + Clean(DateText.view()));
    WriteMailLine(out, "From: " + from);
    WriteMailLine(out, "Subject: " + Clean(Subject.view()));
    WriteMailLine(out, "Organization: " + Clean(Organization.view()));
    WriteMailLine(out, "X-Mailer: " + Clean(XMailer.view()));
    for (const std::string& l : BufferLines(OtherHeaders)) WriteMailLine(out, l);
  };
  switch (Style) {
    case pop_postroad:
      HeaderLen = WrittenLen;
      plain("\x05\x01" + to);
      plain("\x05\x0B" + from);
      // The literal is split because a hex escape takes in every hex digit that follows: "\x051"
      // would be one escape, not byte 5 and the character 1.
      plain("\x05" "1" + from);
      plain("\x05\x0F" + Clean(Subject.view()));
      plain("Organization: " + Clean(Organization.view()));
      break;
    case pop_nettamer:
      HeaderLen = WrittenLen;
      plain(Clean(ToAddr.view()));
      plain(Clean(Subject.view()));
      break;
    case pop_soup:
      out.append(4, '\0');  // the length, set below
      rfcBlock();
      break;
    case pop_eudora:
      HeaderLen = WrittenLen;
      WriteMailLine(out, "From ???@??? " + Clean(DateText.view()));
      WriteMailLine(out, "To: " + to);
      WriteMailLine(out, "From: " + from);
      WriteMailLine(out, "Subject: " + Clean(Subject.view()));
      for (const char* h : {"Cc:", "Bcc:", "X-Attachments:", "In-Reply-To:", "References:"}) WriteMailLine(out, h);
      for (const std::string& l : BufferLines(OtherHeaders)) WriteMailLine(out, l);
      break;
    case pop_pegasus:
      HeaderLen = WrittenLen;
      WriteMailLine(out, PadRight(Clean(ToAddr.view()) + ", " + Clean(Subject.view()), 52, ' ') + "\r");
      WriteMailLine(out, "SY:0");
      WriteMailLine(out, "TO:" + Clean(ToAddr.view()));
      WriteMailLine(out, "SU:" + Clean(Subject.view()));
      for (const char* h : {"CC:", "EN:0", "CS:0", "RC:0", "DC:0", "UR:0", "SS:0", "SG:0", "MI:1", "EX:0", "TE: 1", "FL:0"})
        WriteMailLine(out, h);
      break;
    case pop_uucp:
      WriteMailLine(out, "From " + Clean(UucpName1.view()) + "!" + AfterAt(FromAddr.view()) + "!" +
                             BeforeAt(FromAddr.view()) + " " + Clean(DateText.view()));
      rfcBlock();
      break;
    case pop_outlook:
      out.append(16, ' ');  // the place of the record header
      rfcBlock();
      break;
    default:
      rfcBlock();
      break;
  }
  WriteMailLine(out, "");
  HeaderLen = WrittenLen - HeaderLen;
  if (Body) {
    // TextNextLine eats the text it reads, so a copy is used and Body stays whole.
    auto copy = std::make_unique<lStringRecord>(*Body);
    std::string_view rest = TextView(*copy);
    if (NoWrap) {
      while (!rest.empty()) {
        // Lines are cut at CR and written at full length. "a\r\rb\r" gives a, an empty line and b;
        // the final CR adds no further line.
        const std::size_t cr = rest.find('\r');
        WriteMailLine(out, rest.substr(0, cr));
        rest = cr == std::string_view::npos ? std::string_view() : rest.substr(cr + 1);
      }
    } else {
      while (!TextView(*copy).empty()) WriteMailLine(out, TextNextLine(*copy, kBodyWidth));
    }
  }
  if (Style == pop_eudora) WriteMailLine(out, "");
  if (!AttachFile.empty() && !WriteUuAttachment(out)) {
    Log(0, Main, '!', "Mail not written: cannot read the attachment " + AttachFile.str());
    return false;
  }
  if (Style == pop_pegasus) WriteMailLine(out, "\x15");
  if (Style == pop_soup) {
    // The length leaves out its own four bytes and is stored high byte first: 300 becomes 00 00 01
    // 2C.
    const auto len = static_cast<std::uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((len >> (24 - 8 * i)) & 0xFF);
  }

  // 3. Into the client's files.
  if (Style == pop_soup || Style == pop_eudora || Style == pop_outlook) {
    const std::string path = ResolvedFileName(dir + MailFile.str());
    // The lock lives until the return, so reading the size, appending and any cutting back happen
    // under the same lock.
    MailboxLock lock;
    if (!lock.Acquire(path, true)) return false;
    RecordFile& f = lock.file();
    std::int64_t size = 0;
    if (f.Size(size) != kIoOk) return false;
    // The cut-back point. It stays 0 for a folder created below, so a failure there also takes the
    // new folder header away.
    const std::int64_t before = size;
    // A copy of the folder header as it was before the append, put back if the append fails.
    ol_msgfileheader saved{};
    if (Style == pop_outlook) {
      std::uint32_t done = 0;
      if (size == 0) {
        if (!CreateMbxHeader(f)) {
          Log(0, Main, '!', "Cannot write the folder " + path);
          IgnoreResult(f.Seek(0));
          IgnoreResult(f.Truncate());
          return false;
        }
        size = kOlFirstMessage;
      }
      if (size < kOlFirstMessage || f.ReadAt(0, &saved, sizeof saved, done) != kIoOk || done != sizeof saved ||
          std::memcmp(saved.Signature.data(), "JMF6", 4) != 0) {
        Log(0, Main, '!', "The folder " + path + " is no Outlook Express folder; left as it is");
        return false;
      }
      WrittenLen = static_cast<std::int32_t>(out.size() - 16);
    }
    MailPos = static_cast<std::int32_t>(size);
    bool ok = f.Seek(size) == kIoOk && AllWritten(f, out);
    if (ok && Style == pop_outlook) {
      // The record went out with 16 blanks in front; this goes back to its start so that the real
      // header replaces them. Message number 0 means that this failed.
      ok = f.Seek(size) == kIoOk;
      MessageNo = ok ? WriteMbxRecordHeader(f, WrittenLen, RecordLen) : 0;
      ok = ok && MessageNo != 0;
    }
    ok = ok && f.Sync() == kIoOk;
    if (!ok) {
      std::uint32_t done = 0;
      // The old folder header is restored only after the cut has worked, and only for a folder
      // that had content before; a new one is simply empty again.
      if (f.Seek(before) == kIoOk && f.Truncate() == kIoOk && Style == pop_outlook && before > 0)
        IgnoreResult(f.WriteAt(0, &saved, sizeof saved, done));
      IgnoreResult(f.Sync());
      Log(0, Main, '!', "Cannot append the mail to " + path + "; cut back");
      return false;
    }
    return true;
  }

  // A one-file mail: written whole under a temporary name, then renamed into place.
  if (!dir.empty() && !DirExists(dir)) ForceDirectoryPath(dir);  // the create below tells when it failed
  std::string temp;
  // The temporary file lies in the target directory, so the rename does not cross file systems and
  // the client never sees a half-written mail under its final name.
  const int fd = CreateTempFile(dir + "tvx", temp, TempFileOptions{0600, 0, nullptr});
  if (fd < 0) {
    Log(0, Main, '!', "Cannot create a mail file in " + dir);
    return false;
  }
  {
    // The inner block ends the file's use before the rename; a failed close counts as a failed
    // write.
    RecordFile t = RecordFile::Adopt(fd, temp, 1);
    bool ok = AllWritten(t, out) && t.Sync() == kIoOk;
    if (t.Close() != kIoOk) ok = false;
    if (!ok) {
      IgnoreResult(RemoveName(temp));
      Log(0, Main, '!', "Cannot write a mail file in " + dir);
      return false;
    }
  }
  // Remembered before the loop, which fills MailFile itself. A name set by the caller is tried
  // only once, and an existing file of that name is an error.
  const bool chosen = MailFile.empty();
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (chosen) MailFile = MakeMailFileName(dir, Style, Extension.view(), attempt);
    const std::string path = dir + MailFile.str();
    const IoResult r = RenameNoReplace(temp, path);
    // The rename refuses to replace a file, so a name that another program took in the meantime
    // only leads to the next attempt.
    if (r == kIoFileExists && chosen) continue;
    if (r != kIoOk) {
      IgnoreResult(RemoveName(temp));
      Log(0, Main, '!', "Cannot put the mail file " + path + " in place (error " +
                            IntToStr(static_cast<std::uint8_t>(r)) + ")");
      return false;
    }
    // Noted even if the job file then turns out to be taken. Since the attempt number rises too,
    // numbers can be skipped: after TM0005 the retry adds 2 to 5 and tries TM0007.
    NoteName(Style, MailFile.str());
    const std::string base = BaseWithDot(MailFile.str());
    SideResult side = SideResult::Ok;
    switch (Style) {
      case pop_uucp: {
        const std::string xxxx = MailFile.str().substr(2, 4), site = Clean(UucpName1.view());
        // The command file lists two transfers, the mail as a D. file and the execution file as an
        // X. file, both named after the same four digits.
        side = CreateJobFile(dir + base + "CMD", "S TM" + xxxx + ".Dat D." + site + "_txM" + xxxx + " uucp - TM" + xxxx +
                                                     ".Dat 0666\nS TM" + xxxx + ".Xqt X." + site + "_txM" + xxxx +
                                                     " uucp - TM" + xxxx + ".Xqt 0666\n");
        if (side == SideResult::Ok) {
          side = CreateJobFile(dir + base + "XQT", "# TORVEX\nU TORVEX " + site + "\nF D." + site + "_txM" + xxxx +
                                                       "\nI D." + site + "_txM" + xxxx + "\nC rmail " + ToAddr.str() + "\n");
          // A command file without its execution file would order a transfer of something missing,
          // so it goes too.
          if (side != SideResult::Ok) IgnoreResult(EraseFile(dir + base + "CMD"));
        }
        break;
      }
      case pop_ka9q:
        // Three lines: the recipient's host, the sender and the recipient.
        side = CreateJobFile(dir + base + "WRK", AfterAt(ToAddr.view()) + "\n" + FromAddr.str() + "\n" + ToAddr.str() + "\n");
        break;
      case pop_mr2ice: {
        const std::string name = MailFile.str();
        const std::size_t dot = name.rfind('.');
        // A name without a dot gives an empty extension, and a longer extension is cut to three
        // characters.
        const std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1, 3);
        const std::int32_t now = PackedNow();
        const std::string line = PadLeftBlanks(stem + " " + ext, 39) + PadLeftBlanks(IntToStr(static_cast<std::int32_t>(out.size())), 12) +
                                 "o " + ExpandPackedDate("%yy%/%mm%/%dd%", now) + " " + ExpandPackedTime("%hh%:%mm%", now) +
                                 std::string(16, ' ') + Clean(FromAddr.view()) + "\x01" + Clean(Subject.view()) + "\x01\x01" +
                                 Clean(ToAddr.view());
        side = AppendListLine(dir + "MR2I.OUT", line) ? SideResult::Ok : SideResult::Failed;
        break;
      }
      case pop_pegasus:
        side = AppendListLine(dir + "WINPMFUA.PM", ToAddr.str()) ? SideResult::Ok : SideResult::Failed;
        break;
      default:
        break;
    }
    if (side == SideResult::Ok) return true;
    // Only the job name was taken, so the mail goes back to its temporary name and the loop tries
    // the next number. With a name set by the caller, or when renaming back fails, the mail is
    // erased instead, since the client would have no job for it.
    if (side == SideResult::Taken && chosen && RenameNoReplace(path, temp) == kIoOk) continue;  // the next number
    IgnoreResult(EraseFile(path));
    Log(0, Main, '!', "Cannot write the job or list file of " + path + "; the mail is removed");
    return false;
  }
  // All 10000 attempts met names in use; the mail still lies under its temporary name and is
  // removed.
  IgnoreResult(RemoveName(temp));
  Log(0, Main, '!', "No free mail file name in " + dir);
  return false;
}

}  // namespace tvx
