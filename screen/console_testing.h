// Test helper: a fresh memory console with the screen writer's geometry read from it.
#pragma once

#include <memory>

#include "screen/console.h"
#include "screen/screenutil.h"

namespace tvx::testing {

// Makes a cols x rows memory console current and runs GeometryInit on it (which sets
// the centring from its size). The console lives until the next call.
inline MemoryConsole& UseMemoryConsole(int cols = 80, int rows = 25, bool monochrome = false) {
  auto console = std::make_unique<MemoryConsole>(cols, rows, monochrome);
  MemoryConsole& ref = *console;
  SetConsole(std::move(console));
  GeometryInit();
  return ref;
}

}  // namespace tvx::testing
