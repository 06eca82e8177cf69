// What the netmail pass, the area-manager robot and the outbound maintenance share:
// the treatment of a file moved into a node's holding directory or emptied for the
// internet transport, the run's list of inbound files it handled, and the mark-sent
// stamp of a *.MSG header.
//
// A file named by a foreign message (one this system did not write) is taken only
// by its plain name from the Inbound or second Inbound directory: its directory is
// ignored, and a name that could lead anywhere else is refused before anything is
// touched.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/msgfile.h"

namespace tvx {

// Actions of HandleAttachedFile.
enum AttachAction : std::uint8_t {
  kAttachHoldTruncate = 0,  // copy into the holding directory, then empty the original
  kAttachHoldKill = 1,      // move into the holding directory
  kAttachHold = 2,          // copy into the holding directory
  kAttachInternet = 3,      // nothing
  kAttachInternetTruncate = 10,  // empty the file
  kAttachInternetKill = 11,      // erase the file
};

// Treats one attached file (CurNode's holding directory for actions 0..2). `local`
// tells whether the message is this system's own; a foreign one is refused unless
// its path ends in a plain name found in the Inbound directories. True when the
// action was done (action 0 empties only after the copy was checked). Callers run
// actions 10 and 11 only after the mail carrying the file was posted.
[[nodiscard]] bool HandleAttachedFile(const std::string& path, std::uint8_t action, bool local);

// The file a foreign message's attach word names: its plain name (any directory
// or drive dropped) in the Inbound, else the second Inbound directory; empty, with
// a log line, when the name is not plain or the file is in neither.
std::string ForeignAttachPath(const std::string& given);

// True for a plain file name: not empty, at most 255 bytes, no "/", "\", ":", NUL
// or other control byte, not "." or "..", no leading "-", no "*" or "?".
bool IsPlainFileName(const std::string& name);

// The run's list of handled inbound files (names whole, compared without regard to
// case, no limit).
void AddKnownInboundFile(const std::string& name);
// True when the name is not in the list.
bool IsUnknownInboundFile(const std::string& name);
// Empties the list.
void FreeKnownInboundFiles();

// Sets the Sent bit and, in the date-stamp header style (MsgHeaderStyle 1), the
// date-arrived stamp of now; in the zone style bytes 176..183 stay zone and point words.
void MarkHeaderSent(NetMail& hdr);

}  // namespace tvx
