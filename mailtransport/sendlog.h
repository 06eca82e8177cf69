// The send log of the exchange: every exchange mail that leaves is written twice,
// through the mail client (the mail that travels) and as a plain copy in the
// send-log directory, and a record of it goes into SetupDir + "INTLOG.TVX". The
// receiver's acknowledgements and error replies mark the records; the log run
// resends what came back corrupt or was not acknowledged in time, from the copies.
//
// "INTLOG.TVX" is a file of 544-byte records. Every change runs under the lock file
// SetupDir + "INTLOG.LCK": an append, a result set in place, and the log run, which
// writes the new log whole to "INTLOG.TV2", syncs it and renames it over the old one
// (a failed write or a short read leaves the old log as it was; an empty new log is
// erased). A reply changes a record only when it comes from the mail's recipient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "mailtransport/exchange.h"

namespace tvx {

// The state of a log record.
enum InternetResultCode : std::uint8_t {
  irc_None = 0,          // sent, no answer yet
  irc_Acknowledged = 1,  // the receiver acknowledged it
  irc_Error = 2,         // the receiver reported it corrupt
  irc_TimeOut = 3,       // resent because no answer came in time
  irc_Resent = 4,        // resent after an error reply
};

// One record of "INTLOG.TVX".
struct InternetLogRecord {
  PString<12> FileName;  // the plain copy in the send-log directory
  Int32 SendDate;        // packed file time of the append
  Word16 Tries;          // resends so far
  Word32 Id1;
  Word32 Id2;
  std::uint8_t Result;   // InternetResultCode
  Int32 StatusDate;      // packed file time of the last change
  ByteArray<512> Reserved;
};
TVX_RECORD_SIZE(InternetLogRecord, 544);
TVX_FIELD_AT(InternetLogRecord, SendDate, 13);
TVX_FIELD_AT(InternetLogRecord, Tries, 17);
TVX_FIELD_AT(InternetLogRecord, Id1, 19);
TVX_FIELD_AT(InternetLogRecord, Id2, 23);
TVX_FIELD_AT(InternetLogRecord, Result, 27);
TVX_FIELD_AT(InternetLogRecord, StatusDate, 28);
TVX_FIELD_AT(InternetLogRecord, Reserved, 32);

// "File attach", "Normal msg", "Acknowledgement", "Error", else "None".
std::string InternetMsgTypeName(InternetMessageType kind);
// The four log lines of a mail read from the mailbox.
void LogIncomingMail(const tvSMTPobj& mail);
// The four log lines of a mail being sent.
void LogOutgoingMail(const tvSMTPobj& mail);
// Opens SetupDir + "INTLOG.TVX" as 544-byte records, created when missing.
[[nodiscard]] bool OpenInternetLog(RecordFile& file);
// The first record of both ids from the start; `position` its number.
[[nodiscard]] bool FindLogRecord(RecordFile& file, InternetLogRecord& record, std::int64_t& position,
                                 std::uint32_t id1, std::uint32_t id2);
// Sets the result and status date of the record of the reply's ids, when the reply
// comes from the logged mail's recipient (the copy's To, case-blind). True when set.
bool SetLogResult(const tvSMTPobj& reply, InternetResultCode result);
// One reply to apply to the log: the ids it answers, its sender, the new result.
struct LogReply {
  std::uint32_t Id1 = 0, Id2 = 0;
  std::string From;
  InternetResultCode Result = irc_None;
};
// Applies the replies of one mailbox scan in one pass over the log (ids in a hash),
// each only when it comes from the logged mail's recipient; the log is written once,
// whole, through "INTLOG.TV2". Returns how many records changed.
std::size_t SetLogResults(const std::vector<LogReply>& replies);
// Sends the mail through the configured client (and its folder index); with `log`
// also the plain copy and the record. True when the travelling mail was written.
[[nodiscard]] bool SendAndLogMail(tvSMTPobj& mail, bool log);
// Sends the mail of the record again from its copy, as a new mail of the client
// (folder index entry included). False, with a "!" line, when it could not.
[[nodiscard]] bool ResendLoggedMail(const InternetLogRecord& record);
// ResendLoggedMail of the record of these ids; false when there is none.
bool ResendById(std::uint32_t id1, std::uint32_t id2);
// Writes an acknowledgement (imt_Ack) or error reply (imt_Err) for the received mail
// to `toAddress`, the configured address of the sender's node. True when written.
bool SendInternetReply(const tvSMTPobj& received, InternetMessageType kind, const std::string& toAddress);
// The log run: acknowledged records and their copies go, error replies and
// time-outs are resent, records past the most tries are dropped with a "!" line.
void ProcessInternetLog();

// Makes `mail` an outgoing mail of the configured client (directory, folder files,
// style, UUCP names).
void MakeOutgoingMail(tvSMTPobj& mail);

// Test seam: called before the new log is renamed into place; a true result fails
// the write as a full disk would.
using SendLogWriteFault = bool (*)();
SendLogWriteFault SetSendLogWriteFault(SendLogWriteFault fault);

}  // namespace tvx
