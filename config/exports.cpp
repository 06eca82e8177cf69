/*
 * Looks up, counts, adds, removes and sorts the entries of an export array in place. The lookups
 * by address go through IndexOf, which ends at the first entry of zone 0, so the used entries must
 * stay without gaps. ExportAdd and ExportReplace hand the array to ExportSort after a change of
 * address, while ExportRemove keeps the order by shifting. IndexOf counts from 0, ExportSort from
 * 1.
 */
#include "config/exports.h"

#include <utility>

#include "common/address.h"

namespace tvx {

namespace {

// Strictly lower in zone, then net, node and point, each unsigned.
bool Lower(const netaddress& a, const netaddress& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  if (a.node != b.node) return a.node < b.node;
  return a.point < b.point;
}

// 0-based index of the entry of address among the used entries, -1 when absent.
int IndexOf(const ExportArray& array, const netaddress& address) {
  for (int i = 0; i < kMaxExportEntries; ++i) {
    const ExportEntry& e = array.Entries[i];
    if (e.Address.zone == 0) return -1;
    if (SameAddress(e.Address, address)) return i;
  }
  return -1;
}

ExportEntry& At(ExportArray& array, int n) { return array.Entries[n - 1]; }

}  // namespace

std::string_view ExportStatusLabel(std::uint8_t bit, bool mailEcho) {
  switch (bit) {
    case 0: return mailEcho ? "Send mail" : "Send files";
    case 1: return mailEcho ? "Receive mail" : "Receive files";
    case 2: return "PreRelease";
    case 3: return "Pause";
    case 4: return "None";
    case 5: return "Hold";
    case 6: return "Crash";
    case 7: return "Mandatory";
    default: return {};
  }
}

bool ExportFind(const ExportArray& array, const netaddress& address, std::uint8_t& status) {
  int i = IndexOf(array, address);
  if (i < 0) return false;
  status = array.Entries[i].Status;
  return true;
}

std::uint16_t ExportCount(const ExportArray& array, std::uint8_t mask) {
  std::uint16_t n = 0;
  for (const ExportEntry& e : array.Entries) {
    if (e.Address.zone == 0) break;
    // Mask 0 passes for any status, so ExportCount(array, 0) is also the 0-based index of the
    // first unused entry.
    if ((e.Status & mask) == mask) ++n;
  }
  return n;
}

bool ExportAdd(ExportArray& array, const netaddress& address, std::uint8_t status, std::uint16_t capacity) {
  if (int i = IndexOf(array, address); i >= 0) {
    array.Entries[i].Status = status;
    return false;
  }
  std::uint16_t used = ExportCount(array, 0);
  if (used >= capacity || used >= kMaxExportEntries) return false;
  array.Entries[used] = ExportEntry{address, status};
  ExportSort(array, 1, used + 1);
  return true;
}

bool ExportRemove(ExportArray& array, const netaddress& address) {
  int i = IndexOf(array, address);
  if (i < 0) return false;
  int used = ExportCount(array, 0);
  for (int j = i; j + 1 < used; ++j) array.Entries[j] = array.Entries[j + 1];
  // After the shift the last entry stands twice, so its old place is cleared. When the removed
  // entry was the last, nothing shifts and this alone removes it.
  array.Entries[used - 1] = ExportEntry{};
  return true;
}

bool ExportSetStatus(ExportArray& array, const netaddress& address, std::uint8_t status) {
  int i = IndexOf(array, address);
  if (i < 0) return false;
  array.Entries[i].Status = status;
  return true;
}

bool ExportReplace(ExportArray& array, const netaddress& oldAddress, const netaddress& newAddress) {
  int i = IndexOf(array, oldAddress);
  if (i < 0) return false;
  // Must precede the next test, which would find the entry itself under its own address and remove
  // it.
  if (SameAddress(oldAddress, newAddress)) return true;
  if (IndexOf(array, newAddress) >= 0) return ExportRemove(array, oldAddress);
  array.Entries[i].Address = newAddress;
  ExportSort(array, 1, 0);
  return true;
}

void ExportSort(ExportArray& array, int first, int last) {
  // Indices are ints: at 255 entries a byte index would wrap.
  if (last == 0) last = ExportCount(array, 0);
  if (last == 0 || first < 1 || last > kMaxExportEntries || first >= last) return;
  // A copy, because the swaps may move the entry it was taken from.
  netaddress pivot = At(array, (first + last) / 2).Address;
  int i = first, j = last;
  while (i <= j) {
    while (Lower(At(array, i).Address, pivot)) ++i;
    while (Lower(pivot, At(array, j).Address)) --j;
    if (i <= j) {
      std::swap(At(array, i), At(array, j));
      ++i;
      --j;
    }
  }
  // For nodes 3, 1, 2 the pivot is 1: one swap gives 1, 3, 2 with i at 2 and j at 1, so only
  // entries 2..3 are sorted again.
  if (first < j) ExportSort(array, first, j);
  if (i < last) ExportSort(array, i, last);
}

}  // namespace tvx
