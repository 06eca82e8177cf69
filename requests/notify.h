// Notifications and bills: template netmail to linked systems.
//
// SendNotify writes the messages of one kind (the notify list, the area-manager
// replies, credit notices, bills) to the nodes NotifyNodePattern names, each from
// the template of its kind; RenderNotify fills the body, driving the template's
// blocks over the node's areas, its bill entries and its pending uplink requests.
//
// Only a posted message counts: after a failed post the node record, the bill
// file and the invoice number stay as they were before the message was rendered.
// A node's bill file ("<NodeFileStem>.BIL" in the bill directory) is shared with the
// TIC processor: "bill.lck" in the bill directory is held from its opening to its
// erase.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "common/fileio.h"
#include "config/records/cfgrecords.h"
#include "config/records/exportarray.h"
#include "msgbase/posting.h"

namespace tvx {

// The kinds of messages, each written from the template of its name.
enum NotifyKind : std::uint8_t {
  kNotifyList = 0,  // NotifyTemplate, else "NOTIFY"
  kNotifyQuery = 1,
  kNotifyUnlinked = 2,
  kNotifyAreaList = 3,
  kNotifyStatus = 4,
  kNotifyFileMgr = 5,
  kNotifyWarning = 6,
  kNotifyStop = 7,
  kNotifyBill = 8,
  kNotifyPause = 9,
  kNotifyResume = 10,
  kNotifyAreaMgr = 11,
};
// The template name of a kind ("" beyond 11).
std::string NotifyTemplateName(std::uint8_t kind);

// Seconds a node's bill waits for "bill.lck".
inline constexpr int kBillLockSeconds = 30;

// Writes the messages of `kind` to the nodes matching NotifyNodePattern: one node
// (FindNode of the pattern) unless allNodes and the pattern has a part "*". `about`
// is the node spoken of (zone 0: the receiving node), replyId the REPLY kludge.
void SendNotify(std::uint8_t kind, const netaddress& about, const std::string& replyId, bool allNodes,
                MsgBaseType baseType);
// Whether the current node's bill is due now; stores the normalised billing day in
// CurNode.
[[nodiscard]] bool BillIsDue();
// The current node's bill file; the name of the older form (eight hex digits of
// AddressDistance) in `older` when such a file exists and no other node maps to it.
std::string BillFileName(const netaddress& node, std::string* older = nullptr);
// Adds bytes to the day counter of TODAY.MD in the directory $MD; False when MD is
// not set or the file does not open.
[[nodiscard]] bool UpdateTodayMd(std::int32_t bytes);

// What the message of one node is made from.
struct NotifyMessage {
  std::uint8_t kind = 0;
  netaddress about{};
  std::string replyId;
  MsgBaseType baseType = _Netmail;
  std::string templateName;
  RecordFile* billCopy = nullptr;  // the bill's text copy while one is written
  bool exact = false;  // sent to the one node the pattern's fields name, whatever their sign
};
// Fills the header of the current node's message.
void MakeNotifyHeader(PacketRecord& header, std::uint8_t ownAka, const NotifyMessage& m);
// Renders and posts the current node's message: Null when the template chose no
// output (nothing posted), else the base type; `posted` tells whether it was posted.
MsgBaseType WriteNotifyMessage(std::uint8_t ownAka, const NotifyMessage& m, bool& posted);

// ---- the body ----

// Renders the open template for CurNode into text: Null when the template chose no
// message output, else m.baseType.
MsgBaseType RenderNotify(PacketRecord& header, MessageText& text, std::uint8_t ownAka, const NotifyMessage& m);
// The node's status in an area (the low two bits of its export entry, 0 when it is
// not there).
std::uint8_t NodeStatusInArea(const ExportArray& links, const netaddress& address);
// Whether an area is listed for CurNode: it is connected, or its option word has
// the bit of value 64. `available`: the group is the node's or open to every node.
bool AreaListed(const ExportArray& links, std::uint8_t group, std::uint16_t options, std::uint8_t& status,
                bool& available);
// Fill the work record and the echo status from CurFArea, CurMArea.
void FileAreaToWork();
void MailAreaToWork();
// The monthly averages of CurFArea's statistics (the totals while no start is set).
std::uint16_t AreaAverageFiles();
std::uint16_t AreaAverageKB();
// Months of statistics from the start (two-digit year, month) to now, at least 1.
std::uint16_t StatisticsMonths(std::uint8_t startYear, std::uint8_t startMonth, std::uint8_t year, std::uint8_t month);
// Sets PFILEECHO, PDESC and PDATE from the first (else next) pending uplink request
// of CurNode; False when there is none.
bool SetPendingVariables(bool first);
// Reads the next bill entry into the work record; False at the end.
bool ReadBillRecord(RecordFile& bill);
// The piece with LF after every CR (the bill's text copy).
std::string BillTextLine(const std::string& piece);

}  // namespace tvx
