// Test helpers for the boxes, windows and the line editor: a memory console that keeps
// the screen as it stood when the first key was read (boxes restore the screen before
// they return), and a fixture that starts the toolkit on it. Every test starts from the
// start values of every module (common/testing/state_listener.cpp).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/base/byteset_types.h"
#include "screen/console.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx::testing {

inline CharSet Keys(std::initializer_list<int> codes) {
  CharSet s{};
  for (int c : codes) s.include(static_cast<std::uint8_t>(c));
  return s;
}

class SnapshotConsole : public MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  char ReadKey() override {
    if (snapshot.empty()) {
      snapshot = Cells();
      cursorX = WhereX();
      cursorY = WhereY();
    }
    return MemoryConsole::ReadKey();
  }
  Cell SnapAt(int x, int y) const { return snapshot[static_cast<std::size_t>((y - 1) * Width() + (x - 1))]; }
  // Characters of row y, columns x .. x + n - 1, as they stood at the first key.
  std::string Text(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(CellChar(SnapAt(x + i, y))));
    return s;
  }
  std::uint8_t Attr(int x, int y) const { return CellAttr(SnapAt(x, y)); }
  // Row y of the snapshot as characters.
  std::string Row(int y) const { return Text(1, y, Width()); }
  std::vector<Cell> snapshot;
  int cursorX = 0, cursorY = 0;  // the text cursor at the first key
};

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(80, 25); }
  void TearDown() override { SetConsole(nullptr); }
  void Start(int cols, int rows) {
    auto c = std::make_unique<SnapshotConsole>(cols, rows);
    con = c.get();
    SetConsole(std::move(c));
    InitToolkit();
  }
  SnapshotConsole* con = nullptr;
};

}  // namespace tvx::testing
