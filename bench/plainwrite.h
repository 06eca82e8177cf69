// What the benchmarks of the data files share: the plain write they measure against.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/base/runerror.h"
#include "common/fileio.h"

namespace tvx::bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The plain write: data then index, each synced, the index renamed into place.
inline double PlainWrite(const std::string& dir, const std::vector<std::uint8_t>& data,
                         const std::vector<std::uint8_t>& index) {
  auto t0 = std::chrono::steady_clock::now();
  RecordFile out(dir + "PLAIN.TVX");
  CheckIo(out.Create(1), "PLAIN.TVX");
  std::uint32_t put = 0;
  CheckIo(out.Write(data.data(), static_cast<std::uint32_t>(data.size()), put), "PLAIN.TVX");
  CheckIo(out.Sync(), "PLAIN.TVX");
  CheckIo(out.Close(), "PLAIN.TVX");
  CheckIo(WriteIntoPlace(dir + "PLAIN.IDX", index.data(), index.size()), "PLAIN.IDX");
  return Seconds(t0);
}

// One add of a file-listing benchmark, made before the timed part so that the object
// and the reference take the same.
struct FileEntry {
  std::string name;
  std::int32_t size = 0;
  std::string desc;
};

// n adds of new names (name(rng, i) for the i-th) with three-line descriptions, then
// n / 10 re-adds of names already made; sizes from the same random sequence.
template <typename Name>
std::vector<FileEntry> FileEntries(std::size_t n, Name name) {
  std::mt19937 rng(42);
  std::vector<FileEntry> out;
  out.reserve(n + n / 10);
  const auto entry = [&](std::string fileName) {
    const auto size = static_cast<std::int32_t>(rng() % 5000000);
    std::string desc = "First line of the description of " + fileName +
                       "\rSecond line, with some more words about the file\rThird line";
    out.push_back({std::move(fileName), size, std::move(desc)});
  };
  for (std::size_t i = 0; i < n; ++i) entry(name(rng, i));
  for (std::size_t i = 0; i < n / 10; ++i) entry(out[rng() % n].name);
  return out;
}

}  // namespace tvx::bench
