// The packet tosser: received packets and ArcMail bundles of the two inbound
// directories, checked against the node file and our addresses, their messages
// handed to the message tosser one by one.
//
// A packet is erased only when each of its messages was stored or deliberately
// dropped; the messages the message tosser could not store are copied, bytes as
// read, into a retry packet with the original header (a new unique ".pkt" in the
// same inbound) before the original goes. A packet that may not be tossed is
// renamed with a reason extension ("ukn", "dst", "pwd", "bad"); renames never
// replace a file. Received bundles are extracted into a fresh work directory; only
// plain-named "*.pkt" members are moved into the inbound and tossed, and the bundle
// is erased only after every member was moved.
//
// The second inbound is tossed without sender, password and destination checks: it
// must be the mailer's protected inbound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/base/address_types.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/posting.h"
#include "robots/msgtoss.h"

namespace tvx {

// One packed message read from the packet at its position and stored.
using TossMessageFn = std::function<int(TPktFile& packet, const netaddress& origin, std::string& tag,
                                        PacketRecord& header, MessageText& localText, MessageText& exportText,
                                        SeenBySet& seenBy, bool secondInbound)>;

struct TosserStateRec {
  // The message tosser; unset, TossPackedMessage (tests put their own here).
  TossMessageFn TossMessage;
  void Reset();
};
extern TosserStateRec TosserState;

// TossPackets, then UnpackArcMail.
void ProcessInboundMail();
// "Processing PKT files", then every packet of the inbound and the second inbound.
void TossPackets();
// "Processing ArcMail packages", then every bundle of the two inbound directories.
void UnpackArcMail();
// Tosses one packet (dir ends in "/").
void TossPacket(const std::string& dir, const std::string& name, bool secondInbound);
// The product name of an FTSC product code from "FTSCPROD.TVX"; "Unknown" when the
// file cannot be read or the entry is empty.
std::string ProductName(std::uint16_t code);

}  // namespace tvx
