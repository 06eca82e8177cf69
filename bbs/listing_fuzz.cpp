// Reads a FILES.BBS of any bytes (every entry), then adds an entry and removes one,
// which rewrites it.
#include <cstring>
#include <memory>
#include <string>

#include "bbs/bbsobj.h"
#include "bbs/fileentry.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/longtext.h"
#include "common/testing/fuzz_support.h"
#include "config/records/config.h"

namespace {

using namespace tvx;

// Value-initialised first, so the fields not set here do not vary between runs.
filerecord Entry(const std::string& name, const std::string& desc, std::int32_t size, std::int32_t date) {
  filerecord e{};
  e.Name = name;
  e.Size = size;
  e.Date = date;
  TextSet(e.Desc, desc);
  return e;
}

void MakeSeeds(const std::string& dir) {
  const std::string area = dir + "area/";
  ::mkdir(area.c_str(), 0700);
  fuzz::Put(area + "FILES.BBS", "");
  {
    // The inner block destroys the object before the listing is read back and its file and
    // directory are removed.
    FilesBBSobj obj;
    obj.Init(area, false, false, false);
    if (!obj.Open()) return;
    IgnoreResult(obj.AddFile("", true, Entry("FIRST.ZIP", "One line", 1234, 1700000000)));
    // The CR and the long second part give the seed an entry that needs more than one line.
    IgnoreResult(obj.AddFile("", false, Entry("second.lzh", "Two\rlines of text that run on past the width of one line", 99, 0)));
    IgnoreResult(obj.AddFile("", true, Entry("THIRD.ARJ", "", 1, 0)));
  }
  // The literal is split after \x1A because the "a" of "after" is a hex digit and would be read
  // into the escape. The text behind the Ctrl-Z lies past the end of the listing.
  fuzz::Put(dir + "files.bbs", fuzz::Get(area + "FILES.BBS") + "OLD.ZIP 5 01-01-75 Seventies\n\x1A" "after\n");
  ::unlink((area + "FILES.BBS").c_str());
  ::rmdir(area.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Static, because Cfg is a plain pointer that has to stay valid for the runs after this function
  // returns.
  static auto cfg = std::make_unique<TORVEXcfg>();
  Cfg = cfg.get();
  Cfg->ContinuationChar = '+';
  SetupDir = fuzz::ScratchDir();
  LogEcho = false;
  return fuzz::SeedsOnRequest(MakeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Files left by the previous input are cleared, so a result depends on this input alone.
  fuzz::ClearScratch();
  fuzz::Put(fuzz::ScratchDir() + "FILES.BBS", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    FilesBBSobj obj;
    obj.Init(fuzz::ScratchDir(), false, false, false);
    if (!obj.Open()) return 0;
    filerecord e{};
    obj.FindFirst("*.*", e);
    // The count bounds the walk even if FindStatus never leaves 0.
    for (int n = 0; n < 100000 && obj.FindStatus == 0; ++n) obj.FindNext(e);
    // Named before AddFile, so that the rewrite has an entry to drop if the input holds FIRST.ZIP.
    obj.AddRemoveName("FIRST.ZIP");
    IgnoreResult(obj.AddFile("*.ZIP", false, Entry("NEW.ZIP", "New\rfile", 10, 0)));
    obj.Close();
  } catch (const std::exception&) {
    // A failure the listing reports is an answer, not a fault.
  }
  return 0;
}
