// The key vocabulary of the toolkit: DOS keyboard codes by name.
//
// The console gives a plain key as its character byte and an extended key as 0
// followed by its code (see console.h). The same number can be a plain key and an
// extended one (9 is Tab, extended 15 is Shift-Tab but plain 15 is Ctrl-O), so a
// key loop always tests the code together with whether it came extended. Plain
// control keys are written Ctrl('A') .. Ctrl('Z').
#pragma once

#include <cstdint>

namespace tvx::key {

// ---- Plain keys (character bytes) ----

inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEsc = 27;
inline constexpr std::uint8_t kSpace = 32;
// What some keyboards send for Backspace.
inline constexpr std::uint8_t kDelChar = 127;

// The control key of letter 'A'..'Z' (Ctrl-A is 1).
constexpr std::uint8_t Ctrl(char letter) { return static_cast<std::uint8_t>(letter - '@'); }

// ---- Extended codes (after the 0 byte) ----

inline constexpr std::uint8_t kCtrlSpace = 3;  // Ctrl-@, NUL on the terminal
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kAltQ = 16;  // the Alt letters run Q..P, A..L, Z..M
inline constexpr std::uint8_t kAltA = 30;
inline constexpr std::uint8_t kAltZ = 44;

inline constexpr std::uint8_t kF1 = 59;
inline constexpr std::uint8_t kF2 = 60;
inline constexpr std::uint8_t kF3 = 61;
inline constexpr std::uint8_t kF4 = 62;
inline constexpr std::uint8_t kF5 = 63;
inline constexpr std::uint8_t kF6 = 64;
inline constexpr std::uint8_t kF7 = 65;
inline constexpr std::uint8_t kF8 = 66;
inline constexpr std::uint8_t kF9 = 67;
inline constexpr std::uint8_t kF10 = 68;
// F1 with Shift, Ctrl and Alt; F2..F10 follow each in order.
inline constexpr std::uint8_t kShiftF1 = 84;
inline constexpr std::uint8_t kCtrlF1 = 94;
inline constexpr std::uint8_t kAltF1 = 104;
// F11 and F12: plain, Shift, Ctrl, Alt.
inline constexpr std::uint8_t kF11 = 133, kShiftF11 = 135, kCtrlF11 = 137, kAltF11 = 139;
inline constexpr std::uint8_t kF12 = 134, kShiftF12 = 136, kCtrlF12 = 138, kAltF12 = 140;

inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPgUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPgDn = 81;
inline constexpr std::uint8_t kIns = 82;
inline constexpr std::uint8_t kDel = 83;

inline constexpr std::uint8_t kCtrlLeft = 115;
inline constexpr std::uint8_t kCtrlRight = 116;
inline constexpr std::uint8_t kCtrlEnd = 117;
inline constexpr std::uint8_t kCtrlPgDn = 118;
inline constexpr std::uint8_t kCtrlHome = 119;
inline constexpr std::uint8_t kCtrlPgUp = 132;
inline constexpr std::uint8_t kCtrlUp = 141;
inline constexpr std::uint8_t kCtrlDown = 145;
inline constexpr std::uint8_t kCtrlIns = 146;
inline constexpr std::uint8_t kCtrlDel = 147;

inline constexpr std::uint8_t kAlt1 = 120;  // Alt-1 .. Alt-9, then Alt-0 129
inline constexpr std::uint8_t kAlt0 = 129;
inline constexpr std::uint8_t kAltMinus = 130;
inline constexpr std::uint8_t kAltEquals = 131;

inline constexpr std::uint8_t kAltHome = 151;
inline constexpr std::uint8_t kAltUp = 152;
inline constexpr std::uint8_t kAltPgUp = 153;
inline constexpr std::uint8_t kAltLeft = 155;
inline constexpr std::uint8_t kAltRight = 157;
inline constexpr std::uint8_t kAltEnd = 159;
inline constexpr std::uint8_t kAltDown = 160;
inline constexpr std::uint8_t kAltPgDn = 161;
inline constexpr std::uint8_t kAltIns = 162;
inline constexpr std::uint8_t kAltDel = 163;

// True for the cursor-block movement keys Home, Up, PgUp, Left, Right, End, Down, PgDn.
constexpr bool IsCursorKey(std::uint8_t code) {
  return code == kHome || code == kUp || code == kPgUp || code == kLeft || code == kRight ||
         code == kEnd || code == kDown || code == kPgDn;
}

}  // namespace tvx::key
