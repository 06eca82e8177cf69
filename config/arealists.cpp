/*
 * Reads area lists line by line and appends upload entries to a log. FindInAreaList opens a list,
 * draws entries from ReadAreaListLine until a tag matches or the file ends, and closes it again.
 * ReadAreaListLine splits a line by taking words off its front with TakeWord, and what remains is
 * the description.
 */
#include "config/arealists.h"

#include <algorithm>

#include "common/base/runerror.h"
#include "common/dates.h"
#include "common/filehelpers.h"
#include "common/strings.h"
#include "common/textpos.h"

namespace tvx {

namespace {

// The text before the first blank of s (all of s without one); s keeps the rest.
std::string TakeWord(std::string& s) {
  std::size_t blank = s.find(' ');
  std::string word = s.substr(0, blank);
  s = blank == std::string::npos ? std::string() : s.substr(blank);
  TrimBlanks(s);
  return word;
}

}  // namespace

bool ReadAreaListLine(TextFile& f, std::uint8_t mode, std::string& tag, std::string& word2, std::string& word3,
                      std::string& description) {
  tag.clear();
  word2.clear();
  word3.clear();
  description.clear();
  std::string line;
  // An empty tag means that the line gave nothing, so the loop reads on; this is how mode 0 passes
  // over empty lines.
  while (tag.empty() && !TextEndOfFile(f)) {
    TextReadLine(f, line);
    std::replace(line.begin(), line.end(), '\t', ' ');
    TrimBlanks(line);
    if (mode == 0) {
      tag = UpStr(TakeWord(line));
      description = line;
      continue;
    }
    if (line.empty() || line[0] == ';' || line[0] == '%') continue;
    // Drops the leading word: "Area filegate 0 ! Files" becomes "filegate 0 ! Files", giving
    // FILEGATE, "0" and "!". A line of one word keeps it, and it becomes the tag.
    if (std::size_t blank = line.find(' '); blank != std::string::npos) line.erase(0, blank + 1);
    TrimBlanks(line);
    tag = UpStr(TakeWord(line));
    word2 = TakeWord(line);
    word3 = TakeWord(line);
    description = line;
  }
  return !tag.empty();
}

bool FindInAreaList(const std::string& fileName, const std::string& tag, std::uint8_t mode,
                    std::string& description) {
  TextFile f(fileName);
  if (ResetText(f, false) != kIoOk) return false;
  std::string wanted = UpStr(tag), lineTag, word2, word3, desc;
  bool found = false;
  while (!found && ReadAreaListLine(f, mode, lineTag, word2, word3, desc)) found = lineTag == wanted;
  CheckIo(TextClose(f), fileName);
  // Without a match the caller's text stays as it was.
  if (found) description = desc;
  return found;
}

void LogUpload(const std::string& dir, const std::string& fileName) {
  TextFile f(dir + "UPLOAD.LOG");
  if (AppendText(f) != kIoOk) return;
  datetime now;
  GetNow(now);
  std::string name = fileName;
  // The cast keeps bytes from 128 up, negative where char is signed, from passing as control
  // characters.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  std::string line = ExpandDateMacros("%dd%-%mm%-%yy%", now.Year, now.Month, now.Day) + " " +
                     ExpandTimeMacros("%hh%:%mm%:%ss%", now.Hour, now.Min, now.Sec) + " Upload of " + name;
  // The test keeps the unsigned difference from wrapping; longer names are written whole.
  if (name.size() < 13) line.append(13 - name.size(), ' ');
  line += " by TORVEX";
  CheckIo(TextWriteLn(f, line), f.name);
  CheckIo(TextClose(f), f.name);
}

}  // namespace tvx
