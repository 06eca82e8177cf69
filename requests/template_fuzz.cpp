// Runs a template of any bytes (with an include file as the input's second part) to
// its end: no template may give pieces for ever.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/address_types.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/fuzz_support.h"
#include "config/records/config.h"
#include "requests/template.h"

namespace {

using namespace tvx;

// Every piece a template may give; more means it never ends.
constexpr int kMaxPieces = 200000;

void MakeSeeds(const std::string& dir) {
  const char* const seeds[] = {
      "Hello @MSGTO\n@JUST(@MSGSUBJECT,L,10)\n@OVERFLOW\nend\n",
      "@SETOFLIMIT(2)@JUST(@D,L,5)\n@OVERFLOW\n@CENTER(@D,20,*)\n@COPY(@D,3,7)\n",
      "@TEST(@MSGTO,=,All)\nyes\n@END\n@INCLUDE(inc)\n",
      "@FILEBEGIN\n@FILENAME @FILEDESC\n@END\n",
  };
  int n = 0;
  for (const char* s : seeds)
    fuzz::Put(dir + "seed" + std::to_string(n++) + ".apl",
              fuzz::JoinParts({s, "included @MSGFROM\n@JUST(@MSGTO,R,0)\n"}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static auto cfg = std::make_unique<TORVEXcfg>();
  std::memset(static_cast<void*>(cfg.get()), 0, sizeof(TORVEXcfg));
  cfg->TemplatePath = fuzz::ScratchDir();
  Cfg = cfg.get();
  SetupDir = fuzz::ScratchDir();
  LogEcho = false;
  return fuzz::SeedsOnRequest(MakeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  const auto parts = fuzz::Parts(std::string_view(reinterpret_cast<const char*>(data), size), 2);
  fuzz::Put(fuzz::ScratchDir() + "t.apl", parts[0]);
  fuzz::Put(fuzz::ScratchDir() + "inc.apl", parts[1]);
  try {
    if (TemplateOpen("t", 0, netaddress{}, "To Name", "From Name", "A subject long enough to overflow its width") == 0) {
      TemplateSetVariable("D", "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj");
      std::string piece;
      int pieces = 0;
      while (TemplateNextLine(piece))
        if (++pieces > kMaxPieces) std::abort();  // a template that never ends
    }
  } catch (const std::exception&) {
    // A failure the engine reports is an answer, not a fault.
  }
  TemplateClose();
  return 0;
}
