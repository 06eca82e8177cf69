// The node addresses of the hand-off benchmarks: a tenth of them points, a fifth in
// a second zone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/address_types.h"

namespace tvx::bench {

inline netaddress BenchNode(std::size_t i) {
  return netaddress{static_cast<std::uint16_t>(i % 5 == 4 ? 3 : 2), static_cast<std::uint16_t>(5000 + i / 100),
                    static_cast<std::uint16_t>(1 + i % 100),
                    static_cast<std::uint16_t>(i % 10 == 9 ? 1 + i % 7 : 0)};
}

}  // namespace tvx::bench
