/*
 * Gives the adders their shared file and text rules: a configuration name is joined to the stored
 * BBS directory, translated and matched to the file found on disk, and a finished configuration is
 * renamed over the old one through a replaceable call.
 */
#include "bbs/adderrules.h"

#include <algorithm>
#include <cstdio>

#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/filearea.h"
#include "config/ftrans.h"

namespace tvx {

namespace {

AdderRenameCall renameCall = nullptr;

}  // namespace

void SetAdderRenameCall(AdderRenameCall call) { renameCall = call; }

bool RenameConfigOver(const std::string& from, const std::string& to) {
  const int r = renameCall ? renameCall(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
  if (r != 0) return false;
  // The new file is already in place here, so a failed directory sync does not turn the rename
  // into a failure.
  IgnoreResult(SyncDirectoryOf(to));
  return true;
}

std::string BbsConfigDir() { return FileAreaList.FileAreaHdr.BbsPath.str(); }

std::string BbsConfigFile(std::string_view name) {
  return ResolvedFileName(TranslatePath(BbsConfigDir() + std::string(name)));
}

bool OpenBbsRecordFile(RecordFile& f, std::string_view name, std::uint16_t recSize) {
  f.Assign(BbsConfigFile(name));
  return ResetFile(f, recSize, false) == kIoOk;
}

void CloseBbsFile(RecordFile& f) {
  if (f.IsOpen()) CheckIo(f.Close(), f.Name());
}

bool SameBbsPath(std::string_view stored, std::string_view path) {
  std::string ours = TranslatePath(stored);
  AddSlash(ours, '/');
  std::string theirs(path);
  // This path gets no slash added, so it must already end in one to equal the stored path.
  std::replace(theirs.begin(), theirs.end(), '\\', '/');
  return UpStr(ours) == UpStr(theirs);
}

std::string PlainText(std::string_view text) {
  std::string s(text);
  // Without the cast, bytes from 128 up could be negative and count as smaller than a blank.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  return s;
}

bool PathFits(std::string_view path, std::size_t capacity, std::string_view field) {
  if (path.size() <= capacity) return true;
  Log(1, Main, '?', "Msg  Path too long for the BBS's " + std::string(field) + ": " + std::string(path));
  return false;
}

}  // namespace tvx
