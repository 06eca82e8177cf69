// The work files of the pick lists and the record-list manager, in WorkDir: the
// common work file (common/workfile.h) with the operator told when one cannot be made.
#pragma once

#include "common/workfile.h"

namespace tvx {

// Creates a new work file in WorkDir (exclusively, mode 0600, the next free name); on
// failure shows a warning box naming the file and returns false: the caller goes on
// without it.
bool OpenWorkFile(WorkFile& f);

}  // namespace tvx
