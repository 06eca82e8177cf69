#include "setup/listedit.h"

#include <algorithm>

namespace tvx {

void FocusLastLine(const ViewMgrOBJ& list, std::uint16_t& line, std::uint16_t& top) {
  if (list.ListCount == 0) {
    line = 0;
    top = 1;
    return;
  }
  line = std::min<std::uint16_t>(list.ListCount, list.PageSize == 0 ? list.ListCount : list.PageSize);
  top = static_cast<std::uint16_t>(list.ListCount - line + 1);
}

}  // namespace tvx
