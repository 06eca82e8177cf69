#include "requests/tichelpers.h"

#include <memory>

#include "common/longtext.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/loadsetup.h"

namespace tvx {

namespace {

// The run's TIC counter, shared by every TIC name of the run.
struct TicNaming {
  std::uint32_t counter = 0;
};
TicNaming g_naming;

}  // namespace

std::uint32_t NextTicCounter(std::uint32_t previous) {
  if (previous != 0) return previous + 1;
  std::uint16_t hour = 0, minute = 0, second = 0, millis = 0;
  GetLocalTime(hour, minute, second, millis);
  return (std::uint32_t{hour} << 25) + (std::uint32_t{minute} << 19) + std::uint32_t{second} * 8192u +
         std::uint32_t{static_cast<std::uint16_t>(millis / 10)} * 256u;
}

void ResetTicCounter() { g_naming = TicNaming{}; }

std::string NewTicName(const std::string& directory) {
  std::uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
  GetLocalDate(year, month, day, dayOfWeek);
  // One base-32 digit of the day: the last of the six Base32Str gives.
  const char dayDigit = Base32Str(day).back();
  for (;;) {
    g_naming.counter = NextTicCounter(g_naming.counter);
    std::string name = std::string("A") + dayDigit + Base32Str(g_naming.counter) + ".TIC";
    if (!IsPlainFile(ResolvedFileName(directory + name))) return name;
  }
}

IoResult CreateTicFile(const std::string& directory, std::string& path) {
  // A few thousand names taken one after the other can only mean something is wrong.
  for (int tries = 0; tries < 4096; ++tries) {
    const std::string candidate = directory + NewTicName(directory);
    RecordFile fresh(candidate);
    IoResult rc = fresh.CreateNew(1, 0640);
    if (rc == kIoFileExists) continue;
    if (rc == kIoOk) rc = fresh.Close();
    if (rc == kIoOk) path = candidate;
    return rc;
  }
  return kIoFileExists;
}

void WriteTicDesc(TextFile& f, const StringRecord& text, bool longFlag) {
  if (f.mode != TextMode::Output || TextLength(text) == 0) return;
  auto rest = std::make_unique<StringRecord>(text);
  const char* tag = longFlag ? "Ldesc " : "Desc ";
  while (TextLength(*rest) > 0) CheckIo(TextWriteLn(f, tag + TextNextLine(*rest, SetupState.DescWrap)), f.name);
}

}  // namespace tvx
