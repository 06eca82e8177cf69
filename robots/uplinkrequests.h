// Requests to the uplinks' robots: the run's pending list, the request netmails,
// and the "__Uplink" records of TORVEX.DAT that let a connect request be sent again.
//
// A pending request names its uplink (1..20 of the setup), the tag, a description,
// whether it connects or removes, and the system that asked for it. At most 255
// are pending; every sender empties the list. A connect request sent by the robot
// leaves one "__Uplink" record per asking system (UplinkDbaseRec: tag, uplink,
// asking system, PackedNow of the last sending, description, resend count in Word,
// 1 in Byte for a conference uplink); the auto-add of received file echoes reads
// those records by tag and deletes them.
//
// Nothing that reaches an uplink comes unchecked from a downlink: every request
// line is "+TAG", "-TAG" or "TAG" with a plain tag, else it is dropped and logged.
// The uplink's password is the subject of the netmail and never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "config/dbase.h"
#include "config/records/cfgrecords.h"
#include "msgbase/posting.h"
#include "robots/areamgrrequest.h"

namespace tvx {

inline constexpr std::size_t kMaxPendingUplinkRequests = 255;
// The result of QueueUplinkRequest when the pending list is full.
inline constexpr std::uint8_t kUplinkQueueFull = 255;

struct PendingUplinkRequest {
  std::string Tag;          // at most 40 characters
  std::uint8_t Uplink = 0;  // 1..20
  std::string Description;  // at most 55 characters
  bool Connect = true;      // false: a removal
  netaddress RequestedBy{};  // the system the request is made for
};

struct UplinkRequestState {
  std::vector<PendingUplinkRequest> Pending;
  void Reset() { Pending.clear(); }
};
extern UplinkRequestState UplinkRequests;

// A tag that may travel to an uplink or stand in a request: 1..40 printable
// characters, no blank, "/", "\" or ":", not beginning with "%", "+", "-" or "=".
[[nodiscard]] bool IsRequestTag(std::string_view tag);

// Queues a connect of `tag` at uplink n for the current node; 0 when queued or
// recorded (an "__Uplink" record of the tag exists: only a record for this node is
// added, and none when one names it already), kUplinkQueueFull when the list is full.
std::uint8_t QueueUplinkRequest(AreaMgrRequest& request, std::string_view tag, std::string_view description,
                                std::uint8_t n);
// Queues the removal of `tag` at the first uplink of `address` serving the robot's
// kind; false when none does or the list is full.
bool QueueUplinkRemoval(AreaMgrRequest& request, std::string_view tag, const netaddress& address);
// Writes the netmail of every uplink with pending requests, then an "__Uplink"
// record for each connect, and empties the list.
void SendUplinkRequests(AreaMgrRequest& request);
// The request netmail of uplink n (1..20) with its pending lines; the posting result.
bool WriteUplinkRequestMessage(const UplinkRec& uplink, std::uint8_t n);
// Adds "+TAG", "-TAG" or "TAG" and a CR; any other line is dropped and logged (false).
bool AddRequestLine(MessageText& text, std::string_view line);

// Sends every due "__Uplink" record again (all when forced), deletes those sent
// too often, purges old "__RemovedEcho" records.
void ResendUplinkRequests(bool forced);
// Queues record's tag at uplink n; false when it is pending already.
bool AddPendingReRequest(const UplinkDbaseRec& record, std::uint8_t n);
void SendReRequests();
void PurgeRemovedEchoes();

// Asks every uplink again for every file echo and conference it feeds.
void RelinkFileechos();
// Queues the tag of the current file echo (fileEcho) or conference at uplink n.
bool AddRelinkRequest(std::uint8_t n, bool fileEcho);
void SendRelinkRequests();

}  // namespace tvx
