// The TIC processing run's helpers: which inbound files are TIC archives and the
// TIC of a local hatch.
#pragma once

#include <string>

#include "common/base/longtext_types.h"
#include "fileecho/ticstate.h"

namespace tvx {

// The File command: ProcessTicsBody on a fresh context.
void ProcessTics();
// The run in its order: the magic HatchNew and PickUpFile scans, the new-file scan,
// the TIC archives of the inbounds, the TIC directories (the duplicate and bad
// ones only with -TOSSBAD), the hatch manager and the pre-released files.
void ProcessTicsBody(TicRunContext& ctx);
// Hatches the files of the hatch list ("/GET" and "/REMOVE" take the description
// from the file list); a fixed replaces name follows the file hatched last.
void ProcessHatchManager(TicRunContext& ctx);
// Releases the pre-released files whose time has come.
void ReleasePreReleased(TicRunContext& ctx);
// True for a TIC-archive name: "*.C##", "*.##C", "*.PTF", "ALLTICS.*", "*.ZIC",
// "*.JIC", "*.RIC", "*.AIC", "*.SIC", "*.LIC" ("#" a digit), or a configured
// mask; compared without regard to case.
[[nodiscard]] bool IsTicArchiveName(const TicRunContext& ctx, const std::string& name);
// True when the name matches one of the configured TIC-archive masks (split at
// ",", or at ";" when the list has no ",").
[[nodiscard]] bool MatchesTicArchiveMasks(const std::string& name);
// The TIC archives of the inbound directory `dir` (with "/"): each is unpacked
// whole into a fresh work directory; only regular "*.TIC" members (any case) move
// into `dir`, a taken name getting a fresh TIC name; the archive is erased only
// when every TIC member moved, else the moved ones are taken back and it stays.
void UnpackTicArchives(const TicRunContext& ctx, const std::string& dir);
// Every "*.TIC" (any case) of `dir` (with "/") down the TIC road: read, checked,
// imported (or parked for a future release and sent to the pre-release links),
// its duplicate key recorded and the TIC erased; refused TICs go to the bad-TIC
// handling; TICs not for us or with a file still arriving stay.
void ProcessTicDirectory(TicRunContext& ctx, const std::string& dir);
// Fills CurTic for a local hatch of the located file (TicFileDir, TicFileName,
// TicFileSize, TicFileTime): the CRC computed from the file with computeCrc, else
// the one CurTic held.
void MakeHatchTic(const std::string& areaTag, const StringRecord& description, const std::string& replaces,
                  const std::string& magic, bool computeCrc);

}  // namespace tvx
