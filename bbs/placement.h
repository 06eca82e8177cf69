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
// A sorted listing (lines of no entry only before the first entry and after the
// last, the entries in strictly rising name order) is kept as it was read, with
// the changes beside it: a rewrite that leaves it sorted only notes its removals
// and its new entry, and the lines are put together in one merge pass when they
// are asked for. The first rewrite that would leave it unsorted (and any listing
// read unsorted) moves the lines into a balanced tree by place, each subtree
// knowing its greatest name (lines of no entry count as greatest, continuation
// lines as least), with the first words in an index by name: one rewrite then
// costs about log N plus the names a pattern look-up visits, which are only
// those of the name and extension lengths the pattern can match that begin with
// its literal start (with many of them, the first match is looked for from the
// top before the place of each is looked up). Either way a batch of N additions
// stays near N log N. The texts are kept in blocks that are freed whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvx {

class ListingText {
 public:
  // `storageType` 17 lines begin with a path word that is not the name.
  explicit ListingText(std::uint8_t storageType = 0);
  ~ListingText();
  ListingText(const ListingText&) = delete;
  ListingText& operator=(const ListingText&) = delete;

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
  // True while the listing is kept sorted beside its changes (no tree built).
  bool KeptSorted() const { return sorted_ != nullptr; }

 private:
  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;
  // Places a line takes in the search for the new entry's place.
  enum class Kind : std::uint8_t { Least, Name, Greatest };
  struct Node {
    const char* text = nullptr;
    const char* name = nullptr;  // first word upper-cased; none when nameLen is 0
    std::uint32_t textLen = 0;
    std::uint16_t nameLen = 0;
    Kind kind = Kind::Least;
    bool continuation = false;
    bool removed = false;
    std::uint32_t left = kNil, right = kNil, parent = kNil;
    std::uint32_t prio = 0, size = 1;
    std::uint32_t top = kNil;  // the node of greatest place in the subtree
    std::uint64_t key = 0;     // the name's first bytes in an order-keeping form
    std::uint32_t prevSame = kNil, nextSame = kNil;  // the other lines of this first word
    std::uint32_t prevEntry = kNil, nextEntry = kNil;  // the other entries of this name
    std::string_view Text() const { return {text, textLen}; }
    std::string_view Name() const { return {name, nameLen}; }
  };
  class Arena;
  class NameTable;
  struct Sorted;
  struct Line;

  std::uint32_t NewNode(std::string_view text);
  void FreeTree(std::uint32_t t);
  std::uint32_t Size(std::uint32_t t) const { return t == kNil ? 0 : nodes_[t].size; }
  bool Above(std::uint32_t a, std::uint32_t b) const;
  bool AboveName(std::uint32_t a, std::string_view name, std::uint64_t key) const;
  void Update(std::uint32_t t);
  void Split(std::uint32_t t, std::uint32_t k, std::uint32_t& l, std::uint32_t& r);
  std::uint32_t Merge(std::uint32_t l, std::uint32_t r);
  std::uint32_t Position(std::uint32_t x) const;
  std::uint32_t Next(std::uint32_t x) const;
  std::uint32_t FirstAbove(std::uint32_t t, std::uint32_t from, std::string_view name, std::uint64_t key) const;
  template <typename Texts>
  void InsertAt(std::uint32_t pos, const Texts& lines);
  void EraseRange(std::uint32_t pos, std::uint32_t count);
  void Retop(std::uint32_t x);
  void IndexEntry(std::uint32_t id);
  void UnindexEntry(std::uint32_t id);
  template <typename Visit>
  void Candidates(std::string_view pattern, Visit visit) const;
  void ApplyToTree(const std::vector<std::string>& removeNames, std::string_view newName,
                   std::string_view placePattern, bool appendAtEnd, const std::vector<std::string>& newLines);
  bool ApplySorted(const std::vector<std::string>& removeNames, std::string_view newName,
                   std::string_view placePattern, bool appendAtEnd, const std::vector<std::string>& newLines);
  void LeaveSorted();
  template <typename Visit>
  void InOrder(Visit visit) const;

  std::uint8_t type_;
  std::unique_ptr<Arena> arena_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_;
  std::uint32_t root_ = kNil;
  std::uint32_t seed_ = 0x9E3779B9u;
  std::unique_ptr<NameTable> byName_;  // first line of every first word: for removals
  // An entry name of the index and the first node of that name.
  struct EntrySlot {
    std::array<char, 12> chars{};
    std::uint8_t size = 0;
    std::uint32_t head = kNil;
    std::string_view Name() const { return {chars.data(), size}; }
  };
  // The entries in buckets by the lengths of their name part and extension and by
  // their first characters: what a place pattern looks through.
  std::unordered_map<std::uint64_t, std::vector<EntrySlot>> entries_;
  std::vector<std::vector<std::uint64_t>> shapeBuckets_;  // the buckets of each pair of lengths
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> firstChar_;  // ... and first character
  std::unique_ptr<Sorted> sorted_;  // the sorted listing and its changes; null once in the tree
};

}  // namespace tvx
