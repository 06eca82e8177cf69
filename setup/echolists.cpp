/*
 * Shows three lists through ViewMgrOBJ, each a view of data kept elsewhere: the FAREAS index, the
 * mask slots in Cfg and the __Uplink records. A list entry is tied to its data by number alone,
 * top + line - 1 or the chosen line, so entries and data have to change together. The echo and
 * uplink lists write finished text to a work file, while the mask list adds blank entries and
 * draws the slot text at display time. Callers go through Init, then Run or Select, then Done.
 */
#include "setup/echolists.h"

#include <algorithm>

#include "common/address.h"
#include "common/dates.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "config/records/config.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/screenutil.h"
#include "screen/window.h"
#include "screen/workfiles.h"
#include "setup/listedit.h"

namespace tvx {

namespace {

// Slots are numbered from 1 up to this; slot n lies at index n - 1 of ReportExcludes.
constexpr std::size_t kExcludeSlots = 20;

std::string Cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

bool GroupFirst() { return Cfg && Cfg->MAreasByGroup; }

// A number outside 1 to 20, or no Cfg, reads as an empty string, just like an unused slot.
std::string Slot(std::size_t n) { return Cfg && n >= 1 && n <= kExcludeSlots ? Cfg->ReportExcludes[n - 1].str() : std::string(); }

void SetSlot(std::size_t n, std::string_view text) {
  if (Cfg && n >= 1 && n <= kExcludeSlots) Cfg->ReportExcludes[n - 1].set(text);
}

}  // namespace

// ---- SelectFileEcho ----

std::string FileEchoLine(std::string_view tag, std::string_view description, std::uint8_t group, bool groupFirst) {
  // The description is cut as well as padded, so the group number behind it stays in its column:
  // tag from column 3, description from 34, group from 65 to 69.
  const std::string desc = PadRight(Cut(description, 30), 30, ' ');
  const std::string t = PadRight(tag, 30, ' ');
  if (groupFirst) return "  " + PadRight(IntToStr(group), 5, ' ') + " " + t + " " + desc;
  return "  " + t + " " + desc + " " + PadLeftBlanks(IntToStr(group), 5);
}

void SelectFileEcho::Init(bool allowAll) {
  // Stays false until the list is complete; Select and Done return at once while it is.
  Loaded = false;
  if (!OpenWorkFile(work_)) return;
  ViewMgrOBJ::Init(work_, "Fileecho", 0);
  StatusText = "~Esc~/~Enter~-done";
  NoNumbers = true;
  EscZero = true;
  // Read once, so that the key column, the header and the lines agree on one layout.
  const bool groupFirst = GroupFirst();
  // The 1-based column where the tag starts in FileEchoLine: two blanks, five for the group and
  // one more blank put it at 9, otherwise it follows the two blanks at 3.
  KeyColumn = groupFirst ? 9 : 3;
  const std::string blanks23(23, ' '), blanks20(20, ' ');
  Header = groupFirst ? "   Group Fileecho" + blanks23 + "Description" + blanks20
                      : "   Fileecho" + blanks23 + "Description" + blanks20 + "Group";
  AllLine = allowAll;
  if (allowAll) {
    // The 15 characters of the name and 16 blanks fill the 30-wide tag column and its separator,
    // so the dashes stand under the description.
    AddEntry(groupFirst ? "  ----- <all fileechos>" + std::string(16, ' ') + std::string(30, '-')
                        : "  <all fileechos>" + std::string(16, ' ') + std::string(30, '-') + " -----");
  }
  TFAreasFile areas;
  if (areas.Open(SetupDir)) {
    FileMGRrec rec{};
    for (std::uint16_t pos = 0; pos < areas.EntryCount(); ++pos) {
      const FileMGRidx e = areas.GetIndexEntry(pos);
      std::string desc;
      // A record that can't be read still gets its line, without a description. Select turns line
      // numbers into index positions, and a skipped line would shift those after it.
      if (areas.Read(pos, rec)) desc = rec.Description.str();
      AddEntry(FileEchoLine(e.Tag.view(), desc, e.Group, groupFirst));
    }
    (void)areas.Close();
  }
  Loaded = true;
}

void SelectFileEcho::Select(std::string& tag, bool acceptAll) {
  if (!Loaded) return;
  ListCount = static_cast<std::uint16_t>(WorkRecordCount(ListFile));
  // The blank at the end makes the whole tag match: "ABC" does not stop on the line of "ABCD".
  const std::string key = Cut(tag, 30) + " ";
  std::uint16_t start = 1;
  for (std::uint32_t n = 1; n <= ListCount; ++n) {
    const std::string line = ReadWorkRecord(ListFile, n - 1);
    // The length test comes first because compare throws when its start lies past the end of the
    // line.
    if (line.size() >= KeyColumn - 1u && line.compare(KeyColumn - 1u, key.size(), key) == 0) {
      start = static_cast<std::uint16_t>(n);
      break;
    }
  }
  std::uint16_t choice = start;
  for (;;) {
    choice = start;
    Run(choice);
    if (AllLine && !acceptAll && choice == 1 && ListCount > 1) {
      start = 1;
      continue;
    }
    break;
  }
  if (choice == 0) return;
  if (AllLine && choice == 1) {
    // The all line hands back "all" only when asked for; alone it names no echo.
    if (acceptAll) tag.clear();
    return;
  }
  // From the 1-based choice to the 0-based index position, less one more for the all line: choice
  // 3 is position 1 with it and 2 without.
  const std::uint16_t pos = static_cast<std::uint16_t>(choice - 1 - (AllLine ? 1 : 0));
  TFAreasFile areas;
  if (!areas.Open(SetupDir)) return;
  // The key comes from the index, not from the padded line; a position past the present count
  // leaves tag as it was.
  if (pos < areas.EntryCount()) tag = Cut(areas.GetKey(pos), 40);
  (void)areas.Close();
}

void SelectFileEcho::Done() {
  if (!Loaded) return;
  ViewMgrOBJ::Done();
  CloseWorkFile(work_);
  Loaded = false;
}

// ---- ExcludeList ----

void ExcludeList::Init() {
  // No work file is opened: the entries are blank and ShowLine fetches the text from the slots.
  WorkFile none;
  ViewMgrOBJ::Init(none, "", 14);
  EntryLimit = static_cast<std::int32_t>(kExcludeSlots);
  NoNumbers = true;
  Header = "  Exclude";
  StatusText = "~Del~ete ~Ins~ert";
  KeySet.include(key::kEnter);
  // Stops at the first empty slot, so a mask behind a gap stays in the configuration but is not
  // listed.
  for (std::size_t n = 1; n <= kExcludeSlots && !Slot(n).empty(); ++n) AddEntry("");
}

bool ExcludeList::Prepare() {
  ShownCount = ListCount;
  return true;
}

void ExcludeList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) WriteLine(line, focused, "  " + Slot(static_cast<std::size_t>(top) + line - 1));
  // The key is read even when nothing was drawn, which lets Ins and Enter work on an empty list.
  if (focused) key = ReadKeyByte();
}

void ExcludeList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  const bool adding = key == key::kIns;
  if (key == key::kDel) {
    if (ListCount == 0) return;
    // Moves the later masks up one slot, then clears the last, which would otherwise remain twice.
    // With A, B, C, Del on 2 leaves A, C.
    for (std::size_t s = n; s < kExcludeSlots; ++s) SetSlot(s, Slot(s + 1));
    SetSlot(kExcludeSlots, "");
    DeleteEntry(line, top);
    return;
  }
  // Goes on for Enter, and for Ins while fewer than 20 masks are listed.
  if (!(adding && ListCount < kExcludeSlots) && key != key::kEnter) return;
  std::string text;
  bool cancelled = false;
  {
    SubWindowCentring centring;
    WindowBox w;
    w.Init(39, 12, 54, 16, "Edit");
    w.SetHelpTopic(HelpTopic);
    w.Show();
    StrOBJ field;
    field.Init(adding ? std::string() : Slot(n), 41, 14, 12, std::string(12, 'U'));
    field.Edit();
    cancelled = field.Cancelled();
    text = TrimBlanksStr(field.Value);
    w.Done();
  }
  if (cancelled) return;
  if (adding) {
    // An add left empty is dropped.
    if (text.empty()) return;
    FocusLastLine(*this, line, top);
    InsertEntry(line, top, "");
    // InsertEntry has already raised ListCount, so it is the new mask's slot: after three masks,
    // slot 4.
    SetSlot(ListCount, text);
  } else if (text.empty() && n <= ListCount) {
    // A mask edited to nothing goes, as Del would take it.
    for (std::size_t s = n; s < kExcludeSlots; ++s) SetSlot(s, Slot(s + 1));
    SetSlot(kExcludeSlots, "");
    DeleteEntry(line, top);
  } else {
    // Enter on an empty list also ends up here, with n = 1 and ListCount = 0: slot 1 takes the
    // text.
    SetSlot(n, text);
  }
}

void EditReportExclusions() {
  ExcludeList list;
  list.Init();
  std::uint16_t choice = 1;
  list.Run(choice);
  list.Done();
}

// ---- UplinkRequestList ----

std::string UplinkRequestLine(const UplinkDbaseRec& rec) {
  // Columns of 6, 20, 20 and 20 characters put the date at column 67.
  return PadRight(rec.Byte == 0 ? "File" : "Conf", 6, ' ') + PadRight(rec.AreaTag.view(), 20, ' ') +
         PadRight(AddrToStr(rec.RequestedBy), 20, ' ') + PadRight(AddrToStr(rec.Uplink), 20, ' ') +
         PackedDateText(Cfg ? Cfg->DateFormat.raw() : 0, rec.RequestDate.get());
}

void UplinkRequestList::Init() {
  // The view is set up even when the open fails; the list is then left unfilled.
  const bool opened = OpenWorkFile(work_);
  ViewMgrOBJ::Init(work_, "Uplink requests", 14);
  NoNumbers = true;
  Header = " Type  Fileecho            Requested by        Requested from      Date";
  StatusText = "~Del~ete";
  KeySet.include(key::kEnter);
  if (opened) Fill();
}

void UplinkRequestList::Fill() {
  (void)TruncateWorkFile(ListFile, 0);
  // Bodies and the work file start over together, because work record i and Bodies[i] must
  // describe the same request.
  Bodies.clear();
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> body{};
  std::uint16_t length = 0;
  for (bool found = FindFirstDbaseRec(__Uplink, body, length); found; found = FindNextDbaseRec(body, length)) {
    UplinkDbaseRec rec{};
    DecodeRecord(body.data(), rec);
    // A failed write ends the loop before the body is stored, so Bodies never counts a line that
    // was not written.
    if (!WriteWorkRecord(ListFile, static_cast<std::uint32_t>(Bodies.size()), UplinkRequestLine(rec))) break;
    Bodies.push_back(body);
  }
  ListCount = static_cast<std::uint16_t>(Bodies.size());
}

bool UplinkRequestList::Prepare() {
  ShownCount = ListCount;
  return true;
}

void UplinkRequestList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  if (key != key::kDel || ListCount == 0) return;
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  if (n < 1 || n > Bodies.size()) return;
  const auto wanted = Bodies[n - 1];
  // The record the line was built from: at the line's place when it is still there,
  // else the first with the same body (a processor may have added or packed).
  std::array<std::uint8_t, sizeof(UplinkDbaseRec)> body{};
  std::uint16_t length = 0;
  std::size_t pos = 0, firstEqual = 0;
  bool deleted = false;
  for (bool found = FindFirstDbaseRec(__Uplink, body, length); found; found = FindNextDbaseRec(body, length)) {
    ++pos;
    if (body != wanted) continue;
    if (pos == n) {
      // Deletes the record the last find stopped on, so no other search may come between.
      deleted = DeleteDbaseRec();
      break;
    }
    if (firstEqual == 0) firstEqual = pos;
  }
  if (!deleted && firstEqual != 0) {
    // The first pass has moved beyond the equal record, so a second one goes back to it. The body
    // is compared again there in case the file changed between the passes.
    pos = 0;
    for (bool found = FindFirstDbaseRec(__Uplink, body, length); found; found = FindNextDbaseRec(body, length))
      if (++pos == firstEqual) {
        deleted = body == wanted && DeleteDbaseRec();
        break;
      }
  }
  if (deleted) {
    Bodies.erase(Bodies.begin() + static_cast<std::ptrdiff_t>(n - 1));
    DeleteEntry(line, top);
    return;
  }
  // The file no longer holds that request: the list shows what it holds now.
  Fill();
  if (static_cast<std::uint32_t>(top) + line - 1 > ListCount) {
    if (ListCount >= top) {
      line = static_cast<std::uint16_t>(ListCount - top + 1);
    } else {
      top = line = 1;
    }
  }
  // Reads the page again from the refilled work file, as the lines held in memory are the old
  // ones.
  if (FileMode()) {
    ListPos = static_cast<std::uint32_t>(top - 1);
    ReadPage();
  }
}

void UplinkRequestList::Done() {
  ViewMgrOBJ::Done();
  CloseWorkFile(work_);
}

void ShowUplinkRequests() {
  UplinkRequestList list;
  list.Init();
  std::uint16_t choice = 1;
  list.Run(choice);
  list.Done();
}

}  // namespace tvx
