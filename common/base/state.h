// Process-wide values and their start values.
//
// A module that keeps values for the whole run holds them in one struct of its own
// and registers the reset that gives them their start values. ResetAllState runs every
// registered reset: the tests call it before each case and in forked children, so no
// case depends on what an earlier one left behind.
#pragma once

namespace tvx {

// Registers `reset` (nothing for nullptr); returns true, for use in a static initializer.
bool RegisterStateReset(void (*reset)());
// Runs every registered reset, the last registered first.
void ResetAllState();

}  // namespace tvx
