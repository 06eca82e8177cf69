// Additions to a FILES.BBS and to a PCBoard listing through the description object
// against a plain write of the same final bytes.
//
// N AddFile calls with random names (one in ten in lower case, one in ten longer
// than 8.3), three-line descriptions and each name's old-version mask (digits as
// "?"), then N / 10 re-adds of names already listed, all in one batch, so the
// listing is written once at its end (temporary file, sync, rename, directory
// sync). The reference builds the lines in memory from the same entries (a hash
// look-up a name, so that a re-add replaces its lines; the name padded, size, date
// and the description's first line, then a continuation line for each further
// line) and writes them with the same syncs. Reported: the time of the object (the
// fitted complexity over N), us_per_add and ratio = object / plain; the goal is a
// fit of N log N or better and a ratio below 10 that does not grow with N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbs/bbsobj.h"
#include "bench/plainwrite.h"
#include "bench/report.h"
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

using bench::FileEntry;

// The plain run: the lines of every name built from the entries, then written to a
// new file, synced, renamed into place, directory synced.
double PlainWrite(const std::string& dir, const std::vector<FileEntry>& entries) {
  const auto t0 = std::chrono::steady_clock::now();
  std::unordered_map<std::string, std::size_t> slots;
  slots.reserve(entries.size());
  std::vector<std::string> lines;
  for (const FileEntry& e : entries) {
    const auto [at, fresh] = slots.emplace(e.name, lines.size());
    if (fresh) lines.emplace_back();
    std::string& text = lines[at->second];
    text = e.name;
    if (text.size() < 12) text.append(12 - text.size(), ' ');
    text += ' ' + std::to_string(e.size) + " 11-14-23 ";
    std::size_t from = 0;
    for (bool first = true; from <= e.desc.size(); first = false) {
      const std::size_t cr = std::min(e.desc.find('\r', from), e.desc.size());
      if (!first) text.append(31, ' ') += "| ";
      text.append(e.desc, from, cr - from) += "\r\n";
      from = cr + 1;
    }
  }
  std::string bytes;
  for (const std::string& l : lines) bytes += l;
  CheckIo(WriteIntoPlace(dir + "PLAIN.BBS", bytes.data(), bytes.size()), "PLAIN.BBS");
  return Seconds(t0);
}

void Measure(benchmark::State& state, std::uint8_t bbsType) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double object = 0, plain = 0;
  const std::vector<FileEntry> entries = bench::FileEntries(n, RandomName);
  int runs = 0;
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

    filerecord e{};
    const auto t0 = std::chrono::steady_clock::now();
    {
      FilesBBSbatch batch(obj);
      for (const FileEntry& entry : entries) {
        e.Name = entry.name;
        e.Size = entry.size;
        e.Date = 1700000000;
        TextSet(e.Desc, entry.desc);
        if (!obj.AddFile(OldVersionMask(entry.name), false, e)) throw RunError(kIoDiskWrite, "add");
      }
    }
    const double t = Seconds(t0);
    object += t;
    state.SetIterationTime(t);
    obj.Close();
    plain += PlainWrite(area, entries);
    ++runs;
  }
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = object / plain;
  state.counters["us_per_add"] = object * 1e6 / (std::max(1, runs) * static_cast<double>(entries.size()));
}

void BM_FilesBbs(benchmark::State& state) { Measure(state, 0); }
void BM_PcbListing(benchmark::State& state) { Measure(state, 8); }

BENCHMARK(BM_FilesBbs)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcbListing)->RangeMultiplier(2)->Range(1250, 10000)->UseManualTime()->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 10, benchmark::oNLogN}});
}
