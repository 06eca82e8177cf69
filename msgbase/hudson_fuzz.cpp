// Reads a Hudson base of any bytes (its five files as the input's parts): every
// message, then the indexes rebuilt and the base packed, both renumbering.
#include <string>
#include <vector>

#include "common/testing/fuzz_support.h"
#include "msgbase/hudson.h"

namespace {

using namespace tvx;

// Feeds arbitrary bytes to a Hudson base as its five files, then reads, reindexes and packs it.
// The order of these names decides which part of the input becomes which file, so the seeds and
// the fuzz runs share this one list.
const std::vector<std::string> kFiles = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};

void MakeSeeds(const std::string& dir) {
  for (const std::string& n : kFiles) fuzz::Put(dir + n, "");
  {
    THudsonBase base(dir);
    if (!base.Open()) return;
    for (int n = 1; n <= 3; ++n) {
      THudsonMessage m;
      m.Board = static_cast<std::uint8_t>(n);
      m.From = "Sender " + std::to_string(n);
      m.To = n == 2 ? "Sysop" : "All";
      m.Subject = "Subject";
      m.Date = "01-01-26";
      m.Time = "14:05";
      m.ReplyTo = static_cast<std::uint16_t>(n > 1 ? n - 1 : 0);
      // With the closing return the texts are 301, 601 and 901 bytes, which take 2, 3 and 4 blocks
      // of 255 characters.
      m.Text = std::string(static_cast<std::size_t>(300 * n), 'x') + "\r";
      IgnoreResult(base.AddMessage(m));
    }
  }
  fuzz::SeedFromFiles(dir, kFiles, dir + "base.hudson");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Files left by the previous input would otherwise leak into this one.
  fuzz::ClearScratch();
  fuzz::PutParts(fuzz::ScratchDir(), kFiles, std::string_view(reinterpret_cast<const char*>(data), size));
  THudsonBase base(fuzz::ScratchDir());
  fuzz::DriveBase<THudsonMessage>(base, [](THudsonBase& b) {
    (void)b.ReIndex(true);
    THudsonPackStats stats;
    b.Pack(stats, 30, 2, true, false, 46000.0);
  });
  return 0;
}
