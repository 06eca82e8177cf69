// The compiled file-area list as the screen programs use it: the list checked with
// its problems shown to the operator, and a work file of numbered area names, one
// line per area number, for the pick lists.
#pragma once

#include "common/workfile.h"
#include "config/filearea.h"

namespace tvx {

// The work file of the pick lists: line i - 1 is area i, its number padded to six
// characters followed by its name, or by "(empty)" for a number no area has.
struct FileAreaListState {
  WorkFile FileAreaListFile;
  int ownerPid = 0;  // the process that made the work file
  void Reset();
};
extern FileAreaListState FileAreaListUi;

// Opens the list (compiling it anew when it is not current); with showMessages a
// Corrupt, NotFound or Recompiled outcome is shown. With buildList and a usable list
// the work file is made with lines up to the highest of HighestArea and the area
// numbers found. False when the list is not usable, buildList is false, or the work
// file could not be made or written.
bool CheckFileAreaFile(bool showMessages, bool buildList);
// Shows the message box of a Corrupt, NotFound or Recompiled outcome; nothing else.
void ShowFileAreaStatus(FileErrorType kind);
// Releases the cache and closes (erasing) the work file.
void CloseFileAreaList();

}  // namespace tvx
