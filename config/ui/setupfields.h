// Small windows and column texts for the configuration values the setup screens edit:
// a message base, an own address (AKA) or a set of them, an archiver, an uplink, an
// origin line, a set of week days. Each window opens, lets the operator choose or
// edit, restores the screen and frees what it made; Esc ends it without a choice.
//
// AKA set: 41 bits in 6 bytes, bit i (byte i / 8, bit i % 8) is AKA i, 0 the main
// address. Day set: bits 0..6 Sunday..Saturday, bit 7 every day (never set together
// with a day bit here).
#pragma once

#include <array>
#include <cstdint>

#include "common/base/record_fields.h"

namespace tvx {

using AkaSet = std::array<std::uint8_t, 6>;

// Edits a message-base definition (kind, echo tag, path, board). Netmail and None are
// offered when allowed; noEchoTagLine leaves out the Squish echo-tag line. A stored
// kind without a choice of its own (WildCat, Null, Netmail when not offered) is kept
// with its values unless the operator picks a kind.
void EditMsgBase(std::uint8_t& kind, PString<40>& echoTag, PString<60>& path, Word16& board, bool allowNetmail,
                 bool allowNone, bool noEchoTagLine, std::uint8_t helpTopic);
// Writes the column text of a message base at (x, y), padded or cut to width.
void MsgBaseText(std::uint8_t kind, const PString<40>& echoTag, const PString<60>& path, std::uint16_t board,
                 int x, int y, std::uint8_t attr, int width);
// Picks an AKA (0..40) of the configuration; mode 1 offers "Match", mode 2 "Setup"
// (both give -1). Esc gives current.
std::int8_t PickAka(std::int8_t current, std::uint8_t mode, std::uint8_t helpTopic);
// Toggles set AKAs in the set.
void EditAkaSet(AkaSet& set, std::uint8_t helpTopic);
// Picks an archiver 1..10; modes 1 and 2 also "NONE" (0), mode 2 "EAC" (11). Esc
// gives current.
std::uint8_t PickArchiver(std::uint8_t current, std::uint8_t mode, std::uint8_t helpTopic);
// Writes the archiver's column text at (x, y).
void ArchiverText(int x, int y, std::uint8_t attr, std::uint8_t archiver);
// Picks an uplink 1..20, or 0 for anyone. Esc gives current.
std::uint8_t PickUplinks(std::uint8_t current);
// Picks an origin line 1..20, or 0 for random ones. Esc gives current.
std::uint8_t PickOriginLine(std::uint8_t current, std::uint8_t helpTopic);
// Edits a day set.
void EditDays(std::uint8_t& days, std::uint8_t helpTopic);
// Writes the day set's column text at (x, y): "SMTWTFS" with "-" for days not in it.
void DaysText(std::uint8_t days, int x, int y, std::uint8_t attr);
// The same text.
std::string DaysString(std::uint8_t days);

}  // namespace tvx
