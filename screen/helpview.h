// The help file and the text viewer.
//
// Help is a pair of files: an index whose first 802 bytes are a 16-bit version (9)
// and the signed 32-bit byte offsets of topics 1..200 in the help text file (both
// little-endian; anything after them is ignored), and the text file beside it. Once
// OpenHelpFile has succeeded, ShowHelp (screen/help.h) shows a topic in the viewer.
//
// ViewText pages through an open text file from a byte offset without reading it
// whole: it holds at most five pages of lines (each up to 255 characters, 78 shown)
// and moves through the file by seeking and by counting lines backwards. A line
// holding a form feed shows as a rule of 78 "="; in help mode a line that begins with
// four blanks and holds no character 178 shows without them. Keys: Enter, Space and
// PgDn a page on, PgUp a page back, Up and Down a line, Home and End, F a new search
// (case ignored), F3 the next hit, P prints the whole file through the platform's
// print command (lpr, else lp; started without a shell, the file on its input),
// Alt-Z the command shell while AllowShell is set, Esc leaves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

// The head of the help index file.
struct HelpIndexHeader {
  Word16 Version;
  std::array<Int32, 200> Offsets;  // topic n at Offsets[n - 1]
};
TVX_RECORD_SIZE(HelpIndexHeader, 802);
TVX_FIELD_AT(HelpIndexHeader, Offsets, 2);

// The version the index must carry.
inline constexpr std::uint16_t kHelpIndexVersion = 9;

// True once OpenHelpFile has opened the help (one state with a reset).
extern bool& HelpOpen;

// Opens the help: the index under its name, else in the running program's directory
// (names resolved without regard to case), then the text file in the directory where
// the index was found. A missing index, a short head or another version is told in a
// ContinueBox naming the index (name and extension); a text file that does not open
// leaves the help closed without a word. On success ShowHelp shows topics.
void OpenHelpFile(const std::string& indexName, const std::string& textName);
// Closes the help text file and uninstalls the viewer from ShowHelp.
void CloseHelpFile();

// Shows the open text file from byte `offset` in a full-screen box titled `title`
// until Esc; the file stays open, positioned somewhere inside. An empty view shows
// "There is nothing to display". REQUIRES: f is open for input.
void ViewText(TextFile& f, std::int32_t offset, std::string_view title, bool helpMode);
// Frame and inside, title, text lines, the line a search found (start: 30, 30, 31, 113).
void SetViewerColours(std::uint8_t frame, std::uint8_t title, std::uint8_t text, std::uint8_t found);

// A message box of the one line `text` with the button "Continue" (Enter and Esc end it).
void ContinueBox(std::string_view text);

}  // namespace tvx
