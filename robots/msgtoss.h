// Tossing one packed message: where it belongs, whether it is a duplicate, and the
// SEEN-BY set it leaves with.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/base/address_types.h"

namespace tvx {

// Status bit of an address read from the message's own SEEN-BY lines.
inline constexpr std::uint8_t kSeenByMark = 0x04;

// The systems a message was seen by, in address order, each with its status. Unlike
// an export array it holds any number of addresses: a long SEEN-BY list is never cut.
class SeenBySet {
 public:
  // Adds the address, or adds the status bits to the entry it has.
  void Add(const netaddress& address, std::uint8_t status);
  // True when the address is in the set; its status in `status`.
  bool Find(const netaddress& address, std::uint8_t& status) const;
  // True when the address is in the set with kSeenByMark.
  bool Marked(const netaddress& address) const;
  void Clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  // Calls f(address, status) for every entry in address order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [key, status] : entries_) f(AddressOf(key), status);
  }

 private:
  static std::uint64_t KeyOf(const netaddress& a);
  static netaddress AddressOf(std::uint64_t key);
  std::map<std::uint64_t, std::uint8_t> entries_;
};

}  // namespace tvx
