// Finding a TIC's file in a directory: the name a TIC gives is compared without
// regard to case, and only regular files count (a symbolic link or any other kind
// of entry in a TIC directory is never taken).
//
// The exact name is tried first; otherwise a case-blind index of the directory is
// consulted, kept for the run and made afresh when it misses, so a run over a
// large inbound does not read the whole directory for every TIC.
#pragma once

#include <string>
#include <vector>

namespace tvx {

// The regular files of directory (with its trailing "/") whose names equal name
// without regard to case, the exact spelling first, the others in byte order;
// empty when there is none.
std::vector<std::string> FindRegularFilesCaseBlind(const std::string& directory, const std::string& name);
// The first of them, or "".
std::string FindRegularFileCaseBlind(const std::string& directory, const std::string& name);
// A name for `name` that no entry of directory has in any case: name itself when
// free, else name + "." + 1, 2, ... ; "" when 9999 forms are taken.
std::string FreeNameIn(const std::string& directory, const std::string& name);
// Forgets the directory indexes (after files were added or renamed by others).
void ForgetDirectoryIndexes();

}  // namespace tvx
