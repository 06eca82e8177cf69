// The lines of a listing in memory, and where a rewrite puts a new entry.
//
// A rewrite drops every entry whose first word is a removed name (with the
// continuation lines right after it) and puts the new entry: with appendAtEnd at
// the end; otherwise once the first trigger has been passed (a removed entry, or a
// kept entry whose name matches the place pattern), in front of the first kept
// line after it that is no continuation line and either no entry (a blank line, a
// comment) or an entry whose name sorts after the new one; a kept pattern match
// that itself sorts after the new name takes it in front of itself; with no such
// place, at the end.
//
// The lines are kept in a balanced tree by place, each subtree knowing its greatest
// name (lines of no entry count as greatest, continuation lines as least), and the
// first words in an index by name: one rewrite costs about log N plus the names
// that share the pattern's literal start, so a batch of N additions stays near
// N log N.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

class ListingText {
 public:
  // `storageType` 17 lines begin with a path word that is not the name.
  explicit ListingText(std::uint8_t storageType = 0);

  // Takes the lines (each without its line end) as the whole listing.
  void Assign(const std::vector<std::string>& lines);
  // Drops the entries of `removeNames` (compared without regard to case) and,
  // when `newName` is not empty, puts `newLines` (the new entry) by the rule above.
  void Apply(const std::vector<std::string>& removeNames, std::string_view newName,
             std::string_view placePattern, bool appendAtEnd, const std::vector<std::string>& newLines);
  // The lines in order.
  std::vector<std::string> Lines() const;
  // The listing as written: every line followed by LF.
  std::string Bytes() const;
  std::size_t Count() const;

 private:
  using NameIndex = std::map<std::string, std::vector<std::uint32_t>, std::less<>>;
  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;
  // Places a line takes in the search for the new entry's place.
  enum class Kind : std::uint8_t { Least, Name, Greatest };
  struct Node {
    std::string text;
    std::string name;  // first word upper-cased; empty when the line has none
    Kind kind = Kind::Least;
    bool continuation = false;
    bool removed = false;
    std::uint32_t left = kNil, right = kNil, parent = kNil;
    std::uint32_t prio = 0, size = 1;
    std::uint32_t top = kNil;  // the node of greatest place in the subtree
    std::uint64_t key = 0;     // the name's first bytes in an order-keeping form
  };

  std::uint32_t NewNode(const std::string& text);
  void FreeTree(std::uint32_t t);
  std::uint32_t Size(std::uint32_t t) const { return t == kNil ? 0 : nodes_[t].size; }
  bool Above(std::uint32_t a, std::uint32_t b) const;
  bool AboveName(std::uint32_t a, const std::string& name, std::uint64_t key) const;
  void Update(std::uint32_t t);
  void Split(std::uint32_t t, std::uint32_t k, std::uint32_t& l, std::uint32_t& r);
  std::uint32_t Merge(std::uint32_t l, std::uint32_t r);
  std::uint32_t Position(std::uint32_t x) const;
  std::uint32_t Next(std::uint32_t x) const;
  std::uint32_t FirstAbove(std::uint32_t t, std::uint32_t from, const std::string& name, std::uint64_t key) const;
  void InsertAt(std::uint32_t pos, const std::vector<std::string>& lines);
  void EraseRange(std::uint32_t pos, std::uint32_t count);
  void Retop(std::uint32_t x);
  template <typename Visit>
  void InOrder(Visit visit) const;

  std::uint8_t type_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_;
  std::uint32_t root_ = kNil;
  std::uint32_t seed_ = 0x9E3779B9u;
  std::unordered_map<std::string, std::vector<std::uint32_t>> byName_;  // every first word: for removals
  NameIndex entries_;  // first words of entry form, in order: what the place pattern looks through
};

}  // namespace tvx
