// Flow files and busy flags: the Binkley-style outbound, named as binkd names it.
//
//   root              MailerOutboundPath without its trailing "/": the main zone's outbound
//   root.zzz          another zone; zzz the zone in at least three lower-case hex digits
//                     (zone 2 ".002", zone 4097 ".1001")
//   parent/D.zzz      a zone of the zone-to-domain table: parent the root's parent
//                     directory, D the domain name as configured
//   nnnnNNNN.pnt/     the points of a node: net and node in four lower-case hex digits
//   nnnnNNNN.?lo      a node's flow file (0000pppp.?lo a point's, in its point folder),
//                     one line per file to send: "#" truncate after sending, "^" erase
//   ....?tv           side file: lines waiting while the node is busy
//   ....bsy, ....csy  busy flags: binkd's session flag and its call flag
//
// Existing folders and files are used as they are named, found under binkd's
// spelling or under the all-upper-case spelling of DOS programs (by name, never by a
// directory scan); new ones get binkd's spelling. binkd creates its flags
// exclusively under exactly these names, and so do we: only so does each program
// see the other's.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "common/base/flavour_types.h"
#include "common/fileio.h"

namespace tvx {

// True when `path` is a directory, or was not there and could be made (one level).
[[nodiscard]] bool EnsureDirectory(const std::string& path);

// 41 in the modes PortalOfPower and McMailMode, else the zone's entry (1..40) of
// the zone-to-domain table, 41 when it has none.
std::uint8_t ZoneOutboundIndex(std::uint16_t zone);

// ---- The name builder (also used by the outbound scans and FileFind) ----

// MailerOutboundPath without one trailing "/"; empty when none is set.
std::string OutboundRoot();
// ".002": "." and the zone in at least three lower-case hex digits.
std::string ZoneExtension(std::uint16_t zone);
// The outbound folder of `zone` (no trailing "/"): the root for the main zone, else
// root.zzz or the domain folder, in the spelling found on disk. Empty without a root.
std::string ZoneOutboundDir(std::uint16_t zone);
// The domain folder of entry i (1..40) of the zone-to-domain table, as binkd names
// it (root's parent + "/" + domain + zone extension); empty for an unused entry.
std::string DomainOutboundDir(std::uint8_t entry);
// "139c0412": net and node in lower-case hex.
std::string NodeHexName(std::uint16_t net, std::uint16_t node);

// Where the mailer's files of one node or point lie.
struct NodeOutbound {
  std::string dir;   // zone or point folder, with its trailing "/"
  std::string base;  // base name of its flow files and flags: "139c0412" or "00000007"
};
// The folder and base name of `address` in the spelling found on disk (binkd's when
// none exists); False without a root. Nothing is created.
[[nodiscard]] bool LocateNodeOutbound(const netaddress& address, NodeOutbound& where);

// The flow-file extension of the first of Crash, Hold, Direct, Normal, Immediate
// in `flavours` ("clo", "hlo", "dlo", "flo", "ilo"); empty for none of them.
std::string FlowExtension(const FlavourTypeSet& flavours);
// The side-file extension of that flavour ("ctv", "htv", "dtv", "ftv", "itv").
std::string SideExtension(const FlavourTypeSet& flavours);
// `name` when dir + name exists, else its upper-case form when that exists, else `name`.
std::string SpellingOnDisk(const std::string& dir, const std::string& name);

// ---- Busy flags ----

// True when a ".bsy" or ".csy" flag of `base` exists in dir, in binkd's or the DOS
// spelling.
bool NodeBusy(const std::string& dir, const std::string& base);

// A busy flag this program made. The flag is erased when the object ends, also when
// a run-time error unwinds through it, and only when this object made it.
class BusyFlag {
 public:
  enum class Result : std::uint8_t { Taken, Busy, Failed };
  BusyFlag() = default;
  ~BusyFlag() { Release(); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // Creates dir + base + ".bsy" exclusively after looking for the flags of other
  // programs: Busy when any exists (or appears first), Failed when it cannot be made.
  Result Take(const std::string& dir, const std::string& base);
  bool held() const { return !name_.empty(); }
  // Erases the flag when this object made it.
  void Release();

 private:
  std::string name_;
};

// ---- Writer and reader ----

// Adds the line for the file `path` to the flow file of `address` (its side file
// while the node is busy); "#" before it for Truncate, else "^" for Zapp. False,
// with a log line, when it could not be written or the path holds CR, LF or NUL.
[[nodiscard]] bool AddToFlowFile(const netaddress& address, const std::string& path,
                                 const FlavourTypeSet& flavours);

// The node an entry of the outbound belongs to, from the folder it lies in and its
// file name (either spelling, hex of either case, zone extensions of three or four
// digits). False when the base name is not hexadecimal or no zone can be told.
[[nodiscard]] bool ParseOutboundName(const std::string& directory, const std::string& fileName,
                                     netaddress& address);

// Test seams: called with the flag's name just before it is created, and while it
// is held before the flow file is written. Null (the start value) for none.
struct FlowFileHooks {
  void (*beforeFlagCreate)(const std::string& flag) = nullptr;
  void (*whileFlagHeld)(const std::string& flag) = nullptr;
};
extern FlowFileHooks FlowHooks;

}  // namespace tvx
