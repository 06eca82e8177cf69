// Conversion speed of the update utility against a plain buffered copy.
//
// For each of the five data files, about 50 MB of older-layout records are
// converted with ConvertDataFile (temporary file, sync, backup name, rename), and
// the same bytes are copied through the record-file layer in 1 MB blocks and
// synced. Reported per kind: convert_MBps and copy_MBps (MB of older records
// read per second) and ratio = convert / copy; the goal is a ratio of 0.5 or more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/report.h"
#include "common/backupfile.h"
#include "common/base/runerror.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"
#include "update/dataconvert.h"
#include "update/demodata.h"

namespace tvx {
namespace {

constexpr std::size_t kFileBytes = 50u << 20;
constexpr std::size_t kBlock = 1u << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A plain buffered copy of `from` to `to`, synced, as the reference speed.
void CopyFile(const std::string& from, const std::string& to) {
  RecordFile in(from), out(to);
  CheckIo(in.Open(1, kModeReadShared), from);
  CheckIo(out.Create(1), to);
  std::vector<std::uint8_t> buf(kBlock);
  for (;;) {
    std::uint32_t got = 0, put = 0;
    CheckIo(in.Read(buf.data(), kBlock, got), from);
    if (got == 0) break;
    CheckIo(out.Write(buf.data(), got, put), to);
  }
  CheckIo(out.Sync(), to);
  CheckIo(out.Close(), to);
  CheckIo(in.Close(), from);
}

void BM_Convert(benchmark::State& state, const DataFileKind* kind) {
  testing::TempDir dir;
  const std::string data = dir.file(kind->fileName);
  const std::size_t records = kFileBytes / kind->oldSize;
  const auto old = RepeatRecords(DemoOldFile(*kind), kind->oldSize, records);
  testing::WriteAll(data, old);
  const double mb = static_cast<double>(old.size()) / 1e6;
  double convertTime = 0, copyTime = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    CopyFile(data, dir.file("copy"));
    copyTime += Seconds(t0);
    CheckIo(RemoveName(dir.file("copy")), "copy");

    t0 = std::chrono::steady_clock::now();
    ConvertResult r = ConvertDataFile(*kind, dir.dir());
    double t = Seconds(t0);
    if (r.outcome != ConvertOutcome::Completed) {
      state.SkipWithError("conversion did not complete");
      break;
    }
    convertTime += t;
    state.SetIterationTime(t);
    CheckIo(RenameReplacing(r.backupName, data), data);  // the older file again for the next round
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["convert_MBps"] = convertTime > 0 ? mb * n / convertTime : 0;
  state.counters["copy_MBps"] = copyTime > 0 ? mb * n / copyTime : 0;
  state.counters["ratio"] = convertTime > 0 && copyTime > 0 ? copyTime / convertTime : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(old.size()) * state.iterations());
}

BENCHMARK_CAPTURE(BM_Convert, magic, &kMagicFileKind)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, hatch, &kHatchFileKind)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, fareas, &kFileAreasKind)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, groups, &kGroupFileKind)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, nodes, &kNodeFileKind)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtLeast, 0.5}});
}
