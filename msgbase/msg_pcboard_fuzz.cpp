// Reads a PCBoard base of any bytes (message and index file as the input's two
// parts): every message, then the index rebuilt and the base packed, renumbering.
#include <string>
#include <vector>

#include "common/testing/fuzz_support.h"
#include "msgbase/msg_pcboard.h"

namespace {

using namespace tvx;

const std::vector<std::string> kFiles = {"MAIN", "MAIN.IDX"};

void MakeSeeds(const std::string& dir) {
  for (const std::string& n : kFiles) fuzz::Put(dir + n, "");
  {
    TPCBoardBase base(dir + "MAIN");
    if (!base.Open()) return;
    for (int n = 1; n <= 3; ++n) {
      TPCBoardMessage m;
      m.From = "SENDER " + std::to_string(n);
      m.To = n == 2 ? "SYSOP" : "ALL";
      m.Subject = "Subject";
      m.DateTime = 46000.0 + n;
      m.RefNumber = n > 1 ? n - 1 : 0;
      m.ActiveFlag = 225;
      m.Text = std::string(static_cast<std::size_t>(200 * n), 'x') + "\r";
      IgnoreResult(base.AddMessage(m));
    }
  }
  fuzz::SeedFromFiles(dir, kFiles, dir + "base.pcboard");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  fuzz::PutParts(fuzz::ScratchDir(), kFiles, std::string_view(reinterpret_cast<const char*>(data), size));
  TPCBoardBase base(fuzz::ScratchDir() + "MAIN");
  fuzz::DriveBase<TPCBoardMessage>(base, [](TPCBoardBase& b) {
    (void)b.ReIndex();
    (void)b.Pack(30, 2, false, 1);
  });
  return 0;
}
