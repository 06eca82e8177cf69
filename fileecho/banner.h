// Archive banners and the commands of magic entries.
//
// A banner is an archive comment made from the area's banner template. The
// template's lines go to a banner text file made new in the temporary directory
// (no shared name), the archiver's comment command runs on a copy of the archive
// beside it, and the copy is renamed over the archive only when the command ended
// with 0; the banner text file is erased afterwards whatever happened.
//
// A magic command is a text of commands separated by ";" with the macros %P
// (directory), %N (name), %E (extension), %D (day of the year), %F (full name)
// and %A (area tag). Each command is split into words first and the macros are
// put into their words once, so a received file name stays one argument; each
// runs as a program found along PATH, without a command interpreter. A command
// naming a ".BAT", ".CMD" or ".BTM" file is refused.
#pragma once

#include <cstdint>
#include <string>

#include "config/records/datarecords.h"

namespace tvx {

// The results of a banner's comment step.
inline constexpr std::uint8_t kBannerAdded = 0;
inline constexpr std::uint8_t kBannerNoCommand = 1;      // the archiver has no comment command
inline constexpr std::uint8_t kBannerProtected = 253;    // AV-protected and the area does not allow it
inline constexpr std::uint8_t kBannerNoProgram = 254;    // the pack program is missing
inline constexpr std::uint8_t kBannerUnknownType = 255;  // not a known archive
inline constexpr std::uint16_t kBannerNotMade = 256;     // no banner text: the template gave none

// Adds the banner of template `templateName` to directory + name as its comment
// (CurTic and CurFArea describe the file). On success size, crc (eight hex
// digits) and the archive's time (DOS packed `time`) are set from the new
// archive. The result: one of the values above, or the comment command's exit
// code (its low byte).
std::uint16_t AddArchiveBanner(std::uint16_t type, const std::string& directory, const std::string& name,
                               std::int32_t& size, std::uint32_t time, std::string& crc,
                               const std::string& templateName);
// Runs the command text of a magic entry for directory + name of area `area`.
void ExecMagicCommand(const std::string& directory, const std::string& name, const std::string& command,
                      const FileMGRrec& area);

}  // namespace tvx
