// Receiving exchange mail: the walk through the client's incoming mailbox, the
// checks and replies, and the hand-over to the spool and to the request service.
//
// Received mail is outside input. A mail with a "TORVEX_MSG_ID:" line is taken only
// when its origin address is a known node whose configured e-mail address is the
// From address (case-blind); an acknowledgement or error reply only when the From
// address is a known node's configured address. Any other mail that looks like an
// exchange mail gets one "?" line and stays in the mailbox untouched: no reply, no
// spool, no log change. A part is acknowledged only after it is in the spool on the
// disk, and removed from the mailbox only after its answer was written; when the
// spool cannot be written the mail stays for the next run. Replies go to the node's
// configured address, never to a From header as read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailtransport/exchange.h"

namespace tvx {

// Where the walk through the incoming mailbox stands.
struct IncomingWalk {
  std::unique_ptr<tvSMTPobj> Mail;  // the current mail
  std::int32_t NextPos = -1;        // next read position of the last mail (-1 at the start)
  std::int32_t NextIndexPos = -1;   // next index position of the last mail
  std::vector<std::string> Names;   // the files of a one-file or UUCP walk, collected first
  std::size_t At = 0;
};

// The walk over every incoming mail: checks, replies, spool, requests, removal.
void ScanIncomingMail();
// Makes the object of the first or next mail of the mailbox; false when there is none.
bool NextIncomingMail(IncomingWalk& walk, bool first);
// True when the file has a line beginning with "C" that holds "RMAIL" in any case.
bool IsRmailJob(const std::string& path);
// The part's CRC-32 equals the announced one (a part of 0 bytes has CRC 0).
bool PartCrcOk(const tvSMTPobj& mail);
// The duplicate key of a received mail: the CRC-32 of the lower-cased From address
// followed by the id text (0 is taken as 1).
std::int32_t ExchangeDupeKey(const tvSMTPobj& mail);
// True when the key is in SetupDir + "FILEDUPE.TVX"; with `add` it is stored.
// False also when the database cannot be opened.
bool ExchangeDupeCheck(const tvSMTPobj& mail, bool add);

}  // namespace tvx
