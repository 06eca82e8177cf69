// SMTPobj: one mail of a local mail client, as the mail-transport exchange reads
// and writes it (header fields, body, and where it lies in the client's files).
// Only the fields are declared here; the exchange gives the object its
// operations (Init, Done, ReadMail, RemoveMail, WriteMail). Texts are cut to
// their capacity when set; the three long texts are owned buffers, null until used.
#pragma once

#include <cstdint>
#include <memory>

#include "common/base/record_fields.h"
#include "common/base/longtext_types.h"
#include "config/records/cfgrecords.h"

namespace tvx {

struct SMTPobj {
  PString<3> Extension{};      // extension of one-file-per-mail names written
  PString<255> MailDir{};      // directory of the client's files, with its trailing "/"
  PString<12> MailFile{};      // the mailbox or mail file; for writing, empty: the layout names it
  PString<12> IndexFile{};     // the Outlook Express index file
  std::int32_t IndexPos = 0;      // index position where the search for the next mail starts
  std::int32_t NextIndexPos = 0;  // index position after the mail read
  std::int32_t MailPos = 0;       // byte position of the mail in its file
  std::int32_t NextMailPos = 0;   // position of the following mail, -1 when none
  std::int32_t HeaderLen = 0;     // bytes of the header block written
  std::int32_t WrittenLen = 0;    // bytes written for the mail (its length in the mailbox)
  std::int32_t RecordLen = 0;     // Outlook Express record length
  std::int32_t MessageNo = 0;     // Outlook Express message number
  pop_style Style = pop_normal;   // layout of this mail
  std::unique_ptr<lStringRecord> Body;           // body text, lines separated by CR
  std::unique_ptr<StringRecord> ReceivedLines;   // the "Received:" lines, separated by CR
  PString<255> UucpName1{};    // UUCP name of the job files
  PString<255> UucpName2{};    // second UUCP name (kept, not written)
  PString<255> AttachFile{};   // path of a file to attach
  PString<255> XMailer{};
  PString<255> FromAddr{};     // sender's e-mail address
  PString<255> FromName{};
  PString<255> DateText{};     // Date value (RFC-822, the zone offset after its last blank)
  PString<255> Subject{};
  PString<255> MessageId{};    // without the angle brackets
  PString<255> Organization{};
  PString<255> ToAddr{};       // recipient's e-mail address
  PString<255> ToName{};
  PString<255> Uidl{};         // X-UIDL value
  std::unique_ptr<StringRecord> OtherHeaders;    // every other header line, separated by CR
};

}  // namespace tvx
