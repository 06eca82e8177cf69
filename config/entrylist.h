// An ordered list of fixed-size byte entries with positional access.
//
// The in-memory index of an indexed data file: entries are reached, inserted and
// removed by 0-based position in O(log n) each (a balanced tree that counts the
// entries below each node), and the place of a key in a sorted list is found by a
// descent in O(log n). The entry size is given at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvx {

class EntryList {
 public:
  explicit EntryList(std::size_t entrySize = 1) : entrySize_(entrySize ? entrySize : 1) {}

  // Empties the list and sets the size of its entries.
  void Reset(std::size_t entrySize);
  void clear();
  std::size_t size() const { return root_ ? count_[root_] : 0; }
  std::size_t entrySize() const { return entrySize_; }

  // The bytes of the entry at pos. REQUIRES: pos < size().
  const std::uint8_t* at(std::size_t pos) const { return Bytes(Find(pos)); }
  std::uint8_t* at(std::size_t pos) { return Bytes(Find(pos)); }
  // Inserts a copy of entrySize() bytes before position pos. REQUIRES: pos <= size().
  void insert(std::size_t pos, const std::uint8_t* bytes);
  // Removes the entry at pos. REQUIRES: pos < size().
  void erase(std::size_t pos);
  // Replaces the list by `count` entries laid out back to back.
  void assign(const std::uint8_t* bytes, std::size_t count);
  // All entries back to back, in order.
  std::vector<std::uint8_t> bytes() const;

  // In a list sorted so that sign(entry) is -1, then 0, then 1 along it: the first
  // position whose sign is above `limit` (limit -1: the first entry not below the
  // key; 0: the first entry above it).
  template <typename Sign>
  std::size_t Bound(Sign&& sign, int limit) const {
    std::size_t pos = 0;
    for (std::uint32_t t = root_; t != 0;) {
      if (sign(Bytes(t)) <= limit) {
        pos += count_[left_[t]] + 1;
        t = right_[t];
      } else {
        t = left_[t];
      }
    }
    return pos;
  }

  // Calls fn(position, bytes) for each entry in order until fn returns false.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    std::vector<std::uint32_t> stack;
    std::size_t pos = 0;
    std::uint32_t t = root_;
    while (t != 0 || !stack.empty()) {
      while (t != 0) {
        stack.push_back(t);
        t = left_[t];
      }
      t = stack.back();
      stack.pop_back();
      if (!fn(pos++, static_cast<const std::uint8_t*>(Bytes(t)))) return;
      t = right_[t];
    }
  }

 private:
  std::uint32_t NewNode(const std::uint8_t* bytes);
  std::uint32_t Find(std::size_t pos) const;
  void Split(std::uint32_t t, std::size_t k, std::uint32_t& l, std::uint32_t& r);
  std::uint32_t Merge(std::uint32_t l, std::uint32_t r);
  void Fix(std::uint32_t t) { count_[t] = count_[left_[t]] + count_[right_[t]] + 1; }
  const std::uint8_t* Bytes(std::uint32_t t) const { return pool_.data() + (t - 1) * entrySize_; }
  std::uint8_t* Bytes(std::uint32_t t) { return pool_.data() + (t - 1) * entrySize_; }

  std::size_t entrySize_;
  std::uint32_t root_ = 0;
  // Node 0 is the empty tree; node t's entry is at pool_[(t - 1) * entrySize_].
  std::vector<std::uint32_t> left_{0}, right_{0}, count_{0}, priority_{0};
  std::vector<std::uint8_t> pool_;
  std::vector<std::uint32_t> free_;
  std::uint32_t seed_ = 0x9E3779B9u;
};

}  // namespace tvx
