/*
 * Lets the user edit a route table through two nested lists: destinations on the outside and, for
 * one destination, its address patterns. PackRouteManager loads the table, runs the outer list on
 * it and saves at the end; key handling leads to the edit and delete functions, which must keep
 * list lines and table rows in step. Leaving a destination's address window opens the inner list,
 * which works on a vector of slots and touches the table only once, through ApplyRoutedSlots. In
 * both table arrays the first entry with zone 0 marks the end, and destinations are numbered from
 * 1.
 */
#include "setup/packmanager.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "outbound/packroutes.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/window.h"
#include "screen/workfiles.h"
#include "setup/nodelist.h"
#include "setup/listedit.h"

namespace tvx {

namespace {

// Values a parsed part can hold besides a number: -1 is a wildcard and may be stored, -2 is a part
// that was not typed and is replaced by FillRoutedPattern.
constexpr std::int16_t kAny = -1, kLeftOut = -2;

// Without a loaded configuration this is the zero address, so a zone filled from it is 0 and the
// pattern counts as empty.
netaddress MainAddress() { return Cfg ? Cfg->Akas[0] : netaddress{}; }

// Counting stops at the first zone 0, so an entry behind a gap would not be seen; deletions
// therefore have to close up the array.
std::size_t UsedDestinations(const RouteTable& t) {
  std::size_t n = 0;
  while (n < t.Destinations.size() && t.Destinations[n].zone != 0) ++n;
  return n;
}

std::size_t UsedRoutes(const RouteTable& t) {
  std::size_t n = 0;
  while (n < t.Routes.size() && t.Routes[n].Pattern.zone != 0) ++n;
  return n;
}

bool SamePattern(const netaddressspec& a, const netaddressspec& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

std::string PackFilePath() { return ResolvedFileName(SetupDir + kPackRouteFileName); }

}  // namespace

// ---- text ----

std::string RoutedNodesText(const RouteTable& table, std::uint8_t d) {
  std::string text;
  const std::size_t used = UsedRoutes(table);
  bool first = true;
  for (std::size_t i = 0; i < used; ++i) {
    if (table.Routes[i].Destination != d) continue;
    // The pattern before it may belong to another destination. With routes /11 to 1, /21 to 2 and
    // /12 to 1, the text of destination 1 is "2:280/11 12": the 12 is shortened against /21. The
    // first pattern shown is compared with an empty one and so comes out in full.
    const netaddressspec previous = first || i == 0 ? netaddressspec{} : table.Routes[i - 1].Pattern;
    text += AddrSpecToShortStr(table.Routes[i].Pattern, previous) + " ";
    first = false;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

std::string PackRouteLine(const RouteTable& table, std::uint8_t n) {
  // n counts from 1, so 0 has to be turned away before n - 1 is used as an index.
  if (n < 1 || table.Destinations[n - 1u].zone == 0) return std::string();
  // Three columns for the number, two blanks and 20 for the address put the patterns at column 26;
  // the cut at 80 leaves 55 columns for them.
  std::string line = PadLeftBlanks(IntToStr(n), 3) + "  " + PadRight(AddrToStr(table.Destinations[n - 1u]), 20, ' ') +
                     RoutedNodesText(table, n);
  if (line.size() > 80) line.resize(80);
  return line;
}

// Row n itself is skipped, so an entry saved with its own address does not count as its own
// duplicate.
bool PackDestinationTaken(const RouteTable& table, std::uint8_t n, const netaddress& address) {
  const std::size_t used = UsedDestinations(table);
  for (std::size_t i = 0; i < used; ++i)
    if (i + 1 != n && SameAddress(table.Destinations[i], address)) return true;
  return false;
}

bool RoutedPatternTaken(const std::vector<RoutedSlot>& slots, std::size_t n, const netaddressspec& pattern) {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (i + 1 != n && SamePattern(slots[i].Pattern, pattern)) return true;
  return false;
}

netaddressspec FillRoutedPattern(netaddressspec spec) {
  const netaddress main = MainAddress();
  if (spec.zone == kAny || spec.zone == kLeftOut) spec.zone = static_cast<std::int16_t>(main.zone.get());
  if (spec.net == kLeftOut) spec.net = static_cast<std::int16_t>(main.net.get());
  if (spec.node == kLeftOut) spec.node = static_cast<std::int16_t>(main.node.get());
  if (spec.point == kLeftOut) spec.point = static_cast<std::int16_t>(main.point.get());
  return spec;
}

// ---- the routed slots ----

std::vector<RoutedSlot> RoutedSlotsOf(const RouteTable& table, std::uint8_t d) {
  // Origin records the index in Routes, which ApplyRoutedSlots uses to find the place again. The
  // slots are thus only good for as long as the table's routes are not moved.
  std::vector<RoutedSlot> slots;
  const std::size_t used = UsedRoutes(table);
  for (std::size_t i = 0; i < used; ++i)
    if (table.Routes[i].Destination == d) slots.push_back({table.Routes[i].Pattern, static_cast<std::int32_t>(i)});
  return slots;
}

// Builds the new array in two passes, first the routes that exist, then the new slots. With 11,
// 21, 12, 31 going to 1, 2, 1, 3 and the slots of 1 being 11, an edited 13 and a new 14, the
// result is 11, 21, 13, 31, 14.
void ApplyRoutedSlots(RouteTable& table, std::uint8_t d, const std::vector<RoutedSlot>& slots) {
  std::array<RouteToEntry, kPackRoutes> routes{};
  std::size_t count = 0;
  const std::size_t used = UsedRoutes(table);
  for (std::size_t i = 0; i < used && count < routes.size(); ++i) {
    const RouteToEntry& r = table.Routes[i];
    if (r.Destination != d) {
      routes[count++] = r;
      continue;
    }
    // A route of d that no slot names as its origin was deleted. Skipping it without advancing
    // count moves the later routes up, so no zone 0 gap cuts the table short.
    const auto kept = std::find_if(slots.begin(), slots.end(),
                                   [i](const RoutedSlot& s) { return s.Origin == static_cast<std::int32_t>(i); });
    if (kept == slots.end() || kept->Pattern.zone == 0) continue;
    routes[count].Pattern = kept->Pattern;
    routes[count++].Destination = d;
  }
  // Slots with an origin were placed in the first pass. New ones fill the room left, and any
  // beyond the end of the array are dropped; EditRoutedEntry refuses an insertion before that
  // point is reached.
  for (const RoutedSlot& s : slots) {
    if (s.Origin >= 0 || s.Pattern.zone == 0 || count >= routes.size()) continue;
    routes[count].Pattern = s.Pattern;
    routes[count++].Destination = d;
  }
  // The whole array is replaced, so the places after the last route are zero and end the table.
  table.Routes = routes;
}

// ---- the routed-node list ----

bool RoutedNodeList::Prepare() {
  ShownCount = ListCount;
  return true;
}

void RoutedNodeList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::size_t n = static_cast<std::size_t>(top) + line - 1;
    std::string text;
    if (n >= 1 && n <= Slots.size() && Slots[n - 1].Pattern.zone != 0)
      text = PadLeftBlanks(IntToStr(static_cast<std::int32_t>(n)), 3) + "  " +
             PadRight(AddrSpecToStr(Slots[n - 1].Pattern, MainAddress()), 20, ' ');
    WriteLine(line, focused, " " + text);
  }
  if (focused) key = ReadKeyByte();
}

void RoutedNodeList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  // Ins past 255 patterns is refused with its box by the entry operation.
  RouteEditKey(*this, key, 65535, [&](bool isNew) { EditRoutedEntry(*this, line, top, isNew); },
               [&] { DeleteRoutedEntry(*this, line, top); });
}

// The slot and its list line go together. The slot is removed first, because its index comes from
// line and top, which DeleteEntry takes by reference and may move.
void DeleteRoutedEntry(RoutedNodeList& list, std::uint16_t& line, std::uint16_t& top) {
  if (list.ListCount == 0) return;
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  if (n >= 1 && n <= list.Slots.size()) list.Slots.erase(list.Slots.begin() + static_cast<std::ptrdiff_t>(n - 1));
  list.Changed = true;
  list.DeleteEntry(line, top);
}

void EditRoutedEntry(RoutedNodeList& list, std::uint16_t& line, std::uint16_t& top, bool isNew) {
  if (isNew) {
    // Only insertion is limited: a list loaded with more than 255 patterns can still be shown,
    // edited and shortened.
    if (list.Slots.size() >= kMaxRoutedPatterns) {
      WarningBox("It is not possible to enter more than 255 routings");
      return;
    }
    // The routes of the other destinations and this list's patterns share the table.
    std::size_t others = 0;
    for (std::size_t i = 0; i < UsedRoutes(*list.Table); ++i)
      if (list.Table->Routes[i].Destination != list.Destination) ++others;
    if (others + list.Slots.size() >= kPackRoutes) {
      WarningBox("It is not possible to enter more than " + IntToStr(static_cast<std::int32_t>(kPackRoutes)) +
                 " routes in all");
      return;
    }
  }
  EditRoutedWindow(list, line, top, isNew);
}

// Edits one slot in place, and takes a new one back out if it is given up, left empty or a
// duplicate. oldLine and oldTop bring the focus back to where it was before the insertion.
void EditRoutedWindow(RoutedNodeList& list, std::uint16_t& line, std::uint16_t& top, bool isNew) {
  const std::uint16_t oldLine = line, oldTop = top;
  if (isNew) {
    FocusLastLine(list, line, top);
    list.InsertEntry(line, top, "");
    // InsertEntry comes first, so line and top already point at the new line; top + line - 2 is
    // its index from 0. The limit to the vector's size turns an index past the end into an append.
    list.Slots.insert(list.Slots.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                               static_cast<std::size_t>(top) + line - 2, list.Slots.size())),
                      RoutedSlot{});
  }
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  if (n < 1 || n > list.Slots.size()) return;
  // This reference is valid only until Slots changes, which is why each path that calls
  // DeleteRoutedEntry returns without using slot again.
  RoutedSlot& slot = list.Slots[n - 1];
  const netaddressspec before = slot.Pattern;
  bool escaped = false;
  {
    SubWindowCentring centring;
    WindowBox w;
    w.Init(27, 8, 53, 12, (isNew ? "New entry " : "Edit entry ") + IntToStr(static_cast<std::int32_t>(n)));
    w.SetHelpTopic(list.EntryHelpTopic);
    w.Show();
    StrOBJ field;
    field.Init(slot.Pattern.zone == 0 ? std::string() : AddrSpecToStr(slot.Pattern, MainAddress()), 29, 10, 23,
               std::string(23, 'S'));
    field.Edit();
    escaped = field.Cancelled();
    const std::string text = TrimBlanksStr(field.Value);
    // Emptying the field is a way to delete: zone 0 sends the entry to the deletion below. Text
    // that does not parse leaves the pattern as it was, and for a new entry that is also zone 0.
    if (text.empty()) {
      slot.Pattern = netaddressspec{};
    } else {
      netaddressspec spec = slot.Pattern;
      if (StrToAddrSpec(text, spec) == 1) slot.Pattern = escaped ? spec : FillRoutedPattern(spec);
    }
    w.Done();
  }
  if (slot.Pattern.zone == 0 || (isNew && escaped)) {
    DeleteRoutedEntry(list, line, top);
    // In a list that was empty the old line may be 0, but lines count from 1.
    line = std::max<std::uint16_t>(oldLine, 1);
    top = oldTop;
    if (!isNew) list.Changed = true;
    return;
  }
  // Only this destination's slots are searched, so the same pattern may stand under another
  // destination.
  if (RoutedPatternTaken(list.Slots, n, slot.Pattern)) {
    MessageBox("Redundant entry");
    if (isNew) {
      DeleteRoutedEntry(list, line, top);
      line = std::max<std::uint16_t>(oldLine, 1);
      top = oldTop;
    } else {
      slot.Pattern = before;  // the pattern it had; nothing else goes
    }
    return;
  }
  if (isNew || !SamePattern(before, slot.Pattern)) list.Changed = true;
}

void RoutedNodesEdit(RouteTable& table, std::uint8_t d) {
  WorkFile work;
  if (!OpenWorkFile(work)) return;
  RoutedNodeList list;
  list.Init(work, "Routed nodes", 25);
  list.NoNumbers = false;
  list.Header = "   #  Routed nodes";
  list.StatusText = "~Ins~ert ~Del~ete";
  for (std::uint8_t k : {key::kEnter, std::uint8_t{'D'}, std::uint8_t{'E'}}) list.KeySet.include(k);
  list.Table = &table;
  list.Destination = d;
  list.Slots = RoutedSlotsOf(table, d);
  // One placeholder for each slot: the list's count and the size of Slots must agree, since both
  // are indexed by the same line number.
  for (std::size_t i = 0; i < list.Slots.size(); ++i) list.AddEntry(" ");
  std::uint16_t choice = 1;
  list.Run(choice);
  // Left without a change, the table is as it was: no route moves.
  if (list.Changed) ApplyRoutedSlots(table, d, list.Slots);
  list.Done();
  CloseWorkFile(work);
}

// ---- the destinations ----

bool PackRouteList::Prepare() {
  ShownCount = ListCount;
  return true;
}

void PackRouteList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    // The range check comes before the cast, as a larger number would wrap in one byte and show
    // another destination.
    WriteLine(line, focused, " " + (n <= kPackDestinations ? PackRouteLine(Table, static_cast<std::uint8_t>(n)) : ""));
  }
  if (focused) key = ReadKeyByte();
}

void PackRouteList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  RouteEditKey(*this, key, 256, [&](bool isNew) { EditPackEntry(*this, line, top, isNew); },
               [&] { DeletePackEntry(*this, line, top); });
}

// DeletePackDestination changes the table, with the routes and the later destination numbers, and
// DeleteEntry the list; n must be worked out before the focus can move.
void DeletePackEntry(PackRouteList& list, std::uint16_t& line, std::uint16_t& top) {
  if (list.ListCount == 0) return;
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  if (n >= 1 && n <= kPackDestinations) DeletePackDestination(list.Table, static_cast<std::uint8_t>(n));
  list.DeleteEntry(line, top);
}

void EditPackEntry(PackRouteList& list, std::uint16_t& line, std::uint16_t& top, bool isNew) {
  if (isNew && list.ListCount >= kPackDestinations) {
    WarningBox("It is not possible to enter more than 255 routings");
    return;
  }
  if (list.NodeListBuilt) OpenNodePick();
  EditPackWindow(list, line, top, isNew);
  CloseNodePick();
}

void EditPackWindow(PackRouteList& list, std::uint16_t& line, std::uint16_t& top, bool isNew) {
  const std::uint16_t oldLine = line, oldTop = top;
  if (isNew) {
    // Row n is cleared below without shifting the others, so a new destination has to come after
    // the last one.
    FocusLastLine(list, line, top);
    list.InsertEntry(line, top, " ");
  }
  const std::uint32_t n32 = static_cast<std::uint32_t>(top) + line - 1;
  if (n32 < 1 || n32 > kPackDestinations) return;
  const auto n = static_cast<std::uint8_t>(n32);
  netaddress& dest = list.Table.Destinations[n - 1u];
  if (isNew) dest = netaddress{};
  const netaddress before = dest;
  // A new entry counts as given up until an address is typed or picked. An existing one starts as
  // not escaped, so opening and leaving its window goes straight on to its routed nodes.
  bool escaped = isNew;
  netaddress address = dest;
  {
    SubWindowCentring centring;
    WindowBox w;
    w.Init(13, 8, 66, 13, (isNew ? "New entry " : "Edit entry ") + IntToStr(n));
    w.AddItem(2, 2, "Node Address", "The Address of for this system", 0);
    w.AddItem(2, 3, "SysOp", "Select the node for the list of configured nodes", 0);
    w.Show();
    AOBJ field;
    field.Init(address, 13 + 15, 8 + 2);
    field.Display();
    auto showName = [&] {
      std::string name;
      (void)SysopForAddress(field.Val, name);
      WriteAt(13 + 15, 8 + 3, FieldAttr, field.Val.zone != 0 ? name : std::string(), 35);
    };
    showName();
    std::uint8_t choice = 1;
    for (;;) {
      w.Run(choice);
      if (choice == 0 || choice > 253) break;
      if (choice == 1) {
        field.Edit();
        escaped = field.Cancelled();
      } else if (NodeList.Built && NodeList.Count != 0) {
        // The picker starts at the address in the field and returns a position counted from 1,
        // with 0 for no choice.
        const std::uint16_t picked = RunNodePick(NodeListPosition(field.Val));
        if (picked != 0 && picked <= NodeList.Addresses.size()) {
          field.Val = NodeList.Addresses[picked - 1u];
          escaped = false;
        }
      } else if (MemAvail() > 8192) {
        ErrorBox("There is not enough memory to complete this operation");
      }
      field.Display();
      showName();
    }
    address = field.Val;
    w.Done();
  }
  // A blank address also deletes an existing destination, and its routes go with it.
  if (address.zone == 0 || (isNew && escaped)) {
    DeletePackEntry(list, line, top);
    line = std::max<std::uint16_t>(oldLine, 1);
    top = oldTop;
    return;
  }
  // A duplicate is told before any route is touched: a new destination goes, an
  // existing one keeps its address and its routes.
  if (PackDestinationTaken(list.Table, n, address)) {
    MessageBox("Redundant entry");
    if (isNew) {
      DeletePackEntry(list, line, top);
      line = std::max<std::uint16_t>(oldLine, 1);
      top = oldTop;
    } else {
      dest = before;
    }
    return;
  }
  // Routes refer to the destination by its number, not its address, so they follow a changed
  // address by themselves.
  dest = address;
  if (!escaped) RoutedNodesEdit(list.Table, n);
}

void PackRouteManager() {
  bool built = NodeList.Built;
  if (!built) BuildNodeList(built);
  const std::string path = PackFilePath();
  const bool exists = IsPlainFile(path);
  PackRouteList list;
  list.NodeListBuilt = built;
  if (exists && !LoadPackRoutes(path, list.Table)) {
    // Never saved over: what it holds may be routes the processors use.
    MessageBoxLines({"Unable to read", path, "The pack routes have not been changed"});
    return;
  }
  // A copy from before the editing, against which the table is compared at the end.
  RouteTable loaded = list.Table;
  WorkFile none;
  list.Init(none, "Pack manager", 67);
  list.EntryLimit = kPackDestinations;
  list.NoNumbers = false;
  list.Header = "   #  Pack Via            Routed nodes";
  list.StatusText = "~Ins~ert ~Del~ete";
  for (std::uint8_t k : {key::kEnter, std::uint8_t{'D'}, std::uint8_t{'E'}}) list.KeySet.include(k);
  for (std::size_t i = 0; i < kPackDestinations && list.Table.Destinations[i].zone != 0; ++i) list.AddEntry(" ");
  std::uint16_t choice = 1;
  list.Run(choice);
  // Comparing the bytes of the whole record, not a flag, means that an edit taken back by hand
  // causes no write.
  const bool changed = std::memcmp(RecordBytes(loaded).data(), RecordBytes(list.Table).data(), sizeof(RouteTable)) != 0;
  if ((changed || !exists) && !SavePackRoutes(exists ? path : SetupDir + kPackRouteFileName, list.Table))
    MessageBoxLines({"Unable to write", path, "The file has been left as it was"});
  list.Done();
}

}  // namespace tvx
