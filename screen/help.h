// Help hook of the screen toolkit. Boxes, windows and the line editor call ShowHelp on
// F1; until a help viewer is installed (when a program opens its help file) the call
// does nothing, so F1 is harmless in programs without help.
#pragma once

#include <cstdint>

namespace tvx {

// The help topic F1 shows when a caller passes topic 0; the window loop sets it to the
// focused item's topic when that is not 0.
extern std::uint8_t& DefaultHelpTopic;

// A procedure that shows one help topic (1..200).
using HelpViewerProc = void (*)(std::uint8_t topic);

// Shows the help of topic, or of DefaultHelpTopic when topic is 0; nothing while no
// viewer is installed.
void ShowHelp(std::uint8_t topic);
// Installs the viewer ShowHelp calls (nullptr: F1 does nothing again).
void SetHelpViewer(HelpViewerProc viewer);

}  // namespace tvx
