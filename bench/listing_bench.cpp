// Additions to a FILES.BBS and to a PCBoard listing through the description object
// against a plain write of the same final bytes.
//
// N AddFile calls with random names (one in ten in lower case, one in ten longer
// than 8.3), three-line descriptions and each name's old-version mask (digits as
// "?"), then N / 10 re-adds of names already listed, all in one batch, so the
// listing is written once at its end (temporary file, sync, rename, directory
// sync). The reference writes the same bytes sequentially with the same syncs.
// Reported: the time of the object (the fitted complexity over N) and ratio =
// object / plain; the goal is a fit of N log N or better and a ratio below 10 that
// does not grow with N.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bbs/bbsobj.h"
#include "bench/plainwrite.h"
#include "common/base/runerror.h"
#include "common/crc32.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "config/filearea.h"

namespace tvx {
namespace {

using bench::Seconds;

std::string RandomName(std::mt19937& rng, std::size_t i) {
  const auto letter = [&] { return static_cast<char>('A' + rng() % 26); };
  const auto digit = [&] { return static_cast<char>('0' + rng() % 10); };
  std::string name;
  if (i % 10 == 3) {
    name = "Long_Name_";
    for (int k = 0; k < 6; ++k) name += digit();
    return name + ".tar.gz";
  }
  for (int k = 0; k < 8; ++k) name += (k % 3 == 2) ? digit() : letter();
  name += ".ZIP";
  return i % 10 == 7 ? LowStr(name) : name;
}

std::string OldVersionMask(std::string name) {
  for (char& c : name)
    if (c >= '0' && c <= '9') c = '?';
  return name;
}

// The plain write: the bytes to a new file, synced, renamed into place, directory synced.
double PlainWrite(const std::string& dir, const std::string& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  CheckIo(WriteIntoPlace(dir + "PLAIN.BBS", bytes.data(), bytes.size()), "PLAIN.BBS");
  return Seconds(t0);
}

void Measure(benchmark::State& state, std::uint8_t bbsType) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double object = 0, plain = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    const std::string area = dir.dir();
    SetupDir = area;
    FileAreaList.Reset();
    std::string listing = area + "FILES.BBS";
    if (bbsType == 8) {
      listing = area + "PCB.LST";
      FileAreaHeader hdr{};
      hdr.BbsType = bbsType;
      FileAreaRecord rec{};
      rec.Path = area;
      rec.AreaRef = listing;
      rec.Number = 1;
      rec.PathCrc = static_cast<std::int32_t>(StrCRC32(area));
      std::vector<std::uint8_t> bytes;
      for (auto b : RecordBytes(hdr)) bytes.push_back(b);
      for (auto b : RecordBytes(rec)) bytes.push_back(b);
      testing::WriteAll(area + "FILEAREA.TVX", bytes);
      if (OpenFileAreaFile(false) != FileErrorType::Ok) state.SkipWithError("FILEAREA.TVX not loaded");
    }
    testing::WriteAll(listing, std::string());
    FilesBBSobj obj;
    obj.Init(area, true, true, false);
    if (!obj.Open()) state.SkipWithError("listing not opened");

    std::mt19937 rng(42);
    std::vector<std::string> names;
    filerecord e{};
    const auto t0 = std::chrono::steady_clock::now();
    {
      FilesBBSbatch batch(obj);
      const auto add = [&](const std::string& name) {
        e.Name = name;
        e.Size = static_cast<std::int32_t>(rng() % 5000000);
        e.Date = 1700000000;
        TextSet(e.Desc, "First line of the description of " + name +
                            "\rSecond line, with some more words about the file\rThird line");
        if (!obj.AddFile(OldVersionMask(name), false, e)) throw RunError(kIoDiskWrite, "add");
      };
      for (std::size_t i = 0; i < n; ++i) {
        names.push_back(RandomName(rng, i));
        add(names.back());
      }
      for (std::size_t i = 0; i < n / 10; ++i) add(names[rng() % names.size()]);
    }
    const double t = Seconds(t0);
    object += t;
    state.SetIterationTime(t);
    obj.Close();
    plain += PlainWrite(area, testing::ReadText(listing));
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = object / plain;
}

void BM_FilesBbs(benchmark::State& state) { Measure(state, 0); }
void BM_PcbListing(benchmark::State& state) { Measure(state, 8); }

BENCHMARK(BM_FilesBbs)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcbListing)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
