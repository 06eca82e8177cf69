// CRC-32 speed beside zlib's crc32 on the same bytes: StrCRC32 over a 64 MiB
// buffer and FileCRC32 over a 256 MiB file, then the ratio of the times
// (zlib time / our time: above 1 means faster than zlib).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/report.h"
#include "common/crc32.h"

namespace {

// kFileBytes has to stay a whole multiple of kBufferBytes: MakeFile writes whole buffers (4 x 64
// MiB = 256 MiB), and both file benchmarks report kFileBytes per pass without counting what they
// read.
constexpr std::size_t kBufferBytes = 64u << 20;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr std::size_t kBlock = 256u << 10;

// Filled once, on the first call, from a fixed seed, so every run sums the same bytes. MakeFile
// makes that first call before the benchmarks start, which keeps the fill out of their times.
const std::string& Buffer() {
  static const std::string data = [] {
    std::string s(kBufferBytes, '\0');
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
      std::uint64_t v = rng();
      // Stores the word low byte first whatever the machine's byte order: s[i] gets bits 0-7, s[i
      // + 7] bits 56-63.
      for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
  }();
  return data;
}

// Set by MakeFile; both file benchmarks open this path, and main unlinks it after the run.
std::string g_fileName;

void MakeFile() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tvx-crc-bench-XXXXXX";
  // mkstemp replaces the X's inside tmpl itself, so tmpl holds the real path afterwards.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) std::abort();
  const std::string& b = Buffer();
  for (std::size_t done = 0; done < kFileBytes; done += b.size())
    if (::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
  ::close(fd);
  g_fileName = tmpl;
}

void BM_StrCRC32(benchmark::State& state) {
  const std::string& b = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(tvx::StrCRC32(b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_ZlibBuffer(benchmark::State& state) {
  const std::string& b = Buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0L, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_FileCRC32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tvx::FileCRC32(g_fileName));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The same file read the same way, summed by zlib.
void BM_ZlibFile(benchmark::State& state) {
  std::vector<unsigned char> block(kBlock);
  for (auto _ : state) {
    int fd = ::open(g_fileName.c_str(), O_RDONLY);
    // With a null buffer zlib returns its starting value; the loop then carries the sum from block
    // to block.
    uLong crc = crc32(0L, nullptr, 0);
    ssize_t n;
    while ((n = ::read(fd, block.data(), block.size())) > 0) crc = crc32(crc, block.data(), static_cast<uInt>(n));
    ::close(fd);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_StrCRC32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCRC32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibFile)->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Aggregate rows such as means are skipped. The accumulated time is in seconds over all
  // iterations: 2 s over 40 iterations is kept as 0.05.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// The ratio is a rate ratio (zlib's time over ours); the goal: as fast as zlib.
void PrintRatio(const RatioReporter& rep, const char* ours, const char* zlib, const char* what) {
  // The names must match the reported ones exactly; an Arg or MinTime on a benchmark adds a suffix
  // and the lookup then misses. A benchmark filtered out on the command line also ends here, with
  // no ratio.
  auto a = rep.times.find(ours), b = rep.times.find(zlib);
  if (a == rep.times.end() || b == rep.times.end() || a->second <= 0) return;
  std::printf("%s: zlib %.1f ms, ours %.1f ms, ratio zlib/ours %.2f\n", what, b->second * 1e3,
              a->second * 1e3, b->second / a->second);
  // substr(3) drops "BM_", so the result is named "StrCRC32". With zlib at 30 ms and ours at 20 ms
  // the value is 1.5.
  tvx::bench::Result(std::string(ours).substr(3), b->second / a->second, tvx::bench::Goal::AtLeast, 1);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before the run, since the file benchmarks read g_fileName.
  MakeFile();
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  ::unlink(g_fileName.c_str());
  PrintRatio(rep, "BM_StrCRC32", "BM_ZlibBuffer", "StrCRC32 over 64 MiB");
  PrintRatio(rep, "BM_FileCRC32", "BM_ZlibFile", "FileCRC32 over 256 MiB");
  benchmark::Shutdown();
  tvx::bench::PrintResults();
  return 0;
}
