// The mailer hand-off writers beside a plain append of the same bytes.
//
// Flow files: AddToFlowFile of N files spread over M nodes (a tenth of them points,
// a fifth in a second zone) against a plain loop that appends the same lines to the
// same files (open, write, close). File queue: AddToFileQueue of N entries against
// a plain append of the same entry bytes. Reported: seconds of both, ratio = writer
// / plain (goal: 5 or below), tail = time per call of the last tenth / of the first
// tenth (goal: 1.5 or below), and the fitted growth exponents in N and M (time ~
// N^a M^b; 1 is linear in N, 0 is no cost per node).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/outboundnodes.h"
#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/address.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/testing/test_support.h"
#include "config/records/config.h"
#include "outbound/filequeue.h"
#include "outbound/flowfile.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

netaddress NodeOf(std::size_t i) { return bench::BenchNode(i); }

struct Setup {
  explicit Setup(const std::string& out) {
    cfg = std::make_unique<TORVEXcfg>();
    cfg->MailerOutboundPath = out;
    cfg->MailerMode = BinkleyMode;
    cfg->Akas[0].zone = 2;
    cfg->Akas[0].net = 5020;
    cfg->Akas[0].node = 1;
    Cfg = cfg.get();
    LogEcho = false;
  }
  ~Setup() { Cfg = nullptr; }
  std::unique_ptr<TORVEXcfg> cfg;
};

void PlainAppend(const std::string& name, const std::string& bytes) {
  RecordFile f(name);
  IoResult r = f.Open(1, kOpenWrite | kShareDenyNone);
  if (r == kIoFileNotFound) r = f.Create(1);
  CheckIo(r, name);
  std::int64_t size = 0;
  CheckIo(f.Size(size), name);
  CheckIo(f.Seek(size), name);
  std::uint32_t done = 0;
  CheckIo(f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done), name);
  CheckIo(f.Close(), name);
}

struct Timing {
  double writer = 0, plain = 0, first = 0, last = 0;
};

// N calls of AddToFlowFile over M nodes, then the plain loop over the same files.
Timing RunFlowFiles(std::size_t n, std::size_t m) {
  testing::TempDir dir;
  Setup setup(dir.dir() + "out/");
  std::filesystem::create_directories(dir.file("out"));
  FlavourTypeSet fl{};
  fl.include(Crash);
  Timing t;
  std::vector<std::string> flowNames(m);
  const auto t0 = Clock::now();
  auto mark = t0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == n / 10) t.first = bench::Seconds(mark);
    if (i == n - n / 10) mark = Clock::now();
    const std::string path = "/fido/queue/file" + std::to_string(i) + ".zip";
    if (!AddToFlowFile(NodeOf(i % m), path, fl)) throw RunError(kErrDiskWrite, path);
  }
  t.last = bench::Seconds(mark);
  t.writer = bench::Seconds(t0);
  for (std::size_t k = 0; k < m; ++k) {
    NodeOutbound where;
    if (!LocateNodeOutbound(NodeOf(k), where)) throw RunError(kErrPathNotFound, "outbound");
    flowNames[k] = where.dir + where.base + ".plain";
  }
  const auto t1 = Clock::now();
  for (std::size_t i = 0; i < n; ++i)
    PlainAppend(flowNames[i % m], "/fido/queue/file" + std::to_string(i) + ".zip\n");
  t.plain = bench::Seconds(t1);
  return t;
}

Timing RunFileQueue(std::size_t n) {
  testing::TempDir dir;
  Setup setup(dir.dir());
  FlavourTypeSet fl{};
  fl.include(Normal);
  Timing t;
  const auto t0 = Clock::now();
  auto mark = t0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == n / 10) t.first = bench::Seconds(mark);
    if (i == n - n / 10) mark = Clock::now();
    const std::string path = "/fido/queue/file" + std::to_string(i) + ".zip";
    if (!AddToFileQueue(NodeOf(i % 100), fl, dir.dir(), path, false, 0)) throw RunError(kErrDiskWrite, path);
  }
  t.last = bench::Seconds(mark);
  t.writer = bench::Seconds(t0);
  // The same entry bytes appended plainly (the addresses and paths of the walk).
  const auto t1 = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string addr = AddrToStr(NodeOf(i % 100));
    const std::string path = "/fido/queue/file" + std::to_string(i) + ".zip";
    std::string bytes(14, '\0');
    bytes[0] = static_cast<char>(12 + 2 + addr.size() + path.size());
    bytes += static_cast<char>(addr.size()) + addr + static_cast<char>(path.size()) + path;
    PlainAppend(dir.dir() + "PLAIN.FD", bytes);
  }
  t.plain = bench::Seconds(t1);
  return t;
}

void Report(benchmark::State& state, const Timing& t, std::size_t n) {
  state.SetIterationTime(t.writer);
  state.counters["writer_s"] = t.writer;
  state.counters["plain_s"] = t.plain;
  state.counters["ratio"] = t.writer / t.plain;
  state.counters["tail"] = (t.last / static_cast<double>(n / 10)) / (t.first / static_cast<double>(n / 10));
}

void BM_FlowFiles(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto m = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    const Timing t = RunFlowFiles(n, m);
    Report(state, t, n);
    // Growth: the same run at half the calls and at a tenth of the nodes.
    const Timing halfN = RunFlowFiles(n / 2, m);
    const Timing fewerM = RunFlowFiles(n, std::max<std::size_t>(m / 10, 1));
    state.counters["growth_N"] = std::log(t.writer / halfN.writer) / std::log(2.0);
    state.counters["growth_M"] = std::log(t.writer / fewerM.writer) / std::log(10.0);
  }
}
BENCHMARK(BM_FlowFiles)->Args({100000, 2000})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FileQueue(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const Timing t = RunFileQueue(n);
    Report(state, t, n);
    const Timing half = RunFileQueue(n / 2);
    state.counters["growth_N"] = std::log(t.writer / half.writer) / std::log(2.0);
  }
}
BENCHMARK(BM_FileQueue)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 5}, {"tail", Goal::AtMost, 1.5}});
}
