/*
 * Holds the shared file state, registered for reset, and builds each run context with a skip list
 * already filled from kSkipListNames.
 */
#include "fileecho/ticstate.h"

#include "common/base/state.h"

namespace tvx {

TicFileState TicFiles;

namespace {
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { TicFiles.Reset(); });
}  // namespace

TicRunContext::TicRunContext()
    : SkipList(std::make_unique<LListObj>()), Links(std::make_unique<ForwardLinkArray>()) {
  SkipList->Init(true);
  for (const char* name : kSkipListNames) (void)SkipList->AddStr(name);
}

}  // namespace tvx
