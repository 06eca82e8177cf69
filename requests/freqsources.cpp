/*
 * Looks for requested files in three places: listed directories, file-echo areas and the alias
 * file. The three scans share the entry list and the running totals in the context, so limits used
 * up by one are felt by the next. LoadRequestDirs must fill c.dirs before ScanRequestDirs has
 * anything to search. A file stopped by a limit or a password is skipped and flagged on its entry,
 * which later gives the reason for the report.
 */
#include "requests/freqsources.h"

#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "requests/freqreport.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxPassword = 20;
constexpr std::size_t kMaxAlias = 20;

bool CountLeft(const RequestContext& c) { return WithinLimit(c.sentCount, c.numberLimit); }
bool SizeLeft(const RequestContext& c) { return WithinLimit(static_cast<double>(c.sentBytes / 1024), c.sizeLimit); }

// Drops a comment from ";" on, turns tabs into blanks and trims.
std::string CleanListLine(std::string line) {
  CutAtChar(line, ';');
  for (char& ch : line)
    if (ch == '\t') ch = ' ';
  TrimBlanks(line);
  return line;
}

// The size and time tests before a file is sent: false (logged, flagged) when the
// file would pass a limit.
bool PassesLimits(RequestContext& c, RequestEntry& e, const std::string& dir, const SearchRec& s) {
  // The file itself is counted in: 50 KB sent and a file of 60 KB make 110, past a limit of 100.
  // Size is tested first, so a file over both limits is flagged for size only.
  if (!WithinLimit(static_cast<double>((c.sentBytes + s.Size) / 1024), c.sizeLimit)) {
    Log(0, Main, '#', "  Size limit: " + dir + s.Name);
    e.OverSize = true;
    return false;
  }
  if (!WithinLimit(DownloadMinutes(c, s.Size) + c.sentMinutes, c.timeLimit)) {
    Log(0, Main, '#', "  Time limit: " + dir + s.Name);
    e.OverTime = true;
    return false;
  }
  return true;
}

FoundFile Found(const std::string& dir, const SearchRec& s) { return FoundFile{dir, s.Name, s.Size, s.Time}; }

// Searches dir for the entry's name, whatever the case of the files on disk.
bool FindRequested(const std::string& dir, const RequestEntry& e, SearchRec& s) {
  return FindFirst(dir + e.Name.str(), kAttrArchive, s, true) == kIoOk;
}

void SearchDirectory(RequestContext& c, const RequestDir& d) {
  for (auto& e : *c.entries) {
    if (!CountLeft(c) || !TimeLeft(c)) return;
    if (!Searchable(e)) continue;
    SearchRec s;
    if (!FindRequested(d.path, e, s)) continue;
    if (!PasswordAdmits(d.password, e)) {
      e.PasswordError = true;
      Log(0, Main, '!', "  Perr: " + d.path + s.Name);
      continue;
    }
    // Set only when a match was in hand as a limit ran out. With a limit of 3 and four matches,
    // the fourth sets it and OverCount follows; when time ran out after one file, the count is not
    // 3 and OverCount stays off.
    bool filesLeft = false;
    do {
      if (!CountLeft(c) || !TimeLeft(c)) {
        filesLeft = true;
        break;
      }
      // A file over the limits does not end the search: continue goes to the loop condition, so a
      // smaller match further on can still be sent.
      if (!PassesLimits(c, e, d.path, s)) continue;
      if (FileAlreadySent(c, s.Name)) {
        e.Answered = true;
        continue;
      }
      ToBeRepRec rec;
      SendRequestedFile(c, e, Found(d.path, s), SentAreaInfo{}, rec);
    } while (!e.Satisfied && FindNext(s) == kIoOk);
    if (filesLeft && c.numberLimit != 0 && c.sentCount == c.numberLimit) e.OverCount = true;
  }
}

void SearchArea(RequestContext& c, const FileMGRrec& area) {
  const std::string path = area.AreaPath.str();
  const std::string password = RequestDirPassword(c, path);
  const SentAreaInfo info = AreaInfoOf(area);
  for (auto& e : *c.entries) {
    if (!CountLeft(c)) return;
    if (!Searchable(e)) continue;
    SearchRec s;
    if (!FindRequested(path, e, s)) continue;
    do {
      if (!CountLeft(c) || !TimeLeft(c)) break;
      if (!PassesLimits(c, e, path, s)) continue;
      if (!PasswordAdmits(password, e)) {
        e.PasswordError = true;
        Log(0, Main, '#', "  Perr: " + path + s.Name);
        continue;
      }
      if (FileAlreadySent(c, s.Name)) {
        e.Answered = true;
        continue;
      }
      ToBeRepRec rec;
      SendRequestedFile(c, e, Found(path, s), info, rec);
      // Comes after sending, which fills rec. CurNode means something only when NodeFound is set.
      if (NodeCache.NodeFound && NodeCache.CurNode.TicWithFreq) WriteRequestTic(c, rec);
    } while (!e.Satisfied && FindNext(s) == kIoOk);
  }
}

// The first entry whose name is the alias.
RequestEntry* EntryOfAlias(RequestContext& c, const std::string& alias) {
  for (auto& e : *c.entries)
    if (!e.Name.empty() && EqualNoCase(e.Name.view(), alias)) return &e;
  return nullptr;
}

void SendAlias(RequestContext& c, const RequestAlias& a, RequestEntry& e) {
  for (const auto& spec : a.specs) {
    if (!CountLeft(c)) return;
    std::string dir, name, ext;
    SplitPath(spec, dir, name, ext);
    // The alias's own password takes the place of the directory's. Without one, specs in different
    // directories can ask for different passwords, so a refusal skips just this spec.
    const std::string password = !a.password.empty() ? a.password : RequestDirPassword(c, dir);
    if (!PasswordAdmits(password, e)) {
      e.PasswordError = true;
      Log(0, Main, '#', "  Perr: " + spec);
      continue;
    }
    SearchRec s;
    if (FindFirst(spec, kAttrArchive, s, true) != kIoOk) continue;
    bool filesLeft = false;
    do {
      if (!CountLeft(c) || !TimeLeft(c)) {
        filesLeft = true;
        break;
      }
      if (!PassesLimits(c, e, dir, s)) continue;
      // Blanked as soon as one match is within the limits, even if that file was sent before; a
      // later line with the same alias then no longer finds this entry.
      e.Name = "";
      e.Answered = true;
      if (FileAlreadySent(c, s.Name)) continue;
      // Files sent through an alias do not add to the download time.
      ++c.sentCount;
      c.sentBytes += s.Size;
      ToBeRepRec rec;
      RecordSentFile(c, Found(dir, s), SentAreaInfo{}, rec);
    } while (FindNext(s) == kIoOk);
    if (filesLeft && c.numberLimit != 0 && c.sentCount == c.numberLimit) {
      bool after = false;
      for (auto& other : *c.entries) {
        // Raised before the flag is set, so the entry itself and those after it are marked: an
        // alias at the second of four entries marks 2, 3 and 4.
        if (&other == &e) after = true;
        if (after) other.OverCount = true;
      }
    }
  }
}

}  // namespace

bool ParseRequestDirLine(std::string line, RequestDir& dir) {
  line = CleanListLine(std::move(line));
  if (line.empty()) return false;
  dir.path = TakeToken(line, ' ');
  TrimBlanks(line);
  // The slash before the password may be left out: "/srv/files /Key" and "/srv/files Key" both
  // give path /srv/files/ and password Key.
  if (!line.empty() && line.front() == '/') line.erase(0, 1);
  TrimBlanks(line);
  dir.password = line.substr(0, kMaxPassword);
  AddSlash(dir.path, '/');
  return !dir.path.empty();
}

bool ParseAliasLine(std::string line, RequestAlias& alias) {
  line = CleanListLine(std::move(line));
  if (line.empty()) return false;
  std::string text;
  alias.password.clear();
  // A doubled slash is a literal one and a single slash starts the password: "NEWS //files//n.*
  // /Key" gives alias NEWS, spec /files/n.* and password Key.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '/') {
      text += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '/') {
      text += '/';
      ++i;
    } else {
      alias.password = TrimBlanksStr(line.substr(i + 1)).substr(0, kMaxPassword);
      break;
    }
  }
  TrimBlanks(text);
  const auto blank = text.find(' ');
  if (blank == std::string::npos) return false;
  alias.alias = text.substr(0, std::min(blank, kMaxAlias));
  std::string rest = text.substr(blank + 1);
  // The caller reuses one RequestAlias for the whole file, so the specs of the line before must
  // go.
  alias.specs.clear();
  while (!rest.empty()) {
    std::string spec = TakeToken(rest, ' ');
    if (!spec.empty()) alias.specs.push_back(spec);
  }
  return !alias.specs.empty();
}

void LoadRequestDirs(RequestContext& c, const std::string& listFile) {
  if (listFile.empty()) return;
  TextFile f(listFile, 1024);
  if (ResetText(f, false) != kIoOk) return;
  std::string line;
  while (!TextEof(f) && c.dirs.size() < kMaxRequestDirs) {
    TextReadLine(f, line);
    RequestDir d;
    if (ParseRequestDirLine(line, d)) c.dirs.push_back(std::move(d));
  }
  IgnoreResult(TextClose(f));
}

void ScanRequestDirs(RequestContext& c) {
  for (const auto& d : c.dirs) {
    if (!TimeLeft(c) || !AnyPending(c) || !SizeLeft(c) || !CountLeft(c)) return;
    if (PathAlreadySeen(c, d.path)) continue;
    SearchDirectory(c, d);
  }
}

void ScanAreasForRequest(RequestContext& c) {
  if (!FindFArea(SearchType::First, -1)) return;
  // FindFArea stands last in the loop condition, so the area cursor moves on only while something
  // is left to do.
  do {
    const FileMGRrec area = CurFArea;
    // PathAlreadySeen is asked last, so the path of a barred or pass-through area is never put to
    // it.
    if (GroupAllowed(c, area.Group) && (area.AreaFlags & kAreaPassThrough) == 0 &&
        !PathAlreadySeen(c, area.AreaPath.view()))
      SearchArea(c, area);
  } while (CountLeft(c) && SizeLeft(c) && TimeLeft(c) && AnyPending(c) && FindFArea(SearchType::Next, -1));
}

void ScanRequestAliases(RequestContext& c, const std::string& aliasFile) {
  if (aliasFile.empty()) return;
  TextFile f(aliasFile, 1024);
  if (ResetText(f, false) != kIoOk) return;
  std::string line;
  RequestAlias a;
  while (!TextEof(f) && CountLeft(c) && TimeLeft(c)) {
    TextReadLine(f, line);
    if (!ParseAliasLine(line, a)) continue;
    // Aliases are taken in file order, and a line serves only the first entry of that name.
    if (RequestEntry* e = EntryOfAlias(c, a.alias)) SendAlias(c, a, *e);
  }
  IgnoreResult(TextClose(f));
}

}  // namespace tvx
