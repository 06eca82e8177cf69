// Shared between the exit procedure and the program frame; not for other modules.
#pragma once

#include <exception>

namespace tvx::internal {

// Keeps the links pushed before ExitHandler from running (an abnormal end).
void StopChain();
// Turns the exception `e` into the run's run-time error (ErrorAddr, ErrorDetail),
// unless one is already set.
void RecordRunError(std::exception_ptr e);

}  // namespace tvx::internal
