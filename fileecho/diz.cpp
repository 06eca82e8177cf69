/*
 * Moves a description between CurTic and the FILE_ID.DIZ of an unpacked archive. Reading searches
 * the tree from the top, joins the lines with CR into the long description and trims its ends.
 * Writing wraps the long or short description into the top directory. Both share one width and
 * fail without a CurTic.
 */
#include "fileecho/diz.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/areacache.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "fileecho/archive.h"

namespace tvx {

namespace {

constexpr int kMaxDirLevels = 64;
constexpr char kDizName[] = "FILE_ID.DIZ";

// The FILE_ID.DIZ of the directory itself, in any case; "" when none.
std::string DizIn(const std::vector<DirEntry>& entries, const std::string& directory) {
  for (const DirEntry& e : entries)
    if (e.file && UpStr(e.name) == kDizName) return directory + "/" + e.name;
  return {};
}

// Looks at a directory's own files before any subdirectory, then goes depth first in the order
// ListDirectory gives. At level 64 files are still checked but nothing below is entered, which
// bounds the recursion.
std::string FindDiz(const std::string& directory, int level) {
  const std::vector<DirEntry> entries = ListDirectory(directory);
  std::string found = DizIn(entries, directory);
  if (!found.empty() || level >= kMaxDirLevels) return found;
  for (const DirEntry& e : entries) {
    if (!e.dir) continue;
    found = FindDiz(directory + "/" + e.name, level + 1);
    if (!found.empty()) return found;
  }
  return {};
}

// A zero DescWrap means 45, so the width is never 0 and BreakOnce can subtract 1 from it.
std::size_t Width() { return SetupState.DescWrap ? SetupState.DescWrap : 45; }

// Breaks a line wider than the width once: at its last blank within the width, else
// after the width's characters. True when it was broken.
bool BreakOnce(std::string& line, std::size_t width) {
  if (line.size() <= width) return false;
  // At width 20 the 21 characters "twenty characters ok!" have their last blank at index 17,
  // giving "twenty characters" and "ok!". The second part may still be wider than the width.
  const std::size_t blank = line.find_last_of(' ', width - 1);
  if (blank != std::string::npos) {
    line[blank] = '\r';
  } else {
    line.insert(width, 1, '\r');
  }
  return true;
}

}  // namespace

bool ReadFileIdDiz(const std::string& directory) {
  if (!CurTic) return false;
  const std::string path = FindDiz(WithoutSlash(directory), 0);
  if (path.empty()) return false;
  TextFile f(path);
  if (TextOpenRead(f) != kIoOk) return false;
  Log(1, Main, '#', "Msg  Importing FILE_ID.DIZ description");
  StringRecord& desc = CurTic->LDesc;
  std::string line;
  TextReadLine(f, line);
  // The old text is replaced only once the file is open, so a failed search leaves it alone.
  TextSet(desc, line.substr(0, desc.capacity - 1));
  const std::size_t limit = Cfg ? Cfg->DizMaxLines : 0;
  const std::size_t width = Width();
  std::size_t count = 1;
  // A limit of 0 means no limit. A broken line counts twice: with limit 3, one line and then a
  // broken one bring count to 3 and end the loop.
  while (!TextEof(f) && (limit == 0 || limit > count)) {
    ++count;
    TextReadLine(f, line);
    const std::size_t eof = line.find('\x1A');
    // Ctrl-Z goes first, so that blanks in front of it become trailing ones and are stripped too.
    if (eof != std::string::npos) line.erase(eof, 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (BreakOnce(line, width)) ++count;
    (void)TextAppend(desc, "\r" + line, desc.capacity);  // a line that does not fit is dropped
  }
  IgnoreResult(TextClose(f));
  // Trailing CRs and blanks go (never the first character), then leading CRs.
  std::string text(TextView(desc));
  while (text.size() > 1 && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::size_t first = text.find_first_not_of('\r');
  text = first == std::string::npos ? std::string() : text.substr(first);
  TextSet(desc, text);
  return true;
}

bool WriteFileIdDiz(const std::string& directory) {
  if (!CurTic) return false;
  const std::string longDesc(TextView(CurTic->LDesc));
  const std::string shortDesc = CurTic->Desc.str();
  if (longDesc.empty() && shortDesc.empty()) return false;
  const std::string d = WithoutSlash(directory);
  std::string name = DizIn(ListDirectory(d), d);  // one there already keeps its spelling
  if (name.empty()) name = d + "/" + kDizName;
  // TextNextLine takes each line off its argument, so the loop works on a copy and CurTic keeps
  // its text.
  StringRecord work{};
  TextSet(work, longDesc.empty() ? shortDesc : longDesc);
  std::string bytes;
  const int width = static_cast<int>(Width());
  while (TextLength(work) > 0) bytes += TextNextLine(work, width) + "\r\n";
  if (WriteIntoPlace(name, bytes.data(), bytes.size()) != kIoOk) return false;
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1;
}

}  // namespace tvx
