// Posting into message-base areas: one writer a kind of base stores one part of a
// posted message through the base's class (open, add, close), logging its own
// failure. Hudson, *.MSG, EzyCom, PCBoard and GoldBase keep the whole composed text (kludges,
// "continued from", the part, "continued on" when it ended at a marker, origin
// lines); Squish keeps the kludge lines apart as control information, JAM as
// subfields. After a Squish or JAM add a line naming the area is appended to the
// configured echo-toss file, so a tosser scans only the areas written to.
//
// In the texts here ^A is the character 1; lines end with one CR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/posting.h"

namespace tvx {

// The writers WriteHudsonMsg, WriteMsgAreaMsg, WriteEzyComMsg, WriteSquishMsg,
// WriteJamMsg, WritePCBoardMsg and WriteGoldBaseMsg are declared with posting's table (posting.h).

// The rest of the current part, every line ended by one CR; markerReached tells
// whether it stopped at a PartMarker (else at the end of the text).
void ReadTextPart(std::string& partText, MessageText& text, bool& markerReached);
// Cuts text into lines at each CR (the last piece may lack one): lines beginning with
// ^A, or of 8 characters or more beginning with "SEEN-BY:", go to control without
// their CR; the others go to body, each with its CR (a last piece without one as it is).
void SplitKludges(std::string_view text, std::string& body, std::string& control);
// The value after the first keyword in text, blanks after the keyword skipped, up to
// the next CR, NUL or ^A; value is left unchanged when the keyword does not occur.
void FindKludgeValue(std::string_view keyword, std::string_view text, std::string& value);
// The current date and time as two DOS words: the date word in the low half, the
// time word in the high half.
std::uint32_t SquishStampNow();

}  // namespace tvx
