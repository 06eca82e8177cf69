#include "common/base/state.h"

#include <vector>

namespace tvx {

namespace {

// Built on first use: registrations run from static initializers in any order.
std::vector<void (*)()>& Resets() {
  static std::vector<void (*)()> resets;
  return resets;
}

}  // namespace

bool RegisterStateReset(void (*reset)()) {
  if (reset != nullptr) Resets().push_back(reset);
  return true;
}

void ResetAllState() {
  const std::vector<void (*)()>& resets = Resets();
  for (auto it = resets.rbegin(); it != resets.rend(); ++it) (*it)();
}

}  // namespace tvx
