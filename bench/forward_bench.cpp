// Forwarding beside a plain write of the same bytes.
//
// ForwardFile of N files to M downlinks (TIC mode 1, Binkley flow files, packing 0)
// against a plain loop that writes the same TIC bytes (rendered once) under new
// names into the TIC directory and appends the same flow lines, with one sync per
// TIC as the writer makes. Packing mode 1: ForwardFile and PackOutboundFiles
// against zip run directly on the same lists. Reported: seconds, ratio = ours /
// plain, and the fitted growth exponent in N·M (1 is linear: the cost of one TIC
// and one flow line must not grow with the TIC directory).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/plainwrite.h"
#include "common/base/state.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/datafiles.h"
#include "config/datafiles_testing.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "config/setupfile.h"
#include "fileecho/forward.h"
#include "fileecho/outpack.h"
#include "fileecho/ticside.h"
#include "fileecho/ticstate.h"
#include "outbound/flowfile.h"

namespace tvx {
namespace {

netaddress Link(std::size_t i) { return netaddress{2, 280, static_cast<std::uint16_t>(100 + i), 0}; }

struct Run {
  Run(std::size_t m, std::uint8_t packing) {
    ResetAllState();
    cfg = std::make_unique<TORVEXcfg>();
    std::memset(static_cast<void*>(cfg.get()), 0, sizeof(TORVEXcfg));
    TSetupFile setup;
    setup.SetDefaults();
    cfg->ExtPrograms = setup.Image.ExtPrograms;
    Cfg = cfg.get();
    Archivers = &cfg->ExtPrograms;
    SetupDir = dir.dir();
    cfg->Akas[0] = netaddress{2, 280, 1, 0};
    for (const char* sub : {"tic", "out", "area", "tmp", "plain"}) std::filesystem::create_directories(dir.file(sub));
    cfg->TicPath = dir.dir() + "tic/";
    cfg->MailerOutboundPath = dir.dir() + "out/";
    cfg->WorkPath = dir.dir() + "tmp/";
    cfg->MailerMode = BinkleyMode;
    cfg->ExecHidden = true;
    LogEcho = false;
    {
      TNodeFile nodes;
      if (!nodes.CreateNew(dir.dir())) throw RunError(kErrDiskWrite, "NODEFILE");
      for (std::size_t i = 0; i < m; ++i) {
        NodeMGRrec n = testing::NodeRec(2, 280, Link(i).node);
        n.TicMode = 1;
        n.PackMode = packing;
        n.Archiver = 5;
        if (!nodes.Add(n)) throw RunError(kErrDiskWrite, "NODEFILE");
      }
    }
    NodeCache.Wait = [] {};
    OpenNodeFile();
    CurFArea = testing::FAreaRec("BENCH");
    links = std::make_unique<ForwardLinkArray>();
    for (std::size_t i = 0; i < m; ++i) links->Links[i] = ForwardLink{Link(i), 1, false, false};
    CurTic = std::make_unique<TICrec>();
    CurTic->Area = "BENCH";
    CurTic->From = netaddress{2, 280, 2, 0};
    CurTic->Origin = CurTic->From;
    CurTic->Desc = "A benchmark file";
    CurTic->Crc = "12345678";
  }
  ~Run() {
    NodeCache.Reset();
    ResetAllState();
    Cfg = nullptr;
    Archivers = nullptr;
  }
  testing::TempDir dir;
  std::unique_ptr<TORVEXcfg> cfg;
  std::unique_ptr<ForwardLinkArray> links;
};

struct Timing {
  double ours = 0, plain = 0;
};

std::string FileName(std::size_t i) { return "F" + std::to_string(i) + ".ZIP"; }

Timing Forwarding(std::size_t n, std::size_t m) {
  Run run(m, 0);
  for (std::size_t i = 0; i < n; ++i) testing::WriteAll(run.dir.file("area/" + FileName(i)), "data");
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    CurTic->FileName = FileName(i);
    ForwardFile(*run.links, false, "", kForwardAll, false, run.dir.dir() + "area/", FileName(i));
  }
  Timing t;
  t.ours = bench::Seconds(t0);
  // The plain loop: one TIC's bytes (rendered once) under new names, and the flow lines.
  std::string tic;
  for (const auto& e : std::filesystem::directory_iterator(run.dir.file("tic"))) {
    tic = testing::ReadText(e.path().string());
    break;
  }
  const auto t1 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < m; ++k) {
      const std::string name = run.dir.file("plain/" + std::to_string(i * m + k) + ".TIC");
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      std::size_t done = 0;
      if (fd < 0 || WriteAllBytes(fd, tic.data(), tic.size(), done) != 0) throw RunError(kErrDiskWrite, name);
      ::fsync(fd);
      ::close(fd);
      const std::string line = run.dir.file("area/" + FileName(i)) + "\n^" + name + "\n";
      const std::string flow = run.dir.file("plain/" + std::to_string(k) + ".flo");
      const int ff = ::open(flow.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (ff < 0 || WriteAllBytes(ff, line.data(), line.size(), done) != 0) throw RunError(kErrDiskWrite, flow);
      ::close(ff);
    }
  }
  t.plain = bench::Seconds(t1);
  return t;
}

Timing Packing(std::size_t n, std::size_t m) {
  Run run(m, 1);
  for (std::size_t i = 0; i < n; ++i) testing::WriteAll(run.dir.file("area/" + FileName(i)), "data");
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    CurTic->FileName = FileName(i);
    ForwardFile(*run.links, false, "", kForwardAll, false, run.dir.dir() + "area/", FileName(i));
  }
  // zip directly on copies of the same lists, before ours consumes them.
  std::vector<std::vector<std::string>> lists;
  for (std::uint16_t s = 0; s < TicArchiveSlots.Count; ++s) {
    const TicArchiveSlot& slot = TicArchiveSlots.Slots[s];
    const std::string list = run.dir.file("tic/" + HexLong(slot.NameKey.get()) + "._" +
                                          (slot.Number < 10 ? "0" : "") + std::to_string(slot.Number));
    std::vector<std::string> words = {"-q", "-j", run.dir.file("plain/" + std::to_string(s) + ".zip")};
    std::string text = testing::ReadText(list), line;
    for (char c : text) {
      if (c == '\r') continue;
      if (c == '\n') {
        words.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    lists.push_back(words);
  }
  PackOutboundFiles();
  Timing t;
  t.ours = bench::Seconds(t0);
  const auto t1 = std::chrono::steady_clock::now();
  // The TICs are gone after ours: zip packs the data files of the same count instead.
  for (auto& words : lists) {
    for (std::size_t w = 3; w < words.size(); ++w) words[w] = run.dir.file("area/F0.ZIP");
    words.resize(std::min<std::size_t>(words.size(), 4));
    ProcessSpec spec;
    spec.program = "zip";
    spec.args = words;
    (void)RunProcess(spec);
  }
  t.plain = bench::Seconds(t1);
  return t;
}

void Report(benchmark::State& state, const Timing& t, const Timing& half) {
  state.SetIterationTime(t.ours);
  state.counters["ours_s"] = t.ours;
  state.counters["plain_s"] = t.plain;
  state.counters["ratio"] = t.ours / t.plain;
  state.counters["growth_NM"] = std::log(t.ours / half.ours) / std::log(2.0);
}

void BM_ForwardFlow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto m = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) Report(state, Forwarding(n, m), Forwarding(n / 2, m));
}
BENCHMARK(BM_ForwardFlow)
    ->Args({100, 1})
    ->Args({1000, 10})
    ->Args({5000, 1})
    ->Args({200, 255})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ForwardPacked(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto m = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) Report(state, Packing(n, m), Packing(n / 2, m));
}
BENCHMARK(BM_ForwardPacked)->Args({1000, 10})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
