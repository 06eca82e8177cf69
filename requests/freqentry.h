// The ways a file request arrives, each turned into one RequestInfo (the requesting
// system and its session) and a list of at most 100 RequestEntry records (the names
// asked for), which ProcessFileRequest answers.
//
// - The Rp command: the words after "RP" (RpArguments). With "-SRIF" as the
//   program's second word the next word names an SRIF file (keyword lines);
//   otherwise the words are the classic list: address, sysop ("_" for blanks),
//   speed, "SECURE" or not, response list, request list.
// - A request by mail: a work file whose first line is the sender's e-mail address
//   and whose further lines hold the names; the answer is written back into it.
//
// A request line holds names separated by blanks, each optionally followed by
// "!" and its password. Names and the lists named keep their case; a word that
// begins with "!" without a name before it is a password on its own and is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"

namespace tvx {

// The requesting system and its session; zero bytes before use.
struct RequestInfo {
  netaddress Address;         // zone 0: none given
  PString<60> EMail;          // the requester's e-mail address (requests by mail)
  std::int32_t Baud;          // bits per second, 0 unknown
  PString<50> Sysop;
  PString<50> Location;
  PString<50> Site;
  bool MailRequest;           // the request came by mail
  bool Listed;                // a listed system
  bool Secure;                // a password-protected session
  PString<255> ResponseList;  // the response list to write
  PString<255> RequestList;   // the request list to read
  PString<50> Mailer;         // "<unavailable>" until given
  PString<50> SerialNumber;
  PString<50> Version;
  PString<50> SessionType;    // "SECURE", "UNSECURE" or "UNLISTED"
  PString<50> ConnectSpeed;   // Baud as text
};

// One requested name.
struct RequestEntry {
  PString<40> Name;      // as typed; emptied once a service or an alias answered it
  PString<20> Password;  // as typed; empty when none
  bool OverSize;         // a matching file was refused by the size limit
  bool PasswordError;    // the password did not match
  bool OverCount;        // refused by the number-of-files limit
  bool OverTime;         // a matching file was refused by the download-time limit
  bool Satisfied;        // a name without wildcards has been sent
  bool Answered;         // a file was sent (or had been) for it, or a service handled it
  bool ServiceDone;      // a service request answered it: no report line
};

inline constexpr std::uint16_t kMaxRequestEntries = 100;
// Entries 1..count are items 0..count - 1.
using RequestEntryList = std::vector<RequestEntry>;

// The words after "RP" on the processor's command line, each followed by a blank, are
// the run switch RpArguments (config/loadsetup.h).

// How the Rp command ended (each way is logged as well).
enum class RequestOutcome : std::uint8_t {
  Answered,           // the response list was written
  InvalidRequest,     // the SRIF file or the classic list gave no address or no list
  RequestUnreadable,  // the request list could not be read
  AnswerFailed,       // the response list (or the list of files sent) could not be made
};

// The Rp command: reads the SRIF file or the classic list and the request list
// (erased once read), then answers the request. Everything is logged.
RequestOutcome ProcessSrifRequest(std::string_view arguments);
// A request by mail, after the caller wrote `workFile` (SetupDir + "TVRQ.$$$" when
// empty) and made the sender's node current with FindNodeByEmail. A known node is
// answered at its own addresses, never at one named inside the request.
void ProcessMailRequest(const std::string& workFile = {});
// Appends the names of one request line (see above); names beyond the hundredth
// are dropped.
void ParseRequestList(std::string_view line, RequestEntryList& entries);

// The steps, open for their tests.
// The value of an SRIF line: the text after its first blank, trimmed (the whole
// line without a blank).
std::string SrifValue(std::string_view line);
// Fills info from the SRIF file the arguments name (the text after the first blank).
void ReadSrifFile(std::string_view arguments, RequestInfo& info);
void ReadClassicArguments(std::string_view arguments, RequestInfo& info);
// Reads and erases the request list; false (logged) when it cannot be read.
bool ReadRequestList(const RequestInfo& info, RequestEntryList& entries);
// Reads the work file of a request by mail; nothing when it does not open.
void ReadTvrqFile(const std::string& workFile, RequestInfo& info, RequestEntryList& entries);
// info with Mailer, SerialNumber and Version "<unavailable>", the rest zero.
RequestInfo BlankRequestInfo();

}  // namespace tvx
