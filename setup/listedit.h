// What the editable setup lists share: the row centring of the windows a pick list
// opens, the move to the last line before a new line is inserted after it, and the
// routing of Enter, Ins and Del to a list's entry operations.
#pragma once

#include <cstdint>

#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/viewmgr.h"

namespace tvx {

// A pick list runs with the row centring off; a window it opens is laid out with the
// centring the screen has (on when it does not have 25 rows) while it is open.
class SubWindowCentring {
 public:
  SubWindowCentring() : saved_(CentreRows) { CentreRows = ScrRows != 25; }
  ~SubWindowCentring() { CentreRows = saved_; }
  SubWindowCentring(const SubWindowCentring&) = delete;
  SubWindowCentring& operator=(const SubWindowCentring&) = delete;

 private:
  bool saved_;
};

// Draws a running pick list's frame inactive while a window opened from it is open,
// and active again afterwards.
class InactiveList {
 public:
  explicit InactiveList(const ViewMgrOBJ& list);
  ~InactiveList();
  InactiveList(const InactiveList&) = delete;
  InactiveList& operator=(const InactiveList&) = delete;

 private:
  void Frame(std::uint8_t attr) const;
  const ViewMgrOBJ& list_;
};

// Puts the focus on the last line (row 0, top 1 in an empty list), so that an insert
// adds the new line at the end.
void FocusLastLine(const ViewMgrOBJ& list, std::uint16_t& line, std::uint16_t& top);

// Enter (or Ins below `insertLimit` lines) runs edit(isNew) with isNew for Ins or an
// empty list; Del runs remove(); other keys are ignored. An Enter that left the
// number of lines as it was is ignored too, so the list goes on.
template <typename Edit, typename Remove>
void RouteEditKey(const ViewMgrOBJ& list, std::uint8_t& key, std::uint16_t insertLimit, Edit edit, Remove remove) {
  constexpr std::uint8_t kIgnored = 255;
  const std::uint16_t count = list.ListCount;
  if (key == key::kEnter || (key == key::kIns && list.ListCount < insertLimit)) {
    {
      InactiveList inactive(list);
      edit(key == key::kIns || list.ListCount == 0);
    }
    if (key == key::kEnter && list.ListCount == count) key = kIgnored;
  } else if (key == key::kDel) {
    InactiveList inactive(list);
    remove();
  } else {
    key = kIgnored;
  }
}

}  // namespace tvx
