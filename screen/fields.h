// Field objects: the editable values of the setup screens and the record-list manager.
//
// Each kind is a plain object placed at a layout position (1-based column and row of
// the 80 x 25 layout). The owner calls Init once, Display to show the value, Edit when
// the operator enters the field, and reads Value (or the public value) afterwards.
// Editing runs through EditLine (or a pop-up window for the choice field). An edit
// that ends with Esc (27) or 17 (F9, which ends a field only while KeyStacking is on)
// keeps the old value; the value is always written again afterwards. Values are shown
// in FieldAttr; a disabled field is not edited and shows "n/a".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/address_types.h"
#include "common/base/byteset_types.h"

namespace tvx {

// Zone, net and node of the parts left out of an address typed into an AOBJ. The
// toolkit start-up clears it (one state with a reset, see common/base/state.h).
extern netaddress& FieldDefaultAddress;

// The part every field begins with.
struct EditObj {
  bool Disabled = false;
  std::uint8_t X = 0, Y = 0;
  // The key that ended the last edit (as EditLine returns it).
  std::uint8_t ExitKey = 0;
  // Keys that end an edit: Enter and Esc, or Enter, 16, 17 and Esc while KeyStacking
  // is on at Init.
  CharSet ExitKeys{};

  // Clears Disabled and sets the exit-key set.
  void Init();
  // True when the last edit ended with a key that keeps the old value (27 or 17).
  bool Cancelled() const { return ExitKey == 27 || ExitKey == 17; }
};

// A text of at most 255 characters.
struct StrOBJ : EditObj {
  // The value becomes the set of its distinct characters in ascending order.
  bool CharSetFlag = false;
  std::string Value;
  std::uint8_t Shown = 0;
  std::uint8_t MaxLen = 0;
  std::string Picture;
  // A value that names no file that can be opened is warned about.
  bool MustExist = false;
  // The value is a directory: "\" becomes "/", a missing directory may be created, and
  // a path shorter than 60 ends in "/".
  bool PathMode = false;

  // Value := text, MaxLen := length, Shown := length + 1, the picture (may be empty);
  // the flags off.
  void Init(std::string_view text, std::uint8_t x, std::uint8_t y, std::uint8_t length,
            std::string_view picture);
  void Edit();
  void Display() const;
};

// A directory path of at most 60 characters, edited as a StrOBJ in path mode.
struct POBJ : EditObj {
  std::string Path;
  std::uint8_t Shown = 60;

  // Path cut to 60, Shown 60.
  void Init(std::string_view path, std::uint8_t x, std::uint8_t y);
  void Edit();
  void Display() const;
};

// A signed 32-bit integer in Min..Max.
struct ItOBJ : EditObj {
  std::uint8_t Shown = 0;
  std::int32_t Val = 0, Min = 0, Max = 0;

  // Shown := the widest of Max's text, |Min|'s text plus 1, and 3.
  void Init(std::int32_t value, std::uint8_t x, std::uint8_t y, std::int32_t min, std::int32_t max);
  void Edit();
  void Display() const;
  std::int32_t Value() const { return Val; }
};

// A real number in Min..Max, shown with two decimals.
struct RelOBJ : EditObj {
  std::uint8_t Shown = 0;
  double Val = 0, Min = 0, Max = 0;

  // Shown := the length of Max's text, raised to the length of Min's text plus 1.
  void Init(double value, std::uint8_t x, std::uint8_t y, double min, double max);
  void Edit();
  void Display() const;
  double Value() const { return Val; }
};

// A choice of at most 23 texts of at most 50 characters, picked from a pop-up window.
struct IcOBJ : EditObj {
  static constexpr int kMaxChoices = 23;
  static constexpr std::size_t kMaxChoiceLen = 50;

  std::vector<std::string> Choices;
  std::uint8_t Count = 0;
  // 1-based.
  std::uint8_t Current = 0;
  std::uint8_t Widest = 0;

  // No choices yet, Current := current.
  void Init(std::uint8_t current, std::uint8_t x, std::uint8_t y);
  // Appends a choice (cut to 50); nothing once 23 are held.
  void Add(std::string_view text);
  void Edit();
  // A Current above Count becomes 1 first.
  void Display();
  std::uint8_t Value() const { return Current; }
  // Frees the choice texts.
  void Done();
};

// A yes/no flag; entering the field flips it.
struct BolOBJ : EditObj {
  bool Val = false;

  void Init(bool value, std::uint8_t x, std::uint8_t y);
  void Edit();
  void Display() const;
  bool Value() const { return Val; }
};

// A FidoNet 4D address; parts left out are taken from FieldDefaultAddress.
struct AOBJ : EditObj {
  netaddress Val{};

  void Init(const netaddress& address, std::uint8_t x, std::uint8_t y);
  void Edit();
  void Display() const;
};

// A zone:net pair.
struct AmOBJ : EditObj {
  zonenet Val{};

  void Init(const zonenet& value, std::uint8_t x, std::uint8_t y);
  void Edit();
  void Display() const;
};

// The text an address field is parsed from into address: "Invalid address" is shown
// when the zone part is not a number (the parse goes on with zone 0).
void ParseFieldAddress(std::string_view text, netaddress& address);
// The same for a zone:net text ("Invalid zone:net").
void ParseFieldZoneNet(std::string_view text, zonenet& value);
// zone ":" net, empty for zone 0.
std::string ZoneNetText(const zonenet& value);

}  // namespace tvx
