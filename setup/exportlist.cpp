/*
 * Edits the systems an area is exported to, and draws a short summary of them. ExportSystemsEdit
 * copies the array into the list's Work, runs the list, then copies the result back and sorts it.
 * Work.Entries, Names and the list entries run in parallel, so adding and deleting must touch all
 * three. Used entries stand together at the front and the first address with zone 0 ends them, a
 * rule the searches and shifts here rely on.
 */
#include "setup/exportlist.h"

#include <algorithm>

#include "common/address.h"
#include "common/filehelpers.h"
#include "common/strings.h"
#include "config/exports.h"
#include "config/records/config.h"
#include "config/ui/setupaccess.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"
#include "setup/nodelist.h"
#include "setup/nodemanager.h"
#include "setup/listedit.h"

namespace tvx {

namespace {

// kNone, kHold and kCrash are the message status, and none of them set means "Setup"; the other
// bits are link flags.
constexpr std::uint8_t kSend = 1, kReceive = 2, kPreRelease = 4, kPause = 8, kNone = 16, kHold = 32, kCrash = 64,
                       kMandatory = 128;

// Counts up to the first entry with zone 0, so used entries behind a gap are not counted.
std::size_t UsedEntries(const ExportArray& a, std::size_t most) {
  std::size_t n = 0;
  while (n < most && n < kMaxExportEntries && a.Entries[n].Address.zone != 0) ++n;
  return n;
}

}  // namespace

// Six fixed places: send, receive, pause, message, pre-release, mandatory. Status 35 (1 + 2 + 32)
// gives "SR-H--", or "---H--" without link flags. If several message bits are set, None goes
// before Hold and Hold before Crash.
std::string ExportStatusText(std::uint8_t status, bool linkFlags) {
  char message = 'S';
  if (status & kNone) message = 'N';
  else if (status & kHold) message = 'H';
  else if (status & kCrash) message = 'C';
  if (!linkFlags) return std::string("---") + message + "--";
  std::string s;
  s += (status & kSend) ? 'S' : '-';
  s += (status & kReceive) ? 'R' : '-';
  s += (status & kPause) ? 'P' : '-';
  s += message;
  s += (status & kPreRelease) ? 'P' : '-';
  s += (status & kMandatory) ? 'M' : '-';
  return s;
}

// Number, status and address take 34 columns with their gaps, so the name starts at 35; the line
// is cut at 80.
std::string ExportSystemLine(std::uint32_t n, const ExportEntry& e, bool linkFlags, std::string_view name) {
  if (e.Address.zone == 0) return std::string();
  std::string line = PadLeftBlanks(IntToStr(static_cast<std::int32_t>(n)), 3) + "  " +
                     ExportStatusText(e.Status, linkFlags) + "   " + PadRight(AddrToStr(e.Address), 20, ' ') +
                     std::string(name);
  if (line.size() > 80) line.resize(80);
  return line;
}

std::uint8_t RebuildExportStatus(std::uint8_t stored, bool linkFlags, bool mailEcho, std::uint8_t messageChoice,
                                 bool send, bool pause, bool receive, bool preRelease, bool mandatory) {
  // Collects the bits the window offers for editing. Bits outside it come through from stored
  // unchanged, since the user never saw them.
  std::uint8_t shown = kNone | kHold | kCrash;
  std::uint8_t value = 0;
  // Choice 1, Setup, sets no bit, and the three message bits are cleared below.
  if (messageChoice == 2) value = kNone;
  else if (messageChoice == 3) value = kHold;
  else if (messageChoice == 4) value = kCrash;
  if (linkFlags) {
    shown = static_cast<std::uint8_t>(shown | kSend | kReceive | kPause | kMandatory | (mailEcho ? 0 : kPreRelease));
    if (send) value |= kSend;
    if (receive) value |= kReceive;
    if (pause) value |= kPause;
    if (preRelease && !mailEcho) value |= kPreRelease;
    if (mandatory) value |= kMandatory;
  }
  // For a mail echo with stored 7, send alone ticked and Hold chosen: shown is 251, so the
  // pre-release bit 4 survives, value is 33 and the result 37.
  return static_cast<std::uint8_t>((stored & ~shown) | value);
}

// The 1-based n is the entry being edited; it is passed over, or its unchanged address would count
// as a duplicate of itself.
bool ExportAddressTaken(const ExportArray& exports, std::size_t n, const netaddress& address) {
  for (std::size_t i = 0; i < kMaxExportEntries && exports.Entries[i].Address.zone != 0; ++i)
    if (i + 1 != n && SameAddress(exports.Entries[i].Address, address)) return true;
  return false;
}

// ---- the list ----

bool ExportSystemList::Prepare() {
  ShownCount = ListCount;
  return true;
}

void ExportSystemList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    std::string text;
    // The text is made from Work at display time, so the blank entries in the list itself never
    // need updating.
    if (n >= 1 && n <= kMaxExportEntries)
      text = ExportSystemLine(n, Work.Entries[n - 1], LinkFlags, n <= Names.size() ? Names[n - 1] : "");
    WriteLine(line, focused, " " + text);
  }
  // Also reached with an empty list, where no line has been drawn.
  if (focused) key = ReadKeyByte();
}

void ExportSystemList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  // The actions hold line and top by reference, so the moves of focus they make reach the running
  // list.
  RouteEditKey(*this, key, 256, [&](bool isNew) { EditExportEntry(*this, line, top, isNew); },
               [&] { DeleteExportEntry(*this, line, top); });
}

void DeleteExportEntry(ExportSystemList& list, std::uint16_t& line, std::uint16_t& top) {
  if (list.ListCount == 0) return;
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  if (n >= 1 && n <= kMaxExportEntries) {
    // Follows the last used entry while the later ones move up, and is then cleared so that it
    // does not remain twice. Deleting 2 of A, B, C copies C to place 2 and empties place 3.
    std::size_t last = n - 1;
    for (std::size_t i = n; i < kMaxExportEntries && list.Work.Entries[i].Address.zone != 0; ++i) {
      list.Work.Entries[i - 1] = list.Work.Entries[i];
      last = i;
    }
    list.Work.Entries[last] = ExportEntry{};
    // The name goes with its entry, or the names below would show beside the wrong addresses.
    if (n <= list.Names.size()) list.Names.erase(list.Names.begin() + static_cast<std::ptrdiff_t>(n - 1));
  }
  list.DeleteEntry(line, top);
}

void EditExportEntry(ExportSystemList& list, std::uint16_t& line, std::uint16_t& top, bool isNew) {
  // The limit concerns new entries; existing ones can still be edited when the list is full.
  if (isNew && list.ListCount >= list.MostSystems) {
    WarningBox("It is not possible to enter more than " + IntToStr(list.MostSystems) + " systems");
    return;
  }
  if (list.NodeListBuilt) OpenNodePick();
  // The window code has several early returns; calling it from here makes CloseNodePick follow
  // each of them.
  EditExportWindow(list, line, top, isNew);
  CloseNodePick();
}

void EditExportWindow(ExportSystemList& list, std::uint16_t& line, std::uint16_t& top, bool isNew) {
  // Kept so that dropping a new entry can put the focus back where it was.
  const std::uint16_t oldLine = line, oldTop = top;
  if (isNew) {
    FocusLastLine(list, line, top);
    list.InsertEntry(line, top, " ");
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(top) + line - 2, list.Names.size());
    list.Names.insert(list.Names.begin() + static_cast<std::ptrdiff_t>(at), std::string());
  }
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  if (n < 1 || n > kMaxExportEntries) return;
  ExportEntry& e = list.Work.Entries[n - 1];
  // A new system starts with send and receive on and message status Setup.
  if (isNew) e = ExportEntry{netaddress{}, kSend | kReceive};
  const bool link = list.LinkFlags, mail = list.MailEcho;
  // The window works on copies of address, name and status; the entry is written after the checks
  // below.
  netaddress address = e.Address;
  std::string name = n <= list.Names.size() ? list.Names[n - 1] : std::string();
  std::uint8_t status = e.Status;
  // A new entry counts as cancelled until an address is entered or picked; leaving the window
  // before that removes it.
  bool escaped = isNew;
  {
    SubWindowCentring centring;
    WindowBox w;
    const std::uint8_t y1 = link ? 7 : 9;
    w.Init(15, y1, 67, link ? (mail ? 17 : 18) : 15, "Edit Address " + IntToStr(static_cast<std::int32_t>(n)));
    w.SetHelpTopic(list.EntryHelpTopic);
    w.AddItem(2, 2, "Node Address", "The Address of for this system", 0);
    w.AddItem(2, 3, "SysOp", "Select the node for the list of configured nodes", 0);
    enum Kind { kSendItem, kPauseItem, kReceiveItem, kPreItem, kMandatoryItem, kMsgItem };
    // Lists the kinds in the order of their rows, from item 3 on. The rows depend on link and
    // mail, so a choice is looked up here and not by a fixed number.
    std::vector<Kind> kinds;
    if (link) {
      w.AddItem(2, 4, mail ? "Send mail" : "Send files", mail ? "Send mail to this system" : "Send files to this system", 0);
      w.AddItem(2, 5, "Pause", mail ? "Temporarily stop sending mail to this system"
                                    : "Temporarily stop sending files to this system", 0);
      w.Item(4).LeadIn = std::string(" ") + static_cast<char>(192) + static_cast<char>(196);
      w.AddItem(2, 6, mail ? "Receive mail" : "Receive files",
                mail ? "Receive mail from this system" : "Receive files from this system", 0);
      kinds = {kSendItem, kPauseItem, kReceiveItem};
      if (!mail) {
        w.AddItem(2, 7, "PreRelease", "Send pre-release copies to this system", 0);
        kinds.push_back(kPreItem);
      }
      w.AddItem(2, static_cast<std::uint8_t>(mail ? 7 : 8), "Mandatory",
                "Do not allow this area to be disconnected by the node", 0);
      kinds.push_back(kMandatoryItem);
      w.AddItem(2, static_cast<std::uint8_t>(mail ? 8 : 9), "Msg status",
                "Status of file attach message (Setup=status in Node manager)", 0);
    } else {
      w.AddItem(2, 4, "Msg status", "Netmail message status for this system for this area", 0);
    }
    kinds.push_back(kMsgItem);
    const std::uint8_t x = 15 + 16;
    AOBJ addressField;
    addressField.Init(address, x, static_cast<std::uint8_t>(y1 + 2));
    // Indexed by Kind, so this order, that of bits and that of the enum must agree. Flags without
    // a row are not initialised with a status bit, and RebuildExportStatus ignores their values.
    std::array<BolOBJ, 5> flags;  // send, pause, receive, pre-release, mandatory
    const std::array<std::uint8_t, 5> bits = {kSend, kPause, kReceive, kPreRelease, kMandatory};
    IcOBJ message;
    // Numbers the choices as they are added below, from Setup at 1 to Crash at 4;
    // RebuildExportStatus reads the same numbers.
    std::uint8_t start = 1;
    if (status & kNone) start = 2;
    else if (status & kHold) start = 3;
    else if (status & kCrash) start = 4;
    // Leaves out the last kind, the message status, which has its own field.
    for (std::size_t k = 0; k + 1 < kinds.size(); ++k)
      flags[kinds[k]].Init((status & bits[kinds[k]]) != 0, x, static_cast<std::uint8_t>(y1 + 4 + k));
    // The message row is always the last: five kinds for linked mail put it at y1 + 8, a single
    // kind at y1 + 4.
    message.Init(start, x, static_cast<std::uint8_t>(y1 + 3 + kinds.size()));
    for (const char* c : {"Setup", "None", "Hold", "Crash"}) message.Add(c);
    auto show = [&] {
      addressField.Display();
      // Without a zone the name is drawn empty, so a name from an earlier address does not stay on
      // the screen.
      WriteAt(x, y1 + 3, w.Attrs[BoxOBJ::kField], addressField.Val.zone != 0 ? name : std::string(), 35);
      for (std::size_t k = 0; k + 1 < kinds.size(); ++k) flags[kinds[k]].Display();
      message.Display();
    };
    w.Show();
    show();
    std::uint8_t choice = 1;
    for (;;) {
      w.Run(choice);
      if (choice == 0 || choice > 253) break;
      if (choice == 1) {
        addressField.Edit();
        // The latest address edit decides: Esc in it marks the entry as cancelled again, which
        // matters for a new one.
        escaped = addressField.Cancelled();
        (void)SysopForAddress(addressField.Val, name);
      } else if (choice == 2) {
        if (NodeList.Built && NodeList.Count != 0) {
          // The pick starts at the node of the present address; its result counts from 1, and 0
          // changes nothing.
          const std::uint16_t picked = RunNodePick(NodeListPosition(addressField.Val));
          if (picked != 0 && picked <= NodeList.Addresses.size()) {
            addressField.Val = NodeList.Addresses[picked - 1u];
            (void)SysopForAddress(addressField.Val, name);
            // A picked node is as good as a typed address, so a new entry may now stay.
            escaped = false;
          }
        } else if (MemAvail() > 8192) {
          ErrorBox("There is not enough memory for this operation");
        }
      } else if (choice - 3u < kinds.size()) {
        // Items 1 and 2 are handled above, so item 3 is kinds[0]. For linked mail, item 6 is
        // Mandatory, as there is no pre-release row.
        const Kind k = kinds[choice - 3u];
        if (k == kMsgItem) message.Edit();
        else flags[k].Edit();
      }
      show();
    }
    // The field values are fetched before the window and its fields are closed.
    address = addressField.Val;
    status = RebuildExportStatus(status, link, mail, message.Value(), flags[kSendItem].Value(),
                                 flags[kPauseItem].Value(), flags[kReceiveItem].Value(), flags[kPreItem].Value(),
                                 flags[kMandatoryItem].Value());
    message.Done();
    w.Done();
  }
  auto removeNew = [&] {
    // Must run before line and top are restored, as they still point at the entry to remove.
    DeleteExportEntry(list, line, top);
    line = std::max<std::uint16_t>(oldLine, 1);
    top = oldTop;
  };
  // Zone 0 marks the end of the list, so keeping such an entry would hide those behind it. An
  // existing system whose address was cleared is therefore deleted too.
  if (address.zone == 0 || (isNew && escaped)) {
    removeNew();
    return;
  }
  // A duplicate leaves both entries as they were: a new one goes, an edited one keeps
  // its address and its status.
  if (ExportAddressTaken(list.Work, n, address)) {
    MessageBox("Redundant entry");
    if (isNew) removeNew();
    return;
  }
  e.Address = address;
  e.Status = status;
  if (n <= list.Names.size()) list.Names[n - 1] = name.substr(0, 35);
  std::string listedName;
  // A node already known needs no question; the entry is complete at this point.
  if (SysopForAddress(address, listedName)) return;
  const bool yes = AskYesNo((status & kReceive) ? "TORVEX will not accept anything from systems not//listed in the "
                                                  "node manager.//Add this system to the Node manager now?"
                                                : "Add new node to Node manager?");
  if (!yes) return;
  NodeManager(1, "AKA;" + AddrToStr(address));
  // The list of nodes is rebuilt after the node manager, so that a system added there is found and
  // its name shown.
  CloseNodeList();
  bool built = false;
  BuildNodeList(built);
  list.NodeListBuilt = built;
  if (SysopForAddress(address, listedName) && n <= list.Names.size()) list.Names[n - 1] = listedName;
}

void ExportSystemsEdit(ExportArray& exports, const std::string& title, std::uint8_t most, bool linkFlags,
                       std::uint8_t helpTopic, bool mailEcho) {
  // Uses the node list if it exists, else tries to build it. If that fails the editor still runs,
  // without opening the node pick.
  bool built = NodeList.Built;
  if (!built) BuildNodeList(built);
  ExportSystemList list;
  WorkFile none;
  list.Init(none, title, 60);
  list.NoNumbers = false;
  list.EntryLimit = 255;
  list.Header = "   #  Status   Node address        SysOp";
  list.StatusText = "~Ins~ert ~Del~ete";
  list.HelpTopic = helpTopic;
  list.EntryHelpTopic = helpTopic;
  for (std::uint8_t k : {key::kEnter, std::uint8_t{'D'}, std::uint8_t{'E'}}) list.KeySet.include(k);
  list.LinkFlags = linkFlags;
  list.MailEcho = mailEcho;
  list.NodeListBuilt = built;
  // Never more than a record of the configured size holds.
  const std::uint8_t capacity = Cfg ? EffectiveMaxExports(Cfg->MaxExports) : static_cast<std::uint8_t>(kMaxExportEntries);
  list.MostSystems = std::min(most, capacity);
  // Editing goes on in this copy; the caller's array changes when the list has ended.
  list.Work = exports;
  const std::size_t used = UsedEntries(list.Work, list.MostSystems);
  for (std::size_t i = 0; i < used; ++i) {
    std::string name;
    (void)SysopForAddress(list.Work.Entries[i].Address, name);
    list.Names.push_back(name);
    list.AddEntry(" ");
  }
  // Clears what lies behind the first gap. Otherwise adding a system in the gap would join old
  // entries to the used ones.
  for (std::size_t i = used; i < list.MostSystems; ++i) list.Work.Entries[i] = ExportEntry{};
  std::uint16_t choice = 1;
  list.Run(choice);
  // Copied back however the list was left; there is no way here to discard the edits.
  exports = list.Work;
  // Sorting waits until now because Names is not sorted along with the entries.
  if (list.ListCount != 0) ExportSort(exports, 1, list.ListCount);
  list.Done();
}

// Fills a field of 4 rows by 61 columns; addresses that no longer fit are left out.
void ShowExportSummary(const ExportArray& exports, int x, int y, std::uint16_t count, bool colour) {
  constexpr int kWidth = 61, kRows = 4;
  int col = 0, row = 0;
  netaddress previous{};
  auto blankRest = [&] {
    if (col < kWidth) WriteAt(x + col, y + row, FieldAttr, "", kWidth - col);
  };
  for (std::size_t i = 0; i < count && i < kMaxExportEntries && row < kRows; ++i) {
    const ExportEntry& e = exports.Entries[i];
    if (e.Address.zone == 0) continue;
    std::string text = AddrToShortStr(e.Address, previous).substr(0, 25);
    // An address is not split over two rows: at column 50, 11 characters still fit, while 12 blank
    // the rest and go to the next row.
    if (col + static_cast<int>(text.size()) > kWidth) {
      blankRest();
      ++row;
      col = 0;
      if (row >= kRows) break;
    }
    std::uint8_t attr = ExportListAttrs[2];
    if (colour && ColourScreen) {
      const bool send = (e.Status & kSend) != 0, receive = (e.Status & kReceive) != 0;
      // Pause outranks the directions; after it come both, send alone, receive alone and neither.
      attr = ExportListAttrs[(e.Status & kPause) ? 1 : send && receive ? 4 : send ? 2 : receive ? 3 : 0];
    }
    // The separating blank is dropped when the text ends exactly at the edge, as it would land
    // outside the field.
    if (col + static_cast<int>(text.size()) < kWidth) text += ' ';
    WriteAt(x + col, y + row, attr, text, 0);
    col += static_cast<int>(text.size());
    previous = e.Address;
  }
  // Blanks the rest of the current row and the rows below, so a shorter list leaves nothing of a
  // longer one. After a full fourth row nothing is left to blank.
  if (row < kRows) {
    blankRest();
    for (int r = row + 1; r < kRows; ++r) WriteAt(x, y + r, FieldAttr, "", kWidth);
  }
}

}  // namespace tvx
