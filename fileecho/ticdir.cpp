/*
 * Matches names in a directory without regard to case, through an index that maps each capitalised
 * name to the spellings found on disk. A search tests the exact name first, then takes the other
 * spellings from the cached index and tests each of them on disk again, so an entry removed since
 * indexing drops out. The search for a free name rebuilds the index instead of relying on the
 * cached one. Callers pass the directory with its trailing slash, because paths are made by plain
 * concatenation.
 */
#include "fileecho/ticdir.h"

#include <algorithm>
#include <map>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include "common/base/state.h"
#include "common/strings.h"

namespace tvx {

namespace {

// Names of one directory by their capitals.
using DirIndex = std::multimap<std::string, std::string>;

struct TicDirState {
  std::map<std::string, DirIndex> indexes;
  void Reset() { *this = TicDirState{}; }
};
TicDirState g_dirs;
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g_dirs.Reset(); });

bool IsRegular(const std::string& path) {
  // lstat does not follow links, so a symbolic link to a regular file fails the S_ISREG test.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

DirIndex& BuildIndex(const std::string& directory) {
  // A rebuild refills the same map entry, so references to it stay valid; a directory that cannot
  // be opened leaves an empty index.
  DirIndex& index = g_dirs.indexes[directory];
  index.clear();
  if (DIR* d = ::opendir(directory.empty() ? "." : directory.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") index.emplace(UpStr(name), name);
    }
    ::closedir(d);
  }
  return index;
}

std::vector<std::string> Lookup(DirIndex& index, const std::string& directory, const std::string& name) {
  std::vector<std::string> found;
  const auto [first, last] = index.equal_range(UpStr(name));
  for (auto it = first; it != last; ++it)
    if (it->second != name && IsRegular(directory + it->second)) found.push_back(it->second);
  std::sort(found.begin(), found.end());  // the same order whatever order the directory has
  return found;
}

}  // namespace

std::vector<std::string> FindRegularFilesCaseBlind(const std::string& directory, const std::string& name) {
  std::vector<std::string> found;
  // A name with a slash could lead out of directory, so it matches nothing.
  if (name.empty() || name.find('/') != std::string::npos) return found;
  if (IsRegular(directory + name)) found.push_back(name);
  auto it = g_dirs.indexes.find(directory);
  const bool fresh = it == g_dirs.indexes.end();
  DirIndex& index = fresh ? BuildIndex(directory) : it->second;
  std::vector<std::string> others = Lookup(index, directory, name);
  // Nothing at all under the name: the index is made afresh once, for a file that
  // came after it was made.
  if (found.empty() && others.empty() && !fresh) others = Lookup(BuildIndex(directory), directory, name);
  found.insert(found.end(), others.begin(), others.end());
  return found;
}

std::string FindRegularFileCaseBlind(const std::string& directory, const std::string& name) {
  const auto found = FindRegularFilesCaseBlind(directory, name);
  return found.empty() ? std::string() : found.front();
}

std::string FreeNameIn(const std::string& directory, const std::string& name) {
  DirIndex& index = BuildIndex(directory);
  // The index catches other spellings; EntryExists catches an exact name that appeared after the
  // index was built.
  auto taken = [&](const std::string& n) { return index.count(UpStr(n)) > 0 || EntryExists(directory + n); };
  if (!taken(name)) return name;
  for (int i = 1; i <= 9999; ++i) {
    const std::string candidate = name + "." + std::to_string(i);
    if (!taken(candidate)) return candidate;
  }
  return {};
}

void ForgetDirectoryIndexes() { g_dirs.Reset(); }

}  // namespace tvx
