/*
 * Renders the report on an answered file request from a template and posts it as a message; it
 * also writes the TIC that goes with a file sent. WriteRequestReport builds the header, has the
 * template rendered into a message text and posts the result. Rendering steps through the sent
 * list and the unanswered entries, loading each into the shared TemplateWorkRec before the
 * template runs on. The template's state is global, so one report must be finished before another
 * is opened.
 */
#include "requests/freqreport.h"

#include <functional>
#include <memory>

#include "common/address.h"
#include "common/crc32.h"
#include "common/dates.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/template.h"
#include "requests/tichelpers.h"

namespace tvx {

namespace {

// Gives 0 when the list is not open or its size cannot be read; the report is then still written,
// with its file and area blocks left out.
std::int64_t SentRecords(RequestContext& c) {
  std::int64_t records = 0;
  if (!c.sentList.IsOpen() || c.sentList.Size(records) != kIoOk) return 0;
  return records;
}

// Runs after TemplateOpen and before any template text is produced. A limit of 0 stands for no
// limit and is passed on as 0.
void SetReportVariables(const RequestContext& c) {
  TemplateSetVariable("RPFLIMIT", IntToStr(c.numberLimit));
  TemplateSetVariable("RPSLIMIT", IntToStr(c.sizeLimit));
  TemplateSetVariable("RPTLIMIT", RealToStr(c.timeLimit));
  TemplateSetVariable("REMOTEMAILER", c.info.Mailer.str());
  TemplateSetVariable("REMOTESERIAL", c.info.SerialNumber.str());
  TemplateSetVariable("REMOTEVERSION", c.info.Version.str());
  TemplateSetVariable("SESSIONTYPE", c.info.SessionType.str());
  TemplateSetVariable("CONNECTSPEED", c.info.ConnectSpeed.str());
  TemplateSetVariable("FREQFROMAKA", AddrToStr(c.info.Address));
  TemplateSetVariable("FREQFROM", c.info.Sysop.str());
}

// The area block: one pass for each run of consecutive files of one area tag, the
// files of the run in its file block. An area block without a file block is
// written once.
void RunAreaBlock(RequestContext& c, std::int64_t records, const std::function<void(const std::string&)>& sink) {
  // The number, from 1, of the record held in TemplateWorkRec. The caller has already loaded
  // record 1, which gives the first tag; without records the loop is skipped and the caller's
  // discarded pass steps over the block.
  std::int64_t i = 1;
  std::string tag = TemplateWorkRec->AreaTag.str();
  while (i <= records) {
    ReadSentRecord(c, static_cast<std::uint16_t>(i));
    const BlockEvent begun = TemplateRunUntil(2, BlockAwait::Begin, sink);
    if (begun != BlockEvent::Began) {
      // Gone means that the area block holds no file block: the pass is finished once and the
      // remaining records are not looked at.
      if (begun == BlockEvent::Gone) (void)TemplateRunUntil(1, BlockAwait::Restart, sink);
      return;
    }
    TemplateSetBlockMode(true);
    // Each round writes the file block for record i and then loads the next one, whose tag decides
    // whether the run goes on. With tags A, A, B the first pass writes records 1 and 2, and record
    // 3 opens a second pass. Tags A, B, A give three passes, as only neighbours are joined.
    while (i <= records && TemplateWorkRec->AreaTag.view() == tag) {
      if (TemplateRunUntil(2, BlockAwait::Restart, sink) != BlockEvent::Restarted) {
        // Block mode is switched off on each way out of here, because the caller does not do it
        // for area blocks.
        TemplateSetBlockMode(false);
        return;
      }
      ++i;
      if (i <= records) ReadSentRecord(c, static_cast<std::uint16_t>(i));
    }
    if (i <= records) tag = TemplateWorkRec->AreaTag.str();
    TemplateSetBlockMode(false);
    TemplateBlockStack[2].active = false;
    if (TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted) return;
  }
}

}  // namespace

// The order decides when several flags are set: an entry that is both too large and has a wrong
// password is reported as too large. With no flag set the file counts as not found.
std::string RequestFailureReason(const RequestEntry& e) {
  if (e.OverSize) return "File exceeds size limit";
  if (e.PasswordError) return "Password error";
  if (e.OverCount) return "File exceeds number of files limit";
  if (e.OverTime) return "Download time exceeds time limit";
  return "File not found";
}

// Records are numbered from 1 here but from 0 in the file, so record 1 is read at position 0. For
// number 0, a closed list or no work record nothing is read, and TemplateWorkRec keeps what it
// held.
void ReadSentRecord(RequestContext& c, std::uint16_t i) {
  if (!TemplateWorkRec || i == 0 || !c.sentList.IsOpen()) return;
  std::uint32_t done = 0;
  CheckIo(c.sentList.ReadAt(i - 1, TemplateWorkRec, 1, done), c.sentList.Name());
}

void PrepareReportHeader(const RequestContext& c, bool main, PacketRecord& header, MsgBaseType& target) {
  const netaddress mainAka = Cfg->Akas[0];
  // The main report goes to the requester from the AKA that was called; the copy goes from the
  // main AKA to itself, addressed to the operator.
  if (main) {
    // An AKA index outside the table falls back to the main AKA.
    InitMessageHeader(header, Cfg->Akas[c.akaIndex < Cfg->Akas.size() ? c.akaIndex : 0], c.info.Address,
                      "File request report", c.info.Sysop.view(), Cfg->SysopName.view());
    header.TargetPath = c.packetName;
    header.EmailAddress = c.info.EMail.view();
    // A requester with an e-mail address is answered by Internet mail, any other by packet.
    target = c.info.EMail.empty() ? Pkt : _Internet;
  } else {
    InitMessageHeader(header, mainAka, mainAka,
                      "CC of file request report to " + c.info.Sysop.str() + ", " + AddrToStr(c.info.Address),
                      Cfg->SysopName.view(), "TORVEX");
    target = Pkt;
  }
  FlavourTypeSet flavours = SetupState.DefaultFlavour;
  flavours.include(Pvt);
  flavours.include(Lcl);
  header.Flavours = flavours;
  // The password comes from whichever node the cache holds now, so looking up another node before
  // this call would change it.
  if (NodeCache.NodeFound) header.PktPassword = NodeCache.CurNode.PktPassword.view();
}

// Returns false only when the template cannot be opened; that is logged here and the text is left
// untouched. Otherwise noOutput tells the caller whether the template asked for no message.
bool RenderRequestReport(RequestContext& c, const std::string& templateName, const PacketRecord& header,
                         MessageText& text, bool& noOutput) {
  const std::uint8_t rc = TemplateOpen(templateName, c.akaIndex, c.info.Address, header.ToName.str(),
                                       header.FromName.str(), header.Subject.str());
  if (rc != 0) {
    Log(0, Main, '!', TemplateErrorText(rc) + ": " + templateName);
    return false;
  }
  SetReportVariables(c);
  OpenMessageText(text);
  const auto sink = [&text](const std::string& piece) { AddMessageText(text, piece); };
  const auto discard = [](const std::string&) {};
  const std::int64_t records = SentRecords(c);
  for (;;) {
    TemplateBlocksEnabled = true;
    // Reloaded in each round because the block before may have left another record, or a blank
    // one, in TemplateWorkRec; RunAreaBlock takes its first tag from it.
    if (records > 0) ReadSentRecord(c, 1);
    // Writes the plain text up to the next outer block. When no further block begins, the rest of
    // the template has been written and the loop ends.
    if (TemplateRunUntil(1, BlockAwait::Begin, sink) != BlockEvent::Began) break;
    const std::uint8_t kind = TemplateBlockStack[1].kind;
    bool modeSet = false;
    if (kind == kBlockArea) {
      RunAreaBlock(c, records, sink);
    } else if (kind == kBlockFile) {
      TemplateSetBlockMode(true);
      modeSet = true;
      for (std::int64_t i = 1; i <= records; ++i) {
        ReadSentRecord(c, static_cast<std::uint16_t>(i));
        if (TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted) break;
      }
    } else if (kind == kBlockRequest) {
      // The work record is blanked below so that no field of a sent file shows up beside a refused
      // one; each pass sets only the name and the reason. An entry C.ZIP with OverCount is shown
      // with "File exceeds number of files limit".
      TemplateSetBlockMode(true);
      modeSet = true;
      *TemplateWorkRec = ToBeRepRec{};
      for (const auto& e : *c.entries) {
        if (e.Answered) continue;
        TemplateWorkRec->FileName = e.Name.view();
        TextSet(TemplateWorkRec->LongDesc, RequestFailureReason(e));
        if (TemplateRunUntil(1, BlockAwait::Restart, sink) != BlockEvent::Restarted) break;
      }
    } else {
      break;
    }
    // The block's last pass (or its only one, without records) gives no output.
    TemplateTestEval = true;
    (void)TemplateRunUntil(1, BlockAwait::Restart, discard);
    // Must be off again before the next round, which writes real text.
    TemplateTestEval = false;
    TemplateBlockStack[1].active = false;
    if (modeSet) TemplateSetBlockMode(false);
  }
  // Taken before TemplateClose ends the template's run.
  noOutput = TemplateNoMsgOutput;
  TemplateClose();
  return true;
}

void WriteRequestReport(RequestContext& c, const std::string& templateName, bool main, bool extra) {
  // The request's own template decides whether it is reported at all.
  if (c.templateName.empty()) return;
  // A request by mail without a sender address has nowhere to be reported to.
  if (main && c.info.MailRequest && c.info.EMail.empty()) return;
  PacketRecord header{};
  MsgBaseType target = Pkt;
  PrepareReportHeader(c, main, header, target);
  MessageText text;
  bool noOutput = false;
  if (!RenderRequestReport(c, templateName, header, text, noOutput)) return;
  // A copy of an extra report, for example, is logged as "  [Magic] Writing CC of extra file
  // request report for" and the name.
  std::string logText = extra ? "  [Magic] " : "  ";
  logText += "Writing";
  if (!main) logText += " CC of";
  if (extra) logText += " extra";
  logText += " file request report for " + header.ToName.str();
  // The message still passes through PostMessage, so the log line appears for it as well.
  if (noOutput) target = Null;
  if (PostMessage(header, text, false, target, false, 1, true, Cfg->PostOption))
    Log(0, Main, '$', logText);
  else
    Log(0, Main, '?', "Unable to create file request report");
}

// Area tag, description and path come from CurFArea, TIC mode and password from NodeCache.CurNode;
// both must already be set to the file's area and the receiving node.
void WriteRequestTic(RequestContext& c, const ToBeRepRec& rec) {
  const std::string dir = Cfg->TicPath.str();
  const std::string path = dir + NewTicName(dir);
  // Created exclusively: a TIC of that name that appeared meanwhile is never overwritten.
  RecordFile fresh(path);
  // Reserves the name as an empty file, which is then closed and opened again for text. If any of
  // these steps fails, the code is logged and the response list gets no line for the TIC.
  IoResult rc = fresh.CreateNew(1, kTicFilePerms);
  if (rc == kIoOk) rc = fresh.Close();
  TextFile f(path, 1024);
  if (rc == kIoOk) rc = TextOpenWrite(f);
  if (rc != kIoOk) {
    Log(0, Main, '?', "  Terr: Unable to create : '" + path + "', IO error : " + IntToStr(rc));
    return;
  }
  const bool advanced = NodeCache.CurNode.TicMode == 2;
  const std::string aka = AddrToStr(Cfg->Akas[c.akaIndex < Cfg->Akas.size() ? c.akaIndex : 0]);
  auto line = [&f](const std::string& s) { CheckIo(TextWriteLn(f, s), f.name); };
  line("Area " + CurFArea.Tag.str());
  if (advanced && !CurFArea.Description.empty()) line("Areadesc " + CurFArea.Description.str());
  line("Origin " + aka);
  line("From " + aka);
  line("File " + rec.FileName.str());
  line("Size " + IntToStr(rec.FileSize));
  if (advanced) {
    std::string first = TextToStr(rec.LongDesc);
    // Desc carries only the first line: "Tool\rMore text" becomes "Tool". The description as a
    // whole is passed to WriteTicDesc below.
    CutAtChar(first, '\r');
    line("Desc " + first);
  }
  WriteTicDesc(f, rec.LongDesc, advanced);
  // Computed from the file in the area's directory, so the file must still be there under the name
  // in the record.
  line("Crc " + HexLong(FileCRC32(CurFArea.AreaPath.str() + rec.FileName.str())));
  line("Created by " + ProgName + ProgramVariant + ", " + VersionText());
  line("Path " + aka + " " + UnixDateText(static_cast<std::int8_t>(Cfg->TimeZone.get())));
  line("Seenby " + aka);
  line("Pw " + NodeCache.CurNode.FilePassword.str());
  // Closed before its response line is written, so the mailer is never pointed to a half-written
  // TIC. The prefix for temporary files has it erased after sending.
  CheckIo(TextClose(f), path);
  WriteResponseLine(c, ResponsePrefix(true) + ResponsePath(path));
  Log(0, Main, '#', "  Send: " + path);
}

}  // namespace tvx
