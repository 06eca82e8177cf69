// Reads a Squish base of any bytes (".SQD" and ".SQI" as the input's two parts):
// every message, then the index rebuilt and the base packed.
#include <string>
#include <vector>

#include "common/testing/fuzz_support.h"
#include "msgbase/squish.h"

namespace {

using namespace tvx;

// Seeds and inputs use the same order of parts, so changing it would make saved inputs read as
// something else.
const std::vector<std::string> kFiles = {"area.SQD", "area.SQI"};

void MakeSeeds(const std::string& dir) {
  for (const std::string& n : kFiles) fuzz::Put(dir + n, "");
  {
    TSquishBase sq(dir + "area");
    if (!sq.Open()) return;
    for (int n = 1; n <= 3; ++n) {
      TSquishMessage m;
      m.From = "Sender " + std::to_string(n);
      m.To = n == 2 ? "Sysop" : "All";
      m.Subject = "Subject";
      m.DateText = "01 Jan 26  14:05:08";
      m.Control = "\x01MSGID: 2:280/1 1";
      m.Text = "Text " + std::to_string(n) + "\r";
      m.ReplyTo = n > 1 ? static_cast<std::uint32_t>(n - 1) : 0;
      IgnoreResult(sq.AddMessage(m));
    }
  }
  fuzz::SeedFromFiles(dir, kFiles, dir + "base.squish");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Files left by the input before, such as a rebuilt index, would make a result depend on the
  // order of inputs.
  fuzz::ClearScratch();
  fuzz::PutParts(fuzz::ScratchDir(), kFiles, std::string_view(reinterpret_cast<const char*>(data), size));
  TSquishBase base(fuzz::ScratchDir() + "area");
  fuzz::DriveBase<TSquishMessage>(base, [](TSquishBase& b) {
    (void)b.ReIndex();
    TSquishPackStats stats;
    // Now is 2026-01-21 12:00 UTC: the seeds, dated 1 January, are 20 days old and pass the 30-day
    // limit, and the count limit of 2 then leaves out the first of three.
    b.Pack(stats, 1768996800, 30, 2, false);
  });
  return 0;
}
