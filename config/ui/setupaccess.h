// The configuration as the screen programs use it: "setup.tvx" loaded (upgraded and
// saved when it is of an older version, created with defaults on the operator's
// word when missing) and written back, every problem shown in a message box; the
// screen colours taken from the configuration's colour string; the setup program's
// title bar.
//
// The colour string holds one attribute (or the desktop character) per position,
// 1-based: 1..6 window attributes, 8..10 status, status highlight and marks, 15..18
// message boxes, 20 and 6 the input line, 21 the desktop character, 22 the desktop,
// 23..25 the title bar, 26..29 the viewer, 30..33 the editor, 34..38 the export
// lists. Positions 7, 11..14 and 19 are not used; 12..14 and 19 hold NUL bytes in
// the default string, so the string is bytes, never a C string.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/setupfile.h"

namespace tvx {

// The 38 bytes of the default colour string.
inline constexpr std::array<std::uint8_t, 38> kDefaultColours = {
    11, 1, 30, 113, 7, 3, 3, 7, 14, 14, 2, 0, 0, 0, 112, 30, 16, 112, 0, 33,
    177, 7, 113, 112, 1, 63, 63, 48, 112, 11, 63, 7, 15, 15, 12, 14, 3, 11};

// The five attributes of the setup screens' export-list display (positions 34..38).
extern std::array<std::uint8_t, 5>& ExportListAttrs;

// Loads SetupDir + "setup.tvx" into Cfg (one block, zeroed and refilled by each call).
// True when a configuration is in Cfg: loaded (an older record upgraded and saved
// with a backup of its old bytes, with the note box when showUpgradeNote), or newly
// created with defaults after AskCreateSetup when createIfMissing. A damaged file or
// a newer version shows its box and gives False; so does a missing file left alone.
// Unless the file was refused, the path rules are loaded, the derived record values
// set and the editor's external command taken from the configuration.
bool ReadConfig(bool createIfMissing, bool showUpgradeNote);
// Writes Cfg, as held, to SetupDir + "setup.tvx" (temporary file, then rename). False,
// after an error box naming the file and the result code, when the save failed; the
// old file is then whole.
bool WriteConfig();
// Sets the screen colours from the colour string (the default string when it is
// empty; missing positions of a short one from the default), or the monochrome set,
// fills the screen with the desktop and draws the title bar.
void LoadColours();
// The setup program's title bar: rows 1-4 with the program line and notice, the
// double line above the status row, the status row blanked.
void DrawSetupTitle();
// size := FAreaRecSize (MAreaRecSize); returns it. The first argument is not used.
std::uint16_t GetFAreaRecSize(int unused, std::uint16_t& size);
std::uint16_t GetMAreaRecSize(int unused, std::uint16_t& size);

// The question "File not found, create a new one?" for SetupDir + "setup.tvx"; True
// for "Y" (typed, or Enter on "Yes").
bool AskCreateSetup();
// The damaged-file box (with the colours and title bar drawn first).
void ShowSetupCorruptBox();
// The newer-version box.
void ShowVersionTooNewBox();

}  // namespace tvx
