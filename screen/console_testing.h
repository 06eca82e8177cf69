// Test helper: a fresh memory console with the screen writer's geometry read from it.
#pragma once

#include <memory>

#include "screen/console.h"
#include "screen/screenutil.h"

namespace tvx::testing {

// Makes a cols x rows memory console current, clears the centring state left by
// earlier tests and runs GeometryInit on it. The console lives until the next call.
inline MemoryConsole& UseMemoryConsole(int cols = 80, int rows = 25, bool monochrome = false) {
  auto console = std::make_unique<MemoryConsole>(cols, rows, monochrome);
  MemoryConsole& ref = *console;
  SetConsole(std::move(console));
  CentreRows = CentreCols = false;
  SetCentring(false, false);  // the saved copies become false too
  RowOffset = ColOffset = 0;
  GeometryInit();
  return ref;
}

}  // namespace tvx::testing
