// Operations on an export array (config/records/exportarray.h): the systems
// connected to an area, kept first without gaps and, after an add or a change of
// address, in ascending address order (zone, net, node, point, each unsigned).
//
// Positions are the system's 1-based entry numbers. A search runs from entry 1 and
// stops at the first entry with the address, at the first unused entry (zone 0,
// which hides every entry after it), or after entry 255.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/address_types.h"
#include "config/records/exportarray.h"

namespace tvx {

// The setup screens' label of a status bit (0..7) for a file echo or a mail echo.
std::string_view ExportStatusLabel(std::uint8_t bit, bool mailEcho);

// True and the entry's status when a used entry has that address; status untouched otherwise.
bool ExportFind(const ExportArray& array, const netaddress& address, std::uint8_t& status);
// The number of used entries; with a mask other than 0 only those with every bit of it.
std::uint16_t ExportCount(const ExportArray& array, std::uint8_t mask);
// Adds address with status in the first unused entry and sorts the used entries:
// True. A present address only takes the status: False. With `capacity` (at most
// 255; the record's configured MaxExports) entries used: False, nothing changes.
bool ExportAdd(ExportArray& array, const netaddress& address, std::uint8_t status,
               std::uint16_t capacity = kMaxExportEntries);
// Removes the entry of address, moving the later ones up and clearing the last: True.
bool ExportRemove(ExportArray& array, const netaddress& address);
// Sets the status of the entry of address; False when absent.
bool ExportSetStatus(ExportArray& array, const netaddress& address, std::uint8_t status);
// Gives the entry of oldAddress the address newAddress (its status stays) and sorts
// the used entries; False when oldAddress is absent. When newAddress is present
// already, the old entry is removed instead, so no address stands twice.
bool ExportReplace(ExportArray& array, const netaddress& oldAddress, const netaddress& newAddress);
// Sorts entries first..last (1-based) by address; last 0 means the number of used
// entries, and nothing happens when that is 0.
void ExportSort(ExportArray& array, int first, int last);

}  // namespace tvx
