// Compiled into every test program: each test starts from the start values of every
// module (see common/base/state.h), whatever the tests before it did.
#include <gtest/gtest.h>

#include "common/base/state.h"

namespace tvx::testing {
namespace {

class StateResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetAllState(); }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StateResetListener);
  return true;
}();

}  // namespace
}  // namespace tvx::testing
