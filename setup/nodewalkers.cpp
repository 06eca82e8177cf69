/*
 * Removes or replaces a node address in the connection lists of five data files. UpdateNodeInSetup
 * asks the user, runs the five walkers and reports their shared count; each walker only tells the
 * common Walk which list to edit and which records to skip. For a replacement, RememberNodeAddress
 * must have stored the old address in NodeMgr before the entry was edited.
 */
#include "setup/nodewalkers.h"

#include "common/containers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "config/exports.h"
#include "screen/msgbox.h"
#include "setup/nodestate.h"

namespace tvx {

namespace {

constexpr int kHeldTries = 30;

// Missing is passed over in silence, while Failed puts the file on the list shown to the user.
enum class WalkOpen : std::uint8_t { Opened, Missing, Failed };

// Opens the pair, trying a held one again once a second for 30 seconds.
WalkOpen OpenForWalk(IndexedDataFile& f) {
  // Counting from 1 gives at most 30 opens with 29 waits between them.
  for (int tries = 1;; ++tries) {
    if (f.Open(SetupDir)) return WalkOpen::Opened;
    if (f.LastResult() == kIoFileNotFound || f.LastResult() == kIoPathNotFound) return WalkOpen::Missing;
    // Only a share violation is worth waiting for; another error fails at once.
    if (f.LastResult() != kIoShareViolation || tries >= kHeldTries) return WalkOpen::Failed;
    RetryWait(1);
  }
}

// Walks every record of the file; `links` gives a record's connection list, `skip`
// the records left alone.
template <typename File, typename Links, typename Skip>
void Walk(std::string_view base, NodeWalkMode mode, const netaddress& node, const netaddress& old,
          NodeWalkCount& count, Links links, Skip skip) {
  File f;
  const WalkOpen open = OpenForWalk(f);
  if (open == WalkOpen::Missing) return;
  if (open == WalkOpen::Failed) {
    count.notUpdated.push_back(SetupDir + std::string(base) + ".TVX");
    return;
  }
  const std::uint32_t records = f.RecordCount();
  typename File::Rec rec{};
  // Record numbers are 16 bits wide, so the last one visited is 65534 and the cast below loses
  // nothing.
  for (std::uint32_t n = 0; n < records && n < 65535; ++n) {
    const auto recNo = static_cast<std::uint16_t>(n);
    if (!f.ReadRecordAt(recNo, RecordBytes(rec).data())) break;
    if (skip(rec)) continue;
    // A reference into rec, so the edit lands in the buffer that is written back whole.
    ExportArray& list = links(rec);
    // Remove does not look at old. An unchanged list means no write and no count.
    const bool changed = mode == NodeWalkMode::Remove ? ExportRemove(list, node) : ExportReplace(list, old, node);
    if (!changed) continue;
    if (!f.WriteRecordAt(recNo, RecordBytes(rec).data())) {
      count.notUpdated.push_back(f.DataPath());
      break;
    }
    // Counts records, not list entries, and only after a successful write.
    ++count.changed;
  }
  if (!f.Close()) count.notUpdated.push_back(f.DataPath());
}

}  // namespace

void WalkFAreas(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count) {
  Walk<TFAreasFile>("FAREAS", mode, node, old, count, [](FileMGRrec& r) -> ExportArray& { return r.Links; },
                    [](const FileMGRrec& r) { return r.Tag.rawLength() == 0; });
}

// Records of kind 0 keep their links, even if the node is among them.
void WalkMagicFile(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count) {
  Walk<TMagicFile>("MGICFILE", mode, node, old, count,
                   [](MagicFileMgrRec& r) -> ExportArray& { return r.MagicLinks; },
                   [](const MagicFileMgrRec& r) { return r.MagicKind == 0; });
}

void WalkReports(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count) {
  Walk<TReportFile>("REPORTS", mode, node, old, count, [](GroupMgrRec& r) -> ExportArray& { return r.ReportLinks; },
                    [](const GroupMgrRec&) { return false; });
}

void WalkGroupFile(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count) {
  Walk<TGroupFile>("GRPFILE", mode, node, old, count,
                   [](GrpFileMgrRec& r) -> ExportArray& { return r.Template.Links; },
                   [](const GrpFileMgrRec&) { return false; });
}

void WalkMAreas(NodeWalkMode mode, const netaddress& node, const netaddress& old, NodeWalkCount& count) {
  Walk<TMAreasFile>("MAREAS", mode, node, old, count, [](EchoMGRrec& r) -> ExportArray& { return r.Links; },
                    [](const EchoMGRrec& r) { return r.Tag.rawLength() == 0; });
}

NodeWalkCount WalkNodeInSetup(NodeWalkMode mode, const netaddress& node, const netaddress& old) {
  NodeWalkCount count;
  WalkFAreas(mode, node, old, count);
  WalkMagicFile(mode, node, old, count);
  WalkReports(mode, node, old, count);
  WalkGroupFile(mode, node, old, count);
  WalkMAreas(mode, node, old, count);
  return count;
}

void RememberNodeAddress(std::uint8_t* curentry, bool addNew, bool copy) {
  NodeMGRrec rec{};
  DecodeRecord(curentry, rec);
  NodeMgr.OldAddress = addNew || copy ? netaddress{} : rec.Address;
}

bool UpdateNodeInSetup(std::uint8_t* curentry) {
  NodeMGRrec rec{};
  DecodeRecord(curentry, rec);
  NodeWalkCount count;
  const char* done = nullptr;
  if (NodeMgr.DeleteMode) {
    if (!AskYesNo("Delete node in rest of setup?")) return true;
    // The address fills both parameters, since removal ignores the second.
    count = WalkNodeInSetup(NodeWalkMode::Remove, rec.Address, rec.Address);
    done = "Removed node in ";
  } else {
    // A change from 2:280/1 to 2:280/2 goes on to the question; a new entry, a copy or an
    // unchanged address returns without one.
    if (NodeMgr.OldAddress.zone == 0 || SameAddress(NodeMgr.OldAddress, rec.Address)) return true;
    if (!AskYesNo("Replace node in rest of setup?")) return true;
    count = WalkNodeInSetup(NodeWalkMode::Replace, rec.Address, NodeMgr.OldAddress);
    done = "Replaced node in ";
  }
  // Failed files are named first; the count that follows covers what was changed.
  for (const std::string& file : count.notUpdated)
    MessageBoxLines({"Unable to update", file, "It may be in use by another program"});
  MessageBox(std::string(done) + IntToStr(static_cast<std::int32_t>(count.changed)) + " place(s)");
  return true;
}

}  // namespace tvx
