/*
 * Points entries of the configured alias file at a new file, selected either by alias name or by a
 * mask on the old file names. Prepare finds the alias file, checks the values and reads the whole
 * file; Records then handles the binary layout, and ByNameText or ByMaskText the text layout. Each
 * builds the new contents in memory and calls Rewrite only when something changed, which replaces
 * the file through a temporary one. The callers get no result: refusals and failed replacements go
 * to the log, while a missing or unreadable alias file ends the update silently.
 */
#include "fileecho/alias.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/state.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/wildcard.h"
#include "config/records/config.h"
#include "fileecho/alias_internal.h"
#include "fileecho/archive.h"

namespace tvx {

// Its `rename` member, when set, takes the place of RenameReplacing in Rewrite.
AliasStateRec AliasState;

namespace {

// Exists for the side effect of its initializer, which registers the reset at program start.
const bool kRegistered = RegisterStateReset([] { AliasState = AliasStateRec{}; });

constexpr char kTempName[] = "TMPALIAS.$$$";

// The alias file and its format, or nothing when none is configured or it is missing.
struct AliasFile {
  std::string name;
  // True for fixed-size AliasRecord entries, false for text lines.
  bool records = false;
  std::string prefix;  // "@" for Binkley and McMail names
};

std::optional<AliasFile> TheAliasFile() {
  if (!Cfg) return std::nullopt;
  std::string configured = Cfg->AliasFile.str();
  TrimBlanks(configured);
  if (configured.empty()) return std::nullopt;
  AliasFile f;
  f.name = ResolvedFileName(configured);
  if (!IsRegularFile(f.name)) return std::nullopt;  // never created
  const bool plain = Cfg->FileRequest.PlainAliasFormat;
  // PlainAliasFormat overrides the mailer: it selects text lines without a prefix.
  f.records = Cfg->MailerMode == PortalOfPower && !plain;
  if ((Cfg->MailerMode == BinkleyMode || Cfg->MailerMode == McMailMode) && !plain) f.prefix = "@";
  return f;
}

// In a text alias file a blank separates items, ";" starts the comment and a line feed ends the
// entry, so a value holding one of them would break the line. The cast keeps bytes above 127 from
// comparing as negative and being refused.
bool HasBadCharacter(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == ' ' || c == ';') return true;
  }
  return false;
}

// The reason a value from a received file may not go into the alias file; "" when it may.
std::string Refusal(std::string_view alias, std::string_view path, bool records) {
  if (alias.empty() || HasBadCharacter(alias) || alias.front() == '/')
    return "the alias is empty or holds a blank, \";\", a control character or a leading \"/\"";
  if (HasBadCharacter(path)) return "the path holds a blank, \";\" or a control character";
  // These are the lengths the record can take; the path field is a PString<79>.
  if (records && (alias.size() > 20 || path.size() > 79)) return "too long for the alias record";
  return {};
}

// Keeps the separator: "/files/a.zip" gives "/files/", and a bare name gives "". NameOf returns
// the rest.
std::string DirOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}
std::string NameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// True when both name one directory: their canonical paths, else their texts in
// capitals without the trailing separator.
bool SameDir(const std::string& a, const std::string& b) {
  auto canonical = [](std::string d) {
    while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    // realpath may fill up to PATH_MAX bytes.
    char buf[PATH_MAX];
    if (::realpath(d.c_str(), buf)) return std::string(buf);
    // Reached when the directory cannot be resolved, for instance because it does not exist. An
    // empty directory ends here too and equals only another empty one.
    return UpStr(d);
  };
  return canonical(a) == canonical(b);
}

// The file as read, split into lines with their line ends kept.
struct Line {
  // Keeping each line end lets untouched lines go back byte for byte, even in a file with mixed
  // ends.
  std::string text, end;
};
std::vector<Line> SplitLines(const std::string& bytes) {
  std::vector<Line> lines;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t lf = bytes.find('\n', from);
    const std::size_t stop = lf == std::string::npos ? bytes.size() : lf;
    std::size_t textEnd = stop;
    if (textEnd > from && bytes[textEnd - 1] == '\r') --textEnd;
    // "a\r\nb" gives "a" with "\r\n" and "b" with an empty end; all texts and ends joined are the
    // input again.
    lines.push_back({bytes.substr(from, textEnd - from), bytes.substr(textEnd, (lf == std::string::npos ? stop : lf + 1) - textEnd)});
    from = lf == std::string::npos ? bytes.size() : lf + 1;
  }
  return lines;
}

bool ReadWhole(const std::string& name, std::string& bytes) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    ok = ReadAllBytes(fd, bytes.data(), bytes.size(), done) == 0;
    // Cuts the buffer to what was really read, in case the file became shorter after fstat.
    bytes.resize(done);
  }
  ::close(fd);
  return ok;
}

// Puts the new bytes in place of the alias file through "TMPALIAS.$$$" beside it.
void Rewrite(const AliasFile& f, const std::string& bytes) {
  // The temporary file has to be in the same directory, because a rename cannot cross file
  // systems.
  const std::string temp = DirOf(f.name) + kTempName;
  struct stat st {};
  // Only a regular file is removed. Anything else with that name stays, and O_EXCL then makes the
  // open below fail with the alias file untouched.
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());  // left by a crash
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // nothing is changed
  std::size_t done = 0;
  // The data must be on disk before the rename, or a power failure could leave the new name with
  // incomplete contents.
  bool ok = WriteAllBytes(fd, bytes.data(), bytes.size(), done) == 0 && ::fsync(fd) == 0;
  const int old = ::open(f.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (old >= 0) {
    IgnoreResult(CopyOwnerAndMode(old, fd));
    ::close(old);
  }
  // close stands first so that it runs even after a failed write; its own error also prevents the
  // rename.
  ok = ::close(fd) == 0 && ok;
  const auto rename = AliasState.rename ? AliasState.rename : &RenameReplacing;
  if (ok && rename(temp, f.name) == kIoOk) {
    // Syncing the directory makes the rename itself last; a failure here no longer matters to the
    // result.
    IgnoreResult(SyncDirectoryOf(f.name));
    return;
  }
  ::unlink(temp.c_str());
  Log(4, Main, '?', "Error updating alias file " + f.name);
}

// Called while the new contents are being built, so when Rewrite fails its error follows this
// message.
void LogUpdate(const AliasFile& f, const std::string& path) { Log(4, Main, '#', "Updating " + f.name + " with " + path); }

void LogOtherDirectory(const std::string& alias, const std::string& current) {
  Log(4, Main, '?', "Warn Alias " + ShownName(alias) + " points into another directory (" + ShownName(current) +
                        "); left as it is");
}

// The parts of a text line: what comes before the comment, and the comment with
// the blanks in front of it.
void SplitComment(const std::string& text, std::string& rest, std::string& comment) {
  // rest and comment together are always the whole text, so callers can change one and append the
  // other: "GAMES /f/a.zip  ; new" splits into "GAMES /f/a.zip" and "  ; new".
  const std::size_t semi = text.find(';');
  std::size_t cut = semi == std::string::npos ? text.size() : semi;
  while (cut > 0 && semi != std::string::npos && text[cut - 1] == ' ') --cut;
  rest = text.substr(0, cut);
  comment = text.substr(cut);
}

// The blank-separated items of a text with their start columns.
struct Item {
  std::string text;
  std::size_t at;
};
std::vector<Item> Items(const std::string& rest) {
  std::vector<Item> items;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i >= rest.size()) break;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
    items.push_back({rest.substr(start, i - start), start});
  }
  return items;
}

// An entry starts in the first column and has a blank after its first word; other lines are copied
// as they are.
bool IsAliasLine(const std::string& rest) {
  return !rest.empty() && rest[0] != ';' && rest[0] != ' ' && rest.find(' ') != std::string::npos;
}

// An option item: a last item of "/" and a word without another "/" ("/P").
bool IsOption(const std::vector<Item>& items, std::size_t i) {
  // The alias and the item after it never count as options, whatever they look like. As a third
  // and last item "/P" is one, while "/f/a.zip" is a path because of its second "/".
  return i + 1 == items.size() && i >= 2 && items[i].text.size() > 1 && items[i].text[0] == '/' &&
         items[i].text.find('/', 1) == std::string::npos;
}

// Puts at least one blank after the head: "GAMES" with column 10 gets five, a head of 12
// characters gets one.
std::string Padded(const std::string& head, std::size_t column) {
  return head + std::string(column > head.size() ? column - head.size() : 1, ' ');
}

// Copies the lines in one pass and replaces the path of matching entries. Without a match a new
// entry is added, either before the first line that starts with "*" but not "*.", or at the end.
void ByNameText(const AliasFile& f, const std::string& bytes, const std::string& dir, const std::string& path,
                const std::string& alias) {
  std::vector<Line> lines = SplitLines(bytes);
  // New lines end as the first line does, and with CR LF when the file gives no example.
  const std::string end = lines.empty() || lines.front().end.empty() ? "\r\n" : lines.front().end;
  std::size_t column = 0;
  bool haveColumn = false, found = false, changed = false;
  std::string out;
  const std::string upperAlias = UpStr(alias);
  for (const Line& line : lines) {
    std::string rest, comment;
    SplitComment(line.text, rest, comment);
    const bool aliasLine = IsAliasLine(rest);
    const std::vector<Item> items = Items(rest);
    // The first entry with a path sets the column at which written paths are aligned.
    if (aliasLine && !haveColumn && items.size() >= 2) {
      column = items[1].at;
      haveColumn = true;
    }
    if (!found && !rest.empty() && rest[0] == '*' && rest.compare(0, 2, "*.") != 0) {
      out += Padded(f.prefix + alias, haveColumn ? column : 0) + path + end;
      LogUpdate(f, path);
      found = changed = true;
    }
    if (aliasLine && !items.empty()) {
      std::string name = items[0].text;
      // The prefix is taken off for comparing and put back when writing, so an entry that lacked
      // it gains it.
      if (!f.prefix.empty() && name.rfind(f.prefix, 0) == 0) name.erase(0, f.prefix.size());
      if (UpStr(name) == upperAlias) {
        // Set even when the entry points elsewhere and is left alone; otherwise a second entry
        // with the same alias would be added at the end.
        found = true;
        const std::string current = items.size() >= 2 ? items[1].text : std::string();
        if (!current.empty() && !SameDir(DirOf(current), dir)) {
          LogOtherDirectory(alias, current);
        } else {
          // Writes the name from the file and not the argument, which keeps its capitals as they
          // were.
          out += Padded(f.prefix + name, haveColumn ? column : 0) + path + comment + line.end;
          LogUpdate(f, path);
          changed = true;
          continue;
        }
      }
    }
    out += line.text + line.end;
  }
  if (!found) {
    // A last line without an end needs one first, or the new entry would be joined to it.
    if (!out.empty() && lines.back().end.empty()) out += end;
    out += Padded(f.prefix + alias, haveColumn ? column : 0) + path + end;
    LogUpdate(f, path);
    changed = true;
  }
  if (changed) Rewrite(f, out);
}

void ByMaskText(const AliasFile& f, const std::string& bytes, const std::string& dir, const std::string& path,
                const std::string& mask) {
  std::string out;
  bool changed = false;
  for (const Line& line : SplitLines(bytes)) {
    std::string rest, comment;
    SplitComment(line.text, rest, comment);
    const std::vector<Item> items = Items(rest);
    bool lineChanged = false;
    std::string rebuilt;
    if (IsAliasLine(rest)) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::string text = items[i].text;
        // Replaces an item only when it lies in the same directory and its file name matches the
        // mask. The alias itself and a closing option are passed over, and an item that already
        // holds the new path is no change.
        if (i >= 1 && !IsOption(items, i) && SameDir(DirOf(text), dir) && MatchWildcard(mask, NameOf(text)) &&
            text != path) {
          text = path;
          lineChanged = true;
        }
        if (i == 0) {
          rebuilt = rest.substr(0, items[0].at) + text;
        } else {
          // Later items keep their column while there is room. If the line has grown to 23
          // characters and the item stood at 20, it follows after one blank, at 24.
          rebuilt = rebuilt.size() < items[i].at ? Padded(rebuilt, items[i].at) : rebuilt + " ";
          rebuilt += text;
        }
      }
    }
    if (lineChanged) {
      out += rebuilt + comment + line.end;
      LogUpdate(f, path);
      changed = true;
    } else {
      // The original text is copied, not the rebuilt one, so the spacing of unchanged lines
      // survives.
      out += line.text + line.end;
    }
  }
  if (changed) Rewrite(f, out);
}

// The record format: by name (mask empty) or by mask.
void Records(const AliasFile& f, std::string bytes, const std::string& dir, const std::string& path,
             const std::string& alias, const std::string& mask) {
  bool changed = false;
  // Works directly in its own copy of the bytes; a remainder shorter than one record is left as it
  // is. Unlike the text format, a name without a record is not added.
  for (std::size_t at = 0; at + sizeof(AliasRecord) <= bytes.size(); at += sizeof(AliasRecord)) {
    AliasRecord r{};
    DecodeRecord(bytes.data() + at, r);
    const std::string current = r.Path.str();
    bool take = false;
    if (mask.empty()) {
      if (UpStr(r.Name.str()) != UpStr(alias)) continue;
      if (!current.empty() && !SameDir(DirOf(current), dir)) {
        LogOtherDirectory(alias, current);
        continue;
      }
      take = true;
    } else {
      take = SameDir(DirOf(current), dir) && MatchWildcard(mask, NameOf(current));
    }
    // A record that already holds the path causes neither a log line nor a rewrite.
    if (!take || current == path) continue;
    // Emptied first so that nothing of a longer old path can remain behind the new one.
    r.Path = PString<79>{};
    r.Path = path;
    EncodeRecord(r, bytes.data() + at);
    LogUpdate(f, path);
    changed = true;
  }
  if (changed) Rewrite(f, bytes);
}

std::string JoinPath(const std::string& directory, const std::string& fileName) {
  return directory.empty() || directory.back() == '/' ? directory + fileName : directory + "/" + fileName;
}

// The alias file with its bytes and the new path, once the values passed the check;
// nothing when there is no alias file or a value was refused (logged).
struct Prepared {
  AliasFile file;
  std::string path, bytes;
};
std::optional<Prepared> Prepare(const std::string& directory, const std::string& fileName, const std::string& alias,
                                const std::string& shown) {
  // Looked up before the check, so without an alias file no refusal is logged.
  const std::optional<AliasFile> f = TheAliasFile();
  if (!f) return std::nullopt;
  Prepared p{*f, JoinPath(directory, fileName), {}};
  const std::string why = Refusal(alias, p.path, f->records);
  if (!why.empty()) {
    Log(4, Main, '?', "Warn Alias " + shown + " not updated: " + why);
    return std::nullopt;
  }
  if (!ReadWhole(f->name, p.bytes)) return std::nullopt;
  return p;
}

}  // namespace

void UpdateAliasByName(const std::string& directory, const std::string& fileName, const std::string& alias) {
  const std::optional<Prepared> p = Prepare(directory, fileName, alias, ShownName(alias));
  if (!p) return;
  if (p->file.records) {
    Records(p->file, p->bytes, directory, p->path, alias, "");
  } else {
    ByNameText(p->file, p->bytes, directory, p->path, alias);
  }
}

void UpdateAliasByMask(const std::string& directory, const std::string& fileName, const std::string& mask) {
  // There is no alias in this case, but Refusal rejects an empty one, so "x" is passed to get the
  // path checked.
  const std::optional<Prepared> p = Prepare(directory, fileName, "x", "of " + ShownName(JoinPath(directory, fileName)));
  if (!p) return;
  if (p->file.records) {
    // Records takes an empty mask to mean a search by name, so an empty mask is passed as "*".
    Records(p->file, p->bytes, directory, p->path, "", mask.empty() ? "*" : mask);
  } else {
    ByMaskText(p->file, p->bytes, directory, p->path, mask);
  }
}

}  // namespace tvx
