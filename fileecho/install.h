// Installing a received file into its area (or the pass-through queue).
//
// InstallFile converts, scans, extends and repacks the file as the area asks,
// puts it into the destination directory, updates the BBS lists, the request
// index and the area's FILES.TVX, forwards it to the downlinks and records it for
// the reports and the statistics. CurTic, CurFArea and the globals of ticstate.h
// describe the file.
//
// Every change of a file is made on a copy renamed over it only on success. A
// file of the same name already in the destination is a new version: it is
// replaced in one rename by a complete, synced copy ("Replacing " + name); a
// directory or other non-regular entry of that name is never replaced.
#pragma once

#include <cstdint>
#include <string>

#include "fileecho/ticstate.h"

namespace tvx {

// Installs the file of the located-file globals into `destination` (with "/").
// True when it was installed; the counters of imported or hatched files grow
// only then. On False the context's error text says why.
bool InstallFile(TicRunContext& ctx, const std::string& destination, bool passThrough, bool forward,
                 bool copyOnly, bool updateLists, std::int8_t keep, bool scan, bool release, bool clearAttributes);
// Appends the statistics entry of the installed file when statistics are on.
void UpdateStatistics(const TicRunContext& ctx);
// InstFileSize and InstFileTime from the file at path, when it exists.
void RefreshInstFileInfo(const std::string& path);
// True when the tree holds a program file (*.EXE, *.COM, *.OVR, *.DLL; any case,
// any depth, links not followed).
[[nodiscard]] bool ContainsExecutables(const std::string& directory);
// Puts from + name into `to` (moved, or copied with `copy`); a regular file of
// that name there is replaced by a synced copy renamed over it. True when it
// failed (LastMoveError says why), as MoveFile.
bool PlaceFile(const std::string& from, const std::string& to, const std::string& name, bool copy);

}  // namespace tvx
