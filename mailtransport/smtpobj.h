// SMTPobj: one mail of a local mail client, as the mail-transport exchange reads
// and writes it (header fields, body, and where it lies in the client's files).
//
// The client's layout (`pop_style`) decides the files: one file per mail, or a
// mailbox file that holds many ("MAIL.DLU", "IN.MBX"/"OUT.MBX", a SOUP message
// file, an Outlook Express ".MBX" with its ".IDX").
//
// Positions are byte offsets in the file as it was read. Reading counts every byte
// it takes, line ends as they stand (CR, LF, CR LF and LF CR all end a line), so a
// mail's range [MailPos, MailEnd) is exact whatever the client wrote. Removing a
// mail from a mailbox only records that range; the mailbox is rewritten once, under
// its lock, when the walk ends (EndMailboxWalk) or, outside a walk, at Done. A file
// that holds a single mail is erased at once; an Outlook entry is marked.
//
// Writing ends counted lines in CR LF (LF for SOUP and UUCP), plain lines (job and
// list files) in LF. New files are created exclusively: a one-file mail is written
// under a temporary name and renamed into place without replacing anything.
// Every shared mailbox is appended to or rewritten under its lock (mailboxlock.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/base/longtext_types.h"
#include "config/records/cfgrecords.h"

namespace tvx {

struct SMTPobj {
  PString<3> Extension{};      // extension of one-file-per-mail names written
  PString<255> MailDir{};      // directory of the client's files, with its trailing "/"
  PString<255> MailFile{};     // the mailbox or mail file; for writing, empty: the layout names it
  PString<255> IndexFile{};    // the Outlook Express index file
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

  // Where the mail read ends in its file (the end of the range RemoveMail takes).
  std::int32_t MailEnd = 0;
  // Body lines are written whole, not wrapped at 78 (exchange mails: encoded lines
  // must reach the receiver as they were made).
  bool NoWrap = false;

  // Clears the object and stores the four values (directory and names cut to 255,
  // the extension to 3); the two header buffers are made empty, Body stays null.
  void Init(std::string_view directory, std::string_view mailFile, std::string_view indexFile,
            std::string_view extension);
  // Frees the buffers; outside a mailbox walk the removals recorded so far are
  // written to their mailboxes.
  void Done();
  void SetStyle(pop_style style) { Style = style; }
  void SetMailPos(std::int32_t position) { MailPos = position; }
  std::int32_t GetNextMailPos() const { return NextMailPos; }
  void SetIndexPos(std::int32_t position) { IndexPos = position; }
  std::int32_t GetNextIndexPos() const { return NextIndexPos; }

  // Reads the mail at MailPos (Outlook: the next unmarked index entry from IndexPos).
  // False when the file cannot be opened, when there is no mail at the position,
  // or when the file's own numbers (a SOUP length, an Outlook entry) do not fit
  // the file: then a "?" line names file and offset and NextMailPos is -1.
  [[nodiscard]] bool ReadMail();
  // Takes the mail just read out of the incoming mailbox (see the header comment).
  void RemoveMail();
  // Writes the mail in the layout of Style; false, with a log line and nothing
  // left behind, when it cannot be written whole or an address is not one plain
  // mail address.
  [[nodiscard]] bool WriteMail();

  // Appends text and the style's line end to `out`, counting the bytes in WrittenLen.
  void WriteMailLine(std::string& out, std::string_view text);
  // Appends AttachFile uuencoded (an empty line, "begin 644 name", the lines, "`",
  // "end") as counted lines; nothing when it cannot be read. False on a read error.
  bool WriteUuAttachment(std::string& out);
  // The bytes WriteUuAttachment appends, from the file's size and name alone.
  [[nodiscard]] std::int32_t UuAttachmentSize() const;
  // The line end of counted lines in this style.
  std::string_view LineEnd() const;
};

// A name for a new mail file in directory `dir` for `style`, number `attempt`
// (0 the first): "MAIL.$" + four hex digits (NetTamer, after the highest found),
// "TM" + four hex digits + ".DAT" (UUCP), else eight hex digits of the packed
// time plus 1,000 a try + "." + extension.
std::string MakeMailFileName(const std::string& dir, pop_style style, std::string_view extension, int attempt);
// The highest number of the "MAIL.$xxxx" files of `dir` (case-blind), read once a run.
std::uint32_t ScanNetTamerNames(const std::string& dir);

// True when `address` is one plain mail address: printable, no blank, quote, "<",
// ">", "(", ")", ",", ";", no leading "-", at most one "@", not empty.
bool PlainMailAddress(std::string_view address);

}  // namespace tvx
