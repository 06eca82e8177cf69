// The fixture of the message-base tests: a fresh configuration, setup directory and
// netmail folder in a scratch directory, a pinned clock (1 January 2026 14:05:08 in
// UTC), captured log lines and a cleared posting state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/exitproc.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "msgbase/posting.h"

namespace tvx::testing {

// 2026-01-01 14:05:08 UTC.
inline constexpr std::int64_t kPinnedSeconds = 1767276308;

inline std::int64_t& PinnedClockSeconds() {
  static std::int64_t seconds = kPinnedSeconds;
  return seconds;
}
inline ClockReading PinnedClock() { return {PinnedClockSeconds(), 0}; }
// The wait for the next second of the pinned clock.
inline void PinnedClockTick() { ++PinnedClockSeconds(); }

inline netaddress Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  netaddress a{};
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  return a;
}

inline std::vector<std::string>& CapturedLog() {
  static std::vector<std::string> lines;
  return lines;
}

class MsgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    cfg_ = std::make_unique<TORVEXcfg>();
    cfg_->LogLevelMask = kDefaultLogLevelMask;
    cfg_->NetmailOutPath = netmailDir();
    cfg_->WorkPath = dir_.dir();
    cfg_->OutboundPath = dir_.dir();
    Cfg = cfg_.get();
    std::filesystem::create_directory(dir_.file("netmail"));
    savedSetupDir_ = SetupDir;
    SetupDir = dir_.dir();
    PinnedClockSeconds() = kPinnedSeconds;
    savedClock_ = SetClockSource(&PinnedClock);
    MessageState = MessageStateRec{};
    MessageState.PktNameWait = &PinnedClockTick;
    CapturedLog().clear();
    SetLogConsole({[](std::string_view t) {
                     if (t != "\n" && !t.empty()) CapturedLog().emplace_back(t);
                   },
                   [] { return true; }, [](std::uint8_t) {}, [] {}});
    savedCounters_ = RunCounters;
  }
  void TearDown() override {
    ResetLogConsole();
    SetClockSource(savedClock_);
    SetupDir = savedSetupDir_;
    MessageState = MessageStateRec{};
    RunCounters = savedCounters_;
    Cfg = nullptr;
  }

  std::string netmailDir() const { return dir_.dir() + "netmail/"; }
  std::string netmail(const std::string& name) const { return netmailDir() + name; }
  // Names in the netmail folder, sorted.
  std::vector<std::string> netmailFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(netmailDir()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // True when a captured log text holds `part`.
  static bool Logged(const std::string& part) {
    for (const auto& l : CapturedLog())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<TORVEXcfg> cfg_;

 private:
  std::string savedSetupDir_;
  ClockSource savedClock_ = nullptr;
  RunCountersRec savedCounters_;
};

}  // namespace tvx::testing
