// The text files around connections: an uplink's area list and the BBS upload log.
//
// Area list: lines read up to 255 characters, tabs as blanks, trimmed. Mode 0: the
// tag, a blank, the description (a line without a blank is a tag alone; empty lines
// are passed over). Other modes: a leading word, the tag, two more words, the
// description; empty lines and lines starting with ";" or "%" are passed over.
// Tags come back in capitals (a to z only).
//
// UPLOAD.LOG: "dd-mm-yy hh:mm:ss Upload of NAME         by TORVEX", the name padded
// with blanks to 13 characters, one line a file.
#pragma once

#include <cstdint>
#include <string>

#include "common/fileio.h"

namespace tvx {

// Reads lines until one yields a tag; False at the end of the file with nothing found.
// In mode 0 word2 and word3 stay empty.
bool ReadAreaListLine(TextFile& f, std::uint8_t mode, std::string& tag, std::string& word2, std::string& word3,
                      std::string& description);
// True and the line's description when the area list fileName holds tag (both
// compared in capitals); False when it cannot be opened or holds no such tag.
bool FindInAreaList(const std::string& fileName, const std::string& tag, std::uint8_t mode,
                    std::string& description);
// Appends one line for fileName to dir + "UPLOAD.LOG" (created when missing; nothing
// is written when it can be neither opened nor created). Control characters in the
// name are written as "_", so the entry stays one line.
void LogUpload(const std::string& dir, const std::string& fileName);

}  // namespace tvx
