// Additions to each kind of BBS file database through the description object,
// against a plain write of the same final bytes.
//
// Per kind: N AddFile calls with random 8.3 names and three-line descriptions,
// then N / 10 re-adds of names already stored, all in one batch of one object.
// The reference builds, for every database file the run left, the same number of
// fixed-size records in memory from the same entries (a hash look-up a name, so a
// re-add replaces its record; name, size, date and description copied into the
// record), padded or cut to the file's size, and writes them with the same syncs:
// as many files as the run rewrote go to a new file that is synced and renamed into
// place, the others are written without a sync. Reported: the time of the object
// (the fitted complexity over N), us_per_add and ratio = object / plain; the goal is
// a fit of N log N or better and a ratio below 10 that does not grow with N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbs/bbsobj.h"
#include "bbs/fdbcommon.h"
#include "bench/plainwrite.h"
#include "bench/report.h"
#include "common/base/runerror.h"
#include "common/crc32.h"
#include "common/fileio.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/testing/test_support.h"
#include "config/filearea.h"
#include "config/records/config.h"

namespace tvx {
namespace {

using bench::Seconds;

// Where a kind keeps its files, below the scratch directory `base` (ending in "/").
struct KindSetup {
  std::string reference;  // the area reference, below base
  std::string dir1, dir2, dir3;
  std::uint16_t number = 1, bbsNumber = 1;
  std::int32_t extra1 = 0, extra2 = 0;
  std::function<void(const std::string& base)> prepare = nullptr;  // files the BBS made beforehand
};

std::vector<std::uint8_t> ShotGunArea() {
  std::vector<std::uint8_t> b(304, 0);
  const std::string tag = "SGTAG";
  b[152] = static_cast<std::uint8_t>(tag.size());
  std::copy(tag.begin(), tag.end(), b.begin() + 153);
  b[171] = 5;  // the area number, checked against the area's own file
  return b;
}

KindSetup SetupOf(std::uint8_t type) {
  switch (type) {
    case 4: return {"bbs/AREA7.DAT", "bbs", "bbs", "", 7, 70};
    case 12: return {"bbs/files/", "bbs", "bbs", "", 3, 30};
    case 6: return {"", "ra", "ra", "ra/FDB", 3, 3};
    case 21: return {"sbbs/FILES", "sbbs", "", "", 1, 1};
    case 23: return {"concord/FILES", "concord", "", "", 1, 1};
    case 7:
    case 14:
    case 10:
    case 33: return {"bbs/AREA1.DIR", "bbs", "", "", 1, 1};
    case 13:
    case 19:
    case 32: return {"bbs/AREA1", "bbs", "", "", 1, 1};
    case 25:
      return {"sg/AREA5", "sg", "", "", 1, 5, 1, 0, [](const std::string& base) {
                std::vector<std::uint8_t> all(304, 0);
                const std::vector<std::uint8_t> area = ShotGunArea();
                all.insert(all.end(), area.begin(), area.end());
                testing::WriteAll(base + "sg/FA000000.DAT", all);
                testing::WriteAll(base + "sg/FA000005.DAT", area);
              }};
    default: return {};
  }
}

std::string Below(const std::string& base, const std::string& dir) { return dir.empty() ? "" : base + dir + "/"; }

void WriteAreaList(const std::string& base, const std::string& area, std::uint8_t type, const KindSetup& k) {
  for (const std::string& d : {k.dir1, k.dir2, k.dir3, std::string("files/one")})
    if (!d.empty()) std::filesystem::create_directories(base + d);
  if (!k.reference.empty()) std::filesystem::create_directories(std::filesystem::path(base + k.reference).parent_path());
  FileAreaHeader hdr{};
  hdr.BbsType = type;
  hdr.CompilePath = Below(base, k.dir1);
  hdr.BbsPath = Below(base, k.dir2);
  hdr.BbsPath2 = Below(base, k.dir3);
  FileAreaRecord rec{};
  rec.Path = area;
  rec.Name = "Area";
  rec.AreaRef = k.reference.empty() ? "" : base + k.reference;
  rec.Number = k.number;
  rec.BbsNumber = k.bbsNumber;
  rec.Extra1 = k.extra1;
  rec.Extra2 = k.extra2;
  rec.PathCrc = static_cast<std::int32_t>(StrCRC32(area));
  std::vector<std::uint8_t> bytes;
  for (auto b : RecordBytes(hdr)) bytes.push_back(b);
  for (auto b : RecordBytes(rec)) bytes.push_back(b);
  testing::WriteAll(base + kFileAreaFileName, bytes);
  FileAreaList.Reset();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) throw RunError(kIoFileNotFound, kFileAreaFileName);
  if (k.prepare) k.prepare(base);
}

std::string RandomName(std::mt19937& rng) {
  std::string name;
  for (int k = 0; k < 8; ++k) name += static_cast<char>('A' + rng() % 26);
  return name + ".ZIP";
}

// The temporary files the databases made in this run: each is one rewrite with
// its file and directory syncs.
int g_rewrites = 0;

using bench::FileEntry;

constexpr std::int32_t kDate = 1700000000;

// The records of one file built from the entries: as many as there are names, of
// the size that makes up `fileSize`, then padded or cut to it.
std::vector<std::uint8_t> BuildRecords(const std::vector<FileEntry>& entries, std::size_t fileSize) {
  std::unordered_map<std::string, std::size_t> slots;
  slots.reserve(entries.size());
  for (const FileEntry& e : entries) slots.emplace(e.name, slots.size());
  const std::size_t record = std::max<std::size_t>(1, fileSize / std::max<std::size_t>(1, slots.size()));
  std::vector<std::uint8_t> bytes(slots.size() * record, 0);
  for (const FileEntry& e : entries) {
    std::uint8_t* r = bytes.data() + slots.find(e.name)->second * record;
    std::memset(r, 0, record);
    std::vector<std::uint8_t> fields;
    fields.push_back(static_cast<std::uint8_t>(e.name.size()));
    fields.insert(fields.end(), e.name.begin(), e.name.end());
    for (std::int32_t v : {e.size, kDate})
      for (int b = 0; b < 4; ++b)
        fields.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
    fields.insert(fields.end(), e.desc.begin(), e.desc.end());
    std::memcpy(r, fields.data(), std::min(record, fields.size()));
  }
  bytes.resize(fileSize, 0);
  return bytes;
}

// The plain write of every file the run left (the area list aside), its records
// built from the entries: as many of the files as the run rewrote, the largest
// first, each to a new file synced and renamed into place; the others written
// without a sync, as the run appended.
double PlainWriteOf(const std::string& base, const std::vector<FileEntry>& entries, int rewrites) {
  std::vector<std::size_t> sizes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base))
    if (e.is_regular_file() && e.path().filename() != kFileAreaFileName)
      sizes.push_back(static_cast<std::size_t>(e.file_size()));
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  std::filesystem::create_directories(base + "plain");
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::vector<std::uint8_t> bytes = BuildRecords(entries, sizes[i]);
    const std::string to = base + "plain/" + std::to_string(i);
    if (static_cast<int>(i) < rewrites) {
      CheckIo(WriteIntoPlace(to, bytes.data(), bytes.size()), to);
      continue;
    }
    RecordFile out(to);
    CheckIo(out.Create(1), to);
    std::uint32_t put = 0;
    CheckIo(out.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), put), to);
    CheckIo(out.Close(), to);
  }
  return Seconds(t0);
}

void Measure(benchmark::State& state, std::uint8_t type) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double object = 0, plain = 0;
  TORVEXcfg cfg{};
  cfg.FromNameStyle = 1;
  cfg.SysopName = "Sys Op";
  Cfg = &cfg;
  RegisterFileDatabases();
  Fdb.createTemp = [](std::string_view prefix, std::string& name) {
    const int fd = CreateTempFile(prefix, name);
    if (fd >= 0) ++g_rewrites;
    return fd;
  };
  const std::vector<FileEntry> entries =
      bench::FileEntries(n, [](std::mt19937& rng, std::size_t) { return RandomName(rng); });
  int runs = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    const std::string base = dir.dir();
    SetupDir = base;
    const std::string area = base + "files/one/";
    WriteAreaList(base, area, type, SetupOf(type));
    auto obj = std::make_unique<FilesBBSobj>();
    obj->Init(area, true, false, true);
    if (!obj->Open()) {
      state.SkipWithError("database not opened");
      break;
    }
    g_rewrites = 0;
    auto e = std::make_unique<filerecord>();
    const auto t0 = std::chrono::steady_clock::now();
    {
      FilesBBSbatch batch(*obj);
      for (const FileEntry& entry : entries) {
        e->Name = entry.name;
        e->Size = entry.size;
        e->Date = kDate;
        TextSet(e->Desc, entry.desc);
        if (!obj->AddFile("", false, *e)) throw RunError(kIoDiskWrite, "add");
      }
    }
    obj->Close();
    const double t = Seconds(t0);
    object += t;
    state.SetIterationTime(t);
    plain += PlainWriteOf(base, entries, g_rewrites);
    ++runs;
  }
  ClearFileDatabases();
  Fdb.Reset();
  Cfg = nullptr;
  state.SetComplexityN(state.range(0));
  state.counters["ratio"] = object / plain;
  state.counters["us_per_add"] = object * 1e6 / (std::max(1, runs) * static_cast<double>(entries.size()));
}

#define TVX_FDB_BENCH(type)                                                 \
  void BM_Type##type(benchmark::State& state) { Measure(state, type); }     \
  BENCHMARK(BM_Type##type)                                                  \
      ->Arg(1250)                                                           \
      ->Arg(2500)                                                           \
      ->Arg(5000)                                                           \
      ->Arg(10000)                                                          \
      ->UseManualTime()                                                     \
      ->Complexity()                                                        \
      ->Unit(benchmark::kMillisecond)

TVX_FDB_BENCH(4);
TVX_FDB_BENCH(12);
TVX_FDB_BENCH(6);
TVX_FDB_BENCH(21);
TVX_FDB_BENCH(23);
TVX_FDB_BENCH(7);
TVX_FDB_BENCH(14);
TVX_FDB_BENCH(10);
TVX_FDB_BENCH(33);
TVX_FDB_BENCH(13);
TVX_FDB_BENCH(19);
TVX_FDB_BENCH(32);
TVX_FDB_BENCH(25);

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  using tvx::bench::Goal;
  return tvx::bench::RunBenchmarks(argc, argv, {{"ratio", Goal::AtMost, 10, benchmark::oNLogN}});
}
