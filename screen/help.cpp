/*
 * Passes help requests to the installed viewer, putting the default topic in place of 0. The
 * registered reset assigns g in place, so the DefaultHelpTopic reference stays valid.
 */
#include "screen/help.h"

#include "common/base/state.h"

namespace tvx {

namespace {

struct HelpState {
  std::uint8_t defaultHelpTopic = 0;
  HelpViewerProc viewer = nullptr;
};
HelpState g;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

}  // namespace

std::uint8_t& DefaultHelpTopic = g.defaultHelpTopic;

void ShowHelp(std::uint8_t topic) {
  if (g.viewer == nullptr) return;
  g.viewer(topic != 0 ? topic : DefaultHelpTopic);
}

void SetHelpViewer(HelpViewerProc viewer) { g.viewer = viewer; }

}  // namespace tvx
