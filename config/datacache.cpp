/*
 * Opens a data file together with its index, ends the run when that cannot succeed, and derives
 * directory names for new file echoes. OpenDataPair reports absent files to its caller but halts
 * by itself on a lasting lock. MakeAreaDirName turns the tag into an 8.3 name and compares it with
 * a listing of the target directory; it creates nothing, so the name is free only as of that
 * listing.
 */
#include "config/datacache.h"

#include <cstdio>
#include <set>

#include "common/program.h"
#include "common/fileio.h"
#include "common/containers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"

namespace tvx {

std::string_view DataFileName(std::uint8_t number) {
  static constexpr std::string_view kNames[] = {"HATCH",    "FAREAS",  "MGICFILE", "NODEFILE",
                                                "REPORTS",  "GRPFILE", "MAREAS"};
  if (number < 1 || number > 7) return "<error>";
  return kNames[number - 1];
}

void FatalFileMissing(std::uint8_t number) {
  Log(0, Main, '!', "File missing " + std::string(DataFileName(number)) + ".tvx");
  Halt(254);
}

void FatalIndexError(std::uint8_t number) {
  Log(0, Main, '!', "Unrecoverable error encountered with " + std::string(DataFileName(number)) + ".idx index file");
  Log(0, Main, '!', "Please run VSETUP INDEX to rebuild the index files.");
  Halt(254);
}

PairOpen OpenDataPair(IndexedDataFile& file, void (*wait)(), std::string& missing) {
  const std::string base = SetupDir + std::string(file.Kind().baseName);
  // Existence is checked anew after each failed open, so a file that vanishes while waiting ends
  // the loop at once instead of counting as locked. With a steady lock there are 31 open attempts
  // with 30 waits between them.
  for (int tries = 0; !file.Open(SetupDir); ++tries) {
    std::string data = ResolvedFileName(base + ".TVX"), index = ResolvedFileName(base + ".IDX");
    bool hasData = IsPlainFile(data), hasIndex = IsPlainFile(index);
    if (!hasData && !hasIndex) return PairOpen::Missing;
    if (!hasData || !hasIndex) {
      missing = hasData ? index : data;
      return PairOpen::OneMissing;
    }
    if (tries >= 30) {
      Log(0, Main, '!', "File locked " + data);
      Halt(254);
    }
    if (wait) wait();
    else WaitSeconds(1);
  }
  return PairOpen::Opened;
}

namespace {

bool SafeDirChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The names of the entries of directory, in capitals.
std::set<std::string> EntriesOf(const std::string& directory) {
  std::set<std::string> names;
  SearchRec s;
  for (IoResult r = FindFirst(directory + "*", kAttrAnyFile, s); r == 0; r = FindNext(s)) names.insert(Upper(s.Name));
  CloseSearch(s);
  return names;
}

}  // namespace

std::string AreaDirNameFromTag(std::string_view tag) {
  std::string t(tag);
  std::size_t dot = t.find('.');
  // A dot that cannot separate an 8.3 name goes, with every other dot.
  if (dot != std::string::npos && (t.size() - dot - 1 > 3 || dot + 1 > 9)) {
    std::string kept;
    for (char c : t)
      if (c != '.') kept += c;
    t = kept;
  }
  // A tag without a dot is split after eight characters: PROGRAMMING becomes PROGRAMM.ING.
  // NEWFILES.UTIL lost its dot above for its four-letter extension, gets it back here, and is cut
  // to NEWFILES.UTI below.
  if (t.size() > 8) t.insert(8, ".");
  dot = t.find('.');
  // The split is at the first dot, so a later one lands in the extension and turns into "_": A.B.C
  // gives A.B_C.
  std::string name = t.substr(0, dot), ext = dot == std::string::npos ? "" : t.substr(dot + 1);
  name = name.substr(0, 8);
  ext = ext.substr(0, 3);
  for (std::string* part : {&name, &ext})
    for (char& c : *part)
      if (c == '.' || !SafeDirChar(c)) c = '_';
  // A tag that is empty or starts with a dot leaves no name part; "_" stands in, so ".." comes out
  // as "_._" and cannot name the parent directory.
  if (name.empty()) name = "_";
  if (name[0] == '-') name[0] = '_';
  return ext.empty() ? name : name + "." + ext;
}

std::string MakeAreaDirName(const std::string& base, const FileMGRrec& area, bool fromTag) {
  std::string dir = base;
  if (fromTag) {
    std::string name = AreaDirNameFromTag(area.Tag.view());
    // The entries of the directory that base names (base may end in a name prefix).
    std::size_t dirEnd = base.find_last_of("/\\") + 1;
    std::set<std::string> taken = EntriesOf(base.substr(0, dirEnd));
    // The counter replaces the extension instead of following it, which keeps the name in 8.3
    // form: PROGRAMM.ING becomes PROGRAMM.000.
    std::string stem = base + name.substr(0, name.find('.'));
    std::string candidate = base + name;
    for (int counter = 0; taken.count(Upper(candidate.substr(dirEnd))) != 0; ++counter) {
      // Reached only while the last candidate is taken, so 999 is still tried before giving up.
      if (counter > 999) {
        Log(0, Main, '!', "No free directory name for " + area.Tag.str() + " in " + base);
        return "";
      }
      char digits[8];
      std::snprintf(digits, sizeof digits, "%03d", counter);
      candidate = stem + "." + digits;
    }
    dir = candidate;
  }
  AddSlash(dir, '/');
  return dir;
}

}  // namespace tvx
