// Date settings shared by the configuration record and the date services.
#pragma once

#include <cstdint>

namespace tvx {

// Order of day, month and year in short dates.
enum DateType : std::uint8_t { European = 0, American = 1, Scandinavian = 2 };

}  // namespace tvx
