// Bulk work through the data-file cache against a plain write of the same bytes.
//
// Nodes: N unknown nodes, in random address order, each looked up with FindNode
// and added with AddNode. Credit: UpdateCredit over N nodes. File areas: N areas
// added with AddFArea and saved with SaveFArea. Each loop runs in one batch. The
// reference writes the same final data and index bytes sequentially with the same
// syncs. Reported: the time of the cache (the fitted complexity over N) and ratio
// = cache / plain; the goal is a fit of N log N or better and a ratio below 10
// that does not grow with N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/nodecache.h"

namespace tvx {
namespace {

netaddress NodeAddress(std::uint32_t k) {
  return netaddress{2, static_cast<std::uint16_t>(1 + k / 1000), static_cast<std::uint16_t>(k % 1000), 0};
}

// Runs prepare (untimed) and work (timed) in a fresh setup directory, then the
// plain write of the pair's final bytes.
template <typename File, typename Prepare, typename Work>
void Measure(benchmark::State& state, Prepare prepare, Work work) {
  double cache = 0, plain = 0;
  LogEcho = false;
  for (auto _ : state) {
    testing::TempDir dir;
    SetupDir = dir.dir();
    {
      File f;
      if (!f.CreateNew(dir.dir())) state.SkipWithError("CreateNew failed");
    }
    auto n = static_cast<std::size_t>(state.range(0));
    prepare(n);
    auto t0 = std::chrono::steady_clock::now();
    work(n);
    double t = bench::Seconds(t0);
    cache += t;
    state.SetIterationTime(t);
    File f;
    std::string dataPath, indexPath;
    if (f.Open(dir.dir())) {
      dataPath = f.DataPath();
      indexPath = f.IndexPath();
    }
    NodeCache.Reset();
    FAreaCache.Reset();
    (void)f.Close();
    plain += bench::PlainWrite(dir.dir(), testing::ReadAll(dataPath), testing::ReadAll(indexPath));
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = cache / plain;
}

void AddUnknownNodes(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  OpenNodeFile();
  IndexBatch batch(*NodeCache.File);
  for (std::uint32_t k : order) {
    FindNode(NodeAddress(k));
    if (!NodeCache.NodeFound) AddNode(NodeCache.CurNode);
  }
  if (!batch.End()) throw RunError(kIoDiskWrite, "index");
}

void BM_CacheAddNodes(benchmark::State& state) {
  Measure<TNodeFile>(state, [](std::size_t) {}, [](std::size_t n) {
    AddUnknownNodes(n);
    CloseNodeFile();
  });
}

void BM_CacheUpdateCredit(benchmark::State& state) {
  Measure<TNodeFile>(
      state,
      [](std::size_t n) {
        AddUnknownNodes(n);
        CloseNodeFile();
        OpenNodeFile();
      },
      [](std::size_t) {
        CreditNodePattern = {-1, -1, -1, -1};
        CreditAmount = 1.5;
        UpdateCredit();
        CloseNodeFile();
      });
}

void BM_CacheAddFAreas(benchmark::State& state) {
  Measure<TFAreasFile>(state, [](std::size_t) {}, [](std::size_t n) {
    std::mt19937 rng(7);
    OpenFAreasFile();
    IndexBatch batch(*FAreaCache.Data);
    for (std::size_t i = 0; i < n; ++i) {
      FileMGRrec r{};
      r.Tag = "AREA." + std::to_string(rng() % 1000000) + "." + std::to_string(i);
      r.Group = 'A';
      if (!AddFArea(r)) throw RunError(kIoDiskWrite, "add");
      CurFArea.StatFiles = 1;
      if (!SaveFArea()) throw RunError(kIoDiskWrite, "save");
    }
    if (!batch.End()) throw RunError(kIoDiskWrite, "index");
    CloseFAreasFile();
  });
}

BENCHMARK(BM_CacheAddNodes)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheUpdateCredit)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheAddFAreas)->RangeMultiplier(2)->Range(625, 5000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 10, benchmark::oNLogN}});
}
