// The record-list manager's entry screen: the form of fields, the key loop over the
// entries, and adding, editing and deleting entries.
#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/base/record_fields.h"
#include "common/base/runerror.h"
#include "common/strings.h"
#include "config/indexedfile.h"
#include "screen/console.h"
#include "screen/editline.h"
#include "screen/fields.h"
#include "screen/help.h"
#include "screen/keys.h"
#include "screen/manager.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"

namespace tvx {

namespace {

constexpr std::size_t kMaxPicture = 128;
constexpr std::size_t kMaxCaption = 30;
// Record and entry numbers are 16 bits wide. Refusing to add at this count keeps StoreCurrent's
// cast of RecordCount() to 16 bits exact, so the highest record number handed out is 65534.
constexpr std::uint16_t kMaxRecords = 65535;

std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }

// Both keys mean that the edited value is dropped. The field editors test this before they write
// to the work record, then redraw the field from that record either way.
bool Cancelled(std::uint8_t exitKey) { return exitKey == key::kEsc || exitKey == 17; }

// The exit keys of the form's field editors.
CharSet FieldExitKeys() {
  // Editors of text, characters and numbers share this set, so they all end on the same keys.
  // While KeyStacking is on, 16 and 17 end a field as well, and Cancelled treats 17 like Esc.
  CharSet keys = EnterEscKeys();
  if (KeyStacking) {
    keys.include(16);
    keys.include(17);
  }
  return keys;
}

// The length-prefixed text at offset of record, at most max characters.
std::string StoredText(const std::uint8_t* record, std::size_t size, std::uint16_t offset, std::int32_t max) {
  // This test must come first: with offset equal to size or beyond it, the unsigned subtraction
  // below would wrap to a huge room.
  if (offset >= size) return {};
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(std::max(max, 0)), size - offset - 1);
  // The stored length byte is not relied on. In a 24-byte record with offset 0 and max 10, a
  // length byte of 200 still yields 10 characters, and a negative max yields none.
  const std::size_t n = std::min<std::size_t>(record[offset], room);
  return std::string(reinterpret_cast<const char*>(record + offset + 1), n);
}

// Stores text as a length-prefixed string of max characters, zero-filled after it;
// nothing changes when the text is the one stored.
void StoreText(CurEntryRec& record, std::uint16_t offset, std::int32_t max, std::string_view text) {
  if (offset >= record.size()) return;
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(std::max(max, 0)), record.size() - offset - 1);
  text = text.substr(0, room);
  // The length byte is compared too, because StoredText shortens an oversized one: with max 10, a
  // stored length of 200 can read as equal text and must still be rewritten. Leaving equal text
  // alone also keeps leftover bytes behind it, so RecordChanged sees no difference after a field
  // is merely opened and closed.
  if (StoredText(record.data(), record.size(), offset, max) == text && record[offset] == text.size()) return;
  record[offset] = static_cast<std::uint8_t>(text.size());
  std::memcpy(record.data() + offset + 1, text.data(), text.size());
  // Clearing the rest of the field removes the tail of a longer earlier text, which would
  // otherwise stay in the file and count in whole-record comparisons.
  std::memset(record.data() + offset + 1 + text.size(), 0, room - text.size());
}

// A number field's value as the editor takes it: Int a byte, Wrd 16 bits (each signed
// when Min < 0, the value exceeds Max and the top bit is set), Long signed 32 bits.
std::int32_t NumberValue(const EditBOXtype& f, const std::uint8_t* record, std::size_t size) {
  if (f.Kind == Int) {
    if (f.Offset >= size) return 0;
    const std::uint8_t b = record[f.Offset];
    // With Min -10 and Max 100, the byte 246 exceeds Max and has its top bit set, so it reads as
    // -10. With Min 0 the same byte stays 246. A field that does not fit in the record reads as 0.
    if (f.Min < 0 && b > f.Max && (b & 0x80) != 0) return static_cast<std::int8_t>(b);
    return b;
  }
  if (f.Kind == Wrd) {
    if (f.Offset + 2u > size) return 0;
    Word16 w;
    DecodeRecord(record + f.Offset, w);
    const std::uint16_t v = w;
    // The same rule on 16 bits: with Min -10 and Max 100, 65534 reads as -2.
    if (f.Min < 0 && v > f.Max && (v & 0x8000) != 0) return static_cast<std::int16_t>(v);
    return v;
  }
  if (f.Offset + 4u > size) return 0;
  Int32 l;
  DecodeRecord(record + f.Offset, l);
  return l;
}

// Shown width of a field's kind (the text kinds: the field's own).
int KindWidth(const EditBOXtype& f) {
  // ShowForm uses this width to blank out a whole disabled field behind its "n/a". It has to agree
  // with the widths the Show methods pass to WriteAt, or parts of an old value would stay visible.
  switch (f.Kind) {
    case Str: case Path: return f.Width;
    case Int: case Wrd: return 5;
    case Chrs: return 2;
    case Aka: return 20;
    case Bol: return 3;
    case Rel: case Long: return 10;
    default: return 0;
  }
}

}  // namespace

// ---- Set-up ----

void ManagerOBJ::AddField(SortType kind, std::uint8_t x, std::uint8_t y, std::uint16_t offset, std::int32_t size,
                          std::string_view picture) {
  // A field beyond the limit is dropped without notice. The position in Fields matters: EditEntry
  // opens Fields[choice - 1] for menu item number choice, so fields must be added in the same
  // order as their menu items.
  if (FieldCount >= kMaxFields) return;
  auto f = std::make_unique<EditBOXtype>();
  f->Kind = kind;
  // Positions are given relative to the box and made absolute here, so Left and Top must already
  // be set when a field is added.
  f->X = Byte(Left + x);
  f->Y = Byte(Top + y);
  f->Offset = offset;
  f->Max = size;
  // Max keeps the full size, as the text limit or the upper bound of a number, while the shown
  // width takes just its low byte.
  f->Width = static_cast<std::uint8_t>(size & 0xFF);
  f->Picture = std::string(picture.substr(0, kMaxPicture));
  Fields.push_back(std::move(f));
  ++FieldCount;
}

void ManagerOBJ::AddCustomField(std::uint8_t x, std::uint8_t y, EditType edit, DispType display, bool redraw) {
  if (FieldCount >= kMaxFields) return;
  auto f = std::make_unique<EditBOXtype>();
  f->X = Byte(Left + x);
  f->Y = Byte(Top + y);
  f->Edit = std::move(edit);
  f->Display = std::move(display);
  // Custom makes ShowForm and EditEntry call the two procedures instead of choosing by Kind.
  // Either procedure may be empty, since both are tested before the call.
  f->Custom = true;
  f->Redraw = redraw;
  Fields.push_back(std::move(f));
  ++FieldCount;
}

void ManagerOBJ::AddOpenProc(std::uint8_t x, std::uint8_t y, DispType proc) {
  if (OpenProcCount >= kMaxOpenProcs) return;
  OpenProcs.push_back(OpenProcRec{Byte(Left + x), Byte(Top + y), std::move(proc)});
  ++OpenProcCount;
}

void ManagerOBJ::AddKey(std::uint8_t kind, std::uint8_t keyCode, std::uint8_t x, std::uint8_t y, std::uint8_t b,
                        HotKeyProc proc, std::uint8_t handler) {
  // The explicit KeyObj:: is needed: this method hides the inherited one of the same name, and a
  // plain call would recurse.
  KeyObj::AddKey(kind, keyCode, Byte(Left + x), Byte(Top + y), b, proc, handler);
}

void ManagerOBJ::SetDefaultRecord(const std::uint8_t* record) {
  // Copies RecSize bytes, so RecSize must be set before and the caller's buffer must hold at least
  // that many. The buffer need not outlive the call.
  DefaultRecord.assign(record, record + RecSize);
}

void ManagerOBJ::SetGlobalProcs(GlobalEditType edit, GlobalOkType ok, GlobalDoneType done) {
  GlobalEdit = std::move(edit);
  GlobalOk = std::move(ok);
  GlobalDone = std::move(done);
}

// ---- Running ----

bool ManagerOBJ::BrowseOpen() const { return BrowseFile != nullptr && BrowseFile->IsOpen(); }

// Run calls this once after the files are opened. BrowseFile must be set by then, because the F5
// hint depends on BrowseOpen. A manager without a form shows just its extra keys, as editing,
// adding and deleting are off for it.
void ManagerOBJ::BuildStatusText() {
  if (!HasForm()) {
    StatusText = ExtraKeys;
    return;
  }
  StatusText = "~Enter~-edit ~Ins~ert ~Del~ete";
  if (!ExtraKeys.empty()) StatusText += " " + ExtraKeys;
  if (FindEnabled) StatusText += " ~F4~-find";
  if (BrowseOpen()) StatusText += " ~F5~-browse";
  StatusText += " ~F6~-copy";
}

// Opens the files, shows the first entry and then follows StartMode: 1 adds one entry, 2 edits the
// entry found from the default record, and any other value enters the key loop. BrowseFile points
// at the caller's object just for this call and is reset at the end.
void ManagerOBJ::Run(WorkFile& browse) {
  BrowseFile = &browse;
  // The record buffer needs its full size before anything is shown, since the Show methods and
  // AssembleKey read it through a bare pointer.
  CurRecord.assign(RecSize, 0);
  PushScreen();
  CurNumber = 1;
  if (OpenFiles() == OpenOutcome::Opened) {
    BuildStatusText();
    // With no entries nothing is drawn yet. AskAddFirst or EditEntry draws the form once an entry
    // is to be added.
    if (IndexCount != 0) {
      ClearArea();
      Draw(true);
      StatusLine(StatusText, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
    }
    switch (StartMode) {
      case 1:
        AddOrCopy(false);
        break;
      case 2:
        if (FindDefaultEntry()) {
          // ShowEntry loads CurIndex and CurRecord, and EditEntry then takes its working copy from
          // CurRecord.
          ShowEntry(CurIndex, CurNumber);
          EditEntry(false, false);
        } else {
          MessageBox("Unable to find entry");
        }
        break;
      default:
        KeyLoop();
        break;
    }
    CloseFiles();
  }
  // The form's description lasts for one run: fields, open procedures, menu items and the default
  // record are dropped even when the files did not open. The caller must set the form up again
  // before another Run. CurNumber is kept and can be read afterwards.
  Fields.clear();
  FieldCount = 0;
  OpenProcs.clear();
  OpenProcCount = 0;
  FreeItems();
  CurRecord.clear();
  DefaultRecord.clear();
  BrowseFile = nullptr;
  PopScreen();
}

void ManagerOBJ::AddOrCopy(bool copy) {
  // Both counts are checked because they can differ: DeleteEntry removes the index entry but
  // leaves the blanked record in the data file, and new records go to the end of that file.
  if (IndexCount >= EntryLimit || RecordCount() >= kMaxRecords) {
    TooManyEntries();
    return;
  }
  EditEntry(true, copy);
}

void ManagerOBJ::DrawNumberCaption() {
  Caption = (IntToStr(CurNumber) + "/" + IntToStr(IndexCount)).substr(0, kMaxCaption);
  DrawCaption();
}

// Numbers count from 1 while index positions count from 0, so entry n is read at n - 1. A number
// out of range does nothing. If the index read fails, the caption has already changed but CurIndex
// and CurRecord stay as they were. The callers here pass CurIndex itself as rec, which works since
// the later assignment is then to itself.
void ManagerOBJ::ShowEntry(IndexRecord& rec, std::uint16_t n) {
  if (n < 1 || n > IndexCount) return;
  Caption = (IntToStr(n) + "/" + IntToStr(IndexCount)).substr(0, kMaxCaption);
  DrawCaption();
  if (!ReadIndexEntry(static_cast<std::uint16_t>(n - 1), rec)) return;
  CurIndex = rec;
  ReadRecord(rec);
  ShowForm(CurRecord.data());
  StatusLine(StatusText, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
}

// Runs the first key entry that matches the code and has handler 1, giving it CurRecord to change
// in place. The result is written back without a question, even when nothing changed. With no
// entries there is no record to pass, so nothing runs.
void ManagerOBJ::RunHotKey(std::uint8_t code) {
  for (int i = 0; i < KeyCount; ++i) {
    const HotKeyEntry& k = Keys[static_cast<std::size_t>(i)];
    if (k.KeyCode != code || k.Handler != 1) continue;
    if (IndexCount == 0) return;
    // The number is taken before the procedure runs, because StoreCurrent needs the old place of
    // the entry to remove it from the index.
    const std::uint16_t number = CurNumber;
    Deactivate();
    if (k.Proc != nullptr) k.Proc(CurRecord.data(), k.X, k.Y, Attrs[kField]);
    Activate();
    // A key part the procedure changed moves the entry to its sorted place.
    IndexRecord moved = CurIndex;
    moved.Key = AssembleKey(CurRecord.data());
    if (moved.Key != CurIndex.Key) {
      StoreCurrent(false, number);
    } else {
      // With the key unchanged the index order still holds, so rewriting the data record is
      // enough.
      WriteRecord(CurIndex, false);
    }
    ShowEntry(CurIndex, CurNumber);
    return;
  }
}

// Each pass first makes sure there is an entry, brings CurNumber into range and redraws if needed,
// then handles one key. The movement keys therefore just change CurNumber and leave the drawing to
// the next pass.
void ManagerOBJ::KeyLoop() {
  // The entry number now on screen. Setting it to 0, which no entry has, forces a reload and
  // redraw on the next pass even if CurNumber is unchanged.
  std::uint16_t shown = 0;
  for (;;) {
    if (IndexCount == 0) {
      if (!AskAddFirst()) return;
      shown = 0;
      // The add was given up or refused, so the question is asked again until an entry exists or
      // the user declines.
      if (IndexCount == 0) continue;
    }
    if (CurNumber < 1) CurNumber = 1;
    if (CurNumber > IndexCount) CurNumber = IndexCount;
    if (CurNumber != shown) {
      ShowEntry(CurIndex, CurNumber);
      shown = CurNumber;
    }
    const ToolkitKey k = ReadToolkitKey();
    const std::uint8_t code = k.code;
    if (!k.extended) {
      if (code == key::kEsc) return;
      if (code == key::kEnter) {
        if (HasForm()) {
          EditEntry(false, false);
          if (TtyOutput) Activate();
          shown = 0;
        }
      } else if (code >= 32) {
        // With find off, a typed character jumps by its upper-case form. With find on, it becomes
        // the first character of the search text.
        if (!FindEnabled) {
          LetterJump(static_cast<char>(UpCaseByte(code)));
        } else {
          Find(static_cast<char>(code));
          StatusLine(StatusText, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
        }
        shown = 0;
      }
      continue;
    }
    switch (code) {
      case key::kIns:
      case key::kF6:
        if (HasForm()) {
          AddOrCopy(code == key::kF6);
          shown = 0;
        }
        break;
      case key::kDel:
        if (HasForm()) {
          Deactivate();
          DeleteEntry();
          shown = 0;
          // The entry that took the deleted one's place is drawn before the menu is activated
          // again. When none is left, the next pass asks about adding one.
          if (IndexCount != 0) {
            ShowEntry(CurIndex, CurNumber);
            shown = CurNumber;
          }
          Activate();
        }
        break;
      case key::kHome:
        CurNumber = 1;
        break;
      case key::kEnd:
        CurNumber = IndexCount;
        break;
      case key::kLeft:
        if (CurNumber > 1) --CurNumber;
        break;
      case key::kRight:
        if (CurNumber < IndexCount) ++CurNumber;
        break;
      case key::kF1:
        ShowHelp(ListHelpTopic);
        break;
      case key::kF2:
        if (BrowseOpen()) {
          Deactivate();
          GlobalEditRun();
          Activate();
          shown = 0;
        }
        break;
      case key::kF3:
        if (DefaultEdit) {
          Deactivate();
          // When the defaults are meant for new entries, the procedure edits DefaultRecord, which
          // a later Ins starts from.
          if (DefaultsForNew) {
            DefaultEdit(DefaultRecord.data());
          } else {
            DefaultEdit(CurRecord.data());
            shown = 0;  // shown again from the file: the call's changes are not stored
          }
          Activate();
        }
        break;
      case key::kF4:
        if (FindEnabled) {
          Find(0);
          StatusLine(StatusText, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
          shown = 0;
        }
        break;
      case key::kF5:
        if (BrowseOpen()) {
          Deactivate();
          Browse(false);
          Activate();
          shown = 0;
        }
        break;
      case key::kAltZ:
        if (AllowShell) ShellOut();
        break;
      case key::kF9:
      case key::kF10:
        return;
      default:
        break;
    }
    // Reached by every extended key except F9 and F10, which return above. A hot key bound to a
    // code handled in the switch therefore runs in addition to the built-in action.
    RunHotKey(code);
  }
}

// ---- The form ----

void ManagerOBJ::ShowForm(std::uint8_t* record) {
  // Open procedures run before the fields, so fields that overlap their output are drawn on top.
  // The record is passed as writable because the custom procedures take it that way.
  const std::uint8_t a = Attrs[kField];
  for (OpenProcRec& p : OpenProcs) {
    if (p.Proc) p.Proc(record, p.X, p.Y, a);
  }
  for (auto& f : Fields) {
    if (f->Disabled) {
      // At least 3 columns are used, as a Chrs field is 2 wide and an unknown kind counts as 0,
      // both too narrow for "n/a".
      WriteAt(f->X, f->Y, a, "n/a", std::max(KindWidth(*f), 3));
      continue;
    }
    if (f->Custom) {
      if (f->Display) f->Display(record, f->X, f->Y, a);
      continue;
    }
    switch (f->Kind) {
      case Str: case Path: ShowStr(*f, record); break;
      case Int: ShowInt(*f, record); break;
      case Chrs: ShowChrs(*f, record); break;
      case Aka: ShowAka(*f, record); break;
      case Bol: ShowBol(*f, record); break;
      case Wrd: ShowWrd(*f, record); break;
      case Rel: ShowRel(*f, record); break;
      case Long: ShowLong(*f, record); break;
      default: break;
    }
  }
}

void ManagerOBJ::ShowStr(const EditBOXtype& f, const std::uint8_t* record) {
  WriteAt(f.X, f.Y, Attrs[kField], StoredText(record, RecSize, f.Offset, f.Max), f.Width);
}

void ManagerOBJ::ShowInt(const EditBOXtype& f, const std::uint8_t* record) {
  WriteAt(f.X, f.Y, Attrs[kField], IntToStr(NumberValue(f, record, RecSize)), 5);
}

void ManagerOBJ::ShowChrs(const EditBOXtype& f, const std::uint8_t* record) {
  const char c = f.Offset < RecSize ? static_cast<char>(record[f.Offset]) : '\0';
  WriteAt(f.X, f.Y, Attrs[kField], CharToStr(c), 2);
}

void ManagerOBJ::ShowAka(const EditBOXtype& f, const std::uint8_t* record) {
  netaddress a{};
  // An address that would reach past the end of the record is shown as the zeroed one above.
  if (f.Offset + sizeof a <= RecSize) DecodeRecord(record + f.Offset, a);
  WriteAt(f.X, f.Y, Attrs[kField], AddrToStr(a), 20);
}

void ManagerOBJ::ShowBol(const EditBOXtype& f, const std::uint8_t* record) {
  // Any byte but 0 counts as Yes.
  const bool yes = f.Offset < RecSize && record[f.Offset] != 0;
  // "No " is padded to the length of "Yes" so that it covers the old word.
  WriteAt(f.X, f.Y, Attrs[kField], yes ? "Yes" : "No ", 3);
}

void ManagerOBJ::ShowWrd(const EditBOXtype& f, const std::uint8_t* record) {
  WriteAt(f.X, f.Y, Attrs[kField], IntToStr(NumberValue(f, record, RecSize)), 5);
}

void ManagerOBJ::ShowRel(const EditBOXtype& f, const std::uint8_t* record) {
  Real64 r;
  if (f.Offset + 8u <= RecSize) DecodeRecord(record + f.Offset, r);
  WriteAt(f.X, f.Y, Attrs[kField], RealToStr(r), 10);
}

void ManagerOBJ::ShowLong(const EditBOXtype& f, const std::uint8_t* record) {
  WriteAt(f.X, f.Y, Attrs[kField], IntToStr(NumberValue(f, record, RecSize)), 10);
}

// ---- Field editors ----

void ManagerOBJ::EditStr(EditBOXtype& f, CurEntryRec& work) {
  std::string text = StoredText(work.data(), work.size(), f.Offset, f.Max);
  std::uint8_t exitKey = 0;
  const auto max = static_cast<std::uint8_t>(std::clamp(f.Max, 0, 255));
  // A picture is used just when it has one character for each position of the field: a field of 10
  // needs a picture of 10. With any other length the text is edited without one.
  const std::string picture = f.Picture.size() == max ? f.Picture : std::string();
  EditLine(text, max, f.Width, f.X, f.Y, FieldExitKeys(), exitKey, picture);
  if (!Cancelled(exitKey)) StoreText(work, f.Offset, f.Max, text);
  ShowStr(f, work.data());
}

void ManagerOBJ::EditPath(EditBOXtype& f, CurEntryRec& work) {
  POBJ path;
  path.Init(StoredText(work.data(), work.size(), f.Offset, f.Max), f.X, f.Y);
  // A width of 0 keeps the shown length that Init chose.
  if (f.Width != 0) path.Shown = f.Width;
  path.Edit();
  // No exit key is tested here: whatever path.Path holds after editing is stored, and StoreText
  // leaves the record alone if that is the old text.
  StoreText(work, f.Offset, f.Max, path.Path);
  ShowStr(f, work.data());
}

void ManagerOBJ::EditAka(EditBOXtype& f, CurEntryRec& work) {
  // The whole address must fit, because decoding and encoding work on the record's bytes directly.
  if (f.Offset + sizeof(netaddress) > work.size()) return;
  AOBJ field;
  netaddress a{};
  DecodeRecord(work.data() + f.Offset, a);
  field.Init(a, f.X, f.Y);
  field.Edit();
  if (!Cancelled(field.ExitKey)) EncodeRecord(field.Val, work.data() + f.Offset);
  ShowAka(f, work.data());
}

void ManagerOBJ::EditChrs(EditBOXtype& f, CurEntryRec& work) {
  if (f.Offset >= work.size()) return;
  std::string text = CharToStr(static_cast<char>(work[f.Offset]));
  std::uint8_t exitKey = 0;
  const std::string picture = f.Picture.size() == 1 ? f.Picture : std::string();
  EditLine(text, 1, 1, f.X, f.Y, FieldExitKeys(), exitKey, picture);
  // An emptied field is stored as byte 0.
  if (!Cancelled(exitKey)) work[f.Offset] = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]);
  ShowChrs(f, work.data());
}

void ManagerOBJ::EditNumber(EditBOXtype& f, CurEntryRec& work) {
  const std::size_t bytes = f.Kind == Int ? 1 : f.Kind == Wrd ? 2 : 4;
  if (f.Offset + bytes > work.size()) return;
  std::int32_t value = NumberValue(f, work.data(), work.size());
  std::uint8_t exitKey = 0;
  // The upper bound is never passed below the lower one: a Max under Min leaves Min as the single
  // allowed value.
  EditInt(value, f.Min, std::max(f.Min, f.Max), f.X, f.Y, FieldExitKeys(), exitKey);
  if (!Cancelled(exitKey)) {
    const auto v = static_cast<std::uint32_t>(value);
    // Stores the low bytes first and cuts a negative value to its field: -2 in a Wrd becomes FE
    // FF, which NumberValue turns back into -2 when the field's Min is negative.
    for (std::size_t i = 0; i < bytes; ++i) work[f.Offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  if (f.Kind == Long) {
    ShowLong(f, work.data());
  } else {
    // ShowInt serves Wrd too, since both are 5 columns wide and NumberValue picks the size by
    // Kind.
    ShowInt(f, work.data());
  }
}

void ManagerOBJ::EditRel(EditBOXtype& f, CurEntryRec& work) {
  if (f.Offset + 8u > work.size()) return;
  Real64 stored;
  DecodeRecord(work.data() + f.Offset, stored);
  double value = stored;
  std::uint8_t exitKey = 0;
  EditReal(value, 6, 2, f.X, f.Y, FieldExitKeys(), f.Min, std::max(f.Min, f.Max), exitKey);
  if (!Cancelled(exitKey)) EncodeRecord(Real64(value), work.data() + f.Offset);
  ShowRel(f, work.data());
}

void ManagerOBJ::EditBol(EditBOXtype& f, CurEntryRec& work) {
  if (f.Offset >= work.size()) return;
  // Opening the field flips it at once, with no input line. Any byte but 0 counts as Yes, so a
  // stored 7 becomes 0 and the next opening makes it 1.
  const bool yes = work[f.Offset] != 0;
  if (KeyStacking) {
    // With stacked keys a refused prompt leaves the value as it was.
    if (!StackPrompt(f.X, f.Y, Attrs[kField], yes ? "Yes" : "No ", 0)) return;
    work[f.Offset] = yes ? 0 : 1;
    (void)StackEnter();
    return;
  }
  work[f.Offset] = yes ? 0 : 1;
  ShowBol(f, work.data());
}

// ---- Editing, storing, deleting ----

bool ManagerOBJ::RecordChanged(const CurEntryRec& work) const { return work != CurRecord; }

// Asks just when there is something to lose: an edited entry equal to CurRecord answers Store at
// once, and EditEntry then finds no change to write. Esc means back to the form, N drops the
// changes, and any other answer saves.
SaveAnswer ManagerOBJ::AskSave(bool addNew, const CurEntryRec& work) {
  if (!addNew && !RecordChanged(work)) return SaveAnswer::Store;
  CharSet keys = EnterEscKeys();
  keys.include('Y');
  keys.include('N');
  MSGboxOBJ box;
  box.Init(keys);
  box.AddLine("Save changes?");
  box.AddButton("Yes");
  box.AddButton("No ");
  const std::uint8_t answer = box.Run();
  box.Done();
  if (answer == key::kEsc) return SaveAnswer::GoOn;
  if (answer == 'N') return SaveAnswer::Cancel;
  return SaveAnswer::Store;
}

// Writes CurRecord to the data file and gives it its sorted place in the index. CurRecord must
// already hold the new contents, and oldNumber is the entry's number before the change. CurNumber
// ends up on the stored entry.
void ManagerOBJ::StoreCurrent(bool addNew, std::uint16_t oldNumber) {
  IndexRecord rec;
  rec.Key = AssembleKey(CurRecord.data());
  // Record numbers count from 0, so the present count is the number of the record to append. An
  // edited entry keeps its record number even if its key moves.
  rec.RecNo = addNew ? static_cast<std::uint16_t>(RecordCount()) : CurIndex.RecNo;
  // Points at the old index entry, so that the delete below takes out that one.
  if (!addNew) IndexPos = static_cast<std::uint16_t>(oldNumber - 1);
  // The record first: an index entry never points past the data file.
  WriteRecord(rec, false);
  {
    // The delete and the insert belong to one batch, and a failed End stops the program with a
    // write error naming the index.
    IndexBatch batch(*file_);
    if (!addNew) DeleteIndexEntry();
    InsertIndexEntry(rec);
    if (!batch.End()) RunTimeError(kErrDiskWrite, IndexName());
  }
  // The insert leaves IndexPos on the new entry. If entry 1 of 2 changes from "alpha" to "zulu",
  // it is removed at 0, inserted at 1, and CurNumber becomes 2.
  CurNumber = static_cast<std::uint16_t>(IndexPos + 1);
  // The browse line is updated last, because it needs both the new and the old number.
  UpdateBrowseLine(CurNumber, oldNumber, addNew, rec);
}

// Edits a working copy, so that CurRecord keeps the stored state for comparison and for redrawing
// after a cancel. An ExternalEdit procedure replaces the built-in form completely, including its
// field check and duplicate check. The copy reaches CurRecord and the files just when saving was
// decided.
void ManagerOBJ::EditEntry(bool addNew, bool copy) {
  CurEntryRec work = addNew && !copy ? DefaultRecord : CurRecord;
  // A default record that was never set is empty, and this turns it into RecSize zero bytes.
  work.resize(RecSize, 0);
  const std::uint16_t startNumber = CurNumber;
  if (InitRecord) InitRecord(work.data(), addNew, copy);
  bool store = false;
  bool changed = false;
  if (ExternalEdit) {
    Deactivate();
    store = ExternalEdit(work.data(), static_cast<std::uint16_t>(addNew ? CurNumber + 1 : CurNumber),
                         static_cast<std::uint16_t>(addNew ? IndexCount + 1 : IndexCount), addNew);
    Activate();
  } else {
    PushScreen();
    if (addNew) {
      if (IndexCount == 0) ClearArea();
      const std::string n = IntToStr(IndexCount + 1);
      Caption = ("Adding new entry " + n + "/" + n).substr(0, kMaxCaption);
      Draw(true);
      ShowForm(work.data());
    } else {
      Caption = ("Editing entry " + IntToStr(CurNumber) + "/" + IntToStr(IndexCount)).substr(0, kMaxCaption);
      // When editing, the fields already stand on screen from ShowEntry, so just the open
      // procedures run again, now on the working copy.
      for (OpenProcRec& p : OpenProcs) {
        if (p.Proc) p.Proc(work.data(), p.X, p.Y, Attrs[kField]);
      }
    }
    F9F10 = true;
    HotKeysOn = KeyCount > 0;
    // Gives access to the working copy while the menu runs. It is cleared after the loop because
    // the copy is local to this call.
    UserRef = work.data();
    Activate();
    if (KeyStacking) (void)StackEnter();
    Redisplay = false;
    std::uint8_t choice = 1;
    for (bool decided = false; !decided;) {
      // The box returns 1 to 253 for a chosen item, 254 to leave without storing, 0 for Esc and
      // 255 for F10. The value passed in sets the item to start on, which is how failed checks
      // send the user to a field.
      WindowBox::Run(choice);
      if (choice >= 1 && choice <= 253) {
        if (choice <= FieldCount && !Fields[choice - 1u]->Disabled) {
          EditBOXtype& f = *Fields[choice - 1u];
          // Set as soon as a field is opened, whether or not its value ends up different.
          // RecordChanged makes the real comparison before anything is stored.
          changed = true;
          if (f.Custom) {
            // A custom editor that draws over the form asks for the box to be taken down around
            // its call.
            if (f.Redraw) Deactivate();
            if (f.Edit) f.Edit(work.data(), f.X, f.Y, Attrs[kField]);
            if (f.Redraw) Activate();
            if (KeyStacking) {
              if (f.Display) {
                f.Display(work.data(), f.X, f.Y, Attrs[kField]);
              } else {
                Con().QueueKey(0);
                Con().QueueKey(static_cast<char>(key::kDown));
              }
              (void)StackEnter();
            }
          } else {
            switch (f.Kind) {
              case Str: EditStr(f, work); break;
              case Path: EditPath(f, work); break;
              case Aka: EditAka(f, work); break;
              case Chrs: EditChrs(f, work); break;
              case Int: case Wrd: case Long: EditNumber(f, work); break;
              case Rel: EditRel(f, work); break;
              case Bol: EditBol(f, work); break;
              default: break;
            }
          }
        }
      } else if (choice == 254) {
        decided = true;
      } else {
        // Esc (0) or F10 (255).
        if (!changed) {
          decided = true;
        } else {
          if (KeyStacking) FlushKeys();
          // F10 saves without asking, while Esc goes through the question.
          const SaveAnswer answer = choice == 255 ? SaveAnswer::Store : AskSave(addNew, work);
          if (answer == SaveAnswer::Cancel) {
            decided = true;
          } else if (answer == SaveAnswer::GoOn) {
            choice = LastChoice;
          } else {
            std::uint8_t item = 0;
            if (CheckFields) CheckFields(work.data(), item);
            // CheckFields rejects the record by setting item to the number of the menu item to
            // return to. 0 accepts it.
            if (item != 0) {
              choice = item;
              if (KeyStacking) (void)StackEnter();
            } else if (IsDuplicate(addNew, CurNumber, work.data())) {
              choice = 1;
              if (KeyStacking) (void)StackEnter();
            } else {
              store = true;
              decided = true;
            }
          }
        }
      }
      // The flag asks for the form to be drawn again from the working copy, for example after a
      // procedure changed other fields.
      if (Redisplay) {
        ShowForm(work.data());
        Redisplay = false;
      }
    }
    F9F10 = false;
    HotKeysOn = false;
    UserRef = nullptr;
    if (store && changed) {
      // Runs before the copy is stored, so changes it makes to the record reach the file.
      if (AfterSave) AfterSave(work.data());
      DropScreen();
    } else {
      PopScreen();
    }
  }
  // The built-in form must have had a field opened and must differ from CurRecord, so an unaltered
  // copy of an entry is not added. An external editor's yes is enough by itself.
  if (store && ((changed && RecordChanged(work)) || ExternalEdit)) {
    // StoreCurrent takes both the key and the data from CurRecord, so the copy must come first.
    CurRecord = work;
    StoreCurrent(addNew, startNumber);
  }
  if (IndexCount != 0) {
    DrawNumberCaption();
    ShowForm(CurRecord.data());
  }
}

// Removes the entry after a question that starts on "No " and an optional DeleteCheck that can
// refuse. The record stays in the data file with its key parts zeroed, and its index entry is
// taken out.
void ManagerOBJ::DeleteEntry() {
  if (IndexCount == 0) return;
  CharSet keys = EnterEscKeys();
  keys.include('Y');
  keys.include('N');
  MSGboxOBJ box;
  box.Init(keys);
  box.AddLine("Delete this entry?");
  box.AddButton("No ");
  box.AddButton("Yes");
  const std::uint8_t answer = box.Run();
  box.Done();
  if (answer != 'Y') return;
  if (DeleteCheck && !DeleteCheck(CurRecord.data())) return;
  // Done while CurNumber still names the entry, before the index closes the gap.
  RemoveBrowseLine(CurNumber);
  for (int i = 0; i < KeyPartCount; ++i) {
    const KeyPartRec& p = KeyParts[static_cast<std::size_t>(i)];
    if (p.Offset + p.Length <= CurRecord.size()) std::memset(CurRecord.data() + p.Offset, 0, p.Length);
  }
  WriteRecord(CurIndex, false);
  DeleteIndexEntry();
  // Deleting the last of several entries moves to the one before it. With none left CurNumber
  // becomes 0, which KeyLoop corrects after the next add.
  if (CurNumber > IndexCount) CurNumber = IndexCount;
}

// Returns false to end the key loop: the user declined, or there is no form to add with. True
// means that the add was started, not that an entry was stored, so the caller looks at IndexCount
// again.
bool ManagerOBJ::AskAddFirst() {
  PeekScreen();
  CharSet keys = EnterEscKeys();
  MSGboxOBJ box;
  if (HasForm()) {
    keys.include('Y');
    keys.include('N');
    box.Init(keys);
    box.AddLine("There are currently no entries");
    box.AddLine("Would you like to add one?");
    box.AddButton("Yes");
    box.AddButton("No ");
  } else {
    box.Init(keys);
    box.AddLine("There are currently no entries");
    box.AddButton("Ok");
  }
  const std::uint8_t answer = box.Run();
  box.Done();
  if (!HasForm() || answer != 'Y') return false;
  ClearArea();
  Draw(true);
  StatusLine(StatusText, BoxOBJ::StatusAttr, BoxOBJ::StatusHiAttr);
  // Entries count from 1, so 0 stands for no entry yet. A successful store sets the real number,
  // and if it is still 0 afterwards it is put back to 1.
  CurNumber = 0;
  EditEntry(true, false);
  if (CurNumber == 0) CurNumber = 1;
  return true;
}

}  // namespace tvx
