// Speed of the key B-tree against its own page input/output done plainly.
//
// 1,000,000 random keys (negative ones too) are added to a new file, then
// 1,000,000 keys are looked up, half of them present. Beside each phase the page
// input/output of a tree that keeps no page in memory is done plainly through a
// record file at random pages of the finished file: a page read for every level
// a call passes (the finished tree's depth; the tree keeps pages it has read, so
// its own read count is no measure of that) and, for the adds, one page write a
// call. A split makes its pages durable with two syncs (before and after the
// page that links it in), so the plain adds sync as often, in pairs around one
// write at evenly spaced points. Reported: add_s, add_plain_s, add_ratio,
// find_s, find_plain_s, find_ratio (tree time / plain time), add_syncs and
// plain_sync_s (the plain adds' time in their syncs); the goal is a find
// ratio of 1.5 or less and an add ratio of 3 or less.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/report.h"
#include "common/btree.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

constexpr int kKeys = 1000000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class CountingReads : public tvDataBase {
 public:
  std::int64_t reads = 0;
  std::int64_t syncs = 0;
  void ReadPage(BtreePage& page, std::int32_t& count) override {
    ++reads;
    tvDataBase::ReadPage(page, count);
  }
  void SyncPages() override {
    ++syncs;
    tvDataBase::SyncPages();
  }
};

// The levels of the tree in the file: pages from the root to the leftmost leaf.
std::int64_t Depth(const std::string& name) {
  RecordFile f(name);
  CheckIo(f.Open(sizeof(BtreePage), kModeReadShared), name);
  BtreePage page{};
  std::uint32_t done = 0;
  CheckIo(f.Read(&page, 1, done), name);
  std::int32_t n = page.entries[0].child;
  std::int64_t depth = 0;
  while (n > 0 && depth < 16) {
    CheckIo(f.Seek(n), name);
    CheckIo(f.Read(&page, 1, done), name);
    ++depth;
    n = page.entries[0].child;
  }
  IgnoreResult(f.Close());
  return depth;
}

// `reads` page reads (and `writes` page writes) at random pages of the file;
// `syncs` syncs, in pairs around a write, spread evenly over the writes. The
// time spent syncing goes to `syncTime`.
double PlainPages(const std::string& name, std::int64_t reads, std::int64_t writes, std::int64_t syncs,
                  double& syncTime) {
  RecordFile f(name);
  CheckIo(f.Open(sizeof(BtreePage), kModeReadWriteShared), name);
  std::int64_t pages = 0;
  CheckIo(f.Size(pages), name);
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(1, pages - 1);
  BtreePage page{};
  std::uint32_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < reads; ++i) {
    CheckIo(f.Seek(pick(rng)), name);
    CheckIo(f.Read(&page, 1, done), name);
  }
  const std::int64_t pairs = syncs / 2;
  syncTime = 0;
  auto sync = [&] {
    const auto at = std::chrono::steady_clock::now();
    CheckIo(f.Sync(), name);
    syncTime += Seconds(at);
  };
  for (std::int64_t i = 0; i < writes; ++i) {
    // A pair falls on write i whenever i * pairs / writes steps up.
    const bool paired = pairs > 0 && (i + 1) * pairs / writes != i * pairs / writes;
    CheckIo(f.Seek(pick(rng)), name);
    CheckIo(f.Read(&page, 1, done), name);
    if (paired) sync();
    CheckIo(f.Seek(pick(rng)), name);
    CheckIo(f.Write(&page, 1, done), name);
    if (paired) sync();
  }
  const double t = Seconds(start);
  IgnoreResult(f.Close());
  return t;
}

void BM_Btree(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDir dir;
    const std::string name = dir.file("FILEDUPE.TVX");
    std::mt19937 rng(42);
    std::vector<std::int32_t> keys;
    keys.reserve(kKeys);
    while (keys.size() < static_cast<std::size_t>(kKeys)) {
      const auto k = static_cast<std::int32_t>(rng());
      if (k != 0) keys.push_back(k);
    }
    CountingReads db;
    if (!db.Open(name)) {
      state.SkipWithError("cannot open the file");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t k : keys) db.Add(k);
    const double addTime = Seconds(start);
    const std::int64_t addReads = db.reads;
    const std::int64_t addSyncs = db.syncs;
    db.reads = 0;
    std::int64_t found = 0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kKeys; ++i) {
      const std::int32_t k = i % 2 ? keys[static_cast<std::size_t>(i)] : static_cast<std::int32_t>(rng() | 1u);
      found += db.Find(k);
    }
    const double findTime = Seconds(start);
    const std::int64_t findReads = db.reads;
    db.Close();
    benchmark::DoNotOptimize(found);
    // Beside them: a read a level for the finds, and for the adds a read a level
    // less one a call (the read before each write) plus the write.
    const std::int64_t depth = Depth(name);
    double syncTime = 0;
    const double findPlain = PlainPages(name, depth * kKeys, 0, 0, syncTime);
    const double addPlain = PlainPages(name, (depth - 1) * kKeys, kKeys, addSyncs, syncTime);
    state.SetIterationTime(addTime + findTime);
    state.counters["add_s"] = addTime;
    state.counters["add_plain_s"] = addPlain;
    state.counters["add_ratio"] = addPlain > 0 ? addTime / addPlain : 0;
    state.counters["find_s"] = findTime;
    state.counters["find_plain_s"] = findPlain;
    state.counters["find_ratio"] = findPlain > 0 ? findTime / findPlain : 0;
    state.counters["add_reads"] = static_cast<double>(addReads);
    state.counters["find_reads"] = static_cast<double>(findReads);
    state.counters["add_syncs"] = static_cast<double>(addSyncs);
    state.counters["plain_sync_s"] = syncTime;
  }
}
BENCHMARK(BM_Btree)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv,
                                   {{"add_ratio", Goal::AtMost, 3}, {"find_ratio", Goal::AtMost, 1.5}});
}
