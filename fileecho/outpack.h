// TIC packages and file netmails.
//
// During a run the TICs (and, for nodes that want it, the files) going to a node
// are listed in a list file key + "._" + NN of the TIC directory, and the package
// key + ".C" + NN is handed to the mailer under that name before it exists.
// PackOutboundFiles builds each package at the end of the run from a fresh work
// directory of links to the listed files, so the members have plain names, and
// only then releases the waiting hand-off, erases the TICs this system wrote and
// forgets the package. A package that could not be built keeps its list and its
// TORVEX.DAT record for the next run.
//
// SendFileNetmail writes the file-attach and announcement netmails to the current
// node (CurNode).
#pragma once

#include <cstdint>
#include <string>

#include "common/base/flavour_types.h"
#include "msgbase/posting.h"

namespace tvx {

// Appends every TIC-package record of TORVEX.DAT to the run's slot list.
void LoadTicArchiveSlots();
// Packs every slot of the list; the list is empty afterwards.
void PackOutboundFiles();
// One netmail to CurNode: with names a file attach of them (subject = names, a
// leading blank dropped), else an announcement "New file"; the body from the
// announcement template when one is named. False, with a "!" line, when the names
// do not fit the 71 characters of a subject, or when it was not posted.
bool SendFileNetmail(const std::string& names, const std::string& templateName, std::uint8_t akaIndex, bool hold,
                     bool byMail, const FlavourTypeSet& flavours);
// Writes the lines of the announcement template into the text, the template's
// report record describing the file of CurTic; a template that does not open is
// logged and leaves the body empty.
void WriteAnnouncementBody(MessageText& text, const PacketRecord& header, const std::string& templateName,
                           std::uint8_t akaIndex);

}  // namespace tvx
