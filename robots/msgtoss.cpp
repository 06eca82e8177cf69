#include "robots/msgtoss.h"

namespace tvx {

std::uint64_t SeenBySet::KeyOf(const netaddress& a) {
  return (std::uint64_t{a.zone.get()} << 48) | (std::uint64_t{a.net.get()} << 32) |
         (std::uint64_t{a.node.get()} << 16) | std::uint64_t{a.point.get()};
}

netaddress SeenBySet::AddressOf(std::uint64_t key) {
  netaddress a{};
  a.zone = static_cast<std::uint16_t>(key >> 48);
  a.net = static_cast<std::uint16_t>(key >> 32);
  a.node = static_cast<std::uint16_t>(key >> 16);
  a.point = static_cast<std::uint16_t>(key);
  return a;
}

void SeenBySet::Add(const netaddress& address, std::uint8_t status) {
  auto [it, fresh] = entries_.try_emplace(KeyOf(address), status);
  if (!fresh) it->second = static_cast<std::uint8_t>(it->second | status);
}

bool SeenBySet::Find(const netaddress& address, std::uint8_t& status) const {
  const auto it = entries_.find(KeyOf(address));
  if (it == entries_.end()) return false;
  status = it->second;
  return true;
}

bool SeenBySet::Marked(const netaddress& address) const {
  std::uint8_t status = 0;
  return Find(address, status) && (status & kSeenByMark) != 0;
}

}  // namespace tvx
