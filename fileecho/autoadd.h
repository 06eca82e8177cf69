// Auto-adding a file echo that a TIC names and the system does not carry: the
// settings come from the group manager's template for the tag and the sending
// uplink, the directory is made, the sender and every system that had asked for
// the area through an uplink request are linked, the BBS is told, and the new area
// is announced by netmail.
//
// It runs only for an authenticated sender (after the validation's password
// check). Pending uplink requests are deleted only when the area is added; a
// removal record younger than the configured number of days refuses the add and
// stays, an older one is deleted and does not refuse.
#pragma once

#include <cstdint>

#include "common/base/address_types.h"
#include "config/records/ticrec.h"
#include "fileecho/ticstate.h"

namespace tvx {

// True when the file echo of tic now exists (and is CurFArea).
bool AutoAddArea(TicRunContext& ctx, TICrec& tic);
// The number (1..20) of the first uplink with that address that is not switched
// off (bit 4 of its flag word); 0 when none.
std::uint8_t UplinkIndexOf(const netaddress& address);
// True when a removal record younger than the day limit names CurTic's area;
// records at or past the limit are deleted.
bool WasAutoRemoved();
// Announces the new area (CurFArea) to the operator and to its links.
void AnnounceAutoAddAll();
// Sends one announcement, with the list of linked systems when withSystems.
void AnnounceAutoAdd(const netaddress& address, bool withSystems);

}  // namespace tvx
