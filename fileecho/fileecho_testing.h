// The fixture of the file-echo tests: a setup directory with a zeroed
// configuration (main address 2:280/1), the TIC, inbound and bad-TIC directories,
// the main log in the setup directory, TZ UTC and a pinned clock, and every
// module's state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/base/state.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles.h"
#include "config/datafiles_testing.h"
#include "config/listcache.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"

namespace tvx::testing {

// 2026-12-27 12:00:00 UTC, a Sunday.
inline std::int64_t g_ticClock = 1798372800;
inline ClockReading TicClock() { return ClockReading{g_ticClock, 0}; }

class TicFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ResetAllState();
    savedTz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    hadTz_ = std::getenv("TZ") != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    g_ticClock = 1798372800;
    savedClock_ = SetClockSource(&TicClock);
    savedDir_ = SetupDir;
    savedCfg_ = Cfg;
    SetupDir = dir.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    std::memset(static_cast<void*>(cfg_.get()), 0, sizeof(TORVEXcfg));
    Cfg = cfg_.get();
    Cfg->Akas[0] = netaddress{2, 280, 1, 0};
    Cfg->Akas[1] = netaddress{2, 280, 2, 0};
    for (int i = 2; i < static_cast<int>(kAkaCount); ++i) Cfg->Akas[static_cast<std::size_t>(i)] = Cfg->Akas[0];
    Cfg->SysopName = "Op Erator";
    Cfg->LogLevelMask = -1;
    for (const char* sub : {"tic", "in", "bad", "areas", "queue"}) std::filesystem::create_directory(dir.file(sub));
    Cfg->TicPath = dir.dir() + "tic/";
    Cfg->InboundPath = dir.dir() + "in/";
    Cfg->BadTicPath = dir.dir() + "bad/";
    Cfg->QueuePath = dir.dir() + "queue/";
    NodeCache.Wait = [] {};
    FAreaCache.Wait = [] {};
    ListCache.Wait = [] {};
    // A packet name taken in this second: the pinned clock moves on instead of waiting.
    MessageState.PktNameWait = [] { g_ticClock += 1; };
    ProgramVariant.clear();
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
  }
  void TearDown() override {
    CloseLogs();
    MainLogOpen = false;
    LogEcho = true;
    NodeCache.Reset();
    FAreaCache.Reset();
    ProgramVariant.clear();
    ResetAllState();
    Cfg = savedCfg_;
    SetupDir = savedDir_;
    SetClockSource(savedClock_);
    if (hadTz_) ::setenv("TZ", savedTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  void WriteAreas(std::initializer_list<FileMGRrec> areas) {
    ASSERT_TRUE(WriteDataFile<TFAreasFile>(dir.dir(), areas));
    OpenFAreasFile();
  }
  void WriteNodes(std::initializer_list<NodeMGRrec> nodes) {
    ASSERT_TRUE(WriteDataFile<TNodeFile>(dir.dir(), nodes));
    OpenNodeFile();
  }
  // GRPFILE holding groups, opened in index order.
  void WriteGroups(std::initializer_list<GrpFileMgrRec> groups) {
    CloseGroupFile();
    ASSERT_TRUE(WriteDataFile<TGroupFile>(dir.dir(), groups));
    OpenGroupFile(false);
  }
  // The netmail folder "net/" for what the run posts, and uplink 1 at 2:280/50.
  void NetmailAndUplink() {
    std::filesystem::create_directory(dir.file("net"));
    Cfg->NetmailPath = dir.dir() + "net/";
    Cfg->NetmailOutPath = dir.dir() + "net/";
    Cfg->Uplinks[0].Address = netaddress{2, 280, 50, 0};
  }
  // The main log's lines after its header, each without the stamp before the marker.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : ReadText(dir.file("main.log"))) {
      if (ch == '\r') continue;
      if (ch != '\n') {
        line += ch;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }
  std::string LogText() const { return ReadText(dir.file("main.log")); }
  // The log lines written since the last call, each as its marker and its text.
  std::vector<std::string> NewLogLines() {
    const auto lines = LogLines();
    std::vector<std::string> out;
    for (std::size_t i = seenLines_; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.size() >= 12 && l[1] == ' ' && l.compare(10, 2, "  ") == 0) out.push_back(l.substr(0, 1) + l.substr(12));
    }
    seenLines_ = lines.size();
    return out;
  }
  // The text of the TIC file T.TIC written into directory sub (lines joined by CR LF).
  std::string Tic(const std::string& sub, const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteAll(dir.file(sub + "/" + name), text);
    return dir.file(sub + "/" + name);
  }

  TempDir dir;

 private:
  std::size_t seenLines_ = 0;
  std::unique_ptr<TORVEXcfg> cfg_;
  TORVEXcfg* savedCfg_ = nullptr;
  std::string savedDir_;
  ClockSource savedClock_ = nullptr;
  std::string savedTz_;
  bool hadTz_ = false;
};

}  // namespace tvx::testing
