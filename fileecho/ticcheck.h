// Validation of a received TIC (in CurTic, read by ReadTicFile): whether it is
// accepted, meant for another system, a duplicate, still arriving, or refused.
//
// Authentication comes before every side effect: the reader's refusal, the local
// hatch proof, the destination, the sender, its inactive mark and its password are
// checked before the file echo is looked up (and perhaps auto-added), before the
// sender may be linked to it and before any file is touched. A password is never
// shown in a text or log line.
//
// A local hatch (a TIC carrying HATCH, HATCHSEC or PTH) must carry the
// installation's hatch secret: a random 32-bit number made once in the setup
// directory ("HATCHSEC.TVX", 4 bytes little-endian, mode 0600), which the suite's
// hatch tools write into the hatch TICs they make. Only a TIC with HATCH and the
// matching secret is taken as a hatch; one with a missing or other secret is
// refused before any lookup.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "config/records/exportarray.h"
#include "fileecho/ticstate.h"

namespace tvx {

// Where the validation learns a directory's free bytes (DirDiskFree; tests set
// their own).
struct TicCheckHooksRec {
  std::int64_t (*DiskFree)(const std::string& directory) = nullptr;
  void Reset() { *this = TicCheckHooksRec{}; }
};
extern TicCheckHooksRec TicCheckHooks;

// Results of CheckTicFile.
inline constexpr std::uint8_t kTicRefused = 0, kTicAccepted = 1, kTicNotForUs = 2, kTicDuplicate = 3,
                              kTicIncomplete = 4;

// Validates CurTic found in ticDir (with its trailing "/"). released skips the
// password and the duplicate lookup, trusted the sender lookup, its inactive mark
// and the sending right (pre-released files sent on); searchElsewhere lets the
// file be looked for in the inbound directories and the Rcvd path too.
std::uint8_t CheckTicFile(TicRunContext& ctx, const std::string& ticDir, bool released, bool trusted,
                          bool searchElsewhere);
// Finds the file path names (its name without regard to case, regular files
// only) and fills the located-file globals. Names on the skip list are passed over
// (and entered when absent); archiveOnly passes over files without the archive
// attribute, clearArchive clears the attributes of listed ones.
bool LocateTicFile(TicRunContext& ctx, const std::string& path, bool archiveOnly, bool clearArchive);
// CurTic's From is the address of one of the 20 configured uplinks.
bool IsFromUplink();
// True when address may send files in the area of links: linked with the
// may-send bit, or (unless checkOnly) linked or given that bit now, the area
// written back.
bool MayNodeSend(const netaddress& address, ExportArray& links, bool checkOnly);
// A directory search in directory succeeds or finds nothing (no path error).
bool DirUsable(const std::string& directory);
// The installation's hatch secret, made (mode 0600) when there is none yet; false
// when it can neither be read nor made.
[[nodiscard]] bool LocalHatchSecret(std::uint32_t& secret);

}  // namespace tvx
