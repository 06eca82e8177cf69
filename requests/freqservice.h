// Requested names that are not files: the service requests "%QUERY", "%UNLINKED",
// "%LIST", "%STATUS" and "%HELP" (notifications 1 to 5 to a known node), the names
// of service-request magic entries (kind 15: a program run with the requester's
// data, its result directory sent and erased after sending), and the request
// extras of kind-16 magic entries (an extra report and extra files whenever a
// file of their mask was sent).
//
// A service program is run from the operator's command line split into words; each
// "@" (the next requested name, as typed), "%S" (the sysop, blanks as "_") and "%A"
// (the address) is put inside its word, so a requested text is one argument and no
// command interpreter sees it. A parameter that begins with "-" or holds a control
// character is refused: nothing runs and the entries stay unanswered.
#pragma once

#include <string>
#include <vector>

#include "requests/freqprocess.h"

namespace tvx {

// Service-request magic entries (before the search steps).
void ProcessMagicRequests(RequestContext& c);
// The five service names, for a known node only.
void ProcessServiceRequests(RequestContext& c);
// Request extras, after every search.
void SendMagicExtras(RequestContext& c);

// The words of a service command line with "@", "%S" and "%A" filled in; `names`
// gives the "@" values in order and `used` tells how many were taken.
std::vector<std::string> ServiceCommandWords(const std::string& commandLine, const std::vector<std::string>& names,
                                             const std::string& sysop, const std::string& address, std::size_t& used);

}  // namespace tvx
