/*
 * Answers a request from the prebuilt index of files and adds new files to that index.
 * SearchRequestIdx reads it line by line: ReadHeader decides whether this requester may have the
 * area or directory, and ReadFileLine tries each file below it against the pending entries. The
 * IndexHeader carries that decision from a header line to its file lines, so the order of lines
 * matters. A match goes to SendRequestedFile after the disk, the limits and the password have been
 * checked.
 */
#include "requests/freqindex.h"

#include <vector>

#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "requests/freqreport.h"

namespace tvx {

namespace {

constexpr char kAreaLine = 5, kOnceAreaLine = 4, kDirLine = 12, kFileLine = 6;

std::string IndexName() { return ResolvedFileName(SetupDir + "REQUEST.IDX"); }

// The header in force while the index is read.
struct IndexHeader {
  bool searched = false;
  std::string path, tag, password;
};

// Replaces every field of the header, so nothing of the previous area or directory reaches the
// files that follow. An empty tag afterwards marks a request directory.
void ReadHeader(RequestContext& c, char kind, std::string rest, IndexHeader& h) {
  h.path = TakeToken(rest, ' ');
  h.tag.clear();
  // Looked up for area lines too: an area whose path is also a loaded request directory takes that
  // directory's password.
  h.password = RequestDirPassword(c, h.path);
  if (kind == kDirLine) {
    TrimBlanks(rest);
    // A missing level becomes a zero character, which equals none of the levels, so the directory
    // is closed to everyone.
    const char level = rest.empty() ? '\0' : rest.front();
    h.searched = level == '0' || (level == '1' && c.info.Listed) ||
                 (level == '2' && c.info.Listed && c.info.Secure);
    return;
  }
  h.tag = TakeToken(rest, ' ');
  const std::int32_t group = StrToLong(rest);
  // The path is checked only once the group is admitted, and only for the once-per-request kind.
  h.searched = GroupAllowed(c, group) && (kind != kOnceAreaLine || !PathAlreadySeen(c, h.path));
}

// A requested name prepared for the lines of the index: in capitals, with the
// literal start of its name part (up to its first wildcard or "."), which every
// name it matches begins with.
struct IndexPattern {
  std::string upper;
  std::string start;
};

// The result runs parallel to the entries by index, so no entry may be added or removed while the
// index is read. Emptying a name is harmless, because ReadFileLine asks Searchable first.
std::vector<IndexPattern> PreparePatterns(const RequestContext& c) {
  std::vector<IndexPattern> out;
  for (const auto& e : *c.entries) {
    IndexPattern p{UpStr(e.Name.view()), {}};
    // "TOOL*.ZIP" gives "TOOL" and "README.TXT" gives "README", while "*.*" gives an empty start
    // that fits every name. Comparing this start spares most lines the full wildcard match.
    p.start = p.upper.substr(0, p.upper.find_first_of("*?@#."));
    out.push_back(std::move(p));
  }
  return out;
}

// The file of a file line as it is on disk now; false when it is gone.
bool LookUpFile(const std::string& dir, const std::string& name, FoundFile& f) {
  // A line holding a path separator or a wildcard is refused, since it could reach another
  // directory or match some other file.
  if (!SafeRequestName(name) || HasWildcard(name)) return false;
  SearchRec s;
  if (FindFirst(dir + name, kAttrArchive, s, true) != kIoOk) return false;
  f = FoundFile{dir, s.Name, s.Size, s.Time};
  CloseSearch(s);
  return true;
}

// Tries one listed file against each entry. A refusal by limit or password marks that entry alone
// and goes on to the next, as another entry may carry the right password.
void ReadFileLine(RequestContext& c, const IndexHeader& h, const std::vector<IndexPattern>& patterns,
                  std::string rest) {
  const std::string listed = TakeToken(rest, ' ');
  const std::string upper = UpStr(listed);
  FoundFile f;
  bool looked = false, present = false;
  for (std::size_t i = 0; i < c.count(); ++i) {
    RequestEntry& e = c.entry(i);
    const IndexPattern& p = patterns[i];
    if (!Searchable(e) || upper.compare(0, p.start.size(), p.start) != 0 || !MatchWildcard(p.upper, upper)) continue;
    // The disk is asked at the first matching entry only, and the answer serves the remaining
    // ones.
    if (!looked) {
      present = LookUpFile(h.path, listed, f);
      looked = true;
    }
    // A file that is gone is gone for every entry, so the whole line is finished.
    if (!present) return;
    // Counts the files sent so far plus this one in whole kilobytes. With a limit of 100, a total
    // of 102399 bytes is 99 and passes; 102400 is 100 and is refused.
    if (!WithinLimit(static_cast<double>((c.sentBytes + f.size) / 1024), c.sizeLimit)) {
      Log(0, Main, '#', "  Size limit: " + h.path + f.name);
      e.OverSize = true;
      continue;
    }
    if (!WithinLimit(DownloadMinutes(c, f.size) + c.sentMinutes, c.timeLimit)) {
      Log(0, Main, '#', "  Time limit: " + h.path + f.name);
      e.OverTime = true;
      continue;
    }
    if (!PasswordAdmits(h.password, e)) {
      e.PasswordError = true;
      Log(0, Main, '#', "  Perr: " + h.path + f.name);
      continue;
    }
    // Also makes the area current: AreaInfoOf below reads CurFArea, so this lookup has to succeed
    // first.
    if (!h.tag.empty() && !FindFAreaByTag(h.tag)) {
      Log(0, Main, '!', "Unknown fileecho in REQUEST.IDX. Run TVXUTIL CompileRequestIdx to correct.");
      continue;
    }
    if (FileAlreadySent(c, f.name)) {
      // Without this mark the entry would be reported as not found, although the requester already
      // has the file.
      e.Answered = true;
      continue;
    }
    SentAreaInfo area;
    if (!h.tag.empty()) area = AreaInfoOf(CurFArea);
    ToBeRepRec rec;
    SendRequestedFile(c, e, f, area, rec);
    if (!h.tag.empty() && NodeCache.NodeFound && NodeCache.CurNode.TicWithFreq) WriteRequestTic(c, rec);
  }
}

}  // namespace

// Takes path, tag and group from CurFArea, so the caller must have made the right area current.
// The header is repeated for each file, because the last header in the index may belong to another
// area.
void AddRequestIdx(const std::string& fileName) {
  // Both lines in one write, so that a reader never sees a header without its
  // file; a missing index is not created (the maintenance utility compiles it).
  std::string text;
  text += kAreaLine;
  text += CurFArea.AreaPath.str() + " " + CurFArea.Tag.str() + " " + IntToStr(CurFArea.Group) + "\r\n";
  text += kFileLine;
  text += fileName + "\r\n";
  IgnoreResult(AppendToFile(IndexName(), text));
}

bool SearchRequestIdx(RequestContext& c) {
  TextFile f(IndexName(), 4096);
  if (ResetText(f, false) != kIoOk) {
    Log(0, Main, '#', "Unable to open REQUEST.IDX file, scanning areas instead");
    return false;
  }
  IndexHeader h;
  const std::vector<IndexPattern> patterns = PreparePatterns(c);
  std::string line;
  for (std::uint32_t lineNo = 1; !TextEof(f); ++lineNo) {
    // The clock and the entries are checked on every tenth line only, which keeps this cheap on a
    // long index; the number limit is checked on each line.
    if (lineNo % 10 == 0 && (!TimeLeft(c) || !AnyPending(c))) break;
    if (!WithinLimit(c.sentCount, c.numberLimit)) break;
    TextReadLine(f, line);
    if (line.empty()) continue;
    const char kind = line.front();
    if (kind == kAreaLine || kind == kOnceAreaLine || kind == kDirLine)
      ReadHeader(c, kind, line.substr(1), h);
    else if (kind == kFileLine && h.searched)
      ReadFileLine(c, h, patterns, line.substr(1));
  }
  IgnoreResult(TextClose(f));
  return true;
}

}  // namespace tvx
