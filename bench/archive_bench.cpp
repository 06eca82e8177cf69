// Archives: the type test of a large ZIP and a whole unpack of many members.
//
// BM_ArchiveType: GetArchiveType of a ZIP of N stored members of 10,000 bytes (N =
// 100,000 makes 1 GB), which walks every local and central header, against a plain
// sequential read of the same file in 64 KB blocks; ratio = type test / plain read.
// BM_Unpack: UnpackArchive (unzip in a work directory, watched for the bound) plus
// its sweep and ClearWorkDir of a ZIP of N members of 100 bytes, against unzip run
// directly into a directory and "rm -r" of it; ratio = ours / direct.
// Reported: the fitted growth in N and the ratios; the goal is growth N and
// ratios that do not grow with N.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/plainwrite.h"
#include "common/crc32.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/process.h"
#include "common/testing/test_support.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "config/setupfile.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"

namespace tvx {
namespace {

using bench::Seconds;

void Put16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes a ZIP of n stored members of `size` bytes each to `path`.
void WriteZip(const std::string& path, std::size_t n, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string data(size, 'x');
  const std::uint32_t crc = BlockCRC32(data.data(), data.size());
  std::string central, chunk;
  std::uint32_t offset = 0;
  std::size_t done = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "dir" + std::to_string(i / 1000) + "/member" + std::to_string(i) + ".txt";
    chunk.clear();
    Put32(chunk, 0x04034B50);
    for (std::uint16_t v : {10, 0, 0, 0, 0x21}) Put16(chunk, v);
    Put32(chunk, crc);
    Put32(chunk, static_cast<std::uint32_t>(size));
    Put32(chunk, static_cast<std::uint32_t>(size));
    Put16(chunk, static_cast<std::uint16_t>(name.size()));
    Put16(chunk, 0);
    chunk += name;
    chunk += data;
    Put32(central, 0x02014B50);
    for (std::uint16_t v : {0x031E, 10, 0, 0, 0, 0x21}) Put16(central, v);
    Put32(central, crc);
    Put32(central, static_cast<std::uint32_t>(size));
    Put32(central, static_cast<std::uint32_t>(size));
    Put16(central, static_cast<std::uint16_t>(name.size()));
    for (int k = 0; k < 4; ++k) Put16(central, 0);
    Put32(central, 0100644u << 16);
    Put32(central, offset);
    central += name;
    offset += static_cast<std::uint32_t>(chunk.size());
    (void)WriteAllBytes(fd, chunk.data(), chunk.size(), done);
  }
  std::string end;
  if (n > 0xFFFF) {  // ZIP64 end record and its locator
    const std::uint32_t at = offset + static_cast<std::uint32_t>(central.size());
    Put32(end, 0x06064B50);
    Put32(end, 44);
    Put32(end, 0);
    Put16(end, 45);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    for (std::uint64_t v : {std::uint64_t{n}, std::uint64_t{n}, std::uint64_t{central.size()}, std::uint64_t{offset}}) {
      Put32(end, static_cast<std::uint32_t>(v));
      Put32(end, static_cast<std::uint32_t>(v >> 32));
    }
    Put32(end, 0x07064B50);
    Put32(end, 0);
    Put32(end, at);
    Put32(end, 0);
    Put32(end, 1);
  }
  Put32(end, 0x06054B50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n));
  Put16(end, static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n));
  Put32(end, static_cast<std::uint32_t>(central.size()));
  Put32(end, offset);
  Put16(end, 0);
  central += end;
  (void)WriteAllBytes(fd, central.data(), central.size(), done);
  ::close(fd);
}

// The default configuration with the temporary directory in `dir`.
std::unique_ptr<TORVEXcfg> Config(const std::string& dir) {
  TSetupFile setup;
  setup.SetDefaults();
  auto cfg = std::make_unique<TORVEXcfg>(setup.Image);
  SetDerivedValues(*cfg);
  cfg->WorkPath = dir;
  cfg->ExecHidden = true;
  cfg->MinFreeKb = 0;
  LogScreenEcho = false;
  return cfg;
}

double PlainRead(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(1 << 16);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
  return Seconds(t0);
}

void BM_ArchiveType(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  testing::TempDir dir;
  auto cfg = Config(dir.dir());
  const std::string zip = dir.file("big.zip");
  WriteZip(zip, n, 10000);
  double ours = 0, plain = 0;
  for (auto _ : state) {
    plain += PlainRead(zip);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(GetArchiveType(zip));
    const double t = Seconds(t0);
    ours += t;
    state.SetIterationTime(t);
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = ours / plain;
}

double Direct(const std::string& zip, const std::string& into) {
  const auto t0 = std::chrono::steady_clock::now();
  ProcessSpec unzip;
  unzip.program = "unzip";
  unzip.args = {"-qq", "-n", zip, "-d", into};
  (void)RunProcess(unzip);
  ProcessSpec rm;
  rm.program = "rm";
  rm.args = {"-r", into};
  (void)RunProcess(rm);
  return Seconds(t0);
}

void BM_Unpack(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  testing::TempDir dir;
  auto cfg = Config(dir.dir());
  const std::string zip = dir.file("many.zip");
  WriteZip(zip, n, 100);
  double ours = 0, direct = 0;
  bool directFirst = true;
  for (auto _ : state) {
    // The file system is slower to create files just after many were removed: the
    // two runs take turns at going first.
    if (directFirst) direct += Direct(zip, dir.file("direct"));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string work = MakeWorkDir();
    if (!UnpackArchive(5, zip, "*.*", work, true, false)) state.SkipWithError("unpack failed");
    ClearWorkDir(work);
    const double t = Seconds(t0);
    ours += t;
    state.SetIterationTime(t);
    if (!directFirst) direct += Direct(zip, dir.file("direct"));
    directFirst = !directFirst;
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = ours / direct;
}

BENCHMARK(BM_ArchiveType)->RangeMultiplier(10)->Range(1000, 100000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->RangeMultiplier(10)->Range(1000, 100000)->Iterations(2)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
