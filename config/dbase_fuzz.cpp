// Reads a TORVEX.DAT of any bytes: every record of each type, one deleted and one
// updated, one added, then the file packed.
#include <array>
#include <string>

#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/fuzz_support.h"
#include "config/dbase.h"

namespace {

using namespace tvx;

void MakeSeeds(const std::string& dir) {
  const std::string saved = SetupDir;
  SetupDir = dir;
  UplinkDbaseRec up{};
  up.AreaTag = "AREA";
  up.Text = "asked";
  RemovedEchoDbaseRec removed{};
  removed.AreaTag = "GONE";
  const std::array<std::uint8_t, 27> tic{};
  (void)AddDbaseRec(__Uplink, sizeof up, &up);
  (void)AddDbaseRec(__TicArchive, tic.size(), tic.data());
  (void)AddDbaseRec(__RemovedEcho, sizeof removed, &removed);
  fuzz::Put(dir + "torvex.seed", fuzz::Get(DbaseFileName()));
  ::unlink(DbaseFileName().c_str());
  SetupDir = saved;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogEcho = false;
  DbaseSearch.Wait = [] {};
  return fuzz::SeedsOnRequest(MakeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  SetupDir = fuzz::ScratchDir();
  fuzz::Put(fuzz::ScratchDir() + "TORVEX.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    std::array<std::uint8_t, 512> rec{};
    std::uint16_t length = 0;
    for (RecTypes type : {__Uplink, __TicArchive, __RemovedEcho}) {
      int n = 0;
      for (bool found = FindFirstDbaseRec(type, rec, length); found && n < 10000; found = FindNextDbaseRec(rec, length)) {
        if (++n == 2) (void)DeleteDbaseRec();
        if (n == 3) (void)UpdateDbaseRec(rec.data());
      }
    }
    (void)AddDbaseRec(__Uplink, sizeof(UplinkDbaseRec), rec.data());
    PackDbase();
  } catch (const std::exception&) {
    // A failure the file reports is an answer, not a fault.
  }
  return 0;
}
