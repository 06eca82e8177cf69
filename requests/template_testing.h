// The golden runner of template tests: a row names template files, the records a
// scripted caller supplies for each block, and the exact output expected, with
// the pieces and their line ends visible ("|" between pieces, "\n" for a CR).
// The engine's own tests and those of every renderer use it on the same templates.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/template.h"

namespace tvx::testing {

// One template file: its name in the template directory and its lines ("\n" apart).
struct TemplateFileText {
  std::string name;
  std::string text;
};

struct BlockPlan;
// One record of a block: what the caller fills before the block body runs for it,
// and the plan of an inner block (entry + 1), if any.
struct BlockRecordPlan {
  std::function<void()> fill;
  std::vector<BlockPlan> inner;
};
// The records for one block met at an entry, in the order the blocks come.
struct BlockPlan {
  std::vector<BlockRecordPlan> records;
};

// The pieces as one text: "|" after every piece, "\n" for each CR.
inline std::string ShowPieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) {
    for (char c : p) out += c == '\r' ? std::string("\\n") : std::string(1, c);
    out += '|';
  }
  return out;
}

// Drives the blocks at `entry` by `plans`: each block that begins there takes the
// next plan; a block whose plan has no records is read through without output.
inline void DriveBlocks(std::uint8_t entry, const std::vector<BlockPlan>& plans, std::vector<std::string>& pieces) {
  std::size_t next = 0;
  auto sink = [&](const std::string& p) { pieces.push_back(p); };
  for (;;) {
    if (TemplateRunUntil(entry, BlockAwait::Begin, sink) != BlockEvent::Began) return;
    const BlockPlan plan = next < plans.size() ? plans[next++] : BlockPlan{};
    if (plan.records.empty()) {
      TemplateRunUntil(entry, BlockAwait::Restart, [](const std::string&) {});
      TemplateBlockStack[entry].active = false;
      continue;
    }
    for (std::size_t r = 0; r < plan.records.size(); ++r) {
      if (plan.records[r].fill) plan.records[r].fill();
      if (!plan.records[r].inner.empty()) DriveBlocks(static_cast<std::uint8_t>(entry + 1), plan.records[r].inner, pieces);
      if (TemplateRunUntil(entry, BlockAwait::Restart, sink) != BlockEvent::Restarted) return;
    }
    TemplateBlockStack[entry].active = false;
  }
}

// A template directory and configuration for one test; the engine reset around it.
class TemplateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTemplateState();
    NodeCache.Reset();
    FAreaCache.Reset();
    savedSetupDir_ = SetupDir;
    SetupDir = dir.dir();
    savedCfg_ = Cfg;
    cfg_ = std::make_unique<TORVEXcfg>();
    std::memset(static_cast<void*>(cfg_.get()), 0, sizeof(TORVEXcfg));
    cfg_->TemplatePath = dir.dir();
    Cfg = cfg_.get();
  }
  void TearDown() override {
    ResetTemplateState();
    NodeCache.Reset();
    FAreaCache.Reset();
    SetupDir = savedSetupDir_;
    Cfg = savedCfg_;
  }
  void Write(const TemplateFileText& f) const {
    std::string text = f.text;
    WriteAll(dir.file(f.name), text);
  }
  // Opens `name` (after writing `files`) and runs it to its end: blocks enabled,
  // `setup` run after the open, the blocks at entry 1 driven by `plans`.
  std::string Run(const std::vector<TemplateFileText>& files, const std::string& name,
                  const std::vector<BlockPlan>& plans = {}, const std::function<void()>& setup = {}) {
    for (const auto& f : files) Write(f);
    const std::uint8_t rc = TemplateOpen(name, 0, netaddress{}, "To Name", "From Name", "Subject");
    if (rc != 0) return "open " + std::to_string(rc);
    TemplateBlocksEnabled = true;
    if (setup) setup();
    std::vector<std::string> pieces;
    DriveBlocks(1, plans, pieces);
    std::string piece;
    while (TemplateNextLine(piece)) pieces.push_back(piece);
    return ShowPieces(pieces);
  }
  TempDir dir;
  TORVEXcfg& cfg() { return *cfg_; }

 private:
  TORVEXcfg* savedCfg_ = nullptr;
  std::string savedSetupDir_;
  std::unique_ptr<TORVEXcfg> cfg_;
};

}  // namespace tvx::testing
