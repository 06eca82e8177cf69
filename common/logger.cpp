#include "common/logger.h"

#include <cerrno>

#include <unistd.h>

namespace tvx {

bool LogEcho = true;

namespace {

// ---- The standard-output console ----

bool stdoutAtColumn1 = true;

void StdoutWrite(std::string_view text) {
  // Attribute escapes have no meaning on a plain terminal: drop them.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x01') {
      ++i;
      continue;
    }
    out += text[i];
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (!out.empty()) stdoutAtColumn1 = out.back() == '\n';
}

bool StdoutAtColumn1() { return stdoutAtColumn1; }
void StdoutTextAttr(std::uint8_t) {}
void StdoutClear() {}

constexpr LogConsoleOps kStdoutConsole{&StdoutWrite, &StdoutAtColumn1, &StdoutTextAttr,
                                       &StdoutClear};
LogConsoleOps console = kStdoutConsole;

}  // namespace

void SetLogConsole(const LogConsoleOps& ops) { console = ops; }
void ResetLogConsole() { console = kStdoutConsole; }
void LogConsoleWrite(std::string_view text) { console.write(text); }
void LogConsoleTextAttr(std::uint8_t attr) { console.textAttr(attr); }

std::string ConsoleSafeText(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 1 && i + 1 < out.size()) {
      ++i;  // the attribute byte is a colour, not a character
      continue;
    }
    if (c < 32 || c == 127) out[i] = '?';
  }
  return out;
}

void Log(std::int32_t, LogSet, char, std::string_view text) {
  if (LogEcho) {
    console.write(ConsoleSafeText(text));
    console.write("\n");
  }
}

void CloseLogs() {}

}  // namespace tvx
