// Test helpers for the boxes, windows and the line editor: a memory console that keeps
// the screen as it stood when the first key was read (boxes restore the screen before
// they return), and a fixture that starts the toolkit on it. Every test starts from the
// start values of every module (common/testing/state_listener.cpp).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <stdexcept>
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

// A memory console whose keys come in stages: KeyPressed sees only the keys of the
// current stage, and a read past its end moves on to the next stage. A loop that polls
// for typed keys (a long search) so sees none until it waits for one. The screen is
// kept as it stood when each stage began (before its first key was read).
class StagedConsole : public MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  void Stage(std::string keys) { stages_.push_back(std::move(keys)); }
  bool KeyPressed() override { return pos_ < current_.size(); }
  void QueueKey(char c) override { current_.push_back(c); }
  char ReadKey() override {
    while (pos_ >= current_.size()) {
      if (stages_.empty()) throw std::logic_error("the key script has run out");
      current_ = std::move(stages_.front());
      stages_.pop_front();
      pos_ = 0;
      screens.push_back(Cells());
    }
    return current_[pos_++];
  }
  // Stages not begun yet.
  std::size_t StagesLeft() const { return stages_.size() + (pos_ < current_.size() ? 1 : 0); }
  // Characters of row y, columns x .. x + n - 1, of the screen at the start of stage `stage`.
  std::string Text(std::size_t stage, int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(CellChar(CellAt(stage, x + i, y))));
    return s;
  }
  std::uint8_t Attr(std::size_t stage, int x, int y) const { return CellAttr(CellAt(stage, x, y)); }
  // True when some row of that screen holds text.
  bool Shows(std::size_t stage, const std::string& text) const {
    for (int y = 1; y <= Height(); ++y)
      if (Text(stage, 1, y, Width()).find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::vector<Cell>> screens;

 private:
  Cell CellAt(std::size_t stage, int x, int y) const {
    return screens.at(stage)[static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(Width()) +
                             static_cast<std::size_t>(x - 1)];
  }
  std::deque<std::string> stages_;
  std::string current_;
  std::size_t pos_ = 0;
};

// A memory console that keeps the whole screen as text at every key read, so the
// boxes a field or screen opens (and closes again) can be looked at afterwards. Keys
// of Later arrive one batch at a time, each once the keys before it are read: keys
// typed after a box has opened, which a type-ahead save does not see.
class RecordingConsole : public MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  char ReadKey() override {
    if (KeysLeft() == 0 && !Later.empty()) {
      PushKeys(Later.front());
      Later.pop_front();
    }
    std::string screen;
    for (int y = 1; y <= Height(); ++y) screen += RowText(y) + "\n";
    Screens.push_back(screen);
    return MemoryConsole::ReadKey();
  }
  // True when some screen seen at a key read shows text.
  bool Showed(const std::string& text) const {
    for (const std::string& s : Screens)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // Row y (1-based) of the screen seen at key read n (0-based).
  std::string RowAt(std::size_t n, int y) const {
    const std::string& s = Screens.at(n);
    std::size_t start = 0;
    for (int i = 1; i < y; ++i) start = s.find('\n', start) + 1;
    return s.substr(start, s.find('\n', start) - start);
  }
  std::vector<std::string> Screens;
  std::deque<std::string> Later;
};

// Starts the toolkit on a fresh memory console of type ConsoleT (80 x 25 unless Start
// is called again with another size).
template <typename ConsoleT>
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(80, 25); }
  void TearDown() override { SetConsole(nullptr); }
  void Start(int cols, int rows) {
    auto c = std::make_unique<ConsoleT>(cols, rows);
    con = c.get();
    SetConsole(std::move(c));
    InitToolkit();
  }
  ConsoleT* con = nullptr;
};
class ToolkitTest : public ConsoleTest<SnapshotConsole> {};
class StagedToolkitTest : public ConsoleTest<StagedConsole> {};

}  // namespace tvx::testing
