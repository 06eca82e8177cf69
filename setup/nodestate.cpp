/*
 * Defines the shared NodeMgr and registers its reset during static initialisation.
 */
#include "setup/nodestate.h"

#include "common/base/state.h"

namespace tvx {

NodeManagerState NodeMgr;

namespace {
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { NodeMgr.Reset(); });
}  // namespace

}  // namespace tvx
