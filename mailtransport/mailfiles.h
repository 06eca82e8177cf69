// Files by internet mail, and file requests that arrive by mail.
//
// A file goes to an e-mail address as a plain attachment, or to a linked system in
// the exchange format (logged and acknowledged) when that system takes it. A mail
// whose subject is "FREQ" is a request: its body lines "FREQ name" (":" or "=" may
// follow FREQ) name the files; the file-request processor decides what is sent, in
// a work file made fresh for the request; the answer goes to a known node's
// configured address, else to the sender's own. A file marked "-" or "^" in the
// answer is erased only after its mail was sent.
#pragma once

#include <string>

#include "config/records/datarecords.h"
#include "mailtransport/exchange.h"

namespace tvx {

// Posts the file as plain mail to `address`; `flag` is not used. True when sent.
// A path the subject cannot hold whole (above 71 characters, a blank) is refused.
bool MailFileToAddress(const std::string& path, const std::string& address, bool flag);
// Posts the file to the node's e-mail address, in the exchange format with
// `exchange`. True when every mail was sent.
bool MailFileToNode(const NodeMGRrec& node, const std::string& path, bool exchange);
// Answers a mail-borne file request (the caller has checked the subject).
void MailRequest(tvSMTPobj& mail);
// Writes the request work file: the From address, then one requested name a line.
[[nodiscard]] bool WriteTvrqRequest(tvSMTPobj& mail, const std::string& workFile);
// Sends the files the work file lists; `known` answers the current node.
void SendRequestedFiles(const tvSMTPobj& mail, const std::string& workFile, bool known);

}  // namespace tvx
