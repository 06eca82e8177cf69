// TIC files: the reader that fills CurTic from a received TIC, the seen-by list,
// and the writer of the TIC that goes with a file to one link.
//
// A received TIC is outside input and this reader is the one place where its
// values are checked. Keywords are matched without regard to case, with one
// trailing ":" dropped; the value is the rest of the line after the first blank,
// trimmed (LDESC kept as it stands). A value that fails its check never reaches
// the record: the reader leaves "Invalid " + keyword + " value" (the first such
// keyword) in the context's ReadRefusal, and the validation refuses the TIC before
// anything else. Free texts (descriptions, CREATED, PATH lines) are cut to their
// fields; checked values are never cut: FILE and REPLACES must be plain names
// (the part after the last "/" or "\", keeping its case), AREA and MAGIC plain
// tags, numbers digits only within their range, CRC 1 to 8 and HATCHSEC exactly 8
// hexadecimal digits, PW at most 20 characters, PTH at most 55, addresses the
// FidoNet text forms. HATCH, HATCHSEC and PTH mark a local hatch keyword.
//
// The writer creates each TIC as a new file (mode 0640) in the TIC directory; the
// lines end in CR LF.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/address_types.h"
#include "fileecho/ticstate.h"

namespace tvx {

// The copies of the last TIC read that the duplicate database takes after import.
struct TicDupeState {
  std::string TicDupeName;  // FileName
  std::string TicDupeArea;  // Area
  std::string TicDupeCrc;   // Crc; the validation updates it when it recalculates
  void Reset() { *this = TicDupeState{}; }
};
extern TicDupeState TicDupes;
inline std::string& TicDupeName = TicDupes.TicDupeName;
inline std::string& TicDupeArea = TicDupes.TicDupeArea;
inline std::string& TicDupeCrc = TicDupes.TicDupeCrc;

// Zeroes and fills CurTic (allocated when missing) from the TIC at path; sets the
// context's Sender, ReadRefusal and LocalHatchKeyword. False only when the file
// cannot be opened (CurTic then stays zeroed).
bool ReadTicFile(TicRunContext& ctx, const std::string& path);
// Reads the address text strictly (parts not given from def) and appends it to
// SeenBy unless it is there already or the list is full; true when appended.
bool AddSeenBy(const std::string& text, const netaddress& def);
// Whether a is in SeenBy; when not and append is set, a is appended (room
// permitting) and, with alsoFromOrigin, the result is whether a is the TIC's From
// or Origin.
bool CheckSeenBy(const netaddress& a, bool append, bool alsoFromOrigin);
// Writes the TIC of CurTic for link linkIndex (1-based) of links, from own address
// akaIndex, into the TIC directory; CurFArea is the area, CurNode the link's
// record (NodeFound: a known node). With seenByFromLinks the seen-by lines name
// the own address, the sender and the links instead of the received seen-bys.
// The full name of the new TIC, or "" after a "!" log line when it could not be
// created.
std::string WriteTicFile(const ForwardLinkArray& links, std::uint16_t linkIndex, std::uint8_t akaIndex,
                         bool seenByFromLinks);

}  // namespace tvx
