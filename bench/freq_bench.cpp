// Speed of the file-request index against plain file work.
//
// 100,000 files in 200 area directories:
//  - add: AddRequestIdx for every file (open, append both lines, close), beside a
//    plain append of the same lines, one open, write and close a file; add_s,
//    plain_s, ratio = add / plain (goal 3 or less);
//  - search: a request by mail of 20 names (exact names and patterns, found and not)
//    answered from "REQUEST.IDX", beside a plain scan of the same tree (every
//    directory read, the 20 names matched without regard to case) and beside the
//    area scan ScanAreasForRequest (the same request without the index);
//    index_s, plain_s, scan_s, plain_ratio = index / plain (goal below 1),
//    scan_ratio = index / scan.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/report.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/testing/test_support.h"
#include "common/wildcard.h"
#include "config/areacache.h"
#include "config/datafiles.h"
#include "config/records/config.h"
#include "requests/freqentry.h"
#include "requests/freqindex.h"
#include "requests/freqprocess.h"

namespace tvx {
namespace {

constexpr int kAreas = 200;
constexpr int kFilesPerArea = 500;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string AreaTag(int a) { return "AREA" + std::to_string(a); }
std::string FileName(int a, int i) { return "F" + std::to_string(a) + "_" + std::to_string(i) + ".ZIP"; }

// The tree, the configuration and the areas, made once.
struct Tree {
  testing::TempDir dir;
  std::unique_ptr<TORVEXcfg> cfg = std::make_unique<TORVEXcfg>();
  std::vector<FileMGRrec> areas;

  Tree() {
    Cfg = cfg.get();
    SetupDir = dir.dir();
    LogEcho = false;
    Cfg->Akas[0] = netaddress{2, 280, 1, 0};
    Cfg->FileRequest.UnknownGroups.include('A');
    TFAreasFile f;
    if (!f.CreateNew(dir.dir())) std::abort();
    for (int a = 0; a < kAreas; ++a) {
      const std::string path = dir.dir() + "a" + std::to_string(a) + "/";
      std::filesystem::create_directories(path);
      for (int i = 0; i < kFilesPerArea; ++i) {
        const int fd = ::open((path + FileName(a, i)).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0 || ::write(fd, "data", 4) != 4) std::abort();
        ::close(fd);
      }
      FileMGRrec r{};
      r.Tag = AreaTag(a);
      r.AreaPath = path;
      r.Group = 'A';
      areas.push_back(r);
      if (!f.Add(r)) std::abort();
    }
    IgnoreResult(f.Close());
    FAreaCache.Wait = [] {};
    OpenFAreasFile();
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

// 20 names: exact and patterns, found and not, in any case.
const std::vector<std::string>& RequestNames() {
  static const std::vector<std::string> names = {
      "F3_17.ZIP", "f77_250.zip", "F150_499.ZIP", "F199_0.ZIP", "F5_5.ZIP", "f42_42.zip", "F120_7.ZIP",
      "F61_300.ZIP", "F7_12?.ZIP", "f88_49?.zip", "F190_1?.ZIP", "F2_33*.ZIP", "NOTHERE.ZIP", "F999_1.ZIP",
      "F3_999.ZIP", "X*.ZIP", "F1_1.ARJ", "MISSING?.ZIP", "nope.txt", "F0_5000.ZIP"};
  return names;
}

void BM_AddRequestIdx(benchmark::State& state) {
  Tree& t = TheTree();
  double addTime = 0, plainTime = 0;
  for (auto _ : state) {
    testing::WriteAll(t.dir.file("REQUEST.IDX"), std::string());
    auto t0 = std::chrono::steady_clock::now();
    for (int a = 0; a < kAreas; ++a) {
      CurFArea = t.areas[static_cast<std::size_t>(a)];
      for (int i = 0; i < kFilesPerArea; ++i) AddRequestIdx(FileName(a, i));
    }
    const double add = Seconds(t0);
    addTime += add;
    state.SetIterationTime(add);
    const std::string plain = t.dir.file("PLAIN.IDX");
    t0 = std::chrono::steady_clock::now();
    for (int a = 0; a < kAreas; ++a) {
      const auto& r = t.areas[static_cast<std::size_t>(a)];
      for (int i = 0; i < kFilesPerArea; ++i) {
        std::string text = "\x05" + r.AreaPath.str() + " " + r.Tag.str() + " 65\r\n\x06" + FileName(a, i) + "\r\n";
        const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        ::close(fd);
      }
    }
    plainTime += Seconds(t0);
    std::filesystem::remove(plain);
  }
  state.counters["add_s"] = addTime / static_cast<double>(state.iterations());
  state.counters["plain_s"] = plainTime / static_cast<double>(state.iterations());
  state.counters["ratio"] = addTime / plainTime;
}
BENCHMARK(BM_AddRequestIdx)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One request by mail of the 20 names; the number of files sent.
std::uint16_t AnswerRequest(Tree& t) {
  RequestEntryList entries;
  for (const auto& n : RequestNames()) ParseRequestList(n, entries);
  RequestInfo info = BlankRequestInfo();
  info.MailRequest = true;
  info.EMail = "bench@example.org";
  info.ResponseList = t.dir.file("resp.lst");
  ProcessFileRequest(entries, 0, "", info);
  std::uint16_t sent = 0;
  for (const auto& e : entries) sent = static_cast<std::uint16_t>(sent + (e.Answered ? 1 : 0));
  return sent;
}

void BM_SearchRequest(benchmark::State& state) {
  Tree& t = TheTree();
  // The index as the maintenance utility would compile it: one header per area.
  {
    std::string text;
    for (int a = 0; a < kAreas; ++a) {
      const auto& r = t.areas[static_cast<std::size_t>(a)];
      text += "\x05" + r.AreaPath.str() + " " + r.Tag.str() + " 65\r\n";
      for (int i = 0; i < kFilesPerArea; ++i) text += "\x06" + FileName(a, i) + " 4 0\r\n";
    }
    testing::WriteAll(t.dir.file("REQUEST.IDX"), text);
  }
  double indexTime = 0, plainTime = 0, scanTime = 0;
  std::vector<std::string> upper;
  for (const auto& n : RequestNames()) upper.push_back(UpStr(n));
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const auto fromIndex = AnswerRequest(t);
    const double index = Seconds(t0);
    indexTime += index;
    state.SetIterationTime(index);

    t0 = std::chrono::steady_clock::now();
    std::size_t matched = 0;
    for (int a = 0; a < kAreas; ++a) {
      DIR* d = ::opendir(t.areas[static_cast<std::size_t>(a)].AreaPath.str().c_str());
      if (!d) std::abort();
      while (dirent* e = ::readdir(d)) {
        const std::string name = UpStr(e->d_name);
        for (const auto& n : upper)
          if (MatchWildcard(n, name)) ++matched;
      }
      ::closedir(d);
    }
    plainTime += Seconds(t0);

    std::filesystem::rename(t.dir.file("REQUEST.IDX"), t.dir.file("REQUEST.OFF"));
    t0 = std::chrono::steady_clock::now();
    const auto fromScan = AnswerRequest(t);
    scanTime += Seconds(t0);
    std::filesystem::rename(t.dir.file("REQUEST.OFF"), t.dir.file("REQUEST.IDX"));
    if (fromIndex != fromScan || matched == 0) std::abort();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["index_s"] = indexTime / n;
  state.counters["plain_s"] = plainTime / n;
  state.counters["scan_s"] = scanTime / n;
  state.counters["plain_ratio"] = indexTime / plainTime;
  state.counters["scan_ratio"] = indexTime / scanTime;
}
BENCHMARK(BM_SearchRequest)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv,
                                   {{"ratio", Goal::AtMost, 3}, {"plain_ratio", Goal::AtMost, 1}});
}
