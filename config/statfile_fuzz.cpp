// Reads a statistics pair of any bytes (data and index as the input's two parts):
// every entry, then a pack.
#include <string>

#include "common/logger.h"
#include "common/testing/fuzz_support.h"
#include "config/statfile.h"

namespace {

using namespace tvx;

void MakeSeeds(const std::string& dir) {
  const std::string pair = dir + "pair/";
  ::mkdir(pair.c_str(), 0700);
  {
    // The inner block ends the life of f, and so closes both files, before their bytes are read
    // below.
    TStatFile f;
    if (!f.CreateNew(pair)) return;
    for (int n = 0; n < 40; ++n) {
      StatisticRecord rec{};
      rec.AreaTag = "AREA" + std::to_string(n % 3);
      rec.FileName = "FILE" + std::to_string(n) + ".ZIP";
      rec.FileSize = static_cast<std::uint32_t>(1000 * n);
      // Zero to three addresses in turn; with none, the last argument of Append becomes -1. The 40
      // entries come to 3,520 bytes, enough for Pack(1) to rewrite the pair.
      std::vector<netaddress> to(static_cast<std::size_t>(n % 4));
      rec.AddressCount = static_cast<std::uint16_t>(to.size());
      IgnoreResult(f.Append(rec, to, static_cast<std::int32_t>(to.size()) - 1));
    }
  }
  // Data first, index second, the order in which the two parts are written out again for a run.
  fuzz::Put(dir + "pair.stat", fuzz::JoinParts({fuzz::Get(pair + "STATFILE.TVX"), fuzz::Get(pair + "STATFILE.IDX")}));
  ::unlink((pair + "STATFILE.TVX").c_str());
  ::unlink((pair + "STATFILE.IDX").c_str());
  ::rmdir(pair.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  const auto parts = fuzz::Parts(std::string_view(reinterpret_cast<const char*>(data), size), 2);
  fuzz::Put(fuzz::ScratchDir() + "STATFILE.TVX", parts[0]);
  fuzz::Put(fuzz::ScratchDir() + "STATFILE.IDX", parts[1]);
  LogEcho = false;
  try {
    TStatFile f;
    if (!f.Open(fuzz::ScratchDir())) return 0;
    // Count follows the length of the index, so the cap bounds the work on a large input.
    for (std::uint32_t i = 0; i < f.Count() && i < 1000; ++i) {
      TStatEntry e;
      IgnoreResult(f.Read(i, e));
    }
    // Below 2,048 bytes of data Pack returns at once; from there on it checks the offsets and
    // rewrites both files.
    IgnoreResult(f.Pack(1));
  } catch (const std::exception&) {
    // A failure the pair reports is an answer, not a fault.
  }
  return 0;
}
