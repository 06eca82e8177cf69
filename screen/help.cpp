#include "screen/help.h"

namespace tvx {

std::uint8_t DefaultHelpTopic = 0;

namespace {
HelpViewerProc g_viewer = nullptr;
}

void ShowHelp(std::uint8_t topic) {
  if (g_viewer == nullptr) return;
  g_viewer(topic != 0 ? topic : DefaultHelpTopic);
}

void SetHelpViewer(HelpViewerProc viewer) { g_viewer = viewer; }

}  // namespace tvx
