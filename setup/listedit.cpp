/*
 * Marks a pick list's frame inactive for the lifetime of an InactiveList object, and works out the
 * focus position for a list's last line.
 */
#include "setup/listedit.h"

#include <algorithm>

namespace tvx {

InactiveList::InactiveList(const ViewMgrOBJ& list) : list_(list) { Frame(list_.Attrs[BoxOBJ::kInactiveFrame]); }

InactiveList::~InactiveList() { Frame(list_.Attrs[BoxOBJ::kActiveFrame]); }

void InactiveList::Frame(std::uint8_t attr) const {
  // Only a list that has been drawn has its corners.
  if (list_.Right <= list_.Left || list_.Bottom <= list_.Top) return;
  DrawFrame(list_.Left, list_.Top, list_.Right, list_.Bottom, attr);
  // Drawing the frame overwrites the title, so it is written again. With its two blanks it ends
  // just left of the corner: a 5-character title and Right 60 fill columns 53 to 59.
  if (!list_.Title.empty())
    WriteAt(list_.Right - static_cast<int>(list_.Title.size()) - 2, list_.Top, list_.Attrs[BoxOBJ::kTitle],
            " " + list_.Title + " ", 0);
}

void FocusLastLine(const ViewMgrOBJ& list, std::uint16_t& line, std::uint16_t& top) {
  if (list.ListCount == 0) {
    line = 0;
    top = 1;
    return;
  }
  line = std::min<std::uint16_t>(list.ListCount, list.PageSize == 0 ? list.ListCount : list.PageSize);
  // With 30 lines and a page of 10, line is 10 and top 21, so the last line sits at the bottom. A
  // page size of 0 counts as one page holding the whole list.
  top = static_cast<std::uint16_t>(list.ListCount - line + 1);
}

}  // namespace tvx
