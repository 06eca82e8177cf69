// The alias module's state: the rename that puts a rewritten alias file in place,
// which tests replace to see a failed rename.
#pragma once

#include <string>

#include "common/fileio.h"

namespace tvx {

struct AliasStateRec {
  IoResult (*rename)(const std::string& from, const std::string& to) = nullptr;  // null: RenameReplacing
};
extern AliasStateRec AliasState;

}  // namespace tvx
