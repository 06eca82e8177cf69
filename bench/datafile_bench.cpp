// Bulk work through the indexed data files against a plain write of the same bytes.
//
// Nodes: N nodes added in random address order through TNodeFile, each updated once,
// and N / 10 of them given a new address. File areas: N areas added through
// TFAreasFile and updated, one in ten with a new tag. Both run in one batch, so the
// index is written once at its end. The reference writes the same final data and
// index bytes sequentially with the same syncs (data file, then index through a
// temporary file renamed over it). Reported: the time of the engine (the fitted
// complexity over N) and ratio = engine / plain; the goal is a fit of N log N or
// better and a ratio below 10 that does not grow with N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <vector>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"

namespace tvx {
namespace {

using bench::PlainWrite;
using bench::Seconds;

template <typename File, typename Work>
void Measure(benchmark::State& state, Work work) {
  double engine = 0, plain = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    File f;
    if (!f.CreateNew(dir.dir())) state.SkipWithError("CreateNew failed");
    auto t0 = std::chrono::steady_clock::now();
    {
      IndexBatch batch(f);
      work(f, static_cast<std::size_t>(state.range(0)));
      if (!batch.End()) state.SkipWithError("index not written");
    }
    double t = Seconds(t0);
    engine += t;
    state.SetIterationTime(t);
    std::string dataPath = f.DataPath(), indexPath = f.IndexPath();
    f.Close();
    plain += PlainWrite(dir.dir(), testing::ReadAll(dataPath), testing::ReadAll(indexPath));
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = engine / plain;
}

void BM_Nodes(benchmark::State& state) {
  Measure<TNodeFile>(state, [](TNodeFile& f, std::size_t n) {
    std::mt19937 rng(42);
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::uint32_t k : order) {
      NodeMGRrec r{};
      r.Address = netaddress{2, static_cast<std::uint16_t>(1 + k / 1000), static_cast<std::uint16_t>(k % 1000), 0};
      r.Sysop = "SysOp";
      if (!f.Add(r)) throw RunError(kIoDiskWrite, "add");
    }
    NodeMGRrec r{};
    for (std::uint16_t pos = 0; pos < f.Count(); ++pos) {
      if (!f.Read(pos, r)) throw RunError(kIoDiskRead, "read");
      r.Credit = r.Credit + 1.0;
      if (!f.Update(pos, r)) throw RunError(kIoDiskWrite, "update");
    }
    for (std::size_t i = 0; i < n / 10; ++i) {
      auto pos = static_cast<std::uint16_t>(rng() % f.Count());
      if (!f.Read(pos, r)) throw RunError(kIoDiskRead, "read");
      r.Address.zone = 3;
      r.Address.point = static_cast<std::uint16_t>(i + 1);
      if (!f.Update(pos, r)) throw RunError(kIoDiskWrite, "update");
    }
  });
}

void BM_FileAreas(benchmark::State& state) {
  Measure<TFAreasFile>(state, [](TFAreasFile& f, std::size_t n) {
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) {
      FileMGRrec r{};
      r.Tag = "AREA." + std::to_string(rng() % 1000000) + "." + std::to_string(i);
      r.Group = 'A';
      if (!f.Add(r)) throw RunError(kIoDiskWrite, "add");
    }
    FileMGRrec r{};
    for (std::uint16_t pos = 0; pos < f.Count(); ++pos) {
      if (!f.Read(pos, r)) throw RunError(kIoDiskRead, "read");
      r.StatFiles = static_cast<std::uint16_t>(r.StatFiles + 1);
      if (pos % 10 == 0) r.Tag = "NEW." + std::to_string(pos);
      if (!f.Update(pos, r)) throw RunError(kIoDiskWrite, "update");
    }
  });
}

BENCHMARK(BM_Nodes)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileAreas)->RangeMultiplier(2)->Range(625, 5000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 10, benchmark::oNLogN}});
}
