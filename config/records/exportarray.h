// The export array: the systems connected to an area, a magic entry or a report.
//
// 255 entries of 9 bytes (a netaddress, then a status byte), numbered 1 to 255 in
// the system's terms (element n - 1 here). The used entries stand first without
// gaps; the first entry whose zone is 0 ends the list. The operations on it come
// with the data-file cache.
#pragma once

#include <cstdint>

#include "common/base/address_types.h"
#include "common/base/record_fields.h"

namespace tvx {

// Status bits of an export entry.
inline constexpr std::uint8_t kExportSend = 0x01;         // files or mail are sent to the system
inline constexpr std::uint8_t kExportReceive = 0x02;      // files or mail are accepted from it
inline constexpr std::uint8_t kExportPreRelease = 0x04;   // it gets pre-release copies (file echoes)
inline constexpr std::uint8_t kExportPaused = 0x08;       // sending to it is paused
inline constexpr std::uint8_t kExportStatusNone = 0x10;   // message status None
inline constexpr std::uint8_t kExportStatusHold = 0x20;   // message status Hold
inline constexpr std::uint8_t kExportStatusCrash = 0x40;  // message status Crash
inline constexpr std::uint8_t kExportMandatory = 0x80;    // the system may not disconnect itself

// Entries of an export array.
inline constexpr std::uint16_t kMaxExportEntries = 255;

struct ExportEntry {
  netaddress Address;   // 0, zone 0: unused
  std::uint8_t Status;  // 8, kExport* bits
};
TVX_RECORD_SIZE(ExportEntry, 9);
TVX_FIELD_AT(ExportEntry, Status, 8);

struct ExportArray {
  ExportEntry Entries[kMaxExportEntries];
};
TVX_RECORD_SIZE(ExportArray, 2295);

}  // namespace tvx
