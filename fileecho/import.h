// Importing a validated TIC's file: the magic entries that act before the
// installation (MoveToArea, NoForward, OtherPath, KeepNum, PassThruFile,
// DeletingFile), InstallFile, the area's statistics and magic alias, and the
// entries that act on the installed file (AdoptFile, ExecCommand, ForwardTo,
// UpdateAlias, CopyFile, UnpackFile). The magic kinds are MagicKindType
// (config/records/datarecords.h).
#pragma once

#include "fileecho/ticstate.h"

namespace tvx {

// Imports the file of CurTic (the located-file globals); True when it was
// installed, or erased by a DeletingFile entry. The flags go to InstallFile.
bool ImportTicFile(TicRunContext& ctx, bool updateLists, bool release, bool clearAttributes);
// Counts the installed file in CurFArea's statistics (files and kilobytes, each
// stopping at 65,535) and writes the area back.
void UpdateAreaStats();

}  // namespace tvx
