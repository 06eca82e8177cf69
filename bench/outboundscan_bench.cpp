// The outbound maintenance beside a plain walk of the same folders.
//
// An outbound of M nodes (a tenth of them points, a fifth in a second zone) whose
// flow files hold L lines in all, naming files of the queue and TIC directories,
// and K cleaning candidates of which half are named. Measured: ScanFlowFiles and
// CleanOutbound; the plain walk reads every folder, reads every flow file whole and
// looks every line's name up in a hash set. Reported: seconds of both, ratio = scan
// / plain (goal: 3 or below), and the fitted growth exponents in L and in K (time ~
// L^a K^b; 1 is linear in L, near 0 is no cost per candidate). flows_s is the part
// of the scan spent in ScanFlowFiles (the rest: collecting and erasing candidates).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/outboundnodes.h"
#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "outbound/flowfile.h"
#include "outbound/outboundscan.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

netaddress NodeOf(std::size_t i) { return bench::BenchNode(i); }

struct Timing {
  double scan = 0, plain = 0, flows = 0;
};

Timing Run(std::size_t m, std::size_t l, std::size_t k) {
  testing::TempDir dir;
  auto cfg = std::make_unique<TORVEXcfg>();
  cfg->MailerOutboundPath = dir.dir() + "out/";
  cfg->MailerMode = BinkleyMode;
  cfg->QueuePath = dir.dir() + "queue/";
  cfg->TicPath = dir.dir() + "tic/";
  cfg->OutboundPath = dir.dir() + "outmail/";
  cfg->Akas[0].zone = 2;
  cfg->Akas[0].net = 5020;
  cfg->Akas[0].node = 1;
  Cfg = cfg.get();
  LogEcho = false;
  for (const char* d : {"out", "queue", "tic", "outmail"}) fs::create_directories(dir.file(d));
  // The candidates: even ones named by a flow line, odd ones not.
  for (std::size_t c = 0; c < k; ++c)
    testing::WriteAll((c % 2 ? cfg->TicPath.str() + "C" + std::to_string(c) + ".TIC" : cfg->QueuePath.str() + "q" + std::to_string(c) + ".zip"), std::string("x"));
  std::vector<std::string> text(m);
  for (std::size_t i = 0; i < l; ++i) {
    const std::size_t c = (i * 2) % (k ? k : 1);
    const bool named = k > 0 && i < k / 2;
    text[i % m] += named ? cfg->QueuePath.str() + "q" + std::to_string(c) + ".zip\n"
                         : "^" + cfg->TicPath.str() + "other" + std::to_string(i) + ".TIC\n";
  }
  std::vector<std::string> folders;
  for (std::size_t n = 0; n < m; ++n) {
    NodeOutbound where;
    if (!LocateNodeOutbound(NodeOf(n), where)) throw RunError(kErrPathNotFound, "outbound");
    fs::create_directories(where.dir);
    testing::WriteAll(where.dir + where.base + ".flo", text[n]);
    folders.push_back(where.dir);
  }
  Timing t;
  const auto t0 = Clock::now();
  OutboundPass pass;
  CollectOutboundCandidates(pass);
  const auto tf = Clock::now();
  ScanFlowFiles(pass);
  t.flows = bench::Seconds(tf);
  CleanOutbound(pass);
  t.scan = bench::Seconds(t0);

  // The plain walk of the same folders.
  std::unordered_set<std::string> names;
  for (std::size_t c = 0; c < k; ++c) names.insert("Q" + std::to_string(c) + ".ZIP");
  const auto t1 = Clock::now();
  std::size_t hits = 0;
  std::vector<std::string> walk = {dir.dir() + "out/", dir.dir() + "out.003/"};
  for (std::size_t w = 0; w < walk.size(); ++w) {
    for (const auto& e : fs::directory_iterator(walk[w])) {
      if (e.is_directory()) {
        walk.push_back(e.path().string() + "/");
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        const auto slash = line.rfind('/');
        hits += names.count(UpStr(line.substr(slash + 1)));
      }
    }
  }
  t.plain = bench::Seconds(t1);
  benchmark::DoNotOptimize(hits);
  Cfg = nullptr;
  return t;
}

void BM_OutboundScan(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const auto l = static_cast<std::size_t>(state.range(1));
  const auto k = static_cast<std::size_t>(state.range(2));
  for (auto _ : state) {
    const Timing t = Run(m, l, k);
    state.SetIterationTime(t.scan);
    state.counters["scan_s"] = t.scan;
    state.counters["plain_s"] = t.plain;
    state.counters["flows_s"] = t.flows;
    state.counters["ratio"] = t.scan / t.plain;
    const Timing halfL = Run(m, l / 2, k);
    const Timing fewK = Run(m, l, k / 8);
    state.counters["growth_L"] = std::log(t.scan / halfL.scan) / std::log(2.0);
    state.counters["growth_K"] = std::log(t.scan / fewK.scan) / std::log(8.0);
  }
}
BENCHMARK(BM_OutboundScan)->Args({5000, 200000, 1536})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 3}});
}
