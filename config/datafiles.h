// The suite's indexed data files, typed: one traits struct per file gives its base
// name, record and entry, the entry made from a record, the order, the key compare
// used by its search, the key-empty test of Reindex and the key-change rule of
// Update; TIndexedFile turns it into an IndexedDataFile. Record layouts are in
// config/records/datarecords.h.
//
//   class          base name  order of the index               search
//   TMagicFile     MGICFILE   mask (text compare), kind        binary, first of equal masks
//   TReportFile    REPORTS    32 group bytes, then the flag    linear, groups equal
//   THatchFile     HATCH      tag                              binary
//   TFAreasFile    FAREAS     tag                              binary
//   TMAreasFile    MAREAS     tag; GroupFirst: group, tag      binary; GroupFirst: linear
//   TNodeFile      NODEFILE   zone, net, node, point           binary
//   TGroupFile     GRPFILE    group byte (equals keep order)   FindGroup: linear
//   TBBSAreasFile  BBSAREAS   group byte, name                 linear, name
//   TAreasFile     AREAS      name                             binary
// An index stored out of its order is searched linearly (first match).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/indexedfile.h"
#include "config/records/datarecords.h"

namespace tvx {

enum class IndexSearch : std::uint8_t {
  Binary,                // any of equal keys
  BinaryFirst,           // the first of equal keys
  Linear,                // the first match
  LinearWhenGroupFirst,  // linear with GroupFirst set, else binary
};

template <typename T>
class TIndexedFile : public IndexedDataFile {
 public:
  using Rec = typename T::Rec;
  using Entry = typename T::Entry;

  TIndexedFile() : IndexedDataFile(kKind) {}

  // The record of the entry at pos.
  [[nodiscard]] bool Read(std::uint16_t pos, Rec& rec) { return ReadBytes(pos, RecordBytes(rec).data()); }
  // Appends and indexes rec; *position receives the place of its entry.
  [[nodiscard]] bool Add(const Rec& rec, std::int32_t* position = nullptr) {
    return AddBytes(RecordBytes(rec).data(), position);
  }
  [[nodiscard]] bool Update(std::uint16_t pos, const Rec& rec) {
    return UpdateBytes(pos, RecordBytes(rec).data());
  }
  // The whole entry at pos; all zeros when closed or pos is not below EntryCount.
  Entry GetIndexEntry(std::uint16_t pos) const {
    Entry e{};
    if (const std::uint8_t* b = EntryBytes(pos)) DecodeRecord(b, e);
    return e;
  }
  // The entry of rec with record number recNo.
  static Entry MakeIndexEntry(const Rec& rec, std::uint16_t recNo) {
    Entry e{};
    T::MakeEntry(rec, e);
    e.RecNo = recNo;
    return e;
  }

 protected:
  // The search of the class for key: -1 when closed, empty or not found.
  template <typename Key>
  std::int32_t FindKey(const Key& key) const {
    if (!Opened() || EntryCount() == 0) return -1;
    auto sign = [&](std::uint16_t pos) { return T::KeyCompare(GetIndexEntry(pos), key); };
    bool linear = !Ordered() || T::kSearch == IndexSearch::Linear ||
                  (T::kSearch == IndexSearch::LinearWhenGroupFirst && GroupFirst);
    if (linear) {
      std::int32_t found = -1;
      Entries().ForEach([&](std::size_t pos, const std::uint8_t* b) {
        Entry e;
        DecodeRecord(b, e);
        if (T::KeyCompare(e, key) != 0) return true;
        found = static_cast<std::int32_t>(pos);
        return false;
      });
      return found;
    }
    std::int32_t low = 0, high = EntryCount() - 1;
    while (low <= high) {
      std::int32_t middle = (low + high) / 2;
      int c = sign(static_cast<std::uint16_t>(middle));
      if (c == 0) {
        if (T::kSearch == IndexSearch::BinaryFirst)
          while (middle > 0 && sign(static_cast<std::uint16_t>(middle - 1)) == 0) --middle;
        return middle;
      }
      if (c < 0) low = middle + 1;
      else high = middle - 1;
    }
    return -1;
  }

 private:
  static void MakeEntryBytes(const std::uint8_t* r, std::uint8_t* e) {
    Rec rec;
    Entry entry;
    DecodeRecord(r, rec);
    DecodeRecord(e, entry);
    T::MakeEntry(rec, entry);
    EncodeRecord(entry, e);
  }
  static int OrderBytes(const std::uint8_t* a, const std::uint8_t* b, bool groupFirst) {
    Entry x, y;
    DecodeRecord(a, x);
    DecodeRecord(b, y);
    return T::Order(x, y, groupFirst);
  }
  static bool KeyEmptyBytes(const std::uint8_t* r) {
    Rec rec;
    DecodeRecord(r, rec);
    return T::KeyEmpty(rec);
  }
  static void ClearKeyBytes(std::uint8_t* r) {
    Rec rec;
    DecodeRecord(r, rec);
    T::ClearKey(rec);
    EncodeRecord(rec, r);
  }
  static bool UpdateEntryBytes(std::uint8_t* e, const std::uint8_t* r) {
    Rec rec;
    Entry entry;
    DecodeRecord(r, rec);
    DecodeRecord(e, entry);
    bool moved = T::UpdateEntry(entry, rec);
    EncodeRecord(entry, e);
    return moved;
  }

  static constexpr IndexedFileKind kKind{
      T::kBaseName,      sizeof(Rec),    sizeof(Entry), T::kStoredSize,    T::kLinksOffset,
      &MakeEntryBytes,   &OrderBytes,    &KeyEmptyBytes, &ClearKeyBytes,   &UpdateEntryBytes,
      T::kPackRebuilds,  "TVX",           "IDX",          T::kNewFilePerms};
};

// Defaults of the traits.
struct IndexTraitsBase {
  static constexpr std::uint16_t (*kStoredSize)() = nullptr;
  static constexpr std::uint16_t kLinksOffset = 0;
  static constexpr bool kPackRebuilds = false;
  static constexpr IndexSearch kSearch = IndexSearch::Binary;
  static constexpr unsigned kNewFilePerms = kSharedFilePerms;
};

struct MagicFileTraits : IndexTraitsBase {
  using Rec = MagicFileMgrRec;
  using Entry = MagicMGRidx;
  static constexpr std::string_view kBaseName = "MGICFILE";
  static constexpr IndexSearch kSearch = IndexSearch::BinaryFirst;
  static void MakeEntry(const Rec& r, Entry& e);
  static int Order(const Entry& a, const Entry& b, bool);
  static int KeyCompare(const Entry& e, std::string_view mask);
  static bool KeyEmpty(const Rec& r) { return r.FileMask.empty(); }
  static void ClearKey(Rec& r) { r.FileMask.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct ReportFileTraits : IndexTraitsBase {
  using Rec = GroupMgrRec;
  using Entry = GroupMGRidx;
  static constexpr std::string_view kBaseName = "REPORTS";
  static constexpr IndexSearch kSearch = IndexSearch::Linear;
  static void MakeEntry(const Rec& r, Entry& e);
  static int Order(const Entry& a, const Entry& b, bool);
  static int KeyCompare(const Entry& e, const GroupArray& groups) { return e.ReportGroups == groups ? 0 : 1; }
  static bool KeyEmpty(const Rec& r) { return r.ReportGroups == GroupArray{}; }
  static void ClearKey(Rec& r) { r.ReportGroups = GroupArray{}; }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct HatchFileTraits : IndexTraitsBase {
  using Rec = HatchMGRrec;
  using Entry = HatchMgrIdx;
  static constexpr std::string_view kBaseName = "HATCH";
  static void MakeEntry(const Rec& r, Entry& e) { e.HatchArea = r.HatchArea; }
  static int Order(const Entry& a, const Entry& b, bool) { return KeyCompare(a, b.HatchArea.view()); }
  static int KeyCompare(const Entry& e, std::string_view tag) { return IndexTextCompare(e.HatchArea.view(), tag, 40); }
  static bool KeyEmpty(const Rec& r) { return r.HatchArea.empty(); }
  static void ClearKey(Rec& r) { r.HatchArea.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct FAreasFileTraits : IndexTraitsBase {
  using Rec = FileMGRrec;
  using Entry = FileMGRidx;
  static constexpr std::string_view kBaseName = "FAREAS";
  static std::uint16_t StoredSize();
  static constexpr std::uint16_t (*kStoredSize)() = &StoredSize;
  static constexpr std::uint16_t kLinksOffset = 244;
  static void MakeEntry(const Rec& r, Entry& e) { e.Tag = r.Tag; e.Group = r.Group; }
  static int Order(const Entry& a, const Entry& b, bool) { return KeyCompare(a, b.Tag.view()); }
  static int KeyCompare(const Entry& e, std::string_view tag) { return IndexTextCompare(e.Tag.view(), tag, 40); }
  static bool KeyEmpty(const Rec& r) { return r.Tag.empty(); }
  static void ClearKey(Rec& r) { r.Tag.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct MAreasFileTraits : IndexTraitsBase {
  using Rec = EchoMGRrec;
  using Entry = EchoMgrIdx;
  static constexpr std::string_view kBaseName = "MAREAS";
  static constexpr IndexSearch kSearch = IndexSearch::LinearWhenGroupFirst;
  static std::uint16_t StoredSize();
  static constexpr std::uint16_t (*kStoredSize)() = &StoredSize;
  static constexpr std::uint16_t kLinksOffset = 472;
  static void MakeEntry(const Rec& r, Entry& e) { e.Tag = r.Tag; e.Group = r.Group; }
  static int Order(const Entry& a, const Entry& b, bool groupFirst);
  static int KeyCompare(const Entry& e, std::string_view tag) { return IndexTextCompare(e.Tag.view(), tag, 40); }
  static bool KeyEmpty(const Rec& r) { return r.Tag.empty(); }
  static void ClearKey(Rec& r) { r.Tag.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct NodeFileTraits : IndexTraitsBase {
  using Rec = NodeMGRrec;
  using Entry = NodeMGRidx;
  static constexpr std::string_view kBaseName = "NODEFILE";
  // The node records hold the links' passwords.
  static constexpr unsigned kNewFilePerms = kPrivateFilePerms;
  static void MakeEntry(const Rec& r, Entry& e) { e.Address = r.Address; }
  static int Order(const Entry& a, const Entry& b, bool) { return KeyCompare(a, b.Address); }
  static int KeyCompare(const Entry& e, const netaddress& a);
  static bool KeyEmpty(const Rec& r);
  static void ClearKey(Rec& r) { r.Address = netaddress{}; }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct GroupFileTraits : IndexTraitsBase {
  using Rec = GrpFileMgrRec;
  using Entry = GrpFileMgrIdx;
  static constexpr std::string_view kBaseName = "GRPFILE";
  static constexpr IndexSearch kSearch = IndexSearch::Linear;
  static constexpr bool kPackRebuilds = true;
  static void MakeEntry(const Rec& r, Entry& e);
  static int Order(const Entry& a, const Entry& b, bool) { return KeyCompare(a, b.Group); }
  static int KeyCompare(const Entry& e, std::uint8_t group) { return e.Group < group ? -1 : e.Group > group; }
  static bool KeyEmpty(const Rec& r) { return r.Template.Tag.empty(); }
  static void ClearKey(Rec& r) { r.Template.Tag.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct BBSAreasFileTraits : IndexTraitsBase {
  using Rec = NewFileMgrRec;
  using Entry = NewFileMgrIdx;
  static constexpr std::string_view kBaseName = "BBSAREAS";
  static constexpr IndexSearch kSearch = IndexSearch::Linear;
  static void MakeEntry(const Rec& r, Entry& e) { e.Group = r.Group; e.Name = r.Name; }
  static int Order(const Entry& a, const Entry& b, bool);
  static int KeyCompare(const Entry& e, std::string_view name) { return IndexTextCompare(e.Name.view(), name); }
  static bool KeyEmpty(const Rec& r) { return r.Name.empty(); }
  static void ClearKey(Rec& r) { r.Name.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

struct AreasFileTraits : IndexTraitsBase {
  using Rec = AreaMGRRec;
  using Entry = AreaMgrIdx;
  static constexpr std::string_view kBaseName = "AREAS";
  static void MakeEntry(const Rec& r, Entry& e) { e.Name = r.Name; }
  static int Order(const Entry& a, const Entry& b, bool) { return KeyCompare(a, b.Name.view()); }
  static int KeyCompare(const Entry& e, std::string_view name) { return IndexTextCompare(e.Name.view(), name); }
  static bool KeyEmpty(const Rec& r) { return r.Name.empty(); }
  static void ClearKey(Rec& r) { r.Name.set(""); }
  static bool UpdateEntry(Entry& e, const Rec& r);
};

// MGICFILE: magic file names.
class TMagicFile : public TIndexedFile<MagicFileTraits> {
 public:
  // The first entry whose mask equals mask (text compare).
  std::int32_t Find(std::string_view mask) const { return FindKey(mask); }
  std::string GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).FileMask.str(); }
  std::uint8_t GetKind(std::uint16_t pos) const { return GetIndexEntry(pos).MagicKind; }
};

// REPORTS: report definitions.
class TReportFile : public TIndexedFile<ReportFileTraits> {
 public:
  // The first entry whose 32 group bytes equal groups (the flag is not compared).
  std::int32_t Find(const GroupArray& groups) const { return FindKey(groups); }
  GroupArray GetGroups(std::uint16_t pos) const { return GetIndexEntry(pos).ReportGroups; }
  bool GetFlag(std::uint16_t pos) const { return GetIndexEntry(pos).ReportInactive; }
};

// HATCH: hatch entries.
class THatchFile : public TIndexedFile<HatchFileTraits> {
 public:
  std::int32_t Find(std::string_view tag) const { return FindKey(tag); }
  std::string GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).HatchArea.str(); }
};

// FAREAS: file echoes. Records of FAreaRecSize bytes on disk (taken at Open).
class TFAreasFile : public TIndexedFile<FAreasFileTraits> {
 public:
  std::int32_t Find(std::string_view tag) const { return FindKey(tag); }
  std::string GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).Tag.str(); }
  std::uint8_t GetGroup(std::uint16_t pos) const { return GetIndexEntry(pos).Group; }
};

// MAREAS: mail echoes. Records of MAreaRecSize bytes on disk (taken at Open).
class TMAreasFile : public TIndexedFile<MAreasFileTraits> {
 public:
  std::int32_t Find(std::string_view tag) const { return FindKey(tag); }
  std::string GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).Tag.str(); }
  std::uint8_t GetGroup(std::uint16_t pos) const { return GetIndexEntry(pos).Group; }
};

// NODEFILE: linked nodes.
class TNodeFile : public TIndexedFile<NodeFileTraits> {
 public:
  std::int32_t Find(const netaddress& address) const { return FindKey(address); }
  netaddress GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).Address; }
};

// GRPFILE: groups and their area templates.
class TGroupFile : public TIndexedFile<GroupFileTraits> {
 public:
  // The first entry with that group byte.
  std::int32_t FindGroup(std::uint8_t group) const { return FindKey(group); }
  std::uint8_t GetGroup(std::uint16_t pos) const { return GetIndexEntry(pos).Group; }
  // The position of the group whose masks fit tag best, among the groups of that
  // uplink or of any (uplink byte 0); on equal scores the first; -1 when none fits.
  std::int32_t BestGroupFor(std::string_view tag, std::uint8_t uplink) const;
  // The best score of the masks (split at ";", else at ",") matching name, -1 when none.
  static int MaskScore(std::string_view masks, std::string_view name);
};

// BBSAREAS: new-file scan definitions.
class TBBSAreasFile : public TIndexedFile<BBSAreasFileTraits> {
 public:
  // The first entry whose name is equal (text compare); the group is not compared.
  std::int32_t Find(std::string_view name) const { return FindKey(name); }
  std::string GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).Name.str(); }
  std::uint8_t GetKind(std::uint16_t pos) const { return GetIndexEntry(pos).Group; }
};

// AREAS: FileFind areas.
class TAreasFile : public TIndexedFile<AreasFileTraits> {
 public:
  std::int32_t Find(std::string_view name) const { return FindKey(name); }
  std::string GetKey(std::uint16_t pos) const { return GetIndexEntry(pos).Name.str(); }
};

}  // namespace tvx
