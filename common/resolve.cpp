#include "common/resolve.h"

#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/strings.h"

namespace tvx {

namespace {

// The name as it is, its file part in capitals or in lower case, taking only names
// `accept` takes, or else the first directory entry equal to it without regard to
// case that `acceptFound` takes; with `others` every other such entry of that name
// in another case is listed.
void Resolve(std::string& result, const std::string& name, bool (*accept)(const std::string&),
             bool (*acceptFound)(const std::string&), std::vector<std::string>* others) {
  result = name;
  auto slash = name.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  if (file.empty()) return;
  std::string upper = UpStr(file);
  bool found = false;
  for (const std::string& candidate : {name, dir + upper, dir + LowStr(file)}) {
    if (accept(candidate)) {
      result = candidate;
      found = true;
      break;
    }
  }
  if (found && !others) return;
  SearchRec s;
  for (IoResult r = FindFirst(dir + "*", kAttrAnyFile, s); r == kIoOk; r = FindNext(s)) {
    if (UpStr(s.Name) != upper || !acceptFound(dir + s.Name)) continue;
    if (!found) {
      result = dir + s.Name;
      found = true;
      if (!others) break;
    } else if (dir + s.Name != result) {
      others->push_back(dir + s.Name);
    }
  }
  CloseSearch(s);
}

bool IsDirectory(const std::string& name) { return DirExists(name); }

bool AnyEntry(const std::string&) { return true; }

}  // namespace

// The three spellings are taken only as files; the directory search takes the first
// entry of any kind (the caller's open then reports a directory as such).
void ResolveFileName(std::string& result, const std::string& name) {
  Resolve(result, name, IsPlainFile, AnyEntry, nullptr);
}

void ResolveDataFileName(std::string& result, const std::string& name, std::vector<std::string>& others) {
  others.clear();
  Resolve(result, name, IsRegularFile, IsRegularFile, &others);
}

std::string ResolvePathBelow(const std::string& base, const std::string& relative) {
  std::string path = base;
  std::size_t start = 0;
  bool found = true;
  for (;;) {
    const std::size_t sep = relative.find_first_of("/\\", start);
    const std::string part = relative.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (sep == std::string::npos) {
      if (!found) return path + part;
      std::string result;
      ResolveFileName(result, path + part);
      return result;
    }
    if (part.empty()) {
      if (start == 0 && path.empty()) path = "/";  // an absolute name
    } else {
      std::string dir = path + part;
      if (found) {
        Resolve(dir, path + part, IsDirectory, IsDirectory, nullptr);
        found = DirExists(dir);
      }
      path = dir + "/";
    }
    start = sep + 1;
  }
}

std::string ResolvedFileName(const std::string& name) {
  std::string result;
  ResolveFileName(result, name);
  return result;
}

}  // namespace tvx
