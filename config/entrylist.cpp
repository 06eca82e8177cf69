/*
 * Keeps the entries in a treap whose nodes are indices into parallel arrays, ordered by position,
 * not by content. count_ holds the size of each subtree, which turns a position into a path down
 * from the root. Inserts and erases cut the tree with Split and rejoin it with Merge, and both
 * recompute counts on the way back up. Index 0 is the empty tree with count 0, so a missing child
 * needs no test.
 */
#include "config/entrylist.h"

#include <cstring>

namespace tvx {

void EntryList::Reset(std::size_t entrySize) {
  entrySize_ = entrySize ? entrySize : 1;
  clear();
}

void EntryList::clear() {
  root_ = 0;
  left_.assign(1, 0);
  right_.assign(1, 0);
  count_.assign(1, 0);
  priority_.assign(1, 0);
  pool_.clear();
  free_.clear();
}

// bytes must not point into pool_, which may move when it grows, before the copy is made.
std::uint32_t EntryList::NewNode(const std::uint8_t* bytes) {
  // xorshift: the priorities only balance the tree, they never show in the order.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  std::uint32_t t;
  if (!free_.empty()) {
    t = free_.back();
    free_.pop_back();
  } else {
    left_.push_back(0);
    right_.push_back(0);
    count_.push_back(0);
    priority_.push_back(0);
    pool_.resize(pool_.size() + entrySize_);
    t = static_cast<std::uint32_t>(left_.size() - 1);
  }
  left_[t] = right_[t] = 0;
  count_[t] = 1;
  priority_[t] = seed_;
  std::memcpy(Bytes(t), bytes, entrySize_);
  return t;
}

std::uint32_t EntryList::Find(std::size_t pos) const {
  std::uint32_t t = root_;
  while (t != 0) {
    std::size_t l = count_[left_[t]];
    if (pos < l) {
      t = left_[t];
    } else if (pos == l) {
      return t;
    } else {
      // Skips the left subtree and this node: with 3 entries on the left, position 5 becomes 1 on
      // the right.
      pos -= l + 1;
      t = right_[t];
    }
  }
  return 0;  // unreachable under the REQUIRES of the callers
}

void EntryList::Split(std::uint32_t t, std::size_t k, std::uint32_t& l, std::uint32_t& r) {
  if (t == 0) {
    l = r = 0;
    return;
  }
  if (count_[left_[t]] < k) {
    // right_[t] can be source and result at once, since Split takes the root by value.
    Split(right_[t], k - count_[left_[t]] - 1, right_[t], r);
    l = t;
  } else {
    Split(left_[t], k, l, left_[t]);
    r = t;
  }
  Fix(t);
}

std::uint32_t EntryList::Merge(std::uint32_t l, std::uint32_t r) {
  if (l == 0) return r;
  if (r == 0) return l;
  if (priority_[l] > priority_[r]) {
    right_[l] = Merge(right_[l], r);
    Fix(l);
    return l;
  }
  left_[r] = Merge(l, left_[r]);
  Fix(r);
  return r;
}

void EntryList::insert(std::size_t pos, const std::uint8_t* bytes) {
  std::uint32_t l, r;
  Split(root_, pos, l, r);
  root_ = Merge(Merge(l, NewNode(bytes)), r);
}

void EntryList::erase(std::size_t pos) {
  std::uint32_t l, mid, r;
  Split(root_, pos, l, r);
  Split(r, 1, mid, r);
  if (mid != 0) free_.push_back(mid);
  root_ = Merge(l, r);
}

void EntryList::assign(const std::uint8_t* bytes, std::size_t count) {
  clear();
  for (std::size_t i = 0; i < count; ++i) root_ = Merge(root_, NewNode(bytes + i * entrySize_));
}

std::vector<std::uint8_t> EntryList::bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(size() * entrySize_);
  ForEach([&](std::size_t, const std::uint8_t* e) {
    out.insert(out.end(), e, e + entrySize_);
    return true;
  });
  return out;
}

}  // namespace tvx
