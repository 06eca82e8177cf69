// Seeded random runs of Add, Update, Delete, Reindex and Pack on the data files,
// checked after every step against a plain model: a vector of records and a vector
// of entries kept in order by std::stable_sort. The same run inside one batch must
// leave the same files.
#include "config/datafiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

#include "config/datafiles_testing.h"

namespace tvx {
namespace {

using Rng = std::mt19937;  // 32-bit results, taken as unsigned
using testing::TempDir;

// The whole file, read in one block (the tests compare whole files after every step).
std::vector<std::uint8_t> ReadAll(const std::string& name) {
  // A file that cannot be opened and a short read both come back as an empty vector, so either one
  // shows up as a mismatch as soon as the model holds a record.
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return bytes;
  std::fseek(f, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  std::fclose(f);
  return bytes;
}

// Only a to z are folded, so the first byte of "\xC4X" stays as it is. std::string compares its
// characters as unsigned bytes, which puts that tag behind those that start with a letter.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// Takes one number from the generator per call, so a seed repeats the same choices. The list must
// not be empty, since the index is a remainder by its size.
template <typename T>
T Pick(Rng& rng, std::initializer_list<T> values) {
  return values.begin()[rng() % values.size()];
}

// Eight spellings fold to six keys, so equal keys that differ in case soon meet in one index. "A"
// must also sort before "AB" and "ALPHA", which begin with it.
const std::initializer_list<const char*> kTags = {"ALPHA", "alpha", "BETA", "Beta", "GAMMA", "AB", "A", "\xC4X"};

// A spec tells Run and Check how one file type behaves. Expected builds the entry for a record and
// leaves RecNo at 0 for the caller to fill, OrderKey gives the sorting order, SearchKey gives what
// Find matches, and ModelUpdate changes an entry and returns true when the model must be sorted
// again.
struct NodeSpec {
  using File = TNodeFile;
  using Rec = NodeMGRrec;
  using Entry = NodeMGRidx;
  // kFindFirst demands the first of several equal keys from Find. kPackRebuilds says that Pack
  // makes the entries anew from the records instead of only renumbering them.
  static constexpr bool kFindFirst = false, kPackRebuilds = false;
  // Two zones, two nets and three nodes give only 12 addresses, so duplicates are common in 150
  // steps. The zone is 1 or 2, so a new record never looks deleted.
  static Rec Make(Rng& rng) {
    return testing::NodeRec(static_cast<std::uint16_t>(1 + rng() % 2), Pick<std::uint16_t>(rng, {1, 0x8000}),
                            static_cast<std::uint16_t>(rng() % 3), 0, "S" + std::to_string(rng() % 100));
  }
  static void ChangeKey(Rec& r, Rng& rng) { r.Address.point = static_cast<std::uint16_t>(rng() % 3); }
  static void ChangeOther(Rec& r, Rng& rng) { r.Sysop = "T" + std::to_string(rng() % 100); }
  static Entry Expected(const Rec& r) {
    Entry e{};
    e.Address = r.Address;
    return e;
  }
  // Each part goes in high byte first, so comparing the strings orders the parts as unsigned
  // numbers: net 1 becomes 00 01 and sorts before net 0x8000, which becomes 80 00.
  static std::string OrderKey(const Entry& e, bool) {
    std::string k;
    for (std::uint16_t v : {e.Address.zone.get(), e.Address.net.get(), e.Address.node.get(), e.Address.point.get()}) {
      k += static_cast<char>(v >> 8);
      k += static_cast<char>(v & 0xFF);
    }
    return k;
  }
  static std::string SearchKey(const Entry& e, bool g) { return OrderKey(e, g); }
  static bool ModelUpdate(Entry& e, const Rec& r, bool g) {
    if (OrderKey(e, g) == OrderKey(Expected(r), g)) return false;
    e.Address = r.Address;
    return true;
  }
  // A record counts as deleted only when all four address parts are 0, which is the state ClearKey
  // leaves behind.
  static bool KeyEmpty(const Rec& r) { return OrderKey(Expected(r), false) == std::string(8, '\0'); }
  static void ClearKey(Rec& r) { r.Address = netaddress{}; }
  static std::int32_t Find(const File& f, const Entry& e) { return f.Find(e.Address); }
};

struct FAreaSpec {
  using File = TFAreasFile;
  using Rec = FileMGRrec;
  using Entry = FileMGRidx;
  static constexpr bool kFindFirst = false, kPackRebuilds = false;
  static Rec Make(Rng& rng) {
    auto r = testing::FAreaRec(Pick(rng, kTags), Pick<std::uint8_t>(rng, {'A', 'B', 'C'}));
    r.AreaPath = "/p" + std::to_string(rng() % 100);
    return r;
  }
  // The new tag may equal the old one or differ only in case; in both cases the entry has to stay
  // where it is.
  static void ChangeKey(Rec& r, Rng& rng) { r.Tag = Pick(rng, kTags); }
  static void ChangeOther(Rec& r, Rng& rng) {
    r.Group = Pick<std::uint8_t>(rng, {'A', 'B', 'C'});
    r.AreaPath = "/q" + std::to_string(rng() % 100);
  }
  static Entry Expected(const Rec& r) {
    Entry e{};
    e.Tag = r.Tag;
    e.Group = r.Group;
    return e;
  }
  static std::string OrderKey(const Entry& e, bool) { return Upper(e.Tag.view()); }
  static std::string SearchKey(const Entry& e, bool g) { return OrderKey(e, g); }
  // The group is copied before the early return, since it follows the record even when the tag
  // does not change. With "ALPHA" in group A updated to "alpha" in group B, the entry keeps
  // "ALPHA", takes B and does not move; a later Reindex takes the spelling "alpha" from the
  // record.
  static bool ModelUpdate(Entry& e, const Rec& r, bool) {
    e.Group = r.Group;
    if (Upper(e.Tag.view()) == Upper(r.Tag.view())) return false;
    e.Tag = r.Tag;
    return true;
  }
  static bool KeyEmpty(const Rec& r) { return r.Tag.empty(); }
  static void ClearKey(Rec& r) { r.Tag = ""; }
  static std::int32_t Find(const File& f, const Entry& e) { return f.Find(e.Tag.view()); }
};

struct MAreaSpec {
  using File = TMAreasFile;
  using Rec = EchoMGRrec;
  using Entry = EchoMgrIdx;
  static constexpr bool kFindFirst = false, kPackRebuilds = false;  // GroupFirst: linear, the first
  static Rec Make(Rng& rng) {
    auto r = testing::MAreaRec(Pick(rng, kTags), Pick<std::uint8_t>(rng, {'A', 'B', 'C'}));
    r.EchoPath = "/m" + std::to_string(rng() % 100);
    return r;
  }
  static void ChangeKey(Rec& r, Rng& rng) {
    if (rng() % 2) r.Tag = Pick(rng, kTags);
    else r.Group = Pick<std::uint8_t>(rng, {'A', 'B', 'C'});
  }
  static void ChangeOther(Rec& r, Rng& rng) { r.EchoPath = "/n" + std::to_string(rng() % 100); }
  static Entry Expected(const Rec& r) {
    Entry e{};
    e.Tag = r.Tag;
    e.Group = r.Group;
    return e;
  }
  // With groupFirst the group byte leads, so BETA in group A sorts before ALPHA in group B.
  static std::string OrderKey(const Entry& e, bool groupFirst) {
    return groupFirst ? static_cast<char>(e.Group) + Upper(e.Tag.view()) : Upper(e.Tag.view());
  }
  // Find is given a tag without a group, so the group is left out even in group order, where equal
  // tags may stand apart.
  static std::string SearchKey(const Entry& e, bool) { return Upper(e.Tag.view()); }
  // Here a change of group alone also rewrites the tag, so "ALPHA" becomes "alpha" if the group
  // changes with it. In tag order the stable sort that follows then leaves the entry in place.
  static bool ModelUpdate(Entry& e, const Rec& r, bool) {
    if (Upper(e.Tag.view()) == Upper(r.Tag.view()) && e.Group == r.Group) return false;
    e.Tag = r.Tag;
    e.Group = r.Group;
    return true;
  }
  static bool KeyEmpty(const Rec& r) { return r.Tag.empty(); }
  static void ClearKey(Rec& r) { r.Tag = ""; }
  static std::int32_t Find(const File& f, const Entry& e) { return f.Find(e.Tag.view()); }
};

struct GroupSpec {
  using File = TGroupFile;
  using Rec = GrpFileMgrRec;
  using Entry = GrpFileMgrIdx;
  static constexpr bool kFindFirst = true, kPackRebuilds = true;
  static Rec Make(Rng& rng) {
    return testing::GroupRec(Pick<std::uint8_t>(rng, {'A', 'B', 'C'}), Pick(rng, kTags),
                             static_cast<std::uint8_t>(rng() % 3), "D" + std::to_string(rng() % 100));
  }
  // D is not among the groups that Make picks, so an entry can also move behind all the groups
  // made by Add.
  static void ChangeKey(Rec& r, Rng& rng) { r.Template.Group = Pick<std::uint8_t>(rng, {'A', 'B', 'C', 'D'}); }
  static void ChangeOther(Rec& r, Rng& rng) {
    r.GroupDesc = "E" + std::to_string(rng() % 100);
    r.Template.Tag = Pick(rng, kTags);
    r.Template.Uplink = static_cast<std::uint8_t>(rng() % 3);
  }
  static Entry Expected(const Rec& r) {
    Entry e{};
    e.Group = r.Template.Group;
    e.Tag = r.Template.Tag;
    e.GroupDesc = r.GroupDesc;
    e.Uplink = r.Template.Uplink;
    return e;
  }
  static std::string OrderKey(const Entry& e, bool) { return std::string(1, static_cast<char>(e.Group)); }
  static std::string SearchKey(const Entry& e, bool g) { return OrderKey(e, g); }
  // The whole entry is rebuilt, so the old group is compared first and the record number is
  // carried over, because Expected would reset it to 0.
  static bool ModelUpdate(Entry& e, const Rec& r, bool) {
    bool moved = e.Group != r.Template.Group;
    std::uint16_t recNo = e.RecNo;
    e = Expected(r);
    e.RecNo = recNo;
    return moved;
  }
  // The tag marks a deleted record here although the index is ordered by the group byte, so
  // clearing the tag leaves the group in the record.
  static bool KeyEmpty(const Rec& r) { return r.Template.Tag.empty(); }
  static void ClearKey(Rec& r) { r.Template.Tag = ""; }
  static std::int32_t Find(const File& f, const Entry& e) { return f.FindGroup(e.Group); }
};

struct MagicSpec {
  using File = TMagicFile;
  using Rec = MagicFileMgrRec;
  using Entry = MagicMGRidx;
  static constexpr bool kFindFirst = true, kPackRebuilds = false;
  static Rec Make(Rng& rng) {
    auto r = testing::MagicRec(Pick<const char*>(rng, {"*.ZIP", "*.zip", "A*", "NODEDIFF.*"}),
                               static_cast<std::uint8_t>(1 + rng() % 4));
    r.MagicPath = "/m" + std::to_string(rng() % 100);
    return r;
  }
  static void ChangeKey(Rec& r, Rng& rng) {
    if (rng() % 2) r.MagicKind = static_cast<std::uint8_t>(1 + rng() % 4);
    else r.FileMask = Pick<const char*>(rng, {"*.ZIP", "*.zip", "A*", "B*"});
  }
  static void ChangeOther(Rec& r, Rng& rng) { r.MagicPath = "/o" + std::to_string(rng() % 100); }
  static Entry Expected(const Rec& r) {
    Entry e{};
    e.FileMask = r.FileMask;
    e.MagicKind = r.MagicKind;
    return e;
  }
  // The zero byte ends the mask, so a kind is never compared with a character of a longer mask.
  // Equal masks are then ordered by kind.
  static std::string OrderKey(const Entry& e, bool) {
    return Upper(e.FileMask.view()) + '\0' + static_cast<char>(e.MagicKind);
  }
  static std::string SearchKey(const Entry& e, bool) { return Upper(e.FileMask.view()); }
  // A mask that changes only in case under the same kind keeps its old spelling in the entry,
  // while a new kind brings the record's spelling with it.
  static bool ModelUpdate(Entry& e, const Rec& r, bool g) {
    if (OrderKey(e, g) == OrderKey(Expected(r), g)) return false;
    e.FileMask = r.FileMask;
    e.MagicKind = r.MagicKind;
    return true;
  }
  static bool KeyEmpty(const Rec& r) { return r.FileMask.empty(); }
  static void ClearKey(Rec& r) { r.FileMask = ""; }
  static std::int32_t Find(const File& f, const Entry& e) { return f.Find(e.FileMask.view()); }
};

// The records stand in file order, deleted ones included, and the entries in index order. The
// RecNo of each entry is a position in records, so records may be removed or moved only together
// with a renumbering, as in the Pack step.
template <typename S>
struct Model {
  using Rec = typename S::Rec;
  using Entry = typename S::Entry;
  bool groupFirst;
  std::vector<Rec> records;
  std::vector<Entry> entries;

  // The sort must be stable. An added entry is pushed at the end and so lands behind its equals,
  // while a changed entry keeps its place relative to the equals it meets.
  void Sort() {
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      return S::OrderKey(a, groupFirst) < S::OrderKey(b, groupFirst);
    });
  }
  template <typename V>
  static std::vector<std::uint8_t> Bytes(const std::vector<V>& v) {
    std::vector<std::uint8_t> out;
    for (const auto& x : v) {
      auto b = RecordBytes(x);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
};

// A failed ASSERT leaves only this function, so the caller has to look for a fatal failure itself.
template <typename S>
void Check(const typename S::File& f, const Model<S>& m, Rng& rng, const std::string& where) {
  ASSERT_EQ(f.Count(), m.entries.size()) << where;
  for (std::uint16_t i = 0; i < f.Count(); ++i) {
    auto e = f.GetIndexEntry(i);
    // Whole entries are compared byte by byte, so the spelling of a key counts here, not only its
    // order.
    ASSERT_EQ(std::memcmp(&e, &m.entries[i], sizeof e), 0) << where << " entry " << i;
    ASSERT_EQ(f.GetRecNo(i), m.entries[i].RecNo) << where;
  }
  // Without entries there is nothing to probe, and the remainder by zero below would be undefined.
  if (m.entries.empty()) return;
  const auto& probe = m.entries[rng() % m.entries.size()];
  std::int32_t pos = S::Find(f, probe);
  ASSERT_GE(pos, 0) << where;
  std::string key = S::SearchKey(probe, m.groupFirst);
  ASSERT_EQ(S::SearchKey(m.entries[static_cast<std::size_t>(pos)], m.groupFirst), key) << where;
  // Elsewhere any entry with an equal key is a right answer. The loop needs no bound because the
  // probe itself is in the list.
  if (S::kFindFirst || !f.Ordered() || m.groupFirst) {
    std::size_t first = 0;
    while (S::SearchKey(m.entries[first], m.groupFirst) != key) ++first;
    ASSERT_EQ(static_cast<std::size_t>(pos), first) << where;
  }
}

// Runs `steps` random operations; returns the final data and index bytes.
template <typename S>
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> Run(std::uint32_t seed, bool groupFirst,
                                                                    bool batched, int steps = 150) {
  using Rec = typename S::Rec;
  TempDir dir;
  // The probes have their own generator, so the draws made by Check do not shift the sequence of
  // operations.
  Rng rng(seed), probes(seed + 1);
  Model<S> m{groupFirst, {}, {}};
  typename S::File f;
  f.GroupFirst = groupFirst;
  EXPECT_TRUE(f.CreateNew(dir.dir()));
  {
    // The batch is declared after the file and so ends before it, on an early return too. In a
    // normal run it ends before Close.
    std::optional<IndexBatch> batch;
    if (batched) batch.emplace(f);
    for (int step = 0; step < steps; ++step) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // Out of 20 values, 8 add, 3 change a key, 3 change other fields, 4 delete, 1 reindexes and
      // 1 packs. An empty index forces an add, because the updates and deletes need a position to
      // pick.
      auto op = static_cast<unsigned>(rng() % 20);
      if (op < 8 || m.entries.empty()) {
        Rec r = S::Make(rng);
        std::int32_t pos = -1;
        EXPECT_TRUE(f.Add(r, &pos)) << where;
        auto e = S::Expected(r);
        // The number is the count of records with the deleted ones included: after three adds and
        // one delete the next record still gets number 3.
        e.RecNo = static_cast<std::uint16_t>(m.records.size());
        m.records.push_back(r);
        m.entries.push_back(e);
        m.Sort();
        // The entry is looked up by its record number, which is unique, since its key may occur
        // several times.
        std::size_t want = 0;
        for (std::size_t i = 0; i < m.entries.size(); ++i)
          if (m.entries[i].RecNo == e.RecNo) want = i;
        EXPECT_EQ(pos, static_cast<std::int32_t>(want)) << where;
      } else if (op < 14) {
        auto pos = static_cast<std::uint16_t>(rng() % m.entries.size());
        Rec r{};
        EXPECT_TRUE(f.Read(pos, r)) << where;
        EXPECT_EQ(std::memcmp(&r, &m.records[m.entries[pos].RecNo], sizeof r), 0) << where;
        if (op < 11) S::ChangeKey(r, rng);
        else S::ChangeOther(r, rng);
        EXPECT_TRUE(f.Update(pos, r)) << where;
        m.records[m.entries[pos].RecNo] = r;
        if (S::ModelUpdate(m.entries[pos], r, groupFirst)) m.Sort();
      } else if (op < 18) {
        auto pos = static_cast<std::uint16_t>(rng() % m.entries.size());
        EXPECT_TRUE(f.Delete(pos)) << where;
        // A delete keeps the record in its place with an empty key, so the numbers in the other
        // entries stay valid.
        S::ClearKey(m.records[m.entries[pos].RecNo]);
        m.entries.erase(m.entries.begin() + pos);
      } else if (op == 18) {
        EXPECT_TRUE(f.Reindex()) << where;
        // The rebuild goes through the records in file order, so after the stable sort equal keys
        // stand by record number, whatever their order was before.
        m.entries.clear();
        for (std::size_t r = 0; r < m.records.size(); ++r) {
          if (S::KeyEmpty(m.records[r])) continue;
          auto e = S::Expected(m.records[r]);
          e.RecNo = static_cast<std::uint16_t>(r);
          m.entries.push_back(e);
        }
        m.Sort();
      } else {
        EXPECT_TRUE(f.Pack()) << where;
        // Packing copies the records in index order and drops those without an entry. The number
        // is set after Expected, which would clear it.
        std::vector<Rec> packed;
        for (auto& e : m.entries) {
          packed.push_back(m.records[e.RecNo]);
          if (S::kPackRebuilds) e = S::Expected(packed.back());
          e.RecNo = static_cast<std::uint16_t>(packed.size() - 1);
        }
        m.records = packed;
      }
      Check(f, m, probes, where);
      // Inside a batch the index file lags behind the entries in memory, so the files are compared
      // at each step only without one.
      if (!batched) {
        EXPECT_EQ(ReadAll(f.IndexPath()), Model<S>::Bytes(m.entries)) << where;
        EXPECT_EQ(ReadAll(f.DataPath()), Model<S>::Bytes(m.records)) << where;
      }
      if (::testing::Test::HasFatalFailure()) return {};
    }
  }
  f.Close();
  return {ReadAll(f.DataPath()), ReadAll(f.IndexPath())};
}

template <typename S>
void RunBoth(bool groupFirst = false) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    auto plain = Run<S>(seed, groupFirst, false);
    // Once the plain run has failed, comparing it with the batched run would say nothing more.
    if (::testing::Test::HasFailure()) return;
    auto batched = Run<S>(seed, groupFirst, true);
    EXPECT_EQ(plain.first, batched.first) << "seed " << seed;
    EXPECT_EQ(plain.second, batched.second) << "seed " << seed;
  }
}

TEST(DataFileModel, Nodes) { RunBoth<NodeSpec>(); }
TEST(DataFileModel, FileAreas) { RunBoth<FAreaSpec>(); }
TEST(DataFileModel, MailAreasByTag) { RunBoth<MAreaSpec>(false); }
TEST(DataFileModel, MailAreasByGroup) { RunBoth<MAreaSpec>(true); }
TEST(DataFileModel, Groups) { RunBoth<GroupSpec>(); }
TEST(DataFileModel, Magic) { RunBoth<MagicSpec>(); }

}  // namespace
}  // namespace tvx
