// The small records around one received file: its new-file and bill record, the
// numbered TIC archives being filled for the downlinks, the day sets of hatch and
// magic entries and the "%" macros of hatch descriptions.
//
// A bill file (BillFileName of the node) is a sequence of whole 2,749-byte
// ToBeRepRec records, appended under "bill.lck" of the bill directory, one record
// in one write. TIC archives live in the TIC directory as key + ".C" + NN, their
// work (list) files as key + "._" + NN, key the eight hex digits of a name key.
#pragma once

#include <cstdint>
#include <span>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"
#include "common/base/flavour_types.h"

namespace tvx {

// One numbered TIC archive being filled in this run (27 bytes, the body of a
// "TORVEX.DAT" TIC-archive record).
struct TicArchiveSlot {
  netaddress Downlink;       // 0, the system the archive is for
  Word32 NameKey;            // 8, its eight hex digits name the archive
  Int32 Kilobytes;           // 12, put into the archive so far
  std::uint8_t Number;       // 16, 0..99
  std::uint8_t Mode;         // 17, the archiver of the archive
  Int32 HeldNetmail;         // 18, the held file-attach netmail; -1 when made
  FlavourTypeSet Flavours;   // 22, of the hand-off
  Bool8 NewArchive;          // 26, the archive did not exist when the slot was made
};
TVX_RECORD_SIZE(TicArchiveSlot, 27);
TVX_FIELD_AT(TicArchiveSlot, NameKey, 8);
TVX_FIELD_AT(TicArchiveSlot, Kilobytes, 12);
TVX_FIELD_AT(TicArchiveSlot, Number, 16);
TVX_FIELD_AT(TicArchiveSlot, Mode, 17);
TVX_FIELD_AT(TicArchiveSlot, HeldNetmail, 18);
TVX_FIELD_AT(TicArchiveSlot, Flavours, 22);
TVX_FIELD_AT(TicArchiveSlot, NewArchive, 26);

// The slots of the run: a 16-bit count and room for kMaxTicArchiveSlots.
inline constexpr std::uint16_t kMaxTicArchiveSlots = 1024;
struct TicArchiveSlotList {
  std::uint16_t Count = 0;
  TicArchiveSlot Slots[kMaxTicArchiveSlots]{};
};
extern TicArchiveSlotList& TicArchiveSlots;

// The archive number 0..99 the file of CurTic (its SIZE) goes into for address a,
// or -1 when it cannot go into a TIC archive (too big, 100 archives, the list full).
// A slot of a that still fits and whose work file holds at most 1,024 bytes is
// reused; otherwise a new number is taken that no slot holds under the key and
// whose archive and work file do not exist (so an archive handed to the mailer is
// never appended to). `slot` points at the slot used.
int AllocTicArchiveSlot(const netaddress& a, std::uint32_t key, std::uint8_t mode, bool add,
                        const FlavourTypeSet& flavours, bool& newArchive, TicArchiveSlot*& slot);
// True when the day set (bit n: day n, 0 Sunday .. 6 Saturday) holds today, or
// holds bit 7 (every day).
[[nodiscard]] bool IsTodayInDaySet(std::uint8_t days);
// Expands in place, in one pass, "%D"/"%d" (the day of the year of TicFileTime) and
// "%n" (the n-th character of TicFileName, 1 <= n <= its length); a value that
// would make the text pass 2,000 characters is left out, its macro removed.
void ExpandHatchMacros(std::span<char> description);
// Records the installed file: for the new-file reports (forReports), or else, when
// the TIC has a cost above 0, as a bill entry of the current node.
void RecordNewFile(bool forReports);

}  // namespace tvx
