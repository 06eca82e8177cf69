/*
 * Turns the compiled file-area list into a work file of text lines in which an area's record index
 * is its number minus one. CheckFileAreaFile opens the list, lets ShowFileAreaStatus report the
 * outcome and then writes the lines; CloseFileAreaList gives up the cache and the work file. The
 * file's handle and its maker's pid live in FileAreaListUi, which the registered state reset puts
 * back to empty.
 */
#include "config/ui/filearealist.h"

#include <string>

#include <unistd.h>

#include "common/base/state.h"
#include "common/platform.h"
#include "common/strings.h"
#include "screen/msgbox.h"
#include "screen/workfiles.h"

namespace tvx {

FileAreaListState FileAreaListUi;

namespace {

[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { FileAreaListUi.Reset(); });

// The number padded with blanks to six characters, then the text; 80 at most.
std::string ListLine(std::uint32_t number, const std::string& text) {
  std::string line = std::to_string(number);
  if (line.size() < 6) line.append(6 - line.size(), ' ');
  line += text;
  if (line.size() > 80) line.resize(80);
  return line;
}

}  // namespace

void FileAreaListState::Reset() {
  // A forked child lets go of its parent's work file without erasing it.
  if (ownerPid == ::getpid()) CloseWorkFile(FileAreaListFile);
  FileAreaListFile = WorkFile{};
  ownerPid = 0;
}

bool CheckFileAreaFile(bool showMessages, bool buildList) {
  const FileErrorType r = OpenFileAreaFile(true);
  if (showMessages) ShowFileAreaStatus(r);
  // A recompiled list is as usable as a current one; the status box above comes first, so it
  // appears even when no work file is wanted.
  if ((r != FileErrorType::Ok && r != FileErrorType::Recompiled) || !buildList) return false;
  WorkFile& work = FileAreaListUi.FileAreaListFile;
  CloseWorkFile(work);
  if (!OpenWorkFile(work)) return false;
  FileAreaListUi.ownerPid = ::getpid();
  // Lines 1..filled are written; an area above them first gets the lines before it.
  std::uint32_t filled = 0;
  // Appends "(empty)" lines until `filled` reaches `top`, and does nothing when it is already
  // there: with filled 2 and top 5 it writes records 2, 3 and 4.
  auto fillTo = [&](std::uint32_t top) {
    for (; filled < top; ++filled)
      if (!WriteWorkRecord(work, filled, ListLine(filled + 1, "(empty)"))) return false;
    return true;
  };
  if (!fillTo(FileAreaList.FileAreaHdr.HighestArea)) return false;
  const FileAreaRecord& rec = FileAreaList.FileAreaRec;
  // The 16-bit counter wraps from 65535 to 0; the test for 0 ends the loop then, which a count of
  // 65535 would otherwise never do.
  for (std::uint16_t n = 1; n != 0 && n <= FileAreaList.FileAreaCount; ++n) {
    if (!ReadFileArea(n) || rec.Name.empty() || rec.Number == 0) continue;
    if (!fillTo(rec.Number - 1u)) return false;
    // Areas may come in any order: a number up to `filled` overwrites its line, so the later of
    // two equal numbers wins, and a higher one extends the file.
    if (!WriteWorkRecord(work, rec.Number - 1u, ListLine(rec.Number, rec.Name.str()))) return false;
    if (filled < rec.Number) filled = rec.Number;
  }
  return true;
}

void ShowFileAreaStatus(FileErrorType kind) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  const std::string file = SetupDir + kFileAreaFileName;
  switch (kind) {
    case FileErrorType::NotFound:
      box.AddLine(file + " file not found");
      break;
    case FileErrorType::Corrupt:
      box.AddLine(file + " file is corrupt");
      box.AddLine(" or has not been properly updated");
      break;
    case FileErrorType::Recompiled:
      box.AddLine("Unreliable FILEAREA.TVX has been recompiled with ZCOMP");
      break;
    default:
      return;
  }
  if (kind != FileErrorType::Recompiled) {
    box.AddLine("");
    box.AddLine("Use ZCOMP.EXE to create a new one");
  }
  box.AddButton("Ok");
  (void)box.Run();
  box.Done();
}

void CloseFileAreaList() {
  if (FileAreaList.FileAreaLoaded) FreeFileAreaCache();
  CloseWorkFile(FileAreaListUi.FileAreaListFile);
}

}  // namespace tvx
