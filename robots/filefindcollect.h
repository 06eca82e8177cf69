// Collecting FileFind requests: one scanner per message-base kind reads the FileFind
// areas of that input kind through the base's class and turns every new message
// addressed to the robot into a request of the run's collection (at most 100).
//
// Each accepted message is marked in its base (the received or read bit; JAM also
// counts the change) under the base's update lock, the header read again under it,
// before the request is made: a mark that cannot be written gives no request and the
// message stays for the next run. Requests that travel in packets are read by
// ScanPacketsForFileFind, which the netmail scan calls for packets it made itself and
// ReadOwnFlowFiles for packets the own outbound holds for the own addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "robots/filefind.h"
#include "robots/filefindstate.h"

namespace tvx {

inline constexpr std::size_t kFileFindMaxRequests = 100;

// The run's requests, the day age tests measure against, and whether the netmail
// scan looks for FileFind packets.
extern std::vector<std::unique_ptr<FileFindRequest>>& FileFindRequests;
extern FileFindDate& FileFindToday;
extern bool& FileFindPacketScan;

// Empties the collection, reads the day, runs the scanner of every input kind in
// use and sets FileFindPacketScan.
void CollectFileFindRequests();

void ScanHudsonForFileFind();
void ScanMsgFolderForFileFind();
void ScanEzyComForFileFind();
void ScanSquishForFileFind();
void ScanJamForFileFind();
void ScanPCBoardForFileFind();
void ScanGoldBaseForFileFind();

// A two-digit year: below 80 in 20xx, else 19xx.
std::uint16_t FileFindYear(std::uint16_t twoDigits);
// True when the FidoNet date text ("15 Mar 24  12:00:00") lies more than maxDays
// days before the given day; false when maxDays is 0 or the text is no real date.
[[nodiscard]] bool ParseMessageDate(std::uint16_t todayYear, std::uint16_t todayMonth, std::uint16_t todayDay,
                                    std::string_view dateText, std::uint8_t maxDays);
// The age tests against FileFindToday and the configured maximum age: MM-DD-YY texts
// of the Hudson, GoldBase and PCBoard headers, and a Squish DOS date-time stamp.
[[nodiscard]] bool HudsonDateTooOld(std::string_view mmddyy);
[[nodiscard]] bool GoldBaseDateTooOld(std::string_view mmddyy);
[[nodiscard]] bool PCBoardDateTooOld(std::string_view mmddyy);
[[nodiscard]] bool SquishDateTooOld(std::uint32_t stamp);

// The value of the first MSGID kludge of text (at most 50 characters); empty when none.
void MsgIdFromText(std::string& value, std::string_view text);
// The address of a MSGID value (up to "@" and the first blank), missing parts from
// the main address; false, nothing changed, when that text is no FidoNet address.
[[nodiscard]] bool AddressFromMsgId(std::uint16_t& zone, std::uint16_t& net, std::uint16_t& node,
                                    std::uint16_t& point, std::string_view msgId);

// Adds a request to the collection and counts it: names and subject trimmed, cut to
// 35 and 72 characters, control characters as blanks; the MSGID value up to its first
// control character (50 at most), whose address, when there is one, is the origin.
void AddFileFindRequest(const netaddress& origin, std::uint16_t area, std::string_view from,
                        std::string_view subject, std::string_view msgId);

// Scans one packet (a name ending in "pkt", any case) or ArcMail bundle for
// requests and erases it. REQUIRES: a path this system made or holds in its own
// outbound; never a name taken from received mail.
void ScanPacketsForFileFind(const std::string& path);
// The rest of a packed message's text after its first line: the MSGID value of a
// line beginning with the kludge, trimmed (at most 50 characters).
std::string ReadPackedMessageRest(std::string_view rest);
// Scans the packets listed in the own flow files of the first 40 addresses.
void ReadOwnFlowFiles();

// Unpacks the "*.pkt" members of an ArcMail bundle into an empty work directory;
// false when the archiver is unknown or the extraction failed. At start an archiver of
// the configured table (1 to 10) does it; tests set their own; while null, bundles are
// left alone.
using FileFindUnpacker = bool (*)(const std::string& bundle, const std::string& workDir);
extern FileFindUnpacker& FileFindBundleUnpacker;

}  // namespace tvx
