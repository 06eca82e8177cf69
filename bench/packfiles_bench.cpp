// The two packs that rewrite a whole file, beside a plain copy of the same bytes.
//
// Statistics: TStatFile::Pack keeping the newer half of a 50 MB STATFILE.TVX.
// TORVEX.DAT: PackDbase of a 10 MB file in which one record in five is deleted.
// The plain copy reads the same input file in one block and writes the bytes the
// pack keeps to a temporary file, synced and renamed into place (the same syncs as
// the pack). Reported: the pack's MB/s of input and ratio = pack / plain; the goal
// is a ratio of 2 or below.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/dbase.h"
#include "config/records/statrecords.h"
#include "config/statfile.h"

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The whole file in one read, as the plain copy takes it.
Bytes ReadWhole(const std::string& name) {
  RecordFile f(name);
  CheckIo(f.Open(1, kModeReadShared), name);
  std::int64_t size = 0;
  CheckIo(f.Size(size), name);
  Bytes b(static_cast<std::size_t>(size));
  std::uint32_t done = 0;
  CheckIo(f.Read(b.data(), static_cast<std::uint32_t>(b.size()), done), name);
  CheckIo(f.Close(), name);
  b.resize(done);
  return b;
}

void Report(benchmark::State& state, double pack, double plain, std::size_t inputBytes) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(inputBytes) / 1e6 * static_cast<double>(state.iterations()) / pack);
  state.counters["plainMB/s"] = benchmark::Counter(static_cast<double>(inputBytes) / 1e6 * static_cast<double>(state.iterations()) / plain);
  state.counters["ratio"] = pack / plain;
}

// A statistics pair of about `megabytes` MB: entries of a record and ten addresses.
void WriteStatFiles(const std::string& dir, std::size_t megabytes, std::vector<std::int32_t>& offsets) {
  constexpr std::size_t kAddresses = 10;
  const std::size_t entryBytes = sizeof(StatisticRecord) + kAddresses * sizeof(netaddress);
  const std::size_t count = megabytes * 1000000 / entryBytes;
  Bytes data(count * entryBytes), index(count * sizeof(StatisticIndex));
  offsets.clear();
  for (std::size_t k = 0; k < count; ++k) {
    StatisticRecord r{};
    r.AreaTag = "AREA" + std::to_string(k % 97);
    r.FileName = "F" + std::to_string(k) + ".ZIP";
    r.AddressCount = kAddresses;
    std::memcpy(data.data() + k * entryBytes, &r, sizeof r);
    StatisticIndex e{};
    e.Offset = static_cast<std::int32_t>(k * entryBytes);
    std::memcpy(index.data() + k * sizeof e, &e, sizeof e);
    offsets.push_back(e.Offset);
  }
  testing::WriteAll(dir + "STATFILE.TVX", data);
  testing::WriteAll(dir + "STATFILE.IDX", index);
}

void BM_StatisticsPackHalf(benchmark::State& state) {
  double pack = 0, plain = 0;
  std::size_t input = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    std::vector<std::int32_t> offsets;
    WriteStatFiles(dir.dir(), 50, offsets);
    // The plain copy: the input read whole, its newer half written.
    auto t1 = std::chrono::steady_clock::now();
    const Bytes in = ReadWhole(dir.file("STATFILE.TVX"));
    const Bytes idx = ReadWhole(dir.file("STATFILE.IDX"));
    const double read = bench::Seconds(t1);
    input = in.size();
    plain += read + bench::PlainWrite(dir.dir(), Bytes(in.begin() + static_cast<std::ptrdiff_t>(in.size() / 2), in.end()),
                                      Bytes(idx.begin() + static_cast<std::ptrdiff_t>(idx.size() / 2), idx.end()));
    const auto keepKB = static_cast<std::uint16_t>(in.size() / 2 / 1024);
    auto t0 = std::chrono::steady_clock::now();
    {
      TStatFile f;
      if (!f.Open(dir.dir()) || !f.Pack(keepKB)) state.SkipWithError("pack failed");
    }
    const double t = bench::Seconds(t0);
    pack += t;
    state.SetIterationTime(t);
  }
  Report(state, pack, plain, input);
}

// A TORVEX.DAT of about `megabytes` MB of uplink records, every fifth deleted.
void WriteDbase(const std::string& dir, std::size_t megabytes) {
  const std::size_t recBytes = 3 + sizeof(UplinkDbaseRec);
  const std::size_t count = megabytes * 1000000 / recBytes;
  Bytes b(count * recBytes);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* p = b.data() + k * recBytes;
    p[0] = static_cast<std::uint8_t>(sizeof(UplinkDbaseRec) & 0xFF);
    p[1] = static_cast<std::uint8_t>(sizeof(UplinkDbaseRec) >> 8);
    p[2] = k % 5 == 4 ? __Deleted : __Uplink;
    UplinkDbaseRec r{};
    r.AreaTag = "AREA" + std::to_string(k);
    std::memcpy(p + 3, &r, sizeof r);
  }
  testing::WriteAll(dir + "TORVEX.DAT", b);
}

void BM_PackDbase(benchmark::State& state) {
  double pack = 0, plain = 0;
  std::size_t input = 0;
  LogEcho = false;
  for (auto _ : state) {
    testing::TempDir dir;
    SetupDir = dir.dir();
    WriteDbase(dir.dir(), 10);
    // The plain copy: the input read whole, four fifths of it written.
    auto t1 = std::chrono::steady_clock::now();
    const Bytes in = ReadWhole(dir.file("TORVEX.DAT"));
    const double read = bench::Seconds(t1);
    input = in.size();
    plain += read + bench::PlainWrite(dir.dir(), Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(in.size() / 5 * 4)), {});
    auto t0 = std::chrono::steady_clock::now();
    PackDbase();
    const double t = bench::Seconds(t0);
    pack += t;
    state.SetIterationTime(t);
  }
  Report(state, pack, plain, input);
}

BENCHMARK(BM_StatisticsPackHalf)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackDbase)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 2}});
}
