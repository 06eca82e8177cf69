#include "common/resolve.h"

#include "common/fileio.h"
#include "common/strings.h"

namespace tvx {

void ResolveFileName(std::string& result, const std::string& name) {
  result = name;
  if (IsPlainFile(name)) return;
  auto slash = name.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  if (file.empty()) return;
  std::string upper = UpStr(file);
  if (IsPlainFile(dir + upper)) {
    result = dir + upper;
    return;
  }
  std::string lower = LowStr(file);
  if (IsPlainFile(dir + lower)) {
    result = dir + lower;
    return;
  }
  SearchRec s;
  for (std::uint8_t r = FindFirst(dir + "*", kAttrAnyFile, s); r == kIoOk; r = FindNext(s)) {
    if (UpStr(s.Name) == upper) {
      result = dir + s.Name;
      break;
    }
  }
  CloseSearch(s);
}

std::string ResolvedFileName(const std::string& name) {
  std::string result;
  ResolveFileName(result, name);
  return result;
}

}  // namespace tvx
