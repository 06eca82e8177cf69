// Forwarding a received or hatched file to the systems of its link array.
//
// For each link ForwardFile bills the node, writes its TIC and hands the file and
// the TIC to the mailer the configuration names (flow file, queue file, filebox,
// FrontDoor file queue), collects them into a TIC package for the node, or sends
// them by file-attach netmail when no hand-off took them. CurTic is the TIC,
// CurFArea the area; FindNode makes each link current (CurNode).
//
// Paths are handed over whole: a mailer entry never names a cut path.
#pragma once

#include <cstdint>
#include <string>

#include "fileecho/ticside.h"
#include "fileecho/ticstate.h"

namespace tvx {

// Which links of the array a forwarding serves.
inline constexpr std::uint8_t kForwardAll = 0;
inline constexpr std::uint8_t kForwardReleased = 1;    // links without the pre-release bit
inline constexpr std::uint8_t kForwardPreRelease = 2;  // only pre-release links

// Sends directory + fileName to every link of `links` that is neither inactive nor
// seen, whose credit allows it and that `mode` takes. With fileOnly no TIC goes
// with the file. `announceTemplate` names the netmail announcement (empty: none);
// seenByFromLinks goes to the TIC writer.
void ForwardFile(const ForwardLinkArray& links, bool fileOnly, const std::string& announceTemplate,
                 std::uint8_t mode, bool seenByFromLinks, const std::string& directory,
                 const std::string& fileName);

// The parts of one link's forwarding, offered for their tests and for the packer.

// Appends each non-empty line to the text file at path (made when missing); True
// when the file could be opened.
[[nodiscard]] bool AddToPackageList(const std::string& path, const std::string& line1, const std::string& line2);
// Writes the slot over its TORVEX.DAT record (the one of its downlink, key and
// number) or appends a new record.
void SaveTicArchiveSlot(const TicArchiveSlot& slot);

}  // namespace tvx
