// The processing programs' load and save of the configuration.
//
// LoadSetup reads SetupDir + "setup.tvx" once at start: a missing, unreadable,
// damaged or other-version file ends the program with exit code 254 after one or
// two lines on the standard output (no log is open yet). The heap copy it leaves
// in Cfg is normalised for use: the stored paths with "/", unset AKAs as the main
// address, the derived settings filled and TimeZone taken from the environment.
//
// SaveSetup writes back only what the program changed since the load: it reads
// the file again and takes from the heap copy just the bytes that differ from the
// copy as it stood after the load, so none of the normalised values becomes a
// stored setting and a change saved meanwhile by another program stays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"
#include "common/base/flavour_types.h"
#include "config/records/config.h"

namespace tvx {

// What the load derives for the other subsystems.
struct LoadedSetupState {
  std::array<std::string, 11> ArchiverExts;  // 1..10 the archivers' extensions; 0 empty
  std::string AltLhaExt = "LHA";             // the other form of the LHA extension
  std::uint8_t DescWrap = 45;                // width at which descriptions are wrapped
  FlavourTypeSet DefaultFlavour{};           // flavours added to all netmail written

  std::unique_ptr<TORVEXcfg> heap;           // the block Cfg points at
  std::vector<std::uint8_t> fileBytes;       // the file as read by the load
  std::vector<std::uint8_t> derivedImage;    // the heap copy as the load left it

  // Back to the start-up state. Cfg is not touched.
  void Reset() { *this = LoadedSetupState{}; }
};
extern LoadedSetupState SetupState;

// The processor's run switches: set once by its command line, read by the
// processing for the rest of the run. The notification sender also changes
// NotifyNodePattern and NotifyTemplate while it sends. The flavours of "-CRASH"
// and "-HOLD" are SetupState.DefaultFlavour; the credit pattern and amount
// belong to the node cache.
struct RunSwitchesRec {
  bool CmdScan = false;       // "SCAN": export echomail and netmail
  bool CmdEcho = false;       // "ECHO": process inbound echomail
  bool CmdFile = false;       // "FILE": process inbound TIC files
  bool CmdMgr = false;        // "MGR": area-manager requests (also with FILE)
  bool CmdFileFind = false;   // "FILEFIND": file information requests
  bool CmdAnnounce = false;   // "ANNOUNCE": new file reports
  bool CmdReRequest = false;  // "REREQUEST": send the uplink requests again
  bool CmdReLink = false;     // "RELINK": link the file echoes at the uplinks again
  bool CmdRp = false;         // "RP": the external request processor
  bool CmdNotify = false;     // "NOTIFY" or "BILL"
  bool CmdBill = false;       // the Notify-type word asked for bills
  bool CmdCredit = false;     // "CREDIT": change a node's credit
  bool CmdFakeMgr = false;    // "FAKEMGR": a conference request given on the command line
  bool CmdFakeFix = false;    // "FAKEFIX": a file-echo request given on the command line
  bool CrcCheck = true;       // cleared by "-NOCRC"
  bool SizeCheck = true;      // cleared by "-NOSIZE"
  bool NewFileScan = true;    // cleared by "-NONEW"
  bool DupeCheck = true;      // cleared by "-NODUPE"
  bool NoKill = false;        // "-NOKILL"
  bool NoSpaceCheck = false;  // "-NOSPACECHK"
  bool NoMagic = false;       // "-NOMAGIC"
  bool TossBad = false;       // "-TOSSBAD"
  netaddressspec NotifyNodePattern{-1, -1, -1, -1};  // -1 any part, -2 the main address's
  std::string NotifyTemplate;                      // at most 8 characters; empty: "NOTIFY"
  ByteSet NotifyGroups = AllGroups();              // the groups notify lists show
  std::optional<std::string> RpArguments;          // the words after "RP", each with a blank
  static ByteSet AllGroups() {
    ByteSet all{};
    for (int g = 0; g < 256; ++g) all.include(static_cast<std::uint8_t>(g));
    return all;
  }
  void Reset() { *this = RunSwitchesRec{}; }
};
extern RunSwitchesRec RunSwitches;
inline bool& CmdScan = RunSwitches.CmdScan;
inline bool& CmdEcho = RunSwitches.CmdEcho;
inline bool& CmdFile = RunSwitches.CmdFile;
inline bool& CmdMgr = RunSwitches.CmdMgr;
inline bool& CmdFileFind = RunSwitches.CmdFileFind;
inline bool& CmdAnnounce = RunSwitches.CmdAnnounce;
inline bool& CmdReRequest = RunSwitches.CmdReRequest;
inline bool& CmdReLink = RunSwitches.CmdReLink;
inline bool& CmdRp = RunSwitches.CmdRp;
inline bool& CmdNotify = RunSwitches.CmdNotify;
inline bool& CmdBill = RunSwitches.CmdBill;
inline bool& CmdCredit = RunSwitches.CmdCredit;
inline bool& CmdFakeMgr = RunSwitches.CmdFakeMgr;
inline bool& CmdFakeFix = RunSwitches.CmdFakeFix;
inline bool& CrcCheck = RunSwitches.CrcCheck;
inline bool& SizeCheck = RunSwitches.SizeCheck;
inline bool& NewFileScan = RunSwitches.NewFileScan;
inline bool& DupeCheck = RunSwitches.DupeCheck;
inline bool& NoKill = RunSwitches.NoKill;
inline bool& NoSpaceCheck = RunSwitches.NoSpaceCheck;
inline bool& NoMagic = RunSwitches.NoMagic;
inline bool& TossBad = RunSwitches.TossBad;
inline FlavourTypeSet& DefaultFlavour = SetupState.DefaultFlavour;
inline netaddressspec& NotifyNodePattern = RunSwitches.NotifyNodePattern;
inline std::string& NotifyTemplate = RunSwitches.NotifyTemplate;
inline ByteSet& NotifyGroups = RunSwitches.NotifyGroups;
inline std::optional<std::string>& RpArguments = RunSwitches.RpArguments;

// Loads the configuration for a processing program; returns only on success, else
// halts with 254.
void LoadSetup();
// Writes the program's changes of the heap copy to SetupDir + "setup.tvx" (AKAs
// equal to the main address saved as unset). False, with a "?" log line naming
// the file, when the write failed; the heap copy is not changed.
bool SaveSetup();

// Counts the `size` bytes at `field` (a field of *Cfg) as derived values, as the
// load's own: SaveSetup keeps the file's bytes there, whatever Cfg holds now.
void MarkDerivedField(const void* field, std::size_t size);

// The time-zone offset in whole hours from the environment: TZUTC (hours * 100)
// when set and not empty, else the offset of the zone TZ names at the clock's
// current time when TZ is set and not empty (daylight saving counted), else
// `stored`.
std::int16_t TimeZoneFromEnvironment(std::int16_t stored);

}  // namespace tvx
