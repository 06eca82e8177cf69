// The netmail pass: every stored message (*.MSG) of the netmail folders is looked at
// once. Robot mail for one of our addresses is queued and answered at the end of the
// pass; other netmail is re-routed to the internet transport, moved to a node's
// holding directory or packed by a pack route, copied into the sent and received
// areas and, in the Binkley-style modes, local netmail is handed to the outbound.
// Between the message loop and the robot replies the outbound scans and the
// cleaning run.
//
// Safety: only a message this system made (Local) makes the pass act on the paths
// in its subject (attach, move, copy and empty, erase, queue, FileFind packet scan).
// A foreign attach keeps only plain names found in the Inbound directories, and a
// message is erased or marked sent only after its new copy was written; a file is
// emptied, erased or moved only after the mail carrying it was posted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "config/records/cfgrecords.h"
#include "config/records/packroutes.h"
#include "msgbase/msgfile.h"
#include "outbound/outboundscan.h"
#include "robots/areamgrprocess.h"

namespace tvx {

inline constexpr std::size_t kNetmailRobotQueue = 32;

// The state of one pass (owned by ScanNetmail, reset at its start and end).
struct NetmailScanState {
  std::vector<AreaMgrQueueItem> RobotQueue;  // at most kNetmailRobotQueue
  OutboundPass Outbound;                     // the cleaning candidates
  RouteTable Routes{};
  bool RoutesRead = false;  // PACKFILE.TVX was read whole
  std::uint16_t TodayYear = 0, TodayMonth = 0, TodayDay = 0;
  void Reset();
};
extern NetmailScanState NetmailScan;

// One message file while it is handled.
struct NetmailMessage {
  std::string FileName;               // the name in its folder
  std::string Path;                   // folder + name
  std::unique_ptr<TMsgFile> File;     // open for the whole handling
  NetMail Header{};
  std::string ToName, FromName;       // upper-cased, trimmed, one trailing "+" removed
  netaddress Destination{}, Origin{};
  std::string Flags;                  // the FLAGS kludge's text
  bool Delete = false, MarkSent = false;
  bool TruncateAfterSending = false;  // a FLAGS line of the text holds TFS
  bool Local() const { return (Header.Attribute & kMsgAttrLocal) != 0; }
};

// The pass ("Scanning Netmail" on standard output).
void ScanNetmail();
// One message file of a folder.
void ProcessNetmailMessage(const std::string& directory, const std::string& fileName);

// The addresses of a message from its header and kludges (INTL; MSGID only while
// no INTL named the origin; FMPT and TOPT the points) and its FLAGS text. A kludge
// that is the last line of the text is not read.
void ReadNetmailAddresses(const NetMail& header, std::string_view text, netaddress& destination,
                          netaddress& origin, std::string& flags);

// One word of a file attach's subject, split into directory, name and extension.
void ProcessFileAttaches(NetmailMessage& msg, const std::string& directory, const std::string& name,
                         const std::string& extension);

// Kinds of RepostNetmail.
enum RepostKind : std::uint8_t {
  kRepostInternetByName = 0,  // also the holding directory
  kRepostInternetByNode = 1,
  kRepostPackRoute = 2,
  kRepostSentArea = 3,
  kRepostRcvdArea = 4,
  kRepostLocal = 5,
};
// Writes the message as a new one; True when it was posted (for kind 5 the flow
// lines are written only after that).
[[nodiscard]] bool RepostNetmail(NetmailMessage& msg, const netaddress& origin, const netaddress& destination,
                                 std::uint8_t kind, MsgBaseType baseType);
// The new header by kind; the message-base type of kinds 3 and 4 is the area's.
void BuildRepostHeader(const NetmailMessage& msg, const netaddress& origin, const netaddress& destination,
                       std::uint8_t kind, PacketRecord& header, MsgBaseType& baseType);
// The subject's words for a re-routed file attach: a local message keeps its
// words; a foreign one keeps only the plain names found in the Inbound
// directories (as their paths), each dropped word logged, and loses the attach
// bit when none is left. The subject is rewritten from the words kept; the
// result is what AttachActions runs once the mail was posted.
struct AttachPlan {
  std::vector<std::string> Paths;
  std::uint8_t Action = 0;
  bool Local = false;
};
AttachPlan RewriteAttachSubject(NetMail& header, std::uint8_t action, const netaddress& destination);
// Runs the plan's action on every path (HandleAttachedFile); True when all were done.
bool RunAttachPlan(const AttachPlan& plan);
// Kind 5: the subject's files into the flow files of the destination; False when
// one could not be written.
[[nodiscard]] bool QueueAttachedFiles(const NetmailMessage& msg, const netaddress& destination);
// The destination is one of our addresses with the FileFind packets' point.
[[nodiscard]] bool IsForFileFindPoint(const NetmailMessage& msg);
// The file-echo robot's names (AreaMgrNames) and the conference robot's
// (FileFindNames); empty entries never match, case is not regarded.
[[nodiscard]] bool IsFileRobotName(std::string_view name);
[[nodiscard]] bool IsConfRobotName(std::string_view name);

}  // namespace tvx
