/*
 * Holds the input fields of the setup screens: text, path, number, choice, yes/no and address. A
 * field is set up by Init, drawn by Display and changed by Edit, and a disabled one shows "n/a"
 * and ignores Edit. The typed fields hand a copy of their value to the line editor and take it
 * back unless the edit was cancelled; the choice field opens a pop-up and the yes/no field just
 * flips. Addresses go to text and back through the parsers here, which fill missing parts from one
 * shared default address.
 */
#include "screen/fields.h"

#include <algorithm>
#include <cstdlib>

#include "common/address.h"
#include "common/base/state.h"
#include "common/filehelpers.h"
#include "common/platform.h"
#include "common/resolve.h"
#include "common/strings.h"
#include "screen/editline.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"

namespace tvx {

namespace {

// The state shared by the fields: the address that supplies the parts an operator leaves out.
struct FieldState {
  netaddress defaultAddress{};
};
FieldState g;
// The variable exists for the call in its initialiser, which registers the reset at program start.
// The reset assigns to g in place, so the reference FieldDefaultAddress stays bound to it.
[[maybe_unused]] const bool kRegistered = RegisterStateReset([] { g = {}; });

constexpr std::uint8_t kEsc = 27;
constexpr std::size_t kMaxPath = 60;
// Layout rows a pop-up may use.
constexpr int kLayoutRows = 25;

// Clamps instead of wrapping: 256 becomes 255, where a bare cast would give 0.
std::uint8_t Byte(std::size_t v) { return static_cast<std::uint8_t>(std::min<std::size_t>(v, 255)); }

void WriteField(std::uint8_t x, std::uint8_t y, std::string_view text, int width) {
  WriteAt(x, y, FieldAttr, text, width);
}

// A decimal part of an address: its low 16 bits; false (and 0) when it is empty or
// holds anything but digits.
bool Number16(std::string_view s, std::uint16_t& value) {
  // Set first, so that a return on empty text leaves 0 as well.
  value = 0;
  if (s.empty()) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      value = 0;
      return false;
    }
    // Masking at each digit gives the same low 16 bits as masking at the end and keeps v * 10 + 9
    // far inside 32 bits, however long the text is. For "65537" v goes from 6553 to 65537 and is
    // cut to 1.
    v = (v * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
  }
  value = static_cast<std::uint16_t>(v);
  return true;
}

// For the parts where a bad or empty text counts as 0 without a message. The zone before a colon
// calls Number16 itself, because there the operator is told.
std::uint16_t Part16(std::string_view s) {
  std::uint16_t v = 0;
  (void)Number16(s, v);
  return v;
}

// A box with one text and the button "Ok", closed by Enter or Esc.
void OkBox(std::string_view text) {
  MSGboxOBJ box;
  box.Init(EnterEscKeys());
  box.AddLine(text);
  box.AddButton("Ok");
  (void)box.Run();
  box.Done();
}

// "Create directory?" with "Yes" and "No "; true on Y.
bool AskCreateDirectory() {
  // Y and N are the keys given to the box, so the question has no default on Enter.
  CharSet keys{};
  keys.include('Y');
  keys.include('N');
  MSGboxOBJ box;
  box.Init(keys);
  box.AddLine("Create directory?");
  box.AddButton("Yes");
  box.AddButton("No ");
  const std::uint8_t answer = box.Run();
  box.Done();
  return answer == 'Y';
}

// The path checks of a text field in path mode; value is not empty.
void NormalisePath(std::string& value) {
  // Paired with RestoreTypeAhead at the end, with the boxes in between. There is no early return,
  // and one added later would have to restore first.
  SaveTypeAhead();
  std::replace(value.begin(), value.end(), '\\', '/');
  // One closing slash is dropped for the directory check, but "/" alone is kept, since it would
  // become empty.
  if (value.size() > 1 && value.back() == '/') value.pop_back();
  // The order matters: the question comes only when the directory is missing, the attempt only
  // after Yes, and the message only when the attempt fails. In no case is the typed path
  // discarded.
  if (!DirExists(value) && AskCreateDirectory() && !ForceDirectoryPath(value)) {
    OkBox("Error creating directory");
  }
  // A path of 60 characters gets no slash, as it would pass the limit. One that had 60 with its
  // slash was cut to 59 above and gets it back.
  if (value.size() < kMaxPath) AddSlash(value, '/');
  RestoreTypeAhead();
}

// The distinct characters of s (codes 1..255) in ascending order.
std::string DistinctChars(std::string_view s) {
  bool seen[256] = {};
  // The cast keeps characters above 127 from becoming negative indexes.
  for (char c : s) seen[static_cast<unsigned char>(c)] = true;
  std::string out;
  // Going through the codes in order sorts the result: "banana" gives "abn". Code 0 is left out.
  for (int c = 1; c < 256; ++c) {
    if (seen[c]) out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

netaddress& FieldDefaultAddress = g.defaultAddress;

// ---- EditObj ----

void EditObj::Init() {
  Disabled = false;
  ExitKey = 0;
  ExitKeys = CharSet{};
  ExitKeys.include(13);
  ExitKeys.include(kEsc);
  // The exit keys are settled here, so KeyStacking must have its value before a field's Init; a
  // later change does not reach this set.
  if (KeyStacking) {
    ExitKeys.include(16);
    ExitKeys.include(17);
  }
}

// ---- StrOBJ ----

void StrOBJ::Init(std::string_view text, std::uint8_t x, std::uint8_t y, std::uint8_t length,
                  std::string_view picture) {
  EditObj::Init();
  X = x;
  Y = y;
  Value.assign(text.substr(0, kMaxStr));
  MaxLen = length;
  // One column more than the text may have, held at 255 for a length of 255.
  Shown = Byte(std::size_t{length} + 1);
  Picture.assign(picture.substr(0, kMaxStr));
  // The modes start off, so an owner sets them after Init. PathMode also has to be set before the
  // first Edit, which fills an empty picture and keeps it.
  CharSetFlag = MustExist = PathMode = false;
}

void StrOBJ::Edit() {
  if (Disabled) return;
  // Paths take the path letter, which keeps their case; other texts any character.
  if (Picture.empty()) Picture.assign(MaxLen, PathMode ? 'P' : 'X');
  // The line editor works on a copy, so a cancelled edit leaves Value as it was.
  std::string copy = Value;
  EditLine(copy, MaxLen, Shown, X, Y, ExitKeys, ExitKey, Picture);
  if (!Cancelled()) Value = copy;
  if (PathMode && !Value.empty()) {
    // Runs whatever the exit key, so an unchanged value is checked too.
    NormalisePath(Value);
  } else if (CharSetFlag) {
    // Reached when the path branch was not taken, so for a path that is not empty the path rules
    // win over this flag.
    Value = DistinctChars(Value);
  }
  // The file is looked for without regard to case, as the programs that use it find it.
  if (MustExist && !Value.empty() && !CanOpenFile(ResolvedFileName(Value))) WarningBox("Unable to find file!");
  // Drawn last, because the checks above may have changed the value.
  WriteField(X, Y, Value, Shown);
}

// The two branches give a temporary string, which lives until WriteField returns.
void StrOBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : Value, Shown); }

// ---- POBJ ----

void POBJ::Init(std::string_view path, std::uint8_t x, std::uint8_t y) {
  EditObj::Init();
  X = x;
  Y = y;
  Path.assign(path.substr(0, kMaxPath));
  Shown = kMaxPath;
}

void POBJ::Edit() {
  if (Disabled) return;
  // A path is edited by a temporary text field in path mode. Init sets that field's width to 61
  // and its modes to off, so Shown and PathMode have to be set after it.
  StrOBJ field;
  field.Init(Path, X, Y, kMaxPath, "");
  field.Shown = Shown;
  field.PathMode = true;
  field.Edit();
  // Copied back after a cancelled edit too: the field then holds the old path, but with the path
  // checks applied.
  Path = field.Value.substr(0, kMaxPath);
}

void POBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : Path, Shown); }

// ---- ItOBJ ----

void ItOBJ::Init(std::int32_t value, std::uint8_t x, std::uint8_t y, std::int32_t min, std::int32_t max) {
  EditObj::Init();
  X = x;
  Y = y;
  Val = value;
  Min = min;
  Max = max;
  // Widened first, because the absolute value of the smallest 32-bit number does not fit in 32
  // bits. The 1 is for the minus sign.
  const std::size_t absMin = std::to_string(std::llabs(static_cast<long long>(min))).size() + 1;
  // Wide enough for either limit and for "n/a": -5 to 100 gives 3 columns, 0 to 99999 gives 5.
  Shown = Byte(std::max({IntToStr(max).size(), absMin, std::size_t{3}}));
}

void ItOBJ::Edit() {
  if (Disabled) return;
  std::int32_t copy = Val;
  EditInt(copy, Min, Max, X, Y, ExitKeys, ExitKey);
  if (!Cancelled()) Val = copy;
  Display();
}

void ItOBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : IntToStr(Val), Shown); }

// ---- RelOBJ ----

void RelOBJ::Init(double value, std::uint8_t x, std::uint8_t y, double min, double max) {
  EditObj::Init();
  X = x;
  Y = y;
  Val = value;
  Min = min;
  Max = max;
  Shown = Byte(std::max(RealToStr(max).size(), RealToStr(min).size() + 1));
}

void RelOBJ::Edit() {
  if (Disabled) return;
  double copy = Val;
  // The digits before the point: 3 columns go to the point and the two decimals, and one to the
  // sign when negative values are allowed. A width of 8 leaves 5 digits, or 4 with a sign, and at
  // least 1 is kept.
  const int digits = std::max(1, Shown - 3 - (Min < 0 ? 1 : 0));
  EditReal(copy, static_cast<std::uint16_t>(digits), 2, X, Y, ExitKeys, Min, Max, ExitKey);
  if (!Cancelled()) Val = copy;
  Display();
}

void RelOBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : RealToStr(Val), Shown); }

// ---- IcOBJ ----

void IcOBJ::Init(std::uint8_t current, std::uint8_t x, std::uint8_t y) {
  EditObj::Init();
  X = x;
  Y = y;
  Choices.clear();
  Count = 0;
  // Not checked here, since the choices are added later; Edit and Display bring it into range.
  Current = current;
  Widest = 0;
}

void IcOBJ::Add(std::string_view text) {
  // Choices beyond the limit are dropped without a message.
  if (Count >= kMaxChoices) return;
  Choices.emplace_back(text.substr(0, kMaxChoiceLen));
  ++Count;
  Widest = std::max(Widest, Byte(Choices.back().size()));
}

void IcOBJ::Edit() {
  if (Disabled || Count == 0) return;
  // Has to come before the indexing below: for 0, Current - 1u would wrap to a huge index.
  if (Current < 1 || Current > Count) Current = 1;
  if (KeyStacking && !StackPrompt(X, Y, InputAttr, Choices[Current - 1u], Widest)) return;
  // Centred on the layout, one blank row above and below the choices; a list too long
  // for that starts at row 1 and drops the blank rows, so it never leaves the screen.
  const int left = (76 - Widest) / 2;
  int top = std::max(1, (21 - Count) / 2);
  int gap = 1;
  if (top + Count + 3 > kLayoutRows) {
    top = 1;
    gap = Count + 3 > kLayoutRows ? 0 : 1;
  }
  WindowBox window;
  // With 5 choices of at most 20 characters the box runs from column 28 to 51 and from row 8 to
  // 16.
  window.Init(Byte(static_cast<std::size_t>(left)), Byte(static_cast<std::size_t>(top)),
              Byte(static_cast<std::size_t>(left + Widest + 3)),
              Byte(static_cast<std::size_t>(top + Count + 1 + 2 * gap)), "Select");
  for (int i = 1; i <= Count; ++i) {
    window.AddItem(2, Byte(static_cast<std::size_t>(i + gap)), Choices[static_cast<std::size_t>(i - 1)], "", 0);
  }
  window.Show();
  // Run changes this copy, so leaving without a pick keeps Current.
  std::uint8_t choice = Current;
  window.Run(choice);
  const bool chosen = choice >= 1 && choice <= Count;
  if (chosen) Current = choice;
  ExitKey = chosen ? key::kEnter : key::kEsc;  // so the owner can tell a pick from Esc
  // The window goes before the field is redrawn, so that closing it cannot cover the new text.
  window.Done();
  if (KeyStacking) {
    (void)StackEnter();
  } else {
    WriteField(X, Y, Choices[Current - 1u], Widest);
  }
}

void IcOBJ::Display() {
  if (Current > Count) Current = 1;
  if (Disabled) {
    WriteField(X, Y, "n/a", Widest);
    return;
  }
  // Checked again because with an empty list the line above sets Current to 1, which is still out
  // of range. A Current of 0 shows as blank here, while Edit turns it into 1.
  const std::string text = Current >= 1 && Current <= Count ? Choices[Current - 1u] : std::string();
  WriteField(X, Y, text, Widest + 1);
}

void IcOBJ::Done() {
  Choices.clear();
  Count = 0;
  Widest = 0;
}

// ---- BolOBJ ----

namespace {
// Both texts have three characters, so one fully covers the other on the screen.
std::string_view YesNo(bool v) { return v ? "Yes" : "No "; }
}  // namespace

void BolOBJ::Init(bool value, std::uint8_t x, std::uint8_t y) {
  EditObj::Init();
  X = x;
  Y = y;
  Val = value;
}

void BolOBJ::Edit() {
  if (Disabled) return;
  if (KeyStacking && !StackPrompt(X, Y, FieldAttr, YesNo(Val), 0)) return;
  // There is nothing to type or cancel: an Edit that gets this far flips the value.
  Val = !Val;
  if (KeyStacking) {
    (void)StackEnter();
  } else {
    WriteField(X, Y, YesNo(Val), 0);
  }
}

void BolOBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : YesNo(Val), 0); }

// ---- AOBJ ----

void ParseFieldAddress(std::string_view text, netaddress& address) {
  // Cleared before the defaults are read, so the caller must not pass FieldDefaultAddress itself.
  // Empty text leaves the zero address.
  address = netaddress{};
  if (text.empty()) return;
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  // Takes the net and its slash off the front of rest, or uses the fallback and leaves rest alone
  // when there is no slash.
  auto takeNet = [&](std::string_view& rest, std::uint16_t fallback) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      net = fallback;
      return;
    }
    net = Part16(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  };
  std::string_view rest = text;
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    // After the message the zone stays 0 and the other parts are still read.
    if (!Number16(rest.substr(0, colon), zone)) OkBox("Invalid address");
    rest.remove_prefix(colon + 1);
    // A typed zone turns the default net off: "2:5" is net 0, node 5.
    takeNet(rest, 0);
  } else {
    // With 2:280/100 as default, "12" becomes 2:280/12 and "5/12.3" becomes 2:5/12.3.
    zone = FieldDefaultAddress.zone;
    takeNet(rest, FieldDefaultAddress.net);
  }
  const std::size_t dot = rest.find('.');
  if (dot != std::string_view::npos) {
    // A point without a node takes the default node, so with the same default ".7" becomes
    // 2:280/100.7. This holds after a typed zone or net as well.
    node = dot == 0 ? static_cast<std::uint16_t>(FieldDefaultAddress.node) : Part16(rest.substr(0, dot));
    point = Part16(rest.substr(dot + 1));
  } else {
    node = Part16(rest);
  }
  address.zone = zone;
  address.net = net;
  address.node = node;
  address.point = point;
}

void AOBJ::Init(const netaddress& address, std::uint8_t x, std::uint8_t y) {
  EditObj::Init();
  X = x;
  Y = y;
  Val = address;
}

void AOBJ::Edit() {
  if (Disabled) return;
  std::string text = AddrToStr(Val);
  EditLine(text, 22, 22, X, Y, ExitKeys, ExitKey, std::string(22, 'M'));
  // Placed after the line editor, which needs the operator's keys, and before the parser, which
  // may open a box.
  SaveTypeAhead();
  if (!Cancelled()) ParseFieldAddress(text, Val);
  RestoreTypeAhead();
  // Formatted from the parsed value, so the operator sees the parts that were filled in.
  WriteField(X, Y, AddrToStr(Val), 22);
}

void AOBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : AddrToStr(Val), 22); }

// ---- AmOBJ ----

std::string ZoneNetText(const zonenet& value) {
  // Zone 0 stands for no value and gives empty text, whatever the net is; the parser turns empty
  // text back into 0 and 0.
  if (value.zone == 0) return {};
  return IntToStr(value.zone) + ":" + IntToStr(value.net);
}

void ParseFieldZoneNet(std::string_view text, zonenet& value) {
  value = zonenet{};
  if (text.empty()) return;
  const std::size_t colon = text.find(':');
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  if (colon != std::string_view::npos) {
    // "2:280" gives zone 2 and net 280. For "x:280" the box appears, the zone is 0 and the net is
    // still read, but the field then shows empty.
    if (!Number16(text.substr(0, colon), zone)) OkBox("Invalid zone:net");
    net = Part16(text.substr(colon + 1));
  } else {
    // Without a colon the text is the zone and the net is 0; text that is no number gives zone 0
    // without a message.
    zone = Part16(text);
  }
  value.zone = zone;
  value.net = net;
}

void AmOBJ::Init(const zonenet& value, std::uint8_t x, std::uint8_t y) {
  EditObj::Init();
  X = x;
  Y = y;
  Val = value;
}

void AmOBJ::Edit() {
  if (Disabled) return;
  std::string text = ZoneNetText(Val);
  EditLine(text, 10, 10, X, Y, ExitKeys, ExitKey, std::string(10, 'N'));
  if (!Cancelled()) ParseFieldZoneNet(text, Val);
  WriteField(X, Y, ZoneNetText(Val), 10);
}

void AmOBJ::Display() const { WriteField(X, Y, Disabled ? "n/a" : ZoneNetText(Val), 10); }

}  // namespace tvx
