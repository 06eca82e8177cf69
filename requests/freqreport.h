// The file-request report and the request TIC.
//
// The report is a netmail written from the request's template: the files sent (in
// sending order, area blocks grouping consecutive files of one area tag), the
// names not answered with their reasons, and the limits. A mailer request's report
// goes into the packet the response list names first; one by mail goes back
// through the mail transport. The operator's copy goes into a packet of its own.
//
// A request TIC travels with each file sent from a file-echo area to a node that
// asks for them: Area, [Areadesc], Origin, From, File, Size, [Desc], Desc/Ldesc
// lines, Crc of the file on disk, Created by, Path, Seenby and Pw, CR LF ended.
#pragma once

#include <string>

#include "msgbase/posting.h"
#include "requests/freqprocess.h"

namespace tvx {

// Writes the report (main), the copy to the operator (!main) or an extra report
// (main and extra, from a magic entry's template). Nothing when the request has no
// report template.
void WriteRequestReport(RequestContext& c, const std::string& templateName, bool main, bool extra);
// Writes a TIC for a file just sent from the current file-echo area and names it
// in the response list (erased after sending).
void WriteRequestTic(RequestContext& c, const ToBeRepRec& rec);

// The steps, open for their tests.
void PrepareReportHeader(const RequestContext& c, bool main, PacketRecord& header, MsgBaseType& target);
// Renders the template into the message text; false (logged) when it does not open.
// noOutput tells that the template asked for no message.
bool RenderRequestReport(RequestContext& c, const std::string& templateName, const PacketRecord& header,
                         MessageText& text, bool& noOutput);
// Reads record i (1-based) of the sent list into the template's work record.
void ReadSentRecord(RequestContext& c, std::uint16_t i);
// The reason of an unanswered entry.
std::string RequestFailureReason(const RequestEntry& e);

}  // namespace tvx
