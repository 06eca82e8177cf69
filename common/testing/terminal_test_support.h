// End-to-end terminal tests: a program run in a tmux pane of its own, its screen
// read back as text and keys sent to it. Header only, for the tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace tvx::testing {

// Standard output of a shell command.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// s in single quotes for the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Calls done() every 100 ms until it is true; false after the timeout.
template <typename Done>
bool Poll(int seconds, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The pane's shell line: records the terminal modes in "stty.before", runs command,
// records the modes again in "stty.after", then its exit code in "rc" (written last,
// so that "rc" existing means the run is over), then waits to be killed.
inline std::string EndToEndScript(const TempDir& dir, const std::string& command) {
  return "stty -g > " + ShellQuote(dir.file("stty.before")) + "; " + command + "; echo $? > " +
         ShellQuote(dir.file("rc.tmp")) + "; stty -g > " + ShellQuote(dir.file("stty.after")) +
         "; mv " + ShellQuote(dir.file("rc.tmp")) + " " + ShellQuote(dir.file("rc")) + "; sleep 60";
}

// One tmux server of its own (socket in the test directory) with a pane of cols x
// rows (80 x 25 unless given) running script; the server is killed at scope end.
// Each terminal has a socket name of its own: a server still shutting down after
// kill-server never takes the session of the next terminal in the same directory.
class TmuxTerminal {
 public:
  TmuxTerminal(const TempDir& dir, const std::string& script, int cols = 80, int rows = 25)
      : sock_(dir.file("tmux" + std::to_string(NextNumber()) + ".sock")) {
    Tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
         ShellQuote("sh -c " + ShellQuote(script)));
  }
  ~TmuxTerminal() { Tmux("kill-server"); }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // The pane's text.
  std::string Screen() { return Tmux("capture-pane -p"); }
  // The pane's text with the escape sequences of its colours.
  std::string ScreenWithColours() { return Tmux("capture-pane -e -p"); }
  // Keys in tmux send-keys form ("Enter", "Escape", "Down", "Y").
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
  // Waits until the screen shows text; false after the timeout.
  bool WaitFor(const std::string& text, int seconds = 20) {
    return Poll(seconds, [&] { return Screen().find(text) != std::string::npos; });
  }

 private:
  std::string Tmux(const std::string& args) {
    return RunCommand("tmux -S " + ShellQuote(sock_) + " " + args + " 2>&1");
  }
  static int NextNumber() {
    static int next = 0;
    return ++next;
  }
  std::string sock_;
};

// Waits for the program of an EndToEndScript pane to end; true when it ended with 0
// and gave the terminal back as it found it.
inline ::testing::AssertionResult EndedCleanly(const TempDir& dir, TmuxTerminal& term) {
  if (!Poll(15, [&] { return std::filesystem::exists(dir.file("rc")); }))
    return ::testing::AssertionFailure() << "no end:\n" << term.Screen();
  if (ReadText(dir.file("rc")) != "0\n") return ::testing::AssertionFailure() << "exit code " << ReadText(dir.file("rc"));
  if (ReadText(dir.file("stty.after")) != ReadText(dir.file("stty.before")))
    return ::testing::AssertionFailure() << "terminal modes changed";
  return ::testing::AssertionSuccess();
}

}  // namespace tvx::testing

// Skips an end-to-end test where tmux is missing.
#define TVX_NEED_TMUX()                                                                             \
  if (!::tvx::testing::HaveTmux()) {                                                                \
    GTEST_SKIP() << "tmux is not installed: the end-to-end terminal test needs it (./build.sh installs it)"; \
  }
