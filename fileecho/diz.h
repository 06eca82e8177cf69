// FILE_ID.DIZ: the description that travels inside an archive, read into the
// current TIC (CurTic) and written from it before an archive is repacked.
//
// The file is found in an unpacked tree in any case ("file_id.diz"), in the top
// directory first and then below it (64 directory levels at most, never through a
// link); only a regular file is read.
#pragma once

#include <string>

namespace tvx {

// Takes the first FILE_ID.DIZ found in the directory or below it into the long
// description of CurTic (at most the configured number of lines, lines wider than
// the description width broken once); True when one was found and read.
bool ReadFileIdDiz(const std::string& directory);
// Writes FILE_ID.DIZ into the directory from CurTic's long description (or its
// short one when the long one is empty), wrapped at the description width; True
// when the file exists afterwards and is not empty.
bool WriteFileIdDiz(const std::string& directory);

}  // namespace tvx
