/*
 * Runs the pick lists for file areas and for groups, each as a single or a multiple choice. The
 * select functions set up a list object and run it; its ShowLine draws a line and reads the key
 * when focused, and HandleKey acts on that key. In single choice HandleKey stores the line in
 * Chosen and sets Quit; in multiple choice it flips bits in Selected, a copy of the caller's set
 * that is copied back after the run.
 */
#include "setup/selectlists.h"

#include <algorithm>
#include <span>

#include "common/crc32.h"
#include "common/filehelpers.h"
#include "common/strings.h"
#include "config/filearea.h"
#include "config/listcache.h"
#include "config/ui/filearealist.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

// Put in place of a key that has been dealt with or means nothing here, so that the caller does
// not see the original key.
constexpr std::uint8_t kIgnored = 255;

std::string Mark(bool on) { return on ? std::string(1, FrameChars[kFrameCheck]) : std::string(" "); }

// Draws a selection-list line: the text after the mark column, the mark in multiple
// choice; the focused line then waits for a key.
void DrawSelectLine(ViewMgrOBJ& list, std::uint16_t line, bool focused, const std::string& text, std::uint8_t markWidth,
                    bool multiple, bool marked, std::uint8_t attr, std::uint8_t width) {
  const int row = list.Top + list.LineOffset + line;
  // The mark column is paid for out of the text: with markWidth 2, a width of 40 leaves 40
  // columns, without marks 42. The limit at 0 keeps a very narrow list from giving a negative
  // count.
  const int columns = std::max(0, width + 2 - markWidth);
  if (focused && !list.ScrollOnly && TtyOutput) {
    WriteAtTTY(list.Left + 2 + markWidth, row, attr, text, columns);
  } else {
    WriteAt(list.Left + 2 + markWidth, row, attr, text, columns);
  }
  // The mark stands two columns left of the text: with markWidth 2 at Left + 2, the text at Left +
  // 4.
  if (multiple) WriteAt(list.Left + markWidth, row, MarkAttr, Mark(marked), 1);
}

// F2: every bit set when some byte is 0, else every bit cleared.
void SelectAllOrNone(std::span<std::uint8_t> bits) {
  // The test looks at whole bytes, so one mark in each group of eight is enough for "all": bytes
  // 1, 255 are cleared, while 0, 255 are all set. The fill covers the whole set, numbers without a
  // line in the list included.
  const bool all = std::none_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b == 0; });
  std::fill(bits.begin(), bits.end(), all ? std::uint8_t{0} : std::uint8_t{255});
}

}  // namespace

// ---- file areas ----

void FileAreaSelectList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    // The line number is the area number. The range is checked before the cast to 16 bits, so a
    // larger number cannot wrap to another area's mark.
    DrawSelectLine(*this, line, focused, EntryText(n), MarkWidth, Multiple,
                   n <= 64000 && Selected.has(static_cast<std::uint16_t>(n)), LineAttr(focused), WidestItem);
  }
  if (focused) key = ReadKeyByte();
}

void FileAreaSelectList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  if (!Multiple) {
    if (key == key::kSpace || key == key::kEnter) {
      // Space chooses the line as Enter would.
      Chosen = static_cast<std::uint16_t>(n);
      Quit = true;
    }
    key = kIgnored;
    return;
  }
  if (key == key::kF2) {
    SelectAllOrNone(Selected.bits);
    return;
  }
  if (key != key::kSpace && key != key::kEnter) return;
  // Enter is handed back as Space, so both keys look the same to the caller after the toggle.
  key = key::kSpace;
  if (n < 1 || n > 64000) return;
  const auto area = static_cast<std::uint16_t>(n);
  const std::string text = EntryText(n);
  // "(empty)" is looked for at offset 6, after the number column, which takes 13 characters in
  // all. An empty area cannot be marked, but a mark it already has can still be taken off.
  const bool empty = text.size() >= 13 && text.compare(6, 7, "(empty)") == 0;
  if (empty && !Selected.has(area)) return;
  const bool was = Selected.has(area);
  WriteAt(Left + MarkWidth, Top + LineOffset + line, MarkAttr, Mark(!was), 1);
  // Areas count from 1 and bits from 0: area 10 gives 9, so byte 1 and bit 1, mask 2. The
  // exclusive or flips that bit alone, matching the mark just drawn.
  auto& b = Selected.bits[(area - 1u) >> 3];
  b = static_cast<std::uint8_t>(b ^ (1u << ((area - 1u) & 7)));
}

void FileAreaSelect(std::string& path, std::int32_t& key, FileAreasArray& bitmap, bool multiple, std::uint8_t helpTopic) {
  // Both the loaded areas and the open list file are needed. If either cannot be had, the function
  // returns with path, key and bitmap as they were.
  if (!FileAreaList.FileAreaLoaded && !CheckFileAreaFile(true, true)) return;
  if (!FileAreaListUi.FileAreaListFile.IsOpen() && !CheckFileAreaFile(true, true)) return;
  if (MaxAvail() < 9920) {
    StatusLine("Not enough memory to select fileareas!", StatusAttr, StatusHiAttr);
    return;
  }
  FileAreaSelectList list;
  list.Init(FileAreaListUi.FileAreaListFile, multiple ? "File areas" : "Select file area", multiple ? 65 : 53);
  list.NoNumbers = true;
  list.HelpTopic = helpTopic;
  list.Multiple = multiple;
  list.MarkWidth = multiple ? 2 : 0;
  list.Header = multiple ? "   #     File area" : " File area";
  if (multiple) {
    list.StatusText = "~Space~-select ~F2~-(de)select all ~Esc~/~Enter~-done";
    list.Selected = bitmap;
  }
  // Esc is told apart from Enter on the start line, so that Esc hands nothing back.
  list.EscZero = !multiple;
  std::uint16_t choice = 1;
  if (!multiple) {
    bool found = false;
    if (!path.empty()) found = FindFileAreaByCRC(static_cast<std::int32_t>(StrCRC32(path)));
    else if (key != 0) found = FindFileAreaByCRC(key);
    if (found && FileAreaList.FileAreaRec.Number != 0) choice = FileAreaList.FileAreaRec.Number.get();
  }
  list.Run(choice);
  // HandleKey ends the list through Chosen, so a line stored there takes precedence over what Run
  // left in choice.
  if (!multiple && list.Chosen != 0) choice = list.Chosen;
  list.Done();
  if (multiple) {
    // The marks are taken over however the list was left; there is no way out that discards them.
    bitmap = list.Selected;
    return;
  }
  // After Esc choice is 0, and path and key keep their old values. Otherwise both are taken from
  // the same record, so they stay a matching pair.
  if (choice != 0 && FindFileAreaByNumber(choice)) {
    path = FileAreaList.FileAreaRec.Path.str();
    key = FileAreaList.FileAreaRec.PathCrc.get();
  }
}

// ---- groups ----

std::string GroupLine(std::uint8_t group, std::string_view description) {
  // A group without a description gets 25 dashes: group 3 gives "3", seven blanks and the dashes.
  return PadRight(IntToStr(group), 8, ' ') +
         (description.empty() ? std::string(25, '-') : PadRight(description, 25, ' '));
}

void GroupSelectList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    // Lines are not group numbers, so the number is looked up in Groups. It is stored there as a
    // char, and the cast back keeps groups above 127 from turning negative.
    const bool marked = n >= 1 && n <= Groups.size() && Selected.has(static_cast<std::uint8_t>(Groups[n - 1]));
    DrawSelectLine(*this, line, focused, EntryText(n), MarkWidth, Multiple, marked, LineAttr(focused), WidestItem);
  }
  if (focused) key = ReadKeyByte();
}

void GroupSelectList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  if (n < 1 || n > Groups.size()) {
    key = kIgnored;
    return;
  }
  const auto group = static_cast<std::uint8_t>(Groups[n - 1]);
  if (!Multiple) {
    if (key == key::kSpace || key == key::kEnter) {
      // Without AnyGroup, a group that already has a description can be chosen only if it is the
      // current one. On any other such line the key is swallowed and the list stays open.
      if (AnyGroup || group == CurrentGroup || Described[n - 1] != '1') {
        Chosen = static_cast<std::uint16_t>(n);
        Quit = true;
      }
    }
    key = kIgnored;
    return;
  }
  if (key == key::kF2) {
    SelectAllOrNone(Selected.bits);
    return;
  }
  if (key != key::kSpace && key != key::kEnter) return;
  key = key::kSpace;
  const bool was = Selected.has(group);
  WriteAt(Left + MarkWidth, Top + LineOffset + line, MarkAttr, Mark(!was), 1);
  if (was) Selected.exclude(group);
  else Selected.include(group);
}

namespace {

// Fills and runs the group list; the line chosen (0 on Esc) and the start line.
std::uint16_t RunGroupList(GroupSelectList& list, std::uint8_t helpTopic, std::string_view statusPrefix,
                           std::uint16_t& start) {
  WorkFile none;
  list.Init(none, list.Multiple ? "Select groups" : "Select group", list.Multiple ? 35 : 32);
  // Group numbers are one byte, so 256 lines are enough for every value.
  list.EntryLimit = 256;
  list.NoNumbers = true;
  list.EscZero = true;
  list.HelpTopic = helpTopic;
  list.MarkWidth = list.Multiple ? 2 : 0;
  list.Header = list.Multiple ? "   Group   Group name" : " Group   Group name";
  if (list.Multiple) list.StatusText = "~Space~-select ~F2~-(de)select all ~Esc~-done";
  // Enter reaches the key handling in both forms: multiple choice never ends on it,
  // single choice takes only the lines it may.
  list.KeySet.include(key::kEnter);
  if (!statusPrefix.empty()) list.StatusText = std::string(statusPrefix) + " " + list.StatusText;
  start = 0;
  for (const GrpFileMgrIdx& e : ListCache.GroupTable) {
    if (list.ListCount >= 256) break;
    // The line, its group and its description flag are added together: ShowLine and HandleKey use
    // one line number as the index for all three.
    list.AddEntry(GroupLine(e.Group, e.GroupDesc.view()));
    list.Groups.push_back(static_cast<char>(e.Group));
    list.Described.push_back(e.GroupDesc.empty() ? '0' : '1');
    const auto n = static_cast<std::uint16_t>(list.ListCount);
    // Multiple choice starts on the first group with a description, single choice on the line of
    // the current group.
    if (list.Multiple ? (start == 0 && !e.GroupDesc.empty()) : e.Group == list.CurrentGroup) start = n;
  }
  if (start == 0) start = 1;
  std::uint16_t choice = start;
  list.Run(choice);
  return list.Chosen;
}

}  // namespace

bool GroupSelect(GroupArray& groups, bool anyGroup, std::uint8_t helpTopic, std::string_view statusPrefix) {
  if (ListCache.GroupTable.empty()) return false;
  GroupSelectList list;
  list.Multiple = true;
  list.AnyGroup = anyGroup;
  list.Selected = groups;
  std::uint16_t start = 1;
  // RunGroupList changes only the list's copy of the set, which is why it is copied back before
  // Done.
  const std::uint16_t chosen = RunGroupList(list, helpTopic, statusPrefix, start);
  groups = list.Selected;
  list.Done();
  return chosen != 0;
}

bool GroupSelect(std::uint8_t& group, bool anyGroup, std::uint8_t helpTopic, std::string_view statusPrefix) {
  if (ListCache.GroupTable.empty()) return false;
  GroupSelectList list;
  list.Multiple = false;
  list.AnyGroup = anyGroup;
  list.CurrentGroup = group;
  std::uint16_t start = 1;
  const std::uint16_t chosen = RunGroupList(list, helpTopic, statusPrefix, start);
  // After Esc the start line is used, which is the line of the group passed in if the table has
  // it, so group then keeps its value. The return value tells whether a line was really chosen.
  const std::uint16_t line = chosen != 0 ? chosen : start;
  if (line >= 1 && line <= list.Groups.size()) group = static_cast<std::uint8_t>(list.Groups[line - 1u]);
  list.Done();
  return chosen != 0;
}

void ShowNoGroupsMessage() {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine("There are no groups defined");
  box.AddButton("Ok");
  (void)box.Run();
  box.Done();
}

}  // namespace tvx
