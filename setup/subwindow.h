// What the sub-windows of the setup lists share: a pick list runs with the row
// centring off, and a window it opens (an edit window, a choice) is laid out with the
// centring the screen has (on when it does not have 25 rows) while it is open.
#pragma once

#include "screen/screenutil.h"

namespace tvx {

class SubWindowCentring {
 public:
  SubWindowCentring() : saved_(CentreRows) { CentreRows = ScrRows != 25; }
  ~SubWindowCentring() { CentreRows = saved_; }
  SubWindowCentring(const SubWindowCentring&) = delete;
  SubWindowCentring& operator=(const SubWindowCentring&) = delete;

 private:
  bool saved_;
};

}  // namespace tvx
