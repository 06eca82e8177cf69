/*
 * Turns the queued list of new files into posted messages, one set for each report definition.
 * CreateNewFileReports drives it: for each definition it loads the matching files into
 * ReportState, then calls WriteNewFileReport once for the main output and once for each
 * destination in use. That call builds a header, opens the template and, batch by batch, sorts,
 * renders and posts. ReportState, CurReport and the template's work record are shared state, so a
 * definition must be read before its files are loaded, and files loaded before a batch is cut. The
 * queue is trimmed only at the end, depending on the combined result of all outputs.
 */
#include "requests/reports.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "common/address.h"
#include "common/base/record_fields.h"
#include "common/exitproc.h"
#include "common/logger.h"
#include "common/strings.h"
#include "config/listcache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "requests/template.h"
#include "requests/toberep.h"

namespace tvx {

ReportStateRec ReportState;

namespace {

// Bits of a destination's Status. Hold is tested before crash, so 96 (both set) gives hold. The
// third bit works the other way round: the node's own flavour applies while it is clear.
constexpr std::uint8_t kDestHold = 32, kDestCrash = 64, kDestOwnFlavour = 16;

// Refers to the shared record, not a copy, so what it returns changes with the next definition
// read.
const GroupMgrRec& Def() { return CurReport; }

netaddress OwnAddress(std::uint8_t aka) {
  if (!Cfg) return {};
  // An index past the table falls back to entry 0 instead of reading out of range.
  return Cfg->Akas[aka < Cfg->Akas.size() ? aka : 0];
}

// Whether the main output has somewhere to go.
bool MainOutputSet(const GroupMgrRec& d) {
  switch (d.ReportBaseType) {
    case Pkt: return !d.ReportEchoTag.empty();
    case Msg:
    case Squish:
    case Jam:
    case PCBoard: return !d.ReportPath.empty();
    case Hudson:
    case EzyCom:
    case GoldBase:
    case WildCat: return d.ReportBoard > 0;
    default: return true;
  }
}

// The description of an output in the log line.
std::string OutputText(bool main, std::uint8_t destination) {
  const GroupMgrRec& d = Def();
  // Destinations count from 1, hence the subtraction; 0 is valid only together with main.
  // LastMsgName belongs to the latest post, so this text has to be built after PostMessage.
  if (!main)
    return "Netmail folder to " + AddrToStr(d.ReportLinks.Entries[destination - 1u].Address) + " (" +
           MessageState.LastMsgName + ")";
  const std::string board = IntToStr(d.ReportBoard);
  switch (d.ReportBaseType) {
    case Hudson: return "HMB board : " + board;
    case Pkt: return "EchoTag : " + d.ReportEchoTag.str();
    case Msg: return "*.MSG path : " + d.ReportPath.str();
    case EzyCom: return "EzyCom board : " + board;
    case Squish: return "Squish base : " + d.ReportPath.str() + ".SQD";
    case Jam: return "JAM base : " + d.ReportPath.str();
    case PCBoard: return "PCBoard base : " + d.ReportPath.str();
    case GoldBase: return "GoldBase board : " + board;
    case _Internet: return "Internet : " + d.ReportPath.str();
    default: return "";
  }
}

// Puts files with equal area tags next to each other, which RenderTemplateBlocks relies on: it
// sees an area as a run of neighbours, and a scattered area would get several area blocks.
bool BatchOrder(const ReportFile& a, const ReportFile& b) {
  const int tag = a.areaTag.compare(b.areaTag);
  return tag != 0 ? tag < 0 : a.fileName < b.fileName;
}

// Where the long description starts in a record.
constexpr std::size_t kDescAt = offsetof(ToBeRepRec, LongDesc);

// The files of ReportState taken so far, by area tag and file name.
struct SameFile {
  // The set stores positions in ReportState.files rather than strings, so an entry must already be
  // in the vector, tag and name filled in, before its index is looked up.
  bool operator()(std::size_t a, std::size_t b) const {
    const auto& f = ReportState.files;
    return f[a].areaTag == f[b].areaTag && f[a].fileName == f[b].fileName;
  }
};
struct FileHash {
  std::size_t operator()(std::size_t i) const {
    const auto& f = ReportState.files[i];
    return std::hash<std::string>()(f.areaTag) * 31 + std::hash<std::string>()(f.fileName);
  }
};

}  // namespace

void CopyEntryToWork(const ReportFile& file) {
  ToBeRepRec& w = *TemplateWorkRec;
  // Saved here and put back at the end, because the raw copy of the record would otherwise replace
  // the value the work record holds.
  const double downloadTime = w.DownloadTime;
  const std::uint8_t* from = ReportState.records.data() + file.at;
  std::memcpy(RecordBytes(w).data(), from, kDescAt);
  std::memcpy(w.LongDesc.chars, from + kDescAt, file.descChars);
  // Clears what a longer description left behind. After 300 characters, a file with 120 has
  // everything from offset 120 on set to zero, which also terminates the text.
  std::memset(w.LongDesc.chars + file.descChars, 0, sizeof(w.LongDesc.chars) - file.descChars);
  w.DownloadTime = downloadTime;
}

void LoadReportFiles() {
  auto& r = ReportState;
  r.files.clear();
  r.records.clear();
  if (!OpenToBeRep()) return;
  const auto& entries = ToBeRep().entries;
  const auto taken = [](const ToBeRepIDX& e) { return Def().ReportGroups.has(e.SortByte); };
  const auto count = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), taken));
  // With room for each candidate, the vector does not reallocate while the loop fills it. The
  // records buffer is reserved for the fixed parts only and may still grow, which is harmless
  // because files keep offsets into it, not pointers.
  r.files.reserve(count);
  r.records.reserve(count * kDescAt);
  std::unordered_set<std::size_t, FileHash, SameFile> seen(count);
  auto rec = std::make_unique<ToBeRepRec>();
  for (const ToBeRepIDX& e : entries) {
    // Unreadable entries (short, or a description length above 2,001) are left out,
    // and so is a file taken before.
    if (!taken(e) || !ReadToBeRepEntry(e.Position, *rec)) continue;
    const std::size_t descLength = rec->DescLength;
    ReportFile& file = r.files.emplace_back();
    file.areaTag = rec->AreaTag.str();
    file.fileName = rec->FileName.str();
    // The entry is added first and withdrawn if its tag and name are already known, so the first
    // one in list order wins. Nothing has been written to the records buffer at this point.
    if (!seen.insert(r.files.size() - 1).second) {
      r.files.pop_back();
      continue;
    }
    file.at = r.records.size();
    // The stored length includes the NUL: 121 gives 120 characters, and 0 stays 0 instead of
    // wrapping round.
    file.descChars = static_cast<std::uint16_t>(descLength > 0 ? descLength - 1 : 0);
    const auto bytes = RecordBytes(*rec);
    r.records.insert(r.records.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kDescAt + file.descChars));
  }
  CloseToBeRep();
}

void LoadReportBatch(std::size_t from, std::size_t& next) {
  auto& r = ReportState;
  // Both ends are clamped to the file count. With 2,500 files the batches are 0 to 1000, 1000 to
  // 2000 and 2000 to 2500; the next call gives an empty batch, which ends the caller's loop. The
  // start is passed by value, so a caller may hand in the same variable for both arguments.
  r.batchFrom = std::min(from, r.files.size());
  r.batchTo = std::min(r.batchFrom + kReportBatchMax, r.files.size());
  next = r.batchTo;
}

void SortReportBatch() {
  auto& r = ReportState;
  const auto first = r.files.begin() + static_cast<std::ptrdiff_t>(r.batchFrom);
  const auto last = first + static_cast<std::ptrdiff_t>(r.batchTo - r.batchFrom);
  // The batches are the same for every output of a definition: sorted once.
  if (!std::is_sorted(first, last, BatchOrder)) std::sort(first, last, BatchOrder);
}

void MakeReportHeader(PacketRecord& header, bool main, std::uint8_t destination) {
  const GroupMgrRec& d = Def();
  header = PacketRecord{};
  if (main) {
    // The main output is addressed from and to the same own address.
    const netaddress own = OwnAddress(d.ReportAka);
    InitMessageHeader(header, own, own, d.ReportSubject.view(), d.ReportTo.view(), d.ReportFrom.view());
    switch (d.ReportBaseType) {
      case Pkt:
        // The packer reads the destination from the packet's header.
        header.TargetPath = (Cfg ? Cfg->OutboundPath.str() : std::string()) +
                            NodeFileStem(Cfg ? Cfg->PointNetAddress : netaddress{}) + ".QQQ";
        header.AreaTag = d.ReportEchoTag.view();
        break;
      case Msg:
      case Squish:
      case Jam:
      case PCBoard:
        header.TargetPath = d.ReportPath.view();
        header.AreaTag = d.ReportEchoTag.view();
        break;
      case _Internet: header.EmailAddress = d.ReportPath.view(); break;
      case Hudson:
      case EzyCom:
      case GoldBase:
      case WildCat: header.Board = d.ReportBoard; break;
      default: break;
    }
    header.Flavours.include(Lcl);
    return;
  }
  const ExportEntry& dest = d.ReportLinks.Entries[destination - 1u];
  FindNode(dest.Address);
  const NodeMGRrec& n = NodeCache.CurNode;
  const bool known = NodeCache.NodeFound;
  const std::string toName = known ? n.Sysop.str() : std::string("SysOp");
  const std::uint8_t aka = AkaForAddress(dest.Address, known ? static_cast<std::uint8_t>(n.UseAka) : 255);
  InitMessageHeader(header, OwnAddress(aka), dest.Address, d.ReportSubject.view(), toName, d.ReportFrom.view());
  if (n.InetSend == 1 || n.InetSend == 3 || n.InetSend == 4) header.EmailAddress = n.EmailAddress.view();
  if (n.InetGateway == 1 || n.InetGateway == 3) header.ExchangeFormat = true;
  // Drops whatever flavours the header has so far; the main output above adds to them instead.
  header.Flavours = FlavourTypeSet{};
  header.Flavours.include(Pvt);
  header.Flavours.include(Lcl);
  // The destination's own hold or crash bit comes first, then the node's setting. For a known node
  // with MailStatus 5 and a destination Status of 0, the result is Crash plus Direct; with Status
  // 32 it is Hold plus Direct, and with Status 16 neither.
  const bool ownFlavour = (dest.Status & kDestOwnFlavour) == 0;
  if (dest.Status & kDestHold) header.Flavours.include(Hold);
  else if (dest.Status & kDestCrash) header.Flavours.include(Crash);
  else if (ownFlavour && known && (n.MailStatus == 1 || n.MailStatus == 4)) header.Flavours.include(Hold);
  else if (ownFlavour && known && (n.MailStatus == 2 || n.MailStatus == 5)) header.Flavours.include(Crash);
  if (ownFlavour && n.MailStatus > 2) header.Flavours.include(Direct);
}

void RenderTemplateBlocks(MessageText& text, std::size_t from, std::size_t to,
                          const std::function<void(std::size_t)>& load,
                          const std::function<std::string(std::size_t)>& group) {
  auto emit = [&text](const std::string& piece) { AddMessageText(text, piece); };
  auto discard = [](const std::string&) {};
  // The position is shared by all blocks of the template, so a later block continues where the
  // earlier one stopped and finds no entries if that one used them all.
  std::size_t pos = from;
  for (;;) {
    TemplateBlocksEnabled = true;
    // Text ahead of the next block is emitted while searching for it; finding no further block
    // ends the loop.
    if (TemplateRunUntil(1, BlockAwait::Begin, emit) != BlockEvent::Began) break;
    const std::uint8_t kind = TemplateBlockStack[1].kind;
    bool ended = false;
    if (kind == kBlockArea) {
      while (pos < to && !ended) {
        // Loaded before the area's opening text runs, so that text sees the first file of the
        // area. The file loop below loads the same entry again. For areas A, A, B the area block
        // runs twice, its file block two times and then once.
        load(pos);
        const std::string area = group(pos);
        if (TemplateRunUntil(2, BlockAwait::Begin, emit) == BlockEvent::Began) {
          TemplateSetBlockMode(true);
          while (pos < to && group(pos) == area) {
            load(pos++);
            if (TemplateRunUntil(2, BlockAwait::Restart, emit) != BlockEvent::Restarted) break;
          }
          // Level 2 is released before the rest of the area block runs at level 1, so the next
          // area can open its file block anew.
          TemplateSetBlockMode(false);
          TemplateBlockStack[2].active = false;
        } else {
          // An area block without a file block: once per area.
          while (pos < to && group(pos) == area) ++pos;
        }
        ended = TemplateRunUntil(1, BlockAwait::Restart, emit) != BlockEvent::Restarted;
      }
    } else if (kind == kBlockFile) {
      TemplateSetBlockMode(true);
      while (pos < to && !ended) {
        load(pos++);
        ended = TemplateRunUntil(1, BlockAwait::Restart, emit) != BlockEvent::Restarted;
      }
      TemplateSetBlockMode(false);
    }
    // A block without entries here (or of another kind) is read through without output.
    if (!ended && !TemplateBlockStack[1].restart) TemplateRunUntil(1, BlockAwait::Restart, discard);
    TemplateBlockStack[1].active = false;
    if (ended) break;
  }
}

MsgBaseType RenderReport(MessageText& text, bool main) {
  const auto& r = ReportState;
  OpenMessageText(text);
  RenderTemplateBlocks(
      text, r.batchFrom, r.batchTo, [](std::size_t i) { CopyEntryToWork(ReportState.files[i]); },
      [](std::size_t i) { return ReportState.files[i].areaTag; });
  // Looked at only after the template has run. The text is rendered either way, and Null is passed
  // on to PostMessage as the kind of base.
  if (TemplateNoMsgOutput) return Null;
  return main ? static_cast<MsgBaseType>(Def().ReportBaseType) : _Netmail;
}

bool WriteNewFileReport(bool main, std::uint8_t destination, std::uint16_t report) {
  (void)report;  // the definition is CurReport
  const GroupMgrRec& d = Def();
  PacketRecord header{};
  MakeReportHeader(header, main, destination);
  const std::string name = d.ReportTemplate.str();
  const netaddress to = main ? OwnAddress(0) : d.ReportLinks.Entries[destination - 1u].Address;
  const std::uint8_t rc = TemplateOpen(name, d.ReportAka, to, header.ToName.str(), header.FromName.str(),
                                       header.Subject.str());
  if (rc != 0) {
    Log(4096, Main, '?', TemplateErrorText(rc) + ": " + name);
    return true;  // nothing to keep the files for
  }
  bool all = true;
  std::size_t next = 0;
  LoadReportBatch(0, next);
  while (ReportState.batchTo > ReportState.batchFrom) {
    SortReportBatch();
    // Each batch is a message of its own, so the template starts from the top again.
    IgnoreResult(TemplateRewind(d.ReportAka, to, header.ToName.str(), header.FromName.str(), header.Subject.str()));
    MessageText text;
    const MsgBaseType base = RenderReport(text, main);
    // Every batch posts a fresh copy, which keeps changes made to one message's header out of the
    // next.
    PacketRecord h = header;
    const bool posted = PostMessage(h, text, main, base, true, d.ReportOrigin, true, Cfg && Cfg->PostOption ? 1 : 0);
    // A failed post is remembered but does not stop the remaining batches.
    all = all && posted;
    if (posted) ++RunCounters.RunReports;
    const std::string what = base == Null ? std::string("<no message output>") : OutputText(main, destination);
    Log(4096, Main, '$', (posted ? "New file report, " : "Unable to write new file report, ") + what);
    LoadReportBatch(next, next);
  }
  TemplateClose();
  return all;
}

void CreateNewFileReports() {
  LoadToBeRepIndex();
  if (ToBeRep().entries.empty()) {
    FreeToBeRepIndex();
    return;
  }
  // Noted before any report runs, because this count decides how many entries are trimmed at the
  // end.
  const std::size_t taken = ToBeRep().indexCount;
  // The last index is size minus one, which the return for an empty list above keeps from
  // wrapping.
  SortToBeRepIdx(0, ToBeRep().entries.size() - 1);
  OpenReportFile();
  if (!ReportFileOpen()) {  // the list is kept for a later Announce
    FreeToBeRepIndex();
    return;
  }
  bool all = true;
  {
    // The reports share one posting session, ended (every post settled) before the
    // queue is trimmed, and on a throw.
    const PostingSession session;
    for (std::uint16_t i = 1; i <= ReportCount; ++i) {
      ReadReport(i);
      const GroupMgrRec& d = Def();
      if (!AnyInGroups(d.ReportGroups) || d.ReportTemplate.empty()) continue;
      LoadReportFiles();
      if (ReportState.files.empty()) continue;
      // The call stands left of the && so that it runs even after an earlier failure.
      if (MainOutputSet(d)) all = WriteNewFileReport(true, 0, i) && all;
      // An 8-bit counter goes from 255 to 0, so the test against 0 ends the loop when the limit is
      // 255.
      for (std::uint8_t j = 1; j != 0 && j <= kMaxExportEntries; ++j) {
        // Zone 0 marks an unused slot; it is skipped rather than ending the loop, so gaps between
        // destinations are allowed.
        if (Def().ReportLinks.Entries[j - 1u].Address.zone == 0) continue;
        all = WriteNewFileReport(false, j, i) && all;
      }
    }
  }
  CloseReportFile();
  // Releases the files and records of the last definition.
  ReportState = ReportStateRec{};
  if (!all) {
    Log(0, Main, '?', "New file reports incomplete: " + IntToStr(static_cast<std::int32_t>(taken)) +
                          " queued files kept for the next announce");
  } else if (!TrimToBeRep(taken)) {
    Log(0, Main, '?', "The reported files could not be taken off the list");
  }
  FreeToBeRepIndex();
}

}  // namespace tvx
