// Netmail message files written by posting: one numbered *.MSG file a part in the
// configured "Netmail out" directory, or a held ".TV" file released later.
//
// A message is written whole under a temporary name in the folder and then moved to
// the next free number without replacing anything, so no half-written message ever
// stands under a number. A new file takes the spelling the folder uses (".msg" when
// its highest-numbered message is so spelled, else ".MSG"); LastMsgName always reads
// n + ".MSG".
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/msgfile.h"
#include "msgbase/posting.h"

namespace tvx {

// The highest netmail number known in the run, whether the folder was scanned, the
// name of the last message written (callers show it in their log lines).
inline std::uint16_t& HighMsgNo = MessageState.HighMsgNo;
inline bool& HighMsgScanned = MessageState.HighMsgScanned;
inline std::string& LastMsgName = MessageState.LastMsgName;

// HighMsgNo := the highest number of the folder's *.MSG files (held ".TV" files are
// not counted); sets HighMsgScanned.
void ScanHighestMsgNumber();
// The netmail header of a part: names, subject, date text, addresses, attribute
// word, and bytes 176..179 by the configured header style.
NetMail NetmailHeader(const PacketRecord& header);
// Creates the file of the next free number holding header, kludges, the part and the
// origin lines; 0 or the result code of the last try.
IoResult CreateMsgFile(const PacketRecord& header, MessageText& text, const MessagePart& part);
// Writes the text of a part after the header: kludges, "continued from", the part's
// lines each with one CR, "continued on" when it ended at a marker, origin lines, NUL.
IoResult WriteMsgText(TextFile& out, MessageText& text, const MessagePart& part);
// Renames the held n.TV to n.MSG, or to the next free number when n.MSG exists.
void ReleaseHeldMsg(std::uint16_t n);

}  // namespace tvx
