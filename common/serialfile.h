// A serial counter shared by every process of the system through one small file:
// 4 bytes, the last serial given out, least-significant byte first.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/runerror.h"

namespace tvx {

// Under an exclusive lock on `name` (waiting for it; the file is created when missing)
// takes serial := max(saved + 1, candidate), where a missing or short file counts as a
// saved 0, and writes it back. Returns 0 or the input/output result code; on failure
// `serial` is candidate and the file is unchanged.
[[nodiscard]] IoResult TakeSavedSerial(const std::string& name, std::uint32_t candidate,
                                       std::uint32_t& serial);

}  // namespace tvx
