// Finding configured file names on a case-sensitive file system. Names are
// configured and stored in the upper case of the DOS heritage, while the files
// on disk may be in any case: every data file is opened through ResolveFileName.
#pragma once

#include <string>

namespace tvx {

// Sets result to the name of the existing file that `name` means: the name as it
// is, its file part in capitals, in lower case, or the first directory entry whose
// name equals it without regard to case; `name` unchanged when none exists.
void ResolveFileName(std::string& result, const std::string& name);

// The same, as a value.
std::string ResolvedFileName(const std::string& name);

}  // namespace tvx
