/*
 * Supplies the per-file rules that TIndexedFile calls on decoded records and entries: building an
 * entry, ordering two entries and following a changed record. The UpdateEntry methods return true
 * when the entry's place in the order may have changed, and otherwise false. MakeEntry leaves
 * RecNo alone, so an updated entry stays tied to its record. TGroupFile adds a search of its own,
 * which scores each group's masks against a tag.
 */
#include "config/datafiles.h"

#include <cstring>

#include "config/records/config.h"

namespace tvx {

namespace {

int Sign(int a, int b) { return a < b ? -1 : a > b; }

}  // namespace

void MagicFileTraits::MakeEntry(const Rec& r, Entry& e) {
  e.FileMask = r.FileMask;
  e.MagicKind = r.MagicKind;
}

// Equal masks are ordered by kind, so they stand side by side, as the BinaryFirst search needs
// when it steps back to the first of them.
int MagicFileTraits::Order(const Entry& a, const Entry& b, bool) {
  int c = KeyCompare(a, b.FileMask.view());
  return c != 0 ? c : Sign(a.MagicKind, b.MagicKind);
}

int MagicFileTraits::KeyCompare(const Entry& e, std::string_view mask) {
  return IndexTextCompare(e.FileMask.view(), mask);
}

// On false the entry is not rewritten, so a mask that differs only in ways the text compare
// ignores keeps its stored spelling.
bool MagicFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (KeyCompare(e, r.FileMask.view()) == 0 && e.MagicKind == r.MagicKind) return false;
  MakeEntry(r, e);
  return true;
}

void ReportFileTraits::MakeEntry(const Rec& r, Entry& e) {
  e.ReportGroups = r.ReportGroups;
  e.ReportInactive = r.ReportInactive;
}

int ReportFileTraits::Order(const Entry& a, const Entry& b, bool) {
  int c = std::memcmp(a.ReportGroups.bits.data(), b.ReportGroups.bits.data(), a.ReportGroups.bits.size());
  if (c != 0) return c < 0 ? -1 : 1;
  // The flag is reduced to 0 or 1 so that two different nonzero values do not count as different.
  return Sign(a.ReportInactive ? 1 : 0, b.ReportInactive ? 1 : 0);
}

bool ReportFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (e.ReportGroups == r.ReportGroups && bool(e.ReportInactive) == bool(r.ReportInactive)) return false;
  MakeEntry(r, e);
  return true;
}

bool HatchFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (KeyCompare(e, r.HatchArea.view()) == 0) return false;
  MakeEntry(r, e);
  return true;
}

// Reads the global at the time of the call, so SetDerivedValues must have run before the file is
// opened; until then the size is the one for 255 exports. MAreasFileTraits works the same way.
std::uint16_t FAreasFileTraits::StoredSize() { return FAreaRecSize; }

bool FAreasFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  // The group byte follows the record in every case; the tag only when it changed
  // by the text compare (a change of case alone keeps the stored tag).
  e.Group = r.Group;
  if (KeyCompare(e, r.Tag.view()) == 0) return false;
  e.Tag = r.Tag;
  return true;
}

std::uint16_t MAreasFileTraits::StoredSize() { return MAreaRecSize; }

// Without groupFirst the group plays no part, and the tag alone decides.
int MAreasFileTraits::Order(const Entry& a, const Entry& b, bool groupFirst) {
  if (groupFirst && a.Group != b.Group) return Sign(a.Group, b.Group);
  return KeyCompare(a, b.Tag.view());
}

// The order in use is not known here, so a changed group reports a move even when the index is
// sorted by tag only.
bool MAreasFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (KeyCompare(e, r.Tag.view()) == 0 && e.Group == r.Group) return false;
  MakeEntry(r, e);
  return true;
}

// The first differing part decides, from zone down to point: 2:280/5 comes before 2:281/1.
int NodeFileTraits::KeyCompare(const Entry& e, const netaddress& a) {
  const netaddress& x = e.Address;
  if (int c = Sign(x.zone, a.zone)) return c;
  if (int c = Sign(x.net, a.net)) return c;
  if (int c = Sign(x.node, a.node)) return c;
  return Sign(x.point, a.point);
}

// All four parts must be zero; a zero zone alone does not make the key empty.
bool NodeFileTraits::KeyEmpty(const Rec& r) {
  return r.Address.zone == 0 && r.Address.net == 0 && r.Address.node == 0 && r.Address.point == 0;
}

bool NodeFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (KeyCompare(e, r.Address) == 0) return false;
  e.Address = r.Address;
  return true;
}

void GroupFileTraits::MakeEntry(const Rec& r, Entry& e) {
  e.Group = r.Template.Group;
  e.Tag = r.Template.Tag;
  e.GroupDesc = r.GroupDesc;
  e.Uplink = r.Template.Uplink;
}

bool GroupFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  // The whole entry follows the record; it moves only when the group changed.
  bool moved = e.Group != r.Template.Group;
  // The comparison has to come first, since this call overwrites the old group. A changed tag,
  // description or uplink is stored without reporting a move.
  MakeEntry(r, e);
  return moved;
}

int BBSAreasFileTraits::Order(const Entry& a, const Entry& b, bool) {
  if (a.Group != b.Group) return Sign(a.Group, b.Group);
  return KeyCompare(a, b.Name.view());
}

bool BBSAreasFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (KeyCompare(e, r.Name.view()) == 0 && e.Group == r.Group) return false;
  MakeEntry(r, e);
  return true;
}

bool AreasFileTraits::UpdateEntry(Entry& e, const Rec& r) {
  if (KeyCompare(e, r.Name.view()) == 0) return false;
  MakeEntry(r, e);
  return true;
}

// MaskScore gives -1 for no match, which never exceeds the starting best, so such groups drop out.
// The strict comparison keeps the earliest group on a tie. The result is an index position, not a
// record number.
std::int32_t TGroupFile::BestGroupFor(std::string_view tag, std::uint8_t uplink) const {
  if (!Opened() || EntryCount() == 0) return -1;
  int best = -1;
  std::int32_t result = -1;
  Entries().ForEach([&](std::size_t pos, const std::uint8_t* b) {
    Entry e;
    DecodeRecord(b, e);
    if (e.Uplink == 0 || e.Uplink == uplink) {
      int score = MaskScore(e.Tag.view(), tag);
      if (score > best) {
        best = score;
        result = static_cast<std::int32_t>(pos);
      }
    }
    return true;
  });
  return result;
}

// For SF_NEWS the mask "SF_*" scores 3, "*" scores 0 and the full name scores 7, so the more
// specific mask wins. Characters are compared exactly, so case counts.
int TGroupFile::MaskScore(std::string_view masks, std::string_view name) {
  int best = -1;
  bool more = !masks.empty();
  while (more) {
    std::size_t cut = masks.find(';');
    if (cut == std::string_view::npos) cut = masks.find(',');
    std::string_view mask = masks.substr(0, cut);
    if (cut == std::string_view::npos) {
      more = false;
    } else {
      masks.remove_prefix(cut + 1);
      // A separator at the end of the list adds no empty mask.
      more = !masks.empty();
    }
    // Literal characters and "?" score; "*" takes name characters until the mask
    // character after it comes up.
    std::size_t i = 0, j = 0;
    int score = 0;
    while (i < mask.size() && j < name.size()) {
      if (mask[i] == name[j] || mask[i] == '?') {
        ++i;
        ++j;
        ++score;
      } else if (mask[i] == '*') {
        // The star is left as soon as the name shows the character after it: "*NEWS" passes over
        // "SF_" and then scores 4 for the letters.
        if (i + 1 < mask.size() && mask[i + 1] == name[j]) ++i;
        else ++j;
      } else {
        break;
      }
    }
    // The whole name must be used up, and of the mask at most one closing star may remain: "AB*"
    // matches AB, "ABC" does not.
    bool matches = j >= name.size() && (i >= mask.size() || (i + 1 == mask.size() && mask[i] == '*'));
    if (matches && score > best) best = score;
  }
  return best;
}

}  // namespace tvx
