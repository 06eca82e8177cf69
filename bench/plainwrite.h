// What the benchmarks of the data files share: the plain write they measure against.
#pragma once

#include <chrono>
#include <cstdint>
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

}  // namespace tvx::bench
