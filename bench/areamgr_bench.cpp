// The area-manager robot beside a plain run of the same look-ups and writes.
//
// M file echoes (export lists of up to 255 entries) and N request netmails from 200
// nodes, each with two connects, two disconnects and an unknown tag, one request in
// fifty a %+ALL. Measured: RunAreaMgrRequest over every request, replies posted as
// *.MSG. The plain run reads every request, looks each tag up through the data-file
// cache (FindFAreaByTag), changes the export list and writes the area back
// (SaveFArea), walks every area for a %+ALL, and posts one netmail of the same lines.
// Reported: seconds of both, ratio = robot / plain (goal: 3 or below), and the
// fitted growth exponents in N and in M (time ~ N^a M^b; 1 is linear, near 0 is no
// cost per area outside %+ALL).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/plainwrite.h"
#include "common/address.h"
#include "common/filehelpers.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles.h"
#include "config/exports.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/msgfile.h"
#include "msgbase/posting.h"
#include "robots/areamgrprocess.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kNodes = 200;

netaddress NodeAddr(std::size_t i) { return {2, 5020, static_cast<std::uint16_t>(i % kNodes + 1), 0}; }
std::string TagOf(std::size_t i) { return "AREA." + std::to_string(i); }

// The clock the message writers read: one second on for each wait for a fresh
// packet name, so no run sleeps.
std::int64_t g_seconds = 1773144000;

struct Timing {
  double robot = 0, plain = 0;
};

// The tags of request r: two connects, two disconnects, an unknown area.
std::vector<std::pair<std::string, bool>> TagsOf(std::size_t r, std::size_t m) {
  return {{TagOf((r * 7) % m), true},
          {TagOf((r * 13 + 1) % m), true},
          {TagOf((r * 7 + 3) % m), false},
          {TagOf((r * 17 + 5) % m), false},
          {"NO.SUCH." + std::to_string(r), true}};
}

void WriteRequests(const std::string& dir, std::size_t n, std::size_t m) {
  for (std::size_t r = 0; r < n; ++r) {
    const netaddress from = NodeAddr(r);
    TMsgMessage msg;
    msg.From = "Sysop";
    msg.To = "TORVEX";
    msg.Subject = "SECRET";
    msg.OrigNet = from.net;
    msg.OrigNode = from.node;
    msg.DestNet = 5020;
    msg.DestNode = 1;
    msg.Text = "\x01INTL 2:5020/1 " + AddrToStr(from) + "\r";
    for (const auto& [tag, connect] : TagsOf(r, m)) msg.Text += (connect ? "+" : "-") + tag + "\r";
    if (r % 50 == 49) msg.Text += "%+ALL\r";
    auto f = TMsgFile::CreateNew(dir + std::to_string(r + 2) + ".MSG");
    f->WriteMessage(msg);
    f->Destroy();
  }
}

void MakeData(const std::string& dir, std::size_t m) {
  TNodeFile nodes;
  if (!nodes.CreateNew(dir)) throw RunError(kErrDiskWrite, "NODEFILE");
  for (std::size_t i = 0; i < kNodes; ++i) {
    NodeMGRrec n{};
    n.Address = NodeAddr(i);
    n.NodeLevel = 2;
    n.MgrPassword = "SECRET";
    n.Groups.include('A');
    if (!nodes.Add(n)) throw RunError(kErrDiskWrite, "NODEFILE");
  }
  TFAreasFile areas;
  if (!areas.CreateNew(dir)) throw RunError(kErrDiskWrite, "FAREAS");
  for (std::size_t a = 0; a < m; ++a) {
    FileMGRrec r{};
    r.Tag = TagOf(a);
    r.Group = 'A';
    r.Description = "Area " + std::to_string(a);
    const std::size_t links = a % 255;
    for (std::size_t l = 0; l < links; ++l)
      r.Links.Entries[l] = {{3, static_cast<std::uint16_t>(l / 100 + 1), static_cast<std::uint16_t>(l % 100 + 1), 0}, 1};
    if (!areas.Add(r)) throw RunError(kErrDiskWrite, "FAREAS");
  }
}

Timing Run(std::size_t n, std::size_t m) {
  testing::TempDir dir;
  auto cfg = std::make_unique<TORVEXcfg>();
  cfg->Akas.fill({2, 5020, 1, 0});
  cfg->NetmailOutPath = dir.dir() + "out/";
  cfg->OutboundPath = dir.dir() + "pkt/";
  cfg->TemplatePath = dir.dir();
  cfg->AreaMgrCommands = 0xFFFF;
  Cfg = cfg.get();
  LogEcho = false;
  const ClockSource savedClock = SetClockSource([] { return ClockReading{g_seconds, 0}; });
  MessageState.PktNameWait = [] { ++g_seconds; };
  const std::string saved = SetupDir;
  SetupDir = dir.dir();
  for (const char* d : {"in", "out", "pkt", "plain"}) fs::create_directories(dir.file(d));
  Timing t;
  // Each run on data files of its own, made the same way.
  auto openData = [&] {
    MakeData(dir.dir(), m);
    WriteRequests(dir.dir() + "in/", n, m);
    NodeCache.Reset();
    FAreaCache.Reset();
    MAreaCache.Reset();
    OpenNodeFile();
    OpenFAreasFile();
    OpenMAreasFile();
    ResetMessageState();
    MessageState.PktNameWait = [] { ++g_seconds; };
  };
  auto closeData = [] {
    CloseFAreasFile();
    CloseMAreasFile();
    CloseNodeFile();
  };

  openData();
  auto t0 = Clock::now();
  for (std::size_t r = 0; r < n; ++r) RunAreaMgrRequest({dir.dir() + "in/" + std::to_string(r + 2) + ".MSG", 1}, true, false);
  t.robot = bench::Seconds(t0);
  closeData();

  // The plain run: the same requests, the same look-ups and writes.
  openData();
  cfg->NetmailOutPath = dir.dir() + "plain/";
  t0 = Clock::now();
  for (std::size_t r = 0; r < n; ++r) {
    auto f = TMsgFile::Open(dir.dir() + "in/" + std::to_string(r + 2) + ".MSG");
    f->SeekText();
    std::string line, reply;
    while (f->ReadLine(line)) {
    }
    const netaddress node = NodeAddr(r);
    FindNode(node);
    for (const auto& [tag, connect] : TagsOf(r, m)) {
      if (!FindFAreaByTag(tag)) {
        reply += "Unknown: " + tag + "\r";
        continue;
      }
      if (connect ? ExportAdd(CurFArea.Links, node, 3) : ExportRemove(CurFArea.Links, node)) {
        if (!SaveFArea()) throw RunError(kErrDiskWrite, "FAREAS");
        reply += "Added  : " + tag + ", " + CurFArea.Description.str() + "\r";
      }
    }
    if (r % 50 == 49)
      for (bool ok = FindFArea(SearchType::First, -1); ok; ok = FindFArea(SearchType::Next, -1))
        if (ExportAdd(CurFArea.Links, node, 3) && !SaveFArea()) throw RunError(kErrDiskWrite, "FAREAS");
    PacketRecord h{};
    InitMessageHeader(h, Cfg->Akas[0], node, "TORVEX receipt", "Sysop", "TORVEX");
    MessageText text;
    OpenMessageText(text);
    AddMessageText(text, reply);
    if (!PostMessage(h, text, false, _Netmail, true, -1, true, 0)) throw RunError(kErrDiskWrite, "netmail");
    const std::string name = f->Name();
    f->Destroy();
    IgnoreResult(EraseFile(name));
  }
  t.plain = bench::Seconds(t0);

  closeData();
  ResetMessageState();
  MessageState.PktNameWait = nullptr;
  SetClockSource(savedClock);
  SetupDir = saved;
  Cfg = nullptr;
  return t;
}

void BM_AreaMgrRequests(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto m = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    const Timing t = Run(n, m);
    state.SetIterationTime(t.robot);
    state.counters["robot_s"] = t.robot;
    state.counters["plain_s"] = t.plain;
    state.counters["ratio"] = t.robot / t.plain;
    const Timing halfN = Run(n / 2, m);
    const Timing fewM = Run(n, m / 8);
    state.counters["growth_N"] = std::log(t.robot / halfN.robot) / std::log(2.0);
    state.counters["growth_M"] = std::log(t.robot / fewM.robot) / std::log(8.0);
  }
}
BENCHMARK(BM_AreaMgrRequests)->Args({200, 1000})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
