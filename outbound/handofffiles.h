// File steps the hand-off writers share.
#pragma once

#include <string>
#include <string_view>

#include "common/fileio.h"

namespace tvx {

// True when a directory entry `name` exists (a dangling link counts).
bool EntryExists(const std::string& name);
// Appends the bytes at the end of `name` in one write, creating the file (0644) when
// missing and never emptying one that appears meanwhile.
[[nodiscard]] IoResult AppendCreating(const std::string& name, std::string_view bytes);
// True when s holds CR, LF or NUL.
bool HoldsLineBreak(std::string_view s);

}  // namespace tvx
