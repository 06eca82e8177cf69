// Opens an indexed data file pair of any bytes (NODEFILE.TVX and .IDX as the input's
// two parts): every record through the index, then one added, one deleted, the
// index rebuilt and the pair packed.
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/testing/fuzz_support.h"
#include "config/datafiles.h"

namespace {

using namespace tvx;

const std::vector<std::string> kFiles = {"NODEFILE.TVX", "NODEFILE.IDX"};

NodeMGRrec Node(std::uint16_t node) {
  NodeMGRrec r{};
  r.Address.zone = 2;
  r.Address.net = 280;
  r.Address.node = node;
  return r;
}

void MakeSeeds(const std::string& dir) {
  {
    TNodeFile f;
    if (!f.CreateNew(dir)) return;
    for (int n : {300, 100, 200}) IgnoreResult(f.Add(Node(static_cast<std::uint16_t>(n))));
    IgnoreResult(f.Delete(1));
    if (!f.Close()) return;
  }
  fuzz::SeedFromFiles(dir, kFiles, dir + "nodes.pair");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogEcho = false;
  return fuzz::SeedsOnRequest(MakeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  fuzz::PutParts(fuzz::ScratchDir(), kFiles, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    TNodeFile f;
    if (!f.Open(fuzz::ScratchDir())) return 0;
    for (std::uint16_t i = 0; i < f.Count() && i < 1000; ++i) {
      NodeMGRrec r{};
      IgnoreResult(f.Read(i, r));
    }
    IgnoreResult(f.Add(Node(5)));
    if (f.Count() > 1) IgnoreResult(f.Delete(1));
    IgnoreResult(f.Reindex());
    IgnoreResult(f.Pack());
    IgnoreResult(f.Close());
  } catch (const std::exception&) {
    // A failure the pair reports is an answer, not a fault.
  }
  return 0;
}
