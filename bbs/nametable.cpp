/*
 * Maps names, folded to upper case, to lists of positions in an open-addressed array. Add, Find
 * and Take hash the name and let Probe walk from its home slot to the name or to the first empty
 * slot. That walk ends only because Add grows the array before it is more than half full, and it
 * finds names only because Erase closes the gaps it makes. Slots, nodes and the store for long
 * names refer to each other by index, so the vectors may move when they grow.
 */
#include "bbs/nametable.h"

#include <algorithm>
#include <bit>

#include "common/strings.h"

namespace tvx {

namespace {

// The slot count stays a power of two, since probing uses size - 1 as a mask. Eight names need 16
// slots; nine need 18, which rounds up to 32.
constexpr std::size_t kFirstSlots = 16;

// Slots for `names` names at a load of at most one half.
std::size_t SlotsFor(std::size_t names) { return std::max(kFirstSlots, std::bit_ceil(names * 2)); }

}  // namespace

std::int64_t NameTable::Positions::Iterator::operator*() const {
  return at_ ? first_ : table_->nodes_[static_cast<std::size_t>(node_)].position;
}

// Leaving the slot's own position only clears at_, because node_ already names the second
// position. After the last node node_ is -1, which equals end().
NameTable::Positions::Iterator& NameTable::Positions::Iterator::operator++() {
  if (at_)
    at_ = false;
  else
    node_ = table_->nodes_[static_cast<std::size_t>(node_)].next;
  return *this;
}

std::uint32_t NameTable::Hash(std::string_view name) {
  // FNV-1a over the folded characters, then mixed so that the low bits index well.
  std::uint32_t h = 2166136261u;
  // Folding before hashing gives "a.zip" and "A.ZIP" the same hash, and so the same home slot.
  for (const char c : name) {
    h ^= static_cast<unsigned char>(UpCase(c));
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

bool NameTable::Holds(const Slot& s, std::uint32_t hash, std::string_view name) const {
  if (s.hash != hash || s.length != name.size()) return false;
  const char* kept = name.size() <= kInlineName ? s.name : store_.data() + s.longAt;
  // The kept characters were folded when added, so only the name asked for is folded here.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (kept[i] != UpCase(name[i])) return false;
  return true;
}

// Needs a non-empty array: with no slots the mask would wrap and the first access would be out of
// range. Find and Take test for that first, and Add grows the array.
std::size_t NameTable::Probe(std::uint32_t hash, std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask)
    if (!Live(slots_[i]) || Holds(slots_[i], hash, name)) return i;
}

void NameTable::Reserve(std::size_t names) {
  if (SlotsFor(names) > slots_.size()) Grow(SlotsFor(names));
}

// Also called with the present size, to rebuild the store without the characters of names taken
// out.
void NameTable::Grow(std::size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  std::string oldStore;
  oldStore.swap(store_);
  store_.reserve(storeLive_);
  const std::uint32_t oldGeneration = generation_;
  // New slots carry generation 0, so with the table at 1 they all count as empty until filled.
  generation_ = 1;
  const std::size_t mask = slots_.size() - 1;
  for (Slot& s : old) {
    if (s.generation != oldGeneration) continue;
    if (s.length > kInlineName) {
      const std::size_t at = store_.size();
      store_.append(oldStore, s.longAt, s.length);
      s.longAt = static_cast<std::uint32_t>(at);
    }
    s.generation = generation_;
    // The kept hash places the slot again without reading its name. No comparison is needed, as
    // the names in the old array are distinct.
    std::size_t i = s.hash & mask;
    while (Live(slots_[i])) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::int32_t NameTable::NewNode(std::int64_t position) {
  if (freeNodes_ >= 0) {
    const std::int32_t n = freeNodes_;
    Node& node = nodes_[static_cast<std::size_t>(n)];
    freeNodes_ = node.next;
    node = {position, -1};
    return n;
  }
  nodes_.push_back({position, -1});
  return static_cast<std::int32_t>(nodes_.size() - 1);
}

void NameTable::Add(std::string_view name, std::int64_t position) {
  // Growing comes before Probe, because it replaces the array that s refers to below. With 16
  // slots the eighth name still fits (16 > 16 is false), and the ninth grows the array to 32.
  if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) Grow(SlotsFor(size_ + 1));
  // Names taken out leave their characters in the store: it is compacted once
  // they outweigh the live ones.
  else if (store_.size() > 2 * storeLive_ + 4096) Grow(slots_.size());
  const std::uint32_t hash = Hash(name);
  Slot& s = slots_[Probe(hash, name)];
  if (Live(s)) {
    const std::int32_t n = NewNode(position);
    // last is -1 while the name has only the position in its slot, so the new node becomes the
    // second. Otherwise it is linked behind the last one, which keeps the order of adding.
    if (s.last < 0)
      s.more = n;
    else
      nodes_[static_cast<std::size_t>(s.last)].next = n;
    s.last = n;
    ++s.count;
    return;
  }
  // The slot may still hold the fields of an erased or cleared name, so it is reset in full before
  // it is filled.
  s = Slot{};
  s.generation = generation_;
  s.hash = hash;
  s.first = position;
  s.count = 1;
  s.length = static_cast<std::uint16_t>(name.size());
  char* kept = s.name;
  if (name.size() > kInlineName) {
    s.longAt = static_cast<std::uint32_t>(store_.size());
    store_.resize(store_.size() + name.size());
    storeLive_ += name.size();
    // Taken after the resize, which may move the store's characters.
    kept = store_.data() + s.longAt;
  }
  for (std::size_t i = 0; i < name.size(); ++i) kept[i] = UpCase(name[i]);
  ++size_;
}

NameTable::Positions NameTable::Find(std::string_view name) const {
  Positions p;
  p.table_ = this;
  if (slots_.empty()) return p;
  const Slot& s = slots_[Probe(Hash(name), name)];
  if (!Live(s)) return p;
  p.held_ = true;
  p.first_ = s.first;
  p.more_ = s.more;
  p.count_ = s.count;
  return p;
}

bool NameTable::Take(std::string_view name, std::vector<std::int64_t>& out) {
  if (slots_.empty()) return false;
  const std::size_t at = Probe(Hash(name), name);
  Slot& s = slots_[at];
  if (!Live(s)) return false;
  out.push_back(s.first);
  for (std::int32_t n = s.more; n >= 0;) {
    Node& node = nodes_[static_cast<std::size_t>(n)];
    out.push_back(node.position);
    // Read before the node joins the free list, which overwrites its next.
    const std::int32_t next = node.next;
    node.next = freeNodes_;
    freeNodes_ = n;
    n = next;
  }
  // Must come before Erase, which may move another name into this slot. The characters stay in the
  // store until Grow copies the live ones.
  if (s.length > kInlineName) storeLive_ -= s.length;
  Erase(at);
  --size_;
  return true;
}

void NameTable::Erase(std::size_t at) {
  // Moves back every slot after the gap that its probe from home passes the gap on,
  // so that each name stays reachable from its home without a tombstone.
  const std::size_t mask = slots_.size() - 1;
  std::size_t gap = at;
  for (std::size_t i = (at + 1) & mask; Live(slots_[i]); i = (i + 1) & mask) {
    // With 16 slots, a gap at 3 and a name at 5: home 2 gives 3 >= 2, so the name moves into the
    // gap; home 4 gives 1 >= 2, so it stays, as its probe never crosses 3. The mask keeps this
    // right across the end of the array.
    const std::size_t home = slots_[i].hash & mask;
    // Distance from home to i and to the gap, going round the array.
    if (((i - home) & mask) >= ((i - gap) & mask)) {
      slots_[gap] = slots_[i];
      gap = i;
    }
  }
  // Any generation but the table's own marks a slot as empty.
  slots_[gap].generation = generation_ - 1;
}

void NameTable::Clear() {
  if (++generation_ == 0) {
    // Once every 2^32 clears the old generations could come back: forget them all.
    for (Slot& s : slots_) s.generation = 0;
    generation_ = 1;
  }
  nodes_.clear();
  store_.clear();
  storeLive_ = 0;
  // The free list points into nodes_, so it must be emptied together with it.
  freeNodes_ = -1;
  size_ = 0;
}

}  // namespace tvx
