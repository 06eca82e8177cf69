/*
 * Prepares the contents of an unpacked archive: scans the tree with an external program, erases
 * and adds files by list, and converts archives through an external converter or by unpacking and
 * repacking. The scan, the lists and the converter take their settings from the globals Cfg and
 * Archivers, and give 255 or false when the ones they need are null. Nested conversion recurses in
 * two directions, down directories and into archives, with a WorkDir holding what each archive
 * unpacks to. Program calls run in one order: resolve the program, expand its parameters, set the
 * working directory, execute, then map the status.
 */
#include "fileecho/archivework.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "common/textpos.h"
#include "config/records/config.h"
#include "fileecho/archive.h"

namespace tvx {

namespace {

// Nested archives are unpacked this many levels deep, no deeper.
constexpr int kMaxArchiveLevels = 8;
// Directory levels the walks go down.
constexpr int kMaxDirLevels = 64;

// stat follows links, so a link to a directory counts as one; a path that cannot be examined gives
// false.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The non-empty lines of a configured list file; none when it is not set or
// cannot be read.
std::vector<std::string> ListLines(const std::string& configured) {
  std::vector<std::string> lines;
  std::string name = configured;
  TrimBlanks(name);
  if (name.empty()) return lines;
  TextFile f(ResolvedFileName(name));
  if (TextOpenRead(f) != kIoOk) return lines;
  while (!TextEof(f)) {
    std::string line;
    TextReadLine(f, line);
    // Trimming before the test drops lines of blanks only and turns "  JUNK.BAK  " into a usable
    // mask.
    TrimBlanks(line);
    if (!line.empty()) lines.push_back(line);
  }
  IgnoreResult(TextClose(f));
  return lines;
}

bool IsProgramFile(const std::string& relative) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken;
  // "lib/x.Dll" becomes "X.DLL".
  const std::string upper = UpStr(relative.substr(relative.rfind('/') + 1));
  for (const char* ext : {".EXE", ".COM", ".OVR", ".DLL"})
    if (upper.ends_with(ext)) return true;
  return false;
}

// True when the directory holds an entry of that name in any case.
bool HasNameBlind(const std::string& directory, const std::string& name) {
  // Directories count as well as files, because the entry's kind is not tested.
  const std::string upper = UpStr(name);
  for (const DirEntry& e : ListDirectory(directory))
    if (UpStr(e.name) == upper) return true;
  return false;
}

std::uint8_t Low(std::uint16_t status) { return static_cast<std::uint8_t>(status & 0xFF); }

// archiveLevel counts the archives entered so far, while dirLevel counts directories inside the
// current tree and restarts at 0 in each unpacked archive.
void ConvertLevel(const std::string& d, std::uint8_t target, bool force, bool convertAV, int archiveLevel,
                  int dirLevel) {
  // One work directory serves all archives of this directory in turn; each recursive call makes
  // its own. If it cannot be made, this directory and everything below it stay unconverted.
  WorkDir w;
  if (!w.ok()) return;
  for (const DirEntry& e : ListDirectory(d)) {
    const std::string path = d + "/" + e.name;
    if (e.dir) {
      if (dirLevel < kMaxDirLevels) ConvertLevel(path, target, force, convertAV, archiveLevel, dirLevel + 1);
      continue;
    }
    if (!e.file) continue;
    std::uint16_t t = GetArchiveType(path);
    if (IsProtectedArchive(t)) {
      if (!convertAV) {
        Log(1, Main, '#', "Msg  Not converting AV protected, nested archive " + e.name);
        continue;
      }
      // The range check and the comparison with target below need the plain type number, so the
      // protection offset comes off first.
      t = static_cast<std::uint16_t>(t - kArcProtected);
    }
    if (t < kArcFirst || t > kArcLast || (t == target && !force)) continue;
    // Archives in the starting tree are at level 0, so levels 0 to 7 are converted. One at level 8
    // stays as it is, and the archive around it is still repacked.
    if (archiveLevel >= kMaxArchiveLevels) {
      Log(1, Main, '#', "Msg  Not converting nested archive " + e.name + ": nested too deep");
      continue;
    }
    const std::string newName = ConvertedArchiveName(e.name, static_cast<std::uint8_t>(t), target);
    Log(1, Main, '#', "Msg  Converting nested archive " + e.name + " to " + newName);
    // Stops a.zip from becoming a.arj beside an existing A.ARJ. When the new name equals the old
    // one but for case, the check is left out, since the archive would find itself.
    if (UpStr(newName) != UpStr(e.name) && HasNameBlind(d, newName)) {
      Log(1, Main, '#', "Msg  Not converting nested archive " + e.name + ": " + newName + " exists");
      continue;
    }
    if (UnpackArchive(t, path, "*.*", w.path(), true, false)) {
      // The original steps aside within its own directory, which frees its name for a repack such
      // as same.zip to same.zip and keeps it for restoring.
      const std::string hold = d + "/$$$.$$$";
      if (RenameNoReplace(path, hold) == kIoOk) {
        // The contents are converted before packing, so the new outer archive already holds the
        // converted inner ones.
        ConvertLevel(w.path(), target, force, convertAV, archiveLevel + 1, 0);
        if (PackArchive(d + "/" + newName, w.path(), target, false)) {
          // Only a successful pack gives up the original; after a failed one it is renamed back.
          IgnoreResult(EraseFile(hold));
        } else {
          IgnoreResult(RenameNoReplace(hold, path));
        }
      }
    }
    // Runs after failures too, or leftovers of this archive would be packed into the next one.
    w.Empty();
  }
}

}  // namespace

WorkDir::WorkDir() : path_(MakeWorkDir()) {}

WorkDir::~WorkDir() {
  // An empty path marks a directory that was never made and must not reach RemoveTree. The flag
  // true removes the directory itself too, false only its contents.
  if (!path_.empty()) RemoveTree(path_, true);
}

void WorkDir::Empty() {
  if (!path_.empty()) RemoveTree(path_, false);
}

std::string TemporaryDirectory() {
  std::string base = Cfg ? Cfg->WorkPath.str() : std::string();
  TrimBlanks(base);
  if (base.empty()) base = SetupDir;
  // An empty base stays empty instead of becoming "/", so a name appended to it is relative to the
  // current directory and not to the root.
  if (!base.empty() && base.back() != '/') base += '/';
  return base;
}

std::string MakeWorkDir() {
  std::string tmpl = TemporaryDirectory() + "tvxwork.XXXXXX";
  // mkdtemp writes the chosen name over the X characters in place, so tmpl holds the real path
  // afterwards.
  if (!::mkdtemp(tmpl.data())) return {};
  return IsDirectory(tmpl) ? AbsoluteDir(tmpl) : std::string();
}

bool ClearWorkDir(const std::string& directory) { return RemoveTree(WithoutSlash(directory), true); }

std::uint8_t RunVirusScan(const std::string& directory) {
  // Scanner problems are checked before the directory, so 255 wins over 254 when both apply.
  if (!Archivers || !Cfg) return 255;
  const ProgramRec& scanner = Archivers->VirusScanner;
  const std::string program = ResolveProgram(scanner.Program.view());
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return 255;
  const std::string d = AbsoluteDir(WithoutSlash(directory));
  if (!IsDirectory(d)) return 254;
  if (Cfg->UnpackAll == 0) {
    bool any = false;
    for (const std::string& f : RegularFilesUnder(d)) any = any || IsProgramFile(f);
    // This 0 means that no program file was found; the scanner did not run.
    if (!any) return 0;
  }
  const std::array<std::string, 1> values = {d};
  CommandLine command = ExpandCommandTemplate(scanner.Parameters.view(), values);
  if (!command.refused.empty()) {
    ExecProgramArgs(program, command, Cfg->ExecMode, Cfg->ExecHidden, false, false);  // logs the refusal
    return 255;  // nothing ran: no verdict
  }
  command.workDir = d;
  const std::uint16_t status = ExecProgramArgs(program, command, Cfg->ExecMode, Cfg->ExecHidden, false, false);
  // The full 16-bit status is compared: with a limit of 3, status 3 gives 0 and 4 gives 1.
  return status > Cfg->VirusMaxClean ? 1 : 0;
}

bool RemoveUnwantedFiles(const std::string& directory) {
  if (!Cfg) return false;
  const std::string d = WithoutSlash(directory);
  int count = 0;
  for (const std::string& mask : ListLines(Cfg->UnwantedFilesList.str())) {
    if (mask.find('/') != std::string::npos) continue;  // a mask names files of the directory only
    const std::string upperMask = UpStr(mask);
    // The directory is listed again for each mask, so a file erased by an earlier mask is not
    // counted twice.
    for (const DirEntry& e : ListDirectory(d)) {
      if (!e.file || !MatchDosMask(upperMask, UpStr(e.name))) continue;
      if (EraseFile(d + "/" + e.name) != kIoOk) continue;
      Log(4, Main, '#', "Msg  Removing unwanted file : " + e.name);
      ++count;
    }
  }
  return count > 0;
}

bool AddExtraFiles(const std::string& directory) {
  if (!Cfg) return false;
  const std::string d = WithoutSlash(directory) + "/";
  int count = 0;
  for (const std::string& line : ListLines(Cfg->AddFilesList.str())) {
    const std::size_t slash = line.rfind('/');
    // The search yields bare names, so the line's directory part, "/" included, is kept to rebuild
    // full paths.
    const std::string from = slash == std::string::npos ? std::string() : line.substr(0, slash + 1);
    // Names are gathered and the search closed before copying, so a copy cannot turn up in the
    // search that found it.
    std::vector<std::string> names;
    SearchRec s;
    for (IoResult rc = FindFirst(line, kAttrArchive, s, true); rc == kIoOk; rc = FindNext(s))
      if (IsRegularFile(from + s.Name)) names.push_back(s.Name);
    CloseSearch(s);
    for (const std::string& name : names) {
      if (HasNameBlind(d, name)) continue;  // the archive's own file of that name stays
      // A true result means failure here: the file is neither logged nor counted.
      if (MoveFile(from, d, name, true)) continue;
      Log(4, Main, '#', "Msg  Added file to archive : " + name);
      ++count;
    }
  }
  return count > 0;
}

std::uint8_t ConvertArchive(const std::string& file, const std::string& workDir) {
  if (!Archivers || !Cfg) return 255;
  const std::string w = AbsoluteDir(WithoutSlash(workDir));
  if (!IsDirectory(w)) return 255;
  const ProgramRec& converter = Archivers->Converter;
  const std::string program = ResolveProgram(converter.Program.view());
  if (program.empty()) return 255;
  // The converter runs inside the work directory, so a relative name is first tied to the caller's
  // current directory.
  const std::string f = file.empty() || file.front() == '/' ? file : CurrentDir() + "/" + file;
  const std::array<std::string, 2> values = {f, w};
  CommandLine command = ExpandCommandTemplate(converter.Parameters.view(), values);
  command.workDir = w;
  const std::uint16_t status = ExecProgramArgs(program, command, Cfg->ExecMode, Cfg->ExecHidden, false, false);
  // The call above is made even for a refused command, as in the scan, and its status is then
  // ignored. A converter that itself exits with 255 looks the same to the caller.
  if (!command.refused.empty()) return 255;
  return Low(status);
}

void ConvertNestedArchives(const std::string& directory, std::uint8_t target, bool force, bool convertAV) {
  ConvertLevel(WithoutSlash(directory), target, force, convertAV, 0, 0);
}

}  // namespace tvx
