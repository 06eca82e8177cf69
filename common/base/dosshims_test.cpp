/*
 * Checks that the calls without effect give their fixed answers, and that a variable set in this
 * process is found and then gone once unset.
 */
#include "common/base/dosshims.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(DosShims, OperationsWithoutEffectAnswerNo) {
  DosSetCursor(0x2000);
  StuffKey(13, 0);
  PlayTone(400, 50);
  EXPECT_EQ(PrinterError('1'), "");
  EXPECT_FALSE(RightShiftDown());
  EXPECT_FALSE(LeftShiftDown());
  EXPECT_FALSE(CtrlKeyDown());
  EXPECT_FALSE(AltKeyDown());
}

TEST(DosShims, EnvironmentLookUpReadsTheProcessEnvironment) {
  ASSERT_EQ(::setenv("TVX_SHIM_TEST", "C:/BIN", 1), 0);
  EXPECT_EQ(DosGetEnv("TVX_SHIM_TEST"), "C:/BIN");
  ::unsetenv("TVX_SHIM_TEST");
  // The variable is unset by now; the last two names are refused for their "=".
  for (const char* name : {"TVX_SHIM_TEST", "", "A=B", "TVX_SHIM_TEST="}) EXPECT_EQ(DosGetEnv(name), "") << name;
}

}  // namespace
}  // namespace tvx
