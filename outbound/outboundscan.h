// Outbound maintenance during the netmail pass, and the inbound orphan sweep.
//
// The cleaning collects the files that may go (sent pass-through copies in the queue
// directory, sent TIC files and TIC archives in the TIC directory, orphaned ArcMail
// bundles in the Outbound-mail directory), the outbound scans then mark every file
// that something still names (a flow, side, queue or package list line, a file-queue
// entry, a netmail's attachment, a pre-release entry), and only the candidates left
// unmarked are erased. Names are compared without regard to case, so a list line in
// one case keeps a file in another. Nothing is erased at all while any node of the
// outbound is busy (".bsy" or binkd's ".csy", in any case), while a flow file stays
// locked, or in the flow-file modes without a mailer outbound directory.
//
// Files of nodes whose mail waits in a holding directory are moved there, and those
// of nodes served by the internet transport are mailed; a file is emptied or erased
// only after its move or mail succeeded, and a list line whose file could not be
// handled stays in its list.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/address_types.h"
#include "config/records/datarecords.h"
#include "outbound/filequeue.h"

namespace tvx {

inline constexpr std::size_t kMaxCleaningCandidates = 1536;

// A file that may be erased: its name (whole; empty once something names it) and
// kind: 'Q' queue directory, 'T' TIC directory, 'A' Outbound-mail directory.
struct CleaningCandidate {
  std::string Name;
  char Kind = 'Q';
  bool EmptyBundle = false;  // a sent (zero-size) bundle of another day: erased even with NoKill
};

// The cleaning state of one netmail pass.
struct OutboundPass {
  std::vector<CleaningCandidate> Candidates;
  std::unordered_map<std::string, std::vector<std::size_t>> ByName;  // upper-cased name -> places
  bool Busy = false;     // a busy outbound or locked flow file seen by ScanFlowFiles
  bool Dropped = false;  // nothing is cleaned in this pass
  // Frees every candidate: nothing is cleaned in this pass.
  void DropCandidates();
};

// What the re-routing calls to send a file by mail; unset, the mail transport's
// MailFileToNode (tests stand in for the mail client here).
struct OutboundMailHooks {
  bool (*mailFileToNode)(const NodeMGRrec& node, const std::string& path, bool exchangeFormat) = nullptr;
};
extern OutboundMailHooks OutboundMail;

// ".SU" .. ".SA": today's ArcMail day extension.
std::string TodayArcMailDay();

// Fills the candidates (at most 1,536; reaching them is logged) and marks the files
// named in the package lists ("????????._??") of the TIC directory.
void CollectOutboundCandidates(OutboundPass& pass);
// Marks every candidate named like the file part of `path` (any case); True when one was.
bool MarkFileInUse(OutboundPass& pass, const std::string& path);
// Marks the candidates of the pre-release list, erases the sent empty bundles of
// other days (CmdEcho or CmdScan) and every candidate left unmarked (not with
// NoKill), each logged; frees the candidates.
void CleanOutbound(OutboundPass& pass);

// FrontDoorSTQ: walks FILQUEUE.FD, holds or re-routes this system's entries, marks
// the files of the entries.
void ScanFileQueue(OutboundPass& pass);
// One entry of this system: moved to the node's holding directory or mailed, then
// marked done; True when it was.
bool HoldFileQueueEntry(OutboundPass& pass, const stq_record& entry, const netaddress& address);
// DBridgeMode: marks the files named in the queue files "Q-*.*".
void ScanQueueFiles(OutboundPass& pass);

// Binkley-style modes: scans the root outbound, its zone folders and the domain
// folders; a busy outbound or a locked flow file drops the cleaning ("System is
// busy").
void ScanFlowFiles(OutboundPass& pass);
// Scans the folders named `directory` + mask (in its parent, any case; "" the
// folder itself) and their point folders.
void ScanOutboundDirectory(OutboundPass& pass, const std::string& directory, const std::string& mask);
// The flow files (or with `merge` the side files) of one folder matching mask.
void HoldFlowFile(OutboundPass& pass, const std::string& directory, const std::string& mask, bool merge);
// The netmail packets ("*.?UT") of held and re-routed nodes of one folder.
void HoldNetmailPackets(OutboundPass& pass, const std::string& directory, const std::string& mask);

// End of the run: moves the files of the inbound directories that the run did not
// handle (and that are no mail, TIC, request or partial file) into the received-
// files directory; frees the list of known inbound files.
void MoveInboundOrphans();

}  // namespace tvx
