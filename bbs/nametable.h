// Record positions by file name, names compared without regard to case (a..z as
// A..Z, as UpStr folds them).
//
// One flat array of slots with open addressing (linear probing, and a removal
// that shifts the slots after it back, so no tombstones build up). A name of up
// to 12 characters (every 8.3 name) is kept folded in its slot; a longer one in
// one character store the table shares, so no name costs an allocation of its
// own. A name's first position sits in its slot, further ones in a shared node
// list. Clear forgets everything in constant time (slots carry the generation
// they were filled in); Reserve sizes the array for a number of names so that a
// batch that knows its size never grows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class NameTable {
 public:
  // The characters of a name kept in its slot.
  static constexpr std::size_t kInlineName = 12;

  // The positions of one name, in the order they were added.
  class Positions {
   public:
    class Iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::int64_t;
      using difference_type = std::ptrdiff_t;
      std::int64_t operator*() const;
      Iterator& operator++();
      Iterator operator++(int) {
        Iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const Iterator& other) const { return at_ == other.at_ && node_ == other.node_; }

     private:
      friend class Positions;
      Iterator(const NameTable* table, std::int64_t first, std::int32_t node, bool atFirst)
          : table_(table), first_(first), node_(node), at_(atFirst) {}
      const NameTable* table_;
      std::int64_t first_;
      std::int32_t node_;  // the node after the slot's own position (-1: none)
      bool at_;            // at the slot's own position
    };

    bool empty() const { return !held_; }
    std::size_t size() const { return count_; }
    // REQUIRES: !empty().
    std::int64_t front() const { return first_; }
    Iterator begin() const { return {table_, first_, more_, held_}; }
    Iterator end() const { return {table_, first_, -1, false}; }

   private:
    friend class NameTable;
    const NameTable* table_ = nullptr;
    std::int64_t first_ = 0;
    std::int32_t more_ = -1;
    std::size_t count_ = 0;
    bool held_ = false;
  };

  // Room for `names` names without growing (more may still be added).
  void Reserve(std::size_t names);
  // Adds a position to the name's, after those it holds. REQUIRES: the name has at
  // most 65,535 characters.
  void Add(std::string_view name, std::int64_t position);
  // The name's positions (none: empty). Valid until the table next changes.
  Positions Find(std::string_view name) const;
  // Takes the name out, appending its positions to `out`; false when not held.
  bool Take(std::string_view name, std::vector<std::int64_t>& out);
  // Forgets every name, keeping the room.
  void Clear();
  // The names held.
  std::size_t Size() const { return size_; }
  // The slots of the array (a power of two, 0 before the first Add or Reserve).
  std::size_t Capacity() const { return slots_.size(); }

 private:
  struct Slot {
    std::uint32_t generation = 0;  // live when it is the table's
    std::uint32_t hash = 0;
    std::int64_t first = 0;        // the first position
    std::int32_t more = -1;        // the node of the second (-1: none)
    std::int32_t last = -1;        // the node of the last (-1: none)
    std::uint32_t count = 0;       // positions held
    std::uint32_t longAt = 0;      // where a longer name starts in the store
    std::uint16_t length = 0;
    char name[kInlineName] = {};   // a name of up to kInlineName characters, folded
  };
  struct Node {
    std::int64_t position;
    std::int32_t next;
  };

  static std::uint32_t Hash(std::string_view name);
  bool Live(const Slot& s) const { return s.generation == generation_; }
  bool Holds(const Slot& s, std::uint32_t hash, std::string_view name) const;
  // The slot of the name, or of the empty slot where it would go.
  std::size_t Probe(std::uint32_t hash, std::string_view name) const;
  void Grow(std::size_t slots);
  void Erase(std::size_t at);
  std::int32_t NewNode(std::int64_t position);

  std::vector<Slot> slots_;
  std::vector<Node> nodes_;
  std::string store_;              // longer names, folded, one after another
  std::size_t storeLive_ = 0;      // bytes of the store that live names use
  std::int32_t freeNodes_ = -1;    // nodes of taken names, for reuse
  std::uint32_t generation_ = 1;
  std::size_t size_ = 0;
};

}  // namespace tvx
