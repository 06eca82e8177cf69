// Internals of the terminal console: character and colour translation, keyboard
// decoding and the termios back end. Only the console module and its tests use these.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <termios.h>

#include "screen/console.h"

namespace tvx::console_detail {

// Unicode code point of code page 437 character c (the IBM PC glyphs for 1..31 and
// 127; 0 gives a blank).
char32_t Cp437ToUnicode(std::uint8_t c);
// Appends the UTF-8 form of code page 437 character c.
void AppendCp437Utf8(std::string& out, std::uint8_t c);
// The code page 437 character 128..255 of code point u; 0 when it has none.
std::uint8_t UnicodeToCp437(char32_t u);

// The SGR sequence that selects attribute attr (DOS colour order): the colour form,
// or on a monochrome terminal reverse, bold and underline only.
std::string AttrToSgr(std::uint8_t attr, bool colour);
// DOS colour 0..7 (bit 0 blue, bit 2 red) as an ANSI colour 0..7 (bit 0 red, bit 2 blue).
constexpr int DosToAnsiColour(int c) { return (c & 2) | ((c & 1) << 2) | ((c & 4) >> 2); }

// True unless NO_COLOR is set (not empty) or the terminal type is "dumb"; either
// value may be null (not set).
bool TerminalHasColour(const char* noColour, const char* term);

// Decodes the first key of `in` into key bytes appended to `out` (a character, or 0
// and an extended code; nothing for a sequence or character that has no key).
// Returns the bytes used; 0 when `in` is empty or could still be the start of a longer
// sequence and `final` is false. With `final` (no more bytes came in time) a lone
// Esc is the Esc key. An Esc with a character is Alt with that character where such
// an Alt key exists, else the Esc key followed by the character.
std::size_t DecodeKey(std::string_view in, bool final, std::string& out);

// The terminal back end over file descriptors `in` and `out`.
class TerminalConsole : public Console {
 public:
  TerminalConsole(int in, int out, int cols, int rows, bool colour);
  ~TerminalConsole() override;
  int VideoMode() const override { return colour_ ? 3 : 7; }
  void Refresh(bool force) override;
  bool KeyPressed() override;
  char ReadKey() override;
  void QueueKey(char c) override { keys_.push_back(c); }
  void Suspend() override;
  void Resume() override;
  int RunShell(const std::string& program) override;
  // Puts the terminal back; safe inside a signal handler (no allocation).
  void RestoreTerminal();
  // Signal-safe: puts the terminal back; `stopping` (the program is about to stop) also
  // clears the screen and lets TakeBack take the terminal again.
  void GiveBack(bool stopping);
  // Signal-safe: takes the terminal again after a stop (or when it is held now, its
  // modes lost while stopped); the next refresh repaints every cell. Nothing while a
  // child program has the terminal.
  void TakeBack();

 private:
  // Reads what is available within timeoutMs (-1 waits) into raw_; false when nothing came.
  bool Fill(int timeoutMs);
  // Decodes raw_ into keys_ as far as it can.
  void Decode(bool final);
  // Writes all bytes to the terminal; safe inside a signal handler.
  void WriteAll(const char* data, std::size_t n);
  void EnterRaw();

  int in_, out_;
  bool colour_;
  bool haveTermios_ = false;
  // Changed inside signal handlers (GiveBack, TakeBack).
  volatile std::sig_atomic_t raw_on_ = 0;
  volatile std::sig_atomic_t heldAtStop_ = 0;
  volatile std::sig_atomic_t repaint_ = 0;
  termios saved_{};
  termios rawModes_{};
  // Written by TakeBack, read by Fill: a wait for keys ends to repaint.
  int wake_[2] = {-1, -1};
  std::vector<Cell> shown_;
  bool shownValid_ = false;
  std::string raw_;
  std::string keys_;
  int shownX_ = -1, shownY_ = -1;
  CursorShape shownShape_ = CursorShape::Underline;
  bool shapeValid_ = false;
};

}  // namespace tvx::console_detail
