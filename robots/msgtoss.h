// Tossing one packed message: where it belongs, whether it is a duplicate, and the
// SEEN-BY set it leaves with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "config/records/datarecords.h"
#include "config/records/exportarray.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/posting.h"

namespace tvx {

// Status bit of an address read from the message's own SEEN-BY lines.
inline constexpr std::uint8_t kSeenByMark = 0x04;

// The systems a message was seen by, in address order, each with its status. Unlike
// an export array it holds any number of addresses: a long SEEN-BY list is never cut.
class SeenBySet {
 public:
  // Adds the address, or adds the status bits to the entry it has.
  void Add(const netaddress& address, std::uint8_t status);
  // True when the address is in the set; its status in `status`.
  bool Find(const netaddress& address, std::uint8_t& status) const;
  // True when the address is in the set with kSeenByMark.
  bool Marked(const netaddress& address) const;
  void Clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  // Calls f(address, status) for every entry in address order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [key, status] : entries_) f(AddressOf(key), status);
  }

 private:
  static std::uint64_t KeyOf(const netaddress& a);
  static netaddress AddressOf(std::uint64_t key);
  std::map<std::uint64_t, std::uint8_t> entries_;
};

// Results of tossing one packed message.
inline constexpr int kTossEnd = -2;         // end marker, or not a type 2 message
inline constexpr int kTossReadError = -1;
inline constexpr int kTossStored = 0;       // netmail, or echomail of a known area
inline constexpr int kTossUnknownArea = 1;
inline constexpr int kTossDuplicate = 2;
inline constexpr int kTossViolation = 3;
inline constexpr int kTossPassThrough = 4;  // export only
inline constexpr int kTossNotStored = 5;    // the local post or the copy for the links failed: keep the message

// Reads the next packed message of the packet at its position and stores it: in the
// netmail folder, its echomail area, or the bad-mail area. `tag` is the area tag
// ("NETMAIL" for netmail); for results 0 and 4 of echomail `exportText` is left open
// holding the copy for the links (AREA line, merged SEEN-BY, extended PATH) and
// `seenBy` the systems it was seen by. A message tossed from a packet never keeps
// Local, File-attach, File-request or Kill/sent: only Private, Crash and Hold.
// The duplicate key of a message enters "msgdupe.tvx" only once it was stored. The
// copy for the links is written whole and first: when it cannot be (a full disk) the
// message is not posted either and the result is kTossNotStored. The local copy is
// posted in parts when a maximum message size is configured.
// Texts passed open (a caller tossing many messages keeps one of each) are written
// again from their start and cut behind the new end, and the caller closes them; a
// closed localText is made for the message and erased once it was posted.
int TossPackedMessage(TPktFile& packet, const netaddress& origin, std::string& tag, PacketRecord& header,
                      MessageText& localText, MessageText& exportText, SeenBySet& seenBy, bool secondInbound);
// True when the CRC-32 of the text is in "msgdupe.tvx" and report is set.
[[nodiscard]] bool IsDuplicateMessage(const std::string& text, bool report);
// Adds the CRC-32 of the text to "msgdupe.tvx".
void RememberMessage(const std::string& text);
// Closes "msgdupe.tvx" (it stays open from its first use to the end of the toss).
void CloseMessageDupes();
// True when secure is not set, or the address is connected with the right to post.
[[nodiscard]] bool IsLinkedSender(const netaddress& address, const ExportArray& links, bool secure);
// The address is in the set with kSeenByMark.
[[nodiscard]] bool InSeenBy(const SeenBySet& list, const netaddress& address);
// Adds the addresses of one "SEEN-BY:" line, each with kSeenByMark; the first word
// is read relative to `def`, each later one relative to the one before.
void ParseSeenBy(SeenBySet& list, std::string_view line, const netaddress& def);
// The SEEN-BY lines (each ended by CR) of the set with the area's own addresses
// added: 2D, in address order, points left out, at most 77 characters a line, each
// line beginning with net/node. withoutIncoming leaves out the marked entries.
std::string WriteSeenBy(SeenBySet& list, const SeenByList& akas, std::uint8_t aka, bool withoutIncoming);
// The PATH lines with `aka`'s net/node appended to the last one (a new line when it
// would pass 77 characters, the only one when there is none); each ended by CR.
std::string ExtendPath(const std::vector<std::string>& pathLines, const netaddress& aka);

// The message date "DD Mon YY  HH:MM:SS" as a packed file time; 0 when unreadable.
std::int32_t PackedMessageDate(const std::string& text);

}  // namespace tvx
