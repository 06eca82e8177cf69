#include "bbs/placement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

#include "bbs/listing.h"
#include "common/strings.h"
#include "common/wildcard.h"

namespace tvx {
namespace {

// The start of a pattern that every matching name begins with: up to the first
// wildcard or ".".
std::string_view LiteralStart(std::string_view pattern) {
  return pattern.substr(0, pattern.find_first_of("*?@#.["));
}

// The first eight bytes of the name part, a NUL, then (with a ".") 1 and the
// extension, as a big-endian number: numbers in this form that differ order the
// names as FileNameGreater does; equal ones leave the order to it.
std::uint64_t NameKey(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::array<unsigned char, 8> form{};
  std::size_t n = 0;
  const auto put = [&](unsigned char c) {
    if (n < form.size()) form[n++] = c;
  };
  for (char c : name.substr(0, std::min(dot, std::size_t{8}))) put(static_cast<unsigned char>(c));
  put(0);
  if (dot != std::string_view::npos) {
    put(1);
    for (char c : name.substr(dot + 1, 8)) put(static_cast<unsigned char>(c));
  }
  std::uint64_t key = 0;
  for (unsigned char c : form) key = (key << 8) | c;
  return key;
}

// Names (upper-cased) in the order of the listing: FileNameGreater's, rising.
bool NameBefore(std::string_view a, std::uint64_t ka, std::string_view b, std::uint64_t kb) {
  if (ka != kb) return ka < kb;
  return FileNameGreater(b, a);
}

// False when the name cannot match a pattern without "*" of its length whose last
// "." stands where the name's does (both in capitals): the fixed forms then line up
// place by place, so one literal character that differs decides. True otherwise
// (MatchWildcard decides).
bool MayMatch(std::string_view pattern, std::string_view name) {
  if (pattern.size() != name.size() || pattern.find('*') != std::string_view::npos ||
      pattern.rfind('.') != name.rfind('.'))
    return true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char p = pattern[i];
    if (p != '?' && p != '@' && p != '#' && p != name[i]) return false;
  }
  return true;
}

bool Matches(std::string_view pattern, std::string_view name) {
  return MayMatch(pattern, name) && MatchWildcard(pattern, name);
}

// The lengths of a name's part and extension as the wildcard match parts them:
// after the last "/", at the last ".".
struct NameShape {
  std::size_t part = 0, ext = 0;
};
NameShape ShapeOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name.size(), 0};
  return {dot, name.size() - dot - 1};
}

// Matches whose places are looked up one by one; with more, the lines from the
// top are looked at first, up to this many a match.
constexpr std::size_t kFewMatches = 16, kStepsPerMatch = 32;

// Shapes go up to a whole entry name: 12 characters.
constexpr std::size_t kShapes = 13;

// The bucket of the entry index that holds the names of a shape beginning with
// `prefix` (at most kBucketChars characters: the whole name when shorter).
constexpr std::size_t kBucketChars = 2;
std::uint64_t BucketKey(NameShape shape, std::string_view prefix) {
  std::uint64_t key = shape.part | shape.ext << 4 | prefix.size() << 8;
  for (std::size_t i = 0; i < prefix.size(); ++i) key |= std::uint64_t{static_cast<unsigned char>(prefix[i])} << (16 + 8 * i);
  return key;
}
// The buckets of a shape (its place in the table of shapes) whose names begin with c.
std::uint32_t FirstCharKey(std::size_t shape, char c) {
  return static_cast<std::uint32_t>(shape << 8 | static_cast<unsigned char>(c));
}
std::string_view BucketPrefix(std::uint64_t key, std::array<char, kBucketChars>& chars) {
  const std::size_t size = (key >> 8) & 0xF;
  for (std::size_t i = 0; i < size; ++i) chars[i] = static_cast<char>((key >> (16 + 8 * i)) & 0xFF);
  return {chars.data(), size};
}

// The shortest and longest part of a name that a part of a pattern without "*"
// matches: the pattern's characters past the name's end meet the blanks that pad
// it, which only "?" matches.
std::pair<std::size_t, std::size_t> PartLengths(std::string_view part) {
  const std::size_t last = part.find_last_not_of('?');
  return {last == std::string_view::npos ? 0 : last + 1, part.size()};
}

std::uint64_t HashName(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

// Line texts in blocks that stay where they are until the listing goes.
class ListingText::Arena {
 public:
  std::string_view Keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > room_) {
      const std::size_t size = std::max(kBlock, s.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      at_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(at_, s.data(), s.size());
    const std::string_view kept(at_, s.size());
    at_ += s.size();
    room_ -= s.size();
    return kept;
  }
  void Clear() {
    blocks_.clear();
    at_ = nullptr;
    room_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t room_ = 0;
};

// The lines of each first word: an open-addressing table of the first node of
// each, the others chained through the nodes.
class ListingText::NameTable {
 public:
  void Clear() {
    slots_.assign(64, kNil);
    used_ = 0;
  }
  std::uint32_t Find(const std::vector<Node>& nodes, std::string_view name) const {
    const std::size_t at = Slot(nodes, name);
    return at == kNone ? kNil : slots_[at];
  }
  void Link(std::vector<Node>& nodes, std::uint32_t id) {
    const std::string_view name = nodes[id].Name();
    const std::size_t at = Slot(nodes, name);
    if (at != kNone) {
      const std::uint32_t head = slots_[at];
      nodes[id].nextSame = nodes[head].nextSame;
      nodes[id].prevSame = head;
      if (nodes[head].nextSame != kNil) nodes[nodes[head].nextSame].prevSame = id;
      nodes[head].nextSame = id;
      return;
    }
    if ((used_ + 1) * 2 > slots_.size()) Grow(nodes);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = HashName(name) & mask;
    while (slots_[i] != kNil && slots_[i] != kGone) i = (i + 1) & mask;
    if (slots_[i] == kNil) ++used_;
    slots_[i] = id;
    nodes[id].prevSame = nodes[id].nextSame = kNil;
  }
  void Unlink(std::vector<Node>& nodes, std::uint32_t id) {
    Node& n = nodes[id];
    if (n.prevSame != kNil) {
      nodes[n.prevSame].nextSame = n.nextSame;
      if (n.nextSame != kNil) nodes[n.nextSame].prevSame = n.prevSame;
    } else {
      const std::size_t at = Slot(nodes, n.Name());
      if (at == kNone) return;
      slots_[at] = n.nextSame != kNil ? n.nextSame : kGone;
      if (n.nextSame != kNil) nodes[n.nextSame].prevSame = kNil;
    }
    n.prevSame = n.nextSame = kNil;
  }

 private:
  static constexpr std::uint32_t kGone = 0xFFFFFFFEu;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t Slot(const std::vector<Node>& nodes, std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = HashName(name) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kNil) return kNone;
      if (slots_[i] != kGone && nodes[slots_[i]].Name() == name) return i;
    }
  }
  void Grow(std::vector<Node>& nodes) {
    std::vector<std::uint32_t> heads;
    for (std::uint32_t s : slots_)
      if (s != kNil && s != kGone) heads.push_back(s);
    std::size_t size = slots_.size();
    while ((heads.size() + 1) * 4 > size) size *= 2;
    slots_.assign(size, kNil);
    used_ = heads.size();
    for (std::uint32_t h : heads) {
      std::size_t i = HashName(nodes[h].Name()) & (size - 1);
      while (slots_[i] != kNil) i = (i + 1) & (size - 1);
      slots_[i] = h;
    }
  }

  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(64, kNil);
  std::size_t used_ = 0;  // slots that are no longer empty (names and gone ones)
};

// What a line is in the search for a place.
struct ListingText::Line {
  std::string_view text;
  std::string name;  // first word upper-cased; empty when the line has none
  Kind kind = Kind::Least;
  bool continuation = false;
  std::uint64_t key = 0;

  Line(std::string_view t, std::uint8_t type) : text(t) {
    const std::string_view piece = t.substr(0, kListingPiece);
    if (piece.empty()) {
      kind = Kind::Greatest;
    } else if (IsContinuationLine(piece)) {
      continuation = true;
    } else {
      name = UpStr(ListingNameWord(piece, type));
      kind = IsEntryName(name) ? Kind::Name : Kind::Greatest;
      if (kind == Kind::Name) key = NameKey(name);
    }
  }
};

// A sorted listing as read, and the changes of the rewrites since.
struct ListingText::Sorted {
  struct Entry {
    std::uint32_t first = 0, count = 0;  // its lines in `lines`
    std::string name;
    std::uint64_t key = 0;
    bool removed = false;
    // Once removed: a place further left, and one further right, to look at for a
    // kept entry (shortened as they are followed, so runs of removed entries are
    // passed over once). Only removals move them: an undone removal leaves them
    // stale, which is why one leaves the sorted form at once.
    std::uint32_t left = 0, right = 0;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Name {
    std::string name;
    std::uint64_t key = 0;
    bool operator<(const Name& o) const { return NameBefore(name, key, o.name, o.key); }
  };
  std::vector<std::string_view> lines;
  std::uint32_t bodyStart = 0, bodyEnd = 0;  // the lines of the entries; before: the head, after: the tail
  std::vector<Entry> entries;
  std::vector<std::string> otherNames;       // first words of the head's and tail's lines
  std::map<Name, std::vector<std::string_view>> added;  // new entries by name: their lines
  std::size_t addedLines = 0;

  // The first entry read whose name does not sort before `n`.
  std::size_t LowerBound(const Name& n) const {
    return static_cast<std::size_t>(
        std::partition_point(entries.begin(), entries.end(),
                             [&](const Entry& e) { return NameBefore(e.name, e.key, n.name, n.key); }) -
        entries.begin());
  }
  std::size_t Find(const Name& n) const {
    const std::size_t at = LowerBound(n);
    return at < entries.size() && entries[at].name == n.name ? at : entries.size();
  }
  void Remove(std::size_t at) {
    Entry& e = entries[at];
    e.removed = true;
    e.left = at == 0 ? kNone : static_cast<std::uint32_t>(at - 1);
    e.right = at + 1 == entries.size() ? kNone : static_cast<std::uint32_t>(at + 1);
  }
  // The kept entry read at `at` or, passing removed ones by `link`, the nearest to
  // that side (kNone when none).
  std::uint32_t Kept(std::uint32_t at, std::uint32_t Entry::*link) {
    std::uint32_t k = at;
    while (k != kNone && entries[k].removed) k = entries[k].*link;
    for (std::uint32_t i = at; i != k;) {
      const std::uint32_t next = entries[i].*link;
      entries[i].*link = k;
      i = next;
    }
    return k;
  }
  // The last kept entry (read or added) that sorts before `n`; false when none.
  bool KeptBefore(const Name& n, Name& out) {
    bool found = false;
    const std::size_t below = LowerBound(n);
    if (below > 0) {
      const std::uint32_t at = Kept(static_cast<std::uint32_t>(below - 1), &Entry::left);
      if (at != kNone) {
        out = {entries[at].name, entries[at].key};
        found = true;
      }
    }
    const auto it = added.lower_bound(n);
    if (it != added.begin() && (!found || out < std::prev(it)->first)) {
      out = std::prev(it)->first;
      found = true;
    }
    return found;
  }
  // The first kept entry that sorts after `n`; false when none.
  bool KeptAfter(const Name& n, Name& out) {
    bool found = false;
    std::size_t from = LowerBound(n);
    if (from < entries.size() && entries[from].name == n.name) ++from;
    if (from < entries.size()) {
      const std::uint32_t at = Kept(static_cast<std::uint32_t>(from), &Entry::right);
      if (at != kNone) {
        out = {entries[at].name, entries[at].key};
        found = true;
      }
    }
    const auto it = added.upper_bound(n);
    if (it != added.end() && (!found || it->first < out)) {
      out = it->first;
      found = true;
    }
    return found;
  }
  // The last kept entry; false when none.
  bool LastKept(Name& out) {
    bool found = false;
    if (!entries.empty()) {
      const std::uint32_t at = Kept(static_cast<std::uint32_t>(entries.size() - 1), &Entry::left);
      if (at != kNone) {
        out = {entries[at].name, entries[at].key};
        found = true;
      }
    }
    if (!added.empty() && (!found || out < added.rbegin()->first)) {
      out = added.rbegin()->first;
      found = true;
    }
    return found;
  }
  // The first kept entry matching the pattern; false when none. The names that
  // begin with the literal start follow one another from it on.
  bool FirstMatch(std::string_view pattern, Name& out) const {
    const std::string_view start = LiteralStart(pattern);
    const Name from{std::string(start), NameKey(start)};
    bool found = false;
    for (std::size_t at = LowerBound(from); at < entries.size() && entries[at].name.starts_with(start); ++at)
      if (!entries[at].removed && Matches(pattern, entries[at].name)) {
        out = {entries[at].name, entries[at].key};
        found = true;
        break;
      }
    for (auto it = added.lower_bound(from); it != added.end() && it->first.name.starts_with(start); ++it) {
      if (found && out < it->first) break;
      if (Matches(pattern, it->first.name)) {
        out = it->first;
        found = true;
        break;
      }
    }
    return found;
  }
  // Visits the lines in order.
  template <typename Visit>
  void Each(Visit visit) const {
    for (std::uint32_t i = 0; i < bodyStart; ++i) visit(lines[i]);
    auto next = added.begin();
    const auto addedUpTo = [&](const Name* bound) {
      for (; next != added.end() && (bound == nullptr || next->first < *bound); ++next)
        for (std::string_view l : next->second) visit(l);
    };
    for (const Entry& e : entries) {
      if (e.removed) continue;
      const Name n{e.name, e.key};
      addedUpTo(&n);
      for (std::uint32_t i = e.first; i < e.first + e.count; ++i) visit(lines[i]);
    }
    addedUpTo(nullptr);
    for (std::size_t i = bodyEnd; i < lines.size(); ++i) visit(lines[i]);
  }
};

ListingText::ListingText(std::uint8_t storageType)
    : type_(storageType),
      arena_(std::make_unique<Arena>()),
      byName_(std::make_unique<NameTable>()),
      shapeBuckets_(kShapes * kShapes) {}

ListingText::~ListingText() = default;

std::uint32_t ListingText::NewNode(std::string_view text) {
  const Line line(text, type_);
  Node n;
  n.text = text.data();
  n.textLen = static_cast<std::uint32_t>(text.size());
  n.kind = line.kind;
  n.continuation = line.continuation;
  n.key = line.key;
  if (!line.name.empty()) {
    const std::string_view kept = arena_->Keep(line.name);
    n.name = kept.data();
    n.nameLen = static_cast<std::uint16_t>(kept.size());
  }
  seed_ = seed_ * 1664525u + 1013904223u;
  n.prio = seed_;
  std::uint32_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
    nodes_[id] = n;
  } else {
    id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(n);
  }
  nodes_[id].top = id;
  if (nodes_[id].nameLen != 0) byName_->Link(nodes_, id);
  if (nodes_[id].kind == Kind::Name) IndexEntry(id);
  return id;
}

void ListingText::IndexEntry(std::uint32_t id) {
  Node& n = nodes_[id];
  const std::string_view name = n.Name();
  const NameShape shape = ShapeOf(name);
  const std::uint64_t key = BucketKey(shape, name.substr(0, kBucketChars));
  const auto [it, fresh] = entries_.try_emplace(key);
  if (fresh) {
    const std::size_t at = shape.part * kShapes + shape.ext;
    shapeBuckets_[at].push_back(key);
    firstChar_[FirstCharKey(at, name.front())].push_back(key);
  }
  for (const EntrySlot& slot : it->second) {
    if (slot.Name() != name) continue;
    n.prevEntry = slot.head;
    n.nextEntry = nodes_[slot.head].nextEntry;
    if (n.nextEntry != kNil) nodes_[n.nextEntry].prevEntry = id;
    nodes_[slot.head].nextEntry = id;
    return;
  }
  EntrySlot slot;
  std::copy(name.begin(), name.end(), slot.chars.begin());
  slot.size = static_cast<std::uint8_t>(name.size());
  slot.head = id;
  it->second.push_back(slot);
}

void ListingText::UnindexEntry(std::uint32_t id) {
  Node& n = nodes_[id];
  if (n.prevEntry != kNil) {
    nodes_[n.prevEntry].nextEntry = n.nextEntry;
    if (n.nextEntry != kNil) nodes_[n.nextEntry].prevEntry = n.prevEntry;
  } else {
    const std::string_view name = n.Name();
    const auto it = entries_.find(BucketKey(ShapeOf(name), name.substr(0, kBucketChars)));
    if (it != entries_.end()) {
      std::vector<EntrySlot>& slots = it->second;
      const auto slot = std::find_if(slots.begin(), slots.end(), [&](const EntrySlot& e) { return e.head == id; });
      if (slot != slots.end() && n.nextEntry != kNil) {
        slot->head = n.nextEntry;
        nodes_[n.nextEntry].prevEntry = kNil;
      } else if (slot != slots.end()) {
        *slot = slots.back();
        slots.pop_back();
      }
    }
  }
  n.prevEntry = n.nextEntry = kNil;
}

// Visits the index's names (slots) that may match the upper-cased pattern: of the
// names that begin with its literal start, those of the shapes it can match.
template <typename Visit>
void ListingText::Candidates(std::string_view pattern, Visit visit) const {
  const std::string_view start = LiteralStart(pattern);
  std::array<bool, kShapes * kShapes> shapes{};
  if (pattern.find_first_of("*/ ") != std::string_view::npos ||
      pattern.find_first_of("?@#") == std::string_view::npos) {
    shapes.fill(true);
  } else {
    // No "*": the part and the extension each match names of a range of lengths
    // (any extension when the pattern has no ".").
    const std::size_t dot = pattern.rfind('.');
    const auto [partMin, partMax] = PartLengths(pattern.substr(0, dot));
    std::size_t extMin = 0, extMax = kShapes - 1;
    if (dot != std::string_view::npos) std::tie(extMin, extMax) = PartLengths(pattern.substr(dot + 1));
    for (std::size_t p = partMin; p <= std::min(partMax, kShapes - 1); ++p)
      for (std::size_t e = extMin; e <= std::min(extMax, kShapes - 1); ++e) shapes[p * kShapes + e] = true;
  }
  const auto scan = [&](const std::vector<EntrySlot>& slots) {
    for (const EntrySlot& slot : slots)
      if (slot.Name().starts_with(start)) visit(slot);
  };
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    if (!shapes[s]) continue;
    if (start.size() >= kBucketChars) {
      const auto it = entries_.find(BucketKey({s / kShapes, s % kShapes}, start.substr(0, kBucketChars)));
      if (it != entries_.end()) scan(it->second);
      continue;
    }
    if (start.empty()) {
      for (std::uint64_t key : shapeBuckets_[s]) scan(entries_.at(key));
      continue;
    }
    const auto first = firstChar_.find(FirstCharKey(s, start.front()));
    if (first == firstChar_.end()) continue;
    for (std::uint64_t key : first->second) {
      std::array<char, kBucketChars> chars{};
      if (BucketPrefix(key, chars).starts_with(start)) scan(entries_.at(key));
    }
  }
}

void ListingText::FreeTree(std::uint32_t t) {
  if (t == kNil) return;
  FreeTree(nodes_[t].left);
  FreeTree(nodes_[t].right);
  Node& n = nodes_[t];
  if (n.nameLen != 0) byName_->Unlink(nodes_, t);
  if (n.kind == Kind::Name) UnindexEntry(t);
  nodes_[t] = Node{};
  free_.push_back(t);
}

// Least < names (in file-name order) < greatest; a removed line counts as least.
bool ListingText::Above(std::uint32_t a, std::uint32_t b) const {
  const Node& x = nodes_[a];
  const Node& y = nodes_[b];
  const Kind kx = x.removed ? Kind::Least : x.kind, ky = y.removed ? Kind::Least : y.kind;
  if (kx != ky) return kx > ky;
  if (kx != Kind::Name) return false;
  if (x.key != y.key) return x.key > y.key;
  return FileNameGreater(x.Name(), y.Name());
}

bool ListingText::AboveName(std::uint32_t a, std::string_view name, std::uint64_t key) const {
  const Node& x = nodes_[a];
  if (x.removed || x.kind == Kind::Least) return false;
  if (x.kind == Kind::Greatest) return true;
  if (x.key != key) return x.key > key;
  return FileNameGreater(x.Name(), name);
}

void ListingText::Update(std::uint32_t t) {
  Node& n = nodes_[t];
  n.size = 1 + Size(n.left) + Size(n.right);
  n.top = t;
  for (std::uint32_t c : {n.left, n.right}) {
    if (c == kNil) continue;
    nodes_[c].parent = t;
    if (Above(nodes_[c].top, n.top)) n.top = nodes_[c].top;
  }
}

void ListingText::Split(std::uint32_t t, std::uint32_t k, std::uint32_t& l, std::uint32_t& r) {
  if (t == kNil) {
    l = r = kNil;
    return;
  }
  const std::uint32_t leftSize = Size(nodes_[t].left);
  if (leftSize < k) {
    std::uint32_t rl = kNil;
    Split(nodes_[t].right, k - leftSize - 1, rl, r);
    nodes_[t].right = rl;
    l = t;
  } else {
    std::uint32_t lr = kNil;
    Split(nodes_[t].left, k, l, lr);
    nodes_[t].left = lr;
    r = t;
  }
  Update(t);
  nodes_[t].parent = kNil;
}

std::uint32_t ListingText::Merge(std::uint32_t l, std::uint32_t r) {
  if (l == kNil) return r;
  if (r == kNil) return l;
  if (nodes_[l].prio > nodes_[r].prio) {
    nodes_[l].right = Merge(nodes_[l].right, r);
    Update(l);
    nodes_[l].parent = kNil;
    return l;
  }
  nodes_[r].left = Merge(l, nodes_[r].left);
  Update(r);
  nodes_[r].parent = kNil;
  return r;
}

std::uint32_t ListingText::Position(std::uint32_t x) const {
  std::uint32_t pos = Size(nodes_[x].left);
  for (std::uint32_t p = nodes_[x].parent; p != kNil; x = p, p = nodes_[p].parent)
    if (nodes_[p].right == x) pos += Size(nodes_[p].left) + 1;
  return pos;
}

std::uint32_t ListingText::Next(std::uint32_t x) const {
  if (nodes_[x].right != kNil) {
    x = nodes_[x].right;
    while (nodes_[x].left != kNil) x = nodes_[x].left;
    return x;
  }
  for (std::uint32_t p = nodes_[x].parent; p != kNil; x = p, p = nodes_[p].parent)
    if (nodes_[p].left == x) return p;
  return kNil;
}

// The first node at place `from` or later (within subtree t) that sorts above `name`.
std::uint32_t ListingText::FirstAbove(std::uint32_t t, std::uint32_t from, std::string_view name,
                                      std::uint64_t key) const {
  if (t == kNil || !AboveName(nodes_[t].top, name, key)) return kNil;
  const std::uint32_t leftSize = Size(nodes_[t].left);
  if (from < leftSize) {
    const std::uint32_t found = FirstAbove(nodes_[t].left, from, name, key);
    if (found != kNil) return found;
  }
  if (from <= leftSize && AboveName(t, name, key)) return t;
  return FirstAbove(nodes_[t].right, from > leftSize + 1 ? from - leftSize - 1 : 0, name, key);
}

void ListingText::Retop(std::uint32_t x) {
  for (; x != kNil; x = nodes_[x].parent) Update(x);
  nodes_[root_].parent = kNil;
}

// The lines are texts the arena keeps.
template <typename Texts>
void ListingText::InsertAt(std::uint32_t pos, const Texts& lines) {
  std::uint32_t add = kNil;
  for (std::string_view line : lines) add = Merge(add, NewNode(line));
  std::uint32_t l = kNil, r = kNil;
  Split(root_, pos, l, r);
  root_ = Merge(Merge(l, add), r);
}

void ListingText::EraseRange(std::uint32_t pos, std::uint32_t count) {
  std::uint32_t l = kNil, mid = kNil, r = kNil, rest = kNil;
  Split(root_, pos, l, rest);
  Split(rest, count, mid, r);
  FreeTree(mid);
  root_ = Merge(l, r);
}

void ListingText::Assign(const std::vector<std::string>& lines) {
  nodes_.clear();
  free_.clear();
  byName_->Clear();
  entries_.clear();
  shapeBuckets_.assign(kShapes * kShapes, {});
  firstChar_.clear();
  root_ = kNil;
  arena_->Clear();
  auto s = std::make_unique<Sorted>();
  s->lines.reserve(lines.size());
  for (const std::string& l : lines) s->lines.push_back(arena_->Keep(l));

  // Sorted: the entries one after another in rising order, other lines only
  // before the first and after the last (and not so many that looking through
  // their names would cost).
  constexpr std::size_t kOtherNames = 64;
  bool sorted = true;
  bool inBody = false, afterBody = false;
  for (std::uint32_t i = 0; i < s->lines.size() && sorted; ++i) {
    Line line(s->lines[i], type_);
    if (line.continuation) {
      if (inBody && !afterBody) ++s->entries.back().count;
      continue;
    }
    if (line.kind == Kind::Name) {
      if (afterBody) {
        sorted = false;
      } else {
        if (!inBody) s->bodyStart = i;
        inBody = true;
        if (!s->entries.empty() &&
            !NameBefore(s->entries.back().name, s->entries.back().key, line.name, line.key))
          sorted = false;
        s->entries.push_back({i, 1, std::move(line.name), line.key, false});
      }
      continue;
    }
    if (inBody && !afterBody) {
      afterBody = true;
      s->bodyEnd = i;
    }
    if (!line.name.empty()) s->otherNames.push_back(std::move(line.name));
    if (s->otherNames.size() > kOtherNames) sorted = false;
  }
  if (!inBody) s->bodyStart = s->bodyEnd = static_cast<std::uint32_t>(s->lines.size());
  if (inBody && !afterBody) s->bodyEnd = static_cast<std::uint32_t>(s->lines.size());
  if (sorted) {
    sorted_ = std::move(s);
    return;
  }
  sorted_.reset();
  nodes_.reserve(lines.size() + 16);
  InsertAt(0, s->lines);
}

void ListingText::LeaveSorted() {
  std::vector<std::string_view> lines;
  lines.reserve(Count());
  sorted_->Each([&](std::string_view l) { lines.push_back(l); });
  sorted_.reset();
  nodes_.reserve(lines.size() + 16);
  InsertAt(0, lines);
}

bool ListingText::ApplySorted(const std::vector<std::string>& removeNames, std::string_view newName,
                              std::string_view placePattern, bool appendAtEnd,
                              const std::vector<std::string>& newLines) {
  Sorted& s = *sorted_;
  using Name = Sorted::Name;
  std::vector<Name> removals;
  for (const std::string& r : removeNames) {
    Name n{UpStr(r), 0};
    n.key = NameKey(n.name);
    // A line of no entry of that name: the tree decides.
    if (std::find(s.otherNames.begin(), s.otherNames.end(), n.name) != s.otherNames.end()) return false;
    removals.push_back(std::move(n));
  }
  const std::string name = UpStr(newName);
  const Name x{name, NameKey(name)};
  if (!name.empty()) {
    // The new lines must be one entry of the new name.
    if (newLines.empty()) return false;
    const Line first(newLines.front(), type_);
    if (first.kind != Kind::Name || first.name != name) return false;
    for (std::size_t i = 1; i < newLines.size(); ++i)
      if (!Line(newLines[i], type_).continuation) return false;
  }

  // The removals, kept so that they can be undone when the new entry would leave
  // the listing unsorted.
  std::vector<std::size_t> removedRead;
  std::vector<std::pair<Name, std::vector<std::string_view>>> removedAdded;
  bool triggered = false;
  Name trigger;
  const auto triggerAt = [&](const Name& n) {
    if (!triggered || n < trigger) trigger = n;
    triggered = true;
  };
  for (const Name& n : removals) {
    const std::size_t at = s.Find(n);
    if (at < s.entries.size() && !s.entries[at].removed) {
      s.Remove(at);
      removedRead.push_back(at);
      triggerAt(n);
    }
    const auto it = s.added.find(n);
    if (it != s.added.end()) {
      s.addedLines -= it->second.size();
      removedAdded.emplace_back(it->first, std::move(it->second));
      s.added.erase(it);
      triggerAt(n);
    }
  }
  if (name.empty()) return true;

  Name before, after;
  if (!appendAtEnd) {
    Name match;
    if (s.FirstMatch(UpStr(placePattern), match)) triggerAt(match);
  }
  bool sortedStill = false;
  if (appendAtEnd || !triggered) {
    // At the very end: behind the last entry only when no other line follows it.
    sortedStill = s.bodyEnd == s.lines.size() && (!s.LastKept(before) || before < x);
  } else {
    // In front of the kept trigger when that sorts after the new name, else in
    // front of the first kept entry after both (or behind the last entry): sorted
    // while the kept entry before that place sorts before the new one.
    const bool keptTrigger = std::none_of(removals.begin(), removals.end(),
                                          [&](const Name& n) { return n.name == trigger.name; });
    const bool hasAfter = (keptTrigger && x < trigger) ? (after = trigger, true)
                                                       : s.KeptAfter(trigger < x ? x : trigger, after);
    if (hasAfter)
      sortedStill = x < after && (!s.KeptBefore(after, before) || before < x);
    else
      sortedStill = !s.LastKept(before) || before < x;
  }
  if (!sortedStill) {
    for (std::size_t at : removedRead) s.entries[at].removed = false;
    for (auto& [n, lines] : removedAdded) {
      s.addedLines += lines.size();
      s.added.emplace(std::move(n), std::move(lines));
    }
    return false;
  }
  std::vector<std::string_view> kept;
  kept.reserve(newLines.size());
  for (const std::string& l : newLines) kept.push_back(arena_->Keep(l));
  s.addedLines += kept.size();
  s.added.emplace(x, std::move(kept));
  return true;
}

void ListingText::Apply(const std::vector<std::string>& removeNames, std::string_view newName,
                        std::string_view placePattern, bool appendAtEnd, const std::vector<std::string>& newLines) {
  if (sorted_) {
    if (ApplySorted(removeNames, newName, placePattern, appendAtEnd, newLines)) return;
    LeaveSorted();
  }
  ApplyToTree(removeNames, newName, placePattern, appendAtEnd, newLines);
}

void ListingText::ApplyToTree(const std::vector<std::string>& removeNames, std::string_view newName,
                              std::string_view placePattern, bool appendAtEnd,
                              const std::vector<std::string>& newLines) {
  // Mark the removed entries and the continuation lines right after each: blocks
  // of a first line and a count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removed;
  std::uint32_t trigger = kNil, triggerPos = kNil;
  for (const std::string& name : removeNames) {
    for (std::uint32_t x = byName_->Find(nodes_, UpStr(name)); x != kNil; x = nodes_[x].nextSame) {
      if (nodes_[x].removed) continue;
      nodes_[x].removed = true;
      Retop(x);
      removed.emplace_back(x, 1);
      const std::uint32_t pos = Position(x);
      if (pos < triggerPos) trigger = x, triggerPos = pos;
      for (std::uint32_t c = Next(x); c != kNil && nodes_[c].continuation && !nodes_[c].removed; c = Next(c)) {
        nodes_[c].removed = true;
        ++removed.back().second;
      }
    }
  }

  if (!newName.empty()) {
    const std::string name = UpStr(newName);
    const std::string pattern = UpStr(placePattern);
    std::uint32_t at = Size(root_);
    if (!appendAtEnd) {
      // The first kept entry that matches the place pattern. Many names that may
      // match: the lines from the top are looked at first, as far as looking up the
      // place of each would cost, since the first of many matches tends to come early.
      std::size_t candidates = 0;
      Candidates(pattern, [&](const EntrySlot&) { ++candidates; });
      bool known = false;  // the first match is known without the places of all
      if (candidates > kFewMatches) {
        const std::string_view start = LiteralStart(pattern);
        std::uint32_t x = root_;
        while (x != kNil && nodes_[x].left != kNil) x = nodes_[x].left;
        const std::size_t budget = candidates * kStepsPerMatch;
        std::uint32_t pos = 0;
        for (; x != kNil && pos < triggerPos; x = Next(x), ++pos) {
          const Node& n = nodes_[x];
          if (n.kind == Kind::Name && !n.removed && n.Name().starts_with(start) && Matches(pattern, n.Name())) {
            trigger = x, triggerPos = pos;
            known = true;
            break;
          }
          if (pos >= budget) break;
        }
        // Also known when no line before the trigger so far matches.
        known = known || x == kNil || pos >= triggerPos;
      }
      if (!known) {
        Candidates(pattern, [&](const EntrySlot& slot) {
          if (!Matches(pattern, slot.Name())) return;
          for (std::uint32_t x = slot.head; x != kNil; x = nodes_[x].nextEntry) {
            if (nodes_[x].removed) continue;
            const std::uint32_t pos = Position(x);
            if (pos < triggerPos) trigger = x, triggerPos = pos;
          }
        });
      }
      if (trigger != kNil) {
        if (!nodes_[trigger].removed && FileNameGreater(nodes_[trigger].Name(), name)) {
          at = triggerPos;
        } else {
          const std::uint32_t stop = FirstAbove(root_, triggerPos + 1, name, NameKey(name));
          if (stop != kNil) at = Position(stop);
        }
      }
    }
    std::vector<std::string_view> kept;
    kept.reserve(newLines.size());
    for (const std::string& l : newLines) kept.push_back(arena_->Keep(l));
    InsertAt(at, kept);
  }
  // A new entry never stands inside a block: each block is still one run of lines.
  for (const auto& [first, count] : removed) EraseRange(Position(first), count);
}

template <typename Visit>
void ListingText::InOrder(Visit visit) const {
  if (sorted_) {
    sorted_->Each(visit);
    return;
  }
  // Without recursion: listings may be long.
  std::vector<std::uint32_t> stack;
  for (std::uint32_t t = root_; t != kNil || !stack.empty();) {
    while (t != kNil) {
      stack.push_back(t);
      t = nodes_[t].left;
    }
    t = stack.back();
    stack.pop_back();
    visit(nodes_[t].Text());
    t = nodes_[t].right;
  }
}

std::vector<std::string> ListingText::Lines() const {
  std::vector<std::string> out;
  out.reserve(Count());
  InOrder([&](std::string_view line) { out.emplace_back(line); });
  return out;
}

std::string ListingText::Bytes() const {
  std::size_t size = 0;
  InOrder([&](std::string_view line) { size += line.size() + 1; });
  std::string out;
  out.reserve(size);
  InOrder([&](std::string_view line) { CopyLineRest(out, line); });
  return out;
}

std::size_t ListingText::Count() const {
  if (!sorted_) return Size(root_);
  std::size_t n = sorted_->bodyStart + (sorted_->lines.size() - sorted_->bodyEnd) + sorted_->addedLines;
  for (const Sorted::Entry& e : sorted_->entries)
    if (!e.removed) n += e.count;
  return n;
}

}  // namespace tvx
