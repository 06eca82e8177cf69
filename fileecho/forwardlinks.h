// The systems a received file goes to and what each pays.
//
// PrepareForwardLinks fills the run's link array from the connected systems of the
// current area (CurFArea) and puts each receiving system's cost share into the
// TIC's cost (CurTic). The share is the incoming cost (when the area passes it on)
// raised by the area's percentage, plus the area's own amount by size or per file,
// divided among the paying systems and the own system; at least 0.01 when not 0,
// rounded to cents half to even. The outgoing total is not raised here: the
// forwarding adds the cost of each link it bills.
#pragma once

#include "config/records/exportarray.h"
#include "fileecho/ticstate.h"

namespace tvx {

// Fills ctx's links and link count from CurFArea's export list (entries with
// status bit 1; with preReleaseOnly those with bit 4, with othersOnly those
// without, with both or neither every one) and computes the cost share. True when
// a link is neither seen nor inactive.
bool PrepareForwardLinks(TicRunContext& ctx, bool preReleaseOnly, bool othersOnly);
// Clears links and copies the address and status of each entry of list into it, in
// order, up to the first entry with zone 0; gives the number copied.
std::uint16_t LoadLinkArray(const ExportArray& list, ForwardLinkArray& links);

}  // namespace tvx
