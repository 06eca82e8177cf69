#include "bbs/placement.h"

#include <algorithm>

#include "bbs/listing.h"
#include "common/strings.h"
#include "common/wildcard.h"

namespace tvx {
namespace {

// The start of a pattern that every matching name begins with: up to the first
// wildcard or ".".
std::string LiteralStart(std::string_view pattern) {
  const std::size_t end = pattern.find_first_of("*?@#.[");
  return std::string(pattern.substr(0, end));
}

// The first eight bytes of the name part, a NUL, then (with a ".") 1 and the
// extension, as a big-endian number: numbers in this form that differ order the
// names as FileNameGreater does; equal ones leave the order to it.
std::uint64_t NameKey(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string form(name.substr(0, dot));
  form += '\0';
  if (dot != std::string_view::npos) {
    form += '\1';
    form += name.substr(dot + 1);
  }
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i)
    key = (key << 8) | (i < form.size() ? static_cast<unsigned char>(form[i]) : 0u);
  return key;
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

template <typename Index>
void Unindex(Index& index, const std::string& name, std::uint32_t id) {
  const auto it = index.find(name);
  if (it == index.end()) return;
  std::erase(it->second, id);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

ListingText::ListingText(std::uint8_t storageType) : type_(storageType) {}

std::uint32_t ListingText::NewNode(const std::string& text) {
  Node n;
  n.text = text;
  const std::string_view piece = std::string_view(text).substr(0, kListingPiece);
  if (piece.empty()) {
    n.kind = Kind::Greatest;
  } else if (IsContinuationLine(piece)) {
    n.kind = Kind::Least;
    n.continuation = true;
  } else {
    n.name = UpStr(ListingNameWord(piece, type_));
    n.kind = IsEntryName(n.name) ? Kind::Name : Kind::Greatest;
    if (n.kind == Kind::Name) n.key = NameKey(n.name);
  }
  seed_ = seed_ * 1664525u + 1013904223u;
  n.prio = seed_;
  std::uint32_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
    nodes_[id] = std::move(n);
  } else {
    id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(std::move(n));
  }
  nodes_[id].top = id;
  if (!nodes_[id].name.empty()) byName_[nodes_[id].name].push_back(id);
  if (nodes_[id].kind == Kind::Name) entries_[nodes_[id].name].push_back(id);
  return id;
}

void ListingText::FreeTree(std::uint32_t t) {
  if (t == kNil) return;
  FreeTree(nodes_[t].left);
  FreeTree(nodes_[t].right);
  Node& n = nodes_[t];
  if (!n.name.empty()) Unindex(byName_, n.name, t);
  if (n.kind == Kind::Name) Unindex(entries_, n.name, t);
  n = Node{};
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
  return FileNameGreater(x.name, y.name);
}

bool ListingText::AboveName(std::uint32_t a, const std::string& name, std::uint64_t key) const {
  const Node& x = nodes_[a];
  if (x.removed || x.kind == Kind::Least) return false;
  if (x.kind == Kind::Greatest) return true;
  if (x.key != key) return x.key > key;
  return FileNameGreater(x.name, name);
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
std::uint32_t ListingText::FirstAbove(std::uint32_t t, std::uint32_t from, const std::string& name,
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

void ListingText::InsertAt(std::uint32_t pos, const std::vector<std::string>& lines) {
  std::uint32_t add = kNil;
  for (const std::string& line : lines) add = Merge(add, NewNode(line));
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
  byName_.clear();
  entries_.clear();
  root_ = kNil;
  nodes_.reserve(lines.size() + 16);
  InsertAt(0, lines);
}

void ListingText::Apply(const std::vector<std::string>& removeNames, std::string_view newName,
                        std::string_view placePattern, bool appendAtEnd, const std::vector<std::string>& newLines) {
  // Mark the removed entries and the continuation lines right after each: blocks
  // of a first line and a count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removed;
  std::uint32_t trigger = kNil, triggerPos = kNil;
  for (const std::string& name : removeNames) {
    const auto it = byName_.find(UpStr(name));
    if (it == byName_.end()) continue;
    for (std::uint32_t x : it->second) {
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
      // The first kept entry that matches the place pattern.
      const std::string start = LiteralStart(pattern);
      for (auto it = entries_.lower_bound(start); it != entries_.end() && it->first.starts_with(start); ++it) {
        if (!MayMatch(pattern, it->first) || !MatchWildcard(pattern, it->first)) continue;
        for (std::uint32_t x : it->second) {
          if (nodes_[x].removed) continue;
          const std::uint32_t pos = Position(x);
          if (pos < triggerPos) trigger = x, triggerPos = pos;
        }
      }
      if (trigger != kNil) {
        if (!nodes_[trigger].removed && FileNameGreater(nodes_[trigger].name, name)) {
          at = triggerPos;
        } else {
          const std::uint32_t stop = FirstAbove(root_, triggerPos + 1, name, NameKey(name));
          if (stop != kNil) at = Position(stop);
        }
      }
    }
    InsertAt(at, newLines);
  }
  // A new entry never stands inside a block: each block is still one run of lines.
  for (const auto& [first, count] : removed) EraseRange(Position(first), count);
}

template <typename Visit>
void ListingText::InOrder(Visit visit) const {
  // Without recursion: listings may be long.
  std::vector<std::uint32_t> stack;
  for (std::uint32_t t = root_; t != kNil || !stack.empty();) {
    while (t != kNil) {
      stack.push_back(t);
      t = nodes_[t].left;
    }
    t = stack.back();
    stack.pop_back();
    visit(nodes_[t].text);
    t = nodes_[t].right;
  }
}

std::vector<std::string> ListingText::Lines() const {
  std::vector<std::string> out;
  out.reserve(Count());
  InOrder([&](const std::string& line) { out.push_back(line); });
  return out;
}

std::string ListingText::Bytes() const {
  std::size_t size = 0;
  InOrder([&](const std::string& line) { size += line.size() + 1; });
  std::string out;
  out.reserve(size);
  InOrder([&](const std::string& line) { CopyLineRest(out, line); });
  return out;
}

std::size_t ListingText::Count() const { return Size(root_); }

}  // namespace tvx
