// The record-list manager's storage against plain file work of the same size.
//
// BuildIndex over a node file of 65,535 records beside a plain read of the data file
// and a stable sort of its keys (goal: within twice that); 1,000 random adds and
// deletes in a pair of 60,000 entries beside 1,000 plain index writes (temporary
// file, sync, rename) of the same size; FindBestMatch over 65,535 Str keys.
// Prints the times and the ratios.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "common/fileio.h"
#include "common/testing/test_support.h"
#include "screen/manager.h"
#include "screen/toolkit.h"

namespace tvx {
namespace {

// Every benchmark creates its data files in its own temporary directory, attaches a ManagerOBJ to
// them and times the manager's calls. The first two then time a baseline doing comparable work
// with plain file calls. Only the BuildIndex ratio goes to bench::Result with a goal; the other
// figures are just printed.
constexpr std::uint16_t kNodeSize = 398;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The four words are stored low byte first and make up the 8-byte key. For n = 5 they are 2, 9595,
// 5 and 0, so the record starts 02 00 7B 25 05 00 00 00. Keys repeat every 30,000 records, so a
// file of 65,535 holds duplicates.
std::vector<std::uint8_t> NodeRecord(std::uint32_t n) {
  std::vector<std::uint8_t> r(kNodeSize, 0);
  const std::uint16_t words[] = {static_cast<std::uint16_t>(1 + n % 4), static_cast<std::uint16_t>(n * 7919 % 30000),
                                 static_cast<std::uint16_t>(n % 1000), 0};
  for (int i = 0; i < 4; ++i) {
    r[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(words[i]);
    r[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  return r;
}

// The name is appended directly, so dir must end with a path separator.
void MakeNodeFile(const std::string& dir, std::uint32_t count) {
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(count) * kNodeSize);
  for (std::uint32_t n = 0; n < count; ++n) {
    auto r = NodeRecord(n);
    data.insert(data.end(), r.begin(), r.end());
  }
  testing::WriteAll(dir + "NODEFILE.TVX", data);
}

void Nodes(ManagerOBJ& m, const std::string& dir) {
  m.Init(dir, "NODEFILE", kNodeSize, 1, 1, 80, 24, "Nodes");
  // Offset 0 and length 8 cover exactly the four words NodeRecord fills.
  m.AddKeyField(Aka, 0, 8, "address");
}

void BenchBuildIndex() {
  testing::TempDir dir;
  MakeNodeFile(dir.dir(), 65535);
  ManagerOBJ m;
  Nodes(m, dir.dir());
  auto t0 = std::chrono::steady_clock::now();
  ManagerOBJ::BuildIndex(dir.dir(), "NODEFILE", kNodeSize, m.KeyParts, m.KeyPartCount);
  const double engine = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  auto data = testing::ReadAll(dir.file("NODEFILE.TVX"));
  // Each baseline entry is the 8 key bytes and the record number, low byte first. Two bytes are
  // enough because the numbers end at 65,534.
  std::vector<std::array<std::uint8_t, 10>> keys(data.size() / kNodeSize);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::memcpy(keys[i].data(), data.data() + i * kNodeSize, 8);
    keys[i][8] = static_cast<std::uint8_t>(i);
    keys[i][9] = static_cast<std::uint8_t>(i >> 8);
  }
  // Only the key bytes are compared, so stability is what keeps records with equal keys in file
  // order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::memcmp(a.data(), b.data(), 8) < 0;
  });
  const double plain = Seconds(t0);
  std::printf("BuildIndex 65,535 nodes: %.3f s, plain read and stable sort %.3f s, ratio %.2f (goal <= 2)\n",
              engine, plain, engine / plain);
  bench::Result("BuildIndex", engine / plain, bench::Goal::AtMost, 2);
}

void BenchAddsAndDeletes() {
  testing::TempDir dir;
  MakeNodeFile(dir.dir(), 60000);
  ManagerOBJ m;
  Nodes(m, dir.dir());
  ManagerOBJ::BuildIndex(dir.dir(), "NODEFILE", kNodeSize, m.KeyParts, m.KeyPartCount);
  if (m.OpenFiles() != OpenOutcome::Opened) {
    std::printf("open failed\n");
    return;
  }
  // The fixed seed makes each run draw the same records and positions.
  std::mt19937 rng(19);
  auto t0 = std::chrono::steady_clock::now();
  // Adds and deletes alternate, 500 of each, so the index stays close to 60,000 entries. The add
  // comes first, and IndexCount is not zero when the delete uses it as a divisor.
  for (int i = 0; i < 1000; ++i) {
    if (i % 2 == 0) {
      auto rec = NodeRecord(100000 + rng() % 50000);
      IndexRecord entry;
      // The count is taken before the write, so the new record goes after the last one. 500 adds
      // to 60,000 records still fit in 16 bits.
      entry.RecNo = static_cast<std::uint16_t>(m.RecordCount());
      entry.Key = m.AssembleKey(rec.data());
      m.CurRecord = rec;
      m.WriteRecord(entry, false);
      m.InsertIndexEntry(entry);
    } else {
      (void)m.ReadIndexEntry(static_cast<std::uint16_t>(rng() % m.IndexCount), m.CurIndex);
      m.ReadRecord(m.CurIndex);
      // Blanks the key but keeps the other 390 bytes of the record just read.
      std::memset(m.CurRecord.data(), 0, 8);
      m.WriteRecord(m.CurIndex, false);
      m.DeleteIndexEntry();
    }
  }
  const double engine = Seconds(t0);
  // Closing comes after the clock is read, so its cost is not in the engine time.
  m.CloseFiles();
  // Ten bytes an entry, 600,000 in all, rewritten whole on each of the 1,000 passes.
  std::vector<std::uint8_t> index(60000u * 10u, 1);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) IgnoreResult(WriteIntoPlace(dir.file("PLAIN.IDX"), index.data(), index.size()));
  const double plain = Seconds(t0);
  std::printf("1,000 adds and deletes in 60,000 entries: %.3f s, 1,000 plain index writes %.3f s, ratio %.2f\n",
              engine, plain, engine / plain);
}

void BenchFindBestMatch() {
  testing::TempDir dir;
  constexpr std::uint16_t kSize = 40;
  std::vector<std::uint8_t> data;
  std::mt19937 rng(7);
  for (int n = 0; n < 65535; ++n) {
    std::vector<std::uint8_t> r(kSize, 0);
    std::string name;
    for (int k = 0; k < 20; ++k) name += static_cast<char>('A' + rng() % 26);
    // A length byte precedes the 20 letters, so 21 of the 40 bytes are used and the rest stay
    // zero.
    r[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(r.data() + 1, name.data(), name.size());
    data.insert(data.end(), r.begin(), r.end());
  }
  testing::WriteAll(dir.file("NAMES.TVX"), data);
  ManagerOBJ m;
  m.Init(dir.dir(), "NAMES", kSize, 1, 1, 80, 24, "Names");
  m.AddKeyField(Str, 0, 36, "name");
  if (m.OpenFiles() != OpenOutcome::Opened) {
    std::printf("open failed\n");
    return;
  }
  DataArray key{};
  const char text[] = "QUIRK";
  // Same layout as the stored names. With 5 letters against 20, no stored name can equal the key.
  key[0] = 5;
  std::memcpy(key.data() + 1, text, 5);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) (void)m.FindBestMatch(key);
  const double t = Seconds(t0) / 10;
  std::printf("FindBestMatch over 65,535 Str keys: %.4f s a search\n", t);
  m.CloseFiles();
}

}  // namespace
}  // namespace tvx

int main() {
  // Must come before the benchmarks, which write their data files with a literal .TVX while giving
  // the manager only the base name.
  tvx::SetDataExtensions("TVX", "IDX");
  tvx::BenchBuildIndex();
  tvx::BenchAddsAndDeletes();
  tvx::BenchFindBestMatch();
  tvx::bench::PrintResults();
  return 0;
}
