/*
 * Joins WorkDir to the common work-file creator, adding a '/' only when a non-empty directory
 * lacks a separator; an empty WorkDir stays empty.
 */
#include "screen/workfiles.h"

#include <string>

#include "screen/msgbox.h"
#include "screen/toolkit.h"

namespace tvx {

bool OpenWorkFile(WorkFile& f) {
  std::string dir = WorkDir;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  std::string tried;
  if (CreateWorkFile(dir, f, tried) == kIoOk) return true;
  WarningBox("Unable to create temporary file//" + tried + "//Some functions may not be available.");
  return false;
}

}  // namespace tvx
