/*
 * Keeps the index files of local mail clients in step with their mailboxes and puts picture sizes
 * into file descriptions. Additions write to the index directly. Removals read the index whole,
 * build the shortened copy in memory and hand it to ReplaceWith; the text indexes share
 * RemoveLines for this, while the Eudora tables are decoded entry by entry because the positions
 * of later messages change as well. The add functions describe a message already written, so its
 * position, length and file must be settled before they are called. The picture readers first copy
 * the description and change it when a usable header is found.
 */
#include "mailtransport/mailindex.h"

#include <cstring>
#include <vector>

#include "common/backupfile.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/records/config.h"

namespace tvx {

namespace {

// Ends each field of a FOLDER.BAG line, the last one too.
constexpr char kBagSeparator = '\xDE';
constexpr std::size_t kTocHeader = sizeof(EudoraTocHeader);
constexpr std::size_t kTocEntry = sizeof(EudoraTocEntry);

// A word from a list that may become a file name: no path, no parent, no control.
bool PlainFileName(std::string_view w) {
  // The empty word comes from a line that starts with a blank. The ".." test looks at the whole
  // word, so "a..b" is refused as well.
  if (w.empty() || w.find_first_of("/\\") != std::string_view::npos || w.find("..") != std::string_view::npos)
    return false;
  for (char c : w)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

// The SOUP list `file` of the mail-client directory: the first word of the first
// line that `hit` accepts, + ".MSG".
void SoupLookup(std::string& name, const char* file, bool (*hit)(const std::string& upper)) {
  // Cleared first, so that each way out without a hit leaves an empty name.
  name.clear();
  if (!Cfg) return;
  TextFile f(ResolvedFileName(Cfg->MailTransport.InPath.str() + file));
  if (ResetText(f, false) != kIoOk) return;
  while (!TextEof(f)) {
    std::string line;
    TextReadLine(f, line);
    // The lists separate columns with tabs. As blanks they satisfy both the " EMAIL" kind of test
    // and the search for the end of the first word: "0000002<tab>Email" becomes "0000002 Email".
    for (char& c : line)
      if (c == '\t') c = ' ';
    if (!hit(UpStr(line))) continue;
    const std::string word = line.substr(0, line.find(' '));
    // A hit whose word is refused does not end the search; the next matching line gets its chance.
    if (PlainFileName(word)) {
      name = word + ".MSG";
      break;
    }
  }
  IgnoreResult(TextClose(f));  // read only: nothing to lose
}

// The whole file; false when it cannot be opened.
bool ReadWhole(const std::string& path, std::string& bytes) {
  RecordFile f(path);
  if (f.Open(1, kModeReadShared) != kIoOk) return false;
  std::int64_t size = 0;
  CheckIo(f.Size(size), path);
  bytes.assign(static_cast<std::size_t>(size), '\0');
  std::uint32_t done = 0;
  CheckIo(f.Read(bytes.data(), static_cast<std::uint32_t>(size), done), path);
  // Cut to what was really read, in case the file gave less than its size promised.
  bytes.resize(done);
  CheckIo(f.Close(), path);
  return true;
}

// Puts `bytes` in place of `path` through the copy `temp`, in one rename; on any
// failure `path` stays as it was and the copy goes.
void ReplaceWith(const std::string& path, const std::string& temp, const std::string& bytes) {
  RecordFile t(temp);
  std::uint32_t done = 0;
  // The steps are chained, so a failure skips the rest. The sync comes before the rename, so that
  // the name does not move to a copy whose data is not yet on disk.
  bool ok = RewriteFile(t, 1) == kIoOk && t.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done) == kIoOk &&
            t.Sync() == kIoOk;
  // Closed even after a failed write, and before the copy is renamed or removed; a failing close
  // also stops the rename.
  if (t.IsOpen() && t.Close() != kIoOk) ok = false;
  if (ok && RenameReplacing(temp, path) == kIoOk) {
    IgnoreResult(SyncDirectoryOf(path));  // the rename is made; a lost directory sync loses nothing now
    return;
  }
  IgnoreResult(RemoveName(temp));
}

// The lines of a text, each with its line end.
std::vector<std::string_view> LinesOf(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb" gives "a\r\n" and "b"; the last
  // line needs no line end.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Drops the lines of directory + index that `drop` names; nothing changes when none does.
template <typename Pred>
void RemoveLines(const std::string& directory, const char* index, const char* temp, Pred drop) {
  const std::string path = ResolvedFileName(directory + index);
  std::string bytes;
  if (!ReadWhole(path, bytes)) return;
  std::string kept;
  bool dropped = false;
  // The predicate sees the line without its end, but the line is kept with it, so the surviving
  // lines stay byte for byte as they were.
  for (std::string_view line : LinesOf(bytes)) {
    if (drop(WithoutLineEnd(line))) dropped = true;
    else kept.append(line);
  }
  if (dropped) ReplaceWith(path, directory + temp, kept);
}

// Case-blind, because an index may spell a name differently from the caller: "1.msg" matches
// "1.MSG".
bool SameName(std::string_view a, std::string_view b) { return UpStr(a) == UpStr(b); }

// A field of a FOLDER.BAG line: its separator and line ends become blanks.
std::string BagField(std::string_view s) {
  // A separator or line end inside a subject would otherwise add a field or split the line, and
  // PMMailRemoveFolderBag, which counts separators, would look in the wrong field.
  std::string f(s);
  for (char& c : f)
    if (c == kBagSeparator || c == '\r' || c == '\n' || c == '\0') c = ' ';
  return f;
}

// EntryCount stays 0 here; EudoraAddOutToc counts its entry on top of it.
void NewTocHeader(EudoraTocHeader& h) {
  std::memset(&h, 0, sizeof h);
  h.Head[0] = 0x30;
  h.Head[2] = 0x08;
  StrToChars(h.MailboxName, "Out");
  h.Field40 = 1;
  // Takes offsets from the start of the header, as a dump of the file shows them: 46 lands in
  // Rest[2]. Valid from 44 to 101, the span of Rest.
  auto at = [&h](std::size_t offset, std::uint8_t v) { h.Rest[offset - 44] = v; };
  at(46, 0x41);
  at(48, 0x46);
  at(50, 0x26);
  at(51, 0x02);
  at(52, 0x95);
  at(53, 0x01);
  at(70, 0x02);
  at(72, 0x02);
  at(84, 0x8C);
}

// "hh:mm AM dd-mm-yy" of now on a 12-hour clock, then the zone of the Date header.
std::string EudoraDateText(const datetime& now, std::string_view dateHeader) {
  const bool pm = now.Hour >= 12;
  // Hours 0 and 12 both show as 12, and 13 shows as 1. AM or PM is taken from the full hour above,
  // since the reduced one no longer tells them apart.
  const auto hour = static_cast<std::uint16_t>(now.Hour % 12 == 0 ? 12 : now.Hour % 12);
  std::string text = ExpandTimeMacros("%hh%:%mm%", hour, now.Min, now.Sec) + (pm ? " PM " : " AM ") +
                     ExpandDateMacros("%dd%-%mm%-%yy%", now.Year, now.Month, now.Day);
  // The last blank goes along with the zone: "6 Mar 2005 14:05:09 +0100" adds " +0100". A header
  // without a blank adds nothing.
  const std::size_t blank = dateHeader.rfind(' ');
  if (blank != std::string_view::npos) text.append(dateHeader.substr(blank));
  return text;
}

// A picture description with "(WxHxC) " in front unless a number is in it already.
std::string WithSize(std::string_view description, unsigned w, unsigned h, unsigned c) {
  const std::string ws = std::to_string(w), hs = std::to_string(h), cs = std::to_string(c);
  // One number found is enough to leave the text alone: "Sunset 480 lines" stays as it is for a
  // 640x480 picture.
  for (const std::string* n : {&ws, &hs, &cs})
    if (description.find(*n) != std::string_view::npos) return std::string(description);
  // When the limit cuts, the end of the description goes and the size in front stays.
  return ("(" + ws + "x" + hs + "x" + cs + ") " + std::string(description)).substr(0, kMaxStr);
}

}  // namespace

void SoupEmailArea(std::string& name) {
  SoupLookup(name, "AREAS", [](const std::string& upper) { return upper.find(" EMAIL") != std::string::npos; });
}

void SoupReplyFile(std::string& name) {
  // The line arrives in upper case with its tabs as blanks. A line that begins with " MAIL" has no
  // first word to name a file, hence the test for a position above 0.
  SoupLookup(name, "REPLIES", [](const std::string& upper) {
    const std::size_t at = upper.find(" MAIL");
    return at != std::string::npos && at > 0;
  });
}

void EudoraAddOutToc(const SMTPobj& mail) {
  const std::string path = ResolvedFileName(mail.MailDir.str() + "OUT.TOC");
  RecordFile f(path);
  if (ResetFile(f, 1, true) != kIoOk) return;
  std::int64_t size = 0;
  CheckIo(f.Size(size), path);
  EudoraTocHeader h{};
  // Size 0 stands for a file just created and for an empty one. Otherwise the size must be 104
  // plus a multiple of 220: 324 is one entry and can be extended, 50 is not a table.
  if (size == 0) {
    NewTocHeader(h);
  } else if (static_cast<std::size_t>(size) < kTocHeader || (static_cast<std::size_t>(size) - kTocHeader) % kTocEntry != 0) {
    IgnoreResult(f.Close());  // not a table of contents we can extend: left as it is
    return;
  } else {
    std::uint32_t done = 0;
    CheckIo(f.Seek(0), path);
    CheckIo(f.Read(&h, kTocHeader, done), path);
  }
  h.EntryCount = static_cast<std::uint16_t>(h.EntryCount + 1);

  datetime now{};
  GetNow(now);
  EudoraTocEntry e{};
  std::memset(&e, 0, sizeof e);
  e.Position = mail.MailPos;
  e.Length = mail.WrittenLen;
  // Without a configuration the offset is taken as 0.
  e.Written = DateTimeToUnix(now, static_cast<std::int8_t>(Cfg ? Cfg->TimeZone.get() : 0));
  e.Field12 = 7;
  e.Field16 = 1;
  StrToNulPadded(EudoraDateText(now, mail.DateText.view()), e.Date);
  StrToNulPadded(mail.FromAddr.view(), e.Sender);
  StrToNulPadded(mail.Subject.view(), e.Subject);

  std::uint32_t done = 0;
  CheckIo(f.Seek(0), path);
  CheckIo(f.Write(&h, kTocHeader, done), path);
  // `size` is still the length from before the header was written, so 0 means the entry goes right
  // behind the new header at 104. A table of 324 bytes gets its entry at 324 and grows to 544.
  CheckIo(f.Seek(size == 0 ? static_cast<std::int64_t>(kTocHeader) : size), path);
  CheckIo(f.Write(&e, kTocEntry, done), path);
  CheckIo(f.Close(), path);
}

void EudoraRemoveInToc(const std::string& directory, std::int32_t position) {
  const std::string path = ResolvedFileName(directory + "IN.TOC");
  std::string bytes;
  if (!ReadWhole(path, bytes)) return;
  // The length test must come first: the subtraction is unsigned and would wrap for a file shorter
  // than the header.
  if (bytes.size() < kTocHeader || (bytes.size() - kTocHeader) % kTocEntry != 0) return;
  EudoraTocHeader h{};
  DecodeRecord(bytes.data(), h);
  std::vector<EudoraTocEntry> entries((bytes.size() - kTocHeader) / kTocEntry);
  for (std::size_t i = 0; i < entries.size(); ++i) DecodeRecord(bytes.data() + kTocHeader + i * kTocEntry, entries[i]);

  // entries.size() stands for "not found"; the loop stops at the first match.
  std::size_t removed = entries.size();
  for (std::size_t i = 0; i < entries.size() && removed == entries.size(); ++i)
    if (entries[i].Position == position) removed = i;
  if (removed == entries.size()) return;
  // The messages after the one cut out of the mailbox move up by its length.
  const std::int32_t gap = removed + 1 < entries.size() ? entries[removed + 1].Position - position : 0;
  // Room for the header, which is encoded last, when the number of kept entries is known.
  std::string out(kTocHeader, '\0');
  std::uint16_t count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Position == position) continue;
    EudoraTocEntry e = entries[i];
    if (i > removed) e.Position = e.Position - gap;
    out.resize(out.size() + kTocEntry);
    EncodeRecord(e, out.data() + out.size() - kTocEntry);
    ++count;
  }
  h.EntryCount = count;
  EncodeRecord(h, out.data());
  ReplaceWith(path, directory + "IN.TMP", out);
}

void EudoraRemoveInToc(const std::string& directory,
                       const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges) {
  if (ranges.empty()) return;
  const std::string path = ResolvedFileName(directory + "IN.TOC");
  std::string bytes;
  if (!ReadWhole(path, bytes)) return;
  if (bytes.size() < kTocHeader || (bytes.size() - kTocHeader) % kTocEntry != 0) return;
  EudoraTocHeader h{};
  DecodeRecord(bytes.data(), h);
  std::string out(kTocHeader, '\0');
  std::uint16_t count = 0;
  bool dropped = false;
  for (std::size_t at = kTocHeader; at < bytes.size(); at += kTocEntry) {
    EudoraTocEntry e{};
    DecodeRecord(bytes.data() + at, e);
    // Positions and ranges are both compared as they were before the cut, so the order of the
    // ranges does not matter. They must not overlap, or the shared bytes would be counted twice.
    std::int32_t shift = 0;
    bool cut = false;
    for (const auto& [start, end] : ranges) {
      // The end is exclusive: an entry at `end` is kept and moves. With ranges [100, 250) and
      // [300, 400), an entry at 420 shifts by 150 + 100 and lands at 170.
      if (e.Position >= start && e.Position < end) cut = true;
      else if (e.Position >= end) shift += end - start;
    }
    if (cut) {
      dropped = true;
      continue;
    }
    e.Position = e.Position - shift;
    out.resize(out.size() + kTocEntry);
    EncodeRecord(e, out.data() + out.size() - kTocEntry);
    ++count;
  }
  if (!dropped) return;
  h.EntryCount = count;
  EncodeRecord(h, out.data());
  ReplaceWith(path, directory + "IN.TMP", out);
}

void PMMailAddFolderBag(const SMTPobj& mail) {
  TextFile f(ResolvedFileName(mail.MailDir.str() + "FOLDER.BAG"));
  if (AppendText(f) != kIoOk) return;
  const std::int32_t now = PackedNow();
  // Read from the message file on disk, so that file must be complete by now.
  const std::int32_t size = GetFileSize(ResolvedFileName(mail.MailDir.str() + mail.MailFile.str()));
  // The order is the file format: PMMailRemoveFolderBag expects the message file as the 11th
  // field. The size is in whole kilobytes, rounded down, so 3000 bytes give "2K".
  const std::string fields[] = {"1",
                                mail.AttachFile.empty() ? "0" : "1",
                                ExpandPackedDate("%yy%-%mm%-%dd%", now),
                                ExpandPackedTime("%hh%:%mm%:%ss%", now),
                                mail.Subject.str(),
                                mail.ToAddr.str(),
                                mail.ToName.str(),
                                mail.FromAddr.str(),
                                mail.FromName.str(),
                                IntToStr(size / 1024) + "K",
                                mail.MailFile.str()};
  std::string line;
  for (const std::string& field : fields) line += BagField(field) + kBagSeparator;
  CheckIo(TextWriteLn(f, line), f.name);
  CheckIo(TextClose(f), f.name);
}

void PMMailRemoveFolderBag(const std::string& directory, const std::string& name) {
  RemoveLines(directory, "FOLDER.BAG", "FOLDER.TMP", [&name](std::string_view line) {
    // Steps over ten fields to reach the 11th. A line with fewer separators is not understood and
    // therefore kept.
    for (int field = 1; field < 11; ++field) {
      const std::size_t sep = line.find(kBagSeparator);
      if (sep == std::string_view::npos) return false;
      line.remove_prefix(sep + 1);
    }
    return SameName(line.substr(0, line.find(kBagSeparator)), name);
  });
}

void MR2ICERemoveOut(const std::string& directory, const std::string& name) {
  // "1.msg" gives "1"; a name without a dot is used whole.
  const std::string base = name.substr(0, name.find('.'));
  RemoveLines(directory, "MR2I.OUT", "MR2I.TMP", [&base](std::string_view line) {
    // The first word may be indented, so leading blanks are skipped; a blank line is kept.
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    return SameName(line.substr(0, line.find(' ')), base);
  });
}

void AddGifSize(std::string& result, const std::string& file, std::string_view description) {
  // Set before the file is touched, so a missing or unsuitable picture still yields the plain
  // description.
  result = std::string(description);
  RecordFile f(file);
  if (f.Open(1, kModeReadShared) != kIoOk) return;
  GifHeader g{};
  std::uint32_t done = 0;
  CheckIo(f.Read(&g, sizeof g, done), file);
  CheckIo(f.Close(), file);
  // The length is tested first, so a file that ends inside the header is not judged by the zeros
  // left in `g`.
  if (done < sizeof g || std::memcmp(g.Signature.data(), "GIF87a", 6) != 0) return;
  // Flags 0xF7 have 7 in the low three bits, which gives 1 << 8 = 256 colours.
  result = WithSize(description, g.Width, g.Height, 1u << ((g.Flags & 7) + 1));
}

void AddJpegSize(std::string& result, const std::string& file, std::string_view description) {
  result = std::string(description);
  RecordFile f(file);
  if (f.Open(1, kModeReadShared) != kIoOk) return;
  JfifStart start{};
  std::uint32_t done = 0;
  CheckIo(f.Read(&start, sizeof start, done), file);
  bool found = false;
  JpegSegment seg{};
  if (done == sizeof start) {
    // Past the JFIF thumbnail, segment by segment to the first baseline start of frame.
    std::int64_t pos = static_cast<std::int64_t>(sizeof start) + std::int64_t{start.ThumbWidth} * start.ThumbHeight * 3;
    for (;;) {
      CheckIo(f.Seek(pos), file);
      CheckIo(f.Read(&seg, sizeof seg, done), file);
      if (done < sizeof seg) break;  // a frame header read short counts as none
      // Other segments are stepped over, a progressive frame (0xC2) among them, so a file with no
      // baseline frame runs to its end and keeps its description.
      if (seg.Marker == 0xFF && seg.Code == 0xC0) {
        found = true;
        break;
      }
      // Length counts its own two bytes but not the two of the marker: a length of 67 moves on by
      // 69. The position grows by at least 2 each time, so the walk reaches the end of the file
      // and stops on a short read.
      pos += 2 + seg.Length.get();
    }
  }
  CheckIo(f.Close(), file);
  if (found) result = WithSize(description, seg.Width, seg.Height, 256);
}

}  // namespace tvx
