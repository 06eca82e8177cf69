// Description cleaning and file-name columns.
//
// Descriptions read from BBS listings and file databases carry the BBS packages'
// own markup: display switches at the start, colour codes, the area tags this
// system writes, upload counters. CleanDescription turns such a text into plain
// text in place; it never grows it beyond the buffer. The column helpers convert
// between a file name and the fixed 12-character name columns of several BBS
// databases: mode 0 "FILE    .ZIP", mode 1 the same with a "." always at the 9th
// place ("README  .   "), mode 2 the 11-character form without the dot
// ("FILE    ZIP").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/longtext_types.h"

namespace tvx {

// The BBS type of the compiled file-area list (its header is read when this run
// has not read it yet); 0 without a list.
std::uint8_t ListBbsType();
// Cleans the text for the BBS type of the compiled file-area list (its header is
// read when this run has not read it yet; no list counts as type 0).
void CleanDescription(StringRecord& text);
// The same cleaning for the file databases: the colour codes of BBS type 33 stay.
void CleanFDBDescription(StringRecord& text);
// The cleaning for BBS type `bbsType`; with `colourCodesOf33` false type 33 is
// left out of the per-type step.
void CleanDescriptionFor(StringRecord& text, std::uint8_t bbsType, bool colourCodesOf33 = true);

// The file name held in a name column (at most 12 characters, blanks removed);
// with dropDot a "." at the end goes too.
std::string NameFromColumns(std::string_view column, bool dropDot);
// The name laid out in the column form of mode 0, 1 or 2 (12, 12 and 11 characters).
std::string NameToColumns(std::string_view name, std::uint8_t mode);

}  // namespace tvx
