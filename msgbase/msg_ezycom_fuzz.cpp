// Reads an EzyCom area of any bytes (header and text file as the input's two parts):
// every message, then the area packed.
#include <string>
#include <vector>

#include "common/testing/fuzz_support.h"
#include "msgbase/msg_ezycom.h"

namespace {

using namespace tvx;

// The order decides which part of an input becomes which file, and the names are those of area 1
// with BBS type 4, the base that both functions below open.
const std::vector<std::string> kFiles = {"AREA1/MSGH001.BBS", "AREA1/MSGT001.BBS"};

void MakeSeeds(const std::string& dir) {
  {
    TEzyComBase base(dir, 1, 4);
    if (!base.Open()) return;
    for (int n = 1; n <= 3; ++n) {
      TEzyComMessage m;
      m.From = "Sender " + std::to_string(n);
      m.To = n == 2 ? "Sysop" : "All";
      m.Subject = "Subject";
      m.PostDate = 1700000000 + n;
      m.Text = "Text " + std::to_string(n) + "\r";
      IgnoreResult(base.AddMessage(m));
    }
  }
  fuzz::SeedFromFiles(dir, kFiles, dir + "area.ezycom");
  for (const char* n : {"MSGCOUNT.BBS", "MSGEXPRT.BBS", "MSGFAST.BBS"}) ::unlink((dir + n).c_str());
  ::rmdir((dir + "AREA1").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pack replaces the area's files, so an input has to start from an empty directory and not from
  // what the run before left.
  fuzz::ClearScratch();
  ::mkdir((fuzz::ScratchDir() + "AREA1").c_str(), 0700);
  fuzz::PutParts(fuzz::ScratchDir(), kFiles, std::string_view(reinterpret_cast<const char*>(data), size));
  TEzyComBase base(fuzz::ScratchDir(), 1, 4);
  fuzz::DriveBase<TEzyComMessage>(base, [](TEzyComBase& b) {
    TEzyComPackStats stats;
    // Both limits are set, so dates and the number of messages matter as well as the deleted bit;
    // Now is a constant, so an input packs the same way whenever it is run.
    b.Pack(stats, 30, 2, false, 46000.0);
  });
  return 0;
}
