// Kludge lines, origin lines and message dates.
//
// In the texts here ^A is the character 1 and every line ends with one CR. The MSGID
// serial of a run starts at the DOS packed date-time of its first MSGID (date in the
// high word) and grows by 1,000 a line; "msgid.tvx" in SetupDir keeps the last serial
// given out by any run (4 bytes, least-significant first), and a new serial is always
// above it, so serials never repeat across runs and processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/address_types.h"
#include "common/base/flavour_types.h"
#include "config/records/cfgrecords.h"
#include "msgbase/posting.h"

namespace tvx {

// The serial of the last MSGID line of the run and whether the run has seeded it; the
// table of names and numbers and its count.
inline std::uint32_t& MsgIdSerial = MessageState.MsgIdSerial;
inline bool& MsgIdSeedTaken = MessageState.MsgIdSeedTaken;
inline std::array<NameNumberEntry, kNameNumberMax>& NameNumberTable = MessageState.NameNumberTable;
inline std::uint16_t& NameNumberCount = MessageState.NameNumberCount;

// "TORVEX" + ProgramVariant + " " + VersionText + CR.
std::string ProgramId();
// ^A "PID: " + ProgramId; ^A "TID: " + ProgramId.
std::string MakePidKludge();
std::string MakeTidKludge();
// The current date and time as a DOS packed date-time; sets MsgIdSeedTaken.
std::uint32_t MsgIdSeed();
// "@" + the domain of the first zone-domain entry of the zone when it is set, else "".
std::string ZoneDomainSuffix(std::uint16_t zone);
// ^A "MSGID: " address[.point][@domain] " " serial (8 lower-case hex digits) CR.
std::string MakeMsgIdKludge(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point);
// The kludge block of a part: MSGID, REPLY (when replyId is set; it ends at its first
// control character), for netmail INTL, TOPT, FMPT and FLAGS, then CHRS and PID.
std::string MakeKludges(const netaddress& origin, const netaddress& destination, bool echo,
                        const FlavourTypeSet& flavours, std::string_view replyId);
// "---" CR when tearLine; " * Origin: text (address)" CR unless originChoice is -1.
std::string MakeOriginLine(bool tearLine, std::int8_t originChoice, const netaddress& origin);
// "dd Mmm yy  hh:mm:ss" of a packed file time, local time.
std::string FtsDateStr(std::int32_t packed);
// FTS-0001 attribute word of a flavour set and back (Pvt 1, Crash 2, Attach 16,
// KillSent 128, Lcl 256, Hold 512; nothing else has a counterpart).
std::uint16_t FlavoursToAttr(const FlavourTypeSet& flavours);
FlavourTypeSet AttrToFlavours(std::uint16_t attr);

// A table of up to 512 names (told apart by their CRC-32) and numbers.
void AddNameNumber(std::string_view name, std::uint16_t number);
// The number of the first entry for the name; 0xFFFF when there is none.
std::uint16_t FindNameNumber(std::string_view name);
void SetNameNumber(std::string_view name, std::uint16_t number);

}  // namespace tvx
