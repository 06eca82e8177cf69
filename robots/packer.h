// The mail packer: queue packets into ArcMail bundles, and the echomail export.
//
// Queue packet: one open FidoNet packet per destination in the outbound-mail
// directory, NodeFileStem(destination) + ".QQQ"; every message written to it ends
// with the end marker, and the next one is appended over it. Any "*.QQQ" packs: the
// destination comes from the packet's header, not from its name.
//
// ArcMail bundle: eight hex digits, ".", the day's two letters (SU MO TU WE TH FR
// SA) and "0".."9" (then "A".."Z" with BundleLetters), in the node's holding
// directory or the outbound-mail directory. The eight digits are the CRC-32 of the
// node's full address text ("2:280/1.0", "@domain" added when the zone has one);
// a stem that another node's flow file already names, or that another node took in
// this run, is stepped to the next value, so no two nodes share a bundle.
//
// The packet is added to a copy of the bundle built beside it, which replaces the
// bundle only when the archiver ended with 0: a failed pack leaves the bundle and
// the packet as they were. While a node's outbound is busy (binkd's ".bsy" or
// ".csy"), its queue packet waits for the next run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/base/address_types.h"
#include "common/base/flavour_types.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/posting.h"
#include "robots/msgtoss.h"

namespace tvx {

// The counters of one toss and export run, kept for the program that runs them.
struct TossCountersRec {
  std::uint16_t Tossed = 0;
  std::uint16_t Exported = 0;
  std::uint16_t Duplicates = 0;
  std::uint16_t Violations = 0;
  std::uint16_t Bad = 0;
};

struct PackerStateRec {
  TossCountersRec Counters;
  // Bundle stems given out this run or named by a flow file: stem -> owner's key.
  std::map<std::uint32_t, std::uint64_t> StemOwners;
  bool FlowFilesRead = false;
  // Sends a bundle as a file-attach netmail (bundle, AKA index, via the internet,
  // flavours); True with the netmail's name when it was written. Unset (the start
  // value): SendFileNetmail to the current node; tests put their own here.
  std::function<bool(const std::string& bundle, std::uint8_t aka, bool internet, const FlavourTypeSet& flavours,
                     std::string& netmailName)>
      SendFileNetmail;
  // While HoldExports is set, the queue packets the echomail export wrote to stay
  // open (held exclusively, each ending with its end marker), by path.
  bool HoldExports = false;
  std::map<std::string, std::unique_ptr<TPktFile>> ExportPackets;
  void Reset();
};
extern PackerStateRec PackerState;

// The archiver used when the node has none (or is not known).
inline constexpr std::uint8_t kDefaultMailArchiver = 5;

// Packs every queue packet of the outbound-mail directory.
void PackOutboundMail();
// The bundle path of a node (FindNode done: its holding directory is used); True
// when the bundle is new: none of that name yet, or the last one was sent and is
// empty. A bundle holding data is never restarted.
[[nodiscard]] bool ArcMailBundleName(const netaddress& address, std::string& path);
// Adds the packet (a name in the outbound-mail directory) to the bundle with the
// current node's archiver; the archiver's exit code, 255 when it cannot be run.
[[nodiscard]] std::uint16_t RunPacker(const std::string& bundle, const std::string& packet);
// Writes one tossed echomail message (its text carries AREA, SEEN-BY and PATH) to the
// queue packet of every system connected to the current mail area, except the
// sender, inactive systems and systems in its seen-by set; the copy carries the whole
// text (a packet has no size limit). False when the message could not be written for
// some link (each named by a "!" line), and when the text was not written whole: then
// no link gets it.
[[nodiscard]] bool ExportEchomail(PacketRecord& header, MessageText& text, const SeenBySet& seenBy,
                                  const netaddress& sender);
// From here to CloseExportPackets the export keeps the queue packets it writes to
// open, so that a packet of many messages is not opened again for every message
// and link. The tosser holds them while it tosses one received packet.
void HoldExportPackets();
// Closes the queue packets held open by the export and stops holding them.
void CloseExportPackets();
// The queue-packet path of a destination.
std::string QueuePacketName(const netaddress& address);
// The two letters of today's bundle extension: "SU" .. "SA".
std::string BundleDayLetters();

}  // namespace tvx
