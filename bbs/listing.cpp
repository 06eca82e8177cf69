/*
 * Reads, classifies and writes the lines of file listings, keeps track of the temporary files
 * their rewrites use, and converts index records. Reading goes from ReadListingLines through
 * ReadLineRest, and the resulting lines can be sorted with IsEntryName and IsContinuationLine.
 * Writing goes from WriteNewEntry, which lays out the columns for a type, to WriteDescLines, which
 * wraps the description under a ListingSettings. CreateListingTemp and RemoveStrayListingTemps
 * work as a pair: the first holds a shared lock on its file, and the second removes only files on
 * which it can get an exclusive one.
 */
#include "bbs/listing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bbs/fileentry.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/records/config.h"

namespace tvx {
namespace {

constexpr std::string_view kEntryMarks = "*+,./:;<=>?[\\]|";

// CP437 line characters of the type-28 frame.
constexpr char kDouble = '\xCD', kSingle = '\xB3';
constexpr std::size_t kFrameWidth = 78;
// Places of the column bars in the title row.
constexpr std::size_t kColumnBars[] = {13, 21, 32};

// A double rule of the frame: `left`, then "=" with `bar` under each column bar
// (none when bar is 0), then `right`.
std::string FrameRule(char left, char bar, char right) {
  std::string rule(kFrameWidth, kDouble);
  rule.front() = left;
  rule.back() = right;
  // The places count from 0. In the title row the left bar is at 0 and the 12 characters of the
  // name column follow, so the next bar stands at 13.
  if (bar != 0)
    for (std::size_t at : kColumnBars) rule[at] = bar;
  return rule;
}

}  // namespace

bool IsEntryName(std::string_view word, bool lowerCaseMarks) {
  if (word.empty() || word.size() > 12) return false;
  // Only the first dot counts. "A.B.C" has it at 1 with three characters after it and passes,
  // while "ABCDEFGHI.TX" has it at 9 and fails.
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) {
    if (word.size() > 8) return false;
  } else if (dot > 8 || word.size() - dot - 1 > 3) {
    return false;
  }
  // The dot is itself one of the marks, so a dotted word that got this far passes here. The test
  // really decides for words without a dot: "READ+ME" passes and "README" does not.
  if (word.find_first_of(kEntryMarks) != std::string_view::npos) return true;
  return lowerCaseMarks && word.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
}

bool IsContinuationLine(std::string_view line, char c, std::uint8_t indent) {
  // Counted from 1, so the character itself is line[p - 1]. Widening before the addition keeps an
  // indent of 255 from wrapping to 0.
  const std::size_t p = std::size_t{indent} + 1;
  if (line.size() < p || line[p - 1] != c) return false;
  const std::size_t firstNonBlank = line.find_first_not_of(' ');
  if (firstNonBlank == p - 1) return true;
  // A line of blanks alone counts with its full length. With c a blank and indent 2, three leading
  // blanks continue an entry, but "x  " does not, since it starts with none.
  const std::size_t blanks = firstNonBlank == std::string_view::npos ? line.size() : firstNonBlank;
  return c == ' ' && blanks > p - 1;
}

bool IsContinuationLine(std::string_view line) {
  if (Cfg == nullptr) return IsContinuationLine(line, '+', 0);
  return IsContinuationLine(line, Cfg->ContinuationChar, Cfg->ContinuationIndent);
}

std::vector<std::string> ListingHeaderLines(std::uint8_t type) {
  switch (type) {
    case 8:
      return {"Filename       Size      Date    Description of File Contents",
              "============ ========  ========  ============================================"};
    case 28: {
      std::string blankRow(kFrameWidth, ' ');
      blankRow.front() = blankRow.back() = kSingle;
      // Each \xB3 is followed by a blank or the closing quote, which ends the hex escape. A hex
      // digit placed directly after it would be read as part of the escape.
      std::string titles =
          "\xB3 File Name  \xB3  Size \xB3   Date   \xB3    File Description                        \xB3";
      return {FrameRule('\xD5', 0, '\xB8'), blankRow, FrameRule('\xC6', '\xD1', '\xB5'), titles,
              FrameRule('\xD4', '\xCF', '\xBE')};
    }
    default: return {};
  }
}

std::string_view ListingNameWord(std::string_view line, std::uint8_t type) {
  if (type == 17) {
    const std::size_t pathEnd = line.find(' ');
    // A type-17 line with no blank has only the path word, so there is no name to give. The same
    // empty result comes when nothing but blanks follow the path.
    if (pathEnd == std::string_view::npos) return {};
    const std::size_t next = line.find_first_not_of(' ', pathEnd);
    line = next == std::string_view::npos ? std::string_view{} : line.substr(next);
  }
  return line.substr(0, line.find(' '));
}

// The text is appended, not replaced, so a caller that wants one line must pass an empty string.
// An empty line returns true with nothing added; only the end of the listing returns false.
bool ReadLineRest(TextFile& f, std::string& text) {
  if (TextEof(f) || f.buffer[f.bufPos] == kListingEnd) return false;
  for (;;) {
    // Reached at the end of the file after some text was taken: a last line without a line end
    // still counts as a line.
    if (TextEof(f)) return true;
    const char* bytes = reinterpret_cast<const char*>(f.buffer.data());
    std::size_t i = f.bufPos;
    while (i < f.bufEnd && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != kListingEnd) ++i;
    text.append(bytes + f.bufPos, i - f.bufPos);
    f.bufPos = i;
    // The line runs past the buffered bytes. The part so far is already in text, and the next
    // round asks TextEof before it looks at the buffer again.
    if (i == f.bufEnd) continue;
    const char end = bytes[i];
    if (end == kListingEnd) return true;  // stays, so that the next read ends the listing
    ++f.bufPos;
    // TextEof is asked before the next byte is looked at, because the CR may be the last byte in
    // the buffer and its LF not yet there.
    if (end == '\r' && !TextEof(f) && f.buffer[f.bufPos] == '\n') ++f.bufPos;
    return true;
  }
}

std::vector<std::string> ReadListingLines(TextFile& f) {
  TextSeek(f, 0);
  std::vector<std::string> lines;
  for (std::string line; ReadLineRest(f, line); line.clear()) lines.push_back(line);
  return lines;
}

void CopyLineRest(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

std::string ListingDir(const std::string& listing) {
  std::string dir, name, ext;
  SplitPath(listing, dir, name, ext);
  return dir;
}

ListingSettings ConfiguredListingSettings() {
  ListingSettings s;
  if (Cfg == nullptr) return s;
  s.continuationChar = Cfg->ContinuationChar;
  s.indent = Cfg->ContinuationIndent;
  s.blanksAfter = Cfg->BlanksAfterContinuation;
  s.width = Cfg->DescWrapWidth;
  s.oneLine = Cfg->DescJoinLines;
  s.prefix = Cfg->DescPrefix.str();
  return s;
}

void WriteDescLines(std::vector<std::string>& lines, std::string first, const filerecord& entry,
                    std::uint8_t type, const ListingSettings& settings) {
  // A configured width wins over the type's default.
  const int width = settings.width != 0 ? settings.width : (type == 11 ? 41 : 45);
  if (!settings.prefix.empty()) first += settings.prefix + " ";
  // A buffer of the description's own length, not of the record's capacity.
  const std::string_view desc = TextView(entry.Desc);
  // TextNextLine takes its line off the front of this copy, which is what ends the loop; the entry
  // keeps its description.
  std::vector<char> text(desc.begin(), desc.end());
  text.push_back('\0');
  const bool joined = settings.oneLine || type == 30;
  bool firstLine = true;
  while (TextLength(text) > 0) {
    const std::string part = TextNextLine(text, width);
    if (firstLine) {
      first += part;
      if (!joined) lines.push_back(first);
      firstLine = false;
    } else if (joined) {
      first += (type == 30 ? "@n" : " ") + part;
    } else {
      // The blanks put the character at indent + 1, where IsContinuationLine looks for it when
      // given the same settings. With indent 0, "+", one blank after and type 17, the part "more"
      // becomes "+> more".
      std::string cont = CharStr(' ', settings.indent) + settings.continuationChar;
      if (type == 17) cont += '>';
      cont += CharStr(' ', settings.blanksAfter) + part;
      lines.push_back(cont);
    }
  }
  // A joined entry is pushed only here, once complete. An empty description never enters the loop,
  // so its entry line is pushed here too.
  if (firstLine || joined) lines.push_back(first);
}

std::vector<std::string> WriteNewEntry(const filerecord& entry, std::uint8_t type, std::string_view downloadDir,
                                       const ListingSettings& settings) {
  const std::string name = entry.Name.str();
  const std::string size = std::to_string(std::int32_t{entry.Size});
  // A name of 12 or more characters goes in whole and moves the later columns right.
  const std::string name12 = name.size() >= 12 ? name : PadRight(name, 12, ' ');
  std::string line;
  switch (type) {
    case 8:
    case 28: line = name12 + PadLeftBlanks(size, 9) + "  " + FormatListDate(entry.Date, '-') + "  "; break;
    case 9: line = name12 + PadLeftBlanks(IntToStrSep(entry.Size), 9) + "  " + FormatListDate(entry.Date, '-') + "  "; break;
    case 11: line = name12 + PadLeftBlanks(size, 10) + "  " + FormatListDate(entry.Date, '-') + "  "; break;
    case 20: line = name12 + PadLeftBlanks(size, 9) + " " + FormatListDate(entry.Date, '-') + " "; break;
    // The name appears twice: directly behind downloadDir, with nothing put between them, and
    // again as the padded word that ListingNameWord looks for in this type.
    case 17: line = std::string(downloadDir) + name + " " + name12 + " "; break;
    case 30: line = name + " "; break;
    default: line = name12 + " "; break;
  }
  std::vector<std::string> lines;
  WriteDescLines(lines, line, entry, type, settings);
  return lines;
}

namespace {

constexpr std::string_view kTempHead = "FILES", kTempTail = ".TMP";

// "FILES", one to eight digits, ".TMP", compared without regard to case.
bool IsListingTempName(std::string_view name) {
  // The "<=" demands at least one digit: "FILES.TMP" is 9 characters, exactly head plus tail, and
  // is refused.
  if (name.size() <= kTempHead.size() + kTempTail.size()) return false;
  if (UpStr(name.substr(0, kTempHead.size())) != kTempHead ||
      UpStr(name.substr(name.size() - kTempTail.size())) != kTempTail)
    return false;
  const std::string_view digits = name.substr(kTempHead.size(), name.size() - kTempHead.size() - kTempTail.size());
  return digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int CreateListingTemp(const std::string& dir, std::string& name) {
  // A cleaner that took the file between its creation and the flock has removed it
  // (it unlinks while it holds its own lock): the name is gone, take another.
  for (int tries = 0; tries < 100; ++tries) {
    const int fd = CreateTempFile(dir + std::string(kTempHead), name);
    if (fd < 0) return fd;
    struct stat st {};
    // A signal can interrupt the wait for the lock, so EINTR tries again.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    // A link count of 0 means the name was unlinked while the file was still open here. Such a
    // file could not be found by name later, so it is closed and another is made.
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

void RemoveStrayListingTemps(const std::string& dir) {
  SearchRec s;
  std::vector<std::string> names;
  for (IoResult r = FindFirst(dir + "*.*", kAttrAnyFile, s); r == kIoOk; r = FindNext(s))
    if (IsListingTempName(s.Name) && (s.Attr & kAttrDirectory) == 0) names.push_back(s.Name);
  // The names are collected and the search closed before anything is deleted, so the directory is
  // not changed while it is being walked.
  CloseSearch(s);
  for (const std::string& n : names) {
    const std::string path = dir + n;
    // O_NOFOLLOW refuses a symbolic link under such a name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // held describes the opened file and now describes what the name points to after the lock is
    // taken. Unless device and inode agree, the name has passed to another file and is left alone.
    // LOCK_NB makes a file in use fail at once instead of waiting for its rewrite.
    struct stat held {}, now {};
    // Unheld: no rewrite has it open. The name must still be this file when it goes.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev &&
        ::unlink(path.c_str()) == 0)
      Log(0, Main, '?', "Removed " + path + ", left behind by an interrupted rewrite");
    ::close(fd);
  }
}

ProIndexRec MakeProIndexRec(std::string_view name, std::uint16_t area) {
  ProIndexRec rec{};
  const std::string_view cut = name.substr(0, rec.Name.size());
  std::copy(cut.begin(), cut.end(), rec.Name.begin());
  rec.Area = area;
  return rec;
}

std::string ProIndexName(const ProIndexRec& rec) {
  // A name of 13 characters fills the field and has no NUL; find then returns the end of the array
  // and the whole field is the name.
  const auto end = std::find(rec.Name.begin(), rec.Name.end(), '\0');
  return std::string(rec.Name.begin(), end);
}

}  // namespace tvx
