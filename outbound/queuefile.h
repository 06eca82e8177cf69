// D'Bridge queue files and T-Mail fileboxes.
//
// Queue file: one per destination in the mailer outbound directory, one CR LF line
// per file to send: the flavour ("C T ", "H T ", "N T "), the full path as given, a
// blank, the file's name, and " K" when the mailer erases the file after sending.
// Names: "Q-" + zone and net in base 36 + "." + node (2:5020/1042: Q-0023VG.0SY);
// points of the main address "Q-POINT." + the point, points of another boss that
// boss's name + "." + the point (2:5020/1042.7: Q-0023VG.0SY.007).
//
// Filebox: a folder whose files the mailer sends, named by base-32 digits of the
// address (2:5020/1042: 024SS10I.00, held 024SS10I.00H); an address the short name
// cannot hold (zone or point above 1023, net or node above 32,767) gets the long
// name zone.net.node.point (".H" held).
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "common/base/flavour_types.h"

namespace tvx {

// Three base-36 digits ("0".."9", "A".."Z") of n, most significant first (n up to 46,655).
std::string Base36Digits(std::uint16_t n);
// Three base-32 digits ("0".."9", "A".."V") of the low 15 bits of n.
std::string Base32Digits(std::uint16_t n);

// The queue-file name of `address` (no directory); empty when a number is above 46,655.
std::string QueueFileName(const netaddress& address);
// Appends the line for `path` to the queue file of `address` in the mailer outbound.
// False, with a log line, when it could not be written, when the path holds a blank,
// CR, LF or NUL (which the line cannot hold), or a number of the address is above 46,655.
[[nodiscard]] bool AddToQueueFile(const netaddress& address, const std::string& path,
                                  const FlavourTypeSet& flavours, bool kill);

// The filebox folder name of `address` (no directory).
std::string FileboxName(const netaddress& address, bool hold);
// Puts the file `path` into the filebox of `address` under baseDir (ending in "/"),
// made when missing: moved in with `moveIn` (the packer's bundles), else a copy put
// in (a hard link where the file system has them) so that the file stays where it
// is. Nothing waiting in the box is replaced: a bundle whose name is taken takes the
// next free last character; any other taken name gives False. True when the file
// lies in the box.
[[nodiscard]] bool AddToFilebox(const netaddress& address, bool hold, const std::string& baseDir,
                                const std::string& path, bool moveIn);

// True for the packer's bundle names: eight hex digits, ".", a day's two letters
// (SU MO TU WE TH FR SA) and one digit or letter, compared without regard to case.
bool IsArcMailBundleName(const std::string& name);

}  // namespace tvx
