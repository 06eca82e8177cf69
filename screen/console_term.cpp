// The terminal back end: raw mode over termios, a changed-cell refresh sent in one
// write, code page 437 shown as UTF-8, DOS colours as SGR, and the keyboard sequences
// of xterm, VT220 and the Linux console decoded into DOS key codes.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/strings.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/base/runerror.h"
#include "common/signals.h"
#include "screen/console_internal.h"
#include "screen/keys.h"

namespace tvx {
namespace console_detail {

namespace {

// Code page 437 in Unicode, with the IBM PC glyphs for the control range.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr int kEsc = key::kEsc;

// Extended codes of the function keys F1..F10 (plain, Shift, Ctrl, Alt) and F11, F12.
constexpr std::uint8_t kFnBase[4] = {key::kF1, key::kShiftF1, key::kCtrlF1, key::kAltF1};
constexpr std::uint8_t kF11[4] = {key::kF11, key::kShiftF11, key::kCtrlF11, key::kAltF11};
constexpr std::uint8_t kF12[4] = {key::kF12, key::kShiftF12, key::kCtrlF12, key::kAltF12};

// The cursor-block keys with their plain, Ctrl and Alt codes.
enum NavKey { kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel, kNavCount };
constexpr std::uint8_t kNavPlain[kNavCount] = {key::kHome, key::kUp,    key::kPgUp, key::kLeft, key::kRight,
                                               key::kEnd,  key::kDown,  key::kPgDn, key::kIns,  key::kDel};
constexpr std::uint8_t kNavCtrl[kNavCount] = {key::kCtrlHome, key::kCtrlUp,   key::kCtrlPgUp, key::kCtrlLeft,
                                              key::kCtrlRight, key::kCtrlEnd, key::kCtrlDown, key::kCtrlPgDn,
                                              key::kCtrlIns,  key::kCtrlDel};
constexpr std::uint8_t kNavAlt[kNavCount] = {key::kAltHome, key::kAltUp,   key::kAltPgUp, key::kAltLeft,
                                             key::kAltRight, key::kAltEnd, key::kAltDown, key::kAltPgDn,
                                             key::kAltIns,  key::kAltDel};

// Modifier of a CSI parameter (xterm: 1 + shift 1, alt 2, ctrl 4): 0 none, 1 Shift, 2 Ctrl, 3 Alt.
int ModifierClass(int param) {
  int m = param > 1 ? param - 1 : 0;
  if (m & 4) return 2;
  if (m & 2) return 3;
  if (m & 1) return 1;
  return 0;
}

void PutExt(std::string& out, std::uint8_t code) {
  out += '\0';
  out += static_cast<char>(code);
}

void PutNav(std::string& out, NavKey k, int mod) {
  PutExt(out, mod == 2 ? kNavCtrl[k] : mod == 3 ? kNavAlt[k] : kNavPlain[k]);
}

void PutFn(std::string& out, int n, int mod) {  // n 1..12
  if (n <= 10) PutExt(out, static_cast<std::uint8_t>(kFnBase[mod] + n - 1));
  else PutExt(out, n == 11 ? kF11[mod] : kF12[mod]);
}

// The extended code of Alt with character c; 0 when there is none.
std::uint8_t AltCode(unsigned char c) {
  static constexpr char kRows[3][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t kRowStart[3] = {key::kAltQ, key::kAltA, key::kAltZ};
  c = static_cast<unsigned char>(LoCase(static_cast<char>(c)));
  for (int r = 0; r < 3; ++r)
    if (const char* p = std::strchr(kRows[r], c); p && c)
      return static_cast<std::uint8_t>(kRowStart[r] + (p - kRows[r]));
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(key::kAlt1 + c - '1');
  if (c == '0') return key::kAlt0;
  if (c == '-') return key::kAltMinus;
  if (c == '=') return key::kAltEquals;
  return 0;
}

// A key from the final byte of an SS3 or CSI sequence without a "~".
bool PutLetterKey(std::string& out, unsigned char f, int mod) {
  switch (f) {
    case 'A': PutNav(out, kUp, mod); return true;
    case 'B': PutNav(out, kDown, mod); return true;
    case 'C': PutNav(out, kRight, mod); return true;
    case 'D': PutNav(out, kLeft, mod); return true;
    case 'H': PutNav(out, kHome, mod); return true;
    case 'F': PutNav(out, kEnd, mod); return true;
    case 'P': case 'Q': case 'R': case 'S': PutFn(out, f - 'P' + 1, mod); return true;
    default: return false;
  }
}

// A key from a VT220 "ESC [ n ~" sequence.
void PutTildeKey(std::string& out, int n, int mod) {
  switch (n) {
    case 1: case 7: PutNav(out, kHome, mod); break;
    case 2: PutNav(out, kIns, mod); break;
    case 3: PutNav(out, kDel, mod); break;
    case 4: case 8: PutNav(out, kEnd, mod); break;
    case 5: PutNav(out, kPgUp, mod); break;
    case 6: PutNav(out, kPgDn, mod); break;
    case 11: case 12: case 13: case 14: case 15: PutFn(out, n - 10, mod); break;
    case 17: case 18: case 19: case 20: case 21: PutFn(out, n - 11, mod); break;
    case 23: case 24: PutFn(out, n - 12, mod); break;
    default: break;  // no DOS key
  }
}

std::size_t DecodeCsi(std::string_view in, bool final, std::string& out) {
  constexpr std::size_t kMaxSeq = 32;
  // Linux console F1..F5: ESC [ [ A..E.
  if (in.size() >= 3 && in[2] == '[') {
    if (in.size() < 4) return final ? 3 : 0;
    unsigned char f = static_cast<unsigned char>(in[3]);
    if (f >= 'A' && f <= 'E') PutFn(out, f - 'A' + 1, 0);
    return 4;
  }
  int params[2] = {0, 0};
  int count = 0;
  bool privateMark = false;
  std::size_t i = 2;
  for (; i < in.size() && i < kMaxSeq; ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b >= '0' && b <= '9') {
      if (count < 2) params[count] = params[count] * 10 + (b - '0') > 9999 ? 9999 : params[count] * 10 + (b - '0');
    } else if (b == ';') {
      ++count;
    } else if (b >= 0x3C && b <= 0x3F) {
      privateMark = true;
    } else if (b >= 0x20 && b <= 0x2F) {
      privateMark = true;  // intermediates: not a key sequence we know
    } else if (b >= 0x40 && b <= 0x7E) {
      if (privateMark) return i + 1;
      int mod = count >= 1 ? ModifierClass(params[1]) : 0;
      if (b == '~') PutTildeKey(out, params[0], mod);
      else if (b == 'Z') PutExt(out, key::kShiftTab);
      else PutLetterKey(out, b, mod);
      return i + 1;
    } else {
      return i;  // malformed: drop what came so far
    }
  }
  if (i >= kMaxSeq) return i;  // too long to be a key
  if (!final) return 0;
  out += static_cast<char>(kEsc);
  return 1;
}

std::size_t DecodeSs3(std::string_view in, bool final, std::string& out) {
  if (in.size() < 3) {
    if (!final) return 0;
    PutExt(out, AltCode('O'));
    return 2;
  }
  unsigned char f = static_cast<unsigned char>(in[2]);
  if (PutLetterKey(out, f, 0)) return 3;
  // Keypad in application mode.
  if (f == 'M') out += static_cast<char>(key::kEnter);
  else if (f >= 'p' && f <= 'y') out += static_cast<char>('0' + (f - 'p'));
  else if (f == 'j') out += '*';
  else if (f == 'k') out += '+';
  else if (f == 'm') out += '-';
  else if (f == 'n') out += '.';
  else if (f == 'o') out += '/';
  return 3;
}

std::size_t DecodeUtf8(std::string_view in, bool final, std::string& out) {
  unsigned char b = static_cast<unsigned char>(in[0]);
  std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0) return 1;  // not a lead byte: dropped
  char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= in.size()) return final ? k : 0;
    unsigned char c = static_cast<unsigned char>(in[k]);
    if ((c & 0xC0) != 0x80) return k;  // broken sequence: dropped up to here
    cp = (cp << 6) | (c & 0x3F);
  }
  if (std::uint8_t ch = UnicodeToCp437(cp)) out += static_cast<char>(ch);
  return len;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t c) { return kCp437[c]; }

void AppendCp437Utf8(std::string& out, std::uint8_t c) {
  char32_t u = kCp437[c];
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::uint8_t UnicodeToCp437(char32_t u) {
  for (int c = 128; c < 256; ++c)
    if (kCp437[c] == u) return static_cast<std::uint8_t>(c);
  return 0;
}

std::string AttrToSgr(std::uint8_t attr, bool colour) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  std::string s = "\x1b[0";
  if (colour) {
    s += ';' + std::to_string(fg < 8 ? 30 + DosToAnsiColour(fg) : 90 + DosToAnsiColour(fg - 8));
    s += ';' + std::to_string(bg < 8 ? 40 + DosToAnsiColour(bg) : 100 + DosToAnsiColour(bg - 8));
  } else {
    // Monochrome: dark text on a lit background is reverse video, bright text bold,
    // and blue on black (the monochrome adapter's underline) underlined.
    if ((bg & 7) != 0 && (fg & 7) == 0) s += ";7";
    if (fg & 8) s += ";1";
    if ((fg & 7) == 1 && (bg & 7) == 0) s += ";4";
  }
  return s + 'm';
}

bool TerminalHasColour(const char* noColour, const char* term) {
  return !(noColour && *noColour) && !(term && std::strcmp(term, "dumb") == 0);
}

std::size_t DecodeKey(std::string_view in, bool final, std::string& out) {
  if (in.empty()) return 0;
  unsigned char b = static_cast<unsigned char>(in[0]);
  if (b == kEsc) {
    if (in.size() < 2) {
      if (!final) return 0;
      out += static_cast<char>(kEsc);
      return 1;
    }
    unsigned char c = static_cast<unsigned char>(in[1]);
    if (c == '[') return DecodeCsi(in, final, out);
    if (c == 'O') return DecodeSs3(in, final, out);
    if (c == kEsc) {
      out += static_cast<char>(kEsc);
      return 1;
    }
    if (std::uint8_t code = AltCode(c)) {
      PutExt(out, code);
      return 2;
    }
    // No Alt key goes with the character (Esc and Enter typed together, say): the Esc
    // counts as itself and the character follows, rather than both being lost.
    out += static_cast<char>(kEsc);
    return 1;
  }
  if (b == key::kDelChar) {
    out += static_cast<char>(key::kBackspace);
    return 1;
  }
  if (b == 0) {
    // Ctrl-@ (Ctrl-Space) sends NUL; a plain 0 would read as the start of an extended
    // key and swallow the next key as its code. The keyboard gives it as 0 and 3.
    PutExt(out, key::kCtrlSpace);
    return 1;
  }
  if (b < 0x80) {
    out += static_cast<char>(b);
    return 1;
  }
  return DecodeUtf8(in, final, out);
}

// ---- Terminal back end ----

namespace {

// How long the rest of an escape sequence may take before Esc counts as a key.
constexpr int kEscTimeoutMs = 50;

TerminalConsole* g_terminal = nullptr;
// Built once so that the restore allocates nothing (it may run in a signal handler).
std::string g_restoreSeq;

bool IsLinuxConsole() {
  const char* term = std::getenv("TERM");
  return term && std::strncmp(term, "linux", 5) == 0;
}

std::string CursorSeq(CursorShape shape, bool linuxConsole) {
  if (shape == CursorShape::Hidden) return "\x1b[?25l";
  if (linuxConsole) {
    switch (shape) {
      case CursorShape::Block: return "\x1b[?25h\x1b[?6c";
      case CursorShape::HalfBlock: return "\x1b[?25h\x1b[?4c";
      default: return "\x1b[?25h\x1b[?2c";
    }
  }
  switch (shape) {
    case CursorShape::Block: return "\x1b[?25h\x1b[1 q";
    case CursorShape::HalfBlock: return "\x1b[?25h\x1b[5 q";
    default: return "\x1b[?25h\x1b[3 q";
  }
}

// The signal module's hooks: both only make calls that are safe in a signal handler.
void GiveBackHook(bool stopping) {
  if (g_terminal) g_terminal->GiveBack(stopping);
}
void TakeBackHook() {
  if (g_terminal) g_terminal->TakeBack();
}

void RestoreHook() {
  if (g_terminal) g_terminal->RestoreTerminal();
  // What is echoed after this (the exit lines) goes to the plain terminal.
  ResetLogConsole();
}

// The logger's echo while the screen runs: plain text output at the text cursor, so
// that the screen buffer keeps what the terminal shows.
void LogWrite(std::string_view text) {
  Console& con = Con();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x01') continue;
    con.WriteText(text.substr(start, i - start));
    if (i + 1 < text.size()) con.TextAttr = static_cast<std::uint8_t>(text[i + 1]);
    start = i + 2;
    ++i;
  }
  if (start < text.size()) con.WriteText(text.substr(start));
  con.Flush();
}
bool LogAtColumn1() { return Con().WhereX() == 1; }
void LogTextAttr(std::uint8_t attr) { Con().TextAttr = attr; }
void LogClear() {
  Con().ClrScr();
  Con().Flush();
}

}  // namespace

TerminalConsole::TerminalConsole(int in, int out, int cols, int rows, bool colour)
    : Console(cols, rows), in_(in), out_(out), colour_(colour) {
  // Resetting the scroll region homes the cursor on many terminals: save and restore it around.
  g_restoreSeq = "\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?7h";
  g_restoreSeq += IsLinuxConsole() ? "\x1b[?0c\x1b[?25h" : "\x1b[0 q\x1b[?25h";
  haveTermios_ = ::tcgetattr(in_, &saved_) == 0;
  rawModes_ = saved_;
  rawModes_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  rawModes_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  rawModes_.c_cc[VMIN] = 1;
  rawModes_.c_cc[VTIME] = 0;
  // Without the wake pipe a repaint after a stop waits for the next key.
  if (::pipe(wake_) == 0) {
    for (int fd : wake_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } else {
    wake_[0] = wake_[1] = -1;
  }
  EnterRaw();
}

TerminalConsole::~TerminalConsole() {
  RestoreTerminal();
  if (g_terminal == this) g_terminal = nullptr;
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// No line wrap at the last column, so the bottom-right cell never scrolls the screen.
constexpr char kNoWrap[] = "\x1b[?7l";
// Clears the screen in plain attributes, cursor home.
constexpr char kClearHome[] = "\x1b[0m\x1b[2J\x1b[H";

void TerminalConsole::EnterRaw() {
  if (haveTermios_) ::tcsetattr(in_, TCSAFLUSH, &rawModes_);
  WriteAll(kNoWrap, sizeof kNoWrap - 1);
  raw_on_ = 1;
  shownValid_ = false;
  shapeValid_ = false;
}

void TerminalConsole::GiveBack(bool stopping) {
  if (!raw_on_) return;  // already given back (to a child program, say)
  if (stopping) {
    heldAtStop_ = 1;
    WriteAll(kClearHome, sizeof kClearHome - 1);
  }
  RestoreTerminal();
}

void TerminalConsole::TakeBack() {
  // While a child program has the terminal it stays the child's.
  if (!heldAtStop_ && !raw_on_) return;
  heldAtStop_ = 0;
  if (haveTermios_) ::tcsetattr(in_, TCSAFLUSH, &rawModes_);
  WriteAll(kNoWrap, sizeof kNoWrap - 1);
  raw_on_ = 1;
  repaint_ = 1;
  if (wake_[1] >= 0) {
    const ssize_t sent = ::write(wake_[1], "", 1);  // a full pipe already wakes the wait
    static_cast<void>(sent);
  }
}

void TerminalConsole::RestoreTerminal() {
  if (!raw_on_) return;
  raw_on_ = 0;
  WriteAll(g_restoreSeq.data(), g_restoreSeq.size());
  if (haveTermios_) ::tcsetattr(in_, TCSANOW, &saved_);
}

void TerminalConsole::WriteAll(const char* data, std::size_t n) {
  std::size_t done = 0;
  // A terminal that is gone shows nothing more; the keyboard read reports the loss.
  static_cast<void>(WriteAllBytes(out_, data, n, done));
}

void TerminalConsole::Refresh(bool force) {
  if (!raw_on_) return;
  if (repaint_) {  // the terminal was taken again after a stop
    repaint_ = 0;
    force = true;
    shapeValid_ = false;
  }
  std::string out;
  if (force || !shownValid_) {
    shown_.assign(cells_.size(), 0);
    out += "\x1b[0m\x1b[2J";
  }
  bool all = force || !shownValid_;
  int lastAttr = -1;
  int termX = -1, termY = -1;  // where the terminal's cursor stands, when known
  for (int y = 1; y <= rows_; ++y) {
    const std::size_t rowStart = Index(1, y);
    for (int x = 1; x <= cols_; ++x) {
      Cell c = cells_[rowStart + static_cast<std::size_t>(x - 1)];
      if (!all && shown_[rowStart + static_cast<std::size_t>(x - 1)] == c) continue;
      if (termX != x || termY != y) {
        out += "\x1b[" + std::to_string(y) + ';' + std::to_string(x) + 'H';
      }
      if (CellAttr(c) != lastAttr) {
        lastAttr = CellAttr(c);
        out += AttrToSgr(CellAttr(c), colour_);
      }
      AppendCp437Utf8(out, CellChar(c));
      shown_[rowStart + static_cast<std::size_t>(x - 1)] = c;
      termX = x + 1;
      termY = y;
      if (termX > cols_) termX = -1;  // the cursor stays on the last column: position unknown
    }
  }
  shownValid_ = true;
  if (!out.empty() || curX_ != shownX_ || curY_ != shownY_) {
    out += "\x1b[" + std::to_string(curY_) + ';' + std::to_string(curX_) + 'H';
    shownX_ = curX_;
    shownY_ = curY_;
  }
  if (!shapeValid_ || shape_ != shownShape_) {
    out += CursorSeq(shape_, IsLinuxConsole());
    shownShape_ = shape_;
    shapeValid_ = true;
  }
  if (!out.empty()) WriteAll(out.data(), out.size());
}

bool TerminalConsole::Fill(int timeoutMs) {
  // The wake pipe ends the wait when the terminal was taken again after a stop, even
  // when the signal came just before the wait began.
  pollfd pfd[2] = {{in_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int r = ::poll(pfd, wake_[0] >= 0 ? 2 : 1, timeoutMs);
  if (r <= 0) return false;
  if (wake_[0] >= 0 && (pfd[1].revents & POLLIN) != 0) {
    char drop[16];
    while (::read(wake_[0], drop, sizeof drop) > 0) {
    }
  }
  if (pfd[0].revents == 0) return false;
  char buf[256];
  ssize_t n = ::read(in_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // End of input or a read error: the keyboard is gone and the program cannot go on.
  if (n <= 0) RunTimeError(kErrDiskRead, "keyboard input closed");
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

void TerminalConsole::Decode(bool final) {
  while (!raw_.empty()) {
    std::size_t used = DecodeKey(raw_, final, keys_);
    if (used == 0) break;
    raw_.erase(0, used);
  }
}

bool TerminalConsole::KeyPressed() {
  if (keys_.empty() && Fill(0)) Decode(false);
  // A lone Esc (or a cut sequence) waits a moment for the rest before it counts.
  if (keys_.empty() && !raw_.empty()) {
    if (Fill(kEscTimeoutMs)) Decode(false);
    else Decode(true);
  }
  return !keys_.empty();
}

char TerminalConsole::ReadKey() {
  Refresh(false);
  while (keys_.empty()) {
    if (repaint_) Refresh(false);
    if (raw_.empty()) {
      if (Fill(-1)) Decode(false);
    } else if (Fill(kEscTimeoutMs)) {
      Decode(false);
    } else {
      Decode(true);
    }
  }
  char k = keys_.front();
  keys_.erase(0, 1);
  return k;
}

void TerminalConsole::Suspend() {
  WriteAll(kClearHome, sizeof kClearHome - 1);
  RestoreTerminal();
}

void TerminalConsole::Resume() { EnterRaw(); }

int TerminalConsole::RunShell(const std::string& program) {
  // Like system(): the child gets the keyboard signals, this program ignores them meanwhile.
  ProcessSpec spec;
  spec.program = program;
  spec.ignoreInterrupts = true;
  const ProcessResult r = RunProcess(spec);
  if (!r.started) return 127;
  return r.signal ? -1 : r.exitCode;
}

}  // namespace console_detail

void StartScreen() {
  using console_detail::TerminalConsole;
  if (console_detail::g_terminal) return;
  int in = STDIN_FILENO, out = STDOUT_FILENO;
  int cols = 80, rows = 25;
  if (!TerminalSizeOf(out, cols, rows)) (void)TerminalSizeOf(in, cols, rows);
  bool colour = console_detail::TerminalHasColour(std::getenv("NO_COLOR"), std::getenv("TERM"));
  auto console = std::make_unique<TerminalConsole>(in, out, cols, rows, colour);
  console_detail::g_terminal = console.get();
  SetConsole(std::move(console));
  SetScreenRestore(console_detail::RestoreHook);
  InstallTerminalSignals({&console_detail::GiveBackHook, &console_detail::TakeBackHook});
  SetLogConsole({&console_detail::LogWrite, &console_detail::LogAtColumn1,
                 &console_detail::LogTextAttr, &console_detail::LogClear});
}

void StopScreen() {
  if (console_detail::g_terminal) {
    SetScreenRestore(nullptr);
    RemoveTerminalSignals();
    ResetLogConsole();
    auto old = SetConsole(nullptr);  // the destructor restores the terminal
  }
}

}  // namespace tvx
