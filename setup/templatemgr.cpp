#include "setup/templatemgr.h"

#include <algorithm>
#include <optional>

#include "common/fileio.h"
#include "common/filehelpers.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "screen/editor.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"
#include "setup/listedit.h"
#include "setup/templateview.h"

namespace tvx {

namespace {

constexpr std::uint8_t kIgnored = 255;
constexpr std::uint8_t kAltE = key::kAltQ + 2;
constexpr std::string_view kNoneLine = "(None)";
constexpr std::string_view kExtension = ".APL";

std::string TemplateDir() {
  std::string dir = Cfg ? Cfg->TemplatePath.str() : std::string();
  if (!dir.empty()) AddSlash(dir, '/');
  return dir;
}

// The file name without its ".apl" (any case).
std::string BareName(std::string_view file) {
  if (file.size() >= kExtension.size() && EqualNoCase(file.substr(file.size() - kExtension.size()), kExtension))
    file.remove_suffix(kExtension.size());
  return std::string(file);
}

// The size of the file, -1 when it is not there.
std::int64_t SizeOf(const std::string& path) {
  SearchRec s;
  const IoResult rc = FindFirst(path, kAttrArchive, s);
  const std::int64_t size = rc == 0 && s.Name.size() != 0 ? s.Size : -1;
  CloseSearch(s);
  return size;
}

bool IsNoneLine(const TemplateFileList& list, std::uint32_t n) { return list.Choose && n == 1; }

}  // namespace

std::string TemplateLine(std::string_view name, std::int64_t size) {
  const std::string digits = std::to_string(size);
  const int blanks = std::max(1, 20 - static_cast<int>(name.size()) - static_cast<int>(digits.size()));
  return std::string(name) + std::string(static_cast<std::size_t>(blanks), ' ') + digits;
}

bool ValidTemplateName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  return name.find_first_of("/\\. ") == std::string_view::npos;
}

// ---- the list ----

void TemplateFileList::AddLine(std::string_view text, std::string_view fileName) {
  if (ListCount >= EntryLimit) return;
  AddEntry(text);
  Files.emplace_back(fileName);
}

std::string TemplateFileList::FileOf(std::uint32_t n) const {
  return n >= 1 && n <= Files.size() ? Files[n - 1] : std::string();
}

std::string TemplateFileList::PathOf(std::uint32_t n) const { return TemplateDir() + FileOf(n); }

bool TemplateFileList::NameListed(std::string_view name) const {
  for (const std::string& e : Entries)
    if (e.size() >= name.size() && EqualNoCase(std::string_view(e).substr(0, name.size()), name)) return true;
  return false;
}

void TemplateFileList::InsertEntry(std::uint16_t& line, std::uint16_t& top, std::string_view text) {
  if (ListCount >= EntryLimit) return;
  const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(line) + top - 1, Files.size());
  ViewMgrOBJ::InsertEntry(line, top, text);
  Files.insert(Files.begin() + static_cast<std::ptrdiff_t>(at), std::string());
}

void TemplateFileList::DeleteEntry(std::uint16_t& line, std::uint16_t& top) {
  if (ListCount == 0) return;
  const std::size_t n = static_cast<std::size_t>(top) + line - 1;
  if (n >= 1 && n <= Files.size()) Files.erase(Files.begin() + static_cast<std::ptrdiff_t>(n - 1));
  ViewMgrOBJ::DeleteEntry(line, top);
}

bool TemplateFileList::Prepare() {
  ShownCount = ListCount;
  return true;
}

void TemplateFileList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  const bool external = !ExternalEditor.empty();
  const std::uint16_t count = ListCount;
  // Enter and E end as ignored keys; when they added or removed a line they end as
  // Enter instead, which redraws and resizes the list without moving the focus.
  auto ignoredUnlessResized = [&] { key = ListCount != count ? key::kEnter : kIgnored; };
  if (key == key::kEnter && Choose) return;  // the list ends with the line
  const bool acts = key == key::kEnter || key == 'E' || key == kAltE || key == key::kIns || key == key::kDel || key == 'V';
  std::optional<InactiveList> inactive;
  if (acts) inactive.emplace(*this);
  switch (key) {
    case key::kEnter:
      EditTemplateEntry(*this, line, top, ListCount == 0, external);
      ignoredUnlessResized();
      return;
    case 'E':
      if (!IsNoneLine(*this, n)) EditTemplateEntry(*this, line, top, ListCount == 0, external);
      ignoredUnlessResized();
      return;
    case kAltE:
      if (!IsNoneLine(*this, n)) EditTemplateEntry(*this, line, top, ListCount == 0, false);
      return;
    case key::kIns:
      if (ListCount < kMaxTemplateLines) EditTemplateEntry(*this, line, top, true, external);
      return;
    case key::kDel:
      DeleteTemplate(*this, line, top, false);
      return;
    case 'V':
      if (ListCount != 0 && !IsNoneLine(*this, n)) ChooseTemplateKind(*this, n);
      key = kIgnored;
      return;
    default:
      key = kIgnored;
      return;
  }
}

// ---- the operations ----

void SortTemplateLines(TemplateFileList& list, int first, int last) {
  // The lines and their file names move together.
  auto swap = [&](int a, int b) {
    std::swap(list.Entries[static_cast<std::size_t>(a - 1)], list.Entries[static_cast<std::size_t>(b - 1)]);
    std::swap(list.Files[static_cast<std::size_t>(a - 1)], list.Files[static_cast<std::size_t>(b - 1)]);
  };
  while (first < last) {
    const std::string pivot = list.Entries[static_cast<std::size_t>((first + last) / 2 - 1)];
    int i = first, j = last;
    while (i <= j) {
      while (list.Entries[static_cast<std::size_t>(i - 1)] < pivot) ++i;
      while (pivot < list.Entries[static_cast<std::size_t>(j - 1)]) --j;
      if (i <= j) swap(i++, j--);
    }
    SortTemplateLines(list, first, j);
    first = i;
  }
}

bool ConfirmTemplateDelete() {
  MSGboxOBJ box;
  CharSet keys = EnterEscKeys();
  keys.include('N');
  keys.include('Y');
  box.Init(keys);
  box.AddLine("Delete this file ?");
  box.AddButton("No");
  box.AddButton("Yes");
  const bool yes = box.Run() == 'Y';
  box.Done();
  return yes;
}

void DeleteTemplate(TemplateFileList& list, std::uint16_t& line, std::uint16_t& top, bool noConfirm) {
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  if (list.ListCount == 0 || IsNoneLine(list, n) || n > list.ListCount) return;
  if (!noConfirm && !ConfirmTemplateDelete()) return;
  // A file already gone is no reason to keep its line.
  if (!list.FileOf(n).empty()) (void)EraseFile(list.PathOf(n));
  list.DeleteEntry(line, top);
}

bool TemplateNameListed(const TemplateFileList& list, std::string_view name) { return list.NameListed(name); }

bool EditTemplateFile(TemplateFileList& list, std::uint32_t n, bool external) {
  const std::string path = list.PathOf(n);
  SetBlockCursor(true);
  {
    const bool rows = CentreRows;
    CentreRows = false;
    Editor e;
    e.Init(path, 2, 2, 79, std::min(ScrRows, 255) - 2, external);
    e.Run();
    CentreRows = rows;
  }
  CursorOff();
  const std::int64_t size = SizeOf(path);
  if (size >= 0) {
    list.Entries[n - 1] = TemplateLine(BareName(list.FileOf(n)), size);
    return true;
  }
  return false;
}

void EditTemplateEntry(TemplateFileList& list, std::uint16_t& line, std::uint16_t& top, bool isNew, bool external) {
  if (!isNew) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    if (n < 1 || n > list.ListCount || list.EntryText(n).empty() || IsNoneLine(list, n)) return;
    if (!EditTemplateFile(list, n, external)) list.DeleteEntry(line, top);
    return;
  }
  std::string name;
  bool cancelled = false;
  {
    SubWindowCentring centring;
    WindowBox w;
    w.Init(30, 11, 50, 15, "New file");
    w.SetHelpTopic(list.HelpTopic);
    w.AddItem(2, 2, "Filename", "Enter the name of the new template file", 0);
    w.Show();
    w.Highlight(1);
    StrOBJ field;
    field.Init("", 41, 13, 8, "UUUUUUUU");
    field.Edit();
    cancelled = field.Cancelled();
    name = TrimBlanksStr(field.Value);
    w.Done();
  }
  if (cancelled || name.empty()) return;
  if (!ValidTemplateName(name)) {
    MessageBox("Invalid file name");
    return;
  }
  if (TemplateNameListed(list, name)) {
    MessageBox("Redundant entry");
    return;
  }
  const std::uint16_t oldLine = line, oldTop = top;
  // The new line goes after the last one.
  FocusLastLine(list, line, top);
  list.InsertEntry(line, top, TemplateLine(name, 0));
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  list.Files[n - 1] = name + std::string(kExtension);
  if (!EditTemplateFile(list, n, external)) {
    list.DeleteEntry(line, top);
    line = std::max<std::uint16_t>(oldLine, 1);
    top = oldTop;
  }
}

void ChooseTemplateKind(TemplateFileList& list, std::uint32_t n) {
  std::uint8_t choice = 1;
  {
    SubWindowCentring centring;
    WindowBox w;
    w.Init(32, 8, 58, 15, "Type");
    w.SetHelpTopic(list.HelpTopic);
    w.AddItem(2, 2, "Notify/AreaMgr", "A notify or areamgr template file", 0);
    w.AddItem(2, 3, "Netmail announcement", "A netmail announcement template file", 0);
    w.AddItem(2, 4, "Report/FileFind/Bill/Rp",
              "A new file report, filefind, bill, or Request report template file", 0);
    w.AddItem(2, 5, "Archive banner", "An archive banner", 0);
    w.Show();
    w.Run(choice);
    w.Done();
  }
  if (choice >= 1 && choice <= 4) TemplateView(BareName(list.FileOf(n)), static_cast<std::uint8_t>(choice - 1));
}

void FillTemplateList(TemplateFileList& list, bool choose, std::uint8_t helpTopic) {
  WorkFile none;
  list.Init(none, "Select", 20);
  list.Choose = choose;
  list.Files.clear();
  list.Header = " Template        Size";
  list.StatusText = "~E~-Edit ~V~iew ~Ins~ert ~Del~ete";
  if (!ExternalEditor.empty()) list.StatusText += " ~Alt-E~-Internal editor";
  list.EntryLimit = kMaxTemplateLines;
  list.NoNumbers = true;
  list.EscZero = true;
  list.HelpTopic = helpTopic;
  for (std::uint8_t k : {kAltE, std::uint8_t{' '}, std::uint8_t{'D'}, std::uint8_t{'E'}, std::uint8_t{'V'}})
    list.KeySet.include(k);
  if (choose) {
    list.AddLine(kNoneLine, "");
  } else {
    list.KeySet.include(key::kEnter);
    list.StatusText = "~Enter~-Edit " + list.StatusText;
  }
  SearchRec s;
  for (IoResult rc = FindFirst(TemplateDir() + "*.APL", kAttrArchive, s, true);
       rc == 0 && list.ListCount < kMaxTemplateLines; rc = FindNext(s)) {
    if (s.Name.size() > 12 || (s.Attr & kAttrDirectory) != 0) continue;
    list.AddLine(TemplateLine(BareName(s.Name), s.Size), s.Name);
  }
  CloseSearch(s);
  const int first = choose ? 2 : 1;
  if (list.ListCount > first) SortTemplateLines(list, first, list.ListCount);
}

std::uint16_t TemplateStartLine(const TemplateFileList& list, std::string_view current) {
  if (current.empty()) return 1;
  for (std::uint32_t n = list.Choose ? 2 : 1; n <= list.Entries.size(); ++n) {
    const std::string& e = list.Entries[n - 1];
    if (e.size() >= current.size() && EqualNoCase(std::string_view(e).substr(0, current.size()), current))
      return static_cast<std::uint16_t>(n);
  }
  return 1;
}

void TemplateSelect(std::string& chosen, const std::string& current, bool choose, std::uint8_t helpTopic) {
  TemplateFileList list;
  FillTemplateList(list, choose, helpTopic);
  std::uint16_t choice = TemplateStartLine(list, current);
  list.Run(choice);
  if (choice == 0 || !choose) {
    chosen = current;
  } else if (choice == 1) {
    chosen.clear();
  } else {
    chosen = BareName(list.FileOf(choice));
  }
  list.Done();
}

}  // namespace tvx
