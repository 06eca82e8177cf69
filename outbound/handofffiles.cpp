#include "outbound/handofffiles.h"

#include <sys/stat.h>

namespace tvx {

bool EntryExists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

IoResult AppendCreating(const std::string& name, std::string_view bytes) {
  IoResult r = AppendToFile(name, bytes);
  if (r != kIoFileNotFound) return r;
  RecordFile f(name);
  r = f.CreateNew(1, 0644);
  if (r == kIoFileExists) return AppendToFile(name, bytes);
  if (!r.ok()) return r;
  std::uint32_t done = 0;
  r = f.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), done);
  const IoResult closed = f.Close();
  return r.ok() ? closed : r;
}

bool HoldsLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace tvx
