// Reads a JAM base of any bytes (header, index and text files as the input's three
// parts): every message, then the index rebuilt and the base packed, both renumbering.
#include <string>

#include "common/testing/fuzz_support.h"
#include "msgbase/jambase.h"

namespace {

using namespace tvx;

// Builds a three-message base with the real writer, so that the seed input starts out well formed,
// and removes the files once they are joined.
void MakeSeeds(const std::string& dir) {
  const std::string base = dir + "seedbase";
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) fuzz::Put(base + ext, "");
  {
    // Lives in a block of its own, so the base is closed before its files are read back.
    TJamBase jam(base);
    if (!jam.Open()) return;
    for (int n = 1; n <= 3; ++n) {
      TJamMessage m;
      m.From = "Sender " + std::to_string(n);
      m.To = n == 2 ? "Sysop" : "All";
      m.Subject = "Subject";
      m.Text = "Text " + std::to_string(n) + "\r";
      m.DateWritten = 1700000000 + n;
      m.ReplyTo = n > 1 ? n - 1 : 0;
      m.MsgId = "2:280/1 0000000" + std::to_string(n);
      IgnoreResult(jam.AddMessage(m));
    }
  }
  // Header, index, text: the order in which LLVMFuzzerTestOneInput hands out the parts.
  fuzz::Put(dir + "base.jam", fuzz::JoinParts({fuzz::Get(base + ".jhr"), fuzz::Get(base + ".jdx"), fuzz::Get(base + ".jdt")}));
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) ::unlink((base + ext).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  const auto parts = fuzz::Parts(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  const std::string base = fuzz::ScratchDir() + "area";
  fuzz::Put(base + ".jhr", parts[0]);
  fuzz::Put(base + ".jdx", parts[1]);
  fuzz::Put(base + ".jdt", parts[2]);
  fuzz::Put(base + ".jlr", "");
  TJamBase jam(base);
  fuzz::DriveBase<TJamMessage>(jam, [](TJamBase& b) {
    (void)b.ReIndex(true);
    TJamPackStats stats;
    // The seed messages are dated 1 to 3 seconds after this `now`, so neither 30-day limit reaches
    // them; the limit of 2 messages does.
    b.Pack(stats, 1700000000, 30, 30, 2, true, false);
  });
  return 0;
}
