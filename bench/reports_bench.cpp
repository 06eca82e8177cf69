// New-file reports over a queue of N files to 1 + D outputs (the main output and D
// further destinations), posted through a fake writer that reads and counts every
// part, against a plain loop that formats the same output bytes into memory.
//
// Reported: the time of reading and batching the queue ("read", once per report
// definition), of the whole Announce, ratio = Announce / plain loop at the largest
// size, and the growth exponent of the Announce's time in N x (1 + D). Goals:
// reading grows with N only; the whole no worse than linear in N x (1 + D); a ratio
// below 10 that does not grow.
//
// The exponent is fitted here, not by the benchmark library: on this shared
// machine the same run of the Announce takes anything from one to two times its
// best time, from one second to the next, so a least-squares fit over the mean
// times decides by where the slow spells fell. Every size runs in repetitions
// interleaved with the other sizes', and the fit takes each size's fastest
// repetition: the time of the work itself, which is what grows or does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/datafiles.h"
#include "config/listcache.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "requests/reports.h"
#include "requests/template.h"
#include "requests/toberep.h"

namespace tvx {
namespace {

std::uint64_t g_bytes = 0;

// A clock that moves on by a second whenever posting waits for the next packet
// name, so that the waits of the real clock are not measured.
std::int64_t g_seconds = 1773144000;
ClockReading SteppedClock() { return {g_seconds, 0}; }

bool CountingWriter(PacketRecord&, MessageText& text, const MessagePart&) {
  std::string line;
  while (ReadPartLine(text, line)) g_bytes += line.size() + 1;
  return true;
}

std::string FileName(std::size_t i) { return "FILE" + std::to_string(100000 + i) + ".ZIP"; }

// A setup directory with one report definition to `dests` further destinations and
// a queue of n files, kept aside so that every run starts from the same queue.
struct Setup {
  testing::TempDir dir;
  std::unique_ptr<TORVEXcfg> cfg = std::make_unique<TORVEXcfg>();
  std::vector<std::uint8_t> data, index;

  Setup(std::size_t n, std::size_t dests) {
    std::memset(static_cast<void*>(cfg.get()), 0, sizeof(TORVEXcfg));
    cfg->TemplatePath = dir.dir();
    cfg->Akas[0] = {2, 280, 1, 0};
    cfg->OutboundPath = dir.dir();
    Cfg = cfg.get();
    SetupDir = dir.dir();
    LogEcho = false;
    SetClockSource(&SteppedClock);
    MessageState.PktNameWait = [] { ++g_seconds; };
    SetMessageWriter(wsNetmail, &CountingWriter);
    SetMessageWriter(wsJam, &CountingWriter);
    testing::WriteAll(dir.file("R.apl"), std::string("@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n"));
    GroupMgrRec d{};
    d.ReportGroups.include(1);
    d.ReportLevel = 1;
    d.ReportOrigin = -2;
    d.ReportTemplate = "R";
    d.ReportBaseType = Jam;
    d.ReportPath = "/bases/files";
    for (std::size_t j = 0; j < dests; ++j) d.ReportLinks.Entries[j].Address = {2, 281, static_cast<std::uint16_t>(j + 1), 0};
    {
      TReportFile reports;
      if (!reports.CreateNew(dir.dir()) || !reports.Add(d)) throw RunError(kIoDiskWrite, "REPORTS.TVX");
      IgnoreResult(reports.Close());
      TNodeFile nodes;
      if (!nodes.CreateNew(dir.dir())) throw RunError(kIoDiskWrite, "NODEFILE.TVX");
      IgnoreResult(nodes.Close());
    }
    for (std::size_t i = 0; i < n; ++i) {
      ToBeRepRec r{};
      r.FileName = FileName(i);
      r.AreaTag = "AREA";
      r.Group = 1;
      r.FileSize = static_cast<std::int32_t>(1000 + i);
      if (!AddToBeReported(r)) throw RunError(kIoDiskWrite, "toberep.tvx");
    }
    data = testing::ReadAll(dir.file("toberep.tvx"));
    index = testing::ReadAll(dir.file("toberep.idx"));
  }
  void PutQueueBack() const {
    testing::WriteAll(dir.file("toberep.tvx"), data);
    testing::WriteAll(dir.file("toberep.idx"), index);
  }
};

// The same output bytes, formatted in a plain loop, written to a file and read back
// (what the message text of every output goes through).
double PlainLoop(const std::string& dir, std::size_t n, std::size_t outputs) {
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  for (std::size_t o = 0; o < outputs; ++o) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
      text += FileName(i) + " " + IntToStrSep(static_cast<std::int32_t>(1000 + i)) + "\r";
    testing::WriteAll(dir + "PLAIN.TXT", text);
    bytes += testing::ReadAll(dir + "PLAIN.TXT").size();
  }
  benchmark::DoNotOptimize(bytes);
  return bench::Seconds(t0);
}

// Per benchmark family, per N x (1 + D): the mean Announce time of each repetition.
std::map<std::string, std::map<double, std::vector<double>>> g_repetitions;

void Measure(benchmark::State& state, std::size_t n, std::size_t dests, const char* family) {
  Setup setup(n, dests);
  double total = 0, read = 0, plain = 0;
  for (auto _ : state) {
    setup.PutQueueBack();
    // The queue put back goes to the disk before the clock starts: erasing it at
    // the Announce's end must not wait for a write-back that happens to be running.
    ::sync();
    NodeCache.Reset();
    OpenNodeFile();
    // Reading and batching alone, as the Announce does it once for the definition.
    auto t0 = std::chrono::steady_clock::now();
    LoadToBeRepIndex();
    SortToBeRepIdx(0, ToBeRep().entries.size() - 1);
    OpenReportFile();
    ReadReport(1);
    LoadReportFiles();
    read += bench::Seconds(t0);
    CloseReportFile();
    FreeToBeRepIndex();
    ReportState = ReportStateRec{};

    g_bytes = 0;
    t0 = std::chrono::steady_clock::now();
    CreateNewFileReports();
    const double t = bench::Seconds(t0);
    total += t;
    state.SetIterationTime(t);
    plain += PlainLoop(setup.dir.dir(), n, 1 + dests);
    NodeCache.Reset();
    ListCache.Reset();
  }
  const double runs = static_cast<double>(state.iterations());
  state.SetComplexityN(static_cast<benchmark::IterationCount>(n * (1 + dests)));
  g_repetitions[family][static_cast<double>(n * (1 + dests))].push_back(total / runs);
  state.counters["read_ms"] = read / runs * 1000;
  state.counters["render_ms"] = (total - read) / runs * 1000;
  state.counters["ratio"] = total / plain;
  state.counters["bytes"] = static_cast<double>(g_bytes);
  Cfg = nullptr;
  SetClockSource(nullptr);
}

void BM_ReportsQueue(benchmark::State& state) {
  Measure(state, static_cast<std::size_t>(state.range(0)), 1, "BM_ReportsQueue");
}
void BM_ReportsDestinations(benchmark::State& state) {
  Measure(state, kMaxToBeRep, static_cast<std::size_t>(state.range(0)), "BM_ReportsDestinations");
}

// The least-squares slope of log(time) over log(size), each size's time its
// fastest repetition.
double GrowthExponent(const std::map<double, std::vector<double>>& sizes) {
  std::vector<std::pair<double, double>> points;
  for (const auto& [size, times] : sizes)
    if (!times.empty()) points.emplace_back(std::log(size), std::log(*std::min_element(times.begin(), times.end())));
  double mx = 0, my = 0;
  for (const auto& [x, y] : points) {
    mx += x;
    my += y;
  }
  mx /= static_cast<double>(points.size());
  my /= static_cast<double>(points.size());
  double sxy = 0, sxx = 0;
  for (const auto& [x, y] : points) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) * (x - mx);
  }
  return sxx > 0 ? sxy / sxx : 0;
}

void FitGrowth() {
  for (const auto& [family, sizes] : g_repetitions) {
    const double e = GrowthExponent(sizes);
    std::printf("%s: growth exponent %.2f over the fastest repetitions\n", family.c_str(), e);
    bench::SetFit(family, bench::Exponent(e), sizes.size() > 1 && e <= bench::kAboutLinear);
  }
}

// Each size runs in repetitions of half a second or more, those of all sizes
// interleaved at random: a slow spell of the shared machine then falls on several
// sizes, and no longer decides the fitted growth by slowing the one size it met.
BENCHMARK(BM_ReportsQueue)
    ->RangeMultiplier(2)
    ->Range(1000, 8000)
    ->MinTime(0.5)
    ->Repetitions(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportsDestinations)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(255)
    ->MinTime(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 10}}, tvx::bench::RunOrder::Interleaved,
                                   tvx::FitGrowth);
}
