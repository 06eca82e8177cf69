/*
 * Opens the small windows in which configuration values are picked or edited, and writes the short
 * texts that show some of these values in a column. The pickers share one path: fill a WindowBox,
 * show it, write the details beside its items, let RunList repeat until a choice is accepted or
 * the operator leaves, then return the new value or the old one. The message base window works on
 * a MsgBaseForm and stores into the caller's variables after closing, while the AKA set and day
 * windows change the caller's value at each choice. Addresses, archivers, uplinks and origin lines
 * come from Cfg, which must be set first.
 */
#include "config/ui/setupfields.h"

#include <string>
#include <vector>

#include "common/address.h"
#include "common/filehelpers.h"
#include "common/strings.h"
#include "config/filearea.h"
#include "config/records/config.h"
#include "screen/fields.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"

namespace tvx {

namespace {

// The longest window here has 42 items, so these two values cannot be mistaken for an item number.
constexpr std::uint8_t kKeyF9 = 254, kKeyF10 = 255;  // WindowBox::Run's choices for F9 and F10

// Narrows without a range check: 256 would become 0, which the window loops read as Esc, so item
// numbers must stay small.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }

// A directory text compared as a directory: "\" as "/", no trailing "/".
std::string DirKey(std::string_view path) {
  std::string s(path);
  // Letter case is kept. "\mail\in\" becomes "/mail/in", and a lone "/" stays because the trimming
  // stops at one character.
  for (char& c : s)
    if (c == '\\') c = '/';
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when the path names the netmail folder: equal as texts, or the same
// existing directory on disk.
bool IsFolder(std::string_view path, std::string_view folder) {
  // Without this an unset folder and an empty path would compare equal.
  if (path.empty() || folder.empty()) return false;
  const std::string a = DirKey(path), b = DirKey(folder);
  // The texts are compared first, so a folder that is not on disk still matches its own spelling.
  return a == b || SameDirectory(a, b);
}

// The board limit of EzyCom and GoldBase areas: 1,536 with BBS type 12, else 1,024.
std::int32_t BoardLimit() {
  // A missing list counts as another BBS type.
  if (!FileAreaList.headerRead && !ReadFileAreaHeader()) return 1024;
  return FileAreaList.FileAreaHdr.BbsType == 12 ? 1536 : 1024;
}

// Labels and addresses of the AKA windows: "Main", "Aka 1".."Aka 20" in column 2 from
// row `first`, "Aka 21".."Aka 40" in column 32 beside "Aka 1" on.
void AddAkaItems(WindowBox& w, std::uint8_t first) {
  // The order of these calls fixes the item numbers: AKA n is n items after "Main", and PickAka
  // and EditAkaSet convert between item and AKA on that basis.
  w.AddItem(2, first, "Main", "", 0);
  for (int i = 1; i <= 40; ++i) {
    const int column = i <= 20 ? 2 : 32;
    // With first = 1, AKA 20 is on row 21 of the left column and AKA 21 on row 2 of the right one,
    // beside AKA 1.
    const int row = first + (i <= 20 ? i : i - 20);
    w.AddItem(Byte(column), Byte(row), "Aka " + IntToStr(i), "", 0);
  }
}

// The address of AKA `aka` beside its item (item `item`), empty when unset.
void ShowAkaAddress(WindowBox& w, int item, int aka) {
  const ItemRecord& it = w.Item(item);
  const netaddress& a = Cfg->Akas[static_cast<std::size_t>(aka)];
  // Zone 0 marks an unset address. The text goes to the screen and not into the item, so the
  // callers write it after Show.
  WriteAt(it.Column + 8, it.Row, w.Attrs[BoxOBJ::kItem], a.zone == 0 ? "" : AddrToStr(a), 22);
}

// AKA 13 is byte 1, bit 5. The index is not checked, so aka must be 0..40.
bool InSet(const AkaSet& set, int aka) {
  return (set[static_cast<std::size_t>(aka / 8)] >> (aka % 8) & 1) != 0;
}

// Runs a list window until a choice that `accept` takes, or Esc; returns the item
// chosen (0 on Esc).
template <typename Accept>
std::uint8_t RunList(WindowBox& w, std::uint8_t start, Accept accept) {
  std::uint8_t choice = start;
  for (;;) {
    w.Run(choice);
    // F9 and F10 count as Esc here; passed on to `accept`, 254 would be turned into an index far
    // outside the configuration arrays.
    if (choice == 0 || choice == kKeyF9 || choice == kKeyF10) return 0;
    // A refused choice stays in `choice`, so the next Run starts on the same item.
    if (accept(choice)) return choice;
  }
}

}  // namespace

// ---- Message bases ----

namespace {

// The choice of the first item for each stored kind; 0 when the kind has none.
std::uint8_t ChoiceOfKind(std::uint8_t kind, bool allowNetmail) {
  // Relies on the kinds up to GoldBase being numbered from 0 in the order in which EditMsgBase
  // adds their names: JAM is kind 5 and the sixth choice.
  if (kind <= GoldBase) return Byte(kind + 1);
  if (kind == _Internet) return 9;
  // Netmail that is not offered falls through to 0, which makes EditMsgBase keep it as stored.
  if (kind == _Netmail && allowNetmail) return 10;
  return 0;
}

// The name a kept kind shows in the first item.
std::string KeptKindName(std::uint8_t kind) {
  switch (kind) {
    case WildCat: return "WildCat";
    case Null: return "Null";
    case _Netmail: return "Netmail";
    default: return "Invalid message base";
  }
}

// Working state of one message base while its window is open. The fields for the different kinds
// exist side by side and mostly share row 13, so what was typed for one kind is still there after
// switching to another and back. DisplayFields and EditItem use the field that belongs to the
// current kind.
struct MsgBaseForm {
  IcOBJ kindField;
  // Both start from the same stored board number but have different upper limits, 200 and
  // BoardLimit().
  ItOBJ hudsonBoard, ezyBoard;
  StrOBJ echoTag, squishName, basePath, internet;
  POBJ msgPath;
  bool allowNetmail = false, allowNone = false, noEchoTagLine = false;
  bool kept = false;  // the stored kind stays until a kind is picked
  std::uint8_t storedKind = 0;

  // The kind of the current choice; 255 for None.
  std::uint8_t Kind() const {
    const std::uint8_t c = kindField.Current;
    // Inverse of ChoiceOfKind for the first eight choices.
    if (c >= 1 && c <= 8) return Byte(c - 1);
    if (c == 9) return _Internet;
    // Choice 10 is Netmail only when that was offered; otherwise "None" takes this place. With
    // both offered "None" is choice 11. Either way "None" ends in the 255 below.
    if (c == 10 && allowNetmail) return _Netmail;
    return 255;
  }
  // The label, help line and field of the second item.
  void SecondItem(WindowBox& w) {
    // Both tables are indexed by kind 0..7, with the Internet texts in slot 8.
    static const char* const kLabels[] = {"Board", "EchoTag", "Path", "Board", "Name", "Name", "Name", "Board", "Addrs"};
    static const char* const kHelp[] = {"Hudson message base board number",
                                        "Name of echomail area",
                                        "Path where messages in this area should be stored",
                                        "EzyCom message board number",
                                        "Path and Squish message base name (no extension)",
                                        "Path and JAM message base name (no extension)",
                                        "Path and PCBoard 15.x message base name (no extension)",
                                        "GoldBase board number",
                                        "Internet address (of list server) to send message to"};
    const std::uint8_t k = kept ? 255 : Kind();
    const bool has = k <= GoldBase || k == _Internet;
    // For a kept kind or None this is 255, past the end of the tables, so it may be used only when
    // `has` is true.
    const int index = k == _Internet ? 8 : k;
    ItemRecord& label = w.Item(2);
    // Padding to eight characters lets a short label such as "Path" wipe out a longer one such as
    // "EchoTag".
    label.Text = has ? PadRight(kLabels[index], 8, ' ') : std::string(8, ' ');
    label.HelpLine = has ? kHelp[index] : "";
    if (w.ItemCount >= 3) w.Item(3).HelpLine = "Name of echomail area";
  }
  // Tells which items can be edited for the current kind. The third item stays in the window for
  // each kind, but only Squish uses it; Pkt edits its echo tag as the second item. A kept kind
  // leaves just the format item.
  bool ItemActive(int item) const {
    if (item == 1) return true;
    const std::uint8_t k = kept ? 255 : Kind();
    if (item == 2) return k <= GoldBase || k == _Internet;
    return item == 3 && !noEchoTagLine && k == Squish;
  }
  void DisplayFields() {
    // Both rows are blanked before anything is shown, since a board number would not cover a path
    // left by the previous kind.
    WriteAt(15, 13, FieldAttr, "", 60);
    if (!noEchoTagLine) WriteAt(15, 14, FieldAttr, "", 60);
    if (kept) {
      // kindField stands on choice 1 in this state, so displaying it would show "Hudson" for a
      // kind that is something else.
      WriteAt(15, 12, FieldAttr, KeptKindName(storedKind), 20);
    } else {
      kindField.Display();
    }
    const std::uint8_t k = kept ? 255 : Kind();
    switch (k) {
      case Hudson: hudsonBoard.Display(); break;
      // One echo tag field serves two rows, 13 for Pkt and 14 for Squish, so Y has to be set
      // before each Display or Edit.
      case Pkt: echoTag.Y = 13; echoTag.Display(); break;
      case Msg: msgPath.Display(); break;
      case EzyCom: case GoldBase: ezyBoard.Display(); break;
      case Squish:
        squishName.Display();
        if (!noEchoTagLine) {
          echoTag.Y = 14;
          echoTag.Display();
        }
        break;
      case Jam: case PCBoard: basePath.Display(); break;
      case _Internet: internet.Display(); break;
      default: break;
    }
  }
  void EditItem(int item) {
    if (item == 1) {
      kindField.Edit();
      // Leaving the pop-up with Esc keeps the stored kind; only a completed pick ends that state.
      if (!kindField.Cancelled()) kept = false;
      return;
    }
    // Kind() can be used without testing `kept`, because ItemActive lets only the first item
    // through while a kind is kept.
    const std::uint8_t k = Kind();
    if (item == 3) {
      echoTag.Y = 14;
      echoTag.Edit();
      return;
    }
    switch (k) {
      case Hudson: hudsonBoard.Edit(); break;
      case Pkt: echoTag.Y = 13; echoTag.Edit(); break;
      case Msg: msgPath.Edit(); break;
      case EzyCom: case GoldBase: ezyBoard.Edit(); break;
      case Squish: squishName.Edit(); break;
      case Jam: case PCBoard: basePath.Edit(); break;
      case _Internet: internet.Edit(); break;
      default: break;
    }
  }
};

}  // namespace

// The arguments are written only after the window has closed. Esc, F9 and F10 all end it and store
// what the fields hold; there is no key here that discards the edits.
void EditMsgBase(std::uint8_t& kind, PString<40>& echoTag, PString<60>& path, Word16& board, bool allowNetmail,
                 bool allowNone, bool noEchoTagLine, std::uint8_t helpTopic) {
  MsgBaseForm f;
  f.allowNetmail = allowNetmail;
  f.allowNone = allowNone;
  f.noEchoTagLine = noEchoTagLine;
  f.storedKind = kind;
  const std::uint8_t choice = ChoiceOfKind(kind, allowNetmail);
  f.kept = choice == 0;
  f.kindField.Init(choice == 0 ? 1 : choice, 15, 12);
  // The order is part of the conversion in ChoiceOfKind and Kind; a name added in between would
  // shift the kinds behind it.
  for (const char* name : {"Hudson", "Pkt", "*.MSG", "EzyCom", "Squish", "JAM", "PCBoard", "GoldBase", "Internet"})
    f.kindField.Add(name);
  if (allowNetmail) f.kindField.Add("Netmail");
  if (allowNone) f.kindField.Add("None");
  const std::string storedPath = path.str();
  f.hudsonBoard.Init(board, 15, 13, 0, 200);
  f.ezyBoard.Init(board, 15, 13, 0, BoardLimit());
  f.echoTag.Init(echoTag.view(), 15, 13, 40, std::string(40, 'L'));
  // Each path field starts with the stored path, whatever the kind, so an area switched from
  // Squish to JAM begins with the Squish path.
  f.msgPath.Init(storedPath, 15, 13);
  f.squishName.Init(storedPath, 15, 13, 60, std::string(60, 'P'));
  f.basePath.Init(storedPath, 15, 13, 60, std::string(60, 'P'));
  f.internet.Init(storedPath, 15, 13, 60, "");

  WindowBox w;
  if (noEchoTagLine) {
    w.Init(3, 10, 76, 15, "Msg base");
  } else {
    w.Init(4, 10, 76, 16, "Msg base");
  }
  w.SetHelpTopic(helpTopic);
  w.F9F10 = true;
  w.AddItem(2, 2, "Format  ", "Message area format", 0);
  w.AddItem(2, 3, std::string(8, ' '), "", 0);
  if (!noEchoTagLine) w.AddItem(2, 4, "Echo tag", "Name of echomail area", 0);
  // The second item was added with a blank label; it gets its text here so that Show already draws
  // the right one.
  f.SecondItem(w);
  w.Show();
  f.DisplayFields();
  std::uint8_t item = 1;
  for (;;) {
    w.Run(item);
    if (item == 0 || item == kKeyF9 || item == kKeyF10) {
      // A *.MSG area cannot be one of the netmail folders.
      const std::string p = f.msgPath.Path;
      // Leaving is refused until the path or the kind changes. An empty path passes, and so does a
      // kept kind.
      if (!f.kept && f.Kind() == Msg && !p.empty() &&
          (IsFolder(p, Cfg->NetmailPath.view()) || IsFolder(p, Cfg->NetmailOutPath.view()))) {
        w.Deactivate();
        MessageBoxLines({"This message base type must be an echomail area", "", "Netmail directories can not be entered"});
        w.Activate();
        f.DisplayFields();
        // Puts the operator back on the path that was refused.
        item = 2;
        continue;
      }
      break;
    }
    // Runs the window again on the same item when the current kind has no field for it.
    if (!f.ItemActive(item)) continue;
    f.EditItem(item);
    // The edit may have changed the kind, so the label is set before the window is drawn. The
    // field values are not part of the window's items and have to be written again after Draw.
    f.SecondItem(w);
    w.Draw(true);
    f.DisplayFields();
  }
  w.Done();
  if (f.kept) return;  // the stored kind and its values stay as they were

  const std::uint8_t k = f.Kind();
  // Kept kinds have returned above, so 255 can only mean "None" here. It is stored as Hudson with
  // board 0, which MsgBaseText shows as an empty column.
  if (k == 255) {
    kind = Hudson;
    echoTag = "";
    path = "";
    board = 0;
    return;
  }
  kind = k;
  // Stored for each kind, so a Squish echo tag survives even when its line was left out of the
  // window.
  echoTag = f.echoTag.Value;
  switch (k) {
    case Squish: path = f.squishName.Value; break;
    case _Internet: path = f.internet.Value; break;
    case Jam: case PCBoard: path = f.basePath.Value; break;
    // Kinds without a path of their own, such as Hudson, also take the text of this field, which
    // was set up from the stored path.
    default: path = f.msgPath.Path; break;
  }
  board = static_cast<std::uint16_t>(k == EzyCom || k == GoldBase ? f.ezyBoard.Value() : f.hudsonBoard.Value());
}

void MsgBaseText(std::uint8_t kind, const PString<40>& echoTag, const PString<60>& path, std::uint16_t board,
                 int x, int y, std::uint8_t attr, int width) {
  // Leaves room for the kind's name: width 20 gives 11 characters of path, as in "Squish,
  // /var/spool/". Widths up to 9 give none.
  const std::size_t cut = width > 9 ? static_cast<std::size_t>(width - 9) : 0;
  const std::string b = IntToStr(board);
  std::string text;
  switch (kind) {
    case Hudson: text = board == 0 ? "" : "Hudson, " + b; break;
    case Pkt: text = echoTag.empty() ? "" : "EchoTag, " + echoTag.str(); break;
    case Msg: text = path.empty() ? "" : "*.MSG, " + path.str(); break;
    case EzyCom: text = board == 0 ? "" : "EzyCom, " + b; break;
    case Squish: text = path.empty() ? "" : "Squish, " + path.str().substr(0, cut); break;
    case Jam: text = path.empty() ? "" : "JAM, " + path.str().substr(0, cut); break;
    case PCBoard: text = path.empty() ? "" : "PCBoard, " + path.str().substr(0, cut); break;
    case GoldBase: text = board == 0 ? "" : "GoldBase, " + b; break;
    case _Internet: text = path.empty() ? "" : "Internet, " + path.str(); break;
    case _Netmail: text = "Netmail folder"; break;
    // Returns without writing, so the cells keep what they showed; an unset base of another kind
    // is overwritten with blanks.
    case WildCat: case Null: return;
    default: text = "Invalid message base"; break;
  }
  // A negative width would turn into a huge length in the cast, hence the 0.
  WriteAt(x, y, attr, text.substr(0, static_cast<std::size_t>(width > 0 ? width : 0)), width);
}

// ---- AKAs ----

std::int8_t PickAka(std::int8_t current, std::uint8_t mode, std::uint8_t helpTopic) {
  WindowBox w;
  w.Init(10, 1, 71, mode == 0 ? 23 : 24, "Addresses");
  w.SetHelpTopic(helpTopic);
  // Shift caused by the additional first item: AKA 3 is item 4 in mode 0 and item 5 in modes 1 and
  // 2.
  const int extra = mode == 0 ? 0 : 1;
  if (mode == 1) w.AddItem(2, 1, "Match", "", 0);
  if (mode == 2) w.AddItem(2, 1, "Setup", "", 0);
  AddAkaItems(w, Byte(1 + extra));
  w.Show();
  for (int aka = 0; aka <= 40; ++aka) ShowAkaAddress(w, aka + 1 + extra, aka);
  // A current value of -1 or an unset AKA makes the window start on item 1, which is "Match" or
  // "Setup" when offered, else "Main".
  const bool currentSet = current >= 0 && current <= 40 && Cfg->Akas[static_cast<std::size_t>(current)].zone != 0;
  const std::uint8_t start = currentSet ? Byte(current + 1 + extra) : 1;
  const std::uint8_t chosen = RunList(w, start, [&](std::uint8_t item) {
    const int aka = item - 1 - extra;
    // The additional item gives -1 and is accepted before the array is indexed.
    return aka < 0 || Cfg->Akas[static_cast<std::size_t>(aka)].zone != 0;
  });
  w.Done();
  if (chosen == 0) return current;
  return static_cast<std::int8_t>(chosen - 1 - extra);
}

void EditAkaSet(AkaSet& set, std::uint8_t helpTopic) {
  WindowBox w;
  w.Init(10, 1, 71, 23, "Seen-By");
  w.SetHelpTopic(helpTopic);
  AddAkaItems(w, 1);
  w.Show();
  auto showMark = [&](int aka) {
    const ItemRecord& it = w.Item(aka + 1);
    // A bit whose AKA is unset shows no mark, yet it stays in the set.
    const bool on = Cfg->Akas[static_cast<std::size_t>(aka)].zone != 0 && InSet(set, aka);
    WriteAt(it.Column + 7, it.Row, MarkAttr, on ? std::string(1, FrameChars[kFrameCheck]) : " ", 1);
  };
  for (int aka = 0; aka <= 40; ++aka) {
    ShowAkaAddress(w, aka + 1, aka);
    showMark(aka);
  }
  std::uint8_t item = 1;
  for (;;) {
    w.Run(item);
    // Items end at 41, so this also catches F9 and F10.
    if (item == 0 || item > 41) break;
    const int aka = item - 1;
    if (Cfg->Akas[static_cast<std::size_t>(aka)].zone == 0) continue;  // unset AKAs are not toggled
    // Flips one bit directly in the caller's set, and Esc does not undo it: 0x08 with "Main"
    // chosen becomes 0x09, then with AKA 3 chosen 0x01.
    set[static_cast<std::size_t>(aka / 8)] = Byte(set[static_cast<std::size_t>(aka / 8)] ^ (1 << (aka % 8)));
    showMark(aka);
  }
  w.Done();
}

// ---- Archivers ----

std::uint8_t PickArchiver(std::uint8_t current, std::uint8_t mode, std::uint8_t helpTopic) {
  WindowBox w;
  w.Init(36, 6, 43, Byte(19 + mode), "");
  w.SetHelpTopic(helpTopic);
  const ExternalProgramRec& programs = Cfg->ExtPrograms;
  // Item number minus `first` is the archiver number: in mode 1 archiver 3 is item 4.
  const int first = mode == 0 ? 0 : 1;  // items before archiver 1
  int row = 1;
  if (mode != 0) w.AddItem(2, Byte(row++), "NONE", "", 0);
  for (std::size_t a = 0; a < programs.Arc.size(); ++a) {
    const std::string ext = programs.Arc[a].Extension.str();
    // An archiver without an extension shows its number, so its row is not blank.
    w.AddItem(2, Byte(row++), ext.empty() ? IntToStr(static_cast<std::int32_t>(a + 1)) : ext, "", 0);
  }
  if (mode == 2) w.AddItem(2, Byte(row), "EAC", "", 0);
  std::uint8_t start = 1;
  // In the other cases, such as 0 for "NONE", the window starts on item 1.
  if (current >= 1 && current <= 10) start = Byte(current + first);
  if (mode == 2 && current == 11) start = Byte(11 + first);
  w.Show();
  const std::uint8_t chosen = RunList(w, start, [&](std::uint8_t item) {
    const int a = item - first;  // 0 NONE, 1..10, 11 EAC
    if (a == 0) return true;
    if (a == 11) return !programs.Converter.Program.empty();
    // An extension alone is not enough; an archiver can be chosen only when it has a program for
    // adding files.
    return !programs.Arc[static_cast<std::size_t>(a - 1)].AddProgram.empty();
  });
  w.Done();
  if (chosen == 0) return current;
  return Byte(chosen - first);
}

void ArchiverText(int x, int y, std::uint8_t attr, std::uint8_t archiver) {
  if (archiver == 0) {
    WriteAt(x, y, attr, "NONE", 0);
  } else if (archiver <= 10) {
    // Width 4 matches "NONE" and "EAC ", so a new text covers the old one. Numbers above 11 write
    // nothing.
    WriteAt(x, y, attr, Cfg->ExtPrograms.Arc[archiver - 1u].Extension.str(), 4);
  } else if (archiver == 11) {
    WriteAt(x, y, attr, "EAC ", 0);
  }
}

// ---- Uplinks and origin lines ----

std::uint8_t PickUplinks(std::uint8_t current) {
  WindowBox w;
  w.Init(12, 6, 68, 20, "AreaMgr uplinks");
  w.SetHelpTopic(27);
  w.AddItem(2, 2, " -", "Anyone", 0);
  for (int i = 1; i <= 20; ++i) {
    const std::string label = i < 10 ? " " + IntToStr(i) : IntToStr(i);
    // Uplinks 1..10 go left and 11..20 right, so uplink 12 is on row 4, beside uplink 2.
    w.AddItem(Byte(i <= 10 ? 2 : 29), Byte(2 + (i <= 10 ? i : i - 10)), label, "Uplinks", 0);
  }
  w.Show();
  WriteAt(w.Item(1).Column + 3, w.Item(1).Row, w.Attrs[BoxOBJ::kItem], "Anyone", 0);
  for (int i = 1; i <= 20; ++i) {
    const netaddress& a = Cfg->Uplinks[static_cast<std::size_t>(i - 1)].Address;
    WriteAt(w.Item(i + 1).Column + 3, w.Item(i + 1).Row, w.Attrs[BoxOBJ::kItem], a.zone == 0 ? "" : AddrToStr(a), 22);
  }
  const std::uint8_t chosen = RunList(w, Byte(current <= 20 ? current + 1 : 1), [&](std::uint8_t item) {
    // Item 1 is "Anyone", so uplink n is item n + 1 and array index n - 1: item 3 reads
    // Uplinks[1].
    return item == 1 || Cfg->Uplinks[item - 2u].Address.zone != 0;
  });
  w.Done();
  // Esc is tested first, because 0 - 1 would become 255.
  return chosen == 0 ? current : Byte(chosen - 1);
}

std::uint8_t PickOriginLine(std::uint8_t current, std::uint8_t helpTopic) {
  WindowBox w;
  w.Init(7, 1, 73, 23, "Origin lines");
  w.SetHelpTopic(helpTopic);
  w.AddItem(2, 1, " -", "", 0);
  for (int i = 1; i <= 20; ++i) w.AddItem(2, Byte(1 + i), i < 10 ? " " + IntToStr(i) : IntToStr(i), "", 0);
  w.Show();
  WriteAt(w.Item(1).Column + 3, w.Item(1).Row, w.Attrs[BoxOBJ::kItem], "Random origin lines", 0);
  for (int i = 1; i <= 20; ++i)
    WriteAt(w.Item(i + 1).Column + 3, w.Item(i + 1).Row, w.Attrs[BoxOBJ::kItem],
            Cfg->OriginLines[static_cast<std::size_t>(i - 1)].str(), 60);
  // The window may start on an empty line. Enter is refused there, and Esc still returns the
  // number passed in.
  const std::uint8_t chosen = RunList(w, Byte(current <= 20 ? current + 1 : 1), [&](std::uint8_t item) {
    return item == 1 || !Cfg->OriginLines[item - 2u].empty();
  });
  w.Done();
  return chosen == 0 ? current : Byte(chosen - 1);
}

// ---- Days ----

void EditDays(std::uint8_t& days, std::uint8_t helpTopic) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  WindowBox w;
  w.Init(33, 9, 48, 20, "Days");
  w.SetHelpTopic(helpTopic);
  w.F9F10 = true;
  for (int d = 0; d < 7; ++d) w.AddItem(2, Byte(2 + d), kDays[d], "", 0);
  w.AddItem(2, 9, "All", "", 0);
  w.Show();
  auto showMarks = [&] {
    // Bit 7 belongs to item 8, "All", so one loop serves the days and "All".
    for (int bit = 0; bit < 8; ++bit) {
      const int item = bit + 1;
      const bool on = (days >> bit & 1) != 0;
      WriteAt(46, w.Item(item).Row, MarkAttr, on ? std::string(1, static_cast<char>(254)) : " ", 1);
    }
  };
  showMarks();
  std::uint8_t item = 1;
  for (;;) {
    w.Run(item);
    if (item == 0 || item == kKeyF9 || item == kKeyF10) break;
    if (item == 8) {
      // Choosing "All" drops the single days, and choosing it again leaves 0, not the earlier
      // days.
      days = (days & 0x80) != 0 ? 0 : 0x80;
    } else {
      // Clearing bit 7 first keeps "All" and single days apart: from 0x80, Sunday gives 0x01 and
      // then Monday 0x03.
      days = Byte((days & 0x7F) ^ (1 << (item - 1)));
    }
    showMarks();
  }
  w.Done();
}

std::string DaysString(std::uint8_t days) {
  static const char kLetters[] = "SMTWTFS";
  if ((days & 0x80) != 0) return kLetters;
  // The position tells the days apart, as S and T each occur twice: 3 gives "SM-----", Saturday
  // alone "------S".
  std::string s(7, '-');
  for (int d = 0; d < 7; ++d)
    if ((days >> d & 1) != 0) s[static_cast<std::size_t>(d)] = kLetters[d];
  return s;
}

void DaysText(std::uint8_t days, int x, int y, std::uint8_t attr) { WriteAt(x, y, attr, DaysString(days), 7); }

}  // namespace tvx
