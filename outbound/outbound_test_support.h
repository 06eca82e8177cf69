// A scratch setup for the hand-off tests: a configuration whose mailer outbound is
// "out/" in a temporary directory, main address 2:5020/1, the main log open in
// "main.log", the clock pinned and the retry wait counted instead of waited.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base/flavour_types.h"
#include "common/containers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"

namespace tvx::testing {

// 2026-12-20 12:00:00 local time.
inline ClockReading PinnedClock() { return {LocalSeconds(2026, 12, 20, 12, 0, 0), 0}; }

inline int& RetryWaits() {
  static int waits = 0;
  return waits;
}
inline void CountRetryWait(std::int16_t) { ++RetryWaits(); }

inline netaddress Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  netaddress a{};
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  return a;
}

inline FlavourTypeSet Flavours(std::initializer_list<FlavourType> list) {
  FlavourTypeSet s{};
  for (auto f : list) s.include(f);
  return s;
}

// Runs body() in a child process whose files cannot grow past `limit` bytes (a write
// beyond it is cut short, as on a full disk); body's result, or -1 when the child
// did not end by itself.
inline int RunWithFileSizeLimit(std::size_t limit, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_unique<TORVEXcfg>();
    cfg_->MailerOutboundPath = dir.dir() + "out/";
    cfg_->MailerMode = BinkleyMode;
    cfg_->LogLevelMask = -1;
    cfg_->Akas[0] = Addr(2, 5020, 1);
    savedCfg_ = Cfg;
    Cfg = cfg_.get();
    std::filesystem::create_directories(dir.file("out"));
    oldClock_ = SetClockSource(&PinnedClock);
    oldWait_ = SetRetryWait(&CountRetryWait);
    RetryWaits() = 0;
    echo_ = LogEcho;
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
    ASSERT_TRUE(MainLogOpen);
  }
  void TearDown() override {
    CloseLog(MainLog, MainLogOpen);
    MainLogOpen = false;
    LogEcho = echo_;
    SetRetryWait(oldWait_);
    SetClockSource(oldClock_);
    Cfg = savedCfg_;
  }
  std::string out() const { return dir.dir() + "out"; }
  std::string log() const { return ReadText(dir.file("main.log")); }
  void SetDomain(std::size_t entry, std::uint16_t zone, const std::string& name) {
    cfg_->ZoneDomains[entry - 1].Zone = zone;
    cfg_->ZoneDomains[entry - 1].Domain = name;
  }

  TempDir dir;
  std::unique_ptr<TORVEXcfg> cfg_;

 private:
  TORVEXcfg* savedCfg_ = nullptr;
  ClockSource oldClock_ = nullptr;
  RetryWaitFn oldWait_ = nullptr;
  bool echo_ = true;
};

}  // namespace tvx::testing
