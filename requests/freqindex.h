// "REQUEST.IDX" in SetupDir: the files that may be requested, grouped under the
// area or directory that holds them, read once per request instead of searching
// every directory. Lines, by their first character:
//   5 path tag group   a file-echo area (group decimal 0..255)
//   4 path tag group   the same, its directory searched once per request
//  12 path level       a request directory: 0 everyone, 1 listed, 2 listed secure
//   6 name [size date] a file of the last header (size and DOS date, decimal)
// Other lines change nothing; file lines before the first header are skipped.
// A reader accepts CR, LF or both; lines are written with CR LF.
#pragma once

#include <string>

#include "requests/freqprocess.h"

namespace tvx {

// Appends the file just installed into the current file-echo area (CurFArea): its
// header and file lines in one write. Nothing when the index does not exist.
void AddRequestIdx(const std::string& fileName);
// Answers the pending entries from the index; false (logged) when it does not open.
// A listed file is sent only when it is still in its directory, under its name on
// disk, with its real size and date meeting the limits.
bool SearchRequestIdx(RequestContext& c);

}  // namespace tvx
