// The processing log of one TIC, the duplicate database of received files
// ("FILEDUPE.TVX" in the setup directory, a B-tree of 32-bit keys) and the
// disposal of refused TICs with their log ("BADTICS.LOG").
//
// Duplicate keys are CRC-32 sums of the file name, its base name (up to the first
// ".") and the area tag, each taken in capitals, and the TIC's CRC, chosen by the
// configured mode; sums wrap in 32 bits. Key 0 is never stored, so a file whose
// key is 0 is never a duplicate.
//
// A refused TIC moves only itself and its own file (the TIC's FILE, found without
// regard to case in the TIC's directory, a regular file) to the duplicate or bad
// TIC directory; a name taken there gets the next free numbered form, so nothing
// is overwritten and no bad TIC is met again every run.
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

// Logs CurTic's processing lines; the information text ("|" between parts) is
// consumed.
void LogTicDetails(const std::string& ticPath, std::string& info, bool duplicate);
// The duplicate key of a file by the configured mode (0 to 9, above 9 as 0).
std::uint32_t TicDupeKey(const std::string& fileName, const std::string& area, const std::string& crc);
// Records the file in the duplicate database (not for key 0).
void AddTicDupe(const std::string& fileName, const std::string& area, const std::string& crc);
// True when the file's key is in the duplicate database; false when it cannot be opened.
[[nodiscard]] bool IsTicDupe(const std::string& fileName, const std::string& area, const std::string& crc);
// Logs and moves a refused TIC (ticDir with its trailing "/") and its file;
// result is the validation's (3 a duplicate).
void HandleBadTic(const std::string& ticDir, const std::string& ticName, std::uint8_t result,
                  const std::string& errorText);

}  // namespace tvx
