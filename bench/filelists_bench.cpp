// The file lists of installed files and the TIC-archive slots.
//
// BM_UpdateFileLists: 1,000 installs (versions to keep 2, FILES.BBS) into an area
// of N files, each install a new version of one name, so every call collects,
// trims and erases old versions and rewrites the listing; against a plain loop
// that does the same directory search and writes the same listing bytes with the
// same syncs. ratio = ours / plain.
// BM_AllocTicArchiveSlot: 10,000 files to 255 nodes; ratio against a loop that only
// asks the file system the same questions (one stat per file).
// Reported: the fitted growth in N and the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include "bench/plainwrite.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/testing/test_support.h"
#include "config/areacache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "config/setupfile.h"
#include "fileecho/filelists.h"
#include "fileecho/ticside.h"
#include "fileecho/ticstate.h"

namespace tvx {
namespace {

using bench::Seconds;

std::unique_ptr<TORVEXcfg> Config(const std::string& dir) {
  TSetupFile setup;
  setup.SetDefaults();
  auto cfg = std::make_unique<TORVEXcfg>(setup.Image);
  SetDerivedValues(*cfg);
  cfg->TicPath = dir;
  LogScreenEcho = false;
  return cfg;
}

std::string Name(const char* stem, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d.ZIP", stem, i);
  return buf;
}

// The plain loop's directory search: every name read and looked at once.
std::size_t Search(const std::string& dir) {
  std::size_t n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    struct stat st {};
    if (::lstat((dir + e->d_name).c_str(), &st) == 0) ++n;
  }
  ::closedir(d);
  return n;
}

void BM_UpdateFileLists(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  constexpr int kInstalls = 1000;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    auto cfg = Config(dir.dir());
    const std::string area = dir.dir() + "area/";
    ::mkdir(area.c_str(), 0755);
    std::string listing;
    for (int i = 0; i < n; ++i) {
      const std::string name = Name("F", i) ;
      testing::WriteAll(area + name, std::string("x"));
      listing += name + " A file of the area\r\n";
    }
    testing::WriteAll(area + "FILES.BBS", listing);
    CurTic = std::make_unique<TICrec>();
    CurTic->Desc = "A new version";
    CurFArea = FileMGRrec{};
    InstFileDir = area;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kInstalls; ++i) {
      InstFileName = Name("NODE", i);
      testing::WriteAll(area + InstFileName, std::string("new"));
      UpdateFileLists(area, 2, false, true);
    }
    const double t = Seconds(t0);
    ours += t;
    state.SetIterationTime(t);
    const std::string bytes = testing::ReadText(area + "FILES.BBS");
    const auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kInstalls; ++i) {
      benchmark::DoNotOptimize(Search(area));
      CheckIo(WriteIntoPlace(area + "PLAIN.BBS", bytes.data(), bytes.size()), "PLAIN.BBS");
    }
    plain += Seconds(p0);
    CurTic.reset();
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = ours / plain;
}

void BM_AllocTicArchiveSlot(benchmark::State& state) {
  testing::TempDir dir;
  auto cfg = Config(dir.dir());
  CurTic = std::make_unique<TICrec>();
  CurTic->Size = 10 * 1024;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    TicArchiveSlots.Count = 0;
    bool isNew = false;
    TicArchiveSlot* slot = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
      const netaddress a{2, 280, static_cast<std::uint16_t>(i % 255 + 1), 0};
      benchmark::DoNotOptimize(AllocTicArchiveSlot(a, 0x1000u + static_cast<std::uint32_t>(i % 255), 5, true,
                                                   FlavourTypeSet{}, isNew, slot));
    }
    const double t = Seconds(t0);
    ours += t;
    state.SetIterationTime(t);
    const auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
      struct stat st {};
      benchmark::DoNotOptimize(::lstat((dir.dir() + "00001000._00").c_str(), &st));
    }
    plain += Seconds(p0);
  }
  CurTic.reset();
  state.counters["ratio"] = ours / plain;
}

BENCHMARK(BM_UpdateFileLists)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocTicArchiveSlot)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
