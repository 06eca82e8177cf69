// The fixture of the file-request tests: a setup directory with its configuration,
// the main log in it, a pinned clock and time zone, the caches and the template
// engine reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
#include "requests/freqentry.h"
#include "requests/freqprocess.h"
#include "requests/template.h"
#include "requests/tichelpers.h"

namespace tvx::testing {

// The number of times `what` stands in `text`.
inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// 2026-12-27 12:00:00 UTC, moved on by FreqFixture::clockStep seconds at every reading.
inline std::int64_t g_freqClock = 1798372800;
inline std::int64_t g_freqClockStep = 0;
inline ClockReading FreqClock() {
  const std::int64_t now = g_freqClock;
  g_freqClock += g_freqClockStep;
  return ClockReading{now, 0};
}

class FreqFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    hadTz_ = std::getenv("TZ") != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    g_freqClock = 1798372800;
    g_freqClockStep = 0;
    savedClock_ = SetClockSource(&FreqClock);
    savedDir_ = SetupDir;
    savedCfg_ = Cfg;
    SetupDir = dir.dir();
    cfg_ = std::make_unique<TORVEXcfg>();
    std::memset(static_cast<void*>(cfg_.get()), 0, sizeof(TORVEXcfg));
    Cfg = cfg_.get();
    Cfg->Akas[0] = netaddress{2, 280, 1, 0};
    Cfg->Akas[1] = netaddress{2, 280, 2, 0};
    Cfg->SysopName = "Op Erator";
    for (const char* sub : {"out", "tic", "tpl", "files", "work"}) std::filesystem::create_directory(dir.file(sub));
    Cfg->OutboundPath = dir.dir() + "out/";
    Cfg->TicPath = dir.dir() + "tic/";
    Cfg->TemplatePath = dir.dir() + "tpl/";
    Cfg->WorkPath = dir.dir() + "work/";
    ResetCaches();
    // A packet name taken in this second: the clock moves on instead of waiting.
    MessageState.PktNameWait = [] { g_freqClock += 1; };
    LogEcho = false;
    OpenLog(MainLog, MainLogOpen, dir.file("main.log"), "test", false);
    savedHooks_ = RequestHooks;
    RequestHooks = RequestHooksRec{};
  }
  void TearDown() override {
    RequestHooks = savedHooks_;
    CloseLogs();
    MainLogOpen = false;
    LogEcho = true;
    ResetCaches();
    Cfg = savedCfg_;
    SetupDir = savedDir_;
    SetClockSource(savedClock_);
    if (hadTz_) ::setenv("TZ", savedTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  static void ResetCaches() {
    NodeCache.Reset();
    FAreaCache.Reset();
    FAreaCache.Wait = [] {};
    ListCache.Reset();
    ListCache.Wait = [] {};
    ResetTemplateState();
    ResetMessageState();
    ResetTicCounter();
  }

  // A file of `size` bytes (filled with a pattern) at `path`, directories made.
  static void MakeFile(const std::string& path, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    WriteAll(path, bytes);
  }
  std::string LogText() const { return ReadText(dir.file("main.log")); }
  // The number of log lines with the marker that hold the text.
  std::size_t LogLines(char marker, const std::string& text) const {
    std::size_t n = 0;
    std::string all = LogText(), line;
    for (char ch : all) {
      if (ch != '\n') {
        if (ch != '\r') line += ch;
        continue;
      }
      if (!line.empty() && line[0] == marker && line.find(text) != std::string::npos) ++n;
      line.clear();
    }
    return n;
  }
  // The response list's lines.
  std::vector<std::string> ResponseLines() const {
    std::vector<std::string> lines;
    std::string text = ReadText(dir.file("resp.lst")), line;
    for (char ch : text) {
      if (ch == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
  // The response lines naming files to keep ("+" style 0), without the prefix.
  std::vector<std::string> SentFiles() const {
    std::vector<std::string> out;
    for (const auto& l : ResponseLines())
      if (!l.empty() && l[0] == '+') out.push_back(l.substr(1));
    return out;
  }

  // A listed, unsecure requester at 2:280/5 whose response list is resp.lst.
  RequestInfo Listed() const {
    RequestInfo info = BlankRequestInfo();
    info.Address = netaddress{2, 280, 5, 0};
    info.Sysop = "Re Quester";
    info.Listed = true;
    info.SessionType = "UNSECURE";
    info.ResponseList = dir.file("resp.lst");
    return info;
  }
  // Answers the names of `line` for info with the report template `tmpl`.
  RequestEntryList Answer(const std::string& line, const RequestInfo& info, const std::string& tmpl = "") {
    RequestEntryList entries;
    ParseRequestList(line, entries);
    ProcessFileRequest(entries, 0, tmpl, info);
    return entries;
  }

  void WriteAreas(std::initializer_list<FileMGRrec> areas) {
    ASSERT_TRUE(WriteDataFile<TFAreasFile>(dir.dir(), areas));
    OpenFAreasFile();
  }
  void WriteMagic(std::initializer_list<MagicFileMgrRec> entries) {
    TMagicFile f;
    ASSERT_TRUE(f.CreateNew(dir.dir()));
    for (const auto& m : entries) ASSERT_TRUE(f.Add(m));
  }
  void WriteNodes(std::initializer_list<NodeMGRrec> nodes) {
    ASSERT_TRUE(WriteDataFile<TNodeFile>(dir.dir(), nodes));
    OpenNodeFile();
  }
  static FileMGRrec Area(std::string_view tag, const std::string& path, std::uint8_t group) {
    FileMGRrec r{};
    r.Tag = tag;
    r.AreaPath = path;
    r.Group = group;
    r.Description = "Area " + std::string(tag);
    return r;
  }

  TempDir dir;

 private:
  std::unique_ptr<TORVEXcfg> cfg_;
  TORVEXcfg* savedCfg_ = nullptr;
  std::string savedDir_;
  ClockSource savedClock_ = nullptr;
  std::string savedTz_;
  bool hadTz_ = false;
  RequestHooksRec savedHooks_;
};

}  // namespace tvx::testing
