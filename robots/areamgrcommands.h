// The area-manager commands: the option commands that change the node acted for,
// %PAUSE and %RESUME, %RESEND, and the area changes (connects, disconnects,
// requests for unknown areas sent on to an uplink, the drop of a pass-through area
// whose last downlink left).
//
// The node is NodeCache.CurNode (the node acted for), the area CurFArea for the
// file-echo robot and CurMArea for the conference robot. Every change is written
// back at once; a change whose write fails is logged with "!" and neither answered
// nor counted. Each option command runs only while its kCmd... bit of
// AreaMgrCommands is set (%-ALL and the tag changes have none).
//
// %RESEND names are masks matched without regard to case inside the area's
// directory only: a name with a path part, a control byte, a leading "-" or more
// than 255 bytes is reported as not found and nothing is sent.
#pragma once

#include <cstdint>
#include <string>

#include "fileecho/ticstate.h"
#include "robots/areamgrrequest.h"

namespace tvx {

// The forwarding of one file to its links with a new TIC (links, count, file only,
// announcement template, mode, seen-by from the links, directory, file name); true
// when handed on. Unset, the file installation's ForwardFile does it; tests stand in.
using ForwardFileFn = bool (*)(ForwardLinkArray& links, std::uint16_t count, bool fileOnly,
                               const std::string& announceTemplate, std::uint8_t mode, bool seenByFromLinks,
                               const std::string& dir, const std::string& name);
struct AreaMgrForwardingHooks {
  ForwardFileFn ForwardFile = nullptr;
};
extern AreaMgrForwardingHooks AreaMgrForwarding;

void DoPasswordCommand(AreaMgrRequest& request);
void DoEchoPasswordCommand(AreaMgrRequest& request);
void DoPktPasswordCommand(AreaMgrRequest& request);
void DoMessageCommand(AreaMgrRequest& request);
void DoNotifyCommand(AreaMgrRequest& request);
void DoTickCommand(AreaMgrRequest& request);
void DoPackCommand(AreaMgrRequest& request);
void DoCompressionCommand(AreaMgrRequest& request);
void DoPauseResume(AreaMgrRequest& request, bool resume);

void ResendFiles(AreaMgrRequest& request);
// The cost of one resent file of `size` bytes for the node acted for: the area's
// cost kind and amount, shared among `payingLinks` (0: not shared), at least 0.01
// when not 0, rounded to cents half to even.
[[nodiscard]] double ResendCost(const FileMGRrec& area, std::int64_t size, std::uint16_t payingLinks);
// The links of the current file echo that share its cost (see the cost sharing
// byte); the node acted for is current again afterwards.
[[nodiscard]] std::uint16_t PayingLinks(const FileMGRrec& area);

void ApplyAreaChanges(AreaMgrRequest& request);
void ConnectArea(AreaMgrRequest& request);
void DisconnectArea(AreaMgrRequest& request);
// Adds the node to the current area's export list; false when the list is full.
[[nodiscard]] bool AddNodeToArea(AreaMgrRequest& request);
// Removes the node; false (with the reply) for a mandatory link.
[[nodiscard]] bool RemoveNodeFromArea(AreaMgrRequest& request);
[[nodiscard]] bool FindNodeInArea(AreaMgrRequest& request);
[[nodiscard]] bool NodeMayLinkArea(AreaMgrRequest& request);
[[nodiscard]] bool UplinkMayBeAsked(AreaMgrRequest& request, std::uint8_t n);
[[nodiscard]] bool UplinkCarriesArea(const std::string& tag, std::uint8_t n, std::string& description);

}  // namespace tvx
