#include "common/base/dosshims.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(DosShims, OperationsWithoutEffectAnswerNo) {
  DosSetCursor(0x2000);
  StuffKey(13, 0);
  PlayTone(400, 50);
  SetFileAttr("whatever", 0);
  EXPECT_EQ(DosGetEnv("PATH"), "");
  EXPECT_EQ(PrinterError('1'), "");
  EXPECT_FALSE(RightShiftDown());
  EXPECT_FALSE(LeftShiftDown());
  EXPECT_FALSE(CtrlKeyDown());
  EXPECT_FALSE(AltKeyDown());
}

}  // namespace
}  // namespace tvx
