// Finding configured file names on a case-sensitive file system. Names are
// configured and stored in the upper case of the DOS heritage, while the files
// on disk may be in any case: every data file is opened through ResolveFileName.
#pragma once

#include <string>
#include <vector>

namespace tvx {

// Sets result to the name of the existing file that `name` means: the name as it
// is, its file part in capitals or in lower case (each only when it is not a
// directory), or else the first directory entry of any kind whose name equals it
// without regard to case; `name` unchanged when none exists.
void ResolveFileName(std::string& result, const std::string& name);

// The same, as a value.
std::string ResolvedFileName(const std::string& name);

// The file `relative` names below the directory `base` ("" or ending in "/"):
// "\" and "/" both part it; each directory part is the existing directory of that
// name in any case and the file part is found as ResolveFileName finds it. From
// the first part that does not exist on, the parts keep their spelling.
std::string ResolvePathBelow(const std::string& base, const std::string& relative);

// As ResolveFileName for a data file: only regular files count (a symbolic link by
// the file it points to), so a FIFO or a dangling link of the exact name never
// hides a regular file of another case. `others` receives every other regular file
// of the directory whose name equals it without regard to case, by its name as
// `name` writes its directory.
void ResolveDataFileName(std::string& result, const std::string& name, std::vector<std::string>& others);

}  // namespace tvx
